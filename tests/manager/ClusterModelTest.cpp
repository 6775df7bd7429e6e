// The cluster model against a simulated cluster: the connection's states, the member hosts and
// their names, the owners of the active resources, both resource routes with their links to the
// machines, a dropped resource, failed passes, the security levels asked and Connect's waits.
#include "ClusterTest.h"

#include "hostsim/Faults.h"

#include <algorithm>
#include <set>

using namespace enginetest;
using hostsim::virt::MachineState;

namespace {

// The version decides how clustered machines are read: the first leads to the resource list, the
// second to the registry route.
constexpr const char* k2012R2 = "6.3.9600";
constexpr const char* k2008R2 = "6.1.7601";

// Only the beginning of the text is compared, so details after it may vary. One matching record is
// enough, and an empty list gives false.
bool Logged(const std::vector<TLogRecord>& records, TLogSeverity severity, const QString& start) {
    return std::any_of(records.begin(), records.end(), [&](const TLogRecord& r) {
        return r.Severity == severity && r.Text.startsWith(start);
    });
}

// ---------------------------------------------------------------------------------------------
// Connection

struct ConnectCase {
    // This becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* Name;
    const char* OsVersion;
    // Applied once the cluster exists and before its item is added; null leaves the cluster
    // healthy.
    void (*Fault)(hostsim::World&);
    TServerStatusType Status;
    TWMIVersionType Version;  // when connected
    // The test looks at the first character, so a case without a record must give an empty string,
    // not null.
    const char* Title;        // a record the attempt leaves (empty: none looked for)
    TLogSeverity Severity;
    const char* Text;  // its beginning
};
// GoogleTest finds this by argument type in the type's own namespace. Without it a failing case
// would be shown as raw bytes.
void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.Name;
}

class ClusterConnect : public ClusterTest, public testing::WithParamInterface<ConnectCase> {};

TEST_P(ClusterConnect, EndsInThePartsState) {
    const auto& c = GetParam();
    Kessavar({"orrin", "Debug=1"});  // warnings are recorded
    AddCluster("CL1", QString::fromLatin1(c.OsVersion), {{"HV1", {Vm("web")}}, {"HV2", {Vm("db")}}});
    if (c.Fault) c.Fault(*World);
    auto cluster = AddClusterItem("CL1");

    // On the test's thread, the UI thread: every cluster call runs on a worker under the deadline.
    EXPECT_EQ(cluster->ConnectInt(), c.Status);
    // The returned state and the one kept on the item must agree, whether the attempt succeeds or
    // fails.
    EXPECT_EQ(cluster->Status, c.Status);
    if (*c.Title) {
        EXPECT_TRUE(Logged(LogWith(QString::fromLatin1(c.Title)), c.Severity, QString::fromLatin1(c.Text)))
            << c.Title;
    }
    if (c.Status == ssConnected) {
        EXPECT_EQ(cluster->ServerVersion(), c.Version);
        // The item is named CL1, but the host name read is that of the node answering for it, HV1.
        // That is why the faults aimed at single classes or namespaces are set on HV1.
        EXPECT_EQ(cluster->DNShostname, "HV1");
        EXPECT_EQ(cluster->DNSDomainSuffix, "corp.test");
        EXPECT_EQ(MemberNames(cluster), QStringList({"HV1=HV1.corp.test", "HV2=HV2.corp.test"}));
        EXPECT_EQ(ResourceNames(cluster), QStringList({ResourceName("db"), ResourceName("web")}));
    } else {
        // A failed connection reads neither members nor machines.
        EXPECT_TRUE(MemberNames(cluster).isEmpty());
        EXPECT_TRUE(ResourceNames(cluster).isEmpty());
        std::scoped_lock lock(Kessavar().ModelLock);
        // No host item may be left behind by a failed attempt. The collection is read directly, so
        // ModelLock is held.
        EXPECT_EQ(Kessavar().HyperVServerCollection.Count(), 0);
    }
}

