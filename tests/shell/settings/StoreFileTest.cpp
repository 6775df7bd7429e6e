// The settings file on disk: history copies driven by file times, read-only files, permissions,
// and writes that fail.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <stdexcept>
#include <string>

#include <unistd.h>

#include "shell/settings/TJvAppXMLFileStorage.h"
#include "tests/shell/settings/SettingsTestSupport.h"

namespace settingstest {
namespace {

class StoreFile : public SettingsTest {
protected:
    QString File() const { return Path("Stellwick-settings.xml"); }
    QString Copy(int n) const {
        return Path(QStringLiteral("Stellwick-settings.~%1~").arg(n, 3, 10, QChar(u'0')));
    }

    // A flush of the main view's kind of store with Generation as its one value.
    void FlushGeneration(const QString& generation, TJvAppXMLBackupHistoryType type = afsbht15Minute) {
        TJvAppXMLFileStorage store;
        store.StorageOptions.BackupHistoryType = type;
        store.SetFileName(File());
        store.WriteString("Generation", generation);
        store.Flush();
    }
    static QString GenerationIn(const QString& path) {
        TJvAppXMLFileStorage store;
        store.SynchronizeFlushReload = false;
        store.SetFileName(path);
        return store.ReadString("Generation", "none");
    }
};

TEST_F(StoreFile, TheFirstFlushCreatesTheFileForTheUserOnly) {
    TJvAppXMLFileStorage store;
    store.StorageOptions.BackupHistoryType = afsbht15Minute;
    store.SetFileName(Path("new/folder/Stellwick-settings.xml"));
    store.WriteString("A", "1");
    store.Flush();
    EXPECT_EQ(Mode(Path("new/folder/Stellwick-settings.xml")), 0600u);
    // No copy yet, so the file just written is the first one.
    EXPECT_EQ(QDir(Path("new/folder")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"Stellwick-settings.xml", "Stellwick-settings.~001~"}));
    EXPECT_EQ(Mode(Path("new/folder/Stellwick-settings.~001~")), 0600u);
}

// The file in the program folder is shared by the users and by both programs: a flush must not
// take it away from the others.
class KeptMode : public StoreFile, public testing::WithParamInterface<unsigned> {};

TEST_P(KeptMode, AReplacedFileKeepsModeOwnerAndGroupAndItsCopiesAreTheUsersOnly) {
    FlushGeneration("1");
    SetAge(Copy(1), 3600);
    SetMode(File(), GetParam());
    // Root may give the file away; any other user keeps its own owner and group.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(File()).constData(), 4321, 4322), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(File()).constData(), &before), 0);
    FlushGeneration("2");
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(File()).constData(), &after), 0);
    EXPECT_EQ(GenerationIn(File()), "2");
    EXPECT_EQ(Mode(File()), GetParam());
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(Mode(Copy(1)), 0600u);
    EXPECT_EQ(Mode(Copy(2)), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Modes, KeptMode, testing::Values(0600u, 0640u, 0664u, 0666u), [](const auto& info) {
    return "Mode0" + std::to_string(info.param >> 6) + std::to_string((info.param >> 3) & 7) +
           std::to_string(info.param & 7);
});

TEST_F(StoreFile, AFileInAFolderTheUserMayNotWriteIsWrittenInPlace) {
    const QString folder = Path("shared");
    const QString file = folder + "/Stellwick-settings.xml";
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        TJvAppXMLFileStorage store;
        store.SetFileName(file);
        store.WriteString("Generation", "1");
        store.Flush();
    }
    SetMode(file, 0664);
    SetMode(folder, 0555);  // judged by the bits, so it holds for root too
    LoggedMessages().clear();
    TJvAppXMLFileStorage store;
    store.StorageOptions.BackupHistoryType = afsbht15Minute;
    store.SetFileName(file);
    for (const char* generation : {"2", "3"}) {
        store.Reload();
        store.WriteString("Generation", generation);
        EXPECT_NO_THROW(store.Flush());
    }
    SetMode(folder, 0755);
    EXPECT_EQ(GenerationIn(file), "3");
    EXPECT_EQ(Mode(file), 0664u);
    // No temporary file and no history copy beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Stellwick-settings.xml"});
    EXPECT_EQ(LoggedMessages().filter("written in place").size(), 1)
        << LoggedMessages().join('\n').toStdString();
}

