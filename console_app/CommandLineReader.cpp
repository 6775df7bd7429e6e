// The console program's command line, read once by the connection dialog on the console window's
// switch timer: it fills the dialog, then connects when it names a host, or else shows the dialog
// over the console window.
#include "console/TrdpnForm.h"
#include "console_app/CommandLineItems.h"
#include "console_app/TConnectDlgf.h"
#include "shell/main/TSplashForm.h"

#include "platform/rtl/Text.h"
#include "platform/ui/Sync.h"
#include "platform/ui/UiService.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>

#include <mutex>

// Copies the parsed command line into the dialog's boxes and then drives the dialog's own handlers
// as a user would: Button1Click to reach the host, SelectMachine for a machine given by its
// ElementName, OKBtnClick to connect. Those handlers read the boxes, so the boxes are filled
// first. Events run during these steps can destroy the dialog or the console window, which is why
// gone() is tested after them.
void TConnectDlgf::ReadCommandLine() {
    QPointer<TConnectDlgf> self(this);
    const auto gone = [&] { return !self || !FConsole; };
    if (SplashForm) SplashForm->Timer1->start();
    if (ArgsHasRun) return;
    // Set before the work below, which processes events: a call that arrives meanwhile returns
    // instead of reading the items a second time.
    ArgsHasRun = true;
    if (gone()) return;

    const vexel::TCommandLine c =
        vexel::ReadCommandLineItems(FArguments, InputPassword, FConsole->LocalHostName);
    InputArgsStr = c.Items;
    // Kept for OKBtnClick, which saves credentials only when they differ from these.
    FArgUser = c.Username;
    FArgPassword = c.Password;

    if (c.ShowSplash && SplashForm) {
        SplashForm->show();
        SplashForm->raise();
        ui::ProcessMessages();
        if (gone()) return;
    }
    Host->setText(c.Host);
    Username->setText(c.Username);
    Password->setText(c.Password);
    VMName->setText(c.VMName);
    FormCaption = c.FormCaption;
    if (!VMName->text().isEmpty()) {
        ConnectVM->setChecked(true);
        // setChecked does not emit clicked, so the handler is called here to enable the machine
        // boxes and adjust the port.
        ConnectVMClick();
    }

    if (!c.ElementName.isEmpty()) {
        ConnectVM->setChecked(true);
        ConnectVMClick();
        const bool connected = Button1Click();
        if (gone()) return;
        if (connected) {
            std::shared_ptr<TVirtualMachineItem> found;
            QString id;
            if (const auto svr = Svr()) {
                TKessavar& k = *FConsole->Kessavar1;
                const QString wanted = rtl::UpperCase(c.ElementName);
                // Covers only the search and the copy of the id; the selection and the message box
                // below run without the lock.
                std::scoped_lock lock(k.ModelLock);
                for (int i = 0; i < k.VirtualMachineCollection.Count() && !found; ++i) {
                    const auto vm = k.VirtualMachineCollection.Items(i);
                    // Only the dialog's host: another host may have a machine of that name.
                    if (vm->Host() == svr && rtl::UpperCase(vm->ElementName) == wanted) {
                        found = vm;
                        id = vm->Name;
                    }
                }
            }
            if (found) {
                FConsole->CurrentMachine = found;
                VMName->setText(id);
                SelectMachine(found);
                if (gone()) return;
            } else {
                ui::ShowMessage(QStringLiteral("Failed to find a VM called ") + c.ElementName);
            }
        }
    }

    StartVM->setChecked(c.StartVM);
    FullScreen->setChecked(c.FullScreen);
    PinBar->setChecked(c.PinConnectionBar);
    ShowConBar->setChecked(c.ShowConnectionBar);
    // Comes after the last ConnectVMClick, which would turn a given 3389 into 2179 while the
    // machine box is ticked.
    if (c.Port) port->setText(QString::number(*c.Port));
    UpdateCmdLine();

    if (!Host->text().isEmpty()) {
        OKBtnClick();
        if (!self) return;
        if (SplashForm && !SplashForm->Timer1->isActive()) SplashForm->close();
    } else {
        // With an opaque console the dialog's Cancel merely hides the dialog; with a transparent
        // one it would end the program.
        FConsole->setWindowOpacity(1.0);
        FConsole->Button6Click();
    }
}
