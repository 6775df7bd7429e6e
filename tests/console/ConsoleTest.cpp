// The console window without an X display: its client's argument lists, the layout arithmetic,
// the saved credentials of a host, the credentials dialog, and connections whose client ends
// before any window (the fake client records what it was given).
#include "console/RdpArguments.h"
#include "console/RdpCredentials.h"
#include "console/TConnectionDialog.h"
#include "console/VexelLaunch.h"
#include "model/THyperVServerItem.h"
#include "model/TVirtualMachineItem.h"
#include "platform/local/Launcher.h"
#include "tests/console/ConsoleFormTest.h"

#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

namespace {

using consoletest::ConsoleFormTest;
using consoletest::TLogonAnswer;
using consoletest::TLogonAnswerer;

const QString Guid = QStringLiteral("5F0C2A9E-1111-2222-3333-444455556666");

console::TClientRequest Machine() {
    console::TClientRequest r;
    r.Title = QStringLiteral("T");
    r.Host = QStringLiteral("host1");
    r.Width = 1024;
    r.Height = 768;
    r.User = QStringLiteral("admin");
    r.HasPassword = true;
    r.IsVirtualMachine = true;
    r.VMName = Guid;
    r.Port = QStringLiteral("2179");
    r.ParentWindow = 4194305;
    return r;
}

struct ArgumentCase {
    const char* Name;
    std::function<void(console::TClientRequest&)> Change;
    QStringList Expected;
};

TEST(ClientArguments, EveryKindOfConnectionInTheClientsOrder) {
    const QStringList head{"+clipboard", "/t:T", "/v:host1", "/w:1024", "/h:768"};
    const QStringList machineTail{"/vmconnect:" + Guid, "/port:2179", "-nego", "/cert:tofu",
                                  "/parent-window:4194305"};
    const std::vector<ArgumentCase> cases{
        {"machine", [](auto&) {}, head + QStringList{"/u:admin", "/from-stdin:force"} + machineTail},
        {"desktop", [](auto& r) { r.IsVirtualMachine = false; },
         head + QStringList{"/u:admin", "/from-stdin:force", "/cert:tofu", "/parent-window:4194305"}},
        {"no password: the input is still read, and meets its end", [](auto& r) { r.HasPassword = false; },
         head + QStringList{"/u:admin", "/from-stdin"} + machineTail},
        {"no user", [](auto& r) { r.User.clear(); }, head + QStringList{"/from-stdin:force"} + machineTail},
        {"certificate ignored only when the host's entry says so",
         [](auto& r) { r.IgnoreCertificate = true; },
         head + QStringList{"/u:admin", "/from-stdin:force", "/vmconnect:" + Guid, "/port:2179", "-nego",
                            "/cert:ignore", "/parent-window:4194305"}},
        {"port out of range counts as none", [](auto& r) { r.Port = QStringLiteral("65536"); },
         head + QStringList{"/u:admin", "/from-stdin:force"} + machineTail},
        {"port not a number", [](auto& r) { r.Port = QStringLiteral("abc"); },
         head + QStringList{"/u:admin", "/from-stdin:force"} + machineTail},
        {"port zero", [](auto& r) { r.Port = QStringLiteral("0"); },
         head + QStringList{"/u:admin", "/from-stdin:force"} + machineTail},
        {"another port", [](auto& r) { r.Port = QStringLiteral(" 2200 "); },
         head + QStringList{"/u:admin", "/from-stdin:force", "/vmconnect:" + Guid, "/port:2200", "-nego",
                            "/cert:tofu", "/parent-window:4194305"}},
        {"IPv6 literal in brackets", [](auto& r) { r.Host = QStringLiteral("fe80::1%eth0"); },
         QStringList{"+clipboard", "/t:T", "/v:[fe80::1%eth0]", "/w:1024", "/h:768", "/u:admin",
                     "/from-stdin:force"} +
             machineTail},
        {"IPv4 and names as given", [](auto& r) { r.Host = QStringLiteral("10.0.0.5"); },
         QStringList{"+clipboard", "/t:T", "/v:10.0.0.5", "/w:1024", "/h:768", "/u:admin",
                     "/from-stdin:force"} +
             machineTail},
        {"no parent window without a display", [](auto& r) { r.ParentWindow = 0; },
         head + QStringList{"/u:admin", "/from-stdin:force", "/vmconnect:" + Guid, "/port:2179", "-nego",
                            "/cert:tofu"}},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.Name);
        console::TClientRequest r = Machine();
        c.Change(r);
        const QStringList list = console::ClientArguments(r);
        EXPECT_EQ(list, c.Expected);
        EXPECT_FALSE(list.contains(QStringLiteral("/cert-ignore")));
        for (const QString& a : list) EXPECT_FALSE(a.startsWith(QStringLiteral("/p:")));
    }
}

