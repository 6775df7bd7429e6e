// A registered failover cluster: its connection data and state, its member hosts (host items of the
// manager, polled like any host), the owners of its active resources, and its groups and clustered
// resources with their links to the host and machine items they belong to.
//
// Ownership: the manager's THyperVClusterCollection owns its clusters; a cluster owns its group and
// resource collections and its two name lists, never the hosts and machines they point to. Every
// link from a resource or group to a host, machine or cluster is weak.
//
// Threads: ConnectInt runs on the "CluConnect" worker or on the UI thread; the readers on the
// cluster thread, on that worker and on the UI thread (there each host call runs on a worker under
// the manager's deadline while the UI thread serves events). Status is atomic; every
// other field is written under the manager's model lock and read under it from other threads.
// A pass reads the cluster into locals first, then matches, stamps and sweeps under the lock in
// one step, so two passes never duplicate items.
#pragma once

#include "model/ModelTypes.h"
#include "model/TServerList.h"
#include "model/TVMList.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

class TVirtualMachineItem;

// One group of the cluster (read on clusters before wmi2012 only).
class TClusterGroupItem {
public:
    QString Id;  // its key name under Cluster\Groups
    QString Name;
    int GroupType = 0;
    QStringList Contains;              // the ids of its resources
    TKessavar* MyBrackwell = nullptr;  // not owned
    std::weak_ptr<THyperVClusterItem> MyCluster;
    void* Data = nullptr;  // reserved for a tree node; not used
};

// One clustered resource.
class TClusteredResourceItem {
public:
    bool CoreResource = false;
    QString Id;                        // its key name under Cluster\Resources
    QString Name;                      // the name operations address it by
    QString OwnerGroup;                // the name of its group
    QString OwnerNode;                 // the name of the node that owns it
    QString rType;                     // "Virtual Machine" for a clustered machine
    int State = 0;                     // ClusterResourceStateToString
    TKessavar* MyBrackwell = nullptr;  // not owned
    std::weak_ptr<THyperVClusterItem> MyCluster;
    // The member host of the owner node; null once that host item is gone.
    std::shared_ptr<THyperVServerItem> Host() const { return FHost.lock(); }
    void SetHost(const std::shared_ptr<THyperVServerItem>& Value) { FHost = Value; }
    QString VMName;  // the machine's id, from the resource's parameters
    // The linked machine while it is still an item of the manager's machine collection with a
    // non-empty Name; null otherwise.
    std::shared_ptr<TVirtualMachineItem> VM() const;
    void SetVM(const std::shared_ptr<TVirtualMachineItem>& Value) { FVM = Value; }
    void* Data = nullptr;  // the main tree's node; not owned, UI thread only

private:
    std::weak_ptr<THyperVServerItem> FHost;
    std::weak_ptr<TVirtualMachineItem> FVM;
};

// The groups and the resources of one cluster; own their items. Callers hold the model lock.
template <class Item>
class TClusterItemCollection {
public:
    TKessavar* MyBrackwell = nullptr;
    std::weak_ptr<THyperVClusterItem> MyCluster;
    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<Item> Items(int Index) const {
        if (Index < 0 || Index >= Count()) return nullptr;
        return FItems[static_cast<std::size_t>(Index)];
    }
    std::shared_ptr<Item> Add() { return Insert(Count()); }
    std::shared_ptr<Item> Insert(int Index) {
        auto item = std::make_shared<Item>();
        item->MyBrackwell = MyBrackwell;
        item->MyCluster = MyCluster;
        Index = std::clamp(Index, 0, Count());
        FItems.insert(FItems.begin() + Index, item);
        return item;
    }
    void Delete(int Index) {
        if (Index >= 0 && Index < Count()) FItems.erase(FItems.begin() + Index);
    }
    void Clear() { FItems.clear(); }
    // Ignoring case; null when none.
    std::shared_ptr<Item> ItemByName(const QString& AName) const {
        for (const auto& i : FItems)
            if (i->Name.compare(AName, Qt::CaseInsensitive) == 0) return i;
        return nullptr;
    }
    std::shared_ptr<Item> ItemById(const QString& AId) const {
        for (const auto& i : FItems)
            if (i->Id.compare(AId, Qt::CaseInsensitive) == 0) return i;
        return nullptr;
    }
    int IndexOf(const std::shared_ptr<Item>& AItem) const {
        for (int i = 0; i < Count(); ++i)
            if (FItems[static_cast<std::size_t>(i)] == AItem) return i;
        return -1;
    }

private:
    std::vector<std::shared_ptr<Item>> FItems;
};
using TClusterGroupCollection = TClusterItemCollection<TClusterGroupItem>;
using TClusteredResourceCollection = TClusterItemCollection<TClusteredResourceItem>;

