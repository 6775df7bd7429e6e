// Imports of exported machines: the first generation's ImportVirtualSystem, its import setting
// data and ImportVirtualSystemEx; the second generation's planned systems (ImportSystemDefinition,
// ImportSnapshotDefinitions, their settings through ModifySystemSettings); and Compare-VM with the
// commands that repair its report, and Import-VM. The family's classes and the exports are in
// ExportImport.cpp, the export's files in Exports.cpp.
#include "hostsim/virt/ClassFamilies.h"
#include "hostsim/virt/Operations.h"

#include "hostsim/Computer.h"
#include "hostsim/FileSystem.h"
#include "hostsim/PowerShell.h"
#include "hostsim/World.h"

#include "platform/wmi/Error.h"

#include <QUuid>
#include <algorithm>

namespace hostsim::virt::xfer {

// Exports.cpp.
std::optional<Machine> ReadDefinition(Computer& pc, const QString& file);
std::vector<Snapshot> ReadSnapshots(Computer& pc, const Machine& definition, const QString& folder);

namespace {

using wmi::CimType;

// The first generation answers InvalidParameter for a folder without a readable definition, while
// the second generation's methods return 4. IdInUse is shared by both.
constexpr quint32 InvalidParameter = 32773, IdInUse = 32768;

// Without a backslash lastIndexOf gives -1, so the cut starts at 0 and the whole text is returned.
// For C:\a\b.vhd the last backslash is at 4 and the result is b.vhd.
QString FileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString NewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The definition an export folder holds: its config.xml, else the first definition in Virtual
// Machines that reads.
std::optional<Machine> DefinitionIn(Computer& pc, const QString& folder) {
    const QString root = FileSystem::Normalize(folder);
    // A config.xml that is missing or does not read is no error; the search goes on in the
    // subfolder.
    if (auto m = ReadDefinition(pc, root + QStringLiteral("\\config.xml"))) return m;
    for (const FileEntry& f : pc.Files().List(root + QStringLiteral("\\Virtual Machines")))
        if (!f.IsDirectory)
            if (auto m = ReadDefinition(pc, f.Path)) return m;
    return std::nullopt;
}

// Parents before their children, as the tree is rebuilt.
void OrderSnapshots(std::vector<Snapshot>& list) {
    // Goes over the list repeatedly, placing each snapshot whose parent is already placed. For c
    // (parent b), b (parent a) and a (no parent), the first pass places a, the second b and the
    // third c.
    std::vector<Snapshot> ordered;
    std::vector<bool> placed(list.size(), false);
    for (bool progress = true; progress && ordered.size() < list.size();) {
        // A pass that places nothing ends the loop; without this, a parent missing from the list
        // or a circle of parents would keep it running forever.
        progress = false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (placed[i]) continue;
            const bool parentPlaced = list[i].ParentId.isEmpty() ||
                                      std::any_of(ordered.begin(), ordered.end(), [&](const Snapshot& s) {
                                          return s.Id == list[i].ParentId;
                                      });
            if (!parentPlaced) continue;
            ordered.push_back(list[i]);
            placed[i] = progress = true;
        }
    }
    // Snapshots that could not be placed are dropped here, so each one left has its whole line of
    // parents in front of it.
    list = std::move(ordered);
}

// With plannedToo false, an id held by a planned machine counts as free. The lock covers only this
// lookup, so the answer can be outdated by the time the machine is registered.
bool IdTaken(VirtHost& model, const QString& id, bool plannedToo) {
    auto lock = model.Lock();
    const Machine* m = model.LocateId(id);
    return m && (plannedToo || !m->Planned);
}

}  // namespace

// What an import does with the definition: the id, the name, where the configuration goes and
// whether the disks are copied into a folder of their own.
struct Placement {
    // Takes effect only while Id is empty; with both unset the definition's own id is kept.
    bool NewId = false;
    QString Id;  // set: the id the machine gets
    // When false, the machine's disks keep the paths the definition gives them.
    bool Copy = false;
    // A planned machine is registered as off, whatever KeepSavedState says.
    bool Planned = false;
    QString Name;     // empty: the definition's
    QString VmRoot;   // empty: the export folder
    QString VhdRoot;  // where copies go; empty: beside the configuration
    // Expected parents first, so callers pass the list through OrderSnapshots. Register ignores it
    // unless SnapshotsGiven is set.
    std::vector<Snapshot> Snapshots;
    // Stays false for ImportSystemDefinition, whose machine gets its snapshots later through
    // ImportSnapshotDefinitions.
    bool SnapshotsGiven = false;
    // Applies only to a definition that was saved; when false, such a machine is registered as
    // off.
    bool KeepSavedState = true;
    QStringList Disconnected;  // the adapters (ids) that lose their switch
};

