// Faults on demand: slow calls in scaled time, calls that hang until released from another thread
// (and never hang past the world), methods returning a given code, errors narrowed by class and
// method, refused namespaces.
#include "SimTest.h"

#include <future>
#include <thread>

namespace {

using simtest::FailureOf;

// Faults are set on Host only. Other has the same account and serves as the control that must keep
// answering.
class Faults : public simtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        Host = World->AddComputer("HV1", "admin", "pw");
        Other = World->AddComputer("HV2", "admin", "pw");
    }
    // Opens a new connection on each call, and connections are subject to faults too. Tests that
    // need a working connection therefore take one before they set the fault.
    wmi::Services Cim(const QString& server = "HV1") { return Connect(server, "root\\cimv2", "admin", "pw"); }

    std::shared_ptr<hostsim::Computer> Host, Other;
};

TEST_F(Faults, SlowCallsWaitInScaledTime) {
    ui::SetClockScale(1000);
    auto s = Cim();
    Host->GetFaults().SetSlow(30000);  // 30 scaled seconds: 30 ms of real time
    // TickCount runs in scaled time, so the waits below are compared with 30000 and not with the
    // 30 ms that really pass.
    const qint64 start = ui::TickCount();
    s.ExecQuery("SELECT * FROM Win32_OperatingSystem");
    EXPECT_GE(ui::TickCount() - start, 30000);
    const qint64 connectStart = ui::TickCount();
    Cim();
    EXPECT_GE(ui::TickCount() - connectStart, 30000);  // connections too
    Host->GetFaults().SetSlow(0);
}

TEST_F(Faults, HangingCallWaitsForReleaseWithoutBlockingOthers) {
    auto s = Cim();
    Host->GetFaults().SetHang({"Win32_OperatingSystem", ""});
    // The query blocks its thread, so it runs on another one while this thread checks what still
    // works.
    auto pending = std::async(
        std::launch::async, [&] { return s.ExecQuery("SELECT Caption FROM Win32_OperatingSystem").Count(); });
    // Waits until the call is really held. Without this the checks below could run before the
    // query has reached the fault, and would prove nothing.
    ASSERT_TRUE(Host->GetFaults().WaitForWaiting(1));
    // Another class of the same computer, and another computer, still answer.
    EXPECT_EQ(s.ExecQuery("SELECT Name FROM Win32_ComputerSystem").Count(), 1);
    EXPECT_EQ(Cim("HV2").ExecQuery("SELECT Caption FROM Win32_OperatingSystem").Count(), 1);
    // A zero wait only polls: timeout means that the query is still held after the other calls
    // have been answered.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    std::thread releaser([&] { Host->GetFaults().Release(); });
    releaser.join();
    EXPECT_EQ(pending.get(), 1);
    EXPECT_EQ(Host->GetFaults().Waiting(), 0);
    EXPECT_EQ(s.ExecQuery("SELECT Caption FROM Win32_OperatingSystem").Count(), 1);  // released for good
}

TEST_F(Faults, UninstallingTheWorldReleasesHangsForever) {
    auto s = Cim();
    // With no scope given the hang covers every call to the computer, so the connection had to be
    // made above.
    Host->GetFaults().SetHang();
    auto pending = std::async(std::launch::async, [&] {
        return FailureOf([&] { s.ExecQuery("SELECT * FROM Win32_Processor"); }).Code;
    });
    ASSERT_TRUE(Host->GetFaults().WaitForWaiting(1));
    hostsim::UninstallWorld();
    // FailureOf gives code 0 when nothing was thrown: the held query ends normally once the world
    // is uninstalled, because World and Host still keep the computer alive.
    EXPECT_EQ(pending.get(), 0u);
    // A hang set after the uninstall holds nobody. If it did, a thread that comes late could wait
    // with no one left to release it.
    Host->GetFaults().SetHang();
    EXPECT_EQ(s.ExecQuery("SELECT * FROM Win32_Processor").Count(), 2);  // no longer hangs
}

TEST_F(Faults, DestroyingTheWorldReleasesHangingConnections) {
    Host->GetFaults().SetHang();
    auto pending = std::async(std::launch::async, [&] { return FailureOf([&] { Cim(); }).Code; });
    ASSERT_TRUE(Host->GetFaults().WaitForWaiting(1));
    hostsim::UninstallWorld();
    World.reset();
    const auto code = pending.get();
    // Two outcomes are right, depending on which thread is faster: the released connection either
    // finishes, or finds its world gone and reports the server as unavailable. What matters is
    // that get() returns.
    EXPECT_TRUE(code == 0 || code == wmi::codes::RpcUnavailable);
}

