// Export of machines: the first generation's management-service methods, the second's PowerShell
// command line; and the storage files of a setting-data object, which the import wizard lists.
// Import.cpp has the import.
#include "manager/PSLiterals.h"
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"

#include "platform/ui/UiService.h"

namespace {

using engine::kQueryFlags;

// The first generation's export and the storage listing connect at packet privacy unless the host
// is registered unencrypted; the export keeps the platform's impersonation level.
wmi::Services Connect(const THyperVServerItem::TConnectionData& c, bool impersonate) {
    wmi::Locator locator;
    if (impersonate)
        engine::PrepareHostLocator(locator, c.UnCryptedConnection);
    else if (!c.UnCryptedConnection)
        locator.Security_().AuthenticationLevel = engine::kAuthenticationLevelPacketPrivacy;
    return locator.ConnectServer(c.ServerNameOrIP, c.StringVMIPath, c.UserName, c.Password, QString(),
                                 QString(), wmi::wbemConnectFlagUseMaxWait, nullptr);
}

wmi::Object FirstRow(const wmi::Services& services, const QString& query) {
    for (const wmi::Object& row : services.ExecQuery(query, QStringLiteral("WQL"), kQueryFlags)) return row;
    return {};
}

// What the first generation's export call came to: its return value, or the message of the error
// that ExportVirtualSystemEx raised (shown to the user rather than raised).
struct ExportOutcome {
    qint64 ReturnValue = -1;
    QString CallError;
};

ExportOutcome ExportFirstGeneration(const THyperVServerItem::TConnectionData& c, bool ex,
                                    const QString& VmName, const QString& ADestinationPath) {
    const wmi::Services services = Connect(c, false);
    const wmi::Object service =
        FirstRow(services, QStringLiteral("select * from Msvm_VirtualSystemManagementService"));
    if (service.IsNull()) throw wmi::Error(wmi::codes::NotFound);
    const wmi::Object machine =
        FirstRow(services, QStringLiteral("select * from Msvm_ComputerSystem where Name = \"") +
                               TKessavar::StringAsWQLString(VmName) + u'"');
    if (machine.IsNull()) throw wmi::Error(wmi::codes::NotFound);
    const QString machinePath = machine.Path_().Path();
    ExportOutcome outcome;
    if (!ex) {
        const QString method = QStringLiteral("ExportVirtualSystem");
        wmi::Object in = service.Methods_(method).InParameters().SpawnInstance_();
        in.SetValue(QStringLiteral("ComputerSystem"), wmi::Variant(machinePath));
        in.SetValue(QStringLiteral("CopyVmState"), wmi::Variant(true));
        in.SetValue(QStringLiteral("ExportDirectory"), wmi::Variant(ADestinationPath));
        outcome.ReturnValue = engine::ReturnValueOf(service.ExecMethod_(method, in));
        return outcome;
    }
    wmi::Object settings =
        FirstRow(services, QStringLiteral("ASSOCIATORS OF {") + machinePath +
                               QStringLiteral("} WHERE resultClass = Msvm_VirtualSystemExportSettingData"));
    if (settings.IsNull()) throw wmi::Error(wmi::codes::NotFound);
    settings.SetValue(QStringLiteral("CopyVmStorage"), wmi::Variant(true));
    settings.SetValue(QStringLiteral("CopyVmRuntimeInformation"), wmi::Variant(true));
    settings.SetValue(QStringLiteral("CreateVmExportSubdirectory"), wmi::Variant(true));
    settings.SetValue(QStringLiteral("CopySnapshotConfiguration"), wmi::Variant(0));  // every snapshot
    const QString method = QStringLiteral("ExportVirtualSystemEx");
    try {
        wmi::Object in = service.Methods_(method).InParameters().SpawnInstance_();
        in.SetValue(QStringLiteral("ComputerSystem"), wmi::Variant(machinePath));
        in.SetValue(QStringLiteral("ExportDirectory"), wmi::Variant(ADestinationPath));
        in.SetValue(QStringLiteral("ExportSettingData"), wmi::Variant(settings.GetText_(1)));
        outcome.ReturnValue = engine::ReturnValueOf(service.ExecMethod_(method, in));
    } catch (const wmi::ThreadAbandoned&) {
        throw;
    } catch (const std::exception& e) {
        outcome.CallError = QString::fromStdString(e.what());
    }
    return outcome;
}

}  // namespace

