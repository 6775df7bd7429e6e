// The console client process, run on the fake client (no X display needed): its arguments and
// standard input as the child sees them, its end, ending it (also when it ignores TERM), its
// session, and its end with a parent that dies.
#include "platform/local/ClientProcess.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Wait.h"
#include "tests/fixtures/fakerdp/FakeRdpRecord.h"
#include "tests/fixtures/x11/XvfbServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <sys/wait.h>
#include <cerrno>
#include <csignal>

namespace {

constexpr std::int64_t ClientDeadlineMs = 10000;  // real time: the fake client is not scaled

const QString Fake = testx::FakeClientPath();

// Reaped: no zombie of ours is left under that pid (asked without reaping it). A signal probe would not
// do: the number may meanwhile name another process or a thread.
bool Reaped(qint64 Pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(Pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

bool WaitFor(const std::function<bool()>& Condition) {
    return ui::WaitUntil(Condition, ClientDeadlineMs, 5);
}

TEST(ClientProcess, ArgumentsArriveAsTheyWereGiven) {
    testfake::ScopedScenario scenario("exit", {{"EXIT", "0"}});
    const QStringList args = {
        "/v:host1",  "/t:two words", "/u:\"double\" 'single'", "/t:$(touch x); `y` | z > w",
        "/u:üser €", "/u:"};
    local::ClientProcess client;
    ASSERT_TRUE(client.Start(Fake, args)) << client.ErrorText().toStdString();
    const qint64 pid = client.StartedPid();
    ASSERT_TRUE(WaitFor([&] { return client.Finished(); }));
    EXPECT_EQ(client.ExitCode(), 0);
    EXPECT_EQ(client.Arguments(), args);
    ASSERT_TRUE(scenario.RunOf(pid).has_value());
    EXPECT_EQ(scenario.RunOf(pid)->Arguments, args);
}

struct InputCase {
    const char* Name;
    std::optional<QString> Line;
    QByteArray Received;
};
void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.Name;
}
class ClientInput : public testing::TestWithParam<InputCase> {};

// The child reads the line and then end-of-file, so a client that asks for more never waits.
TEST_P(ClientInput, TheChildReadsTheLineAndThenTheEnd) {
    const InputCase& c = GetParam();
    testfake::ScopedScenario scenario("exit", {{"EXIT", "0"}});
    local::ClientProcess client;
    ASSERT_TRUE(client.Start(Fake, {"/v:host1", "/from-stdin"}, c.Line));
    const qint64 pid = client.StartedPid();
    ASSERT_TRUE(WaitFor([&] { return client.Finished(); }));
    const auto run = scenario.RunOf(pid);
    ASSERT_TRUE(run && run->Input);
    EXPECT_EQ(*run->Input, c.Received);
    EXPECT_TRUE(run->InputEnded);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ClientInput,
    testing::Values(InputCase{"BlanksAndQuotes", QString("p w\"'$x;"), "p w\"'$x;\n"},
                    InputCase{"NonAscii", QString::fromUtf8("pä€"), "p\xc3\xa4\xe2\x82\xac\n"},
                    InputCase{"EmptyLine", QString(""), "\n"}, InputCase{"NoLine", std::nullopt, ""}),
    [](const auto& i) { return std::string(i.param.Name); });

// A line break would hand the child a second line: nothing starts.
TEST(ClientProcess, RefusesALineWithALineBreak) {
    for (const char* line : {"pw\nmore", "pw\r", "\n"}) {
        SCOPED_TRACE(line);
        testfake::ScopedScenario scenario("exit", {{"EXIT", "0"}});
        local::ClientProcess client;
        EXPECT_FALSE(client.Start(Fake, {"/v:host1", "/from-stdin"}, QString(line)));
        EXPECT_FALSE(client.ErrorText().isEmpty());
        EXPECT_FALSE(client.Running());
        EXPECT_EQ(client.Pid(), 0);
        EXPECT_TRUE(scenario.Runs().empty());
    }
}

TEST(ClientProcess, AMissingProgramDoesNotStart) {
    local::ClientProcess client;
    EXPECT_FALSE(client.Start("/nonexistent/rdp", {"/v:host1"}));
    EXPECT_FALSE(client.ErrorText().isEmpty());
    EXPECT_FALSE(client.Running());
    EXPECT_FALSE(client.Finished());
    EXPECT_EQ(client.Pid(), 0);
}

class ClientExit : public testing::TestWithParam<int> {};

TEST_P(ClientExit, TheExitCodeIsKept) {
    testfake::ScopedScenario scenario("exit", {{"EXIT", QString::number(GetParam())}});
    local::ClientProcess client;
    ASSERT_TRUE(client.Start(Fake, {"/v:host1"}));
    const qint64 pid = client.StartedPid();
    ASSERT_TRUE(WaitFor([&] { return client.Finished(); }));
    EXPECT_FALSE(client.Running());
    EXPECT_EQ(client.ExitCode(), GetParam());
    EXPECT_EQ(client.Pid(), 0);
    EXPECT_TRUE(Reaped(pid));
}

INSTANTIATE_TEST_SUITE_P(Codes, ClientExit, testing::Values(0, 132, 147, 159));

TEST(ClientProcess, KeepsWhatTheChildWroteToStandardError) {
    testfake::ScopedScenario scenario("cert-changed");
    local::ClientProcess client;
    ASSERT_TRUE(client.Start(Fake, {"/v:host1", "/port:2179"}));
    ASSERT_TRUE(WaitFor([&] { return client.Finished(); }));
    EXPECT_EQ(client.ExitCode(), 143);
    EXPECT_TRUE(client.StandardError().contains("The host key for host1:2179 has changed"))
        << client.StandardError().toStdString();
}

struct TerminateCase {
    const char* Name;
    bool IgnoresTerm;
};
class ClientTerminate : public testing::TestWithParam<TerminateCase> {};

// TERM first; KILL only for a child still there after 2 s of the (scaled) clock; reaped in
// both cases.
TEST_P(ClientTerminate, EndsTheChildAndReapsIt) {
    const TerminateCase& c = GetParam();
    ui::ScopedClockScale scale(10);
    testfake::ScopedScenario scenario("never", {{"IGNORE_TERM", c.IgnoresTerm ? "1" : "0"}});
    local::ClientProcess client;
    ASSERT_TRUE(client.Start(Fake, {"/v:host1"}));
    const qint64 pid = client.StartedPid();
    ASSERT_TRUE(WaitFor([&] { return scenario.RunOf(pid).has_value(); }));  // TERM handled now

    const std::int64_t start = ui::TickCount();
    client.Terminate();
    const std::int64_t took = ui::TickCount() - start;

    EXPECT_FALSE(client.Running());
    EXPECT_TRUE(client.Finished());
    EXPECT_TRUE(Reaped(pid));
    const testfake::Run run = scenario.RunOf(pid).value();
    if (c.IgnoresTerm) {
        EXPECT_TRUE(run.TermIgnored);
        EXPECT_FALSE(run.Ended());  // KILL leaves no record
        EXPECT_GE(took, 2000);
        EXPECT_EQ(client.ExitCode(), -1);
    } else {
        EXPECT_EQ(run.Signal, SIGTERM);
        EXPECT_LT(took, 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Children, ClientTerminate,
                         testing::Values(TerminateCase{"HonoursTerm", false},
                                         TerminateCase{"IgnoresTerm", true}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST(ClientProcess, AStartEndsTheRunningChildFirst) {
    testfake::ScopedScenario scenario("never");
    local::ClientProcess client;
    ASSERT_TRUE(client.Start(Fake, {"/v:first"}));
    const qint64 first = client.StartedPid();
    ASSERT_TRUE(WaitFor([&] { return scenario.RunOf(first).has_value(); }));
    ASSERT_TRUE(client.Start(Fake, {"/v:second"}));
    EXPECT_NE(client.Pid(), first);
    EXPECT_TRUE(Reaped(first));
    EXPECT_EQ(scenario.RunOf(first)->Signal, SIGTERM);
    EXPECT_TRUE(client.Running());
}

// A session of its own: no terminal of ours, and no signal sent to our process group reaches it.
TEST(ClientProcess, TheChildLeadsASessionOfItsOwn) {
    testfake::ScopedScenario scenario("never");
    local::ClientProcess client;
    ASSERT_TRUE(client.Start(Fake, {"/v:host1"}));
    QFile stat(QStringLiteral("/proc/%1/stat").arg(client.Pid()));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis: state, ppid, pgrp, session.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    ASSERT_GE(fields.size(), 4);
    EXPECT_EQ(fields[3].toLongLong(), client.Pid());
    EXPECT_EQ(fields[1].toLongLong(), getpid());
}

TEST(ClientProcess, TheChildEndsWithItsParent) {
    testfake::ScopedScenario scenario("never");
    QProcess parent;
    parent.start(QStringLiteral(CLIENT_PARENT_HELPER_PATH), {Fake, "/v:host1"});
    ASSERT_TRUE(parent.waitForFinished(static_cast<int>(ClientDeadlineMs)));
    bool ok = false;
    const qint64 pid = parent.readAllStandardOutput().trimmed().toLongLong(&ok);
    ASSERT_TRUE(ok && pid > 0) << parent.readAllStandardError().toStdString();
    ASSERT_TRUE(WaitFor([&] {
        const auto run = scenario.RunOf(pid);
        return run && run->Ended();
    }));
    EXPECT_EQ(scenario.RunOf(pid)->Signal, SIGTERM);
}

}  // namespace
