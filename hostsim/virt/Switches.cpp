// The virtual switches of the virtualization namespaces: v1 Msvm_VirtualSwitch, v2
// Msvm_VirtualEthernetSwitch.
#include "hostsim/virt/ClassFamilies.h"

namespace hostsim::virt::rows {

using wmi::CimType;

namespace {

wmi::ObjectData SwitchRow(const Scope& s, const Switch& sw) {
    const QString cls =
        s.Gen == 1 ? QStringLiteral("Msvm_VirtualSwitch") : QStringLiteral("Msvm_VirtualEthernetSwitch");
    wmi::ObjectData o = s.Space.NewInstance(cls);
    Set(o, "CreationClassName", cls);
    Set(o, "Name", sw.Id);
    Set(o, "ElementName", sw.Name);
    Set(o, "Caption",
        s.Gen == 1 ? QStringLiteral("Virtual Switch") : QStringLiteral("Virtual Ethernet Switch"));
    Set(o, "Description",
        s.Gen == 1 ? QStringLiteral("Microsoft Virtual Switch")
                   : QStringLiteral("Microsoft Virtual Ethernet Switch"));
    Set(o, "EnabledState", 2);
    Set(o, "HealthState", 5);
    Set(o, "OperationalStatus", U16s({2}));
    Set(o, "MaxVMQOffloads", 0);
    Set(o, "MaxChimneyOffloads", 0);
    if (s.Gen == 1) {
        Set(o, "ScopeOfResidence", QString());
        Set(o, "NumLearnableAddresses", 1024);
    }
    return o;
}

}  // namespace

void DefineSwitches(Namespace& space, int gen) {
    const QString cls =
        gen == 1 ? QStringLiteral("Msvm_VirtualSwitch") : QStringLiteral("Msvm_VirtualEthernetSwitch");
    ClassDef c(cls,
               gen == 1 ? QStringLiteral("CIM_ComputerSystem") : QStringLiteral("CIM_VirtualEthernetSwitch"));
    c.Key("CreationClassName")
        .Key("Name")
        .Property("MaxVMQOffloads", CimType::UInt32)
        .Property("MaxChimneyOffloads", CimType::UInt32);
    if (gen == 1) c.Property("ScopeOfResidence").Property("NumLearnableAddresses", CimType::UInt32);
    c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
        for (const Switch& sw : s.Model.SwitchList()) out.push_back(SwitchRow(s, sw));
    }));
    Define(space, std::move(c));
}

}  // namespace hostsim::virt::rows
