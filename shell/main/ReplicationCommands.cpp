// The replication and failover commands of the main view.
#include "shell/main/TorrinMainF.h"

void TorrinMainF::RemReplicationExecute() {}
void TorrinMainF::SuspenVMreplicationExecute() {}
void TorrinMainF::ResumeVMReplicationExecute() {}
void TorrinMainF::StartVMInitialreplicationExecute() {}
void TorrinMainF::stopVMfailoverExecute() {}
void TorrinMainF::CancelVMFailoverExecute() {}
void TorrinMainF::StartVMfailOverExecute() {}
void TorrinMainF::PlannedFailoverExecute() {}
