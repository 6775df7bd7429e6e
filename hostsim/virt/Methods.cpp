// The methods of the virtualization classes: state changes of machines (with their jobs), the
// summary information and console pictures of the management service, the definition and deletion
// of machines, and the guest shutdown.
#include "hostsim/virt/ClassFamilies.h"
#include "hostsim/virt/Rows.h"
#include "hostsim/virt/Thumbnail.h"

#include "hostsim/Computer.h"
#include "hostsim/Jobs.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/DateTime.h"
#include "platform/wmi/Error.h"
#include "platform/wmi/Wmi.h"

#include <QUuid>
#include <algorithm>
#include <cmath>
#include <variant>

namespace hostsim::virt::rows {

namespace {

// The return codes these methods document (the same in both generations).
namespace rc {
// JobStarted tells the caller that the work goes on after the return and that the Job output names
// the job; Completed means it is already done.
constexpr quint32 Completed = 0, JobStarted = 4096, Failed = 32768, NotSupported = 32770,
                  InvalidParameter = 32773, InvalidState = 32775;
}

// A state change: what is asked, the state it passes through, where it ends, how long it takes.
struct Change {
    Machine::Request Request;
    MachineState Through;
    MachineState Target;
    // Just a proposal: RequestStateChange passes it through the model's TransitionMs, and a result
    // of zero or less makes the change happen at once, without a job.
    std::int64_t DefaultMs;
    // Points to a string literal, so copying a Change is cheap and the text outlives it. It
    // becomes the job's caption.
    const char* Text;
};

// What a requested state means for a machine in a stable state; an error code when it cannot be.
std::variant<Change, quint32> Decide(int gen, quint32 requested, const Machine& m) {
    using S = MachineState;
    using R = Machine::Request;
    const bool v1 = gen == 1;
    R request;
    // The number is judged before the machine's state. An unknown number therefore gives
    // InvalidParameter even while the machine is in the middle of a change.
    switch (requested) {
        case 2:
            request = R::Start;
            break;
        case 3:
            request = R::TurnOff;
            break;
        case 4:
            // Shut down through the guest's shutdown service: a first-generation request only.
            if (!v1) return rc::NotSupported;
            request = R::ShutDown;
            break;
        case 10:
            request = R::Reboot;
            break;
        case 11:
            request = R::Reset;
            break;
        case 6:
        case 32769:
            // The generations use different numbers for saving. Generation 1 takes 32769 and
            // refuses 6; generation 2 takes 6 and refuses 32769. With 6 and v1 true both sides are
            // true, so the request is refused.
            if ((requested == 6) == v1) return rc::InvalidParameter;
            request = R::Save;
            break;
        case 9:
        case 32768:
            // The same split for pausing: 9 belongs to generation 2 and 32768 to generation 1.
            if ((requested == 9) == v1) return rc::InvalidParameter;
            request = R::Pause;
            break;
        default:
            return rc::InvalidParameter;
    }
    // A machine that is still passing from one state to another refuses every known request, so a
    // second change cannot start here before the first has ended.
    if (!IsStable(m.State)) return rc::InvalidState;
    const S now = m.State;
    switch (request) {
        case R::Start:
            // A stopped or saved machine starts, while a paused one below resumes: it passes
            // through another state and takes half the time, but also ends in Running.
            if (now == S::Off || now == S::Saved)
                return Change{request, S::Starting, S::Running, 2000, "Starting Virtual Machine"};
            if (now == S::Paused)
                return Change{request, S::Resuming, S::Running, 1000, "Resuming Virtual Machine"};
            return rc::InvalidState;
        case R::TurnOff:
            if (now == S::Off) return rc::InvalidState;
            return Change{request, S::Stopping, S::Off, 1000, "Turning Off Virtual Machine"};
        case R::ShutDown:
            // The same condition as in InitiateShutdown: the guest has to be running and able to
            // answer the request.
            if (now != S::Running || !m.IntegrationServices || !m.Shutdown) return rc::InvalidState;
            return Change{request, S::Stopping, S::Off, 2500, "Shutting Down Virtual Machine"};
        case R::Save:
            if (now != S::Running && now != S::Paused) return rc::InvalidState;
            return Change{request, S::Saving, S::Saved, 2000, "Saving Virtual Machine"};
        case R::Pause:
            if (now != S::Running) return rc::InvalidState;
            return Change{request, S::Pausing, S::Paused, 1000, "Pausing Virtual Machine"};
        // Both run the same way, from Running through Starting back to Running. They differ only
        // in the request that is recorded on the machine.
        case R::Reboot:
        case R::Reset:
            if (now != S::Running) return rc::InvalidState;
            return Change{request, S::Starting, S::Running, 1500, "Resetting Virtual Machine"};
        // No number maps to None; the case is there so that the switch names each request, and it
        // ends in the final return.
        case R::None:
            break;
    }
    return rc::InvalidParameter;
}

// The setting data a reference names: the machine and, for a snapshot's row, the snapshot.
struct Named {
    // Points into the model's machine list, so it must not be kept beyond a change of that list.
    // Null means that nothing was found; Snap is never set without M.
    Machine* M = nullptr;
    const Snapshot* Snap = nullptr;
};

// Accepts an embedded settings object or the text of an object path and reduces both to an
// InstanceID, which is then looked up among machines and snapshots. Whatever does not fit gives an
// empty Named, not an error, so callers test M.
Named ResolveSetting(const Scope& s, const wmi::Variant& value) {
    Named named;
    QString instanceId;
    if (value.IsObject()) {
        const auto o = value.ToObjectData();
        if (o && o->Find(QStringLiteral("InstanceID")))
            instanceId = GetValue(*o, QStringLiteral("InstanceID")).ToString();
    } else {
        try {
            const wmi::ObjectPath path(value.ToString());
            if (!s.Space.IsA(path.Class(), QStringLiteral("CIM_VirtualSystemSettingData"))) return named;
            // A path without a namespace is taken to mean the current one; a path into another
            // namespace finds nothing.
            if (!path.Namespace().isEmpty() &&
                path.Namespace().compare(s.Space.Name(), Qt::CaseInsensitive) != 0)
                return named;
            // A path may leave out the name of its single key, as in Class="value"; the empty key
            // name is then taken for InstanceID.
            for (const auto& [key, v] : path.Keys())
                if (key.compare(QLatin1String("InstanceID"), Qt::CaseInsensitive) == 0 || key.isEmpty())
                    instanceId = v;
        } catch (const wmi::Error&) {
            return named;
        }
    }
    if (!instanceId.startsWith(QLatin1String("Microsoft:"), Qt::CaseInsensitive)) return named;
    // Drops the ten characters of "Microsoft:", so "Microsoft:AB12" is looked up as "AB12". The
    // prefix has just been checked.
    const QString id = instanceId.mid(10);
    for (Machine& m : s.Model.MachineList()) {
        // Planned machines are not visible to generation 1, and skipping here hides their
        // snapshots as well.
        if (m.Planned && s.Gen == 1) continue;
        if (m.Id.compare(id, Qt::CaseInsensitive) == 0) {
            named.M = &m;
            return named;
        }
        for (const Snapshot& snap : m.Snapshots)
            if (snap.Id.compare(id, Qt::CaseInsensitive) == 0) {
                named.M = &m;
                named.Snap = &snap;
                return named;
            }
    }
    return named;
}

// Decides whether a machine reports memory in use. Paused machines count as on, and so do those on
// the way to off or saved; a starting one does not count yet.
bool IsOn(MachineState state) {
    return state != MachineState::Off && state != MachineState::Saved && state != MachineState::Starting;
}

// With fixed memory this is the configured size. With dynamic memory it is a made-up demand that
// depends only on the machine and the second, so repeated questions within one second agree.
quint64 MemoryInUse(const Machine& m, std::int64_t second) {
    const MachineConfig& c = m.Config;
    if (!c.DynamicMemory) return c.MemoryMB;
    // The sine moves the demand between 60 and 110 percent of the configured memory: for 1024 MB
    // between about 614 and 1126 MB, before the limits apply. The load in the phase keeps machines
    // from swinging in step.
    const double demand = static_cast<double>(c.MemoryMB) *
                          (0.85 + 0.25 * std::sin(static_cast<double>(second) / 61.0 + LoadAt(m.Id, 0)));
    return static_cast<quint64>(
        std::clamp(demand, static_cast<double>(c.MinimumMemoryMB), static_cast<double>(c.MaximumMemoryMB)));
}

int MemoryAvailablePercent(const Machine& m, std::int64_t second) {
    // A fixed base per machine with a slow swing of 10 around it. If LoadAt gives 42, the base is
    // 25 + 12 = 37 and the result moves between 27 and 47.
    const double v = 25 + LoadAt(m.Id, 1) % 30 + 10 * std::sin(static_cast<double>(second) / 47.0);
    return std::clamp(static_cast<int>(std::lround(v)), 5, 95);
}

// The codes of the management service's define and destroy methods: the first generation uses the
// service's own codes, the second the generic ones of its documentation.
struct ServiceCodes {
    quint32 Failed, InvalidParameter, InvalidState;
};
// The same failure thus reads differently by generation: a bad parameter is 32773 in the first and
// 4 in the second.
ServiceCodes CodesOf(int gen) {
    if (gen == 1) return {rc::Failed, rc::InvalidParameter, rc::InvalidState};
    return {2, 4, 5};
}

// A property that is missing or null gives an empty text. A list becomes one text with a line per
// element and without its nulls: "a", null, "b" gives "a" and "b" on two lines.
QString TextOf(const wmi::ObjectData& o, const char* name) {
    if (!o.Find(QLatin1String(name))) return {};
    const wmi::Variant v = GetValue(o, QLatin1String(name));
    if (v.IsEmptyOrNull()) return {};
    if (v.IsArray()) {
        QStringList parts;
        for (const wmi::Variant& e : v.ToArray())
            if (!e.IsEmptyOrNull()) parts << e.ToString();
        return parts.join(QLatin1Char('\n'));
    }
    return v.ToString();
}

// Missing and null both give nullopt rather than 0, because 0 is a real value for the automatic
// actions and the caller must be able to keep its default.
std::optional<int> NumberOf(const wmi::ObjectData& o, const char* name) {
    if (!o.Find(QLatin1String(name))) return std::nullopt;
    const wmi::Variant v = GetValue(o, QLatin1String(name));
    if (v.IsEmptyOrNull()) return std::nullopt;
    return v.ToInt();
}

// The machine a reference names (the computer-system's Name key); null for the host itself or none.
Machine* ReferencedMachine(const Scope& s, const wmi::Variant& ref) {
    if (ref.IsEmptyOrNull()) return nullptr;
    // The reference may be an object or the text of a path. A path that cannot be parsed throws,
    // is caught below and ends as null, which DestroySystem reports as an invalid parameter.
    try {
        const wmi::ObjectPath path(ref.IsObject() ? ref.ToObjectData()->Path() : ref.ToString());
        if (!s.Space.IsA(path.Class(), QStringLiteral("CIM_ComputerSystem"))) return nullptr;
        if (!path.Namespace().isEmpty() && path.Namespace().compare(s.Space.Name(), Qt::CaseInsensitive) != 0)
            return nullptr;
        // The class in the path has to agree with the machine: a planned machine is found only
        // through Msvm_PlannedComputerSystem, and a realized one only through another
        // computer-system class.
        const bool planned =
            path.Class().compare(QLatin1String("Msvm_PlannedComputerSystem"), Qt::CaseInsensitive) == 0;
        for (const auto& [key, v] : path.Keys())
            if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) {
                Machine* m = s.Model.LocateId(v);
                return m && m->Planned == planned ? m : nullptr;
            }
    } catch (const wmi::Error&) {
    }
    return nullptr;
}

// Keeps the newest 32 paths and drops the oldest. Finished jobs stay in the list;
// GetSummaryInformation skips them when it builds the machine's tasks.
void RecordJob(Machine& m, const QString& path) {
    m.Jobs.append(path);
    while (m.Jobs.size() > 32) m.Jobs.removeFirst();
}

// A job on one machine, with the texts the job list shows: what it does ("Deleting Virtual Machine")
// and, in the description, on which machine ("Deleting Virtual Machine 'Web'").
JobSpec MachineJob(std::int64_t ms, const QString& text, const QString& name) {
    JobSpec job;
    job.ClassName = JobClass();
    job.DurationMs = ms;
    // The texts are captured by value, so filling in the job does not depend on the machine still
    // being there.
    job.Fill = [text, name](wmi::ObjectData& o) {
        hostsim::SetValue(o, QStringLiteral("Caption"), text);
        // Both values go in with one call to arg, so a machine name that itself contains "%1" or
        // "%2" is not replaced again.
        hostsim::SetValue(o, QStringLiteral("Description"), QStringLiteral("%1 '%2'").arg(text, name));
        hostsim::SetValue(o, QStringLiteral("ElementName"), text);
        hostsim::SetValue(o, QStringLiteral("Cancellable"), false);
    };
    return job;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void RequestStateChange(MethodCall& call, int gen) {
    // Checks the request, then either makes the change at once or starts it and leaves its end to
    // a job. The target's Name is the machine's id, while the display name serves only for the
    // job's text.
    Bound b = Bind(call.Host);
    if (!b.Model || !call.Target) throw wmi::Error(wmi::codes::Failed);
    Machine* m = b.Model->LocateId(GetValue(*call.Target, QStringLiteral("Name")).ToString());
    if (!m || m->Planned) {
        call.Return(rc::NotSupported);  // the hosting computer system changes state through its own OS
        return;
    }
    if (!call.HasArg(QStringLiteral("RequestedState"))) {
        call.Return(rc::InvalidParameter);
        return;
    }
    const auto decided =
        Decide(gen, static_cast<quint32>(call.Arg(QStringLiteral("RequestedState")).ToInt()), *m);
    // A plain number in the variant is a refusal and becomes the return code; nothing on the
    // machine has changed by then.
    if (const quint32* code = std::get_if<quint32>(&decided)) {
        call.Return(*code);
        return;
    }
    const Change change = std::get<Change>(decided);
    // Recorded only once the request has been accepted, so a refused one leaves the earlier value
    // in place.
    m->LastRequest = change.Request;
    const std::int64_t ms = b.Model->TransitionMs(change.DefaultMs);
    if (ms <= 0) {
        // Begins and finishes in one go rather than setting the state directly, so the model sees
        // the same two steps as in the slow case.
        b.Model->BeginTransition(*m, change.Through, change.Target, -1);
        b.Model->FinishTransition(*m, change.Target);
        call.Set(QStringLiteral("Job"), wmi::Variant::Null());
        call.Return(rc::Completed);
        return;
    }
    // The last argument is where InitiateShutdown gives an end time; here it is -1 because the
    // job's callbacks end the transition. The serial returned identifies this change to them.
    const quint64 serial = b.Model->BeginTransition(*m, change.Through, change.Target, -1);
    // The callbacks get the id and look the machine up again. A pointer could be stale by then,
    // since the machine may be deleted while the job runs.
    const QString id = m->Id;
    const QString name = m->Name;
    // Held weakly, so a waiting job does not keep the model alive; if the model is gone, the
    // callbacks do nothing.
    const std::weak_ptr<VirtHost> weak = b.Model;
    JobSpec spec = MachineJob(ms, QString::fromLatin1(change.Text), name);
    // The job's end moves the machine on, unless something else changed its state meanwhile.
    spec.OnCompleted = [weak, id, serial, target = change.Target] {
        if (auto model = weak.lock()) {
            auto lock = model->Lock();
            if (Machine* mm = model->LocateId(id); mm && mm->Serial == serial)
                model->FinishTransition(*mm, target);
        }
    };
    // A failed job gives the transition up under the same test: if the serial has moved on, a
    // later change owns the state and is left alone.
    spec.OnFailed = [weak, id, serial] {
        if (auto model = weak.lock()) {
            auto lock = model->Lock();
            if (Machine* mm = model->LocateId(id); mm && mm->Serial == serial) model->AbandonTransition(*mm);
        }
    };
    const QString job = StartJob(call, spec);
    // Looked up again by id instead of reusing m, so this holds even if the machine list changed
    // while the job was being started.
    if (Machine* again = b.Model->LocateId(id)) RecordJob(*again, job);
    call.Set(QStringLiteral("Job"), job);
    call.Return(rc::JobStarted);
}

void InitiateShutdown(MethodCall& call, int gen) {
    // Both generations behave alike here; the parameter keeps the signature in line with the other
    // methods.
    Q_UNUSED(gen);
    Bound b = Bind(call.Host);
    if (!b.Model || !call.Target) throw wmi::Error(wmi::codes::Failed);
    // The target is not the machine itself but an object belonging to it, so the machine's id
    // comes from SystemName and not from Name.
    Machine* m = b.Model->LocateId(GetValue(*call.Target, QStringLiteral("SystemName")).ToString());
    if (!m || m->State != MachineState::Running || !m->IntegrationServices || !m->Shutdown) {
        call.Return(rc::InvalidState);
        return;
    }
    m->LastRequest = Machine::Request::ShutDown;
    // The same 2500 ms as a shutdown asked for through RequestStateChange. No job is started here:
    // the caller gets Completed at once, even though the machine may still be stopping, and has to
    // watch its state to see the end.
    const std::int64_t ms = b.Model->TransitionMs(2500);
    if (ms <= 0) {
        b.Model->BeginTransition(*m, MachineState::Stopping, MachineState::Off, -1);
        b.Model->FinishTransition(*m, MachineState::Off);
    } else {
        // The guest takes its time to shut down; the model ends the transition when it is due.
        b.Model->BeginTransition(*m, MachineState::Stopping, MachineState::Off, ui::TickCount() + ms);
    }
    call.Return(rc::Completed);
}

// Builds a MachineSpec from defaults, overlays what the caller's settings give, adds the machine
// to the model and only then starts the job. Each refusal comes before AddMachine, so a rejected
// call leaves nothing behind.
void DefineSystem(MethodCall& call, int gen) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    const Scope s = MakeScope(*call.Space, *b.Model, *call.Host, gen);
    const ServiceCodes codes = CodesOf(gen);
    const bool v1 = gen == 1;
    std::shared_ptr<const wmi::ObjectData> settings;
    try {
        settings = call.Embedded(v1 ? QStringLiteral("SystemSettingData") : QStringLiteral("SystemSettings"));
    } catch (const wmi::Error&) {
        call.Return(codes.InvalidParameter);  // not an instance's text
        return;
    }

    MachineSpec spec;
    spec.Name = QStringLiteral("New Virtual Machine");
    spec.State = MachineState::Off;
    spec.Generation = 1;
    // A new machine has no guest yet, so no integration services answer.
    spec.IntegrationServices = false;
    spec.Created = ui::Now();
    spec.UptimeSeconds = 0;
    spec.Config.MemoryMB = v1 ? 512 : 1024;
    spec.Config.Processors = 1;
    // Without settings the defaults above stand, and a generation 1 machine with the name "New
    // Virtual Machine" results.
    if (settings) {
        const QString cls = settings->ClassName;
        // Generation 1 accepts the global settings class or the ordinary one, generation 2 the
        // ordinary one only. Any other class is refused before its properties are read.
        const bool fits =
            v1 ? cls.compare(QLatin1String("Msvm_VirtualSystemGlobalSettingData"), Qt::CaseInsensitive) ==
                         0 ||
                     cls.compare(QLatin1String("Msvm_VirtualSystemSettingData"), Qt::CaseInsensitive) == 0
               : cls.compare(QLatin1String("Msvm_VirtualSystemSettingData"), Qt::CaseInsensitive) == 0;
        if (!fits) {
            call.Return(codes.InvalidParameter);
            return;
        }
        if (const QString name = TextOf(*settings, "ElementName"); !name.isEmpty()) spec.Name = name;
        spec.DataRoot = TextOf(*settings, v1 ? "ExternalDataRoot" : "ConfigurationDataRoot");
        if (!v1) {
            spec.Config.Notes = TextOf(*settings, "Notes");
            // An empty subtype means generation 1, as does the one ending in 1. An unknown subtype
            // is refused rather than treated as a default.
            const QString subType = TextOf(*settings, "VirtualSystemSubType");
            if (subType.compare(QLatin1String("Microsoft:Hyper-V:SubType:2"), Qt::CaseInsensitive) == 0)
                spec.Generation = 2;
            else if (!subType.isEmpty() && subType.compare(QLatin1String("Microsoft:Hyper-V:SubType:1"),
                                                           Qt::CaseInsensitive) != 0) {
                call.Return(codes.InvalidParameter);
                return;
            }
            // Generation 2 machines need a host level of at least 603: 602 is refused here, 603
            // passes.
            if (spec.Generation == 2 && s.OsLevel < 603) {
                call.Return(codes.InvalidParameter);
                return;
            }
        }
        // The first generation counts the automatic actions from 0 where the second counts from 2.
        const int shift = v1 ? 2 : 0;
        // A first-generation value of 1 is stored as 3, a second-generation 3 stays 3. A missing
        // property leaves the default of MachineSpec untouched.
        const auto action = [&](const char* name, quint16& into) {
            if (const auto v = NumberOf(*settings, name)) into = static_cast<quint16>(*v + shift);
        };
        action("AutomaticStartupAction", spec.AutomaticStartupAction);
        action("AutomaticShutdownAction", spec.AutomaticShutdownAction);
        action("AutomaticRecoveryAction", spec.AutomaticRecoveryAction);
    }
    // The generation's default devices: a first-generation machine has a DVD drive without media
    // on IDE 1:0; a second-generation machine its SCSI controller (always listed) and no drive.
    if (spec.Generation == 1) {
        Disk dvd;
        dvd.Dvd = true;
        dvd.Controller = QStringLiteral("ide");
        dvd.ControllerNumber = 1;
        dvd.Location = 0;
        spec.Config.Disks.push_back(dvd);
    }
    // The id is made here and not by the model, because the path for the answer and the job's
    // callback both need it.
    spec.Id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString systemPath = SystemPath(s, spec.Id);

    try {
        b.Model->AddMachine(spec);
    } catch (const std::exception&) {
        call.Return(codes.Failed);
        return;
    }
    const QString out = v1 ? QStringLiteral("DefinedSystem") : QStringLiteral("ResultingSystem");
    const std::int64_t ms = b.Model->TransitionMs(1500);
    if (ms <= 0) {
        call.Set(out, systemPath);
        call.Return(rc::Completed);
        return;
    }
    // The machine exists, off, from the method's return; the job that finishes its definition is
    // linked to it. A job that fails takes the machine away again.
    const std::weak_ptr<VirtHost> weak = b.Model;
    // No OnCompleted is set: the machine is already in the model, so a successful job has nothing
    // left to do.
    JobSpec job = MachineJob(ms, QStringLiteral("Defining Virtual Machine"), spec.Name);
    job.OnFailed = [weak, id = spec.Id] {
        if (auto model = weak.lock()) model->RemoveMachine(id);
    };
    const QString jobPath = StartJob(call, job);
    if (Machine* m = b.Model->LocateId(spec.Id)) RecordJob(*m, jobPath);
    call.Set(QStringLiteral("Job"), jobPath);
    call.Set(out, systemPath);
    call.Return(rc::JobStarted);
}

// Deletes at once or through a job. In the second case the machine stays listed until the job
// completes, and a job that fails has no callback here, so the machine remains.
void DestroySystem(MethodCall& call, int gen) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    const Scope s = MakeScope(*call.Space, *b.Model, *call.Host, gen);
    const ServiceCodes codes = CodesOf(gen);
    Machine* m = ReferencedMachine(
        s, call.Arg(gen == 1 ? QStringLiteral("ComputerSystem") : QStringLiteral("AffectedSystem")));
    if (!m) {
        call.Return(codes.InvalidParameter);
        return;
    }
    // Only a machine that is off or saved may be deleted.
    if (m->State != MachineState::Off && m->State != MachineState::Saved) {
        call.Return(codes.InvalidState);
        return;
    }
    // Copied because the removal needs the id at a time when m may no longer point to the machine.
    const QString id = m->Id;
    const std::int64_t ms = b.Model->TransitionMs(1000);
    if (ms <= 0) {
        b.Model->RemoveMachine(id);
        call.Set(QStringLiteral("Job"), wmi::Variant::Null());
        call.Return(rc::Completed);
        return;
    }
    const std::weak_ptr<VirtHost> weak = b.Model;
    JobSpec job = MachineJob(ms, QStringLiteral("Deleting Virtual Machine"), m->Name);
    job.OnCompleted = [weak, id] {
        if (auto model = weak.lock()) model->RemoveMachine(id);
    };
    call.Set(QStringLiteral("Job"), StartJob(call, job));
    call.Return(rc::JobStarted);
}

