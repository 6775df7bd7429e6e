// The console window's connection: starting the client, finding and embedding its window, the
// logon failures, the saved credentials, ending the client.
#include "console/TrdpnForm.h"

#include "console/RdpArguments.h"
#include "console/RdpCredentials.h"
#include "console/TConnectionDialog.h"
#include "console/TPasswordDlg.h"
#include "console/VexelLaunch.h"
#include "platform/local/ClientProcess.h"
#include "platform/local/Launcher.h"
#include "platform/local/X11Windows.h"
#include "platform/ui/Sync.h"
#include "platform/ui/UiService.h"
#include "platform/ui/Wait.h"
#include "shell/settings/SettingsFileChoice.h"

#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>
#include <optional>

namespace {

// How long the client may take to show its window: it maps it only once it is connected.
constexpr std::int64_t WindowWaitMs = 30000;
constexpr int WindowPollMs = 50;

// Falls back from the widget's own screen to the primary one and then to a fixed size, so that the
// size arithmetic in Connect has a rectangle in each case.
QRect ScreenRect(const QWidget* w) {
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

// Tries the environment variable, then the program beside the console, then the search path. The
// variable's value is returned unchecked and the bare name is returned when nothing is found, so
// Connect tests the result and shows the message.
QString TrdpnForm::ClientProgram() {
    const QString chosen = qEnvironmentVariable("ORRIN_RDP_CLIENT");
    if (!chosen.isEmpty()) return chosen;
    const QString beside = QDir(settings::ProgramFolder()).filePath(QStringLiteral("rdp"));
    if (local::ProgramExists(beside)) return beside;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("xfreerdp"));
    return onPath.isEmpty() ? QStringLiteral("xfreerdp") : onPath;
}

// Makes one connection attempt and returns true when a client window was embedded. Each turn ends
// the old client, works out the desktop size, gathers the credentials, starts the client and waits
// for its window. The loop turns again only after a refused logon is confirmed anew in DoLogon;
// success, failure and closing leave it.
bool TrdpnForm::Connect() {
    // Waits and dialogs serve events, which can bring a second call here while an attempt or a
    // logon dialog is open; it is turned away.
    if (FInConnect || FInLogon) return false;
    bool embedded = false;
    {
        // The window may be freed while a wait serves events (its page closed): from then on
        // nothing of it is touched.
        QPointer<TrdpnForm> self(this);
        FInConnect = true;
        ++Locked;
        // The guard works through self because some returns below happen after the form is gone.
        // It ends with the inner block, so FInConnect is already down when the put-off close is
        // looked at.
        const auto done = qScopeGuard([self] {
            if (!self) return;
            self->FInConnect = false;
            --self->Locked;
        });
        // A logon the client refused, confirmed again in the dialog, comes round here once more.
        bool again = true;
        while (again && !FClosing) {
            again = false;
            // Each turn replaces the previous client.
            EndClient();
            MWindowHandle = 0;
            ui::ProcessMessages();
            if (!self) return false;
            if (FClosing) break;

            // The desktop size and the form's place.
            const QRect screen = ScreenRect(this);
            bool fullScreen = false;
            if (DockeMode) {
                move(0, 0);
                dWidth = RdpScrollBox->width();
                dHeight = RdpScrollBox->height();
            } else if (ConnectDlg && ConnectDlg->FullScreenTicked()) {
                fullScreen = true;
                move(0, 0);
                showMaximized();
                dWidth = screen.width();
                dHeight = screen.height();
            } else {
                setGeometry(10, 10, screen.width() - 15, screen.height() - 70);
                // Lays the form out at once, so that the scroll box sizes read next belong to the
                // new geometry.
                if (layout()) layout()->activate();
                dWidth = RdpScrollBox->width() - 10;
                dHeight = RdpScrollBox->height() - 10;
            }
            // Outside full screen only the width decides: 640 x 900 becomes 800 x 600, while 1000
            // x 400 stays. The result goes back into dWidth and dHeight, which also size the
            // container in EmbedClientWindow.
            const QSize desktop = console::RequestedDesktopSize(QSize(dWidth, dHeight), fullScreen);
            dWidth = desktop.width();
            dHeight = desktop.height();

            LogonFailure = false;
            Timer4->stop();
            try {
                // The same title goes into the client's arguments and into the window search
                // below, which is how the client's window is recognised together with its process
                // id.
                const QString title = TKessavar::CreateGuid(true);
                bool ignoreCertificate = false;
                console::TRdpEntry entry;
                // Settings that cannot be read do not stop the attempt: it goes on with the user
                // and password at hand, and certificates stay pinned unless IgnoreCertificate was
                // already read.
                try {
                    SettingsXML.Reload();
                    entry = console::FindRdpEntry(SettingsXML, RDPHost);
                    const console::TSavedCredentials saved =
                        console::ReadRdpCredentials(SettingsXML, Key, RDPHost);
                    ignoreCertificate = saved.IgnoreCertificate;
                    // After a failed attempt the saved credentials are not loaded again, so they
                    // do not replace what was entered since. IgnoreCertificate is taken before
                    // this test and holds for a retry too.
                    if (!ConnectionError) {
                        SkrambleKey(entry.KeyName);
                        if (ConnectDlg) ConnectDlg->SetCredentialBoxes(RDPUser, RDPPassWord);
                        // Credentials just confirmed in the dialog are used as typed.
                        if (!CredentialsConfirmed) {
                            // An empty saved value leaves the present one: a saved user without a
                            // password changes only the user.
                            if (!saved.User.isEmpty()) RDPUser = saved.User;
                            if (!saved.Password.isEmpty()) RDPPassWord = saved.Password;
                        }
                    }
                } catch (...) {
                }
                // The mark serves one turn. It is cleared outside the inner try, so an error in
                // the settings cannot carry it into a later attempt.
                CredentialsConfirmed = false;

                // The client reads the password as one line of its standard input, so one that
                // does not fit is refused before anything is started.
                if (!console::PasswordFitsOneLine(RDPPassWord)) {
                    ui::MessageDlg(console::PasswordRefusedText(), ui::mtError, ui::MsgDlgButtons::OK);
                    break;
                }
                console::TClientRequest request;
                request.Title = title;
                request.Host = RDPHost;
                request.Width = dWidth;
                request.Height = dHeight;
                request.User = RDPUser;
                request.HasPassword = !RDPPassWord.isEmpty();
                request.IsVirtualMachine = IsVirtualMachine;
                request.VMName = VMName;
                request.Port = RDPPort;
                request.IgnoreCertificate = ignoreCertificate;
                // A parent of 0 makes ClientArguments leave out /parent-window. Otherwise winId
                // creates the native window if there is none yet, so the client gets a real id.
                request.ParentWindow = x11::Available() ? static_cast<std::uint64_t>(ClientHost->winId()) : 0;
                sParams = console::ClientArguments(request);

                setWindowTitle(RDPHost);
                sCmd = ClientProgram();
                if (!local::ProgramExists(sCmd)) ui::ShowMessage(QStringLiteral("Failed to find ") + sCmd);
                if (!self) return false;
                if (FClosing) break;

                if (!FClient) FClient = new local::ClientProcess(this);
                // An empty password is passed as no value at all, in step with HasPassword, which
                // chose the form of /from-stdin.
                const bool started = FClient->Start(
                    sCmd, sParams, request.HasPassword ? std::optional<QString>(RDPPassWord) : std::nullopt);

                // The window is taken only when it is our child's: a window of any other process
                // with the same title is left alone.
                const x11::WindowId parent = request.ParentWindow;
                x11::WindowId window = 0;
                // With X11 the wait ends at the window, at the client's end, at a close or at the
                // time limit. Without X11 no window can be looked for, and the wait only gives the
                // client time to end so that its result can be judged.
                if (started && x11::Available())
                    ui::WaitUntil(
                        [&] {
                            // Returning true here only stops the wait; window is still 0, which
                            // the code below takes as no window. self comes first, since the other
                            // two are members of the form.
                            if (!self || FClosing || !FClient->Running()) return true;
                            window = x11::FindOwnedWindow(parent, title, FClient->Pid());
                            return window != 0;
                        },
                        WindowWaitMs, WindowPollMs);
                else if (started)
                    ui::WaitUntil([&] { return !self || FClosing || !FClient->Running(); }, WindowWaitMs,
                                  WindowPollMs);
                if (!self) return false;
                if (FClosing) break;

                // The client may have ended since its window was found, so it is asked once more
                // before embedding.
                if (window != 0 && FClient->Running()) {
                    RdpPanel->setGeometry(0, 0, 1, 1);
                    EmbedClientWindow(window);
                    MWindowHandle = window;
                    // Clearing ConnectionError lets the next Connect load the saved credentials
                    // again.
                    LogonFailure = ConnectionError = false;
                    IsConnected = true;
                    embedded = true;
                    Timer4->start();
                    ui::ProcessMessages();
                    if (!self) return false;
                    if (FClosing) break;
                    raise();
                    DoResize();
                    if (!self) return false;
                    // A top-level window that is neither maximised nor full screen is fitted to
                    // the panel if the result stays below the screen size: a panel of 800 x 600
                    // with a bar 30 high gives 820 x 660.
                    const QRect s = ScreenRect(this);
                    if (isWindow() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) &&
                        RdpPanel->width() + 20 < s.width() &&
                        RdpPanel->height() + ConBar->height() + 30 < s.height())
                        resize(RdpPanel->width() + 20, RdpPanel->height() + ConBar->height() + 30);
                    break;
                }

                // A client still running after the wait has not ended and gets code -1, so it
                // passes both checks below and is stopped in the no-window path.
                const bool ended = started && FClient->Finished();
                const int code = ended ? FClient->ExitCode() : -1;
                // Asked before the exit code, so that a changed certificate never leads to a
                // question for credentials.
                if (ended && console::CertificateChanged(FClient->StandardError())) {
                    // Not a matter of credentials: the user is told where the pin lives and how
                    // the change could be let through.
                    const int port =
                        IsVirtualMachine ? console::PortNumber(RDPPort) : console::DefaultDesktopPort;
                    LogonFailure = ConnectionError = true;
                    setWindowTitle(console::CertificateChangedCaption(RDPHost, port));
                    ui::MessageDlg(
                        console::CertificateChangedText(RDPHost, port, console::PinFile(),
                                                        entry.Path + QStringLiteral("\\IgnoreCertificate")),
                        ui::mtError, ui::MsgDlgButtons::OK);
                    if (!DockeMode && ConnectDlg && !FClosing) ConnectDlg->ShowForConsole();
                    break;
                }
                if (ended && console::IsLogonExitCode(code)) {
                    LogonFailure = true;
                    // Passing true sets CredentialsConfirmed on acceptance, so the next turn uses
                    // the entries as typed instead of the saved ones.
                    const bool confirmed = DoLogon(true);
                    if (!self) return false;
                    if (confirmed) {
                        again = true;
                        continue;
                    }
                    if (FClosing) break;
                    // Cancelled: the no-window path, without asking the same question twice.
                    LogonFailure = ConnectionError = true;
                    if (!DockeMode && ConnectDlg) {
                        ConnectDlg->setWindowOpacity(1.0);
                        ConnectDlg->ShowForConsole();
                    }
                    break;
                }

                // No window: a client still waiting is ended with nothing left behind.
                EndClient();
                LogonFailure = ConnectionError = true;
                if (!DockeMode) {
                    if (ConnectDlg) {
                        ConnectDlg->setWindowOpacity(1.0);
                        ConnectDlg->ShowForConsole();
                    }
                } else {
                    // Docked, the logon dialog takes the place of the connection dialog. again
                    // stays false, so confirmed credentials wait for the next call of Connect.
                    DoLogon(true);
                    if (!self) return false;
                }
            } catch (const std::exception& e) {
                // An exception ends the attempt, because again is still false here; the caption
                // carries the message.
                setWindowTitle(QStringLiteral("Disconnected! Error:") + QString::fromUtf8(e.what()));
            } catch (...) {
                setWindowTitle(QStringLiteral("Disconnected! Error:"));
            }
        }
    }
    // FClosing marks a close that had to wait. Of Connect and DoLogon, the one that finishes last
    // carries it out, and deleteLater keeps the object until control is back in the event loop.
    if (FClosing && !FInLogon) {
        FClosing = false;
        deleteLater();
    }
    return embedded;
}

