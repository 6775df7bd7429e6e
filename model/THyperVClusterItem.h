// A registered failover cluster, as far as the machine and host links need it now: its name and
// credentials, its state, and its two name lists. Its connection, members and clustered machines
// are read by the cluster model, which fills in the rest of this class.
#pragma once

#include "model/ModelTypes.h"
#include "model/TServerList.h"
#include "model/TVMList.h"

#include <QString>
#include <atomic>
#include <memory>
#include <vector>

class THyperVClusterItem : public std::enable_shared_from_this<THyperVClusterItem> {
public:
    QString ClusterNameOrIP;
    QString UserName;
    QString Password;
    QString Description;
    std::atomic<TServerStatusType> Status{ssNotConnected};
    TKessavar* MyBrackwell = nullptr;  // the owning manager; not owned
    TServerList ServerList;            // member hosts; owned list, hosts not owned
    TVMList VMList;                    // clustered machines; owned list, machines not owned
    bool Temporary = false;
    void* Data = nullptr;  // the main tree's node; not owned, UI thread only
};

// The manager's clusters; owns them. Callers hold the model lock.
class THyperVClusterCollection {
public:
    TKessavar* MyBrackwell = nullptr;
    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<THyperVClusterItem> Items(int Index) const;
    std::shared_ptr<THyperVClusterItem> Add();
    void Delete(int Index);
    void Clear() { FItems.clear(); }
    int IndexOf(const std::shared_ptr<THyperVClusterItem>& AItem) const;

private:
    std::vector<std::shared_ptr<THyperVClusterItem>> FItems;
};
