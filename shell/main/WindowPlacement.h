// Where a restored window goes: the stored position and size, made usable. A window is at least
// MinimumWindowSize and at most as large as the screen it lands on, and it lies on a screen that
// exists now (a window stored on a screen that has gone moves onto the first one). Pure; any thread.
#pragma once

#include <QList>
#include <QRect>
#include <QSize>

namespace shell {

inline constexpr QSize MinimumWindowSize{480, 320};

// Stored: the stored left, top, width and height. Screens: the available areas of the screens,
// the primary first; without any the rectangle only gets its minimum size.
QRect UsableWindowGeometry(const QRect& Stored, const QList<QRect>& Screens,
                           QSize Minimum = MinimumWindowSize);

}  // namespace shell
