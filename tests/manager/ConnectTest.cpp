// Connecting a host: the generation and namespace chosen, the discovered data, the first summary,
// and the state a failure leaves.
#include "EngineTest.h"

using namespace enginetest;
using hostsim::virt::MachineState;

namespace {

struct GenerationCase {
    const char* Name;
    const char* OsVersion;
    TWMIVersionType Version;
    const char* Namespace;
};
void PrintTo(const GenerationCase& c, std::ostream* os) {
    *os << c.Name;
}

class ConnectGeneration : public EngineTest, public testing::WithParamInterface<GenerationCase> {};

TEST_P(ConnectGeneration, ChoosesTheGenerationAndReadsEveryMachine) {
    const auto& c = GetParam();
    AddHost("HV1", QString::fromLatin1(c.OsVersion),
            {Vm("web"), Vm("db", MachineState::Off), Vm("mail", MachineState::Saved)});
    auto host = AddServer("HV1");
    int updates = 0;
    Kessavar().OnMachinesUpdated = [&](const std::shared_ptr<THyperVServerItem>& h) {
        EXPECT_EQ(h, host);
        ++updates;
    };

    EXPECT_EQ(host->ConnectInt(), ssConnected) << host->ConnectError.toStdString();
    EXPECT_TRUE(host->Active);
    EXPECT_EQ(host->ServerVersion(), c.Version);
    EXPECT_EQ(host->StringVMIPath, QString::fromLatin1(c.Namespace));
    EXPECT_EQ(host->OperatingSystemVersion, QString::fromLatin1(c.OsVersion));
    EXPECT_EQ(host->OperatingSystem, "Microsoft Windows Server Datacenter");
    EXPECT_EQ(host->CSName, "HV1");
    EXPECT_EQ(host->DNShostname, "HV1");
    EXPECT_EQ(host->DNSDomainSuffix, "corp.test");  // the first of two, trimmed
    EXPECT_EQ(host->ServerMemory, 96 * 1024);       // above 4 GB
    EXPECT_TRUE(host->LastBootTime.isValid());
    EXPECT_TRUE(host->ConnectTime.isValid());
    EXPECT_TRUE(host->ConnectError.isEmpty());
    EXPECT_EQ(updates, 1);

    // The connection's own read is the short query: names, states and up times.
    EXPECT_EQ(MachineNames(host), QStringList({"db", "mail", "web"}));
    auto web = MachineNamed(host, "web");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->EnabledStateAsString(), "Running");
    EXPECT_GT(web->Uptime, 0);
    EXPECT_EQ(web->CPUCount, 0);

    // The host thread's first machine poll reads the summaries.
    Poll(host);
    EXPECT_EQ(MachineNames(host), QStringList({"db", "mail", "web"}));
    EXPECT_EQ(MachineNamed(host, "web"), web);
    EXPECT_EQ(web->CPUCount, 2);
    EXPECT_EQ(web->Memory, 2048);  // the machine's static memory, all in use
    EXPECT_GT(web->Uptime, 0);
    EXPECT_EQ(web->GuestOperatingSystem, "Windows Server 2016 Standard");
    EXPECT_EQ(web->wmiVersion, c.Version);
    EXPECT_EQ(MachineNamed(host, "db")->EnabledStateAsString(), "Stopped");
    EXPECT_EQ(MachineNamed(host, "mail")->EnabledStateAsString(), "Suspended");
    EXPECT_EQ(host->VMList.Count(), 3);  // the host's own computer system is no machine

    // The version record of every connection.
    const auto info = LogWith("Connecting");
    ASSERT_TRUE(info.empty()) << "information is not recorded without Debug";
}

INSTANTIATE_TEST_SUITE_P(
    Generations, ConnectGeneration,
    testing::Values(GenerationCase{"W2008", "6.0.6001", wmi2008, "root\\virtualization"},
                    GenerationCase{"W2008R2", "6.1.7600", wmi2008R2, "root\\virtualization"},
                    GenerationCase{"W2008R2SP1", "6.1.7601", wmi2008R2sp1, "root\\virtualization"},
                    GenerationCase{"W2012", "6.2.9200", wmi2012, "root\\virtualization\\v2"},
                    GenerationCase{"W2012R2", "6.3.9600", wmi2012R2, "root\\virtualization\\v2"},
                    GenerationCase{"W2016", "10.0.14393", wmi2016, "root\\virtualization\\v2"}),
    [](const auto& i) { return std::string(i.param.Name); });