// Registers the machine a definition describes; its id. Raises WorldError for what the host cannot
// take (a generation 2 machine before 6.3).
QString Register(Computer& pc, VirtHost& model, Machine def, const Placement& p) {
    MachineSpec spec;
    spec.Name = p.Name.isEmpty() ? def.Name : p.Name;
    // An explicit id comes first, then a fresh one, then the definition's. This function does not
    // check whether the id is free; its callers do so beforehand with IdTaken.
    spec.Id = !p.Id.isEmpty() ? p.Id : p.NewId ? NewId() : def.Id;
    spec.Generation = def.Generation;
    spec.Config = def.Config;
    spec.Config.Disks.clear();  // set below, so that no file is made where a disk should be
    // The adapter itself stays in the configuration; only its switch name is emptied. Ids are
    // matched without regard to case.
    for (Adapter& a : spec.Config.Adapters)
        if (p.Disconnected.contains(a.Id, Qt::CaseInsensitive)) a.Switch.clear();
    spec.Planned = p.Planned;
    spec.DataRoot = p.VmRoot.isEmpty() ? def.DataRoot : p.VmRoot;
    // Only the saved state can survive an import: a definition taken from a running machine also
    // ends up off.
    spec.State = p.KeepSavedState && def.State == MachineState::Saved && !p.Planned ? MachineState::Saved
                                                                                    : MachineState::Off;
    // The disks are kept apart from the spec, whose own list was just cleared, and are put into
    // the machine once it exists.
    std::vector<Disk> disks = def.Config.Disks;
    std::vector<Snapshot> snapshots = p.SnapshotsGiven ? p.Snapshots : std::vector<Snapshot>{};
    if (p.Copy) {
        // With a data root of D:\vm and no VhdRoot, the copies go to D:\vm\Virtual Hard Disks.
        const QString vhds = FileSystem::Normalize(
            p.VhdRoot.isEmpty() ? spec.DataRoot + QStringLiteral("\\Virtual Hard Disks") : p.VhdRoot);
        // Returns the path of the copy and registers the copy with the model if needed. An empty
        // path, as on a drive with nothing in it, is passed through.
        const auto copyOf = [&](const QString& path) {
            if (path.isEmpty()) return path;
            const QString target = vhds + QLatin1Char('\\') + FileNameOf(path);
            // A file already at the target is used as it stands, so a disk named by both the
            // machine and a snapshot is not registered a second time.
            if (!pc.Files().Exists(target)) {
                VirtualDisk d;
                // A disk the model knows passes its properties on to the copy. An unknown one gets
                // the defaults, with just the path and size filled in.
                if (auto known = model.FindVirtualDisk(path)) d = *known;
                d.Path = target;
                // The parent link is moved to the same folder by file name, so that the copy
                // points at E:\disks\base.vhd's counterpart, vhds\base.vhd, and not back into the
                // export.
                if (!d.ParentPath.isEmpty())
                    d.ParentPath = vhds + QLatin1Char('\\') + FileNameOf(d.ParentPath);
                d.FileSize = pc.Files().Entry(path) ? pc.Files().Entry(path)->Size : 0;
                model.AddVirtualDisk(d);
            }
            return target;
        };
        // DVD drives are left out and go on naming their original image; the same holds for the
        // snapshots below.
        for (Disk& d : disks)
            if (!d.Dvd) d.Path = copyOf(d.Path);
        for (Snapshot& s : snapshots)
            for (Disk& d : s.Config.Disks)
                if (!d.Dvd) d.Path = copyOf(d.Path);
    }
    // The machine is added without disks, and the update that follows fills in disks and snapshots
    // under the id AddMachine returned. If AddMachine throws, the exception reaches the caller and
    // the update never runs.
    const QString id = model.AddMachine(spec);
    model.Update(id, [&](Machine& m) {
        m.Config.Disks = disks;
        m.Snapshots = snapshots;
        // Without snapshots the current one is emptied too, since the definition may name one that
        // was not imported.
        m.CurrentSnapshot = snapshots.empty() ? QString() : def.CurrentSnapshot;
    });
    return id;
}

