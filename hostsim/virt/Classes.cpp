// The classes of root\virtualization (first generation) and root\virtualization\v2 (second), as
// the platform documents them for each generation, and the rows they compute from the host's
// model each time they are read.
#include "hostsim/virt/Rows.h"

#include "hostsim/CimSchema.h"
#include "hostsim/Computer.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/DateTime.h"
#include "platform/wmi/Error.h"
#include "platform/wmi/Wmi.h"

#include <algorithm>
#include <cmath>

namespace hostsim::virt::rows {

using wmi::CimType;

namespace {

// Row builders write the names as the classes declare them: an exact match is found without
// folding case, and anything else goes the general way.
void Set(wmi::ObjectData& o, const char* name, const wmi::Variant& value) {
    const QLatin1StringView wanted(name);
    for (wmi::PropertyData& p : o.Properties)
        if (p.Name == wanted) return hostsim::SetValue(p, value);
    hostsim::SetValue(o, QString::fromLatin1(name), value);
}

wmi::Variant Time(const Scope& s, const QDateTime& t) {
    return t.isValid() ? wmi::Variant(s.Model.CimTime(t)) : wmi::Variant::Null();
}

wmi::Variant Interval(std::int64_t seconds) {
    const std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    return wmi::Variant(QStringLiteral("%1%2%3%4.000000:000")
                            .arg(days, 8, 10, QLatin1Char('0'))
                            .arg(rest / 3600, 2, 10, QLatin1Char('0'))
                            .arg(rest % 3600 / 60, 2, 10, QLatin1Char('0'))
                            .arg(rest % 60, 2, 10, QLatin1Char('0')));
}

wmi::Variant U16s(std::initializer_list<int> values) {
    QList<wmi::Variant> list;
    for (int v : values) list << wmi::Variant(v);
    return wmi::Variant(list);
}

wmi::Variant U64(quint64 v) { return wmi::Variant(QString::number(v)); }

// The rows a dynamic source returns, computed under the model's lock; nothing when the computer
// has lost its virtualization meanwhile.
InstanceSource Source(int generation, std::function<void(const Scope&, const InstanceRequest&, std::vector<wmi::ObjectData>&)> fill) {
    return [generation, fill = std::move(fill)](const InstanceRequest& request) {
        std::vector<wmi::ObjectData> out;
        if (!request.Host || !request.Space) return out;
        Bound bound = Bind(request.Host);
        if (!bound.Model) return out;
        const Scope s = MakeScope(*request.Space, *bound.Model, *request.Host, generation);
        fill(s, request, out);
        // A source serves its own class only; its subclasses have sources of their own.
        std::erase_if(out, [&](const wmi::ObjectData& o) { return o.ClassName.compare(request.ClassName, Qt::CaseInsensitive) != 0; });
        return out;
    };
}

// The key value a Get by path asks for, so a source can skip building rows that cannot match.
QString AskedKey(const InstanceRequest& r, const char* key) {
    for (const auto& [name, value] : r.Keys)
        if (name.compare(QLatin1String(key), Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool Wanted(const InstanceRequest& r, const char* key, const QString& value) {
    const QString asked = AskedKey(r, key);
    return asked.isEmpty() || asked.compare(value, Qt::CaseInsensitive) == 0;
}

QString DataFolder(const Machine& m) { return m.DataRoot; }

QString ConfigFile(const Scope& s, const Machine& m) {
    const QString ext = s.OsLevel >= 1000 ? QStringLiteral(".vmcx") : QStringLiteral(".xml");
    return DataFolder(m) + QStringLiteral("\\Virtual Machines\\") + m.Id + ext;
}

// ---------------------------------------------------------------------------------------------
// Devices and resource settings of one configuration (the running one or a snapshot's).

constexpr const char* MemoryDevice = "4764334D-E001-4176-82EE-5594EC9B530E";
constexpr const char* ProcessorDevice = "B637F346-6A0E-4DEC-AF52-BD70CB80A21D";
constexpr const char* IdeDevice = "83F8638B-8DCA-4152-9EDA-2CA8B33039B4";
constexpr const char* HeartbeatDevice = "84EAAE65-2F2E-45F5-9BB5-0E857DC8EB47";
constexpr const char* ShutdownDevice = "9F8233AC-BE49-4C79-8EE3-E7E1985B2077";

QString SubType(const Scope& s, const char* v1, const char* v2) {
    return s.Gen == 1 ? QStringLiteral("Microsoft %1").arg(QLatin1String(v1)) : QStringLiteral("Microsoft:Hyper-V:%1").arg(QLatin1String(v2));
}

wmi::ObjectData Resource(const Scope& s, const QString& cls, const QString& id, const QString& elementName, int type,
                         const QString& subType, const Machine& m) {
    wmi::ObjectData o = s.Space.NewInstance(cls);
    Set(o, "InstanceID", id);
    Set(o, "ElementName", elementName);
    Set(o, "Caption", elementName);
    Set(o, "Description", QStringLiteral("Settings for the %1.").arg(elementName));
    Set(o, "ResourceType", type);
    Set(o, "ResourceSubType", subType);
    Set(o, "AutomaticAllocation", true);
    Set(o, "AutomaticDeallocation", true);
    Set(o, "ConsumerVisibility", 3);
    Set(o, "PoolID", QString());
    if (o.Find(QStringLiteral("VirtualSystemIdentifiers"))) Set(o, "VirtualSystemIdentifiers", wmi::Variant::Strings({QStringLiteral("{%1}").arg(m.Id)}));
    return o;
}

// What Resources makes of one configuration: the rows of one class (or of all), or only the paths
// of every resource (for the associations, which need no row).
struct ResourceSink {
    QString Only;              // the class whose rows are built; empty: every class
    bool PathsOnly = false;    // build no row, collect every resource's path
    std::vector<wmi::ObjectData> Rows;
    QStringList Paths;
};

// One resource: its path, and its row when the sink wants that class. fill sets the row's own
// properties. A row's path follows from its class and InstanceID alone, so rows that are not
// built can still be named as parents.
QString Emit(const Scope& s, ResourceSink& sink, const QString& cls, const QString& id, const QString& elementName, int type,
             const QString& subType, const Machine& m, const std::function<void(wmi::ObjectData&)>& fill) {
    const QString path = PathOf(s, cls, {{QStringLiteral("InstanceID"), id}});
    if (sink.PathsOnly) {
        sink.Paths << path;
    } else if (sink.Only.isEmpty() || sink.Only.compare(cls, Qt::CaseInsensitive) == 0) {
        wmi::ObjectData o = Resource(s, cls, id, elementName, type, subType, m);
        fill(o);
        sink.Rows.push_back(std::move(o));
    }
    return path;
}

void Resources(const Scope& s, const Machine& m, const QString& ownerId, const MachineConfig& c, ResourceSink& sink) {
    const QString base = QStringLiteral("Microsoft:") + ownerId;
    const bool v1 = s.Gen == 1;

    Emit(s, sink, QStringLiteral("Msvm_MemorySettingData"), base + QLatin1Char('\\') + QLatin1String(MemoryDevice),
         QStringLiteral("Memory"), 4, SubType(s, "Virtual Machine Memory", "Memory"), m, [&](wmi::ObjectData& mem) {
             Set(mem, "AllocationUnits", v1 ? QStringLiteral("MB") : QStringLiteral("byte*2^20"));
             Set(mem, "VirtualQuantity", U64(c.MemoryMB));
             Set(mem, "Reservation", U64(c.DynamicMemory ? c.MinimumMemoryMB : c.MemoryMB));
             Set(mem, "Limit", U64(c.DynamicMemory ? c.MaximumMemoryMB : c.MemoryMB));
             Set(mem, "Weight", c.MemoryWeight);
             if (mem.Find(QStringLiteral("DynamicMemoryEnabled"))) {
                 Set(mem, "DynamicMemoryEnabled", c.DynamicMemory);
                 Set(mem, "TargetMemoryBuffer", c.MemoryBuffer);
             }
             Set(mem, "IsVirtualized", true);
         });

    Emit(s, sink, QStringLiteral("Msvm_ProcessorSettingData"),
         base + QLatin1Char('\\') + QLatin1String(ProcessorDevice) + QStringLiteral("\\0"), QStringLiteral("Processor"), 3,
         SubType(s, "Processor", "Processor"), m, [&](wmi::ObjectData& cpu) {
             Set(cpu, "AllocationUnits", v1 ? QStringLiteral("Processor Cores") : QStringLiteral("percent / 1000"));
             Set(cpu, "VirtualQuantity", U64(static_cast<quint64>(c.Processors)));
             Set(cpu, "Reservation", U64(static_cast<quint64>(c.ProcessorReservation)));
             Set(cpu, "Limit", U64(static_cast<quint64>(c.ProcessorLimit)));
             Set(cpu, "Weight", c.ProcessorWeight);
             Set(cpu, "LimitProcessorFeatures", c.LimitProcessorFeatures);
             Set(cpu, "LimitCPUID", false);
             Set(cpu, "IsVirtualized", true);
             if (v1) {
                 Set(cpu, "ProcessorsPerSocket", c.Processors);
                 Set(cpu, "SocketCount", 1);
                 Set(cpu, "ThreadsEnabled", false);
             } else {
                 Set(cpu, "HwThreadsPerCore", 1);
             }
         });

    // Controllers: IDE 0 and 1 on a first-generation machine, and as many SCSI controllers as
    // the disks use (one at least on a second-generation machine).
    const QString rasd = QStringLiteral("Msvm_ResourceAllocationSettingData");
    std::vector<QString> idePaths, scsiPaths;
    if (m.Generation == 1)
        for (int i = 0; i < 2; ++i)
            idePaths.push_back(Emit(s, sink, rasd, base + QLatin1Char('\\') + QLatin1String(IdeDevice) + QStringLiteral("\\%1").arg(i),
                                    QStringLiteral("IDE Controller %1").arg(i), 5,
                                    SubType(s, "Emulated IDE Controller", "Emulated IDE Controller"), m,
                                    [&](wmi::ObjectData& ide) { Set(ide, "Address", QString::number(i)); }));
    int scsiCount = m.Generation == 2 ? 1 : 0;
    for (const Disk& d : c.Disks)
        if (d.Controller == QLatin1String("scsi")) scsiCount = std::max(scsiCount, d.ControllerNumber + 1);
    for (int i = 0; i < scsiCount; ++i)
        scsiPaths.push_back(Emit(s, sink, rasd, base + QLatin1Char('\\') + DerivedGuid(m.Id + QStringLiteral("/scsi/%1").arg(i)),
                                 QStringLiteral("SCSI Controller"), 6,
                                 SubType(s, "Synthetic SCSI Controller", "Synthetic SCSI Controller"), m,
                                 [](wmi::ObjectData& scsi) { Set(scsi, "Address", QString()); }));
    for (const Disk& d : c.Disks) {
        const bool ide = d.Controller == QLatin1String("ide");
        const auto& parents = ide ? idePaths : scsiPaths;
        if (d.ControllerNumber < 0 || d.ControllerNumber >= static_cast<int>(parents.size())) continue;
        const QString& parent = parents[static_cast<std::size_t>(d.ControllerNumber)];
        const QString controllerId = ide ? QLatin1String(IdeDevice) + QStringLiteral("\\%1").arg(d.ControllerNumber)
                                         : DerivedGuid(m.Id + QStringLiteral("/scsi/%1").arg(d.ControllerNumber));
        const QString driveId = base + QLatin1Char('\\') + controllerId + QStringLiteral("\\%1\\D").arg(d.Location);
        const auto fillDrive = [&](wmi::ObjectData& drive) {
            Set(drive, "Parent", parent);
            if (v1) Set(drive, "Address", QString::number(d.Location));
            else Set(drive, "AddressOnParent", QString::number(d.Location));
        };
        const QString drivePath =
            d.Dvd ? Emit(s, sink, rasd, driveId, QStringLiteral("DVD Drive"), 16, SubType(s, "Synthetic DVD Drive", "Synthetic DVD Drive"), m, fillDrive)
                  : Emit(s, sink, rasd, driveId, QStringLiteral("Hard Drive"), 17, SubType(s, "Synthetic Disk Drive", "Synthetic Disk Drive"), m, fillDrive);
        if (d.Path.isEmpty()) continue;
        const QString mediaId = base + QLatin1Char('\\') + controllerId + QStringLiteral("\\%1\\L").arg(d.Location);
        const QString mediaName = d.Dvd ? QStringLiteral("DVD Disk") : QStringLiteral("Hard Disk Image");
        if (v1) {
            Emit(s, sink, rasd, mediaId, mediaName, d.Dvd ? 16 : 21,
                 d.Dvd ? QStringLiteral("Microsoft Virtual CD/DVD Disk") : QStringLiteral("Microsoft Virtual Hard Disk"), m,
                 [&](wmi::ObjectData& media) {
                     Set(media, "Parent", drivePath);
                     Set(media, "Connection", wmi::Variant::Strings({d.Path}));
                 });
        } else {
            Emit(s, sink, QStringLiteral("Msvm_StorageAllocationSettingData"), mediaId, mediaName, d.Dvd ? 16 : 31,
                 d.Dvd ? QStringLiteral("Microsoft:Hyper-V:Virtual CD/DVD Disk") : QStringLiteral("Microsoft:Hyper-V:Virtual Hard Disk"), m,
                 [&](wmi::ObjectData& media) {
                     Set(media, "Parent", drivePath);
                     Set(media, "HostResource", wmi::Variant::Strings({d.Path}));
                     Set(media, "Access", d.Dvd ? 1 : 3);
                     Set(media, "HostExtentStartingAddress", U64(0));
                     Set(media, "HostResourceBlockSize", U64(512));
                     Set(media, "VirtualResourceBlockSize", U64(512));
                     Set(media, "IOPSLimit", U64(0));
                     Set(media, "IOPSReservation", U64(0));
                     Set(media, "IOPSAllocationUnits", QStringLiteral("count per second"));
                     Set(media, "PersistentReservationsSupported", false);
                     Set(media, "CachingMode", 1);
                     Set(media, "IgnoreFlushes", false);
                 });
        }
    }

    // Network adapters and (second generation) their connections to a switch.
    for (const Adapter& a : c.Adapters) {
        std::optional<Switch> sw;
        if (!a.Switch.isEmpty())
            for (const Switch& x : s.Model.SwitchList())
                if (x.Id.compare(a.Switch, Qt::CaseInsensitive) == 0 || x.Name.compare(a.Switch, Qt::CaseInsensitive) == 0) sw = x;
        const QString switchClass = v1 ? QStringLiteral("Msvm_VirtualSwitch") : QStringLiteral("Msvm_VirtualEthernetSwitch");
        const QString switchPath = sw ? PathOf(s, switchClass, {{QStringLiteral("CreationClassName"), switchClass}, {QStringLiteral("Name"), sw->Id}})
                                      : QString();
        const QString nicPath = Emit(s, sink, QStringLiteral("Msvm_SyntheticEthernetPortSettingData"), base + QLatin1Char('\\') + a.Id,
                                     a.Name, 10, SubType(s, "Synthetic Ethernet Port", "Synthetic Ethernet Port"), m,
                                     [&](wmi::ObjectData& nic) {
                                         Set(nic, "Address", a.Mac);
                                         Set(nic, "StaticMacAddress", a.StaticMac);
                                         if (v1 && sw) Set(nic, "Connection", wmi::Variant::Strings({switchPath}));
                                     });
        if (v1) continue;
        Emit(s, sink, QStringLiteral("Msvm_EthernetPortAllocationSettingData"), base + QLatin1Char('\\') + a.Id + QStringLiteral("\\C"),
             QStringLiteral("Dynamic Ethernet Switch Port"), 33, QStringLiteral("Microsoft:Hyper-V:Ethernet Connection"), m,
             [&](wmi::ObjectData& port) {
                 Set(port, "Parent", nicPath);
                 if (sw) Set(port, "HostResource", wmi::Variant::Strings({switchPath}));
                 Set(port, "EnabledState", sw ? 2 : 3);
             });
    }
}

// Every configuration of every machine: (setting id, its VSSD path, the machine, the config).
struct Configuration {
    const Machine* M;
    QString OwnerId;
    const MachineConfig* Config;
};

std::vector<Configuration> Configurations(const Scope& s) {
    std::vector<Configuration> list;
    for (const Machine& m : s.Model.MachineList()) {
        if (m.Planned && s.Gen == 1) continue;
        list.push_back({&m, m.Id, &m.Config});
        for (const Snapshot& snap : m.Snapshots) list.push_back({&m, snap.Id, &snap.Config});
    }
    return list;
}

bool HasComponent(const Machine& m, bool heartbeat) {
    if (!m.IntegrationServices || !(heartbeat ? m.Heartbeat : m.Shutdown)) return false;
    return m.State != MachineState::Off && m.State != MachineState::Saved && m.State != MachineState::Starting;
}

wmi::ObjectData Component(const Scope& s, const Machine& m, bool heartbeat) {
    const QString cls = heartbeat ? QStringLiteral("Msvm_HeartbeatComponent") : QStringLiteral("Msvm_ShutdownComponent");
    wmi::ObjectData o = s.Space.NewInstance(cls);
    const QString name = heartbeat ? QStringLiteral("Heartbeat") : QStringLiteral("Shutdown");
    Set(o, "CreationClassName", cls);
    Set(o, "DeviceID", QStringLiteral("Microsoft:%1\\%2").arg(m.Id, QLatin1String(heartbeat ? HeartbeatDevice : ShutdownDevice)));
    Set(o, "SystemCreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "SystemName", m.Id);
    Set(o, "Caption", name);
    Set(o, "ElementName", name);
    Set(o, "Name", name);
    Set(o, "Description", heartbeat ? QStringLiteral("Microsoft Heartbeat Service") : QStringLiteral("Microsoft Shutdown Service"));
    const bool talking = m.State == MachineState::Running;
    Set(o, "OperationalStatus", talking ? U16s({2}) : U16s({12}));
    Set(o, "StatusDescriptions", wmi::Variant::Strings({talking ? QStringLiteral("OK") : QStringLiteral("No Contact")}));
    Set(o, "HealthState", 5);
    Set(o, "EnabledState", 2);
    Set(o, "EnabledDefault", 2);
    Set(o, "RequestedState", 12);
    return o;
}

wmi::ObjectData SwitchRow(const Scope& s, const Switch& sw) {
    const QString cls = s.Gen == 1 ? QStringLiteral("Msvm_VirtualSwitch") : QStringLiteral("Msvm_VirtualEthernetSwitch");
    wmi::ObjectData o = s.Space.NewInstance(cls);
    Set(o, "CreationClassName", cls);
    Set(o, "Name", sw.Id);
    Set(o, "ElementName", sw.Name);
    Set(o, "Caption", s.Gen == 1 ? QStringLiteral("Virtual Switch") : QStringLiteral("Virtual Ethernet Switch"));
    Set(o, "Description", s.Gen == 1 ? QStringLiteral("Microsoft Virtual Switch") : QStringLiteral("Microsoft Virtual Ethernet Switch"));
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

QString ServiceSettingId(const Scope& s, const char* what) {
    return QStringLiteral("Microsoft:%1").arg(DerivedGuid(s.HostName + QLatin1Char('\\') + QLatin1String(what)));
}

wmi::ObjectData ManagementService(const Scope& s) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemManagementService"));
    Set(o, "CreationClassName", QStringLiteral("Msvm_VirtualSystemManagementService"));
    Set(o, "Name", QStringLiteral("vmms"));
    Set(o, "SystemCreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "SystemName", s.HostName);
    Set(o, "Caption", QStringLiteral("Hyper-V Virtual System Management Service"));
    Set(o, "Description", QStringLiteral("Service for the management of virtual machines"));
    Set(o, "ElementName", QStringLiteral("Virtual System Management Service"));
    Set(o, "EnabledState", 2);
    Set(o, "EnabledDefault", 2);
    Set(o, "RequestedState", 12);
    Set(o, "HealthState", 5);
    Set(o, "OperationalStatus", U16s({2}));
    Set(o, "StatusDescriptions", wmi::Variant::Strings({QStringLiteral("OK")}));
    Set(o, "Started", true);
    Set(o, "StartMode", QStringLiteral("Automatic"));
    return o;
}

wmi::ObjectData ManagementServiceSetting(const Scope& s) {
    const ServiceSettings& v = s.Model.SettingsRef();
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData"));
    Set(o, "InstanceID", QStringLiteral("Microsoft:%1").arg(s.HostName));
    Set(o, "Caption", QStringLiteral("Hyper-V"));
    Set(o, "ElementName", QStringLiteral("Hyper-V"));
    Set(o, "Description", QStringLiteral("Settings for the Virtual System Management Service"));
    Set(o, "DefaultExternalDataRoot", v.DefaultExternalDataRoot);
    Set(o, "DefaultVirtualHardDiskPath", v.DefaultVirtualHardDiskPath);
    Set(o, "MinimumMacAddress", v.MinimumMacAddress);
    Set(o, "MaximumMacAddress", v.MaximumMacAddress);
    Set(o, "BiosLockString", QString());
    Set(o, "PrimaryOwnerName", QStringLiteral("Administrator"));
    Set(o, "PrimaryOwnerContact", QString());
    if (o.Find(QStringLiteral("NumaSpanningEnabled"))) Set(o, "NumaSpanningEnabled", v.NumaSpanning);
    if (o.Find(QStringLiteral("EnhancedSessionModeEnabled"))) Set(o, "EnhancedSessionModeEnabled", v.EnhancedSessionMode);
    if (o.Find(QStringLiteral("ScopeOfResidence"))) Set(o, "ScopeOfResidence", QString());
    return o;
}

wmi::ObjectData MigrationSetting(const Scope& s) {
    const ServiceSettings& v = s.Model.SettingsRef();
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemMigrationServiceSettingData"));
    Set(o, "InstanceID", ServiceSettingId(s, "migration"));
    Set(o, "Caption", QStringLiteral("Virtual System Migration Service Settings"));
    Set(o, "ElementName", QStringLiteral("Virtual System Migration Service Settings"));
    Set(o, "EnableVirtualSystemMigration", v.MigrationEnabled);
    Set(o, "MaximumActiveVirtualSystemMigration", v.MaximumActiveMigrations);
    if (s.Gen == 2) {
        Set(o, "MaximumActiveStorageMigration", v.MaximumActiveStorageMigrations);
        Set(o, "AuthenticationType", v.MigrationAuthenticationType);
        if (s.OsLevel >= 603) {
            Set(o, "EnableCompression", v.MigrationCompression);
            Set(o, "EnableSmbTransport", v.MigrationSmbTransport);
        }
    }
    return o;
}

wmi::ObjectData ReplicationSetting(const Scope& s) {
    const ServiceSettings& v = s.Model.SettingsRef();
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ReplicationServiceSettingData"));
    Set(o, "InstanceID", ServiceSettingId(s, "replication"));
    Set(o, "RecoveryServerEnabled", v.RecoveryServerEnabled);
    Set(o, "AllowedAuthenticationType", v.AllowedAuthenticationType);
    Set(o, "CertificateThumbPrint", v.CertificateThumbPrint);
    Set(o, "HttpPort", v.HttpPort);
    Set(o, "HttpsPort", v.HttpsPort);
    Set(o, "MonitoringInterval", v.MonitoringInterval);
    Set(o, "MonitoringStartTime", v.MonitoringStartTime.isValid() ? Time(s, v.MonitoringStartTime) : wmi::Variant::Null());
    Set(o, "DefaultStorageLocation", v.DefaultStorageLocation);
    return o;
}

// A machine's replication settings. The local host is the primary unless the machine is a
// replica (or a test replica of one), whose primary is the partner.
wmi::ObjectData ReplicationOfMachine(const Scope& s, const Machine& m) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ReplicationSettingData"));
    const Replication& r = m.Replication;
    const bool primaryHere = r.Mode == 1 || r.Mode == 4;
    const QString primary = primaryHere ? s.HostName : r.Partner;
    const QString recovery = primaryHere ? r.Partner : s.HostName;
    Set(o, "InstanceID", QStringLiteral("Microsoft:%1\\HVR").arg(m.Id));
    Set(o, "Caption", QStringLiteral("Replication Settings"));
    Set(o, "Description", QStringLiteral("Virtual Machine Replication Settings Data"));
    Set(o, "ElementName", m.Name);
    Set(o, "VirtualSystemIdentifier", m.Id);
    Set(o, "VirtualSystemType", QStringLiteral("Microsoft:Hyper-V:Replica"));
    Set(o, "Notes", m.Config.Notes.isEmpty() ? wmi::Variant::Strings({QString()}) : wmi::Variant::Strings(m.Config.Notes.split(QLatin1Char('\n'))));
    Set(o, "CreationTime", Time(s, m.Created));
    Set(o, "ConfigurationID", m.Id);
    Set(o, "ConfigurationDataRoot", DataFolder(m));
    Set(o, "ConfigurationFile", ConfigFile(s, m));
    Set(o, "SnapshotDataRoot", DataFolder(m));
    Set(o, "SuspendDataRoot", DataFolder(m));
    Set(o, "SwapFileDataRoot", DataFolder(m));
    Set(o, "LogDataRoot", DataFolder(m));
    Set(o, "AutomaticStartupAction", m.AutomaticStartupAction);
    Set(o, "AutomaticStartupActionDelay", Interval(m.AutomaticStartupDelaySeconds));
    Set(o, "AutomaticStartupActionSequenceNumber", 0);
    Set(o, "AutomaticShutdownAction", m.AutomaticShutdownAction);
    Set(o, "AutomaticRecoveryAction", m.AutomaticRecoveryAction);
    Set(o, "AuthenticationType", 1);
    Set(o, "CertificateThumbPrint", QString());
    Set(o, "RootCertificateThumbPrint", QString());
    Set(o, "CompressionEnabled", true);
    Set(o, "BypassProxyServer", false);
    Set(o, "RecoveryConnectionPoint", recovery);
    Set(o, "RecoveryHostSystem", recovery);
    Set(o, "PrimaryConnectionPoint", primary);
    Set(o, "PrimaryHostSystem", primary);
    Set(o, "RecoveryServerPortNumber", s.Model.SettingsRef().HttpPort);
    Set(o, "ApplicationConsistentSnapshotInterval", 0);
    Set(o, "ReplicationInterval", r.IntervalSeconds);
    // The replicated disks: the storage settings of the machine's virtual hard disks.
    ResourceSink sink;
    sink.Only = QStringLiteral("Msvm_StorageAllocationSettingData");
    Resources(s, m, m.Id, m.Config, sink);
    QStringList disks;
    for (const wmi::ObjectData& row : sink.Rows)
        if (GetValue(row, QStringLiteral("ResourceType")).ToInt() == 31) disks << row.Path();
    Set(o, "IncludedDisks", wmi::Variant::Strings(disks));
    return o;
}

// ---------------------------------------------------------------------------------------------
// Class definitions

using Props = std::function<void(ClassDef&)>;

void Base(Namespace& space, const QString& name, const QString& super, const Props& props, bool association = false) {
    if (space.HasClass(name)) return;
    ClassDef def(name, super);
    props(def);
    def.Abstract();
    if (association) def.Association();
    space.DefineClass(std::move(def));
}

void Define(Namespace& space, ClassDef def) { space.DefineClass(std::move(def)); }

// One reference of an association: its property and the class it points to.
struct Role {
    const char* Name;
    const char* Class;
};

// An association whose rows hold its two references and nothing else. pairs hands each row's two
// paths to add, first role first; the class name is written once, for the class and its rows.
using AddLink = std::function<void(const QString&, const QString&)>;
void DefineLink(Namespace& space, int gen, const QString& name, const QString& super, Role first, Role second,
                std::function<void(const Scope&, const AddLink&)> pairs) {
    ClassDef c(name, super);
    c.Reference(QLatin1String(first.Name), QLatin1String(first.Class), true)
        .Reference(QLatin1String(second.Name), QLatin1String(second.Class), true).Association();
    c.Dynamic(Source(gen, [=](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
        pairs(s, [&](const QString& a, const QString& b) {
            wmi::ObjectData o = s.Space.NewInstance(name);
            Set(o, first.Name, a);
            Set(o, second.Name, b);
            out.push_back(std::move(o));
        });
    }));
    Define(space, std::move(c));
}

void ComputerSystemProperties(ClassDef& c, int gen) {
    c.Key("CreationClassName").Key("Name")
        .Property("OnTimeInMilliseconds", CimType::UInt64)
        .Property("ProcessID", CimType::UInt32)
        .Property("TimeOfLastConfigurationChange", CimType::DateTime);
    if (gen == 1) {
        c.Array("AssignedNumaNodeList", CimType::UInt16);
    } else {
        c.Property("NumberOfNumaNodes", CimType::UInt16)
            .Property("ReplicationState", CimType::UInt16).Property("ReplicationHealth", CimType::UInt16)
            .Property("ReplicationMode", CimType::UInt16).Property("FailedOverReplicationType", CimType::UInt16)
            .Property("LastReplicationType", CimType::UInt16)
            .Property("LastApplicationConsistentReplicationTime", CimType::DateTime)
            .Property("LastReplicationTime", CimType::DateTime)
            .Property("LastSuccessfulBackupTime", CimType::DateTime)
            .Property("EnhancedSessionModeState", CimType::UInt16);
    }
}

void DefineBases(Namespace& space, int gen, int osLevel) {
    for (const char* cls : {"CIM_ComputerSystem", "CIM_ConcreteJob", "CIM_LogicalDevice", "CIM_SettingData", "CIM_Service",
                            "CIM_Component", "CIM_Dependency", "CIM_SystemComponent"})
        EnsureCimClass(space, QLatin1String(cls));
    Base(space, QStringLiteral("CIM_VirtualSystemSettingData"), QStringLiteral("CIM_SettingData"), [&](ClassDef& c) {
        if (gen == 1) {
            c.Property("SettingType", CimType::UInt16).Property("SystemName")
                .Property("VirtualSystemType", CimType::UInt16).Property("OtherVirtualSystemType")
                .Property("AutoActivate", CimType::Boolean).Property("CreationTime", CimType::DateTime);
        } else {
            c.Property("VirtualSystemIdentifier").Property("VirtualSystemType").Array("Notes")
                .Property("CreationTime", CimType::DateTime).Property("ConfigurationID").Property("ConfigurationDataRoot")
                .Property("ConfigurationFile").Property("SnapshotDataRoot").Property("SuspendDataRoot")
                .Property("SwapFileDataRoot").Property("LogDataRoot").Property("AutomaticStartupAction", CimType::UInt16)
                .Property("AutomaticStartupActionDelay", CimType::DateTime)
                .Property("AutomaticStartupActionSequenceNumber", CimType::UInt16)
                .Property("AutomaticShutdownAction", CimType::UInt16).Property("AutomaticRecoveryAction", CimType::UInt16)
                .Property("RecoveryFile");
        }
    });
    Base(space, QStringLiteral("CIM_ResourceAllocationSettingData"), QStringLiteral("CIM_SettingData"), [&](ClassDef& c) {
        c.Property("ResourceType", CimType::UInt16).Property("OtherResourceType").Property("ResourceSubType")
            .Property("PoolID").Property("ConsumerVisibility", CimType::UInt16).Array("HostResource")
            .Property("AllocationUnits").Property("VirtualQuantity", CimType::UInt64)
            .Property("Reservation", CimType::UInt64).Property("Limit", CimType::UInt64).Property("Weight", CimType::UInt32)
            .Property("AutomaticAllocation", CimType::Boolean).Property("AutomaticDeallocation", CimType::Boolean)
            .Property("Parent").Array("Connection").Property("Address").Property("MappingBehavior", CimType::UInt16);
        if (gen == 2) c.Property("AddressOnParent").Property("VirtualQuantityUnits");
    });
    Base(space, QStringLiteral("CIM_VirtualSystemManagementService"), QStringLiteral("CIM_Service"), [](ClassDef&) {});
    Base(space, QStringLiteral("CIM_ElementSettingData"), {}, [&](ClassDef& c) {
        c.Reference("ManagedElement", "CIM_ManagedElement", true).Reference("SettingData", "CIM_SettingData", true)
            .Property("IsDefault", CimType::UInt16).Property("IsCurrent", CimType::UInt16).Property("IsNext", CimType::UInt16);
        if (gen == 2) c.Property("IsMinimum", CimType::UInt16).Property("IsMaximum", CimType::UInt16).Property("IsPending", CimType::UInt16);
    }, true);
    Base(space, QStringLiteral("CIM_SettingsDefineState"), {}, [](ClassDef& c) {
        c.Reference("ManagedElement", "CIM_ManagedElement", true).Reference("SettingData", "CIM_SettingData", true);
    }, true);
    Base(space, QStringLiteral("CIM_SystemDevice"), QStringLiteral("CIM_SystemComponent"), [](ClassDef& c) {
        c.Reference("GroupComponent", "CIM_System", true).Reference("PartComponent", "CIM_LogicalDevice", true);
    }, true);
    Base(space, QStringLiteral("CIM_AffectedJobElement"), {}, [](ClassDef& c) {
        c.Reference("AffectedElement", "CIM_ManagedElement", true).Reference("AffectingElement", "CIM_Job", true)
            .Array("ElementEffects", CimType::UInt16).Array("OtherElementEffectsDescriptions");
    }, true);
    if (gen == 2) {
        Base(space, QStringLiteral("CIM_StorageAllocationSettingData"), QStringLiteral("CIM_ResourceAllocationSettingData"), [](ClassDef& c) {
            c.Property("VirtualResourceBlockSize", CimType::UInt64).Property("Access", CimType::UInt16)
                .Property("HostResourceBlockSize", CimType::UInt64).Property("HostExtentStartingAddress", CimType::UInt64)
                .Property("HostExtentName").Property("HostExtentNameFormat", CimType::UInt16)
                .Property("HostExtentNameNamespace", CimType::UInt16);
        });
        Base(space, QStringLiteral("CIM_EthernetPortAllocationSettingData"), QStringLiteral("CIM_ResourceAllocationSettingData"),
             [](ClassDef& c) {
                 c.Property("DesiredVLANEndpointMode", CimType::UInt16).Property("OtherEndpointMode");
             });
        Base(space, QStringLiteral("CIM_VirtualEthernetSwitch"), QStringLiteral("CIM_ComputerSystem"), [](ClassDef&) {});
        Base(space, QStringLiteral("CIM_SnapshotOfVirtualSystem"), QStringLiteral("CIM_Dependency"), [](ClassDef& c) {
            c.Reference("Antecedent", "CIM_ComputerSystem", true).Reference("Dependent", "CIM_VirtualSystemSettingData", true);
        }, true);
    }
    Q_UNUSED(osLevel);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public row builders

int OsBuildOf(const QString& version) {
    const QStringList parts = version.split(QLatin1Char('.'));
    return parts.size() >= 3 ? parts[2].toInt() : 0;
}

Bound Bind(const std::shared_ptr<Computer>& host) {
    Bound b;
    if (!host) return b;
    b.Model = HostOf(*host);
    if (b.Model) b.Lock = b.Model->Lock();
    return b;
}

Scope MakeScope(const Namespace& space, VirtHost& model, const Computer& host, int generation) {
    return Scope{space, model, generation, host.PathName(), host.OsLevel(), OsBuildOf(host.Info().OsVersion), ui::TickCount()};
}

QString PathOf(const Scope& s, const QString& className, const std::vector<std::pair<QString, QString>>& keys) {
    wmi::ObjectData o;
    o.ClassName = className;
    o.Server = s.HostName;
    o.Namespace = s.Space.Name();
    for (const auto& [name, value] : keys) {
        wmi::PropertyData p;
        p.Name = name;
        p.Value = wmi::Variant(value);
        p.IsKey = true;
        o.Properties.push_back(p);
    }
    return o.Path();
}

QString SystemPath(const Scope& s, const QString& name) {
    return PathOf(s, QStringLiteral("Msvm_ComputerSystem"), {{QStringLiteral("CreationClassName"), QStringLiteral("Msvm_ComputerSystem")},
                                                              {QStringLiteral("Name"), name}});
}

QString SettingPath(const Scope& s, const QString& settingId) {
    return PathOf(s, QStringLiteral("Msvm_VirtualSystemSettingData"), {{QStringLiteral("InstanceID"), QStringLiteral("Microsoft:") + settingId}});
}

QString JobClass() { return QStringLiteral("Msvm_ConcreteJob"); }

QString ConfigVersion(const Scope& s) {
    if (s.Gen == 1) return s.OsLevel >= 601 ? QStringLiteral("2.0") : QStringLiteral("1.0");
    if (s.OsLevel >= 1000) return QStringLiteral("8.0");
    if (s.OsLevel >= 603) return QStringLiteral("5.0");
    return QStringLiteral("4.0");
}

QString PictureState(MachineState state) {
    switch (state) {
    case MachineState::Off:
    case MachineState::Saved: return {};
    case MachineState::Running:
    case MachineState::Paused:
    case MachineState::Snapshotting: return QStringLiteral("Running");
    case MachineState::Starting: return QStringLiteral("Starting");
    case MachineState::Stopping: return QStringLiteral("Stopping");
    case MachineState::Saving: return QStringLiteral("Saving");
    case MachineState::Pausing: return QStringLiteral("Pausing");
    case MachineState::Resuming: return QStringLiteral("Resuming");
    }
    return {};
}

wmi::ObjectData HostSystem(const Scope& s) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "CreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "Name", s.HostName);
    Set(o, "ElementName", s.HostName);
    Set(o, "Caption", QStringLiteral("Hosting Computer System"));
    Set(o, "Description", QStringLiteral("Microsoft Hosting Computer System"));
    Set(o, "EnabledState", 2);
    Set(o, "EnabledDefault", 2);
    Set(o, "RequestedState", 12);
    Set(o, "HealthState", 5);
    Set(o, "OperationalStatus", U16s({2}));
    Set(o, "StatusDescriptions", wmi::Variant::Strings({QStringLiteral("OK")}));
    Set(o, "Dedicated", U16s({0}));
    Set(o, "ResetCapability", 1);
    if (s.Gen == 2) Set(o, "NumberOfNumaNodes", 1);
    return o;
}

wmi::ObjectData MachineSystem(const Scope& s, const Machine& m) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "CreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "Name", m.Id);
    Set(o, "ElementName", m.Name);
    Set(o, "Caption", QStringLiteral("Virtual Machine"));
    Set(o, "Description", QStringLiteral("Microsoft Virtual Machine"));
    Set(o, "EnabledState", EnabledStateCode(m.State, s.Gen));
    Set(o, "EnabledDefault", 2);
    quint16 requested = 12;
    switch (m.LastRequest) {
    case Machine::Request::None: requested = 12; break;
    case Machine::Request::Start: requested = 2; break;
    case Machine::Request::TurnOff: requested = 3; break;
    case Machine::Request::ShutDown: requested = s.Gen == 1 ? 4 : 3; break;
    case Machine::Request::Save: requested = s.Gen == 1 ? 32769 : 6; break;
    case Machine::Request::Pause: requested = s.Gen == 1 ? 32768 : 9; break;
    case Machine::Request::Reboot: requested = 10; break;
    case Machine::Request::Reset: requested = 11; break;
    }
    Set(o, "RequestedState", requested);
    if (!IsStable(m.State)) Set(o, "TransitioningToState", EnabledStateCode(m.TransitionTo, s.Gen));
    Set(o, "HealthState", 5);
    Set(o, "OperationalStatus", U16s({2}));
    Set(o, "StatusDescriptions", wmi::Variant::Strings({QStringLiteral("Operating normally")}));
    Set(o, "OnTimeInMilliseconds", U64(static_cast<quint64>(m.OnTimeMs(s.Now))));
    Set(o, "TimeOfLastStateChange", Time(s, m.LastStateChange));
    Set(o, "TimeOfLastConfigurationChange", Time(s, m.Created));
    Set(o, "InstallDate", Time(s, m.Created));
    Set(o, "ProcessID", m.ProcessId ? wmi::Variant(static_cast<qint64>(m.ProcessId)) : wmi::Variant::Null());
    Set(o, "ResetCapability", 1);
    if (s.Gen == 2) {
        Set(o, "NumberOfNumaNodes", 1);
        Set(o, "ReplicationState", m.Replication.State);
        Set(o, "ReplicationHealth", m.Replication.Health);
        Set(o, "ReplicationMode", m.Replication.Mode);
        Set(o, "FailedOverReplicationType", m.Replication.FailedOverType);
        Set(o, "LastReplicationType", 0);
        Set(o, "LastReplicationTime", Time(s, m.Replication.LastReplication));
        Set(o, "LastApplicationConsistentReplicationTime", Time(s, m.Replication.LastApplicationConsistentReplication));
        Set(o, "EnhancedSessionModeState", 3);
    }
    return o;
}

namespace {

void CommonSetting(const Scope& s, wmi::ObjectData& o, const Machine& m, const QString& settingId, const QString& elementName,
                   const MachineConfig& c, const QDateTime& created, const QString& parentId) {
    Set(o, "InstanceID", QStringLiteral("Microsoft:") + settingId);
    Set(o, "ElementName", elementName);
    Set(o, "CreationTime", Time(s, created));
    Set(o, "BIOSGUID", QStringLiteral("{%1}").arg(c.BiosGuid));
    Set(o, "BIOSSerialNumber", c.SerialNumber);
    Set(o, "BaseBoardSerialNumber", c.SerialNumber);
    Set(o, "ChassisSerialNumber", c.SerialNumber);
    Set(o, "ChassisAssetTag", c.AssetTag);
    Set(o, "BIOSNumLock", c.NumLock);
    if (m.Generation == 1) Set(o, "BootOrder", U16s({1, 2, 3, 0}));
    Set(o, "Parent", parentId.isEmpty() ? wmi::Variant::Null() : wmi::Variant(SettingPath(s, parentId)));
}

// What a first-generation setting holds beyond the common part; realized and snapshot settings
// differ only in their description, setting type and notes.
void FirstGenerationSetting(wmi::ObjectData& o, const Machine& m, const QString& description, int settingType,
                            const QString& notes) {
    Set(o, "Caption", QStringLiteral("Virtual Machine"));
    Set(o, "Description", description);
    Set(o, "SettingType", settingType);
    Set(o, "SystemName", m.Id);
    Set(o, "VirtualSystemType", 301);
    Set(o, "Notes", notes);
}

// The second-generation properties that realized and snapshot settings share.
void SecondGenerationSetting(const Scope& s, wmi::ObjectData& o, const Machine& m, const QString& description,
                             const MachineConfig& c) {
    Set(o, "Caption", QStringLiteral("Virtual Machine Settings"));
    Set(o, "Description", description);
    Set(o, "VirtualSystemIdentifier", m.Id);
    Set(o, "VirtualSystemSubType", QStringLiteral("Microsoft:Hyper-V:SubType:%1").arg(m.Generation));
    Set(o, "ConfigurationDataRoot", DataFolder(m));
    Set(o, "SnapshotDataRoot", DataFolder(m));
    Set(o, "AutomaticStartupAction", m.AutomaticStartupAction);
    Set(o, "AutomaticStartupActionDelay", Interval(m.AutomaticStartupDelaySeconds));
    Set(o, "AutomaticShutdownAction", m.AutomaticShutdownAction);
    Set(o, "AutomaticRecoveryAction", m.AutomaticRecoveryAction);
    Set(o, "Version", ConfigVersion(s));
    Set(o, "SecureBootEnabled", m.Generation == 2 && c.SecureBoot);
    Set(o, "IsAutomaticSnapshot", false);
}

}  // namespace

wmi::ObjectData RealizedSetting(const Scope& s, const Machine& m) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemSettingData"));
    CommonSetting(s, o, m, m.Id, m.Name, m.Config, m.Created, m.CurrentSnapshot);
    const QString description = QStringLiteral("Active settings for the virtual machine.");
    if (s.Gen == 1) {
        FirstGenerationSetting(o, m, description, 3, m.Config.Notes);
        return o;
    }
    SecondGenerationSetting(s, o, m, description, m.Config);
    Set(o, "ConfigurationID", m.Id);
    Set(o, "VirtualSystemType", m.Planned ? QStringLiteral("Microsoft:Hyper-V:System:Planned") : QStringLiteral("Microsoft:Hyper-V:System:Realized"));
    Set(o, "Notes", m.Config.Notes.isEmpty() ? wmi::Variant::Strings({QString()}) : wmi::Variant::Strings(m.Config.Notes.split(QLatin1Char('\n'))));
    Set(o, "ConfigurationFile", ConfigFile(s, m));
    Set(o, "SuspendDataRoot", DataFolder(m));
    Set(o, "SwapFileDataRoot", DataFolder(m));
    Set(o, "LogDataRoot", DataFolder(m));
    Set(o, "AutomaticStartupActionSequenceNumber", 0);
    Set(o, "IsSaved", m.State == MachineState::Saved);
    Set(o, "AdditionalRecoveryInformation", QString());
    Set(o, "AllowFullSCSICommandSet", false);
    Set(o, "DebugChannelId", 0);
    Set(o, "DebugPortEnabled", 0);
    Set(o, "DebugPort", 0);
    Set(o, "IncrementalBackupEnabled", false);
    Set(o, "VirtualNumaEnabled", true);
    Set(o, "UserSnapshotType", s.OsLevel >= 1000 ? 3 : 2);
    Set(o, "AutomaticSnapshotsEnabled", s.OsLevel >= 1000);
    return o;
}

wmi::ObjectData SnapshotSetting(const Scope& s, const Machine& m, const Snapshot& snap) {
    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemSettingData"));
    CommonSetting(s, o, m, snap.Id, snap.Name, snap.Config, snap.Created, snap.ParentId);
    const QString description = QStringLiteral("Snapshot settings for the virtual machine.");
    if (s.Gen == 1) {
        FirstGenerationSetting(o, m, description, 5, snap.Config.Notes);
        return o;
    }
    SecondGenerationSetting(s, o, m, description, snap.Config);
    Set(o, "ConfigurationID", snap.Id);
    Set(o, "VirtualSystemType", QStringLiteral("Microsoft:Hyper-V:Snapshot:Realized"));
    Set(o, "Notes", wmi::Variant::Strings({snap.Config.Notes}));
    Set(o, "ConfigurationFile", DataFolder(m) + QStringLiteral("\\Snapshots\\") + snap.Id + (s.OsLevel >= 1000 ? QStringLiteral(".vmcx") : QStringLiteral(".xml")));
    Set(o, "IsSaved", false);
    return o;
}

std::vector<wmi::ObjectData> VirtualSystemSettings(const Scope& s) {
    std::vector<wmi::ObjectData> rows;
    for (const Machine& m : s.Model.MachineList()) {
        if (m.Planned && s.Gen == 1) continue;
        rows.push_back(RealizedSetting(s, m));
        for (const Snapshot& snap : m.Snapshots) rows.push_back(SnapshotSetting(s, m, snap));
    }
    return rows;
}

bool KnowsSummaryCode(const Scope& s, quint32 code) {
    const bool servicePack = s.OsLevel > 601 || (s.OsLevel == 601 && s.OsBuild >= 7601);
    if (code <= 7) return true;
    if (code == 8) return s.Gen == 2 || servicePack;
    if (code == 9) return s.Gen == 2;
    if (code == 10 || code == 11) return s.Gen == 2 && s.OsLevel >= 1000;
    if (code >= 100 && code <= 109) return true;
    if (code >= 110 && code <= 113) return s.Gen == 2 || servicePack;
    return false;
}

int LoadAt(const QString& machineId, std::int64_t second) {
    quint32 seed = 2166136261u;
    for (QChar c : machineId) seed = (seed ^ c.unicode()) * 16777619u;
    quint32 mix = seed ^ static_cast<quint32>(second * 2654435761u);
    mix ^= mix >> 15;
    mix *= 2246822519u;
    mix ^= mix >> 13;
    const double base = 6 + seed % 22;
    const double wave = 9 * std::sin((static_cast<double>(second) + seed % 97) / 23.0) +
                        4 * std::sin((static_cast<double>(second) + seed % 13) / 5.0);
    const double value = base + wave + static_cast<double>(mix % 7);
    return std::clamp(static_cast<int>(std::lround(value)), 0, 100);
}

// ---------------------------------------------------------------------------------------------

void DefineClasses(Namespace& space, int gen, int osLevel, int osBuild) {
    DefineBases(space, gen, osLevel);
    const bool servicePack = osLevel > 601 || (osLevel == 601 && osBuild >= 7601);

    // Computer systems: the host and its machines.
    {
        ClassDef c(QStringLiteral("Msvm_ComputerSystem"), QStringLiteral("CIM_ComputerSystem"));
        ComputerSystemProperties(c, gen);
        c.Method(QStringLiteral("RequestStateChange"),
                 {Param(QStringLiteral("RequestedState"), CimType::UInt16), Param(QStringLiteral("TimeoutPeriod"), CimType::DateTime)},
                 {Param(QStringLiteral("Job"), CimType::Reference, false, QStringLiteral("CIM_ConcreteJob"))},
                 [gen](MethodCall& call) { RequestStateChange(call, gen); });
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest& r, std::vector<wmi::ObjectData>& out) {
            // The rows a WHERE on Name or ElementName rules out are never built.
            const QString* name = r.RequiredText(QStringLiteral("Name"));
            const QString* elementName = r.RequiredText(QStringLiteral("ElementName"));
            const auto admits = [](const QString* required, const QString& value) {
                return !required || value.compare(*required, Qt::CaseInsensitive) == 0;
            };
            if (Wanted(r, "Name", s.HostName) && admits(name, s.HostName) && admits(elementName, s.HostName))
                out.push_back(HostSystem(s));
            for (const Machine& m : s.Model.MachineList())
                if (!m.Planned && Wanted(r, "Name", m.Id) && admits(name, m.Id) && admits(elementName, m.Name))
                    out.push_back(MachineSystem(s, m));
        }));
        Define(space, std::move(c));
    }
    if (gen == 2) {
        ClassDef c(QStringLiteral("Msvm_PlannedComputerSystem"), QStringLiteral("CIM_ComputerSystem"));
        c.Key("CreationClassName").Key("Name");
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            for (const Machine& m : s.Model.MachineList()) {
                if (!m.Planned) continue;
                wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_PlannedComputerSystem"));
                Set(o, "CreationClassName", QStringLiteral("Msvm_PlannedComputerSystem"));
                Set(o, "Name", m.Id);
                Set(o, "ElementName", m.Name);
                Set(o, "Caption", QStringLiteral("Planned Virtual Machine"));
                Set(o, "EnabledState", 3);
                Set(o, "HealthState", 5);
                out.push_back(std::move(o));
            }
        }));
        Define(space, std::move(c));
    }

    // Jobs: stored instances, made by the core's job helper.
    {
        ClassDef c(QStringLiteral("Msvm_ConcreteJob"), QStringLiteral("CIM_ConcreteJob"));
        c.Key("InstanceID").Property("Cancellable", CimType::Boolean).Property("ErrorSummaryDescription");
        if (gen == 2) c.Property("JobType", CimType::UInt16);
        Define(space, std::move(c));
    }

    // Settings of the machines: realized, snapshots, planned.
    {
        ClassDef c(QStringLiteral("Msvm_VirtualSystemSettingData"), QStringLiteral("CIM_VirtualSystemSettingData"));
        c.Key("InstanceID").Property("BIOSGUID").Property("BIOSSerialNumber").Property("BaseBoardSerialNumber")
            .Property("ChassisSerialNumber").Property("ChassisAssetTag").Property("BIOSNumLock", CimType::Boolean)
            .Array("BootOrder", CimType::UInt16).Property("Parent");
        if (gen == 1) {
            c.Property("Notes").Array("NumaNodeList", CimType::UInt16).Property("NumaNodesAreRequired", CimType::Boolean);
        } else {
            c.Property("Architecture").Property("VirtualSystemSubType").Array("BootSourceOrder")
                .Property("UserSnapshotType", CimType::UInt16).Property("IsSaved", CimType::Boolean)
                .Property("AdditionalRecoveryInformation").Property("AllowFullSCSICommandSet", CimType::Boolean)
                .Property("DebugChannelId", CimType::UInt32).Property("DebugPortEnabled", CimType::UInt16)
                .Property("DebugPort", CimType::UInt32).Property("Version").Property("IncrementalBackupEnabled", CimType::Boolean)
                .Property("VirtualNumaEnabled", CimType::Boolean).Property("AllowReducedFcRedundancy", CimType::Boolean, false)
                .Property("SecureBootEnabled", CimType::Boolean).Property("SecureBootTemplateId")
                .Property("AutomaticSnapshotsEnabled", CimType::Boolean).Property("IsAutomaticSnapshot", CimType::Boolean)
                .Property("PauseAfterBootFailure", CimType::Boolean).Property("NetworkBootPreferredProtocol", CimType::UInt16)
                .Property("LowMmioGapSize", CimType::UInt64).Property("HighMmioGapSize", CimType::UInt64);
        }
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest& r, std::vector<wmi::ObjectData>& out) {
            const QString asked = AskedKey(r, "InstanceID");
            for (const Machine& m : s.Model.MachineList()) {
                if (m.Planned && s.Gen == 1) continue;
                if (asked.isEmpty() || asked.compare(QStringLiteral("Microsoft:") + m.Id, Qt::CaseInsensitive) == 0)
                    out.push_back(RealizedSetting(s, m));
                for (const Snapshot& snap : m.Snapshots)
                    if (asked.isEmpty() || asked.compare(QStringLiteral("Microsoft:") + snap.Id, Qt::CaseInsensitive) == 0)
                        out.push_back(SnapshotSetting(s, m, snap));
            }
        }));
        Define(space, std::move(c));
    }
    if (gen == 1) {
        // Before 2008 R2 the global settings derive from the plain setting data.
        ClassDef c(QStringLiteral("Msvm_VirtualSystemGlobalSettingData"),
                   osLevel >= 601 ? QStringLiteral("CIM_VirtualSystemSettingData") : QStringLiteral("CIM_SettingData"));
        c.Key("InstanceID").Property("SystemName").Property("VirtualSystemType", CimType::UInt16, 301)
            .Property("AutoActivate", CimType::Boolean).Property("OtherVirtualSystemType").Property("CreationTime", CimType::DateTime)
            .Property("ExternalDataRoot").Property("SettingType", CimType::UInt16, 32768).Property("SnapshotDataRoot")
            .Property("AutomaticStartupAction", CimType::UInt16).Property("AutomaticStartupActionDelay", CimType::DateTime)
            .Property("AutomaticShutdownAction", CimType::UInt16).Property("AutomaticRecoveryAction", CimType::UInt16)
            .Property("AdditionalRecoveryInformation").Property("ScopeOfResidence").Property("DebugChannelId", CimType::UInt32)
            .Property("DebugPort", CimType::UInt32).Property("DebugPortEnabled", CimType::UInt16)
            .Property("AllowFullSCSICommandSet", CimType::Boolean, false).Property("Version");
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            for (const Machine& m : s.Model.MachineList()) {
                if (m.Planned) continue;
                wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemGlobalSettingData"));
                Set(o, "InstanceID", QStringLiteral("Microsoft:%1\\Global").arg(m.Id));
                Set(o, "Caption", QStringLiteral("Global Virtual Machine Settings"));
                Set(o, "Description", QStringLiteral("Global settings for the virtual machine"));
                Set(o, "ElementName", m.Name);
                Set(o, "SystemName", m.Id);
                Set(o, "CreationTime", Time(s, m.Created));
                Set(o, "ExternalDataRoot", DataFolder(m));
                Set(o, "SnapshotDataRoot", DataFolder(m));
                // The first generation counts these actions from 0 where the second counts from 2.
                Set(o, "AutomaticStartupAction", std::max(0, m.AutomaticStartupAction - 2));
                Set(o, "AutomaticStartupActionDelay", Interval(m.AutomaticStartupDelaySeconds));
                Set(o, "AutomaticShutdownAction", std::max(0, m.AutomaticShutdownAction - 2));
                Set(o, "AutomaticRecoveryAction", std::max(0, m.AutomaticRecoveryAction - 2));
                Set(o, "AdditionalRecoveryInformation", QString());
                Set(o, "ScopeOfResidence", QString());
                Set(o, "DebugChannelId", 0);
                Set(o, "DebugPort", 0);
                Set(o, "DebugPortEnabled", 0);
                Set(o, "Version", ConfigVersion(s));
                out.push_back(std::move(o));
            }
        }));
        Define(space, std::move(c));
    }

    // Resource settings: memory, processors, controllers, drives, disks, network adapters.
    // One source for every resource class: each asks for its own rows only.
    const auto resources = Source(gen, [](const Scope& s, const InstanceRequest& r, std::vector<wmi::ObjectData>& out) {
        const QString asked = AskedKey(r, "InstanceID");
        ResourceSink sink;
        sink.Only = r.ClassName;
        for (const Configuration& c : Configurations(s)) {
            if (!asked.isEmpty() && !asked.startsWith(QStringLiteral("Microsoft:") + c.OwnerId, Qt::CaseInsensitive)) continue;
            Resources(s, *c.M, c.OwnerId, *c.Config, sink);
        }
        out = std::move(sink.Rows);
    });
    {
        ClassDef c(QStringLiteral("Msvm_ResourceAllocationSettingData"), QStringLiteral("CIM_ResourceAllocationSettingData"));
        c.Key("InstanceID").Array("VirtualSystemIdentifiers");
        c.Dynamic(resources);
        Define(space, std::move(c));
    }
    {
        ClassDef c(QStringLiteral("Msvm_MemorySettingData"), QStringLiteral("CIM_ResourceAllocationSettingData"));
        c.Key("InstanceID").Array("VirtualSystemIdentifiers").Property("IsVirtualized", CimType::Boolean).Property("DeviceID");
        if (gen == 2 || servicePack) c.Property("DynamicMemoryEnabled", CimType::Boolean).Property("TargetMemoryBuffer", CimType::UInt32);
        if (gen == 2) c.Property("MaxMemoryBlocksPerNumaNode", CimType::UInt64).Property("SwapFilesInUse", CimType::Boolean);
        c.Dynamic(resources);
        Define(space, std::move(c));
    }
    {
        ClassDef c(QStringLiteral("Msvm_ProcessorSettingData"), QStringLiteral("CIM_ResourceAllocationSettingData"));
        c.Key("InstanceID").Array("VirtualSystemIdentifiers").Property("IsVirtualized", CimType::Boolean).Property("DeviceID")
            .Property("LimitCPUID", CimType::Boolean).Property("LimitProcessorFeatures", CimType::Boolean);
        if (gen == 1)
            c.Property("ProcessorsPerSocket", CimType::UInt16).Property("SocketCount", CimType::UInt16)
                .Property("ThreadsEnabled", CimType::Boolean);
        else
            c.Property("MaxProcessorsPerNumaNode", CimType::UInt64).Property("MaxNumaNodesPerSocket", CimType::UInt64)
                .Property("HwThreadsPerCore", CimType::UInt64).Property("EnableHostResourceProtection", CimType::Boolean)
                .Property("ExposeVirtualizationExtensions", CimType::Boolean);
        c.Dynamic(resources);
        Define(space, std::move(c));
    }
    {
        ClassDef c(QStringLiteral("Msvm_SyntheticEthernetPortSettingData"), QStringLiteral("CIM_ResourceAllocationSettingData"));
        c.Key("InstanceID").Array("VirtualSystemIdentifiers").Property("StaticMacAddress", CimType::Boolean);
        if (gen == 2) c.Property("ClusterMonitored", CimType::Boolean);
        c.Dynamic(resources);
        Define(space, std::move(c));
    }
    if (gen == 2) {
        ClassDef c(QStringLiteral("Msvm_StorageAllocationSettingData"), QStringLiteral("CIM_StorageAllocationSettingData"));
        c.Key("InstanceID").Property("PersistentReservationsSupported", CimType::Boolean)
            .Property("IOPSLimit", CimType::UInt64).Property("IOPSReservation", CimType::UInt64)
            .Property("IOPSAllocationUnits").Property("StorageQoSPolicyID").Property("CachingMode", CimType::UInt16)
            .Property("SnapshotId").Property("IgnoreFlushes", CimType::Boolean);
        c.Dynamic(resources);
        Define(space, std::move(c));

        ClassDef e(QStringLiteral("Msvm_EthernetPortAllocationSettingData"), QStringLiteral("CIM_EthernetPortAllocationSettingData"));
        e.Key("InstanceID").Array("RequiredFeatures").Array("RequiredFeatureHints").Property("TestReplicaPoolID")
            .Property("TestReplicaSwitchName").Property("EnabledState", CimType::UInt16);
        e.Dynamic(resources);
        Define(space, std::move(e));
    }

    // Integration services of the running machines.
    for (bool heartbeat : {true, false}) {
        ClassDef c(heartbeat ? QStringLiteral("Msvm_HeartbeatComponent") : QStringLiteral("Msvm_ShutdownComponent"),
                   QStringLiteral("CIM_LogicalDevice"));
        c.Key("CreationClassName").Key("DeviceID").Key("SystemCreationClassName").Key("SystemName")
            .Property("TotalPowerOnHours", CimType::UInt64).Property("PowerOnHours", CimType::UInt64)
            .Array("AdditionalAvailability", CimType::UInt16).Property("MaxQuiesceTime", CimType::UInt64)
            .Array("IdentifyingDescriptions").Array("OtherIdentifyingInfo");
        if (!heartbeat)
            c.Method(QStringLiteral("InitiateShutdown"),
                     {Param(QStringLiteral("Force"), CimType::Boolean), Param(QStringLiteral("Reason"))}, {},
                     [gen](MethodCall& call) { InitiateShutdown(call, gen); });
        c.Dynamic(Source(gen, [heartbeat](const Scope& s, const InstanceRequest& r, std::vector<wmi::ObjectData>& out) {
            for (const Machine& m : s.Model.MachineList())
                if (!m.Planned && HasComponent(m, heartbeat) && Wanted(r, "SystemName", m.Id)) out.push_back(Component(s, m, heartbeat));
        }));
        Define(space, std::move(c));
    }

    // Switches.
    {
        const QString cls = gen == 1 ? QStringLiteral("Msvm_VirtualSwitch") : QStringLiteral("Msvm_VirtualEthernetSwitch");
        ClassDef c(cls, gen == 1 ? QStringLiteral("CIM_ComputerSystem") : QStringLiteral("CIM_VirtualEthernetSwitch"));
        c.Key("CreationClassName").Key("Name").Property("MaxVMQOffloads", CimType::UInt32).Property("MaxChimneyOffloads", CimType::UInt32);
        if (gen == 1) c.Property("ScopeOfResidence").Property("NumLearnableAddresses", CimType::UInt32);
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            for (const Switch& sw : s.Model.SwitchList()) out.push_back(SwitchRow(s, sw));
        }));
        Define(space, std::move(c));
    }

    // The management service with its settings, and the summary it hands out.
    {
        ClassDef c(QStringLiteral("Msvm_VirtualSystemManagementService"), QStringLiteral("CIM_VirtualSystemManagementService"));
        c.Key("SystemCreationClassName").Key("SystemName").Key("CreationClassName").Key("Name");
        c.Method(QStringLiteral("GetSummaryInformation"),
                 {Param(QStringLiteral("SettingData"), CimType::Reference, true, QStringLiteral("CIM_VirtualSystemSettingData")),
                  Param(QStringLiteral("RequestedInformation"), CimType::UInt32, true)},
                 {Param(QStringLiteral("SummaryInformation"), CimType::Object, true, QStringLiteral("Msvm_SummaryInformation"))},
                 [gen](MethodCall& call) { GetSummaryInformation(call, gen); });
        c.Method(QStringLiteral("GetVirtualSystemThumbnailImage"),
                 {Param(QStringLiteral("TargetSystem"), CimType::Reference, false, QStringLiteral("CIM_VirtualSystemSettingData")),
                  Param(QStringLiteral("WidthPixels"), CimType::UInt16), Param(QStringLiteral("HeightPixels"), CimType::UInt16)},
                 {Param(QStringLiteral("ImageData"), CimType::UInt8, true)},
                 [gen](MethodCall& call) { GetVirtualSystemThumbnailImage(call, gen); });
        const QString ref = QStringLiteral("CIM_ComputerSystem");
        const QString job = QStringLiteral("CIM_ConcreteJob");
        if (gen == 1) {
            c.Method(QStringLiteral("DefineVirtualSystem"),
                     {Param(QStringLiteral("SystemSettingData")), Param(QStringLiteral("ResourceSettingData"), CimType::String, true),
                      Param(QStringLiteral("SourceSetting"), CimType::Reference, false, QStringLiteral("CIM_VirtualSystemSettingData"))},
                     {Param(QStringLiteral("DefinedSystem"), CimType::Reference, false, ref),
                      Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { DefineSystem(call, gen); });
            c.Method(QStringLiteral("DestroyVirtualSystem"), {Param(QStringLiteral("ComputerSystem"), CimType::Reference, false, ref)},
                     {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { DestroySystem(call, gen); });
        } else {
            c.Method(QStringLiteral("DefineSystem"),
                     {Param(QStringLiteral("SystemSettings")), Param(QStringLiteral("ResourceSettings"), CimType::String, true),
                      Param(QStringLiteral("ReferenceConfiguration"), CimType::Reference, false, QStringLiteral("CIM_VirtualSystemSettingData"))},
                     {Param(QStringLiteral("ResultingSystem"), CimType::Reference, false, ref),
                      Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { DefineSystem(call, gen); });
            c.Method(QStringLiteral("DestroySystem"), {Param(QStringLiteral("AffectedSystem"), CimType::Reference, false, ref)},
                     {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { DestroySystem(call, gen); });
        }
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            out.push_back(ManagementService(s));
        }));
        Define(space, std::move(c));
    }
    {
        ClassDef c(QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData"), QStringLiteral("CIM_SettingData"));
        c.Key("InstanceID").Property("BiosLockString").Property("DefaultExternalDataRoot").Property("DefaultVirtualHardDiskPath")
            .Property("MaximumMacAddress").Property("MinimumMacAddress").Property("PrimaryOwnerContact").Property("PrimaryOwnerName");
        if (gen == 1) c.Property("ScopeOfResidence");
        if (gen == 2 || osLevel >= 601) c.Property("NumaSpanningEnabled", CimType::Boolean);
        if (gen == 2)
            c.Property("CurrentWWNNAddress").Property("MaximumWWPNAddress").Property("MinimumWWPNAddress")
                .Property("EnhancedSessionModeEnabled", CimType::Boolean);
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            out.push_back(ManagementServiceSetting(s));
        }));
        Define(space, std::move(c));
    }
    if (gen == 1) {
        ClassDef c(QStringLiteral("Msvm_SummaryInformation"));
        c.Property("Name").Property("ElementName").Property("EnabledState", CimType::UInt16).Property("HealthState", CimType::UInt16)
            .Property("Notes").Property("NumberOfProcessors", CimType::UInt16).Array("ThumbnailImage", CimType::UInt8)
            .Property("CreationTime", CimType::DateTime).Property("ProcessorLoad", CimType::UInt16)
            .Array("ProcessorLoadHistory", CimType::UInt16).Property("MemoryUsage", CimType::UInt64)
            .Property("Heartbeat", CimType::UInt16).Property("UpTime", CimType::UInt64).Property("GuestOperatingSystem")
            .Object("Snapshots", QStringLiteral("CIM_VirtualSystemSettingData"), true)
            .Object("AsynchronousTasks", QStringLiteral("CIM_ConcreteJob"), true);
        if (servicePack)
            c.Property("MemoryAvailable", CimType::SInt32).Property("AvailableMemoryBuffer", CimType::SInt32)
                .Array("OperationalStatus", CimType::UInt16).Array("StatusDescriptions").Property("AllocatedGPU");
        Define(space, std::move(c));
    } else {
        ClassDef b(QStringLiteral("Msvm_SummaryInformationBase"));
        b.Property("Caption").Property("Description").Property("InstanceID").Property("CreationTime", CimType::DateTime)
            .Property("ElementName").Property("EnabledState", CimType::UInt16).Property("OtherEnabledState")
            .Property("HealthState", CimType::UInt16).Property("Name").Property("Notes").Property("Version")
            .Property("NumberOfProcessors", CimType::UInt16).Array("OperationalStatus", CimType::UInt16)
            .Array("StatusDescriptions").Property("UpTime", CimType::UInt64).Property("EnhancedSessionModeState", CimType::UInt16)
            .Array("VirtualSwitchNames").Property("VirtualSystemSubType").Property("HostComputerSystemName");
        b.Abstract();
        Define(space, std::move(b));
        ClassDef c(QStringLiteral("Msvm_SummaryInformation"), QStringLiteral("Msvm_SummaryInformationBase"));
        c.Property("AllocatedGPU").Property("Shielded", CimType::Boolean)
            .Object("AsynchronousTasks", QStringLiteral("CIM_ConcreteJob"), true).Property("GuestOperatingSystem")
            .Property("Heartbeat", CimType::UInt16).Property("MemoryUsage", CimType::UInt64)
            .Property("MemoryAvailable", CimType::SInt32).Property("AvailableMemoryBuffer", CimType::SInt32)
            .Property("SwapFilesInUse", CimType::Boolean).Property("ProcessorLoad", CimType::UInt16)
            .Array("ProcessorLoadHistory", CimType::UInt16).Object("Snapshots", QStringLiteral("CIM_VirtualSystemSettingData"), true)
            .Array("ThumbnailImage", CimType::UInt8).Property("ThumbnailImageWidth", CimType::UInt16)
            .Property("ThumbnailImageHeight", CimType::UInt16).Property("ReplicationState", CimType::UInt16)
            .Property("ReplicationHealth", CimType::UInt16).Property("ReplicationMode", CimType::UInt16)
            .Property("ApplicationHealth", CimType::UInt16).Property("IntegrationServicesVersionState", CimType::UInt16)
            .Property("MemorySpansPhysicalNumaNodes", CimType::Boolean);
        Define(space, std::move(c));
    }

    // Host service settings read at connection: live migration (from 2008 R2 on) and replication.
    if (gen == 2 || osLevel >= 601) {
        ClassDef c(QStringLiteral("Msvm_VirtualSystemMigrationServiceSettingData"), QStringLiteral("CIM_SettingData"));
        c.Key("InstanceID").Property("EnableVirtualSystemMigration", CimType::Boolean)
            .Property("MaximumActiveVirtualSystemMigration", CimType::UInt32);
        if (gen == 2) {
            c.Property("MaximumActiveStorageMigration", CimType::UInt32).Property("AuthenticationType", CimType::UInt32);
            if (osLevel >= 603) c.Property("EnableCompression", CimType::Boolean, true).Property("EnableSmbTransport", CimType::Boolean, false);
        }
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            out.push_back(MigrationSetting(s));
        }));
        Define(space, std::move(c));
    }
    if (gen == 2) {
        ClassDef n(QStringLiteral("Msvm_VirtualSystemMigrationNetworkSettingData"), QStringLiteral("CIM_SettingData"));
        n.Key("InstanceID").Property("SubnetNumber").Property("PrefixLength", CimType::UInt8).Property("Metric", CimType::UInt32)
            .Array("Tags");
        n.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            const auto& nets = s.Model.SettingsRef().MigrationNetworks;
            for (std::size_t i = 0; i < nets.size(); ++i) {
                wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_VirtualSystemMigrationNetworkSettingData"));
                Set(o, "InstanceID", QStringLiteral("Microsoft:%1").arg(DerivedGuid(s.HostName + QStringLiteral("\\migration-network\\") + nets[i].Subnet)));
                Set(o, "ElementName", nets[i].Subnet);
                Set(o, "SubnetNumber", nets[i].Subnet);
                Set(o, "PrefixLength", nets[i].PrefixLength);
                Set(o, "Metric", nets[i].Metric);
                Set(o, "Tags", wmi::Variant::Strings(nets[i].Tags));
                out.push_back(std::move(o));
            }
        }));
        Define(space, std::move(n));

        ClassDef r(QStringLiteral("Msvm_ReplicationServiceSettingData"), QStringLiteral("CIM_SettingData"));
        r.Key("InstanceID").Property("Caption", CimType::String, QStringLiteral("Replication Service Settings"))
            .Property("Description", CimType::String, QStringLiteral("Virtual Machine Replication Service Settings Data"))
            .Property("ElementName", CimType::String, QStringLiteral("Replication Service Settings"))
            .Property("RecoveryServerEnabled", CimType::Boolean, false).Property("AllowedAuthenticationType", CimType::UInt16, 0)
            .Property("CertificateThumbPrint").Property("HttpsPort", CimType::UInt16, 443).Property("HttpPort", CimType::UInt16, 80)
            .Property("MonitoringStartTime", CimType::DateTime).Property("MonitoringInterval", CimType::UInt32, 43200)
            .Property("DefaultStorageLocation");
        r.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            out.push_back(ReplicationSetting(s));
        }));
        Define(space, std::move(r));

        ClassDef a(QStringLiteral("Msvm_ReplicationAuthorizationSettingData"), QStringLiteral("CIM_SettingData"));
        a.Key("InstanceID").Property("AllowedPrimaryHostSystem").Property("TrustGroup").Property("ReplicaStorageLocation");
        a.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            const auto& list = s.Model.SettingsRef().Authorizations;
            for (std::size_t i = 0; i < list.size(); ++i) {
                wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ReplicationAuthorizationSettingData"));
                Set(o, "InstanceID", QStringLiteral("Microsoft:%1").arg(DerivedGuid(s.HostName + QStringLiteral("\\authorization\\%1").arg(i))));
                Set(o, "ElementName", list[i].PrimaryHost);
                Set(o, "AllowedPrimaryHostSystem", list[i].PrimaryHost);
                Set(o, "TrustGroup", list[i].TrustGroup);
                Set(o, "ReplicaStorageLocation", list[i].StorageLocation);
                out.push_back(std::move(o));
            }
        }));
        Define(space, std::move(a));

        // One per machine in a replication relationship.
        ClassDef rs(QStringLiteral("Msvm_ReplicationSettingData"), QStringLiteral("CIM_VirtualSystemSettingData"));
        rs.Key("InstanceID").Property("AuthenticationType", CimType::UInt16).Property("CertificateThumbPrint")
            .Property("RootCertificateThumbPrint").Property("CompressionEnabled", CimType::Boolean)
            .Property("BypassProxyServer", CimType::Boolean).Property("RecoveryConnectionPoint").Property("RecoveryHostSystem")
            .Property("PrimaryConnectionPoint").Property("PrimaryHostSystem").Property("RecoveryServerPortNumber", CimType::UInt16, 0)
            .Property("ReplicateHostKvpItems", CimType::Boolean, true).Property("ApplicationConsistentSnapshotInterval", CimType::UInt16)
            .Property("RecoveryHistory", CimType::UInt16, 0).Array("IncludedDisks")
            .Property("AutoResynchronizeEnabled", CimType::Boolean, false)
            .Property("AutoResynchronizeIntervalStart", CimType::DateTime, QStringLiteral("00000000183000.000000:000"))
            .Property("AutoResynchronizeIntervalEnd", CimType::DateTime, QStringLiteral("00000000060000.000000:000"))
            .Property("EnableWriteOrderPreservationAcrossDisks", CimType::Boolean, false)
            .Property("ReplicationInterval", CimType::UInt16).Property("ReplicationProvider");
        rs.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest& r, std::vector<wmi::ObjectData>& out) {
            const QString* wanted = r.RequiredText(QStringLiteral("VirtualSystemIdentifier"));
            for (const Machine& m : s.Model.MachineList())
                if (!m.Planned && m.Replication.Mode != 0 && (!wanted || wanted->compare(m.Id, Qt::CaseInsensitive) == 0))
                    out.push_back(ReplicationOfMachine(s, m));
        }));
        Define(space, std::move(rs));
    }

    // Associations.
    DefineLink(space, gen, QStringLiteral("Msvm_SettingsDefineState"), QStringLiteral("CIM_SettingsDefineState"),
               {"ManagedElement", "CIM_ManagedElement"}, {"SettingData", "CIM_SettingData"},
               [](const Scope& s, const AddLink& add) {
                   for (const Machine& m : s.Model.MachineList())
                       if (!m.Planned) add(SystemPath(s, m.Id), SettingPath(s, m.Id));
               });
    {
        ClassDef c(QStringLiteral("Msvm_ElementSettingData"), QStringLiteral("CIM_ElementSettingData"));
        c.Reference(QStringLiteral("ManagedElement"), QStringLiteral("CIM_ManagedElement"), true)
            .Reference(QStringLiteral("SettingData"), QStringLiteral("CIM_SettingData"), true).Association();
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            const auto add = [&](const QString& element, const QString& setting) {
                wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ElementSettingData"));
                Set(o, "ManagedElement", element);
                Set(o, "SettingData", setting);
                Set(o, "IsDefault", 1);
                Set(o, "IsCurrent", 1);
                out.push_back(std::move(o));
            };
            const QString service = PathOf(s, QStringLiteral("Msvm_VirtualSystemManagementService"),
                                           {{QStringLiteral("CreationClassName"), QStringLiteral("Msvm_VirtualSystemManagementService")},
                                            {QStringLiteral("Name"), QStringLiteral("vmms")},
                                            {QStringLiteral("SystemCreationClassName"), QStringLiteral("Msvm_ComputerSystem")},
                                            {QStringLiteral("SystemName"), s.HostName}});
            add(service, PathOf(s, QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData"),
                                {{QStringLiteral("InstanceID"), QStringLiteral("Microsoft:%1").arg(s.HostName)}}));
            for (const Machine& m : s.Model.MachineList()) {
                if (m.Planned) continue;
                if (s.Gen == 1)
                    add(SystemPath(s, m.Id), PathOf(s, QStringLiteral("Msvm_VirtualSystemGlobalSettingData"),
                                                    {{QStringLiteral("InstanceID"), QStringLiteral("Microsoft:%1\\Global").arg(m.Id)}}));
                else
                    add(SystemPath(s, m.Id), SettingPath(s, m.Id));
            }
        }));
        Define(space, std::move(c));
    }
    DefineLink(space, gen, QStringLiteral("Msvm_VirtualSystemSettingDataComponent"), QStringLiteral("CIM_Component"),
               {"GroupComponent", "CIM_VirtualSystemSettingData"}, {"PartComponent", "CIM_ManagedElement"},
               [](const Scope& s, const AddLink& add) {
                   for (const Configuration& conf : Configurations(s)) {
                       const QString group = SettingPath(s, conf.OwnerId);
                       ResourceSink sink;
                       sink.PathsOnly = true;
                       Resources(s, *conf.M, conf.OwnerId, *conf.Config, sink);
                       for (const QString& part : sink.Paths) add(group, part);
                   }
               });
    DefineLink(space, gen, QStringLiteral("Msvm_SystemDevice"), QStringLiteral("CIM_SystemDevice"),
               {"GroupComponent", "CIM_ComputerSystem"}, {"PartComponent", "CIM_LogicalDevice"},
               [](const Scope& s, const AddLink& add) {
                   for (const Machine& m : s.Model.MachineList())
                       for (bool heartbeat : {true, false})
                           if (!m.Planned && HasComponent(m, heartbeat))
                               add(SystemPath(s, m.Id), Component(s, m, heartbeat).Path());
               });
    // Both generations link each job to the machine it acts on.
    {
        ClassDef j(QStringLiteral("Msvm_AffectedJobElement"), QStringLiteral("CIM_AffectedJobElement"));
        j.Reference(QStringLiteral("AffectedElement"), QStringLiteral("CIM_ManagedElement"), true)
            .Reference(QStringLiteral("AffectingElement"), QStringLiteral("CIM_Job"), true).Association();
        j.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            for (const Machine& m : s.Model.MachineList())
                for (const QString& job : m.Jobs) {
                    wmi::ObjectPath path(job);
                    if (path.Namespace().compare(s.Space.Name(), Qt::CaseInsensitive) != 0) continue;
                    if (!s.Space.Find(job)) continue;
                    wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_AffectedJobElement"));
                    Set(o, "AffectedElement", SystemPath(s, m.Id));
                    Set(o, "AffectingElement", job);
                    Set(o, "ElementEffects", U16s({5}));
                    out.push_back(std::move(o));
                }
        }));
        Define(space, std::move(j));
    }
    if (gen == 2) {
        DefineLink(space, gen, QStringLiteral("Msvm_ReplicaSystemDependency"), QStringLiteral("CIM_Dependency"),
                   {"Antecedent", "CIM_ComputerSystem"}, {"Dependent", "CIM_ComputerSystem"},
                   [](const Scope& s, const AddLink& add) {
                       for (Machine& test : s.Model.MachineList()) {
                           if (test.Replication.TestReplicaOf.isEmpty()) continue;
                           const Machine* replica = s.Model.Locate(test.Replication.TestReplicaOf);
                           if (!replica || replica->Id == test.Id) continue;
                           add(SystemPath(s, replica->Id), SystemPath(s, test.Id));
                       }
                   });
        DefineLink(space, gen, QStringLiteral("Msvm_SnapshotOfVirtualSystem"), QStringLiteral("CIM_SnapshotOfVirtualSystem"),
                   {"Antecedent", "CIM_ComputerSystem"}, {"Dependent", "CIM_VirtualSystemSettingData"},
                   [](const Scope& s, const AddLink& add) {
                       for (const Machine& m : s.Model.MachineList())
                           for (const Snapshot& snap : m.Snapshots) add(SystemPath(s, m.Id), SettingPath(s, snap.Id));
                   });
    }
}

}  // namespace hostsim::virt::rows
