// The ports of the virtual switches and what they connect to: a port for every machine adapter
// connected to the switch, one for the physical adapter of an external switch and one for the
// host's own operating system where it shares the switch (internal switches, external ones shared
// with the host). The host's physical adapters are its external Ethernet ports on both
// generations. The first generation links each switch to its ports (Msvm_HostedAccessPoint), the
// external and host ports to their LAN endpoints (Msvm_ActiveConnection) and those to the
// external or internal Ethernet port behind them (Msvm_GlobalEthernetPortSAPImplementation); the
// second names the port's far end in the switch's own port allocations.
#include "hostsim/virt/ClassFamilies.h"

#include "hostsim/Computer.h"

#include <algorithm>
#include <memory>

namespace hostsim::virt::rows {

using wmi::CimType;

namespace {

// Most code below asks only whether a port is a Machine port. The other two kinds get a LAN
// endpoint in the first generation and an allocation of the switch in the second, so a new kind
// would get these too.
enum class PortKind { Machine, External, Host };

// Ports are not stored anywhere: PortsOf works them out from the model at each request. Rows and
// links are built separately, so their ids have to be derived from stable text to come out equal
// each time.
struct Port {
    PortKind Kind;
    QString Id;  // the port's Name (a GUID)
    QString ElementName;
};

// A physical adapter of the host, as its external Ethernet port shows it.
struct Nic {
    QString Description;
    // Upper-case digits without colons; empty for an adapter known only from a switch's settings.
    QString Mac;
    QString DeviceId;  // "Microsoft:" and the adapter's SettingID
    bool Enabled = true;
};

// The name serves both as the class of the switch and as a key value in the paths of its ports, so
// both uses take it from here.
QString SwitchClass(int gen) {
    return gen == 1 ? QStringLiteral("Msvm_VirtualSwitch") : QStringLiteral("Msvm_VirtualEthernetSwitch");
}

QString PortClass(int gen) {
    return gen == 1 ? QStringLiteral("Msvm_SwitchPort") : QStringLiteral("Msvm_EthernetSwitchPort");
}

QString SwitchPathOf(const Scope& s, const Switch& sw) {
    return PathOf(
        s, SwitchClass(s.Gen),
        {{QStringLiteral("CreationClassName"), SwitchClass(s.Gen)}, {QStringLiteral("Name"), sw.Id}});
}

// The last part of the text keeps the two ports of one switch apart: "external" and "host" give
// different GUIDs for the same switch id.
QString PortId(const Switch& sw, const char* what) {
    return DerivedGuid(sw.Id + QStringLiteral("\\port\\") + QLatin1String(what));
}

// The switch is not part of the text, so an adapter keeps its port GUID when it is moved to
// another switch. The second generation's device id does change, because PortDeviceId puts the
// switch id in front.
QString AdapterPortId(const QString& machineId, const QString& adapterId) {
    return DerivedGuid(machineId + QLatin1Char('\\') + adapterId + QStringLiteral("\\port"));
}

// The second generation's port device id, also the InstanceID of the switch's own allocations.
QString PortDeviceId(const Switch& sw, const QString& portId) {
    return QStringLiteral("Microsoft:%1\\%2").arg(sw.Id, portId);
}

// The keys here must be the ones PortRow writes. The first generation identifies a port by Name,
// the bare GUID; the second by DeviceID, which reads "Microsoft:" followed by the switch id, a
// backslash and the port GUID.
QString PortPath(const Scope& s, const Switch& sw, const QString& portId) {
    const QString cls = PortClass(s.Gen);
    return PathOf(s, cls,
                  {{QStringLiteral("CreationClassName"), cls},
                   {s.Gen == 1 ? QStringLiteral("Name") : QStringLiteral("DeviceID"),
                    s.Gen == 1 ? portId : PortDeviceId(sw, portId)},
                   {QStringLiteral("SystemCreationClassName"), SwitchClass(s.Gen)},
                   {QStringLiteral("SystemName"), sw.Id}});
}

// An adapter may refer to its switch by id or by name, in any case. An empty reference means not
// connected and is ruled out first, so that it cannot match a switch whose name is empty.
bool Connects(const Adapter& a, const Switch& sw) {
    return !a.Switch.isEmpty() && (sw.Id.compare(a.Switch, Qt::CaseInsensitive) == 0 ||
                                   sw.Name.compare(a.Switch, Qt::CaseInsensitive) == 0);
}

// The one place that decides which ports a switch has; rows, endpoints, allocations and links all
// go through it and so stay in step. An external switch shared with the host and used by two
// machine adapters has four ports: external, host, then the two machine ones.
std::vector<Port> PortsOf(const Scope& s, const Switch& sw) {
    std::vector<Port> ports;
    if (sw.IsExternal()) ports.push_back({PortKind::External, PortId(sw, "external"), sw.Adapter});
    if (sw.HasHostPort()) ports.push_back({PortKind::Host, PortId(sw, "host"), sw.Name});
    for (const Machine& m : s.Model.MachineList()) {
        // A planned machine takes up no port, even if its configuration names the switch.
        if (m.Planned) continue;
        // Only the current configuration counts; adapters in snapshots get no ports.
        for (const Adapter& a : m.Config.Adapters)
            if (Connects(a, sw)) ports.push_back({PortKind::Machine, AdapterPortId(m.Id, a.Id), a.Name});
    }
    return ports;
}

// The host's physical adapters (two may share a description), and an external switch's adapter
// that is none of them (a fixture may name any), once.
std::vector<Nic> Nics(const Scope& s) {
    std::vector<Nic> nics;
    // Captures the list by reference, so it also sees adapters added by the loop further down. Two
    // switches that name the same unknown adapter therefore add it once.
    const auto has = [&](const QString& description) {
        return std::any_of(nics.begin(), nics.end(), [&](const Nic& n) {
            return n.Description.compare(description, Qt::CaseInsensitive) == 0;
        });
    };
    // Without a computer behind the model, the list consists only of what the external switches
    // name.
    if (auto computer = s.Model.Host()) {
        const ComputerInfo info = computer->Info();
        // Duplicate descriptions are kept, as each is a separate device with its own DeviceId. The
        // address loses its colons and goes to upper case: "aa:0b" becomes "AA0B".
        for (const NetworkAdapter& a : info.Adapters)
            nics.push_back({a.Description, QString(a.MACAddress).remove(QLatin1Char(':')).toUpper(),
                            QStringLiteral("Microsoft:") + AdapterSettingID(info.Name, a), a.Enabled});
    }
    // Runs after the real adapters are in, so a switch that names one of them adds nothing. An
    // added adapter has no MAC address, counts as enabled, and gets its id from the host name and
    // the lower-cased description, so spelling it in another case does not change the id.
    for (const Switch& sw : s.Model.SwitchList())
        if (sw.IsExternal() && !sw.Adapter.isEmpty() && !has(sw.Adapter))
            nics.push_back(
                {sw.Adapter,
                 {},
                 QStringLiteral("Microsoft:{%1}")
                     .arg(DerivedGuid(s.HostName + QStringLiteral("\\nic\\") + sw.Adapter.toLower())),
                 true});
    return nics;
}

// The adapter each external switch is bound to, in switch order: the first of that description
// that no earlier switch took (as root\CIMV2 binds them). -1: none.
std::vector<int> Bindings(const std::vector<Nic>& nics, const std::vector<Switch>& switches) {
    // One entry per switch, including those without an adapter, so the index of a switch is also
    // its index in the result. With adapters A, A, B and switches external A, internal, external
    // A, external A, the result is 0, -1, 1, -1.
    std::vector<int> at(switches.size(), -1);
    std::vector<bool> taken(nics.size(), false);
    for (std::size_t i = 0; i < switches.size(); ++i) {
        if (!switches[i].IsExternal()) continue;
        // A taken adapter is passed over, so two switches naming the same description get
        // different devices as long as there are enough. The search stops at the first free match,
        // which makes switch order matter.
        for (std::size_t k = 0; k < nics.size(); ++k)
            if (!taken[k] && nics[k].Description.compare(switches[i].Adapter, Qt::CaseInsensitive) == 0) {
                taken[k] = true;
                at[i] = static_cast<int>(k);
                break;
            }
    }
    return at;
}

// The device id of the adapter the switch is bound to.
QString BoundDeviceId(const Scope& s, const Switch& sw) {
    // The binding of all switches is worked out even for one of them, because which of several
    // like-named adapters it gets depends on the switches before it.
    const std::vector<Nic> nics = Nics(s);
    const std::vector<Switch>& switches = s.Model.SwitchList();
    const std::vector<int> at = Bindings(nics, switches);
    // A switch that is not in the list, or is bound to nothing, gives an empty id.
    for (std::size_t i = 0; i < switches.size(); ++i)
        if (switches[i].Id == sw.Id && at[i] >= 0) return nics[static_cast<std::size_t>(at[i])].DeviceId;
    return {};
}

// The host's own devices are keyed under the host as Msvm_ComputerSystem, unlike switch ports,
// whose system is the switch.
QString HostDevicePath(const Scope& s, const QString& cls, const QString& deviceId) {
    return PathOf(s, cls,
                  {{QStringLiteral("CreationClassName"), cls},
                   {QStringLiteral("DeviceID"), deviceId},
                   {QStringLiteral("SystemCreationClassName"), QStringLiteral("Msvm_ComputerSystem")},
                   {QStringLiteral("SystemName"), s.HostName}});
}

// Leads to the same DeviceID that NicRow writes, since both take it from the Nics list.
QString ExternalPortPath(const Scope& s, const Switch& sw) {
    return HostDevicePath(s, QStringLiteral("Msvm_ExternalEthernetPort"), BoundDeviceId(s, sw));
}

// Derived from the switch id alone: each switch has at most one internal port, and renaming the
// switch does not change the port's id.
QString InternalDeviceId(const Switch& sw) {
    return QStringLiteral("Microsoft:{%1}").arg(DerivedGuid(sw.Id + QStringLiteral("\\internal")));
}

QString InternalPortPath(const Scope& s, const Switch& sw) {
    return HostDevicePath(s, QStringLiteral("Msvm_InternalEthernetPort"), InternalDeviceId(sw));
}

// The endpoint's name follows from its port's id, so a link can find the endpoint without any
// stored table.
QString EndpointName(const Port& p) {
    return DerivedGuid(p.Id + QStringLiteral("\\lan"));
}

// The path uses the same name and host keys as EndpointRow; the two must change together.
QString EndpointPath(const Scope& s, const Port& p) {
    const QString cls = QStringLiteral("Msvm_SwitchLANEndpoint");
    return PathOf(s, cls,
                  {{QStringLiteral("CreationClassName"), cls},
                   {QStringLiteral("Name"), EndpointName(p)},
                   {QStringLiteral("SystemCreationClassName"), QStringLiteral("Msvm_ComputerSystem")},
                   {QStringLiteral("SystemName"), s.HostName}});
}

// -- rows ---------------------------------------------------------------------------------------

wmi::ObjectData PortRow(const Scope& s, const Switch& sw, const Port& p) {
    // Builds the row for both generations. Name is the bare port GUID in each, and the system keys
    // point to the switch, not to the host.
    const QString cls = PortClass(s.Gen);
    wmi::ObjectData o = s.Space.NewInstance(cls);
    Set(o, "CreationClassName", cls);
    Set(o, "Name", p.Id);
    Set(o, "ElementName", p.ElementName);
    Set(o, "SystemCreationClassName", SwitchClass(s.Gen));
    Set(o, "SystemName", sw.Id);
    if (s.Gen == 1) {
        Set(o, "NameFormat", QString());
        Set(o, "ScopeOfResidence", QString());
    } else {
        // DeviceID is the key in the second generation and InstanceID repeats it. For the switch's
        // external and host ports, AllocationRow uses the same value as its InstanceID, which is
        // how the two are matched.
        Set(o, "DeviceID", PortDeviceId(sw, p.Id));
        Set(o, "InstanceID", PortDeviceId(sw, p.Id));
    }
    return o;
}

// The caller passes bound in, because it depends on all external switches together and cannot be
// told from one adapter.
wmi::ObjectData NicRow(const Scope& s, const Nic& n, bool bound) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ExternalEthernetPort"));
    Set(o, "CreationClassName", QStringLiteral("Msvm_ExternalEthernetPort"));
    Set(o, "DeviceID", n.DeviceId);
    Set(o, "SystemCreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "SystemName", s.HostName);
    Set(o, "ElementName", n.Description);
    Set(o, "Name", n.Description);
    // Left unset for an adapter taken from a switch's settings, for which no address is known.
    if (!n.Mac.isEmpty()) Set(o, "PermanentAddress", n.Mac);
    // These are the CIM values for enabled and disabled; they replace the class default of 5.
    Set(o, "EnabledState", n.Enabled ? 2 : 3);
    Set(o, "IsBound", bound);
    return o;
}

// Describes the host's side of a shared switch, so it bears the switch's name, while its system
// keys name the host. The DeviceID must match InternalPortPath.
wmi::ObjectData InternalRow(const Scope& s, const Switch& sw) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_InternalEthernetPort"));
    Set(o, "CreationClassName", QStringLiteral("Msvm_InternalEthernetPort"));
    Set(o, "DeviceID", InternalDeviceId(sw));
    Set(o, "SystemCreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "SystemName", s.HostName);
    Set(o, "ElementName", sw.Name);
    Set(o, "Name", sw.Name);
    return o;
}

// Meant for external and host ports only; both the source and the links skip machine ports before
// they get here.
wmi::ObjectData EndpointRow(const Scope& s, const Port& p) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_SwitchLANEndpoint"));
    Set(o, "CreationClassName", QStringLiteral("Msvm_SwitchLANEndpoint"));
    Set(o, "Name", EndpointName(p));
    Set(o, "SystemCreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "SystemName", s.HostName);
    Set(o, "ElementName", p.ElementName);
    Set(o, "Connected", true);
    return o;
}

// The switch's own port allocations (second generation): the far end of its external and host
// ports.
wmi::ObjectData AllocationRow(const Scope& s, const Switch& sw, const Port& p) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_EthernetPortAllocationSettingData"));
    // The same id as the port's DeviceID, so a client can go from a port to its allocation by
    // comparing the two.
    Set(o, "InstanceID", PortDeviceId(sw, p.Id));
    Set(o, "ElementName", p.ElementName);
    Set(o, "ResourceType", 33);
    Set(o, "ResourceSubType", QStringLiteral("Microsoft:Hyper-V:Ethernet Connection"));
    // An array of one path. An external port leads to the physical adapter the switch is bound to,
    // any other port passed in to the host's own system, so callers must filter out machine ports
    // first.
    Set(o, "HostResource",
        wmi::Variant::Strings(
            {p.Kind == PortKind::External ? ExternalPortPath(s, sw) : SystemPath(s, s.HostName)}));
    Set(o, "EnabledState", 2);
    return o;
}

// -- classes ------------------------------------------------------------------------------------

void DefineBases(Namespace& space, int gen) {
    // The base classes are set up from parent to child, each naming the one before it as its
    // parent: logical port, network port, Ethernet port. Both generations need this chain for
    // their Ethernet ports.
    Base(space, QStringLiteral("CIM_LogicalPort"), QStringLiteral("CIM_LogicalDevice"), [](ClassDef& c) {
        c.Property("Speed", CimType::UInt64)
            .Property("MaxSpeed", CimType::UInt64)
            .Property("RequestedSpeed", CimType::UInt64)
            .Property("UsageRestriction", CimType::UInt16)
            .Property("PortType", CimType::UInt16)
            .Property("OtherPortType");
    });
    Base(space, QStringLiteral("CIM_NetworkPort"), QStringLiteral("CIM_LogicalPort"), [](ClassDef& c) {
        c.Property("PortNumber", CimType::UInt16)
            .Property("LinkTechnology", CimType::UInt16)
            .Property("OtherLinkTechnology")
            .Property("PermanentAddress")
            .Array("NetworkAddresses")
            .Property("FullDuplex", CimType::Boolean)
            .Property("AutoSense", CimType::Boolean)
            .Property("SupportedMaximumTransmissionUnit", CimType::UInt64)
            .Property("ActiveMaximumTransmissionUnit", CimType::UInt64);
    });
    Base(space, QStringLiteral("CIM_EthernetPort"), QStringLiteral("CIM_NetworkPort"), [](ClassDef& c) {
        c.Property("MaxDataSize", CimType::UInt32)
            .Array("Capabilities", CimType::UInt16)
            .Array("CapabilityDescriptions")
            .Array("EnabledCapabilities", CimType::UInt16)
            .Array("OtherEnabledCapabilities");
    });
    // The second generation treats switch ports as Ethernet ports, so it needs none of the access
    // point, endpoint and dependency classes below.
    if (gen != 1) return;
    Base(space, QStringLiteral("CIM_ServiceAccessPoint"), QStringLiteral("CIM_EnabledLogicalElement"),
         [](ClassDef& c) {
             // The four keys are declared once here and inherited by the switch ports and LAN
             // endpoints; PortPath and EndpointPath fill in the same four.
             c.Key("SystemCreationClassName").Key("SystemName").Key("CreationClassName").Key("Name");
         });
    Base(space, QStringLiteral("CIM_ProtocolEndpoint"), QStringLiteral("CIM_ServiceAccessPoint"),
         [](ClassDef& c) {
             c.Property("NameFormat")
                 .Property("ProtocolType", CimType::UInt16)
                 .Property("ProtocolIFType", CimType::UInt16)
                 .Property("OtherTypeDescription")
                 .Property("BroadcastResetSupported", CimType::Boolean);
         });
    Base(space, QStringLiteral("CIM_SwitchPort"), QStringLiteral("CIM_ProtocolEndpoint"),
         [](ClassDef& c) { c.Property("PortNumber", CimType::UInt16); });
    Base(space, QStringLiteral("CIM_LANEndpoint"), QStringLiteral("CIM_ProtocolEndpoint"), [](ClassDef& c) {
        c.Property("LANID")
            .Property("LANType", CimType::UInt16)
            .Property("OtherLANType")
            .Property("MACAddress")
            .Array("AliasAddresses")
            .Array("GroupAddresses")
            .Property("MaxDataSize", CimType::UInt32);
    });
    // Makes a function that declares the two ends with the given classes. It copies the two
    // pointers, which refer to string literals here and stay valid however late the function runs.
    const auto dependency = [](const char* antecedent, const char* dependent) {
        return [=](ClassDef& c) {
            c.Reference(QStringLiteral("Antecedent"), QLatin1String(antecedent), true)
                .Reference(QStringLiteral("Dependent"), QLatin1String(dependent), true);
        };
    };
    Base(space, QStringLiteral("CIM_HostedDependency"), QStringLiteral("CIM_Dependency"),
         dependency("CIM_ManagedElement", "CIM_ManagedElement"), true);
    Base(space, QStringLiteral("CIM_HostedAccessPoint"), QStringLiteral("CIM_HostedDependency"),
         dependency("CIM_System", "CIM_ServiceAccessPoint"), true);
    Base(space, QStringLiteral("CIM_SAPSAPDependency"), QStringLiteral("CIM_Dependency"),
         dependency("CIM_ServiceAccessPoint", "CIM_ServiceAccessPoint"), true);
    // Declares no references of its own, as Antecedent and Dependent come from
    // CIM_SAPSAPDependency.
    Base(
        space, QStringLiteral("CIM_ActiveConnection"), QStringLiteral("CIM_SAPSAPDependency"),
        [](ClassDef& c) {
            c.Property("TrafficType", CimType::UInt16)
                .Property("OtherTrafficDescription")
                .Property("IsUnidirectional", CimType::Boolean);
        },
        true);
    Base(space, QStringLiteral("CIM_DeviceSAPImplementation"), QStringLiteral("CIM_Dependency"),
         dependency("CIM_LogicalDevice", "CIM_ServiceAccessPoint"), true);
}

// Defines the switch ports, the LAN endpoints and the internal Ethernet ports. DefineBases has to
// run first for generation 1, because their parent classes are created there.
void DefineFirstGenerationPorts(Namespace& space) {
    ClassDef port(QStringLiteral("Msvm_SwitchPort"), QStringLiteral("CIM_SwitchPort"));
    // The values that are the same for every port are given as class defaults, so PortRow only
    // fills in what identifies a port.
    port.Property("Caption", CimType::String, QStringLiteral("Switch Port"))
        .Property("Description", CimType::String, QStringLiteral("Microsoft Virtual Switch Port"))
        .Property("ElementName")
        .Property("InstallDate", CimType::DateTime)
        .Property("HealthState", CimType::UInt16, 5)
        .Property("Status", CimType::String, QStringLiteral("OK"))
        .Array("StatusDescriptions")
        .Array("OperationalStatus", CimType::UInt16)
        .Property("EnabledState", CimType::UInt16, 5)
        .Property("EnabledDefault", CimType::UInt16, 2)
        .Property("RequestedState", CimType::UInt16, 12)
        .Property("OtherEnabledState")
        .Property("TimeOfLastStateChange", CimType::DateTime)
        .Property("ProtocolIFType", CimType::UInt16, 1)
        .Property("OtherTypeDescription", CimType::String, QStringLiteral("Virtual Ethernet"))
        .Property("BroadcastResetSupported", CimType::Boolean, false)
        .Property("ScopeOfResidence")
        .Property("AllowMacSpoofing", CimType::Boolean, false)
        .Property("PreventIPSpoofing", CimType::Boolean, false)
        .Array("AllowedIPv4Addresses")
        .Array("AllowedIPv6Addresses")
        .Property("VMQOffloadWeight", CimType::UInt32, 100)
        .Property("VMQOffloadUsage", CimType::UInt32, 0)
        .Property("VMQOffloadLimit", CimType::UInt32, 0)
        .Property("ChimneyOffloadWeight", CimType::UInt32, 0)
        .Property("ChimneyOffloadUsage", CimType::UInt32, 0)
        .Property("ChimneyOffloadLimit", CimType::UInt32, 0);
    port.Dynamic(Source(1, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
        for (const Switch& sw : s.Model.SwitchList())
            for (const Port& p : PortsOf(s, sw)) {
                wmi::ObjectData o = PortRow(s, sw, p);
                // The two array properties are declared without a default, so each row has to set
                // them. PortRow leaves them out because it also serves the second generation,
                // whose class does not declare them here.
                Set(o, "StatusDescriptions", wmi::Variant::Strings({QStringLiteral("OK")}));
                Set(o, "OperationalStatus", U16s({2}));
                out.push_back(std::move(o));
            }
    }));
    Define(space, std::move(port));

