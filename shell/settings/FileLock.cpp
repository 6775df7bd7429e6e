// flock on a lock file in the user's runtime folder.
#include "shell/settings/FileLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "shell/settings/StoreError.h"

namespace settings {
namespace {

QString ErrnoText(int error) {
    return qt_error_string(error);
}

}  // namespace

QString LockFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) return runtime;
    const QString folder = QDir::tempPath() + QStringLiteral("/orrin-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw StoreError(
            StoreError::LockFailed,
            QStringLiteral("Cannot create the lock folder %1: %2").arg(folder, ErrnoText(errno)));
    // A folder of that name that someone else made must not hold our locks.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw StoreError(StoreError::LockFailed,
                         QStringLiteral("The lock folder %1 does not belong to this user").arg(folder));
    return folder;
}

QString LockFilePath(const QString& settingsFilePath) {
    const QString full = QDir::cleanPath(QFileInfo(settingsFilePath).absoluteFilePath());
    const QByteArray hash = QCryptographicHash::hash(full.toUtf8(), QCryptographicHash::Sha1).toHex();
    return LockFolder() + QStringLiteral("/orrin-settings-") + QString::fromLatin1(hash) +
           QStringLiteral(".lock");
}

FileLock::FileLock(const QString& settingsFilePath) {
    const QString path = LockFilePath(settingsFilePath);
    FFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FFd < 0)
        throw StoreError(StoreError::LockFailed,
                         QStringLiteral("Cannot open the lock file %1: %2").arg(path, ErrnoText(errno)));
    while (::flock(FFd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(FFd);
        FFd = -1;
        throw StoreError(StoreError::LockFailed,
                         QStringLiteral("Cannot lock %1: %2").arg(path, ErrnoText(error)));
    }
}

FileLock::~FileLock() {
    if (FFd >= 0) ::close(FFd);  // closing the only descriptor releases the lock
}

}  // namespace settings
