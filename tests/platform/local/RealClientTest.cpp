// The display layer and the client process with the real console client against the shadow
// server on loopback: the client's window is found below ours by its title and the owner the X
// server records (our child itself, not a helper of it), and a changed server certificate ends
// the client as the fake client mimics it. Skipped, saying why, without Xvfb, the client or the
// server.
#include "platform/local/ClientProcess.h"
#include "platform/local/X11Windows.h"
#include "platform/ui/Wait.h"
#include "tests/fixtures/x11/ShadowServer.h"
#include "tests/fixtures/x11/XTestMain.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>

#include <memory>

namespace {

constexpr std::int64_t ConnectDeadlineMs = 30000;  // real time: a real connection

// Sets an environment variable for a scope (the client inherits ours).
class ScopedEnv {
public:
    ScopedEnv(const char* Name, const QByteArray& Value) : FName(Name) {
        FHad = qEnvironmentVariableIsSet(Name);
        FOld = qgetenv(Name);
        qputenv(Name, Value);
    }
    ~ScopedEnv() {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    const char* FName;
    bool FHad = false;
    QByteArray FOld;
};

class RealClient : public testing::Test {
protected:
    void SetUp() override {
        TESTX_REQUIRE_X();
        Client = testx::FindProgram("xfreerdp");
        if (Client.isEmpty()) GTEST_SKIP() << "xfreerdp is not installed";
        if (testx::FindProgram("freerdp-shadow-cli").isEmpty())
            GTEST_SKIP() << "freerdp-shadow-cli is not installed";
        ASSERT_TRUE(Folders.isValid());
        Port = testx::FreeLoopbackPort();
        ASSERT_GT(Port, 0);
        Container = std::make_unique<QWidget>();
        Container->resize(900, 700);
        Container->show();
        ASSERT_TRUE(ui::WaitUntil([] { return x11::Available(); }, ConnectDeadlineMs));
    }

    // The list as the console sends it for a host's desktop; the standard input holds nothing.
    QStringList Arguments(const QString& Title) const {
        return {"+clipboard",  "/t:" + Title, "/v:127.0.0.1",
                "/w:800",      "/h:600",      "/port:" + QString::number(Port),
                "/from-stdin", "/cert:tofu",  "/parent-window:" + QString::number(Container->winId())};
    }

    QString Client;
    int Port = 0;
    QTemporaryDir Folders;
    std::unique_ptr<QWidget> Container;
};

TEST_F(RealClient, EmbedsBelowOursAndRefusesAChangedCertificate) {
    ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(Folders.filePath("client")));
    ScopedEnv home("HOME", QFile::encodeName(Folders.filePath("client")));
    local::ClientProcess process;
    {
        testx::ShadowServer server(testx::XDisplay(), Port, Folders.filePath("server-1"));
        if (!server.Running()) GTEST_SKIP() << server.Why().toStdString();
        const QString title = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(process.Start(Client, Arguments(title), std::nullopt));
        x11::WindowId window = 0;
        ASSERT_TRUE(ui::WaitUntil(
            [&] {
                window = x11::FindOwnedWindow(Container->winId(), title, process.Pid());
                return window != 0 || !process.Running();
            },
            ConnectDeadlineMs))
            << "no window";
        ASSERT_NE(window, 0u) << "ended with " << process.ExitCode() << ": "
                              << process.StandardError().toStdString();
        EXPECT_EQ(x11::WindowOwnerPid(window), process.Pid());
        const x11::SizeHints hints = x11::NormalHints(window);
        EXPECT_FALSE(hints.Min.isEmpty());
        EXPECT_EQ(hints.Min, hints.Max);
        process.Terminate();
        EXPECT_TRUE(ui::WaitUntil([&] { return !x11::WindowExists(window); }, ConnectDeadlineMs));
    }

    // Another server on the same address, with a certificate of its own.
    testx::ShadowServer other(testx::XDisplay(), Port, Folders.filePath("server-2"));
    if (!other.Running()) GTEST_SKIP() << other.Why().toStdString();
    const QString title = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(process.Start(Client, Arguments(title), std::nullopt));
    ASSERT_TRUE(ui::WaitUntil([&] { return process.Finished(); }, ConnectDeadlineMs));
    EXPECT_EQ(process.ExitCode(), 143);
    EXPECT_TRUE(process.StandardError().contains(
        QStringLiteral("The host key for 127.0.0.1:%1 has changed").arg(Port).toUtf8()))
        << process.StandardError().toStdString();
}

}  // namespace
