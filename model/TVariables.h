// Variant holders and the scoped variable store that settings readers return and windows fill.
// Not shared between threads while being changed: a store is filled by one reader and handed over.
#pragma once

#include "platform/wmi/Variant.h"

#include <QString>
#include <memory>
#include <utility>
#include <vector>

// One automation value: the value half of a NewValues list entry, or the data of a window's entry.
class TVariantObj {
public:
    explicit TVariantObj(const wmi::Variant& AVariant) : Variant(AVariant) {}
    wmi::Variant Variant;
};

// A property-value list: WMI property names with the new value of each. Whoever builds it owns it.
using TNewValues = std::vector<std::pair<QString, TVariantObj>>;

class TVariableItem {
public:
    QString VariableName;
    QString VariableScope;
    wmi::Variant Value;
};

// Values by name and scope; names and scopes compare exactly. An empty name is never found.
class TVariables {
public:
    static inline const QString DefaultScope = QStringLiteral("<<<None>>>");

    int Count() const { return static_cast<int>(FItems.size()); }
    TVariableItem& Items(int Index) { return FItems.at(static_cast<std::size_t>(Index)); }
    const TVariableItem& Items(int Index) const { return FItems.at(static_cast<std::size_t>(Index)); }
    void Delete(int Index);
    void Clear() { FItems.clear(); }

    TVariableItem& Add();                                                  // empty name, scope and value
    TVariableItem& Add(const QString& AName, const wmi::Variant& AValue);  // empty scope

    int IndexOfVariableName(const QString& AName) const { return NextIndexOfVariableName(AName, 0); }
    int NextIndexOfVariableName(const QString& AName, int AIndex) const;
    int IndexOfVariableScopeName(const QString& AScope, const QString& AName) const {
        return NextIndexOfVariableScopeName(AScope, AName, 0);
    }
    int NextIndexOfVariableScopeName(const QString& AScope, const QString& AName, int Index) const;
    int IndexOfVariableScope(const QString& AScope) const { return NextIndexOfVariableScope(AScope, 0); }
    int NextIndexOfVariableScope(const QString& AScope, int AIndex) const;
    int IndexValue(const wmi::Variant& AValue) const;
    int IndexValueAndScope(const wmi::Variant& AValue, const QString& AScope) const;
    void ClearAllValues(const wmi::Variant& AValue);
    int CountScopes() const;  // distinct scopes, compared ignoring case

    // Reading a missing name appends an empty item for it (reading grows the store).
    wmi::Variant GetValue(const QString& VariableName);
    void SetValue(const QString& VariableName, const wmi::Variant& Value);
    wmi::Variant GetSValue(const QString& VariableScope, const QString& VariableName);
    void SetSValue(const QString& VariableScope, const QString& VariableName, const wmi::Variant& Value);

private:
    std::vector<TVariableItem> FItems;
};