TEST(ClientArguments, ShownListHidesAnyPassword) {
    EXPECT_EQ(console::ShownArguments({"+clipboard", "/p:secret", "/u:a b"}),
              "+clipboard /p:<<YOURPASS>> /u:a b");
}

TEST(ConsoleLayout, DesktopSizeAndCentring) {
    struct SizeCase {
        QSize Available;
        bool FullScreen;
        QSize Expected;
    };
    for (const SizeCase& c : std::vector<SizeCase>{{{799, 900}, false, {800, 600}},
                                                   {{800, 300}, false, {800, 300}},
                                                   {{640, 480}, true, {640, 480}},
                                                   {{1270, 950}, false, {1270, 950}}}) {
        SCOPED_TRACE(testing::Message() << c.Available.width() << "x" << c.Available.height());
        EXPECT_EQ(console::RequestedDesktopSize(c.Available, c.FullScreen), c.Expected);
    }
    struct StartCase {
        int Outer, Inner, Expected;
    };
    // Half the difference with halves to even, minus 1; -1 when the window is not smaller.
    for (const StartCase& c : std::vector<StartCase>{{1000, 800, 99},
                                                     {1001, 800, 99},
                                                     {1003, 800, 101},
                                                     {801, 800, -1},
                                                     {800, 800, -1},
                                                     {700, 800, -1}}) {
        SCOPED_TRACE(testing::Message() << c.Outer << " " << c.Inner);
        EXPECT_EQ(console::CentredStart(c.Outer, c.Inner), c.Expected);
    }
}

// Saved credentials

class RdpCredentialsTest : public ConsoleFormTest {
protected:
    console::TSavedCredentials Read(const QString& Host) {
        TJvAppXMLFileStorage s;
        s.SetFileName(SettingsPath());
        s.Reload();
        return console::ReadRdpCredentials(s, settings::BaseKey(), Host);
    }
    QByteArray FileText() {
        QFile f(SettingsPath());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(f.readAll().constData() + 2)).toUtf8();
    }
};

TEST_F(RdpCredentialsTest, HostNamesStayOneStepOfTheirEntry) {
    struct NameCase {
        QString Host, Element;
    };
    for (const NameCase& c : std::vector<NameCase>{{"host 1", "host_1"},
                                                   {"..\\Settings", ".._Settings"},
                                                   {"a\\b", "a_b"},
                                                   {".", "_"},
                                                   {"..", "__"},
                                                   {"", "_"},
                                                   {"10.0.0.5", "10.0.0.5"}}) {
        SCOPED_TRACE(c.Host.toStdString());
        EXPECT_EQ(console::HostElementName(c.Host), c.Element);
        SaveCredentials(c.Host, "user of " + c.Host, "pw of " + c.Host);
    }
    EditSettings([](TJvAppXMLFileStorage& s) { s.WriteString("Settings\\usevexel", "1"); });
    for (const NameCase& c : std::vector<NameCase>{{"host 1", ""},
                                                   {"..\\Settings", ""},
                                                   {"a\\b", ""},
                                                   {".", ""},
                                                   {"..", ""},
                                                   {"", ""},
                                                   {"10.0.0.5", ""}}) {
        SCOPED_TRACE(c.Host.toStdString());
        const console::TSavedCredentials saved = Read(c.Host);
        EXPECT_EQ(saved.User, "user of " + c.Host);
        EXPECT_EQ(saved.Password, "pw of " + c.Host);
    }
    // Nothing was written outside RDPSettings: the other section kept its value and gained nothing.
    TJvAppXMLFileStorage s;
    s.SetFileName(SettingsPath());
    s.Reload();
    EXPECT_EQ(s.ReadString("Settings\\usevexel"), "1");
    EXPECT_FALSE(s.PathExists("Settings\\RDPUser"));
    EXPECT_FALSE(s.PathExists("RDPUser"));
    EXPECT_FALSE(FileText().contains("pw of"));  // scrambled
}

