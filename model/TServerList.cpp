// The member hosts of one cluster.
#include "model/TServerList.h"

#include "model/THyperVClusterItem.h"
#include "model/THyperVServerItem.h"

#include "platform/rtl/Text.h"

int TServerList::Count() {
    auto cluster = MyClusterItem.lock();
    return Sweep([&](const Entry& e) {
        auto server = e.Item.lock();
        if (!server) return false;
        server->SetHVCluster(cluster);
        return true;
    });
}

std::shared_ptr<THyperVServerItem> TServerList::ItemByName(const QString& AName) {
    Count();
    return FirstItem([&](const THyperVServerItem& s) { return rtl::SameText(s.ServerNameOrIP, AName); });
}

std::shared_ptr<THyperVServerItem> TServerList::ItemByClusterSrvName(const QString& AName) {
    Count();
    return FirstListed([&](const QString& name) { return rtl::SameText(name, AName); });
}

void TServerList::Add(const QString& AServerName, const std::shared_ptr<THyperVServerItem>& AServer) {
    AppendEntry(AServerName, AServer);
    if (AServer) AServer->SetHVCluster(MyClusterItem.lock());
}

void TServerList::Insert(int Index, const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer) return;
    InsertEntry(Index, AServer->ServerNameOrIP, AServer);
    AServer->SetHVCluster(MyClusterItem.lock());
}

void TServerList::Delete(int Index) {
    if (!InRange(Index)) return;
    if (auto s = Items(Index)) s->SetHVCluster(nullptr);
    EraseAt(Index);
}
