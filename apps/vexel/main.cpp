// Vexel, the console program: the console window as the main window, the splash and the
// connection dialog, until the console window closes. On this platform the hosts are the
// simulated world (ORRIN_SIM_WORLD's file, else the built-in demo world), installed as the WMI
// layer's provider before anything connects; its recorder of requests is off unless
// ORRIN_SIM_RECORD is set. With PasswordFromStdin="1" the password is the first line of the
// standard input, read before the windows exist.
#include "console/TrdpnForm.h"
#include "console_app/CommandLineItems.h"
#include "console_app/PasswordInput.h"
#include "console_app/ProgramEnd.h"
#include "console_app/TConnectDlgf.h"
#include "shell/main/OrrinApplication.h"
#include "shell/main/TSplashForm.h"

#include "hostsim/World.h"
#include "platform/local/Launcher.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/ui/Clock.h"
#include "platform/ui/QtDialogService.h"
#include "platform/ui/Sync.h"
#include "platform/ui/UiService.h"
#include "platform/wmi/CallGate.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

namespace {

// An error that escapes an event handler is shown in the standard error box.
class TVexelApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* Receiver, QEvent* Event) override {
        try {
            return QApplication::notify(Receiver, Event);
        } catch (const std::exception& e) {
            ui::MessageDlg(QString::fromUtf8(e.what()), ui::mtError, ui::MsgDlgButtons::OK);
        } catch (...) {
            ui::MessageDlg(QStringLiteral("Unhandled Exception"), ui::mtError, ui::MsgDlgButtons::OK);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    TVexelApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    rtl::SetTodaySource([] { return ui::Now().date(); });
    ui::SetService(std::make_shared<ui::QtDialogService>());
    local::SetLauncher(std::make_shared<local::ProcessLauncher>());

    if (!hostsim::InstallProgramWorld()) return 1;

    const QStringList arguments = app.arguments();
    std::optional<QString> inputPassword;
    if (vexel::WantsPasswordFromInput(arguments)) inputPassword = vexel::ReadPasswordLine(STDIN_FILENO);

    shell::ApplyTurquoiseGray(app);
    QCoreApplication::setApplicationName(QStringLiteral("Vexel"));

    // The console window first, transparent until a connection or the dialog shows it.
    rdpnForm = new TrdpnForm(nullptr, arguments);
    rdpnForm->setWindowOpacity(0.0);
    vexel::EndWithConsole(rdpnForm);

    // The splash: shown by the command line's reading unless NoSplash=1, and closed by its timer
    // once the console window shows.
    QPointer<TSplashForm> splash = new TSplashForm;
    splash->setAttribute(Qt::WA_QuitOnClose, false);
    splash->Label1->setText(QStringLiteral("Vexel"));
    vexel::CloseSplashWithConsole(splash, rdpnForm);

    ConnectDlgf = new TConnectDlgf(rdpnForm, arguments);
    ConnectDlgf->InputPassword = inputPassword;
    rdpnForm->show();

    const int rc = app.exec();
    delete ConnectDlgf;
    delete splash;
    delete rdpnForm;
    ui::BeginShutdown();
    hostsim::UninstallWorld();
    // A thread a manager left behind in a host call that has not returned still runs; the
    // process ends without the static destructors, which could crash or wait under it.
    if (wmi::ThreadsLeftBehind() > 0) {
        std::fflush(nullptr);
        std::quick_exit(rc);
    }
    return rc;
}