TEST_F(Faults, MethodReturnsTheGivenCodeWithoutRunningIt) {
    // The code comes back as ReturnValue and is not thrown. The missing key afterwards shows that
    // the method's own code was skipped, and after Clear() the same call with the same parameters
    // succeeds.
    Host->GetFaults().SetMethodResult({"StdRegProv", "CreateKey"}, 5);
    auto s = Cim();
    auto in = InParams(s, "StdRegProv", "CreateKey");
    in.SetValue("sSubKeyName", "SOFTWARE\\Faulty");
    EXPECT_EQ(s.ExecMethod("StdRegProv", "CreateKey", in).Value("ReturnValue").ToInt(), 5);
    EXPECT_FALSE(Host->GetRegistry().KeyExists(hostsim::reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Faulty"));
    Host->GetFaults().Clear();
    EXPECT_EQ(s.ExecMethod("StdRegProv", "CreateKey", in).Value("ReturnValue").ToInt(), 0);
}

// One fault scope and, for four probes, whether each must fail: a query of the operating system, a
// get of the computer system, a method call and a new connection.
struct ErrorCase {
    const char* Name;
    hostsim::FaultScope Scope;
    bool QueryOsFails, QueryCsFails, CallFails, ConnectFails;
};
// Lets the test framework print the case's name in its messages in place of the raw bytes of the
// struct.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.Name;
}

class ErrorFaults : public Faults, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorFaults, HitOnlyTheirScope) {
    const ErrorCase& c = GetParam();
    // Connected before the fault is set, since the "Everything" case makes new connections fail as
    // well.
    auto s = Cim();
    Host->GetFaults().SetError(c.Scope, wmi::codes::Failed);
    auto code = [](bool fails) { return fails ? wmi::codes::Failed : 0u; };
    EXPECT_EQ(FailureOf([&] { s.ExecQuery("SELECT * FROM Win32_OperatingSystem"); }).Code,
              code(c.QueryOsFails));
    EXPECT_EQ(FailureOf([&] { s.Get("Win32_ComputerSystem.Name=\"HV1\""); }).Code, code(c.QueryCsFails));
    // EnumKey gets no parameters. That is enough here, because only a thrown error counts and the
    // return value is not looked at.
    EXPECT_EQ(FailureOf([&] { s.ExecMethod("StdRegProv", "EnumKey"); }).Code, code(c.CallFails));
    EXPECT_EQ(FailureOf([&] { Cim(); }).Code, code(c.ConnectFails));
    EXPECT_EQ(FailureOf([&] { Cim("HV2").ExecQuery("SELECT * FROM Win32_OperatingSystem"); }).Code, 0u);
}

// A fault on a base class also hits classes derived from it: Win32_ComputerSystem derives from
// CIM_UnitaryComputerSystem. A fault on DeleteKey touches none of the four probes, and faults with
// a class or method leave connections alone.
INSTANTIATE_TEST_SUITE_P(
    Scopes, ErrorFaults,
    testing::Values(
        ErrorCase{"Everything", {}, true, true, true, true},
        ErrorCase{"OneClass", {"Win32_OperatingSystem", ""}, true, false, false, false},
        ErrorCase{"BaseClassCoversDerived", {"CIM_UnitaryComputerSystem", ""}, false, true, false, false},
        ErrorCase{"OneMethod", {"StdRegProv", "EnumKey"}, false, false, true, false},
        ErrorCase{"OtherMethod", {"StdRegProv", "DeleteKey"}, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Faults, RefusedNamespaceFailsTheConnection) {
    Host->GetFaults().RefuseNamespace("root\\default");
    // The namespace is matched without regard to case or a leading backslash, so this spelling is
    // refused like root\default. Other namespaces of the computer stay open.
    EXPECT_EQ(FailureOf([&] { Connect("HV1", "\\ROOT\\Default", "admin", "pw"); }).Code,
              wmi::codes::AccessDeniedWbem);
    EXPECT_EQ(FailureOf([&] { Cim(); }).Code, 0u);
}

}  // namespace
