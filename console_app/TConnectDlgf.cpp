// The console program's connection dialog: the form, its preview, the host connection that lists
// the machines, OK and Cancel. The command line's reading lives in CommandLineReader.cpp.
#include "console_app/TConnectDlgf.h"

#include "console/TrdpnForm.h"
#include "console_app/CommandLineItems.h"
#include "shell/main/Named.h"

#include "platform/rtl/Text.h"
#include "platform/ui/Sync.h"
#include "platform/ui/UiService.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <mutex>

// Gathers a host, credentials, a machine and display options, and applies them to the console
// window. Button1Click connects the manager's single host item and fills the machine list,
// SelVMChange turns a pick in that list into the machine's id, and OKBtnClick copies the boxes to
// the console and starts or connects it. Connecting and processing events can outlive the dialog
// or the console, so handlers test their pointers again before they go on. The manager's
// collections are used under its ModelLock.
QPointer<TConnectDlgf> ConnectDlgf;

namespace {

using shell::Named;

// The machine list asks for the host connection each time it drops down.
class TMachineList : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> BeforePopup;

    void showPopup() override {
        // BeforePopup processes events, in which this list can be destroyed with its dialog; the
        // popup opens only if the list still exists.
        QPointer<TMachineList> self(this);
        if (BeforePopup) BeforePopup();
        if (self) QComboBox::showPopup();
    }
};

// Setting a widget's flags makes Qt re-create its native window, and an embedded client's window
// below it would go with the old one: a flag is changed only when it differs, and on a window that
// exists it is changed in place on the window system's side.
void SetWindowFlagInPlace(QWidget* Window, Qt::WindowType Flag, bool On) {
    if (Window->windowFlags().testFlag(Flag) == On) return;
    Qt::WindowFlags flags = Window->windowFlags();
    flags.setFlag(Flag, On);
    if (QWindow* native = Window->windowHandle()) {
        // overrideWindowFlags only records the flags in the widget, without telling the window
        // system; the next call applies them to the native window. Both are needed, or widget and
        // window would disagree and the test at the top would mislead the next call.
        Window->overrideWindowFlags(flags);
        native->setFlags(flags);
    } else {
        // No native window exists yet, so nothing embedded can be lost.
        Window->setWindowFlags(flags);
    }
}

// A handler run from a signal: an error reaches the user as the program's error box, never Qt's
// event loop.
template <class F>
void Guarded(F&& Handler) {
    try {
        Handler();
    } catch (const std::exception& e) {
        ui::MessageDlg(QString::fromUtf8(e.what()), ui::mtError, ui::MsgDlgButtons::OK);
    }
}

}  // namespace

TConnectDlgf::TConnectDlgf(TrdpnForm* Console, const QStringList& Arguments, QWidget* AOwner)
    : TConnectionDialog(AOwner), FConsole(Console), FArguments(Arguments) {
    setObjectName(QStringLiteral("ConnectDlgf"));
    BuildForm();
    OnEndProgram = [console = FConsole] {
        if (console) console->close();
        QCoreApplication::quit();
    };
    // The machine box starts unticked, so this call disables the machine boxes and turns the 2179
    // set by BuildForm into 3389.
    ConnectVMClick();
    if (FConsole) {
        FConsole->ConnectDlg = this;
        // Started last, when the boxes that the command line fills are complete and the console
        // already knows this dialog.
        FConsole->ParseSwitchesTimer->start();
    }
}

TConnectDlgf::~TConnectDlgf() = default;

