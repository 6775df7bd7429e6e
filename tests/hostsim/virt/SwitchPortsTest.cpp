// The virtual switches' ports on both generations: an external switch (shared with the host or
// not), an internal and a private one, walked the way a console classifies them (first
// generation: switch, ports, LAN endpoints, Ethernet ports; second: the switch's own port
// allocations and the host's external adapters), a machine adapter's port on its switch, the
// first generation's adapter connection naming that port, and moving an adapter by it.
#include "tests/hostsim/virt/VirtTest.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

using namespace virttest;

constexpr const char* kNic = "Contoso 10GbE Server Adapter";

struct Classified {
    bool External = false;
    bool Internal = false;
    QString AdapterName;
    QString AdapterDeviceId;
};

// First generation: the switch's ports, their LAN endpoints and the Ethernet ports behind those.
Classified WalkV1(const wmi::Object& sw) {
    Classified c;
    for (const wmi::Object& port : sw.Associators_("CIM_HostedAccessPoint", "CIM_SwitchPort"))
        for (const wmi::Object& lan : port.Associators_("Msvm_ActiveConnection", "Msvm_SwitchLANEndpoint"))
            for (const wmi::Object& eth :
                 lan.Associators_("CIM_DeviceSAPImplementation", "CIM_EthernetPort")) {
                const QString cls = eth.Path_().Class();
                if (cls == "Msvm_InternalEthernetPort") c.Internal = true;
                if (cls == "Msvm_ExternalEthernetPort") {
                    c.External = true;
                    c.AdapterName = eth.Value("ElementName").ToString();
                }
            }
    return c;
}

// Second generation: the switch's port allocations and the adapter their host resource names.
Classified WalkV2(const wmi::Services& s, const QString& id) {
    Classified c;
    const auto ports = s.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_EthernetPortAllocationSettingData WHERE InstanceID LIKE \"%%1%\"")
            .arg(id));
    for (const wmi::Object& port : ports) {
        const QString resource = port.Value("HostResource").ToStringList().join('|');
        // By the class the path names: an external port's path holds the host's system class too.
        const QString cls = wmi::ObjectPath(resource).Class();
        if (cls == "Msvm_ComputerSystem") c.Internal = true;
        if (cls != "Msvm_ExternalEthernetPort") continue;
        c.External = true;
        for (const wmi::Object& nic : s.ExecQuery("SELECT * FROM MSvm_ExternalEthernetport"))
            if (resource.contains(nic.Value("DeviceID").ToString())) {
                c.AdapterDeviceId = nic.Value("DeviceID").ToString();
                c.AdapterName = nic.Value("ElementName").ToString();
            }
    }
    return c;
}

struct SwitchCase {
    const char* Name;
    int Gen;
    const char* Type;
    bool Share;
    bool External, Internal;
    int Ports;  // the switch's ports with the one machine adapter connected
};
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.Name;
}

class VirtSwitchPorts : public VirtTest, public testing::WithParamInterface<SwitchCase> {
protected:
    static const char* Os(int gen) { return gen == 1 ? "6.1.7601" : "10.0.14393"; }
    // A host whose second adapter is kNic, with the switch "Net" and a machine adapter on it.
    std::shared_ptr<hostsim::Computer> MakeHost(int gen, const char* type, bool share) {
        hostsim::ComputerInfo info = simtest::HostInfo("HV1", "10.0.0.9");
        info.OsVersion = QLatin1String(Os(gen));
        hostsim::NetworkAdapter nic;
        nic.Index = 2;
        nic.Description = QLatin1String(kNic);
        nic.MACAddress = "00:15:5D:0A:0B:0C";
        info.Adapters.push_back(nic);
        auto host = World->AddComputer(info);
        host->AddAccount("admin", "pw");
        hostsim::virt::HostSpec spec;
        hostsim::virt::Switch sw{QString(), "Net", QLatin1String(type)};
        if (sw.IsExternal()) sw.Adapter = QLatin1String(kNic);
        sw.ShareWithHost = share;
        spec.Switches.push_back(sw);
        MachineSpec m;
        m.Name = "web";
        hostsim::virt::Adapter a;
        a.Name = "Front";
        a.Switch = "Net";
        m.Config.Adapters = {a};
        spec.Machines.push_back(m);
        hostsim::virt::Install(*host, spec);
        SwitchId = Model(host)->FindSwitch("Net")->Id;
        return host;
    }
    QString SwitchId;
};

