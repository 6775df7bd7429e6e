// The files of an export as the hosts lay them out: <folder>\<name>\Virtual Machines\<id> with the
// definition (.exp on 6.0 and 6.1, .xml on 6.2 and 6.3, .vmcx from 10.0), copies of every disk of
// the machine and its snapshots in Virtual Hard Disks, one file per snapshot in Snapshots, and on
// 6.1 a config.xml at the export's root. The files hold what an import needs to read the machine
// back; anything else in their place is a foreign file that an import refuses.
#include "hostsim/virt/ClassFamilies.h"

#include "hostsim/Computer.h"
#include "hostsim/FileSystem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>

namespace hostsim::virt::xfer {

namespace {

// Property names that must hold 1 for a file to be accepted. Definitions and snapshots use
// different ones, so neither can be read in place of the other.
const QLatin1StringView kMarker("orrin-export");
const QLatin1StringView kSnapshotMarker("orrin-export-snapshot");

// A path without a backslash comes back whole, since lastIndexOf gives -1 and the cut starts at 0.
QString FileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

// Drops the last part: D:\Out\Web gives D:\Out. A path without a backslash has no folder and gives
// an empty string.
QString FolderOf(const QString& path) {
    const qsizetype at = path.lastIndexOf(QLatin1Char('\\'));
    return at < 0 ? QString() : path.left(at);
}

// Keeps one entry per device, with an empty string for a DVD drive. Leaving drives out would shift
// the later names, as ReadConfig matches names to devices by position.
QJsonArray DiskFiles(const MachineConfig& c) {
    QJsonArray disks;
    for (const Disk& d : c.Disks) disks.append(d.Dvd ? QString() : FileNameOf(d.Path));
    return disks;
}

// The part that definitions and snapshots have in common. Adapters and device placement are
// written for the definition alone, and ReadSnapshots takes them from there.
QJsonObject ConfigJson(const MachineConfig& c) {
    QJsonObject o;
    o[QStringLiteral("memoryMB")] = static_cast<qint64>(c.MemoryMB);
    o[QStringLiteral("processors")] = c.Processors;
    o[QStringLiteral("dynamicMemory")] = c.DynamicMemory;
    o[QStringLiteral("notes")] = c.Notes;
    o[QStringLiteral("disks")] = DiskFiles(c);
    return o;
}

// The configuration as the definition gives it, on the machine's own devices, with disk files in
// the export's Virtual Hard Disks folder.
void ReadConfig(const QJsonObject& o, const QString& vhdFolder, MachineConfig& c) {
    // A missing number or flag keeps the value already in c, which for a snapshot is the
    // definition's. Missing notes become empty instead.
    c.MemoryMB = static_cast<quint64>(o.value(QStringLiteral("memoryMB")).toInteger(c.MemoryMB));
    c.Processors = o.value(QStringLiteral("processors")).toInt(c.Processors);
    c.DynamicMemory = o.value(QStringLiteral("dynamicMemory")).toBool(c.DynamicMemory);
    c.Notes = o.value(QStringLiteral("notes")).toString();
    const QJsonArray disks = o.value(QStringLiteral("disks")).toArray();
    // Stops at the shorter of the two lists. Devices must therefore be in c.Disks before this
    // runs; with none there, no path would be set.
    for (qsizetype i = 0; i < disks.size() && i < static_cast<qsizetype>(c.Disks.size()); ++i) {
        const QString file = disks[i].toString();
        c.Disks[static_cast<std::size_t>(i)].Path =
            file.isEmpty() ? QString() : vhdFolder + QLatin1Char('\\') + file;
    }
}

// Returns nothing for a file that cannot be read, is not a JSON object or lacks the marker with
// the value 1. Callers treat these alike, as a foreign file.
std::optional<QJsonObject> ReadJson(Computer& pc, const QString& file, QLatin1StringView marker) {
    const std::optional<QByteArray> bytes = pc.Files().ReadFile(file);
    if (!bytes) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject() || doc.object().value(marker).toInt() != 1) return std::nullopt;
    return doc.object();
}

}  // namespace

// For example 601 gives .exp, 603 gives .xml and 1000 gives .vmcx.
QString DefinitionExtension(int osLevel) {
    if (osLevel < 602) return QStringLiteral(".exp");
    return osLevel < 1000 ? QStringLiteral(".xml") : QStringLiteral(".vmcx");
}

// Copying runs at 4 GB per scaled second, at least half a second.
std::int64_t CopyMs(VirtHost& model, const QString& machineId) {
    auto lock = model.Lock();
    const Machine* m = model.LocateId(machineId);
    if (!m) return 500;
    quint64 bytes = 0;
    // Counts the disks of the current configuration at their full size; DVD drives add nothing.
    for (const Disk& d : m->Config.Disks) bytes += d.Dvd ? 0 : d.SizeBytes;
    // Dividing by 4 MiB yields milliseconds. A 40 GiB disk takes 40960 / 4 = 10240 ms, while 1 GiB
    // would take 256 and is raised to 500.
    return std::max<std::int64_t>(500, static_cast<std::int64_t>(bytes / (4ull << 20)));
}