class THyperVClusterItem : public std::enable_shared_from_this<THyperVClusterItem> {
public:
    QString ClusterNameOrIP;
    QString UserName;
    QString Password;
    QString Description;
    QString DNShostname;      // read at connection
    QString DNSDomainSuffix;  // the first suffix of the search order; member names are built from it
    bool Active = false;      // not used by the cluster model
    std::atomic<TServerStatusType> Status{ssNotConnected};
    TWMIVersionType ServerVersion() const { return FServerVersion.load(); }
    TKessavar* MyBrackwell = nullptr;  // the owning manager; not owned
    TServerList ServerList;            // member hosts by node name; hosts not owned
    TVMList VMList;                    // clustered machines; machines not owned
    // Resource name -> the node that owns it; active resources only. Swapped in whole by the
    // member pass.
    std::map<QString, QString> CurrentOwners;
    bool AutoConnect = false;  // the settings loader connects such clusters at start
    TClusteredResourceCollection ClusteredResources;
    TClusterGroupCollection ClusterGroups;
    bool Temporary = false;
    void* Data = nullptr;  // the main tree's node; not owned, UI thread only

    // Connects on a worker ("CluConnect") and waits up to WaitTime ms while the UI thread serves
    // events (-1: 15000; 0 or below: no wait). ssUnknown when the worker finished in time,
    // ssConnecting when not; callers read Status.
    TServerStatusType Connect(int WaitTime);
    // Connects on the calling thread and returns Status. Never raises.
    TServerStatusType ConnectInt();
    bool PingCluster();
    // Re-reads the member hosts and the owners of the active resources; with DoConnect connects
    // the members that are not connected, one after another on the calling thread. The number of
    // members. Never raises.
    int GetClusterMembers(bool DoConnect);
    // Reads the clustered resources (and on clusters before wmi2012 the groups), links them to
    // member hosts and machines, refreshes their states and removes those gone. Never raises.
    int GetClusteredVMs();
    int GetClusteredVMsREG();   // the registry route of GetClusteredVMs
    void GetClusteredVMData();  // State and CoreResource of the known resources
    // One string value of the cluster's registry (HKEY_LOCAL_MACHINE); "" on any failure.
    QString GetRegStr(const QString& sSubKeyName, const QString& sValueName);

    // Busy flags of the three readers: set while a pass runs. A reader finding its own set waits
    // up to 5 s for it (honouring stop; serving events on the UI thread), then skips its pass.
    std::atomic<bool> GettingClusterMembers{false}, GettingClusteredVMData{false}, GettingClusteredVMs{false};

private:
    // The ping; on the UI thread it raises engine::TManagerGone when a window destroyed the
    // manager while it served events (ConnectInt then touches nothing more).
    bool Ping();
    std::atomic<TWMIVersionType> FServerVersion{wmi2008};
    std::atomic<bool> FConnecting{false};
};

// The text of a resource state code.
QString ClusterResourceStateToString(int State);

// The manager's clusters; owns them. Callers hold the model lock.
class THyperVClusterCollection {
public:
    TKessavar* MyBrackwell = nullptr;
    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<THyperVClusterItem> Items(int Index) const;
    std::shared_ptr<THyperVClusterItem> Add();
    std::shared_ptr<THyperVClusterItem> Insert(int Index);
    void Delete(int Index);
    void Clear() { FItems.clear(); }
    int IndexOf(const std::shared_ptr<THyperVClusterItem>& AItem) const;
    std::shared_ptr<THyperVClusterItem> ItemByName(const QString& AName) const;  // ignoring case

private:
    std::vector<std::shared_ptr<THyperVClusterItem>> FItems;
};
