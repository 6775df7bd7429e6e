// The X connections of the display layer (internal to orrin_x11): the library's own connection
// for window calls, and the error handler that keeps a window vanishing between two calls from
// ending the program. Xlib's error handler is one for the whole process, so ours answers for the
// connections registered here and passes every other connection's errors to the handler it
// replaced (Qt's).
#pragma once

#include <QByteArray>

// Xlib's own declaration, so that this header brings none of Xlib's macros to Qt's headers.
typedef struct _XDisplay Display;

namespace x11::detail {

// The display Qt draws on, as a name for XOpenDisplay; empty when Qt does not draw on X.
// Read on the UI thread once and kept, so workers may ask too.
QByteArray QtDisplayName();

// Errors on Display are swallowed and kept for the calling thread (LastError) until Forget.
void Adopt(Display* Dpy);
void Forget(Display* Dpy);
// The code of the last error on an adopted connection on this thread since ClearError; 0 none.
int LastError();
void ClearError();

}  // namespace x11::detail
