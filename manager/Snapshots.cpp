// Snapshots and virtual disks: taking, removing (singly or with their subtree) and applying a
// machine's snapshots through the first generation's management service or a PowerShell command
// line on a second-generation host, and reading or merging a virtual hard disk through the host's
// image management service.
#include "manager/PSLiterals.h"
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"

#include <QXmlStreamReader>
#include <optional>

namespace {

using engine::Accepted;
using engine::FirstGeneration;
using engine::kQueryFlags;
using engine::ReturnValueOf;

wmi::Object LastRow(const wmi::Services& services, const QString& query) {
    return wmi::LastOf(services.ExecQuery(query, QStringLiteral("WQL"), kQueryFlags));
}

wmi::Object ManagementService(const wmi::Services& services, const QString& cls) {
    return LastRow(services, QStringLiteral("SELECT * FROM ") + cls);
}

enum class SnapshotOp { Take, Remove, RemoveTree, Apply };

// The first generation's method, also the title the operation logs under on either generation.
QString MethodOf(SnapshotOp op) {
    switch (op) {
        case SnapshotOp::Take:
            return QStringLiteral("CreateVirtualSystemSnapshot");
        case SnapshotOp::Remove:
            return QStringLiteral("RemoveVirtualSystemSnapshot");
        case SnapshotOp::RemoveTree:
            return QStringLiteral("RemoveVirtualSystemSnapshotTree");
        case SnapshotOp::Apply:
            return QStringLiteral("ApplyVirtualSystemSnapshot");
    }
    return {};
}

// What a snapshot operation works with, copied from the model under its lock.
struct SnapshotTarget {
    QString MachineId;        // the machine's id
    QString InstanceID;       // the snapshot's (first generation)
    QString ConfigurationID;  // the snapshot's (second generation)
};

// The part of the second generation's command line after the machine's selection; nullopt when
// the snapshot's id cannot stand in the line.
std::optional<QString> CommandPart(SnapshotOp op, const QString& ConfigurationID) {
    if (op == SnapshotOp::Take) return QStringLiteral(" | Checkpoint-VM");
    const std::optional<QString> id = pstext::DirectLiteral(ConfigurationID);
    if (!id) return std::nullopt;
    const QString select = QStringLiteral(" | Get-VMSnapshot | Where-Object {$_.Id -eq ") + *id;
    switch (op) {
        case SnapshotOp::Remove:
            return select + QStringLiteral("} | Remove-VMSnapshot");
        case SnapshotOp::RemoveTree:
            return select + QStringLiteral("} | Remove-VMSnapshot -IncludeAllChildSnapshots");
        default:
            return select + QStringLiteral("} | Restore-VMSnapshot -Confirm:$false ");
    }
}

// One name=value line per PROPERTY element of the instance text, by its NAME attribute, with its
// own VALUE decoded; a null property (no VALUE) and an empty value add none, and arrays and
// references (other elements) are not listed. A malformed text keeps the lines read before it.
void AddPropertyLines(const QString& text, rtl::TStringList& ResultStr) {
    QXmlStreamReader r(text);
    while (!r.atEnd() && !r.hasError()) {
        r.readNext();
        if (!r.isStartElement() || r.name() != QLatin1String("PROPERTY")) continue;
        const QString name = r.attributes().value(QLatin1String("NAME")).toString();
        std::optional<QString> value;
        // Only the property's own VALUE: a qualifier's value belongs to the qualifier.
        while (r.readNextStartElement()) {
            if (r.name() == QLatin1String("VALUE"))
                value = r.readElementText(QXmlStreamReader::SkipChildElements);
            else
                r.skipCurrentElement();
        }
        if (r.hasError()) return;
        if (value && !name.isEmpty()) ResultStr.SetValues(name, value->trimmed());
    }
}

// The four snapshot operations share one frame: the model's ids, then the first generation's
// method or the second generation's command line.
bool SnapshotRequest(TKessavar& manager, wmi::Services services,
                     const std::shared_ptr<THyperVServerItem>& AServer, SnapshotOp op,
                     const SnapshotTarget& target) {
    const QString title = MethodOf(op);
    const auto refused = [&](const QString& what) {
        manager.Log(title, TLogSeverity::Error, what);
        return false;
    };
    try {
        if (!FirstGeneration(*AServer)) {
            const std::optional<QString> id = pstext::DirectLiteral(target.MachineId);
            const std::optional<QString> part = CommandPart(op, target.ConfigurationID);
            if (!id || !part)
                return refused(QStringLiteral("%1 for machine %2: an id cannot stand in a command line")
                                   .arg(title, target.MachineId));
            const QString line = QStringLiteral("powershell \"Get-VM -ID ") + *id + *part + u'"';
            if (AServer->CreateRemoteProcess(line) > 0) return true;
            return refused(QStringLiteral("The host started no process for %1 of machine %2")
                               .arg(title, target.MachineId));
        }

        if (services.IsNull()) services = manager.GetWMIService(AServer);
        const wmi::Object service =
            ManagementService(services, QStringLiteral("Msvm_VirtualSystemManagementService"));
        if (service.IsNull()) return false;
        const auto machineById = [&](const QString& id) {
            return LastRow(services, QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"") +
                                         TKessavar::StringAsWQLString(id) + u'"');
        };
        wmi::Object in = service.Methods_(title).InParameters().SpawnInstance_();
        QString machineId = target.MachineId;
        if (op == SnapshotOp::Take) {
            const wmi::Object machine = machineById(target.MachineId);
            if (machine.IsNull()) return false;
            in.SetValue(QStringLiteral("SourceSystem"), wmi::Variant(machine.Path_().Path()));
        } else {
            const wmi::Object snapshot =
                LastRow(services,
                        QStringLiteral("SELECT * FROM Msvm_VirtualSystemsettingData WHERE InstanceID = \"") +
                            TKessavar::StringAsWQLString(target.InstanceID) + u'"');
            if (snapshot.IsNull()) return false;
            in.SetValue(QStringLiteral("SnapshotSettingData"), wmi::Variant(snapshot.Path_().Path()));
            if (op == SnapshotOp::Apply) {
                // The machine the host has the snapshot belong to, whatever item was passed.
                machineId = engine::TextOf(snapshot, QStringLiteral("SystemName"));
                const wmi::Object machine = machineById(machineId);
                if (machine.IsNull()) return false;
                in.SetValue(QStringLiteral("ComputerSystem"), wmi::Variant(machine.Path_().Path()));
            }
        }
        const qint64 rv = ReturnValueOf(service.ExecMethod_(title, in));
        if (Accepted(rv)) return true;
        return refused(QStringLiteral("The host refused %1 for machine %2 (return value %3)")
                           .arg(title, machineId)
                           .arg(rv));
    } catch (const std::exception& e) {
        return refused(QStringLiteral("%1 for machine %2 failed: %3")
                           .arg(title, target.MachineId, QString::fromStdString(e.what())));
    }
}

