// The X display layer against a private X server and the fake console client: finding a
// client's window by title and owner (never a decoy's), its size and hints, sizing and focusing
// it, windows that vanish between calls, and the key chord as the client receives it.
#include "platform/local/ClientProcess.h"
#include "platform/local/KeyInput.h"
#include "platform/local/X11Windows.h"
#include "platform/ui/Wait.h"
#include "tests/fixtures/fakerdp/FakeRdpRecord.h"
#include "tests/fixtures/x11/XTestMain.h"
#include "tests/fixtures/x11/XvfbServer.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QUuid>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

namespace {

// Deadlines for the fake client, which runs on real time; generous, never waited out when the
// client does what it should.
constexpr std::int64_t ClientDeadlineMs = 10000;

// A shown native window of ours, as the console's container is, and the fake client started under
// it with a fresh title.
class XWindows : public testing::Test {
protected:
    void SetUp() override {
        TESTX_REQUIRE_X();
        Container = std::make_unique<QWidget>();
        Container->resize(1000, 800);
        Container->show();
        Parent = Container->winId();
        ASSERT_TRUE(ui::WaitUntil([] { return x11::Available(); }, ClientDeadlineMs));
        Title = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    void TearDown() override {
        Client.Terminate();
        for (const auto& decoy : Scenario ? Scenario->Runs("decoy") : std::vector<testfake::Run>{})
            if (decoy.Pid > 0) kill(static_cast<pid_t>(decoy.Pid), SIGTERM);
    }

    // Starts the fake client in Name's scenario and waits for its window (and the decoy's).
    void StartClient(const QString& Name, const std::map<QString, QString>& Options = {}) {
        Client.Terminate();
        Scenario.reset();  // the previous one puts the environment back first
        Scenario = std::make_unique<testfake::ScopedScenario>(Name, Options);
        ASSERT_TRUE(Client.Start(testx::FakeClientPath(), {"/t:" + Title, "/v:host1", "/w:800", "/h:600",
                                                           "/parent-window:" + QString::number(Parent)}))
            << Client.ErrorText().toStdString();
        ASSERT_TRUE(ui::WaitUntil([this] { return ClientRun().Window != 0; }, ClientDeadlineMs));
        ClientWindow = ClientRun().Window;
    }
    testfake::Run ClientRun() const { return Scenario->RunOf(Client.Pid()).value_or(testfake::Run{}); }

    std::unique_ptr<QWidget> Container;
    x11::WindowId Parent = 0, ClientWindow = 0;
    QString Title;
    local::ClientProcess Client;
    std::unique_ptr<testfake::ScopedScenario> Scenario;
};

TEST_F(XWindows, FindsTheClientsWindowByTitleAndOwner) {
    StartClient("window");
    const qint64 pid = Client.Pid();
    EXPECT_EQ(x11::WindowOwnerPid(ClientWindow), pid);
    EXPECT_EQ(x11::FindOwnedWindow(Parent, Title, pid), ClientWindow);

    struct Miss {
        const char* Name;
        x11::WindowId Parent;
        QString Title;
        qint64 Pid;
    };
    const Miss misses[] = {
        {"another title", Parent, Title + "x", pid},
        {"another owner", Parent, Title, pid + 1},
        {"no owner", Parent, Title, 0},
        {"below another window", ClientWindow, Title, pid},
        {"no parent", 0, Title, pid},
    };
    for (const Miss& m : misses) EXPECT_EQ(x11::FindOwnedWindow(m.Parent, m.Title, m.Pid), 0u) << m.Name;
}

// The decoy opens its window first, with the client's title under the same parent, and claims the
// client's pid in _NET_WM_PID: only the server's record of the connection tells them apart.
TEST_F(XWindows, NeverTakesADecoysWindow) {
    StartClient("decoy");
    const auto decoys = Scenario->Runs("decoy");
    ASSERT_EQ(decoys.size(), 1u);
    const testfake::Run& decoy = decoys.front();
    ASSERT_NE(decoy.Window, 0u);
    EXPECT_EQ(decoy.Parent, Parent);

    EXPECT_EQ(x11::FindOwnedWindow(Parent, Title, Client.Pid()), ClientWindow);
    EXPECT_EQ(x11::WindowOwnerPid(decoy.Window), decoy.Pid);
    EXPECT_NE(x11::WindowOwnerPid(decoy.Window), Client.Pid());
}

TEST_F(XWindows, ReadsTheSizeHints) {
    struct Case {
        const char* Name;
        std::map<QString, QString> Options;
        QSize Min, Max;
    };
    const Case cases[] = {
        {"fixed size", {{"HINTS", "1"}}, QSize(800, 600), QSize(800, 600)},
        {"no hints", {}, QSize(), QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartClient("window", c.Options);
        const x11::SizeHints hints = x11::NormalHints(ClientWindow);
        EXPECT_EQ(hints.Min, c.Min);
        EXPECT_EQ(hints.Max, c.Max);
        EXPECT_EQ(x11::WindowSize(ClientWindow), QSize(800, 600));
    }
}

TEST_F(XWindows, SizesAndFocusesTheWindow) {
    StartClient("window");
    ASSERT_TRUE(x11::MoveResizeWindow(ClientWindow, 10, 20, 640, 480));
    EXPECT_EQ(x11::WindowSize(ClientWindow), QSize(640, 480));
    ASSERT_TRUE(ui::WaitUntil([this] { return !ClientRun().Sizes.empty(); }, ClientDeadlineMs));
    EXPECT_EQ(ClientRun().Sizes.back(), QSize(640, 480));
    EXPECT_TRUE(x11::FocusWindow(ClientWindow));
}

// A window whose owner is gone, or that never was, answers "none" to every call, and the test
// process lives on (Xlib's own handler would have ended it at the first error).
TEST_F(XWindows, AVanishedWindowAnswersNone) {
    StartClient("window");
    const x11::WindowId gone = ClientWindow;
    Client.Terminate();
    ASSERT_TRUE(ui::WaitUntil([gone] { return !x11::WindowExists(gone); }, ClientDeadlineMs));

    const x11::WindowId ids[] = {gone, 0x7ffffff0, 0};
    for (x11::WindowId id : ids) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(x11::WindowExists(id));
        EXPECT_EQ(x11::WindowOwnerPid(id), 0);
        EXPECT_TRUE(x11::WindowSize(id).isEmpty());
        EXPECT_TRUE(x11::NormalHints(id).Min.isEmpty());
        EXPECT_FALSE(x11::MoveResizeWindow(id, 0, 0, 10, 10));
        EXPECT_FALSE(x11::FocusWindow(id));
        EXPECT_EQ(x11::FindOwnedWindow(id, Title, 1), 0u);
    }
}

TEST_F(XWindows, TheKeyChordArrivesAsSixEventsInOrder) {
    StartClient("window");
    ASSERT_TRUE(x11::FocusWindow(ClientWindow));
    // From a worker, as the console sends it, while the UI thread goes on using the display.
    std::atomic<int> sent{-1};
    std::thread worker([&sent] { sent = x11::SendCtrlAltDel() ? 1 : 0; });
    ASSERT_TRUE(
        ui::WaitUntil([&] { return x11::WindowExists(ClientWindow) && sent >= 0; }, ClientDeadlineMs, 1));
    worker.join();
    EXPECT_EQ(sent, 1);
    ASSERT_TRUE(ui::WaitUntil([this] { return ClientRun().Keys.size() >= 6; }, ClientDeadlineMs));
    EXPECT_EQ(ClientRun().Keys, QStringList({"press Control_L", "press Alt_L", "press Delete",
                                             "release Control_L", "release Alt_L", "release Delete"}));
}

}  // namespace
