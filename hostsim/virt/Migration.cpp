// Migration of a machine with its storage to another computer of the world (second generation):
// the migration service with MigrateVirtualSystemToHost, its setting data per migration type and
// the migration job. The call checks what it is sent; the job decides at its end, as a host does
// once it has reached the destination: the destination must resolve, answer, have migration on
// and not hold the machine, and no two disk files may meet at one path. Then the machine moves
// there with its disks at the paths sent (parents beside their child, other files into the first
// disk's folder), and the source's copies go unless they are to be retained.
#include "hostsim/virt/ClassFamilies.h"
#include "hostsim/virt/Operations.h"

#include "hostsim/Computer.h"
#include "hostsim/Jobs.h"
#include "hostsim/World.h"
#include "hostsim/cluster/Detail.h"

#include "platform/wmi/CimXml.h"
#include "platform/wmi/Error.h"

#include <QHash>

namespace hostsim::virt::rows {

namespace {

using wmi::CimType;

// The method's documented codes.
constexpr quint32 kNotSupported = 32770, kInvalidParameter = 32773, kInvalidState = 32775;
// Migration types: virtual system, storage, staged, virtual system and storage.
constexpr int kFirstType = 32768, kLastType = 32771, kWithStorage = 32771;

const QString kService = QStringLiteral("Msvm_VirtualSystemMigrationService");
const QString kSetting = QStringLiteral("Msvm_VirtualSystemMigrationSettingData");
const QString kJob = QStringLiteral("Msvm_MigrationJob");

// Cuts at the last backslash and leaves it out, so C:\VMs\a.vhdx gives C:\VMs and callers add the
// separator again. A path with no backslash gives an empty string.
QString FolderOf(const QString& path) {
    const int at = path.lastIndexOf(u'\\');
    return at < 0 ? QString() : path.left(at);
}
// With no backslash lastIndexOf returns -1, so mid starts at 0 and the whole string comes back as
// the file name.
QString FileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(u'\\') + 1);
}
// Makes the keys of the hashes below, for paths and InstanceIDs alike. Both the insert and the
// lookup must go through it, or entries that differ only in case are missed.
QString Lower(const QString& s) {
    return s.toLower();
}

wmi::ObjectData ServiceRow(const Scope& s) {
    wmi::ObjectData o = s.Space.NewInstance(kService);
    Set(o, "CreationClassName", kService);
    Set(o, "Name", QStringLiteral("vmms"));
    Set(o, "SystemCreationClassName", QStringLiteral("Msvm_ComputerSystem"));
    Set(o, "SystemName", s.HostName);
    Set(o, "Caption", QStringLiteral("Virtual System Migration Service"));
    Set(o, "ElementName", QStringLiteral("Virtual System Migration Service"));
    Set(o, "EnabledState", 2);
    Set(o, "HealthState", 5);
    Set(o, "Started", true);
    return o;
}

// The id is derived from the host name plus the type, so the rows of one host differ in what their
// ids are built from. The other values are the same for every type.
wmi::ObjectData SettingRow(const Scope& s, int type) {
    wmi::ObjectData o = s.Space.NewInstance(kSetting);
    Set(o, "InstanceID",
        QStringLiteral("Microsoft:%1")
            .arg(DerivedGuid(s.HostName + QStringLiteral("\\migration-type\\%1").arg(type))));
    Set(o, "ElementName", QStringLiteral("Virtual System Migration Setting Data"));
    Set(o, "MigrationType", type);
    Set(o, "TransportType", 5);
    Set(o, "Priority", 0);
    Set(o, "Bandwidth", 0);
    Set(o, "RetainVhdCopiesOnSource", false);
    Set(o, "EnableCompression", true);
    return o;
}

// What the call was sent, kept for the job's end.
struct Request {
    // Weak, so a waiting job doesn't keep the source computer alive; Complete has to lock it and
    // cope with its being gone.
    std::weak_ptr<Computer> Source;
    QString MachineId, Destination, DataRoot;
    bool Retain = false;
    QHash<QString, QString> Sent;  // source path in lower case -> destination path
};

