// The machine summary poll: the short query and sections "0" (computer systems and replication),
// "1" (heartbeats and global settings) and "2" (setting data and snapshots), and the removal of
// vanished machines; section "3" (summary information and thumbnails) is in SummaryRead.cpp, the
// readers it calls are in MachineReaders.cpp.
//
// Every WMI call is made without the model lock; rows are read into the model under it. A row's
// properties are read from the row already fetched, so reading them is no call to the host.
#include "manager/SummaryPollDetail.h"
#include "manager/TKessavar.h"

#include "model/EngineInternal.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"
#include "platform/wmi/DateTime.h"
#include "platform/wmi/ValueText.h"

#include <QHash>
#include <QSet>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace summarypoll;

namespace {

using engine::Int64Of;
using engine::kQueryFlags;
using engine::TextOf;

// The machine-wide settings that both a machine's global settings row and its own configuration
// row carry; the data root goes by another property name from one generation to the next.
void ReadMachineSettings(const Row& r, TVirtualMachineItem& vm, const char* dataRoot) {
    r.Str("AdditionalRecoveryInformation", vm.AdditionalRecoveryInformation);
    r.Str("AllowFullSCSICommandSet", vm.AllowFullSCSICommandSet);
    r.Str("DebugChannelId", vm.DebugChannelId);
    r.Str("AutomaticStartupActionDelay", vm.AutomaticStartupActionDelay);
    r.Str(dataRoot, vm.ExternalDataRoot);
    r.Str("SnapshotDataRoot", vm.SnapshotDataRoot);
    r.Str("Version", vm.Version);
    r.Int("AutomaticRecoveryAction", vm.AutomaticRecoveryAction);
    r.Int("AutomaticShutdownAction", vm.AutomaticShutdownAction);
    r.Int("AutomaticStartupAction", vm.AutomaticStartupAction);
}

// The host's machine of that name, added to the model when the host has none yet. Under the model lock.
std::shared_ptr<TVirtualMachineItem> FindOrAddMachine(TVirtualMachineCollection& machines,
                                                      const std::shared_ptr<THyperVServerItem>& host,
                                                      TWMIVersionType gen, const QString& name) {
    std::shared_ptr<TVirtualMachineItem> vm = host->VMList.ItemByName(name);
    if (!vm) {
        vm = machines.Add(host, gen);
        vm->Name = name;
    }
    return vm;
}

QStringList SplitList(const QString& text) {
    if (text.trimmed().isEmpty()) return {};
    QStringList items = text.split(u',');
    for (QString& s : items) s = s.trimmed();
    return items;
}

// The codes asked of the summary information; the name and the element name are always among them.
QList<int> RequestedCodes(const QString& ReqInfo) {
    QStringList codeItems = SplitList(ReqInfo);
    if (!codeItems.contains(QStringLiteral("0"))) codeItems.append(QStringLiteral("0"));
    if (!codeItems.contains(QStringLiteral("1"))) codeItems.append(QStringLiteral("1"));
    QList<int> codes;
    for (const QString& item : codeItems) {
        bool ok = false;
        const int code = item.toInt(&ok, 10);
        if (!ok) throw std::invalid_argument(("'" + item + "' is not a valid integer value").toStdString());
        codes.append(code);
    }
    return codes;
}

}  // namespace

