// The cluster commands of the main view.
#include "shell/main/TorrinMainF.h"

void TorrinMainF::LiveMigration1Click() {}
void TorrinMainF::QuickMigration1Click() {}
void TorrinMainF::bringOnlineExecute() {}
void TorrinMainF::BringOfflineExecute() {}
void TorrinMainF::DelCLSResExecute() {}
void TorrinMainF::AddToClsExecute() {}
void TorrinMainF::GotoVM1Click() {}
