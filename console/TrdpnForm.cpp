// The console window: creation, the connection bar's handlers, the layout, the timers, closing.
// The connection itself lives in RdpConnect.cpp.
#include "console/TrdpnForm.h"

#include "console/RdpArguments.h"
#include "console/TConnectionDialog.h"
#include "console/VexelLaunch.h"
#include "model/EngineInternal.h"
#include "model/THyperVServerItem.h"
#include "model/TVirtualMachineItem.h"
#include "platform/local/ClientProcess.h"
#include "platform/local/KeyInput.h"
#include "platform/local/X11Windows.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"
#include "platform/ui/UiService.h"
#include "shell/settings/PasswordScrambling.h"
#include "shell/settings/SettingsFileChoice.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

// Runs the console window around a client program whose own window is embedded in ClientHost.
// Timer1 is the steady loop: each second it checks that the client lives, follows its size through
// DoResize and hides or restores the connection bar. MWindowHandle (zero for no client), wWidth
// and wHeight describe the embedded window, and a Locked count above zero holds the loop off
// during layout and mode changes. DockeMode splits many handlers: a docked console hands full
// screen to a separate process and frees itself on close, while a window of its own switches in
// place. Calls that serve events can destroy the form, so handlers check a QPointer afterwards.
QPointer<TrdpnForm> rdpnForm;

