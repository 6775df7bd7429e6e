// root\MSCluster and the cluster hive as the console reads them: the classes and keys follow the
// cluster's data on every node, the namespace refuses connections below packet privacy, the
// cluster's name reaches its owner node (with that node's faults), and what a connection through
// the cluster's name reads in root\CIMV2.
#include "ClusterTest.h"

#include <QRegularExpression>
#include <QUuid>
#include <future>

namespace {

using clustertest::ClusterTest;
using hostsim::ClusterData;

// Wider than 32 bits because the value, 2147483650, does not fit a signed 32-bit integer and would
// turn negative.
constexpr qint64 HKLM = 0x80000002;

// The same connection serves the queries before and after the changes, so this also shows that the
// namespace reads the live data and not a copy taken when connecting.
TEST_F(ClusterTest, ClassesFollowTheClusterData) {
    const auto s = Cluster6();
    EXPECT_EQ(Column(s, "SELECT Name FROM MSCluster_Node", "Name"), QStringList({"N1", "N2"}));
    EXPECT_EQ(Column(s, "SELECT Name, State FROM MSCluster_Node", "State"), QStringList({"0", "0"}));

    const auto vms = s.ExecQuery(
                          "Select CoreResource,Id,Name,OwnerGroup,OwnerNode,Type, State From "
                          "MSCluster_Resource WHERE Type = \"Virtual Machine\"")
                         .All();
    // An assertion that stops the test, because the rows are indexed below. The machines come in a
    // fixed order, web and then db "main".
    ASSERT_EQ(vms.size(), 2u);
    EXPECT_EQ(vms[0].Value("Name").ToString(), "Virtual Machine web");
    EXPECT_EQ(vms[0].Value("OwnerGroup").ToString(), "web");
    EXPECT_EQ(vms[0].Value("OwnerNode").ToString(), "N1");
    EXPECT_EQ(vms[0].Value("State").ToInt64(), 2);
    EXPECT_FALSE(vms[0].Value("CoreResource").ToBool());
    EXPECT_EQ(vms[1].Value("OwnerNode").ToString(), "N2");
    EXPECT_EQ(Column(s, "SELECT Name FROM MSCluster_Resource WHERE CoreResource = TRUE", "Name"),
              QStringList({"Cluster Name"}));

    // A machine's resource names its machine by the id the owner node's model gives it.
    const auto web = s.Get("MSCluster_Resource.Name=\"Virtual Machine web\"");
    // The property holds an embedded object, so its members are read from that object's data and
    // not as columns of the row.
    const auto props = web.Value("PrivateProperties").ToObjectData();
    ASSERT_TRUE(props);
    EXPECT_EQ(hostsim::GetValue(*props, "VmID").ToString(), Model(N1)->FindMachine("web")->Id);

    // The string is in single quotes, so the double quotes belonging to the group's name stand in
    // it as they are.
    const auto groups = s.ExecQuery(
                             "SELECT Name, Id, GroupType, State, OwnerNode FROM MSCluster_ResourceGroup "
                             "WHERE Name = 'db \"main\"'")
                            .All();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].Value("GroupType").ToInt64(), 111);
    EXPECT_EQ(groups[0].Value("OwnerNode").ToString(), "N2");

    // Changes show at once: a node goes down, a resource goes offline, a group moves.
    N2->SetReachable(false);
    // Data is changed inside Update, which hands the lambda the cluster's own data to modify. The
    // nodes' state is not touched here: N2 reads as down below only because it is unreachable.
    Cluster->Update([](ClusterData& d) {
        d.FindResource("Virtual Machine web")->State = hostsim::clustate::ResourceOffline;
        d.FindGroup("Available Storage")->OwnerNode = "N1";
    });
    // The state is 0 for a node that is up and 1 for one that is down, so only the second row
    // changes.
    EXPECT_EQ(Column(s, "SELECT Name, State FROM MSCluster_Node", "State"), QStringList({"0", "1"}));
    EXPECT_EQ(Column(s, "SELECT State FROM MSCluster_Resource WHERE Name = 'Virtual Machine web'", "State"),
              QStringList({"3"}));
    EXPECT_EQ(Column(s, "SELECT OwnerNode FROM MSCluster_ResourceGroup WHERE Name = 'Available Storage'",
                     "OwnerNode"),
              QStringList({"N1"}));
}

