#include "shell/main/TSplashForm.h"

#include "shell/main/ImageList1.h"
#include "shell/main/Named.h"
#include "shell/main/Version.h"

#include "platform/local/LocalRegistry.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

QPointer<TSplashForm> SplashForm;

namespace {

using shell::Named;

QPixmap ProductPicture() {
    QPixmap pm(300, 70);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 300, 70);
    g.setColorAt(0, QColor(32, 150, 160));
    g.setColorAt(1, QColor(120, 130, 136));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, 300, 70), 8, 8);
    for (int i = 0; i < 3; ++i) {
        const QRectF box(20 + i * 26, 14 + (i % 2) * 6, 20, 42 - (i % 2) * 6);
        p.setBrush(QColor(235, 240, 242));
        p.drawRect(box);
        p.setPen(QPen(QColor(90, 100, 106), 1));
        for (double y = box.top() + 6; y < box.bottom() - 4; y += 6)
            p.drawLine(QPointF(box.left() + 3, y), QPointF(box.right() - 3, y));
        p.setPen(Qt::NoPen);
    }
    QFont f;
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(110, 0, 190, 70), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Orlesk"));
    return pm;
}

constexpr Qt::WindowFlags kSplashFlags =
    Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

}  // namespace

TSplashForm::TSplashForm(QWidget* AOwner) : QDialog(AOwner, kSplashFlags) {
    setObjectName(QStringLiteral("SplashForm"));
    setWindowTitle(QStringLiteral("About"));
    setWindowOpacity(250.0 / 255.0);
    setFixedSize(331, 192);

    Label1 = Named<QLabel>(this, "Label1");
    Label1->setText(QStringLiteral("Stellwick"));
    QFont bold = Label1->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    Label1->setFont(bold);
    VerLabel = Named<QLabel>(this, "VerLabel");
    Image1 = Named<QLabel>(this, "Image1");
    Image1->setPixmap(ProductPicture());
    Image1->setAlignment(Qt::AlignCenter);
    Image1->installEventFilter(this);
    OutLabel = Named<QLabel>(this, "OutLabel");
    Label3 = Named<QLabel>(this, "Label3");
    Label3->setText(QStringLiteral("Copyright \u00A9 Corvantis"));
    Timer1 = Named<QTimer>(this, "Timer1");
    Timer1->setInterval(3000);
    connect(Timer1, &QTimer::timeout, this, &TSplashForm::Timer1Timer);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);
    layout->addWidget(Label1);
    layout->addWidget(VerLabel);
    layout->addWidget(Image1, 1);
    layout->addWidget(OutLabel);
    layout->addWidget(Label3);

    const std::optional<QString> version = local::ProductFamilyVersion();
    if (version) {
        Version = *version;
        VerLabel->setText(QStringLiteral("Version: ") + Version + QStringLiteral(" (") +
                          shell::FileVersion() + u')');
        Label3->setText(QStringLiteral("Copyright \u00A9 %1 Corvantis").arg(ui::Now().date().year()));
    }

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    SplashForm = this;
}

TSplashForm::~TSplashForm() = default;

void TSplashForm::Timer1Timer() {
    raise();
    const QWidget* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("OrrinForm")) main = w;
    if (main && main->isVisible()) {
        Timer1->stop();
        hide();
    }
}

void TSplashForm::Image1Click() {
    if (Timer1->isActive()) close();
}

bool TSplashForm::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Image1 && Event->type() == QEvent::MouseButtonRelease) Image1Click();
    return QDialog::eventFilter(Watched, Event);
}

void TSplashForm::ShowAbout() {
    QPointer<TSplashForm> self(this);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    exec();
    if (!self) return;
    setWindowFlags(kSplashFlags);
}

void TSplashForm::HandOverToSwitches() {
    Timer1->stop();
    disconnect(Timer1, &QTimer::timeout, this, &TSplashForm::Timer1Timer);
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    if (shown) show();
}

void ShowSplashStatus(const QString& Text) {
    try {
        if (!SplashForm) return;
        SplashForm->OutLabel->setText(Text);
        ui::ProcessMessages();
    } catch (...) {
    }
}
