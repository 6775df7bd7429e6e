// The settings file store: path resolution over the document, and the reload and flush of the
// file with its lock, its atomic replacement and its history copies.
#include "shell/settings/TJvAppXMLFileStorage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/ui/Clock.h"
#include "shell/settings/FileLock.h"

namespace settings {
Q_LOGGING_CATEGORY(lcSettings, "orrin.settings")
}  // namespace settings

using settings::StoreError;
using settings::XmlElement;

namespace {

[[noreturn]] void Raise(StoreError::Kind kind, const QString& text) {
    qCWarning(settings::lcSettings).noquote() << text;
    throw StoreError(kind, text);
}

// The lock of path for the length of a reload or flush; none when not wanted.
std::optional<settings::FileLock> LockFor(const QString& path, bool wanted) {
    if (!wanted || path.isEmpty()) return std::nullopt;
    try {
        return std::optional<settings::FileLock>(std::in_place, path);
    } catch (const StoreError& e) {
        Raise(e.ErrorKind(), e.Text());
    }
}

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

bool IsReadOnlyFile(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(Native(path).constData(), &st) != 0) return false;
    return (st.st_mode & S_IWUSR) == 0;
}

bool IsAllDots(const QString& part) {
    return std::all_of(part.begin(), part.end(), [](QChar c) { return c == u'.'; });
}

// The file a flush replaces: the target of a symbolic link rather than the link, so a settings
// file kept elsewhere and linked into place stays linked.
QString WriteTarget(const QString& fullPath) {
    const QFileInfo info(fullPath);
    if (!info.isSymLink()) return fullPath;
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

// The temporary files of one settings file share this prefix, so stale ones are found again.
QString TempPrefix(const QString& target) {
    return u'.' + QFileInfo(target).fileName() + QStringLiteral(".tmp-");
}

// Every temporary file is made under the lock, so one found while holding it was left by a
// writer that died.
void RemoveStaleTemps(const QString& target) {
    const QFileInfo info(target);
    const QString prefix = TempPrefix(target);
    const QDir folder = info.dir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(prefix) && name.size() == prefix.size() + 6) QFile::remove(folder.filePath(name));
}

// The owner, group and mode a replacement takes over from the file it replaces.
struct FileOwnership {
    uid_t Owner;
    gid_t Group;
    mode_t Mode;
};

std::optional<FileOwnership> OwnershipOf(const QString& path) {
    struct stat st {};
    if (::stat(Native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileOwnership{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

// No temporary file can be made in folder: judged by the permission bits that apply to this
// process (as a read-only file is), so root is treated like the user it stands in for.
bool FolderClosed(const QString& folder) {
    struct stat st {};
    if (::stat(Native(folder).constData(), &st) != 0) return false;
    mode_t bit = S_IWOTH;
    if (st.st_uid == ::geteuid()) {
        bit = S_IWUSR;
    } else {
        bool member = st.st_gid == ::getegid();
        gid_t groups[256];
        const int n = ::getgroups(256, groups);
        for (int i = 0; !member && i < n; ++i) member = groups[i] == st.st_gid;
        if (member) bit = S_IWGRP;
    }
    return (st.st_mode & bit) == 0;
}

// Writes all of bytes to fd; false with errno set on failure.
bool WriteAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Writes bytes to a new temporary file beside target, stamped with modified (when valid) and
// forced to disk. It is readable and writable by the user only, unless keep gives the owner, group
// and mode of the file it will replace: those are taken over (owner and group as far as the
// process may set them). Returns its name; throws a StoreError of kind, which the caller logs.
QString WriteTempFile(const QString& target, const QByteArray& bytes, const QDateTime& modified,
                      StoreError::Kind kind, const std::optional<FileOwnership>& keep = std::nullopt,
                      bool* folderClosed = nullptr) {
    QByteArray name =
        Native(QFileInfo(target).absolutePath() + u'/' + TempPrefix(target) + QStringLiteral("XXXXXX"));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0 && folderClosed) *folderClosed = errno == EACCES || errno == EPERM || errno == EROFS;
    if (fd < 0)
        throw StoreError(
            kind, QStringLiteral("Cannot create a file beside %1: %2").arg(target, qt_error_string(errno)));
    const QString tempName = QFile::decodeName(name);
    const auto fail = [&](const QString& what) {
        const int error = errno;
        ::close(fd);
        ::unlink(name.constData());
        throw StoreError(
            kind, QStringLiteral("Cannot write %1 (%2): %3").arg(target, what, qt_error_string(error)));
    };
    if (keep) {
        // Owner before mode: a change of owner may clear mode bits. A file of another user that we
        // may write keeps its owner where we may set it, else at least its group.
        if (::fchown(fd, keep->Owner, keep->Group) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), keep->Group) != 0)
            qCInfo(settings::lcSettings).noquote()
                << QStringLiteral("The owner of %1 cannot be kept: %2").arg(target, qt_error_string(errno));
        if (::fchmod(fd, keep->Mode) != 0) fail(QStringLiteral("permissions"));
    } else if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        fail(QStringLiteral("permissions"));
    }
    if (!WriteAll(fd, bytes)) fail(QStringLiteral("write"));
    if (modified.isValid()) {
        const qint64 ms = modified.toMSecsSinceEpoch();
        const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
        if (::futimens(fd, times) != 0) fail(QStringLiteral("file time"));
    }
    if (::fsync(fd) != 0) fail(QStringLiteral("sync"));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        throw StoreError(kind,
                         QStringLiteral("Cannot write %1 (close): %2").arg(target, qt_error_string(error)));
    }
    return tempName;
}

