// The choice of the settings file: the candidates in their order, the quotes of command-line
// values, and the folders they live in.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "shell/settings/SettingsFileChoice.h"
#include "shell/settings/TJvAppXMLFileStorage.h"
#include "tests/shell/settings/SettingsTestSupport.h"

namespace settingstest {
namespace {

enum Candidate { Given = 1, ProgramFile = 2, UserFile = 4, AppDataFile = 8 };

struct ChoiceCase {
    const char* Name;
    int Present;        // the candidates that exist
    const char* Value;  // the SettingsFile value; "%1" stands for the fixture's folder
    Candidate Chosen;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.Name;
}

class SettingsFileOrder : public SettingsTest, public testing::WithParamInterface<ChoiceCase> {
protected:
    QString CandidatePath(Candidate c) const {
        switch (c) {
            case Given:
                return Path("given/my-settings.xml");
            case ProgramFile:
                return Path("program/Stellwick-settings.xml");
            case UserFile:
                return Path("config/orrin-setttings.xml");
            case AppDataFile:
                return Path("config/Stellwick-settings.xml");
        }
        return {};
    }
};

TEST_P(SettingsFileOrder, TakesTheFirstCandidateThatExists) {
    for (const QString folder : {"given", "program", "config"}) ASSERT_TRUE(QDir().mkpath(Path(folder)));
    for (const Candidate c : {Given, ProgramFile, UserFile, AppDataFile})
        if (GetParam().Present & c) WriteBytes(CandidatePath(c), "x");
    const settings::TSettingsFolders folders{Path("program"), Path("config")};
    const QString value = QString::fromUtf8(GetParam().Value).arg(FDir.path());
    EXPECT_EQ(settings::UserSettingsFile(value, folders), CandidatePath(GetParam().Chosen));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileOrder,
    testing::Values(
        ChoiceCase{"GivenFileFirst", Given | ProgramFile | UserFile | AppDataFile, "%1/given/my-settings.xml",
                   Given},
        ChoiceCase{"GivenInDoubleQuotes", Given | ProgramFile, "\"%1/given/my-settings.xml\"", Given},
        ChoiceCase{"GivenInSingleQuotes", Given | ProgramFile, "'%1/given/my-settings.xml'", Given},
        ChoiceCase{"GivenWithDotSteps", Given | ProgramFile, "%1/program/../given/./my-settings.xml", Given},
        ChoiceCase{"GivenButMissing", ProgramFile | UserFile, "%1/given/my-settings.xml", ProgramFile},
        ChoiceCase{"MismatchedQuotesAreNotRemoved", Given | UserFile, "\"%1/given/my-settings.xml'",
                   UserFile},
        ChoiceCase{"ProgramFolderBeforeAppData", ProgramFile | UserFile | AppDataFile, "", ProgramFile},
        ChoiceCase{"UserFileInAppData", UserFile | AppDataFile, "", UserFile},
        ChoiceCase{"AppDataStellwickWhenOnlyItExists", AppDataFile, "", AppDataFile},
        ChoiceCase{"AppDataStellwickWhenNothingExists", 0, "", AppDataFile}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SettingsTest, AGivenNameWithoutExtensionCountsAsGivenAndTheStoreAddsXml) {
    WriteBytes(Path("central"), "");
    const QString chosen = settings::UserSettingsFile(Path("central"), {Path("none"), Path("none")});
    ASSERT_EQ(chosen, Path("central"));
    TJvAppXMLFileStorage store;
    store.SetFileName(chosen);
    EXPECT_EQ(store.FullFileName(), Path("central.xml"));
}

TEST_F(SettingsTest, AFolderThatCannotBeObtainedCountsAsEmpty) {
    const QString chosen = settings::UserSettingsFile("", {QString(), QString()});
    EXPECT_EQ(chosen, QDir::current().filePath("Stellwick-settings.xml"));
}

TEST(SettingsFolders, AreTheExecutablesFolderAndTheXdgConfigFolder) {
    EXPECT_EQ(settings::ProgramFolder(), QCoreApplication::applicationDirPath());
    settings::SetProgramFolder("/opt/orrin");
    EXPECT_EQ(settings::TSettingsFolders::Current().ProgramFolder, "/opt/orrin");
    settings::SetProgramFolder(QString());
    EXPECT_EQ(settings::ProgramFolder(), QCoreApplication::applicationDirPath());
    EXPECT_EQ(settings::AppDataFolder(), qEnvironmentVariable("XDG_CONFIG_HOME"));
}

TEST(CentralSettings, IsTheValueWithoutItsQuotes) {
    EXPECT_EQ(settings::CentralSettingsFile(""), "");
    EXPECT_EQ(settings::CentralSettingsFile("\"\""), "");
    EXPECT_EQ(settings::CentralSettingsFile("'/srv/central list.xml'"), "/srv/central list.xml");
    EXPECT_EQ(settings::CentralSettingsFile("\"/srv/missing.xml\""), "/srv/missing.xml");
}

}  // namespace
}  // namespace settingstest
