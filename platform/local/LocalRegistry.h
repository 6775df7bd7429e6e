// The local registry stand-in: the keys and string values the console reads on the computer it
// runs on (the product-family key and its Version). On this platform they live in a small JSON
// file instead of a registry hive:
//
//   { "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Orlesk": { "Version": "0.1.0" } }
//
// The file is the first that exists of: the one named by ORRIN_LOCAL_REGISTRY, "orrin-registry.json"
// in the program's folder (the installation writes it there), and "orrin/registry.json" in the
// user's XDG config folder. It is read once, at the first use; tests replace the values in memory.
// Any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace local {

enum class RegistryRoot { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER };

// Where a key is looked up: the 64-bit view is the only one here, so both views read the same.
enum RegistryAccess { KEY_READ = 0x20019, KEY_WOW64_64KEY = 0x0100 };

inline constexpr char RegistryFileVariable[] = "ORRIN_LOCAL_REGISTRY";
inline constexpr char ProgramFolderRegistryName[] = "orrin-registry.json";

// The file the values come from (empty when none exists).
QString RegistryFile();

// The values as a map "ROOT\key" (upper-cased) -> (value name upper-cased -> text).
// Replacing them (tests) stops the file from being read.
void SetRegistryValue(RegistryRoot root, const QString& key, const QString& name, const QString& value);
void ClearRegistry();       // no keys at all, and the file is not read
void ReloadRegistryFile();  // forget the values and read the file again at the next use

// A read-only view of one key, in the shape of the runtime's registry class.
class TRegistry {
public:
    explicit TRegistry(int AAccess = KEY_READ) : Access(AAccess) {}
    RegistryRoot RootKey = RegistryRoot::HKEY_CURRENT_USER;
    int Access;

    // Opens an existing key for reading; never creates one. False when it does not exist.
    bool OpenKeyReadOnly(const QString& Key);
    bool KeyExists(const QString& Key) const;
    void CloseKey();
    bool ValueExists(const QString& Name) const;
    // The value's text; empty when the key is not open or the value is missing.
    QString ReadString(const QString& Name) const;

private:
    std::optional<std::map<QString, QString>> FValues;
};

// The product-family key's Version on this computer; nullopt when the key cannot be opened.
std::optional<QString> ProductFamilyVersion();
inline constexpr char ProductFamilyKey[] = "SOFTWARE\\Corvantis\\Orlesk";

}  // namespace local
