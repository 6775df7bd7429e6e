// The local computer layer: which desktop program stands in for a tool, the application menu's
// entries and command lines, and the registry stand-in's file and values.
#include "platform/local/DesktopEntries.h"
#include "platform/local/LocalRegistry.h"
#include "platform/local/LocalTools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <set>

namespace {

void Write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Programs the test says exist; nothing else does.
class Tools : public testing::Test {
protected:
    void SetUp() override {
        local::SetProgramFinder([this](const QString& p) { return Present.count(p) > 0; });
    }
    void TearDown() override { local::SetProgramFinder({}); }
    std::set<QString> Present;
};

struct ResolveCase {
    const char* Name;
    local::Tool Tool;
    std::vector<const char*> Present;
    const char* Program;  // nullptr: not offered
    QStringList Arguments;
};
void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << c.Name;
}

class ResolveTool : public Tools, public testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveTool, PicksTheFirstProgramThatExists) {
    const ResolveCase& c = GetParam();
    for (const char* p : c.Present) Present.insert(QString::fromLatin1(p));
    const auto r = local::Resolve(c.Tool);
    if (!c.Program) {
        EXPECT_FALSE(r.has_value());
        EXPECT_FALSE(local::Available(c.Tool));
        return;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Program, QString::fromLatin1(c.Program));
    EXPECT_EQ(r->Arguments, c.Arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResolveTool,
    testing::Values(
        ResolveCase{"CmdPrefersTheDebianAlternative",
                    local::Tool::Cmd,
                    {"xterm", "x-terminal-emulator"},
                    "x-terminal-emulator",
                    {}},
        ResolveCase{"CmdFallsBackToXterm", local::Tool::Cmd, {"xterm"}, "xterm", {}},
        ResolveCase{"PowerShellRunsPwshWhenInstalled",
                    local::Tool::PowerShell,
                    {"pwsh", "x-terminal-emulator"},
                    "x-terminal-emulator",
                    {"-e", "pwsh"}},
        ResolveCase{"PowerShellWithoutPwshIsATerminal",
                    local::Tool::PowerShell,
                    {"x-terminal-emulator"},
                    "x-terminal-emulator",
                    {}},
        ResolveCase{"DateTimeOpensItsSettingsPanel",
                    local::Tool::DateTime,
                    {"gnome-control-center"},
                    "gnome-control-center",
                    {"datetime"}},
        ResolveCase{"TaskManagerIsTheSystemMonitor",
                    local::Tool::TaskManager,
                    {"xfce4-taskmanager"},
                    "xfce4-taskmanager",
                    {}},
        ResolveCase{"NotepadMissingEverywhere", local::Tool::Notepad, {"xterm"}, nullptr, {}},
        ResolveCase{
            "RegistryEditorHasNoEquivalent", local::Tool::Regedit, {"regedit", "dconf-editor"}, nullptr, {}},
        ResolveCase{"IscsiHasNoEquivalent", local::Tool::Iscsi, {"iscsicpl"}, nullptr, {}}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(Tools, StartToolGoesThroughTheInstalledLauncherOnly) {
    auto rec = std::make_shared<local::RecordingLauncher>();
    local::ScopedLauncher scoped(rec);
    Present = {QStringLiteral("gnome-session-quit")};
    EXPECT_TRUE(local::StartTool(local::Tool::Logoff));
    EXPECT_FALSE(local::StartTool(local::Tool::Regedit));
    rec->Result = false;
    EXPECT_FALSE(local::StartTool(local::Tool::Logoff)) << "a launcher that fails is reported";
    const std::vector<local::LaunchCall> expected{
        {QStringLiteral("gnome-session-quit"),
         {QStringLiteral("--logout"), QStringLiteral("--no-prompt")},
         {}},
        {QStringLiteral("gnome-session-quit"),
         {QStringLiteral("--logout"), QStringLiteral("--no-prompt")},
         {}}};
    EXPECT_EQ(rec->Calls(), expected);
}

struct ExecCase {
    const char* Name;
    const char* Exec;
    const char* Program;
    QStringList Arguments;
};
void PrintTo(const ExecCase& c, std::ostream* os) {
    *os << c.Name;
}
class ExecLine : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecLine, GivesProgramAndArguments) {
    const local::LaunchCall c = local::ExecCommand(QString::fromUtf8(GetParam().Exec));
    EXPECT_EQ(c.Program, QString::fromUtf8(GetParam().Program));
    EXPECT_EQ(c.Arguments, GetParam().Arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExecLine,
    testing::Values(ExecCase{"Plain", "gedit", "gedit", {}},
                    ExecCase{"FieldCodesDropped", "gedit %U --new-window %f", "gedit", {"--new-window"}},
                    ExecCase{"QuotedProgramWithBlank", "\"/opt/My App/run\" --x", "/opt/My App/run", {"--x"}},
                    ExecCase{
                        "EscapedQuoteInsideQuotes", "sh -c \"echo \\\"hi\\\"\"", "sh", {"-c", "echo \"hi\""}},
                    ExecCase{"DoublePercentIsAPercent", "printf 100%%", "printf", {"100%"}},
                    ExecCase{"EmptyQuotedArgumentKept", "tool \"\" x", "tool", {"", "x"}},
                    ExecCase{"NothingToRun", "%U", "", {}}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(DesktopEntries, ShownApplicationsByCategoryEarlierFolderWins) {
    QTemporaryDir dir;
    const QString user = dir.filePath(QStringLiteral("user")), sys = dir.filePath(QStringLiteral("sys"));
    Write(user + QStringLiteral("/editor.desktop"),
          "[Desktop Entry]\nType=Application\nName=My Editor\nExec=myedit "
          "%F\nCategories=Utility;TextEditor;\n");
    Write(sys + QStringLiteral("/editor.desktop"),
          "[Desktop Entry]\nType=Application\nName=System Editor\nExec=sysedit\n");
    Write(sys + QStringLiteral("/term.desktop"),
          "[Desktop Entry]\nType=Application\nName=Terminal\nExec=xterm\nCategories=GTK;System;\n[Desktop "
          "Action new]\nName=Other\n");
    Write(sys + QStringLiteral("/hidden.desktop"),
          "[Desktop Entry]\nType=Application\nName=Hidden\nExec=h\nNoDisplay=true\n");
    Write(sys + QStringLiteral("/link.desktop"), "[Desktop Entry]\nType=Link\nName=Web\nURL=https://x\n");
    Write(sys + QStringLiteral("/plain.desktop"),
          "[Desktop Entry]\nType=Application\nName=Plain\nExec=plain\n");

    const std::vector<local::DesktopEntry> apps = local::ReadApplications({user, sys});
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].Name, QStringLiteral("Plain"));
    EXPECT_EQ(apps[0].Category, QStringLiteral("Other"));
    EXPECT_EQ(apps[1].Name, QStringLiteral("Terminal"))
        << "the action group's Name does not replace the entry's";
    EXPECT_EQ(apps[1].Category, QStringLiteral("System"));
    EXPECT_EQ(apps[2].Name, QStringLiteral("My Editor"));
    EXPECT_EQ(apps[2].Category, QStringLiteral("Utility"));
}

class Registry : public testing::Test {
protected:
    void TearDown() override {
        qunsetenv(local::RegistryFileVariable);
        local::ReloadRegistryFile();
    }
};

TEST_F(Registry, ProductFamilyVersionFromTheFileIgnoringCaseAndShortRoot) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("reg.json"));
    Write(file,
          R"({"HKLM\\Software\\corvantis\\ORLESK\\": {"version": "7.2"}, "HKEY_CURRENT_USER\\X": {"A": 1}})");
    qputenv(local::RegistryFileVariable, file.toUtf8());
    local::ReloadRegistryFile();
    EXPECT_EQ(local::RegistryFile(), file);
    EXPECT_EQ(local::ProductFamilyVersion(), std::optional<QString>(QStringLiteral("7.2")));

    local::TRegistry reg;  // HKEY_CURRENT_USER by default
    EXPECT_FALSE(reg.OpenKeyReadOnly(QLatin1String(local::ProductFamilyKey)))
        << "the other root has no such key";
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("X")));
    EXPECT_EQ(reg.ReadString(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("B")));
}

TEST_F(Registry, MissingKeyOrFileGivesNoVersion) {
    qputenv(local::RegistryFileVariable, "/nonexistent/reg.json");
    local::ReloadRegistryFile();
    if (local::RegistryFile().isEmpty()) {
        EXPECT_FALSE(local::ProductFamilyVersion().has_value());
    }
    local::ClearRegistry();
    EXPECT_FALSE(local::ProductFamilyVersion().has_value());
    local::SetRegistryValue(local::RegistryRoot::HKEY_LOCAL_MACHINE, QLatin1String(local::ProductFamilyKey),
                            QStringLiteral("Version"), QStringLiteral("3.0"));
    EXPECT_EQ(local::ProductFamilyVersion(), std::optional<QString>(QStringLiteral("3.0")));
}

}  // namespace
