// The model of a simulated host's virtualization: machines with their configuration, snapshots and
// run-time state, switches and service settings; and the state changes with their timing.
#include "hostsim/virt/Virtualization.h"

#include "hostsim/Computer.h"
#include "hostsim/FileSystem.h"
#include "hostsim/World.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/DateTime.h"

#include <QCryptographicHash>
#include <QUuid>
#include <algorithm>

namespace hostsim::virt {

namespace {

// Keeps a simulated host's machines, virtual disks, switches and settings in memory, and moves
// machines between states as the clock passes their due ticks. Methods such as AddMachine() take
// Lock(), which picks the mutex and runs Refresh(), so overdue transitions are finished before
// anything is read or changed. State changes go through Enter(), which keeps uptime, process id,
// serial and change time in step. BeginTransition() puts a machine in a passing state with a due
// tick; FinishTransition() or AbandonTransition() ends it. Ids the caller leaves out are derived
// from names, so building the same host again gives the same ids.
const QUuid& GuidSpace() {
    static const QUuid space(QStringLiteral("{6f1d0c3a-58b2-4c7e-9a41-2d63e8b0f5a7}"));
    return space;
}

// Braces go only as a pair, so "{ab12}" and "ab12" both become "AB12". Whether the text is a GUID
// at all is IsGuid's question.
QString NormalizeGuid(const QString& text) {
    QString s = text.trimmed();
    if (s.startsWith(QLatin1Char('{')) && s.endsWith(QLatin1Char('}'))) s = s.mid(1, s.size() - 2);
    return s.toUpper();
}

// Braces are taken off and put back, so text with or without them passes; QUuid gives a null id
// for text it cannot read.
bool IsGuid(const QString& text) {
    return !QUuid::fromString(QStringLiteral("{%1}").arg(NormalizeGuid(text))).isNull();
}

// A machine's id as the model keeps it: a GUID in upper case without braces; any other text (a
// doctored host's) as it was given.
QString MachineIdOf(const QString& text) {
    return IsGuid(text) ? NormalizeGuid(text) : text;
}

// The second comparison finds ids that are not GUIDs: they are stored as given, and the
// upper-cased form of "vm-a" would miss them.
bool SameId(const QString& id, const QString& asked) {
    return id == NormalizeGuid(asked) || id == asked;
}

// Starting counts as not on, while the passing states of a machine that already runs count as on.
// Uptime therefore stays 0 during a start.
bool IsOn(MachineState s) {
    return s != MachineState::Off && s != MachineState::Saved && s != MachineState::Starting;
}

// The id and serial decide the number, so the same history gives the same process id. Two hash
// bytes make v: 0x1234 is 4660, which gives 1000 + 4660 * 4 = 19640. The result lies between 1000
// and 240996.
quint32 WorkerProcessId(const QString& id, quint64 serial) {
    const QByteArray h =
        QCryptographicHash::hash((id + QString::number(serial)).toUtf8(), QCryptographicHash::Sha1);
    const quint32 v = (static_cast<quint8>(h[0]) << 8) | static_cast<quint8>(h[1]);
    return 1000 + (v % 60000) * 4;  // process ids are multiples of four
}

// Every access to FDisks must build its key here, or a path written in another case would miss its
// record.
QString DiskKey(const QString& path) {
    return FileSystem::Normalize(path).toLower();
}

// Six fixed digits and three hash bytes in hex make the twelve digits of an address. The same seed
// gives the same address again.
QString DerivedMac(const QString& seed) {
    const QByteArray h = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral("00155D%1").arg(QString::fromLatin1(h.left(3).toHex()).toUpper());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool IsStable(MachineState state) {
    // The remaining states are passing ones: AddMachine refuses them as a starting point, and
    // BeginTransition does not record them as the state to fall back to.
    return state == MachineState::Off || state == MachineState::Running || state == MachineState::Paused ||
           state == MachineState::Saved;
}

QString StateName(MachineState state) {
    switch (state) {
        case MachineState::Off:
            return QStringLiteral("off");
        case MachineState::Running:
            return QStringLiteral("running");
        case MachineState::Paused:
            return QStringLiteral("paused");
        case MachineState::Saved:
            return QStringLiteral("saved");
        case MachineState::Starting:
            return QStringLiteral("starting");
        case MachineState::Stopping:
            return QStringLiteral("stopping");
        case MachineState::Saving:
            return QStringLiteral("saving");
        case MachineState::Pausing:
            return QStringLiteral("pausing");
        case MachineState::Resuming:
            return QStringLiteral("resuming");
        case MachineState::Snapshotting:
            return QStringLiteral("snapshotting");
    }
    return QStringLiteral("off");
}

// Only the four stable states can be read back: " Running " gives Running, but "starting" gives
// nullopt although StateName writes it.
std::optional<MachineState> StateFromName(const QString& name) {
    for (MachineState s :
         {MachineState::Off, MachineState::Running, MachineState::Paused, MachineState::Saved})
        if (StateName(s).compare(name.trimmed(), Qt::CaseInsensitive) == 0) return s;
    return std::nullopt;
}

// The generation here is that of the WMI namespace, not the machine's own. A paused machine reads
// 32768 in the first and 9 in the second, while Saving, Pausing and Resuming have one code for
// both.
quint16 EnabledStateCode(MachineState state, int generation) {
    const bool v1 = generation == 1;
    switch (state) {
        case MachineState::Running:
            return 2;
        case MachineState::Off:
            return 3;
        case MachineState::Paused:
            return v1 ? 32768 : 9;
        case MachineState::Saved:
            return v1 ? 32769 : 6;
        case MachineState::Starting:
            return v1 ? 32770 : 10;
        case MachineState::Snapshotting:
            // In the second generation a snapshot in progress reads the same as Running, so the
            // code alone does not tell the two apart.
            return v1 ? 32771 : 2;
        case MachineState::Saving:
            return 32773;
        case MachineState::Stopping:
            return v1 ? 32774 : 4;
        case MachineState::Pausing:
            return 32776;
        case MachineState::Resuming:
            return 32777;
    }
    return 0;
}

// Level 601 gives the first namespace only, 602 both, and 603 or later only the second. Below 600
// the list is empty and Serves() is false for either. The higher generation stands last, which
// AddMachine relies on when it picks a disk extension.
std::vector<int> GenerationsForOs(int osLevel) {
    if (osLevel < 600) return {};
    if (osLevel < 602) return {1};
    if (osLevel == 602) return {1, 2};
    return {2};
}

QString NamespaceOf(int generation) {
    return generation == 1 ? QStringLiteral("root\\virtualization")
                           : QStringLiteral("root\\virtualization\\v2");
}

// A version 5 UUID is a hash of the namespace GUID and the text, so equal text gives an equal id.
// Case is dropped first: "HOST\Web" and "host\web" share one id. Changing GuidSpace() or a seed
// text changes the ids derived from it.
QString DerivedGuid(const QString& text) {
    return QUuid::createUuidV5(GuidSpace(), text.toLower()).toString(QUuid::WithoutBraces).toUpper();
}

// The extension alone decides the format; the disk's type and contents are not looked at.
bool IsVhdx(const QString& path) {
    return path.endsWith(QLatin1String(".vhdx"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".avhdx"), Qt::CaseInsensitive);
}

// A fixed VHD of 1 GiB takes 1073741824 + 512 = 1073742336 bytes, and a fixed VHDX of that size 4
// MiB more than the disk. A dynamic VHD starts at 65536 bytes whatever its maximum.
quint64 DefaultFileSize(const VirtualDisk& disk) {
    // A fixed disk holds every block plus its footer (VHD) or metadata region (VHDX); a dynamic
    // or differencing disk starts with its headers and block table only.
    const bool vhdx = IsVhdx(disk.Path);
    if (disk.Type == VirtualDisk::Fixed) return disk.MaxInternalSize + (vhdx ? 4ull << 20 : 512);
    return vhdx ? 4ull << 20 : 64ull << 10;
}

// UptimeMs holds the finished stretches of running and RunningSinceTick the start of the present
// one. With 4000 ms banked and a start at tick 1000, tick 7000 gives 10000. A paused machine has
// no open stretch and reports the banked figure; one that is off, saved or starting reports 0.
std::int64_t Machine::OnTimeMs(std::int64_t nowTick) const {
    if (RunningSinceTick >= 0) return UptimeMs + std::max<std::int64_t>(0, nowTick - RunningSinceTick);
    return IsOn(State) ? UptimeMs : 0;
}

// ---------------------------------------------------------------------------------------------
// VirtHost

VirtHost::VirtHost(const std::shared_ptr<Computer>& computer, std::vector<int> generations)
    : FComputer(computer), FGenerations(std::move(generations)) {}

bool VirtHost::Serves(int generation) const {
    return std::find(FGenerations.begin(), FGenerations.end(), generation) != FGenerations.end();
}

// Uses the computer's mutex while the computer exists, so the model and the computer change under
// one lock, and the host's own mutex otherwise. The mutex must be recursive: Refresh takes it
// again, and public methods call each other while holding it.
std::unique_lock<std::recursive_mutex> VirtHost::Lock() const {
    std::unique_lock<std::recursive_mutex> lock;
    if (auto c = FComputer.lock())
        lock = std::unique_lock(c->Mutex());
    else
        lock = std::unique_lock(FOwnMutex);
    // Time is caught up here, even for const readers, so nobody who locks sees a machine whose
    // transition is already due.
    const_cast<VirtHost*>(this)->Refresh();
    return lock;
}

void VirtHost::Refresh() {
    // Lock() calls this with the lock held; a direct call takes it (recursive) for itself.
    std::unique_lock<std::recursive_mutex> lock;
    if (auto c = FComputer.lock())
        lock = std::unique_lock(c->Mutex());
    else
        lock = std::unique_lock(FOwnMutex);
    const std::int64_t now = ui::TickCount();
    for (Machine& m : FMachines) {
        // Nothing in the model fires on its own: a due transition ends at the first Refresh after
        // its tick, and the change time is that of this call. A due tick below 0 means none is
        // pending.
        if (m.TransitionDueTick >= 0 && now >= m.TransitionDueTick) FinishTransition(m, m.TransitionTo);
        // Each side of a relationship ends its own initial replication at the same tick.
        Replication& r = m.Replication;
        if (r.InitialDueTick >= 0 && now >= r.InitialDueTick) {
            // The tick is cleared whatever the state, so this step runs once. A replication that
            // has left state 2 in the meantime keeps its state.
            r.InitialDueTick = -1;
            if (r.State == 2) {
                r.State = 3;
                r.LastReplication = ui::Now();
            }
        }
    }
}

// Ids are tried over the whole list before names, so a machine named like another's id cannot hide
// that one. Names need not be unique; the first match wins. The pointer leads into FMachines and
// is good only until a machine is added or removed, so the caller must hold the lock.
Machine* VirtHost::Locate(const QString& nameOrId) {
    for (Machine& m : FMachines)
        if (SameId(m.Id, nameOrId)) return &m;
    for (Machine& m : FMachines)
        if (m.Name.compare(nameOrId, Qt::CaseInsensitive) == 0) return &m;
    return nullptr;
}

// For callers that hold a real id: a machine that merely has this text as its name is not found.
Machine* VirtHost::LocateId(const QString& id) {
    for (Machine& m : FMachines)
        if (SameId(m.Id, id)) return &m;
    return nullptr;
}

// The one place that changes a state together with the figures that depend on it. It leaves the
// transition fields alone, so callers set or clear the due tick themselves. The old state must be
// read before it is overwritten, because the process id depends on whether the machine was on.
void VirtHost::Enter(Machine& m, MachineState state) {
    const std::int64_t now = ui::TickCount();
    const bool wasOn = IsOn(m.State);
    // Leaving Running banks the open stretch. This comes before the reset below, which then clears
    // the total for a machine going off, saved or starting.
    if (m.RunningSinceTick >= 0 && state != MachineState::Running) {
        m.UptimeMs += std::max<std::int64_t>(0, now - m.RunningSinceTick);
        m.RunningSinceTick = -1;
    }
    if (!IsOn(state)) m.UptimeMs = 0;
    if (state == MachineState::Running && m.RunningSinceTick < 0) m.RunningSinceTick = now;
    ++m.Serial;
    // The process id is made on entering Starting and kept into Running, since it is no longer 0
    // by then. Pausing and resuming keep it too; Off and Saved drop it, and the raised serial
    // feeds a new one next time.
    if (state == MachineState::Off || state == MachineState::Saved)
        m.ProcessId = 0;
    else if (!wasOn && m.ProcessId == 0)
        m.ProcessId = WorkerProcessId(m.Id, m.Serial);
    m.State = state;
    m.LastStateChange = ui::Now();
}

// Lock() first finishes a transition that is already due, so the state read below is up to date.
// The returned serial stops matching the machine's as soon as another state change happens.
quint64 VirtHost::BeginTransition(Machine& m, MachineState transitional, MachineState target,
                                  std::int64_t dueTick) {
    auto lock = Lock();
    // A transition begun in the middle of another keeps the older fallback: Running, then Saving,
    // then Stopping still falls back to Running.
    m.TransitionFrom = IsStable(m.State) ? m.State : m.TransitionFrom;
    m.TransitionTo = target;
    Enter(m, transitional);
    m.TransitionDueTick = dueTick;
    return m.Serial;
}

// The due tick is cleared so that the next Refresh does not finish the same transition again.
void VirtHost::FinishTransition(Machine& m, MachineState target) {
    m.TransitionDueTick = -1;
    Enter(m, target);
}

// Goes back to the last stable state. Uptime banked on the way out survives if every state passed
// counts as on, so a failed save of a running machine goes on counting.
void VirtHost::AbandonTransition(Machine& m) {
    m.TransitionDueTick = -1;
    Enter(m, m.TransitionFrom);
}

// Fills every gap in the spec with a derived or default value and appends the machine last, so a
// spec that is refused never reaches FMachines. Returns the id under which the machine is kept.
QString VirtHost::AddMachine(const MachineSpec& spec) {
    // Taken before the lock: locals are destroyed in reverse order, so the computer whose mutex is
    // held is still there when the lock lets go.
    auto computer = FComputer.lock();
    auto lock = Lock();
    if (spec.Name.trimmed().isEmpty()) throw WorldError(QStringLiteral("a machine needs a name"));
    if (!IsStable(spec.State))
        throw WorldError(
            QStringLiteral("machine \"%1\": the state must be off, running, paused or saved").arg(spec.Name));
    if (spec.Generation != 1 && spec.Generation != 2)
        throw WorldError(QStringLiteral("machine \"%1\": the generation must be 1 or 2").arg(spec.Name));
    // Here the generation is the machine's own, not the namespace's. Without a computer there is
    // no OS level to test and the check is skipped.
    if (spec.Generation == 2 && computer && computer->OsLevel() < 603)
        throw WorldError(
            QStringLiteral("machine \"%1\": generation 2 machines need Windows Server 2012 R2 (6.3) or later")
                .arg(spec.Name));
    const QString hostName = computer ? computer->Name() : QString();
    Machine m;
    if (!spec.Id.isEmpty()) {
        m.Id = MachineIdOf(spec.Id);
    } else {
        // The computer's name is part of the seed, so machines of the same name on two hosts get
        // different ids. On one host "Web" and "web" derive the same id, and the second is refused
        // below.
        m.Id = DerivedGuid(hostName + QLatin1Char('\\') + spec.Name);
    }
    for (const Machine& other : FMachines)
        if (other.Id == m.Id)
            throw WorldError(QStringLiteral("machine \"%1\": id %2 is taken").arg(spec.Name, m.Id));
    m.Name = spec.Name;
    m.Generation = spec.Generation;
    m.Config = spec.Config;
    m.GuestOs = spec.GuestOs;
    m.IntegrationServices = spec.IntegrationServices;
    // Heartbeat and shutdown default to on, but neither can be on without the integration
    // services.
    m.Heartbeat = spec.IntegrationServices && spec.Heartbeat.value_or(true);
    m.Shutdown = spec.IntegrationServices && spec.Shutdown.value_or(true);
    m.Planned = spec.Planned;
    m.Created = spec.Created.isValid() ? spec.Created : ui::Now().addDays(-1);
    m.LastStateChange = ui::Now();
    m.DataRoot = spec.DataRoot.isEmpty() ? FSettings.DefaultExternalDataRoot : spec.DataRoot;
    m.Replication = spec.Replication;
    for (std::size_t i = 0; i < m.Replication.RecoveryPoints.size(); ++i) {
        RecoveryPoint& p = m.Replication.RecoveryPoints[i];
        p.Id =
            p.Id.isEmpty() ? DerivedGuid(m.Id + QStringLiteral("/recovery/%1").arg(i)) : NormalizeGuid(p.Id);
        // Points without a time are spread one hour apart from the machine's creation: the first
        // at one hour, the second at two.
        if (!p.Created.isValid()) p.Created = m.Created.addSecs(3600 * static_cast<qint64>(i + 1));
        if (p.Name.isEmpty())
            p.Name = QStringLiteral("%1 - Standard Replica - (%2)")
                         .arg(m.Name, p.Created.toString(QStringLiteral("M/d/yyyy - h:mm:ss AP")));
    }
    m.AutomaticStartupAction = spec.AutomaticStartupAction;
    m.AutomaticShutdownAction = spec.AutomaticShutdownAction;
    m.AutomaticRecoveryAction = spec.AutomaticRecoveryAction;
    m.AutomaticStartupDelaySeconds = spec.AutomaticStartupDelaySeconds;
    if (!spec.TestReplicaOf.isEmpty()) {
        m.Replication.TestReplicaOf = spec.TestReplicaOf;
        // Mode 0 becomes 3 for a test replica; a mode the spec has set stands.
        if (m.Replication.Mode == 0) m.Replication.Mode = 3;
    }
    if (m.Config.BiosGuid.isEmpty()) m.Config.BiosGuid = DerivedGuid(m.Id + QStringLiteral("/bios"));
    if (m.Config.SerialNumber.isEmpty()) {
        const QString digits = DerivedGuid(m.Id + QStringLiteral("/serial")).remove(QLatin1Char('-'));
        QString serial;
        // Each hex character becomes a decimal digit by its character code: "3" is 51 and gives 1,
        // "A" is 65 and gives 5. Of the 32 digits the first 26 are used, in six groups of four and
        // one of two.
        for (QChar c : digits) serial += QString::number(c.unicode() % 10);
        m.Config.SerialNumber = serial.left(4) + QLatin1Char('-') + serial.mid(4, 4) + QLatin1Char('-') +
                                serial.mid(8, 4) + QLatin1Char('-') + serial.mid(12, 4) + QLatin1Char('-') +
                                serial.mid(16, 4) + QLatin1Char('-') + serial.mid(20, 4) + QLatin1Char('-') +
                                serial.mid(24, 2);
    }
    if (m.Config.AssetTag.isEmpty())
        m.Config.AssetTag = DerivedGuid(m.Id + QStringLiteral("/asset")).left(14);

    // Disks: every one gets a place on a controller, and its file on the computer.
    int ideNext = 0, scsiNext = 0;
    // The last generation served decides for first-generation machines: a host that serves the
    // second namespace gets .vhdx by default, one with only the first gets .vhd.
    const QString extension =
        m.Generation == 2 || FGenerations.back() == 2 ? QStringLiteral(".vhdx") : QStringLiteral(".vhd");
    for (std::size_t i = 0; i < m.Config.Disks.size(); ++i) {
        Disk& d = m.Config.Disks[i];
        QString controller = d.Controller.toLower();
        if (controller.isEmpty())
            controller = m.Generation == 1 && ideNext < 4 ? QStringLiteral("ide") : QStringLiteral("scsi");
        if (controller != QLatin1String("ide") && controller != QLatin1String("scsi"))
            throw WorldError(QStringLiteral("machine \"%1\": disk %2: the controller must be ide or scsi")
                                 .arg(spec.Name)
                                 .arg(i));
        if (controller == QLatin1String("ide") && m.Generation == 2)
            throw WorldError(QStringLiteral("machine \"%1\": a generation 2 machine has no IDE controller")
                                 .arg(spec.Name));
        d.Controller = controller;
        int& next = controller == QLatin1String("ide") ? ideNext : scsiNext;
        // One missing figure replaces both, because a number and a location only make sense as a
        // pair.
        if (d.ControllerNumber < 0 || d.Location < 0) {
            const int perController = controller == QLatin1String("ide") ? 2 : 64;
            d.ControllerNumber = next / perController;
            d.Location = next % perController;
        }
        // Moves past the place just used. An explicit IDE 1:0 is slot 2, so the next automatic
        // disk goes to slot 3, which is 1:1; gaps left before it are not filled.
        next = std::max(next,
                        d.ControllerNumber * (controller == QLatin1String("ide") ? 2 : 64) + d.Location + 1);
        // The first disk takes the bare machine name, later ones their index: "Web.vhdx", then
        // "Web_1.vhdx". An empty DVD drive keeps its empty path.
        if (d.Path.isEmpty() && !d.Dvd)
            d.Path = FSettings.DefaultVirtualHardDiskPath + QLatin1Char('\\') + m.Name +
                     (i ? QStringLiteral("_%1").arg(i) : QString()) + extension;
        if (computer && !d.Path.isEmpty() && !computer->Files().Exists(d.Path))
            computer->Files().AddFile(d.Path, d.Dvd ? 4ull << 30 : d.SizeBytes, m.Created);
        // A record already under this path is kept, so a differencing disk registered with
        // AddVirtualDisk before the machine does not lose its type and parent.
        if (!d.Dvd && !d.Path.isEmpty() && !FDisks.count(DiskKey(d.Path))) {
            VirtualDisk vhd;
            vhd.Path = d.Path;
            vhd.MaxInternalSize = d.SizeBytes;
            vhd.FileSize = d.SizeBytes;  // the size the disk's file was given
            FDisks[DiskKey(d.Path)] = vhd;
        }
    }
    for (std::size_t i = 0; i < m.Config.Adapters.size(); ++i) {
        Adapter& a = m.Config.Adapters[i];
        if (a.Id.isEmpty())
            a.Id = DerivedGuid(m.Id + QStringLiteral("/adapter/%1").arg(i));
        else
            a.Id = NormalizeGuid(a.Id);
        if (a.Legacy && m.Generation == 2)
            throw WorldError(
                QStringLiteral("machine \"%1\": a generation 2 machine has no legacy network adapter")
                    .arg(spec.Name));
        if (a.Mac.isEmpty()) a.Mac = DerivedMac(m.Id + QString::number(i));
        // Separators go and letters are raised, so "00:15:5d:01:02:03" is kept as "00155D010203".
        a.Mac = a.Mac.remove(QLatin1Char(':')).remove(QLatin1Char('-')).toUpper();
    }

    // Snapshots: the tree depth-first, each a copy of the configuration with its own figures.
    QString current;
    std::function<void(const std::vector<SnapshotSpec>&, const QString&, const QString&)> walk;
    int count = 0;
    // Parents are stored before their children. The place in the tree, such as "/0/1" for the
    // second child of the first root, is part of the seed, so snapshots of the same name still get
    // different ids.
    walk = [&](const std::vector<SnapshotSpec>& list, const QString& parent, const QString& place) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const SnapshotSpec& s = list[i];
            Snapshot snap;
            const QString where = place + QLatin1Char('/') + QString::number(i);
            snap.Id = s.Id.isEmpty() ? DerivedGuid(m.Id + QStringLiteral("/snapshot") + where)
                                     : NormalizeGuid(s.Id);
            snap.Name = s.Name.isEmpty() ? QStringLiteral("%1 - (%2)").arg(m.Name).arg(count + 1) : s.Name;
            snap.ParentId = parent;
            snap.Created = s.Created.isValid() ? s.Created : m.Created.addSecs(3600 * (++count));
            // Only memory, processors and notes can differ from the machine. The copy is taken
            // after disks and adapters are complete, so it holds their final paths and ids.
            snap.Config = m.Config;
            if (s.MemoryMB) snap.Config.MemoryMB = *s.MemoryMB;
            if (s.Processors) snap.Config.Processors = *s.Processors;
            snap.Config.Notes = s.Notes;
            m.Snapshots.push_back(snap);
            if (s.Current) current = snap.Id;
            walk(s.Children, snap.Id, where);
        }
    };
    walk(spec.Snapshots, QString(), QString());
    // Without a snapshot marked current, the running configuration derives from the last one taken.
    m.CurrentSnapshot = current.isEmpty() && !m.Snapshots.empty() ? m.Snapshots.back().Id : current;

