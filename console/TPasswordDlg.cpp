// The credentials dialog.
#include "console/TPasswordDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// Builds the fixed-size login prompt in code: a coloured band with the instructions on top, the
// two input boxes below it, then the save tick and the buttons. The buttons do no more than end
// the dialog through accept or reject, so the caller reads the public fields after it closes. Each
// time the dialog is shown it also brings itself to the front.
TPasswordDlg::TPasswordDlg(QWidget* AOwner) : QDialog(AOwner) {
    setObjectName(QStringLiteral("PasswordDlg"));
    setWindowTitle(QStringLiteral("Password Dialog"));
    setFixedSize(322, 194);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(66);
    // Without this the band would not paint the Window colour set on its palette below.
    Panel1->setAutoFillBackground(true);
    QPalette band = Panel1->palette();
    band.setColor(QPalette::Window, QColor(0xD7, 0xE4, 0xF2));  // the inactive caption's gradient colour
    Panel1->setPalette(band);
    Label3 = new QLabel(QStringLiteral("Please supply a Username and Password to connect to this host. The "
                                       "username should be in the [Username] or [Domain\\Username] format."),
                        Panel1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setWordWrap(true);
    auto* bandLayout = new QVBoxLayout(Panel1);
    bandLayout->addWidget(Label3);

    Username = new QLineEdit(this);
    Username->setObjectName(QStringLiteral("Username"));
    Password = new QLineEdit(this);
    Password->setObjectName(QStringLiteral("Password"));
    Password->setEchoMode(QLineEdit::Password);
    CheckBox1 = new QCheckBox(QStringLiteral("Save credentials"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setChecked(false);
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    OKBtn->setAutoDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // With auto-default off, Enter pressed while Cancel has the focus still goes to the default
    // button, OK.
    CancelBtn->setAutoDefault(false);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    // Esc rejects the dialog as Cancel does.
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Username"), Username);
    fields->addRow(QStringLiteral("Password:"), Password);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CheckBox1);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    // The outer layout has no side margins so that the band reaches the dialog's edges; the body
    // layout brings its own 10 pixels.
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(Panel1);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 4, 10, 0);
    body->addLayout(fields);
    body->addLayout(buttons);
    layout->addLayout(body);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TPasswordDlg::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    raise();
    activateWindow();
}
