// Stores of different processes on one file: flushes never interleave, and a writer killed
// half-way leaves the previous file whole. The children are this test binary itself.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <iostream>
#include <string>

#include "shell/settings/FileLock.h"
#include "shell/settings/TJvAppXMLFileStorage.h"
#include "tests/shell/settings/SettingsTestSupport.h"

namespace settingstest {
namespace {

constexpr int ItemsPerDocument = 200;

// Writes one writer's whole document: every item carries the same stamp.
void WriteDocument(TJvAppXMLFileStorage& store, const QString& stamp) {
    store.DeleteSubTree("Data");
    const QString padding(40, u'x');
    for (int i = 0; i < ItemsPerDocument; ++i)
        store.WriteString(QStringLiteral("Data\\Item%1").arg(i), stamp + u'|' + padding);
}

// The stamp of a document written by WriteDocument; "empty" for a file without one; "mixed" when
// the items disagree, which only an interleaved write could produce.
QString StampOf(const TJvAppXMLFileStorage& store) {
    if (!store.PathExists("Data")) return QStringLiteral("empty");
    const QString first = store.ReadString("Data\\Item0").section(u'|', 0, 0);
    for (int i = 0; i < ItemsPerDocument; ++i)
        if (store.ReadString(QStringLiteral("Data\\Item%1").arg(i)).section(u'|', 0, 0) != first)
            return QStringLiteral("mixed");
    return first;
}

// "flush-loop FILE ID ROUNDS": reload, check, rewrite and flush the whole document ROUNDS times.
int FlushLoop(const QString& file, const QString& id, int rounds) {
    TJvAppXMLFileStorage store;
    store.StorageOptions.BackupHistoryType = afsbht15Minute;
    try {
        store.SetFileName(file);
        for (int r = 0; r < rounds; ++r) {
            store.Reload();
            if (StampOf(store) == "mixed") return 3;
            WriteDocument(store, QStringLiteral("%1:%2").arg(id).arg(r));
            store.Flush();
        }
    } catch (const settings::StoreError& e) {
        std::cerr << e.what() << std::endl;
        return 4;
    }
    return 0;
}

// "hold-in-flush FILE": flushes a document and stops just before its rename, telling the parent
// "ready TEMPFILE", until its standard input ends.
int HoldInFlush(const QString& file) {
    TJvAppXMLFileStorage store;
    store.SetFileName(file);
    WriteDocument(store, QStringLiteral("child"));
    store.BeforeReplace = [](const QString& temp) {
        std::cout << "ready " << temp.toStdString() << std::endl;
        std::string line;
        std::getline(std::cin, line);
    };
    store.Flush();
    return 0;
}

}  // namespace

int RunChild(const char* mode, int argc, char** argv) {
    const std::string m(mode);
    if (m == "flush-loop" && argc == 3)
        return FlushLoop(QString::fromLocal8Bit(argv[0]), QString::fromLocal8Bit(argv[1]),
                         std::atoi(argv[2]));
    if (m == "hold-in-flush" && argc == 1) return HoldInFlush(QString::fromLocal8Bit(argv[0]));
    std::cerr << "unknown child mode " << m << std::endl;
    return 2;
}

namespace {

class StoreProcesses : public SettingsTest {
protected:
    QString File() const { return Path("Stellwick-settings.xml"); }

    static void StartChild(QProcess& child, const QStringList& args) {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), args);
        ASSERT_TRUE(child.waitForStarted(30000));
    }

    // Whether another process holds the file's lock right now.
    bool LockIsHeld() const {
        const int fd = ::open(QFile::encodeName(settings::LockFilePath(File())).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }
};

TEST_F(StoreProcesses, FlushesAtTheSameTimeNeverInterleave) {
    constexpr int Rounds = 40;
    QProcess a, b;
    StartChild(a, {"--settings-child=flush-loop", File(), "a", QString::number(Rounds)});
    StartChild(b, {"--settings-child=flush-loop", File(), "b", QString::number(Rounds)});
    // Meanwhile this process reads as a third party: every reload finds one writer's whole document.
    TJvAppXMLFileStorage reader;
    reader.SetFileName(File());
    int reads = 0;
    while (a.state() != QProcess::NotRunning || b.state() != QProcess::NotRunning) {
        ASSERT_NO_THROW(reader.Reload());
        ASSERT_NE(StampOf(reader), "mixed");
        ++reads;
        a.waitForFinished(0);  // lets the processes' states catch up
        b.waitForFinished(0);
    }
    EXPECT_EQ(a.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(b.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(b.exitCode(), 0);
    reader.Reload();
    const QString last = StampOf(reader);
    EXPECT_TRUE(last == QStringLiteral("a:%1").arg(Rounds - 1) ||
                last == QStringLiteral("b:%1").arg(Rounds - 1))
        << last.toStdString() << " after " << reads << " reads";
}

TEST_F(StoreProcesses, AWriterKilledHalfWayLeavesThePreviousFileWhole) {
    {
        TJvAppXMLFileStorage store;
        store.SetFileName(File());
        WriteDocument(store, QStringLiteral("previous"));
        store.Flush();
    }
    const QByteArray before = ReadBytes(File());

    QProcess child;
    StartChild(child, {"--settings-child=hold-in-flush", File()});
    ASSERT_TRUE(child.waitForReadyRead(30000));
    const QString line = QString::fromLocal8Bit(child.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith("ready ")) << line.toStdString();
    const QString temp = line.mid(6);
    // The child is inside its flush: it holds the lock and its new document is complete on disk.
    EXPECT_TRUE(LockIsHeld());
    EXPECT_TRUE(QFileInfo::exists(temp));
    EXPECT_EQ(ReadBytes(File()), before);

    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(ReadBytes(File()), before);
    EXPECT_FALSE(LockIsHeld());  // a dead holder's lock is gone

    // The next writer works normally and clears what the dead one left behind.
    TJvAppXMLFileStorage store;
    store.SetFileName(File());
    EXPECT_EQ(StampOf(store), "previous");
    WriteDocument(store, QStringLiteral("next"));
    store.Flush();
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(Entries(), QStringList{"Stellwick-settings.xml"});
}

}  // namespace
}  // namespace settingstest