namespace summarypoll {

using engine::Int64Of;
using engine::TextOf;

// The fields of one summary element, for the codes asked; raises when the element lacks one of
// them. Sets readMemory when the memory in use reads below 1 and the memory settings were never
// read. Under the model lock for a machine of the model; a machine not published yet is the
// caller's alone.
void FillSummary(TVirtualMachineItem& vm, const wmi::Object& s, const QSet<int>& listed, bool servicePack,
                 bool& readMemory) {
    auto has = [&](int code) { return listed.contains(code); };
    auto text = [&](const char* n) { return TextOf(s, QLatin1String(n)); };
    if (has(0)) {
        // The host may write a machine's id in another case: the model keeps the one it knows.
        const QString name = text("Name");
        if (!rtl::SameText(vm.Name, name)) vm.Name = name;
    }
    if (has(1)) vm.ElementName = text("ElementName");
    if (has(2)) vm.CreationTime = text("CreationTime");
    if (has(3)) vm.Notes = text("Notes");
    if (has(4)) {
        const int n = rtl::StrToIntDef(text("NumberOfProcessors"), 0);
        if (n >= 1) vm.CPUCount = n;
    }
    if (has(100)) vm.EnabledState = rtl::StrToIntDef(text("EnabledState"), 0);
    if (has(101)) vm.CPULoad = rtl::StrToIntDef(text("ProcessorLoad"), 0);
    if (has(102)) {
        const QString t = text("ProcessorLoadHistory");
        if (!t.isEmpty()) vm.ProcessorLoadHistory = t;
    }
    if (has(103)) {
        // Memory in use may exceed 4 GB: read as a 64-bit figure.
        const qint64 mb = Int64Of(text("MemoryUsage"));
        if (mb >= 1)
            vm.Memory = static_cast<double>(mb);
        else if (!vm.GotMemInfo)
            readMemory = true;
    }
    if (has(104)) {
        try {
            vm.Heartbeat = rtl::StrToIntDef(text("Heartbeat"), 0);
        } catch (const wmi::Error&) {
        }
    }
    if (has(105)) vm.Uptime = rtl::StrToInt64Def(text("Uptime"), 0);
    auto nonEmpty = [&](int code, const char* n, QString& field) {
        if (!has(code)) return;
        const QString t = text(n);
        if (!t.isEmpty()) field = t;
    };
    nonEmpty(106, "GuestOperatingSystem", vm.GuestOperatingSystem);
    nonEmpty(107, "Snapshots", vm.SnapShots);
    nonEmpty(108, "AsynchronousTasks", vm.AsynchronousTasks);
    if (has(109)) vm.HealthState = rtl::StrToIntDef(text("HealthState"), 0);
    if (servicePack) {
        try {
            if (has(110)) vm.OperationalStatus = text("OperationalStatus");
            if (has(111)) vm.StatusDescriptions = text("StatusDescriptions");
        } catch (const wmi::Error&) {
        }
        try {
            if (has(112)) vm.MemoryAvailable = text("MemoryAvailable");
            if (has(113)) vm.AvailableMemoryBuffer = text("AvailableMemoryBuffer");
        } catch (const wmi::Error&) {
        }
    }
}

void PumpOnUiThread() {
    if (ui::IsUiThread()) ui::ProcessMessages();
}

// Marks a machine as seen by a pass; under the model lock. Two passes of one host may run at
// once (the host thread's and a wrapper's): the machine keeps the later pass's stamp, so that the
// later pass never takes it for vanished because the earlier one stamped it last.
void SeenBy(TVirtualMachineItem& vm, const QDateTime& passTime, const QString& passId) {
    if (vm.LastUpdate.isValid() && vm.LastUpdate > passTime) return;
    vm.LastUpdate = passTime;
    vm.LastUpdateGUID = passId;
}

}  // namespace summarypoll

// What every section of one pass shares: the host, held for the length of the pass, and the
// pass's identity, which stamps each machine it sees.
struct TKessavar::TSummaryPass {
    std::recursive_mutex& ModelLock;
    wmi::Services& Services;
    const std::shared_ptr<THyperVServerItem> Host;
    const QString HostName;  // as the pass began
    const QString PassId;
    const QDateTime PassTime;
    const bool Whole;  // the whole host, not one machine
    const TWMIVersionType Gen;
    const bool V2;
    const QString QuotedId;  // the machine's name as a WQL string

    // Whether the whole-host read under that stamp is due again.
    bool Due(const QDateTime THyperVServerItem::*stamp) const {
        std::scoped_lock lock(ModelLock);
        return (*Host.*stamp).addMSecs(60000) < ui::Now();
    }
    void SetStamp(QDateTime THyperVServerItem::*stamp) const {
        std::scoped_lock lock(ModelLock);
        *Host.*stamp = ui::Now();
    }
    // Under the model lock.
    void Stamp(TVirtualMachineItem& vm) const { SeenBy(vm, PassTime, PassId); }
};

// ---------------------------------------------------------------------------------------------

