// The adapters a device pass reads: synthetic and legacy (emulated) network adapters of either
// generation, each in its own class, with its switch (first generation on the adapter, second
// through its port allocation); and the fixture members that describe them.
#include "tests/hostsim/virt/VirtTest.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace virttest;

struct AdapterCase {
    const char* Name;
    const char* Os;
    int Gen;
};
void PrintTo(const AdapterCase& c, std::ostream* os) {
    *os << c.Name;
}

// Also serves the plain TEST_F tests below, which work as long as they do not call GetParam: a
// value exists only inside a TEST_P.
class VirtAdapters : public VirtTest, public testing::WithParamInterface<AdapterCase> {
protected:
    hostsim::virt::HostSpec Spec() {
        hostsim::virt::HostSpec spec;
        // The switch's id is left empty here and read back from the model in the test. The
        // adapters refer to the switch by its name.
        spec.Switches.push_back({QString(), QStringLiteral("External"), QStringLiteral("external")});
        MachineSpec m;
        m.Name = QStringLiteral("web");
        // Sets nothing but the switch, so this adapter relies on the defaults; the legacy one gets
        // a fixed name and address that the test can look for.
        hostsim::virt::Adapter synthetic;
        synthetic.Switch = QStringLiteral("External");
        hostsim::virt::Adapter legacy;
        legacy.Name = QStringLiteral("Legacy Network Adapter");
        legacy.Legacy = true;
        legacy.Switch = QStringLiteral("External");
        legacy.Mac = QStringLiteral("00155D0A0B77");
        m.Config.Adapters = {synthetic, legacy};
        spec.Machines.push_back(m);
        return spec;
    }
    // After arg() fills in the id, a % is left on each side of it, so the pattern matches the id
    // anywhere in InstanceID.
    static wmi::ObjectSet Rows(const wmi::Services& s, const char* cls, const QString& id) {
        return s.ExecQuery(
            QStringLiteral("SELECT * FROM %1 WHERE InstanceID LIKE \"%%2%\" ").arg(QLatin1String(cls), id));
    }
};

TEST_P(VirtAdapters, EachAdapterIsInItsOwnClassWithItsSwitch) {
    const AdapterCase& c = GetParam();
    auto host = AddHost("HV1", c.Os, Spec());
    const QString id = Model(host)->FindMachine("web")->Id;
    const QString switchId = Model(host)->FindSwitch("External")->Id;
    auto s = Virt("HV1", c.Gen);

    auto synthetic = Rows(s, "Msvm_SyntheticEthernetPortSettingData", id);
    auto legacy = Rows(s, "Msvm_EmulatedEthernetPortSettingData", id);
    // Exactly one row in each class shows that neither adapter is listed in the other's class as
    // well. The indexing below depends on these two checks.
    ASSERT_EQ(synthetic.Count(), 1);
    ASSERT_EQ(legacy.Count(), 1);
    EXPECT_EQ(legacy[0].Value("ElementName").ToString(), "Legacy Network Adapter");
    EXPECT_EQ(legacy[0].Value("Address").ToString(), "00155D0A0B77");
    EXPECT_EQ(legacy[0].Value("ResourceType").ToInt(), 10);
    EXPECT_TRUE(legacy[0].Value("ResourceSubType").ToString().contains("Emulated Ethernet Port"));
    EXPECT_NE(synthetic[0].Value("InstanceID").ToString(), legacy[0].Value("InstanceID").ToString());

    // In the first generation the adapter's own Connection names the switch. The test ends here,
    // as the port allocation queried below belongs to the second generation.
    if (c.Gen == 1) {
        EXPECT_TRUE(legacy[0].Value("Connection").ToArray().value(0).ToString().contains(switchId));
        return;
    }
    // The second generation names the switch on the adapter's port allocation.
    auto ports = s.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_EthernetPortAllocationSettingData WHERE EnabledState <> 3 AND "
                       "InstanceID LIKE \"%%1%\" ")
            .arg(legacy[0].Value("InstanceID").ToString().replace("\\", "\\\\")));
    // A backslash is an escape character in a WQL string, so the query above doubles those of the
    // adapter's InstanceID; undoubled, the pattern would not match the literal id.
    ASSERT_EQ(ports.Count(), 1);
    EXPECT_TRUE(ports[0].Value("HostResource").ToArray().value(0).ToString().contains(switchId));
    EXPECT_EQ(ports[0].Value("Parent").ToString(), legacy[0].Path_().Path());
}

