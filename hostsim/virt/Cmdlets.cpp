// The Hyper-V cmdlets of the simulated hosts' PowerShell: Get-VM, Set-VMMemory, Checkpoint-VM,
// Get-VMSnapshot (snapshots and recovery points), Remove-VMSnapshot and Restore-VMSnapshot, acting on the
// host's model by the same rules as the management service (Operations.h). The snapshot cmdlets do their work
// through a job of the second generation's namespace, as the platform's do, and return once it is done.
#include "hostsim/virt/Operations.h"

#include "hostsim/Computer.h"
#include "hostsim/PowerShell.h"

#include "platform/ui/Clock.h"

#include <mutex>

namespace hostsim::virt {

namespace {

using ps::Invocation;
using ps::ParamSpec;
using ps::ParamType;
using ps::Value;

// A 64-bit constant, so products with it are computed in 64 bits: 4096 * MB is 4294967296, more
// than a 32-bit integer holds.
constexpr qint64 MB = 1 << 20;

// The text of a state for the State property; the refusals lower its case to put it inside a
// sentence. The switch has no default, so a value outside the listed states falls out of it and
// reads "Other".
QString StateText(MachineState state) {
    switch (state) {
        case MachineState::Off:
            return QStringLiteral("Off");
        case MachineState::Running:
            return QStringLiteral("Running");
        case MachineState::Paused:
            return QStringLiteral("Paused");
        case MachineState::Saved:
            return QStringLiteral("Saved");
        case MachineState::Starting:
            return QStringLiteral("Starting");
        case MachineState::Stopping:
            return QStringLiteral("Stopping");
        case MachineState::Saving:
            return QStringLiteral("Saving");
        case MachineState::Pausing:
            return QStringLiteral("Pausing");
        case MachineState::Resuming:
            return QStringLiteral("Resuming");
        // A machine whose snapshot is being taken reads as Running, so a script that polls State
        // sees no change of state during a checkpoint.
        case MachineState::Snapshotting:
            return QStringLiteral("Running");
    }
    return QStringLiteral("Other");
}

// Builds the object from the machine's values at the moment of the call. Id matters beyond
// display: when the object is piped on as VM, MachinesNamed reads that property back to find the
// machine again.
Value VmObject(const Computer& host, const Machine& m) {
    auto o = std::make_shared<ps::PsObject>();
    o->TypeName = QStringLiteral("Microsoft.HyperV.PowerShell.VirtualMachine");
    o->Set(QStringLiteral("Name"), m.Name);
    o->Set(QStringLiteral("Id"), m.Id);
    o->Set(QStringLiteral("VMId"), m.Id);
    o->Set(QStringLiteral("VMName"), m.Name);
    o->Set(QStringLiteral("State"), StateText(m.State));
    o->Set(QStringLiteral("ComputerName"), host.Name());
    o->Set(QStringLiteral("Generation"), m.Generation);
    o->Set(QStringLiteral("ProcessorCount"), m.Config.Processors);
    o->Set(QStringLiteral("DynamicMemoryEnabled"), m.Config.DynamicMemory);
    // The model counts memory in megabytes and the cmdlets in bytes. The cast comes before the
    // multiplication so that it is done in signed 64 bits: 2048 becomes 2147483648, one more than
    // a signed 32-bit integer can hold.
    o->Set(QStringLiteral("MemoryStartup"), static_cast<qint64>(m.Config.MemoryMB) * MB);
    o->Set(QStringLiteral("MemoryMinimum"), static_cast<qint64>(m.Config.MinimumMemoryMB) * MB);
    o->Set(QStringLiteral("MemoryMaximum"), static_cast<qint64>(m.Config.MaximumMemoryMB) * MB);
    o->Set(QStringLiteral("ParentSnapshotId"), m.CurrentSnapshot);
    o->Set(QStringLiteral("Notes"), m.Config.Notes);
    // Only this display text carries the id in lower case; the Id and VMId properties keep the
    // model's spelling.
    o->Text = QStringLiteral("VirtualMachine (Name = '%1') [Id = '%2']").arg(m.Name, m.Id.toLower());
    return Value::Object(o);
}

// Id and VMId together are the handle of a snapshot: OnSnapshot reads both back from the piped
// object, so removing or renaming either property breaks Remove-VMSnapshot and Restore-VMSnapshot.
Value SnapshotObject(const Computer& host, const Machine& m, const Snapshot& snap) {
    auto o = std::make_shared<ps::PsObject>();
    o->TypeName = QStringLiteral("Microsoft.HyperV.PowerShell.VMSnapshot");
    o->Set(QStringLiteral("Name"), snap.Name);
    o->Set(QStringLiteral("Id"), snap.Id);  // the snapshot setting's ConfigurationID
    o->Set(QStringLiteral("VMName"), m.Name);
    o->Set(QStringLiteral("VMId"), m.Id);
    o->Set(QStringLiteral("ParentSnapshotId"), snap.ParentId);
    // The model keeps only the parent's id, so its name is looked up among the machine's own
    // snapshots. It stays empty when none of them has that id, as for a snapshot without a parent.
    QString parentName;
    for (const Snapshot& other : m.Snapshots)
        if (other.Id == snap.ParentId) parentName = other.Name;
    o->Set(QStringLiteral("ParentSnapshotName"), parentName);
    o->Set(QStringLiteral("SnapshotType"), QStringLiteral("Standard"));
    o->Set(QStringLiteral("CreationTime"), snap.Created.toString(QStringLiteral("M/d/yyyy h:mm:ss AP")));
    o->Set(QStringLiteral("ComputerName"), host.Name());
    o->Text = QStringLiteral("VMSnapshot (Name = '%1') [VM = '%2']").arg(snap.Name, m.Name);
    return Value::Object(o);
}

// A replica's recovery point, as Get-VMSnapshot writes it: a snapshot of the replica kind.
Value RecoveryPointObject(const Computer& host, const Machine& m, const RecoveryPoint& point) {
    // A temporary snapshot lends the recovery point the shape SnapshotObject expects. ParentId is
    // not filled in, since a recovery point brings no parent with it here.
    Snapshot snap;
    snap.Id = point.Id;
    snap.Name = point.Name;
    snap.Created = point.Created;
    const Value v = SnapshotObject(host, m, snap);
    // The kind is set after the object is built, because SnapshotObject writes Standard for
    // whatever it is given.
    v.ObjectPtr()->Set(QStringLiteral("SnapshotType"), QStringLiteral("Replica"));
    return v;
}

// A property of a pipeline object (a VM's or snapshot's), as text.
QString PropertyOf(const Value& v, const char* name) {
    // A value that is not an object, or an object without the property, gives an empty string and
    // no error. Callers then look up an empty id and treat the outcome like any other lookup.
    if (auto o = v.ObjectPtr())
        if (const Value* p = o->Find(QLatin1String(name))) return p->ToText();
    return {};
}

// The machines a call names: the pipeline's VM, -VMName / -Name, else (Get-VM) every one.
std::vector<QString> MachinesNamed(Invocation& call, VirtHost& model, const char* nameParam,
                                   bool allByDefault) {
    // Ids are returned and not pointers, because the lock ends inside this function. Callers
    // locate each machine again and skip one that has gone in the meantime.
    std::vector<QString> ids;
    QStringList missing;  // written once the model is unlocked
    {
        auto lock = model.Lock();
        // The first parameter present decides and the later ones are not looked at: VM, then Id,
        // then the name parameter, then the default. Planned machines are left out on each of
        // these paths.
        if (call.Has(QStringLiteral("VM"))) {
            // A piped VM that is no longer in the model is passed over silently, while an unknown
            // id or name is reported as an error below.
            for (const Value& vm : call.Get(QStringLiteral("VM")).Enumerate())
                if (const Machine* m = model.LocateId(PropertyOf(vm, "Id")); m && !m->Planned)
                    ids.push_back(m->Id);
        } else if (call.Has(QStringLiteral("Id"))) {
            const QString id = call.Text(QStringLiteral("Id"));
            if (const Machine* m = model.LocateId(id); m && !m->Planned)
                ids.push_back(m->Id);
            else
                missing << QStringLiteral("ID %1").arg(id);
        } else if (call.Has(QLatin1String(nameParam))) {
            // Names are compared whole and without regard to case; a pattern character has no
            // special meaning. Machines may share a name, so one name can add several ids, and a
            // name given twice adds its machines twice.
            for (const Value& name : call.Get(QLatin1String(nameParam)).Enumerate()) {
                bool found = false;
                for (const Machine& m : model.MachineList())
                    if (!m.Planned && m.Name.compare(name.ToText(), Qt::CaseInsensitive) == 0) {
                        ids.push_back(m.Id);
                        found = true;
                    }
                if (!found) missing << QStringLiteral("name '%1'").arg(name.ToText());
            }
        } else if (allByDefault) {
            for (const Machine& m : model.MachineList())
                if (!m.Planned) ids.push_back(m.Id);
        }
    }
    // The error id carries the cmdlet's name without its hyphen, so Get-VM gives "GetVM". The name
    // is copied first because remove edits the string it is called on.
    for (const QString& what : missing)
        call.WriteError(QStringLiteral("Hyper-V was unable to find a virtual machine with %1.").arg(what),
                        QStringLiteral("InvalidParameter,Microsoft.HyperV.PowerShell.Commands.%1")
                            .arg(QString(call.Name).remove(QLatin1Char('-'))),
                        QStringLiteral("InvalidArgument"));
    return ids;
}

// A snapshot change made at once and reported by a job of the second generation's namespace; the
// cmdlet returns when the job is done.
void RunAsJob(Invocation& call, VirtHost& model, const QString& machineId, const QString& text,
              const ops::Saved& before) {
    // The change is already in the model when this runs. With a transition time of zero or less
    // there is nothing to wait for, so no job is made and the change simply stands.
    const std::int64_t ms = model.TransitionMs(1500);
    if (ms <= 0) return;
    QString name;
    {
        // The lock is held just long enough to copy the name, which stays empty if the machine has
        // gone. It is released before StartJob and taken again afterwards to record the job.
        auto lock = model.Lock();
        if (const Machine* m = model.LocateId(machineId)) name = m->Name;
    }
    JobSpec job = ops::OperationJob(ms, text, name);
    job.Namespace = NamespaceOf(2);
    // The job holds the model weakly, so a job still waiting does not keep the model alive; if the
    // model has gone by then, the failure handler does nothing.
    const std::weak_ptr<VirtHost> weak = model.shared_from_this();
    // Since the change came first, a failing job has to undo it: the machine is found again by id
    // and put back to the state kept before the change. The kept state is captured by copy because
    // the caller's variable is gone once the cmdlet returns.
    job.OnFailed = [weak, machineId, before] {
        if (auto m = weak.lock()) {
            auto lock = m->Lock();
            if (Machine* mm = m->LocateId(machineId)) ops::Restore(*mm, before);
        }
    };
    const QString path = StartJob(*call.Host, job);
    {
        auto lock = model.Lock();
        if (Machine* m = model.LocateId(machineId)) ops::RememberJob(*m, path);
    }
    // Waits one millisecond beyond the job's length, 1501 for a job of 1500, so that the job is
    // due when the pending jobs are run. If the sleep reports false, the cmdlet leaves without
    // running them.
    if (!call.Sleep(ms + 1)) return;
    call.Host->RunPendingJobs();
}

// ---------------------------------------------------------------------------------------------

void GetVM(Invocation& call) {
    // Errors for names or ids not found come out before the first machine, since MachinesNamed
    // writes them before it returns. A machine removed between the two lookups is left out.
    auto model = ops::CmdletModel(call);
    for (const QString& id : MachinesNamed(call, *model, "Name", true))
        if (const auto m = model->FindMachine(id)) call.Write(VmObject(*call.Host, *m));
}

// An error found under the model's lock, written once it is unlocked.
struct Refusal {
    QString Message, ErrorId, Category;
    // An empty message stands for "no refusal", so a default Refusal means the change was
    // accepted, and a real one must have a message or it would be taken for success.
    explicit operator bool() const { return !Message.isEmpty(); }
};
// Joins the kind with the cmdlet's name to form the error id: InvalidState from Checkpoint-VM
// becomes "InvalidState,Microsoft.HyperV.PowerShell.Commands.CheckpointVM".
Refusal Refuse(const Invocation& call, const QString& message, const char* kind, const char* category) {
    return {message,
            QStringLiteral("%1,Microsoft.HyperV.PowerShell.Commands.%2")
                .arg(QLatin1String(kind), QString(call.Name).remove(QLatin1Char('-'))),
            QLatin1String(category)};
}

// Memory as the platform's Set-VMMemory changes it: by the same rules as the management service,
// a refusal ending the statement.
void SetVMMemory(Invocation& call) {
    auto model = ops::CmdletModel(call);
    // Reads one size parameter and turns bytes into megabytes, leaving the target alone when the
    // parameter is absent. 1073741824 gives 1024; 1500000 is refused, since dividing it by 1048576
    // leaves a remainder of 451424.
    const auto megabytes = [&](const char* param, quint64& into) {
        if (!call.Has(QLatin1String(param))) return;
        const qint64 bytes = call.Get(QLatin1String(param)).Integer();
        if (bytes <= 0 || bytes % MB != 0)
            call.Fail(QStringLiteral("Cannot validate argument on parameter '%1'. The memory size must be a "
                                     "positive whole number of megabytes.")
                          .arg(QLatin1String(param)),
                      QStringLiteral("ParameterArgumentValidationError"), QStringLiteral("InvalidData"));
        into = static_cast<quint64>(bytes / MB);
    };
    // Optional, so that a parameter left out keeps the machine's setting, while an explicit false
    // turns dynamic memory off.
    std::optional<bool> dynamic;
    if (call.Has(QStringLiteral("DynamicMemoryEnabled")))
        dynamic = call.Get(QStringLiteral("DynamicMemoryEnabled")).ToBool();
    std::optional<quint64> startup, minimum, maximum;
    // All three sizes are validated before the first machine is looked up, so a bad value in one
    // of them leaves every machine as it was.
    for (auto [param, into] : {std::pair{"StartupBytes", &startup}, std::pair{"MinimumBytes", &minimum},
                               std::pair{"MaximumBytes", &maximum}}) {
        quint64 mb = 0;
        megabytes(param, mb);
        // Zero can only mean "not given" here, because the smallest size that passes validation is
        // one megabyte.
        if (mb) *into = mb;
    }
    for (const QString& id : MachinesNamed(call, *model, "VMName", false)) {
        Refusal refusal;
        {
            auto lock = model->Lock();
            Machine* m = model->LocateId(id);
            if (!m) continue;
            // The changes go into a copy that is checked as a whole and stored only if accepted.
            // Raising startup from 1024 to 8192 together with maximum from 4096 to 16384 thus
            // never shows the check a startup above the maximum, and a refusal leaves the machine
            // untouched.
            MachineConfig c = m->Config;
            c.DynamicMemory = dynamic.value_or(c.DynamicMemory);
            c.MemoryMB = startup.value_or(c.MemoryMB);
            c.MinimumMemoryMB = minimum.value_or(c.MinimumMemoryMB);
            c.MaximumMemoryMB = maximum.value_or(c.MaximumMemoryMB);
            const ops::Verdict verdict = ops::CheckConfigChange(*m, m->Config, c);
            if (verdict == ops::Verdict::InvalidState)
                refusal =
                    Refuse(call,
                           QStringLiteral("Failed to modify device 'Memory'. '%1' cannot change its memory "
                                          "settings while it is %2.")
                               .arg(m->Name, StateText(m->State).toLower()),
                           "InvalidState", "InvalidOperation");
            else if (verdict == ops::Verdict::InvalidParameter)
                refusal = Refuse(call,
                                 QStringLiteral("Failed to modify device 'Memory'. The minimum, startup and "
                                                "maximum memory of '%1' must be in that order.")
                                     .arg(m->Name),
                                 "InvalidParameter", "InvalidArgument");
            else
                m->Config = c;
        }
        // Raised outside the block above, so the lock is free by then. Because it ends the
        // statement, machines earlier in the list keep their new memory and those after the
        // refused one are not reached.
        if (refusal) call.Fail(refusal.Message, refusal.ErrorId, refusal.Category);
    }
}

void CheckpointVM(Invocation& call) {
    auto model = ops::CmdletModel(call);
    for (const QString& id : MachinesNamed(call, *model, "Name", false)) {
        // Declared inside the loop, so each machine has its own kept state and one machine's
        // refusal does not carry over to the next.
        ops::Saved before;
        Refusal refusal;
        {
            auto lock = model->Lock();
            Machine* m = model->LocateId(id);
            if (!m) continue;
            if (ops::CanTakeSnapshot(*m) != ops::Verdict::Accepted) {
                refusal =
                    Refuse(call,
                           QStringLiteral("Checkpoint operation for '%1' failed: the virtual machine is %2.")
                               .arg(m->Name, StateText(m->State).toLower()),
                           "InvalidState", "InvalidOperation");
            } else {
                // The state is kept before the snapshot is taken; in the other order a failed job
                // would restore a machine that still has the new snapshot.
                before = ops::Keep(*m);
                const QString snap = ops::TakeSnapshot(*model, *m);
                // TakeSnapshot returns the new snapshot's id. The given name replaces its own
                // under the same lock, so no one who takes the lock sees the snapshot under its
                // first name.
                if (call.Has(QStringLiteral("SnapshotName")))
                    ops::FindSnapshot(*m, snap)->Name = call.Text(QStringLiteral("SnapshotName"));
            }
        }
        // A refusal is written as an error and the loop goes on, unlike in SetVMMemory. Each
        // accepted machine waits for its own job before the next is started, so the waits add up.
        if (refusal)
            call.WriteError(refusal.Message, refusal.ErrorId, refusal.Category);
        else
            RunAsJob(call, *model, id, QStringLiteral("Taking Snapshot"), before);
    }
}

// Snapshots and recovery points of the machines a call names, or (-Id) the one of any machine of
// the host whose configuration id that is.
void GetVMSnapshot(Invocation& call) {
    auto model = ops::CmdletModel(call);
    // Filters by the checkpoint's name, compared whole and without regard to case; without -Name
    // everything passes.
    const auto named = [&](const QString& name) {
        return !call.Has(QStringLiteral("Name")) ||
               name.compare(call.Text(QStringLiteral("Name")), Qt::CaseInsensitive) == 0;
    };
    // Id is a checkpoint's id in this cmdlet. The branch has to return before MachinesNamed is
    // called, which would take the same parameter for a machine's id. It also means that VM and
    // VMName are not consulted when an Id is given.
    if (call.Has(QStringLiteral("Id"))) {
        const QString wanted = call.Text(QStringLiteral("Id")).trimmed();
        // Accepts the id bare or in braces, so both ABC and {ABC} find the snapshot stored as ABC.
        const auto same = [&](const QString& id) {
            return id.compare(wanted, Qt::CaseInsensitive) == 0 ||
                   QStringLiteral("{%1}").arg(id).compare(wanted, Qt::CaseInsensitive) == 0;
        };
        std::vector<Value> found;
        for (const Machine& m : model->Machines()) {
            if (m.Planned) continue;
            for (const Snapshot& snap : m.Snapshots)
                if (same(snap.Id) && named(snap.Name)) found.push_back(SnapshotObject(*call.Host, m, snap));
            for (const RecoveryPoint& point : m.Replication.RecoveryPoints)
                if (same(point.Id) && named(point.Name))
                    found.push_back(RecoveryPointObject(*call.Host, m, point));
        }
        // The error also appears when the id exists but -Name rules it out, as both conditions
        // must hold for an entry to be found.
        if (found.empty())
            call.WriteError(
                QStringLiteral("Hyper-V was unable to find a checkpoint with ID %1.").arg(wanted),
                QStringLiteral("ObjectNotFound,Microsoft.HyperV.PowerShell.Commands.GetVMSnapshot"),
                QStringLiteral("ObjectNotFound"));
        for (const Value& v : found) call.Write(v);
        return;
    }
    // Without a machine named, the checkpoints of all machines that are not planned are listed.
    // For each machine its snapshots come first and its recovery points after them.
    for (const QString& id : MachinesNamed(call, *model, "VMName", true)) {
        const auto m = model->FindMachine(id);
        if (!m) continue;
        for (const Snapshot& snap : m->Snapshots)
            if (named(snap.Name)) call.Write(SnapshotObject(*call.Host, *m, snap));
        for (const RecoveryPoint& point : m->Replication.RecoveryPoints)
            if (named(point.Name)) call.Write(RecoveryPointObject(*call.Host, *m, point));
    }
}

// Removing and restoring act on the snapshot a pipeline's VMSnapshot names, found again under the
// model's lock: change says what is done to it, or refuses.
void OnSnapshot(Invocation& call, const QString& jobText,
                const std::function<Refusal(VirtHost&, Machine&, const QString&)>& change) {
    auto model = ops::CmdletModel(call);
    // Without a VMSnapshot there is nothing to act on, and the cmdlet ends with neither output nor
    // error.
    if (!call.Has(QStringLiteral("VMSnapshot"))) return;
    const Value input = call.Get(QStringLiteral("VMSnapshot"));
    const QString machineId = PropertyOf(input, "VMId");
    const QString snapId = PropertyOf(input, "Id");
    ops::Saved before;
    Refusal refusal;
    {
        auto lock = model->Lock();
        Machine* m = model->LocateId(machineId);
        // The piped object may be older than the model, so machine and snapshot are both looked up
        // again; either one missing gives the same error.
        if (!m || !ops::FindSnapshot(*m, snapId)) {
            refusal = Refuse(
                call, QStringLiteral("Hyper-V was unable to find a checkpoint with ID %1.").arg(snapId),
                "ObjectNotFound", "ObjectNotFound");
        } else {
            // Kept before change runs, as the failure handler of the job needs the earlier state.
            // The callback runs with the model locked, so it should return its error as a Refusal
            // and leave the writing to the code below.
            before = ops::Keep(*m);
            refusal = change(*model, *m, snapId);
        }
    }
    if (refusal)
        call.WriteError(refusal.Message, refusal.ErrorId, refusal.Category);
    else
        RunAsJob(call, *model, machineId, jobText, before);
}

void RemoveVMSnapshot(Invocation& call) {
    const bool tree = call.Switch(QStringLiteral("IncludeAllChildSnapshots"));
    OnSnapshot(call, QStringLiteral("Removing Snapshot"), [tree](VirtHost&, Machine& m, const QString& id) {
        // The flag decides whether the snapshots below this one go with it; the empty Refusal
        // returned next reports success and lets the job start.
        ops::RemoveSnapshot(m, id, tree);
        return Refusal{};
    });
}

void RestoreVMSnapshot(Invocation& call) {
    OnSnapshot(call, QStringLiteral("Restoring"), [&call](VirtHost& model, Machine& m, const QString& id) {
        // The state is tested under the same lock that ApplySnapshot then runs under, so the
        // machine cannot change state between the test and the restore.
        if (ops::CanApplySnapshot(m) != ops::Verdict::Accepted)
            return Refuse(call,
                          QStringLiteral("Cannot restore a checkpoint of '%1' while it is %2.")
                              .arg(m.Name, StateText(m.State).toLower()),
                          "InvalidState", "InvalidOperation");
        ops::ApplySnapshot(model, m, id);
        return Refusal{};
    });
}

}  // namespace

void RegisterCmdlets() {
    static std::once_flag once;
    // Later calls do nothing, so callers need not agree on who registers first. The replication
    // cmdlets are inside the same guard.
    std::call_once(once, [] {
        // Typed Any because the handlers read properties from whatever object arrives: Id from a
        // VM, Id and VMId from a VMSnapshot.
        const ParamSpec vm(QStringLiteral("VM"), ParamType::Any, false, -1, true);
        const ParamSpec snapshot(QStringLiteral("VMSnapshot"), ParamType::Any, false, -1, true);
        // Handlers ask for parameters by their main names, here Name and Id; the names in the
        // inner braces are other spellings of them.
        ops::RegisterCmdlet(
            QStringLiteral("Get-VM"),
            {{QStringLiteral("Name"), ParamType::StringArray, false, 0, false, {QStringLiteral("VMName")}},
             {QStringLiteral("Id"), ParamType::String, false, -1, false, {QStringLiteral("VMId")}}},
            GetVM);
        ops::RegisterCmdlet(QStringLiteral("Set-VMMemory"),
                            {vm,
                             {QStringLiteral("VMName"), ParamType::StringArray, false, 0},
                             {QStringLiteral("DynamicMemoryEnabled"), ParamType::Bool},
                             {QStringLiteral("MinimumBytes"), ParamType::Long},
                             {QStringLiteral("StartupBytes"), ParamType::Long},
                             {QStringLiteral("MaximumBytes"), ParamType::Long}},
                            SetVMMemory);
        ops::RegisterCmdlet(
            QStringLiteral("Checkpoint-VM"),
            {vm,
             {QStringLiteral("Name"), ParamType::StringArray, false, 0, false, {QStringLiteral("VMName")}},
             {QStringLiteral("SnapshotName"),
              ParamType::String,
              false,
              1,
              false,
              {QStringLiteral("CheckpointName")}}},
            CheckpointVM);
        // Name is the checkpoint's here and VMName the machine's, whereas in Get-VM and
        // Checkpoint-VM Name is the machine's. The handler therefore passes "VMName" to
        // MachinesNamed.
        ops::RegisterCmdlet(QStringLiteral("Get-VMSnapshot"),
                            {vm,
                             {QStringLiteral("VMName"), ParamType::StringArray, false, 0},
                             {QStringLiteral("Name"), ParamType::String, false, 1},
                             {QStringLiteral("Id"), ParamType::String}},
                            GetVMSnapshot);
        ops::RegisterCmdlet(QStringLiteral("Remove-VMSnapshot"),
                            {snapshot, {QStringLiteral("IncludeAllChildSnapshots"), ParamType::Switch}},
                            RemoveVMSnapshot);
        ops::RegisterCmdlet(QStringLiteral("Restore-VMSnapshot"),
                            {snapshot, {QStringLiteral("Confirm"), ParamType::Switch}}, RestoreVMSnapshot);
        RegisterReplicationCmdlets();
    });
}

// The handler is a plain function pointer and cannot carry captured state, so a cmdlet takes
// everything it needs, the host included, from its Invocation.
void ops::RegisterCmdlet(const QString& name, std::vector<ps::ParamSpec> params,
                         void (*handler)(ps::Invocation&)) {
    ps::CommandSpec spec;
    spec.Name = name;
    spec.Params = std::move(params);
    spec.Handler = handler;
    ps::RegisterCommand(spec);
}

std::shared_ptr<VirtHost> ops::CmdletModel(const ps::Invocation& call) {
    auto model = call.Host ? HostOf(*call.Host) : nullptr;
    // Registration names no host, so whether a host has these cmdlets is decided here on each
    // call. A host without a model, or whose model does not serve the second generation, answers
    // as if the command did not exist. Handlers use the result without a null check, relying on
    // Fail not to return.
    if (!model || !model->Serves(2))
        call.Fail(
            QStringLiteral("The term '%1' is not recognized as the name of a cmdlet, function, script "
                           "file, or operable program. Check the spelling of the name, or if a path was "
                           "included, verify that the path is correct and try again.")
                .arg(call.Name),
            QStringLiteral("CommandNotFoundException"), QStringLiteral("ObjectNotFound"));
    return model;
}

}  // namespace hostsim::virt