bool TKessavar::GetVMSummaryInformationInt(wmi::Services wmiServices, const QString& MachineName,
                                           const std::shared_ptr<THyperVServerItem>& AServer,
                                           const QString& ResInfo, const QString& ReqInfo,
                                           TServerThread* FromThread, TSelectedMachineThread* FromSelThread) {
    if (!AServer) return false;
    const std::shared_ptr<THyperVServerItem> host = AServer;  // held for the length of the pass
    const THyperVServerItem::TConnectionData c = host->ConnectionData();
    auto debugRecord = [&](const char* phase) {
        if (DebugMode)
            Log(kTitle, TLogSeverity::Information,
                QStringLiteral("VM: ") + MachineName + QStringLiteral(", ResInfo:") + ResInfo +
                    QStringLiteral(" on host: ") + c.ServerNameOrIP + QLatin1String(phase) + MemText() +
                    u')');
    };
    debugRecord(" start... (MEM:");

    const QString passId = CreateGuid(true);
    if (host->Status != ssConnected) return false;
    const QDateTime passTime = host->NextPassTime();
    if (wmiServices.IsNull()) wmiServices = GetWMIService(host);

    const QStringList sections = SplitList(ResInfo);
    const QList<int> codes = RequestedCodes(ReqInfo);

    const bool whole = MachineName.isEmpty();
    const TWMIVersionType gen = host->ServerVersion();
    const TSummaryPass pass{
        ModelLock, wmiServices, host, c.ServerNameOrIP, passId,
        passTime,  whole,       gen,  gen >= wmi2012,   u'"' + StringAsWQLString(MachineName) + u'"'};
    // Only a pass that ran a query listing every machine of the host may drop the ones it missed.
    bool enumerated = false;

    if (sections.isEmpty() && (!whole || pass.Due(&THyperVServerItem::LastGot_Msvm_ComputerSystem))) {
        ReadComputerSystemsShort(pass);
        enumerated = whole;
    }
    if (sections.contains(QStringLiteral("0")) &&
        (!whole || pass.Due(&THyperVServerItem::LastGot_Msvm_ComputerSystem))) {
        ReadComputerSystems(pass);
        if (whole) pass.SetStamp(&THyperVServerItem::LastGot_Msvm_ComputerSystem);
        enumerated = enumerated || whole;
    }
    if (sections.contains(QStringLiteral("1")) &&
        (!whole || pass.Due(&THyperVServerItem::LastGot_Msvm_HeartbeatComponent))) {
        ReadHeartbeatsAndSettings(pass);
        if (whole) pass.SetStamp(&THyperVServerItem::LastGot_Msvm_HeartbeatComponent);
    }
    if (sections.contains(QStringLiteral("2")) &&
        (!whole || pass.Due(&THyperVServerItem::LastGot_Msvm_VirtualSystemsettingData))) {
        ReadSettingData(pass);
        if (whole) pass.SetStamp(&THyperVServerItem::LastGot_Msvm_VirtualSystemsettingData);
    }
    if (sections.contains(QStringLiteral("3"))) {
        ReadSummaries(wmiServices, MachineName, host, codes, passId, passTime, FromThread, FromSelThread);
        enumerated = enumerated || whole;
    }
    if (whole && enumerated) RemoveVanishedMachines(pass);

    debugRecord(" finished... (MEM:");
    return false;
}

// ---------------------------------------------------------------------------------------------
// The short query: the few computer-system properties the tree shows.

void TKessavar::ReadComputerSystemsShort(const TSummaryPass& p) {
    // The row's path is the machine's path: a projected row carries one only when every key
    // is selected, so the class's other key comes along.
    const QString select = QStringLiteral(
        "SELECT "
        "Name,ElementName,EnabledState,HealthState,OperationalStatus,OtherEnabledState,OnTimeInMilliseconds,"
        "CreationClassName FROM Msvm_ComputerSystem WHERE ");
    const wmi::ObjectSet rows =
        p.Services.ExecQuery(select + (p.Whole ? QStringLiteral("OnTimeInMilliSeconds >=0")
                                               : QStringLiteral("Name = ") + p.QuotedId),
                             kWql, kQueryFlags);
    for (const wmi::Object& o : rows) {
        const QString key = TextOf(o, QStringLiteral("Name"));
        const QString path = o.Path_().Path();
        const Row r{o};
        {
            std::scoped_lock lock(ModelLock);
            auto vm = FindOrAddMachine(VirtualMachineCollection, p.Host, p.Gen, key);
            vm->MachineWmiPath = path;
            p.Stamp(*vm);
            r.Str("ElementName", vm->ElementName);
            r.Str("Name", vm->Name);
            r.Str("OperationalStatus", vm->OperationalStatus);
            r.Str("OtherEnabledState", vm->OtherEnabledState);
            r.Int("EnabledState", vm->EnabledState);
            r.Int("HealthState", vm->HealthState);
            r.Int64("OnTimeInMilliseconds", vm->Uptime);
        }
        PumpOnUiThread();
    }
}