// Asks for user and password in a modal dialog and returns true when it was accepted. A call while
// the dialog is already open returns false. Accepted entries go into RDPUser and RDPPassWord
// first, since SaveUserAndPass writes those members.
bool TrdpnForm::DoLogon(bool ServeNextConnect) {
    if (FInLogon) return false;
    bool confirmed = false;
    {
        QPointer<TrdpnForm> self(this);
        FInLogon = true;
        const auto done = qScopeGuard([self] {
            if (self) self->FInLogon = false;
        });
        // Without a parent the dialog on the stack is not deleted along with the form, should the
        // form go while exec runs.
        TPasswordDlg dialog(nullptr);
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        dialog.Username->setText(RDPUser);
        dialog.Password->setText(RDPPassWord);
        raise();
        const int result = dialog.exec();
        if (!self) return false;
        if (result == QDialog::Accepted) {
            RDPUser = dialog.Username->text();
            RDPPassWord = dialog.Password->text();
            confirmed = true;
            if (ServeNextConnect) CredentialsConfirmed = true;
            if (dialog.CheckBox1->isChecked()) SaveUserAndPass();
        }
    }
    if (FClosing && !FInConnect) {
        FClosing = false;
        deleteLater();
    }
    return confirmed;
}

// Reloads before writing, so the change is made to the settings as they are now. A standard
// exception from any step is shown in a box, and the credentials in memory stay in use for the
// connection.
void TrdpnForm::SaveUserAndPass() {
    try {
        SettingsXML.Reload();
        const console::TRdpEntry entry = console::FindRdpEntry(SettingsXML, RDPHost);
        SkrambleKey(entry.HasHostName ? entry.KeyName : RDPHost);
        console::WriteRdpCredentials(SettingsXML, Key, RDPHost, RDPUser, RDPPassWord);
        SettingsXML.Flush();
    } catch (const std::exception& e) {
        ui::MessageDlg(QString::fromUtf8(e.what()), ui::mtError, ui::MsgDlgButtons::OK);
    }
}