bool TKessavar::ExportMachineInt(const std::shared_ptr<THyperVServerItem>& AServer, const QString& VmName,
                                 const QString& ADestinationPath) {
    if (!AServer) return false;
    const QString title = QStringLiteral("Export");
    if (!engine::FirstGeneration(*AServer)) {
        const std::optional<QString> id = pstext::DirectLiteral(VmName);
        const std::optional<QString> path = pstext::DirectLiteral(ADestinationPath);
        if (!id || !path) {
            Log(title, TLogSeverity::Error,
                QStringLiteral("Export of machine %1: a value cannot stand in a command line").arg(VmName));
            return false;
        }
        // The dash before Path is an en dash, which PowerShell reads as a hyphen.
        const QString line = QStringLiteral("powershell.exe \"Get-VM -ID ") + *id +
                             QStringLiteral(" | Export-VM \u2013Path ") + *path + u'"';
        // The export runs on in its process on the host; a start that fails or a process still
        // running after 20 s is not reported.
        try {
            const int pid = AServer->CreateRemoteProcess(line);
            if (pid < 1) return false;
            AServer->WaitForRemoteProcess(pid, 20, false);
            return true;
        } catch (const wmi::Error&) {
            return false;
        }
    }

    const bool ex = AServer->ServerVersion() != wmi2008;
    const THyperVServerItem::TConnectionData c = AServer->ConnectionData();
    const ExportOutcome outcome = engine::HostCall(AServer, [c, ex, VmName, ADestinationPath] {
        return ExportFirstGeneration(c, ex, VmName, ADestinationPath);
    });
    if (!outcome.CallError.isEmpty()) {
        ui::ShowMessage(outcome.CallError);
        return false;
    }
    if (engine::Accepted(outcome.ReturnValue)) return true;
    const QString method =
        ex ? QStringLiteral("ExportVirtualSystemEx") : QStringLiteral("ExportVirtualSystem");
    const QString text = QStringLiteral("The host refused %1 for machine %2 (return value %3)")
                             .arg(method, VmName)
                             .arg(outcome.ReturnValue);
    Log(title, TLogSeverity::Error, text);
    ui::ShowMessage(text);
    return false;
}

void TKessavar::GetStorageDevices(const std::shared_ptr<THyperVServerItem>& AServer,
                                  const QString& aSettingsPath, rtl::TStringList& Results) {
    Results.Clear();
    if (!AServer) throw wmi::Error(wmi::codes::InvalidParameter);
    // A brace would end the object path inside the query and let the rest of the text run as WQL.
    if (aSettingsPath.contains(u'}'))
        throw std::runtime_error(
            QStringLiteral("The setting data path %1 cannot be listed: it holds a closing brace")
                .arg(aSettingsPath)
                .toStdString());
    const THyperVServerItem::TConnectionData c = AServer->ConnectionData();
    const QStringList files = engine::HostCall(AServer, [c, aSettingsPath] {
        const wmi::Services services = Connect(c, true);
        QStringList out;
        for (const wmi::Object& row :
             services.ExecQuery(QStringLiteral("ASSOCIATORS OF {") + aSettingsPath +
                                    QStringLiteral("} WHERE resultClass = Msvm_StorageAllocationSettingData"),
                                QStringLiteral("WQL"), kQueryFlags)) {
            const wmi::Variant resource = row.Value(QStringLiteral("HostResource"));
            const QList<wmi::Variant> list = resource.IsArray() ? resource.ToArray() : QList<wmi::Variant>();
            out << (list.isEmpty() ? QString() : wmi::CimValueAsText(list.first()));
        }
        return out;
    });
    for (const QString& f : files) Results.Add(f);
}
