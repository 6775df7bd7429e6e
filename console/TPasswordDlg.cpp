// The credentials dialog.
#include "console/TPasswordDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TPasswordDlg::TPasswordDlg(QWidget* AOwner) : QDialog(AOwner) {
    setObjectName(QStringLiteral("PasswordDlg"));
    Panel1 = new QWidget(this);
    Label3 = new QLabel(Panel1);
    Username = new QLineEdit(this);
    Password = new QLineEdit(this);
    CheckBox1 = new QCheckBox(QStringLiteral("Save credentials"), this);
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
}

void TPasswordDlg::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
}
