// The console program's connection dialog: host, credentials, port, the machine and whether to
// start it, full screen and the pinning of the connection bar; it lists the host's machines
// through the console window's manager, previews the equivalent command line and on OK fills in
// the console window and connects it. It also reads the program's command line. UI thread only.
#pragma once

#include "console/TConnectionDialog.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class THyperVServerItem;
class TrdpnForm;
class TVirtualMachineItem;

class TConnectDlgf : public TConnectionDialog {
public:
    // Console: the program's console window (rdpnForm); the dialog links itself as its ConnectDlg
    // and switches its command-line timer on. Arguments: the program's command line (item 0 its
    // path).
    TConnectDlgf(TrdpnForm* Console, const QStringList& Arguments, QWidget* AOwner = nullptr);
    ~TConnectDlgf() override;

    bool FullScreenTicked() const override;
    void SetFullScreenTicked(bool Value) override;
    void SetCredentialBoxes(const QString& User, const QString& Password) override;
    void ShowForConsole() override;
    // The command line, once per process: fills the dialog, then connects (a host given) or shows
    // the dialog over the console window.
    void ReadCommandLine() override;

    // Controls.
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5,
        *Label6;  // Host, Username, Password:, VM Name, port:, CMD line:
    QLineEdit* Host;
    QLineEdit* Username;
    QLineEdit* Password;
    QCheckBox* ConnectVM;
    QLineEdit* VMName;
    QComboBox* SelVM;  // sorted by display name; dropping it down connects the host first
    QCheckBox* StartVM;
    QLineEdit* port;
    QCheckBox* FullScreen;
    QCheckBox* PinBar;
    QCheckBox* ShowConBar;  // hidden; only the preview reads it
    QPushButton* edSavedCred;
    QLineEdit* cmdline;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // Handlers.
    void ConnectVMClick();  // also "Start VM"'s
    void UpdateCmdLine();   // the preview
    // The host connection: the dialog's host item connected with the boxes' host and
    // credentials, and the machine list filled with that host's machines. True when the item is
    // connected. A call while one runs returns at once.
    bool Button1Click();
    void SelVMChange(int Index);
    void edSavedCredClick();
    void OKBtnClick();
    void CancelBtnClick();

    // The dialog's host item; null before the first host connection, or once gone. Owned by the
    // console window's manager.
    std::shared_ptr<THyperVServerItem> Svr() const { return FSvr.lock(); }

    bool ArgsHasRun = false;
    QStringList InputArgsStr;
    QString FormCaption;
    // The line read from standard input for PasswordFromStdin="1", set by the program before the
    // command line is read; it counts as the command line's Password.
    std::optional<QString> InputPassword;
    // Ends the program: the console window closes and the event loop ends. Tests replace it.
    std::function<void()> OnEndProgram;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void reject() override;  // Esc: Cancel

private:
    void BuildForm();
    bool ConsoleTransparent() const;
    // The console's address for the host box: the local full computer name for "." and localhost.
    QString ConsoleAddress() const;
    void FillMachineList(const std::shared_ptr<THyperVServerItem>& AServer);
    void SelectMachine(const std::shared_ptr<TVirtualMachineItem>& AMachine);

    QPointer<TrdpnForm> FConsole;  // not owned
    QStringList FArguments;
    std::weak_ptr<THyperVServerItem> FSvr;                    // not owned
    QString FSvrHost, FSvrUser, FSvrPassword;                 // the boxes the host item was made for
    std::vector<std::weak_ptr<TVirtualMachineItem>> FListed;  // SelVM's machines, in its order
    QString FArgUser, FArgPassword;                           // the command line's Username and Password
    bool FInHostConnection = false;
    bool FInOK = false;
};

extern QPointer<TConnectDlgf> ConnectDlgf;