// The ids a snapshot operation needs; nullopt when there is no snapshot to work on.
std::optional<SnapshotTarget> TargetOf(TKessavar& manager,
                                       const std::shared_ptr<TVirtualMachineItem>& AMachine,
                                       const std::shared_ptr<TVirtualSystemSettingDataItem>& VSSItem) {
    if (!VSSItem) return std::nullopt;
    std::scoped_lock lock(manager.ModelLock);
    SnapshotTarget t;
    t.MachineId = AMachine ? AMachine->Name : VSSItem->SystemName;
    t.InstanceID = VSSItem->InstanceID;
    t.ConfigurationID = VSSItem->ConfigurationID;
    if (t.MachineId.isEmpty()) return std::nullopt;
    return t;
}

}  // namespace

bool TKessavar::CreateVirtualSystemSnapshotInt(wmi::Services wmiServices, const QString& MachineName,
                                               const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer || AServer->Status != ssConnected) return false;
    return SnapshotRequest(*this, wmiServices, AServer, SnapshotOp::Take,
                           SnapshotTarget{MachineName, {}, {}});
}

bool TKessavar::RemoveVirtualSystemSnapshotInt(wmi::Services wmiServices,
                                               const std::shared_ptr<TVirtualMachineItem>& AMachine,
                                               const std::shared_ptr<TVirtualSystemSettingDataItem>& VSSItem,
                                               const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer || AServer->Status != ssConnected) return false;
    const auto target = TargetOf(*this, AMachine, VSSItem);
    return target && SnapshotRequest(*this, wmiServices, AServer, SnapshotOp::Remove, *target);
}

