// The X connections of the display layer and their error handler.
#include "platform/local/X11Connection.h"

#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <mutex>
#include <vector>

#include <X11/Xlib.h>

namespace x11::detail {

namespace {

// Held only around the list, never across an Xlib call: the handler runs inside Xlib calls.
QMutex GOursLock;
std::vector<Display*> GOurs;
XErrorHandler GPrevious = nullptr;
std::once_flag GInstalled;
thread_local int tError = 0;

int OnError(Display* Dpy, XErrorEvent* Event) {
    bool ours = false;
    {
        QMutexLocker lock(&GOursLock);
        ours = std::find(GOurs.begin(), GOurs.end(), Dpy) != GOurs.end();
    }
    if (ours) {
        tError = Event->error_code;
        return 0;
    }
    return GPrevious ? GPrevious(Dpy, Event) : 0;
}

QMutex GNameLock;
bool GNameRead = false;
QByteArray GName;

}  // namespace

QByteArray QtDisplayName() {
    QMutexLocker lock(&GNameLock);
    if (GNameRead) return GName;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return {};  // asked again once the application exists
    if (auto* x = app->nativeInterface<QNativeInterface::QX11Application>(); x && x->display())
        GName = DisplayString(x->display());
    GNameRead = true;
    return GName;
}

void Adopt(Display* Dpy) {
    std::call_once(GInstalled, [] { GPrevious = XSetErrorHandler(OnError); });
    QMutexLocker lock(&GOursLock);
    GOurs.push_back(Dpy);
}

void Forget(Display* Dpy) {
    QMutexLocker lock(&GOursLock);
    std::erase(GOurs, Dpy);
}

int LastError() {
    return tError;
}
void ClearError() {
    tError = 0;
}

}  // namespace x11::detail
