// Exports and imports: the first generation's export and import methods with their setting data,
// the second generation's definition import, and the PowerShell commands of both directions.
#include "hostsim/virt/ClassFamilies.h"
#include "hostsim/virt/Virtualization.h"

namespace hostsim::virt {

void RegisterExportImportCmdlets() {}

namespace rows {

void DefineExportImport(Namespace&, int, int) {}

}  // namespace rows
}  // namespace hostsim::virt