TEST_P(VirtSwitchPorts, DiscoveryClassifiesTheSwitch) {
    const SwitchCase& c = GetParam();
    MakeHost(c.Gen, c.Type, c.Share);
    auto s = Virt("HV1", c.Gen);
    const auto switches = s.ExecQuery(c.Gen == 1 ? "SELECT * FROM Msvm_VirtualSwitch"
                                                 : "SELECT * FROM Msvm_VirtualEthernetSwitch");
    ASSERT_EQ(switches.Count(), 1);
    const Classified found = c.Gen == 1 ? WalkV1(switches[0]) : WalkV2(s, SwitchId);
    EXPECT_EQ(found.External, c.External);
    EXPECT_EQ(found.Internal, c.Internal);
    EXPECT_EQ(found.AdapterName, c.External ? QString(kNic) : QString());
    if (c.Gen == 2 && c.External) {
        EXPECT_TRUE(QRegularExpression("^Microsoft:\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$")
                        .match(found.AdapterDeviceId)
                        .hasMatch())
            << found.AdapterDeviceId.toStdString();
    }

    // Every port names its switch; the machine adapter's port carries the adapter's name.
    const auto ports =
        s.ExecQuery(QStringLiteral("SELECT * FROM %1 WHERE SystemName = '%2'")
                        .arg(c.Gen == 1 ? "Msvm_SwitchPort" : "Msvm_EthernetSwitchPort", SwitchId));
    EXPECT_EQ(ports.Count(), c.Ports);
    int front = 0;
    for (const wmi::Object& p : ports) front += p.Value("ElementName").ToString() == "Front";
    EXPECT_EQ(front, 1);
}

INSTANTIATE_TEST_SUITE_P(Switches, VirtSwitchPorts,
                         testing::Values(SwitchCase{"V1ExternalShared", 1, "external", true, true, true, 3},
                                         SwitchCase{"V1ExternalAlone", 1, "external", false, true, false, 2},
                                         SwitchCase{"V1Internal", 1, "internal", true, false, true, 2},
                                         SwitchCase{"V1Private", 1, "private", true, false, false, 1},
                                         SwitchCase{"V2ExternalShared", 2, "external", true, true, true, 3},
                                         SwitchCase{"V2ExternalAlone", 2, "external", false, true, false, 2},
                                         SwitchCase{"V2Internal", 2, "internal", true, false, true, 2},
                                         SwitchCase{"V2Private", 2, "private", true, false, false, 1}),
                         [](const auto& i) { return std::string(i.param.Name); });

// Every physical adapter of the host is an external port, bound or not, on both generations.
TEST_F(VirtSwitchPorts, ExternalPortsAreTheHostsAdapters) {
    for (int gen : {1, 2}) {
        World = hostsim::World::Create();
        hostsim::InstallWorld(World);
        MakeHost(gen, "internal", true);
        auto s = Virt("HV1", gen);
        QStringList names;
        for (const wmi::Object& nic : s.ExecQuery("SELECT * FROM Msvm_ExternalEthernetPort"))
            names << nic.Value("ElementName").ToString();
        names.sort();
        EXPECT_EQ(names, QStringList({kNic, "Microsoft Hyper-V Network Adapter"})) << gen;
    }
}

// The first generation connects an adapter to its port, which names the switch as its system.
TEST_F(VirtSwitchPorts, V1AdapterConnectionNamesItsPort) {
    MakeHost(1, "private", true);
    auto s = Virt("HV1", 1);
    const auto nics = s.ExecQuery("SELECT * FROM Msvm_SyntheticEthernetPortSettingData");
    ASSERT_EQ(nics.Count(), 1);
    const QString connection = nics[0].Value("Connection").ToStringList().value(0);
    const wmi::Object port = s.Get(connection);
    EXPECT_EQ(port.Path_().Class(), "Msvm_SwitchPort");
    EXPECT_EQ(port.Value("SystemName").ToString(), SwitchId);
    EXPECT_EQ(port.Value("ElementName").ToString(), "Front");
    EXPECT_TRUE(connection.contains(",SystemName=\"" + SwitchId + "\"")) << connection.toStdString();
}

