// The management service's modify methods: a machine's system settings (or a snapshot's), its
// resource settings (memory, processors, network adapters and their switch), and the service's
// own settings. Each takes embedded instances' text, applies what the platform lets it change and
// answers with the documented codes: the first generation (and ModifyServiceSettings on both)
// with the service's own, the second generation's modify methods with the generic ones.
#include "hostsim/virt/ClassFamilies.h"
#include "hostsim/virt/Operations.h"

#include "hostsim/Computer.h"

#include "platform/wmi/Error.h"

#include <QRegularExpression>

namespace hostsim::virt::rows {

namespace {

using ops::Verdict;
using wmi::CimType;

// Carries out the requests that change a machine's settings, its resources or the service's
// settings. Each handler reads the embedded text, changes a copy, checks it and only then writes
// it to the model, so a refused request leaves the model as it was. OwnerOf() finds the machine or
// snapshot from an InstanceID, ApplyResource() handles one resource, and Accept() answers at once
// or starts a job that restores the old values if it fails. DefineModifyMethods() attaches the
// handlers to the service class; gen is the namespace generation and selects parameter names and
// error codes.
struct Codes {
    quint32 InvalidParameter, InvalidState;
};
constexpr Codes ServiceCodes{32773, 32775};
// A bad parameter is 32773 in the first generation and 4 in the second; a wrong state is 32775 or
// 5.
Codes ModifyCodes(int gen) {
    return gen == 1 ? ServiceCodes : Codes{4, 5};
}
// Call it only for a refusal: any verdict other than InvalidState, Accepted included, comes out as
// a bad parameter.
quint32 CodeOf(Verdict v, const Codes& codes) {
    return v == Verdict::InvalidState ? codes.InvalidState : codes.InvalidParameter;
}

// An embedded instance's values: nullopt for a property the text leaves out or sets to null.
std::optional<wmi::Variant> Value(const wmi::ObjectData& o, const char* name) {
    if (!o.Find(QLatin1String(name))) return std::nullopt;
    const wmi::Variant v = GetValue(o, QLatin1String(name));
    if (v.IsEmptyOrNull()) return std::nullopt;
    return v;
}
// An array becomes lines of text: notes sent as "a" and "b" give "a", a newline and "b". A
// reference array with one path gives just that path.
std::optional<QString> TextOf(const wmi::ObjectData& o, const char* name) {
    const auto v = Value(o, name);
    if (!v) return std::nullopt;
    if (!v->IsArray()) return v->ToString();
    QStringList parts;
    for (const wmi::Variant& e : v->ToArray())
        if (!e.IsEmptyOrNull()) parts << e.ToString();
    return parts.join(QLatin1Char('\n'));
}
// A whole number in the range; a value outside it sets bad.
template <class T>
void Number(const wmi::ObjectData& o, const char* name, T& into, bool& bad, qint64 max = 1ll << 40) {
    // An absent property leaves the target alone, and so does a value out of range. The bad flag
    // is only ever set, never cleared, so a caller can make several calls and test it once at the
    // end.
    const auto v = Value(o, name);
    if (!v) return;
    const qint64 n = v->ToInt64();
    if (n < 0 || n > max) {
        bad = true;
        return;
    }
    into = static_cast<T>(n);
}
void Flag(const wmi::ObjectData& o, const char* name, bool& into) {
    if (const auto v = Value(o, name)) into = v->ToBool();
}
// Compares the exact class name, so a derived class does not match; ModifySystem asks IsA instead,
// which works by inheritance.
bool Is(const wmi::ObjectData& o, const char* cls) {
    return o.ClassName.compare(QLatin1String(cls), Qt::CaseInsensitive) == 0;
}

// The switch a connection names: a switch's path (its Name key) or, on the first generation, one of
// its ports (SystemName). Empty: not connected; nullopt: no switch of this host.
std::optional<QString> SwitchNamed(const Scope& s, const QString& path) {
    if (path.trimmed().isEmpty()) return QString();
    try {
        const wmi::ObjectPath p(path);
        // The class name in the path decides which key holds the switch's id: a port carries it in
        // SystemName, a switch in Name.
        const bool port = p.Class().contains(QLatin1String("Port"), Qt::CaseInsensitive);
        for (const auto& [key, value] : p.Keys())
            if (key.compare(port ? QLatin1String("SystemName") : QLatin1String("Name"),
                            Qt::CaseInsensitive) == 0)
                for (const Switch& sw : s.Model.SwitchList())
                    if (sw.Id.compare(value, Qt::CaseInsensitive) == 0) return sw.Id;
    } catch (const wmi::Error&) {
    }
    return std::nullopt;
}

// Applies one resource instance to a copy of the machine's running configuration. The instance's
// InstanceID names the resource; its class must be the resource's.
Verdict ApplyResource(const Scope& s, const Machine& m, MachineConfig& c, const wmi::ObjectData& o,
                      QString& path) {
    const QString id = TextOf(o, "InstanceID").value_or(QString());
    // Set before the checks, because the fallback at the end compares it and the caller reports it
    // for accepted instances.
    path = PathOf(s, o.ClassName, {{QStringLiteral("InstanceID"), id}});
    bool bad = false;
    if (id.compare(MemoryResourceId(m.Id), Qt::CaseInsensitive) == 0) {
        if (!Is(o, "Msvm_MemorySettingData")) return Verdict::InvalidParameter;
        // Read first, because the new value decides whether Reservation and Limit count. A request
        // that turns dynamic memory off and sends a Reservation of 512 has that figure ignored.
        Flag(o, "DynamicMemoryEnabled", c.DynamicMemory);
        Number(o, "VirtualQuantity", c.MemoryMB, bad);
        // Minimum and maximum are the startup figure while memory is static.
        if (c.DynamicMemory) {
            Number(o, "Reservation", c.MinimumMemoryMB, bad);
            Number(o, "Limit", c.MaximumMemoryMB, bad);
        }
        Number(o, "Weight", c.MemoryWeight, bad, 1ll << 31);
        Number(o, "TargetMemoryBuffer", c.MemoryBuffer, bad, 1ll << 31);
        // Some fields of the copy may already be changed when this refuses; the caller drops the
        // whole copy then.
        return bad ? Verdict::InvalidParameter : Verdict::Accepted;
    }
    if (id.compare(ProcessorResourceId(m.Id), Qt::CaseInsensitive) == 0) {
        if (!Is(o, "Msvm_ProcessorSettingData")) return Verdict::InvalidParameter;
        Number(o, "VirtualQuantity", c.Processors, bad, 1ll << 31);
        Number(o, "Reservation", c.ProcessorReservation, bad, 1ll << 31);
        Number(o, "Limit", c.ProcessorLimit, bad, 1ll << 31);
        Number(o, "Weight", c.ProcessorWeight, bad, 1ll << 31);
        Flag(o, "LimitProcessorFeatures", c.LimitProcessorFeatures);
        return bad ? Verdict::InvalidParameter : Verdict::Accepted;
    }
    const QString base = QStringLiteral("Microsoft:%1\\").arg(m.Id);
    for (Adapter& a : c.Adapters) {
        const QString adapterId = base + a.Id;
        if (id.compare(adapterId, Qt::CaseInsensitive) == 0) {
            // A legacy adapter must come as the emulated class and any other as the synthetic one,
            // so a request cannot change an adapter's kind.
            if (!Is(o, a.Legacy ? "Msvm_EmulatedEthernetPortSettingData"
                                : "Msvm_SyntheticEthernetPortSettingData"))
                return Verdict::InvalidParameter;
            if (const auto name = TextOf(o, "ElementName")) a.Name = *name;
            Flag(o, "StaticMacAddress", a.StaticMac);
            if (const auto mac = TextOf(o, "Address"))
                a.Mac = QString(*mac).remove(QLatin1Char(':')).remove(QLatin1Char('-')).toUpper();
            // The first generation connects the adapter itself; the second its port allocation,
            // though a switch named on the adapter is taken too.
            const char* connection = s.Gen == 1 ? "Connection" : "HostResource";
            // On the first generation a missing Connection counts as an empty one and disconnects
            // the adapter. On the second a missing HostResource on the adapter leaves its switch
            // as it is.
            if (s.Gen == 1 || Value(o, connection)) {
                const auto sw = SwitchNamed(s, TextOf(o, connection).value_or(QString()));
                if (!sw) return Verdict::InvalidParameter;
                a.Switch = *sw;
            }
            return Verdict::Accepted;
        }
        // The port allocation's id is the adapter's id with "\C" added. Here a missing or empty
        // HostResource does disconnect the adapter.
        if (s.Gen == 2 && id.compare(adapterId + QStringLiteral("\\C"), Qt::CaseInsensitive) == 0) {
            if (!Is(o, "Msvm_EthernetPortAllocationSettingData")) return Verdict::InvalidParameter;
            const auto sw = SwitchNamed(s, TextOf(o, "HostResource").value_or(QString()));
            if (!sw) return Verdict::InvalidParameter;
            a.Switch = *sw;
            return Verdict::Accepted;
        }
    }
    // The machine's other resources (controllers, drives, media) take no change here.
    ResourceSink sink;
    // Only the paths are needed: the instance is accepted if it names a resource the machine
    // really has, and its values are left unread.
    sink.PathsOnly = true;
    Resources(s, m, m.Id, m.Config, sink);
    for (const QString& known : sink.Paths)
        if (known.compare(path, Qt::CaseInsensitive) == 0) return Verdict::Accepted;
    return Verdict::InvalidParameter;
}

// The owner of a setting's InstanceID ("Microsoft:<owner>" or "Microsoft:<owner>\..."): a machine
// and, for a snapshot's setting, the snapshot.
struct Owner {
    Machine* M = nullptr;
    // Set only together with M. Both null means no owner was found. The pointers lead into the
    // model, so they hold only while its lists stay unchanged.
    Snapshot* Snap = nullptr;
};
// The resource flag says which form is expected: "Microsoft:<id>" for system settings,
// "Microsoft:<id>\..." for a resource. The wrong form gives no owner.
Owner OwnerOf(VirtHost& model, const QString& instanceId, bool resource) {
    if (!instanceId.startsWith(QLatin1String("Microsoft:"), Qt::CaseInsensitive)) return {};
    // Ten is the length of "Microsoft:".
    QString id = instanceId.mid(10);
    const qsizetype slash = id.indexOf(QLatin1Char('\\'));
    if (resource != (slash >= 0)) return {};
    if (slash >= 0) id = id.left(slash);
    // A planned machine is found but reported as no owner, so its settings cannot be changed here.
    if (Machine* m = model.LocateId(id)) return m->Planned ? Owner{} : Owner{m, nullptr};
    // Reached when no machine has the id; it may then be a snapshot's, which can belong to any
    // machine.
    for (Machine& m : model.MachineList())
        if (Snapshot* snap = ops::FindSnapshot(m, id)) return {&m, snap};
    return {};
}

// An accepted change: a job that reports it (undone when the job fails), or at once without one.
void Accept(MethodCall& call, const Bound& b, Machine* m, const ops::Saved& before, const QString& text) {
    // The caller has already written the change to the model, so the job only takes time and
    // reports. With a transition time of 0 there is no job: Job is null and the code is 0.
    const std::int64_t ms = b.Model->TransitionMs(500);
    if (ms <= 0) {
        call.Set(QStringLiteral("Job"), wmi::Variant::Null());
        call.Return(0);
        return;
    }
    JobSpec job = ops::OperationJob(ms, text, m ? m->Name : call.Host->Name());
    if (m) {
        // A weak pointer keeps a waiting job from holding the host alive. The machine is kept by
        // id, not by pointer, because it may have been moved or removed by the time the job fails.
        const std::weak_ptr<VirtHost> weak = b.Model;
        job.OnFailed = [weak, id = m->Id, before] {
            if (auto model = weak.lock()) {
                // Failure is handled after this call has returned, so the lock has to be taken
                // anew.
                auto lock = model->Lock();
                if (Machine* mm = model->LocateId(id)) ops::Restore(*mm, before);
            }
        };
    }
    const QString path = StartJob(call, job);
    if (m)
        if (Machine* again = b.Model->LocateId(m->Id)) ops::RememberJob(*again, path);
    call.Set(QStringLiteral("Job"), path);
    // 4096 goes with the path of a started job, 0 with a change that is already complete.
    call.Return(4096);
}

// Changes the name, notes, NumLock and boot order of a machine or of one of its snapshots.
// Properties the text leaves out keep their values.
void ModifySystem(MethodCall& call, int gen) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    const Codes codes = ModifyCodes(gen);
    std::shared_ptr<const wmi::ObjectData> o;
    try {
        o = call.Embedded(gen == 1 ? QStringLiteral("SystemSettingData") : QStringLiteral("SystemSettings"));
    } catch (const wmi::Error&) {
    }
    if (!o || !call.Space->IsA(o->ClassName, QStringLiteral("Msvm_VirtualSystemSettingData"))) {
        call.Return(codes.InvalidParameter);
        return;
    }
    const Owner owner = OwnerOf(*b.Model, TextOf(*o, "InstanceID").value_or(QString()), false);
    Machine* m = owner.M;
    if (!m) {
        call.Return(codes.InvalidParameter);
        return;
    }
    if (gen == 1 && ops::NamedMachine(*b.Model, call.Arg(QStringLiteral("ComputerSystem"))) != m) {
        call.Return(codes.InvalidParameter);  // the machine named must be the setting's own
        return;
    }
    // Must be taken before anything is written, since a failing job restores from it.
    const ops::Saved before = ops::Keep(*m);
    // All edits go to copies, so each early return below leaves the machine and the snapshot
    // unchanged.
    MachineConfig config = owner.Snap ? owner.Snap->Config : m->Config;
    QString name = owner.Snap ? owner.Snap->Name : m->Name;
    if (const auto v = TextOf(*o, "ElementName")) name = *v;
    if (const auto v = TextOf(*o, "Notes")) config.Notes = *v;
    Flag(*o, "BIOSNumLock", config.NumLock);
    // This is the machine's own generation, not gen: a generation 2 machine ignores BootOrder in
    // either namespace.
    if (m->Generation == 1)
        if (const auto order = Value(*o, "BootOrder")) {
            // The list is replaced, not merged. {2, 0, 1} is taken as sent, while {2, 7} refuses
            // the whole request because entries must lie between 0 and 3.
            config.BootOrder.clear();
            for (const wmi::Variant& e : order->ToArray()) {
                const qint64 device = e.ToInt64();
                if (device < 0 || device > 3) {
                    call.Return(codes.InvalidParameter);
                    return;
                }
                config.BootOrder.push_back(static_cast<quint16>(device));
            }
        }
    const MachineConfig& old = owner.Snap ? owner.Snap->Config : m->Config;
    // A name of blanks alone is refused before the configuration is compared with the old one.
    const Verdict verdict =
        name.trimmed().isEmpty() ? Verdict::InvalidParameter : ops::CheckConfigChange(*m, old, config);
    if (verdict != Verdict::Accepted) {
        call.Return(CodeOf(verdict, codes));
        return;
    }
    if (gen == 1)
        call.Set(QStringLiteral("ModifiedSettingData"),
                 SettingPath(MakeScope(*call.Space, *b.Model, *call.Host, gen),
                             owner.Snap ? owner.Snap->Id : m->Id));
    // Renaming or editing a snapshot leaves the machine's running configuration alone, and the
    // other way round.
    if (owner.Snap) {
        owner.Snap->Name = name;
        owner.Snap->Config = config;
    } else {
        m->Name = name;
        m->Config = config;
    }
    Accept(call, b, m, before, QStringLiteral("Modifying Virtual Machine Settings"));
}

// Applies a list of resource instances to one machine. The first generation names the machine in
// an argument; in the second the first instance's InstanceID decides it.
void ModifyResources(MethodCall& call, int gen) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    const Scope s = MakeScope(*call.Space, *b.Model, *call.Host, gen);
    const Codes codes = ModifyCodes(gen);
    std::vector<std::shared_ptr<const wmi::ObjectData>> list;
    try {
        list = call.EmbeddedArray(gen == 1 ? QStringLiteral("ResourceSettingData")
                                           : QStringLiteral("ResourceSettings"));
    } catch (const wmi::Error&) {
        call.Return(codes.InvalidParameter);
        return;
    }
    Machine* named = nullptr;
    if (gen == 1) {
        named = ops::NamedMachine(*b.Model, call.Arg(QStringLiteral("ComputerSystem")));
        if (!named) {
            call.Return(codes.InvalidParameter);
            return;
        }
    }
    // An empty list is an error, not a change that does nothing.
    if (list.empty()) {
        call.Return(codes.InvalidParameter);
        return;
    }
    // Every instance must belong to one machine's running configuration; all of them or none apply.
    Machine* m = named;
    // One copy collects all instances, so memory and processors sent together end up in a single
    // configuration.
    std::optional<MachineConfig> config;
    QStringList paths;
    for (const auto& o : list) {
        const Owner owner =
            o ? OwnerOf(*b.Model, TextOf(*o, "InstanceID").value_or(QString()), true) : Owner{};
        // Refuses an unknown id, a resource of a snapshot, and an instance of a different machine
        // than the one named or found first.
        if (!owner.M || owner.Snap || (m && owner.M != m)) {
            call.Return(codes.InvalidParameter);
            return;
        }
        m = owner.M;
        if (!config) config = m->Config;
        QString path;
        const Verdict v = ApplyResource(s, *m, *config, *o, path);
        if (v != Verdict::Accepted) {
            call.Return(CodeOf(v, codes));
            return;
        }
        paths << path;
    }
    // Asked once, about the combined result, after every instance has been applied.
    const Verdict verdict = ops::CheckConfigChange(*m, m->Config, *config);
    if (verdict != Verdict::Accepted) {
        call.Return(CodeOf(verdict, codes));
        return;
    }
    const ops::Saved before = ops::Keep(*m);
    m->Config = *config;
    // The paths stand in the order of the request.
    if (gen == 2) call.Set(QStringLiteral("ResultingResourceSettings"), wmi::Variant::Strings(paths));
    Accept(call, b, m, before, QStringLiteral("Modifying Resource Settings"));
}

