// The methods of MSCluster_Resource and MSCluster_ResourceGroup.
#include "hostsim/cluster/Detail.h"

#include "hostsim/Repository.h"

namespace hostsim::cluster {

void AddResourceMethods(ClassDef&) {}
void AddGroupMethods(ClassDef&) {}

}  // namespace hostsim::cluster