TEST_F(RdpCredentialsTest, CollidingHostsKeepTheirOwnEntries) {
    SaveCredentials("a b", "ua", "pa");
    SaveCredentials("a_b", "ub", "pb");
    SaveCredentials("A B", "ua2", "pa2");  // the same host in another case: its own entry again
    EXPECT_EQ(Read("a b").User, "ua2");
    EXPECT_EQ(Read("a b").Password, "pa2");
    EXPECT_EQ(Read("a_b").User, "ub");
    EXPECT_EQ(Read("a_b").Password, "pb");
    EXPECT_EQ(Read("a?b").User, "");  // maps to the same element, and has no entry of its own
    const QString second = console::CollisionElementName("a_b");
    EXPECT_TRUE(second.startsWith("a_b_"));
    EXPECT_EQ(second.size(), 4 + 8);
    EXPECT_EQ(second.mid(4), second.mid(4).toLower());
    TJvAppXMLFileStorage s;
    s.SetFileName(SettingsPath());
    s.Reload();
    EXPECT_EQ(s.ReadString("RDPSettings\\a_b\\HostName").toLower(), "a b");
    EXPECT_EQ(s.ReadString("RDPSettings\\" + second + "\\HostName"), "a_b");
}

TEST_F(RdpCredentialsTest, EntryWithoutHostNameServesItsElementAndGainsTheName) {
    // Written before names were recorded: scrambled under the host's own name.
    EditSettings([](TJvAppXMLFileStorage& s) {
        s.WriteString("RDPSettings\\old_host\\RDPUser", "olduser");
        s.WriteString("RDPSettings\\old_host\\RDPPassword",
                      settings::ScramblePassword(settings::BaseKey(), "old host", "oldpw"));
        s.WriteString("RDPSettings\\old_host\\IgnoreCertificate", "1");
    });
    EXPECT_EQ(Read("old host").Password, "oldpw");
    EXPECT_TRUE(Read("old host").IgnoreCertificate);
    EXPECT_EQ(Read("old_host").User, "olduser");  // any host of that element
    SaveCredentials("OLD HOST", "newuser", "newpw");
    EXPECT_EQ(Read("old host").Password, "newpw");  // the recorded name's key, in any case
    EXPECT_EQ(Read("old_host").User, "");           // now it belongs to one host
    EXPECT_FALSE(Read("old_host").IgnoreCertificate);
    EXPECT_TRUE(Read("Old Host").IgnoreCertificate);
}

// The credentials dialog