TEST_F(ClusterTest, ActiveResourcesLinkTheirNodeAndResourcePaths) {
    const auto s = Cluster6();
    // The text of each link is compared whole and in order. All the paths begin with \\N1, even
    // those about N2, because the connection made through the cluster's name ended on N1.
    QStringList pairs;
    for (const wmi::Object& o : s.ExecQuery("SELECT * FROM MSCluster_NodeToActiveResource").All())
        pairs << o.Value("GroupComponent").ToString() + " -> " + o.Value("PartComponent").ToString();
    // Online resources only (the disk is offline); the quote in a name is escaped as paths escape it.
    EXPECT_EQ(pairs, QStringList({
                         R"(\\N1\root\MSCluster:MSCluster_Node.Name="N1" -> )"
                         R"(\\N1\root\MSCluster:MSCluster_Resource.Name="Cluster Name")",
                         R"(\\N1\root\MSCluster:MSCluster_Node.Name="N1" -> )"
                         R"(\\N1\root\MSCluster:MSCluster_Resource.Name="Virtual Machine web")",
                         R"(\\N1\root\MSCluster:MSCluster_Node.Name="N2" -> )"
                         R"(\\N1\root\MSCluster:MSCluster_Resource.Name="Virtual Machine db \"main\"")",
                     }));
    // The references name rows that exist.
    EXPECT_EQ(s.AssociatorsOf(R"(MSCluster_Node.Name="N2")", "MSCluster_NodeToActiveResource").Count(), 1);

    // State 4 is neither online (2) nor offline (3). The link must go all the same, which leaves 2
    // of the 3.
    Cluster->Update([](ClusterData& d) { d.FindResource("Virtual Machine web")->State = 4; });
    EXPECT_EQ(s.ExecQuery("SELECT * FROM MSCluster_NodeToActiveResource").Count(), 2);
}

// The levels just below the limit matter most: 5 is refused by the cluster's full name and by a
// node's own name, while 6 is accepted through either kind of name.
TEST_F(ClusterTest, OnlyPacketPrivacyIsAccepted) {
    struct Case {
        const char* Server;
        int Level;
        bool Accepted;
    };
    for (const Case& c : std::vector<Case>{{"CL1", 0, false},
                                           {"CL1", 4, false},
                                           {"cl1.corp.test", 5, false},
                                           {"N2", 5, false},
                                           {"CL1", 6, true},
                                           {"N2", 6, true}}) {
        SCOPED_TRACE(std::string(c.Server) + " level " + std::to_string(c.Level));
        // FailureOf yields the code 0 when the action throws nothing, so accepted and refused
        // connections are checked through the same call.
        const auto failure = simtest::FailureOf([&] { ConnectAt(c.Level, c.Server); });
        if (c.Accepted) {
            EXPECT_EQ(failure.Code, 0u);
        } else {
            EXPECT_EQ(failure.Code, wmi::codes::AccessDenied);
            EXPECT_EQ(failure.Text, "Access is denied.");
        }
    }
    // Other namespaces keep accepting any level; the recorder keeps the level each connection asked.
    EXPECT_EQ(simtest::FailureOf([&] { ConnectAt(4, "CL1", "root\\cimv2"); }).Code, 0u);
    const auto connections = World->GetRecorder().Connections();
    // back() needs a non-empty list. The last entry is the root\cimv2 connection made just above,
    // hence the level 4.
    ASSERT_FALSE(connections.empty());
    EXPECT_EQ(connections.back().AuthenticationLevel, 4);
}

TEST_F(ClusterTest, GroupAndResourceIdsAreStableGuids) {
    const auto s = Cluster6();
    // The ids of resources and groups are put in one list, so that an id shared by a group and a
    // resource would be found as well as one repeated within a class.
    const QStringList ids = Column(s, "SELECT Id FROM MSCluster_Resource", "Id") +
                            Column(s, "SELECT Id FROM MSCluster_ResourceGroup", "Id");
    // The ids are in lower case and without braces. They serve as key names in the hive, so their
    // exact form counts.
    const QRegularExpression guid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    for (const QString& id : ids) EXPECT_TRUE(guid.match(id).hasMatch()) << id.toStdString();
    // A set drops duplicates, so equal sizes mean that no id occurs twice.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());

    // The same names give the same ids in another world; a change of the data keeps them.
    auto other = hostsim::World::Create();
    other->AddComputer("N1");
    // This cluster shares only its name, the node N1 and the group's name with the fixture. It has
    // no resources and no second node, so an id that depended on those would differ.
    ClusterData d;
    d.Name = "CL1";
    d.Nodes = {"N1"};
    hostsim::ClusterGroup web;
    web.Name = "web";
    d.Groups.push_back(web);
    other->AddCluster(d);
    EXPECT_EQ(other->FindCluster("CL1")->Data().FindGroup("web")->Id, Cluster->Data().FindGroup("web")->Id);
    // Goes through Update with a change that has nothing to do with the id, to show that ids are
    // not made anew when the data changes.
    Cluster->Update([](ClusterData& c) { c.FindGroup("web")->State = 1; });
    EXPECT_EQ(Column(s, "SELECT Id FROM MSCluster_ResourceGroup WHERE Name = 'web'", "Id").value(0),
              Cluster->Data().FindGroup("web")->Id);
}

