// The cluster item's links, the resource's machine link and the manager's cluster collection. The
// connection and the member pass are in ClusterConnect.cpp, the resource readers in ClusteredVMs.cpp.
#include "model/THyperVClusterItem.h"

#include "model/TVirtualMachineItem.h"

// Links clusters to their parts and keeps the manager's list of them. Insert wires each new
// cluster's lists back to it and to the manager before storing it, and Add goes through Insert;
// lookups give null or -1 when nothing fits. VM turns a resource's weak link into a strong one,
// and treats a machine that has left its collection or has no name as gone, even while someone
// still holds it.
std::shared_ptr<TVirtualMachineItem> TClusteredResourceItem::VM() const {
    auto vm = FVM.lock();
    if (!vm || !vm->Collection() || vm->Name.isEmpty()) return nullptr;
    return vm;
}

// Codes outside the list, such as 5, give "Unknown", which differs from the "State Unknown" of -1.
QString ClusterResourceStateToString(int State) {
    switch (State) {
        case -1:
            return QStringLiteral("State Unknown");
        case 0:
            return QStringLiteral("Inherited");
        case 1:
            return QStringLiteral("TBD");
        case 2:
            return QStringLiteral("Online");
        case 3:
            return QStringLiteral("Offline");
        case 4:
            return QStringLiteral("Failed");
        case 128:
            return QStringLiteral("Pending");
        case 129:
            return QStringLiteral("Online Pending");
        case 130:
            return QStringLiteral("Offline Pending");
        default:
            return QStringLiteral("Unknown");
    }
}

std::shared_ptr<THyperVClusterItem> THyperVClusterCollection::Items(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return FItems[static_cast<std::size_t>(Index)];
}

std::shared_ptr<THyperVClusterItem> THyperVClusterCollection::Add() {
    return Insert(Count());
}

std::shared_ptr<THyperVClusterItem> THyperVClusterCollection::Insert(int Index) {
    auto item = std::make_shared<THyperVClusterItem>();
    item->MyBrackwell = MyBrackwell;
    item->ServerList.MyClusterItem = item;
    item->VMList.MyClusterItem = item;
    item->ClusteredResources.MyBrackwell = MyBrackwell;
    item->ClusterGroups.MyBrackwell = MyBrackwell;
    item->ClusteredResources.MyCluster = item;
    item->ClusterGroups.MyCluster = item;
    // An index out of range is moved to the nearest end: with two clusters, 9 becomes 2 (appended)
    // and -1 becomes 0.
    Index = std::clamp(Index, 0, Count());
    FItems.insert(FItems.begin() + Index, item);
    return item;
}

void THyperVClusterCollection::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    // Drops only the list's reference; a cluster held elsewhere, by a running worker for instance,
    // lives on.
    FItems.erase(FItems.begin() + Index);
}

// Compares pointers, not names, so another item for the same cluster is not found.
int THyperVClusterCollection::IndexOf(const std::shared_ptr<THyperVClusterItem>& AItem) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<std::size_t>(i)] == AItem) return i;
    return -1;
}

std::shared_ptr<THyperVClusterItem> THyperVClusterCollection::ItemByName(const QString& AName) const {
    // With duplicate names the one nearest the front wins.
    for (const auto& c : FItems)
        if (c->ClusterNameOrIP.compare(AName, Qt::CaseInsensitive) == 0) return c;
    return nullptr;
}
