// The console window: shows one machine's console, or a host's desktop, by running the external
// console client and embedding its window below a connection bar (close, settings, reconnect,
// full screen, Ctrl+Alt+Del, machine control). Docked in a tab page of Orrin's outer window, or
// standalone as Vexel's main window (then filled in by the connection dialog). Each window has
// its own inactive manager, settings store and cipher. UI thread only, except the key-chord
// worker, which only sends the keys.
#pragma once

#include "manager/TKessavar.h"
#include "shell/settings/TJvAppXMLFileStorage.h"
#include "shell/settings/TJvVigenereCipher.h"

#include <QDateTime>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QWindow;
class TConnectionDialog;
class THyperVServerItem;
class TVirtualMachineItem;

namespace local {
class ClientProcess;
}

class TrdpnForm : public QWidget {
public:
    // Arguments: the program's command line (item 0 the program path), handed to the manager,
    // whose list gives SettingsFile, Debug, LogSize and LogRowSize.
    explicit TrdpnForm(QWidget* AOwner = nullptr, const QStringList& Arguments = {});
    ~TrdpnForm() override;  // ends the client

    // What callers set before Connect.
    bool DockeMode = false;
    QString RDPHost;                           // the client's address; credentials are saved under it
    QString RDPUser, RDPPassWord;              // replaced by saved non-empty values at connection
    QString RDPPort = QStringLiteral("2179");  // machine consoles only; 1-65535, else 2179
    QString VMName;                            // the machine's id
    bool IsVirtualMachine = false;
    std::weak_ptr<TVirtualMachineItem> CurrentMachine;  // the machine the menu acts on

    // State.
    QString LocalHostName;            // the local full computer name, read at creation
    std::uint64_t MWindowHandle = 0;  // the embedded client window (X id); 0 when none
    bool LogonFailure = false;        // the last connection ended at the logon or found no window
    bool ConnectionError = false;     // the last connection found no window: saved credentials not read
    bool IsConnected = false;         // a client window was embedded at least once
    // Credentials the user confirmed in the credentials dialog serve the next Connect as typed
    // (the saved ones are not read over them).
    bool CredentialsConfirmed = false;
    bool PinConBar = true;
    QDateTime ConBarLastPop;
    bool Dragging = false;
    QString sCmd;         // the client program of the last connection
    QStringList sParams;  // its arguments (never a password)
    QString Key;          // the base key of the password scrambling
    QRect WindRect;
    int wTop = -1, wLeft = -1, wWidth = 0, wHeight = 0;
    int dWidth = 0, dHeight = 0;
    int Locked = 0;
    bool GettingDVD = false;

    // Components.
    std::unique_ptr<TKessavar> Kessavar1;  // owned; inactive until the console needs the host
    TJvAppXMLFileStorage SettingsXML;
    TJvVigenereCipher JvVigenereCipher1;
    QWidget* ConBar;
    QPushButton *Button2, *Button6, *Button1;  // Close, Settings, Connect
    QToolButton* FScreen;                      // Full Screen (toggle)
    QPushButton* Button4;                      // CTRL+ALT+DEL
    QToolButton* Button5;                      // Machine control
    QScrollArea* RdpScrollBox;
    QWidget* RdpPanel;
    QWidget* ClientHost;  // the native window inside RdpPanel that the client's window is made under
    QLabel* ProgressPanel;
    QTimer *Timer1, *Timer4, *ParseSwitchesTimer;
    QMenu* PopupMenu1;
    QAction* CDDVD1;
    // The console program's connection dialog; null in Orrin.
    QPointer<TConnectionDialog> ConnectDlg;

    // (Re)starts the client and embeds its window. True when this call embedded a window. A call
    // while a Connect, DoLogon or host connection of this window runs returns false at once.
    bool Connect();
    // The credentials dialog prefilled with RDPUser and RDPPassWord; true when confirmed (then
    // RDPUser and RDPPassWord hold the typed values, saved when "Save credentials" was ticked).
    // ServeNextConnect: the typed values serve the next Connect as they are.
    bool DoLogon(bool ServeNextConnect = true);
    // Stores RDPUser and RDPPassWord for RDPHost in the settings file.
    void SaveUserAndPass();
    // Lays out the embedded window, the panel and the form.
    void DoResize();
    void SkrambleKey(const QString& AStr);
    // Starts CurrentMachine (requested state 2) through the manager's worker; only when the host
    // accepted it: the host's job stamp a day back, a 1000 ms pause, Connect. True when Connect
    // embedded a window.
    bool StartVMExecute();

    // The client program: $ORRIN_RDP_CLIENT, else "rdp" in the program folder, else xfreerdp.
    static QString ClientProgram();
    // The client process (null before the first Connect).
    local::ClientProcess* Client() const { return FClient; }
    // Whether the key chord's worker runs.
    bool KeyChordRunning() const { return FChordRunning.load(); }

    // Handlers.
    void Button2Click();  // Close
    void Button6Click();  // Settings
    void Button1Click();  // Connect
    void FScreenClick();
    void Button4Click();  // CTRL+ALT+DEL
    void Button5Click();  // Machine control
    void ConBarDblClick(bool ShiftHeld);
    void Timer1Timer();
    void Timer4Timer();
    void ParseSwitchesTimerTimer();

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildForm();
    void EmbedClientWindow(std::uint64_t Window);
    void ReleaseClientWindow();
    void EndClient();

    local::ClientProcess* FClient = nullptr;  // owned (child object)
    QWindow* FForeign = nullptr;              // the client's window as Qt knows it
    QWidget* FContainer = nullptr;            // its container in ClientHost
    std::atomic<bool> FChordRunning{false};
    std::thread FChord;
    bool FInConnect = false;
    bool FInLogon = false;  // DoLogon's dialog is open
    bool FClosing = false;  // closed while a Connect or DoLogon ran: freed when it returns
};

// The console program's main window; in Orrin the hidden one made at start-up.
extern QPointer<TrdpnForm> rdpnForm;