namespace {

// ---------------------------------------------------------------------------------------------
// First generation

// The import's job: the machine appears when it completes.
void StartImport(MethodCall& call, const std::shared_ptr<VirtHost>& model, const Machine& def,
                 const Placement& p) {
    // The definition and placement are captured by value, because the job outlives the call that
    // read them. The weak pointers let the computer and its model go away while the job is
    // pending, in which case nothing is registered.
    JobSpec job = ops::OperationJob(1500, QStringLiteral("Importing Virtual Machine"), def.Name);
    const std::weak_ptr<Computer> weakPc = call.Host;
    const std::weak_ptr<VirtHost> weakModel = model;
    job.OnCompleted = [weakPc, weakModel, def, p] {
        auto pc = weakPc.lock();
        auto m = weakModel.lock();
        if (!pc || !m) return;
        try {
            Register(*pc, *m, def, p);
        } catch (const std::exception&) {
            // The machine cannot be taken (an id taken meanwhile): nothing is imported.
        }
    };
    call.Set(QStringLiteral("Job"), StartJob(call, job));
    call.Return(4096);
}

// Empty for a blank folder argument, for a path that is no directory and for a directory without a
// readable definition; the callers answer InvalidParameter to all three.
std::optional<Machine> DefinitionOfCall(MethodCall& call) {
    const QString folder = call.Arg(QStringLiteral("ImportDirectory")).ToString();
    if (folder.trimmed().isEmpty() || !call.Host->Files().IsDirectory(folder)) return std::nullopt;
    return DefinitionIn(*call.Host, folder);
}

// Everything that can be refused with a code is checked within the call; only the registration
// waits for the job. Copy stays false, so the machine uses the disks where the export has them.
void ImportVirtualSystem(MethodCall& call) {
    auto model = HostOf(*call.Host);
    if (!model) throw wmi::Error(wmi::codes::Failed);
    const auto def = DefinitionOfCall(call);
    if (!def) return call.Return(InvalidParameter);
    Placement p;
    p.NewId = call.Arg(QStringLiteral("GenerateNewID")).ToBool();
    p.SnapshotsGiven = true;
    // The snapshots are read now rather than in the job, so later changes to the export folder do
    // not affect which ones are imported.
    p.Snapshots = ReadSnapshots(*call.Host, *def, def->DataRoot + QStringLiteral("\\Snapshots"));
    OrderSnapshots(p.Snapshots);
    // Planned machines count as well here. The test is skipped for a new id, as the definition's
    // id is then not used.
    if (!p.NewId && IdTaken(*model, def->Id, true)) return call.Return(IdInUse);
    StartImport(call, model, *def, p);
}

// Describes an export as a client is to see it before an import. The target roots are not filled
// in; if they are still empty when a copy is asked for, Register falls back to the definition's
// own root.
wmi::ObjectData ImportSettings(const Namespace& space, const Machine& def) {
    wmi::ObjectData o = space.NewInstance(QStringLiteral("Msvm_VirtualSystemImportSettingData"));
    rows::Set(o, "InstanceID", QStringLiteral("Microsoft:") + def.Id + QStringLiteral("\\Import"));
    rows::Set(o, "Caption", QStringLiteral("Virtual System Import Setting Data"));
    rows::Set(o, "Name", def.Name);
    rows::Set(o, "SourceVmDataRoot", def.DataRoot);
    rows::Set(o, "SourceSnapshotDataRoot", def.DataRoot);
    rows::Set(o, "SourceVhdDataRoot", def.DataRoot + QStringLiteral("\\Virtual Hard Disks"));
    rows::Set(o, "GenerateNewId", false);
    rows::Set(o, "CreateCopy", false);
    return o;
}

void GetImportSettings(MethodCall& call) {
    const auto def = DefinitionOfCall(call);
    if (!def) return call.Return(InvalidParameter);
    call.Set(QStringLiteral("ImportSettingData"),
             wmi::Variant(std::make_shared<const wmi::ObjectData>(ImportSettings(*call.Space, *def))));
    call.Return(0);
}

// Works like ImportVirtualSystem, but takes the id, copy, name and target choices from the
// embedded settings instead of from arguments.
void ImportVirtualSystemEx(MethodCall& call) {
    auto model = HostOf(*call.Host);
    if (!model) throw wmi::Error(wmi::codes::Failed);
    const auto def = DefinitionOfCall(call);
    std::shared_ptr<const wmi::ObjectData> settings;
    // Settings that cannot be read leave the pointer null and end in the same InvalidParameter as
    // missing ones.
    try {
        settings = call.Embedded(QStringLiteral("ImportSettingData"));
    } catch (const wmi::Error&) {
    }
    // The class is compared as well, since an embedded instance of another class could be read
    // without error and would merely lack the expected values.
    if (!def || !settings ||
        settings->ClassName.compare(QLatin1String("Msvm_VirtualSystemImportSettingData"),
                                    Qt::CaseInsensitive) != 0)
        return call.Return(InvalidParameter);
    // Both helpers turn a missing or null value into a default, empty text or false, so a client
    // may leave settings out.
    const auto text = [&](const char* name) {
        const wmi::Variant v = GetValue(*settings, QLatin1String(name));
        return v.IsEmptyOrNull() ? QString() : v.ToString();
    };
    const auto flag = [&](const char* name) {
        const wmi::Variant v = GetValue(*settings, QLatin1String(name));
        return !v.IsEmptyOrNull() && v.ToBool();
    };
    Placement p;
    p.NewId = flag("GenerateNewId");
    p.Copy = flag("CreateCopy");
    p.Name = text("Name");
    // Target folders count only together with a copy. Without one they are ignored, and the
    // machine is registered on the export folder itself.
    if (p.Copy) {
        p.VmRoot = text("TargetVmDataRoot");
        p.VhdRoot = text("TargetVhdDataRoot");
    }
    p.SnapshotsGiven = true;
    p.Snapshots = ReadSnapshots(*call.Host, *def, def->DataRoot + QStringLiteral("\\Snapshots"));
    OrderSnapshots(p.Snapshots);
    if (!p.NewId && IdTaken(*model, def->Id, true)) return call.Return(IdInUse);
    StartImport(call, model, *def, p);
}

// ---------------------------------------------------------------------------------------------
// Second generation: planned systems

QString PlannedPath(const MethodCall& call, const QString& id) {
    // Builds the full path with host and namespace; PlannedNamed later takes such a path apart and
    // finds the machine by its Name key.
    return wmi::ObjectPath::Make(call.Host->Name(), call.Space->Name(),
                                 QStringLiteral("Msvm_PlannedComputerSystem.CreationClassName=\"Msvm_"
                                                "PlannedComputerSystem\",Name=\"%1\"")
                                     .arg(id))
        .Path();
}

// The planned machine a reference names; null for anything else.
Machine* PlannedNamed(VirtHost& model, const wmi::Variant& ref) {
    // The result points into the model, so the caller must hold the model's lock for as long as it
    // uses it. A reference that does not parse raises wmi::Error, which is caught and gives null
    // like the other mismatches.
    if (ref.IsEmptyOrNull()) return nullptr;
    try {
        const wmi::ObjectPath path(ref.ToString());
        if (path.Class().compare(QLatin1String("Msvm_PlannedComputerSystem"), Qt::CaseInsensitive) != 0)
            return nullptr;
        for (const auto& [key, value] : path.Keys())
            if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) {
                Machine* m = model.LocateId(value);
                // An id that belongs to a realized machine is refused, even though the reference
                // uses the planned class.
                return m && m->Planned ? m : nullptr;
            }
    } catch (const wmi::Error&) {
    }
    return nullptr;
}

