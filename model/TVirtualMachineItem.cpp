// The machine item and the manager's machine collection.
#include "model/TVirtualMachineItem.h"

#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/THyperVClusterItem.h"
#include "model/THyperVServerItem.h"

#include "platform/rtl/Text.h"

// Ties machines to their manager's collection, host and cluster, and takes them apart again. The
// collection's vector holds the owning pointers, SetHost and SetHyperVCluster move a machine
// between name lists, and the collection's Delete takes it out of them. The setters use
// shared_from_this, so a machine must already be held by a shared_ptr when it is linked.
// MemoryVirtualQuantity and GetReplicationSettings copy what they need under the model lock and
// release it before they call the host.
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
    // The machine's own link can outlive its entry, because TVMList::Remove changes no link; the
    // missing entry is what decides.
    if (cluster->VMList.IndexOf(shared_from_this()) < 0) {
        FHyperVCluster.reset();
        return nullptr;
    }
    return cluster;
}

// A cluster's list does not set the machine's link as a host's list does, so it is stored here,
// and TVMList::Keeps needs it to match. Null just leaves the current cluster.
void TVirtualMachineItem::SetHyperVCluster(const std::shared_ptr<THyperVClusterItem>& Value) {
    auto current = FHyperVCluster.lock();
    if (current == Value) return;
    if (current) current->VMList.Remove(this);
    FHyperVCluster = Value;
    if (Value) Value->VMList.Add(shared_from_this());
}

void TVirtualMachineItem::SetVirtualSystemSubType(const QString& Value) {
    // An empty text on a new machine equals the stored one, so the generation stays 0; the first
    // non-empty text makes it 1 or 2.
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
        // A figure of 1 or more counts as already read, so the host is asked only below that.
        if (FMemoryVirtualQuantity >= 1) return FMemoryVirtualQuantity;
        host = Host();
        manager = host ? host->MyBrackwell : nullptr;
        name = Name;
    }
    if (manager) manager->GetVirtualMachineMemoryInt(wmi::Services(), name, host);
    // Locked anew to read the figure as it stands after the call; without a host or manager no
    // call was made and the stored value is returned as it is.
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
    // The row is still null after an empty result, which ends here as NotFound, distinct from the
    // Failed of a missing host.
    if (row.IsNull()) throw wmi::Error(wmi::codes::NotFound);
    static const char* const names[] = {
        "ElementName",
        "VirtualSystemIdentifier",
        "Notes",
        "CreationTime",
        "ConfigurationID",
        "ConfigurationDataRoot",
        "ConfigurationFile",
        "SnapshotDataRoot",
        "SuspendDataRoot",
        "SwapFileDataRoot",
        "LogDataRoot",
        "AutomaticStartupAction",
        "AutomaticStartupActionDelay",
        "AutomaticStartupActionSequenceNumber",
        "AutomaticShutdownAction",
        "AutomaticRecoveryAction",
        "RecoveryFile",
        "AuthenticationType",
        "CertificateThumbPrint",
        "RootCertificateThumbPrint",
        "CompressionEnabled",
        "BypassProxyServer",
        "RecoveryConnectionPoint",
        "RecoveryHostSystem",
        "PrimaryConnectionPoint",
        "PrimaryHostSystem",
        "RecoveryServerPortNumber",
        "ReplicateHostKvpItems",
        "ApplicationConsistentSnapshotInterval",
        "RecoveryHistory",
        "IncludedDisks",
        "AutoResynchronizeEnabled",
        "AutoResynchronizeIntervalStart",
        "AutoResynchronizeIntervalEnd",
        "EnableWriteOrderPreservationAcrossDisks",
    };
    auto store = std::make_unique<TVariables>();
    // SetValue files each value under DefaultScope, so the caller reads it with GetValue and the
    // same property name.
    for (const char* n : names) store->SetValue(QLatin1String(n), row.Value(QLatin1String(n)));
    return store;
}

void TVirtualMachineItem::OnGotMachineDevicesSync() {
    if (MyBrackwell && MyBrackwell->OnGotMachineDevices) MyBrackwell->OnGotMachineDevices(shared_from_this());
}

// ---------------------------------------------------------------------------------------------

TVirtualMachineCollection::~TVirtualMachineCollection() {
    // Each machine passes through Delete, so that hosts, clusters and the manager let go of it
    // too.
    Clear();
}

std::shared_ptr<TVirtualMachineItem> TVirtualMachineCollection::Items(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return FItems[static_cast<std::size_t>(Index)];
}

std::shared_ptr<TVirtualMachineItem> TVirtualMachineCollection::Add(
    const std::shared_ptr<THyperVServerItem>& AServer, TWMIVersionType AwmiVersion) {
    return Insert(Count(), AServer, AwmiVersion);
}

std::shared_ptr<TVirtualMachineItem> TVirtualMachineCollection::Insert(
    int Index, const std::shared_ptr<THyperVServerItem>& AServer, TWMIVersionType AwmiVersion) {
    // The collection links are set before SetHost, since TVMList::Keeps refuses a machine that is
    // not in the collection of the host's manager. Index is bounded to 0..Count, so -1 inserts at
    // the front.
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
    // A machine that already belongs to a collection is left untouched. An adopted one is listed
    // under the Name it carries, whereas Insert lists a new machine while its Name is still empty.
    if (!AItem || AItem->FCollection) return;
    AItem->MyBrackwell = MyBrackwell;
    AItem->FCollection = this;
    FItems.push_back(AItem);
    AItem->SetHost(AServer);
    NewItem = AItem;
}

void TVirtualMachineCollection::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    // This copy keeps the machine alive through the steps below, after the vector has let go of
    // it.
    std::shared_ptr<TVirtualMachineItem> item = FItems[static_cast<std::size_t>(Index)];
    FItems.erase(FItems.begin() + Index);
    item->FCollection = nullptr;
    // Remove leaves FHost as it is, so Host() can still answer for a thread that works on the
    // machine.
    if (auto host = item->FHost.lock()) host->VMList.Remove(item.get());
    if (auto cluster = item->FHyperVCluster.lock()) cluster->VMList.Remove(item.get());
    item->IsFocused = false;
    if (MyBrackwell) MyBrackwell->MachineRemoved(item.get());
}

void TVirtualMachineCollection::Clear() {
    // Last to first, so that an erase does not shift the indexes still to come.
    for (int i = Count() - 1; i >= 0; --i) Delete(i);
}

std::shared_ptr<TVirtualMachineItem> TVirtualMachineCollection::ItemByName(
    const std::shared_ptr<THyperVServerItem>& AServer, const QString& AName) const {
    // Case is ignored and only machines of the given host match; a null host matches those whose
    // host is gone.
    const QString upper = rtl::UpperCase(AName);
    for (const auto& m : FItems)
        if (m->Host() == AServer && rtl::UpperCase(m->Name) == upper) return m;
    return nullptr;
}

// Unlike in ItemByName, case counts here, and the first of several machines with the same
// ElementName wins.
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