void TConnectDlgf::BuildForm() {
    setWindowTitle(QStringLiteral("Connection Settings Dialog"));
    setFixedSize(333, 426);
    // The dialog never keeps the program running on its own: the console window does.
    setAttribute(Qt::WA_QuitOnClose, false);

    Label1 = Named<QLabel>(this, "Label1");
    Label1->setText(QStringLiteral("Host"));
    Host = Named<QLineEdit>(this, "Host");
    Label2 = Named<QLabel>(this, "Label2");
    Label2->setText(QStringLiteral("Username"));
    Username = Named<QLineEdit>(this, "Username");
    Label3 = Named<QLabel>(this, "Label3");
    Label3->setText(QStringLiteral("Password:"));
    Password = Named<QLineEdit>(this, "Password");
    Password->setEchoMode(QLineEdit::Password);
    ConnectVM = Named<QCheckBox>(this, "ConnectVM");
    ConnectVM->setText(QStringLiteral("Connect to VM"));
    Label4 = Named<QLabel>(this, "Label4");
    Label4->setText(QStringLiteral("VM Name"));
    VMName = Named<QLineEdit>(this, "VMName");
    auto* list = Named<TMachineList>(this, "SelVM");
    // Runs at each drop-down, but Button1Click connects again only when the boxes changed or the
    // host is not connected; otherwise it just refills the list.
    list->BeforePopup = [this] { Guarded([this] { Button1Click(); }); };
    SelVM = list;
    StartVM = Named<QCheckBox>(this, "StartVM");
    StartVM->setText(QStringLiteral("Start VM"));
    Label5 = Named<QLabel>(this, "Label5");
    Label5->setText(QStringLiteral("port:"));
    port = Named<QLineEdit>(this, "port");
    // Restricts typing to digits but sets no range: 99999 can be typed and reaches the console's
    // RDPPort as text.
    port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port));
    port->setText(QStringLiteral("2179"));
    FullScreen = Named<QCheckBox>(this, "FullScreen");
    FullScreen->setText(QStringLiteral("Full Screen"));
    PinBar = Named<QCheckBox>(this, "PinBar");
    PinBar->setText(QStringLiteral("Pin Conn. bar"));
    PinBar->setChecked(true);
    ShowConBar = Named<QCheckBox>(this, "ShowConBar");
    ShowConBar->setText(QStringLiteral("Show Conn. bar"));
    ShowConBar->setChecked(true);
    // The user never sees this box, yet the command line still sets it and UpdateCmdLine reads it.
    ShowConBar->hide();
    edSavedCred = Named<QPushButton>(this, "edSavedCred");
    edSavedCred->setText(QStringLiteral("Edit saved credentials"));
    // Without this the button would take over the Enter key from OK while it has the focus.
    edSavedCred->setAutoDefault(false);
    Label6 = Named<QLabel>(this, "Label6");
    Label6->setText(QStringLiteral("CMD line:"));
    cmdline = Named<QLineEdit>(this, "cmdline");
    cmdline->setReadOnly(true);
    OKBtn = Named<QPushButton>(this, "OKBtn");
    OKBtn->setText(QStringLiteral("OK"));
    OKBtn->setDefault(true);
    CancelBtn = Named<QPushButton>(this, "CancelBtn");
    CancelBtn->setText(QStringLiteral("Cancel"));
    CancelBtn->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    // Each row's last widget advances the counter, so a label and its box share one row; a new row
    // must keep to that pattern.
    int row = 0;
    grid->addWidget(Label1, row, 0);
    grid->addWidget(Host, row++, 1, 1, 2);
    grid->addWidget(Label2, row, 0);
    grid->addWidget(Username, row++, 1, 1, 2);
    grid->addWidget(Label3, row, 0);
    grid->addWidget(Password, row++, 1, 1, 2);
    grid->addWidget(edSavedCred, row++, 1, 1, 2);
    grid->addWidget(ConnectVM, row++, 0, 1, 3);
    grid->addWidget(Label4, row, 0);
    grid->addWidget(VMName, row++, 1, 1, 2);
    grid->addWidget(SelVM, row++, 1, 1, 2);
    grid->addWidget(StartVM, row++, 1, 1, 2);
    grid->addWidget(Label5, row, 0);
    grid->addWidget(port, row++, 1);
    grid->addWidget(FullScreen, row++, 0, 1, 3);
    grid->addWidget(PinBar, row++, 0, 1, 3);
    grid->addWidget(ShowConBar, row++, 0, 1, 3);
    grid->setRowStretch(row++, 1);
    grid->addWidget(Label6, row++, 0, 1, 3);
    grid->addWidget(cmdline, row++, 0, 1, 3);
    grid->addWidget(OKBtn, row, 1);
    grid->addWidget(CancelBtn, row, 2);

    // clicked reports a click but not setChecked, so code that ticks a box must call
    // ConnectVMClick or UpdateCmdLine itself.
    connect(ConnectVM, &QCheckBox::clicked, this, [this] { ConnectVMClick(); });
    connect(StartVM, &QCheckBox::clicked, this, [this] { ConnectVMClick(); });
    // textChanged is emitted for setText as well, so boxes filled by code refresh the preview
    // without a further call.
    for (QLineEdit* edit : {Host, Username, Password, VMName, port})
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateCmdLine(); });
    for (QCheckBox* box : {FullScreen, PinBar, ShowConBar})
        connect(box, &QCheckBox::clicked, this, [this] { UpdateCmdLine(); });
    // activated reports only the user's choice, so filling the list or resetting its index does
    // not select a machine.
    connect(SelVM, &QComboBox::activated, this, [this](int index) { Guarded([&] { SelVMChange(index); }); });
    connect(edSavedCred, &QPushButton::clicked, this, [this] { Guarded([this] { edSavedCredClick(); }); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { Guarded([this] { OKBtnClick(); }); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });

    // rect() starts at 0,0, so its centre is half the dialog's size. On a free area of 1920 by
    // 1080 at the origin, 959,539 less 166,212 puts the corner at 793,327.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool TConnectDlgf::FullScreenTicked() const {
    return FullScreen->isChecked();
}