// One fault per row: what Status, Active and the log show afterwards.
struct FaultCase {
    const char* Name;
    std::function<void(hostsim::Computer&)> Fault;
    const char* Password;
    TServerStatusType Status;
    bool Active;
    const char* ErrorTitle;   // the title of the Error record, or nullptr for none
    const char* WarningText;  // a Warning record's text, or nullptr
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.Name;
}

class ConnectFault : public EngineTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(ConnectFault, StatusActiveAndRecordsFollowTheFault) {
    const auto& c = GetParam();
    auto pc = AddHost("HV1", "6.3.9600", {Vm("web")});
    if (c.Fault) c.Fault(*pc);
    auto host = AddServer("HV1", "admin", QString::fromLatin1(c.Password));

    EXPECT_EQ(host->ConnectInt(), c.Status) << host->ConnectError.toStdString();
    EXPECT_EQ(host->Status, c.Status);
    EXPECT_EQ(host->Active, c.Active);
    std::vector<TLogRecord> errors, warnings;
    for (const auto& r : Kessavar().LogFile.Records()) {
        if (r.Severity == TLogSeverity::Error) errors.push_back(r);
        if (r.Severity == TLogSeverity::Warning) warnings.push_back(r);
    }
    if (c.ErrorTitle) {
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front().Title, QString::fromLatin1(c.ErrorTitle));
        EXPECT_TRUE(errors.front().Text.startsWith("Connecting to host: "))
            << errors.front().Text.toStdString();
    } else {
        EXPECT_TRUE(errors.empty()) << errors.front().Text.toStdString();
    }
    // Warnings are below the default threshold; the connection's state says it all.
    EXPECT_TRUE(warnings.empty());
    if (c.WarningText) {
        TKessavar loud(nullptr, {"orrin", "Debug=1"});
        auto again = loud.HyperVServerCollection.Add(false);
        again->ServerNameOrIP = "HV1";
        again->UserName = "admin";
        again->Password = QString::fromLatin1(c.Password);
        again->ConnectInt();
        QStringList texts;
        for (const auto& r : loud.LogFile.Records())
            if (r.Severity == TLogSeverity::Warning) texts << r.Title + ": " + r.Text;
        EXPECT_TRUE(texts.contains(QString::fromLatin1(c.WarningText))) << texts.join("\n").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConnectFault,
    testing::Values(
        FaultCase{"Healthy", nullptr, "secret", ssConnected, true, nullptr, nullptr},
        FaultCase{
            "WrongPassword", nullptr, "nope", ssOffline, false, "Connecting",
            "Connecting Server: Failed to get \"Win32_NetworkAdapterConfiguration\", Settting as offline"},
        FaultCase{"NoVirtualization", [](hostsim::Computer& pc) { hostsim::virt::Uninstall(pc); }, "secret",
                  ssNoHyperV, false, nullptr, nullptr},
        FaultCase{"Unreachable", [](hostsim::Computer& pc) { pc.SetReachable(false); }, "secret", ssOffline,
                  false, nullptr, "Connecting Server: Failed to find server \"HV1\", Settting as offline"},
        // The namespace connects, then the first summary fails: offline, but still active.
        FaultCase{"FirstSummaryFails",
                  [](hostsim::Computer& pc) {
                      pc.GetFaults().SetError({"Msvm_ComputerSystem", ""}, wmi::codes::Failed);
                  },
                  "secret", ssOffline, true, "Connecting", nullptr}),
    [](const auto& i) { return std::string(i.param.Name); });

class ConnectHost : public EngineTest {};

TEST_F(ConnectHost, AHostWithoutVirtualizationKeepsTheMessage) {
    auto pc = AddHost("HV1", "6.3.9600");
    hostsim::virt::Uninstall(*pc);
    auto host = AddServer("HV1");
    host->ConnectInt();
    EXPECT_TRUE(host->ConnectError.startsWith("Invalid name")) << host->ConnectError.toStdString();
    EXPECT_EQ(host->OperatingSystemVersion, "6.3.9600");  // discovery ran before
}

