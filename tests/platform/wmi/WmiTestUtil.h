// Small helpers shared by the WMI layer's tests.
#pragma once

#include "platform/wmi/Error.h"
#include "platform/wmi/ObjectData.h"

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <ostream>

// Lets GoogleTest print QStrings and Variants in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace wmi {
inline void PrintTo(const Variant& v, std::ostream* os) {
    static const char* const kinds[] = {"Empty", "Null",   "Bool",   "UInt8",  "Int16",  "Int32",
                                        "Int64", "Real32", "Real64", "String", "Object", "Array"};
    *os << kinds[static_cast<int>(v.Type())];
    if (v.IsArray()) {
        *os << '{';
        const auto elements = v.ToArray();
        for (qsizetype i = 0; i < elements.size(); ++i) {
            if (i > 0) *os << ", ";
            PrintTo(elements[i], os);
        }
        *os << '}';
    } else if (v.IsObject()) {
        *os << '(' << v.ToObjectData()->ClassName.toStdString() << ')';
    } else if (!v.IsEmptyOrNull()) {
        *os << '(' << v.ToString().toStdString() << ')';
    }
}
}  // namespace wmi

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