    ClassDef lan(QStringLiteral("Msvm_SwitchLANEndpoint"), QStringLiteral("CIM_LANEndpoint"));
    // Like the ports, the endpoints take their constant values from the class; EndpointRow adds
    // the keys, the name and the Connected flag.
    lan.Property("Caption", CimType::String, QStringLiteral("LAN Endpoint"))
        .Property("Description", CimType::String, QStringLiteral("Microsoft Virtual LAN Endpoint"))
        .Property("ElementName")
        .Property("HealthState", CimType::UInt16, 5)
        .Property("EnabledState", CimType::UInt16, 5)
        .Property("EnabledDefault", CimType::UInt16, 2)
        .Property("RequestedState", CimType::UInt16, 12)
        .Property("OtherTypeDescription", CimType::String, QStringLiteral("Virtual Ethernet"))
        .Property("BroadcastResetSupported", CimType::Boolean, false)
        .Property("MaxDataSize", CimType::UInt32, 1500)
        .Property("Connected", CimType::Boolean);
    // Machine ports get no endpoint, since their far end is the machine's adapter.
    // Msvm_ActiveConnection leaves them out by the same test.
    lan.Dynamic(Source(1, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
        for (const Switch& sw : s.Model.SwitchList())
            for (const Port& p : PortsOf(s, sw))
                if (p.Kind != PortKind::Machine) out.push_back(EndpointRow(s, p));
    }));
    Define(space, std::move(lan));

    ClassDef internal(QStringLiteral("Msvm_InternalEthernetPort"), QStringLiteral("CIM_EthernetPort"));
    // The two speeds are 64-bit values and are given as decimal text, the form in which WMI
    // scripting carries such integers.
    internal.Property("Caption", CimType::String, QStringLiteral("Ethernet Port"))
        .Property("Description", CimType::String, QStringLiteral("Microsoft Internal Ethernet Port"))
        .Property("ElementName")
        .Property("Name")
        .Property("HealthState", CimType::UInt16, 5)
        .Property("EnabledState", CimType::UInt16, 5)
        .Property("RequestedState", CimType::UInt16, 12)
        .Property("MaxSpeed", CimType::UInt64, QStringLiteral("1000000000"))
        .Property("RequestedSpeed", CimType::UInt64, QStringLiteral("1000000000"));
    // The same condition by which PortsOf adds a Host port, so every host port has an internal
    // Ethernet port for its link to lead to. An external switch shared with the host counts as
    // well.
    internal.Dynamic(Source(1, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
        for (const Switch& sw : s.Model.SwitchList())
            if (sw.HasHostPort()) out.push_back(InternalRow(s, sw));
    }));
    Define(space, std::move(internal));
}

}  // namespace

