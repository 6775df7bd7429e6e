// The console window on a private X server with the fake client: only our child's window is
// embedded, its size holds over the layout ticks, it survives flag changes, the key chord, the
// end of the client, the waits of a connection.
#include "platform/local/X11Windows.h"
#include "tests/console/ConsoleFormTest.h"
#include "tests/fixtures/x11/XTestMain.h"

#include "platform/ui/Sync.h"

#include <QFile>
#include <QProcess>
#include <QScrollArea>
#include <QWindow>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <csignal>
#include <iostream>

namespace {

using consoletest::ConsoleFormTest;
using consoletest::TLogonAnswer;
using consoletest::TLogonAnswerer;

bool Alive(qint64 Pid) {
    return Pid > 0 && ::kill(static_cast<pid_t>(Pid), 0) == 0;
}

QByteArray CommandLine(qint64 Pid) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(Pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ConsoleX11Test : public ConsoleFormTest {
protected:
    double ClockScale() const override { return 4; }
    void SetUp() override {
        ConsoleFormTest::SetUp();
        if (!testx::XAvailable()) GTEST_SKIP() << testx::XSkipReason().toStdString();
    }
    void TearDown() override {
        for (qint64 pid : Decoys)
            if (Alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
        ConsoleFormTest::TearDown();
    }
    std::vector<qint64> Decoys;
};

TEST_F(ConsoleX11Test, OnlyOurChildsWindowIsEmbeddedAndClosingEndsOnlyOurChild) {
    testfake::ScopedScenario scenario("decoy", {{"HINTS", "1"}});
    QPointer<TrdpnForm> f = Docked();
    ASSERT_TRUE(f->Connect());
    const auto decoys = scenario.Runs("decoy");
    ASSERT_EQ(decoys.size(), 1u);
    Decoys.push_back(decoys[0].Pid);
    const auto clients = scenario.Runs();
    ASSERT_EQ(clients.size(), 1u);
    ASSERT_NE(clients[0].Window, 0u);
    // The decoy's window came first, with the same title and the client's pid as its claim.
    EXPECT_NE(decoys[0].Window, 0u);
    EXPECT_EQ(f->MWindowHandle, clients[0].Window);
    EXPECT_EQ(clients[0].Parent, static_cast<quint64>(f->ClientHost->winId()));
    EXPECT_TRUE(f->IsConnected);
    EXPECT_EQ(f->wWidth, clients[0].WindowSize.width());
    EXPECT_EQ(x11::FindOwnedWindow(static_cast<x11::WindowId>(Page->winId()), *clients[0].Value("/t:"),
                                   f->Client()->Pid()),
              f->MWindowHandle);  // inside the page
    // No argument holds the password, neither as recorded nor as the system shows it.
    const QByteArray cmdline = CommandLine(f->Client()->Pid());
    EXPECT_FALSE(cmdline.isEmpty());
    EXPECT_FALSE(cmdline.contains("given-pw"));
    EXPECT_EQ(clients[0].InputLine(), "given-pw");

    const qint64 client = f->Client()->Pid();
    f->close();
    EXPECT_TRUE(WaitFor([&] { return scenario.RunOf(client) && scenario.RunOf(client)->Ended(); }));
    EXPECT_FALSE(Alive(client));
    EXPECT_TRUE(Alive(decoys[0].Pid));
    const auto decoy = scenario.RunOf(decoys[0].Pid);
    ASSERT_TRUE(decoy);
    EXPECT_FALSE(decoy->Ended());
    EXPECT_FALSE(decoy->WindowDestroyed);
    EXPECT_TRUE(decoy->Sizes.empty());
    EXPECT_TRUE(decoy->Reparents.empty());
    EXPECT_TRUE(x11::WindowExists(decoys[0].Window));
}

TEST_F(ConsoleX11Test, SizeHoldsOverTheLayoutTicks) {
    for (const char* hints : {"1", "0"}) {
        SCOPED_TRACE(hints);
        testfake::ScopedScenario scenario("window", {{"HINTS", hints}});
        TrdpnForm* f = Standalone();
        f->show();
        ASSERT_TRUE(f->Connect());
        const QSize asked(f->dWidth, f->dHeight);
        for (int tick = 0; tick < 5; ++tick) {
            f->Timer1Timer();
            ui::ProcessMessages();
        }
        EXPECT_EQ(QSize(f->wWidth, f->wHeight), asked);
        EXPECT_EQ(x11::WindowSize(f->MWindowHandle), asked);
        const auto runs = scenario.Runs();
        ASSERT_EQ(runs.size(), 1u);
        for (const QSize& s : runs[0].Sizes) EXPECT_EQ(s, asked);
        // Centred in the scroll box when it is smaller than the box.
        const QSize area = f->RdpScrollBox->viewport()->size();
        if (asked.width() < area.width()) {
            EXPECT_EQ(f->wLeft, static_cast<int>(std::nearbyint((area.width() - asked.width()) / 2.0)) - 1);
        }
    }
}

TEST_F(ConsoleX11Test, FlagChangesKeepTheClient) {
    testfake::ScopedScenario scenario("window", {{"HINTS", "1"}});
    TrdpnForm* f = Standalone();
    f->show();
    ASSERT_TRUE(f->Connect());
    const x11::WindowId window = f->MWindowHandle;
    const qint64 pid = f->Client()->Pid();
    // Full screen makes the window frameless and stay on top, the normal state undoes both.
    for (bool maximised : {true, false, true, false}) {
        if (maximised)
            f->showMaximized();
        else
            f->showNormal();
        ASSERT_TRUE(WaitFor([&] { return f->isMaximized() == maximised; }));
        ui::SleepProcessing(100);
        f->Timer1Timer();
        // The tick sets both flags for full screen and clears them for the normal state (the
        // window's state itself is left to the window manager, which this server lacks).
        EXPECT_EQ(f->windowFlags().testFlag(Qt::WindowStaysOnTopHint), maximised);
        EXPECT_EQ(f->windowFlags().testFlag(Qt::FramelessWindowHint), maximised);
        f->DoResize();
        ui::ProcessMessages();
        EXPECT_TRUE(f->Client()->Running());
    }
    EXPECT_TRUE(f->Client()->Running());
    EXPECT_EQ(f->Client()->Pid(), pid);
    EXPECT_EQ(f->MWindowHandle, window);
    EXPECT_TRUE(x11::WindowExists(window));
    EXPECT_EQ(x11::WindowOwnerPid(window), pid);
    const auto runs = scenario.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].WindowDestroyed);
    EXPECT_FALSE(runs[0].Ended());
    // Whatever parents it went through, it sits below our window now.
    EXPECT_EQ(x11::FindOwnedWindow(static_cast<x11::WindowId>(f->winId()), *runs[0].Value("/t:"), pid),
              window);
}

TEST_F(ConsoleX11Test, DockedConsoleMovedToAnotherPageKeepsTheClient) {
    testfake::ScopedScenario scenario("window", {{"HINTS", "1"}});
    QPointer<TrdpnForm> f = Docked();
    ASSERT_TRUE(f->Connect());
    const x11::WindowId window = f->MWindowHandle;
    const qint64 pid = f->Client()->Pid();
    QWidget other;
    auto* layout = new QVBoxLayout(&other);
    other.resize(1000, 760);
    other.show();
    layout->addWidget(f);  // takes it from its page
    f->show();
    ui::SleepProcessing(200);
    f->Timer1Timer();
    EXPECT_TRUE(f->Client()->Running());
    EXPECT_EQ(f->MWindowHandle, window);
    EXPECT_TRUE(x11::WindowExists(window));
    EXPECT_EQ(x11::FindOwnedWindow(static_cast<x11::WindowId>(other.winId()),
                                   *scenario.Runs()[0].Value("/t:"), pid),
              window);
    delete f.data();
}

TEST_F(ConsoleX11Test, TwoQuickPressesSendOneChord) {
    testfake::ScopedScenario scenario("window");
    TrdpnForm* f = Standalone();
    f->show();
    ASSERT_TRUE(f->Connect());
    f->Button4Click();
    f->Button4Click();
    EXPECT_TRUE(WaitFor([&] { return !f->KeyChordRunning(); }));
    const QStringList chord{"press Control_L",   "press Alt_L",   "press Delete",
                            "release Control_L", "release Alt_L", "release Delete"};
    EXPECT_TRUE(WaitFor([&] { return scenario.Runs()[0].Keys.size() >= 6; }));
    ui::SleepProcessing(200 * 4);
    EXPECT_EQ(scenario.Runs()[0].Keys, chord);
}

TEST_F(ConsoleX11Test, LogonRefusedThenTheTypedPasswordConnects) {
    for (const char* code : {"132", "159"}) {
        SCOPED_TRACE(code);
        testfake::ScopedScenario scenario("credentials", {{"EXIT", code}, {"PASSWORD", "right"}});
        TLogonAnswerer answers({TLogonAnswer{"typed", "right"}});
        TrdpnForm* f = Standalone();
        f->show();
        EXPECT_TRUE(f->Connect());
        const auto runs = scenario.Runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].ExitCode, std::stoi(code));
        EXPECT_EQ(runs[1].InputLine(), "right");
        EXPECT_EQ(f->MWindowHandle, runs[1].Window);
        EXPECT_FALSE(f->LogonFailure);
        EXPECT_EQ(answers.Shown.size(), 1u);
    }
}