// Section "0": every computer-system property, and on the second generation the replication.
void TKessavar::ReadComputerSystems(const TSummaryPass& p) {
    const wmi::ObjectSet rows = p.Services.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE ") +
            (p.Whole ? QStringLiteral("OnTimeInMilliSeconds >=0") : QStringLiteral("Name = ") + p.QuotedId),
        kWql, kQueryFlags);
    for (const wmi::Object& o : rows) {
        const QString key = TextOf(o, QStringLiteral("Name"));
        const QString path = o.Path_().Path();
        const Row r{o};
        std::shared_ptr<TVirtualMachineItem> vm;
        int mode = 0;
        {
            std::scoped_lock lock(ModelLock);
            vm = FindOrAddMachine(VirtualMachineCollection, p.Host, p.Gen, key);
            vm->MachineWmiPath = path;
            p.Stamp(*vm);
            for (auto [name, field] :
                 std::initializer_list<std::pair<const char*, QString TVirtualMachineItem::*>>{
                     {"Caption", &TVirtualMachineItem::Caption},
                     {"CreationClassName", &TVirtualMachineItem::CreationClassName},
                     {"Dedicated", &TVirtualMachineItem::Dedicated},
                     {"Description", &TVirtualMachineItem::Description},
                     {"ElementName", &TVirtualMachineItem::ElementName},
                     {"IdentifyingDescriptions", &TVirtualMachineItem::IdentifyingDescriptions},
                     {"InstallDate", &TVirtualMachineItem::InstallDate},
                     {"Name", &TVirtualMachineItem::Name},
                     {"NameFormat", &TVirtualMachineItem::NameFormat},
                     {"OtherDedicatedDescriptions", &TVirtualMachineItem::OtherDedicatedDescriptions},
                     {"OperationalStatus", &TVirtualMachineItem::OperationalStatus},
                     {"OtherEnabledState", &TVirtualMachineItem::OtherEnabledState},
                     {"OtherIdentifyingInfo", &TVirtualMachineItem::OtherIdentifyingInfo},
                     {"PowerManagementCapabilities", &TVirtualMachineItem::PowerManagementCapabilities},
                     {"PrimaryOwnerName", &TVirtualMachineItem::PrimaryOwnerName},
                     {"PrimaryOwnerContact", &TVirtualMachineItem::PrimaryOwnerContact},
                     {"Roles", &TVirtualMachineItem::Roles},
                     {"StatusDescriptions", &TVirtualMachineItem::StatusDescriptions},
                     {"TimeOfLastConfigurationChange", &TVirtualMachineItem::TimeOfLastConfigurationChange},
                     {"TimeOfLastStateChange", &TVirtualMachineItem::TimeOfLastStateChange}})
                r.Str(name, (*vm).*field);
            for (auto [name, field] :
                 std::initializer_list<std::pair<const char*, int TVirtualMachineItem::*>>{
                     {"EnabledDefault", &TVirtualMachineItem::EnabledDefault},
                     {"EnabledState", &TVirtualMachineItem::EnabledState},
                     {"HealthState", &TVirtualMachineItem::HealthState},
                     {"ProcessID", &TVirtualMachineItem::ProcessID},
                     {"RequestedState", &TVirtualMachineItem::RequestedState},
                     {"ResetCapability", &TVirtualMachineItem::ResetCapability}})
                r.Int(name, (*vm).*field);
            r.Int64("OnTimeInMilliseconds", vm->Uptime);
            if (p.V2) {
                r.Int("ReplicationHealth", vm->ReplicationHealth);
                r.Int("ReplicationMode", vm->ReplicationMode);
                r.Int("ReplicationState", vm->ReplicationState);
                r.Int("FailedOverReplicationType", vm->FailedOverReplicationType);
                r.Time("LastApplicationConsistentReplicationTime",
                       vm->LastApplicationConsistentReplicationTime);
                r.Time("LastReplicationTime", vm->LastReplicationTime);
                vm->Replica.clear();
                vm->ReplicaMaster.clear();
                mode = vm->ReplicationMode;
            }
        }
        if (p.V2 && mode >= 2 && mode <= 4) {
            // A failure anywhere in the replica lookup ends only the lookup.
            try {
                const wmi::ObjectSet peers = o.Associators_(QStringLiteral("Msvm_ReplicaSystemDependency"),
                                                            QStringLiteral("MSVM_ComputerSystem"));
                QString last;
                bool any = false;
                for (const wmi::Object& peer : peers) {
                    last = TextOf(peer, QStringLiteral("Name"));
                    any = true;
                }
                if (any) {
                    std::scoped_lock lock(ModelLock);
                    (mode == 2 ? vm->Replica : vm->ReplicaMaster) = last;
                }
            } catch (const std::exception&) {
            }
        }
        PumpOnUiThread();
    }
}

