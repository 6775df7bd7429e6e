// The manager's core: command-line items, activity, selection, the text helpers, the local
// names and its own connection.
#include "EngineTest.h"

using namespace enginetest;
using hostsim::virt::MachineState;

namespace {

struct ArgsCase {
    const char* Name;
    QStringList Args;
    TLogSeverity Threshold;
    bool Debug;
    int SizeLimit;
    int RowSize;
};
void PrintTo(const ArgsCase& c, std::ostream* os) {
    *os << c.Name;
}

class CommandLine : public EngineTest, public testing::WithParamInterface<ArgsCase> {};

TEST_P(CommandLine, DebugLogSizeAndLogRowSize) {
    const auto& c = GetParam();
    QStringList args{"C:\\Program Files\\orrin.exe"};
    args << c.Args;
    TKessavar& m = Kessavar(args);
    EXPECT_EQ(m.LogFile.Threshold(), c.Threshold);
    EXPECT_EQ(m.DebugMode, c.Debug);
    EXPECT_EQ(m.LogFile.SizeLimit(), c.SizeLimit);
    EXPECT_EQ(m.LogRowSize, c.RowSize);
    EXPECT_EQ(m.InputArgsStr.size(), args.size());
}

INSTANTIATE_TEST_SUITE_P(
    Items, CommandLine,
    testing::Values(
        ArgsCase{"None", {}, TLogSeverity::Error, false, 20000, 200},
        ArgsCase{"Debug0", {"Debug=0"}, TLogSeverity::Error, true, 20000, 200},
        ArgsCase{"Debug1", {"debug=1"}, TLogSeverity::Warning, true, 20000, 200},
        ArgsCase{"Debug2", {"DEBUG=2"}, TLogSeverity::Information, true, 20000, 200},
        ArgsCase{"DebugOther", {"Debug=3"}, TLogSeverity::Error, false, 20000, 200},
        ArgsCase{"DoubleQuoted", {"Debug=\"2\""}, TLogSeverity::Information, true, 20000, 200},
        ArgsCase{"SingleQuoted", {" Debug='1' "}, TLogSeverity::Warning, true, 20000, 200},
        ArgsCase{
            "Sizes", {"Debug=2", "LogSize=500", "LogRowSize=40"}, TLogSeverity::Information, true, 500, 40},
        ArgsCase{"SizesNotNumbers",
                 {"Debug=2", "LogSize=big", "LogRowSize=x"},
                 TLogSeverity::Information,
                 true,
                 20000,
                 200},
        ArgsCase{
            "SizesWithoutDebug", {"LogSize=500", "LogRowSize=40"}, TLogSeverity::Error, false, 20000, 200}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(CommandLineValue, QuotesAndNames) {
    const QStringList args{"prog", "Host=\"hv1\"", "Name='a b'", "One=\"", "Mixed=\"x'", "Empty="};
    EXPECT_EQ(TKessavar::CommandLineValue(args, "host"), "hv1");
    EXPECT_EQ(TKessavar::CommandLineValue(args, "NAME"), "a b");
    EXPECT_EQ(TKessavar::CommandLineValue(args, "One"), "\"");  // one character stays
    EXPECT_EQ(TKessavar::CommandLineValue(args, "Mixed"), "\"x'");
    EXPECT_EQ(TKessavar::CommandLineValue(args, "Empty"), "");
    EXPECT_EQ(TKessavar::CommandLineValue(args, "Missing"), "");
}

TEST(TextHelpers, WqlEscapingAndInstanceIds) {
    const std::pair<const char*, const char*> wql[] = {
        {"plain", "plain"},   {R"(C:\VMs\a.vhdx)", R"(C:\\VMs\\a.vhdx)"},   {R"(say "hi")", R"(say \"hi\")"},
        {R"(\")", R"(\\\")"}, {"it's ’odd’; $(x)\n", "it's ’odd’; $(x)\n"},
    };
    for (const auto& [in, out] : wql)
        EXPECT_EQ(TKessavar::StringAsWQLString(QString::fromUtf8(in)), QString::fromUtf8(out));

    EXPECT_EQ(
        TKessavar::ExtractInstanceID(
            R"(\\HV1\root\virtualization\v2:Msvm_ResourceAllocationSettingData.InstanceID="Microsoft:ABC\\\\DEF\\\\1")"),
        R"(Microsoft:ABC\DEF\1)");
    EXPECT_EQ(TKessavar::ExtractInstanceID("no id here"), "");
    EXPECT_EQ(TKessavar::ExtractVMIDFromInstanceID(R"(5A1B-0C4E\83F4\0\0\D)"), "5A1B-0C4E");
    EXPECT_EQ(TKessavar::ExtractVMIDFromInstanceID("5A1B-0C4E"), "5A1B-0C4E");

    const QString braced = TKessavar::CreateGuid(false), bare = TKessavar::CreateGuid(true);
    EXPECT_EQ(braced.size(), 38);
    EXPECT_TRUE(braced.startsWith('{') && braced.endsWith('}'));
    EXPECT_EQ(bare.size(), 36);
    EXPECT_EQ(bare, bare.toUpper());
    EXPECT_EQ(TKessavar::ThumbnailCode(0), "5");
    EXPECT_EQ(TKessavar::ThumbnailCode(2), "7");
    EXPECT_EQ(TKessavar::ThumbnailCode(9), "5");
}

class ManagerCore : public EngineTest {};

TEST_F(ManagerCore, ConstructorValuesAndThreads) {
    TKessavar& m = Kessavar();
    EXPECT_FALSE(m.Active());
    EXPECT_EQ(m.WMILocatorTimeOutMilliSec, 5000);
    EXPECT_EQ(m.PollMachinesMilliSec, 8000);
    EXPECT_TRUE(m.PollMachinesActive);
    EXPECT_EQ(m.PollJobsMilliSec, 2000);
    EXPECT_EQ(m.ImageSize, 0);
    EXPECT_EQ(m.PollServerDisksMilliSec, 10000);
    EXPECT_FALSE(m.PollServerDisksActive);
    EXPECT_FALSE(m.PollServerPerfData);
    EXPECT_EQ(m.ReconnectMilliSec, 10000);
    EXPECT_NE(m.ClusterThread, nullptr);
    EXPECT_NE(m.SelectedMachineThread, nullptr);
    EXPECT_EQ(m.LogFile.FileName(), Folder.filePath("Stellwick-log.txt"));
}

TEST_F(ManagerCore, SwitchingTheManagerSwitchesOnlyConnectedHosts) {
    AddHost("HV1", "10.0.14393");
    auto connected = Connected("HV1");
    auto offline = AddServer("NOWHERE");
    offline->ConnectInt();
    ASSERT_EQ(offline->Status, ssOffline);
    auto idle = AddServer("HV2");
    idle->Active = true;  // not connected, yet active
    Kessavar().SetActive(true);
    Kessavar().SetActive(false);
    EXPECT_FALSE(connected->Active);
    EXPECT_FALSE(offline->Active);
    EXPECT_TRUE(idle->Active);
    Kessavar().SetActive(true);
    EXPECT_TRUE(connected->Active);
    EXPECT_TRUE(Kessavar().Active());
}

TEST_F(ManagerCore, SelectingAMachineReadsItsSummaryWithAThumbnailOnce) {
    AddHost("HV1", "10.0.14393", {Vm("web"), Vm("db")});
    auto host = Connected("HV1");
    auto web = MachineNamed(host, "web");
    auto db = MachineNamed(host, "db");
    bool bitmapEvent = false;
    Kessavar().OnMachineBitMapUpdated = [&](const auto&) { bitmapEvent = true; };
    Kessavar().ImageSize = 1;
    // The summary wrapper reads only for an active manager and host; the host's own machine poll
    // stays off, so the calls counted are the selection's.
    Kessavar().PollMachinesActive = false;
    Kessavar().SetActive(true);
    // The selection reads on a worker with this deadline: long, so a loaded machine never hits it.
    Kessavar().WMILocatorTimeOutMilliSec = 600000;
    World->GetRecorder().Clear();

    Kessavar().DOSelectMachine(web);
    EXPECT_EQ(Kessavar().CurrentMachine(), web);
    EXPECT_TRUE(web->IsFocused);
    EXPECT_FALSE(db->IsFocused);
    EXPECT_EQ(web->FThumb.Width(), 160);
    EXPECT_FALSE(bitmapEvent);  // no thread: the caller reads the bitmap
    const auto calls = World->GetRecorder().Calls().size();
    EXPECT_EQ(calls, 1u);

    Kessavar().DOSelectMachine(web);  // already selected: nothing is read
    EXPECT_EQ(World->GetRecorder().Calls().size(), calls);

    auto stranger = std::make_shared<TVirtualMachineItem>();  // not in the manager's collection
    Kessavar().DOSelectMachine(stranger);
    EXPECT_EQ(Kessavar().CurrentMachine(), nullptr);
    EXPECT_FALSE(web->IsFocused);

    Kessavar().DOSelectMachine(db);
    Kessavar().DeSelectAll();
    EXPECT_EQ(Kessavar().CurrentMachine(), nullptr);
    EXPECT_FALSE(db->IsFocused);
}

TEST_F(ManagerCore, ClearingMachinesClearsTheSelectionToo) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    auto host = Connected("HV1");
    Kessavar().SelectMachine(MachineNamed(host, "web"));
    Kessavar().ClearMachines(nullptr);
    EXPECT_EQ(Kessavar().CurrentMachine(), nullptr);
    EXPECT_EQ(host->VMList.Count(), 0);
    // The next whole-host poll reads every section again and brings the machine back.
    Poll(host, "0,3");
    EXPECT_EQ(MachineNames(host), QStringList({"web"}));
}

TEST_F(ManagerCore, LocalNames) {
    TKessavar& m = Kessavar();
    EXPECT_EQ(m.ComputerName(), "CONSOLE");
    EXPECT_EQ(m.GetLocalComputerDomainName(), "corp.test");
    EXPECT_EQ(m.GetFullQComputerName(), "CONSOLE.corp.test");
    localcomputer::SetComputerNameSource([] { return QStringLiteral("console.other.test"); });
    EXPECT_EQ(m.GetFullQComputerName(), "console.other.test");
    localcomputer::SetComputerNameSource([] { return QStringLiteral("CONSOLE"); });
    localcomputer::SetDomainNameSource([] { return QString(); });
    EXPECT_EQ(m.GetFullQComputerName(), "CONSOLE");
}

TEST_F(ManagerCore, TheManagersConnectionAsksForPacketPrivacyUnlessUncrypted) {
    AddHost("HV1", "6.3.9600");
    auto host = Connected("HV1");
    World->GetRecorder().Clear();
    Kessavar().GetWMIService(host);
    host->UnCryptedConnection = true;
    Kessavar().GetWMIService(host);
    const auto connects = World->GetRecorder().Connections();
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].AuthenticationLevel, 6);
    EXPECT_EQ(connects[0].ImpersonationLevel, 3);
    EXPECT_EQ(connects[0].Namespace, "root\\virtualization\\v2");
    EXPECT_EQ(connects[0].Flags, 128);
    EXPECT_EQ(connects[0].Context.Count(), 0);
    EXPECT_NE(connects[1].AuthenticationLevel, 6);
}