TEST(PasswordDlg, EscCancelAndEnter) {
    struct KeyCase {
        const char* Name;
        std::function<void(TPasswordDlg&)> Act;
        int Result;
    };
    const std::vector<KeyCase> cases{
        {"Esc", [](TPasswordDlg& d) { QTest::keyClick(d.Password, Qt::Key_Escape); }, QDialog::Rejected},
        {"Cancel", [](TPasswordDlg& d) { d.CancelBtn->click(); }, QDialog::Rejected},
        {"Enter in the password", [](TPasswordDlg& d) { QTest::keyClick(d.Password, Qt::Key_Return); },
         QDialog::Accepted},
        {"Enter in the user name", [](TPasswordDlg& d) { QTest::keyClick(d.Username, Qt::Key_Enter); },
         QDialog::Accepted},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPasswordDlg dialog;
        dialog.Username->setText("u");
        dialog.Password->setText("p");
        EXPECT_EQ(dialog.Password->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(dialog.CheckBox1->isChecked());
        QTimer::singleShot(0, &dialog, [&] {
            dialog.Password->setFocus();
            c.Act(dialog);
        });
        EXPECT_EQ(dialog.exec(), c.Result);
    }
}

// Connections whose client ends before any window

class ConsoleConnectTest : public ConsoleFormTest {};

TEST_F(ConsoleConnectTest, DockedBelow800AsksFor800x600AndSavedCredentialsWin) {
    SaveCredentials("host1", "saved", "saved-pw");
    testfake::ScopedScenario scenario("exit", {{"EXIT", "1"}});
    TLogonAnswerer answers({});
    QPointer<TrdpnForm> f = Docked(QSize(700, 500));
    EXPECT_FALSE(f->isWindow());  // made inside its page, it stays there
    EXPECT_FALSE(f->Connect());
    const auto runs = scenario.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Value("/w:"), "800");
    EXPECT_EQ(runs[0].Value("/h:"), "600");
    EXPECT_EQ(runs[0].Value("/u:"), "saved");
    EXPECT_EQ(runs[0].InputLine(), "saved-pw");
    EXPECT_TRUE(runs[0].InputEnded);
    EXPECT_TRUE(runs[0].Arguments.contains("/from-stdin:force"));
    for (const QString& a : runs[0].Arguments) EXPECT_FALSE(a.contains("pw")) << a.toStdString();
    // Any other end than the logon's: the no-window path, which for a docked console asks.
    EXPECT_TRUE(f->LogonFailure);
    EXPECT_TRUE(f->ConnectionError);
    EXPECT_EQ(answers.Shown.size(), 1u);
}

TEST_F(ConsoleConnectTest, SavedEmptyValuesDoNotWinAndNoPasswordMeetsEndOfInput) {
    SaveCredentials("host1", "", "");
    testfake::ScopedScenario scenario("exit", {{"EXIT", "1"}});
    TrdpnForm* f = Standalone();
    f->RDPPassWord.clear();
    f->Connect();
    const auto runs = scenario.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Value("/u:"), "given");
    EXPECT_TRUE(runs[0].Arguments.contains("/from-stdin"));
    EXPECT_EQ(runs[0].Input, QByteArray());
    EXPECT_TRUE(runs[0].InputEnded);
}

TEST_F(ConsoleConnectTest, IgnoreCertificateOnlyWhenTheHostsEntrySaysOne) {
    for (const QString& value : {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("yes")}) {
        SCOPED_TRACE(value.toStdString());
        EditSettings(
            [&](TJvAppXMLFileStorage& s) { s.WriteString("RDPSettings\\host1\\IgnoreCertificate", value); });
        testfake::ScopedScenario scenario("exit", {{"EXIT", "1"}});
        TrdpnForm* f = Standalone();
        f->Connect();
        const auto runs = scenario.Runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].Value("/cert:"), value == "1" ? "ignore" : "tofu");
    }
}

TEST_F(ConsoleConnectTest, LogonExitGoesToTheDialogAndTheTypedPasswordReachesTheNextClient) {
    SaveCredentials("host1", "saved", "saved-pw");
    for (const char* code : {"132", "159"}) {
        SCOPED_TRACE(code);
        testfake::ScopedScenario scenario("exit", {{"EXIT", code}});
        TLogonAnswerer answers({TLogonAnswer{"typed", "typed-pw"}});
        QPointer<TrdpnForm> f = Docked();
        EXPECT_FALSE(f->Connect());
        const auto runs = scenario.Runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].InputLine(), "saved-pw");
        // The typed values serve the next turn as they are: the saved ones are not put back.
        EXPECT_EQ(runs[1].Value("/u:"), "typed");
        EXPECT_EQ(runs[1].InputLine(), "typed-pw");
        ASSERT_EQ(answers.Shown.size(), 2u);  // the second refusal asked again, and was cancelled
        EXPECT_EQ(answers.Shown[0].User, "saved");
        EXPECT_EQ(answers.Shown[0].Password, "saved-pw");
        EXPECT_EQ(answers.Shown[1].Password, "typed-pw");
        EXPECT_FALSE(f->CredentialsConfirmed);
        delete f.data();
    }
}

