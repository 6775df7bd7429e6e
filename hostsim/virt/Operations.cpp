// The platform's rules for changing a machine's configuration, its snapshots and its disk files,
// shared by the management service's methods and the PowerShell cmdlets (Operations.h).
#include "hostsim/virt/Operations.h"

#include "hostsim/Computer.h"
#include "hostsim/FileSystem.h"
#include "hostsim/Repository.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/Wmi.h"

#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace hostsim::virt::ops {

namespace {

bool InRange(qint64 v, qint64 low, qint64 high) {
    return v >= low && v <= high;
}

bool IsMac(const QString& mac) {
    // Twelve hex digits without separators: 00155D012345 matches, 00-15-5D-01-23-45 does not.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{12}$"));
    return hex.match(mac).hasMatch();
}

// ChildPath recognizes exactly this 8-4-4-4-12 form without braces at the end of a base name, so
// another format here would leave old ids standing in new file names.
QString NewGuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A differencing child of a disk file, named after the disk's own base name (without the id a
// former child added to it) and the id of what it was made for.
QString ChildPath(const QString& parent, const QString& id) {
    // C:\VMs\web.vhdx with a GUID X gives C:\VMs\web_X.avhdx. Without a backslash lastIndexOf
    // returns -1, so the folder is empty and mid(0) takes the whole path as the name.
    const qsizetype slash = parent.lastIndexOf(QLatin1Char('\\'));
    const QString folder = slash >= 0 ? parent.left(slash + 1) : QString();
    QString base = parent.mid(slash + 1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) base = base.left(dot);
    static const QRegularExpression former(
        QStringLiteral("_[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // Keeps names from growing with each generation of children: base name web_X with the new GUID
    // Y becomes web_Y, not web_X_Y.
    base.remove(former);
    return folder + base + QLatin1Char('_') + id +
           (IsVhdx(parent) ? QStringLiteral(".avhdx") : QStringLiteral(".avhd"));
}

// Every virtual hard disk of the configuration moves onto a new differencing child.
void GrowChildren(VirtHost& model, MachineConfig& config, const QString& id) {
    for (Disk& d : config.Disks) {
        if (d.Dvd || d.Path.isEmpty()) continue;
        VirtualDisk child;
        child.Type = VirtualDisk::Differencing;
        // The current file becomes the parent, so this has to be read before d.Path is pointed at
        // the child below.
        child.ParentPath = d.Path;
        child.Path = ChildPath(d.Path, id);
        const VirtualDisk* parent = model.LocateDisk(d.Path);
        // A disk file the model does not know still gets a child, sized by what the machine's own
        // configuration says.
        child.MaxInternalSize = parent ? parent->MaxInternalSize : d.SizeBytes;
        model.AddVirtualDisk(child);
        d.Path = child.Path;
    }
}

}  // namespace

Verdict CheckConfigChange(const Machine& m, const MachineConfig& before, const MachineConfig& after) {
    // Only what changes is held to the ranges: a value a fixture set outside them stays as it was.
    const MachineConfig& b = before;
    const MachineConfig& c = after;
    // A processor count of 128 from a fixture passes while it stays 128, fails when changed to 100
    // and passes when changed to 64.
    const auto bad = [](bool changed, bool valid) { return changed && !valid; };
    if (bad(c.Processors != b.Processors, InRange(c.Processors, 1, 64)) ||
        bad(c.ProcessorWeight != b.ProcessorWeight, InRange(c.ProcessorWeight, 1, 10000)) ||
        bad(c.ProcessorReservation != b.ProcessorReservation, InRange(c.ProcessorReservation, 0, 100000)) ||
        bad(c.ProcessorLimit != b.ProcessorLimit, InRange(c.ProcessorLimit, 0, 100000)) ||
        bad(c.MemoryWeight != b.MemoryWeight, InRange(c.MemoryWeight, 0, 10000)) ||
        bad(c.MemoryBuffer != b.MemoryBuffer, InRange(c.MemoryBuffer, 5, 2000)))
        return Verdict::InvalidParameter;
    // The four values constrain each other, so a change of one has all of them checked again. With
    // dynamic memory, 512 minimum, 1024 startup and 2048 maximum pass; lowering the maximum to 768
    // fails because startup is then above it. Without dynamic memory only the startup value
    // counts.
    const bool memoryChanged = c.MemoryMB != b.MemoryMB || c.DynamicMemory != b.DynamicMemory ||
                               c.MinimumMemoryMB != b.MinimumMemoryMB ||
                               c.MaximumMemoryMB != b.MaximumMemoryMB;
    if (memoryChanged &&
        (c.MemoryMB < 32 || (c.DynamicMemory && (c.MinimumMemoryMB < 32 || c.MinimumMemoryMB > c.MemoryMB ||
                                                 c.MemoryMB > c.MaximumMemoryMB))))
        return Verdict::InvalidParameter;
    // Adapters are compared by position. One past the end of the old list has no counterpart,
    // counts as changed and must meet both rules; a MAC address that is not static is not checked.
    for (std::size_t i = 0; i < c.Adapters.size(); ++i) {
        const Adapter& a = c.Adapters[i];
        const Adapter* was = i < b.Adapters.size() ? &b.Adapters[i] : nullptr;
        if (bad(!was || a.Name != was->Name, !a.Name.trimmed().isEmpty()) ||
            bad(!was || a.Mac != was->Mac || a.StaticMac != was->StaticMac, !a.StaticMac || IsMac(a.Mac)))
            return Verdict::InvalidParameter;
    }
    if (c.BootOrder != b.BootOrder)
        for (quint16 device : c.BootOrder)
            if (device > 3) return Verdict::InvalidParameter;
    // Comes after the range checks, so a bad value is reported as InvalidParameter even when the
    // machine is running. Minimum and maximum memory are left out of this test and may change on a
    // machine that is on.
    if (m.State != MachineState::Off &&
        (c.Processors != b.Processors || c.DynamicMemory != b.DynamicMemory || c.MemoryMB != b.MemoryMB))
        return Verdict::InvalidState;
    return Verdict::Accepted;
}

Saved Keep(const Machine& m) {
    // Filled by position: the order must match the fields of Saved, where two of the four are
    // plain strings that the compiler would let change places.
    return {m.Name, m.Config, m.Snapshots, m.CurrentSnapshot};
}

void Restore(Machine& m, const Saved& saved) {
    m.Name = saved.Name;
    m.Config = saved.Config;
    m.Snapshots = saved.Snapshots;
    m.CurrentSnapshot = saved.CurrentSnapshot;
}

// ---------------------------------------------------------------------------------------------

Verdict CanTakeSnapshot(const Machine& m) {
    // A planned machine is refused with the same verdict as one in an unstable state.
    return IsStable(m.State) && !m.Planned ? Verdict::Accepted : Verdict::InvalidState;
}

// Day, month and hour have no leading zero and the clock runs to 12: web on 3 February 2026 at
// 16:05:09 gives "web - (2/3/2026 - 4:05:09 PM)".
QString SnapshotName(const Machine& m, const QDateTime& at) {
    return QStringLiteral("%1 - (%2 - %3)")
        .arg(m.Name, at.toString(QStringLiteral("M/d/yyyy")), at.toString(QStringLiteral("h:mm:ss AP")));
}

QString TakeSnapshot(VirtHost& model, Machine& m) {
    Snapshot snap;
    snap.Id = NewGuid();
    snap.Created = ui::Now();
    snap.Name = SnapshotName(m, snap.Created);
    snap.ParentId = m.CurrentSnapshot;
    // Copied before GrowChildren runs, so the snapshot keeps the paths of the files that are now
    // parents while the machine's own configuration moves on to the children.
    snap.Config = m.Config;
    snap.Saved = m.State != MachineState::Off;
    GrowChildren(model, m.Config, snap.Id);
    m.Snapshots.push_back(std::move(snap));
    // snap has been moved from by now, so the id is read from the stored element.
    m.CurrentSnapshot = m.Snapshots.back().Id;
    return m.CurrentSnapshot;
}

// The pointer leads into m.Snapshots and is good only until that list gains or loses an element.
Snapshot* FindSnapshot(Machine& m, const QString& id) {
    for (Snapshot& s : m.Snapshots)
        if (s.Id.compare(id, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

Machine* NamedMachine(VirtHost& model, const wmi::Variant& ref) {
    if (ref.IsEmptyOrNull()) return nullptr;
    try {
        // The Name key holds the machine's id, not its display name. The first such key decides,
        // and text that does not parse as an object path throws and ends in the null below.
        for (const auto& [key, value] : wmi::ObjectPath(ref.ToString()).Keys())
            if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) {
                Machine* m = model.LocateId(value);
                return m && !m->Planned ? m : nullptr;
            }
    } catch (const wmi::Error&) {
    }
    return nullptr;
}

void RemoveSnapshot(Machine& m, const QString& id, bool tree) {
    const Snapshot* root = FindSnapshot(m, id);
    if (!root) return;
    // Both ids are copied because root points into the list that erase_if rearranges below. The
    // stored spelling of the id also matters: the comparisons with ParentId are case-sensitive,
    // the lookup is not.
    const QString rootId = root->Id;
    const QString parent = root->ParentId;
    QSet<QString> gone{rootId};
    if (tree) {
        // Snapshots are listed in creation order, so a child always follows its parent.
        for (const Snapshot& s : m.Snapshots)
            if (gone.contains(s.ParentId)) gone.insert(s.Id);
    } else {
        // With A, B under A and C under B, removing B alone hangs C under A; removing B as a tree
        // takes C too.
        for (Snapshot& s : m.Snapshots)
            if (s.ParentId == rootId) s.ParentId = parent;
    }
    std::erase_if(m.Snapshots, [&](const Snapshot& s) { return gone.contains(s.Id); });
    // In the tree case above a current C gives way to A. If the removed root had no parent, the
    // machine is left with no current snapshot.
    if (gone.contains(m.CurrentSnapshot)) m.CurrentSnapshot = parent;
}

Verdict CanApplySnapshot(const Machine& m) {
    return m.State == MachineState::Off || m.State == MachineState::Saved ? Verdict::Accepted
                                                                          : Verdict::InvalidState;
}

void ApplySnapshot(VirtHost& model, Machine& m, const QString& id) {
    const Snapshot* snap = FindSnapshot(m, id);
    if (!snap) return;
    const bool saved = snap->Saved;
    m.Config = snap->Config;
    m.CurrentSnapshot = snap->Id;
    // Only the machine's copy of the configuration moves to new children, so the snapshot's files
    // stay as they are and it can be applied again. The id must be new: the snapshot's own id
    // would give the very path that TakeSnapshot created.
    GrowChildren(model, m.Config, NewGuid());
    const MachineState target = saved ? MachineState::Saved : MachineState::Off;
    // A machine already in the target state goes through no transition; otherwise it begins and
    // finishes within this call.
    if (m.State != target) {
        model.BeginTransition(m, target, target, -1);
        model.FinishTransition(m, target);
    }
}

// ---------------------------------------------------------------------------------------------

std::vector<const Machine*> AttachedTo(VirtHost& model, const QString& path) {
    std::vector<const Machine*> list;
    // Both sides are normalized and compared without case, so different spellings of one path
    // match.
    const QString wanted = FileSystem::Normalize(path);
    for (const Machine& m : model.MachineList())
        for (const Disk& d : m.Config.Disks)
            if (!d.Dvd && FileSystem::Normalize(d.Path).compare(wanted, Qt::CaseInsensitive) == 0) {
                // The break lists a machine once even if several of its drives hold the file. The
                // pointers lead to the model's own machines, so use them under the same hold of
                // the lock.
                list.push_back(&m);
                break;
            }
    return list;
}

QStringList ParentChain(VirtHost& model, const QString& path) {
    QStringList chain;
    QString at = path;
    // Stops at the first path the model has no disk for: an unknown path gives an empty list, and
    // a differencing disk whose parent is unknown ends the chain itself.
    while (const VirtualDisk* d = model.LocateDisk(at)) {
        if (chain.contains(d->Path, Qt::CaseInsensitive)) break;  // a loop in a fixture's chain
        chain << d->Path;
        if (d->Type != VirtualDisk::Differencing) break;
        at = d->ParentPath;
    }
    return chain;
}

JobSpec OperationJob(std::int64_t ms, const QString& text, const QString& name) {
    JobSpec job;
    job.ClassName = QStringLiteral("Msvm_ConcreteJob");
    job.DurationMs = ms;
    // Captures copies, so the job can fill its object after the caller's strings are gone.
    job.Fill = [text, name](wmi::ObjectData& o) {
        hostsim::SetValue(o, QStringLiteral("Caption"), text);
        hostsim::SetValue(o, QStringLiteral("Description"), QStringLiteral("%1 '%2'").arg(text, name));
        hostsim::SetValue(o, QStringLiteral("ElementName"), text);
        hostsim::SetValue(o, QStringLiteral("Cancellable"), false);
    };
    return job;
}

void RememberJob(Machine& m, const QString& path) {
    // The newest job goes last and the list holds at most 32, so a 33rd pushes out the oldest.
    m.Jobs.append(path);
    while (m.Jobs.size() > 32) m.Jobs.removeFirst();
}

}  // namespace hostsim::virt::ops
