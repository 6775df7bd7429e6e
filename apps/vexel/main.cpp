// Vexel, the console program: the console window as the main window, the splash and the
// connection dialog, until the console window closes.
#include "console/TrdpnForm.h"
#include "console_app/TConnectDlgf.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    rdpnForm = new TrdpnForm(nullptr, app.arguments());
    ConnectDlgf = new TConnectDlgf(rdpnForm, app.arguments());
    rdpnForm->ConnectDlg = ConnectDlgf.data();
    const int rc = app.exec();
    delete ConnectDlgf;
    delete rdpnForm;
    return rc;
}
