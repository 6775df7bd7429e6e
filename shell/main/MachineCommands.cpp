// The machine commands of the main view.
#include "shell/main/TorrinMainF.h"

void TorrinMainF::StartVMExecute() {}
void TorrinMainF::ShutdownOSExecute() {}
void TorrinMainF::PowerOFffVMExecute() {}
void TorrinMainF::PauseVMExecute() {}
void TorrinMainF::SuspendVMExecute() {}
void TorrinMainF::RebootVMExecute() {}
void TorrinMainF::ResetVMExecute() {}
void TorrinMainF::RemoveVM1Click() {}
void TorrinMainF::NewVM1Click() {}
void TorrinMainF::Settings1Click() {}
void TorrinMainF::Button10Click() {}
void TorrinMainF::SettingsbuttClick() {}
void TorrinMainF::ImportVM1Click() {}
void TorrinMainF::MoveVMExecute() {}
void TorrinMainF::EnableReplicationExecute() {}
void TorrinMainF::Export1Click() {}
