// The outer window: the command-line switches, the console-tab sweep, the tool panel, the caption,
// and what survives a close and the next start (registered hosts and clusters, the local host's
// entry, the central list, the window options); a close while hosts are still connecting.
#include "ShellTest.h"

#include "console/VexelLaunch.h"
#include "shell/main/TSplashForm.h"
#include "shell/main/Version.h"
#include "shell/main/WindowPlacement.h"

#include <QFile>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace shelltest;
using namespace shell;

// Drives the program's outer window against simulated computers and a settings file in the test's
// own folder. A typical test plants hosts and settings first, because Start builds the window and
// its model from them, then works through Form and reads the outcome from HostItem, Manager, View
// and the recorded boxes. The switches handed to Start take effect for hosts only once the test
// calls ProcessCommandLine, so there is room to prepare or check things in between. What survives
// a run is read with Stored after Stop, since closing is what saves it. SlowAutoConnect and
// UnreadableSettings build on this fixture for connections that take long and for settings files
// that cannot be read.
class OuterWindow : public ShellTest {
protected:
    // A machine console that a switch opens goes to Vexel, present in the program folder, whose
    // start the recording launcher keeps: no console client runs, no box joins the expected ones.
    void ConsolesToVexel() {
        Form->StartVexelinTAB1->setChecked(false);
        QFile vexel(console::VexelPath());
        ASSERT_TRUE(vexel.open(QIODevice::WriteOnly));
        vexel.close();
        // An empty file with the execute bit is enough here, as the launcher records the start
        // instead of running it. A failing ASSERT leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(vexel.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
};

TEST_F(OuterWindow, CaptionAndStatusBarCarryTheVersions) {
    AddConsole();
    Start();
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Orlesk"));  // no splash here
    // The caption carries the version only when a splash form exists while the window starts, so
    // this one is kept through the second run and deleted after its Stop. Its label also holds the
    // file version in brackets, which the caption leaves out.
    auto* splash = new TSplashForm;
    EXPECT_EQ(splash->VerLabel->text(), QStringLiteral("Version: 5.4 (") + FileVersion() + u')');
    Stop();
    Start();
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Orlesk (Version: 5.4)"));
    EXPECT_EQ(Form->StatusPanels[2]->text(),
              QStringLiteral("Installed Version: 5.4 (") + FileVersion() + u')');
    Stop();
    delete splash;
}

TEST_F(OuterWindow, SwitchesRunInOrder) {
    AddConsole();
    // Web1 exists on HV07 only and HV02 has just Other, so a lookup that strayed across hosts
    // would show up in the third switch. HV08 is never added to the world, which makes the last
    // switch fail.
    AddHost("HV07", {Vm("Web1")});
    AddHost("HV02", {Vm("Other")});
    // Only HV02 is registered. HV07 has to come into the model through CONNECTHOST, and is
    // therefore temporary.
    EditSettings(
        [](TJvAppXMLFileStorage& s) { Register(s, 0, QStringLiteral("HV02"), "admin", "secret", false); });
    Start({QStringLiteral("maximize"), QStringLiteral("CONNECTHOST(HV07,admin,secret)"),
           QStringLiteral("CONNECTVM(HV02,Web1)"), QStringLiteral("CONNECTVM(HV07)"),
           QStringLiteral("CONNECTVM(hv07,web1,true)"), QStringLiteral("CONNECTHOST(HV08,x,y)")});
    // This needs the Form that Start creates and must come before the switches run, because the
    // fifth one opens a machine console.
    ASSERT_NO_FATAL_FAILURE(ConsolesToVexel());
    Form->ProcessCommandLine();

    EXPECT_TRUE(Form->isMaximized() || (Form->windowState() & Qt::WindowMaximized));
    auto hv07 = HostItem(QStringLiteral("HV07"));
    ASSERT_TRUE(hv07) << "CONNECTHOST registered the host";
    EXPECT_TRUE(hv07->Temporary);
    EXPECT_EQ(hv07->Status, ssConnected);
    EXPECT_EQ(hv07->UserName, QStringLiteral("admin"));
    EXPECT_EQ(HostItem(QStringLiteral("HV02"))->Status, ssConnected)
        << "CONNECTVM connects a registered host";

    // The texts are compared as a whole list, so a missing, extra or reordered box fails as well.
    // Of the six switches three go wrong: the third, the fourth and the sixth, in that order.
    std::vector<QString> texts;
    for (const ui::UiCall& c : Boxes()) texts.push_back(c.Text);
    const std::vector<QString> expected{
        QStringLiteral(
            "Error: Failed to find a VM named \"Web1\" on host \"HV02\""),  // only that host's machines count
        QStringLiteral("Error: CONNECTVM( names no VM for host \"HV07\""),  // and the next switch still runs
        QStringLiteral("Error: Failed to connect to host  \"HV08\"")};
    EXPECT_EQ(texts, expected);
    // The last switch selected its host (HV08): the manager has no machine any more, while the
    // main view still names the one the fifth switch selected.
    EXPECT_EQ(View().CurrentServer(), HostItem(QStringLiteral("HV08")));
    // Selecting HV08 clears the manager's machine but not the view's, so the two are checked
    // separately and are expected to differ.
    EXPECT_EQ(Manager().CurrentMachine(), nullptr);
    EXPECT_EQ(View().CurrentMachine(), MachineItem(hv07, QStringLiteral("Web1")));

    // The machine found by the fourth switch was selected then: its manager made it current.
    // Run that switch alone to see it stay.
    Form->ArgsHasRun = false;
    // The switches are taken from InputArgsStr when ProcessCommandLine runs, so replacing the list
    // and resetting ArgsHasRun is enough to run another set in the same process. The lower-case
    // hv07 and web1 must still match HV07 and Web1.
    Manager().InputArgsStr =
        QStringList{QStringLiteral("orrin"), QStringLiteral("CONNECTVM(hv07,web1,true)")};
    // Drops the three boxes of the first run, so that the empty checks below speak for this run
    // alone.
    Ui->Clear();
    Form->ProcessCommandLine();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Manager().CurrentMachine(), MachineItem(hv07, QStringLiteral("Web1")));
    Form->ProcessCommandLine();  // once per process
    EXPECT_TRUE(Boxes().empty());

