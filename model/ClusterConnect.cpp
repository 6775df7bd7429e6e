// A cluster's connection (Connect on the "CluConnect" worker, ConnectInt), its ping, and the pass
// over its member hosts and the owners of its active resources.
#include "model/THyperVClusterItem.h"

TServerStatusType THyperVClusterItem::Connect(int) {
    return Status.load();
}

TServerStatusType THyperVClusterItem::ConnectInt() {
    return Status.load();
}

bool THyperVClusterItem::PingCluster() {
    return false;
}

int THyperVClusterItem::GetClusterMembers(bool) {
    return 0;
}
