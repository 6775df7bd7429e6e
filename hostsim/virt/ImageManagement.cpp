// The image management service of the virtualization namespaces: what a virtual hard disk file is
// (first generation Msvm_VirtualHardDiskInfo, second Msvm_VirtualHardDiskSettingData, handed out
// as embedded instances) and the merge of a differencing disk into a disk of its parent chain.
// Codes are the service's own on both generations.
#include "hostsim/virt/ClassFamilies.h"
#include "hostsim/virt/Operations.h"

#include "hostsim/Computer.h"
#include "hostsim/FileSystem.h"

#include "platform/wmi/CimXml.h"
#include "platform/wmi/Error.h"

#include <variant>

namespace hostsim::virt::rows {

namespace {

using wmi::CimType;

namespace rc {
// The functions below hand these codes to call.Return, so a refused path is an ordinary method
// result; a wmi::Error is raised only when the computer has no virtualization model.
constexpr quint32 Completed = 0, JobStarted = 4096, Failed = 32768, InvalidParameter = 32773,
                  InvalidState = 32775, FileNotFound = 32779;
}

// A folder path fails this test as well, so DiskAt answers FileNotFound for a directory just as
// for a missing file.
bool IsFile(Computer& host, const QString& path) {
    return !path.trimmed().isEmpty() && host.Files().Exists(path) && !host.Files().IsDirectory(path);
}

// The disk a path names, when the call may go on; otherwise the code that refuses it.
std::variant<VirtualDisk*, quint32> DiskAt(Computer& host, VirtHost& model, const wmi::Variant& path) {
    const QString text = path.IsEmptyOrNull() ? QString() : path.ToString();
    // The blank test has to come before IsFile, which is also false for blank text and would turn
    // a missing argument into FileNotFound.
    if (text.trimmed().isEmpty()) return rc::InvalidParameter;
    if (!IsFile(host, text)) return rc::FileNotFound;
    // The pointer refers to the model's own record, not to a copy. A disk that an earlier merge
    // consumed still has its file and passes IsFile, so its Merged flag is what refuses it.
    VirtualDisk* d = model.LocateDisk(text);
    if (!d || d->Merged) return rc::Failed;  // a file, but no virtual hard disk
    return d;
}

// Takes the instance by value, so that clearing the server and namespace leaves the caller's
// object as it was; the text is written from an instance that names neither.
QString EmbeddedText(wmi::ObjectData o) {
    o.Server.clear();
    o.Namespace.clear();
    return wmi::cimxml::WriteInstance(o);
}

// Serves the query of both generations: gen selects the class, the set of properties and the name
// of the out parameter, Info or SettingData. A refusal returns DiskAt's code unchanged and sets no
// out parameter.
void GetDiskInformation(MethodCall& call, int gen) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    const auto found = DiskAt(*call.Host, *b.Model, call.Arg(QStringLiteral("Path")));
    if (const quint32* code = std::get_if<quint32>(&found)) {
        call.Return(*code);
        return;
    }
    const VirtualDisk& d = *std::get<VirtualDisk*>(found);
    // The size comes from the file's entry rather than from the disk's record, relying on DiskAt
    // having found a file; only the first generation reports it.
    const quint64 fileSize = call.Host->Files().Entry(d.Path)->Size;
    if (gen == 1) {
        // One machine that is not off is enough to make the disk in use, and a saved machine sets
        // both flags. With one machine off and one saved, both are true; with only machines that
        // are off, both stay false.
        bool inUse = false, saved = false;
        for (const Machine* m : ops::AttachedTo(*b.Model, d.Path)) {
            inUse = inUse || m->State != MachineState::Off;
            saved = saved || m->State == MachineState::Saved;
        }
        wmi::ObjectData o = call.Space->NewInstance(QStringLiteral("Msvm_VirtualHardDiskInfo"));
        Set(o, "Type", d.Type);
        Set(o, "FileSize", U64(fileSize));
        Set(o, "MaxInternalSize", U64(d.MaxInternalSize));
        Set(o, "InSavedState", saved);
        Set(o, "InUse", inUse);
        Set(o, "ParentPath", d.Type == VirtualDisk::Differencing ? d.ParentPath : QString());
        // A fixed disk reports no block size; the others report 2 << 20, which is 2097152 bytes.
        Set(o, "BlockSize", d.Type == VirtualDisk::Fixed ? 0 : 2 << 20);
        Set(o, "MinInternalSize", U64(0));
        call.Set(QStringLiteral("Info"), EmbeddedText(o));
    } else {
        // The format follows from the path alone and decides the block and physical sector sizes
        // below.
        const bool vhdx = IsVhdx(d.Path);
        wmi::ObjectData o = call.Space->NewInstance(QStringLiteral("Msvm_VirtualHardDiskSettingData"));
        Set(o, "InstanceID", QString());
        Set(o, "ElementName", QString());
        Set(o, "Type", d.Type);
        Set(o, "Format", vhdx ? 3 : 2);
        Set(o, "Path", d.Path);
        Set(o, "ParentPath", d.Type == VirtualDisk::Differencing ? d.ParentPath : QString());
        Set(o, "MaxInternalSize", U64(d.MaxInternalSize));
        // The fixed type is tested first, so it gives 0 in either format. Otherwise a vhdx gets 32
        // << 20, or 33554432 bytes, and the older format 2097152.
        Set(o, "BlockSize", d.Type == VirtualDisk::Fixed ? 0 : vhdx ? 32 << 20 : 2 << 20);
        Set(o, "LogicalSectorSize", 512);
        Set(o, "PhysicalSectorSize", vhdx ? 4096 : 512);
        call.Set(QStringLiteral("SettingData"), EmbeddedText(o));
    }
    call.Set(QStringLiteral("Job"), wmi::Variant::Null());
    call.Return(rc::Completed);
}

// Merges the source and every disk between it and the destination into the destination: the
// merged-away files stay but are no valid disks any more, and their children hang on the
// destination. None of the chain may be attached to a machine.
void MergeVirtualHardDisk(MethodCall& call) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    // Both paths are resolved before either is judged. The loop below looks at the source first,
    // so its code wins when both are bad.
    const auto source = DiskAt(*call.Host, *b.Model, call.Arg(QStringLiteral("SourcePath")));
    const auto destination = DiskAt(*call.Host, *b.Model, call.Arg(QStringLiteral("DestinationPath")));
    for (const auto* found : {&source, &destination})
        if (const quint32* code = std::get_if<quint32>(found)) {
            // A file that is no valid disk counts as a wrong argument here, whereas
            // GetDiskInformation reports it as Failed; the other codes pass through.
            call.Return(*code == rc::Failed ? rc::InvalidParameter : *code);
            return;
        }
    // From here on the model's own spelling of the paths is used, not the caller's, because they
    // are stored as parent paths and compared with the chain.
    const QString from = std::get<VirtualDisk*>(source)->Path;
    const QString into = std::get<VirtualDisk*>(destination)->Path;
    const QStringList chain = ops::ParentChain(*b.Model, from);
    qsizetype at = -1;
    for (qsizetype i = 0; i < chain.size() && at < 0; ++i)
        if (chain[i].compare(into, Qt::CaseInsensitive) == 0) at = i;
    // The chain starts with the source, so 0 means that both paths name the same disk and -1 that
    // the destination is not in the chain. For a chain of c, b, a and destination a, at is 2.
    if (at < 1) {
        call.Return(rc::InvalidParameter);  // the destination is no parent of the source
        return;
    }
    // The destination is checked too, hence i <= at, but disks further up the chain are not. The
    // whole check runs before the first change, so a refusal leaves the model untouched.
    for (qsizetype i = 0; i <= at; ++i)
        if (!ops::AttachedTo(*b.Model, chain[i]).empty()) {
            call.Return(rc::InvalidState);
            return;
        }
    std::map<QString, VirtualDisk>& disks = b.Model->DiskMap();
    // This copy must be taken before any disk is flagged or given a new parent, since the job's
    // failure handler restores it.
    const std::map<QString, VirtualDisk> before = disks;
    QStringList merged = chain.mid(0, at);
    for (const QString& path : merged) b.Model->LocateDisk(path)->Merged = true;
    // Disks outside the chain can also depend on a merged one. If c and d both have parent b, and
    // b has parent a, merging c into a flags c and b and moves d to a. Flagged disks keep their
    // old parent path.
    for (auto& [key, d] : disks)
        if (!d.Merged && d.Type == VirtualDisk::Differencing &&
            merged.contains(d.ParentPath, Qt::CaseInsensitive))
            d.ParentPath = into;