// Needs a drive letter, a colon and a backslash: "C:\" and "D:\VMs" pass, "C:VMs", "D:/VMs" and
// network paths do not.
bool IsAbsolutePath(const QString& path) {
    return path.size() >= 3 && path[0].isLetter() && path[1] == QLatin1Char(':') &&
           path[2] == QLatin1Char('\\');
}

// Only the properties the text sets change; the others keep their values.
void ModifyServiceSettings(MethodCall& call, int gen) {
    Bound b = Bind(call.Host);
    if (!b.Model) throw wmi::Error(wmi::codes::Failed);
    std::shared_ptr<const wmi::ObjectData> o;
    try {
        o = call.Embedded(QStringLiteral("SettingData"));
    } catch (const wmi::Error&) {
    }
    if (!o || !Is(*o, "Msvm_VirtualSystemManagementServiceSettingData")) {
        call.Return(ServiceCodes.InvalidParameter);
        return;
    }
    // A copy, so a bad value found later does not leave half the settings changed.
    ServiceSettings v = b.Model->SettingsRef();
    bool bad = false;
    // Writes the value even when it is bad; that is harmless because bad makes the handler drop
    // the copy.
    const auto folder = [&](const char* name, QString& into) {
        if (const auto text = TextOf(*o, name)) {
            if (!IsAbsolutePath(*text)) bad = true;
            into = *text;
        }
    };
    folder("DefaultExternalDataRoot", v.DefaultExternalDataRoot);
    folder("DefaultVirtualHardDiskPath", v.DefaultVirtualHardDiskPath);
    // Brings the address to twelve upper-case hex digits, the form the comparison below depends
    // on. "00-15-5d-00-00-0a" becomes "00155D00000A".
    const auto mac = [&](const char* name, QString& into) {
        if (const auto text = TextOf(*o, name)) {
            const QString m = QString(*text).remove(QLatin1Char(':')).remove(QLatin1Char('-')).toUpper();
            if (m.size() != 12 || m.contains(QRegularExpression(QStringLiteral("[^0-9A-F]")))) bad = true;
            into = m;
        }
    };
    mac("MinimumMacAddress", v.MinimumMacAddress);
    mac("MaximumMacAddress", v.MaximumMacAddress);
    // With equal length and case, text order is numeric order. The test also covers a request with
    // only one bound: a new minimum above the stored maximum is refused.
    if (v.MinimumMacAddress > v.MaximumMacAddress) bad = true;
    Flag(*o, "NumaSpanningEnabled", v.NumaSpanning);
    // The first generation ignores this property and keeps the stored value.
    if (gen == 2) Flag(*o, "EnhancedSessionModeEnabled", v.EnhancedSessionMode);
    if (bad) {
        call.Return(ServiceCodes.InvalidParameter);
        return;
    }
    const ServiceSettings old = b.Model->SettingsRef();
    b.Model->SettingsRef() = v;
    const std::int64_t ms = b.Model->TransitionMs(500);
    if (ms <= 0) {
        call.Set(QStringLiteral("Job"), wmi::Variant::Null());
        call.Return(0);
        return;
    }
    JobSpec job = ops::OperationJob(ms, QStringLiteral("Modifying Service Settings"), call.Host->Name());
    const std::weak_ptr<VirtHost> weak = b.Model;
    // No machine is involved, so Accept's undo does not fit; the old settings are put back as a
    // whole. UpdateSettings takes the lock itself.
    job.OnFailed = [weak, old] {
        if (auto model = weak.lock()) model->UpdateSettings([&](ServiceSettings& s) { s = old; });
    };
    call.Set(QStringLiteral("Job"), StartJob(call, job));
    call.Return(4096);
}

}  // namespace

