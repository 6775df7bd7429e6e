// Migration of a machine with its storage to another computer of the world.
#include "hostsim/virt/ClassFamilies.h"

namespace hostsim::virt::rows {

void DefineMigration(Namespace&, int, int) {}

}  // namespace hostsim::virt::rows
