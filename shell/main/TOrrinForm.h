// The outer window, the application's main window: the page control whose first page holds the
// main view and whose further pages hold console tabs, the main menu (with the main view's items
// merged in), the status bar, the tool panel of local tools, the hot key, the sweep of empty
// console tabs, the command-line switches and the shutdown. Global instance OrrinForm.
// UI thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QShortcut;
class QTabWidget;
class QTimer;
class QToolButton;
class TorrinMainF;

class TOrrinForm : public QMainWindow {
public:
    // Arguments: the program's command line (item 0 the program path). Creates the main view,
    // which loads the hosts (and waits for the local host's connection).
    explicit TOrrinForm(const QStringList& Arguments, QWidget* AOwner = nullptr);
    ~TOrrinForm() override;

    QTabWidget* HVTabsheetControl;
    QWidget* HVTabSheet;
    QLabel* StatusPanels[3];
    QWidget* StartPanel;
    QToolButton* JvStartMenuButton1;
    QToolButton* SpeedButtons[8];  // SpeedButton1 .. SpeedButton8
    QMenuBar* MainMenu1;
    QMenu* Application1;
    QMenu* Settings1;
    QAction *Donate1, *Checkforupdates1, *Homepage1, *About1;
    QAction *ShowStartpanel1, *UseVexel1, *StartVexelinTAB1;
    QMenu* SettingsPop;
    QAction *Regionalsettings1, *DateTime1, *ISCSI1;
    QShortcut* JvApplicationHotKey1;
    QTimer* Timer1;  // 500 ms: removes empty console tabs
    bool ArgsHasRun = false;
    QString Version;
    TorrinMainF* orrinMainF = nullptr;  // owned (a child of HVTabSheet)

    // Processes the command-line switches, once per process.
    void ProcessCommandLine();
    // Runs the close steps; the window is then closed.
    void CloseSteps();

    // Handlers.
    void Donate1Click();
    void Checkforupdates1Click();
    void Homepage1Click();
    void About1Click();
    void Settings1Click();  // the Settings menu opens
    void ShowStartpanel1Click();
    void UseVexel1Click();
    void StartVexelinTAB1Click();
    void JvStartMenuButton1Click();
    void SpeedButtonClick(int Index);  // 0 .. 7
    void Regionalsettings1Click();
    void DateTime1Click();
    void ISCSI1Click();
    void JvApplicationHotKey1HotKey();
    void Timer1Timer();

    static QString HomePage();
    static QString DonationPage();

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    bool FClosed = false;
    bool FFirstShow = true;
};

extern QPointer<TOrrinForm> OrrinForm;

// Appends a copy of each sub-item of every top-level item of Source that has sub-items to the
// top-level item of Destination with the same name that has sub-items. A copy is owned by the
// destination's owner and triggers the source item.
void MergeMainMenu(QMenuBar* Source, QMenuBar* Destination);
