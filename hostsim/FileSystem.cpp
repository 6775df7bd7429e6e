// The in-memory file system of one simulated computer.
#include "hostsim/FileSystem.h"

#include "platform/ui/Clock.h"

#include <algorithm>

namespace hostsim {

namespace {

bool Same(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The separator check keeps siblings with a common prefix apart: "C:\VMs2\a" is not inside
// "C:\VMs". A folder is not inside itself.
bool Inside(const QString& path, const QString& folder) {
    return path.size() > folder.size() && path.startsWith(folder, Qt::CaseInsensitive) &&
           path[folder.size()] == QLatin1Char('\\');
}

// "C:\VMs\disk.vhdx" gives "C:\VMs", "C:\VMs" gives "C:", and "C:" gives an empty string. Callers
// test for more than two characters to stop at the drive.
QString Parent(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('\\'));
    return slash <= 0 ? QString() : path.left(slash);
}

}  // namespace

QString FileSystem::Normalize(const QString& path) {
    QString p = path.trimmed();
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Remembered before doubled separators are collapsed, because that would also shorten the
    // leading pair of a network path; one is put back afterwards.
    const bool unc = p.startsWith(QLatin1String("\\\\"));
    while (p.contains(QLatin1String("\\\\"))) p.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    if (unc) p.prepend(QLatin1Char('\\'));
    while (p.endsWith(QLatin1Char('\\')) && p.size() > 1) p.chop(1);
    if (p.size() >= 2 && p[1] == QLatin1Char(':')) p[0] = p[0].toUpper();
    return p;
}

void FileSystem::AddFile(const QString& path, quint64 size, const QDateTime& created) {
    FileEntry e;
    e.Path = path;
    e.Size = size;
    e.Created = created;
    AddFile(e);
}

void FileSystem::AddFile(const FileEntry& entry) {
    // The mutex is recursive, so AddDirectory can lock it again below while the whole addition
    // stays one step for other threads.
    std::scoped_lock lock(FMutex);
    FileEntry e = entry;
    e.Path = Normalize(entry.Path);
    const QDateTime now = ui::Now();
    // Each missing time falls back on the one before it, so a file given only a creation time gets
    // that time for all three.
    if (!e.Created.isValid()) e.Created = now;
    if (!e.Modified.isValid()) e.Modified = e.Created;
    if (!e.Accessed.isValid()) e.Accessed = e.Modified;
    const QString parent = Parent(e.Path);
    // Runs before the file is appended, so that for a new path the folders come first in FEntries.
    if (parent.size() > 2) AddDirectory(parent);
    for (auto& existing : FEntries)
        if (Same(existing.Path, e.Path)) {
            // Replaces the whole entry in its place in the list, including its content, attributes
            // and path spelling.
            existing = e;
            return;
        }
    FEntries.push_back(e);
}

// Recurses up to the drive and appends on the way back: "C:\a\b" adds "C:\a" first, then itself.
// An entry already at the path is left as it is.
void FileSystem::AddDirectory(const QString& path) {
    std::scoped_lock lock(FMutex);
    const QString p = Normalize(path);
    if (p.size() <= 2) return;  // a drive's root is always there
    for (const auto& existing : FEntries)
        if (Same(existing.Path, p)) return;
    const QString parent = Parent(p);
    if (parent.size() > 2) AddDirectory(parent);
    FileEntry e;
    e.Path = p;
    e.IsDirectory = true;
    e.Archive = false;
    e.Created = e.Modified = e.Accessed = ui::Now();
    FEntries.push_back(e);
}

bool FileSystem::Remove(const QString& path) {
    std::scoped_lock lock(FMutex);
    const QString p = Normalize(path);
    const auto before = FEntries.size();
    // Entries are a flat list, so a folder's content has to be matched by path and removed along
    // with it.
    std::erase_if(FEntries, [&](const FileEntry& e) { return Same(e.Path, p) || Inside(e.Path, p); });
    return FEntries.size() != before;
}

bool FileSystem::Rename(const QString& from, const QString& to) {
    std::scoped_lock lock(FMutex);
    const QString f = Normalize(from), t = Normalize(to);
    // The target must be free. As paths compare ignoring case, a rename that changes only the case
    // is refused.
    if (!Exists(f) || Exists(t)) return false;
    const QString parent = Parent(t);
    // Must precede the loop, since adding entries can reallocate FEntries and invalidate the
    // loop's references.
    if (parent.size() > 2) AddDirectory(parent);
    for (auto& e : FEntries) {
        if (Same(e.Path, f))
            e.Path = t;
        else if (Inside(e.Path, f))
            e.Path = t + e.Path.mid(f.size());
    }
    return true;
}

bool FileSystem::Exists(const QString& path) const {
    return Entry(path).has_value();
}

bool FileSystem::IsDirectory(const QString& path) const {
    auto e = Entry(path);
    return e && e->IsDirectory;
}

// Returns a copy, so the caller can use it without the lock; changes to the stored entry go
// through Update.
std::optional<FileEntry> FileSystem::Entry(const QString& path) const {
    std::scoped_lock lock(FMutex);
    const QString p = Normalize(path);
    for (const auto& e : FEntries)
        if (Same(e.Path, p)) return e;
    return std::nullopt;
}

bool FileSystem::WriteFile(const QString& path, const QByteArray& content) {
    std::scoped_lock lock(FMutex);
    const QString p = Normalize(path);
    // The lock is already held here, so the path cannot become a folder between this check and the
    // write.
    if (IsDirectory(p)) return false;
    const QDateTime now = ui::Now();
    for (auto& e : FEntries)
        if (Same(e.Path, p)) {
            // An existing file keeps its creation time, attributes and path spelling; only the
            // content, size and the other two times change.
            e.Content = content;
            e.Size = static_cast<quint64>(content.size());
            e.Modified = e.Accessed = now;
            return true;
        }
    FileEntry e;
    e.Path = p;
    e.Content = content;
    e.Size = static_cast<quint64>(content.size());
    AddFile(e);
    return true;
}

std::optional<QByteArray> FileSystem::ReadFile(const QString& path) const {
    std::scoped_lock lock(FMutex);
    const QString p = Normalize(path);
    for (const auto& e : FEntries)
        if (Same(e.Path, p)) {
            if (e.IsDirectory) return std::nullopt;
            // A file seeded with only a size gives empty bytes, not nullopt, although its Size may
            // be large.
            return e.Content;
        }
    return std::nullopt;
}

// The callback edits the stored entry itself, under the lock. It must not add or remove entries,
// because that could invalidate the reference it was given.
bool FileSystem::Update(const QString& path, const std::function<void(FileEntry&)>& change) {
    std::scoped_lock lock(FMutex);
    const QString p = Normalize(path);
    for (auto& e : FEntries)
        if (Same(e.Path, p)) {
            const QString keep = e.Path;
            change(e);
            // Undoes any path change by the callback; moving an entry is left to Rename, which
            // also handles its content and parents.
            e.Path = keep;
            return true;
        }
    return false;
}

std::vector<FileEntry> FileSystem::List(const QString& folder) const {
    std::scoped_lock lock(FMutex);
    const QString f = Normalize(folder);
    std::vector<FileEntry> list;
    // Comparing parents leaves out deeper levels. Listing "C:\" works because both sides reduce to
    // "C:".
    for (const auto& e : FEntries)
        if (Same(Parent(e.Path), f)) list.push_back(e);
    std::sort(list.begin(), list.end(), [](const FileEntry& a, const FileEntry& b) {
        return a.Path.compare(b.Path, Qt::CaseInsensitive) < 0;
    });
    return list;
}

std::vector<FileEntry> FileSystem::All() const {
    std::scoped_lock lock(FMutex);
    return FEntries;  // parents are always created before what they hold
}

quint64 FileSystem::FreeBytes(const QString& drive) const {
    std::scoped_lock lock(FMutex);
    for (const auto& [d, bytes] : FFree)
        if (Same(d, drive.left(2))) return bytes;
    // A drive with no figure set reports 500 GiB.
    return 500ull << 30;
}

// The figure changes only through this call; adding, writing or removing files does not adjust it.
void FileSystem::SetFreeBytes(const QString& drive, quint64 bytes) {
    std::scoped_lock lock(FMutex);
    for (auto& [d, b] : FFree)
        if (Same(d, drive.left(2))) {
            b = bytes;
            return;
        }
    FFree.emplace_back(drive.left(2).toUpper(), bytes);
}

}  // namespace hostsim
