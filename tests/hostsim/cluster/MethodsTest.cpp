// The cluster namespace's methods through the real WMI layer: each changes the cluster and the
// nodes' virtualization models as the provider does, passing through its pending states on the
// scaled clock, and fails with the Win32 codes the console sees.
#include "ClusterTest.h"

#include <future>

namespace {

using clustertest::ClusterTest;
using hostsim::ClusterData;
using hostsim::virt::MachineState;

// Both are object paths, not plain names. Call takes the class from the text before the first dot,
// and the quoted key picks the instance the method runs on.
const QString Web = "MSCluster_Resource.Name=\"Virtual Machine web\"";
const QString WebGroup = "MSCluster_ResourceGroup.Name=\"web\"";

// The helpers read the cluster's data and the nodes' models directly, not through WMI, so a test
// can poll them from its own thread while a method call is still blocked on another.
class ClusterMethods : public ClusterTest {
protected:
    void SetUp() override {
        ClusterTest::SetUp();
        // The id is taken while the machine is still on N1. It stays the key for finding the same
        // machine on either node after a migration.
        WebId = Model(N1)->FindMachine("web")->Id;
    }

    // The resource must exist, because the lookup's result is dereferenced at once. After
    // DestroyGroup, ask with a query instead.
    int ResourceState(const QString& name) { return Cluster->Data().FindResource(name)->State; }
    int GroupState(const QString& name) { return Cluster->Data().FindGroup(name)->State; }
    // An empty result means the node does not have the machine at all, which is different from
    // having it in the Off state. Tests of a move rely on that difference.
    std::optional<MachineState> MachineOn(const std::shared_ptr<hostsim::Computer>& node) {
        auto m = Model(node)->FindMachine(WebId);
        return m ? std::optional(m->State) : std::nullopt;
    }

    wmi::Object Call(const wmi::Services& s, const QString& path, const QString& method,
                     const std::vector<std::pair<QString, wmi::Variant>>& in = {}) {
        // For MSCluster_Resource.Name="Virtual Machine web" this gives MSCluster_Resource. Only
        // the first dot counts, so a dot within the key does no harm.
        const QString cls = path.section('.', 0, 0);
        auto params = InParams(s, cls, method);
        for (const auto& [name, value] : in) params.SetValue(name, value);
        return s.ExecMethod(path, method, params);
    }

    // Two bytes for each UTF-16 unit: "N2" becomes 4 bytes, or 6 with the terminating zero. The
    // array copies the bytes, so it does not depend on the text staying alive.
    static QByteArray Utf16(const QString& text, bool terminated) {
        QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        if (terminated) bytes.append(2, '\0');
        return bytes;
    }