TEST_F(ConsoleConnectTest, ConfirmedCredentialsServeOnlyTheNextConnect) {
    SaveCredentials("host1", "saved", "saved-pw");
    testfake::ScopedScenario scenario("exit", {{"EXIT", "1"}});
    TrdpnForm* f = Standalone();
    {
        TLogonAnswerer answers({TLogonAnswer{"typed", "typed-pw"}});
        ASSERT_TRUE(f->DoLogon());
    }
    f->Connect();
    // A connection without a window reads no saved credentials at the next one: make it look read.
    f->ConnectionError = false;
    f->Connect();
    // Edit saved credentials in the connection dialog: confirmed, but the saved ones come back.
    {
        TLogonAnswerer answers({TLogonAnswer{"edited", "edited-pw"}});
        ASSERT_TRUE(f->DoLogon(false));
    }
    f->ConnectionError = false;
    f->Connect();
    const auto runs = scenario.Runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].InputLine(), "typed-pw");
    EXPECT_EQ(runs[1].InputLine(), "saved-pw");
    EXPECT_EQ(runs[2].InputLine(), "saved-pw");
}

TEST_F(ConsoleConnectTest, TickedSaveStoresTheTypedCredentials) {
    testfake::ScopedScenario scenario("exit", {{"EXIT", "132"}});
    TLogonAnswerer answers({TLogonAnswer{"typed", "typed-pw", true}});
    TrdpnForm* f = Standalone();
    f->Connect();
    TJvAppXMLFileStorage s;
    s.SetFileName(SettingsPath());
    s.Reload();
    const console::TSavedCredentials saved = console::ReadRdpCredentials(s, settings::BaseKey(), "host1");
    EXPECT_EQ(saved.User, "typed");
    EXPECT_EQ(saved.Password, "typed-pw");
}

TEST_F(ConsoleConnectTest, PasswordThatCannotGoAsOneLineStartsNothing) {
    for (const QString& pw : {QStringLiteral("a\nb"), QStringLiteral("a\rb"), QString(512, u'x')}) {
        testfake::ScopedScenario scenario("exit", {{"EXIT", "1"}});
        Ui->Clear();
        TrdpnForm* f = Standalone();
        f->RDPPassWord = pw;
        EXPECT_FALSE(f->Connect());
        EXPECT_TRUE(scenario.Runs().empty());
        ASSERT_EQ(Ui->Calls().size(), 1u);
        EXPECT_EQ(Ui->Calls()[0].Text, console::PasswordRefusedText());
    }
}

TEST_F(ConsoleConnectTest, MissingClientIsNamedAndLeadsToTheNoWindowPath) {
    const QString missing = Dir.filePath("program/no-such-client");
    SetClient(missing);
    TLogonAnswerer answers({});
    QPointer<TrdpnForm> f = Docked();
    EXPECT_FALSE(f->Connect());
    ASSERT_FALSE(Ui->Calls().empty());
    EXPECT_EQ(Ui->Calls()[0].Text, "Failed to find " + missing);
    EXPECT_TRUE(f->ConnectionError);
    EXPECT_EQ(answers.Shown.size(), 1u);
}

TEST_F(ConsoleConnectTest, ChangedCertificateIsExplainedWithoutTheCredentialsDialog) {
    testfake::ScopedScenario scenario("cert-changed");
    TLogonAnswerer answers({});
    QPointer<TrdpnForm> f = Docked();
    EXPECT_FALSE(f->Connect());
    EXPECT_EQ(f->windowTitle(), "Disconnected! Error: the certificate of host1:2179 changed");
    ASSERT_EQ(Ui->Calls().size(), 1u);
    const QString text = Ui->Calls()[0].Text;
    EXPECT_TRUE(text.contains(Dir.filePath("config/freerdp/known_hosts2"))) << text.toStdString();
    EXPECT_TRUE(text.contains("RDPSettings\\host1\\IgnoreCertificate")) << text.toStdString();
    EXPECT_TRUE(answers.Shown.empty());
}

