// Making a stored window rectangle usable.
#include "shell/main/WindowPlacement.h"

#include <algorithm>

namespace shell {

QRect UsableWindowGeometry(const QRect& Stored, const QList<QRect>& Screens, QSize Minimum) {
    QRect r(Stored.topLeft(),
            QSize(std::max(Stored.width(), Minimum.width()), std::max(Stored.height(), Minimum.height())));
    if (Screens.isEmpty()) return r;

    // The screen that shows most of it; none when it shows too little to be grabbed.
    const QRect* best = nullptr;
    qint64 bestArea = 0;
    for (const QRect& s : Screens) {
        const QRect i = s.intersected(r);
        const qint64 area = qint64(i.width()) * i.height();
        if (area > bestArea) {
            bestArea = area;
            best = &s;
        }
    }
    const bool grabbable = best && best->intersected(r).width() >= 100 && best->intersected(r).height() >= 50;
    const QRect& screen = grabbable ? *best : Screens.front();

    r.setWidth(std::min(r.width(), screen.width()));
    r.setHeight(std::min(r.height(), screen.height()));
    // Inside the screen: the title bar is always reachable.
    const int left = std::clamp(r.left(), screen.left(), screen.right() - r.width() + 1);
    const int top = std::clamp(r.top(), screen.top(), screen.bottom() - r.height() + 1);
    r.moveTo(left, top);
    return r;
}

}  // namespace shell
