// The replication cmdlets of the simulated hosts' PowerShell: Start-VMInitialReplication,
// Suspend-/Resume-/Remove-VMReplication, Start-VMFailover, Stop-VMFailover and
// Set-VMReplication -Reverse. Each acts on the machine of the computer it runs on, that is on its
// own side of the relationship; initial replication and reversing reach the partner's side through
// the world (Replication.cpp). A state the operation does not allow is a non-terminating error
// record, as the platform's cmdlets write it; an argument that cannot bind ends its statement.
#include "hostsim/virt/Operations.h"
#include "hostsim/virt/ReplicationDetail.h"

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

// These names serve both as the text of binding errors and for the exact, case-sensitive
// comparison in IsOfType.
const QString kVmType = QStringLiteral("Microsoft.HyperV.PowerShell.VirtualMachine");
const QString kSnapshotType = QStringLiteral("Microsoft.HyperV.PowerShell.VMSnapshot");

// Gives an empty string both for a value that is no object and for an object without the property.
QString PropertyOf(const Value& v, const char* name) {
    if (auto o = v.ObjectPtr())
        if (const Value* p = o->Find(QLatin1String(name))) return p->ToText();
    return {};
}

bool IsOfType(const Value& v, const QString& type) {
    const auto o = v.ObjectPtr();
    return o && o->TypeName == type;
}

// FailBinding must not return: callers go on to use the first item of a list right after this
// check.
[[noreturn]] void NullArgument(const Invocation& call, const char* param) {
    call.FailBinding(
        QStringLiteral("Cannot validate argument on parameter '%1'. The argument is null or empty. "
                       "Provide an argument that is not null or empty, and then try the command "
                       "again.")
            .arg(QLatin1String(param)),
        QStringLiteral("ParameterArgumentValidationError"));
}

[[noreturn]] void WrongType(const Invocation& call, const char* param, const Value& v, const QString& type) {
    call.FailBinding(
        QStringLiteral("Cannot bind parameter '%1'. Cannot convert the \"%2\" value of type \"%3\" "
                       "to type \"%4\".")
            .arg(QLatin1String(param), v.ToText(), v.TypeName(), type),
        QStringLiteral("CannotConvertArgumentNoMessage"));
}

// The machine ids of a -VM argument (or the pipeline's VM object); a null argument or one that is
// no VM object fails the statement, as the binder does.
QStringList VmIds(const Invocation& call) {
    // Checked here because Start-VMFailover may run without a machine when it gets a recovery
    // point, and then does not call this function.
    if (!call.Has(QStringLiteral("VM")))
        call.FailBinding(QStringLiteral("Cannot process command because of one or more missing mandatory "
                                        "parameters: VM."),
                         QStringLiteral("MissingMandatoryParameter"));
    const Value vm = call.Get(QStringLiteral("VM"));
    const ps::ValueList items = vm.Enumerate();
    if (items.empty()) NullArgument(call, "VM");
    QStringList ids;
    for (const Value& item : items) {
        // The whole list is checked before an id is handed out, so one wrong item fails the
        // statement before any machine has changed.
        if (!IsOfType(item, kVmType)) WrongType(call, "VM", item, kVmType);
        ids << PropertyOf(item, "Id");
    }
    return ids;
}

// For Start-VMFailover and InvalidState this gives
// "InvalidState,Microsoft.HyperV.PowerShell.Commands.StartVMFailover".
QString ErrorId(const Invocation& call, const char* kind) {
    return QStringLiteral("%1,Microsoft.HyperV.PowerShell.Commands.%2")
        .arg(QLatin1String(kind), QString(call.Name).remove(QLatin1Char('-')));
}

// Writes an error record and returns, so a caller looping over several machines can go on with the
// next.
void WriteRefusal(const Invocation& call, const QString& message, const char* kind = "InvalidState",
                  const char* category = "InvalidOperation") {
    call.WriteError(message, ErrorId(call, kind), QLatin1String(category));
}

void NotFound(const Invocation& call, const QString& id) {
    WriteRefusal(call, QStringLiteral("Hyper-V was unable to find a virtual machine with ID %1.").arg(id),
                 "InvalidParameter", "InvalidArgument");
}

// A refusal found under the model's lock, written once it is unlocked.
struct Outcome {
    // Empty means that change accepted and carried out its work, provided Found is set.
    QString Refusal;
    QString Name;  // the machine's name
    // Tells a missing machine from a successful change, as both leave Refusal empty.
    bool Found = false;
};

