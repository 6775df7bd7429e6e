// The files and folders of one simulated computer: a small in-memory file system keyed by full
// Windows path ("C:\VMs\disk.vhdx"), ignoring case. It backs CIM_DataFile/CIM_Directory and is
// where namespace modules put their disk files. Any thread: every member locks the computer's mutex.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace hostsim {

struct FileEntry {
    QString Path;  // as created: "C:\\VMs\\disk.vhdx" (no trailing '\')
    bool IsDirectory = false;
    quint64 Size = 0;  // bytes; 0 for folders
    // What a program wrote into the file; files seeded with only a size have none (Size stays theirs).
    QByteArray Content;
    QDateTime Created, Modified, Accessed;  // local time
    bool ReadOnly = false, Hidden = false, System = false, Archive = true, Compressed = false;
};

class FileSystem {
public:
    explicit FileSystem(std::recursive_mutex& mutex) : FMutex(mutex) {}

    // Adds or replaces a file, creating its parent folders. Times default to ui::Now().
    void AddFile(const QString& path, quint64 size, const QDateTime& created = {});
    void AddFile(const FileEntry& entry);
    void AddDirectory(const QString& path);               // with its parents; existing ones kept
    bool Remove(const QString& path);                     // a file, or a folder and all inside it
    bool Rename(const QString& from, const QString& to);  // a file, or a folder with its content
    bool Exists(const QString& path) const;
    bool IsDirectory(const QString& path) const;
    std::optional<FileEntry> Entry(const QString& path) const;
    bool Update(const QString& path, const std::function<void(FileEntry&)>& change);
    // Writes a file's bytes (Size follows), creating it and its folders; Modified is ui::Now().
    // False when the path names a folder.
    bool WriteFile(const QString& path, const QByteArray& content);
    // A file's bytes; nullopt for a folder or a path that names nothing.
    std::optional<QByteArray> ReadFile(const QString& path) const;
    std::vector<FileEntry> List(const QString& folder) const;  // direct children, in name order
    std::vector<FileEntry> All() const;                        // every entry, folders before their content
    quint64 FreeBytes(const QString& drive) const;             // "C:" ...; a large default
    void SetFreeBytes(const QString& drive, quint64 bytes);

    // "C:/x\\y\\" → "C:\\x\\y": '/' read as '\', doubled and trailing separators dropped.
    static QString Normalize(const QString& path);

private:
    std::recursive_mutex& FMutex;
    std::vector<FileEntry> FEntries;  // in creation order
    std::vector<std::pair<QString, quint64>> FFree;
};

}  // namespace hostsim
