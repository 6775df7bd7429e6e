// A set of named values, names ignoring case.
#include "platform/wmi/NamedValueSet.h"

#include "platform/wmi/Error.h"

#include <algorithm>

namespace wmi {

namespace {
auto Named(const QString& name) {
    return [&name](const std::pair<QString, Variant>& item) {
        return item.first.compare(name, Qt::CaseInsensitive) == 0;
    };
}
}  // namespace

void NamedValueSet::Add(const QString& name, const Variant& value) {
    const auto it = std::find_if(FItems.begin(), FItems.end(), Named(name));
    if (it != FItems.end())
        it->second = value;
    else
        FItems.emplace_back(name, value);
}

void NamedValueSet::Remove(const QString& name) {
    std::erase_if(FItems, Named(name));
}

bool NamedValueSet::Contains(const QString& name) const {
    return std::any_of(FItems.begin(), FItems.end(), Named(name));
}

Variant NamedValueSet::Item(const QString& name) const {
    const auto it = std::find_if(FItems.begin(), FItems.end(), Named(name));
    if (it == FItems.end()) throw Error(codes::NotFound);
    return it->second;
}

Variant NamedValueSet::Value(const QString& name, const Variant& fallback) const {
    const auto it = std::find_if(FItems.begin(), FItems.end(), Named(name));
    return it == FItems.end() ? fallback : it->second;
}

}  // namespace wmi
