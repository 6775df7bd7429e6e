// Orrin, the management console: the splash, the outer window with the main view, the event loop,
// the shutdown. On this platform the hosts are the simulated world (ORRIN_SIM_WORLD's file, else
// the built-in demo world), installed as the WMI layer's provider before anything connects; its
// recorder of requests is off unless ORRIN_SIM_RECORD is set.
// With ORRIN_DEMO_SCREENSHOT set, the program saves a picture of its main window to that file a
// few seconds after the window is up and then closes itself the normal way, saying so on stderr
// ("Orrin: closing the main window"), so that whoever started it can time the exit from there.
#include "console/TrdpnForm.h"
#include "shell/main/OrrinApplication.h"
#include "shell/main/TOrrinForm.h"
#include "shell/main/TSplashForm.h"
#include "shell/main/TorrinMainF.h"
#include "shell/progress/TProgressForm.h"

#include "hostsim/World.h"
#include "platform/local/Launcher.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/ui/Clock.h"
#include "platform/ui/QtDialogService.h"
#include "platform/ui/Sync.h"
#include "platform/ui/UiService.h"
#include "platform/wmi/CallGate.h"

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    shell::TOrrinApplication app(argc, argv);
    rtl::SetTodaySource([] { return ui::Now().date(); });
    ui::SetService(std::make_shared<ui::QtDialogService>());
    SetProgressService(std::make_shared<TProgressFormService>());
    local::SetLauncher(std::make_shared<local::ProcessLauncher>());

    if (!hostsim::InstallProgramWorld()) return 1;

    // 1, 2: the splash first, with its close timer.
    QPointer<TSplashForm> splash = new TSplashForm;
    splash->show();
    splash->raise();
    splash->Timer1->start();
    ui::ProcessMessages();
    splash->repaint();

    // 3: the visual style and the application's title.
    shell::ApplyTurquoiseGray(app);
    QCoreApplication::setApplicationName(QStringLiteral("Corvantis Kessavar"));

    // 4: the outer window, which creates the main view (and connects the local host).
    QPointer<TOrrinForm> form = new TOrrinForm(app.arguments());
    // The console program's window, hidden and never connected here: other console windows read
    // the local computer's name and the machine selection through it.
    rdpnForm = new TrdpnForm(nullptr, app.arguments());
    rdpnForm->hide();
    form->show();

    const QString screenshot = qEnvironmentVariable("ORRIN_DEMO_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        QTimer::singleShot(5000, form, [form, screenshot] {
            if (!form) return;
            // The picture shows the model as it stands at this moment.
            if (TorrinMainF* view = form->orrinMainF) {
                view->RefreshTree();
                const bool blocked = view->MainTree->blockSignals(true);
                view->MainTree->expandAll();
                view->MainTree->blockSignals(blocked);
                // The first running machine is selected, as a user would, so its summary shows.
                for (QTreeWidgetItem* item :
                     view->MainTree->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive)) {
                    if (item->text(2) == QLatin1String("Running") && item->parent()) {
                        view->MainTree->setCurrentItem(item);
                        break;
                    }
                }
            }
            QTimer::singleShot(1500, form, [form, screenshot] {
                if (!form) return;
                form->grab().save(screenshot, "PNG");
                std::fputs("Orrin: closing the main window\n", stderr);
                std::fflush(stderr);
                form->close();
            });
        });
    }

    // 5: until the outer window closes.
    const int rc = app.exec();
    delete form;
    delete rdpnForm;
    delete splash;
    ui::BeginShutdown();
    hostsim::UninstallWorld();
    // A thread the manager left behind in a host call that has not returned (a hanging or very
    // slow host) still runs. Everything it may touch of ours lives for the whole process, but Qt's
    // and the runtime's statics do not, and destroying them under it could crash or wait for its
    // call. Settings and log were written when the window closed, so the process ends here
    // without the static destructors; with no thread left behind it ends the ordinary way.
    if (wmi::ThreadsLeftBehind() > 0) {
        std::fflush(nullptr);
        std::quick_exit(rc);
    }
    return rc;
}