// Waiting the whole deadline out: the clock may run fast here.
class ConsoleX11WaitTest : public ConsoleX11Test {
protected:
    double ClockScale() const override { return 20; }
};

TEST_F(ConsoleX11WaitTest, SilentClientTakesTheNoWindowPathAndIsEnded) {
    testfake::ScopedScenario scenario("never", {{"IGNORE_TERM", "1"}});
    TLogonAnswerer answers({});
    QPointer<TrdpnForm> f = Docked();
    EXPECT_FALSE(f->Connect());
    const auto runs = scenario.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].TermIgnored);
    EXPECT_FALSE(Alive(runs[0].Pid));  // killed after the TERM it ignored
    EXPECT_TRUE(f->ConnectionError);
    EXPECT_EQ(answers.Shown.size(), 1u);
}

TEST_F(ConsoleX11Test, SecondConnectWhileOneWaitsStartsNothing) {
    testfake::ScopedScenario scenario("window", {{"DELAY_MS", "300"}});
    TrdpnForm* f = Standalone();
    f->show();
    std::optional<bool> inner;
    QTimer::singleShot(50, f, [&] { inner = f->Connect(); });
    EXPECT_TRUE(f->Connect());
    ASSERT_TRUE(inner.has_value());
    EXPECT_FALSE(*inner);
    EXPECT_EQ(scenario.Runs().size(), 1u);
    EXPECT_TRUE(f->Client()->Running());
}