void TConnectDlgf::SetFullScreenTicked(bool Value) {
    FullScreen->setChecked(Value);
    // Needed because setChecked does not emit the clicked signal that otherwise refreshes the
    // preview.
    UpdateCmdLine();
}

void TConnectDlgf::SetCredentialBoxes(const QString& User, const QString& APassword) {
    Username->setText(User);
    Password->setText(APassword);
}

void TConnectDlgf::ShowForConsole() {
    if (windowState() != Qt::WindowNoState) setWindowState(Qt::WindowNoState);
    // Changed only when missing, since setWindowFlag re-creates the native window and hides the
    // dialog. For the same reason it must come before show().
    if (!windowFlags().testFlag(Qt::WindowStaysOnTopHint)) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowOpacity(1.0);
    show();
    raise();
    activateWindow();
}

void TConnectDlgf::ConnectVMClick() {
    VMName->setEnabled(ConnectVM->isChecked());
    const bool machine = VMName->isEnabled();
    SelVM->setEnabled(machine);
    Label4->setEnabled(machine);
    StartVM->setEnabled(machine);
    // Only these two port numbers are exchanged, so any other port stays: ticking the machine box
    // turns 3389 into 2179 but leaves 5000 alone.
    if (port->text() == QLatin1String("3389") && machine)
        port->setText(QStringLiteral("2179"));
    else if (port->text() == QLatin1String("2179") && !machine)
        port->setText(QStringLiteral("3389"));
    UpdateCmdLine();
}

// Builds the preview from the boxes' present state. Options that stand at their defaults are left
// out, so the two connection bar items appear only when unticked, with the value 0.
void TConnectDlgf::UpdateCmdLine() {
    const auto item = [](const char* name, const QString& value) {
        return u' ' + QLatin1String(name) + QStringLiteral("=\"") + value + u'"';
    };
    QString line = QStringLiteral("Vexel");
    if (!Host->text().isEmpty()) line += item("Host", Host->text());
    if (!Username->text().isEmpty()) line += item("Username", Username->text());
    // The password itself is never shown.
    if (!Password->text().isEmpty()) line += item("Password", QStringLiteral("<<YOURPASS>>"));
    // The lower-case name still works on a real command line, where items are found without regard
    // to case.
    if (!port->text().isEmpty()) line += item("port", port->text());
    if (!VMName->text().isEmpty()) line += item("VMName", VMName->text());
    if (StartVM->isChecked() && !VMName->text().isEmpty()) line += item("StartVM", QStringLiteral("1"));
    if (FullScreen->isChecked()) line += item("FullScreen", QStringLiteral("1"));
    if (!PinBar->isChecked()) line += item("PinConnectionBar", QStringLiteral("0"));
    if (!ShowConBar->isChecked()) line += item("ShowConnectionBar", QStringLiteral("0"));
    cmdline->setText(line);
}