    QString WebId;
};

// The order of the cases matters: BringOnline starts from the saved machine that TakeOffline
// leaves behind. The resource goes 2, 130, 3 and then 129, 2, while the group goes 0, 4, 1 and
// then 4, 0.
TEST_F(ClusterMethods, OnlineAndOfflinePassThroughTheirPendingStates) {
    struct Case {
        const char* Method;
        int Pending, Final;
        MachineState Transitional, Ends;
        int GroupPending, GroupFinal;
    };
    const auto s = Cluster6();
    // With the clock standing still, a pending state lasts until AdvanceClock, so the checks in
    // between cannot miss it.
    FreezeClock();
    // Offline saves the machine (its default offline action); online starts it from its saved state.
    for (const Case& c : {Case{"TakeOffline", 130, 3, MachineState::Saving, MachineState::Saved, 4, 1},
                          Case{"BringOnline", 129, 2, MachineState::Starting, MachineState::Running, 4, 0}}) {
        SCOPED_TRACE(c.Method);
        // The method blocks until its pending time has passed on the frozen clock, so it needs a
        // thread of its own while this one looks at the state and moves the clock.
        auto call = std::async(std::launch::async, [&] { Call(s, Web, c.Method, {{"TimeOut", 30}}); });
        // The other thread may not have entered the method yet. Without this wait the checks below
        // could still see the state from before the call.
        ASSERT_TRUE(Eventually([&] { return ResourceState("Virtual Machine web") == c.Pending; }));
        EXPECT_EQ(
            Column(s, "SELECT State FROM MSCluster_Resource WHERE Name = 'Virtual Machine web'", "State"),
            QStringList({QString::number(c.Pending)}));
        EXPECT_EQ(GroupState("web"), c.GroupPending);
        EXPECT_EQ(MachineOn(N1), c.Transitional);
        // The 20 ms are real time. The scaled clock has not moved, so a call that is finished by
        // now did not wait for its pending state.
        EXPECT_EQ(call.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        AdvanceClock(1500);
        // Waits for the method to end, so the final states below are settled, and rethrows here
        // whatever the call threw on its thread.
        call.get();
        EXPECT_EQ(ResourceState("Virtual Machine web"), c.Final);
        EXPECT_EQ(GroupState("web"), c.GroupFinal);
        EXPECT_EQ(MachineOn(N1), c.Ends);
    }
    // Every call was made on a connection at packet privacy.
    const auto calls = World->GetRecorder().Calls();
    // One call for each case: the queries made in between are not counted among the recorded
    // calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Method, "TakeOffline");
    for (const auto& rec : World->GetRecorder().Connections())
        if (rec.Namespace == "root\\MSCluster") {
            EXPECT_EQ(rec.AuthenticationLevel, 6);
        }
}

TEST_F(ClusterMethods, LiveMigrationMovesTheRunningMachineToTheNamedNode) {
    // The clock runs here instead of being frozen, so the migration can be called on this thread
    // and ends without AdvanceClock.
    ui::ScopedClockScale fast(1000);
    // The second pass starts where the first ended: the machine goes from N1 to N2 with the plain
    // name, then back to N1 with the terminated one. Both forms of the buffer must name the same
    // node.
    for (const bool terminated : {false, true}) {
        SCOPED_TRACE(terminated ? "with a terminating zero" : "without a terminating zero");
        const auto from = terminated ? N2 : N1;
        const auto to = terminated ? N1 : N2;
        const auto s = Cluster6();
        const std::int64_t before = ui::TickCount();
        Call(s, Web, "ExecuteResourceControl",
             {{"ControlCode", 0x1600004},
              {"InputBuffer", wmi::Variant::Bytes(Utf16(to->Name(), terminated))}});
        // It took its scaled seconds, and the machine runs on at the destination.
        EXPECT_GE(ui::TickCount() - before, 3000);
        // Its absence at the source shows that the machine was moved and not copied.
        EXPECT_EQ(MachineOn(from), std::nullopt);
        EXPECT_EQ(MachineOn(to), MachineState::Running);
        EXPECT_EQ(Column(s, "SELECT OwnerNode FROM MSCluster_Resource WHERE Name = 'Virtual Machine web'",
                         "OwnerNode"),
                  QStringList({to->Name()}));
        EXPECT_EQ(Column(s, "SELECT OwnerNode FROM MSCluster_ResourceGroup WHERE Name = 'web'", "OwnerNode"),
                  QStringList({to->Name()}));
        EXPECT_EQ(ResourceState("Virtual Machine web"), 2);
        // The destination's virtualization namespace shows it with its memory; the source's no longer.
        const QString query =
            "SELECT VirtualQuantity FROM Msvm_MemorySettingData WHERE InstanceID LIKE '%" + WebId + "%'";
        // value(0) gives an empty string when the query has no row, so a missing row fails the
        // comparison instead of indexing past the end.
        EXPECT_EQ(
            Column(ConnectAt(6, to->Name(), "root\\virtualization\\v2"), query, "VirtualQuantity").value(0),
            "2048");
        EXPECT_EQ(ConnectAt(6, from->Name(), "root\\virtualization\\v2").ExecQuery(query).Count(), 0);
        // Its differencing disk and the parent under it are known on the destination too.
        const auto disk = Model(to)->FindVirtualDisk("C:\\ClusterStorage\\Volume1\\web.avhdx");
        ASSERT_TRUE(disk);
        // The parent is looked up by the path this disk itself holds, so the check covers the link
        // between the two as well as their presence.
        EXPECT_EQ(disk->Type, hostsim::virt::VirtualDisk::Differencing);
        ASSERT_TRUE(Model(to)->FindVirtualDisk(disk->ParentPath));
        EXPECT_EQ(Model(to)->FindVirtualDisk(disk->ParentPath)->Type, hostsim::virt::VirtualDisk::Fixed);
    }
}

TEST_F(ClusterMethods, QuickMigrationSavesMovesAndRestoresWithinTheTimeOut) {
    const auto s = Cluster6();
    FreezeClock();
    // A time-out of one second: three steps of a third of it.
    auto call = std::async(std::launch::async, [&] {
        Call(s, WebGroup, "MoveToNewNode", {{"NodeName", "N2"}, {"TimeOut", 1}});
    });
    ASSERT_TRUE(Eventually([&] { return ResourceState("Virtual Machine web") == 130; }));
    EXPECT_EQ(MachineOn(N1), MachineState::Saving);
    EXPECT_EQ(GroupState("web"), 4);
    // The one second is used up as 333 + 333 + 334 = 1000 ms. Each advance lets one step end, and
    // the wait after it gives the calling thread time to act on it.
    AdvanceClock(333);
    // The group changes owner once its machine has moved, saved.
    ASSERT_TRUE(Eventually([&] { return Cluster->Data().FindGroup("web")->OwnerNode == "N2"; }));
    // The machine moves before the group's owner changes, so once the owner reads N2 both models
    // can be checked without waiting.
    EXPECT_EQ(MachineOn(N2), MachineState::Saved);
    EXPECT_EQ(MachineOn(N1), std::nullopt);
    // Between the steps the resource is offline, not pending, because its machine rests saved on
    // the new node.
    EXPECT_EQ(ResourceState("Virtual Machine web"), 3);
    AdvanceClock(333);
    ASSERT_TRUE(Eventually([&] { return ResourceState("Virtual Machine web") == 129; }));
    EXPECT_EQ(MachineOn(N2), MachineState::Starting);
    // After 666 ms the machine is only starting, and the call must not return before that last
    // step is over.
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    AdvanceClock(334);
    call.get();
    EXPECT_EQ(MachineOn(N2), MachineState::Running);
    EXPECT_EQ(ResourceState("Virtual Machine web"), 2);
    EXPECT_EQ(GroupState("web"), 0);
    EXPECT_EQ(Cluster->Data().FindResource("Virtual Machine web")->OwnerNode, "N2");
}

TEST_F(ClusterMethods, DestroyGroupUnclustersTheMachineWithOrWithoutOptions) {
    const auto s = Cluster6();
    // A 2016 node declares Options; the call may leave it out.
    EXPECT_NO_THROW(s.ExecMethod(WebGroup, "DestroyGroup"));
    EXPECT_EQ(Column(s, "SELECT Name FROM MSCluster_ResourceGroup WHERE Name = 'web'", "Name"),
              QStringList());
    EXPECT_EQ(Column(s, "SELECT Name FROM MSCluster_Resource WHERE OwnerGroup = 'web'", "Name"),
              QStringList());
    // Only the clustering is gone: the machine itself stays on its node and keeps running.
    EXPECT_EQ(MachineOn(N1), MachineState::Running);
    // The hive is read on N2, which did not own the group, to show that the removal reaches the
    // other node too. Level 4 is enough, as this is not the cluster's namespace.
    const auto cimv2 = ConnectAt(4, "N2", "root\\cimv2");
    // hDefKey is left unset, so StdRegProv uses its default, HKEY_LOCAL_MACHINE. Four groups less
    // the destroyed one leave 3 subkeys.
    auto in = InParams(cimv2, "StdRegProv", "EnumKey");
    in.SetValue("sSubKeyName", "Cluster\\Groups");
    EXPECT_EQ(cimv2.ExecMethod("StdRegProv", "EnumKey", in).Value("sNames").ToStringList().size(), 3);
    // The key is in single quotes, so the double quotes in the name need no escaping.
    EXPECT_NO_THROW(Call(s, "MSCluster_ResourceGroup.Name='db \"main\"'", "DestroyGroup", {{"Options", 0}}));

    // Before 2012 the method has no Options at all.
    hostsim::ComputerInfo info = simtest::HostInfo("OLD1", "10.0.9.1");
    // The version decides which form of DestroyGroup the cluster class declares, so it is set
    // before the computer and its cluster are added.
    info.OsVersion = "6.1.7601";
    auto old = World->AddComputer(info);
    // ConnectAt signs in with this account on whatever server it is given, so a computer added by
    // a test needs it too.
    old->AddAccount("CORP\\admin", "pw");
    hostsim::virt::Install(*old);
    ClusterData d;
    d.Name = "OLDCL";
    d.Nodes = {"OLD1"};
    hostsim::ClusterGroup g;
    g.Name = "g";
    d.Groups.push_back(g);
    World->AddCluster(d);
    const auto o = Cluster6("OLDCL");
    const auto oldClass = o.Get("MSCluster_ResourceGroup").Data();
    const auto newClass = s.Get("MSCluster_ResourceGroup").Data();
    ASSERT_TRUE(oldClass->FindMethod("DestroyGroup") && newClass->FindMethod("DestroyGroup"));
    EXPECT_TRUE(oldClass->FindMethod("DestroyGroup")->InParameters.empty());
    EXPECT_EQ(newClass->FindMethod("DestroyGroup")->InParameters.size(), 1u);
    EXPECT_NO_THROW(o.ExecMethod("MSCluster_ResourceGroup.Name=\"g\"", "DestroyGroup"));
    EXPECT_TRUE(World->FindCluster("OLDCL")->Data().Groups.empty());
}

// Each case spoils one condition and expects the plain Win32 code, which Win32() turns into an
// HRESULT: 5023 is 0x139F and so arrives as 0x8007139F.
TEST_F(ClusterMethods, FailuresCarryTheirWin32Codes) {
    struct Case {
        const char* Name;
        std::function<void()> Arrange;  // on the fresh world of the case
        QString Path;
        const char* Method;
        std::vector<std::pair<QString, wmi::Variant>> In;
        quint32 Code;
    };
    auto migrateTo = [](const QString& node) {
        return std::vector<std::pair<QString, wmi::Variant>>{
            {"ControlCode", 0x1600004}, {"InputBuffer", wmi::Variant::Bytes(Utf16(node, false))}};
    };
    // A wrong state gives 5023, a node the cluster lacks 5042, a node that is down 5050. The
    // Arrange lambdas capture this, not the pointers, so they act on the world that SetUp has just
    // rebuilt. The lower-case "n2" must still be found, or its case would give 5042.
    const std::vector<Case> cases = {
        {"MigrateOffline",
         [this] {
             // The state is changed in the cluster's data here and in N1's model in
             // MigrateStoppedMachine. Either one must be enough to refuse the migration.
             Cluster->Update([](ClusterData& d) { d.FindResource("Virtual Machine web")->State = 3; });
         },
         Web, "ExecuteResourceControl", migrateTo("N2"), 5023},
        {"MigrateToNoNode", nullptr, Web, "ExecuteResourceControl", migrateTo("N9"), 5042},
        {"MigrateToNodeDown", [this] { N2->SetReachable(false); }, Web, "ExecuteResourceControl",
         migrateTo("N2"), 5050},
        {"MigrateStoppedMachine", [this] { Model(N1)->SetState("web", MachineState::Off); }, Web,
         "ExecuteResourceControl", migrateTo("N2"), 5023},
        {"UnknownControlCode", nullptr, Web, "ExecuteResourceControl", {{"ControlCode", 0x1000001}}, 1},
        {"MoveToNoNode", nullptr, WebGroup, "MoveToNewNode", {{"NodeName", "N9"}, {"TimeOut", 360}}, 5042},
        {"MoveToNodeDown",
         [this] { N2->SetReachable(false); },
         WebGroup,
         "MoveToNewNode",
         {{"NodeName", "n2"}, {"TimeOut", 360}},
         5050},
        {"OnlineOnNodeDown",
         [this] {
             // The disk is given to N2 before N2 goes down, so that the resource's owner is the
             // node that cannot be reached.
             Cluster->Update([](ClusterData& d) { d.FindResource("Cluster Disk 1")->OwnerNode = "N2"; });
             N2->SetReachable(false);
         },
         "MSCluster_Resource.Name=\"Cluster Disk 1\"",
         "BringOnline",
         {{"TimeOut", 30}},
         5050},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The first case uses the world the framework has already set up; the later ones rebuild
        // it. Otherwise an N2 taken down by one case would still be down in the next and change
        // its code.
        if (!std::exchange(first, false)) {
            TearDown();
            SetUp();
        }
        if (c.Arrange) c.Arrange();
        // Connects after Arrange and by N1's own name, the node that no case takes down.
        const auto s = Cluster6("N1");
        const auto failure = simtest::FailureOf([&] { Call(s, c.Path, c.Method, c.In); });
        EXPECT_EQ(failure.Code, Win32(c.Code));
        EXPECT_FALSE(failure.Text.isEmpty());
        // Nothing moved.
        EXPECT_EQ(Cluster->Data().FindGroup("web")->OwnerNode, "N1");
    }
}

TEST_F(ClusterMethods, ASecondOperationOnABusyResourceIsRefused) {
    const auto s = Cluster6();
    FreezeClock();
    auto first = std::async(std::launch::async, [&] { Call(s, Web, "TakeOffline", {{"TimeOut", 30}}); });
    ASSERT_TRUE(Eventually([&] { return ResourceState("Virtual Machine web") == 130; }));
    // The refusal has to come at once: with the clock frozen, a call that queued behind the first
    // would never return.
    EXPECT_EQ(simtest::FailureOf([&] {
                  Call(s, WebGroup, "MoveToNewNode", {{"NodeName", "N2"}});
              }).Code,
              Win32(5023));
    EXPECT_EQ(simtest::FailureOf([&] { Call(s, Web, "BringOnline", {{"TimeOut", 30}}); }).Code, Win32(5023));
    // The refused calls must not have disturbed the first one, which now runs to its normal end.
    AdvanceClock(1500);
    first.get();
    EXPECT_EQ(ResourceState("Virtual Machine web"), 3);
}

}  // namespace