// Both nodes the test builds go down, so none is left to answer for the cluster's name.
void BothNodesDown(hostsim::World& w) {
    w.ComputerNamed("HV1")->SetReachable(false);
    w.ComputerNamed("HV2")->SetReachable(false);
}
// The adapters stay in place but none has IP enabled. The attempt has to treat that as a failed
// adapter read and end offline.
void NoAdapterConfiguration(hostsim::World& w) {
    w.ComputerNamed("HV1")->UpdateInfo([](hostsim::ComputerInfo& i) {
        for (auto& a : i.Adapters) a.IPEnabled = false;
    });
}
// The message begins with "Invalid name", and the case expects ssNoHyperV. OsFails puts an error
// without such a text on the same class and expects ssOffline, so together they show that the kind
// of error decides the state.
void OsInvalidName(hostsim::World& w) {
    w.ComputerNamed("HV1")->GetFaults().SetError({"Win32_OperatingSystem", {}}, 0x80041064,
                                                 "Invalid name: the host has no such class");
}
void OsFails(hostsim::World& w) {
    w.ComputerNamed("HV1")->GetFaults().SetError({"Win32_OperatingSystem", {}}, 0x80041001);
}
// This code is WMI's invalid namespace error, and it ends in ssNoHyperV. ClusterNamespaceDenied
// refuses the same namespace with access denied, which ends in ssOffline because it does not show
// the namespace to be absent.
void NoClusterNamespace(hostsim::World& w) {
    w.ComputerNamed("HV1")->GetFaults().RefuseNamespace("root\\MSCluster", 0x8004100E);
}
void ClusterNamespaceDenied(hostsim::World& w) {
    w.ComputerNamed("HV1")->GetFaults().RefuseNamespace("root\\MSCluster", 0x80070005);
}