void GetVirtualSystemThumbnailImage(MethodCall& call, int gen) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    const Scope s = MakeScope(*call.Space, *b.Model, *call.Host, gen);
    const Named named = ResolveSetting(s, call.Arg(QStringLiteral("TargetSystem")));
    // A missing size becomes 0 and so fails the range check below along with negative ones. Each
    // side may be from 1 to 2048 pixels.
    const int width =
        call.HasArg(QStringLiteral("WidthPixels")) ? call.Arg(QStringLiteral("WidthPixels")).ToInt() : 0;
    const int height =
        call.HasArg(QStringLiteral("HeightPixels")) ? call.Arg(QStringLiteral("HeightPixels")).ToInt() : 0;
    if (!named.M || width < 1 || height < 1 || width > 2048 || height > 2048) {
        call.Return(rc::InvalidParameter);
        return;
    }
    // A snapshot has a picture whatever state its machine is in. A machine has one only if
    // PictureState names a picture for its state; an empty name means there is nothing to show.
    const QString state = named.Snap ? QStringLiteral("Snapshot") : PictureState(named.M->State);
    if (state.isEmpty()) {
        call.Return(rc::InvalidState);
        return;
    }
    call.Set(QStringLiteral("ImageData"),
             wmi::Variant::Bytes(
                 DrawThumbnail(named.Snap ? named.Snap->Name : named.M->Name, state, width, height)));
    call.Return(rc::Completed);
}

