// The registry of one simulated computer: hives by their numeric handles, keys and typed values,
// names ignoring case and keeping their spelling. Backs StdRegProv; any module may seed it.
// Results are Win32 error codes, as the registry provider returns them: 0 success, 2 not found,
// 5 for a key that cannot be deleted because it has subkeys. Any thread: every member locks the
// computer's mutex.
#pragma once

#include "platform/wmi/Variant.h"

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace hostsim {

namespace reg {
constexpr quint32 HKEY_CLASSES_ROOT = 0x80000000;
constexpr quint32 HKEY_CURRENT_USER = 0x80000001;
constexpr quint32 HKEY_LOCAL_MACHINE = 0x80000002;
constexpr quint32 HKEY_USERS = 0x80000003;
constexpr quint32 HKEY_CURRENT_CONFIG = 0x80000005;

constexpr int REG_SZ = 1;
constexpr int REG_EXPAND_SZ = 2;
constexpr int REG_BINARY = 3;
constexpr int REG_DWORD = 4;
constexpr int REG_MULTI_SZ = 7;
constexpr int REG_QWORD = 11;

constexpr int Success = 0;
constexpr int NotFound = 2;      // ERROR_FILE_NOT_FOUND
constexpr int AccessDenied = 5;  // ERROR_ACCESS_DENIED

// "HKLM", "HKEY_LOCAL_MACHINE", "HKCU" ... → the handle; false for an unknown hive name.
bool HiveFromName(const QString& name, quint32& hive);
// Splits "HKLM\\SOFTWARE\\X" into hive and subkey path.
bool SplitKeyPath(const QString& text, quint32& hive, QString& subKey);
}  // namespace reg

struct RegistryValue {
    QString Name;  // "" is the key's default value
    int Type = reg::REG_SZ;
    // REG_SZ/REG_EXPAND_SZ: string; REG_MULTI_SZ: array of strings; REG_DWORD/REG_QWORD: Int64
    // (the unsigned value); REG_BINARY: array of UInt8.
    wmi::Variant Data;
};

class Registry {
public:
    explicit Registry(std::recursive_mutex& mutex);
    ~Registry();

    bool KeyExists(quint32 hive, const QString& subKey) const;
    int CreateKey(quint32 hive, const QString& subKey);  // the whole chain
    int DeleteKey(quint32 hive, const QString& subKey);  // 5 while it has subkeys
    int EnumKey(quint32 hive, const QString& subKey, QStringList& names) const;
    int EnumValues(quint32 hive, const QString& subKey, std::vector<RegistryValue>& values) const;
    int GetValue(quint32 hive, const QString& subKey, const QString& name, RegistryValue& value) const;
    // Sets a value of an existing key (2 when the key is missing), replacing its type.
    int SetValue(quint32 hive, const QString& subKey, const QString& name, int type,
                 const wmi::Variant& data);
    int DeleteValue(quint32 hive, const QString& subKey, const QString& name);

    // Seeding: creates the key chain and sets the value ("HKLM\\SOFTWARE\\X").
    bool Seed(const QString& keyPath, const QString& name, int type,
              const wmi::Variant& data);  // false: bad hive

private:
    struct Key;
    Key* FindKey(quint32 hive, const QString& subKey) const;
    std::recursive_mutex& FMutex;
    std::map<quint32, std::unique_ptr<Key>> FHives;
};

}  // namespace hostsim
