// The candidates for the settings file, in their order.
#include "shell/settings/SettingsFileChoice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace settings {
namespace {

std::mutex& OverrideLock() {
    static std::mutex lock;
    return lock;
}

QString& ProgramFolderOverride() {
    static QString folder;
    return folder;
}

bool IsExistingFile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

QString InFolder(const QString& folder, const char* name) {
    const QString file = QString::fromLatin1(name);
    return folder.isEmpty() ? file : QDir(folder).filePath(file);
}

QString FullPath(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace

QString StripEnclosingQuotes(const QString& value) {
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

QString ProgramFolder() {
    {
        std::scoped_lock lock(OverrideLock());
        if (!ProgramFolderOverride().isEmpty()) return ProgramFolderOverride();
    }
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

void SetProgramFolder(const QString& folder) {
    std::scoped_lock lock(OverrideLock());
    ProgramFolderOverride() = folder;
}

QString AppDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

TSettingsFolders TSettingsFolders::Current() {
    return {settings::ProgramFolder(), settings::AppDataFolder()};
}

QString UserSettingsFile(const QString& SettingsFileValue, const TSettingsFolders& Folders) {
    const QString given = StripEnclosingQuotes(SettingsFileValue);
    if (!given.isEmpty() && IsExistingFile(given)) return FullPath(given);
    const QString program = InFolder(Folders.ProgramFolder, ProgramSettingsName);
    if (IsExistingFile(program)) return FullPath(program);
    const QString user = InFolder(Folders.AppDataFolder, UserSettingsName);
    if (IsExistingFile(user)) return FullPath(user);
    return FullPath(InFolder(Folders.AppDataFolder, ProgramSettingsName));
}

QString CentralSettingsFile(const QString& CentralSettingsValue) {
    const QString file = StripEnclosingQuotes(CentralSettingsValue);
    return file.isEmpty() ? QString() : FullPath(file);
}

}  // namespace settings
