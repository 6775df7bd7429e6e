// The registry of one simulated computer.
#include "hostsim/Registry.h"

#include <QHash>
#include <algorithm>

namespace hostsim {

namespace reg {

bool HiveFromName(const QString& name, quint32& hive) {
    static const std::pair<const char*, quint32> names[] = {
        {"HKLM", HKEY_LOCAL_MACHINE},  {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCU", HKEY_CURRENT_USER},   {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCR", HKEY_CLASSES_ROOT},   {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKU", HKEY_USERS},           {"HKEY_USERS", HKEY_USERS},
        {"HKCC", HKEY_CURRENT_CONFIG}, {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    for (const auto& [n, h] : names)
        if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) {
            hive = h;
            return true;
        }
    return false;
}

bool SplitKeyPath(const QString& text, quint32& hive, QString& subKey) {
    QString t = text;
    if (t.endsWith(QLatin1Char(':'))) t.chop(1);
    const int slash = t.indexOf(QLatin1Char('\\'));
    QString head = slash < 0 ? t : t.left(slash);
    if (head.endsWith(QLatin1Char(':'))) head.chop(1);
    if (!HiveFromName(head, hive)) return false;
    subKey = slash < 0 ? QString() : t.mid(slash + 1);
    return true;
}

}  // namespace reg

struct Registry::Key {
    QString Name;
    std::vector<std::unique_ptr<Key>> Children;  // in creation order
    std::vector<RegistryValue> Values;

    Key* Child(const QString& name) const {
        for (const auto& c : Children)
            if (c->Name.compare(name, Qt::CaseInsensitive) == 0) return c.get();
        return nullptr;
    }
    RegistryValue* Value(const QString& name) {
        for (auto& v : Values)
            if (v.Name.compare(name, Qt::CaseInsensitive) == 0) return &v;
        return nullptr;
    }
};

namespace {
QStringList Parts(const QString& subKey) {
    QString s = subKey;
    s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return s.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}
}  // namespace

Registry::Registry(std::recursive_mutex& mutex) : FMutex(mutex) {
    for (quint32 h : {reg::HKEY_CLASSES_ROOT, reg::HKEY_CURRENT_USER, reg::HKEY_LOCAL_MACHINE,
                      reg::HKEY_USERS, reg::HKEY_CURRENT_CONFIG})
        FHives[h] = std::make_unique<Key>();
}

Registry::~Registry() = default;

Registry::Key* Registry::FindKey(quint32 hive, const QString& subKey) const {
    auto it = FHives.find(hive);
    if (it == FHives.end()) return nullptr;
    Key* k = it->second.get();
    for (const QString& part : Parts(subKey)) {
        k = k->Child(part);
        if (!k) return nullptr;
    }
    return k;
}

bool Registry::KeyExists(quint32 hive, const QString& subKey) const {
    std::scoped_lock lock(FMutex);
    return FindKey(hive, subKey) != nullptr;
}

int Registry::CreateKey(quint32 hive, const QString& subKey) {
    std::scoped_lock lock(FMutex);
    auto it = FHives.find(hive);
    if (it == FHives.end()) return reg::NotFound;
    Key* k = it->second.get();
    for (const QString& part : Parts(subKey)) {
        Key* child = k->Child(part);
        if (!child) {
            k->Children.push_back(std::make_unique<Key>());
            child = k->Children.back().get();
            child->Name = part;
        }
        k = child;
    }
    return reg::Success;
}

int Registry::DeleteKey(quint32 hive, const QString& subKey) {
    std::scoped_lock lock(FMutex);
    const QStringList parts = Parts(subKey);
    if (parts.isEmpty()) return reg::AccessDenied;  // a hive itself cannot be deleted
    Key* parent = FindKey(hive, QStringList(parts.mid(0, parts.size() - 1)).join(QLatin1Char('\\')));
    Key* key = parent ? parent->Child(parts.last()) : nullptr;
    if (!key) return reg::NotFound;
    if (!key->Children.empty()) return reg::AccessDenied;
    std::erase_if(parent->Children, [&](const std::unique_ptr<Key>& c) { return c.get() == key; });
    return reg::Success;
}

int Registry::EnumKey(quint32 hive, const QString& subKey, QStringList& names) const {
    std::scoped_lock lock(FMutex);
    names.clear();
    const Key* k = FindKey(hive, subKey);
    if (!k) return reg::NotFound;
    for (const auto& c : k->Children) names << c->Name;
    return reg::Success;
}

int Registry::EnumValues(quint32 hive, const QString& subKey, std::vector<RegistryValue>& values) const {
    std::scoped_lock lock(FMutex);
    values.clear();
    const Key* k = FindKey(hive, subKey);
    if (!k) return reg::NotFound;
    values = k->Values;
    return reg::Success;
}

int Registry::GetValue(quint32 hive, const QString& subKey, const QString& name, RegistryValue& value) const {
    std::scoped_lock lock(FMutex);
    Key* k = FindKey(hive, subKey);
    if (!k) return reg::NotFound;
    const RegistryValue* v = k->Value(name);
    if (!v) return reg::NotFound;
    value = *v;
    return reg::Success;
}

int Registry::SetValue(quint32 hive, const QString& subKey, const QString& name, int type,
                       const wmi::Variant& data) {
    std::scoped_lock lock(FMutex);
    Key* k = FindKey(hive, subKey);
    if (!k) return reg::NotFound;
    if (RegistryValue* v = k->Value(name)) {
        v->Type = type;
        v->Data = data;
    } else {
        k->Values.push_back({name, type, data});
    }
    return reg::Success;
}

int Registry::DeleteValue(quint32 hive, const QString& subKey, const QString& name) {
    std::scoped_lock lock(FMutex);
    Key* k = FindKey(hive, subKey);
    if (!k) return reg::NotFound;
    const auto before = k->Values.size();
    std::erase_if(k->Values,
                  [&](const RegistryValue& v) { return v.Name.compare(name, Qt::CaseInsensitive) == 0; });
    return k->Values.size() == before ? reg::NotFound : reg::Success;
}

bool Registry::Seed(const QString& keyPath, const QString& name, int type, const wmi::Variant& data) {
    quint32 hive = 0;
    QString subKey;
    if (!reg::SplitKeyPath(keyPath, hive, subKey)) return false;
    std::scoped_lock lock(FMutex);
    CreateKey(hive, subKey);
    SetValue(hive, subKey, name, type, data);
    return true;
}

}  // namespace hostsim