// The hive as the registry route reads it, through StdRegProv at level 4 on the cluster's name.
class ClusterHive : public ClusterTest {
protected:
    // The value's name is passed only when given, since EnumKey takes just the root and the key.
    wmi::Object Reg(const wmi::Services& s, const char* method, const QString& key,
                    const QString& value = {}) {
        auto in = InParams(s, "StdRegProv", method);
        in.SetValue("hDefKey", HKLM);
        in.SetValue("sSubKeyName", key);
        if (!value.isEmpty()) in.SetValue("sValueName", value);
        return s.ExecMethod("StdRegProv", method, in);
    }
    QStringList Groups(const wmi::Services& s) {
        return Reg(s, "EnumKey", "Cluster\\Groups").Value("sNames").ToStringList();
    }
};

TEST_F(ClusterHive, GroupsAndResourcesFollowTheDataOnEveryNode) {
    // A copy on purpose. The two pointers below point into it, so they stay valid and keep their
    // ids when the Update further down erases elements of the cluster's own lists.
    const ClusterData d = Cluster->Data();
    const hostsim::ClusterGroup* web = d.FindGroup("web");
    const hostsim::ClusterResource* vm = d.FindResource("Virtual Machine web");
    // The cluster's name leads to N1, so the list covers that route and each node's own registry.
    for (const char* server : {"CL1", "N1", "N2"}) {
        SCOPED_TRACE(server);
        const auto s = ConnectAt(4, server, "root\\cimv2");
        // The four are Cluster Group, Available Storage, web and db "main".
        EXPECT_EQ(Groups(s).size(), 4);
        const QString group = "Cluster\\Groups\\" + web->Id;
        EXPECT_EQ(Reg(s, "GetStringValue", group, "Name").Value("sValue").ToString(), "web");
        EXPECT_EQ(Reg(s, "GetDWORDValue", group, "GroupType").Value("uValue").ToInt64(), 111);
        // Contains links a group to its resources by id, not by name; the same id is the name of
        // the resource's key below.
        EXPECT_EQ(Reg(s, "GetMultiStringValue", group, "Contains").Value("sValue").ToStringList(),
                  QStringList({vm->Id}));
        const QString resource = "Cluster\\Resources\\" + vm->Id;
        EXPECT_EQ(Reg(s, "GetStringValue", resource, "Name").Value("sValue").ToString(),
                  "Virtual Machine web");
        EXPECT_EQ(Reg(s, "GetStringValue", resource, "Type").Value("sValue").ToString(), "Virtual Machine");
        EXPECT_EQ(Reg(s, "GetStringValue", resource + "\\Parameters", "VmID").Value("sValue").ToString(),
                  Model(N1)->FindMachine("web")->Id);
    }

    // A group and its resource removed, another resource moved into a group: every node follows.
    Cluster->Update([](ClusterData& c) {
        // The group and its disk are removed in one Update, so the data is not left with a
        // resource whose group is gone.
        std::erase_if(c.Groups, [](const auto& g) { return g.Name == "Available Storage"; });
        std::erase_if(c.Resources, [](const auto& r) { return r.Name == "Cluster Disk 1"; });
        c.FindResource("Cluster Name")->OwnerGroup = "web";
    });
    // The id is read from the new data, as only the ids of web and its machine were kept above.
    const QString nameId = Cluster->Data().FindResource("Cluster Name")->Id;
    for (const char* server : {"N1", "N2"}) {
        SCOPED_TRACE(server);
        const auto s = ConnectAt(4, server, "root\\cimv2");
        // One group and one resource are gone, so both counts drop from 4 to 3. Moving Cluster
        // Name to another group changes neither.
        EXPECT_EQ(Groups(s).size(), 3);
        EXPECT_EQ(Reg(s, "EnumKey", "Cluster\\Resources").Value("sNames").ToStringList().size(), 3);
        // The moved resource comes first although it joined the group last, so the list does not
        // follow the order of joining.
        EXPECT_EQ(Reg(s, "GetMultiStringValue", "Cluster\\Groups\\" + web->Id, "Contains")
                      .Value("sValue")
                      .ToStringList(),
                  QStringList({nameId, vm->Id}));
    }
}

