// The console window: creation, the connection bar's handlers, closing.
#include "console/TrdpnForm.h"

#include "console/TConnectionDialog.h"
#include "platform/local/ClientProcess.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

QPointer<TrdpnForm> rdpnForm;

TrdpnForm::TrdpnForm(QWidget* AOwner, const QStringList& Arguments) : QWidget(AOwner) {
    setObjectName(QStringLiteral("rdpnForm"));
    Kessavar1 = std::make_unique<TKessavar>(nullptr, Arguments);
    BuildForm();
}

TrdpnForm::~TrdpnForm() {
    EndClient();
}

void TrdpnForm::BuildForm() {
    auto* layout = new QVBoxLayout(this);
    ConBar = new QWidget(this);
    Button2 = new QPushButton(QStringLiteral("Close"), ConBar);
    Button6 = new QPushButton(QStringLiteral("Settings"), ConBar);
    Button1 = new QPushButton(QStringLiteral("Connect"), ConBar);
    FScreen = new QToolButton(ConBar);
    Button4 = new QPushButton(QStringLiteral("CTRL+ALT+DEL"), ConBar);
    Button5 = new QToolButton(ConBar);
    RdpScrollBox = new QScrollArea(this);
    RdpPanel = new QWidget;
    RdpScrollBox->setWidget(RdpPanel);
    ClientHost = new QWidget(RdpPanel);
    ProgressPanel = new QLabel(QStringLiteral("Please wait..."), this);
    ProgressPanel->hide();
    Timer1 = new QTimer(this);
    Timer4 = new QTimer(this);
    ParseSwitchesTimer = new QTimer(this);
    ParseSwitchesTimer->setInterval(500);
    connect(ParseSwitchesTimer, &QTimer::timeout, this, [this] { ParseSwitchesTimerTimer(); });
    PopupMenu1 = new QMenu(this);
    CDDVD1 = PopupMenu1->addAction(QStringLiteral("CD/DVD drives"));
    layout->addWidget(ConBar);
    layout->addWidget(RdpScrollBox, 1);
}

bool TrdpnForm::Connect() {
    return false;
}
bool TrdpnForm::DoLogon(bool) {
    return false;
}
void TrdpnForm::SaveUserAndPass() {}
void TrdpnForm::DoResize() {}
void TrdpnForm::SkrambleKey(const QString&) {}
QString TrdpnForm::ClientProgram() {
    return QStringLiteral("xfreerdp");
}

void TrdpnForm::Button2Click() {
    close();
}
void TrdpnForm::Button6Click() {}
void TrdpnForm::Button1Click() {}
void TrdpnForm::FScreenClick() {}
void TrdpnForm::Button4Click() {}
void TrdpnForm::Button5Click() {}
void TrdpnForm::ConBarDblClick(bool) {}
void TrdpnForm::Timer1Timer() {}
void TrdpnForm::Timer4Timer() {}

// The command line is the console program's business (its connection dialog reads it); the
// window then lays itself out, also after an error there.
void TrdpnForm::ParseSwitchesTimerTimer() {
    ParseSwitchesTimer->stop();
    try {
        if (ConnectDlg) ConnectDlg->ReadCommandLine();
    } catch (...) {
    }
    DoResize();
}

void TrdpnForm::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
}
void TrdpnForm::closeEvent(QCloseEvent* Event) {
    QWidget::closeEvent(Event);
}
bool TrdpnForm::eventFilter(QObject* Watched, QEvent* Event) {
    return QWidget::eventFilter(Watched, Event);
}
void TrdpnForm::EmbedClientWindow(std::uint64_t) {}
void TrdpnForm::ReleaseClientWindow() {}
void TrdpnForm::EndClient() {}
