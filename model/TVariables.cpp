// The scoped variable store.
#include "model/TVariables.h"

#include <QSet>

// Stores variables in one flat vector and finds them by linear scan, so the first match in
// insertion order wins. The Next searches include their start index; passing the last hit plus one
// walks through all matches until -1. GetValue and SetValue go through the scoped pair under
// DefaultScope, and both append an item when the name is missing. Appending may move the storage,
// so a reference from Add or Items holds only until the next append or erase.
void TVariables::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    FItems.erase(FItems.begin() + Index);
}

TVariableItem& TVariables::Add() {
    FItems.emplace_back();
    return FItems.back();
}

// The scope stays empty, which is not DefaultScope, so GetValue does not find an item added this
// way.
TVariableItem& TVariables::Add(const QString& AName, const wmi::Variant& AValue) {
    FItems.push_back(TVariableItem{AName, QString(), AValue});
    return FItems.back();
}

int TVariables::NextIndexOfVariableName(const QString& AName, int AIndex) const {
    if (AName.isEmpty()) return -1;
    // A negative start counts as 0, and a start at or past Count gives -1.
    for (int i = qMax(0, AIndex); i < Count(); ++i)
        if (FItems[i].VariableName == AName) return i;
    return -1;
}

int TVariables::NextIndexOfVariableScopeName(const QString& AScope, const QString& AName, int Index) const {
    if (AName.isEmpty()) return -1;
    for (int i = qMax(0, Index); i < Count(); ++i)
        if (FItems[i].VariableName == AName && FItems[i].VariableScope == AScope) return i;
    return -1;
}

int TVariables::NextIndexOfVariableScope(const QString& AScope, int AIndex) const {
    for (int i = qMax(0, AIndex); i < Count(); ++i)
        if (FItems[i].VariableScope == AScope) return i;
    return -1;
}

int TVariables::IndexValue(const wmi::Variant& AValue) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[i].Value == AValue) return i;
    return -1;
}

int TVariables::IndexValueAndScope(const wmi::Variant& AValue, const QString& AScope) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[i].Value == AValue && FItems[i].VariableScope == AScope) return i;
    return -1;
}

void TVariables::ClearAllValues(const wmi::Variant& AValue) {
    std::erase_if(FItems, [&](const TVariableItem& item) { return item.Value == AValue; });
}

int TVariables::CountScopes() const {
    QSet<QString> scopes;
    // Upper case folds scopes that the searches keep apart: "Disk" and "DISK" count as one.
    for (const auto& item : FItems) scopes.insert(item.VariableScope.toUpper());
    return static_cast<int>(scopes.size());
}

wmi::Variant TVariables::GetValue(const QString& VariableName) {
    return GetSValue(DefaultScope, VariableName);
}

void TVariables::SetValue(const QString& VariableName, const wmi::Variant& Value) {
    // An empty name is never found, so storing it would append another item at each call.
    if (VariableName.isEmpty()) return;
    SetSValue(DefaultScope, VariableName, Value);
}

wmi::Variant TVariables::GetSValue(const QString& VariableScope, const QString& VariableName) {
    const int i = IndexOfVariableScopeName(VariableScope, VariableName);
    if (i >= 0) return FItems[i].Value;
    FItems.push_back(TVariableItem{VariableName, VariableScope, wmi::Variant()});
    return wmi::Variant();
}

void TVariables::SetSValue(const QString& VariableScope, const QString& VariableName,
                           const wmi::Variant& Value) {
    const int i = IndexOfVariableScopeName(VariableScope, VariableName);
    if (i >= 0)
        FItems[i].Value = Value;
    else
        FItems.push_back(TVariableItem{VariableName, VariableScope, Value});
}