    // Starting from Off lets Enter treat a running machine as one that has just come on and give
    // it a process id.
    m.State = MachineState::Off;
    Enter(m, spec.State);
    // Must follow Enter, which opens the running stretch at the present tick. An uptime of 90
    // seconds is banked as 90000 ms, and the live stretch adds to it.
    if (spec.State == MachineState::Running || spec.State == MachineState::Paused)
        m.UptimeMs = std::max<std::int64_t>(0, spec.UptimeSeconds) * 1000;
    m.LastStateChange = ui::Now().addMSecs(-std::max<std::int64_t>(0, spec.UptimeSeconds) * 1000);
    FMachines.push_back(std::move(m));
    return FMachines.back().Id;
}

bool VirtHost::RemoveMachine(const QString& nameOrId) {
    auto lock = Lock();
    Machine* m = Locate(nameOrId);
    if (!m) return false;
    // The id is copied because m points into the vector that the erase is about to shift.
    const QString id = m->Id;
    std::erase_if(FMachines, [&](const Machine& x) { return x.Id == id; });
    return true;
}

// Hands out a copy, which stays valid after the lock is released but does not follow later
// changes.
std::optional<Machine> VirtHost::FindMachine(const QString& nameOrId) const {
    auto lock = Lock();
    if (Machine* m = const_cast<VirtHost*>(this)->Locate(nameOrId)) return *m;
    return std::nullopt;
}

std::vector<Machine> VirtHost::Machines() const {
    auto lock = Lock();
    return FMachines;
}

// The change runs with the lock held on the machine itself. It must not add or remove machines,
// since that would move the one it was given. A state written here skips Enter's bookkeeping;
// SetState does not.
bool VirtHost::Update(const QString& nameOrId, const std::function<void(Machine&)>& change) {
    auto lock = Lock();
    Machine* m = Locate(nameOrId);
    if (!m) return false;
    change(*m);
    return true;
}

bool VirtHost::SetState(const QString& nameOrId, MachineState state) {
    auto lock = Lock();
    Machine* m = Locate(nameOrId);
    if (!m) return false;
    // Drops a pending transition; otherwise a later Refresh would still move the machine to the
    // old target.
    m->TransitionDueTick = -1;
    Enter(*m, state);
    return true;
}

bool VirtHost::SetGuestOs(const QString& nameOrId, const QString& guestOs) {
    return Update(nameOrId, [&](Machine& m) { m.GuestOs = guestOs; });
}

bool VirtHost::SetIntegrationServices(const QString& nameOrId, bool present, bool heartbeat, bool shutdown) {
    return Update(nameOrId, [&](Machine& m) {
        m.IntegrationServices = present;
        m.Heartbeat = present && heartbeat;
        m.Shutdown = present && shutdown;
    });
}

// The new snapshot becomes the current one. An empty parentId makes it a root rather than a child
// of the current snapshot. An unknown machine gives an empty string.
QString VirtHost::AddSnapshot(const QString& nameOrId, const QString& name, const QString& parentId) {
    auto lock = Lock();
    Machine* m = Locate(nameOrId);
    if (!m) return {};
    Snapshot s;
    s.Id = DerivedGuid(m->Id + QStringLiteral("/snapshot/added/%1/%2").arg(m->Snapshots.size()).arg(name));
    s.Name = name;
    s.ParentId = parentId.isEmpty() ? QString() : NormalizeGuid(parentId);
    s.Created = ui::Now();
    s.Config = m->Config;
    m->Snapshots.push_back(s);
    m->CurrentSnapshot = s.Id;
    return s.Id;
}

// Sizes are settled in order, since the default file size may depend on the maximum size, and the
// file and the record then get the same figure. A record already under this path is replaced.
void VirtHost::AddVirtualDisk(const VirtualDisk& disk) {
    auto computer = FComputer.lock();
    auto lock = Lock();
    VirtualDisk d = disk;
    d.Path = FileSystem::Normalize(d.Path);
    // A differencing disk without a size of its own has its parent's.
    if (d.Type == VirtualDisk::Differencing && d.MaxInternalSize == 0)
        if (const VirtualDisk* parent = LocateDisk(d.ParentPath)) d.MaxInternalSize = parent->MaxInternalSize;
    if (d.FileSize == 0) d.FileSize = DefaultFileSize(d);
    if (computer) {
        if (computer->Files().Exists(d.Path))
            computer->Files().Update(d.Path, [&](FileEntry& f) { f.Size = d.FileSize; });
        else
            computer->Files().AddFile(d.Path, d.FileSize);
    }
    FDisks[DiskKey(d.Path)] = d;
}

std::optional<VirtualDisk> VirtHost::FindVirtualDisk(const QString& path) const {
    auto lock = Lock();
    const auto it = FDisks.find(DiskKey(path));
    if (it == FDisks.end()) return std::nullopt;
    return it->second;
}

VirtualDisk* VirtHost::LocateDisk(const QString& path) {
    const auto it = FDisks.find(DiskKey(path));
    return it == FDisks.end() ? nullptr : &it->second;
}

QString VirtHost::AddSwitch(const Switch& sw) {
    auto computer = FComputer.lock();
    auto lock = Lock();
    if (sw.Name.trimmed().isEmpty()) throw WorldError(QStringLiteral("a switch needs a name"));
    Switch s = sw;
    s.Id =
        s.Id.isEmpty()
            ? DerivedGuid((computer ? computer->Name() : QString()) + QStringLiteral("\\switch\\") + s.Name)
            : NormalizeGuid(s.Id);
    if (!s.IsExternal() && !s.Adapter.isEmpty())
        throw WorldError(QStringLiteral("switch \"%1\": only an external switch has an adapter").arg(s.Name));
    // An external switch without an adapter takes the computer's first one, by its description;
    // with no adapters the field stays empty.
    if (s.IsExternal() && s.Adapter.isEmpty() && computer) {
        const auto adapters = computer->Info().Adapters;
        if (!adapters.empty()) s.Adapter = adapters.front().Description;
    }
    for (const Switch& other : FSwitches)
        if (other.Id == s.Id)
            throw WorldError(QStringLiteral("switch \"%1\": id %2 is taken").arg(s.Name, s.Id));
    FSwitches.push_back(s);
    return s.Id;
}

std::vector<Switch> VirtHost::Switches() const {
    auto lock = Lock();
    return FSwitches;
}

// Id and name are tested together on each switch, so the first switch matching either one wins,
// unlike Locate, where ids go first.
std::optional<Switch> VirtHost::FindSwitch(const QString& nameOrId) const {
    auto lock = Lock();
    const QString id = NormalizeGuid(nameOrId);
    for (const Switch& s : FSwitches)
        if (s.Id == id || s.Name.compare(nameOrId, Qt::CaseInsensitive) == 0) return s;
    return std::nullopt;
}

ServiceSettings VirtHost::Settings() const {
    auto lock = Lock();
    return FSettings;
}

// New default folders reach only machines added later; existing ones already hold their own copies
// of the paths.
void VirtHost::UpdateSettings(const std::function<void(ServiceSettings&)>& change) {
    auto lock = Lock();
    change(FSettings);
}

void VirtHost::SetTransitionMs(std::int64_t ms) {
    auto lock = Lock();
    FTransitionMs = ms;
}

// Remembers converted texts by their wall-clock reading in milliseconds, so repeated queries skip
// the conversion. An invalid time gives an empty string, and a time with any other kind of offset
// is converted anew on each call.
QString VirtHost::CimTime(const QDateTime& t) const {
    if (!t.isValid()) return QString();
    const Qt::TimeSpec kind = t.timeSpec();
    if (kind != Qt::LocalTime && kind != Qt::UTC) return wmi::LocalToCimDateTime(t);
    // date() and time() read a local time's own fields, without asking for its offset.
    const qint64 wall = t.date().toJulianDay() * 86400000 + t.time().msecsSinceStartOfDay();
    std::vector<TimeText>& slot = FTimeTexts[wall];
    // One wall-clock reading can stand for several instants: a UTC and a local time, or the hour
    // that repeats when clocks go back. Both the kind and the instant must therefore match.
    for (const TimeText& known : slot)
        if (known.Of.timeSpec() == kind && known.Of == t) return known.Text;
    if (FTimeTexts.size() > 4096) {  // a long run leaves stale state-change times behind
        // Clearing also destroys the slot referred to above, so the call starts over; the second
        // pass finds a nearly empty table and stores its text.
        FTimeTexts.clear();
        return CimTime(t);
    }
    const QString text = wmi::LocalToCimDateTime(t);
    slot.push_back({t, text});
    return text;
}

// A negative setting means the caller's default applies, while 0 is a real setting and makes
// operations finish at once.
std::int64_t VirtHost::TransitionMs(std::int64_t byDefault) const {
    auto lock = Lock();
    return FTransitionMs >= 0 ? FTransitionMs : byDefault;
}

}  // namespace hostsim::virt