// Brings the manager's host item in line with the boxes, connects it if necessary and refills the
// machine list. The result tells whether the host is connected at the end.
bool TConnectDlgf::Button1Click() {
    // Events processed below can lead back here. Such a nested call starts nothing and reports the
    // host's present status.
    if (FInHostConnection || !FConsole) {
        const auto svr = Svr();
        return svr && svr->Status == ssConnected;
    }
    QPointer<TConnectDlgf> self(this);
    FInHostConnection = true;
    // Runs on every way out, exceptions included, so the dialog cannot stay disabled; it does
    // nothing if the dialog is gone.
    const auto done = qScopeGuard([self] {
        if (!self) return;
        self->FInHostConnection = false;
        self->setEnabled(true);
        ui::ProcessMessages();
    });
    // Keeps the user from changing boxes or pressing OK during the connection; processing messages
    // lets the disabled state show first.
    setEnabled(false);
    ui::ProcessMessages();
    if (!self || !FConsole) return false;

    TKessavar& k = *FConsole->Kessavar1;
    k.SetActive(true);
    // Taken once, so the comparison, the remembered values and the logon below all use the same
    // texts.
    const QString host = Host->text(), user = Username->text(), password = Password->text();
    std::shared_ptr<THyperVServerItem> svr = Svr();
    if (!svr || host != FSvrHost || user != FSvrUser || password != FSvrPassword) {
        // A fresh item for a changed host or changed credentials: an item connected before would
        // stay on the first host, and the list with it.
        std::vector<std::shared_ptr<THyperVServerItem>> gone;
        {
            std::scoped_lock lock(k.ModelLock);
            // Moves the items out of the collection, so that letting go of them can wait until the
            // lock is released.
            gone = k.HyperVServerCollection.TakeAll();
            // Their machines leave the model now: a poll may hold a host a moment longer, and its
            // machines would linger until it lets go.
            for (int i = k.VirtualMachineCollection.Count() - 1; i >= 0; --i) {
                const auto owner = k.VirtualMachineCollection.Items(i)->Host();
                // Machines whose host no longer exists are removed along with those of the hosts
                // just taken out.
                if (!owner || std::find(gone.begin(), gone.end(), owner) != gone.end())
                    k.VirtualMachineCollection.Delete(i);
            }
            svr = k.HyperVServerCollection.Add(false);
            // Set under the same lock as the Add, so nobody who holds the lock meets the new item
            // without its host name.
            svr->ServerNameOrIP = host;
        }
        gone.clear();  // outside the lock: each host waits for its thread
        // Remembered before the attempt: after a failure, another call with unchanged boxes
        // retries this item in the last branch instead of making a new one.
        FSvr = svr;
        FSvrHost = host;
        FSvrUser = user;
        FSvrPassword = password;
        const QString upper = rtl::UpperCase(host);
        if (upper == QLatin1String(".") || upper == QLatin1String("LOCALHOST") ||
            upper == rtl::UpperCase(k.GetFullQComputerName())) {
            // The local computer first with the current logon.
            svr->Connect(-1);
            if (!self || !FConsole) return false;
        }
        // For a remote host this is the first attempt; for the local computer it runs only when
        // the current logon did not connect.
        if (svr->Status != ssConnected) {
            {
                std::scoped_lock lock(k.ModelLock);
                svr->UserName = user;
                svr->Password = password;
                svr->Description.clear();
            }
            svr->Connect(-1);
            if (!self || !FConsole) return false;
        }
    } else if (svr->Status != ssConnected) {
        svr->Connect(-1);
        if (!self || !FConsole) return false;
    }

    // A host not reached lists nothing: never the machines of an item given up.
    const bool connected = svr->Status == ssConnected;
    FillMachineList(connected ? svr : nullptr);
    if (!connected) ui::ShowMessage(QStringLiteral("Failed to connect to Host!"));
    return connected;
}