// Runs change on the machine of this host with that id, under the model's lock; change returns
// the refusal text or empty. Writes the refusal (or that there is no such machine) unlocked.
bool OnMachine(const Invocation& call, VirtHost& model, const QString& id,
               const std::function<QString(Machine&)>& change) {
    Outcome out;
    {
        // The inner block ends the lock before any error is written. change runs inside it, so it
        // must not call OnPartner, which would hold two hosts' locks at once.
        auto lock = model.Lock();
        // A planned machine is reported as not found.
        if (Machine* m = model.LocateId(id); m && !m->Planned) {
            out.Found = true;
            out.Name = m->Name;
            out.Refusal = change(*m);
        }
    }
    if (!out.Found) {
        NotFound(call, id);
        return false;
    }
    if (!out.Refusal.isEmpty()) {
        WriteRefusal(call, out.Refusal);
        return false;
    }
    return true;
}

// A test replica names the replica it tests by id or (in a fixture) by name. Under the model's lock.
bool IsTestOf(VirtHost& model, const Machine& test, const Machine& replica) {
    // The reference may be a name, so it is resolved to a machine first and the ids are compared.
    if (test.Replication.Mode != 3 || test.Replication.TestReplicaOf.isEmpty()) return false;
    const Machine* of = model.Locate(test.Replication.TestReplicaOf);
    return of && of->Id == replica.Id;
}

QString NotReplicated(const Machine& m) {
    return QStringLiteral("Replication is not enabled for virtual machine '%1'.").arg(m.Name);
}

// The state appears as its number: resuming a machine in state 3 says "replication state (3)".
QString WrongState(const Machine& m, const QString& operation) {
    return QStringLiteral(
               "'%1' failed for virtual machine '%2': the operation is not allowed in the current "
               "replication state (%3) of the virtual machine.")
        .arg(operation, m.Name)
        .arg(m.Replication.State);
}

// ---------------------------------------------------------------------------------------------

void StartInitialReplication(Invocation& call) {
    auto model = ops::CmdletModel(call);
    for (const QString& id : VmIds(call)) {
        // Copied out under the lock, because the partner is contacted after the lock is released.
        QString partner;
        if (!OnMachine(call, *model, id, [&](Machine& m) -> QString {
                if (m.Replication.Mode == 0) return NotReplicated(m);
                if (m.Replication.Mode != 1)
                    return QStringLiteral(
                               "Initial replication of virtual machine '%1' can be started only on "
                               "the primary server.")
                        .arg(m.Name);
                // Only state 1, where the relationship exists but its first copy has not begun,
                // can start. A second call is refused because the first has moved the state on.
                if (m.Replication.State != 1)
                    return WrongState(m, QStringLiteral("Start-VMInitialReplication"));
                partner = m.Replication.Partner;
                return {};
            }))
            continue;
        const std::int64_t ms = model->TransitionMs(3000);
        // Computed once so that both sides share the same due tick. At tick 10000 with 3000 ms the
        // copy is due at 13000; with no duration it is -1 and the copy counts as done at once.
        const std::int64_t due = ms > 0 ? ui::TickCount() + ms : -1;
        // State 2 with a due tick while the copy runs, or straight to state 3 with the replication
        // time set.
        const auto begin = [due](Machine& m) {
            m.Replication.State = due < 0 ? 3 : 2;
            m.Replication.InitialDueTick = due;
            if (due < 0) m.Replication.LastReplication = ui::Now();
        };
        // The replica's side goes first: if it cannot be reached or refuses, this side is still in
        // state 1 and the command can be run again.
        const QString refusal = repl::OnPartner(*call.Host, partner, id, [&](Machine& other) -> QString {
            if (other.Replication.Mode != 2)
                return QStringLiteral("The Replica server '%1' has no replica of virtual machine '%2'.")
                    .arg(partner, other.Name);
            begin(other);
            return {};
        });
        if (!refusal.isEmpty()) {
            WriteRefusal(call, refusal, "ConnectionFailure", "ConnectionError");
            continue;
        }
        // Runs after the partner's lock has been released, so the two sides change one after the
        // other and not in one step.
        OnMachine(call, *model, id, [&](Machine& m) -> QString {
            begin(m);
            return {};
        });
    }
}

