// A set of named values (the scripting API's SWbemNamedValueSet): the context of a connection or
// call, such as "__ProviderArchitecture" = 64. Names ignore case; Add replaces an existing value.
#pragma once

#include "Variant.h"

#include <QString>
#include <utility>
#include <vector>

namespace wmi {

class NamedValueSet {
public:
    void Add(const QString& name, const Variant& value);
    void Remove(const QString& name);
    bool Contains(const QString& name) const;
    Variant Item(const QString& name) const;  // raises "Not found" when absent
    Variant Value(const QString& name, const Variant& fallback = Variant()) const;
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::vector<std::pair<QString, Variant>>& Items() const { return FItems; }
    void DeleteAll() { FItems.clear(); }

private:
    std::vector<std::pair<QString, Variant>> FItems;
};

}  // namespace wmi