// The console program's connection dialog as the window sees it.
class TDialogFace : public TConnectionDialog {
public:
    bool FullScreen = false;
    int Shown = 0;
    QStringList Boxes;
    bool FullScreenTicked() const override { return FullScreen; }
    void SetFullScreenTicked(bool Value) override { FullScreen = Value; }
    void SetCredentialBoxes(const QString& User, const QString& Password) override {
        Boxes = {User, Password};
    }
    void ShowForConsole() override { ++Shown; }
    void ReadCommandLine() override {}
};

TEST_F(ConsoleConnectTest, StandaloneSizesAndTheNoWindowPathOpenTheConnectionDialog) {
    for (bool fullScreen : {false, true}) {
        SCOPED_TRACE(fullScreen);
        testfake::ScopedScenario scenario("exit", {{"EXIT", "1"}});
        TLogonAnswerer answers({});
        TrdpnForm* f = Standalone();
        TDialogFace dialog;
        dialog.FullScreen = fullScreen;
        f->ConnectDlg = &dialog;
        f->show();
        EXPECT_FALSE(f->Connect());
        const QRect screen = f->screen()->geometry();
        const auto runs = scenario.Runs();
        ASSERT_EQ(runs.size(), 1u);
        const QSize asked(runs[0].Value("/w:")->toInt(), runs[0].Value("/h:")->toInt());
        if (fullScreen)
            EXPECT_EQ(asked, screen.size());
        else
            EXPECT_EQ(asked,
                      console::RequestedDesktopSize(
                          QSize(f->RdpScrollBox->width() - 10, f->RdpScrollBox->height() - 10), false));
        EXPECT_EQ(dialog.Boxes, (QStringList{"given", "given-pw"}));
        EXPECT_EQ(dialog.Shown, 1);
        EXPECT_TRUE(answers.Shown.empty());
        f->ConnectDlg = nullptr;
    }
}

TEST_F(ConsoleConnectTest, SettingsOpensTheConnectionDialogOrDockedTheCredentials) {
    TrdpnForm* f = Standalone();
    TDialogFace dialog;
    f->ConnectDlg = &dialog;
    f->showMaximized();
    f->Button6->click();
    EXPECT_EQ(dialog.Shown, 1);
    EXPECT_FALSE(f->isMaximized());
    f->ConnectDlg = nullptr;

    TLogonAnswerer answers({TLogonAnswer{"typed", "typed-pw"}});
    QPointer<TrdpnForm> docked = Docked();
    docked->Button6->click();
    ASSERT_EQ(answers.Shown.size(), 1u);
    EXPECT_EQ(answers.Shown[0].User, "given");
    EXPECT_EQ(docked->RDPUser, "typed");
    EXPECT_TRUE(docked->CredentialsConfirmed);
    // Cancelled: the values stay as they were.
    docked->CredentialsConfirmed = false;
    docked->Button6->click();
    ASSERT_EQ(answers.Shown.size(), 2u);
    EXPECT_EQ(docked->RDPUser, "typed");
    EXPECT_EQ(docked->RDPPassWord, "typed-pw");
    EXPECT_FALSE(docked->CredentialsConfirmed);
}

TEST_F(ConsoleConnectTest, FullScreenBarSlidesUpAndComesBackUnderTheMouse) {
    TrdpnForm* f = Standalone();
    f->showMaximized();
    ASSERT_TRUE(WaitFor([&] { return f->isMaximized(); }));
    f->PinConBar = false;
    f->ConBarLastPop = ui::Now();
    f->Timer1Timer();
    EXPECT_EQ(f->ConBar->y(), 0);
    f->ConBarLastPop = ui::Now().addMSecs(-5001);
    f->Timer1Timer();
    EXPECT_EQ(f->ConBar->y(), 7 - f->ConBar->height());  // a 7-pixel strip stays
    EXPECT_EQ(f->ConBar->palette().color(QPalette::Window), QColor(Qt::red));
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 3), f->ConBar->mapToGlobal(QPointF(5, 3)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(f->ConBar, &move);
    EXPECT_EQ(f->ConBar->y(), 0);
    EXPECT_NE(f->ConBar->palette().color(QPalette::Window), QColor(Qt::red));
    f->Timer1Timer();  // the mouse was just there
    EXPECT_EQ(f->ConBar->y(), 0);
}

