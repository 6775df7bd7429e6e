// The FailoverClusters commands of the simulated PowerShell.
#include "hostsim/cluster/Detail.h"

namespace hostsim::cluster {

void RegisterCmdlets() {}

}  // namespace hostsim::cluster
