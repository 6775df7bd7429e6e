// The computer's event logs (Win32_NTEventlogFile) and their records (Win32_NTLogEvent).
#include "hostsim/Cimv2Detail.h"

namespace hostsim::cimv2 {

void DefineEventLogClasses(Namespace&) {}

}  // namespace hostsim::cimv2