QString WriteExport(Computer& pc, VirtHost& model, const QString& machineId, const QString& folder,
                    bool subfolder, int osLevel) {
    Machine m;
    std::vector<VirtualDisk> disks;
    {
        auto lock = model.Lock();
        const Machine* found = model.LocateId(machineId);
        if (!found) return {};
        // The machine and its disk records are copied under the lock, and the files are then
        // written from the copies after it is released.
        m = *found;
        // Holds lower-cased paths, so a disk used by both the machine and its snapshots, or
        // spelled in different case, is exported once.
        std::set<QString> seen;
        const auto collect = [&](const MachineConfig& c) {
            for (const Disk& d : c.Disks) {
                if (d.Dvd || d.Path.isEmpty() || !seen.insert(d.Path.toLower()).second) continue;
                if (const VirtualDisk* vhd = model.LocateDisk(d.Path)) {
                    disks.push_back(*vhd);
                } else {
                    // The model has no record of this disk, so one is made from the device's size.
                    VirtualDisk v;
                    v.Path = d.Path;
                    v.MaxInternalSize = d.SizeBytes;
                    v.FileSize = d.SizeBytes;
                    disks.push_back(v);
                }
            }
        };
        collect(m.Config);
        for (const Snapshot& s : m.Snapshots) collect(s.Config);
    }
    const QString root = FileSystem::Normalize(folder) + (subfolder ? QLatin1Char('\\') + m.Name : QString());
    const QString ext = DefinitionExtension(osLevel);
    const QString vhds = root + QStringLiteral("\\Virtual Hard Disks");
    // Created even when there are no disks or snapshots, so the layout is the same for every
    // export.
    pc.Files().AddDirectory(vhds);
    pc.Files().AddDirectory(root + QStringLiteral("\\Snapshots"));
    for (const VirtualDisk& d : disks) {
        VirtualDisk copy = d;
        copy.Path = vhds + QLatin1Char('\\') + FileNameOf(d.Path);
        // Points a differencing disk at its parent's name inside the export, so the copied chain
        // does not lead back to the source folder.
        if (!copy.ParentPath.isEmpty()) copy.ParentPath = vhds + QLatin1Char('\\') + FileNameOf(d.ParentPath);
        copy.Merged = false;
        // Comes after the paths are set, because the default is worked out from the copy as it
        // will be stored.
        if (copy.FileSize == 0) copy.FileSize = DefaultFileSize(copy);
        model.AddVirtualDisk(copy);
    }

    QJsonObject def = ConfigJson(m.Config);
    def[kMarker] = 1;
    // The extension without its dot. ReadDefinition compares it with the file's own extension and
    // refuses a definition that was renamed to another format.
    def[QStringLiteral("kind")] = ext.mid(1);
    def[QStringLiteral("id")] = m.Id;
    def[QStringLiteral("name")] = m.Name;
    def[QStringLiteral("generation")] = m.Generation;
    // Saved is the one state an export records; a machine exported while running reads back as
    // Off.
    def[QStringLiteral("saved")] = m.State == MachineState::Saved;
    def[QStringLiteral("current")] = m.CurrentSnapshot;
    QJsonArray adapters;
    for (const Adapter& a : m.Config.Adapters) {
        QJsonObject ao;
        ao[QStringLiteral("name")] = a.Name;
        ao[QStringLiteral("id")] = a.Id;
        ao[QStringLiteral("switch")] = a.Switch;
        ao[QStringLiteral("mac")] = a.Mac;
        ao[QStringLiteral("staticMac")] = a.StaticMac;
        ao[QStringLiteral("legacy")] = a.Legacy;
        adapters.append(ao);
    }
    def[QStringLiteral("adapters")] = adapters;
    QJsonArray devices;
    // Written in the same order as the disks list from ConfigJson. Reading pairs the two by index,
    // so neither may skip an entry.
    for (const Disk& d : m.Config.Disks) {
        QJsonObject dj;
        dj[QStringLiteral("size")] = static_cast<qint64>(d.SizeBytes);
        dj[QStringLiteral("controller")] = d.Controller;
        dj[QStringLiteral("controllerNumber")] = d.ControllerNumber;
        dj[QStringLiteral("location")] = d.Location;
        dj[QStringLiteral("dvd")] = d.Dvd;
        devices.append(dj);
    }
    def[QStringLiteral("devices")] = devices;
    const QByteArray text = QJsonDocument(def).toJson(QJsonDocument::Indented);
    pc.Files().WriteFile(root + QStringLiteral("\\Virtual Machines\\") + m.Id + ext, text);
    // The same text as the .exp file, so its kind does not match its extension; ReadDefinition
    // recognizes it by name instead.
    if (osLevel == 601) pc.Files().WriteFile(root + QStringLiteral("\\config.xml"), text);

    for (const Snapshot& s : m.Snapshots) {
        QJsonObject so = ConfigJson(s.Config);
        so[kSnapshotMarker] = 1;
        // Ties the snapshot to its machine, as ReadSnapshots ignores files whose id here is
        // another machine's.
        so[QStringLiteral("vm")] = m.Id;
        so[QStringLiteral("id")] = s.Id;
        so[QStringLiteral("name")] = s.Name;
        so[QStringLiteral("parent")] = s.ParentId;
        so[QStringLiteral("created")] = s.Created.toString(Qt::ISODateWithMs);
        so[QStringLiteral("saved")] = s.Saved;
        pc.Files().WriteFile(root + QStringLiteral("\\Snapshots\\") + s.Id + ext,
                             QJsonDocument(so).toJson(QJsonDocument::Indented));
    }
    return root;
}

