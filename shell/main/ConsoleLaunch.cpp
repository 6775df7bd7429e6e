// Opening consoles from the main view: the way (docked console tab or Vexel), the hand-over of
// host, credentials, port and machine id, the host's desktop.
//
// The machine and its host are held strongly for the call; every wait (the console's connection,
// a message box) serves events, so the tab page, the form and the view are looked at again after
// it.
#include "shell/main/CommandSupport.h"
#include "shell/main/ImageList1.h"
#include "shell/main/TOrrinForm.h"
#include "shell/main/TorrinMainF.h"

#include "console/TrdpnForm.h"
#include "console/VexelLaunch.h"
#include "platform/local/Launcher.h"
#include "platform/rtl/Text.h"
#include "platform/ui/Sync.h"
#include "platform/ui/UiService.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The in-process console is not part of this program: a request for it takes the external way.
constexpr bool InProcessConsoleAvailable = false;

constexpr int ConsolePicture = 22;
constexpr int DefaultConsolePort = 2179;

// What a console of one machine is handed, copied from the model under its lock.
struct TConsoleTarget {
    QString Address, User, Password, Port;
    QString MachineId, DisplayName;
};

bool IsLocalAlias(const QString& Name) {
    const QString upper = Name.toUpper();
    return upper.isEmpty() || upper == QLatin1String(".") || upper == QLatin1String("LOCALHOST");
}

// A port text as the console's number: none, or one outside 1-65535, is the machine console's.
int ConsolePort(const QString& Text) {
    bool ok = false;
    const int port = Text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : DefaultConsolePort;
}

// Completes the host's RDP fields (they stay in the host item for later consoles) and copies what
// the console needs. False when the machine has no host any more.
bool CompleteTarget(TKessavar& Manager, const std::shared_ptr<TVirtualMachineItem>& AMachine,
                    TConsoleTarget& Out) {
    QString name;
    {
        std::scoped_lock lock(Manager.ModelLock);
        const auto host = AMachine->Host();
        if (!host) return false;
        name = host->ServerNameOrIP;
    }
    // Read outside the lock: the local names come from the computer, not the model.
    const QString address = IsLocalAlias(name) ? Manager.GetFullQComputerName() : name;
    std::scoped_lock lock(Manager.ModelLock);
    const auto host = AMachine->Host();
    if (!host) return false;
    host->RDPServerNameOrIP = address;
    if (host->RDPUserName.isEmpty()) host->RDPUserName = host->UserName;
    if (host->RDPPassword.isEmpty()) host->RDPPassword = host->Password;
    Out.Address = host->RDPServerNameOrIP;
    Out.User = host->RDPUserName;
    Out.Password = host->RDPPassword;
    Out.Port = host->RDPPort;
    Out.MachineId = AMachine->Name;
    Out.DisplayName = AMachine->ElementName;
    return true;
}

// Shift as the keyboard stands while the request is handled.
bool ShiftHeld() {
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

// Hands a double-click on the watched control to a step; the event goes on as it came.
class TDoubleClickHook : public QObject {
public:
    TDoubleClickHook(QObject* Watched, std::function<void()> Step)
        : QObject(Watched), FStep(std::move(Step)) {
        Watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::MouseButtonDblClick) FStep();
        return false;
    }

private:
    std::function<void()> FStep;
};

}  // namespace

void TorrinMainF::ConnectRDP(const std::shared_ptr<TVirtualMachineItem>& AMachine, bool FullScreen) {
    // Only the in-process console applies full screen; the docked and the separate-program
    // consoles ignore it.
    (void)FullScreen;
    const std::shared_ptr<TVirtualMachineItem> vm = AMachine;
    if (!vm) return;
    QPointer<TorrinMainF> self(this);

    TConsoleTarget target;
    if (!CompleteTarget(*Kessavar1, vm, target)) return;

    const bool useVexel = FOuter && FOuter->UseVexel1->isChecked();
    bool external = useVexel != ShiftHeld();
    if (!external && !InProcessConsoleAvailable) external = true;
    if (!external) return;

    if (FOuter && FOuter->StartVexelinTAB1->isChecked()) {
        QTabWidget* tabs = FOuter->HVTabsheetControl;
        // Tag 1 keeps the outer window's sweep of empty console pages away until the console is in.
        QPointer<QWidget> page = new QWidget;
        page->setProperty("Tag", 1);
        const int index = tabs->addTab(page, shell::ImageListIcon(ConsolePicture), target.DisplayName);
        tabs->setCurrentIndex(index);

        QPointer<TrdpnForm> form = new TrdpnForm(FOuter, Kessavar1->InputArgsStr);
        form->DockeMode = true;
        form->setWindowTitle(target.DisplayName);
        form->RDPHost = target.Address;
        form->RDPPort = QString::number(ConsolePort(target.Port));
        form->VMName = target.MachineId;
        if (!target.User.isEmpty()) form->RDPUser = target.User;
        if (!target.Password.isEmpty()) form->RDPPassWord = target.Password;
        form->CurrentMachine = vm;
        form->IsVirtualMachine = true;

        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        form->setParent(page);
        layout->addWidget(form);
        form->show();
        form->Connect();
        // The connection served events: the user may have closed the console or the program.
        if (page) page->setProperty("Tag", 0);
    } else {
        console::StartVexel({{QStringLiteral("Host"), target.Address},
                             {QStringLiteral("Username"), target.User},
                             {QStringLiteral("Password"), target.Password},
                             {QStringLiteral("VMName"), target.MachineId}},
                            true);
    }
    if (self) ui::ProcessMessages();
}

void TorrinMainF::ConnectClick() {
    const TMainTreeNode* node = shell::SelectedNode(*this);
    if (!node) return;
    if (node->Kind == TMainTreeNode::nkMachine) {
        ConnectRDP(CurrentMachine(), false);
        return;
    }
    const auto host = node->Host();
    if (!host) return;
    // The host's desktop, with its management name and credentials: Vexel resolves a local alias
    // and connects to the desktop's own port.
    QList<console::TVexelItem> items;
    {
        std::scoped_lock lock(Kessavar1->ModelLock);
        items = {{QStringLiteral("Host"), host->ServerNameOrIP},
                 {QStringLiteral("Username"), host->UserName},
                 {QStringLiteral("Password"), host->Password}};
    }
    QString password;
    const QStringList arguments = console::VexelArguments(items, &password);
    if (!console::PasswordFitsOneLine(password)) {
        ui::MessageDlg(console::PasswordRefusedText(), ui::mtError, ui::MsgDlgButtons::OK);
        return;
    }
    RunCommandLine(console::VexelPath(), arguments,
                   password.isEmpty() ? QByteArray() : password.toUtf8() + '\n');
}

void TorrinMainF::RunCommandLine(const QString& Program, const QStringList& Arguments,
                                 const QByteArray& Input) {
    const auto launcher = local::CurrentLauncher();
    if (Input.isEmpty())
        launcher->Start(Program, Arguments);
    else
        launcher->StartWithInput(Program, Arguments, Input);
}

void TorrinMainF::MainTreeDblClick() {
    const auto vm = CurrentMachine();
    if (vm && vm->Data) ConnectRDP(vm, false);
}

void TorrinMainF::Image1DblClick() {
    ConnectRDP(CurrentMachine(), false);
}

void TorrinMainF::WireConsoles() {
    connect(MainTree, &QTreeWidget::itemDoubleClicked, this,
            [this] { Guard(nullptr, [&] { MainTreeDblClick(); }); });
    new TDoubleClickHook(Image1, [this] { Guard("Command", [&] { Image1DblClick(); }); });
}