TEST_F(StoreFile, TwoFlushesWithinFifteenMinutesKeepTheFirstAsTheOnlyCopy) {
    FlushGeneration("1");
    FlushGeneration("2");
    FlushGeneration("3");
    EXPECT_EQ(GenerationIn(File()), "3");
    EXPECT_EQ(GenerationIn(Copy(1)), "1");
    EXPECT_FALSE(QFileInfo::exists(Copy(2)));
    EXPECT_EQ(Mode(Copy(1)), 0600u);
}

struct AgeCase {
    const char* Name;
    qint64 AgeSeconds;  // of copy 001 at the flush
    bool Shifts;
};
void PrintTo(const AgeCase& c, std::ostream* os) {
    *os << c.Name;
}

class HistoryAge : public StoreFile, public testing::WithParamInterface<AgeCase> {};

TEST_P(HistoryAge, DecidesWhetherTheCopiesShift) {
    FlushGeneration("1");
    FlushGeneration("2");  // copy 001 still holds generation 1
    SetAge(Copy(1), GetParam().AgeSeconds);
    FlushGeneration("3");
    if (GetParam().Shifts) {
        EXPECT_EQ(GenerationIn(Copy(1)), "3");
        EXPECT_EQ(GenerationIn(Copy(2)), "1");
    } else {
        EXPECT_EQ(GenerationIn(Copy(1)), "1");
        EXPECT_FALSE(QFileInfo::exists(Copy(2)));
    }
}