// Whether something listens on a loopback port.
// The loopback address the shadow server of the certificate test binds (with the desktop's port
// 3389), and another one for the closed ports of the list test: the two tests may run at once.
constexpr std::uint32_t ShadowAddress = INADDR_LOOPBACK;      // 127.0.0.1
constexpr std::uint32_t ClosedAddress = INADDR_LOOPBACK + 1;  // 127.0.0.2

bool LoopbackPortOpen(int Port, std::uint32_t Address = ShadowAddress) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port));
    a.sin_addr.s_addr = htonl(Address);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return open;
}

// The loopback console port for this process: two runs of the suite at once (a sanitizer tree's
// beside the plain one) would otherwise serve each other's client. Held until the scope ends;
// Held() is false when the other run kept it past a minute.
class TConsolePortLock {
public:
    TConsolePortLock() {
        FFd = ::open("/tmp/orrin-tests-loopback-3389.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        for (int i = 0; FFd >= 0 && i < 600 && !FHeld; ++i) {
            FHeld = ::flock(FFd, LOCK_EX | LOCK_NB) == 0;
            if (!FHeld) ::usleep(100000);
        }
    }
    ~TConsolePortLock() {
        if (FFd >= 0) ::close(FFd);  // releases the lock
    }
    TConsolePortLock(const TConsolePortLock&) = delete;
    TConsolePortLock& operator=(const TConsolePortLock&) = delete;
    bool Held() const { return FHeld; }

private:
    int FFd = -1;
    bool FHeld = false;
};

// The real client takes our lists: against a closed loopback port it fails to connect (147),
// never at parsing them (128).
TEST_F(ConsoleX11Test, RealClientTakesOurLists) {
    const QString real = QStringLiteral("/usr/bin/xfreerdp");
    if (!QFile::exists(real)) GTEST_SKIP() << "no xfreerdp at " << real.toStdString();
    SetClient(real);
    struct ListCase {
        const char* Name;
        bool Machine;
        int Port;
    };
    for (const ListCase& c : {ListCase{"machine", true, 1}, ListCase{"desktop", false, 3389}}) {
        SCOPED_TRACE(c.Name);
        if (LoopbackPortOpen(c.Port, ClosedAddress)) {
            std::cerr << "port " << c.Port << " of 127.0.0.2 is open: the " << c.Name
                      << " list is not tried\n";
            continue;
        }
        TLogonAnswerer answers({});
        TrdpnForm* f = Standalone();
        f->RDPHost = QStringLiteral("127.0.0.2");
        f->IsVirtualMachine = c.Machine;
        f->RDPPort = QString::number(c.Port);
        f->show();
        EXPECT_FALSE(f->Connect());
        ASSERT_NE(f->Client(), nullptr);
        ASSERT_TRUE(f->Client()->Finished()) << f->Client()->StandardError().toStdString();
        EXPECT_EQ(f->Client()->ExitCode(), 147) << f->Client()->StandardError().toStdString();
    }
}

