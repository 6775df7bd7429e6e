// The console program's connection dialog.
#include "console_app/TConnectDlgf.h"

#include "console/TrdpnForm.h"

QPointer<TConnectDlgf> ConnectDlgf;

TConnectDlgf::TConnectDlgf(TrdpnForm* Console, const QStringList& Arguments, QWidget* AOwner)
    : TConnectionDialog(AOwner), FConsole(Console), FArguments(Arguments) {
    setObjectName(QStringLiteral("ConnectDlgf"));
}

bool TConnectDlgf::FullScreenTicked() const {
    return false;
}
void TConnectDlgf::SetFullScreenTicked(bool) {}
void TConnectDlgf::SetCredentialBoxes(const QString&, const QString&) {}
void TConnectDlgf::ShowForConsole() {}
void TConnectDlgf::ReadCommandLine() {
    ArgsHasRun = true;
}