    // The model is already changed at this point. With no transition time the call completes at
    // once; otherwise the job runs out the time and can still undo the change.
    const std::int64_t ms = b.Model->TransitionMs(2000);
    if (ms <= 0) {
        call.Set(QStringLiteral("Job"), wmi::Variant::Null());
        call.Return(rc::Completed);
        return;
    }
    JobSpec job = ops::OperationJob(ms, QStringLiteral("Merging Virtual Hard Disk"), from);
    // The weak pointer keeps a pending job from holding the model alive. The handler runs after
    // this call has ended, so it takes the model's lock itself.
    const std::weak_ptr<VirtHost> weak = b.Model;
    job.OnFailed = [weak, before] {
        if (auto model = weak.lock()) {
            auto lock = model->Lock();
            model->DiskMap() = before;
        }
    };
    call.Set(QStringLiteral("Job"), StartJob(call, job));
    call.Return(rc::JobStarted);
}

}  // namespace

// Registers the class GetDiskInformation fills for this generation, then the service whose methods
// lead to the functions above.
void DefineImageManagement(Namespace& space, int gen) {
    if (gen == 1) {
        // The class has no key, as its instances are only returned embedded in a method's result.
        ClassDef info(QStringLiteral("Msvm_VirtualHardDiskInfo"));
        info.Property("BlockSize", CimType::UInt32)
            .Property("FileSize", CimType::UInt64)
            .Property("InSavedState", CimType::Boolean)
            .Property("InUse", CimType::Boolean)
            .Property("MaxInternalSize", CimType::UInt64)
            .Property("MinInternalSize", CimType::UInt64)
            .Property("ParentPath")
            .Property("Type", CimType::UInt16);
        Define(space, std::move(info));
    } else {
        ClassDef sd(QStringLiteral("Msvm_VirtualHardDiskSettingData"), QStringLiteral("CIM_SettingData"));
        sd.Key("InstanceID")
            .Property("Type", CimType::UInt16)
            .Property("Format", CimType::UInt16)
            .Property("Path")
            .Property("ParentPath")
            .Property("ParentTimestamp", CimType::DateTime)
            .Property("ParentIdentifier")
            .Property("MaxInternalSize", CimType::UInt64)
            .Property("BlockSize", CimType::UInt32)
            .Property("LogicalSectorSize", CimType::UInt32)
            .Property("PhysicalSectorSize", CimType::UInt32)
            .Property("VirtualDiskId");
        Define(space, std::move(sd));
    }

    ClassDef c(QStringLiteral("Msvm_ImageManagementService"), QStringLiteral("CIM_Service"));
    c.Key("SystemCreationClassName").Key("SystemName").Key("CreationClassName").Key("Name");
    const QString job = QStringLiteral("CIM_ConcreteJob");
    // The lambdas fix the generation, because a method handler receives nothing but the call.
    if (gen == 1)
        c.Method(
            QStringLiteral("GetVirtualHardDiskInfo"), {Param(QStringLiteral("Path"))},
            {Param(QStringLiteral("Info")), Param(QStringLiteral("Job"), CimType::Reference, false, job)},
            [](MethodCall& call) { GetDiskInformation(call, 1); });
    else
        c.Method(QStringLiteral("GetVirtualHardDiskSettingData"), {Param(QStringLiteral("Path"))},
                 {Param(QStringLiteral("SettingData")),
                  Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                 [](MethodCall& call) { GetDiskInformation(call, 2); });
    c.Method(QStringLiteral("MergeVirtualHardDisk"),
             {Param(QStringLiteral("SourcePath")), Param(QStringLiteral("DestinationPath"))},
             {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
             [](MethodCall& call) { MergeVirtualHardDisk(call); });
    // The source yields a single instance. Of its four key properties only SystemName varies, with
    // the host.
    c.Dynamic(Source(gen, [](const Scope& s, const InstanceRequest&, std::vector<wmi::ObjectData>& out) {
        wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_ImageManagementService"));
        Set(o, "CreationClassName", QStringLiteral("Msvm_ImageManagementService"));
        Set(o, "Name", QStringLiteral("vhdsvc"));
        Set(o, "SystemCreationClassName", QStringLiteral("Msvm_ComputerSystem"));
        Set(o, "SystemName", s.HostName);
        Set(o, "Caption", QStringLiteral("Hyper-V Image Management Service"));
        Set(o, "ElementName", QStringLiteral("Image Management Service"));
        Set(o, "EnabledState", 2);
        Set(o, "HealthState", 5);
        Set(o, "Started", true);
        Set(o, "StartMode", QStringLiteral("Automatic"));
        out.push_back(std::move(o));
    }));
    Define(space, std::move(c));
}

}  // namespace hostsim::virt::rows
