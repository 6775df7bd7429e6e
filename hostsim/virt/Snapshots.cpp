// The first generation's snapshot methods of the management service: take, remove (one or a whole
// tree) and apply. Taking and removing take a job ("Taking Snapshot", "Removing Snapshot"); applying
// has no job parameter, so it happens at once.
#include "hostsim/virt/ClassFamilies.h"
#include "hostsim/virt/Operations.h"

#include "hostsim/Computer.h"

#include "platform/wmi/Error.h"

namespace hostsim::virt::rows {

namespace {

using wmi::CimType;

// InvalidParameter answers a reference that names no usable machine or snapshot, InvalidState a
// machine that cannot do the operation now.
constexpr quint32 InvalidParameter = 32773, InvalidState = 32775;

// The machine and snapshot a setting-data reference names; both null when it names no snapshot.
struct Named {
    // Both pointers lead into the model's own lists and hold only until those lists change.
    Machine* M = nullptr;
    Snapshot* Snap = nullptr;
};
Named SnapshotNamed(VirtHost& model, const wmi::Variant& ref) {
    if (ref.IsEmptyOrNull()) return {};
    QString id;
    // A malformed path makes the parser throw; the catch turns this into an empty result, so the
    // client gets InvalidParameter as for any unknown snapshot.
    try {
        for (const auto& [key, value] : wmi::ObjectPath(ref.ToString()).Keys())
            if (key.compare(QLatin1String("InstanceID"), Qt::CaseInsensitive) == 0) id = value;
    } catch (const wmi::Error&) {
        return {};
    }
    // The prefix is ten characters long, so "Microsoft:AB" leaves "AB". A machine's realized
    // setting has the same prefix, but its id belongs to no snapshot and ends in the empty result.
    if (!id.startsWith(QLatin1String("Microsoft:"), Qt::CaseInsensitive)) return {};
    id = id.mid(10);
    for (Machine& m : model.MachineList())
        if (Snapshot* snap = ops::FindSnapshot(m, id)) return {&m, snap};
    return {};
}

// A change made at the call, reported by a job; a job that fails puts the machine back.
void Report(MethodCall& call, const Bound& b, Machine& m, const ops::Saved& before, const QString& text) {
    // With no transition time there is no job: the change is already made, so Job is null and the
    // method returns 0 instead of 4096.
    const std::int64_t ms = b.Model->TransitionMs(1500);
    if (ms <= 0) {
        call.Set(QStringLiteral("Job"), wmi::Variant::Null());
        call.Return(0);
        return;
    }
    JobSpec job = ops::OperationJob(ms, text, m.Name);
    // A weak pointer, so a pending job does not keep the virtualization host alive.
    const std::weak_ptr<VirtHost> weak = b.Model;
    // The job may fail long after the call has ended, so the id and the saved state are copied.
    // The callback takes the model's lock itself and looks the machine up again, since it may have
    // been deleted meanwhile.
    job.OnFailed = [weak, id = m.Id, before] {
        if (auto model = weak.lock()) {
            auto lock = model->Lock();
            if (Machine* mm = model->LocateId(id)) ops::Restore(*mm, before);
        }
    };
    const QString id = m.Id;
    const QString path = StartJob(call, job);
    // The machine is found again by its copied id rather than through m, and nothing is remembered
    // if it is gone.
    if (Machine* again = b.Model->LocateId(id)) ops::RememberJob(*again, path);
    call.Set(QStringLiteral("Job"), path);
    call.Return(4096);
}

void Create(MethodCall& call) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    Machine* m = ops::NamedMachine(*b.Model, call.Arg(QStringLiteral("SourceSystem")));
    if (!m) {
        call.Return(InvalidParameter);
        return;
    }
    if (ops::CanTakeSnapshot(*m) != ops::Verdict::Accepted) {
        call.Return(InvalidState);
        return;
    }
    // Must come before the snapshot is taken, or a failed job would restore the changed state.
    const ops::Saved before = ops::Keep(*m);
    const QString id = ops::TakeSnapshot(*b.Model, *m);
    // The new setting's path is returned at once, even while the job is still running.
    call.Set(QStringLiteral("SnapshotSettingData"),
             SettingPath(MakeScope(*call.Space, *b.Model, *call.Host, 1), id));
    Report(call, b, *m, before, QStringLiteral("Taking Snapshot"));
}

void Remove(MethodCall& call, bool tree) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    const Named named = SnapshotNamed(*b.Model, call.Arg(QStringLiteral("SnapshotSettingData")));
    if (!named.Snap) {
        call.Return(InvalidParameter);
        return;
    }
    const ops::Saved before = ops::Keep(*named.M);
    // The snapshot leaves the model right here; the job only reports it. With tree set, its
    // descendants go too.
    ops::RemoveSnapshot(*named.M, named.Snap->Id, tree);
    Report(call, b, *named.M, before, QStringLiteral("Removing Snapshot"));
}

void Apply(MethodCall& call) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    Machine* m = ops::NamedMachine(*b.Model, call.Arg(QStringLiteral("ComputerSystem")));
    const Named named = SnapshotNamed(*b.Model, call.Arg(QStringLiteral("SnapshotSettingData")));
    // The snapshot has to belong to the named machine; one of another machine is refused as a bad
    // parameter, before the state is looked at.
    if (!m || !named.Snap || named.M != m) {
        call.Return(InvalidParameter);
        return;
    }
    if (ops::CanApplySnapshot(*m) != ops::Verdict::Accepted) {
        call.Return(InvalidState);
        return;
    }
    // No state is kept beforehand, as there is no job that could fail and need it.
    ops::ApplySnapshot(*b.Model, *m, named.Snap->Id);
    call.Return(0);
}

}  // namespace

void DefineSnapshotMethods(Namespace& space, int gen) {
    Q_UNUSED(gen);
    const QString job = QStringLiteral("CIM_ConcreteJob");
    const QString setting = QStringLiteral("CIM_VirtualSystemSettingData");
    space.ExtendClass(QStringLiteral("Msvm_VirtualSystemManagementService"), [&](ClassDef& c) {
        c.Method(QStringLiteral("CreateVirtualSystemSnapshot"),
                 {Param(QStringLiteral("SourceSystem"), CimType::Reference, false,
                        QStringLiteral("CIM_ComputerSystem"))},
                 {Param(QStringLiteral("SnapshotSettingData"), CimType::Reference, false, setting),
                  Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                 [](MethodCall& call) { Create(call); });
        c.Method(QStringLiteral("RemoveVirtualSystemSnapshot"),
                 {Param(QStringLiteral("SnapshotSettingData"), CimType::Reference, false, setting)},
                 {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                 [](MethodCall& call) { Remove(call, false); });
        c.Method(QStringLiteral("RemoveVirtualSystemSnapshotTree"),
                 {Param(QStringLiteral("SnapshotSettingData"), CimType::Reference, false, setting)},
                 {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                 [](MethodCall& call) { Remove(call, true); });
        c.Method(QStringLiteral("ApplyVirtualSystemSnapshot"),
                 {Param(QStringLiteral("ComputerSystem"), CimType::Reference, false,
                        QStringLiteral("CIM_ComputerSystem")),
                  Param(QStringLiteral("SnapshotSettingData"), CimType::Reference, false, setting)},
                 {}, [](MethodCall& call) { Apply(call); });
    });
}

}  // namespace hostsim::virt::rows