void SuspendReplication(Invocation& call) {
    auto model = ops::CmdletModel(call);
    for (const QString& id : VmIds(call))
        OnMachine(call, *model, id, [](Machine& m) -> QString {
            Replication& r = m.Replication;
            // Either side can be suspended, but only the machine on this host changes. A test
            // machine, in mode 3, gets the same answer as one without replication.
            if (r.Mode != 1 && r.Mode != 2) return NotReplicated(m);
            if (r.State != 2 && r.State != 3 && r.State != 8)
                return WrongState(m, QStringLiteral("Suspend-VMReplication"));
            r.State = 7;
            return {};
        });
}

void ResumeReplication(Invocation& call) {
    auto model = ops::CmdletModel(call);
    for (const QString& id : VmIds(call))
        OnMachine(call, *model, id, [](Machine& m) -> QString {
            Replication& r = m.Replication;
            if (r.Mode != 1 && r.Mode != 2) return NotReplicated(m);
            // 7 is the state that Suspend-VMReplication sets, so only a suspended side can be
            // resumed.
            if (r.State != 7) return WrongState(m, QStringLiteral("Resume-VMReplication"));
            r.State = 3;
            return {};
        });
}

void RemoveReplication(Invocation& call) {
    auto model = ops::CmdletModel(call);
    for (const QString& id : VmIds(call))
        OnMachine(call, *model, id, [](Machine& m) -> QString {
            // A test machine is refused here; it goes away through Stop-VMFailover on its replica.
            if (m.Replication.Mode != 1 && m.Replication.Mode != 2 && m.Replication.Mode != 4)
                return NotReplicated(m);
            // Ends the relationship on this host alone. The partner's side has to be removed by
            // running the cmdlet there.
            repl::EndRelationship(m);
            return {};
        });
}