TEST_F(ManagerCore, TheHostConnectionCarriesItsContext) {
    AddHost("HV1", "6.3.9600");
    AddServer("HV1")->ConnectInt();
    // The first connection to the namespace is the attempt's; the host's polls, which may start
    // meanwhile, connect without the context.
    bool sawVirt = false;
    for (const auto& r : World->GetRecorder().Connections()) {
        if (r.Server == "HV1" && r.Namespace == "root\\virtualization\\v2") {
            sawVirt = true;
            EXPECT_EQ(r.Context.Value("__ProviderArchitecture").ToInt(), 64);
            EXPECT_EQ(r.AuthenticationLevel, 6);
            break;
        }
    }
    EXPECT_TRUE(sawVirt);
}

// The manager goes while a connection attempt is inside a host call that does not return: it
// waits out its grace, leaves the attempt behind rather than freeing what it uses, and the
// attempt, once the call returns, unwinds without touching the manager and lets its host go.
TEST_F(ManagerCore, DestroyingTheManagerLeavesAConnectionInsideAHostCallBehindAndItsHostGoesAfterIt) {
    auto pc = AddHost("HV1", "10.0.14393", {Vm("web")});
    // The connection's own machine read, its last call to the host.
    pc->GetFaults().SetHang({"Msvm_ComputerSystem", ""});
    auto host = AddServer("HV1");
    std::weak_ptr<THyperVServerItem> weak = host;
    EXPECT_EQ(host->Connect(0), ssConnecting);
    ASSERT_TRUE(pc->GetFaults().WaitForWaiting(1, 60000));  // the attempt is inside the call
    host.reset();

    Manager.reset();
    EXPECT_GE(wmi::ThreadsLeftBehind(), 1);
    EXPECT_FALSE(weak.expired());  // the attempt still holds it

    pc->GetFaults().Release();
    EXPECT_TRUE(WaitFor([&] { return wmi::ThreadsLeftBehind() == 0 && weak.expired(); }, 60000));
}

}  // namespace