// Where each file of the machine goes: the paths sent, a parent beside its child, anything else
// into the first sent disk's folder (the configuration folder when none was sent).
std::function<QString(const QString&)> PlaceFiles(VirtHost& model, const Machine& m, const Request& r) {
    // Starts from the paths that were sent, so a path named by the caller wins over one worked out
    // for a parent below.
    QHash<QString, QString> places = r.Sent;
    QString fallback = r.DataRoot.isEmpty() ? m.DataRoot : r.DataRoot;
    bool first = true;
    for (const Disk& d : m.Config.Disks) {
        const auto sent = r.Sent.constFind(Lower(d.Path));
        // DVD images and disks the caller didn't name get no entry of their own here and are left
        // to the fallback folder.
        if (d.Dvd || sent == r.Sent.constEnd()) continue;
        // First means first in the machine's disk order, not in the order the caller sent them.
        if (first) fallback = FolderOf(*sent);
        first = false;
        QString folder = FolderOf(*sent);
        QString path = d.Path;
        // The bound ends the walk even if the parent links form a loop.
        for (int depth = 0; depth < 64; ++depth) {
            const auto known = model.FindVirtualDisk(path);
            if (!known || known->ParentPath.isEmpty()) break;
            path = known->ParentPath;
            // If C:\vm\a.avhdx is sent to D:\new\a.avhdx, its parent C:\vm\base.vhdx goes to
            // D:\new\base.vhdx. A parent shared by two disks stays beside the first one, because
            // an existing entry isn't replaced.
            if (!places.contains(Lower(path))) places.insert(Lower(path), folder + u'\\' + FileNameOf(path));
        }
    }
    // Captures copies, so the function can be called after the model's lock is released and the
    // request and machine are out of reach.
    return [places, fallback](const QString& path) {
        const auto it = places.constFind(Lower(path));
        return it != places.constEnd() ? *it : fallback + u'\\' + FileNameOf(path);
    };
}

// The job's end: raises the reason it fails for, which the job reports as its error.
void Complete(const Request& r) {
    // The locked pointer is held to the end of the function, so the source can't be destroyed
    // halfway through the move.
    const std::shared_ptr<Computer> from = r.Source.lock();
    const std::shared_ptr<World> world = from ? from->GetWorld() : nullptr;
    if (!world) throw wmi::Error(32768, QStringLiteral("The source host is gone."));
    const std::shared_ptr<Computer> to = world->Find(r.Destination);
    // The checks run from name to connection to service, each needing the one before, and each
    // failure has its own text so the job's error tells which step stopped it.
    if (!to)
        throw wmi::Error(
            32768, QStringLiteral("The destination host '%1' could not be resolved.").arg(r.Destination));
    if (!to->Reachable())
        throw wmi::Error(
            32768, QStringLiteral("Could not connect to the destination host '%1'.").arg(r.Destination));
    const std::shared_ptr<VirtHost> there = HostOf(*to);
    if (!there || !there->Serves(2) || !there->Settings().MigrationEnabled)
        throw wmi::Error(32768, QStringLiteral("The destination host '%1' does not accept virtual machine "
                                               "migrations.")
                                    .arg(r.Destination));
    const std::shared_ptr<VirtHost> here = HostOf(*from);
    if (!here) throw wmi::Error(32768, QStringLiteral("The source host runs no virtual machines."));
    cluster::StorageMove storage;
    {
        // The lock covers only the search for the machine and the planning of its file places; it
        // is released before MoveMachine runs. The pointer m must not be used beyond this block.
        auto lock = here->Lock();
        // Searched again by id, since the machine may have been removed while the job was running.
        const Machine* m = here->LocateId(r.MachineId);
        if (!m) throw wmi::Error(32768, QStringLiteral("The virtual machine %1 is gone.").arg(r.MachineId));
        storage.NewPath = PlaceFiles(*here, *m, r);
    }
    storage.DataRoot = r.DataRoot;
    storage.RetainSource = r.Retain;
    QString reason;
    // MoveMachine reports failure by returning false and filling in reason, which becomes the
    // job's error text.
    if (!cluster::MoveMachine(*from, *to, r.MachineId, reason, &storage)) throw wmi::Error(32768, reason);
}