// Embedding

void TrdpnForm::EmbedClientWindow(std::uint64_t Window) {
    // The members hold one embedded window, so an earlier container is released before they are
    // set anew.
    ReleaseClientWindow();
    // A container holds the foreign window, so it follows when Qt re-creates our native windows
    // (stay-on-top, frameless, docking).
    FForeign = QWindow::fromWinId(static_cast<WId>(Window));
    // The container takes ownership of FForeign, so ReleaseClientWindow deletes only the
    // container.
    FContainer = QWidget::createWindowContainer(FForeign, RdpPanel);
    FContainer->setObjectName(QStringLiteral("ClientContainer"));
    // Keeps the size at 1 x 1 or more, even when a computed width or height is 0 or negative.
    FContainer->setGeometry(0, 0, std::max(dWidth, 1), std::max(dHeight, 1));
    FContainer->show();
}

void TrdpnForm::ReleaseClientWindow() {
    if (!FContainer) return;
    // Only after our client has ended: a foreign window whose container goes is handed back to the
    // screen's root, where a live one would show at the top.
    delete FContainer;
    // Both pointers are cleared because both objects are gone; a second call then returns at once.
    FContainer = nullptr;
    FForeign = nullptr;
}

// Terminates the client before its container is released, as ReleaseClientWindow requires. It may
// be called with no client or no window, as at the first turn of Connect. The FClient object
// itself is kept and started again later.
void TrdpnForm::EndClient() {
    if (FClient) FClient->Terminate();
    ReleaseClientWindow();
    MWindowHandle = 0;
}