// Start-VMFailover's parameter sets: -VM with -Prepare; -VM [-AsTest]; -VMRecoverySnapshot
// [-AsTest]. A recovery point may also come from the pipeline, where it binds by value.
void StartFailover(Invocation& call) {
    auto model = ops::CmdletModel(call);
    const bool prepare = call.Switch(QStringLiteral("Prepare"));
    const bool test = call.Switch(QStringLiteral("AsTest"));
    Value point;
    bool byPoint = false;
    if (call.Has(QStringLiteral("VMRecoverySnapshot"))) {
        point = call.Get(QStringLiteral("VMRecoverySnapshot"));
        byPoint = true;
    } else if (call.Has(QStringLiteral("VM"))) {
        // A recovery point from the pipeline arrives as the VM argument, so its type decides which
        // parameter set is meant. Several piped points do not qualify and fail later in VmIds as
        // wrong types.
        const ps::ValueList items = call.Get(QStringLiteral("VM")).Enumerate();
        if (items.size() == 1 && IsOfType(items.front(), kSnapshotType)) {
            point = items.front();
            byPoint = true;
        }
    }
    // -Prepare excludes both a test and a recovery point, and a named recovery point excludes -VM.
    // A point that came through the pipeline passes the second test, because VMRecoverySnapshot
    // itself was not given.
    if ((prepare && (test || byPoint)) ||
        (byPoint && call.Has(QStringLiteral("VMRecoverySnapshot")) && call.Has(QStringLiteral("VM"))))
        call.FailBinding(
            QStringLiteral("Parameter set cannot be resolved using the specified named parameters."),
            QStringLiteral("AmbiguousParameterSet"));

    std::vector<std::pair<QString, QString>> targets;  // machine id, recovery point id (empty: latest)
    if (byPoint) {
        const ps::ValueList items = point.Enumerate();
        // Must come before the type check, which reads the first item.
        if (items.empty()) NullArgument(call, "VMRecoverySnapshot");
        if (items.size() > 1 || !IsOfType(items.front(), kSnapshotType))
            WrongType(call, "VMRecoverySnapshot", items.front(), kSnapshotType);
        // The recovery point object carries the id of its machine, so no -VM is needed.
        targets.emplace_back(PropertyOf(items.front(), "VMId"), PropertyOf(items.front(), "Id"));
    } else {
        for (const QString& id : VmIds(call)) targets.emplace_back(id, QString());
    }

    for (const auto& [id, pointId] : targets) {
        // Preparing happens on the primary and only moves state 3 to 4. The failover itself is a
        // second command on the replica's host, which looks for that 4.
        if (prepare) {
            OnMachine(call, *model, id, [](Machine& m) -> QString {
                Replication& r = m.Replication;
                if (r.Mode == 0) return NotReplicated(m);
                if (r.Mode != 1)
                    return QStringLiteral(
                               "A planned failover can be prepared only on the primary server of "
                               "virtual machine '%1'.")
                        .arg(m.Name);
                // The machine has to be off so that the replica can take over without two copies
                // running.
                if (m.State != MachineState::Off)
                    return QStringLiteral(
                               "Cannot prepare a planned failover of virtual machine '%1': the "
                               "virtual machine must be turned off.")
                        .arg(m.Name);
                if (r.State != 3) return WrongState(m, QStringLiteral("Start-VMFailover"));
                r.State = 4;
                return {};
            });
            continue;
        }
        if (test) {
            // Filled under the lock and used after it, so that AddMachine is not called from
            // inside OnMachine's locked section.
            MachineSpec spec;
            if (!OnMachine(call, *model, id, [&](Machine& m) -> QString {
                    if (const QString refusal = repl::CheckFailover(m, pointId, true); !refusal.isEmpty())
                        return refusal;
                    // A replica has at most one test machine at a time; a second request is
                    // refused until Stop-VMFailover removes the first.
                    for (const Machine& other : model->MachineList())
                        if (IsTestOf(*model, other, m))
                            return QStringLiteral(
                                       "A test failover of virtual machine '%1' is already in "
                                       "progress.")
                                .arg(m.Name);
                    spec = repl::TestMachine(m);
                    return {};
                }))
                continue;
            try {
                // A failure to add the machine becomes an error record, and the remaining targets
                // are still handled.
                model->AddMachine(spec);
            } catch (const std::exception&) {
                WriteRefusal(
                    call,
                    QStringLiteral("The test virtual machine '%1' could not be created.").arg(spec.Name));
            }
            continue;
        }
        // A real failover takes three steps, each under one host's lock: check the replica here,
        // ask the primary whether it was prepared, then check again and commit here.
        QString partner;
        if (!OnMachine(call, *model, id, [&](Machine& m) -> QString {
                if (const QString refusal = repl::CheckFailover(m, pointId, false); !refusal.isEmpty())
                    return refusal;
                partner = m.Replication.Partner;
                return {};
            }))
            continue;
        // A failover is planned when the primary side was prepared for it.
        bool planned = false;
        // The returned text is ignored on purpose of the operation: a replica must be able to fail
        // over when its primary is down. An unreachable primary leaves planned false.
        repl::OnPartner(*call.Host, partner, id, [&](Machine& other) -> QString {
            planned = other.Replication.Mode == 1 && other.Replication.State == 4;
            return {};
        });
        OnMachine(call, *model, id, [&](Machine& m) -> QString {
            // The lock was free while the primary was asked, so another command may have failed
            // the machine over or ended its replication since the first check.
            if (const QString refusal = repl::CheckFailover(m, pointId, false); !refusal.isEmpty())
                return refusal;
            Replication& r = m.Replication;
            // Saved before the state is overwritten, because StopFailover puts this value back.
            r.StateBeforeFailover = r.State;
            r.State = 5;
            // 3 records a planned failover, 1 one that the primary was not prepared for.
            r.FailedOverType = planned ? 3 : 1;
            // Empty when the failover used the latest point.
            r.FailedOverTo = pointId;
            return {};
        });
    }
}

// Stops a test failover (the test machine goes), cancels a prepared planned failover on the
// primary, or cancels the failover of a replica that was not reversed yet.
void StopFailover(Invocation& call) {
    auto model = ops::CmdletModel(call);
    for (const QString& id : VmIds(call)) {
        QString testId;
        OnMachine(call, *model, id, [&](Machine& m) -> QString {
            Replication& r = m.Replication;
            // A running test is looked for first. If the replica has also failed over, this call
            // ends only the test and a second one cancels the failover.
            if (r.Mode == 2)
                for (const Machine& other : model->MachineList())
                    if (IsTestOf(*model, other, m)) {
                        // Only the id is noted here: the machine list is being walked under the
                        // lock, so the removal waits until both are over.
                        testId = other.Id;
                        return {};
                    }
            // Undoes -Prepare; state 3 is the one it started from.
            if (r.Mode == 1 && r.State == 4) {
                r.State = 3;
                return {};
            }
            if (r.Mode == 2 && r.State == 5) {
                // Returns to the state StartFailover saved and clears what it recorded, so the
                // replica can fail over again.
                r.State = r.StateBeforeFailover;
                r.FailedOverType = 0;
                r.FailedOverTo.clear();
                return {};
            }
            // Reached when none of the cases above applied, for example a primary that was not
            // prepared.
            if (r.Mode == 0) return NotReplicated(m);
            return QStringLiteral("There is no failover of virtual machine '%1' to stop.").arg(m.Name);
        });
        if (!testId.isEmpty()) model->RemoveMachine(testId);
    }
}