// Section "1": the heartbeats, and the machine-wide settings of each configuration.
void TKessavar::ReadHeartbeatsAndSettings(const TSummaryPass& p) {
    const wmi::ObjectSet beats = p.Services.ExecQuery(
        QStringLiteral("SELECT SystemName,StatusDescriptions FROM Msvm_HeartbeatComponent") +
            (p.Whole ? QString() : QStringLiteral(" WHERE SystemName = ") + p.QuotedId),
        kWql, kQueryFlags);
    for (const wmi::Object& o : beats) {
        const QString key = TextOf(o, QStringLiteral("SystemName"));
        {
            std::scoped_lock lock(ModelLock);
            if (auto vm = p.Host->VMList.ItemByName(key)) {
                p.Stamp(*vm);
                Row{o}.Str("StatusDescriptions", vm->StatusDescriptionsHB);
            }
        }
        PumpOnUiThread();
    }
    const QString cls = p.V2 ? QStringLiteral("Msvm_VirtualSystemSettingData")
                             : QStringLiteral("Msvm_VirtualSystemGlobalSettingData");
    const QString key = p.V2 ? QStringLiteral("ConfigurationID") : QStringLiteral("SystemName");
    const wmi::ObjectSet settings = p.Services.ExecQuery(
        QStringLiteral("SELECT * FROM ") + cls +
            (p.Whole ? QString() : QStringLiteral(" WHERE ") + key + QStringLiteral(" = ") + p.QuotedId),
        kWql, kQueryFlags);
    for (const wmi::Object& o : settings) {
        const QString id = TextOf(o, key);
        const QString path = o.Path_().Path();
        const Row r{o};
        {
            std::scoped_lock lock(ModelLock);
            if (auto vm = p.Host->VMList.ItemByName(id)) {
                p.Stamp(*vm);
                vm->VMSettingsWMIPath = path;
                ReadMachineSettings(r, *vm, p.V2 ? "ConfigurationDataRoot" : "ExternalDataRoot");
                if (p.V2) {
                    QString subType;
                    if (r.Str("VirtualSystemSubType", subType)) vm->SetVirtualSystemSubType(subType);
                    QString secure;
                    vm->SecureBootEnabled =
                        r.Str("SecureBootEnabled", secure) && secure == QLatin1String("True");
                } else {
                    vm->SetVirtualSystemSubType(QStringLiteral("Microsoft:Hyper-V:SubType:1"));
                    vm->SecureBootEnabled = false;
                }
            }
        }
        PumpOnUiThread();
    }
}

