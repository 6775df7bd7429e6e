// The failover-cluster module: root\MSCluster on every node computer of a cluster, and the cluster
// hive (HKLM\Cluster) of every node's registry, both following the cluster's data (hostsim/Cluster.h).
// The namespace's classes are computed from that data each time they are read; the hive is written
// again after every Cluster::Update. The module's method handlers change the cluster (and move
// machines between the nodes' virtualization models) through the same data.
#pragma once

#include "hostsim/Cluster.h"

#include <QString>
#include <memory>

namespace hostsim {
class Computer;
class World;
}  // namespace hostsim

namespace hostsim::cluster {

// The namespace as the platform spells it.
inline const char* const NamespaceName = "root\\MSCluster";

// Called by World::AddCluster: gives every node the namespace and the hive, fills in the VmID of
// a "Virtual Machine" resource that has none from the machine its owner node runs under the group's
// name, and keeps both following the data from then on. Registers the cluster commands of the
// simulated PowerShell once.
void Attach(World& world, const std::shared_ptr<Cluster>& cluster);

// The cluster the computer is a node of; null when none.
std::shared_ptr<Cluster> ClusterOf(const Computer& computer);

// The namespace accepts connections at packet privacy (6) only; any lower level, the default (0)
// included, is refused with "Access is denied.".
bool RefusesAuthenticationLevel(const QString& nameSpace, int level);

}  // namespace hostsim::cluster