// Set-VMReplication -Reverse: a failed-over replica becomes the primary and the old primary its
// replica. Other settings of the cmdlet are not simulated.
void SetReplication(Invocation& call) {
    auto model = ops::CmdletModel(call);
    const bool reverse = call.Switch(QStringLiteral("Reverse"));
    for (const QString& id : VmIds(call)) {
        // Without -Reverse no machine is touched, though VmIds has already checked the arguments.
        if (!reverse) continue;
        QString partner;
        if (!OnMachine(call, *model, id, [&](Machine& m) -> QString {
                const Replication& r = m.Replication;
                if (r.Mode == 0) return NotReplicated(m);
                // Must run on the replica's host after a failover, planned or not; a test failover
                // does not lead to state 5.
                if (r.Mode != 2 || r.State != 5)
                    return QStringLiteral(
                               "Cannot reverse the replication of virtual machine '%1': the "
                               "virtual machine has not been failed over.")
                        .arg(m.Name);
                partner = r.Partner;
                return {};
            }))
            continue;
        const QString self = ConnectionPointOf(*call.Host);
        // The old primary is turned first. If it refuses or cannot be reached, the replica here
        // stays failed over, and the reversal can be tried again or the failover cancelled.
        const QString refusal = repl::OnPartner(*call.Host, partner, id, [&](Machine& other) -> QString {
            if (other.Replication.Mode != 1)
                return QStringLiteral("The primary server '%1' has no primary virtual machine '%2'.")
                    .arg(partner, other.Name);
            // A machine about to become a replica must not be running, since its counterpart here
            // has taken over its role.
            if (other.State != MachineState::Off)
                return QStringLiteral(
                           "Cannot reverse the replication of virtual machine '%1': it is running "
                           "on the primary server '%2'.")
                    .arg(other.Name, partner);
            repl::BecomeReplica(other, self);
            return {};
        });
        if (!refusal.isEmpty()) {
            WriteRefusal(call, refusal, "ConnectionFailure", "ConnectionError");
            continue;
        }
        OnMachine(call, *model, id, [&](Machine& m) -> QString {
            // Completes the swap: the old primary already names this host as its partner.
            repl::BecomePrimary(m);
            return {};
        });
    }
}

}  // namespace

void RegisterReplicationCmdlets() {
    // Repeated calls, even from several threads, register the cmdlets only once.
    static std::once_flag once;
    std::call_once(once, [] {
        // Shared by all the cmdlets below. It accepts any type because a recovery point may arrive
        // in it; VmIds and StartFailover check the type themselves.
        const ParamSpec vm(QStringLiteral("VM"), ParamType::Any, false, 0, true);
        // Declared so that -Confirm and its short form -cf bind; the handlers here do not read it.
        const ParamSpec confirm(QStringLiteral("Confirm"), ParamType::Switch, false, -1, false,
                                {QStringLiteral("cf")});
        ops::RegisterCmdlet(QStringLiteral("Start-VMInitialReplication"), {vm, confirm},
                            StartInitialReplication);
        ops::RegisterCmdlet(QStringLiteral("Suspend-VMReplication"), {vm, confirm}, SuspendReplication);
        ops::RegisterCmdlet(QStringLiteral("Resume-VMReplication"), {vm, confirm}, ResumeReplication);
        ops::RegisterCmdlet(QStringLiteral("Remove-VMReplication"), {vm, confirm}, RemoveReplication);
        // The only cmdlet here with several parameter sets. They are all declared together, and
        // StartFailover itself refuses the combinations that do not belong together.
        ops::RegisterCmdlet(QStringLiteral("Start-VMFailover"),
                            {vm,
                             {QStringLiteral("VMRecoverySnapshot"),
                              ParamType::Any,
                              false,
                              -1,
                              false,
                              {QStringLiteral("VMRecoveryCheckpoint")}},
                             {QStringLiteral("Prepare"), ParamType::Switch},
                             {QStringLiteral("AsTest"), ParamType::Switch},
                             confirm},
                            StartFailover);
        ops::RegisterCmdlet(QStringLiteral("Stop-VMFailover"), {vm, confirm}, StopFailover);
        // A setting other than -Reverse has no parameter here.
        ops::RegisterCmdlet(QStringLiteral("Set-VMReplication"),
                            {vm, {QStringLiteral("Reverse"), ParamType::Switch}, confirm}, SetReplication);
    });
}

}  // namespace hostsim::virt
