// The machines of one host or one cluster.
#include "model/TVMList.h"

#include "manager/TKessavar.h"
#include "model/THyperVClusterItem.h"
#include "model/THyperVServerItem.h"
#include "model/TVirtualMachineItem.h"

#include "platform/rtl/Text.h"

// Keeps a list of weak machine entries in step with the model. Count runs the Keeps test over the
// entries and drops those that fail; both name lookups call it first, so they do not return a
// machine that has left. Insert, which Add goes through, also links the machine to the host that
// owns the list, while a cluster's list leaves the machine's links alone.
bool TVMList::Keeps(const Entry& e) const {
    auto vm = e.Item.lock();
    if (!vm) return false;
    if (auto host = MyServerItem.lock()) {
        // Membership is tested before anything else of the machine is read.
        if (!host->MyBrackwell || vm->Collection() != &host->MyBrackwell->VirtualMachineCollection)
            return false;
        return vm->FHost.lock() == host;
    }
    if (auto cluster = MyClusterItem.lock()) {
        if (!cluster->MyBrackwell || vm->Collection() != &cluster->MyBrackwell->VirtualMachineCollection)
            return false;
        return vm->FHyperVCluster.lock() == cluster;
    }
    return true;  // a list without an owner only drops empty entries
}

int TVMList::Count() {
    return Sweep([this](const Entry& e) { return Keeps(e); });
}

std::shared_ptr<TVirtualMachineItem> TVMList::ItemByName(const QString& AName) {
    Count();
    return FirstItem([&](const TVirtualMachineItem& vm) { return rtl::SameText(vm.Name, AName); });
}

// Searches the name stored at listing time, so after a rename from A to B this still finds the
// machine by A, while ItemByName finds it by B.
std::shared_ptr<TVirtualMachineItem> TVMList::ItemByStrName(const QString& AName) {
    Count();
    return FirstListed([&](const QString& name) { return rtl::SameText(name, AName); });
}

void TVMList::Add(const std::shared_ptr<TVirtualMachineItem>& aVM) {
    Insert(Size(), aVM);
}

std::shared_ptr<TVirtualMachineItem> TVMList::Add(TWMIVersionType AwmiVersion) {
    auto host = MyServerItem.lock();
    if (!host || !host->MyBrackwell) return nullptr;
    return host->MyBrackwell->VirtualMachineCollection.Add(host, AwmiVersion);
}

void TVMList::Insert(int Index, const std::shared_ptr<TVirtualMachineItem>& aVM) {
    if (!aVM) return;
    InsertEntry(Index, aVM->Name, aVM);
    if (auto host = MyServerItem.lock()) aVM->FHost = host;
}

void TVMList::Delete(int Index) {
    if (!InRange(Index)) return;
    // Fetched before the erase, since afterwards the index belongs to the next entry.
    auto vm = Items(Index);
    EraseAt(Index);
    if (vm && !MyServerItem.expired()) vm->FHost.reset();
}

void TVMList::Remove(const TVirtualMachineItem* AItem) {
    EraseIf([&](const Entry& e) {
        // Entries whose machine is gone are dropped along the way.
        auto vm = e.Item.lock();
        return !vm || vm.get() == AItem;
    });
}
