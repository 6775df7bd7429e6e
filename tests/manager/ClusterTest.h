// Shared pieces of the cluster tests: a simulated failover cluster over simulated hosts in which
// every machine is a clustered one (a group of the machine's name and its "Virtual Machine <name>"
// resource, owned by the node that runs it), the manager's item for it, and snapshots of what the
// model holds, taken under the model lock.
#pragma once

#include "hostsim/Cluster.h"
#include "tests/manager/EngineTest.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace enginetest {

class ClusterTest : public EngineTest {
protected:
    // One node of a test cluster: a host of that name and the machines it runs.
    struct Node {
        QString Name;
        std::vector<hostsim::virt::MachineSpec> Machines;
    };

    static QString ResourceName(const QString& machine) {
        return QStringLiteral("Virtual Machine ") + machine;
    }

    // The cluster's data for nodes of that OS version (the hosts are made here as well).
    hostsim::ClusterData ClusterOf(const QString& name, const QString& osVersion,
                                   const std::vector<Node>& nodes) {
        hostsim::ClusterData d;
        d.Name = name;
        d.Domain = QStringLiteral("corp.test");
        for (const Node& n : nodes) {
            AddHost(n.Name, osVersion, n.Machines);
            d.Nodes << n.Name;
            for (const auto& m : n.Machines) {
                hostsim::ClusterGroup g;
                g.Name = m.Name;
                g.OwnerNode = n.Name;
                g.GroupType = 111;
                d.Groups.push_back(g);
                hostsim::ClusterResource r;
                r.Name = ResourceName(m.Name);
                r.Type = QStringLiteral("Virtual Machine");
                r.OwnerGroup = m.Name;
                r.OwnerNode = n.Name;
                r.State = m.State == hostsim::virt::MachineState::Running
                              ? hostsim::clustate::ResourceOnline
                              : hostsim::clustate::ResourceOffline;
                d.Resources.push_back(r);
            }
        }
        return d;
    }
    std::shared_ptr<hostsim::Cluster> AddCluster(const QString& name, const QString& osVersion,
                                                 const std::vector<Node>& nodes) {
        return World->AddCluster(ClusterOf(name, osVersion, nodes));
    }

    // The manager's item for the cluster, with the account admin/secret.
    std::shared_ptr<THyperVClusterItem> AddClusterItem(const QString& name) {
        auto& m = Kessavar();
        std::scoped_lock lock(m.ModelLock);
        auto cluster = m.HyperVClusterCollection.Add();
        cluster->ClusterNameOrIP = name;
        cluster->UserName = QStringLiteral("admin");
        cluster->Password = QStringLiteral("secret");
        return cluster;
    }

    // Connects every member host that is not connected yet, as the cluster thread's pass does.
    void ConnectMembers(const std::shared_ptr<THyperVClusterItem>& cluster) {
        for (const auto& host : Members(cluster)) {
            if (host->Status != ssConnected) {
                EXPECT_EQ(host->ConnectInt(), ssConnected) << host->ServerNameOrIP.toStdString();
            }
        }
    }
    // A connected cluster item whose members are connected, with its resources read after that
    // (so that they find their machines).
    std::shared_ptr<THyperVClusterItem> ConnectedCluster(const QString& name) {
        auto cluster = AddClusterItem(name);
        EXPECT_EQ(cluster->ConnectInt(), ssConnected);
        ConnectMembers(cluster);
        cluster->GetClusteredVMs();
        return cluster;
    }

    std::vector<std::shared_ptr<THyperVServerItem>> Members(
        const std::shared_ptr<THyperVClusterItem>& cluster) {
        std::scoped_lock lock(Kessavar().ModelLock);
        std::vector<std::shared_ptr<THyperVServerItem>> out;
        for (int i = 0; i < cluster->ServerList.Count(); ++i) out.push_back(cluster->ServerList.Items(i));
        return out;
    }
    QStringList MemberNames(const std::shared_ptr<THyperVClusterItem>& cluster) {
        std::scoped_lock lock(Kessavar().ModelLock);
        QStringList out;
        for (int i = 0; i < cluster->ServerList.Count(); ++i)
            out << cluster->ServerList.Strings(i) + u'=' + cluster->ServerList.Items(i)->ServerNameOrIP;
        return out;
    }

    // What a resource item holds, copied under the lock.
    struct ResourceView {
        bool Found = false;
        QString Id, OwnerGroup, OwnerNode, rType, VMName;
        int State = 0;
        std::shared_ptr<THyperVServerItem> Host;
        std::shared_ptr<TVirtualMachineItem> VM;
    };
    ResourceView Resource(const std::shared_ptr<THyperVClusterItem>& cluster, const QString& name) {
        std::scoped_lock lock(Kessavar().ModelLock);
        ResourceView v;
        const auto r = cluster->ClusteredResources.ItemByName(name);
        if (!r) return v;
        v = {true, r->Id, r->OwnerGroup, r->OwnerNode, r->rType, r->VMName, r->State, r->Host(), r->VM()};
        return v;
    }
    QStringList ResourceNames(const std::shared_ptr<THyperVClusterItem>& cluster) {
        std::scoped_lock lock(Kessavar().ModelLock);
        QStringList out;
        for (int i = 0; i < cluster->ClusteredResources.Count(); ++i)
            out << cluster->ClusteredResources.Items(i)->Name;
        out.sort();
        return out;
    }
    // The cluster's links of a machine: "cluster|resource|group|id", empty parts when unlinked.
    QString ClusterLinks(const std::shared_ptr<TVirtualMachineItem>& vm) {
        std::scoped_lock lock(Kessavar().ModelLock);
        const auto c = vm->HyperVCluster();
        return (c ? c->ClusterNameOrIP : QString()) + u'|' + vm->ClusterName + u'|' + vm->ClusterOwnerGroup +
               u'|' + vm->ClusterID;
    }
    std::shared_ptr<hostsim::Computer> Pc(const QString& name) { return World->ComputerNamed(name); }
};

}  // namespace enginetest
