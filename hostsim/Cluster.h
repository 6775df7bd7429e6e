// One simulated failover cluster: its name, its nodes (computer names of the world), its groups and
// resources. The cluster namespace (root\MSCluster) and the cluster hive of every node's registry
// are computed from this data (hostsim/cluster/), so a change made here shows there at once. The
// cluster's name answers connections as its owner node does (World::Find). Owned by the World;
// any thread.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

namespace hostsim {

// The provider's resource and group states.
namespace clustate {
constexpr int ResourceOnline = 2;
constexpr int ResourceOffline = 3;
constexpr int ResourceFailed = 4;
constexpr int ResourceOnlinePending = 129;
constexpr int ResourceOfflinePending = 130;
constexpr int GroupOnline = 0;
constexpr int GroupOffline = 1;
constexpr int GroupFailed = 2;
constexpr int GroupPartialOnline = 3;
constexpr int GroupPending = 4;
}  // namespace clustate

struct ClusterGroup {
    QString Id;  // a GUID text (lower case); derived from the cluster's and the group's names when empty
    QString Name;
    QString OwnerNode;  // a node's computer name
    int State = 0;      // 0 online, 1 offline, 2 failed, 3 partial online, 4 pending
    int GroupType = 0;  // 111 for a virtual machine's group
    QStringList PreferredOwners;
};

struct ClusterResource {
    QString Id;  // a GUID text (lower case); derived from the cluster's and the resource's names when empty
    QString Name;
    QString Type;  // "Virtual Machine", "Virtual Machine Configuration", "Physical Disk", "IP Address" ...
    QString OwnerGroup;
    QString OwnerNode;
    int State = 2;  // 2 online, 3 offline, 4 failed, 128 pending, 129 online pending, 130 offline pending
    bool CoreResource = false;
    QJsonObject PrivateProperties;  // e.g. {"VmID": "..."} for a machine's resource
};

struct ClusterData {
    QString Name;  // NetBIOS name of the cluster
    QString Domain;
    QStringList Aliases;  // further names and addresses
    QStringList Nodes;    // computer names, in node order
    std::vector<ClusterGroup> Groups;
    std::vector<ClusterResource> Resources;
    QStringList SharedVolumes;  // "C:\\ClusterStorage\\Volume1" ...

    // By name or id, ignoring case; null when none.
    ClusterGroup* FindGroup(const QString& nameOrId);
    ClusterResource* FindResource(const QString& nameOrId);
    const ClusterGroup* FindGroup(const QString& nameOrId) const;
    const ClusterResource* FindResource(const QString& nameOrId) const;
    QString NodeNamed(const QString& name) const;  // the node's name as listed; empty when not a node
};

// The GUID text (lower case, no braces) that a group or resource of that name in that cluster gets
// when it is given none: the same names always give the same id.
QString DerivedClusterId(const QString& cluster, const QString& kind, const QString& name);

class Cluster {
public:
    explicit Cluster(ClusterData data);
    QString Name() const;
    ClusterData Data() const;  // a copy
    // Atomically; missing ids are derived afterwards, then the observers run (outside the lock).
    // Never call it while holding a computer's lock: the observers lock the nodes' computers.
    void Update(const std::function<void(ClusterData&)>& change);
    bool Answers(const QString& server) const;  // name, FQDN or alias, ignoring case
    // Runs after every Update, on the updating thread, with no lock of the cluster held.
    void Subscribe(std::function<void()> observer);

private:
    mutable std::mutex FMutex;
    ClusterData FData;
    std::mutex FObserversMutex;
    std::vector<std::function<void()>> FObservers;
};

}  // namespace hostsim
