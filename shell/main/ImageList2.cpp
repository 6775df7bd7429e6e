// Drawing the detail trees' pictures.
#include "shell/main/ImageList2.h"

#include <QPainter>
#include <QPolygonF>

#include <map>

namespace shell {

namespace {

constexpr int kSize = 16;

void Draw(int index, QPainter& p) {
    switch (index) {
        case img2OpticalVolume:
            p.setPen(QPen(QColor(90, 90, 100), 1));
            p.setBrush(QColor(210, 215, 230));
            p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(6, 6, 4, 4));
            break;
        case img2Volume:
            p.setPen(QPen(QColor(60, 60, 70), 1));
            p.setBrush(QColor(180, 185, 195));
            p.drawRoundedRect(QRectF(1.5, 5.5, 13, 6), 1.5, 1.5);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 160, 60));
            p.drawEllipse(QRectF(11, 7.5, 2, 2));
            break;
        case img2Switch:
            p.setPen(QPen(QColor(30, 60, 120), 1));
            p.setBrush(QColor(70, 120, 200));
            p.drawRect(QRectF(1.5, 5.5, 13, 6));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            for (double x = 3; x < 14; x += 3) p.drawRect(QRectF(x, 7.5, 1.5, 2));
            break;
        case img2CurrentSettings:
            p.setPen(QPen(QColor(30, 100, 40), 1));
            p.setBrush(QColor(60, 170, 70));
            p.drawPolygon(QPolygonF{{2, 3}, {14, 8}, {2, 13}});
            break;
        case img2Snapshot:
            p.setPen(QPen(QColor(50, 50, 60), 1));
            p.setBrush(QColor(120, 130, 150));
            p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9), 1.5, 1.5);
            p.drawRect(QRectF(5.5, 2.5, 5, 2));
            p.setBrush(QColor(200, 220, 250));
            p.drawEllipse(QRectF(5, 6, 6, 6));
            break;
        default:
            break;
    }
}

}  // namespace

const QPixmap& ImageList2Pixmap(int Index) {
    static std::map<int, QPixmap> cache;
    if (auto it = cache.find(Index); it != cache.end()) return it->second;
    QPixmap pm(kSize, kSize);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        Draw(Index, p);
    }
    return cache.emplace(Index, pm).first->second;
}

QIcon ImageList2Icon(int Index) {
    return QIcon(ImageList2Pixmap(Index));
}

}  // namespace shell
