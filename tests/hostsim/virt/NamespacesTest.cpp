// Which virtualization namespaces a host has by its OS version, the host's own computer system,
// and hosts loaded from fixture files (including a 6.2 host serving the same machines twice).
#include "tests/hostsim/virt/VirtTest.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace virttest;
using simtest::FailureOf;

// Each test puts simulated hosts into a world, opens a WMI session on one through Virt or Connect,
// and compares query rows with expected values. Expected failures go through FailureOf, which
// hands back the code and text of what the lambda threw, with code 0 when nothing was thrown. Two
// parameterised suites run one body over a table: one pairs OS versions with the namespaces they
// serve, the other feeds malformed virtualization sections to the JSON loader and compares the
// whole message. The fixture-file tests replace the world before they connect, because sessions
// and model lookups must see the same hosts.
struct OsCase {
    const char* Name;
    const char* Version;
    bool First, Second;
    bool ClearFaults = false;  // the namespaces follow the version, not a fault that can be cleared
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OsCase. With it a failing case is reported by name.
void PrintTo(const OsCase& c, std::ostream* os) {
    *os << c.Name;
}

// VirtTest already brings the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class VirtNamespacesByOs : public VirtTest, public testing::WithParamInterface<OsCase> {};

TEST_P(VirtNamespacesByOs, FollowTheHostsVersion) {
    const OsCase& c = GetParam();
    hostsim::virt::HostSpec spec;
    // The single machine gives the query below a known answer: a count of 1 shows that the
    // namespace really serves the host's machines and does not merely accept a connection.
    spec.Machines.push_back(Vm("vm1", MachineState::Off));
    auto host = AddHost("HV1", c.Version, spec);
    if (c.ClearFaults) host->GetFaults().Clear();
    for (int gen : {1, 2}) {
        const bool expected = gen == 1 ? c.First : c.Second;
        // If the connection is refused, the exception leaves the lambda before the query runs and
        // its code ends up in failure. If it succeeds, the query is checked as well and the code
        // stays 0. For 6.3.9600, generation 1 must give InvalidNamespace and generation 2 must
        // give 0.
        const auto failure = FailureOf([&] {
            auto s = Virt("HV1", gen);
            EXPECT_EQ(
                s.ExecQuery("SELECT * FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine'").Count(),
                1);
        });
        EXPECT_EQ(failure.Code, expected ? 0u : wmi::codes::InvalidNamespace) << "generation " << gen;
        if (!expected) {
            EXPECT_EQ(failure.Text, "Invalid namespace");
        }
    }
    // This holds for the 6.3 and 10.0 rows. On 6.2 both names exist, so the same path would not
    // fail there. The session itself is valid here; only the namespace inside the object path is
    // absent.
    if (c.Second && !c.First) {  // a path into the first generation's name fails alike
        auto v2 = Virt("HV1", 2);
        EXPECT_EQ(FailureOf([&] { v2.Get("\\\\HV1\\root\\virtualization:Msvm_ComputerSystem"); }).Code,
                  wmi::codes::InvalidNamespace);
    }
}

// The last argument turns Name into the test's suffix. GoogleTest accepts only letters, digits and
// underscores there and needs each suffix to be unique, which is why the repeated 6.3.9600 row has
// a name of its own.
INSTANTIATE_TEST_SUITE_P(Versions, VirtNamespacesByOs,
                         testing::Values(OsCase{"Server2008", "6.0.6001", true, false},
                                         OsCase{"Server2008R2", "6.1.7601", true, false},
                                         OsCase{"Server2012", "6.2.9200", true, true},
                                         OsCase{"Server2012R2", "6.3.9600", false, true},
                                         OsCase{"Server2012R2FaultsCleared", "6.3.9600", false, true, true},
                                         OsCase{"Server2016", "10.0.14393", false, true}),
                         [](const auto& i) { return std::string(i.param.Name); });

class VirtHostSystem : public VirtTest {};

TEST_F(VirtHostSystem, WithoutTheSectionThereIsNoNamespace) {
    // This computer goes straight into the world instead of through AddHost, so no HostSpec is
    // ever given to it.
    auto info = simtest::HostInfo("PLAIN", "10.0.0.99");
    World->AddComputer(info)->AddAccount("admin", "pw");
    for (int gen : {1, 2})
        EXPECT_EQ(FailureOf([&] { Virt("PLAIN", gen); }).Code, wmi::codes::InvalidNamespace);

    for (const char* os : {"6.2.9200", "6.3.9600"}) {
        // The name is built from the first three characters without the dot: "6.2.9200" becomes
        // "6.2", then "62", so the host is HV62. Both hosts live in the same world, so their names
        // have to differ.
        const QString name =
            QStringLiteral("HV%1").arg(QString::fromLatin1(os).left(3).remove(QLatin1Char('.')));
        auto host = AddHost(name, os);
        // Before this call the 6.2 host would serve both generations and the 6.3 host the second.
        // Afterwards neither generation may connect, whatever the version says.
        hostsim::virt::Uninstall(*host);
        for (int gen : {1, 2})
            EXPECT_EQ(FailureOf([&] { Virt(name, gen); }).Code, wmi::codes::InvalidNamespace) << os;
    }
}

TEST_F(VirtHostSystem, HostIsAComputerSystemWithoutOnTime) {
    // The name is given in lower case, yet Name, ElementName and the object path below are all
    // expected as HV1.
    AddHost("hv1", "10.0.14393");
    // Only the second generation is listed because a 10.0 host has no other, and the path expected
    // below contains v2.
    for (int gen : {2}) {
        auto s = Virt("hv1", gen);
        auto rows =
            s.ExecQuery("SELECT * FROM Msvm_ComputerSystem WHERE Caption = 'Hosting Computer System'");
        // This has to be an assertion that ends the test, since rows[0] is read next.
        ASSERT_EQ(rows.Count(), 1);
        auto host = rows[0];
        EXPECT_EQ(host.Value("Name").ToString(), "HV1");
        EXPECT_EQ(host.Value("ElementName").ToString(), "HV1");
        EXPECT_EQ(host.Value("EnabledState").ToInt(), 2);
        // The property must be null, not zero: zero would be a real duration.
        EXPECT_TRUE(host.Value("OnTimeInMilliseconds").IsNull());
        EXPECT_EQ(host.Path_().Path(),
                  "\\\\HV1\\root\\virtualization\\v2:Msvm_ComputerSystem.CreationClassName=\"Msvm_"
                  "ComputerSystem\",Name=\"HV1\"");
        // The class derives from the CIM chain the platform documents.
        EXPECT_EQ(s.Get("Msvm_ComputerSystem").Data()->Derivation,
                  (QStringList{"CIM_ComputerSystem", "CIM_System", "CIM_EnabledLogicalElement",
                               "CIM_LogicalElement", "CIM_ManagedSystemElement", "CIM_ManagedElement"}));
        // A WQL query on a base class also returns instances of its subclasses. The host has no
        // machines here, so its own row is the only one.
        EXPECT_EQ(s.ExecQuery("SELECT * FROM CIM_ComputerSystem").Count(), 1);
    }
}

// A projected row names its instance only when the query lists both keys of the class, or __PATH.
TEST_F(VirtHostSystem, ProjectedRowHasAPathOnlyWithEveryKey) {
    AddHost("hv1", "10.0.14393");
    auto s = Virt("hv1", 2);
    // The leading space matters because this text is appended directly to the property list. The
    // filter uses Name even when the list leaves it out, so filtering does not depend on what is
    // projected.
    const QString where = QStringLiteral(" FROM Msvm_ComputerSystem WHERE Name = 'HV1'");
    const QString full =
        "\\\\HV1\\root\\virtualization\\v2:Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\","
        "Name=\"HV1\"";
    // "Name, ElementName" has one key of the two and gets no path. The fourth row shows that
    // neither the order nor the letter case of the listed keys matters, and the last that __PATH
    // is enough without them.
    const struct {
        const char* List;
        bool HasPath;
    } cases[] = {
        {"ElementName", false},
        {"Name, ElementName", false},
        {"CreationClassName, Name", true},
        {"ElementName, Name, creationclassname", true},
        {"__PATH", true},
    };
    for (const auto& c : cases) {
        auto rows = s.ExecQuery(QStringLiteral("SELECT ") + QString::fromLatin1(c.List) + where);
        ASSERT_EQ(rows.Count(), 1) << c.List;
        // Qt treats a null and an empty string as equal, so a row without a path passes whichever
        // of the two it returns.
        EXPECT_EQ(rows[0].Path_().Path(), c.HasPath ? full : QString()) << c.List;
        EXPECT_EQ(rows[0].Path_().RelPath().isEmpty(), !c.HasPath) << c.List;
    }
    auto nameOnly = s.ExecQuery(QStringLiteral("SELECT Name") + where);
    ASSERT_EQ(nameOnly.Count(), 1);
    EXPECT_EQ(nameOnly[0].Value("Name").ToString(), "HV1");
    // A property left out of the list must be absent from the row, not present with a null value.
    EXPECT_FALSE(nameOnly[0].HasProperty("ElementName"));
    EXPECT_FALSE(nameOnly[0].HasProperty("CreationClassName"));
}

// The macro must expand to a string literal, because it is joined with "/" at compile time inside
// QStringLiteral.
QString FixturePath(const char* name) {
    return QStringLiteral(ORRIN_FIXTURES_DIR "/") + name;
}

class VirtFixture : public VirtTest {
protected:
    // The member and the installed world must be the same object, since tests compare what a
    // session returns with the model they reach through World. The parameter is empty after the
    // move, so the member is what gets installed.
    void Use(std::shared_ptr<hostsim::World> world) {
        World = std::move(world);
        hostsim::InstallWorld(World);
    }
};

TEST_F(VirtFixture, A62HostServesTheSameMachinesInBothNamespaces) {
    Use(hostsim::World::FromFile(FixturePath("virt-hosts.json")));
    auto v1 = Connect("HV62", "root\\virtualization", "admin", "pw");
    auto v2 = Connect("HV62", "root\\virtualization\\v2", "admin", "pw");
    const QString query =
        "SELECT Name, ElementName, EnabledState FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine'";
    auto first = v1.ExecQuery(query);
    auto second = v2.ExecQuery(query);
    ASSERT_EQ(first.Count(), 3);
    ASSERT_EQ(second.Count(), 3);
    // Rows are compared by position and the query sets no order, so this also requires both
    // namespaces to list the machines in the same sequence.
    for (int i = 0; i < first.Count(); ++i) {
        EXPECT_EQ(first[i].Value("Name"), second[i].Value("Name"));
        EXPECT_EQ(first[i].Value("ElementName"), second[i].Value("ElementName"));
    }
    // The same paused machine, each generation with its own code.
    EXPECT_EQ(EnabledState(v1, "1D3C2B4A-0000-4000-8000-000000000003"), 32768);
    EXPECT_EQ(EnabledState(v2, "1D3C2B4A-0000-4000-8000-000000000003"), 9);
    // A change made in one namespace shows in the other.
    ASSERT_EQ(RequestState(v1, "1D3C2B4A-0000-4000-8000-000000000003", 2).Value("ReturnValue").ToInt(), 4096);
    EXPECT_EQ(EnabledState(v2, "1D3C2B4A-0000-4000-8000-000000000003"), 32777);
}

TEST_F(VirtFixture, MachinesOfTheFileCarryTheirSettings) {
    Use(hostsim::World::FromFile(FixturePath("virt-hosts.json")));
    auto s = Connect("HV16", "root\\virtualization\\v2", "admin", "pw");
    // The model is the host's own data behind the WMI layer. Reading it directly gives the ids
    // that the queries below need, which the test could not otherwise know.
    auto model = hostsim::virt::HostOf(*World->ComputerNamed("HV16"));
    auto web = model->FindMachine("web");
    ASSERT_TRUE(web);
    // Without an id the machine's is derived from the host and its name, the same every time.
    EXPECT_EQ(web->Id, hostsim::virt::DerivedGuid("HV16\\web"));
    EXPECT_EQ(web->Snapshots.size(), 2u);
    // The two snapshots form a chain: the second is the child of the first, and the machine
    // currently stands on the second.
    EXPECT_EQ(web->Snapshots[1].ParentId, web->Snapshots[0].Id);
    EXPECT_EQ(web->CurrentSnapshot, web->Snapshots[1].Id);
    // Disks are files of the host; the adapter is connected to the switch.
    EXPECT_TRUE(World->ComputerNamed("HV16")->Files().Exists("C:\\VMs\\web\\web.vhdx"));
    // QString::arg does not treat a double percent sign as an escape, so both stay in the pattern
    // after the id. In LIKE, two wildcards in a row match the same text as one.
    auto port = s.ExecQuery(
        QStringLiteral(
            "SELECT * FROM Msvm_EthernetPortAllocationSettingData WHERE InstanceID LIKE 'Microsoft:%1%%'")
            .arg(web->Id));
    ASSERT_EQ(port.Count(), 1);
    // The adapter refers to its switch by a full object path whose Name key is the switch's id,
    // not its display name "External". The id is therefore taken from the model.
    EXPECT_EQ(port[0].Value("HostResource").ToStringList(),
              QStringList{"\\\\HV16\\root\\virtualization\\v2:Msvm_VirtualEthernetSwitch.CreationClassName="
                          "\"Msvm_VirtualEthernetSwitch\",Name=\"" +
                          model->FindSwitch("External")->Id + "\""});
    auto migration = s.ExecQuery("SELECT * FROM Msvm_VirtualSystemMigrationServiceSettingData")[0];
    EXPECT_TRUE(migration.Value("EnableVirtualSystemMigration").ToBool());
    EXPECT_EQ(migration.Value("MaximumActiveVirtualSystemMigration").ToInt(), 4);
    EXPECT_EQ(s.ExecQuery("SELECT * FROM Msvm_VirtualSystemMigrationNetworkSettingData")[0]
                  .Value("SubnetNumber")
                  .ToString(),
              "10.0.0.0");
    auto replication = s.ExecQuery("SELECT * FROM Msvm_ReplicationServiceSettingData")[0];
    EXPECT_TRUE(replication.Value("RecoveryServerEnabled").ToBool());
    EXPECT_EQ(replication.Value("DefaultStorageLocation").ToString(), "D:\\Replica");
    EXPECT_EQ(s.ExecQuery("SELECT * FROM Msvm_ReplicationAuthorizationSettingData")[0]
                  .Value("TrustGroup")
                  .ToString(),
              "LAB");
    auto vsms = s.ExecQuery("SELECT * FROM Msvm_VirtualSystemManagementServiceSettingData")[0];
    EXPECT_EQ(vsms.Value("DefaultVirtualHardDiskPath").ToString(), "C:\\VMs");
}

// Message is the complete text, file name and member path included, and is compared for equality,
// so rewording an error in the loader means changing this table.
struct BrokenCase {
    const char* Name;
    const char* Section;  // the virtualization section of computer A (OS 10.0)
    const char* Message;
};
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.Name;
}

