// The local registry stand-in, read from its JSON file once.
#include "platform/local/LocalRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <mutex>

namespace local {

namespace {

using KeyMap = std::map<QString, std::map<QString, QString>>;

// Mutex guards both other fields. Loaded means that Keys is settled, whether by the file, by a
// test or by a file that was not found.
struct Store {
    std::mutex Mutex;
    bool Loaded = false;
    KeyMap Keys;
};

Store& TheStore() {
    static Store s;
    return s;
}

QString RootName(RegistryRoot root) {
    return root == RegistryRoot::HKEY_LOCAL_MACHINE ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                                    : QStringLiteral("HKEY_CURRENT_USER");
}

// "HKLM\Software\x\" -> "HKEY_LOCAL_MACHINE\SOFTWARE\X": one spelling for every look-up.
QString NormalKey(const QString& text) {
    QString k = text;
    k.replace(u'/', u'\\');
    while (k.contains(QLatin1String("\\\\"))) k.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    while (k.startsWith(u'\\')) k.remove(0, 1);
    while (k.endsWith(u'\\')) k.chop(1);
    // Upper-casing comes before the root check, so "hklm\" is recognised too. mid(4) keeps the
    // backslash after the short root name.
    k = k.toUpper();
    if (k.startsWith(QLatin1String("HKLM\\"))) k = QStringLiteral("HKEY_LOCAL_MACHINE") + k.mid(4);
    if (k.startsWith(QLatin1String("HKCU\\"))) k = QStringLiteral("HKEY_CURRENT_USER") + k.mid(4);
    return k;
}

// The caller holds s.Mutex.
void LoadLocked(Store& s) {
    if (s.Loaded) return;
    // Set before the file is looked for, so a missing or unreadable file is not tried again until
    // ReloadRegistryFile.
    s.Loaded = true;
    s.Keys.clear();
    const QString file = RegistryFile();
    if (file.isEmpty()) return;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return;
    // Text that is not a JSON object gives an empty object here, and so no keys.
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        // The key is created even when it holds no values, so it still counts as existing. Two
        // spellings of one key share an entry.
        auto& values = s.Keys[NormalKey(it.key())];
        const QJsonObject v = it.value().toObject();
        for (auto vi = v.begin(); vi != v.end(); ++vi)
            values[vi.key().toUpper()] = vi.value().toVariant().toString();
    }
}

}  // namespace

// A candidate that does not exist, including the one named by the variable, gives way to the next.
QString RegistryFile() {
    const QString named = qEnvironmentVariable(RegistryFileVariable);
    if (!named.isEmpty() && QFileInfo::exists(named)) return named;
    // applicationDirPath needs an application object; without one this place is passed over.
    if (QCoreApplication::instance()) {
        const QString beside =
            QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(ProgramFolderRegistryName));
        if (QFileInfo::exists(beside)) return beside;
    }
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty()) {
        const QString user = QDir(config).filePath(QStringLiteral("orrin/registry.json"));
        if (QFileInfo::exists(user)) return user;
    }
    return {};
}

void SetRegistryValue(RegistryRoot root, const QString& key, const QString& name, const QString& value) {
    Store& s = TheStore();
    std::scoped_lock lock(s.Mutex);
    // The file will not be read after this, but values already loaded from it stay beside the new
    // one.
    s.Loaded = true;
    s.Keys[NormalKey(RootName(root) + u'\\' + key)][name.toUpper()] = value;
}

void ClearRegistry() {
    Store& s = TheStore();
    std::scoped_lock lock(s.Mutex);
    s.Loaded = true;
    s.Keys.clear();
}

void ReloadRegistryFile() {
    Store& s = TheStore();
    std::scoped_lock lock(s.Mutex);
    s.Loaded = false;
    s.Keys.clear();
}

// Looks for an entry of exactly this key: with only "SOFTWARE\A" stored, "SOFTWARE" does not
// exist. The key opened on this object stays as it is.
bool TRegistry::KeyExists(const QString& Key) const {
    Store& s = TheStore();
    std::scoped_lock lock(s.Mutex);
    LoadLocked(s);
    return s.Keys.count(NormalKey(RootName(RootKey) + u'\\' + Key)) > 0;
}

bool TRegistry::OpenKeyReadOnly(const QString& Key) {
    Store& s = TheStore();
    std::scoped_lock lock(s.Mutex);
    LoadLocked(s);
    const auto it = s.Keys.find(NormalKey(RootName(RootKey) + u'\\' + Key));
    if (it == s.Keys.end()) {
        // A failed open also closes the key opened before, so its values cannot be read by
        // mistake.
        FValues.reset();
        return false;
    }
    // A copy of the values: later reads need no lock, and changes to the store show only after the
    // key is opened again.
    FValues = it->second;
    return true;
}

void TRegistry::CloseKey() {
    FValues.reset();
}

bool TRegistry::ValueExists(const QString& Name) const {
    return FValues && FValues->count(Name.toUpper()) > 0;
}

// A closed key, a missing value and an empty value all read as empty text; ValueExists tells the
// last from the other two.
QString TRegistry::ReadString(const QString& Name) const {
    if (!FValues) return {};
    const auto it = FValues->find(Name.toUpper());
    return it == FValues->end() ? QString() : it->second;
}

std::optional<QString> ProductFamilyVersion() {
    TRegistry reg(KEY_READ | KEY_WOW64_64KEY);
    reg.RootKey = RegistryRoot::HKEY_LOCAL_MACHINE;
    if (!reg.OpenKeyReadOnly(QLatin1String(ProductFamilyKey))) return std::nullopt;
    // A key without a Version gives an empty string, not nullopt.
    return reg.ReadString(QStringLiteral("Version"));
}

}  // namespace local
