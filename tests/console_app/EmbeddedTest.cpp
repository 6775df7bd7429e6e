// The console program with a console client whose window it embeds, on a private X server: the
// fake client in the dialog's connections (what is saved after which connection, the start of a
// machine connecting once) and the program itself as Orrin starts it (its password on standard
// input, in no argument of the program or of the client).
#include "tests/console_app/VexelTest.h"

#include "console/RdpCredentials.h"
#include "console/VexelLaunch.h"
#include "platform/local/ClientProcess.h"
#include "shell/settings/PasswordScrambling.h"
#include "tests/fixtures/fakerdp/FakeRdpRecord.h"
#include "tests/fixtures/x11/XTestMain.h"
#include "tests/fixtures/x11/XvfbServer.h"

#include <QFile>
#include <QProcess>

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <map>

namespace vexeltest {
namespace {

// A fake client, named through an environment variable, plays a chosen scenario and leaves a
// record of each run, and the tests compare that record with the console's own state. From it they
// learn what the client was given as arguments and input, which window it was placed under and
// whether it has ended. A ScopedScenario must exist before the step that launches the client, and
// its Runs are read afterwards. All but the last test drive the dialog and console inside the test
// process; the last starts the program itself and can watch it only from outside.
#define Q(s) QStringLiteral(s)

class EmbeddedVexelTest : public VexelTest {
protected:
    void SetUp() override {
        VexelTest::SetUp();
        // The environment is also inherited by the program that the last test starts, so it finds
        // the same client.
        qputenv("ORRIN_RDP_CLIENT", QFile::encodeName(testx::FakeClientPath()));
        // A credentials dialog that opens is cancelled: these tests type nothing there.
        FCancel.setInterval(5);
        // Credentials dialogs are modal and would hold up the connection until answered. The timer
        // still fires inside their event loop, finds them by object name and rejects them as
        // Cancel would.
        QObject::connect(&FCancel, &QTimer::timeout, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                if (d->objectName() == QLatin1String("PasswordDlg")) d->reject();
        });
        FCancel.start();
    }
    void TearDown() override {
        // Stopped first, so that it cannot fire while the windows are being taken down.
        FCancel.stop();
        VexelTest::TearDown();
    }
    // The host's saved credentials as the console reads them.
    console::TSavedCredentials Saved(const QString& host) {
        TJvAppXMLFileStorage s;
        s.SetFileName(SettingsPath());
        s.Reload();
        return console::ReadRdpCredentials(s, settings::BaseKey(), host);
    }

private:
    QTimer FCancel;
};

struct SaveCase {
    const char* Name;
    QString Scenario;  // of the second connection
    std::map<QString, QString> Options;
    // Stands for two expectations, since they must agree: the connection embedded a window, and
    // its credentials were saved.
    bool Saved;
};

class SaveAfterOk : public EmbeddedVexelTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveAfterOk, OnlyWhenThisOksConnectionEmbeddedAWindow) {
    TESTX_REQUIRE_X();
    const SaveCase& c = GetParam();
    {
        // The inner block ends this scenario before the second one is made, so each counts only
        // its own runs.
        testfake::ScopedScenario first(Q("window"));
        Make({Q("Host=HV1"), Q("Username=admin"), Q("PasswordFromStdin=\"1\"")}, Q("from-orrin"));
        Read();
        ASSERT_NE(Rdp->MWindowHandle, 0u);
        // The count is asserted before the first run is read, because indexing an empty list would
        // be undefined.
        ASSERT_EQ(first.Runs().size(), 1u);
        EXPECT_EQ(first.Runs()[0].InputLine(), Q("from-orrin"));
        // The command line's own credentials: nothing to save.
        EXPECT_TRUE(Saved(Q("HV1")).Password.isEmpty());
    }

    testfake::ScopedScenario second(c.Scenario, c.Options);
    // Differs from the first password, so a saved value can only have come from the connection
    // that OK makes.
    Type("Password", Q("typed-later"));
    Dlg->OKBtnClick();
    const auto runs = second.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].InputLine(), Q("typed-later"));
    for (const QString& a : runs[0].Arguments) EXPECT_FALSE(a.contains(Q("typed-later"))) << a.toStdString();
    EXPECT_EQ(Rdp->MWindowHandle != 0, c.Saved);
    // True in each row, even where the client ended without a window. It therefore cannot decide
    // whether to save; the window handle has to.
    EXPECT_TRUE(Rdp->IsConnected);
    EXPECT_EQ(Saved(Q("HV1")).Password, c.Saved ? Q("typed-later") : QString());
    EXPECT_EQ(Saved(Q("HV1")).User, c.Saved ? Q("admin") : QString());
}