// Loading fails before there is any world to install, so this suite does without the host fixture.
class VirtBrokenSection : public testing::TestWithParam<BrokenCase> {};

TEST_P(VirtBrokenSection, SaysWhereAndWhy) {
    // The section is spliced in as raw text and must be one complete JSON value; the suffix closes
    // the computer, the array and the root object. The file name passed to FromJson below serves
    // as the prefix of every expected message.
    const QByteArray json =
        QByteArray(R"({"computers": [{"name": "A", "virtualization": )") + GetParam().Section + "}]}";
    try {
        hostsim::World::FromJson(json, "broken.json");
        // Reaching this line means that the broken section was accepted. An exception of another
        // type is not caught here and fails the test too.
        ADD_FAILURE() << "loaded";
    } catch (const hostsim::WorldError& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8(GetParam().Message));
    }
}

// Malformed members are reported by their path with zero-based indexes, so the second machine is
// machines[1]. Conflicts within or between machines quote the machine's name instead. In
// SnapshotWithoutName both the outer snapshot and its child lack a name, and the outer one is
// reported. In TwiceTheSameId the second id is in braces, yet it counts as equal to the first and
// is printed without them.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtBrokenSection,
    testing::Values(
        BrokenCase{"NotANumber", R"({"machines": [{"name": "a"}, {"name": "b", "memoryMB": "lots"}]})",
                   "broken.json: computers[0].virtualization: machines[1].memoryMB: not a number"},
        BrokenCase{"UnknownMember", R"({"machines": [{"name": "a", "colour": "red"}]})",
                   "broken.json: computers[0].virtualization: machines[0].colour: unknown member"},
        BrokenCase{"BadState", R"({"machines": [{"name": "a", "state": "sleeping"}]})",
                   "broken.json: computers[0].virtualization: machines[0].state: not one of off, running, "
                   "paused, saved"},
        BrokenCase{"NoName", R"({"machines": [{"state": "off"}]})",
                   "broken.json: computers[0].virtualization: machines[0].name: missing"},
        BrokenCase{"SnapshotWithoutName",
                   R"({"machines": [{"name": "a", "snapshots": [{"children": [{}]}]}]})",
                   "broken.json: computers[0].virtualization: machines[0].snapshots[0].name: missing"},
        BrokenCase{
            "TwiceTheSameId",
            R"({"machines": [{"name": "a", "id": "11111111-2222-3333-4444-555555555555"}, {"name": "b", "id": "{11111111-2222-3333-4444-555555555555}"}]})",
            "broken.json: computers[0].virtualization: machine \"b\": id "
            "11111111-2222-3333-4444-555555555555 is taken"},
        BrokenCase{
            "IdeOnGeneration2",
            R"({"machines": [{"name": "a", "generation": 2, "disks": [{"path": "C:\\a.vhdx", "controller": "ide"}]}]})",
            "broken.json: computers[0].virtualization: machine \"a\": a generation 2 machine has no IDE "
            "controller"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(VirtFixture, DemoWorldMachinesComeToLife) {
    Use(hostsim::World::Demo());
    auto local = Connect(".", "root\\virtualization\\v2");
    auto states = local.ExecQuery(
        "SELECT ElementName, EnabledState FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine'");
    QStringList seen;
    // Name and state are joined into one text such as "web01=2", so a single list comparison
    // checks the machines, their states and their order.
    for (const auto& vm : states)
        seen << vm.Value("ElementName").ToString() + "=" + QString::number(vm.Value("EnabledState").ToInt());
    EXPECT_EQ(seen, (QStringList{"web01=2", "db01=3", "build01=6", "test01=9", "crm01=2"}));
    EXPECT_EQ(local
                  .ExecQuery("SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemType = "
                             "'Microsoft:Hyper-V:Snapshot:Realized'")
                  .Count(),
              2);
    EXPECT_EQ(local.ExecQuery("SELECT * FROM Msvm_VirtualEthernetSwitch").Count(), 2);
    EXPECT_EQ(FailureOf([&] { Connect(".", "root\\virtualization"); }).Code, wmi::codes::InvalidNamespace);

    auto old = Connect("HV02", "root\\virtualization", "ORRIN\\Administrator", "Passw0rd!");
    EXPECT_EQ(old.ExecQuery("SELECT * FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine'").Count(),
              2);
    // The failure differs from the one above: this host cannot be reached at all, so the error
    // concerns the connection and not the namespace.
    EXPECT_EQ(FailureOf([&] {
                  Connect("HV03", "root\\virtualization\\v2", "ORRIN\\Administrator", "Passw0rd!");
              }).Code,
              wmi::codes::RpcUnavailable);
}

}  // namespace