namespace {

QRect ScreenRect(const QWidget* w) {
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

// Full screen counts as maximised, so the callers need no third state.
bool Maximised(const QWidget* w) {
    return (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
}

// Setting a widget's flags makes Qt re-create its native window, and the client's window below it
// goes with the old one. So a flag is changed only when it differs, and on a window that exists
// it is changed in place on the window system's side.
void SetWindowFlagIfDiffers(QWidget* w, Qt::WindowType flag, bool on) {
    // A form embedded in a page is not a window and keeps its flags untouched.
    if (!w->isWindow() || w->windowFlags().testFlag(flag) == on) return;
    Qt::WindowFlags flags = w->windowFlags();
    flags.setFlag(flag, on);
    if (QWindow* native = w->windowHandle()) {
        // Updates only the widget's own record of its flags; the native window gets the same flags
        // on the next line. Both are needed, or the test at the top would compare against stale
        // flags.
        w->overrideWindowFlags(flags);
        native->setFlags(flags);
    } else {
        w->setWindowFlags(flags);
    }
}

void SetBarLook(QWidget* bar, bool red) {
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window,
                     red ? QColor(Qt::red) : bar->style()->standardPalette().color(QPalette::Button));
    bar->setPalette(palette);
    // The property records which look is on, so the mouse handler can tell a tucked-away bar
    // without comparing colours.
    bar->setProperty("red", red);
}

}  // namespace

TrdpnForm::TrdpnForm(QWidget* AOwner, const QStringList& Arguments) : QWidget(AOwner) {
    setObjectName(QStringLiteral("rdpnForm"));
    setWindowTitle(QStringLiteral("Connect VM"));
    Kessavar1 = std::make_unique<TKessavar>(nullptr, Arguments);
    Kessavar1->setObjectName(QStringLiteral("Kessavar1"));
    // The console form's manager stays inactive until the console itself needs the host.
    TKessavar& k = *Kessavar1;
    k.SetActive(false);
    k.WMILocatorTimeOutMilliSec = 5000;
    k.PollMachinesMilliSec = 8000;
    k.PollMachinesActive = false;
    k.PollFocusedMachineMilliSec = 2000;
    k.PollFocusedMachineActive = true;
    k.PollJobsMilliSec = 2000;
    k.PollJobsActive = false;
    k.PollServerDisksMilliSec = 10000;
    k.PollServerDisksActive = false;
    k.PollServerPerfDataMilliSec = 8000;
    k.PollServerPerfData = false;
    k.PollFocusedServerMilliSec = 2000;
    k.ReconnectMilliSec = 10000;
    k.ImageSize = 0;
    k.HandleAutoAttach = false;

    Key = settings::BaseKey();
    Locked = 0;
    // The console form keeps no history copies of the settings file.
    SettingsXML.StorageOptions.BackupHistoryCount = 0;
    SettingsXML.StorageOptions.BackupHistoryType = afsbhtNone;
    // A settings file that fails to load is no reason to refuse the console: the form is built
    // anyway, with whatever the store then holds.
    try {
        SettingsXML.SetFileName(settings::UserSettingsFile(k.ArgValue(QStringLiteral("SettingsFile"))));
        SettingsXML.Reload();
    } catch (...) {
    }

    BuildForm();
    PinConBar = true;
    ConBarLastPop = ui::Now();
    LocalHostName = k.GetFullQComputerName();
    // A window of its own (the console program's); one made inside a page stays a child there.
    if (isWindow()) {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        // The bar is fixed at 30 pixels, so the window starts at 816x634 and the bar takes nothing
        // from the 604 below it.
        resize(816, 604 + ConBar->height());
    }
    setWindowOpacity(0.0);  // shown only once it is connected (or asked for its dialog)
}

TrdpnForm::~TrdpnForm() {
    // Destroying a std::thread that is still joinable ends the process, so the chord thread is
    // joined before the members go. What it queued holds a QPointer and does nothing once the form
    // is gone.
    if (FChord.joinable()) FChord.join();
    EndClient();
}

void TrdpnForm::BuildForm() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ConBar = new QWidget(this);
    ConBar->setObjectName(QStringLiteral("ConBar"));
    ConBar->setAutoFillBackground(true);
    // Tracking delivers moves with no button held; eventFilter needs them to bring the bar down
    // when the pointer merely passes over it.
    ConBar->setMouseTracking(true);
    ConBar->installEventFilter(this);
    auto* bar = new QHBoxLayout(ConBar);
    // The 7 pixels at the bottom stay free of buttons because they are the strip left on screen
    // when Timer1Timer slides the bar up.
    bar->setContentsMargins(30, 0, 0, 7);
    bar->setSpacing(2);
    Button2 = new QPushButton(QStringLiteral("Close"), ConBar);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button6 = new QPushButton(QStringLiteral("Settings"), ConBar);
    Button6->setObjectName(QStringLiteral("Button6"));
    Button1 = new QPushButton(QStringLiteral("Connect"), ConBar);
    Button1->setObjectName(QStringLiteral("Button1"));
    FScreen = new QToolButton(ConBar);
    FScreen->setObjectName(QStringLiteral("FScreen"));
    FScreen->setText(QStringLiteral("Full Screen"));
    FScreen->setCheckable(true);
    Button4 = new QPushButton(QStringLiteral("CTRL+ALT+DEL"), ConBar);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->setToolTip(QStringLiteral("Sends Ctrl+Alt+Del to VM"));
    Button5 = new QToolButton(ConBar);
    Button5->setObjectName(QStringLiteral("Button5"));
    Button5->setText(QStringLiteral("Machine control"));
    Button5->setPopupMode(QToolButton::MenuButtonPopup);
    Button5->hide();
    // The casts give the list one element type, since it mixes two button classes; its order is
    // the order on the bar from left to right.
    for (QWidget* b :
         {static_cast<QWidget*>(Button2), static_cast<QWidget*>(Button6), static_cast<QWidget*>(Button1),
          static_cast<QWidget*>(FScreen), static_cast<QWidget*>(Button4), static_cast<QWidget*>(Button5)})
        bar->addWidget(b);
    bar->addStretch(1);
    ConBar->setFixedHeight(30);
    SetBarLook(ConBar, false);

