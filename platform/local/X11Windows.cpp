// Other programs' windows on the X display.
#include "platform/local/X11Windows.h"

#include "platform/local/X11Connection.h"

#include <QMutex>
#include <QMutexLocker>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <optional>
#include <vector>

namespace x11 {

namespace {

// A walk below a parent stops here: a console's container holds a handful of windows, and a
// display that answers with an endless tree must not hold the UI thread.
constexpr int MaxWindowsWalked = 4096;

// The library's connection, opened on first use and kept; every call holds the lock, so a call
// from a worker (not meant to happen) cannot interleave with the UI thread's.
QMutex GLock;
// GLock guards all of these. GTried records that an open was attempted, so a null GDisplay with
// GTried set means that it failed.
Display* GDisplay = nullptr;
bool GTried = false;
bool GHaveXRes = false;
Atom GNetWmName = None, GNetWmPid = None, GUtf8 = None;

// The caller holds GLock. The result is borrowed and must not be closed by the caller.
Display* Connection() {
    if (GDisplay || GTried) return GDisplay;
    const QByteArray name = detail::QtDisplayName();
    if (name.isEmpty()) return nullptr;  // not on X (yet): asked again next time
    // Set only once a display name is known, so a failed open is final while a missing name is
    // not.
    GTried = true;
    GDisplay = XOpenDisplay(name.constData());
    if (!GDisplay) return nullptr;
    // Adopted before the requests below, so that their errors are recorded here instead of going
    // to the previous handler.
    detail::Adopt(GDisplay);
    int event = 0, error = 0, major = 0, minor = 0;
    // Client id queries came with version 1.2 of the extension: 1.1 is refused, 1.2 and 2.0 pass.
    GHaveXRes = XResQueryExtension(GDisplay, &event, &error) && XResQueryVersion(GDisplay, &major, &minor) &&
                (major > 1 || (major == 1 && minor >= 2));
    GNetWmName = XInternAtom(GDisplay, "_NET_WM_NAME", False);
    GNetWmPid = XInternAtom(GDisplay, "_NET_WM_PID", False);
    GUtf8 = XInternAtom(GDisplay, "UTF8_STRING", False);
    return GDisplay;
}

// Runs requests on the connection and tells whether they raised no error.
struct Checked {
    // Clears what an earlier request left, so Ok answers only for requests made after this point.
    // Make it just before the request, and do not nest two: the inner one would wipe the outer
    // one's error.
    explicit Checked(Display* Dpy) : FDpy(Dpy) { detail::ClearError(); }
    // Xlib buffers requests and errors arrive later. XSync waits until the server has handled them
    // all, so the handler has stored any error on this thread before it is read.
    bool Ok() {
        XSync(FDpy, False);
        return detail::LastError() == 0;
    }
    Display* FDpy;
};

// Also serves as the existence test, since asking about a vanished window raises an error. Out is
// meaningful only when this returns true.
bool Attributes(Display* Dpy, Window W, XWindowAttributes& Out) {
    if (!W) return false;
    Checked c(Dpy);
    const Status s = XGetWindowAttributes(Dpy, W, &Out);
    return c.Ok() && s != 0;
}

// A property of 8-bit items (a text) of the given type, or nothing.
std::optional<QByteArray> TextProperty(Display* Dpy, Window W, Atom Property, Atom Type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Checked c(Dpy);
    const int r =
        XGetWindowProperty(Dpy, W, Property, 0, 4096, False, Type, &actual, &format, &count, &after, &data);
    std::optional<QByteArray> out;
    // Type and format are checked because the call also succeeds for a missing property or one of
    // another type. A property that exists but is empty gives an empty array, not nothing.
    if (c.Ok() && r == Success && actual == Type && format == 8 && data)
        out = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
    if (data) XFree(data);
    return out;
}

QString ReadTitle(Display* Dpy, Window W) {
    // Even an empty _NET_WM_NAME is final; the older WM_NAME is read only when the first is
    // missing or not UTF-8 typed.
    if (auto net = TextProperty(Dpy, W, GNetWmName, GUtf8)) return QString::fromUtf8(*net);
    XTextProperty prop{};
    Checked c(Dpy);
    const Status s = XGetWMName(Dpy, W, &prop);
    QString title;
    if (c.Ok() && s != 0 && prop.value) {
        const QByteArray bytes(reinterpret_cast<const char*>(prop.value),
                               static_cast<qsizetype>(prop.nitems));
        if (prop.encoding == XA_STRING)
            title = QString::fromLatin1(bytes);
        else if (prop.encoding == GUtf8)
            title = QString::fromUtf8(bytes);
        else {
            // Any other encoding is converted by Xlib, and only the first string of the resulting
            // list is used.
            char** list = nullptr;
            int n = 0;
            if (Xutf8TextPropertyToTextList(Dpy, &prop, &list, &n) == Success && n > 0 && list)
                title = QString::fromUtf8(list[0]);
            if (list) XFreeStringList(list);
        }
    }
    if (prop.value) XFree(prop.value);
    return title;
}

qint64 ReadOwnerPid(Display* Dpy, Window W) {
    if (GHaveXRes) {
        // The server's own record of the connection that made the window: a client cannot
        // forge it, unlike the property below.
        XResClientIdSpec spec{W, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        Checked c(Dpy);
        const Status s = XResQueryClientIds(Dpy, 1, &spec, &count, &values);
        qint64 pid = 0;
        if (c.Ok() && s == Success)
            for (long i = 0; i < count && pid <= 0; ++i)
                if (values[i].spec.mask & XRES_CLIENT_ID_PID_MASK) pid = XResGetClientPid(&values[i]);
        if (values) XResClientIdsDestroy(count, values);
        // Ends here even without a pid: the property is never consulted when the extension is
        // present.
        return pid > 0 ? pid : 0;
    }
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Checked c(Dpy);
    const int r = XGetWindowProperty(Dpy, W, GNetWmPid, 0, 1, False, XA_CARDINAL, &actual, &format, &count,
                                     &after, &data);
    qint64 pid = 0;
    // Xlib hands out format 32 items as C longs, which are 8 bytes on 64-bit Linux, hence the cast
    // to unsigned long and not to a 32-bit type.
    if (c.Ok() && r == Success && actual == XA_CARDINAL && format == 32 && count == 1 && data)
        pid = static_cast<qint64>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

// Direct children only, bottom of the stack first. A vanished window and one without children both
// give an empty list.
std::vector<Window> Children(Display* Dpy, Window W) {
    Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    Checked c(Dpy);
    const Status s = XQueryTree(Dpy, W, &root, &parent, &list, &count);
    std::vector<Window> out;
    if (c.Ok() && s != 0 && list) out.assign(list, list + count);
    if (list) XFree(list);
    return out;
}

}  // namespace

bool Available() {
    QMutexLocker lock(&GLock);
    return Connection() != nullptr;
}

// 0 means unknown: no display, no such window or no recorded pid. The parameter hides Xlib's type
// of the same name within the body.
qint64 WindowOwnerPid(WindowId Window) {
    QMutexLocker lock(&GLock);
    Display* dpy = Connection();
    XWindowAttributes a{};
    if (!dpy || !Attributes(dpy, Window, a)) return 0;  // a gone window's id may be reused
    return ReadOwnerPid(dpy, Window);
}

WindowId FindOwnedWindow(WindowId Parent, const QString& Title, qint64 OwnerPid) {
    // ReadOwnerPid answers 0 for an unknown owner, so a 0 let through here would match windows
    // whose owner cannot be read.
    if (!Parent || OwnerPid <= 0) return 0;
    QMutexLocker lock(&GLock);
    Display* dpy = Connection();
    if (!dpy) return 0;
    // The walk starts with the children, so Parent itself is never a match.
    std::vector<Window> pending = Children(dpy, Parent);
    int walked = 0;
    // Breadth first, in stacking order: the first match is the shallowest.
    for (std::size_t i = 0; i < pending.size() && walked < MaxWindowsWalked; ++i, ++walked) {
        // Copied, and the loop runs by index, because the insert below may move the vector's
        // storage.
        const Window w = pending[i];
        // The title must match exactly, case included. It is compared first, so the owner is asked
        // for only on a match.
        if (ReadTitle(dpy, w) == Title && ReadOwnerPid(dpy, w) == OwnerPid) return w;
        const std::vector<Window> below = Children(dpy, w);
        // Appending at the end gives the breadth-first order: with children A and B, and C below
        // A, the walk goes A, B, C.
        pending.insert(pending.end(), below.begin(), below.end());
    }
    return 0;
}

// True only for the moment of the call; the window may vanish before the next one, so later calls
// must still handle failure.
bool WindowExists(WindowId Window) {
    QMutexLocker lock(&GLock);
    Display* dpy = Connection();
    XWindowAttributes a{};
    return dpy && Attributes(dpy, Window, a);
}

QSize WindowSize(WindowId Window) {
    QMutexLocker lock(&GLock);
    Display* dpy = Connection();
    XWindowAttributes a{};
    // The default QSize is invalid (-1 by -1), which tells a failure from a real size.
    if (!dpy || !Attributes(dpy, Window, a)) return {};
    return QSize(a.width, a.height);
}

SizeHints NormalHints(WindowId Window) {
    QMutexLocker lock(&GLock);
    Display* dpy = Connection();
    SizeHints out;
    if (!dpy || !Window) return out;
    XSizeHints hints{};
    long supplied = 0;
    Checked c(dpy);
    const Status s = XGetWMNormalHints(dpy, Window, &hints, &supplied);
    if (!c.Ok() || s == 0) return out;
    // A hint counts only when its flag is set and both sides are positive: a minimum of 200 by 0
    // leaves Min untouched.
    if ((hints.flags & PMinSize) && hints.min_width > 0 && hints.min_height > 0)
        out.Min = QSize(hints.min_width, hints.min_height);
    if ((hints.flags & PMaxSize) && hints.max_width > 0 && hints.max_height > 0)
        out.Max = QSize(hints.max_width, hints.max_height);
    return out;
}

bool MoveResizeWindow(WindowId Window, int Left, int Top, int Width, int Height) {
    QMutexLocker lock(&GLock);
    Display* dpy = Connection();
    XWindowAttributes a{};
    if (!dpy || !Attributes(dpy, Window, a)) return false;
    Checked c(dpy);
    // X refuses a zero size, and a negative one would turn into a huge unsigned number, so 0 and
    // -5 both become 1. Left and Top are relative to the window's parent.
    XMoveResizeWindow(dpy, Window, Left, Top, static_cast<unsigned>(qMax(1, Width)),
                      static_cast<unsigned>(qMax(1, Height)));
    // Tells that the server raised no error, not that the size was taken: a window manager may
    // intercept the request for a top-level window.
    return c.Ok();
}

bool FocusWindow(WindowId Window) {
    QMutexLocker lock(&GLock);
    Display* dpy = Connection();
    XWindowAttributes a{};
    // The server rejects focus on a window that is not viewable, such as one whose parent is
    // unmapped. It can still be unmapped after this test, which the check below catches.
    if (!dpy || !Attributes(dpy, Window, a) || a.map_state != IsViewable) return false;
    Checked c(dpy);
    // RevertToParent passes the focus to the parent if the window later stops being viewable.
    XSetInputFocus(dpy, Window, RevertToParent, CurrentTime);
    return c.Ok();
}

}  // namespace x11