// Gives code outside this file the path of a machine adapter's port. It derives the id just as
// PortsOf does, so the path matches the row as long as the adapter is connected to sw.
QString AdapterPortPath(const Scope& s, const Switch& sw, const QString& machineId,
                        const QString& adapterId) {
    return PortPath(s, sw, AdapterPortId(machineId, adapterId));
}

void DefineSwitchPorts(Namespace& space, int gen) {
    // The host's root\CIMV2 follows the switches: an adapter an external switch took over gives
    // its IP configuration to the host's own adapter of a shared switch.
    if (const auto computer = space.Host()) {
        // The computer holds the attachment, so a shared pointer in the callback would make the
        // two keep each other alive for good.
        const std::weak_ptr<Computer> weak = computer;
        computer->SetAttachment(kAdapterBindingsAttachment, std::make_shared<AdapterBindings>([weak] {
                                    std::vector<AdapterBinding> out;
                                    const auto pc = weak.lock();
                                    // Looked up at each call, so the bindings follow later changes
                                    // of the switches. If the computer is gone or has no
                                    // virtualization model, the list is empty.
                                    const auto model = pc ? virt::HostOf(*pc) : nullptr;
                                    if (!model) return out;
                                    // Only external switches that name an adapter take one over.
                                    // ShareWithHost is passed along because the host has an
                                    // adapter of its own on the switch only if it is shared.
                                    for (const Switch& sw : model->Switches())
                                        if (sw.IsExternal() && !sw.Adapter.isEmpty())
                                            out.push_back({sw.Name, sw.Id, sw.Adapter, sw.ShareWithHost});
                                    return out;
                                }));
    }
    // Comes before all the classes below, as each of them has a parent defined in it.
    DefineBases(space, gen);
    if (gen == 1) DefineFirstGenerationPorts(space);

    ClassDef nic(QStringLiteral("Msvm_ExternalEthernetPort"), QStringLiteral("CIM_EthernetPort"));
    nic.Property("Caption", CimType::String, QStringLiteral("Ethernet Port"))
        .Property("Description", CimType::String, QStringLiteral("Microsoft External Ethernet Port"))
        .Property("ElementName")
        .Property("Name")
        .Property("HealthState", CimType::UInt16, 5)
        .Property("EnabledState", CimType::UInt16, 5)
        .Property("EnabledDefault", CimType::UInt16, 2)
        .Property("RequestedState", CimType::UInt16, 12)
        .Property("IsBound", CimType::Boolean);
    nic.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
        // The same list goes to Bindings and to the rows, because the bindings are positions in
        // it. With three adapters and bindings 0, -1 and 1, the first two rows are marked bound
        // and the third is not.
        const std::vector<Nic> nics = Nics(s);
        std::vector<bool> bound(nics.size(), false);
        for (int k : Bindings(nics, s.Model.SwitchList()))
            if (k >= 0) bound[static_cast<std::size_t>(k)] = true;
        for (std::size_t k = 0; k < nics.size(); ++k) out.push_back(NicRow(s, nics[k], bound[k]));
    }));
    Define(space, std::move(nic));

    // The first generation has its port classes by now; the rest is the second generation's port
    // class and the switch's allocations.
    if (gen != 2) return;
    ClassDef port(QStringLiteral("Msvm_EthernetSwitchPort"), QStringLiteral("CIM_EthernetPort"));
    port.Property("InstanceID")
        .Property("Caption", CimType::String, QStringLiteral("Ethernet Switch Port"))
        .Property("Description", CimType::String, QStringLiteral("Microsoft Virtual Ethernet Switch Port"))
        .Property("ElementName")
        .Property("Name")
        .Property("Status", CimType::String, QStringLiteral("OK"))
        .Property("HealthState", CimType::UInt16, 5)
        .Property("EnabledState", CimType::UInt16, 2)
        .Property("EnabledDefault", CimType::UInt16, 2)
        .Property("RequestedState", CimType::UInt16, 12)
        .Property("OtherEnabledState")
        .Property("TimeOfLastStateChange", CimType::DateTime)
        .Property("VMQOffloadUsage", CimType::UInt32, 0);
    // All three kinds of ports are listed, machine ports too; only the allocations added below are
    // limited to external and host ports.
    port.Dynamic(Source(2, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
        for (const Switch& sw : s.Model.SwitchList())
            for (const Port& p : PortsOf(s, sw)) out.push_back(PortRow(s, sw, p));
    }));
    Define(space, std::move(port));

    // The machines' port allocations come from their configurations; the switch's own are added.
    const auto own = Source(2, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
        // Machine ports are left out, as the existing source already supplies their allocations
        // and they would otherwise be listed twice.
        for (const Switch& sw : s.Model.SwitchList())
            for (const Port& p : PortsOf(s, sw))
                if (p.Kind != PortKind::Machine) out.push_back(AllocationRow(s, sw, p));
    });
    // The class has to exist with its source in place before this runs, because that source is
    // kept and called by the new one.
    space.ExtendClass(QStringLiteral("Msvm_EthernetPortAllocationSettingData"), [own](ClassDef& c) {
        // The old source is copied into the capture before the assignment replaces it. Calling
        // c.Source from inside the new function would make it call itself without end.
        c.Source = [machines = c.Source, own](const InstanceRequest& r) {
            // A class that had no source so far counts as having no rows, so the switch's own
            // allocations are still returned.
            std::vector<wmi::ObjectData> rows = machines ? machines(r) : std::vector<wmi::ObjectData>{};
            for (wmi::ObjectData& o : own(r)) rows.push_back(std::move(o));
            return rows;
        };
    });
}