// Bad input is answered at once with a return code and no job. Bind's result holds the model's
// lock through all the checks, which keeps m usable until the explicit unlock before StartJob.
void Migrate(MethodCall& call) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    Machine* m = ops::NamedMachine(*b.Model, call.Arg(QStringLiteral("ComputerSystem")));
    // A missing, null or blank destination ends up as an empty string, which the check below
    // refuses.
    const QString destination = call.Arg(QStringLiteral("DestinationHost")).IsEmptyOrNull()
                                    ? QString()
                                    : call.Arg(QStringLiteral("DestinationHost")).ToString().trimmed();
    std::shared_ptr<const wmi::ObjectData> setting, system;
    std::vector<std::shared_ptr<const wmi::ObjectData>> resources;
    // An embedded instance that can't be read raises an error; it is turned into the method's own
    // return code here instead of leaving the call.
    try {
        setting = call.Embedded(QStringLiteral("MigrationSettingData"));
        system = call.Embedded(QStringLiteral("NewSystemSettingData"));
        resources = call.EmbeddedArray(QStringLiteral("NewResourceSettingData"));
    } catch (const wmi::Error&) {
        call.Return(kInvalidParameter);
        return;
    }
    // The order matters: setting must be known to be non-null before its class name is read.
    if (!m || destination.isEmpty() || !setting || !call.Space->IsA(setting->ClassName, kSetting)) {
        call.Return(kInvalidParameter);
        return;
    }
    const int type = GetValue(*setting, QStringLiteral("MigrationType")).ToInt();
    // A type outside 32768 to 32771, such as 32772, is an invalid parameter, while a known type
    // other than 32771, such as 32768, is answered as not supported.
    if (type < kFirstType || type > kLastType) {
        call.Return(kInvalidParameter);
        return;
    }
    if (type != kWithStorage) {
        call.Return(kNotSupported);
        return;
    }
    // A planned machine, or one with a state change still due (a tick of zero or more), can't
    // start a migration.
    if (m->Planned || m->TransitionDueTick >= 0) {
        call.Return(kInvalidState);
        return;
    }
    Request r;
    r.Source = call.Host;
    r.MachineId = m->Id;
    r.Destination = destination;
    // A missing or null value counts as false, so the source's copies are retained only on
    // request.
    const wmi::Variant retain = GetValue(*setting, QStringLiteral("RetainVhdCopiesOnSource"));
    r.Retain = !retain.IsEmptyOrNull() && retain.ToBool();
    // The system settings are optional, but when sent they must describe this same machine;
    // compare gives non-zero on a mismatch. Only the configuration folder is taken from them for
    // the move.
    if (system) {
        if (!call.Space->IsA(system->ClassName, QStringLiteral("Msvm_VirtualSystemSettingData")) ||
            GetValue(*system, QStringLiteral("VirtualSystemIdentifier"))
                .ToString()
                .compare(m->Id, Qt::CaseInsensitive)) {
            call.Return(kInvalidParameter);
            return;
        }
        const wmi::Variant root = GetValue(*system, QStringLiteral("ConfigurationDataRoot"));
        if (!root.IsEmptyOrNull()) r.DataRoot = root.ToString();
    }
    // Each resource sent names one of the running configuration's disks by its InstanceID.
    const Scope scope = MakeScope(*call.Space, *b.Model, *call.Host, 2);
    ResourceSink sink;
    sink.Only = QStringLiteral("Msvm_StorageAllocationSettingData");
    // Builds the machine's storage rows with the shared row builder, so the InstanceIDs the caller
    // sends back can be matched against them.
    Resources(scope, *m, m->Id, m->Config, sink);
    QHash<QString, QString> disks;  // InstanceID in lower case -> the disk's path
    for (const wmi::ObjectData& row : sink.Rows) {
        const wmi::Variant host = GetValue(row, QStringLiteral("HostResource"));
        // Rows without a host resource are skipped, which also makes the call to first() below
        // valid.
        if (GetValue(row, QStringLiteral("ResourceType")).ToInt() != 31 || !host.IsArray() ||
            host.ToArray().isEmpty())
            continue;
        disks.insert(Lower(GetValue(row, QStringLiteral("InstanceID")).ToString()),
                     host.ToArray().first().ToString());
    }
    QStringList resourceTexts;
    for (const auto& o : resources) {
        const QString id = o ? GetValue(*o, QStringLiteral("InstanceID")).ToString() : QString();
        const auto disk = disks.constFind(Lower(id));
        const wmi::Variant host = o ? GetValue(*o, QStringLiteral("HostResource")) : wmi::Variant::Null();
        // A null entry leaves host null and is refused here, as is an unknown InstanceID or
        // anything but exactly one non-blank path. One bad entry fails the whole call before a job
        // exists.
        if (disk == disks.constEnd() || !host.IsArray() || host.ToArray().size() != 1 ||
            host.ToArray().first().ToString().trimmed().isEmpty()) {
            call.Return(kInvalidParameter);
            return;
        }
        // The key is the disk's current path from the model, not text from the caller, because
        // PlaceFiles looks it up by that path.
        r.Sent.insert(Lower(*disk), host.ToArray().first().ToString());
        resourceTexts << wmi::cimxml::WriteInstance(*o);
    }
    const QString systemText = system ? wmi::cimxml::WriteInstance(*system) : QString();

    // The job lasts at least 200 ms, even where the model's transition time comes out shorter.
    JobSpec job = ops::OperationJob(std::max<std::int64_t>(b.Model->TransitionMs(3000), 200),
                                    QStringLiteral("Virtual Machine Migration"), m->Name);
    job.ClassName = kJob;
    // The original filler is copied first, so the replacement can call it without calling itself.
    const auto fill = job.Fill;
    job.Fill = [fill, r, type, systemText, resourceTexts](wmi::ObjectData& o) {
        fill(o);
        // This property carries the machine's id; the display name went to OperationJob above.
        hostsim::SetValue(o, QStringLiteral("VirtualSystemName"), r.MachineId);
        hostsim::SetValue(o, QStringLiteral("DestinationHost"), r.Destination);
        hostsim::SetValue(o, QStringLiteral("MigrationType"), type);
        hostsim::SetValue(o, QStringLiteral("NewSystemSettingData"),
                          systemText.isEmpty() ? wmi::Variant::Null() : wmi::Variant(systemText));
        hostsim::SetValue(o, QStringLiteral("NewResourceSettingData"), wmi::Variant::Strings(resourceTexts));
    };
    // Runs on its own copy of the request, since this call has returned by the time the job ends.
    job.OnCompleted = [r] { Complete(r); };
    // Copied while the lock is held, because m can't be relied on after the unlock.
    const QString id = m->Id;
    b.Lock.unlock();  // the job's start touches the computer, not the model
    const QString path = StartJob(call, job);
    {
        auto lock = b.Model->Lock();
        // The machine is looked up afresh after relocking; if it has gone in between, the job
        // still runs but isn't remembered on it.
        if (Machine* again = b.Model->LocateId(id)) ops::RememberJob(*again, path);
    }
    call.Set(QStringLiteral("Job"), path);
    // 4096 means the parameters were checked and a job was started; the outcome is found in the
    // job, not in this return value.
    call.Return(4096);
}

}  // namespace

