// The console program's connection dialog: host, credentials, port, the machine and whether to
// start it, full screen and the pinning of the connection bar; it lists the host's machines
// through the console window's manager, previews the equivalent command line and on OK fills in
// the console window and connects it. It also reads the program's command line. UI thread only.
#pragma once

#include "console/TConnectionDialog.h"

class TrdpnForm;

class TConnectDlgf : public TConnectionDialog {
public:
    // Console: the program's console window (rdpnForm). Arguments: the program's command line.
    TConnectDlgf(TrdpnForm* Console, const QStringList& Arguments, QWidget* AOwner = nullptr);

    bool FullScreenTicked() const override;
    void SetFullScreenTicked(bool Value) override;
    void SetCredentialBoxes(const QString& User, const QString& Password) override;
    void ShowForConsole() override;
    void ReadCommandLine() override;

    bool ArgsHasRun = false;
    QStringList InputArgsStr;
    QString FormCaption;

private:
    TrdpnForm* FConsole;  // not owned
    QStringList FArguments;
};

extern QPointer<TConnectDlgf> ConnectDlgf;
