// The detail pages' show handlers and their charts.
#include "shell/main/TorrinMainF.h"

void TorrinMainF::vmSummaryShow() {}
void TorrinMainF::VMReplicationShow() {}
void TorrinMainF::SrvPerfShow() {}
void TorrinMainF::RefreshServerChart() {}