    RdpScrollBox = new QScrollArea(this);
    RdpScrollBox->setObjectName(QStringLiteral("RdpScrollBox"));
    RdpScrollBox->setFrameShape(QFrame::NoFrame);
    // The panel keeps the size DoResize gives it, so a desktop larger than the window scrolls
    // instead of being squeezed.
    RdpScrollBox->setWidgetResizable(false);
    RdpPanel = new QWidget;
    RdpPanel->setObjectName(QStringLiteral("RdpPanel"));
    RdpPanel->setAutoFillBackground(true);
    RdpPanel->resize(1, 1);
    RdpScrollBox->setWidget(RdpPanel);
    ClientHost = new QWidget(RdpPanel);
    ClientHost->setObjectName(QStringLiteral("ClientHost"));
    // The client makes its window below this native window, so none of it ever shows at the top.
    ClientHost->setAttribute(Qt::WA_NativeWindow);
    // Otherwise a native ClientHost would force native windows on the widgets above it as well.
    ClientHost->setAttribute(Qt::WA_DontCreateNativeAncestors);
    ProgressPanel = new QLabel(QStringLiteral("Please wait..."), this);
    ProgressPanel->setObjectName(QStringLiteral("ProgressPanel"));
    ProgressPanel->hide();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    Timer4 = new QTimer(this);
    Timer4->setObjectName(QStringLiteral("Timer4"));
    Timer4->setInterval(4000);
    ParseSwitchesTimer = new QTimer(this);
    ParseSwitchesTimer->setObjectName(QStringLiteral("ParseSwitchesTimer"));
    ParseSwitchesTimer->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Timer4, &QTimer::timeout, this, [this] { Timer4Timer(); });
    connect(ParseSwitchesTimer, &QTimer::timeout, this, [this] { ParseSwitchesTimerTimer(); });
    // Only this timer runs from construction on. The other two stop themselves in their handlers,
    // so each start of them acts once.
    Timer1->start();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    CDDVD1 = PopupMenu1->addAction(QStringLiteral("CD/DVD drives"));
    CDDVD1->setObjectName(QStringLiteral("CDDVD1"));
    PopupMenu1->addSeparator();

    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(FScreen, &QToolButton::clicked, this, [this] { FScreenClick(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QToolButton::clicked, this, [this] { Button5Click(); });

    layout->addWidget(ConBar);
    layout->addWidget(RdpScrollBox, 1);
}

void TrdpnForm::SkrambleKey(const QString& AStr) {
    settings::SkrambleKey(JvVigenereCipher1, Key, AStr);
}

// Layout

void TrdpnForm::DoResize() {
    // A count and not a flag, because FScreenClick holds it too while it calls in here; a flag
    // would be cleared too early.
    ++Locked;
    wTop = wLeft = -1;
    if (MWindowHandle != 0) {
        // The embedded window takes whatever size it is given, so it is given the desktop size it
        // asked for (its fixed size hints), not its size as found plus a margin.
        const x11::SizeHints hints = x11::NormalHints(MWindowHandle);
        // Equal, non-empty minimum and maximum hints mean a fixed desktop: 1024x768 for both gives
        // 1024x768 even if the window is now 800x600. Hints that differ or are empty fall back to
        // the window's actual size.
        const QSize size =
            !hints.Min.isEmpty() && hints.Min == hints.Max ? hints.Min : x11::WindowSize(MWindowHandle);
        if (!size.isEmpty()) {
            wWidth = size.width();
            wHeight = size.height();
            const QSize area = RdpScrollBox->viewport()->size();
            wLeft = console::CentredStart(area.width(), wWidth);
            wTop = console::CentredStart(area.height(), wHeight);
        }
    }
    // The lower bound of 1 keeps the geometry valid before a client has given a size.
    RdpPanel->setGeometry(wLeft, wTop, std::max(wWidth, 1), std::max(wHeight, 1));
    ClientHost->setGeometry(0, 0, std::max(wWidth, 1), std::max(wHeight, 1));
    if (FContainer) FContainer->setGeometry(0, 0, std::max(wWidth, 1), std::max(wHeight, 1));
    // Docked or embedded, the bar stays in the layout and the surrounding page decides position
    // and stacking.
    if (!DockeMode && isWindow()) {
        auto* box = static_cast<QVBoxLayout*>(layout());
        if (Maximised(this)) {
            move(0, 0);
            // Unpinning lets Timer1Timer slide the bar away later; while pinned it would be pulled
            // back to the top at each tick.
            PinConBar = false;
            SetWindowFlagIfDiffers(this, Qt::WindowStaysOnTopHint, true);
            // A bar inside the layout would be put back in place at each relayout. Taken out, it
            // floats over the desktop and can be moved freely; it remains a child of the form.
            if (box->indexOf(ConBar) >= 0) box->removeWidget(ConBar);
            ConBar->adjustSize();
            // Centres the bar across the screen and keeps its height position, so a tucked-away
            // bar stays tucked away. A 600 pixel bar on a 1920 pixel screen starts at 660.
            ConBar->move(static_cast<int>(std::nearbyint((ScreenRect(this).width() - ConBar->width()) / 2.0)),
                         ConBar->y());
            ConBar->raise();
            raise();
        } else {
            SetWindowFlagIfDiffers(this, Qt::WindowStaysOnTopHint, false);
            // Back from maximised, the bar returns to the first place in the layout; the index
            // test keeps repeated calls from inserting it again.
            if (box->indexOf(ConBar) < 0) box->insertWidget(0, ConBar);
            ConBar->raise();
        }
    }
    --Locked;
    // Events are served only after the count is released, so a timer tick handled here is not
    // turned away by this call's own lock.
    ui::ProcessMessages();
}

// The once-a-second upkeep. It first drops a client window whose process has ended, then follows a
// size change, then corrects the bar and the window flags. The corrections are repeated at each
// tick because the state can also change outside the Full Screen button, through the window
// manager for instance.
void TrdpnForm::Timer1Timer() {
    if (Locked > 0) return;
    // The window is only used while our child lives: a window id outlives its owner.
    if (MWindowHandle != 0 && !(FClient && FClient->Running())) {
        ReleaseClientWindow();
        MWindowHandle = 0;
    }
    if (MWindowHandle != 0) {
        const x11::SizeHints hints = x11::NormalHints(MWindowHandle);
        const QSize size =
            !hints.Min.isEmpty() && hints.Min == hints.Max ? hints.Min : x11::WindowSize(MWindowHandle);
        WindRect = QRect(QPoint(0, 0), size);
        if (!size.isEmpty() && (size.width() != wWidth || size.height() != wHeight)) {
            DoResize();
            // DoResize has served events, so the values read above may be out of date; the bar and
            // flags wait for the next tick.
            return;
        }
    }
    const bool maximised = Maximised(this);
    // setChecked does not emit clicked, so matching the button to the window does not run
    // FScreenClick.
    FScreen->setChecked(maximised);
    if (PinConBar && ConBar->y() != 0) {
        ConBar->move(ConBar->x(), 0);
        SetBarLook(ConBar, false);
    } else if (maximised && ConBarLastPop.msecsTo(ui::Now()) > 5000 && ConBar->y() != 7 - ConBar->height()) {
        ConBar->move(ConBar->x(), 7 - ConBar->height());
        SetBarLook(ConBar, true);
    }
    if (maximised) {
        if (pos() != QPoint(0, 0)) move(0, 0);
        SetWindowFlagIfDiffers(this, Qt::FramelessWindowHint, true);
        SetWindowFlagIfDiffers(this, Qt::WindowStaysOnTopHint, true);
        ConBar->raise();
    } else if (!DockeMode) {
        SetWindowFlagIfDiffers(this, Qt::FramelessWindowHint, false);
        SetWindowFlagIfDiffers(this, Qt::WindowStaysOnTopHint, false);
    }
}

// Reveals the window, which the constructor made fully transparent, and brings it to the front.
void TrdpnForm::Timer4Timer() {
    Timer4->stop();
    if (windowOpacity() < 1.0) setWindowOpacity(1.0);
    ui::ProcessMessages();
    raise();
    activateWindow();
}

// The command line is the console program's business (its connection dialog reads it); the
// window then lays itself out, also after an error there.
void TrdpnForm::ParseSwitchesTimerTimer() {
    // Stopped first, so the 500 ms interval cannot fire again while the command line is being
    // read.
    ParseSwitchesTimer->stop();
    try {
        if (ConnectDlg) ConnectDlg->ReadCommandLine();
    } catch (...) {
    }
    DoResize();
}

// The connection bar

void TrdpnForm::Button2Click() {
    close();
}

// A docked console asks for its logon directly. A window of its own first leaves the maximised,
// full-screen or minimised state, since a maximised console stays on top and would cover the
// dialog.
void TrdpnForm::Button6Click() {
    if (DockeMode) {
        DoLogon();
        return;
    }
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
    if (ConnectDlg) ConnectDlg->ShowForConsole();
}

void TrdpnForm::Button1Click() {
    // Connect may serve events long enough for the form to be closed and freed, so nothing of it
    // is touched afterwards without this check.
    QPointer<TrdpnForm> self(this);
    Connect();
    if (!self) return;
    raise();
    activateWindow();
}

void TrdpnForm::Button5Click() {
    PopupMenu1->popup(QCursor::pos());
}

// Docked, this starts a separate full-screen console for the same machine and closes this one. In
// a window of its own it toggles the maximised state: leaving keeps the running client, entering
// ends it and connects anew.
void TrdpnForm::FScreenClick() {
    ++Locked;
    QPointer<TrdpnForm> self(this);
    if (DockeMode) {
        // The machine's host gives the address and credentials; once either is gone the form's
        // own fields stand in.
        QString host = RDPHost, user = RDPUser, password = RDPPassWord, machine = VMName;
        if (const std::shared_ptr<TVirtualMachineItem> vm = CurrentMachine.lock()) {
            // The model lock covers only the copying of the strings; it is released at the end of
            // this block, before the new process is started.
            auto lock = engine::ModelLockOf(vm->MyBrackwell);
            machine = vm->Name;
            if (const std::shared_ptr<THyperVServerItem> server = vm->Host()) {
                host = server->RDPServerNameOrIP;
                user = server->RDPUserName;
                password = server->RDPPassword;
            }
        }
        // Settled before the launch, because it decides afterwards whether this console may give
        // way to the new one.
        const bool fits = console::PasswordFitsOneLine(password);
        console::StartVexel({{QStringLiteral("FullScreen"), QStringLiteral("1"), false},
                             {QStringLiteral("PinConnectionBar"), QStringLiteral("1"), false},
                             {QStringLiteral("ShowConnectionBar"), QStringLiteral("1"), false},
                             {QStringLiteral("Host"), host},
                             {QStringLiteral("Username"), user},
                             {QStringLiteral("Password"), password},
                             {QStringLiteral("VMName"), machine}},
                            true);
        if (!self) return;
        // Both ways out of the docked branch need the count released, or Timer1Timer would stay
        // off for good.
        --Locked;
        // A password that could not be handed over keeps the console where it is.
        if (fits) close();
        return;
    }
    if (Maximised(this)) {
        SetWindowFlagIfDiffers(this, Qt::FramelessWindowHint, false);
        SetWindowFlagIfDiffers(this, Qt::WindowStaysOnTopHint, false);
        showNormal();
        if (ConnectDlg) ConnectDlg->SetFullScreenTicked(false);
        // Puts the bar back into the layout and centres the client in the smaller area.
        DoResize();
    } else {
        // The client is ended before the window changes, and the handle cleared, so the resize
        // events of the switch find no client window to measure. Connect below then starts one for
        // the new window size.
        EndClient();
        MWindowHandle = 0;
        PinConBar = false;
        SetWindowFlagIfDiffers(this, Qt::FramelessWindowHint, true);
        showMaximized();
        SetWindowFlagIfDiffers(this, Qt::WindowStaysOnTopHint, true);
        if (ConnectDlg) ConnectDlg->SetFullScreenTicked(true);
        Connect();
    }
    // After a Connect that outlived the form, even the counter is gone, hence the test.
    if (self) --Locked;
}

void TrdpnForm::Button4Click() {
    // One chord at a time, and none without a client window to receive it.
    if (FChordRunning.load() || MWindowHandle == 0) return;
    // The previous thread has finished its work but is still joinable, and assigning a new thread
    // over a joinable one would end the process.
    if (FChord.joinable()) FChord.join();
    // The keys go to whichever window has the focus, so the client must have it before the thread
    // starts sending.
    x11::FocusWindow(MWindowHandle);
    FChordRunning = true;
    QPointer<TrdpnForm> self(this);
    // Sending runs on its own thread to keep the window responsive; the widget calls are queued
    // back because Qt widgets may only be used on the UI thread.
    FChord = std::thread([self] {
        x11::SendCtrlAltDel();
        // The chord counts as running until the form is in front again, so presses that arrive
        // before that start nothing.
        ui::Queue([self] {
            if (!self) return;
            self->raise();
            self->activateWindow();
            self->FChordRunning = false;
        });
    });
}

void TrdpnForm::ConBarDblClick(bool ShiftHeld) {
    if (ShiftHeld) ui::ShowMessage(console::ShownArguments(sParams));
}

// Events

void TrdpnForm::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    DoResize();
}

