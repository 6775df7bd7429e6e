// The console program's splash and end with its console window.
#include "console_app/ProgramEnd.h"

#include "shell/main/TSplashForm.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace vexel {

namespace {

class TEndWithConsole : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Close) {
            // Decided after the window has handled its close: a close it refused ends nothing.
            QPointer<QWidget> console = qobject_cast<QWidget*>(Watched);
            QTimer::singleShot(0, this, [console] {
                if (!console || !console->isVisible()) QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(Watched, Event);
    }
};

}  // namespace

void EndWithConsole(QWidget* Console) {
    Console->installEventFilter(new TEndWithConsole(Console));
}

void CloseSplashWithConsole(TSplashForm* Splash, QWidget* Console) {
    QPointer<TSplashForm> splash(Splash);
    QPointer<QWidget> console(Console);
    QObject::connect(Splash->Timer1, &QTimer::timeout, Splash, [splash, console] {
        if (splash && console && console->isVisible() && console->windowOpacity() > 0.0) {
            splash->Timer1->stop();
            splash->hide();
        }
    });
}

}  // namespace vexel