// Makes a rename in folder durable.
void SyncFolder(const QString& folder) {
    const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// "Stellwick-settings.xml" gives "Stellwick-settings.~001~" for number 1.
QString HistoryName(const QString& target, int number) {
    const QFileInfo info(target);
    QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    return info.absolutePath() + u'/' + name + QStringLiteral(".~%1~").arg(number, 3, 10, QChar(u'0'));
}

bool ParseDecimal(const QString& text, qint64& value) {
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) ++i;
    if (i == text.size()) return false;
    for (qsizetype k = i; k < text.size(); ++k)
        if (text[k] < u'0' || text[k] > u'9') return false;
    bool ok = false;
    value = text.toLongLong(&ok, 10);
    return ok;
}

}  // namespace

TJvAppXMLFileStorage::TJvAppXMLFileStorage() {
    FDocument.Clear(RootNodeName);
}

TJvAppXMLFileStorage::~TJvAppXMLFileStorage() {
    if (!FlushOnDestroy) return;
    try {
        Flush();
    } catch (const StoreError&) {
        // Already logged; a destructor has no caller to tell.
    }
}

void TJvAppXMLFileStorage::SetFileName(const QString& Value) {
    if (Value == FFileName) return;
    FFileName = Value;
    FFullFileName = Value;
    if (!FFullFileName.isEmpty()) {
        const QString name = QFileInfo(FFullFileName).fileName();
        if (!name.contains(u'.'))
            FFullFileName += QStringLiteral(".xml");
        else if (name.endsWith(u'.'))
            FFullFileName += QStringLiteral("xml");
    }
    Reload();
}

