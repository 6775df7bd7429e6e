// The resource settings of the virtualization namespaces, for each configuration of a machine (the
// running one or a snapshot's): memory, processors, controllers, drives, disks and their media,
// network adapters and (second generation) their connections to a switch.
#include "hostsim/virt/ClassFamilies.h"

#include "hostsim/Wql.h"

#include "platform/wmi/Error.h"

#include <algorithm>
#include <optional>

namespace hostsim::virt::rows {

using wmi::CimType;

namespace {

// Turns a machine configuration into WMI setting rows, or just their object paths. One walk,
// Resources, goes through a configuration and hands each resource to Emit, where the caller's
// ResourceSink decides whether a path, a row or nothing is kept. DefineResourceSettings registers
// the classes with one shared source that repeats the walk over the list from Configurations and
// keeps the rows of the class asked for. DefineResourceLinks repeats the same walk for paths only,
// so the links name the same classes and ids as the rows. A class or property written during the
// walk therefore has to agree with the definitions made for the same namespace generation.
constexpr const char* MemoryDevice = "4764334D-E001-4176-82EE-5594EC9B530E";
constexpr const char* ProcessorDevice = "B637F346-6A0E-4DEC-AF52-BD70CB80A21D";
// The IDE controllers share this constant in their ids and are told apart by the owner id before
// it and the controller number after it; SCSI controllers get a GUID derived from the machine
// instead.
constexpr const char* IdeDevice = "83F8638B-8DCA-4152-9EDA-2CA8B33039B4";

// Picks the wording by the generation of the namespace (s.Gen), which is separate from the
// machine's own m.Generation. For memory this gives "Microsoft Virtual Machine Memory" in the
// first and "Microsoft:Hyper-V:Memory" in the second.
QString SubType(const Scope& s, const char* v1, const char* v2) {
    return s.Gen == 1 ? QStringLiteral("Microsoft %1").arg(QLatin1String(v1))
                      : QStringLiteral("Microsoft:Hyper-V:%1").arg(QLatin1String(v2));
}

// Fills what the resource classes have in common; Emit then lets the caller's fill add to the row
// or overwrite these values.
wmi::ObjectData Resource(const Scope& s, const QString& cls, const QString& id, const QString& elementName,
                         int type, const QString& subType, const Machine& m) {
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
    // The storage and Ethernet port allocation classes defined below do not add this property, so
    // it is set only on an instance that has it.
    if (o.Find(QStringLiteral("VirtualSystemIdentifiers")))
        Set(o, "VirtualSystemIdentifiers", wmi::Variant::Strings({QStringLiteral("{%1}").arg(m.Id)}));
    return o;
}

// A resource by its class and InstanceID, from which its path follows: rows that are not built
// can still be named as parents, and the path is worked out only for a row that names it.
struct Ref {
    QString Class, Id;
};
QString PathText(const Scope& s, const Ref& r) {
    return PathOf(s, r.Class, {{QStringLiteral("InstanceID"), r.Id}});
}

// One resource: its path, or its row when the sink wants that class and id. fill sets the row's
// own properties.
Ref Emit(const Scope& s, ResourceSink& sink, const QString& cls, const QString& id,
         const QString& elementName, int type, const QString& subType, const Machine& m,
         const std::function<void(wmi::ObjectData&)>& fill) {
    // PathsOnly is tested first, so Only and Accepts have no effect in that mode and fill is never
    // run.
    if (sink.PathsOnly) {
        sink.Paths << PathOf(s, cls, {{QStringLiteral("InstanceID"), id}});
    } else if ((sink.Only.isEmpty() || sink.Only.compare(cls, Qt::CaseInsensitive) == 0) &&
               (!sink.Accepts || sink.Accepts(id))) {
        // fill runs here, before Emit returns, which is why callers can pass lambdas that capture
        // loop variables by reference.
        wmi::ObjectData o = Resource(s, cls, id, elementName, type, subType, m);
        fill(o);
        sink.Rows.push_back(std::move(o));
    }
    // Returned even when the sink turned the resource down: a query for storage rows skips the
    // drive rows by class, yet each storage row still needs its drive's Ref for Parent.
    return {cls, id};
}

}  // namespace

// ownerId is the machine's id for the running configuration or a snapshot's id, so the memory rows
// of one machine and its snapshots get different ids, each of the form Microsoft:<ownerId>\<device
// GUID>.
QString MemoryResourceId(const QString& ownerId) {
    return QStringLiteral("Microsoft:%1\\%2").arg(ownerId, QLatin1String(MemoryDevice));
}

// The trailing \0 is fixed: a configuration has one processor row whatever its processor count,
// and the count goes into VirtualQuantity.
QString ProcessorResourceId(const QString& ownerId) {
    return QStringLiteral("Microsoft:%1\\%2\\0").arg(ownerId, QLatin1String(ProcessorDevice));
}

// Appends one configuration's resources to sink, parents before children, since a drive needs its
// controller's Ref and a medium its drive's. InstanceIDs start with ownerId, while the SCSI GUIDs
// derive from m.Id; a snapshot thus keeps its machine's controller GUIDs and differs only in the
// prefix.
void Resources(const Scope& s, const Machine& m, const QString& ownerId, const MachineConfig& c,
               ResourceSink& sink) {
    const QString base = QStringLiteral("Microsoft:") + ownerId;
    const bool v1 = s.Gen == 1;

    Emit(s, sink, QStringLiteral("Msvm_MemorySettingData"), MemoryResourceId(ownerId),
         QStringLiteral("Memory"), 4, SubType(s, "Virtual Machine Memory", "Memory"), m,
         [&](wmi::ObjectData& mem) {
             Set(mem, "AllocationUnits", v1 ? QStringLiteral("MB") : QStringLiteral("byte*2^20"));
             Set(mem, "VirtualQuantity", U64(c.MemoryMB));
             // Without dynamic memory the three amounts are equal: 2048 MB gives quantity,
             // reservation and limit 2048. With dynamic memory, a minimum of 512 and a maximum of
             // 4096, the quantity stays 2048 while the reservation becomes 512 and the limit 4096.
             Set(mem, "Reservation", U64(c.DynamicMemory ? c.MinimumMemoryMB : c.MemoryMB));
             Set(mem, "Limit", U64(c.DynamicMemory ? c.MaximumMemoryMB : c.MemoryMB));
             Set(mem, "Weight", c.MemoryWeight);
             // A first-generation namespace has these two properties only with the service pack
             // (see the class definition below), so the instance is asked rather than the
             // generation.
             if (mem.Find(QStringLiteral("DynamicMemoryEnabled"))) {
                 Set(mem, "DynamicMemoryEnabled", c.DynamicMemory);
                 Set(mem, "TargetMemoryBuffer", c.MemoryBuffer);
             }
             Set(mem, "IsVirtualized", true);
         });

    Emit(s, sink, QStringLiteral("Msvm_ProcessorSettingData"), ProcessorResourceId(ownerId),
         QStringLiteral("Processor"), 3, SubType(s, "Processor", "Processor"), m, [&](wmi::ObjectData& cpu) {
             Set(cpu, "AllocationUnits",
                 v1 ? QStringLiteral("Processor Cores") : QStringLiteral("percent / 1000"));
             Set(cpu, "VirtualQuantity", U64(static_cast<quint64>(c.Processors)));
             Set(cpu, "Reservation", U64(static_cast<quint64>(c.ProcessorReservation)));
             Set(cpu, "Limit", U64(static_cast<quint64>(c.ProcessorLimit)));
             Set(cpu, "Weight", c.ProcessorWeight);
             Set(cpu, "LimitProcessorFeatures", c.LimitProcessorFeatures);
             Set(cpu, "LimitCPUID", false);
             Set(cpu, "IsVirtualized", true);
             // The two branches mirror the properties that DefineResourceSettings declares for
             // each generation. The first describes one socket holding all processors, so 4
             // processors become 4 per socket and 1 socket.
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
    std::vector<Ref> idePaths, scsiPaths;
    // This is the machine's generation, not the namespace's. The position in idePaths is the
    // controller number, which the disk loop relies on; on other machines the list stays empty.
    if (m.Generation == 1)
        for (int i = 0; i < 2; ++i)
            idePaths.push_back(
                Emit(s, sink, rasd,
                     base + QLatin1Char('\\') + QLatin1String(IdeDevice) + QStringLiteral("\\%1").arg(i),
                     QStringLiteral("IDE Controller %1").arg(i), 5,
                     SubType(s, "Emulated IDE Controller", "Emulated IDE Controller"), m,
                     [&](wmi::ObjectData& ide) { Set(ide, "Address", QString::number(i)); }));
    // Sized by the highest controller number in use, not by how many are used: a generation 1
    // machine whose only SCSI disk is on controller 2 gets controllers 0, 1 and 2, two of them
    // empty. A generation 2 machine without disks still gets one.
    int scsiCount = m.Generation == 2 ? 1 : 0;
    for (const Disk& d : c.Disks)
        if (d.Controller == QLatin1String("scsi")) scsiCount = std::max(scsiCount, d.ControllerNumber + 1);
    // The GUID is derived from the machine id and the controller number, so it comes out the same
    // on each query without being stored. The disk loop derives it again from the same text; a
    // change to one must be made to the other, or drive ids no longer continue their controller's
    // id.
    for (int i = 0; i < scsiCount; ++i)
        scsiPaths.push_back(Emit(
            s, sink, rasd, base + QLatin1Char('\\') + DerivedGuid(m.Id + QStringLiteral("/scsi/%1").arg(i)),
            QStringLiteral("SCSI Controller"), 6,
            SubType(s, "Synthetic SCSI Controller", "Synthetic SCSI Controller"), m,
            [](wmi::ObjectData& scsi) { Set(scsi, "Address", QString()); }));
    for (const Disk& d : c.Disks) {
        const bool ide = d.Controller == QLatin1String("ide");
        // Any controller name other than "ide" is looked up among the SCSI controllers.
        const auto& parents = ide ? idePaths : scsiPaths;
        // A disk whose controller was not emitted is left out together with its medium, for
        // example an IDE disk on a generation 2 machine, where idePaths is empty. The test for a
        // negative number has to come before the cast to an unsigned index.
        if (d.ControllerNumber < 0 || d.ControllerNumber >= static_cast<int>(parents.size())) continue;
        const Ref& parent = parents[static_cast<std::size_t>(d.ControllerNumber)];
        const QString controllerId =
            ide ? QLatin1String(IdeDevice) + QStringLiteral("\\%1").arg(d.ControllerNumber)
                : DerivedGuid(m.Id + QStringLiteral("/scsi/%1").arg(d.ControllerNumber));
        // The drive at location 1 of IDE controller 0 gets Microsoft:<ownerId>\<IDE GUID>\0\1\D.
        // Its medium has the same id ending in \L, and that last letter alone keeps the two apart.
        const QString driveId =
            base + QLatin1Char('\\') + controllerId + QStringLiteral("\\%1\\D").arg(d.Location);
        // Shared by DVD and hard drives. The position on the controller goes into a different
        // property in each namespace generation.
        const auto fillDrive = [&](wmi::ObjectData& drive) {
            Set(drive, "Parent", PathText(s, parent));
            if (v1)
                Set(drive, "Address", QString::number(d.Location));
            else
                Set(drive, "AddressOnParent", QString::number(d.Location));
        };
        const Ref driveRef =
            d.Dvd ? Emit(s, sink, rasd, driveId, QStringLiteral("DVD Drive"), 16,
                         SubType(s, "Synthetic DVD Drive", "Synthetic DVD Drive"), m, fillDrive)
                  : Emit(s, sink, rasd, driveId, QStringLiteral("Hard Drive"), 17,
                         SubType(s, "Synthetic Disk Drive", "Synthetic Disk Drive"), m, fillDrive);
        // A drive without a path is an empty one, such as a DVD drive with no disk in it: the
        // drive row stays and no medium is emitted.
        if (d.Path.isEmpty()) continue;
        const QString mediaId =
            base + QLatin1Char('\\') + controllerId + QStringLiteral("\\%1\\L").arg(d.Location);
        const QString mediaName = d.Dvd ? QStringLiteral("DVD Disk") : QStringLiteral("Hard Disk Image");
        // The medium's parent is the drive, not the controller. In the first generation it is
        // another row of the general allocation class with the file in Connection; in the second
        // it has a class of its own with the file in HostResource.
        if (v1) {
            Emit(s, sink, rasd, mediaId, mediaName, d.Dvd ? 16 : 21,
                 d.Dvd ? QStringLiteral("Microsoft Virtual CD/DVD Disk")
                       : QStringLiteral("Microsoft Virtual Hard Disk"),
                 m, [&](wmi::ObjectData& media) {
                     Set(media, "Parent", PathText(s, driveRef));
                     Set(media, "Connection", wmi::Variant::Strings({d.Path}));
                 });
        } else {
            Emit(s, sink, QStringLiteral("Msvm_StorageAllocationSettingData"), mediaId, mediaName,
                 d.Dvd ? 16 : 31,
                 d.Dvd ? QStringLiteral("Microsoft:Hyper-V:Virtual CD/DVD Disk")
                       : QStringLiteral("Microsoft:Hyper-V:Virtual Hard Disk"),
                 m, [&](wmi::ObjectData& media) {
                     Set(media, "Parent", PathText(s, driveRef));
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
        // The adapter may name its switch by id or by name, in any case. The loop does not stop at
        // a match, so the last one counts. A name that matches nothing leaves sw empty, and the
        // adapter is then shown as not connected, just like one with no switch set.
        std::optional<Switch> sw;
        if (!a.Switch.isEmpty())
            for (const Switch& x : s.Model.SwitchList())
                if (x.Id.compare(a.Switch, Qt::CaseInsensitive) == 0 ||
                    x.Name.compare(a.Switch, Qt::CaseInsensitive) == 0)
                    sw = x;
        const QString switchClass =
            v1 ? QStringLiteral("Msvm_VirtualSwitch") : QStringLiteral("Msvm_VirtualEthernetSwitch");
        // The Name key takes the switch's id, not its display name.
        const QString switchPath = sw ? PathOf(s, switchClass,
                                               {{QStringLiteral("CreationClassName"), switchClass},
                                                {QStringLiteral("Name"), sw->Id}})
                                      : QString();
        // This Ref is what the connection row below uses as its parent; inside the lambda the
        // parameter of the same name hides it.
        const Ref nic =
            Emit(s, sink,
                 a.Legacy ? QStringLiteral("Msvm_EmulatedEthernetPortSettingData")
                          : QStringLiteral("Msvm_SyntheticEthernetPortSettingData"),
                 base + QLatin1Char('\\') + a.Id, a.Name, 10,
                 a.Legacy ? SubType(s, "Emulated Ethernet Port", "Emulated Ethernet Port")
                          : SubType(s, "Synthetic Ethernet Port", "Synthetic Ethernet Port"),
                 m, [&](wmi::ObjectData& nic) {
                     Set(nic, "Address", a.Mac);
                     Set(nic, "StaticMacAddress", a.StaticMac);
                     // The first generation connects an adapter to its port on the switch.
                     if (v1 && sw)
                         Set(nic, "Connection", wmi::Variant::Strings({AdapterPortPath(s, *sw, m.Id, a.Id)}));
                 });
        // In the first generation the Connection property set above already tells the whole link,
        // and the connection class is not defined there.
        if (v1) continue;
        // Emitted for an unconnected adapter too: it then has no HostResource and EnabledState 3
        // instead of 2. The id is the adapter's id with \C added.
        Emit(s, sink, QStringLiteral("Msvm_EthernetPortAllocationSettingData"),
             base + QLatin1Char('\\') + a.Id + QStringLiteral("\\C"),
             QStringLiteral("Dynamic Ethernet Switch Port"), 33,
             QStringLiteral("Microsoft:Hyper-V:Ethernet Connection"), m, [&](wmi::ObjectData& port) {
                 Set(port, "Parent", PathText(s, nic));
                 if (sw) Set(port, "HostResource", wmi::Variant::Strings({switchPath}));
                 Set(port, "EnabledState", sw ? 2 : 3);
             });
    }
}

namespace {

// Every configuration of every machine: (setting id, its VSSD path, the machine, the config).
struct Configuration {
    // M and Config are pointers, not copies, so a list of these has to be used up while the
    // model's machines and their snapshots stay unchanged.
    const Machine* M;
    QString OwnerId;
    const MachineConfig* Config;
};

// The running configuration comes first, then the snapshots: a machine with two snapshots gives
// three entries with the same M and different owner ids.
std::vector<Configuration> Configurations(const Scope& s) {
    std::vector<Configuration> list;
    for (const Machine& m : s.Model.MachineList()) {
        // Planned machines are left out of the first-generation namespace along with their
        // snapshots; since rows and links both start from this list, neither shows them.
        if (m.Planned && s.Gen == 1) continue;
        list.push_back({&m, m.Id, &m.Config});
        for (const Snapshot& snap : m.Snapshots) list.push_back({&m, snap.Id, &snap.Config});
    }
    return list;
}

}  // namespace

void DefineResourceSettings(Namespace& space, int gen, int osLevel, int osBuild) {
    // Matters only for a first-generation namespace, where it decides whether the memory class has
    // the dynamic memory properties.
    const bool servicePack = HasServicePack(osLevel, osBuild);
    // One source for every resource class: each asks for its own rows only.
    const auto resources = Source(gen, [](const Scope& s, const InstanceRequest& r,
                                          std::vector<wmi::ObjectData>& out) {
        // Empty when the request does not ask for one InstanceID; the loop below then goes through
        // all configurations.
        const QString asked = AskedKey(r, "InstanceID");
        ResourceSink sink;
        sink.Only = r.ClassName;
        // A condition on InstanceID alone (the device passes' LIKE) is tried on the id before a
        // row is built, so a query for one machine builds that machine's rows only.
        if (r.Query && r.Query->Where) {
            const QStringList used = wql::ReferencedProperties(*r.Query->Where);
            // The probe carries nothing but the InstanceID, so a condition that also reads another
            // property cannot be judged on it. With InstanceID and ResourceType in the condition,
            // Accepts stays unset and the rows of the class are built for the query to filter.
            if (used.size() == 1 && used[0].compare(QLatin1String("InstanceID"), Qt::CaseInsensitive) == 0) {
                // One instance is reused for each id tried. Holding it by shared pointer lets the
                // lambda write to it, and copies of the lambda share it.
                auto probe = std::make_shared<wmi::ObjectData>(s.Space.NewInstance(r.ClassName));
                sink.Accepts = [probe, where = r.Query->Where](const QString& id) {
                    Set(*probe, "InstanceID", id);
                    try {
                        return wql::Evaluate(*where, *probe);
                    } catch (const wmi::Error&) {
                        return true;  // the query's own evaluation reports it
                    }
                };
            }
        }
        for (const Configuration& c : Configurations(s)) {
            // Compares only the start of the asked id, enough to pass over other machines and
            // snapshots without walking their resources. It does not pick the single row: asking
            // for one IDE controller still yields the other controllers and the drives of that
            // configuration.
            if (!asked.isEmpty() &&
                !asked.startsWith(QStringLiteral("Microsoft:") + c.OwnerId, Qt::CaseInsensitive))
                continue;
            Resources(s, *c.M, c.OwnerId, *c.Config, sink);
        }
        out = std::move(sink.Rows);
    });
    {
        // Holds the controllers and drives, and in the first generation the media as well.
        ClassDef c(QStringLiteral("Msvm_ResourceAllocationSettingData"),
                   QStringLiteral("CIM_ResourceAllocationSettingData"));
        c.Key("InstanceID").Array("VirtualSystemIdentifiers");
        c.Dynamic(resources);
        Define(space, std::move(c));
    }
    {
        ClassDef c(QStringLiteral("Msvm_MemorySettingData"),
                   QStringLiteral("CIM_ResourceAllocationSettingData"));
        c.Key("InstanceID")
            .Array("VirtualSystemIdentifiers")
            .Property("IsVirtualized", CimType::Boolean)
            .Property("DeviceID");
        // The memory row looks for DynamicMemoryEnabled before setting both properties, so they
        // have to be declared together.
        if (gen == 2 || servicePack)
            c.Property("DynamicMemoryEnabled", CimType::Boolean)
                .Property("TargetMemoryBuffer", CimType::UInt32);
        if (gen == 2)
            c.Property("MaxMemoryBlocksPerNumaNode", CimType::UInt64)
                .Property("SwapFilesInUse", CimType::Boolean);
        c.Dynamic(resources);
        Define(space, std::move(c));
    }
    {
        ClassDef c(QStringLiteral("Msvm_ProcessorSettingData"),
                   QStringLiteral("CIM_ResourceAllocationSettingData"));
        c.Key("InstanceID")
            .Array("VirtualSystemIdentifiers")
            .Property("IsVirtualized", CimType::Boolean)
            .Property("DeviceID")
            .Property("LimitCPUID", CimType::Boolean)
            .Property("LimitProcessorFeatures", CimType::Boolean);
        // Keep this choice in step with the processor row in Resources, which sets
        // ProcessorsPerSocket, SocketCount and ThreadsEnabled in the first generation and
        // HwThreadsPerCore in the second.
        if (gen == 1)
            c.Property("ProcessorsPerSocket", CimType::UInt16)
                .Property("SocketCount", CimType::UInt16)
                .Property("ThreadsEnabled", CimType::Boolean);
        else
            c.Property("MaxProcessorsPerNumaNode", CimType::UInt64)
                .Property("MaxNumaNodesPerSocket", CimType::UInt64)
                .Property("HwThreadsPerCore", CimType::UInt64)
                .Property("EnableHostResourceProtection", CimType::Boolean)
                .Property("ExposeVirtualizationExtensions", CimType::Boolean);
        c.Dynamic(resources);
        Define(space, std::move(c));
    }
    {
        ClassDef c(QStringLiteral("Msvm_SyntheticEthernetPortSettingData"),
                   QStringLiteral("CIM_ResourceAllocationSettingData"));
        c.Key("InstanceID").Array("VirtualSystemIdentifiers").Property("StaticMacAddress", CimType::Boolean);
        if (gen == 2) c.Property("ClusterMonitored", CimType::Boolean);
        c.Dynamic(resources);
        Define(space, std::move(c));
    }
    {
        // Legacy adapters: the emulated network card a generation 1 machine can boot from.
        ClassDef c(QStringLiteral("Msvm_EmulatedEthernetPortSettingData"),
                   QStringLiteral("CIM_ResourceAllocationSettingData"));
        c.Key("InstanceID").Array("VirtualSystemIdentifiers").Property("StaticMacAddress", CimType::Boolean);
        if (gen == 2) c.Property("ClusterMonitored", CimType::Boolean);
        c.Dynamic(resources);
        Define(space, std::move(c));
    }
    // Resources emits these two classes only when the namespace is second generation, so the first
    // needs no definition of them.
    if (gen == 2) {
        ClassDef c(QStringLiteral("Msvm_StorageAllocationSettingData"),
                   QStringLiteral("CIM_StorageAllocationSettingData"));
        c.Key("InstanceID")
            .Property("PersistentReservationsSupported", CimType::Boolean)
            .Property("IOPSLimit", CimType::UInt64)
            .Property("IOPSReservation", CimType::UInt64)
            .Property("IOPSAllocationUnits")
            .Property("StorageQoSPolicyID")
            .Property("CachingMode", CimType::UInt16)
            .Property("SnapshotId")
            .Property("IgnoreFlushes", CimType::Boolean);
        c.Dynamic(resources);
        Define(space, std::move(c));

        // EnabledState is declared here because the connection row uses it to tell a connected
        // adapter from an unconnected one.
        ClassDef e(QStringLiteral("Msvm_EthernetPortAllocationSettingData"),
                   QStringLiteral("CIM_EthernetPortAllocationSettingData"));
        e.Key("InstanceID")
            .Array("RequiredFeatures")
            .Array("RequiredFeatureHints")
            .Property("TestReplicaPoolID")
            .Property("TestReplicaSwitchName")
            .Property("EnabledState", CimType::UInt16);
        e.Dynamic(resources);
        Define(space, std::move(e));
    }
}

// Each configuration's setting data is made of its resources.
void DefineResourceLinks(Namespace& space, int gen) {
    DefineLink(space, gen, QStringLiteral("Msvm_VirtualSystemSettingDataComponent"),
               QStringLiteral("CIM_Component"), {"GroupComponent", "CIM_VirtualSystemSettingData"},
               {"PartComponent", "CIM_ManagedElement"}, [](const Scope& s, const AddLink& add) {
                   for (const Configuration& conf : Configurations(s)) {
                       // The group is the setting data of the same owner, so a snapshot's
                       // resources hang on the snapshot's settings and not on the machine's
                       // running ones.
                       const QString group = SettingPath(s, conf.OwnerId);
                       // A new sink for each configuration: one shared across the loop would still
                       // hold the paths of earlier configurations and link them to this group as
                       // well.
                       ResourceSink sink;
                       // Paths are enough for a link, so no rows are built. A generation 1 machine
                       // with one adapter and no disks gives 5 links in a first-generation
                       // namespace (memory, processor, two IDE controllers, the adapter) and 6 in
                       // a second-generation one, where the adapter's connection is added.
                       sink.PathsOnly = true;
                       Resources(s, *conf.M, conf.OwnerId, *conf.Config, sink);
                       for (const QString& part : sink.Paths) add(group, part);
                   }
               });
}

}  // namespace hostsim::virt::rows