// Section "2": the setting data of each machine, its own configuration and its snapshots.
void TKessavar::ReadSettingData(const TSummaryPass& p) {
    const QString key = p.V2 ? QStringLiteral("VirtualSystemIdentifier") : QStringLiteral("SystemName");
    const wmi::ObjectSet rows = p.Services.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_VirtualSystemsettingData ") +
            (p.Whole ? QString() : QStringLiteral("WHERE ") + key + QStringLiteral(" = ") + p.QuotedId),
        kWql, kQueryFlags);
    std::vector<std::shared_ptr<TVirtualMachineItem>> touched;
    for (const wmi::Object& o : rows) {
        const QString id = TextOf(o, key);
        const Row r{o};
        {
            std::scoped_lock lock(ModelLock);
            auto vm = p.Host->VMList.ItemByName(id);
            if (vm) {
                const QString instanceId = TextOf(o, QStringLiteral("InstanceID"));
                const QString path = o.Path_().Path();
                p.Stamp(*vm);
                if (std::find(touched.begin(), touched.end(), vm) == touched.end()) touched.push_back(vm);
                int from = 0;
                auto item = vm->VirtualSystemSettingDataCollection.ItemByInstanceID(instanceId, from);
                if (!item) item = vm->VirtualSystemSettingDataCollection.Add(vm->wmiVersion);
                item->LastPoll = p.PassTime;
                QString type;
                if (p.V2) {
                    r.Str("VirtualSystemIdentifier", item->SystemName);
                    r.Str("VirtualSystemType", type);
                    item->SettingType = type.contains(QLatin1String("Snapshot")) ? 5 : 3;
                } else {
                    r.Str("SystemName", item->SystemName);
                    r.Int("SettingType", item->SettingType);
                }
                r.Str("Caption", item->Caption);
                r.Str("Description", item->Description);
                r.Str("ElementName", item->ElementName);
                r.Str("InstanceID", item->InstanceID);
                r.Str("VirtualSystemType", item->VirtualSystemType);
                QDateTime created;
                if (r.Time("CreationTime", created)) item->CreationTime = rtl::DateTimeToStr(created);
                r.Str("Notes", item->Notes);
                r.Str("BIOSGUID", item->BIOSGUID);
                r.Str("BIOSSerialNumber", item->BIOSSerialNumber);
                r.Str("BaseBoardSerialNumber", item->BaseBoardSerialNumber);
                r.Str("ChassisSerialNumber", item->ChassisSerialNumber);
                r.Str("ChassisAssetTag", item->ChassisAssetTag);
                r.Str("BIOSNumLock", item->BIOSNumLock);
                r.Str("BootOrder", item->BootOrder);
                r.Str("Parent", item->Parent);
                if (p.V2) r.Str("ConfigurationID", item->ConfigurationID);

                // A planned configuration is no more the machine's own than a snapshot is.
                const bool own = !item->VirtualSystemType.contains(QLatin1String("Planned")) &&
                                 ((p.V2 && item->VirtualSystemType.contains(QLatin1String("System"))) ||
                                  item->SettingType == 3);
                if (own) {
                    vm->VMSettingsWMIPath = path;
                    r.Str("BaseBoardSerialNumber", vm->BaseBoardSerialNumber);
                    r.Str("BIOSGUID", vm->BIOSGUID);
                    r.Str("BIOSNumLock", vm->BIOSNumLock);
                    r.Str("BIOSSerialNumber", vm->BIOSSerialNumber);
                    r.Str("BootOrder", vm->BootOrder);
                    r.Str("ChassisAssetTag", vm->ChassisAssetTag);
                    r.Str("ChassisSerialNumber", vm->ChassisSerialNumber);
                    r.Str("CreationTime", vm->CreationTime);
                    r.Str("InstanceID", vm->InstanceID);
                    r.Str("Notes", vm->Notes);
                    r.Str("Parent", vm->Parent);
                    if (p.V2) {
                        r.Str("VirtualSystemIdentifier", vm->SystemName);
                        ReadMachineSettings(r, *vm, "ConfigurationDataRoot");
                    } else {
                        r.Str("SystemName", vm->SystemName);
                        r.Int("SettingType", vm->SettingType);
                    }
                    r.Int("VirtualSystemType", vm->VirtualSystemType);
                }
            }
        }
        PumpOnUiThread();
    }
    {
        // Each machine that got rows keeps exactly the settings this pass saw.
        std::scoped_lock lock(ModelLock);
        for (const auto& vm : touched) {
            auto& settings = vm->VirtualSystemSettingDataCollection;
            for (int i = settings.Count() - 1; i >= 0; --i)
                if (settings.Items(i)->LastPoll < p.PassTime) settings.Delete(i);
        }
    }
}

// The machines of the p.Host that no query of a p.Whole-p.Host pass saw.
void TKessavar::RemoveVanishedMachines(const TSummaryPass& p) {
    std::vector<std::shared_ptr<TVirtualMachineItem>> gone;
    {
        const std::int64_t passMs = p.PassTime.toMSecsSinceEpoch();
        std::scoped_lock lock(ModelLock);
        for (int i = p.Host->VMList.Count() - 1; i >= 0; --i) {
            auto vm = p.Host->VMList.Items(i);
            // In milliseconds: the stamps are pass times, and arithmetic on a date-time may cost a
            // time-zone look-up per machine.
            if (vm && (!vm->LastUpdate.isValid() || vm->LastUpdate.toMSecsSinceEpoch() + 4000 < passMs))
                gone.push_back(vm);
        }
        for (const auto& vm : gone) {
            Log(kTitle, TLogSeverity::Information,
                QStringLiteral("VM: ") + vm->Name + QStringLiteral(" From host:") + p.HostName +
                    QStringLiteral(" (MEM:") + MemText() + u')');
            const int index = VirtualMachineCollection.IndexOf(vm);
            if (index >= 0) VirtualMachineCollection.Delete(index);
        }
    }
    gone.clear();  // released outside the lock
}

// ---------------------------------------------------------------------------------------------
// Section "3": the summary information, with all codes in one array. The whole host's machines are
// asked in one call with every setting data path; the one machine of a one-machine pass, and each
// machine when the whole host's call fails, in a call of its own.