// The second generation needs no such associations: a port names its switch in SystemName, and the
// allocation names the far end in HostResource.
void DefineSwitchPortLinks(Namespace& space, int gen) {
    if (gen != 1) return;
    // Every port is linked to its switch, machine ports included. The first path given to add is
    // the Antecedent, the second the Dependent, in the order in which the two ends are declared.
    DefineLink(space, gen, QStringLiteral("Msvm_HostedAccessPoint"), QStringLiteral("CIM_HostedAccessPoint"),
               {"Antecedent", "Msvm_VirtualSwitch"}, {"Dependent", "Msvm_SwitchPort"},
               [](const Scope& s, const AddLink& add) {
                   for (const Switch& sw : s.Model.SwitchList())
                       for (const Port& p : PortsOf(s, sw)) add(SwitchPathOf(s, sw), PortPath(s, sw, p.Id));
               });
    // The middle step of the chain, from the port to its LAN endpoint. Machine ports are skipped
    // because they have no endpoint.
    DefineLink(space, gen, QStringLiteral("Msvm_ActiveConnection"), QStringLiteral("CIM_ActiveConnection"),
               {"Antecedent", "Msvm_SwitchPort"}, {"Dependent", "CIM_LANEndpoint"},
               [](const Scope& s, const AddLink& add) {
                   for (const Switch& sw : s.Model.SwitchList())
                       for (const Port& p : PortsOf(s, sw))
                           if (p.Kind != PortKind::Machine) add(PortPath(s, sw, p.Id), EndpointPath(s, p));
               });
    // The last step, from the device to the endpoint. An external switch shared with the host
    // gives two rows: the physical adapter with the external port's endpoint, and the internal
    // Ethernet port with the host port's.
    DefineLink(space, gen, QStringLiteral("Msvm_GlobalEthernetPortSAPImplementation"),
               QStringLiteral("CIM_DeviceSAPImplementation"), {"Antecedent", "CIM_EthernetPort"},
               {"Dependent", "CIM_LANEndpoint"}, [](const Scope& s, const AddLink& add) {
                   for (const Switch& sw : s.Model.SwitchList())
                       for (const Port& p : PortsOf(s, sw)) {
                           // Both device paths are computed from the switch, while the endpoint
                           // path comes from the port, so an endpoint belongs to exactly one of
                           // the two cases.
                           if (p.Kind == PortKind::External) add(ExternalPortPath(s, sw), EndpointPath(s, p));
                           if (p.Kind == PortKind::Host) add(InternalPortPath(s, sw), EndpointPath(s, p));
                       }
               });
}

}  // namespace hostsim::virt::rows