    Stop();
    // The model held HV02, HV07 and HV08 at the close. The last two came from switches, so one
    // entry remains.
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Count")), QStringLiteral("1"))
        << "temporary hosts are not written";
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP")), QStringLiteral("HV02"));
}

// HV02 is stored as admin while the switch connects as ops. The connection must use ops, the host
// must stay a registered one, and the stored user and password must come through the save
// unchanged.
TEST_F(OuterWindow, CommandLineCredentialsServeThisRunOnly) {
    AddConsole();
    AddHost("HV02");
    const QString password = QStringLiteral("Qz7-cmdline-pw");  // a text nothing else in the log holds
    // The simulated host must know the ops account, or the connection would fail before anything
    // could be said about the credentials.
    World->ComputerNamed(QStringLiteral("HV02"))->AddAccount(QStringLiteral("ops"), password);
    EditSettings(
        [](TJvAppXMLFileStorage& s) { Register(s, 0, QStringLiteral("HV02"), "admin", "secret", false); });
    // The log at its most detailed, saved when the manager goes: the file is certain to exist.
    Start({QStringLiteral("Debug=2"), QStringLiteral("CONNECTHOST(hv02,ops,") + password + u')'});
    Form->ProcessCommandLine();
    auto hv02 = HostItem(QStringLiteral("HV02"));
    EXPECT_EQ(hv02->Status, ssConnected);
    EXPECT_EQ(hv02->UserName, QStringLiteral("ops"));
    EXPECT_FALSE(hv02->Temporary);
    Stop();
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Server0\\UserName")), QStringLiteral("admin"));
    // The password is stored scrambled, with the host name as one of the inputs, so the check
    // unscrambles it with the same name instead of comparing the stored text.
    EXPECT_EQ(settings::UnscramblePassword(settings::BaseKey(), QStringLiteral("HV02"),
                                           Stored(QStringLiteral("RegisteredServers\\Server0\\Password"))),
              QStringLiteral("secret"));
    QFile log(QDir(Dir.path()).filePath(QStringLiteral("Stellwick-log.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "the log was saved";
    const QByteArray text = log.readAll();
    // This check gives the next one its meaning: an empty or unrelated log would also lack the
    // password. Both spellings count, since the switch says hv02 and the registration HV02.
    EXPECT_TRUE(text.contains("HV02") || text.contains("hv02")) << "the log tells of the connection";
    EXPECT_FALSE(text.contains(password.toUtf8())) << "no password reaches the log";
}

// A registered auto-connect host whose connection takes several seconds is still connecting when
// the switches run: they wait for that attempt rather than fail, and new credentials get an
// attempt of their own.
class SlowAutoConnect : public OuterWindow {
protected:
    // A slow clock: the program's own work on a loaded machine then adds little scaled time to
    // the connection, which must fit Connect's 15 s.
    void SetUp() override {
        OuterWindow::SetUp();
        // Set up after the base fixture and dropped before the base TearDown, so the changed clock
        // scale covers the test body but not the base fixture's own work.
        SlowClock = std::make_unique<ui::ScopedClockScale>(4);
    }
    void TearDown() override {
        SlowClock.reset();
        OuterWindow::TearDown();
    }
    std::unique_ptr<ui::ScopedClockScale> SlowClock;
    // Registers HV02 for auto-connect with the given credentials and makes its calls slow. Call it
    // before Start, which begins the attempt. The host gets ops/other as a second account, so a
    // test can store one valid pair and pass the other in a switch.
    std::shared_ptr<hostsim::Computer> SlowHost(const QString& user, const QString& password) {
        auto hv02 = AddHost("HV02", {Vm("Web1")});
        hv02->AddAccount(QStringLiteral("ops"), QStringLiteral("other"));
        hv02->GetFaults().SetSlow(300);  // every call: the connection takes several seconds
        EditSettings(
            [&](TJvAppXMLFileStorage& s) { Register(s, 0, QStringLiteral("HV02"), user, password, true); });
        return hv02;
    }
};

TEST_F(SlowAutoConnect, ConnectVMWaitsForTheRunningAttemptAndSelectsTheMachine) {
    AddConsole();
    SlowHost(QStringLiteral("admin"), QStringLiteral("secret"));
    Start({QStringLiteral("CONNECTVM(HV02,Web1)")});
    ASSERT_NO_FATAL_FAILURE(ConsolesToVexel());
    // A precondition: had the attempt already finished, the switch would find a connected host and
    // the test would prove nothing about waiting.
    ASSERT_EQ(HostItem(QStringLiteral("HV02"))->Status, ssConnecting)
        << "the auto-connect attempt still runs";
    Form->ProcessCommandLine();
    EXPECT_TRUE(Boxes().empty()) << (Boxes().empty() ? std::string() : Boxes().front().Text.toStdString());
    auto hv02 = HostItem(QStringLiteral("HV02"));
    EXPECT_EQ(hv02->Status, ssConnected);
    EXPECT_EQ(Manager().CurrentMachine(), MachineItem(hv02, QStringLiteral("Web1")));
}

TEST_F(SlowAutoConnect, ConnectHostConnectsAgainWithItsOwnCredentials) {
    AddConsole();
    // Because both accounts work, the status alone cannot tell which one connected the host. The
    // recorded connections below settle that.
    SlowHost(QStringLiteral("ops"), QStringLiteral("other"));  // the stored ones work too
    Start({QStringLiteral("CONNECTHOST(HV02,admin,secret)")});
    ASSERT_EQ(HostItem(QStringLiteral("HV02"))->Status, ssConnecting);
    // Forgets the connections recorded so far, so that what is found afterwards was made from the
    // switch onwards.
    World->GetRecorder().Clear();
    Form->ProcessCommandLine();
    EXPECT_TRUE(Boxes().empty()) << (Boxes().empty() ? std::string() : Boxes().front().Text.toStdString());
    auto hv02 = HostItem(QStringLiteral("HV02"));
    EXPECT_EQ(hv02->Status, ssConnected);
    bool asAdmin = false;
    // Any admin connection in the list will do, since the slow ops attempt may still add records
    // of its own next to it.
    for (const hostsim::Record& r : World->GetRecorder().Connections())
        asAdmin = asAdmin || (r.Computer == QLatin1String("HV02") && r.User == QLatin1String("admin"));
    EXPECT_TRUE(asAdmin) << "the switch's credentials were used";
}

TEST_F(OuterWindow, TabSweepRemovesEmptyConsoleTabsOnly) {
    AddConsole();
    Start();
    QTabWidget* tabs = Form->HVTabsheetControl;
    // Builds a tab page from the two things that decide its fate: the Tag property and whether the
    // page has a child widget. The label belongs to the page and goes with it.
    auto add = [tabs](const QString& caption, int tag, bool child) {
        auto* page = new QWidget;
        page->setProperty("Tag", tag);
        if (child) new QLabel(QStringLiteral("console"), page);
        tabs->addTab(page, caption);
    };
    add(QStringLiteral("closed"), 0, false);
    add(QStringLiteral("building"), 1, false);
    add(QStringLiteral("open"), 0, true);
    add(QStringLiteral("closed too"), -1, false);
    // Called directly instead of waiting for the 500 ms timer. Pages without a child go when Tag
    // is 0 or -1; Tag 1 protects an empty page, and a child protects a page with Tag 0.
    Form->Timer1Timer();
    QStringList left;
    for (int i = 0; i < tabs->count(); ++i) left << tabs->tabText(i);
    // Management is the window's own first tab and must outlive the sweep. The list is read by
    // index, so it also shows that the remaining tabs keep their order.
    EXPECT_EQ(left, (QStringList{"Management", "building", "open"}));
    EXPECT_TRUE(Form->Timer1->isActive());
    EXPECT_EQ(Form->Timer1->interval(), 500);
}

TEST_F(OuterWindow, LogoffAsksFirstAndToolsWithoutEquivalentAreHidden) {
    // The finder reports gnome-session-quit as the one program present, whatever the test machine
    // has installed. It is set before Start so that the window's tool buttons are set up with this
    // answer.
    local::SetProgramFinder([](const QString& p) { return p == QLatin1String("gnome-session-quit"); });
    AddConsole();
    Start();
    // The array counts from 0 and the object names from 1, so index 4 is SpeedButton5.
    QToolButton* logoff = Form->SpeedButtons[4];
    EXPECT_EQ(logoff->objectName(), QStringLiteral("SpeedButton5"));
    EXPECT_FALSE(logoff->isHidden());
    EXPECT_TRUE(Form->SpeedButtons[1]->isHidden()) << "the registry editor has no equivalent";
    EXPECT_TRUE(Form->SpeedButtons[7]->isHidden()) << "no settings tool is there";

    // The answers are used up in order: the first click gets No and must launch nothing, the
    // second gets Yes and must launch exactly one program.
    Ui->Script({ui::UiAnswer::Button(ui::mrNo), ui::UiAnswer::Button(ui::mrYes)});
    Form->SpeedButtonClick(4);
    EXPECT_TRUE(Launcher->Calls().empty());
    Form->SpeedButtonClick(4);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].Text, QStringLiteral("Log off?"));
    EXPECT_EQ(Boxes()[0].Buttons, ui::MsgDlgButtons::YesNo);
    ASSERT_EQ(Launcher->Calls().size(), 1u);
    EXPECT_EQ(Launcher->Calls()[0].Program, QStringLiteral("gnome-session-quit"));
    // The finder is not part of the fixture, so it is put back to an empty function here and does
    // not reach later tests.
    local::SetProgramFinder({});
}

TEST_F(OuterWindow, RegistrationsAndWindowSurviveACloseAndAStart) {
    AddConsole(std::vector{Vm("web1")});
    AddHost("HV02");
    AddHost("HV04");
    const QString central = Dir.filePath(QStringLiteral("central.xml"));
    // The central list is a file of its own, handed over by the CentralSettings switch. Its host
    // and its cluster must appear in the model as temporary and never reach the user's file.
    EditSettings(central, [](TJvAppXMLFileStorage& s) {
        Register(s, 0, QStringLiteral("CENTRAL1"), "c", "cpw", false);
        s.WriteString(QStringLiteral("RegisteredClusters\\Cluster0\\ClusterNameOrIP"), QStringLiteral("CCL"));
        s.WriteInteger(QStringLiteral("RegisteredClusters\\Count"), 1);
    });
    EditSettings([](TJvAppXMLFileStorage& s) {
        Register(s, 0, QStringLiteral("HV02"), "admin", "secret", false);
        Register(s, 2, QStringLiteral("HV04"), "admin", "secret", true);  // Server1 is missing: a gap
        s.WriteString(QStringLiteral("RegisteredServers\\Server0\\RDPPort"), QStringLiteral("3390"));
        s.WriteString(QStringLiteral("RegisteredServers\\Server0\\EvLogPageSize"), QStringLiteral("50"));
        s.WriteString(QStringLiteral("RegisteredServers\\LocalHost\\Description"), QStringLiteral("My desk"));
        s.WriteString(QStringLiteral("RegisteredServers\\LocalHost\\EvLogUpdateIntervall"),
                      QStringLiteral("60000"));
        s.WriteString(QStringLiteral("RegisteredClusters\\Cluster0\\ClusterNameOrIP"), QStringLiteral("CL1"));
        s.WriteString(QStringLiteral("RegisteredClusters\\Cluster0\\UserName"), QStringLiteral("cadmin"));
        s.WriteString(
            QStringLiteral("RegisteredClusters\\Cluster0\\Password"),
            settings::ScramblePassword(settings::BaseKey(), QStringLiteral("CL1"), QStringLiteral("cpw")));
        s.WriteString(QStringLiteral("RegisteredClusters\\Cluster0\\AutoConnect"), QStringLiteral("1"));
        s.WriteInteger(QStringLiteral("RegisteredClusters\\Count"), 1);
        s.WriteInteger(QStringLiteral("Settings\\WindowTop"), 60);
        s.WriteInteger(QStringLiteral("Settings\\WindowLeft"), 70);  // no width stored: a usable one
        s.WriteInteger(QStringLiteral("Settings\\StartPanel"), 1);
        s.WriteInteger(QStringLiteral("Settings\\usevexel"), 0);
    });
    Start({QStringLiteral("CentralSettings=\"") + central + u'"'});
    Form->show();
    // The auto-connect of HV04 and the showing of the window finish in their own time, so the
    // checks wait until things have settled.
    ASSERT_TRUE(Settled());

    QStringList names;
    for (int i = 0; i < Manager().HyperVServerCollection.Count(); ++i)
        names << Manager().HyperVServerCollection.Items(i)->ServerNameOrIP;
    // The order is part of the expectation: the central host first, then the local host as ".",
    // then the user's hosts. The gap at Server1 does not stop the reading, so HV04 from Server2 is
    // still found.
    EXPECT_EQ(names, (QStringList{"CENTRAL1", ".", "HV02", "HV04"}));
    EXPECT_TRUE(HostItem(QStringLiteral("CENTRAL1"))->Temporary);
    EXPECT_EQ(HostItem(QStringLiteral("HV02"))->RDPPort, QStringLiteral("3390"));
    // HV04 has no RDPPort stored and gets the default, whereas HV02 keeps its stored 3390.
    EXPECT_EQ(HostItem(QStringLiteral("HV04"))->RDPPort, QStringLiteral("2179"));
    EXPECT_EQ(HostItem(QStringLiteral("HV04"))->Status, ssConnected) << "auto-connect";
    EXPECT_EQ(HostItem(QStringLiteral("HV02"))->Status, ssNotConnected);
    EXPECT_EQ(HostItem(QStringLiteral("."))->Description, QStringLiteral("My desk"));
    ASSERT_EQ(Manager().HyperVClusterCollection.Count(), 2);
    // Index 0 is the central cluster CCL, so the user's own CL1 follows at 1.
    auto cl1 = Manager().HyperVClusterCollection.Items(1);
    EXPECT_EQ(cl1->ClusterNameOrIP, QStringLiteral("CL1"));
    EXPECT_EQ(cl1->Password, QStringLiteral("cpw"));
    EXPECT_TRUE(cl1->AutoConnect);
    EXPECT_TRUE(Manager().HyperVClusterCollection.Items(0)->Temporary);
    EXPECT_GE(Form->width(), MinimumWindowSize.width());
    // QPoint takes x first: WindowLeft 70 is x and WindowTop 60 is y.
    EXPECT_EQ(Form->pos(), QPoint(70, 60));
    EXPECT_FALSE(Form->StartPanel->isHidden());
    EXPECT_FALSE(Form->UseVexel1->isChecked());
    EXPECT_TRUE(Form->StartVexelinTAB1->isChecked()) << "ticked when not stored";

    Form->resize(700, 500);
    Form->StartPanel->hide();
    {
        // The model is shared with other threads, so it is changed under ModelLock. The braces
        // release the lock before Stop runs.
        std::scoped_lock lock(Manager().ModelLock);
        HostItem(QStringLiteral("."))->RDPUserName = QStringLiteral("rdp");
    }
    Stop();

    // Saving numbers the hosts afresh and closes the gap: HV04 moves from Server2 to Server1, the
    // old Server2 entry disappears, and the count of 2 leaves out the central and the local host.
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Count")), QStringLiteral("2"));
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP")), QStringLiteral("HV02"));
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Server0\\RDPPort")), QStringLiteral("3390"))
        << "kept, never written";
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Server0\\EvLogPageSize")), QStringLiteral("50"));
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Server1\\ServerNameOrIP")), QStringLiteral("HV04"));
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Server1\\AutoConnect")), QStringLiteral("1"));
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Server2\\ServerNameOrIP")),
              QStringLiteral("<missing>"));
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\LocalHost\\Description")), QStringLiteral("My desk"));
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\LocalHost\\RDPUser")), QStringLiteral("rdp"));
    // No step of the test touches this value; it is here to show that saving the local host's
    // entry keeps what was stored in it.
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\LocalHost\\EvLogUpdateIntervall")),
              QStringLiteral("60000"));
    EXPECT_EQ(Stored(QStringLiteral("RegisteredClusters\\Count")), QStringLiteral("1"))
        << "the central cluster is not written";
    EXPECT_EQ(Stored(QStringLiteral("RegisteredClusters\\Cluster0\\ClusterNameOrIP")), QStringLiteral("CL1"));
    EXPECT_EQ(Stored(QStringLiteral("RegisteredClusters\\Cluster0\\AutoConnect")), QStringLiteral("1"));
    EXPECT_EQ(Stored(QStringLiteral("Settings\\WindowWidth")), QStringLiteral("700"));
    EXPECT_EQ(Stored(QStringLiteral("Settings\\WindowState")), QStringLiteral("0"));
    EXPECT_EQ(Stored(QStringLiteral("Settings\\StartPanel")), QStringLiteral("0"));
    EXPECT_EQ(Stored(QStringLiteral("Settings\\startvexeldocked")), QStringLiteral("1"));

    // The next start, this time without the local host: its entry is kept as it was.
    World->RemoveComputer(QStringLiteral("CONSOLE"));
    // With no machine list the console computer yields no local host, so the model has no "." item
    // during this run. The save must then leave the LocalHost entry alone instead of emptying or
    // removing it.
    AddConsole();
    Start();
    Form->show();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(HostItem(QStringLiteral(".")), nullptr);
    EXPECT_EQ(HostItem(QStringLiteral("HV02"))->RDPPort, QStringLiteral("3390"));
    EXPECT_EQ(Form->size(), QSize(700, 500));
    Stop();
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\LocalHost\\Description")), QStringLiteral("My desk"));
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\LocalHost\\RDPUser")), QStringLiteral("rdp"));
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Count")), QStringLiteral("2"));
}

