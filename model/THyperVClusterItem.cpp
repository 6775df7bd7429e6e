// The cluster item's links and the manager's cluster collection.
#include "model/THyperVClusterItem.h"

std::shared_ptr<THyperVClusterItem> THyperVClusterCollection::Items(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return FItems[static_cast<std::size_t>(Index)];
}

std::shared_ptr<THyperVClusterItem> THyperVClusterCollection::Add() {
    auto item = std::make_shared<THyperVClusterItem>();
    item->MyBrackwell = MyBrackwell;
    item->ServerList.MyClusterItem = item;
    item->VMList.MyClusterItem = item;
    FItems.push_back(item);
    return item;
}

void THyperVClusterCollection::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    FItems.erase(FItems.begin() + Index);
}

int THyperVClusterCollection::IndexOf(const std::shared_ptr<THyperVClusterItem>& AItem) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<std::size_t>(i)] == AItem) return i;
    return -1;
}