// The two exit rows end before a window appears, with a different exit code or with the default
// one. In the refused logon the credentials dialog is cancelled by the fixture's timer.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveAfterOk,
    testing::Values(SaveCase{"Embedded", Q("window"), {}, true},
                    SaveCase{"ClientEndedBeforeAWindow", Q("exit"), {{Q("EXIT"), Q("1")}}, false},
                    SaveCase{"LogonRefusedAndCancelled", Q("exit"), {}, false}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(EmbeddedVexelTest, StartVMWithConnectToVMConnectsOnce) {
    TESTX_REQUIRE_X();
    testfake::ScopedScenario scenario(Q("window"));
    const QString id = MachineId(Hv1, Q("Db"));
    Make({Q("Host=HV1"), Q("Username=admin"), Q("Password=secret"), Q("VMName=") + id, Q("StartVM=1")});
    Read();
    EXPECT_EQ(StateOf(Hv1, Q("Db")), MachineState::Running);
    ASSERT_NE(Rdp->MWindowHandle, 0u);
    const auto runs = scenario.Runs();
    // StartVM connects the console once the machine is started, and the dialog's OK path would
    // connect as well. A second run would show that the first client had been replaced.
    ASSERT_EQ(runs.size(), 1u) << "the start's connection stands; OK does not replace it";
    EXPECT_EQ(runs[0].Value(Q("/vmconnect:")), id);
    EXPECT_EQ(runs[0].Value(Q("/port:")), Q("2179"));
    EXPECT_FALSE(runs[0].Ended());
}

TEST_F(EmbeddedVexelTest, FullScreenKeepsTheEmbeddedClient) {
    TESTX_REQUIRE_X();
    testfake::ScopedScenario scenario(Q("window"));
    Make({Q("FullScreen=1"), Q("PinConnectionBar=1"), Q("ShowConnectionBar=1"), Q("Host=hv1"),
          Q("Username=admin"), Q("Password=secret")});
    Read();
    ASSERT_NE(Rdp->MWindowHandle, 0u);
    // Changing this flag can make Qt replace the native window, and under X a destroyed window
    // takes its children with it. The client's window must not be lost that way.
    EXPECT_TRUE(Rdp->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(Rdp->windowState().testFlag(Qt::WindowMaximized));
    // A few layout ticks later the client's window is still ours and alive.
    ui::SleepProcessing(3000, 20);
    const auto runs = scenario.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].WindowDestroyed);
    EXPECT_FALSE(runs[0].Ended());
    EXPECT_TRUE(Rdp->Client() && Rdp->Client()->Running());
}

// The program as Orrin starts it: one argument per item, the password on its standard input.
TEST_F(EmbeddedVexelTest, ProgramTakesItsPasswordFromItsInputAndShowsItInNoArgument) {
    TESTX_REQUIRE_X();
    testfake::ScopedScenario scenario(Q("window"));
    EditSettings([](TJvAppXMLFileStorage&) {});
    // The space and the quote would show any mistake in quoting, and the letter outside ASCII any
    // mistake in encoding.
    const QString password = Q("pa ss\"wörd");
    QString sent;
    // The password is taken out of the list and handed back through sent; an item announcing input
    // from standard input stands in its place.
    const QStringList items = console::VexelArguments({{Q("Host"), Q("hv1")},
                                                       {Q("Username"), Q("admin")},
                                                       {Q("Password"), password},
                                                       {Q("NoSplash"), Q("1")},
                                                       {Q("SettingsFile"), SettingsPath()}},
                                                      &sent);
    ASSERT_EQ(sent, password);
    QProcess vexel;
    vexel.setProgram(Q(VEXEL_PATH));
    vexel.setArguments(items);
    vexel.start();
    ASSERT_TRUE(vexel.waitForStarted(10000)) << vexel.errorString().toStdString();
    // The line break ends the password's line, and closing the channel then tells the program that
    // no more input follows.
    vexel.write(password.toUtf8() + '\n');
    vexel.closeWriteChannel();

    // The result is kept and asserted only after the program has been stopped, so a failure here
    // does not leave it running.
    const bool windowed = WaitFor(
        [&] {
            const auto runs = scenario.Runs();
            return !runs.empty() && runs[0].Window != 0;
        },
        600000);
    // Must be read while the program runs: its entry under /proc goes away when it ends.
    QFile cmdline(Q("/proc/%1/cmdline").arg(vexel.processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray own = cmdline.readAll();
    vexel.terminate();
    EXPECT_TRUE(vexel.waitForFinished(20000));

    ASSERT_TRUE(windowed) << vexel.readAllStandardError().toStdString();
    // Only the start of the password is searched for, as the quote after it might be written
    // differently in an argument.
    EXPECT_FALSE(own.contains("pa ss")) << own.toStdString();
    EXPECT_TRUE(own.contains("PasswordFromStdin=\"1\"")) << own.toStdString();
    const auto run = scenario.Runs().at(0);
    EXPECT_EQ(run.InputLine(), password);
    EXPECT_EQ(run.Value(Q("/v:")), Q("hv1"));
    EXPECT_EQ(run.Value(Q("/u:")), Q("admin"));
    EXPECT_NE(run.Parent, 0u) << "made under the console's own window";
    for (const QString& a : run.Arguments) EXPECT_FALSE(a.contains(Q("pa ss"))) << a.toStdString();
    // The client ends with the program.
    EXPECT_TRUE(
        WaitFor([&] { return scenario.Runs().at(0).Ended() || ::kill(static_cast<pid_t>(run.Pid), 0) != 0; },
                600000));
}

}  // namespace
}  // namespace vexeltest