// The failed cases give wmi2008 as their version, but the test never compares it, since the
// version is checked only after a successful connection. The function at the end names each test
// after its case instead of its index.
INSTANTIATE_TEST_SUITE_P(
    States, ClusterConnect,
    testing::Values(
        ConnectCase{"Server2012R2", k2012R2, nullptr, ssConnected, wmi2012R2, "", TLogSeverity::Error, ""},
        ConnectCase{"Server2008R2", k2008R2, nullptr, ssConnected, wmi2008R2sp1, "", TLogSeverity::Error, ""},
        ConnectCase{"PingFails", k2012R2, BothNodesDown, ssOffline, wmi2008, "Connecting cluster",
                    TLogSeverity::Warning, "Cannot ping Cluster, Settting as offline"},
        ConnectCase{"NoAdapterRows", k2008R2, NoAdapterConfiguration, ssOffline, wmi2008,
                    "Connecting Cluster", TLogSeverity::Warning,
                    "Failed to get \"Win32_NetworkAdapterConfiguration\""},
        ConnectCase{"OsReadInvalidName", k2012R2, OsInvalidName, ssNoHyperV, wmi2008,
                    "Connectiong to cluster (Getting operating system)", TLogSeverity::Error,
                    "Error: Invalid name"},
        ConnectCase{"OsReadFails", k2008R2, OsFails, ssOffline, wmi2008, "Connecting Cluster",
                    TLogSeverity::Warning, "Failed to get \"Win32_OperatingSystem\""},
        // "Invalid namespace" begins with "Invalid name".
        ConnectCase{"NoClusterNamespace", k2012R2, NoClusterNamespace, ssNoHyperV, wmi2008,
                    "Connecting to cluster", TLogSeverity::Error, "Error: Invalid namespace"},
        ConnectCase{"ClusterNamespaceDenied", k2008R2, ClusterNamespaceDenied, ssOffline, wmi2008,
                    "Connecting to cluster", TLogSeverity::Error, "Error: Access is denied."}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ClusterTest, ConnectWithoutWaitGoesOnAndConnectMinusOneWaits) {
    AddCluster("CL1", k2012R2, {{"HV1", {Vm("web")}}});
    // Slow enough that no wait of zero can see it end.
    Pc("HV1")->GetFaults().SetSlow(1500, {"MSCluster_Node", {}});
    auto cluster = AddClusterItem("CL1");

    // With a wait of zero the call returns while the worker is still held up by the slow node
    // query, so both the result and the item say ssConnecting.
    EXPECT_EQ(cluster->Connect(0), ssConnecting);
    EXPECT_EQ(cluster->Status, ssConnecting);
    // The worker was not abandoned when the call returned: it goes on and brings the item to
    // ssConnected by itself.
    EXPECT_TRUE(WaitFor([&] { return cluster->Status == ssConnected; }));
    EXPECT_EQ(MemberNames(cluster), QStringList({"HV1=HV1.corp.test"}));

    // A second item starts unconnected, and the node query is still slow, so Connect(-1) has
    // something to wait for. Its result is ssUnknown even on success; the outcome has to be read
    // from Status.
    auto second = AddClusterItem("CL1");
    EXPECT_EQ(second->Connect(-1), ssUnknown);  // the worker finished within the wait
    EXPECT_EQ(second->Status, ssConnected);
}

TEST_F(ClusterTest, AConnectionWorkerGivenAHostRunsNothing) {
    AddCluster("CL1", k2012R2, {{"HV1", {Vm("web")}}});
    auto cluster = AddClusterItem("CL1");
    auto host = AddServer("HV1");
    // The worker is built for a host but told to run a cluster connection, and its Cluster is set
    // as well. It must finish without connecting that cluster.
    auto worker = std::make_shared<TExecThread>(&Kessavar(), host, QStringLiteral("CluConnect"));
    worker->Cluster = cluster;
    // The state is held apart from the worker, so Finished can still be read after the test drops
    // its own reference.
    const auto state = Kessavar().StartWorker(worker);
    worker.reset();
    // Waiting comes first, since an item that no worker has touched yet would also read
    // ssNotConnected and the check would prove nothing.
    EXPECT_TRUE(WaitFor([&] { return state->Finished.load(); }));
    EXPECT_EQ(cluster->Status, ssNotConnected);
    EXPECT_TRUE(MemberNames(cluster).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Member hosts

TEST_F(ClusterTest, AConnectingPassConnectsOnlyMembersNotConnected) {
    // Three members let the pass meet three states at once: HV1 connected, HV2 not yet connected
    // and HV3 offline.
    AddCluster("CL1", k2012R2, {{"HV1", {Vm("web")}}, {"HV2", {Vm("db")}}, {"HV3", {}}});
    auto cluster = AddClusterItem("CL1");
    ASSERT_EQ(cluster->ConnectInt(), ssConnected);
    const auto members = Members(cluster);
    ASSERT_EQ(members.size(), 3u);
    ASSERT_EQ(members[0]->ConnectInt(), ssConnected);
    // A new connection would set a new time, so an unchanged one shows that the pass left this
    // host alone.
    const QDateTime connected = members[0]->ConnectTime;
    // The state is set by hand while HV3 itself is still reachable. A retry would therefore
    // succeed and show up as ssConnected below.
    members[2]->Status = ssOffline;

    cluster->GetClusterMembers(true);
    EXPECT_EQ(members[0]->ConnectTime, connected);  // not connected again
    EXPECT_EQ(members[1]->Status, ssConnected);
    EXPECT_EQ(members[2]->Status, ssOffline);  // not retried by the pass
}

struct SuffixCase {
    const char* Name;
    // An empty optional stands for a null property, which is not the same case as a list with no
    // entries. The number of entries is the number of adapters each node gets.
    std::vector<std::optional<QStringList>> SearchOrders;  // one adapter each
    const char* Member;                                    // HV1's host name
};
void PrintTo(const SuffixCase& c, std::ostream* os) {
    *os << c.Name;
}

class ClusterMembers : public ClusterTest, public testing::WithParamInterface<SuffixCase> {};

TEST_P(ClusterMembers, BecomeHostsNamedByTheSuffix) {
    const auto& c = GetParam();
    AddCluster("CL1", k2012R2, {{"HV1", {Vm("web")}}, {"HV2", {}}});
    for (const char* node : {"HV1", "HV2"})
        Pc(node)->UpdateInfo([&](hostsim::ComputerInfo& i) {
            // This is a copy, because clear() on the next line would leave a reference dangling.
            // The adapters made from it differ only in index, counted from 1, and search order.
            const hostsim::NetworkAdapter first = i.Adapters.front();
            i.Adapters.clear();
            for (std::size_t n = 0; n < c.SearchOrders.size(); ++n) {
                hostsim::NetworkAdapter a = first;
                a.Index = static_cast<int>(n + 1);
                a.DNSDomainSuffixSearchOrder = c.SearchOrders[n];
                i.Adapters.push_back(a);
            }
        });
    auto cluster = AddClusterItem("CL1");
    ASSERT_EQ(cluster->ConnectInt(), ssConnected);

    const QString hv1 = QString::fromLatin1(c.Member);
    // The other node's name follows from the case: "HV1.corp.test" gives "HV2.corp.test", and a
    // bare "HV1" gives "HV2".
    const QString hv2 = QString(hv1).replace("HV1", "HV2");
    EXPECT_EQ(MemberNames(cluster), QStringList({"HV1=" + hv1, "HV2=" + hv2}));
    for (const auto& host : Members(cluster)) {
        std::scoped_lock lock(Kessavar().ModelLock);
        // A member is a temporary item but not a hidden one. It points back to its cluster and has
        // an account to connect with.
        EXPECT_TRUE(host->Temporary);
        EXPECT_FALSE(host->Hidden);
        EXPECT_EQ(host->HyperVCluster(), cluster);
        EXPECT_EQ(host->UserName, "admin");
        EXPECT_EQ(host->Password, "secret");
        // CSName is the part before the first dot, "HV1" for "HV1.corp.test". Without a suffix it
        // is the whole name.
        EXPECT_EQ(host->CSName, host->ServerNameOrIP.section(u'.', 0, 0));
        EXPECT_TRUE(host->GenUpdateTime.isValid());
    }
    // The names reach the nodes.
    ConnectMembers(cluster);
}

// The first case also shows that blanks around a suffix are trimmed and that "lab.test", the
// second entry, is not used. In the last case a null on the second adapter must not wipe the
// suffix found on the first.
INSTANTIATE_TEST_SUITE_P(Suffixes, ClusterMembers,
                         testing::Values(SuffixCase{"FirstOfTheSearchOrder",
                                                    {QStringList{" corp.test ", "lab.test"}},
                                                    "HV1.corp.test"},
                                         SuffixCase{"EmptySearchOrder", {QStringList{}}, "HV1"},
                                         SuffixCase{"NullSearchOrder", {std::nullopt}, "HV1"},
                                         SuffixCase{"NullOnALaterAdapterKeepsTheSuffix",
                                                    {QStringList{"corp.test"}, std::nullopt},
                                                    "HV1.corp.test"}),
                         [](const auto& i) { return std::string(i.param.Name); });

struct NodeNameCase {
    const char* Name;
    // Empty when the case is about the suffix and no further node is wanted.
    const char* ExtraNode;           // a further node the cluster reports
    const char* SearchOrder;         // the nodes' only suffix
    // Empty when the suffix is bad, because then not even HV1 gets a usable name.
    std::vector<const char*> Hosts;  // the host items made
};
void PrintTo(const NodeNameCase& c, std::ostream* os) {
    *os << c.Name;
}

class ClusterNodeNames : public ClusterTest, public testing::WithParamInterface<NodeNameCase> {};

TEST_P(ClusterNodeNames, ABadNameMakesNoHostAndIsLogged) {
    const auto& c = GetParam();
    hostsim::ClusterData d = ClusterOf("CL1", k2012R2, {{"HV1", {Vm("web")}}});
    // The name goes only into the cluster's node list, after ClusterOf has made its data, so the
    // cluster reports a node that the test sets up no machines for.
    if (*c.ExtraNode) d.Nodes << QString::fromLatin1(c.ExtraNode);
    World->AddCluster(d);
    Pc("HV1")->UpdateInfo([&](hostsim::ComputerInfo& i) {
        i.Adapters.front().DNSDomainSuffixSearchOrder = QStringList{QString::fromLatin1(c.SearchOrder)};
    });
    auto cluster = AddClusterItem("CL1");
    // A bad name costs only its own host: the connection still succeeds.
    ASSERT_EQ(cluster->ConnectInt(), ssConnected);

    QStringList hosts;
    {
        // The whole collection is read rather than the cluster's members, so a host item made from
        // a bad name would show even if it were not linked to the cluster.
        std::scoped_lock lock(Kessavar().ModelLock);
        for (int i = 0; i < Kessavar().HyperVServerCollection.Count(); ++i)
            hosts << Kessavar().HyperVServerCollection.Items(i)->ServerNameOrIP;
    }
    QStringList expected;
    for (const char* h : c.Hosts) expected << QString::fromLatin1(h);
    EXPECT_EQ(hosts, expected);
    EXPECT_TRUE(
        Logged(LogWith("Get Cluster Members"), TLogSeverity::Error, "Getting clustermembers (Nodes): "));
}

// A dot in a node's name would bring a domain of its own into the host name, and the long name
// exceeds the 63 characters of a DNS label. In these node cases HV1 must still become a host. A
// blank or a quote in the suffix spoils the name of every node.
INSTANTIATE_TEST_SUITE_P(
    Names, ClusterNodeNames,
    testing::Values(NodeNameCase{"CommandSeparator", "HV2&calc", "corp.test", {"HV1.corp.test"}},
                    NodeNameCase{"DottedNode", "HV2.evil.test", "corp.test", {"HV1.corp.test"}},
                    NodeNameCase{"LeadingHyphen", "-HV2", "corp.test", {"HV1.corp.test"}},
                    NodeNameCase{"TooLong",
                                 "HV123456789012345678901234567890123456789012345678901234567890123",
                                 "corp.test",
                                 {"HV1.corp.test"}},
                    NodeNameCase{"SuffixWithBlank", "", "corp test", {}},
                    NodeNameCase{"SuffixWithQuote", "", "corp.test\"", {}}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ClusterTest, AFailedMemberPassEmptiesTheListAndTheNextFillsItWithTheSameHosts) {
    AddCluster("CL1", k2012R2, {{"HV1", {Vm("web")}}, {"HV2", {}}});
    auto cluster = AddClusterItem("CL1");
    ASSERT_EQ(cluster->ConnectInt(), ssConnected);
    const auto before = Members(cluster);
    ASSERT_EQ(before.size(), 2u);

    // The fault is set after the first pass has filled the list, so what is tested is a failure on
    // a cluster already in use.
    Pc("HV1")->GetFaults().SetError({"MSCluster_Node", {}}, 0x80041001);
    cluster->GetClusterMembers(false);
    EXPECT_TRUE(Members(cluster).empty());
    EXPECT_TRUE(Logged(LogWith("Get Cluster Members"), TLogSeverity::Error, "Getting clustermembers: "));

    Pc("HV1")->GetFaults().Clear();
    EXPECT_EQ(cluster->GetClusterMembers(false), 2);
    // The pointers are compared, not the names. The host items outlive the failed pass and are
    // found again, so whatever was attached to them is kept.
    EXPECT_EQ(Members(cluster), before);
    std::scoped_lock lock(Kessavar().ModelLock);
    // Still two items: the pass that refilled the list added no duplicates.
    EXPECT_EQ(Kessavar().HyperVServerCollection.Count(), 2);
}

TEST_F(ClusterTest, ARegisteredHostOfAMembersNameKeepsItsOwnItem) {
    AddCluster("CL1", k2012R2, {{"HV1", {Vm("web")}}});
    // This host is registered before the cluster connects, so its name is already taken when the
    // member is made.
    auto own = AddServer("HV1.corp.test");
    auto cluster = AddClusterItem("CL1");
    ASSERT_EQ(cluster->ConnectInt(), ssConnected);

    const auto members = Members(cluster);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_NE(members[0], own);
    std::scoped_lock lock(Kessavar().ModelLock);
    // The registered item is not adopted by the cluster: it gets no link and does not become
    // temporary. The member gets an item of its own, which is why the collection holds two hosts
    // of one name.
    EXPECT_EQ(own->HyperVCluster(), nullptr);
    EXPECT_FALSE(own->Temporary);
    EXPECT_EQ(Kessavar().HyperVServerCollection.Count(), 2);
}

TEST_F(ClusterTest, OwnerNamesWithEqualsCommasAndQuotesParse) {
    // The machine's group and resource carry its name, so the owner rows' paths hold it too.
    const QString odd = QStringLiteral("a=b, \"c\" \\d");
    AddCluster("CL1", k2008R2, {{"HV1", {Vm(odd)}}, {"HV2", {Vm("db")}}});
    auto cluster = ConnectedCluster("CL1");

    {
        std::scoped_lock lock(Kessavar().ModelLock);
        // The map goes from resource name to owner node. A parser that stopped at the first equals
        // sign, comma or quote would cut the odd name short and miss this key.
        EXPECT_EQ(cluster->CurrentOwners,
                  (std::map<QString, QString>{{ResourceName(odd), "HV1"}, {ResourceName("db"), "HV2"}}));
    }
    // The registry route takes its owner node from that list.
    const auto res = Resource(cluster, ResourceName(odd));
    EXPECT_EQ(res.OwnerNode, "HV1");
    ASSERT_NE(res.VM, nullptr);
    // The four parts are the cluster, the resource, the group and the resource id. The id is empty
    // on the registry route, hence the closing bar.
    EXPECT_EQ(ClusterLinks(res.VM), "CL1|" + ResourceName(odd) + u'|' + odd + u'|');
}

// ---------------------------------------------------------------------------------------------
// Clustered machines

struct RouteCase {
    const char* Name;
    const char* OsVersion;
    bool Registry;  // the route below wmi2012
};
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.Name;
}

// Every test here runs on both routes. Build gives them the same cluster, so a difference in the
// results comes from the route alone.
class ClusterRoutes : public ClusterTest, public testing::WithParamInterface<RouteCase> {
protected:
    // Two nodes with a running machine each, a machine that is off on HV1, and the cluster's own
    // IP address resource in its core group.
    std::shared_ptr<THyperVClusterItem> Build() {
        hostsim::ClusterData d =
            ClusterOf("CL1", QString::fromLatin1(GetParam().OsVersion),
                      {{"HV1", {Vm("web"), Vm("cold", MachineState::Off)}}, {"HV2", {Vm("db")}}});
        hostsim::ClusterGroup core;
        core.Name = QStringLiteral("Cluster Group");
        core.OwnerNode = QStringLiteral("HV1");
        d.Groups.push_back(core);
        hostsim::ClusterResource ip;
        ip.Name = QStringLiteral("Cluster IP Address");
        ip.Type = QStringLiteral("IP Address");
        ip.OwnerGroup = core.Name;
        ip.OwnerNode = core.OwnerNode;
        ip.CoreResource = true;
        d.Resources.push_back(ip);
        // The simulated cluster is kept so that tests can look up resource ids and change its data
        // after the model has connected.
        Cluster = World->AddCluster(d);
        return ConnectedCluster("CL1");
    }
    // Machines linked through the registry carry no resource id, so the expected text is empty
    // there. On the other route the result of FindResource is used unchecked, so the name must be
    // one the cluster has.
    QString IdOf(const QString& resource) {
        return GetParam().Registry ? QString() : Cluster->Data().FindResource(resource)->Id;
    }
    std::shared_ptr<hostsim::Cluster> Cluster;
};

TEST_P(ClusterRoutes, LinkMachinesToTheirResources) {
    const bool registry = GetParam().Registry;
    auto cluster = Build();
    const auto members = Members(cluster);
    ASSERT_EQ(members.size(), 2u);

    const auto web = Resource(cluster, ResourceName("web"));
    ASSERT_TRUE(web.Found);
    EXPECT_EQ(web.OwnerNode, "HV1");
    EXPECT_EQ(web.OwnerGroup, "web");
    EXPECT_EQ(web.rType, "Virtual Machine");
    EXPECT_EQ(web.State, hostsim::clustate::ResourceOnline);
    EXPECT_EQ(web.Host, members[0]);
    ASSERT_NE(web.VM, nullptr);
    EXPECT_EQ(web.VM, MachineNamed(members[0], "web"));
    EXPECT_EQ(ClusterLinks(web.VM), "CL1|" + ResourceName("web") + "|web|" + IdOf(ResourceName("web")));

    const auto db = Resource(cluster, ResourceName("db"));
    ASSERT_NE(db.VM, nullptr);
    EXPECT_EQ(db.Host, members[1]);
    EXPECT_EQ(ClusterLinks(db.VM), "CL1|" + ResourceName("db") + "|db|" + IdOf(ResourceName("db")));

    // An offline resource has no owner in the active list: only the resource list names its node.
    const auto cold = Resource(cluster, ResourceName("cold"));
    ASSERT_TRUE(cold.Found);
    EXPECT_EQ(cold.State, hostsim::clustate::ResourceOffline);
    // On the registry route an unknown owner means there is no host to search, so the machine
    // stays unlinked although its resource is found.
    EXPECT_EQ(cold.OwnerNode, registry ? "" : "HV1");
    EXPECT_EQ(cold.VM != nullptr, !registry);

    const auto ip = Resource(cluster, "Cluster IP Address");
    std::scoped_lock lock(Kessavar().ModelLock);
    // The resource list links web, db and cold. The registry route misses cold, which is off, and
    // so has two.
    EXPECT_EQ(cluster->VMList.Count(), registry ? 2 : 3);
    if (registry) {
        // Every resource of every group, never linked and never refreshed.
        EXPECT_TRUE(ip.Found);
        EXPECT_EQ(ip.rType, "IP Address");
        // State stays at its initial 0, as later passes do not refresh a resource of this type.
        EXPECT_EQ(ip.State, 0);
        EXPECT_EQ(ip.Host, nullptr);
        // One group for each of the three machines, and the core group.
        EXPECT_EQ(cluster->ClusterGroups.Count(), 4);
        const auto group = cluster->ClusterGroups.ItemByName("web");
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->GroupType, 111);
        // A group lists its resources by id, not by name.
        EXPECT_EQ(group->Contains, QStringList({Cluster->Data().FindResource(ResourceName("web"))->Id}));
    } else {
        EXPECT_FALSE(ip.Found);
        // The resource list names each resource's group directly, so this route leaves the group
        // collection empty.
        EXPECT_EQ(cluster->ClusterGroups.Count(), 0);
    }
}

TEST_P(ClusterRoutes, ADroppedResourceUnlinksItsMachine) {
    auto cluster = Build();
    // The machines are fetched before the change, because afterwards the dropped resource can no
    // longer lead to its machine.
    const auto web = Resource(cluster, ResourceName("web")).VM;
    const auto db = Resource(cluster, ResourceName("db")).VM;
    ASSERT_NE(web, nullptr);
    ASSERT_NE(db, nullptr);

    // The group goes together with its resource, since the registry route reads groups and would
    // otherwise still find one named web.
    Cluster->Update([&](hostsim::ClusterData& d) {
        std::erase_if(d.Resources, [&](const auto& r) { return r.Name == ResourceName("web"); });
        std::erase_if(d.Groups, [](const auto& g) { return g.Name == "web"; });
    });
    cluster->GetClusteredVMs();

    EXPECT_FALSE(Resource(cluster, ResourceName("web")).Found);
    // Three bars with nothing between them: all four links are cleared. The machine object itself
    // lives on.
    EXPECT_EQ(ClusterLinks(web), "|||");
    // Only the first three parts are compared, because the id that follows depends on the route.
    EXPECT_EQ(ClusterLinks(db).section(u'|', 0, 2), "CL1|" + ResourceName("db") + "|db");
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_EQ(cluster->VMList.IndexOf(web), -1);
    EXPECT_EQ(cluster->ClusterGroups.ItemByName("web"), nullptr);
}

TEST_P(ClusterRoutes, ALinkWaitsForTheMachinesHost) {
    // Resources read before the members are connected find no machine; a later pass links them.
    hostsim::ClusterData d =
        ClusterOf("CL1", QString::fromLatin1(GetParam().OsVersion), {{"HV1", {Vm("web")}}});
    World->AddCluster(d);
    auto cluster = AddClusterItem("CL1");
    ASSERT_EQ(cluster->ConnectInt(), ssConnected);
    const auto before = Resource(cluster, ResourceName("web"));
    EXPECT_EQ(before.VM, nullptr);
    // The owner is already matched to its member item in this first pass. Only the machine is
    // missing, as the host has not been connected and its machines are not known yet.
    EXPECT_NE(before.Host, nullptr);

    ConnectMembers(cluster);
    cluster->GetClusteredVMs();
    EXPECT_NE(Resource(cluster, ResourceName("web")).VM, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Generations, ClusterRoutes,
                         testing::Values(RouteCase{"ResourceList2012R2", k2012R2, false},
                                         RouteCase{"Registry2008R2", k2008R2, true}),
                         [](const auto& i) { return std::string(i.param.Name); });

struct FailedPassCase {
    const char* Name;
    const char* OsVersion;
    // A class with an empty method makes queries on that class fail; a class with a method makes
    // that one call fail.
    hostsim::FaultScope Fault;
    const char* Title;  // the error record the pass leaves; empty: none
    const char* Text;
};
void PrintTo(const FailedPassCase& c, std::ostream* os) {
    *os << c.Name;
}

class ClusterFailedPass : public ClusterTest, public testing::WithParamInterface<FailedPassCase> {};

TEST_P(ClusterFailedPass, KeepsWhatWasRead) {
    const auto& c = GetParam();
    AddCluster("CL1", QString::fromLatin1(c.OsVersion), {{"HV1", {Vm("web")}}, {"HV2", {Vm("db")}}});
    auto cluster = ConnectedCluster("CL1");
    const QStringList before = ResourceNames(cluster);
    ASSERT_EQ(before.size(), 2);
    // The count is taken from the model, as it depends on the route: the resource list leaves it
    // at zero.
    int groups = 0;
    {
        // The inner scope gives ModelLock back before the next pass starts.
        std::scoped_lock lock(Kessavar().ModelLock);
        groups = cluster->ClusterGroups.Count();
    }

    Pc("HV1")->GetFaults().SetError(c.Fault, 0x80041001);
    cluster->GetClusteredVMs();

    // Unlike a failed member pass, which empties its list, a failed resource pass leaves
    // resources, links and groups as they were.
    EXPECT_EQ(ResourceNames(cluster), before);
    EXPECT_NE(Resource(cluster, ResourceName("web")).VM, nullptr);
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        EXPECT_EQ(cluster->ClusterGroups.Count(), groups);
    }
    // An empty title means the case looks for no record and checks only that the data was kept.
    if (*c.Title) {
        EXPECT_TRUE(Logged(LogWith(c.Title), TLogSeverity::Error, c.Text)) << c.Title;
    }
}

// The registry route is broken at two depths: listing the groups, and reading the resource list of
// a group. Taking the second for an empty list would drop the machine's resource.
INSTANTIATE_TEST_SUITE_P(
    Faults, ClusterFailedPass,
    testing::Values(
        FailedPassCase{
            "ResourceQuery", k2012R2, {"MSCluster_Resource", {}}, "Get Clustered VMs 2012", "Error: "},
        FailedPassCase{"RegistryGroups",
                       k2008R2,
                       {"StdRegProv", "EnumKey"},
                       "Clustered VMs",
                       "Getting ClusteredVMs (Reg): "},
        // An unread resource list of a group is no empty group.
        FailedPassCase{"UnreadContains", k2008R2, {"StdRegProv", "GetMultiStringValue"}, "", ""}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ClusterTest, ClusterConnectionsAskForPacketPrivacyAndRegistryReadsForPacketAuthentication) {
    AddCluster("CL1", k2008R2, {{"HV1", {Vm("web")}}});
    auto cluster = AddClusterItem("CL1");
    // Cleared just before connecting, so that only the connections of this attempt are counted.
    World->GetRecorder().Clear();
    ASSERT_EQ(cluster->ConnectInt(), ssConnected);

    std::set<std::pair<QString, int>> levels;
    // Connections to member hosts are left out. Namespaces are lowered because their spelling may
    // vary in case, and the set folds repeated connections into one entry.
    for (const auto& r : World->GetRecorder().Connections())
        if (r.Server == "CL1") levels.insert({r.Namespace.toLower(), r.AuthenticationLevel});
    // Level 6 is packet privacy and 4 is packet authentication. root\cimv2 appears with both: once
    // for ordinary reads and once for the registry, which is why the test uses the version with
    // the registry route.
    EXPECT_EQ(levels, (std::set<std::pair<QString, int>>{
                          {"root\\mscluster", 6}, {"root\\cimv2", 6}, {"root\\cimv2", 4}}));
}

}  // namespace
