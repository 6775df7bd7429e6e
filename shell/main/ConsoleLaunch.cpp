// Opening consoles from the main view: the way (docked console tab or Vexel), the hand-over of
// host, credentials, port and machine id, the host's desktop.
#include "shell/main/TorrinMainF.h"

void TorrinMainF::ConnectRDP(const std::shared_ptr<TVirtualMachineItem>&, bool) {}
void TorrinMainF::ConnectClick() {}
void TorrinMainF::RunCommandLine(const QString&, const QStringList&, const QByteArray&) {}
void TorrinMainF::MainTreeDblClick() {}
void TorrinMainF::Image1DblClick() {}
void TorrinMainF::WireConsoles() {}
