// Machine settings writers: memory, processors, the system setting data of a machine or of one of
// its snapshots, and any one resource setting object, through the management service's modify
// methods of the host's generation (second-generation memory through a Set-VMMemory command line),
// and the wrapper that runs the system writer on a one-shot worker with a deadline.
#include "manager/PSLiterals.h"
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"

#include <cmath>
#include <functional>
#include <optional>

namespace {

using engine::Accepted;
using engine::FirstGeneration;
using engine::kQueryFlags;
using engine::ReturnValueOf;

QString MemoryTitle() {
    return QStringLiteral("SetVirtualMachineMemory");
}

// A WQL string that a LIKE pattern matches wherever it holds the text: the text's own %, _ and [
// stand for themselves, so an id can neither widen the match nor break the pattern.
QString LikeContaining(const QString& text) {
    return QStringLiteral("\"%") + TKessavar::StringAsWQLLikeString(text) + QStringLiteral("%\"");
}

// The resource setting classes a resource write may name. The class enters the query unquoted, so
// only these pass, and the query carries the name from this table, never the caller's text.
std::optional<QString> ResourceSettingClass(const QString& name) {
    // Plain literals: nothing here is destroyed while a left-behind call may still read it.
    static constexpr const char* classes[] = {
        "Msvm_ResourceAllocationSettingData",
        "Msvm_ProcessorSettingData",
        "Msvm_MemorySettingData",
        "Msvm_StorageAllocationSettingData",
        "Msvm_SyntheticEthernetPortSettingData",
        "Msvm_EmulatedEthernetPortSettingData",
        "Msvm_EthernetPortAllocationSettingData",
    };
    for (const char* c : classes)
        if (name.compare(QLatin1String(c), Qt::CaseInsensitive) == 0) return QString::fromLatin1(c);
    return std::nullopt;
}

// One write through a modify method of the management service.
struct ModifyCall {
    QString Title;   // the log's title: the operation's name
    QString Method;  // the modify method
    bool NeedsMachine = false;
    // The target setting object (null when none); the machine is null unless it was found.
    std::function<wmi::Object(const wmi::Services&, const wmi::Object& machine)> FindTarget;
    QString SettingParameter;  // gets the target's CIM-XML text
    bool SettingAsArray = false;
    QString MachineParameter;                      // gets the machine's path; empty: none
    QStringList Wrapped;                           // properties set as a one-element array (exact names)
    bool TVirtualMachineItem::*Refetch = nullptr;  // the machine's flag to clear after the call
};

wmi::Object LastRow(const wmi::Services& services, const QString& query) {
    return wmi::LastOf(services.ExecQuery(query, QStringLiteral("WQL"), kQueryFlags));
}

// Each entry in its own scope: a property the object lacks, or a value it refuses, is skipped.
void ApplyValues(wmi::Object& target, const TNewValues& values, const QStringList& wrapped) {
    for (const auto& [name, value] : values) {
        try {
            if (wrapped.contains(name, Qt::CaseSensitive))
                target.SetValue(name, wmi::Variant(QList<wmi::Variant>{value.Variant}));
            else
                target.SetValue(name, value.Variant);
        } catch (const wmi::Error&) {
        }
    }
}

bool Modify(TKessavar& manager, wmi::Services services, const QString& MachineName,
            const std::shared_ptr<THyperVServerItem>& AServer, const TNewValues& values,
            const ModifyCall& call) {
    if (!AServer || AServer->Status != ssConnected) return false;
    bool called = false;
    bool accepted = false;
    try {
        if (services.IsNull()) services = manager.GetWMIService(AServer);
        const wmi::Object service =
            LastRow(services, QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"));
        const wmi::Object machine =
            LastRow(services, QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"") +
                                  TKessavar::StringAsWQLString(MachineName) + u'"');
        if (service.IsNull() || (call.NeedsMachine && machine.IsNull())) return false;
        wmi::Object target = call.FindTarget(services, machine);
        if (target.IsNull()) return false;

        wmi::Object in = service.Methods_(call.Method).InParameters().SpawnInstance_();
        ApplyValues(target, values, call.Wrapped);
        // The object travels as its CIM-XML text, so every value arrives exactly as set.
        const QString text = target.GetText_(1);
        in.SetValue(call.SettingParameter, call.SettingAsArray
                                               ? wmi::Variant(QList<wmi::Variant>{wmi::Variant(text)})
                                               : wmi::Variant(text));
        if (!call.MachineParameter.isEmpty())
            in.SetValue(call.MachineParameter, wmi::Variant(machine.Path_().Path()));
        called = true;
        const qint64 rv = ReturnValueOf(service.ExecMethod_(call.Method, in));
        accepted = Accepted(rv);
        if (!accepted)
            manager.Log(call.Title, TLogSeverity::Error,
                        QStringLiteral("The host refused %1 for machine %2 (return value %3)")
                            .arg(call.Method, MachineName)
                            .arg(rv));
    } catch (const std::exception& e) {
        manager.Log(call.Title, TLogSeverity::Error,
                    QStringLiteral("%1 for machine %2 failed: %3")
                        .arg(call.Method, MachineName, QString::fromStdString(e.what())));
        accepted = false;
    }
    // The next read fetches these settings again, whatever the host made of the change.
    if (called && call.Refetch) {
        std::scoped_lock lock(manager.ModelLock);
        if (const auto vm = AServer->VMList.ItemByName(MachineName)) (*vm).*call.Refetch = false;
    }
    return accepted;
}

// The resource setting objects of a class whose InstanceID contains the text; the last is written.
std::function<wmi::Object(const wmi::Services&, const wmi::Object&)> ContainingId(const QString& cls,
                                                                                  const QString& id) {
    return [cls, id](const wmi::Services& services, const wmi::Object&) {
        return LastRow(services, QStringLiteral("SELECT * FROM %1  WHERE InstanceID LIKE ").arg(cls) +
                                     LikeContaining(id));
    };
}

// A value of the memory command line: a whole number of megabytes; nullopt unless it is a number.
std::optional<qint64> Megabytes(const TNewValues& values, const QString& name) {
    for (const auto& [entry, value] : values) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0) continue;
        const wmi::Variant& v = value.Variant;
        if (v.IsEmptyOrNull() || v.IsArray() || v.IsObject() || v.Type() == wmi::VarType::Bool)
            return std::nullopt;
        try {
            const double d = v.ToDouble();
            if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
            return qRound64(d);
        } catch (const wmi::Error&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<bool> Flag(const TNewValues& values, const QString& name) {
    for (const auto& [entry, value] : values) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0) continue;
        if (value.Variant.IsEmptyOrNull() || value.Variant.IsArray() || value.Variant.IsObject())
            return std::nullopt;
        try {
            return value.Variant.ToBool();
        } catch (const wmi::Error&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The Set-VMMemory command line of a second-generation host; nullopt (logged) when an entry it
// needs is missing or no number, or the id cannot stand in the line.
std::optional<QString> MemoryCommandLine(TKessavar& manager, const QString& MachineName,
                                         const TNewValues& values) {
    const auto refuse = [&](const QString& why) {
        manager.Log(MemoryTitle(), TLogSeverity::Error,
                    QStringLiteral("The memory of machine %1 was not changed: %2").arg(MachineName, why));
        return std::nullopt;
    };
    const std::optional<bool> dynamic = Flag(values, QStringLiteral("DynamicMemoryEnabled"));
    if (!dynamic) return refuse(QStringLiteral("DynamicMemoryEnabled is missing or not a Boolean"));
    QStringList names = {QStringLiteral("VirtualQuantity")};
    if (*dynamic)
        names = {QStringLiteral("Reservation"), QStringLiteral("VirtualQuantity"), QStringLiteral("Limit")};
    QList<qint64> mb;
    for (const QString& name : names) {
        const std::optional<qint64> v = Megabytes(values, name);
        if (!v) return refuse(name + QStringLiteral(" is missing or not a number"));
        mb << *v;
    }
    const std::optional<QString> id = pstext::DirectLiteral(MachineName);
    if (!id) return refuse(QStringLiteral("the machine id cannot stand in a command line"));
    const QString select = QStringLiteral("powershell \"Get-VM -ID ") + *id;
    if (*dynamic)
        return select + QStringLiteral(
                            " | Set-VMMemory -DynamicMemoryEnabled $true -MinimumBytes %1MB "
                            "-StartupBytes %2MB -MaximumBytes %3MB\"")
                            .arg(mb[0])
                            .arg(mb[1])
                            .arg(mb[2]);
    return select +
           QStringLiteral(" | Set-VMMemory -DynamicMemoryEnabled $false -StartupBytes %1MB\"").arg(mb[0]);
}

// How long the memory command line may run before it is stopped, in seconds.
constexpr int kMemoryProcessSeconds = 10;

}  // namespace

bool TKessavar::SetVirtualMachineMemoryInt(wmi::Services wmiServices, const QString& MachineName,
                                           const std::shared_ptr<THyperVServerItem>& AServer,
                                           const TNewValues& NewValues) {
    if (!AServer || AServer->Status != ssConnected) return false;
    if (FirstGeneration(*AServer)) {
        ModifyCall call;
        call.Title = MemoryTitle();
        call.Method = QStringLiteral("ModifyVirtualSystemResources");
        call.NeedsMachine = true;
        call.FindTarget = ContainingId(QStringLiteral("Msvm_MemorySettingData"), MachineName);
        call.SettingParameter = QStringLiteral("ResourceSettingData");
        call.SettingAsArray = true;
        call.MachineParameter = QStringLiteral("ComputerSystem");
        call.Refetch = &TVirtualMachineItem::GotMemInfo;
        return Modify(*this, wmiServices, MachineName, AServer, NewValues, call);
    }

    const std::optional<QString> line = MemoryCommandLine(*this, MachineName, NewValues);
    if (!line) return false;
    bool ended = false;
    try {
        const int pid = AServer->CreateRemoteProcess(*line);
        if (pid < 1) {
            Log(MemoryTitle(), TLogSeverity::Error,
                QStringLiteral("The host started no process to change the memory of machine %1")
                    .arg(MachineName));
            return false;
        }
        ended = AServer->WaitForRemoteProcess(pid, kMemoryProcessSeconds, true) == 0;
        if (!ended)
            Log(MemoryTitle(), TLogSeverity::Error,
                QStringLiteral("The memory change of machine %1 did not end within %2 s and was stopped")
                    .arg(MachineName)
                    .arg(kMemoryProcessSeconds));
    } catch (const std::exception& e) {
        Log(MemoryTitle(), TLogSeverity::Error,
            QStringLiteral("The memory change of machine %1 failed: %2")
                .arg(MachineName, QString::fromStdString(e.what())));
        return false;
    }
    std::scoped_lock lock(ModelLock);
    if (const auto vm = AServer->VMList.ItemByName(MachineName)) vm->GotMemInfo = false;
    return ended;
}

bool TKessavar::SetVirtualMachineCPUCountInt(wmi::Services wmiServices, const QString& MachineName,
                                             const std::shared_ptr<THyperVServerItem>& AServer,
                                             const TNewValues& NewValues) {
    if (!AServer || AServer->Status != ssConnected) return false;
    const bool v1 = FirstGeneration(*AServer);
    ModifyCall call;
    call.Title = QStringLiteral("SetVirtualMachineCPUCount");
    // A second-generation service has no ModifyVirtualSystemResources: it takes the change through
    // its own method.
    call.Method =
        v1 ? QStringLiteral("ModifyVirtualSystemResources") : QStringLiteral("ModifyResourceSettings");
    call.NeedsMachine = v1;
    call.FindTarget = ContainingId(QStringLiteral("Msvm_ProcessorSettingData"), MachineName);
    call.SettingParameter = v1 ? QStringLiteral("ResourceSettingData") : QStringLiteral("ResourceSettings");
    call.SettingAsArray = true;
    if (v1) call.MachineParameter = QStringLiteral("ComputerSystem");
    call.Refetch = &TVirtualMachineItem::GotProcessorInformation;
    return Modify(*this, wmiServices, MachineName, AServer, NewValues, call);
}

bool TKessavar::SetMachine_SettingDataInt(wmi::Services wmiServices, const QString& MachineName,
                                          const QString& SettingInstanceID,
                                          const std::shared_ptr<THyperVServerItem>& AServer,
                                          const TNewValues& NewValues) {
    if (!AServer || AServer->Status != ssConnected) return false;
    const bool v1 = FirstGeneration(*AServer);
    ModifyCall call;
    call.Title = QStringLiteral("SetMachine_SettingData");
    call.Method = v1 ? QStringLiteral("ModifyVirtualSystem") : QStringLiteral("ModifySystemSettings");
    // The current settings are found through the machine, and the first generation names it.
    call.NeedsMachine = v1 || SettingInstanceID.isEmpty();
    if (SettingInstanceID.isEmpty()) {
        call.FindTarget = [](const wmi::Services&, const wmi::Object& machine) {
            return wmi::LastOf(machine.Associators_(QStringLiteral("Msvm_SettingsDefineState"),
                                                    QStringLiteral("Msvm_VirtualSystemSettingData")));
        };
    } else {
        call.FindTarget = [SettingInstanceID](const wmi::Services& services, const wmi::Object&) {
            return LastRow(
                services,
                QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData  WHERE InstanceID = \"") +
                    StringAsWQLString(SettingInstanceID) + u'"');
        };
    }
    call.SettingParameter = v1 ? QStringLiteral("SystemSettingData") : QStringLiteral("SystemSettings");
    if (v1) call.MachineParameter = QStringLiteral("ComputerSystem");
    if (!v1)
        call.Wrapped = {QStringLiteral("Connection"), QStringLiteral("VirtualSystemIdentifiers"),
                        QStringLiteral("Notes")};
    return Modify(*this, wmiServices, MachineName, AServer, NewValues, call);
}

bool TKessavar::SetMachine_SettingData(const QString& MachineName, const QString& SettingInstanceID,
                                       const std::shared_ptr<THyperVServerItem>& AServer,
                                       const TNewValues& NewValues, const QString&) {
    if (!AServer || !AServer->Active || !Active()) return false;
    auto worker = std::make_shared<TExecThread>(this, AServer, QStringLiteral("SetMachine_SettingData"));
    worker->MachineName = MachineName;
    worker->InstanceID = SettingInstanceID;
    worker->NewValues = NewValues;
    const auto state = RunWorker(AServer, worker, WMILocatorTimeOutMilliSec, QString());
    return state && state->ResultAsBoolean();
}

bool TKessavar::SetRecource_SettingDataInt(wmi::Services wmiServices, const QString& MachineName,
                                           const std::shared_ptr<THyperVServerItem>& AServer,
                                           const TNewValues& NewValues, const QString& RecourceInstanceID,
                                           const QString& RecourceDefClass) {
    if (!AServer || AServer->Status != ssConnected) return false;
    const QString title = QStringLiteral("SetRecource_SettingData");
    const std::optional<QString> cls = ResourceSettingClass(RecourceDefClass);
    if (!cls) {
        Log(title, TLogSeverity::Error,
            QStringLiteral("%1 is no resource setting class: nothing was written for machine %2")
                .arg(RecourceDefClass, MachineName));
        return false;
    }
    const bool v1 = FirstGeneration(*AServer);
    ModifyCall call;
    call.Title = title;
    call.Method =
        v1 ? QStringLiteral("ModifyVirtualSystemResources") : QStringLiteral("ModifyResourceSettings");
    call.NeedsMachine = v1;
    if (!v1 && RecourceInstanceID.contains(QLatin1String("Microsoft:"))) {
        call.FindTarget = [cls = *cls, RecourceInstanceID](const wmi::Services& services,
                                                           const wmi::Object&) {
            return LastRow(services, QStringLiteral("SELECT * FROM %1 where InstanceID  = \"").arg(cls) +
                                         StringAsWQLString(RecourceInstanceID) + u'"');
        };
    } else {
        call.FindTarget = [cls = *cls, RecourceInstanceID](const wmi::Services& services,
                                                           const wmi::Object&) {
            return LastRow(services, QStringLiteral("SELECT * FROM %1 where InstanceID  LIKE ").arg(cls) +
                                         LikeContaining(RecourceInstanceID));
        };
    }
    call.SettingParameter = v1 ? QStringLiteral("ResourceSettingData") : QStringLiteral("ResourceSettings");
    call.SettingAsArray = true;
    if (v1) call.MachineParameter = QStringLiteral("ComputerSystem");
    call.Wrapped = {QStringLiteral("Connection"), QStringLiteral("VirtualSystemIdentifiers")};
    if (!v1) call.Wrapped << QStringLiteral("HostResource");
    return Modify(*this, wmiServices, MachineName, AServer, NewValues, call);
}
