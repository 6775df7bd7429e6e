// A cluster's clustered resources: the resource-list route (clusters of wmi2012 and later), the
// registry route (older ones), the state refresh, and the cluster registry's strings.
#include "model/THyperVClusterItem.h"

int THyperVClusterItem::GetClusteredVMs() {
    return 0;
}

int THyperVClusterItem::GetClusteredVMsREG() {
    return 0;
}

void THyperVClusterItem::GetClusteredVMData() {}

QString THyperVClusterItem::GetRegStr(const QString&, const QString&) {
    return {};
}