INSTANTIATE_TEST_SUITE_P(Ages, HistoryAge,
                         testing::Values(AgeCase{"JustUnderFifteenMinutes", 15 * 60 - 10, false},
                                         AgeCase{"FifteenMinutes", 15 * 60, true},
                                         AgeCase{"AnHour", 3600, true}, AgeCase{"InTheFuture", -3600, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(StoreFile, TheSixthShiftDeletesTheOldestCopy) {
    FlushGeneration("0");
    for (int g = 1; g <= 6; ++g) {
        if (QFileInfo::exists(Copy(1))) SetAge(Copy(1), 3600);
        FlushGeneration(QString::number(g));
    }
    // Every flush was due: the copies hold the file's generation and the four before it.
    EXPECT_EQ(GenerationIn(File()), "6");
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(GenerationIn(Copy(n)), QString::number(7 - n)) << n;
    EXPECT_FALSE(QFileInfo::exists(Copy(6)));
    EXPECT_EQ(Entries().size(), 6);
}

TEST_F(StoreFile, TheConsoleFormsStoreKeepsNoCopies) {
    FlushGeneration("1", afsbhtNone);
    FlushGeneration("2", afsbhtNone);
    EXPECT_EQ(Entries(), QStringList{"Stellwick-settings.xml"});
}

TEST_F(StoreFile, AFailingHistoryCopyIsLoggedAndTheFileIsStillWritten) {
    FlushGeneration("1");
    FlushGeneration("2");
    SetAge(Copy(1), 3600);
    // The oldest copy's place is taken by a folder that cannot be removed.
    ASSERT_TRUE(QDir().mkpath(Copy(5) + "/inside"));
    LoggedMessages().clear();
    EXPECT_NO_THROW(FlushGeneration("3"));
    EXPECT_EQ(GenerationIn(File()), "3");
    EXPECT_EQ(GenerationIn(Copy(1)), "3");
    EXPECT_EQ(GenerationIn(Copy(2)), "1");
    EXPECT_EQ(LoggedMessages().filter(QFileInfo(Copy(5)).fileName()).size(), 1)
        << LoggedMessages().join('\n').toStdString();
}

TEST_F(StoreFile, AReadOnlyFileIsLeftUntouched) {
    FlushGeneration("1");
    FlushGeneration("2");
    SetAge(Copy(1), 3600);
    SetMode(File(), 0444);  // root could still write it; the store must not
    const QByteArray before = ReadBytes(File());
    const QStringList entries = Entries();

    TJvAppXMLFileStorage store;
    store.StorageOptions.BackupHistoryType = afsbht15Minute;
    store.SetFileName(File());
    EXPECT_TRUE(store.ReadOnly());
    store.WriteString("Generation", "3");
    store.WriteString("New", "x");
    store.DeleteSubTree("");
    EXPECT_EQ(store.ReadString("Generation"), "2");
    EXPECT_NO_THROW(store.Flush());
    EXPECT_EQ(ReadBytes(File()), before);
    EXPECT_EQ(Mode(File()), 0444u);
    EXPECT_EQ(Entries(), entries);
}

TEST_F(StoreFile, AFileMadeReadOnlyAfterTheReloadIsLeftUntouched) {
    FlushGeneration("1");
    TJvAppXMLFileStorage store;
    store.SetFileName(File());
    store.WriteString("Generation", "2");
    SetMode(File(), 0400);
    const QByteArray before = ReadBytes(File());
    EXPECT_NO_THROW(store.Flush());
    EXPECT_TRUE(store.ReadOnly());
    EXPECT_EQ(ReadBytes(File()), before);
}

TEST_F(StoreFile, AFailureBeforeTheRenameLeavesThePreviousFileAndNoTemporaryFile) {
    FlushGeneration("1");
    const QByteArray before = ReadBytes(File());
    const QStringList entries = Entries();
    TJvAppXMLFileStorage store;
    store.SetFileName(File());
    store.WriteString("Generation", "2");
    QString temp;
    store.BeforeReplace = [&temp](const QString& name) {
        temp = name;
        throw std::runtime_error("disk gone");
    };
    EXPECT_THROW(store.Flush(), std::runtime_error);
    EXPECT_TRUE(QFileInfo(temp).absolutePath() == FDir.path()) << temp.toStdString();
    EXPECT_EQ(ReadBytes(File()), before);
    EXPECT_EQ(Entries(), entries);

    store.BeforeReplace = nullptr;  // the document is still in memory for the next try
    store.Flush();
    EXPECT_EQ(GenerationIn(File()), "2");
}

TEST_F(StoreFile, AWriteThatCannotHappenIsReported) {
    WriteBytes(Path("plain-file"), "x");
    TJvAppXMLFileStorage store;
    store.SetFileName(Path("plain-file/sub/Stellwick-settings.xml"));
    store.WriteString("A", "1");
    LoggedMessages().clear();
    try {
        store.Flush();
        FAIL() << "no error";
    } catch (const settings::StoreError& e) {
        EXPECT_EQ(e.ErrorKind(), settings::StoreError::WriteFailed);
        EXPECT_EQ(LoggedMessages(), QStringList{e.Text()});
    }
}

TEST_F(StoreFile, ALinkedSettingsFileStaysLinked) {
    ASSERT_TRUE(QDir().mkpath(Path("real")));
    ASSERT_TRUE(QFile::link(Path("real/Stellwick-settings.xml"), File()));
    FlushGeneration("1");
    FlushGeneration("2");
    EXPECT_TRUE(QFileInfo(File()).isSymLink());
    EXPECT_EQ(GenerationIn(Path("real/Stellwick-settings.xml")), "2");
    EXPECT_EQ(GenerationIn(Path("real/Stellwick-settings.~001~")), "1");
}

}  // namespace
}  // namespace settingstest