INSTANTIATE_TEST_SUITE_P(Generations, VirtAdapters,
                         testing::Values(AdapterCase{"V1", "6.1.7601", 1}, AdapterCase{"V2", "6.2.9200", 2}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(VirtAdapters, AGenerationTwoMachineHasNoLegacyAdapter) {
    auto spec = Spec();
    // Spec() includes a legacy adapter, so changing the generation alone makes the description
    // contradictory. It is rejected when the host is added.
    spec.Machines[0].Generation = 2;
    EXPECT_THROW(AddHost("HV1", "10.0.14393", spec), hostsim::WorldError);
}

TEST_F(VirtAdapters, TheFixtureDescribesLegacyAdaptersAndDiskFiles) {
    const QJsonDocument doc = QJsonDocument::fromJson(R"({
        "machines": [{ "name": "web", "adapters": [{ "legacy": true }] }],
        "vhd": [{ "path": "C:\\VMs\\base.vhd", "type": "fixed", "size": 1073741824 },
                { "path": "C:\\VMs\\child.avhd", "type": "differencing", "parent": "C:\\VMs\\base.vhd" }] })");
    const auto spec = hostsim::virt::ParseHostSpec(doc.object());
    ASSERT_EQ(spec.Machines[0].Config.Adapters.size(), 1u);
    EXPECT_TRUE(spec.Machines[0].Config.Adapters[0].Legacy);
    // The JSON gives the adapter no name; parsing supplies this one for a legacy adapter.
    EXPECT_EQ(spec.Machines[0].Config.Adapters[0].Name, "Legacy Network Adapter");
    auto host = AddHost("HV1", "6.1.7601", spec);
    // The path is written in another case than in the fixture on purpose: disks are found without
    // regard to case, as Windows paths are.
    const auto child = Model(host)->FindVirtualDisk("c:\\vms\\CHILD.avhd");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Type, hostsim::virt::VirtualDisk::Differencing);
    EXPECT_EQ(child->MaxInternalSize, 1073741824u);  // the parent's
    EXPECT_TRUE(host->Files().Exists("C:\\VMs\\child.avhd"));
    // A fixed VHD is its data followed by a 512-byte footer: 1073741824 + 512 = 1073742336 bytes.
    // Describing the disk also created its file.
    EXPECT_EQ(host->Files().Entry("C:\\VMs\\base.vhd")->Size, 1073741824u + 512);

    // Three contradictions: a differencing disk without a parent, a parent on a disk not declared
    // as differencing, and a disk without a path. Each must fail during parsing, before a host
    // exists.
    for (const char* bad : {R"({ "vhd": [{ "path": "C:\\a.vhd", "type": "differencing" }] })",
                            R"({ "vhd": [{ "path": "C:\\a.vhd", "parent": "C:\\b.vhd" }] })",
                            R"({ "vhd": [{ "type": "fixed" }] })"})
        EXPECT_THROW(hostsim::virt::ParseHostSpec(QJsonDocument::fromJson(bad).object()), hostsim::WorldError)
            << bad;
}

}  // namespace

// The devices fixture the console's tests share: both generations with controllers, disks of each
// kind, DVD drives with and without media, and synthetic and legacy adapters.
class VirtDevicesFixture : public VirtTest {
protected:
    // The base set-up has already installed a world. It is uninstalled first, then the one read
    // from the fixture file takes its place, and World is kept so that the tests can reach its
    // computers.
    void SetUp() override {
        VirtTest::SetUp();
        hostsim::UninstallWorld();
        World = hostsim::World::FromFile(QStringLiteral(ORRIN_FIXTURES_DIR "/virt-devices.json"));
        hostsim::InstallWorld(World);
    }
    static QList<int> Types(const wmi::Services& s, const char* cls, const QString& id) {
        QList<int> types;
        auto rows = s.ExecQuery(
            QStringLiteral("SELECT * FROM %1 WHERE InstanceID LIKE \"%%2%\" ").arg(QLatin1String(cls), id));
        for (int i = 0; i < rows.Count(); ++i) types << rows[i].Value("ResourceType").ToInt();
        // Sorted so that the expected lists do not depend on the order of the rows; repeated types
        // stay, one for each device.
        std::sort(types.begin(), types.end());
        return types;
    }
};

TEST_F(VirtDevicesFixture, EachGenerationShowsItsDevices) {
    auto v1 = Connect("HV61", "root\\virtualization", "admin", "pw");
    const QString web = "7E1A0000-0000-4000-8000-000000000061";
    // IDE 0 and 1 (5), a SCSI controller (6), two DVD drives (16) and one DVD disk, two hard drives
    // (17) and their disks (21).
    EXPECT_EQ(Types(v1, "Msvm_ResourceAllocationSettingData", web),
              (QList<int>{5, 5, 6, 16, 16, 16, 17, 17, 21, 21}));
    EXPECT_EQ(Types(v1, "Msvm_SyntheticEthernetPortSettingData", web), QList<int>{10});
    EXPECT_EQ(Types(v1, "Msvm_EmulatedEthernetPortSettingData", web), QList<int>{10});

    auto v2 = Connect("HV16", "root\\virtualization\\v2", "admin", "pw");
    const QString app = "7E1A0000-0000-4000-8000-000000000016";
    // The second generation splits what the first keeps in one class: drives and controllers are
    // here, while the media in them, a DVD image (16) and a hard disk (31), are storage
    // allocations in the next query.
    EXPECT_EQ(Types(v2, "Msvm_ResourceAllocationSettingData", app), (QList<int>{6, 16, 16, 17}));
    EXPECT_EQ(Types(v2, "Msvm_StorageAllocationSettingData", app), (QList<int>{16, 31}));
    // The legacy adapter is looked for on another machine of this host, since app has only a SCSI
    // controller, as generation 2 machines do, and those cannot have a legacy adapter.
    EXPECT_EQ(Types(v2, "Msvm_EmulatedEthernetPortSettingData", "7E1A0000-0000-4000-8000-000000000017"),
              QList<int>{10});
    const auto model = hostsim::virt::HostOf(*World->ComputerNamed("HV16"));
    EXPECT_EQ(model->FindVirtualDisk("C:\\VMs\\app.avhdx")->ParentPath, "C:\\VMs\\app-base.vhdx");
}