bool TKessavar::RemoveVirtualSystemSnapshotTreeInt(
    wmi::Services wmiServices, const std::shared_ptr<TVirtualMachineItem>& AMachine,
    const std::shared_ptr<TVirtualSystemSettingDataItem>& VSSItem,
    const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer || AServer->Status != ssConnected) return false;
    const auto target = TargetOf(*this, AMachine, VSSItem);
    return target && SnapshotRequest(*this, wmiServices, AServer, SnapshotOp::RemoveTree, *target);
}

bool TKessavar::ApplyVirtualSystemSnapshotInt(wmi::Services wmiServices,
                                              const std::shared_ptr<TVirtualMachineItem>& AMachine,
                                              const std::shared_ptr<TVirtualSystemSettingDataItem>& VSSItem,
                                              const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer || AServer->Status != ssConnected) return false;
    const auto target = TargetOf(*this, AMachine, VSSItem);
    return target && SnapshotRequest(*this, wmiServices, AServer, SnapshotOp::Apply, *target);
}

void TKessavar::GetVHDInfoInt(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer,
                              const QString& AVHDFile, rtl::TStringList& ResultStr) {
    if (!AServer || AServer->Status != ssConnected) return;
    const bool v1 = FirstGeneration(*AServer);
    QString text;
    try {
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        const wmi::Object service =
            ManagementService(wmiServices, QStringLiteral("Msvm_ImageManagementService"));
        if (service.IsNull()) return;
        const QString method =
            v1 ? QStringLiteral("GetVirtualHardDiskInfo") : QStringLiteral("GetVirtualHardDiskSettingData");
        wmi::Object in = service.Methods_(method).InParameters().SpawnInstance_();
        in.SetValue(QStringLiteral("Path"), wmi::Variant(AVHDFile));
        const wmi::Object out = service.ExecMethod_(method, in);
        if (out.IsNull()) return;
        const wmi::Variant info = out.Value(v1 ? QStringLiteral("Info") : QStringLiteral("SettingData"));
        if (info.IsEmptyOrNull()) return;
        text = wmi::CimValueAsText(info);
    } catch (const std::exception&) {
        // A disk that cannot be read adds no lines; the callers look at what the list holds.
        return;
    }
    AddPropertyLines(text, ResultStr);
}

bool TKessavar::MergeVHDInt(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer,
                            const QString& AVHDFile, const QString& AdestVHDFile) {
    if (!AServer || AServer->Status != ssConnected) return false;
    const QString title = QStringLiteral("MergeVirtualHardDisk");
    try {
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        const wmi::Object service =
            ManagementService(wmiServices, QStringLiteral("Msvm_ImageManagementService"));
        if (service.IsNull()) return false;
        wmi::Object in = service.Methods_(title).InParameters().SpawnInstance_();
        in.SetValue(QStringLiteral("SourcePath"), wmi::Variant(AVHDFile));
        in.SetValue(QStringLiteral("DestinationPath"), wmi::Variant(AdestVHDFile));
        const qint64 rv = ReturnValueOf(service.ExecMethod_(title, in));
        if (Accepted(rv)) return true;
        Log(title, TLogSeverity::Error,
            QStringLiteral("The host refused %1 for disk %2 into %3 (return value %4)")
                .arg(title, AVHDFile, AdestVHDFile)
                .arg(rv));
    } catch (const std::exception& e) {
        Log(title, TLogSeverity::Error,
            QStringLiteral("%1 for disk %2 failed: %3")
                .arg(title, AVHDFile, QString::fromStdString(e.what())));
    }
    return false;
}