std::optional<Machine> ReadDefinition(Computer& pc, const QString& file) {
    const QString path = FileSystem::Normalize(file);
    const auto def = ReadJson(pc, path, kMarker);
    if (!def) return std::nullopt;
    const QString kind = def->value(QStringLiteral("kind")).toString();
    const bool rootConfig = FileNameOf(path).compare(QLatin1String("config.xml"), Qt::CaseInsensitive) == 0;
    if (!rootConfig && !path.endsWith(QLatin1Char('.') + kind, Qt::CaseInsensitive)) return std::nullopt;
    // A definition lies in <export>\Virtual Machines, a config.xml at the export's root.
    const QString folder = rootConfig ? FolderOf(path) : FolderOf(FolderOf(path));
    Machine m;
    m.Id = def->value(QStringLiteral("id")).toString();
    m.Name = def->value(QStringLiteral("name")).toString();
    m.Generation = def->value(QStringLiteral("generation")).toInt(1);
    m.State = def->value(QStringLiteral("saved")).toBool() ? MachineState::Saved : MachineState::Off;
    m.CurrentSnapshot = def->value(QStringLiteral("current")).toString();
    // ReadSnapshots finds the exported disks through this root.
    m.DataRoot = folder;
    for (const QJsonValue& dv : def->value(QStringLiteral("devices")).toArray()) {
        const QJsonObject dj = dv.toObject();
        Disk d;
        // A device without a recorded size is taken as 40 GiB.
        d.SizeBytes = static_cast<quint64>(dj.value(QStringLiteral("size")).toInteger(40ll << 30));
        d.Controller = dj.value(QStringLiteral("controller")).toString();
        d.ControllerNumber = dj.value(QStringLiteral("controllerNumber")).toInt(-1);
        d.Location = dj.value(QStringLiteral("location")).toInt(-1);
        d.Dvd = dj.value(QStringLiteral("dvd")).toBool();
        m.Config.Disks.push_back(d);
    }
    for (const QJsonValue& av : def->value(QStringLiteral("adapters")).toArray()) {
        const QJsonObject ao = av.toObject();
        Adapter a;
        a.Name = ao.value(QStringLiteral("name")).toString(a.Name);
        a.Id = ao.value(QStringLiteral("id")).toString();
        a.Switch = ao.value(QStringLiteral("switch")).toString();
        a.Mac = ao.value(QStringLiteral("mac")).toString();
        a.StaticMac = ao.value(QStringLiteral("staticMac")).toBool();
        a.Legacy = ao.value(QStringLiteral("legacy")).toBool();
        m.Config.Adapters.push_back(a);
    }
    // Has to follow the devices loop, since it fills in the paths of disks that already exist in
    // the configuration.
    ReadConfig(*def, folder + QStringLiteral("\\Virtual Hard Disks"), m.Config);
    return m;
}

std::vector<Snapshot> ReadSnapshots(Computer& pc, const Machine& definition, const QString& folder) {
    std::vector<Snapshot> out;
    // Disk paths follow the definition's root and not the folder argument, so the snapshot files
    // may be read from elsewhere.
    const QString vhds = definition.DataRoot + QStringLiteral("\\Virtual Hard Disks");
    for (const FileEntry& f : pc.Files().List(FileSystem::Normalize(folder))) {
        if (f.IsDirectory) continue;
        const auto so = ReadJson(pc, f.Path, kSnapshotMarker);
        // Foreign files and other machines' snapshots are passed over without an error, so a
        // shared folder can be read for one machine.
        if (!so ||
            so->value(QStringLiteral("vm")).toString().compare(definition.Id, Qt::CaseInsensitive) != 0)
            continue;
        Snapshot s;
        s.Id = so->value(QStringLiteral("id")).toString();
        s.Name = so->value(QStringLiteral("name")).toString();
        s.ParentId = so->value(QStringLiteral("parent")).toString();
        s.Created = QDateTime::fromString(so->value(QStringLiteral("created")).toString(), Qt::ISODateWithMs);
        s.Saved = so->value(QStringLiteral("saved")).toBool();
        // Snapshot files hold neither adapters nor device placement. Starting from the
        // definition's configuration supplies them, and ReadConfig then overlays the snapshot's
        // own memory, processors, notes and disk files.
        s.Config = definition.Config;
        ReadConfig(*so, vhds, s.Config);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace hostsim::virt::xfer