void DefineMigration(Namespace& space, int gen, int) {
    // Other generations get none of these three classes.
    if (gen != 2) return;
    {
        ClassDef c(kSetting, QStringLiteral("CIM_SettingData"));
        c.Key("InstanceID")
            .Property("MigrationType", CimType::UInt16)
            .Property("TransportType", CimType::UInt16)
            .Property("Priority", CimType::UInt16)
            .Property("Bandwidth", CimType::UInt32)
            .Property("RetainVhdCopiesOnSource", CimType::Boolean)
            .Property("EnableCompression", CimType::Boolean)
            .Array("DestinationIPAddressList")
            .Property("DestinationPlannedVirtualSystemId");
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            // One row per migration type, four in all, though Migrate carries out only 32771.
            for (int type = kFirstType; type <= kLastType; ++type) out.push_back(SettingRow(s, type));
        }));
        Define(space, std::move(c));
    }
    {
        ClassDef c(kJob, QStringLiteral("CIM_ConcreteJob"));
        // The last five properties are those the job's Fill sets in Migrate, so the names and
        // types must be kept in step with it.
        c.Key("InstanceID")
            .Property("Cancellable", CimType::Boolean)
            .Property("ErrorSummaryDescription")
            .Property("JobType", CimType::UInt16)
            .Property("VirtualSystemName")
            .Property("DestinationHost")
            .Property("MigrationType", CimType::UInt16)
            .Property("NewSystemSettingData")
            .Array("NewResourceSettingData");
        Define(space, std::move(c));
    }
    {
        ClassDef c(kService, QStringLiteral("CIM_Service"));
        // ServiceRow sets all four keys, which together identify the one service instance of a
        // host.
        c.Key("SystemCreationClassName").Key("SystemName").Key("CreationClassName").Key("Name");
        // The parameter names must match the strings Migrate reads and sets, as they are looked up
        // by name.
        c.Method(QStringLiteral("MigrateVirtualSystemToHost"),
                 {Param(QStringLiteral("ComputerSystem"), CimType::Reference, false,
                        QStringLiteral("CIM_ComputerSystem")),
                  Param(QStringLiteral("DestinationHost")), Param(QStringLiteral("MigrationSettingData")),
                  Param(QStringLiteral("NewSystemSettingData")),
                  Param(QStringLiteral("NewResourceSettingData"), CimType::String, true)},
                 {Param(QStringLiteral("Job"), CimType::Reference, false, QStringLiteral("CIM_ConcreteJob"))},
                 [](MethodCall& call) { Migrate(call); });
        c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
            out.push_back(ServiceRow(s));
        }));
        Define(space, std::move(c));
    }
}

}  // namespace hostsim::virt::rows
