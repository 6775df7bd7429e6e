// Shared helpers of the settings tests: a fixture with a folder of its own, and the bytes, text,
// times and modes of files.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/ui/Clock.h"

namespace settingstest {

// The child process modes (StoreProcessTest.cpp); returns the process's exit code.
int RunChild(const char* mode, int argc, char** argv);

// Every message logged during the tests, in order (main.cpp keeps them here instead of printing).
inline QStringList& LoggedMessages() {
    static QStringList messages;
    return messages;
}

inline QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// text as UTF-16 LE, with the byte order mark unless bom is false.
inline QByteArray Utf16(const QString& text, bool bom = true) {
    QByteArray bytes = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (const QChar c : text)
        bytes.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
    return bytes;
}

// A UTF-16 LE file with a byte order mark, as text.
inline QString FileText(const QString& path) {
    const QByteArray bytes = ReadBytes(path);
    QString text;
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
        text += QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
}

// Sets the last-write time of path to the clock's now minus ageSeconds.
inline void SetAge(const QString& path, qint64 ageSeconds) {
    const qint64 ms = ui::Now().toMSecsSinceEpoch() - ageSeconds * 1000;
    const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

inline unsigned Mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline void SetMode(const QString& path, unsigned mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// A fixture with an empty folder of its own.
class SettingsTest : public testing::Test {
protected:
    QTemporaryDir FDir;
    QString Path(const QString& name) const { return FDir.filePath(name); }
    // The names in the fixture's folder, hidden ones included, sorted.
    QStringList Entries() const {
        return QDir(FDir.path())
            .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

}  // namespace settingstest
