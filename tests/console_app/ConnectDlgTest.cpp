// The console program's connection dialog over its console window, on a simulated world: the
// port and the preview, the host connection and its machine list, the command line read into the
// dialog and the console, OK, Cancel and closing, the start of a machine.
#include "tests/console_app/VexelTest.h"

#include "console/RdpCredentials.h"
#include "console/TPasswordDlg.h"
#include "console_app/ProgramEnd.h"
#include "shell/main/TSplashForm.h"
#include "shell/settings/PasswordScrambling.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

namespace vexeltest {
namespace {

// The tests build the console window and its dialog with Make, giving it command line items and
// standard input where needed, then work the dialog's controls by name with Type and Click or let
// Read take the items in. Results are checked in the dialog's controls, in the console's fields
// such as RDPHost, RDPPort and CurrentMachine, and in the machine states of the simulated hosts.
// sCmd is the trace of a connection: empty until the console connects, then the path of the client
// it tried. Make must come before any use of Dlg or Rdp, and a host's fault must be set before the
// call that is to meet it.
#define Q(s) QStringLiteral(s)

// -- The port and the preview ------------------------------------------------------------------

struct PortCase {
    // Becomes the last part of the test's name, so it must be letters and digits only and unique
    // within its table.
    const char* Name;
    QString Typed;  // the port before "Connect to VM" is ticked
    // The port after ticking and after clearing again. Clearing does not bring back what was
    // typed: 2179 typed by hand ends as 3389.
    QString Ticked, Cleared;
};

class PortBox : public VexelTest, public testing::WithParamInterface<PortCase> {};

// The box starts unticked, so the first click ticks it and the second clears it. Ticking turns
// 3389 into 2179 and clearing turns 2179 into 3389; a port such as 2200 is the user's own choice
// and passes through both clicks unchanged.
TEST_P(PortBox, FollowsConnectToVMOnlyForTheTwoStandardPorts) {
    const PortCase& c = GetParam();
    Make();
    Type("port", c.Typed);
    Click("ConnectVM");
    EXPECT_EQ(Text("port"), c.Ticked);
    EXPECT_TRUE(Control<QLineEdit>("VMName")->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>("StartVM")->isEnabled());
    Click("ConnectVM");
    EXPECT_EQ(Text("port"), c.Cleared);
    // The machine's name and the list go dead again with the box cleared, so no machine can be
    // entered for a desktop connection.
    EXPECT_FALSE(Control<QLineEdit>("VMName")->isEnabled());
    EXPECT_FALSE(Control<QComboBox>("SelVM")->isEnabled());
}

// The last row keeps an empty port empty through both clicks: it is not filled in with a standard
// one.
INSTANTIATE_TEST_SUITE_P(Table, PortBox,
                         testing::Values(PortCase{"Desktop", Q("3389"), Q("2179"), Q("3389")},
                                         PortCase{"Machine", Q("2179"), Q("2179"), Q("3389")},
                                         PortCase{"Other", Q("2200"), Q("2200"), Q("2200")},
                                         PortCase{"Empty", Q(""), Q(""), Q("")}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(VexelTest, DialogStartsOnTheDesktopPort) {
    Make();
    EXPECT_EQ(Text("port"), Q("3389"));
    EXPECT_FALSE(Ticked("ConnectVM"));
    EXPECT_TRUE(Ticked("PinBar"));
    // The dialog has not been shown, so isVisible would be false for every control in it;
    // isVisibleTo asks whether the box would show together with the dialog.
    EXPECT_FALSE(Control<QCheckBox>("ShowConBar")->isVisibleTo(Dlg));
}

TEST_F(VexelTest, PreviewShowsTheItemsThatApplyAndNeverThePassword) {
    Make();
    Type("Host", Q("hv1"));
    Type("Username", Q("corp\\admin"));
    Type("Password", Q("s3cret word"));
    // The port is listed even at its default, and the password's place is held by a fixed marker,
    // so the text can be copied without giving the password away.
    EXPECT_EQ(Text("cmdline"),
              Q("Vexel Host=\"hv1\" Username=\"corp\\admin\" Password=\"<<YOURPASS>>\" port=\"3389\""));

    Click("StartVM");  // not offered without a machine
    Click("ConnectVM");
    // This click takes, because ConnectVM has enabled the box. The preview still leaves StartVM
    // out while VMName is empty.
    Click("StartVM");
    Click("FullScreen");
    // The bar starts pinned, so one click unpins it and the item appears with the value 0.
    Click("PinBar");
    EXPECT_EQ(Text("cmdline"), Q("Vexel Host=\"hv1\" Username=\"corp\\admin\" Password=\"<<YOURPASS>>\" "
                                 "port=\"2179\" FullScreen=\"1\" "
                                 "PinConnectionBar=\"0\""));
    // The id brings two items at once: its own and the StartVM that was ticked earlier but had no
    // machine to apply to.
    Type("VMName", Q("ID-1"));
    EXPECT_EQ(Text("cmdline"), Q("Vexel Host=\"hv1\" Username=\"corp\\admin\" Password=\"<<YOURPASS>>\" "
                                 "port=\"2179\" VMName=\"ID-1\" "
                                 "StartVM=\"1\" FullScreen=\"1\" PinConnectionBar=\"0\""));
    Control<QCheckBox>("ShowConBar")->click();
    EXPECT_TRUE(Text("cmdline").endsWith(Q(" ShowConnectionBar=\"0\"")));
    // Looked for once more after all the changes, since each of them builds the preview text anew.
    EXPECT_FALSE(Text("cmdline").contains(Q("s3cret")));
}

// -- The host connection and the machine list ---------------------------------------------------

struct HostCase {
    const char* Name;
    QString Host, User, Password;
    QStringList Listed;  // empty: not connected
};

class HostConnection : public VexelTest, public testing::WithParamInterface<HostCase> {};

// An empty expected list stands for a failed connection, so one field drives both checks: the
// failure must be reported exactly when nothing is listed. Success and failure alike must leave
// the dialog enabled and the manager active, or the user could not try again.
TEST_P(HostConnection, ListsTheHostsMachinesOrSaysItFailed) {
    const HostCase& c = GetParam();
    Make();
    Type("Host", c.Host);
    Type("Username", c.User);
    Type("Password", c.Password);
    // Dropping the list down connects the host first.
    Control<QComboBox>("SelVM")->showPopup();
    Control<QComboBox>("SelVM")->hidePopup();
    EXPECT_EQ(Listed(), c.Listed);
    EXPECT_EQ(Said(Q("Failed to connect to Host!")), c.Listed.isEmpty());
    EXPECT_TRUE(Dlg->isEnabled());
    EXPECT_TRUE(Rdp->Kessavar1->Active());
}

// HV1 accepts only the right password. The local computer is listed even with a wrong one, whether
// it is named by the dot or by its full name.
INSTANTIATE_TEST_SUITE_P(
    Table, HostConnection,
    testing::Values(HostCase{"Remote", Q("HV1"), Q("admin"), Q("secret"), {Q("Db"), Q("Web")}},
                    HostCase{"WrongPassword", Q("HV1"), Q("admin"), Q("wrong"), {}},
                    HostCase{"Unknown", Q("nosuchhost"), Q("admin"), Q("secret"), {}},
                    // The local computer with the current logon, whatever the boxes say.
                    HostCase{"LocalDot", Q("."), Q(""), Q(""), {Q("Local1")}},
                    HostCase{
                        "LocalByFullName", Q("CONSOLE.corp.test"), Q("admin"), Q("wrong"), {Q("Local1")}}),
    [](const auto& i) { return std::string(i.param.Name); });

// Follows one host item through its life: kept while host and credentials stay the same, replaced
// when the host changes, and tried afresh when only the password changes.
TEST_F(VexelTest, ChangedHostOrCredentialsGiveAFreshHostItem) {
    Make();
    Type("Host", Q("HV1"));
    Type("Username", Q("admin"));
    Type("Password", Q("secret"));
    ASSERT_TRUE(Dlg->Button1Click());
    // A weak pointer, so that the test does not itself keep the item alive; the wait for its
    // expiry below could not succeed otherwise.
    const std::weak_ptr<THyperVServerItem> first = Dlg->Svr();
    // Asked again with nothing changed: the same item.
    ASSERT_TRUE(Dlg->Button1Click());
    EXPECT_EQ(Dlg->Svr(), first.lock());

    Type("Host", Q("HV2"));
    ASSERT_TRUE(Dlg->Button1Click());
    EXPECT_EQ(Listed(), (QStringList{Q("Mail"), Q("Web")}));
    // The new host item takes the old one's place instead of joining it.
    EXPECT_EQ(HostItems(), 1);
    EXPECT_EQ(Dlg->Svr()->ServerNameOrIP, Q("HV2"));
    // The first host's machines left with its item at once; the item itself goes when a poll
    // that still holds it lets go.
    {
        // The collection is shared with the polls, so it is read under ModelLock. The block ends
        // before the wait below, because a poll that needs the lock could not finish and let go of
        // the old item while the test held it.
        std::scoped_lock lock(Rdp->Kessavar1->ModelLock);
        for (int i = 0; i < Rdp->Kessavar1->VirtualMachineCollection.Count(); ++i)
            EXPECT_EQ(Rdp->Kessavar1->VirtualMachineCollection.Items(i)->Host(), Dlg->Svr());
    }
    EXPECT_TRUE(WaitFor([&] { return first.expired(); }));

    // A wrong password typed after a working one is tried, not passed over.
    Type("Password", Q("wrong"));
    // Host and user are still those of the working connection, so only the password differs.
    // Reusing the connected item here would hide the wrong password.
    EXPECT_FALSE(Dlg->Button1Click());
    EXPECT_TRUE(Said(Q("Failed to connect to Host!")));
    EXPECT_TRUE(Listed().isEmpty());
}

TEST_F(VexelTest, HangingHostEndsTheHostConnectionAtItsDeadlineWhileTheWindowsServe) {
    Make();
    // Set before the connection is asked for, so that the very first calls to the host meet it.
    Hv1->GetFaults().SetHang();
    Type("Host", Q("HV1"));
    Type("Username", Q("admin"));
    Type("Password", Q("secret"));
    // Counts timer ticks delivered during the connection. They arrive only if events are processed
    // while Button1Click waits, so a count above 0 shows that the windows were not frozen.
    int served = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++served; });
    tick.start(5);
    EXPECT_FALSE(Dlg->Button1Click());
    EXPECT_GT(served, 0);
    EXPECT_TRUE(Said(Q("Failed to connect to Host!")));
    EXPECT_TRUE(Dlg->isEnabled());
}

TEST_F(VexelTest, ChoosingAMachineMakesItTheConsolesAndTheSelection) {
    Make();
    Type("Host", Q("HV2"));
    Type("Username", Q("admin"));
    Type("Password", Q("secret"));
    ASSERT_TRUE(Dlg->Button1Click());
    auto* list = Control<QComboBox>("SelVM");
    // Qt sends activated only for a choice made by the user, not for an index set in code, so the
    // signal is emitted by hand.
    emit list->activated(list->findText(Q("Mail")));
    EXPECT_EQ(Text("VMName"), MachineId(Hv2, Q("Mail")));
    const auto chosen = Rdp->CurrentMachine.lock();
    ASSERT_TRUE(chosen);
    // The item's Name holds the machine's id, not the name shown in the list; the id is also what
    // goes into the VMName box.
    EXPECT_EQ(chosen->Name, MachineId(Hv2, Q("Mail")));
    // The console and the manager must point at the same object, not merely at two items with
    // equal ids.
    EXPECT_EQ(Rdp->Kessavar1->CurrentMachine(), chosen);
}

// -- The command line read into the dialog and the console --------------------------------------

TEST_F(VexelTest, NoItemsShowTheDialogOverTheOpaqueConsole) {
    Make();
    // The console is shown but still transparent here; Read is what makes it opaque.
    Rdp->show();
    Read();
    EXPECT_TRUE(Dlg->isVisible());
    EXPECT_EQ(Dlg->windowOpacity(), 1.0);
    EXPECT_EQ(Rdp->windowOpacity(), 1.0);
    EXPECT_EQ(Text("port"), Q("3389"));
    EXPECT_FALSE(Ticked("ConnectVM"));
    EXPECT_TRUE(Rdp->sCmd.isEmpty()) << "nothing connects";
    // The command line is read once per process.
    Dlg->hide();
    Read();
    // Hidden by hand before the second Read, so a dialog that came back would prove that the items
    // were taken in twice.
    EXPECT_FALSE(Dlg->isVisible());
}

struct ReaderCase {
    const char* Name;
    QStringList Items;
    // What the console must hold after reading, which can differ from what the items say: a local
    // alias becomes the full computer name and an unusable port becomes a default one.
    QString Host, Port;
    bool Machine;
    // The defaults describe a plain window with its bar pinned, so only the rows that depart from
    // it spell these out.
    bool Pinned = true;
    bool FullScreen = false;
};

class ReaderFillsTheConsole : public VexelTest, public testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderFillsTheConsole, AndConnectsIt) {
    const ReaderCase& c = GetParam();
    Make(c.Items);
    Read();
    EXPECT_EQ(Rdp->RDPHost, c.Host);
    EXPECT_EQ(Rdp->RDPPort, c.Port);
    EXPECT_EQ(Rdp->IsVirtualMachine, c.Machine);
    // Button5 is offered for a machine only. It is asked relative to the console, so the answer
    // does not depend on whether the console itself is on screen.
    EXPECT_EQ(Rdp->Button5->isVisibleTo(Rdp), c.Machine);
    EXPECT_EQ(Rdp->PinConBar, c.Pinned);
    // Full screen is a maximized window without a frame, so both the state and the flag must
    // follow the item.
    EXPECT_EQ(Rdp->windowState().testFlag(Qt::WindowMaximized), c.FullScreen);
    EXPECT_EQ(Rdp->windowFlags().testFlag(Qt::FramelessWindowHint), c.FullScreen);
    EXPECT_EQ(Rdp->sCmd, Dir.filePath(Q("program/no-such-client"))) << "the console connected";
    EXPECT_EQ(Rdp->windowOpacity(), 1.0);
}

// The default port depends on the target: 2179 with a VMName, 3389 without. A port that is no
// number, or is above 65535 like 70000, falls back to that default instead of stopping the
// connection. Item names and the local alias are matched without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderFillsTheConsole,
    testing::Values(
        ReaderCase{"Desktop", {Q("Host=\"hv1\"")}, Q("hv1"), Q("3389"), false},
        ReaderCase{"LocalDot", {Q("Host=.")}, Q("CONSOLE.corp.test"), Q("3389"), false},
        ReaderCase{"LocalhostAnyCase", {Q("host=LocalHost")}, Q("CONSOLE.corp.test"), Q("3389"), false},
        ReaderCase{"MachineWithoutPort", {Q("Host=hv1"), Q("VMName=ID-1")}, Q("hv1"), Q("2179"), true},
        ReaderCase{
            "MachineWithPort", {Q("Host=hv1"), Q("VMName=ID-1"), Q("Port=2200")}, Q("hv1"), Q("2200"), true},
        ReaderCase{
            "PortOutOfRange", {Q("Host=hv1"), Q("VMName=ID-1"), Q("Port=70000")}, Q("hv1"), Q("2179"), true},
        ReaderCase{"PortNoNumber", {Q("Host=hv1"), Q("Port=rdp")}, Q("hv1"), Q("3389"), false},
        // The hand-over of a docked console; full screen unpins the bar.
        ReaderCase{"FullScreen",
                   {Q("FullScreen=1"), Q("PinConnectionBar=1"), Q("ShowConnectionBar=1"), Q("Host=\"hv1\""),
                    Q("VMName=\"ID-1\"")},
                   Q("hv1"),
                   Q("2179"),
                   true,
                   false,
                   true},
        ReaderCase{
            "BarNotPinned", {Q("Host=hv1"), Q("PinConnectionBar=0")}, Q("hv1"), Q("3389"), false, false}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(VexelTest, ReaderGivesTheConsoleItsCredentialsAndCaption) {
    // The single quotes let the user name contain a space. The password itself is in no item: the
    // marker item says that it comes from standard input, given here as the second argument.
    Make({Q("Host=hv1"), Q("Username='corp\\ad min'"), Q("PasswordFromStdin=\"1\""),
          Q("FormCaption=\"Web on hv1\"")},
         Q("from input"));
    Read();
    EXPECT_EQ(Rdp->RDPUser, Q("corp\\ad min"));
    EXPECT_EQ(Rdp->RDPPassWord, Q("from input"));
    // The dialog's box is filled too, so a later OK works with the same password.
    EXPECT_EQ(Text("Password"), Q("from input"));
    EXPECT_EQ(Rdp->windowTitle(), Q("Web on hv1"));
    // InputArgsStr keeps the item as it was given, quotes included, while RDPUser has them
    // removed.
    EXPECT_TRUE(Dlg->InputArgsStr.contains(Q("Username='corp\\ad min'")));
}

TEST_F(VexelTest, ElementNameFindsTheMachineOnTheNamedHostOnly) {
    // Both hosts have a machine "Web": the one of the host named here counts.
    Make({Q("Host=HV2"), Q("Username=admin"), Q("Password=secret"), Q("ElementName=web")});
    Read();
    // The item says web and the machine is called Web, so the name is matched without regard to
    // case.
    EXPECT_EQ(Text("VMName"), MachineId(Hv2, Q("Web")));
    // Checks the test's own premise: if both hosts gave the same id, the comparison above could
    // not tell which host was searched.
    EXPECT_NE(MachineId(Hv1, Q("Web")), MachineId(Hv2, Q("Web")));
    EXPECT_EQ(Rdp->VMName, MachineId(Hv2, Q("Web")));
    EXPECT_TRUE(Rdp->IsVirtualMachine);
    // A machine found by its name gets the machine port, just as if its id had been given in
    // VMName.
    EXPECT_EQ(Rdp->RDPPort, Q("2179"));
    const auto machine = Rdp->CurrentMachine.lock();
    ASSERT_TRUE(machine);
    EXPECT_EQ(Rdp->Kessavar1->CurrentMachine(), machine);
}

TEST_F(VexelTest, ElementNameNotFoundIsSaidAndTheHostsDesktopFollows) {
    Make({Q("Host=HV2"), Q("Username=admin"), Q("Password=secret"), Q("ElementName=Nope")});
    Read();
    EXPECT_TRUE(Said(Q("Failed to find a VM called Nope")));
    // With no id the connection falls back to the host itself. An unknown name is reported but
    // does not stop the console.
    EXPECT_TRUE(Rdp->VMName.isEmpty());
    EXPECT_EQ(Rdp->RDPHost, Q("HV2"));
}

struct SplashCase {
    const char* Name;
    QStringList Items;
    bool Shown;
};

class SplashRule : public VexelTest, public testing::WithParamInterface<SplashCase> {};

TEST_P(SplashRule, ShowsTheSplashUnlessNoSplashIsOne) {
    // A QPointer turns null if the form is destroyed elsewhere, and deleting null does nothing, so
    // the delete at the end holds in either case.
    QPointer<TSplashForm> splash = new TSplashForm;
    Make(GetParam().Items);
    Read();
    EXPECT_EQ(splash->isVisible(), GetParam().Shown);
    EXPECT_TRUE(splash->Timer1->isActive()) << "its close timer runs";
    delete splash;
}

// Only the value 1 suppresses the splash; 0 counts the same as leaving the item out.
INSTANTIATE_TEST_SUITE_P(Table, SplashRule,
                         testing::Values(SplashCase{"Absent", {}, true},
                                         SplashCase{"One", {Q("NoSplash=\"1\"")}, false},
                                         SplashCase{"Other", {Q("NoSplash=0")}, true}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(VexelTest, SplashClosesOnceTheConsoleShowsOpaque) {
    QPointer<TSplashForm> splash = new TSplashForm;
    // A short interval, so that the timer's checks come quickly and the test need not wait for the
    // usual one.
    splash->Timer1->setInterval(10);
    Make({Q("Host=hv1")});
    vexel::CloseSplashWithConsole(splash, Rdp);
    splash->show();
    splash->Timer1->start();
    Rdp->show();  // still transparent
    // Lets the close timer run while the console is visible but transparent. The splash must
    // outlast this: visibility alone is not enough to close it.
    ui::SleepProcessing(2000, 20);
    EXPECT_TRUE(splash->isVisible());
    Read();  // connects, and the console ends its transparency
    EXPECT_TRUE(WaitFor([&] { return !splash->isVisible(); }));
    // The timer has nothing left to watch once the splash is closed, so it must stop as well.
    EXPECT_FALSE(splash->Timer1->isActive());
    delete splash;
}

// -- OK, Cancel and closing ---------------------------------------------------------------------

TEST_F(VexelTest, OkWithTheLocalAliasConnectsTheLocalFullName) {
    Make();
    Dlg->show();
    // The quotes are part of the typed text. They have to be removed before the dot is recognised
    // as the local computer and replaced by its full name.
    Type("Host", Q("\".\""));
    // Enter in a box answers the default button.
    QTest::keyClick(Control<QLineEdit>("Host"), Qt::Key_Return);
    EXPECT_EQ(Rdp->RDPHost, Q("CONSOLE.corp.test"));
    EXPECT_TRUE(Rdp->isVisible());
}

struct EndCase {
    const char* Name;
    enum Action { Cancel, Escape, Close } What;
    bool ConsoleShown;           // opaque and visible
    bool ConsoleHidden = false;  // opaque but not visible
    // Three flags follow each other and the table sets them by position, so a new field among them
    // would shift the meaning of each row.
    bool Ends;
};

class DialogEnd : public VexelTest, public testing::WithParamInterface<EndCase> {};

// The console counts as shown only when it is both opaque and visible. Then ending the dialog just
// hides it; otherwise no usable window would be left, and the program ends.
TEST_P(DialogEnd, EndsTheProgramOnlyWhileTheConsoleIsNotShown) {
    const EndCase& c = GetParam();
    Make();
    // Opacity is set for both opaque cases, but only one of them also shows the window, which
    // keeps the two conditions apart.
    if (c.ConsoleShown || c.ConsoleHidden) Rdp->setWindowOpacity(1.0);
    if (c.ConsoleShown) Rdp->show();
    Dlg->show();
    switch (c.What) {
        case EndCase::Cancel:
            Click("CancelBtn");
            break;
        case EndCase::Escape:
            QTest::keyClick(Dlg, Qt::Key_Escape);
            break;
        case EndCase::Close:
            Dlg->close();
            break;
    }
    // Compared with 1, not merely with more than 0: Escape and closing must not report the end
    // twice.
    EXPECT_EQ(Ended, c.Ends ? 1 : 0);
    if (!c.Ends) {
        EXPECT_FALSE(Dlg->isVisible());
        EXPECT_TRUE(Rdp->isVisible());
    }
}

// CloseConsoleHidden is the row that separates the two conditions: the console is opaque, yet the
// program ends because it is not visible.
INSTANTIATE_TEST_SUITE_P(Table, DialogEnd,
                         testing::Values(EndCase{"CancelTransparent", EndCase::Cancel, false, false, true},
                                         EndCase{"CancelShown", EndCase::Cancel, true, false, false},
                                         EndCase{"EscapeTransparent", EndCase::Escape, false, false, true},
                                         EndCase{"EscapeShown", EndCase::Escape, true, false, false},
                                         EndCase{"CloseTransparent", EndCase::Close, false, false, true},
                                         EndCase{"CloseConsoleHidden", EndCase::Close, false, true, true},
                                         EndCase{"CloseShown", EndCase::Close, true, false, false}),
                         [](const auto& i) { return std::string(i.param.Name); });

// The program's event loop, run until something ends it (or a guard ends it with 99).
struct ProgramEndCase {
    const char* Name;
    std::function<void(TrdpnForm&, TConnectDlgf&)> Act;  // on the console shown opaque, the dialog over it
    // Chooses the expected exit code: 0 when the program ends itself, 99 when it is still running
    // as the guard fires.
    bool Ends;
};

class ProgramEnd : public VexelTest, public testing::WithParamInterface<ProgramEndCase> {
protected:
    void SetUp() override {
        VexelTest::SetUp();
        // Qt would otherwise end the loop when the last window closes, and the tests could not
        // tell that from the program's own ending. The setting is process-wide, so TearDown puts
        // it back for the other tests.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        QGuiApplication::setQuitOnLastWindowClosed(true);
        VexelTest::TearDown();
    }
};

TEST_P(ProgramEnd, ComesWithTheConsoleWindowsClose) {
    Make();
    // The end has to reach the real event loop here; counting it in Ended, as the other tests do,
    // would leave exec running.
    Dlg->OnEndProgram = DefaultEnd;
    vexel::EndWithConsole(Rdp);
    Rdp->setWindowOpacity(1.0);
    Rdp->show();
    Dlg->show();
    // Queued so that it runs once exec has started: an exit asked for before the loop runs would
    // be lost.
    QTimer::singleShot(0, Rdp, [this] { GetParam().Act(*Rdp, *Dlg); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    // A row that ends the program gets up to 20 seconds, which matters only on failure. A row that
    // must not end it always waits the full time, so that is kept to 300 milliseconds.
    guard.start(GetParam().Ends ? 20000 : 300);
    EXPECT_EQ(QCoreApplication::exec(), GetParam().Ends ? 0 : 99);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramEnd,
    testing::Values(ProgramEndCase{"ConsoleClosed",
                                   [](TrdpnForm& console, TConnectDlgf&) { console.Button2->click(); }, true},
                    ProgramEndCase{"CancelWhileTransparent",
                                   [](TrdpnForm& console, TConnectDlgf& dialog) {
                                       // Makes the console count as not shown while it stays
                                       // visible, so Cancel has to end the program.
                                       console.setWindowOpacity(0.0);
                                       dialog.CancelBtn->click();
                                   },
                                   true},
                    ProgramEndCase{"CancelOverTheShownConsole",
                                   [](TrdpnForm&, TConnectDlgf& dialog) { dialog.CancelBtn->click(); },
                                   false},
                    // Qt hides and shows a window to change its flags: that is no close.
                    ProgramEndCase{"ConsoleFlagsChanged",
                                   [](TrdpnForm& console, TConnectDlgf&) {
                                       console.setWindowFlag(Qt::FramelessWindowHint, true);
                                       // Changing the flag hides the window, so it must be shown
                                       // again. An ending tied to hiding instead of closing would
                                       // stop the program at this point.
                                       console.show();
                                   },
                                   false}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(VexelTest, FailedConnectionSavesNoCredentials) {
    Make({Q("Host=HV1"), Q("Username=other"), Q("Password=typed")});
    Read();
    EXPECT_FALSE(Rdp->MWindowHandle);
    EXPECT_TRUE(Dlg->isVisible()) << "a connection without a window brings the dialog back";
    // Looked up in the stored settings, where a value that does not exist reads as the marker
    // text.
    EXPECT_EQ(Stored(Q("RDPSettings\\HV1\\RDPUser")), Q("<missing>"));
}

struct SavedCredentialsCase {
    const char* Name;
    // SavedUnder is the host the credentials must be found under: for a local alias that is the
    // full computer name, the one a connection uses.
    QString Typed, SavedUnder;
};

class EditSavedCredentials : public VexelTest, public testing::WithParamInterface<SavedCredentialsCase> {};

TEST_P(EditSavedCredentials, SavesForTheTypedHostWithoutServingTheNextConnection) {
    Make();
    Dlg->show();
    Type("Host", GetParam().Typed);
    // The click below does not return while the password dialog is open. The filling in is
    // therefore queued first and runs inside that dialog's own event loop.
    QTimer::singleShot(0, [] {
        QWidget* modal = QApplication::activeModalWidget();
        // A failed assertion leaves only this lambda, before the cast to the dialog's type is made
        // on a wrong or null widget.
        ASSERT_TRUE(modal && modal->objectName() == QLatin1String("PasswordDlg"));
        auto* dlg = static_cast<TPasswordDlg*>(modal);
        dlg->Username->setText(Q("keeper"));
        dlg->Password->setText(Q("kept-pw"));
        dlg->CheckBox1->setChecked(true);
        dlg->OKBtn->click();
    });
    Click("edSavedCred");
    // A fresh storage object reads the settings file again, so the check sees what was really
    // written and not a copy held in memory.
    TJvAppXMLFileStorage s;
    s.SetFileName(SettingsPath());
    s.Reload();
    const console::TSavedCredentials saved =
        console::ReadRdpCredentials(s, settings::BaseKey(), GetParam().SavedUnder);
    EXPECT_EQ(saved.User, Q("keeper"));
    EXPECT_EQ(saved.Password, Q("kept-pw"));
    // Saved ones are read at the next connection as ever.
    EXPECT_FALSE(Rdp->CredentialsConfirmed);
}

INSTANTIATE_TEST_SUITE_P(Table, EditSavedCredentials,
                         testing::Values(SavedCredentialsCase{"Remote", Q("HV1"), Q("HV1")},
                                         SavedCredentialsCase{"LocalAlias", Q("."), Q("CONSOLE.corp.test")}),
                         [](const auto& i) { return std::string(i.param.Name); });

// -- Starting the machine -----------------------------------------------------------------------

TEST_F(VexelTest, StartVMStartsTheMachineBeforeTheConsoleConnects) {
    Make({Q("Host=HV1"), Q("Username=admin"), Q("Password=secret"), Q("VMName=") + MachineId(Hv1, Q("Db")),
          Q("StartVM=1")});
    Read();
    EXPECT_EQ(StateOf(Hv1, Q("Db")), MachineState::Running);
    EXPECT_FALSE(Said(Q("Failed to find VM ") + MachineId(Hv1, Q("Db"))));
    EXPECT_EQ(Rdp->VMName, MachineId(Hv1, Q("Db")));
}

TEST_F(VexelTest, StartVMOfAnUnknownIdIsSaidAndTheConsoleConnectsAllTheSame) {
    Make({Q("Host=HV1"), Q("Username=admin"), Q("Password=secret"), Q("VMName=NO-SUCH-ID"), Q("StartVM=1")});
    Read();
    EXPECT_TRUE(Said(Q("Failed to find VM NO-SUCH-ID")));
    // The host's other machine must stay off: an unknown id must not lead to some other machine
    // being started.
    EXPECT_EQ(StateOf(Hv1, Q("Db")), MachineState::Off);
    EXPECT_EQ(Rdp->sCmd, Dir.filePath(Q("program/no-such-client")));
}

TEST_F(VexelTest, StartVMTrueDoesNotStartTheMachine) {
    // Only 1 asks for a start. Any word, even true, counts as no, and the machine stays off.
    Make({Q("Host=HV1"), Q("Username=admin"), Q("Password=secret"), Q("VMName=") + MachineId(Hv1, Q("Db")),
          Q("StartVM=true")});
    Read();
    EXPECT_EQ(StateOf(Hv1, Q("Db")), MachineState::Off);
}

// The console window's own start of its machine.
class StartExecute : public VexelTest {
protected:
    // Connects HV1 through the dialog and hands out the listed machine by its shown name. The
    // caller gets a shared pointer, which keeps the item alive as long as it is held.
    std::shared_ptr<TVirtualMachineItem> ListedMachine(const QString& name) {
        Make();
        Type("Host", Q("HV1"));
        Type("Username", Q("admin"));
        Type("Password", Q("secret"));
        // ASSERT_TRUE returns without a value and so cannot be used in a function that returns
        // one; the callers assert the result instead.
        EXPECT_TRUE(Dlg->Button1Click());
        std::scoped_lock lock(Rdp->Kessavar1->ModelLock);
        return Rdp->Kessavar1->VirtualMachineCollection.ItemByElementName(Dlg->Svr(), name);
    }
    // Needs a connected host, since it reads through Svr. The lock is there because the stamp
    // belongs to the model that the polls use.
    QDateTime JobStamp() {
        std::scoped_lock lock(Rdp->Kessavar1->ModelLock);
        return Dlg->Svr()->LastGotConcreteJobs;
    }
};

TEST_F(StartExecute, AcceptedStartMovesTheJobStampBackAndConnects) {
    const auto db = ListedMachine(Q("Db"));
    ASSERT_TRUE(db);
    Rdp->CurrentMachine = db;
    EXPECT_FALSE(Rdp->StartVMExecute()) << "no client window: not connected";
    EXPECT_EQ(StateOf(Hv1, Q("Db")), MachineState::Running);
    // The stamp must lie at least 23 hours back: if it is noon on the 2nd, it may be no later than
    // 13:00 on the 1st. The comparison leaves room for the time the test itself takes.
    EXPECT_LE(JobStamp(), ui::Now().addSecs(-23 * 3600));
    EXPECT_EQ(Rdp->sCmd, Dir.filePath(Q("program/no-such-client"))) << "the console connected";
}

TEST_F(StartExecute, RefusedStartNeitherStampsNorConnects) {
    const auto db = ListedMachine(Q("Db"));
    ASSERT_TRUE(db);
    // A result other than 0 from RequestStateChange is a refusal. The fault covers this method
    // only, so everything else on the host goes on working.
    Hv1->GetFaults().SetMethodResult({Q("Msvm_ComputerSystem"), Q("RequestStateChange")}, 32775);
    // Taken after the listing and before the start, so a difference could only come from the
    // refused start.
    const QDateTime before = JobStamp();
    Rdp->CurrentMachine = db;
    EXPECT_FALSE(Rdp->StartVMExecute());
    EXPECT_EQ(StateOf(Hv1, Q("Db")), MachineState::Off);
    EXPECT_EQ(JobStamp(), before);
    EXPECT_TRUE(Rdp->sCmd.isEmpty());
    EXPECT_EQ(Rdp->Client(), nullptr);
}

TEST_F(StartExecute, HangingStartEndsAtTheManagersDeadlineWithoutAConnection) {
    const auto db = ListedMachine(Q("Db"));
    ASSERT_TRUE(db);
    // Set after the machine is listed, so the shorter deadline applies to the start and not to the
    // connection before it.
    Rdp->Kessavar1->WMILocatorTimeOutMilliSec = 5000;
    Hv1->GetFaults().SetHang({Q("Msvm_ComputerSystem"), Q("RequestStateChange")});
    Rdp->CurrentMachine = db;
    int served = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++served; });
    tick.start(5);
    EXPECT_FALSE(Rdp->StartVMExecute());
    EXPECT_GT(served, 0);
    EXPECT_TRUE(Rdp->sCmd.isEmpty());
}

TEST_F(StartExecute, MachineGoneStartsNothing) {
    auto db = ListedMachine(Q("Db"));
    ASSERT_TRUE(db);
    Rdp->CurrentMachine = db;
    // Drops the test's own reference. The console holds the machine only weakly, so the item can
    // go once the host's list lets go of it.
    db.reset();
    // The host item and its machines go with a fresh connection to another host.
    Type("Host", Q("HV2"));
    ASSERT_TRUE(Dlg->Button1Click());
    // The weak pointer leads nowhere now; the start must notice that, do nothing and leave the
    // console unconnected.
    EXPECT_FALSE(Rdp->StartVMExecute());
    EXPECT_TRUE(Rdp->sCmd.isEmpty());
}

}  // namespace
}  // namespace vexeltest
