// The machine item, the manager's machine collection, and the name lists.
#include "model/TVirtualMachineItem.h"

#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/THyperVClusterItem.h"
#include "model/THyperVServerItem.h"
#include "model/TVMList.h"

#include "platform/rtl/Text.h"

void TVirtualMachineItem::SetHost(const std::shared_ptr<THyperVServerItem>& Value) {
    auto current = FHost.lock();
    if (current == Value) return;
    if (current) current->VMList.Remove(this);
    FHost = Value;
    if (Value) Value->VMList.Add(shared_from_this());
}

std::shared_ptr<THyperVClusterItem> TVirtualMachineItem::HyperVCluster() {
    auto cluster = FHyperVCluster.lock();
    if (!cluster) return nullptr;
    if (cluster->VMList.IndexOf(shared_from_this()) < 0) {
        FHyperVCluster.reset();
        return nullptr;
    }
    return cluster;
}

void TVirtualMachineItem::SetHyperVCluster(const std::shared_ptr<THyperVClusterItem>& Value) {
    auto current = FHyperVCluster.lock();
    if (current == Value) return;
    if (current) current->VMList.Remove(this);
    FHyperVCluster = Value;
    if (Value) Value->VMList.Add(shared_from_this());
}

void TVirtualMachineItem::SetVirtualSystemSubType(const QString& Value) {
    if (Value == FVirtualSystemSubType) return;
    FVirtualSystemSubType = Value;
    FVMGeneration = Value.contains(QLatin1String("SubType:2")) ? 2 : 1;
}

double TVirtualMachineItem::MemoryVirtualQuantity() {
    std::shared_ptr<THyperVServerItem> host;
    TKessavar* manager = nullptr;
    QString name;
    {
        auto lock = engine::ModelLockOf(MyBrackwell);
        if (FMemoryVirtualQuantity >= 1) return FMemoryVirtualQuantity;
        host = Host();
        manager = host ? host->MyBrackwell : nullptr;
        name = Name;
    }
    if (manager) manager->GetVirtualMachineMemoryInt(wmi::Services(), name, host);
    auto lock = engine::ModelLockOf(MyBrackwell);
    return FMemoryVirtualQuantity;
}

QString TVirtualMachineItem::EnabledStateAsString() const {
    auto host = Host();
    if (!host) return {};
    if (host->Status != ssConnected) return QStringLiteral("Host offline");
    return EnabledStateText(EnabledState);
}

std::unique_ptr<TVariables> TVirtualMachineItem::GetReplicationSettings() {
    std::shared_ptr<THyperVServerItem> host;
    QString name;
    {
        auto lock = engine::ModelLockOf(MyBrackwell);
        host = Host();
        name = Name;
    }
    // Every failure raises, as a failed query does: the caller gets settings or an error, never
    // an empty answer.
    if (!host || !host->MyBrackwell) throw wmi::Error(wmi::codes::Failed);
    wmi::Services services = host->MyBrackwell->GetWMIService(host);
    const wmi::ObjectSet rows = services.ExecQuery(
        QStringLiteral("select * from Msvm_ReplicationSettingData WHERE VirtualSystemIdentifier = \"") +
        TKessavar::StringAsWQLString(name) + u'"');
    // A machine without replication has no first object to read from.
    wmi::Object row;
    for (const wmi::Object& o : rows) {
        row = o;
        break;
    }
    if (row.IsNull()) throw wmi::Error(wmi::codes::NotFound);
    static const char* const names[] = {
        "ElementName", "VirtualSystemIdentifier", "Notes", "CreationTime", "ConfigurationID", "ConfigurationDataRoot",
        "ConfigurationFile", "SnapshotDataRoot", "SuspendDataRoot", "SwapFileDataRoot", "LogDataRoot",
        "AutomaticStartupAction", "AutomaticStartupActionDelay", "AutomaticStartupActionSequenceNumber",
        "AutomaticShutdownAction", "AutomaticRecoveryAction", "RecoveryFile", "AuthenticationType",
        "CertificateThumbPrint", "RootCertificateThumbPrint", "CompressionEnabled", "BypassProxyServer",
        "RecoveryConnectionPoint", "RecoveryHostSystem", "PrimaryConnectionPoint", "PrimaryHostSystem",
        "RecoveryServerPortNumber", "ReplicateHostKvpItems", "ApplicationConsistentSnapshotInterval",
        "RecoveryHistory", "IncludedDisks", "AutoResynchronizeEnabled", "AutoResynchronizeIntervalStart",
        "AutoResynchronizeIntervalEnd", "EnableWriteOrderPreservationAcrossDisks",
    };
    auto store = std::make_unique<TVariables>();
    for (const char* n : names) store->SetValue(QLatin1String(n), row.Value(QLatin1String(n)));
    return store;
}

