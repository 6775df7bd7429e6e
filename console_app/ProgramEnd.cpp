// The console program's end with its console window.
#include "console_app/ProgramEnd.h"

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

}  // namespace vexel