namespace {

// The platform promises neither the order of an answer's elements nor one element per item asked:
// the computer's faults may vary both.
void VaryAnswer(const MethodCall& call, std::vector<wmi::ObjectData>& answer) {
    QStringList chain{call.ClassName};
    // The class's derivation is added to the class itself, so a fault set for a base class can
    // apply to this call too.
    chain << call.Space->Derivation(call.ClassName);
    const std::optional<AnswerVariation> v = call.Host->GetFaults().Variation(chain, call.MethodName);
    if (!v) return;
    const QString name = QStringLiteral("Name");
    // Matches on the Name property, which is filled only when the caller asked for code 0.
    // Dropping comes first, so the order and spelling changes below touch just the elements that
    // stay.
    std::erase_if(answer, [&](const wmi::ObjectData& o) {
        return v->Omitted.contains(GetValue(o, name).ToString(), Qt::CaseInsensitive);
    });
    if (v->Reversed) std::reverse(answer.begin(), answer.end());
    if (v->LowerCaseNames)
        for (wmi::ObjectData& o : answer)
            if (!GetValue(o, name).IsEmptyOrNull()) Set(o, "Name", GetValue(o, name).ToString().toLower());
}

}  // namespace

void GetSummaryInformation(MethodCall& call, int gen) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    const Scope s = MakeScope(*call.Space, *b.Model, *call.Host, gen);
    // One second is fixed for the whole answer, so the values derived from it agree with each
    // other across all machines.
    const std::int64_t second = s.Now / 1000;

    std::vector<Named> items;
    const wmi::Variant settingData = call.Arg(QStringLiteral("SettingData"));
    // No setting data means all machines except planned ones, without their snapshots. Otherwise a
    // single reference is treated as a list of one.
    if (settingData.IsEmptyOrNull()) {
        for (Machine& m : s.Model.MachineList())
            if (!m.Planned) items.push_back({&m, nullptr});
    } else {
        for (const wmi::Variant& e :
             settingData.IsArray() ? settingData.ToArray() : QList<wmi::Variant>{settingData}) {
            const Named named = ResolveSetting(s, e);
            // One reference that cannot be resolved fails the whole call; there is no partial
            // answer.
            if (!named.M) {
                call.Return(rc::InvalidParameter);
                return;
            }
            items.push_back(named);
        }
    }
    QList<quint32> codes;
    for (const wmi::Variant& v : call.Arg(QStringLiteral("RequestedInformation")).ToArray()) {
        const qint64 code = static_cast<quint32>(v.ToInt());
        // Codes unknown to this host are dropped silently, so their properties simply stay unset.
        if (KnowsSummaryCode(s, static_cast<quint32>(code))) codes << static_cast<quint32>(code);
    }

    std::vector<wmi::ObjectData> answer;
    for (const Named& item : items) {
        const Machine& m = *item.M;
        const Snapshot* snap = item.Snap;
        // A snapshot answers with the configuration it was taken with, which may differ from the
        // machine's present one.
        const MachineConfig& config = snap ? snap->Config : m.Config;
        wmi::ObjectData o = s.Space.NewInstance(QStringLiteral("Msvm_SummaryInformation"));
        // The element is embedded in the answer and has no place of its own, so its origin is
        // cleared. The snapshot and job rows below are treated the same way.
        o.Server.clear();
        o.Namespace.clear();
        const bool running = m.State == MachineState::Running;
        // Values that only the guest can report need a running machine with integration services;
        // otherwise the property is left unset.
        const bool talking = running && m.IntegrationServices;
        for (quint32 code : codes) {
            // Codes from 100 on describe a machine's run time: a snapshot has none.
            if (snap && code >= 100) continue;
            switch (code) {
                case 0:
                    Set(o, "Name", snap ? snap->Id : m.Id);
                    break;
                case 1:
                    Set(o, "ElementName", snap ? snap->Name : m.Name);
                    break;
                case 2:
                    Set(o, "CreationTime", s.Model.CimTime(snap ? snap->Created : m.Created));
                    break;
                case 3:
                    Set(o, "Notes", config.Notes);
                    break;
                case 4:
                    Set(o, "NumberOfProcessors", config.Processors);
                    break;
                case 5:
                case 6:
                case 7: {
                    // Codes 5, 6 and 7 ask for 80 by 60, 160 by 120 and 320 by 240 pixels.
                    const int w = code == 5 ? 80 : code == 6 ? 160 : 320;
                    const int h = code == 5 ? 60 : code == 6 ? 120 : 240;
                    const QString state = snap ? QStringLiteral("Snapshot") : PictureState(m.State);
                    if (state.isEmpty()) {
                        Set(o, "ThumbnailImage", wmi::Variant::Null());
                        break;
                    }
                    Set(o, "ThumbnailImage",
                        wmi::Variant::Bytes(DrawThumbnail(snap ? snap->Name : m.Name, state, w, h)));
                    // The two size properties are set for generation 2 only.
                    if (gen == 2) {
                        Set(o, "ThumbnailImageWidth", w);
                        Set(o, "ThumbnailImageHeight", h);
                    }
                    break;
                }
                case 8:
                    break;  // AllocatedGPU: no graphics processor is shared with the machines
                case 9: {
                    QStringList names;
                    // An adapter may name its switch by id or by name, so both are compared. One
                    // that matches no switch adds nothing to the list.
                    for (const Adapter& a : config.Adapters)
                        for (const Switch& sw : s.Model.SwitchList())
                            if (sw.Id.compare(a.Switch, Qt::CaseInsensitive) == 0 ||
                                sw.Name.compare(a.Switch, Qt::CaseInsensitive) == 0)
                                names << sw.Name;
                    Set(o, "VirtualSwitchNames", wmi::Variant::Strings(names));
                    break;
                }
                case 10:
                    Set(o, "Version", ConfigVersion(s));
                    break;
                case 11:
                    Set(o, "Shielded", false);
                    break;
                case 100:
                    Set(o, "EnabledState", EnabledStateCode(m.State, gen));
                    break;
                case 101:
                    Set(o, "ProcessorLoad", running ? LoadAt(m.Id, second) : 0);
                    break;
                case 102: {
                    if (!running) break;
                    QList<wmi::Variant> history;
                    // A hundred values, one per second, oldest first: from second - 99 up to
                    // second. The last one therefore equals ProcessorLoad in the same answer.
                    for (int i = 99; i >= 0; --i) history << wmi::Variant(LoadAt(m.Id, second - i));
                    Set(o, "ProcessorLoadHistory", wmi::Variant(history));
                    break;
                }
                case 103:
                    Set(o, "MemoryUsage", U64(IsOn(m.State) ? MemoryInUse(m, second) : 0));
                    break;
                case 104:
                    // Left unset unless the machine runs. A running machine gives 2 when it has
                    // both integration services and a heartbeat, and 12 when either is missing.
                    if (running) Set(o, "Heartbeat", m.IntegrationServices && m.Heartbeat ? 2 : 12);
                    break;
                case 105:
                    Set(o, "UpTime", U64(static_cast<quint64>(m.OnTimeMs(s.Now))));
                    break;
                case 106:
                    if (talking && !m.GuestOs.isEmpty()) Set(o, "GuestOperatingSystem", m.GuestOs);
                    break;
                case 107: {
                    QList<wmi::Variant> list;
                    for (const Snapshot& x : m.Snapshots) {
                        auto row = std::make_shared<wmi::ObjectData>(SnapshotSetting(s, m, x));
                        row->Server.clear();
                        row->Namespace.clear();
                        list << wmi::Variant(std::shared_ptr<const wmi::ObjectData>(row));
                    }
                    Set(o, "Snapshots", wmi::Variant(list));
                    break;
                }
                case 108: {
                    QList<wmi::Variant> list;
                    for (const QString& path : m.Jobs) {
                        std::shared_ptr<const wmi::ObjectData> job;
                        try {
                            // Jobs started through the other generation live in another namespace
                            // and are left out here. A path that cannot be parsed leaves job
                            // empty, as does a job that is no longer found, and both are skipped.
                            if (wmi::ObjectPath(path).Namespace().compare(s.Space.Name(),
                                                                          Qt::CaseInsensitive) == 0)
                                job = s.Space.Find(path);
                        } catch (const wmi::Error&) {
                        }
                        if (!job) continue;
                        // A job without a state counts as 0, so it is still listed as a task.
                        const int state = GetValue(*job, QStringLiteral("JobState")).IsEmptyOrNull()
                                              ? 0
                                              : GetValue(*job, QStringLiteral("JobState")).ToInt();
                        if (state >= 7) continue;  // finished jobs are no longer tasks of the machine
                        // The job that was found is shared and const, so the origin is cleared on
                        // a copy and the original keeps its own.
                        auto copy = std::make_shared<wmi::ObjectData>(*job);
                        copy->Server.clear();
                        copy->Namespace.clear();
                        list << wmi::Variant(std::shared_ptr<const wmi::ObjectData>(copy));
                    }
                    Set(o, "AsynchronousTasks", wmi::Variant(list));
                    break;
                }
                case 109:
                    Set(o, "HealthState", 5);
                    break;
                case 110:
                    Set(o, "OperationalStatus", wmi::Variant(QList<wmi::Variant>{wmi::Variant(2)}));
                    break;
                case 111:
                    Set(o, "StatusDescriptions",
                        wmi::Variant::Strings({QStringLiteral("Operating normally")}));
                    break;
                case 112:
                    if (talking) Set(o, "MemoryAvailable", MemoryAvailablePercent(m, second));
                    break;
                case 113:
                    if (talking && m.Config.DynamicMemory)
                        Set(o, "AvailableMemoryBuffer", m.Config.MemoryBuffer);
                    break;
                default:
                    break;
            }
        }
        answer.push_back(std::move(o));
    }
    // Must come before the elements are wrapped below, because after that they are const and their
    // names could no longer be changed.
    VaryAnswer(call, answer);
    QList<wmi::Variant> result;
    for (wmi::ObjectData& o : answer)
        result << wmi::Variant(
            std::shared_ptr<const wmi::ObjectData>(std::make_shared<wmi::ObjectData>(std::move(o))));
    call.Set(QStringLiteral("SummaryInformation"), wmi::Variant(result));
    call.Return(rc::Completed);
}

}  // namespace hostsim::virt::rows