void TVirtualMachineItem::OnGotMachineDevicesSync() {
    if (MyBrackwell && MyBrackwell->OnGotMachineDevices) MyBrackwell->OnGotMachineDevices(shared_from_this());
}

// ---------------------------------------------------------------------------------------------

TVirtualMachineCollection::~TVirtualMachineCollection() { Clear(); }

std::shared_ptr<TVirtualMachineItem> TVirtualMachineCollection::Items(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return FItems[static_cast<std::size_t>(Index)];
}

std::shared_ptr<TVirtualMachineItem> TVirtualMachineCollection::Add(const std::shared_ptr<THyperVServerItem>& AServer,
                                                                    TWMIVersionType AwmiVersion) {
    return Insert(Count(), AServer, AwmiVersion);
}

std::shared_ptr<TVirtualMachineItem> TVirtualMachineCollection::Insert(int Index,
                                                                       const std::shared_ptr<THyperVServerItem>& AServer,
                                                                       TWMIVersionType AwmiVersion) {
    auto item = std::make_shared<TVirtualMachineItem>();
    item->MyBrackwell = MyBrackwell;
    item->FCollection = this;
    FItems.insert(FItems.begin() + qBound(0, Index, Count()), item);
    item->SetHost(AServer);
    item->wmiVersion = AwmiVersion;
    NewItem = item;
    return item;
}

void TVirtualMachineCollection::Adopt(const std::shared_ptr<TVirtualMachineItem>& AItem,
                                      const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AItem || AItem->FCollection) return;
    AItem->MyBrackwell = MyBrackwell;
    AItem->FCollection = this;
    FItems.push_back(AItem);
    AItem->SetHost(AServer);
    NewItem = AItem;
}

void TVirtualMachineCollection::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    std::shared_ptr<TVirtualMachineItem> item = FItems[static_cast<std::size_t>(Index)];
    FItems.erase(FItems.begin() + Index);
    item->FCollection = nullptr;
    if (auto host = item->FHost.lock()) host->VMList.Remove(item.get());
    if (auto cluster = item->FHyperVCluster.lock()) cluster->VMList.Remove(item.get());
    item->IsFocused = false;
    if (MyBrackwell) MyBrackwell->MachineRemoved(item.get());
}

void TVirtualMachineCollection::Clear() {
    for (int i = Count() - 1; i >= 0; --i) Delete(i);
}

std::shared_ptr<TVirtualMachineItem> TVirtualMachineCollection::ItemByName(const std::shared_ptr<THyperVServerItem>& AServer,
                                                                           const QString& AName) const {
    const QString upper = rtl::UpperCase(AName);
    for (const auto& m : FItems)
        if (m->Host() == AServer && rtl::UpperCase(m->Name) == upper) return m;
    return nullptr;
}

std::shared_ptr<TVirtualMachineItem> TVirtualMachineCollection::ItemByElementName(
    const std::shared_ptr<THyperVServerItem>& AServer, const QString& AName) const {
    for (const auto& m : FItems)
        if (m->Host() == AServer && m->ElementName == AName) return m;
    return nullptr;
}

int TVirtualMachineCollection::IndexOf(const TVirtualMachineItem* AItem) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<std::size_t>(i)].get() == AItem) return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------

bool TVMList::Keeps(const Entry& e) const {
    auto vm = e.VM.lock();
    if (!vm) return false;
    if (auto host = MyServerItem.lock()) {
        // Membership is tested before anything else of the machine is read.
        if (!host->MyBrackwell || vm->Collection() != &host->MyBrackwell->VirtualMachineCollection) return false;
        return vm->FHost.lock() == host;
    }
    if (auto cluster = MyClusterItem.lock()) {
        if (!cluster->MyBrackwell || vm->Collection() != &cluster->MyBrackwell->VirtualMachineCollection) return false;
        return vm->FHyperVCluster.lock() == cluster;
    }
    return true;   // a list without an owner only drops empty entries
}

int TVMList::Count() {
    for (std::size_t i = FEntries.size(); i-- > 0;)
        if (!Keeps(FEntries[i])) FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
    return static_cast<int>(FEntries.size());
}

std::shared_ptr<TVirtualMachineItem> TVMList::Items(int Index) const {
    if (Index < 0 || Index >= static_cast<int>(FEntries.size())) return nullptr;
    return FEntries[static_cast<std::size_t>(Index)].VM.lock();
}

QString TVMList::Strings(int Index) const {
    if (Index < 0 || Index >= static_cast<int>(FEntries.size())) return {};
    return FEntries[static_cast<std::size_t>(Index)].Name;
}

