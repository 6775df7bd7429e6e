// Small helpers shared by the WMI layer's tests.
#pragma once

#include "platform/wmi/Error.h"
#include "platform/wmi/ObjectData.h"

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <ostream>

// Lets GoogleTest print QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace wmitest {

// Runs fn and returns the code of the wmi::Error it raised; 0 when it raised none.
inline quint32 ErrorCode(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const wmi::Error& e) {
        return e.Code();
    }
    return 0;
}

// A property of the given type holding the value in the form the scripting API delivers it.
inline wmi::PropertyData Prop(const QString& name, wmi::CimType type, const wmi::Variant& value,
                              bool isArray = false) {
    wmi::PropertyData p;
    p.Name = name;
    p.Type = type;
    p.IsArray = isArray;
    p.Value = wmi::CoerceToCim(value, type, isArray);
    return p;
}

}  // namespace wmitest
