// Other programs' windows on the X display.
#include "platform/local/X11Windows.h"

namespace x11 {

bool Available() {
    return false;
}
qint64 WindowOwnerPid(WindowId) {
    return 0;
}
WindowId FindOwnedWindow(WindowId, const QString&, qint64) {
    return 0;
}
bool WindowExists(WindowId) {
    return false;
}
QSize WindowSize(WindowId) {
    return {};
}
SizeHints NormalHints(WindowId) {
    return {};
}
bool MoveResizeWindow(WindowId, int, int, int, int) {
    return false;
}
bool FocusWindow(WindowId) {
    return false;
}

}  // namespace x11