// The client is ended in either mode. Only a docked form then frees itself, at once through
// deleteLater or, during a connect or logon, by leaving FClosing set, since that call is still on
// the stack and uses the form.
void TrdpnForm::closeEvent(QCloseEvent* Event) {
    EndClient();
    QWidget::closeEvent(Event);
    if (!DockeMode) return;
    if (FInConnect || FInLogon)
        FClosing = true;  // freed once the running call has returned
    else
        deleteLater();
}

// Watches the bar's mouse events for dragging, for bringing it down and for the double click. It
// only observes: each event still goes on to the base class, so the bar's normal handling is kept.
bool TrdpnForm::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != ConBar) return QWidget::eventFilter(Watched, Event);
    switch (Event->type()) {
        case QEvent::MouseButtonPress:
            Dragging = true;
            break;
        case QEvent::MouseButtonRelease:
        // Leaving the bar ends a drag as a release does, so a button let go elsewhere does not
        // leave the bar stuck to the pointer.
        case QEvent::Leave:
            Dragging = false;
            break;
        case QEvent::MouseButtonDblClick:
            ConBarDblClick(static_cast<QMouseEvent*>(Event)->modifiers().testFlag(Qt::ShiftModifier));
            break;
        case QEvent::MouseMove: {
            const auto* move = static_cast<QMouseEvent*>(Event);
            if (ConBar->property("red").toBool()) SetBarLook(ConBar, false);
            if (Dragging) {
                // The position is relative to the bar, so its left edge moves to the pointer: a
                // bar at x = 600 with the pointer 40 pixels in goes to 640. Only x changes, which
                // keeps the bar at its edge.
                ConBar->move(ConBar->x() + static_cast<int>(move->position().x()), ConBar->y());
                ui::ProcessMessages();
            } else if (ConBar->y() < 0) {
                // A pointer on the visible strip brings the whole bar back down.
                ConBar->move(ConBar->x(), 0);
                raise();
            }
            // Each move over the bar restarts the 5 seconds after which Timer1Timer tucks it away.
            ConBarLastPop = ui::Now();
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(Watched, Event);
}