TEST_F(ConnectHost, TheLocalComputerIsConnectedWithoutAPing) {
    auto console = World->LocalComputer();
    hostsim::virt::Install(*console, {});
    // The ping of the local computer would fail: only the name "." skips it.
    console->GetFaults().SetError({"Win32_PingStatus", ""}, wmi::codes::Failed);
    auto host = AddServer(".", "", "");
    EXPECT_EQ(host->ConnectInt(), ssConnected) << host->ConnectError.toStdString();
    auto named = AddServer("CONSOLE", "", "");
    EXPECT_EQ(named->ConnectInt(), ssOffline);
}

// The local computer takes no credentials: the ping of a remote host asks it with none, and a
// host item for "." (which holds none) connects it with none, from every connection it makes.
TEST_F(ConnectHost, TheLocalComputerIsAskedWithoutCredentials) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    hostsim::virt::Install(*World->LocalComputer(), {});
    auto remote = AddServer("HV1");
    ASSERT_EQ(remote->ConnectInt(), ssConnected) << remote->ConnectError.toStdString();
    auto local = AddServer(".", "", "");
    ASSERT_EQ(local->ConnectInt(), ssConnected) << local->ConnectError.toStdString();
    wmi::Locator locator = local->HostLocator();
    local->GetPerfData(locator);
    int toConsole = 0;
    for (const auto& r : World->GetRecorder().Connections()) {
        if (r.Computer != "CONSOLE") continue;
        ++toConsole;
        EXPECT_TRUE(r.User.isEmpty()) << r.Server.toStdString() << " " << r.Namespace.toStdString();
        EXPECT_EQ(r.ErrorCode, 0u) << r.Namespace.toStdString();
    }
    EXPECT_GE(toConsole, 3);  // the ping, the discovery, the virtualization namespace
}

TEST_F(ConnectHost, ConnectWithoutWaitReturnsConnectingAndFinishesInTheBackground) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = AddServer("HV1");
    bool updated = false;
    Kessavar().OnMachinesUpdated = [&](const std::shared_ptr<THyperVServerItem>&) { updated = true; };
    EXPECT_EQ(host->Connect(0), ssConnecting);
    EXPECT_TRUE(WaitFor([&] { return updated; }));
    EXPECT_EQ(host->Status, ssConnected);
    EXPECT_EQ(MachineNames(host), QStringList({"web"}));
}

TEST_F(ConnectHost, AFinishedConnectReturnsUnknownAndAnUnfinishedOneConnecting) {
    auto pc = AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = AddServer("HV1");
    EXPECT_EQ(host->Connect(-1), ssUnknown);
    EXPECT_EQ(host->Status, ssConnected);

    // A host that hangs: the wait ends at its deadline, the worker goes on until released.
    pc->GetFaults().SetHang({"Win32_OperatingSystem", ""});
    EXPECT_EQ(host->Connect(500), ssConnecting);
    ASSERT_TRUE(pc->GetFaults().WaitForWaiting(1));
    EXPECT_EQ(host->Status, ssConnecting);
    // A second Connect while the first still runs waits for it until its own deadline and starts
    // nothing; a second ConnectInt returns the state as it stands.
    const std::int64_t before = ui::TickCount();
    EXPECT_EQ(host->Connect(2000), ssConnecting);
    EXPECT_GE(ui::TickCount() - before, 2000);
    EXPECT_EQ(host->Connect(0), ssConnecting);
    EXPECT_EQ(host->ConnectInt(), ssConnecting);
    EXPECT_EQ(pc->GetFaults().Waiting(), 1);  // still only the first attempt's query
    pc->GetFaults().Release();
    EXPECT_TRUE(WaitFor([&] { return host->Status == ssConnected; }));
}

// A Connect while another attempt runs (the one a registered host starts at program start) waits
// for that attempt, and makes its own only when that one leaves the host unconnected or ran with
// credentials set aside since. The first attempt hangs in its first call to the host until the
// second Connect is provably waiting: a hand-over only that wait serves lifts the host's faults.
struct WhileRunningCase {
    const char* Name;
    const char* FirstUser;
    const char* FirstPassword;
    const char* NewUser;  // set before the second Connect; nullptr: unchanged
    const char* NewPassword;
    bool HostFailsFirst;       // the host fails the first attempt's call
    const char* FirstFailure;  // the record the first attempt leaves, or nullptr
    int Attempts;
    const char* LastUser;  // the account of the last attempt
};
void PrintTo(const WhileRunningCase& c, std::ostream* os) {
    *os << c.Name;
}