// Collects the machines of one host under the lock, then sorts and shows them without it. A null
// server just empties the list. Row i of SelVM and FListed[i] must stay the same machine, because
// SelVMChange finds the machine by its row.
void TConnectDlgf::FillMachineList(const std::shared_ptr<THyperVServerItem>& AServer) {
    struct Entry {
        QString Name;
        std::shared_ptr<TVirtualMachineItem> Machine;
    };
    std::vector<Entry> entries;
    if (AServer) {
        TKessavar& k = *FConsole->Kessavar1;
        std::scoped_lock lock(k.ModelLock);
        for (int i = 0; i < k.VirtualMachineCollection.Count(); ++i) {
            const auto vm = k.VirtualMachineCollection.Items(i);
            if (vm->Host() == AServer) entries.push_back({vm->ElementName, vm});
        }
    }
    // A stable sort keeps machines with equal names in the order of the collection.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return rtl::AnsiCompareText(a.Name, b.Name) < 0; });
    // No signals leave the list while it is rebuilt; afterwards the former blocking state returns,
    // which need not have been off.
    const bool blocked = SelVM->blockSignals(true);
    SelVM->clear();
    FListed.clear();
    for (const Entry& e : entries) {
        SelVM->addItem(e.Name);
        FListed.push_back(e.Machine);
    }
    // A combo box makes the first item added to an empty list current; this leaves nothing chosen
    // until the user picks.
    SelVM->setCurrentIndex(-1);
    SelVM->blockSignals(blocked);
}

void TConnectDlgf::SelVMChange(int Index) {
    if (Index < 0 || Index >= static_cast<int>(FListed.size()) || !FConsole) return;
    // The list does not keep machines alive. One that has left the model since the list was filled
    // gives null here, and the pick is ignored.
    const auto vm = FListed[static_cast<std::size_t>(Index)].lock();
    if (!vm) return;
    QString id;
    {
        std::scoped_lock lock(FConsole->Kessavar1->ModelLock);
        id = vm->Name;
    }
    VMName->setText(id);
    FConsole->CurrentMachine = vm;
    SelectMachine(vm);
}

void TConnectDlgf::SelectMachine(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    TKessavar& k = *FConsole->Kessavar1;
    k.DeSelectAll();
    k.DOSelectMachine(AMachine);
}

void TConnectDlgf::edSavedCredClick() {
    if (!FConsole) return;
    // Saved under the host typed here: before the first OK the console has no host of its own.
    if (!Host->text().isEmpty()) FConsole->RDPHost = ConsoleAddress();
    // False keeps the credentials typed there from overriding the next Connect, which OK prepares
    // from this dialog's own boxes.
    FConsole->DoLogon(false);
}

// Resolves the host box to the address the client uses: quotes are removed before the alias test,
// so a quoted "." also becomes the full computer name. Callers must have checked FConsole, which
// is used here without a test.
QString TConnectDlgf::ConsoleAddress() const {
    const QString host = vexel::WithoutEnclosingQuotes(Host->text());
    if (vexel::IsLocalAlias(host)) return FConsole->Kessavar1->GetFullQComputerName();
    return host;
}

// A missing console counts as transparent, so a false result also guarantees that FConsole exists;
// closeEvent relies on this.
bool TConnectDlgf::ConsoleTransparent() const {
    return !FConsole || FConsole->windowOpacity() <= 0.0;
}