// A settings file that cannot be read: the user is told once, the local host still comes, and
// nothing in the run writes the file or a copy beside it.
struct UnreadableCase {
    // Becomes the last part of the test's name, so it may hold only letters and digits, as
    // GoogleTest requires.
    const char* Name;
    const char* File;  // in the test's folder: the file the program's choice lands on
    // A plain function pointer, so the lambdas given for it cannot capture anything. It puts the
    // unreadable thing in place before Start.
    void (*Make)(const QString& path);
    const char* Why;  // part of the box's text
};
// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// UnreadableCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.Name;
}

class UnreadableSettings : public OuterWindow, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableSettings, TellsTheUserOnceKeepsTheLocalHostAndWritesNothing) {
    AddConsole(std::vector{Vm("web1")});
    const QString path = Dir.filePath(QLatin1String(GetParam().File));
    GetParam().Make(path);
    // A folder cannot be opened as a file, so that case yields a fixed marker. The comparison
    // before and after then works for both cases, and would notice a file having replaced the
    // folder.
    const auto contents = [&path] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<not a file>");
    };
    const QByteArray before = contents();
    const QDir folder = QFileInfo(path).dir();
    // Hidden entries are listed too, so a dot file or history copy left beside the settings would
    // change the list.
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    Start();
    ASSERT_EQ(Boxes().size(), 1u);
    const ui::UiCall box = Boxes().front();
    EXPECT_EQ(box.Type, ui::mtError);
    EXPECT_EQ(box.Buttons, ui::MsgDlgButtons::OK);
    EXPECT_TRUE(box.Text.contains(path)) << box.Text.toStdString();
    EXPECT_TRUE(box.Text.contains(QLatin1String(GetParam().Why))) << box.Text.toStdString();
    EXPECT_TRUE(box.Text.contains(QStringLiteral("settings.~001~"))) << "where the history copies are";
    auto local = HostItem(QStringLiteral("."));
    ASSERT_TRUE(local) << "the local host is still connected";
    EXPECT_EQ(local->Status, ssConnected);
    EXPECT_EQ(local->Description, QStringLiteral("CONSOLE [LocalHost]"));

    Form->UseVexel1->trigger();  // a settings change during the run writes nothing either
    Stop();
    // Counted again after the close, so neither the option change nor the skipped save may bring
    // up a second box.
    EXPECT_EQ(Boxes().size(), 1u) << "told once";
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableSettings,
    testing::Values(UnreadableCase{"Damaged", "settings.xml",
                                   [](const QString& path) {
                                       // Both elements are opened and never closed, which is what
                                       // makes the XML not well-formed. The file is closed when f
                                       // goes out of scope, before the program reads it.
                                       QFile f(path);
                                       ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                                       f.write("<Configuration><RegisteredServers>");
                                   },
                                   "not well-formed"},
                    // Where no file exists, the choice lands on the user's config folder.
                    UnreadableCase{"AFolderInItsPlace", "config/Stellwick-settings.xml",
                                   [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, "folder"}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(OuterWindow, AFailingHistoryCopyStillSavesHostsAndWindowOptions) {
    AddConsole();
    AddHost("HV02");
    EditSettings(
        [](TJvAppXMLFileStorage& s) { Register(s, 0, QStringLiteral("HV02"), "admin", "secret", false); });
    // The copies are due, and the oldest one's place is taken by a folder that cannot be removed.
    const QString copy1 = Dir.filePath(QStringLiteral("settings.~001~"));
    // The existing copy 001 is given an age of one hour, so that the close makes new copies
    // instead of finding a recent one.
    ASSERT_TRUE(QFile::copy(SettingsPath(), copy1));
    // The age is counted from ui::Now, the program's own clock, and not from the system time. The
    // milliseconds are then cut to whole seconds for timespec.
    const qint64 ms = ui::Now().toMSecsSinceEpoch() - 3600 * 1000;
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{ms / 1000, 0}, {ms / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy1).constData(), times, 0), 0);
    // The inner folder keeps settings.~005~ from being empty, so neither a file removal nor a
    // plain rmdir can clear the place.
    ASSERT_TRUE(QDir().mkpath(Dir.filePath(QStringLiteral("settings.~005~/inside"))));
    Start();
    Form->resize(710, 530);
    Stop();
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP")), QStringLiteral("HV02"));
    EXPECT_EQ(Stored(QStringLiteral("Settings\\WindowWidth")), QStringLiteral("710"))
        << "the window options follow the hosts";
    TJvAppXMLFileStorage copy;
    copy.SetFileName(copy1);
    EXPECT_EQ(copy.ReadString(QStringLiteral("RegisteredServers\\Server0\\ServerNameOrIP")),
              QStringLiteral("HV02"))
        << "copy 001 is the file just written";
}

TEST_F(OuterWindow, ClosingWhileHostsAreStillConnectingEnds) {
    AddConsole();
    std::vector<std::shared_ptr<hostsim::Computer>> slow;
    EditSettings([](TJvAppXMLFileStorage& s) {
        for (int i = 0; i < 4; ++i) Register(s, i, QStringLiteral("SLOW%1").arg(i));
    });
    for (int i = 0; i < 4; ++i) {
        slow.push_back(AddHost(QStringLiteral("SLOW%1").arg(i), {Vm(QStringLiteral("m%1").arg(i))}));
        // Far slower than the 300 of SlowAutoConnect, so all four attempts are still under way
        // when the window closes.
        slow.back()->GetFaults().SetSlow(3000);
    }
    Start();
    // Start returns without waiting for auto-connect. This check makes sure that the close below
    // really meets a connection in progress.
    EXPECT_EQ(HostItem(QStringLiteral("SLOW0"))->Status, ssConnecting);
    Stop();  // waits for the connections in progress, then the threads end
    EXPECT_EQ(Form, nullptr);
    // Hosts that were still connecting are saved like the others: all four entries remain.
    EXPECT_EQ(Stored(QStringLiteral("RegisteredServers\\Count")), QStringLiteral("4"));
}

}  // namespace
