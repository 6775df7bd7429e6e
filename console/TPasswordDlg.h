// The credentials dialog of a console connection: user name and password, and whether the caller
// is to save them. It only collects the values. UI thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class TPasswordDlg : public QDialog {
public:
    explicit TPasswordDlg(QWidget* AOwner = nullptr);

    QWidget* Panel1;
    QLabel* Label3;
    QLineEdit* Username;
    QLineEdit* Password;
    QCheckBox* CheckBox1;  // "Save credentials"
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    void showEvent(QShowEvent* Event) override;
};