TEST_F(ClusterHive, ANodeJoiningOrLeavingGainsOrLosesTheNamespaceAndTheHive) {
    auto n3 = World->AddComputer(simtest::HostInfo("N3", "10.0.9.3"));
    // With a valid account the sign-in succeeds, so the failure below comes from the namespace and
    // not from the credentials.
    n3->AddAccount("CORP\\admin", "pw");
    EXPECT_EQ(simtest::FailureOf([&] { Cluster6("N3"); }).Code, wmi::codes::InvalidNamespace);
    Cluster->Update([](ClusterData& d) {
        // N3 replaces N2, and N2's group passes to N3 in the same Update, so no group is left with
        // an owner outside the cluster.
        d.Nodes = QStringList{"N1", "N3"};
        d.FindGroup("db \"main\"")->OwnerNode = "N3";
    });
    EXPECT_EQ(Column(Cluster6("N3"), "SELECT Name FROM MSCluster_Node", "Name"), QStringList({"N1", "N3"}));
    // The new node gets the whole hive, with the groups it does not own as well.
    EXPECT_EQ(Groups(ConnectAt(4, "N3", "root\\cimv2")).size(), 4);
    EXPECT_EQ(simtest::FailureOf([&] { Cluster6("N2"); }).Code, wmi::codes::InvalidNamespace);
    // N2 is still up and keeps its other namespaces, but the whole Cluster key is gone, not just
    // the groups below it.
    EXPECT_FALSE(N2->GetRegistry().KeyExists(hostsim::reg::HKEY_LOCAL_MACHINE, "Cluster"));
}

TEST_F(ClusterTest, TheClusterNameAnswersWhatTheConsoleReadsAtConnection) {
    // The ping is asked of the console's own WMI and only names the cluster as its address. One
    // row with status code 0 means that the name answers.
    const auto console = Connect(".");
    EXPECT_EQ(
        console
            .ExecQuery("SELECT * from win32_pingStatus where statuscode = 0 and address = \"CL1\"", "WQL", 16)
            .Count(),
        1);
    const auto cimv2 = ConnectAt(6, "CL1", "root\\CIMV2");
    // Property names ignore case: the query asks for DNShostname and the value is read as
    // DNSHostName. The condition drops adapters without a host name, which leaves one.
    const auto adapters = cimv2
                              .ExecQuery(
                                  "SELECT DNSDomainSuffixSearchOrder,DNShostname FROM "
                                  "Win32_NetworkAdapterConfiguration WHERE DNSHostName <> NULL")
                              .All();
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].Value("DNSDomainSuffixSearchOrder").ToStringList(), QStringList({"corp.test"}));
    // The host name is the node's and not CL1: a connection through the cluster's name reads the
    // root\CIMV2 of the node it reached.
    EXPECT_EQ(adapters[0].Value("DNSHostName").ToString(), "N1");
    EXPECT_EQ(Column(cimv2, "SELECT Version FROM Win32_OperatingSystem", "Version"),
              QStringList({"10.0.14393"}));
}

TEST_F(ClusterTest, TheClusterNameReachesTheNodeOwningTheCoreGroup) {
    // Server() gives the node that was reached, not the name that was asked for. Each check makes
    // a new connection, because the name is resolved when connecting.
    EXPECT_EQ(Cluster6().Server(), "N1");
    Cluster->Update([](ClusterData& d) { d.FindGroup("Cluster Group")->OwnerNode = "N2"; });
    EXPECT_EQ(Cluster6().Server(), "N2");
    // An owner that is down leaves the name to the first node that is up.
    N2->SetReachable(false);
    // The data still names N2 as the group's owner; only its being unreachable sends the name to
    // N1.
    EXPECT_EQ(Cluster6().Server(), "N1");
}