// Registers the planned machine within the call, so Job is null on success. Its disks stay where
// they are and no snapshots are added yet.
void ImportSystemDefinition(MethodCall& call) {
    auto model = HostOf(*call.Host);
    if (!model) throw wmi::Error(wmi::codes::Failed);
    const auto def = ReadDefinition(*call.Host, call.Arg(QStringLiteral("SystemDefinitionFile")).ToString());
    if (!def) return call.Return(4);
    Placement p;
    p.NewId = call.Arg(QStringLiteral("GenerateNewSystemIdentifier")).ToBool();
    p.Planned = true;
    if (!p.NewId && IdTaken(*model, def->Id, true)) return call.Return(IdInUse);
    QString id;
    try {
        // Register throws for a machine the host cannot take; the client sees the same code as for
        // an unreadable file.
        id = Register(*call.Host, *model, *def, p);
    } catch (const std::exception&) {
        return call.Return(4);
    }
    call.Set(QStringLiteral("ImportedSystem"), PlannedPath(call, id));
    call.Set(QStringLiteral("Job"), wmi::Variant::Null());
    call.Return(0);
}

void ImportSnapshotDefinitions(MethodCall& call) {
    auto model = HostOf(*call.Host);
    if (!model) throw wmi::Error(wmi::codes::Failed);
    QString id, file;
    {
        // The lock is held just for the lookup. The id is copied out so that no pointer into the
        // model is used after the lock is released.
        auto lock = model->Lock();
        Machine* m = PlannedNamed(*model, call.Arg(QStringLiteral("PlannedSystem")));
        if (!m) return call.Return(4);
        id = m->Id;
    }
    const QString folder = call.Arg(QStringLiteral("SnapshotFolder")).ToString();
    if (!call.Host->Files().IsDirectory(folder)) return call.Return(4);
    std::vector<Snapshot> snapshots;
    // The snapshots belong to the machine the export holds, whatever id the planned one was given.
    const QString exportRoot = FileSystem::Normalize(folder).section(QLatin1Char('\\'), 0, -2);
    // The export root is the snapshot folder without its last part: D:\exp\vm\Snapshots gives
    // D:\exp\vm. If no definition reads there, the planned machine keeps the snapshots it has.
    if (auto exported = DefinitionIn(*call.Host, exportRoot)) {
        snapshots = ReadSnapshots(*call.Host, *exported, folder);
        OrderSnapshots(snapshots);
        // Replaces the machine's list instead of adding to it, so repeating the call does not
        // double the snapshots.
        model->Update(id, [&](Machine& m) {
            m.Snapshots = snapshots;
            m.CurrentSnapshot = snapshots.empty() ? QString() : exported->CurrentSnapshot;
        });
    }
    call.Set(QStringLiteral("Job"), wmi::Variant::Null());
    call.Return(0);
}

}  // namespace

