// The cluster thread against a simulated cluster: the member poll connects the members and links
// their machines, PumpIt's fast polls, and a cluster that hangs in a pass, which holds up the
// cluster thread alone: the UI thread, the host threads and the manager's destruction go on.
#include "ClusterTest.h"

#include "hostsim/Faults.h"

#include <chrono>

using namespace enginetest;
using hostsim::virt::MachineState;

namespace {

constexpr const char* k2012R2 = "6.3.9600";
constexpr std::int64_t kReaderWaitMs = 5000;  // how long a reader waits for its own pass elsewhere
const QString kNodeQuery = QStringLiteral("SELECT Name FROM MSCluster_Node");
const QString kStateQuery =
    QStringLiteral("Select CoreResource,Name,State From MSCluster_Resource WHERE Type = \"Virtual Machine\"");

class ClusterThread : public ClusterTest {
protected:
    // Slow enough that a loaded machine's scheduling stays well inside the intervals' margins.
    double ClockScale() const override { return 10; }
    // The ticks of the queries of that text the world received, in order.
    std::vector<std::int64_t> Ticks(const QString& text) {
        std::vector<std::int64_t> out;
        for (const auto& r : World->GetRecorder().Queries())
            if (r.Text == text) out.push_back(r.Tick);
        return out;
    }
};

TEST_F(ClusterThread, MemberPollConnectsTheMembersAndLinksTheirMachines) {
    AddCluster("CL1", k2012R2, {{"HV1", {Vm("web")}}, {"HV2", {Vm("db")}}});
    auto cluster = AddClusterItem("CL1");
    ASSERT_EQ(cluster->Connect(-1), ssUnknown);
    ASSERT_EQ(cluster->Status, ssConnected);
    int updates = 0;
    Kessavar().OnClusterUpdated = [&](const std::shared_ptr<THyperVClusterItem>& c) {
        EXPECT_EQ(c, cluster);
        ++updates;
    };
    Kessavar().SetActive(true);

    EXPECT_TRUE(WaitFor([&] {
        const auto members = Members(cluster);
        return members.size() == 2 && members[0]->Status == ssConnected &&
               members[1]->Status == ssConnected && Resource(cluster, ResourceName("web")).VM &&
               Resource(cluster, ResourceName("db")).VM && updates > 0;
    }));
    // The state refresh follows the cluster.
    World->FindCluster("CL1")->Update([](hostsim::ClusterData& d) {
        d.FindResource("Virtual Machine db")->State = hostsim::clustate::ResourceFailed;
    });
    EXPECT_TRUE(WaitFor(
        [&] { return Resource(cluster, ResourceName("db")).State == hostsim::clustate::ResourceFailed; }));
}

TEST_F(ClusterThread, PumpItGivesFivePollsFourSecondsApartThenTenAgain) {
    AddCluster("CL1", k2012R2, {{"HV1", {Vm("web")}}});
    auto cluster = ConnectedCluster("CL1");
    World->GetRecorder().Clear();
    auto& m = Kessavar();
    m.SetActive(true);
    // Pumped right after a poll of its own, so that each of the five comes 4 s after the one before.
    ASSERT_TRUE(WaitFor([&] { return Ticks(kNodeQuery).size() == 1; }));
    m.ClusterThread->PumpIt = 5;
    ASSERT_TRUE(WaitFor([&] { return Ticks(kNodeQuery).size() == 8; }));

    const auto polls = Ticks(kNodeQuery);
    const auto states = Ticks(kStateQuery);
    // The wait is measured from the end of the pass before (its last query, the state read); a
    // pass's own length does not count.
    const auto passEnd = [&](std::int64_t nextPoll) {
        std::int64_t end = 0;
        for (std::int64_t t : states)
            if (t < nextPoll) end = t;
        return end;
    };
    for (std::size_t i = 1; i < polls.size(); ++i) {
        const std::int64_t wait = polls[i] - passEnd(polls[i]);
        const std::int64_t apart = polls[i] - polls[i - 1];
        if (i <= 5) {
            EXPECT_GE(wait, 4000) << i;
            EXPECT_LT(wait, 6500) << i;
        } else {
            // A state refresh comes between two slow polls: measured from the poll before.
            EXPECT_GE(apart, 10000) << i;
            EXPECT_LT(apart, 12500) << i;
        }
    }
    EXPECT_EQ(m.ClusterThread->PumpIt.load(), 0);
}

TEST_F(ClusterThread, AHangingClusterHoldsUpOnlyTheClusterThread) {
    AddCluster("CL1", k2012R2, {{"HV1", {Vm("web")}}, {"HV2", {Vm("db")}}});
    AddHost("HVX", k2012R2, {Vm("solo")});
    auto cluster = ConnectedCluster("CL1");
    auto solo = Connected("HVX");
    auto& m = Kessavar();
    int soloPolls = 0;
    m.OnMachinesUpdated = [&](const std::shared_ptr<THyperVServerItem>& h) {
        if (h == solo) ++soloPolls;
    };
    auto& faults = Pc("HV1")->GetFaults();
    faults.SetHang({"MSCluster_Node", {}});
    m.SetActive(true);
    // The cluster thread's member pass hangs; a second item's connection on its worker too.
    ASSERT_TRUE(WaitFor([&] { return faults.Waiting() >= 1; }));
    auto second = AddClusterItem("CL1");
    EXPECT_EQ(second->Connect(0), ssConnecting);
    ASSERT_TRUE(WaitFor([&] { return faults.Waiting() >= 2; }));

    // The host threads poll on.
    const int before = soloPolls;
    EXPECT_TRUE(WaitFor([&] { return soloPolls >= before + 2; }));

    // A reader on the UI thread finds its own pass running: it waits its 5 s serving events, then
    // skips, leaving the members as they were.
    const auto members = Members(cluster);
    bool served = false;
    ui::Queue([&] { served = true; });
    const std::int64_t start = ui::TickCount();
    EXPECT_EQ(cluster->GetClusterMembers(false), 0);
    const std::int64_t waited = ui::TickCount() - start;
    EXPECT_TRUE(served);
    EXPECT_GE(waited, kReaderWaitMs);
    EXPECT_LT(waited, kReaderWaitMs + 2000);
    EXPECT_EQ(Members(cluster), members);

    // A read on the UI thread that hangs ends at the manager's deadline as that call's error; the
    // cluster stays connected.
    faults.SetHang({"MSCluster_Resource", {}});
    const std::int64_t readStart = ui::TickCount();
    cluster->GetClusteredVMData();
    EXPECT_GE(ui::TickCount() - readStart, m.WMILocatorTimeOutMilliSec.load());
    EXPECT_EQ(cluster->Status, ssConnected);
    EXPECT_FALSE(LogWith("Clustered VM Data").empty());

    // The manager goes at once, leaving the threads inside the hanging calls behind.
    const auto t0 = std::chrono::steady_clock::now();
    Manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

}  // namespace