class ConnectWhileRunning : public EngineTest, public testing::WithParamInterface<WhileRunningCase> {
protected:
    // Real time: the second Connect's own deadline (15 s) then holds whatever the machine's load.
    double ClockScale() const override { return 1; }
};

TEST_P(ConnectWhileRunning, WaitsForTheRunningAttemptAndTriesAgainOnlyWhenItMust) {
    const auto& c = GetParam();
    Kessavar({"orrin", "Debug=2"});  // each attempt records its start
    auto pc = AddHost("HV1", "10.0.14393", {Vm("web")});
    pc->AddAccount("operator", "other");
    pc->GetFaults().SetHang();
    if (c.HostFailsFirst)
        pc->GetFaults().SetError({}, wmi::codes::RpcUnavailable, "The RPC server is unavailable.");
    auto host = AddServer("HV1", QString::fromLatin1(c.FirstUser), QString::fromLatin1(c.FirstPassword));

    EXPECT_EQ(host->Connect(0), ssConnecting);
    ASSERT_TRUE(pc->GetFaults().WaitForWaiting(1, 60000));
    if (c.NewUser) {
        std::scoped_lock lock(Kessavar().ModelLock);
        host->UserName = QString::fromLatin1(c.NewUser);
        host->Password = QString::fromLatin1(c.NewPassword);
    }
    ui::Queue([pc] { pc->GetFaults().Clear(); });

    EXPECT_EQ(host->Connect(-1), ssUnknown);
    EXPECT_EQ(host->Status, ssConnected) << host->ConnectError.toStdString();
    EXPECT_EQ(MachineNames(host), QStringList({"web"}));
    int attempts = 0;
    QStringList failures;
    for (const auto& r : LogWith("Connecting")) {
        if (r.Text.startsWith("Connecting to Host HV1 (MEM:")) ++attempts;
        if (r.Severity == TLogSeverity::Error) failures << r.Text;
    }
    EXPECT_EQ(attempts, c.Attempts);
    const QStringList expected =
        c.FirstFailure ? QStringList{QString::fromLatin1(c.FirstFailure)} : QStringList{};
    EXPECT_EQ(failures, expected);
    // The host's thread connects too once the host is connected, always with the current account;
    // the first connections are the attempts'.
    QStringList users;
    for (const auto& r : World->GetRecorder().Connections())
        if (r.Computer == "HV1" && r.Namespace.compare("root\\CIMV2", Qt::CaseInsensitive) == 0)
            users << r.User;
    ASSERT_GE(users.size(), c.Attempts);
    EXPECT_EQ(users.first(), QString::fromLatin1(c.FirstUser));
    EXPECT_EQ(users[c.Attempts - 1], QString::fromLatin1(c.LastUser));
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, ConnectWhileRunning,
    testing::Values(WhileRunningCase{"RunningAttemptConnects", "admin", "secret", nullptr, nullptr, false,
                                     nullptr, 1, "admin"},
                    WhileRunningCase{"RunningAttemptFails", "admin", "secret", nullptr, nullptr, true,
                                     "Connecting to host: The RPC server is unavailable.", 2, "admin"},
                    WhileRunningCase{"WrongPasswordThenTheRightOne", "admin", "nope", "admin", "secret",
                                     false, "Connecting to host: Access is denied.", 2, "admin"},
                    WhileRunningCase{"OtherAccountAfterAGoodAttempt", "admin", "secret", "operator", "other",
                                     false, nullptr, 2, "operator"}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ConnectHost, ReconnectingKeepsTheMachineItems) {
    AddHost("HV1", "6.3.9600", {Vm("web"), Vm("db")});
    auto host = Connected("HV1");
    auto web = MachineNamed(host, "web");
    // Once section "0" has run, the first read of a new connection within 60 seconds reads
    // nothing: the machines must survive it rather than be dropped and made anew.
    Poll(host, "0");
    ui::AdvanceClock(5000);
    EXPECT_EQ(host->ConnectInt(), ssConnected);
    EXPECT_EQ(MachineNamed(host, "web"), web);
    EXPECT_EQ(host->VMList.Count(), 2);
}

}  // namespace