TEST_F(ClusterTest, TheOwnerNodesFaultsApplyThroughTheClusterName) {
    // The fault is set on N1, the node the cluster's name leads to, and names one class, so the
    // query on the nodes below gets through.
    N1->GetFaults().SetHang({"MSCluster_Resource", {}});
    const auto s = Cluster6();
    // Other classes go on.
    EXPECT_EQ(s.ExecQuery("SELECT Name FROM MSCluster_Node").Count(), 2);
    auto hung = std::async(std::launch::async,
                           [&] { return s.ExecQuery("SELECT * FROM MSCluster_Resource").Count(); });
    // Waits until the query is really held by the fault. Without this, Release could come first
    // and the test would show nothing.
    ASSERT_TRUE(N1->GetFaults().WaitForWaiting(1));
    EXPECT_EQ(hung.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    N1->GetFaults().Release();
    // A released query goes on to its full result, here all four resources, and does not fail.
    EXPECT_EQ(hung.get(), 4);

    // The action includes All(), so the error is caught whether it comes from starting the query
    // or from reading its rows.
    N1->GetFaults().SetError({"MSCluster_ResourceGroup", {}}, 0x80041001);
    EXPECT_EQ(simtest::FailureOf([&] { s.ExecQuery("SELECT * FROM MSCluster_ResourceGroup").All(); }).Code,
              0x80041001u);
    // N2's namespace is N2's own and does not share N1's faults.
    EXPECT_EQ(Cluster6("N2").ExecQuery("SELECT * FROM MSCluster_ResourceGroup").Count(), 4);
}

// Needs no fixture, as loading fails before there is a world to use.
TEST(ClusterFixture, BadContentIsRefusedWithItsPlace) {
    struct Case {
        const char* Name;
        const char* Cluster;
        const char* Message;
    };
    // Each message starts with the name given to FromJson, then the path to the field. The JSON
    // text a\\b is read as a\b, which is how the message quotes it.
    const std::vector<Case> cases = {
        {"IdNotAGuid", R"({"name":"C","nodes":["A"],"groups":[{"name":"g","id":"a\\b"}]})",
         R"(w: clusters[0].groups[0].id: "a\b" is not a GUID)"},
        {"UnknownGroup", R"({"name":"C","nodes":["A"],"resources":[{"name":"r","group":"nope"}]})",
         R"(w: clusters[0].resources[0].group: no group "nope" in the cluster)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The frame supplies the computer A that the cluster lists as its node, so the mistake of
        // the case is the only one in the world.
        const QByteArray json = QByteArray(R"({"computers":[{"name":"A"}],"clusters":[)") + c.Cluster + "]}";
        try {
            hostsim::World::FromJson(json, "w");
            // Reached only if loading throws nothing. An exception of another type is not caught
            // here and fails the test too.
            ADD_FAILURE() << "loaded";
        } catch (const hostsim::WorldError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.Message));
        }
    }
}

}  // namespace

namespace {

// The demo world's cluster: every machine resource names a machine its owner node runs.
TEST_F(ClusterTest, TheDemoClustersMachineResourcesNameTheirNodesMachines) {
    // Replaces the fixture's world both in the member and as the installed one. N1, N2 and Cluster
    // still belong to the old world, so the rest of the test looks everything up again.
    hostsim::InstallWorld(World = hostsim::World::Demo());
    wmi::Locator locator;
    // This connection does not go through ConnectAt, so it has to set the packet privacy that the
    // cluster's namespace demands.
    locator.Security_().AuthenticationLevel = 6;
    const auto s =
        locator.ConnectServer("HVCL01.orrin.test", "root\\MSCluster", "ORRIN\\Administrator", "Passw0rd!");
    EXPECT_EQ(Column(s, "SELECT Name FROM MSCluster_Node", "Name"), QStringList({"HVC01", "HVC02"}));
    int machines = 0;
    for (const wmi::Object& r :
         s.ExecQuery("SELECT * FROM MSCluster_Resource WHERE Type = \"Virtual Machine\"").All()) {
        SCOPED_TRACE(r.Value("Name").ToString().toStdString());
        const QString id = hostsim::GetValue(*r.Value("PrivateProperties").ToObjectData(), "VmID").ToString();
        const auto node = World->ComputerNamed(r.Value("OwnerNode").ToString());
        ASSERT_TRUE(node);
        // FindMachine takes an id here and a name elsewhere. Searching the owner's model by the id
        // shows that the resource and the node agree on the machine, and the name is then compared
        // separately.
        const auto m = Model(node)->FindMachine(id);
        ASSERT_TRUE(m);
        EXPECT_EQ("Virtual Machine " + m->Name, r.Value("Name").ToString());
        ++machines;
    }
    // The count also guards the loop: with no rows, all the checks in it would be skipped and the
    // test would pass.
    EXPECT_EQ(machines, 3);
}

}  // namespace