void TJvAppXMLFileStorage::Reload() {
    FReadOnly = IsReadOnlyFile(FFullFileName);
    const auto lock = LockFor(FFullFileName, SynchronizeFlushReload);
    FReloadError.clear();
    if (FFullFileName.isEmpty() || !QFileInfo::exists(FFullFileName)) {
        FDocument.Clear(RootNodeName);
        FReloadFailed = false;
        return;
    }
    FReloadFailed = true;  // until the whole file has been read
    const auto fail = [this](const QString& text) {
        FReloadError = text;
        Raise(StoreError::ReadFailed, text);
    };
    QFile file(FFullFileName);
    if (QFileInfo(FFullFileName).isDir()) {
        FDocument.Clear(RootNodeName);
        fail(QStringLiteral("Cannot open the settings file %1: it is a folder").arg(FFullFileName));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        FDocument.Clear(RootNodeName);
        fail(QStringLiteral("Cannot open the settings file %1: %2").arg(FFullFileName, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        FDocument.Clear(RootNodeName);
        fail(QStringLiteral("Cannot read the settings file %1: %2").arg(FFullFileName, file.errorString()));
    }
    try {
        settings::ParseDocument(bytes, FDocument, RootNodeName, FFullFileName);
    } catch (const StoreError& e) {
        FReloadError = e.Text();
        qCWarning(settings::lcSettings).noquote() << e.Text();
        throw;
    }
    FReloadFailed = false;
}

void TJvAppXMLFileStorage::Flush() {
    if (FFullFileName.isEmpty() || FReadOnly) return;
    // A document that was only partly read would overwrite the real file with its remains.
    if (FReloadFailed)
        Raise(StoreError::FlushRefused,
              QStringLiteral("The settings file %1 is not written: it could not be read at the last reload")
                  .arg(FFullFileName));
    const auto lock = LockFor(FFullFileName, SynchronizeFlushReload);

    const QString target = WriteTarget(FFullFileName);
    // The file may have been made read-only since the last reload; the rename would ignore that.
    if (IsReadOnlyFile(target)) {
        FReadOnly = true;
        return;
    }
    if (QFileInfo::exists(target) && ::access(Native(target).constData(), W_OK) != 0)
        Raise(StoreError::WriteFailed, QStringLiteral("The settings file %1 may not be written: %2")
                                           .arg(target, qt_error_string(errno)));
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        Raise(StoreError::WriteFailed, QStringLiteral("Cannot create the folder %1").arg(folder));
    const QByteArray bytes = settings::RenderDocument(FDocument);
    const auto ownership = OwnershipOf(target);
    if (ownership && FolderClosed(folder)) {
        WriteInPlace(target, bytes);
        return;
    }
    if (SynchronizeFlushReload) RemoveStaleTemps(target);

    QString temp;
    bool folderClosed = false;
    try {
        temp = WriteTempFile(target, bytes, QDateTime(), StoreError::WriteFailed, ownership, &folderClosed);
    } catch (const StoreError& e) {
        if (ownership && folderClosed) {
            WriteInPlace(target, bytes);
            return;
        }
        Raise(e.ErrorKind(), e.Text());
    }
    try {
        if (BeforeReplace) BeforeReplace(temp);
        if (::rename(Native(temp).constData(), Native(target).constData()) != 0)
            Raise(StoreError::WriteFailed, QStringLiteral("Cannot replace the settings file %1: %2")
                                               .arg(target, qt_error_string(errno)));
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    SyncFolder(folder);
    // After the rename, so copy 001 is the file just written. The file is saved either way: a
    // copy that fails is logged and costs the caller nothing.
    const QString historyError = KeepHistory(target);
    if (!historyError.isEmpty()) qCWarning(settings::lcSettings).noquote() << historyError;
}

void TJvAppXMLFileStorage::WriteInPlace(const QString& target, const QByteArray& bytes) {
    // A file we may write in a folder we may not (one shared by several users): rewritten where it
    // is. A crash in the middle would leave it cut short, and no history copy can be made beside it.
    if (FInPlaceLogged != target) {
        FInPlaceLogged = target;
        qCWarning(settings::lcSettings).noquote()
            << QStringLiteral(
                   "No temporary file can be made beside the settings file %1: it is written in place, "
                   "without history copies")
                   .arg(target);
    }
    const int fd = ::open(Native(target).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        Raise(StoreError::WriteFailed,
              QStringLiteral("Cannot open the settings file %1: %2").arg(target, qt_error_string(errno)));
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !written)
        Raise(StoreError::WriteFailed, QStringLiteral("Cannot write the settings file %1 in place: %2")
                                           .arg(target, qt_error_string(written ? errno : error)));
}

QString TJvAppXMLFileStorage::KeepHistory(const QString& target) {
    const int count = std::min(StorageOptions.BackupHistoryCount, 999);
    if (StorageOptions.BackupHistoryType != afsbht15Minute || count <= 0 || !QFileInfo::exists(target))
        return {};
    // The copies' times come from the same clock as this check, so the 15 minutes are the clock's.
    const QDateTime now = ui::Now();
    const QFileInfo newest(HistoryName(target, 1));
    if (newest.exists() && newest.lastModified() > now.addSecs(-15 * 60)) return {};

    QString error;
    const auto note = [&error](const QString& text) {
        if (error.isEmpty()) error = text;
    };
    const QString oldest = HistoryName(target, count);
    if (QFileInfo::exists(oldest) && !QFile::remove(oldest))
        note(QStringLiteral("Cannot remove the history copy %1").arg(oldest));
    for (int n = count - 1; n >= 1; --n) {
        const QString from = HistoryName(target, n);
        if (QFileInfo::exists(from) &&
            ::rename(Native(from).constData(), Native(HistoryName(target, n + 1)).constData()) != 0)
            note(QStringLiteral("Cannot rename the history copy %1: %2").arg(from, qt_error_string(errno)));
    }
    QFile written(target);
    if (!written.open(QIODevice::ReadOnly)) {
        note(QStringLiteral("Cannot read %1 for its history copy: %2").arg(target, written.errorString()));
        return error;
    }
    const QByteArray bytes = written.readAll();
    try {
        const QString temp = WriteTempFile(target, bytes, now, StoreError::WriteFailed);
        if (::rename(Native(temp).constData(), Native(newest.filePath()).constData()) != 0) {
            note(QStringLiteral("Cannot make the history copy %1: %2")
                     .arg(newest.filePath(), qt_error_string(errno)));
            QFile::remove(temp);
        }
    } catch (const StoreError& e) {
        note(e.Text());
    }
    return error;
}

bool TJvAppXMLFileStorage::ResolvePath(const QString& Path, QStringList& Names) const {
    Names.clear();
    bool atDocument = false;  // a dot step went above the root
    for (const QString& part : Path.split(u'\\', Qt::SkipEmptyParts)) {
        if (IsAllDots(part)) {
            for (qsizetype up = part.size() - 1; up > 0; --up) {
                if (!Names.isEmpty())
                    Names.removeLast();
                else if (!atDocument)
                    atDocument = true;
                else
                    return false;
            }
            continue;
        }
        const QString name = settings::MapElementName(part, StorageOptions.WhiteSpaceReplacement,
                                                      StorageOptions.InvalidCharReplacement);
        if (name.isEmpty()) return false;
        if (atDocument) {
            // Above the root, the only way down is the root itself.
            if (name.compare(RootNodeName, Qt::CaseInsensitive) != 0 &&
                name.compare(FDocument.Root->Name, Qt::CaseInsensitive) != 0)
                return false;
            atDocument = false;
        } else {
            Names.append(name);
        }
    }
    return !atDocument;
}

XmlElement* TJvAppXMLFileStorage::FindElement(const QString& Path) const {
    QStringList names;
    if (!ResolvePath(Path, names)) return nullptr;
    XmlElement* element = FDocument.Root.get();
    for (const QString& name : names)
        if (!(element = element->FindChild(name))) return nullptr;
    return element;
}

XmlElement* TJvAppXMLFileStorage::CreateElement(const QString& Path) {
    QStringList names;
    if (!ResolvePath(Path, names)) return nullptr;
    XmlElement* element = FDocument.Root.get();
    for (const QString& name : names) {
        XmlElement* child = element->FindChild(name);
        element = child ? child : element->AddChild(name);
    }
    return element;
}

QString TJvAppXMLFileStorage::ReadString(const QString& Path, const QString& Default) const {
    const XmlElement* element = FindElement(Path);
    return element ? element->Text : Default;
}

void TJvAppXMLFileStorage::WriteString(const QString& Path, const QString& Value) {
    if (FReadOnly) return;
    if (XmlElement* element = CreateElement(Path)) element->Text = Value;
}

int TJvAppXMLFileStorage::ReadInteger(const QString& Path, int Default) const {
    const XmlElement* element = FindElement(Path);
    if (!element) return Default;
    qint64 value;
    if (!ParseDecimal(element->Text, value)) return -1;
    return static_cast<int>(static_cast<quint32>(static_cast<quint64>(value)));
}

void TJvAppXMLFileStorage::WriteInteger(const QString& Path, int Value) {
    WriteString(Path, QString::number(Value));
}

bool TJvAppXMLFileStorage::ValueStored(const QString& Path) const {
    return FindElement(Path) != nullptr;
}

bool TJvAppXMLFileStorage::PathExists(const QString& Path) const {
    return FindElement(Path) != nullptr;
}

void TJvAppXMLFileStorage::DeleteSubTree(const QString& Path) {
    if (FReadOnly) return;
    XmlElement* element = FindElement(Path);
    if (!element) return;
    if (element == FDocument.Root.get())
        element->Children.clear();
    else
        element->Parent->RemoveChild(element);
}
