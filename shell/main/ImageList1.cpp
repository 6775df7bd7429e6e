// Drawing the pictures.
#include "shell/main/ImageList1.h"

#include "shell/main/TreeRules.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <array>
#include <cmath>
#include <map>

namespace shell {

namespace {

const QColor kBlue(40, 100, 200), kGreen(40, 160, 60), kRed(200, 40, 40), kGrey(130, 130, 130),
    kAmber(230, 170, 20);

void Circle(QPainter& p, const QColor& fill) {
    p.setPen(QPen(fill.darker(140), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
}

void Gear(QPainter& p, QPointF c, double r, const QColor& color) {
    QPainterPath path;
    for (int i = 0; i < 16; ++i) {
        const double a = i * M_PI / 8, rr = (i % 2 == 0) ? r : r * 0.72;
        const QPointF pt(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, r * 0.3, r * 0.3);
    p.setPen(QPen(color.darker(150), 0.8));
    p.setBrush(color);
    p.drawPath(path.subtracted(hole));
}

void Plug(QPainter& p, const QColor& color) {
    p.setPen(QPen(color.darker(150), 1));
    p.setBrush(color);
    p.drawRoundedRect(QRectF(3, 6, 8, 6), 1.5, 1.5);
    p.drawRect(QRectF(11, 7.5, 3, 1));
    p.drawRect(QRectF(11, 10, 3, 1));
    p.setPen(QPen(color.darker(150), 1.5));
    p.drawLine(QPointF(3, 9), QPointF(0.5, 9));
}

void Server(QPainter& p, QRectF r) {
    p.setPen(QPen(QColor(60, 60, 70), 1));
    p.setBrush(QColor(200, 205, 215));
    p.drawRect(r);
    p.setPen(QPen(QColor(90, 90, 100), 1));
    for (double y = r.top() + 3; y < r.bottom() - 1; y += 3)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(r.right() - 3, r.bottom() - 3, 2, 2));
}

void Letter(QPainter& p, const QString& text, const QColor& color, QRectF r = QRectF(0, 0, 16, 16)) {
    QFont f;
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(color);
    p.drawText(r, Qt::AlignCenter, text);
}

void Arrow(QPainter& p, bool up, const QColor& color) {
    QPolygonF head = up ? QPolygonF{{8, 1.5}, {14, 8}, {10.5, 8}, {10.5, 14.5}, {5.5, 14.5}, {5.5, 8}, {2, 8}}
                        : QPolygonF{{8, 14.5}, {14, 8}, {10.5, 8}, {10.5, 1.5}, {5.5, 1.5}, {5.5, 8}, {2, 8}};
    p.setPen(QPen(color.darker(150), 1));
    p.setBrush(color);
    p.drawPolygon(head);
}

void Draw(int index, QPainter& p) {
    switch (index) {
        case imgPaused:
            Circle(p, kBlue);
            p.fillRect(QRectF(5, 4.5, 2, 7), Qt::white);
            p.fillRect(QRectF(9, 4.5, 2, 7), Qt::white);
            break;
        case imgRunning:
            Circle(p, kBlue);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawPolygon(QPolygonF{{6, 4.5}, {11.5, 8}, {6, 11.5}});
            break;
        case 2:  // stopped
            Circle(p, kGrey);
            p.fillRect(QRectF(5, 5, 6, 6), Qt::white);
            break;
        case imgSaved:
            p.setPen(QPen(QColor(30, 30, 90), 1));
            p.setBrush(QColor(60, 80, 170));
            p.drawRect(QRectF(2.5, 2.5, 11, 11));
            p.fillRect(QRectF(5, 3, 6, 4), QColor(220, 220, 230));
            p.fillRect(QRectF(4.5, 9, 7, 4), Qt::white);
            break;
        case imgFailed:
            Circle(p, kRed);
            p.setPen(QPen(Qt::white, 2));
            p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
            p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
            break;
        case 5:  // machine
            p.setPen(QPen(QColor(50, 50, 60), 1));
            p.setBrush(QColor(120, 170, 230));
            p.drawRect(QRectF(1.5, 2.5, 13, 9));
            p.fillRect(QRectF(6, 12, 4, 2), QColor(80, 80, 90));
            break;
        case imgGear:
            Gear(p, {7, 7}, 6, QColor(150, 150, 160));
            p.setPen(QPen(QColor(170, 110, 60), 2.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(10, 14), QPointF(14.5, 10));
            break;
        case imgStopwatch:
            Circle(p, QColor(240, 240, 240));
            p.setPen(QPen(Qt::black, 1.3));
            p.drawLine(QPointF(8, 8), QPointF(8, 4));
            p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
            p.fillRect(QRectF(6.5, 0, 3, 1.5), Qt::black);
            break;
        case imgPlugConnected:
            Plug(p, kGreen);
            break;
        case imgServer:
            Server(p, QRectF(3.5, 0.5, 9, 15));
            break;
        case imgPlugGrey:
            Plug(p, kGrey);
            break;
        case imgInfo:
            Circle(p, kBlue);
            Letter(p, QStringLiteral("i"), Qt::white);
            break;
        case imgWarning:
            p.setPen(QPen(QColor(120, 80, 0), 1));
            p.setBrush(kAmber);
            p.drawPolygon(QPolygonF{{8, 1}, {15, 14.5}, {1, 14.5}});
            Letter(p, QStringLiteral("!"), Qt::black, QRectF(0, 3, 16, 12));
            break;
        case imgLightning:
            p.setPen(QPen(QColor(140, 100, 0), 0.8));
            p.setBrush(QColor(250, 210, 40));
            p.drawPolygon(
                QPolygonF{{9.5, 0.5}, {3, 9}, {7.5, 9}, {5.5, 15.5}, {13, 6}, {8.5, 6}, {10.5, 0.5}});
            break;
        case imgBubble:
            p.setPen(QPen(kBlue.darker(140), 1));
            p.setBrush(QColor(220, 235, 255));
            p.drawRoundedRect(QRectF(1.5, 1.5, 13, 10), 3, 3);
            p.drawPolygon(QPolygonF{{4, 11.5}, {4, 15}, {8, 11.5}});
            Letter(p, QStringLiteral("i"), kBlue, QRectF(0, 0, 16, 13));
            break;
        case imgManagement:
            Server(p, QRectF(1.5, 3.5, 6, 11));
            Server(p, QRectF(8.5, 1.5, 6, 13));
            break;
        case imgRefresh: {
            p.setPen(QPen(kBlue, 2));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 140 * 16);
            p.drawArc(QRectF(2.5, 2.5, 11, 11), 210 * 16, 140 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(kBlue);
            p.drawPolygon(QPolygonF{{1, 6}, {5.5, 6.5}, {2.5, 10}});
            p.drawPolygon(QPolygonF{{15, 10}, {10.5, 9.5}, {13.5, 6}});
            break;
        }
        case imgEmpty:
            break;
        case imgClusteredGear:
            Gear(p, {8, 8}, 5, kGreen);
            break;
        case imgCluster:
            Server(p, QRectF(0.5, 4.5, 5, 11));
            Server(p, QRectF(5.5, 0.5, 5, 15));
            Server(p, QRectF(10.5, 4.5, 5, 11));
            break;
        case imgUp:
            Arrow(p, true, kGreen);
            break;
        case imgDown:
            Arrow(p, false, kRed);
            break;
        case imgQuestion:
            Circle(p, QColor(240, 240, 240));
            Letter(p, QStringLiteral("?"), kBlue);
            break;
        default:
            // A number no window of this program uses yet: a neutral dot.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(180, 180, 190));
            p.drawEllipse(QRectF(5, 5, 6, 6));
            break;
    }
}

}  // namespace

const QPixmap& ImageListPixmap(int Index) {
    static std::map<int, QPixmap> cache;
    const int key = (Index < 0 || Index >= ImageListCount) ? imgEmpty : Index;
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    QPixmap pm(ImageSize, ImageSize);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        Draw(key, p);
    }
    return cache.emplace(key, pm).first->second;
}

QIcon ImageListIcon(int Index) {
    return QIcon(ImageListPixmap(Index));
}

QIcon NodeIcon(int StateIndex, int ImageIndex) {
    // One picture per pair, shared by every row that shows it (a picture is two kilobytes).
    static std::map<std::pair<int, int>, QIcon> cache;
    const std::pair<int, int> key(StateIndex, ImageIndex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    QPixmap pm(2 * ImageSize + 2, ImageSize);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.drawPixmap(0, 0, ImageListPixmap(StateIndex));
        p.drawPixmap(ImageSize + 2, 0, ImageListPixmap(ImageIndex));
    }
    return cache.emplace(key, QIcon(pm)).first->second;
}

}  // namespace shell
