// The lock that serialises reloads and flushes of one settings file between processes (both
// programs, several instances) and between the stores of one process: flock(2) on a lock file
// whose name is derived from the settings file's full path, the same way by every store.
#pragma once

#include <QString>

namespace settings {

// The folder of the lock files: $XDG_RUNTIME_DIR when it names an existing folder, else
// "orrin-<uid>" in the temporary folder (created for the user alone).
QString LockFolder();
// "orrin-settings-<hash>.lock" in LockFolder(), where <hash> is the lowercase hexadecimal SHA-1 of
// the UTF-8 bytes of the settings file's absolute, cleaned path. Keeping the lock out of the
// settings file's folder lets a store read a file in a folder it cannot write.
QString LockFilePath(const QString& settingsFilePath);

// Holds the lock for its lifetime; waits without limit for it. The kernel releases the lock of a
// process that dies, so a crashed holder never blocks the others.
class FileLock {
public:
    // Throws StoreError(LockFailed) when the lock file cannot be opened or locked.
    explicit FileLock(const QString& settingsFilePath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int FFd = -1;
};

}  // namespace settings
