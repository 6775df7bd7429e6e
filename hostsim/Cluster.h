// One simulated failover cluster: its name, its nodes (computer names of the world), its groups and
// resources. Held as data now; the cluster namespace is built on it later. The cluster's name
// answers connections as its owner node does (World::Find). Owned by the World; any thread.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

namespace hostsim {

struct ClusterGroup {
    QString Name;
    QString OwnerNode;  // a node's computer name
    int State = 0;      // 0 online, 1 offline, 2 failed, 3 partial online, 4 pending
    int GroupType = 0;  // 111 for a virtual machine's group
    QStringList PreferredOwners;
};

struct ClusterResource {
    QString Name;
    QString Type;  // "Virtual Machine", "Virtual Machine Configuration", "Physical Disk", "IP Address" ...
    QString OwnerGroup;
    QString OwnerNode;
    int State = 2;  // 2 online, 3 offline, 4 failed, 129 pending, 130 online pending, 131 offline pending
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
};

class Cluster {
public:
    explicit Cluster(ClusterData data) : FData(std::move(data)) {}
    QString Name() const;
    ClusterData Data() const;                                      // a copy
    void Update(const std::function<void(ClusterData&)>& change);  // atomically
    bool Answers(const QString& server) const;                     // name, FQDN or alias, ignoring case
private:
    mutable std::mutex FMutex;
    ClusterData FData;
};

}  // namespace hostsim