// The parameter names given here must match those the handlers ask for, such as "SystemSettings"
// in ModifySystem. The two generations differ in method names but share the handlers.
void DefineModifyMethods(Namespace& space, int gen) {
    const QString job = QStringLiteral("CIM_ConcreteJob");
    const QString system = QStringLiteral("CIM_ComputerSystem");
    space.ExtendClass(QStringLiteral("Msvm_VirtualSystemManagementService"), [&](ClassDef& c) {
        if (gen == 1) {
            c.Method(QStringLiteral("ModifyVirtualSystem"),
                     {Param(QStringLiteral("ComputerSystem"), CimType::Reference, false, system),
                      Param(QStringLiteral("SystemSettingData"))},
                     {Param(QStringLiteral("ModifiedSettingData"), CimType::Reference, false,
                            QStringLiteral("CIM_VirtualSystemSettingData")),
                      Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { ModifySystem(call, gen); });
            c.Method(QStringLiteral("ModifyVirtualSystemResources"),
                     {Param(QStringLiteral("ComputerSystem"), CimType::Reference, false, system),
                      Param(QStringLiteral("ResourceSettingData"), CimType::String, true)},
                     {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { ModifyResources(call, gen); });
        } else {
            c.Method(QStringLiteral("ModifySystemSettings"), {Param(QStringLiteral("SystemSettings"))},
                     {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { ModifySystem(call, gen); });
            c.Method(QStringLiteral("ModifyResourceSettings"),
                     {Param(QStringLiteral("ResourceSettings"), CimType::String, true)},
                     {Param(QStringLiteral("ResultingResourceSettings"), CimType::Reference, true,
                            QStringLiteral("CIM_ResourceAllocationSettingData")),
                      Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                     [gen](MethodCall& call) { ModifyResources(call, gen); });
        }
        // Has the same name and parameters in both generations, so it is defined outside the
        // choice above.
        c.Method(QStringLiteral("ModifyServiceSettings"), {Param(QStringLiteral("SettingData"))},
                 {Param(QStringLiteral("Job"), CimType::Reference, false, job)},
                 [gen](MethodCall& call) { ModifyServiceSettings(call, gen); });
    });
}

}  // namespace hostsim::virt::rows