std::shared_ptr<TVirtualMachineItem> TVMList::ItemByName(const QString& AName) {
    Count();
    for (const auto& e : FEntries)
        if (auto vm = e.VM.lock(); vm && rtl::SameText(vm->Name, AName)) return vm;
    return nullptr;
}

std::shared_ptr<TVirtualMachineItem> TVMList::ItemByStrName(const QString& AName) {
    Count();
    for (const auto& e : FEntries)
        if (rtl::SameText(e.Name, AName)) return e.VM.lock();
    return nullptr;
}

int TVMList::IndexOf(const std::shared_ptr<TVirtualMachineItem>& AItem) const {
    for (std::size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].VM.lock() == AItem) return static_cast<int>(i);
    return -1;
}

void TVMList::Add(const std::shared_ptr<TVirtualMachineItem>& aVM) { Insert(static_cast<int>(FEntries.size()), aVM); }

std::shared_ptr<TVirtualMachineItem> TVMList::Add(TWMIVersionType AwmiVersion) {
    auto host = MyServerItem.lock();
    if (!host || !host->MyBrackwell) return nullptr;
    return host->MyBrackwell->VirtualMachineCollection.Add(host, AwmiVersion);
}

void TVMList::Insert(int Index, const std::shared_ptr<TVirtualMachineItem>& aVM) {
    if (!aVM) return;
    Index = qBound(0, Index, static_cast<int>(FEntries.size()));
    FEntries.insert(FEntries.begin() + Index, Entry{aVM->Name, aVM});
    if (auto host = MyServerItem.lock()) aVM->FHost = host;
}

void TVMList::Delete(int Index) {
    if (Index < 0 || Index >= static_cast<int>(FEntries.size())) return;
    auto vm = FEntries[static_cast<std::size_t>(Index)].VM.lock();
    FEntries.erase(FEntries.begin() + Index);
    if (vm && !MyServerItem.expired()) vm->FHost.reset();
}

void TVMList::Remove(const TVirtualMachineItem* AItem) {
    std::erase_if(FEntries, [&](const Entry& e) {
        auto vm = e.VM.lock();
        return !vm || vm.get() == AItem;
    });
}

// ---------------------------------------------------------------------------------------------

int TServerList::Count() {
    auto cluster = MyClusterItem.lock();
    for (std::size_t i = FEntries.size(); i-- > 0;) {
        auto server = FEntries[i].Server.lock();
        if (!server) {
            FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        server->SetHVCluster(cluster);
    }
    return static_cast<int>(FEntries.size());
}

std::shared_ptr<THyperVServerItem> TServerList::Items(int Index) const {
    if (Index < 0 || Index >= static_cast<int>(FEntries.size())) return nullptr;
    return FEntries[static_cast<std::size_t>(Index)].Server.lock();
}

QString TServerList::Strings(int Index) const {
    if (Index < 0 || Index >= static_cast<int>(FEntries.size())) return {};
    return FEntries[static_cast<std::size_t>(Index)].Name;
}

std::shared_ptr<THyperVServerItem> TServerList::ItemByName(const QString& AName) {
    Count();
    for (const auto& e : FEntries)
        if (auto s = e.Server.lock(); s && rtl::SameText(s->ServerNameOrIP, AName)) return s;
    return nullptr;
}

std::shared_ptr<THyperVServerItem> TServerList::ItemByClusterSrvName(const QString& AName) {
    Count();
    for (const auto& e : FEntries)
        if (rtl::SameText(e.Name, AName)) return e.Server.lock();
    return nullptr;
}

int TServerList::IndexOf(const std::shared_ptr<THyperVServerItem>& AItem) const {
    for (std::size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Server.lock() == AItem) return static_cast<int>(i);
    return -1;
}

void TServerList::Add(const QString& AServerName, const std::shared_ptr<THyperVServerItem>& AServer) {
    FEntries.push_back(Entry{AServerName, AServer});
    if (AServer) AServer->SetHVCluster(MyClusterItem.lock());
}

void TServerList::Insert(int Index, const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer) return;
    Index = qBound(0, Index, static_cast<int>(FEntries.size()));
    FEntries.insert(FEntries.begin() + Index, Entry{AServer->ServerNameOrIP, AServer});
    AServer->SetHVCluster(MyClusterItem.lock());
}

void TServerList::Delete(int Index) {
    if (Index < 0 || Index >= static_cast<int>(FEntries.size())) return;
    if (auto s = FEntries[static_cast<std::size_t>(Index)].Server.lock()) s->SetHVCluster(nullptr);
    FEntries.erase(FEntries.begin() + Index);
}
