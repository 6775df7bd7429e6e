// The splash window, which also serves as the About window: the product's name, the version line,
// a picture, a status line that start-up writes, and a copyright line. Its timer closes it once the
// main window is visible. Global instance SplashForm. UI thread.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QTimer;

class TSplashForm : public QDialog {
public:
    explicit TSplashForm(QWidget* AOwner = nullptr);
    ~TSplashForm() override;

    QLabel* Label1;
    QLabel* VerLabel;
    QLabel* Image1;
    QLabel* OutLabel;
    QLabel* Label3;
    QTimer* Timer1;   // 3000 ms, off in the layout
    QString Version;  // the product-family version from the local registry

    void Timer1Timer();
    void Image1Click();
    // About: shown modally with a tool-window border, then borderless again.
    void ShowAbout();
    // Switches the timer off and stops staying on top: a command-line switch takes over.
    void HandOverToSwitches();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};

extern QPointer<TSplashForm> SplashForm;

// Shows Text in the splash's status line and processes the message queue, when the splash exists.
void ShowSplashStatus(const QString& Text);