// The first generation's modify moves an adapter to the switch whose port its Connection names,
// and still takes the switch's own path.
TEST_F(VirtSwitchPorts, V1ModifyMovesTheAdapterByPortOrSwitchPath) {
    auto host = MakeHost(1, "private", true);
    const QString otherId = Model(host)->AddSwitch({QString(), "Other", "internal"});
    auto s = Virt("HV1", 1);
    const QString vm = Model(host)->FindMachine("web")->Id;
    const QString otherPort =
        s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_SwitchPort WHERE SystemName = '%1'").arg(otherId))[0]
            .Path_()
            .Path();
    const QString netPath =
        s.ExecQuery("SELECT * FROM Msvm_VirtualSwitch WHERE ElementName = 'Net'")[0].Path_().Path();
    for (const auto& [target, expected] : {std::pair{otherPort, otherId}, std::pair{netPath, SwitchId}}) {
        wmi::Object nic = s.ExecQuery("SELECT * FROM Msvm_SyntheticEthernetPortSettingData")[0];
        nic.SetValue("Connection", wmi::Variant::Strings({target}));
        auto in = InParams(s, "Msvm_VirtualSystemManagementService", "ModifyVirtualSystemResources");
        in.SetValue("ComputerSystem", SystemPath(s, vm));
        in.SetValue("ResourceSettingData", wmi::Variant::Strings({nic.GetText_(1)}));
        const auto out = s.ExecMethod(ServicePath(s), "ModifyVirtualSystemResources", in);
        EXPECT_EQ(out.Value("ReturnValue").ToInt(), 4096) << target.toStdString();
        EXPECT_EQ(Model(host)->FindMachine(vm)->Config.Adapters[0].Switch, expected) << target.toStdString();
    }
    // Now on Net again, the adapter's connection names its port there.
    const QString connection = s.ExecQuery("SELECT * FROM Msvm_SyntheticEthernetPortSettingData")[0]
                                   .Value("Connection")
                                   .ToStringList()
                                   .value(0);
    EXPECT_TRUE(connection.contains(",SystemName=\"" + SwitchId + "\"")) << connection.toStdString();
}

// The fixture's switch keys: an external switch's adapter and sharing; the adapter defaults to
// the host's first adapter, and neither key belongs on another kind of switch.
TEST_F(VirtSwitchPorts, TheFixtureDescribesTheExternalAdapterAndSharing) {
    const auto spec = hostsim::virt::ParseHostSpec(QJsonDocument::fromJson(R"({ "switches": [
        { "name": "Ext", "type": "external", "adapter": "Contoso 10GbE Server Adapter", "shareWithHost": false },
        { "name": "Plain", "type": "external" },
        { "name": "Int", "type": "internal" } ] })")
                                                       .object());
    ASSERT_EQ(spec.Switches.size(), 3u);
    EXPECT_EQ(spec.Switches[0].Adapter, kNic);
    EXPECT_FALSE(spec.Switches[0].ShareWithHost);
    EXPECT_TRUE(spec.Switches[1].ShareWithHost);
    auto host = AddHost("HV1", "10.0.14393", spec);
    EXPECT_EQ(Model(host)->FindSwitch("Plain")->Adapter, "Microsoft Hyper-V Network Adapter");
    EXPECT_TRUE(Model(host)->FindSwitch("Int")->Adapter.isEmpty());

    for (const char* bad : {R"({ "switches": [{ "name": "I", "type": "internal", "adapter": "X" }] })",
                            R"({ "switches": [{ "name": "P", "type": "private", "shareWithHost": true }] })",
                            R"({ "switches": [{ "name": "E", "shareWithHost": "yes" }] })"})
        EXPECT_THROW(hostsim::virt::ParseHostSpec(QJsonDocument::fromJson(bad).object()), hostsim::WorldError)
            << bad;
}

}  // namespace
