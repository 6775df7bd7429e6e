// Imports of exported machines (the methods of both generations and the PowerShell commands); the
// family's classes and the exports are in ExportImport.cpp.
#include "hostsim/virt/ClassFamilies.h"

namespace hostsim::virt::xfer {

void DefineImports(Namespace&, int, int) {}

void RegisterImportCmdlets() {}

}  // namespace hostsim::virt::xfer