// Applies the dialog in a fixed order: hide it, hand the boxes to the transparent console, start
// the machine or connect, then set frame, size and caption and make the window opaque. A failed
// connection still ends with the console shown.
void TConnectDlgf::OKBtnClick() {
    // Events run during the connection, so a second OK could arrive; it is dropped until the first
    // has returned.
    if (FInOK || !FConsole) return;
    QPointer<TConnectDlgf> self(this);
    FInOK = true;
    const auto done = qScopeGuard([self] {
        if (!self) return;
        self->FInOK = false;
        if (self->FConsole) {
            self->FConsole->raise();
            self->FConsole->activateWindow();
        }
        ui::ProcessMessages();
    });
    const auto gone = [&] { return !self || !FConsole; };

    if (isVisible()) hide();
    ui::ProcessMessages();
    if (gone()) return;

    TrdpnForm& console = *FConsole;
    console.RDPHost = ConsoleAddress();
    // Made transparent before it is shown, so the user does not see the window until the
    // connection attempt is over, while the attempt itself works on a shown window.
    console.setWindowOpacity(0.0);
    console.show();
    console.RDPUser = Username->text();
    console.RDPPassWord = Password->text();
    console.VMName = VMName->text();
    console.RDPPort = port->text();
    console.IsVirtualMachine = ConnectVM->isChecked();
    console.Button5->setVisible(ConnectVM->isChecked());
    console.PinConBar = PinBar->isChecked();

    bool connected = false;
    bool started = false;
    if (StartVM->isChecked() && ConnectVM->isChecked()) {
        // Its result is not needed: the lookup by id below decides whether there is a machine to
        // start.
        Button1Click();
        if (gone()) return;
        const QString id = VMName->text();
        std::shared_ptr<TVirtualMachineItem> vm;
        if (const auto svr = Svr()) {
            std::scoped_lock lock(console.Kessavar1->ModelLock);
            vm = console.Kessavar1->VirtualMachineCollection.ItemByName(svr, id);
        }
        // Assigned even when nothing was found, so the console's machine menu cannot go on acting
        // on an earlier machine.
        console.CurrentMachine = vm;
        if (vm) {
            // The start connects the console itself once the host took it: a second connection
            // here would end that client again.
            started = console.StartVMExecute();
            if (gone()) return;
            connected = started;
        } else {
            ui::ShowMessage(QStringLiteral("Failed to find VM ") + id);
        }
    }
    // Reached without a requested start, and also when the machine was not found or StartVMExecute
    // embedded no window.
    if (!started) {
        connected = console.Connect();
        if (gone()) return;
    }

    // The client's window may already be embedded by now, so the frame must change without
    // re-creating the console's native window.
    SetWindowFlagInPlace(&console, Qt::FramelessWindowHint, FullScreen->isChecked());
    if (FullScreen->isChecked())
        console.showMaximized();
    else
        console.showNormal();
    if (!FormCaption.isEmpty()) console.setWindowTitle(FormCaption);
    console.setWindowOpacity(1.0);

    // Only a connection of this OK that embedded a window proves the credentials: one that just
    // failed would save its password over a working one.
    if (connected && (console.RDPUser != FArgUser || console.RDPPassWord != FArgPassword))
        console.SaveUserAndPass();
}

// While the console is transparent there is no window to return to, so Cancel ends the program;
// otherwise it only puts the dialog away.
void TConnectDlgf::CancelBtnClick() {
    if (ConsoleTransparent()) {
        if (OnEndProgram) OnEndProgram();
        return;
    }
    hide();
}

// The Escape key arrives here and must follow the same rule as the Cancel button.
void TConnectDlgf::reject() {
    CancelBtnClick();
}

void TConnectDlgf::closeEvent(QCloseEvent* Event) {
    Event->accept();
    // Unlike Cancel, closing the dialog also ends the program when the console is opaque but
    // hidden.
    if (ConsoleTransparent() || !FConsole->isVisible()) {
        if (OnEndProgram) OnEndProgram();
    }
}

void TConnectDlgf::hideEvent(QHideEvent* Event) {
    setWindowOpacity(1.0);
    TConnectionDialog::hideEvent(Event);
}