// A shadow server of the private display on loopback, with a certificate of its own config folder.
class TShadowServer {
public:
    explicit TShadowServer(const QString& ConfigFolder) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigFolder);
        env.insert(QStringLiteral("HOME"), ConfigFolder);
        FProcess.setProcessEnvironment(env);
        FProcess.setStandardOutputFile(QProcess::nullDevice());
        FProcess.setStandardErrorFile(QProcess::nullDevice());
        FProcess.start(QStringLiteral("/usr/bin/freerdp-shadow-cli"),
                       {QStringLiteral("/port:3389"), QStringLiteral("/bind-address:127.0.0.1"),
                        QStringLiteral("/sec:tls"), QStringLiteral("-auth")});
        FProcess.waitForStarted(5000);
    }
    ~TShadowServer() {
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    QProcess FProcess;
};

// The real client against a real server: our desktop list embeds its window, sized as the server
// asks; once the server's certificate changed, the connection is refused and explained.
TEST_F(ConsoleX11Test, RealClientEmbedsAndRefusesAChangedCertificate) {
    const QString real = QStringLiteral("/usr/bin/xfreerdp");
    if (!QFile::exists(real) || !QFile::exists(QStringLiteral("/usr/bin/freerdp-shadow-cli")))
        GTEST_SKIP() << "no xfreerdp or no freerdp-shadow-cli";
    const TConsolePortLock portLock;
    if (!portLock.Held()) GTEST_SKIP() << "another run of this test kept loopback port 3389";
    if (LoopbackPortOpen(3389)) GTEST_SKIP() << "loopback port 3389 is taken";
    SetClient(real);
    const QString serverA = Dir.filePath(QStringLiteral("server-a")),
                  serverB = Dir.filePath(QStringLiteral("server-b"));
    QDir().mkpath(serverA);
    QDir().mkpath(serverB);
    TLogonAnswerer answers({});
    TrdpnForm* f = Standalone();
    f->RDPHost = QStringLiteral("127.0.0.1");
    f->IsVirtualMachine = false;
    f->RDPUser.clear();
    f->RDPPassWord.clear();
    f->show();
    {
        TShadowServer server(serverA);
        if (!WaitFor([] { return LoopbackPortOpen(3389); }))
            GTEST_SKIP() << "the shadow server did not listen";
        ASSERT_TRUE(f->Connect()) << f->Client()->StandardError().toStdString();
        EXPECT_EQ(x11::WindowOwnerPid(f->MWindowHandle), f->Client()->Pid());
        // The server may keep a desktop size of its own: the window is laid out at that size.
        const x11::SizeHints hints = x11::NormalHints(f->MWindowHandle);
        const QSize served =
            !hints.Min.isEmpty() && hints.Min == hints.Max ? hints.Min : x11::WindowSize(f->MWindowHandle);
        ASSERT_FALSE(served.isEmpty());
        for (int tick = 0; tick < 3; ++tick) f->Timer1Timer();
        EXPECT_EQ(QSize(f->wWidth, f->wHeight), served);
        EXPECT_EQ(x11::WindowSize(f->MWindowHandle), served);
        QFile pins(Dir.filePath(QStringLiteral("config/freerdp/known_hosts2")));
        ASSERT_TRUE(pins.open(QIODevice::ReadOnly));
        EXPECT_TRUE(pins.readAll().startsWith("127.0.0.1 3389 "));
        f->close();
        EXPECT_FALSE(f->Client()->Running());
    }
    Ui->Clear();
    TShadowServer server(serverB);
    ASSERT_TRUE(WaitFor([] { return LoopbackPortOpen(3389); }));
    EXPECT_FALSE(f->Connect());
    EXPECT_EQ(f->windowTitle(),
              QStringLiteral("Disconnected! Error: the certificate of 127.0.0.1:3389 changed"));
    ASSERT_EQ(Ui->Calls().size(), 1u);
    EXPECT_TRUE(Ui->Calls()[0].Text.contains(QStringLiteral("known_hosts2")));
    EXPECT_TRUE(answers.Shown.empty());
    EXPECT_EQ(f->MWindowHandle, 0u);
}

}  // namespace