TEST_F(ConsoleConnectTest, PageClosedOrFreedWhileTheClientIsAwaited) {
    struct EndCase {
        const char* Name;
        std::function<void(TrdpnForm*)> End;
    };
    const std::vector<EndCase> cases{
        {"closed", [](TrdpnForm* f) { f->close(); }},
        {"page freed", [this](TrdpnForm*) { Page.reset(); }},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testfake::ScopedScenario scenario("never");
        TLogonAnswerer answers({});
        QPointer<TrdpnForm> f = Docked();
        QTimer::singleShot(100, f.data(), [&, form = f.data()] { c.End(form); });
        EXPECT_FALSE(f->Connect());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(f.isNull());
        EXPECT_TRUE(answers.Shown.empty());
        ASSERT_EQ(scenario.Runs().size(), 1u);
        EXPECT_TRUE(WaitFor([&] { return scenario.Runs()[0].Ended(); }));
    }
}

TEST_F(ConsoleConnectTest, ShiftDoubleClickShowsTheListWithoutThePassword) {
    testfake::ScopedScenario scenario("exit", {{"EXIT", "1"}});
    TrdpnForm* f = Standalone();
    f->Connect();
    Ui->Clear();
    f->ConBarDblClick(false);
    EXPECT_TRUE(Ui->Calls().empty());
    f->ConBarDblClick(true);
    ASSERT_EQ(Ui->Calls().size(), 1u);
    EXPECT_TRUE(Ui->Calls()[0].Text.startsWith("+clipboard /t:"));
    EXPECT_TRUE(Ui->Calls()[0].Text.contains("/vmconnect:" + Guid));
    EXPECT_FALSE(Ui->Calls()[0].Text.contains("given-pw"));
}

TEST_F(ConsoleConnectTest, DockedFullScreenHandsOverTheHostsValuesOrTheFormsOnceGone) {
    struct HandOverCase {
        const char* Name;
        bool Machine, Host;
        QStringList Items;
        QByteArray Input;
    };
    const QString other = QStringLiteral("0A0B0C0D-1111-2222-3333-444455556666");
    const std::vector<HandOverCase> cases{
        {"machine and host",
         true,
         true,
         {"Host=\"rdp.host1\"", "Username=\"hostuser\"", "PasswordFromStdin=\"1\"",
          "VMName=\"" + other + "\""},
         "host-pw\n"},
        {"host gone",
         true,
         false,
         {"Host=\"host1\"", "Username=\"given\"", "PasswordFromStdin=\"1\"", "VMName=\"" + other + "\""},
         "given-pw\n"},
        {"machine gone",
         false,
         false,
         {"Host=\"host1\"", "Username=\"given\"", "PasswordFromStdin=\"1\"", "VMName=\"" + Guid + "\""},
         "given-pw\n"},
    };
    local::SetProgramFinder([](const QString&) { return true; });
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto launcher = std::make_shared<local::RecordingLauncher>();
        local::ScopedLauncher scope(launcher);
        auto host = std::make_shared<THyperVServerItem>();
        host->RDPServerNameOrIP = QStringLiteral("rdp.host1");
        host->RDPUserName = QStringLiteral("hostuser");
        host->RDPPassword = QStringLiteral("host-pw");
        auto machine = std::make_shared<TVirtualMachineItem>();
        machine->Name = other;
        machine->SetHost(host);
        QPointer<TrdpnForm> f = Docked();
        f->CurrentMachine = machine;
        if (!c.Host) host.reset();
        if (!c.Machine) machine.reset();
        f->FScreenClick();
        ASSERT_EQ(launcher->Calls().size(), 1u);
        const auto call = launcher->Calls()[0];
        EXPECT_EQ(call.Arguments,
                  QStringList({"FullScreen=1", "PinConnectionBar=1", "ShowConnectionBar=1"}) + c.Items);
        EXPECT_EQ(call.Input, c.Input);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(f.isNull());  // the docked console closed and was freed
    }
    local::SetProgramFinder({});
}

}  // namespace