// Adds to the management service class, so that class has to be defined first; in the second
// generation its ModifySystemSettings handler must be in place too, or it is not wrapped.
void DefineImports(Namespace& space, int gen, int osLevel) {
    const QString job = QStringLiteral("CIM_ConcreteJob");
    if (gen == 1) {
        // The same level is tested again before the two methods that use this class, so class and
        // methods appear together.
        if (osLevel >= 601) {
            ClassDef c(QStringLiteral("Msvm_VirtualSystemImportSettingData"),
                       QStringLiteral("CIM_SettingData"));
            c.Property("Name")
                .Property("GenerateNewId", CimType::Boolean, false)
                .Property("CreateCopy", CimType::Boolean, false)
                .Property("TargetVmDataRoot")
                .Property("TargetSnapshotDataRoot")
                .Property("TargetVhdDataRoot")
                .Property("SourceVmDataRoot")
                .Property("SourceSnapshotDataRoot")
                .Property("SourceVhdDataRoot");
            // The host keeps nothing of a written import setting: the import gets it again as text.
            c.HandlePut([](Namespace&, const wmi::ObjectData& o, qint32) {
                // Backslashes must be doubled inside a quoted key value: an InstanceID of
                // Microsoft:X\Import is returned as Microsoft:X\\Import.
                return QStringLiteral("Msvm_VirtualSystemImportSettingData.InstanceID=\"%1\"")
                    .arg(GetValue(o, QStringLiteral("InstanceID"))
                             .ToString()
                             .replace(QLatin1Char('\\'), QLatin1String("\\\\")));
            });
            rows::Define(space, std::move(c));
        }
        space.ExtendClass(QStringLiteral("Msvm_VirtualSystemManagementService"), [&](ClassDef& c) {
            c.Method(QStringLiteral("ImportVirtualSystem"),
                     {Param(QStringLiteral("ImportDirectory")),
                      Param(QStringLiteral("GenerateNewID"), CimType::Boolean)},
                     {Param(QStringLiteral("Job"), CimType::Reference, false, job)}, ImportVirtualSystem);
            if (osLevel < 601) return;
            c.Method(QStringLiteral("GetVirtualSystemImportSettingData"),
                     {Param(QStringLiteral("ImportDirectory"))},
                     {Param(QStringLiteral("ImportSettingData"), CimType::Object)}, GetImportSettings);
            c.Method(QStringLiteral("ImportVirtualSystemEx"),
                     {Param(QStringLiteral("ImportDirectory")), Param(QStringLiteral("ImportSettingData"))},
                     {Param(QStringLiteral("Job"), CimType::Reference, false, job)}, ImportVirtualSystemEx);
        });
        return;
    }
    space.ExtendClass(QStringLiteral("Msvm_VirtualSystemManagementService"), [&](ClassDef& c) {
        c.Method(QStringLiteral("ImportSystemDefinition"),
                 {Param(QStringLiteral("SystemDefinitionFile")), Param(QStringLiteral("SnapshotFolder")),
                  Param(QStringLiteral("GenerateNewSystemIdentifier"), CimType::Boolean)},
                 {Param(QStringLiteral("ImportedSystem"), CimType::Reference, false,
                        QStringLiteral("CIM_ComputerSystem")),
                  Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                 ImportSystemDefinition);
        c.Method(QStringLiteral("ImportSnapshotDefinitions"),
                 {Param(QStringLiteral("PlannedSystem"), CimType::Reference, false,
                        QStringLiteral("CIM_ComputerSystem")),
                  Param(QStringLiteral("SnapshotFolder"))},
                 {Param(QStringLiteral("ImportedSnapshots"), CimType::Reference, true,
                        QStringLiteral("CIM_VirtualSystemSettingData")),
                  Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                 ImportSnapshotDefinitions);
        // A planned machine's settings change at once; the realized machines' go the usual way.
        const auto it = c.Handlers.find(QStringLiteral("modifysystemsettings"));
        // The handlers are looked up by lower-case method name. Without an existing one there is
        // nothing to pass realized machines on to, so no wrapper is installed.
        if (it == c.Handlers.end()) return;
        // The old handler is copied before its slot is overwritten, and the wrapper captures that
        // copy; calling through the slot would lead back into the wrapper.
        MethodHandler realized = it->second;
        it->second = [realized](MethodCall& call) {
            auto model = HostOf(*call.Host);
            std::shared_ptr<const wmi::ObjectData> o;
            // Unreadable settings are not answered here: the id stays empty and the original
            // handler decides what to return.
            try {
                o = call.Embedded(QStringLiteral("SystemSettings"));
            } catch (const wmi::Error&) {
            }
            const QString instance = o ? GetValue(*o, QStringLiteral("InstanceID")).ToString() : QString();
            // The prefix is 10 characters long, so mid(10) leaves the bare id. Text without the
            // prefix gives an empty id and goes to the original handler.
            const QString id = instance.startsWith(QLatin1String("Microsoft:"), Qt::CaseInsensitive)
                                   ? instance.mid(10)
                                   : QString();
            bool planned = false;
            if (model && !id.isEmpty()) {
                auto lock = model->Lock();
                const Machine* m = model->LocateId(id);
                planned = m && m->Planned;
            }
            // The lock is already released when the original handler runs. Past this line the
            // settings object is known to exist, because planned needs an id that was read from
            // it.
            if (!planned) return realized(call);
            const auto text = [&](const char* name) {
                const wmi::Variant v = GetValue(*o, QLatin1String(name));
                return v.IsEmptyOrNull() ? QString() : v.ToString();
            };
            model->Update(id, [&](Machine& m) {
                // Just the name and the data root can be changed on a planned machine. An empty or
                // missing value leaves the old one, so neither can be cleared this way.
                if (!text("ElementName").isEmpty()) m.Name = text("ElementName");
                if (!text("ConfigurationDataRoot").isEmpty()) m.DataRoot = text("ConfigurationDataRoot");
            });
            call.Set(QStringLiteral("Job"), wmi::Variant::Null());
            call.Return(0);
        };
    });
}

// Imports within the call, without a job, and reports failure by raising WorldError where the
// methods above return codes.
QString ImportDefinition(Computer& pc, VirtHost& model, const QString& file, const QString& id, bool copy,
                         const QString& vmRoot, const QString& vhdRoot, const QStringList& disconnected) {
    const auto def = ReadDefinition(pc, file);
    if (!def) throw WorldError(QStringLiteral("'%1' is not a virtual machine configuration file.").arg(file));
    // Unlike the methods above, this does not count a planned machine that holds the id.
    if (IdTaken(model, id, false))
        throw WorldError(QStringLiteral("A virtual machine with the identifier %1 already exists.").arg(id));
    Placement p;
    p.Id = id;
    p.Copy = copy;
    // The folders are passed on only for a copy; otherwise Register keeps the definition's data
    // root and the disks' own paths.
    if (copy) {
        p.VmRoot = vmRoot;
        p.VhdRoot = vhdRoot;
    }
    // Even a machine exported in the saved state is registered as off.
    p.KeepSavedState = false;
    p.Disconnected = disconnected;
    p.SnapshotsGiven = true;
    p.Snapshots = ReadSnapshots(pc, *def, def->DataRoot + QStringLiteral("\\Snapshots"));
    OrderSnapshots(p.Snapshots);
    return Register(pc, model, *def, p);
}

}  // namespace hostsim::virt::xfer
