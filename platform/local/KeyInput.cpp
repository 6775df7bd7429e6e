// Synthetic keys through XTest.
#include "platform/local/KeyInput.h"

#include "platform/local/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace x11 {

bool SendCtrlAltDel() {
    const QByteArray name = detail::QtDisplayName();
    if (name.isEmpty()) return false;
    Display* dpy = XOpenDisplay(name.constData());
    if (!dpy) return false;
    detail::Adopt(dpy);
    detail::ClearError();
    bool ok = false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
        const KeyCode keys[] = {XKeysymToKeycode(dpy, XK_Control_L), XKeysymToKeycode(dpy, XK_Alt_L),
                                XKeysymToKeycode(dpy, XK_Delete)};
        int pressed = 0;
        ok = true;
        for (KeyCode key : keys) {
            if (!key || !XTestFakeKeyEvent(dpy, key, True, CurrentTime)) {
                ok = false;
                break;
            }
            ++pressed;
        }
        // Every key pressed is released, also after a failed press: a key left down would stay
        // down for every program on the display.
        for (int i = 0; i < pressed; ++i)
            if (!XTestFakeKeyEvent(dpy, keys[i], False, CurrentTime)) ok = false;
        XFlush(dpy);
        XSync(dpy, False);
        ok = ok && detail::LastError() == 0;
    }
    XCloseDisplay(dpy);
    detail::Forget(dpy);
    return ok;
}

}  // namespace x11
