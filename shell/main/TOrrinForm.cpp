// The outer window.
#include "shell/main/TOrrinForm.h"

#include "shell/main/CommandLine.h"
#include "shell/main/ImageList1.h"
#include "shell/main/TSplashForm.h"
#include "shell/main/TorrinMainF.h"
#include "shell/main/TreeRules.h"
#include "shell/main/Version.h"
#include "shell/settings/SettingsFileChoice.h"

#include "platform/local/DesktopEntries.h"
#include "platform/local/LocalTools.h"
#include "platform/rtl/Text.h"
#include "platform/ui/Sync.h"
#include "platform/ui/UiService.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

// Set by the constructor; as a QPointer it turns null by itself when the window is destroyed.
QPointer<TOrrinForm> OrrinForm;

namespace {

QAction* Item(QMenu* menu, const char* name, const QString& caption) {
    auto* a = menu->addAction(caption);
    a->setObjectName(QLatin1StringView(name));
    return a;
}

// The tool of each button of the tool panel, left to right; the last one opens SettingsPop.
constexpr local::Tool kButtonTools[7] = {local::Tool::PowerShell, local::Tool::Regedit, local::Tool::Notepad,
                                         local::Tool::Cmd,        local::Tool::Logoff,  local::Tool::MsInfo,
                                         local::Tool::TaskManager};
// One caption more than there are tools: index 7 is the Settings button, which has no entry in
// kButtonTools.
const char* const kButtonCaptions[8] = {"Powershell", "Regedit", "Notepad",     "CMD",
                                        "Logoff",     "MS Info", "Taskmanager", "Settings"};

QString Quoted(const QString& s) {
    return u'"' + s + u'"';
}

}  // namespace

// Adds copies of the source's menu entries to the destination menu with the same object name; the
// captions play no part in the match. A menu that is empty on either side, or has no counterpart,
// is passed over. Text, visibility and shortcut are taken over once, so a later change to an
// original entry does not reach its copy.
void MergeMainMenu(QMenuBar* Source, QMenuBar* Destination) {
    if (!Source || !Destination) return;
    // The copies belong to the destination's side, so they outlive the source bar and its view.
    QObject* owner = Destination->parent() ? Destination->parent() : Destination;
    for (QAction* top : Source->actions()) {
        QMenu* from = top->menu();
        if (!from || from->actions().isEmpty()) continue;
        for (QAction* dtop : Destination->actions()) {
            QMenu* to = dtop->menu();
            if (!to || to->actions().isEmpty() || to->objectName() != from->objectName()) continue;
            for (QAction* item : from->actions()) {
                auto* copy = new QAction(item->text(), owner);
                copy->setObjectName(item->objectName());
                copy->setVisible(item->isVisible());
                copy->setShortcut(item->shortcut());
                // The original can be deleted before its copy, as when CloseSteps deletes the main
                // view. The guarded pointer is null by then and the copy does nothing.
                QPointer<QAction> original(item);
                QObject::connect(copy, &QAction::triggered, copy, [original] {
                    if (original) original->trigger();
                });
                to->addAction(copy);
            }
        }
    }
}

TOrrinForm::TOrrinForm(const QStringList& Arguments, QWidget* AOwner) : QMainWindow(AOwner) {
    setObjectName(QStringLiteral("OrrinForm"));
    // Set before anything else is built, so code that runs during the rest of the construction,
    // the main view's included, already finds the window here.
    OrrinForm = this;
    resize(884, 562);

    HVTabsheetControl = new QTabWidget(this);
    HVTabsheetControl->setObjectName(QStringLiteral("HVTabsheetControl"));
    QFont bold = HVTabsheetControl->tabBar()->font();
    bold.setBold(true);
    HVTabsheetControl->tabBar()->setFont(bold);
    HVTabSheet = new QWidget(HVTabsheetControl);
    HVTabSheet->setObjectName(QStringLiteral("HVTabSheet"));
    // This page stays at index 0. Timer1Timer and CloseSteps stop their loops at index 1 and rely
    // on that to leave the main view's page alone.
    HVTabsheetControl->addTab(HVTabSheet, shell::ImageListIcon(shell::imgManagement),
                              QStringLiteral("Management"));

    StartPanel = new QWidget(this);
    StartPanel->setObjectName(QStringLiteral("StartPanel"));
    StartPanel->setFixedHeight(38);
    auto* tools = new QHBoxLayout(StartPanel);
    tools->setContentsMargins(4, 2, 4, 2);
    JvStartMenuButton1 = new QToolButton(StartPanel);
    JvStartMenuButton1->setObjectName(QStringLiteral("JvStartMenuButton1"));
    JvStartMenuButton1->setText(QStringLiteral("Start"));
    connect(JvStartMenuButton1, &QToolButton::clicked, this, &TOrrinForm::JvStartMenuButton1Click);
    tools->addWidget(JvStartMenuButton1);
    for (int i = 0; i < 8; ++i) {
        SpeedButtons[i] = new QToolButton(StartPanel);
        SpeedButtons[i]->setObjectName(QStringLiteral("SpeedButton%1").arg(i + 1));
        SpeedButtons[i]->setText(QString::fromLatin1(kButtonCaptions[i]));
        // The index is captured by value, since the loop variable is gone by the time a button is
        // clicked.
        connect(SpeedButtons[i], &QToolButton::clicked, this, [this, i] { SpeedButtonClick(i); });
        tools->addWidget(SpeedButtons[i]);
    }
    tools->addStretch(1);
    StartPanel->hide();

    auto* central = new QWidget(this);
    auto* cl = new QVBoxLayout(central);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    cl->addWidget(HVTabsheetControl, 1);
    cl->addWidget(StartPanel);
    setCentralWidget(central);

    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    const int widths[3] = {300, 300, 100};
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setMinimumWidth(widths[i]);
        // Only the last panel has a stretch factor, so it takes the width that the other two leave
        // over.
        statusBar()->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
    }

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    Application1 = MainMenu1->addMenu(QStringLiteral("Application"));
    // MergeMainMenu finds its target menus by this object name; renaming it would lose the main
    // view's entries for this menu.
    Application1->setObjectName(QStringLiteral("Application1"));
    Donate1 = Item(Application1, "Donate1", QStringLiteral("Donate"));
    Checkforupdates1 = Item(Application1, "Checkforupdates1", QStringLiteral("Check for updates"));
    Homepage1 = Item(Application1, "Homepage1", QStringLiteral("Homepage"));
    About1 = Item(Application1, "About1", QStringLiteral("About"));
    Settings1 = MainMenu1->addMenu(QStringLiteral("Settings"));
    Settings1->setObjectName(QStringLiteral("Settings1"));
    ShowStartpanel1 = Item(Settings1, "ShowStartpanel1", QStringLiteral("Show Startpanel"));
    ShowStartpanel1->setCheckable(true);
    UseVexel1 = Item(Settings1, "UseVexel1", QStringLiteral("Use Vexel as default"));
    UseVexel1->setCheckable(true);
    StartVexelinTAB1 = Item(Settings1, "StartVexelinTAB1", QStringLiteral("Start Vexel in TAB"));
    StartVexelinTAB1->setCheckable(true);
    // Ticking from code does not emit triggered, which comes from a user's choice or a call of
    // trigger(), so setting this default does not run the handler that saves the settings.
    StartVexelinTAB1->setChecked(true);
    connect(Donate1, &QAction::triggered, this, &TOrrinForm::Donate1Click);
    connect(Checkforupdates1, &QAction::triggered, this, &TOrrinForm::Checkforupdates1Click);
    connect(Homepage1, &QAction::triggered, this, &TOrrinForm::Homepage1Click);
    connect(About1, &QAction::triggered, this, &TOrrinForm::About1Click);
    // The menu has no click of its own to handle; its tick is brought up to date each time it is
    // about to open.
    connect(Settings1, &QMenu::aboutToShow, this, &TOrrinForm::Settings1Click);
    connect(ShowStartpanel1, &QAction::triggered, this, &TOrrinForm::ShowStartpanel1Click);
    connect(UseVexel1, &QAction::triggered, this, &TOrrinForm::UseVexel1Click);
    connect(StartVexelinTAB1, &QAction::triggered, this, &TOrrinForm::StartVexelinTAB1Click);

    SettingsPop = new QMenu(this);
    SettingsPop->setObjectName(QStringLiteral("SettingsPop"));
    Regionalsettings1 = Item(SettingsPop, "Regionalsettings1", QStringLiteral("Regional settings"));
    // The doubled ampersand shows as one; a single one would mark a keyboard mnemonic.
    DateTime1 = Item(SettingsPop, "DateTime1", QStringLiteral("Date && Time"));
    SettingsPop->addSeparator();
    ISCSI1 = Item(SettingsPop, "ISCSI1", QStringLiteral("ISCSI"));
    connect(Regionalsettings1, &QAction::triggered, this, &TOrrinForm::Regionalsettings1Click);
    connect(DateTime1, &QAction::triggered, this, &TOrrinForm::DateTime1Click);
    connect(ISCSI1, &QAction::triggered, this, &TOrrinForm::ISCSI1Click);

    // Tools without a program on this desktop are not offered.
    for (int i = 0; i < 7; ++i) SpeedButtons[i]->setVisible(local::Available(kButtonTools[i]));
    Regionalsettings1->setVisible(local::Available(local::Tool::RegionalSettings));
    DateTime1->setVisible(local::Available(local::Tool::DateTime));
    ISCSI1->setVisible(local::Available(local::Tool::Iscsi));
    // Must follow the three lines above, whose results it reads. An action's isVisible() gives its
    // own flag, so it is already right here, while a widget's would be false until the window is
    // shown. With all three entries hidden the button would open an empty menu, so it goes too.
    SpeedButtons[7]->setVisible(Regionalsettings1->isVisible() || DateTime1->isVisible() ||
                                ISCSI1->isVisible());
    // The applications are read here just to see whether there are any; the click reads them
    // again, so the menu shows what is installed at that moment.
    JvStartMenuButton1->setVisible(!local::ReadApplications().empty());

    // An application-wide shortcut: the desktop's global hot keys belong to the desktop.
    JvApplicationHotKey1 = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert), this);
    JvApplicationHotKey1->setObjectName(QStringLiteral("JvApplicationHotKey1"));
    // With this context the shortcut also works while another window of the program is active.
    JvApplicationHotKey1->setContext(Qt::ApplicationShortcut);
    connect(JvApplicationHotKey1, &QShortcut::activated, this, &TOrrinForm::JvApplicationHotKey1HotKey);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TOrrinForm::Timer1Timer);
    Timer1->start();

    // Creation, step 1: the version from the splash.
    if (SplashForm) {
        Version = SplashForm->Version;
        setWindowTitle(QStringLiteral("Orlesk (Version: ") + Version + u')');
        StatusPanels[2]->setText(QStringLiteral("Installed Version: ") + Version + QStringLiteral(" (") +
                                 shell::FileVersion() + u')');
        StatusPanels[0]->clear();
    } else {
        setWindowTitle(QStringLiteral("Orlesk"));
    }

    // Step 2: the main view, docked into the first page.
    orrinMainF = new TorrinMainF(HVTabSheet, Arguments, this);
    auto* pl = new QVBoxLayout(HVTabSheet);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(orrinMainF);
    // Comes after this window's own menus are filled, because the merge passes over empty
    // destination menus, and after the main view is made, because its menu bar is the source.
    MergeMainMenu(orrinMainF->MainMenu1, MainMenu1);
    orrinMainF->show();

    // A settings file that cannot be read is left alone for this run; the user hears it once,
    // with where the copies to restore from are.
    const TJvAppXMLFileStorage& store = orrinMainF->SettingsXML;
    if (store.ReloadFailed()) {
        // The splash stays on top of everything: the box must not open hidden under it.
        if (SplashForm) SplashForm->hide();
        const QFileInfo file(store.FullFileName());
        // For a name such as "settings.xml" this gives "settings", and the message speaks of
        // "settings.~001~". A name whose only dot is the leading one has an empty base name, so
        // the whole file name is used instead.
        const QString copies = file.completeBaseName().isEmpty() ? file.fileName() : file.completeBaseName();
        // The arg() call applies to the last literal alone, so a percent sign in the store's own
        // error text is left as it is. Both values are filled in by one call, so a "%2" inside the
        // file name is not taken for a placeholder.
        ui::MessageDlg(
            QStringLiteral("Error: The settings file cannot be read.\n\n") + store.ReloadError() +
                QStringLiteral(
                    "\n\nIts history copies (%1.~001~ to %1.~005~) are beside it in %2. "
                    "The file is left as it is: nothing is written to it until the program is started again.")
                    .arg(copies, QDir::toNativeSeparators(file.absolutePath())),
            ui::mtError, ui::MsgDlgButtons::OK);
    }
}

TOrrinForm::~TOrrinForm() = default;

QString TOrrinForm::HomePage() {
    return QStringLiteral("https://orlesk.corvantis.example/");
}
QString TOrrinForm::DonationPage() {
    return QStringLiteral("https://orlesk.corvantis.example/donate");
}

void TOrrinForm::showEvent(QShowEvent* Event) {
    // A window can be shown again after being hidden, but the main view's first-show work and the
    // switches are meant for the first time.
    if (FFirstShow) {
        FFirstShow = false;
        if (orrinMainF) orrinMainF->FirstShow();
        // The switches wait for connections: they run from the event loop, once the window is up.
        QPointer<TOrrinForm> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->ProcessCommandLine();
        });
    }
    QMainWindow::showEvent(Event);
}

// Runs the command line's switches one after another, once per window. Connecting, selecting and
// message boxes can serve events while they wait, and the user may close the window meanwhile.
// That is why self and orrinMainF are tested again after such calls, before a member or the model
// is touched.
void TOrrinForm::ProcessCommandLine() {
    if (ArgsHasRun || !orrinMainF) return;
    ArgsHasRun = true;
    QPointer<TOrrinForm> self(this);
    bool connectSwitch = false;
    // This reference is reached through the main view, so it may be used only where the view has
    // just been found still there.
    TKessavar& k = *orrinMainF->Kessavar1;
    const std::vector<shell::TSwitch> switches = shell::ParseSwitches(k.InputArgsStr);

    auto findHost = [&k](const QString& name) {
        // The lock covers the lookup alone; the returned shared pointer keeps the host alive after
        // it is released.
        std::scoped_lock lock(k.ModelLock);
        return k.HyperVServerCollection.ItemByName(nullptr, name);
    };
    auto statusLine = [](const QString& name, const std::shared_ptr<THyperVServerItem>& host) {
        ShowSplashStatus(QStringLiteral("Host ") + Quoted(name) + QStringLiteral(" status=") +
                         QString::number(int(host->Status.load())));
    };
    auto failed = [](const QString& name) {
        ui::MessageDlg(QStringLiteral("Error: Failed to connect to host  ") + Quoted(name), ui::mtError,
                       ui::MsgDlgButtons::OK);
    };

    for (const shell::TSwitch& sw : switches) {
        if (!self || !orrinMainF) return;  // the window went away during a wait
        switch (sw.Kind) {
            case shell::TSwitchKind::Maximize:
                // Adds the maximized flag and keeps the other state flags as they are.
                setWindowState(windowState() | Qt::WindowMaximized);
                break;
            case shell::TSwitchKind::ConnectHost: {
                connectSwitch = true;
                if (SplashForm) SplashForm->HandOverToSwitches();
                ShowSplashStatus(QStringLiteral("Processing Switch CONNECTHOST..."));
                // value(0) gives an empty name for a switch without items, where an index would
                // run past the end of the list.
                const QString name = sw.Items.value(0);
                auto host = findHost(name);
                if (!host) {
                    ShowSplashStatus(QStringLiteral("Host ") + Quoted(name) +
                                     QStringLiteral(" not registered... Registering it now!"));
                    // Held while the host is added and filled in, so that code taking the same
                    // lock does not meet one without its name. The block ends before Connect, so
                    // the wait for the connection does not hold up the model.
                    std::scoped_lock lock(k.ModelLock);
                    host = k.HyperVServerCollection.Add(false);
                    host->Temporary = true;
                    host->Description = name;
                    host->ServerNameOrIP = name;
                }
                ShowSplashStatus(QStringLiteral("Connecting to host ") + Quoted(name));
                // Handed over before Connect, so that they are in place when the connection
                // starts.
                orrinMainF->UseCredentialsForThisRun(host, sw.Items);
                host->Connect(-1);
                if (!self || !orrinMainF) return;
                statusLine(name, host);
                if (host->Status != ssConnected) failed(name);
                if (!self || !orrinMainF) return;
                // A host whose connection failed shows its row and error too.
                orrinMainF->RefreshTree();
                orrinMainF->SetCServer(host);
                break;
            }
            case shell::TSwitchKind::ConnectVM: {
                connectSwitch = true;
                if (SplashForm) SplashForm->HandOverToSwitches();
                const QString name = sw.Items.value(0);
                // Unlike CONNECTHOST, this switch does not register an unknown host. It reports
                // the failure, hands a null host to SetCServer and, if a machine was named, ends
                // with the message that the machine was not found.
                auto host = findHost(name);
                ShowSplashStatus(QStringLiteral("Connecting to host ") + Quoted(name));
                if (host) {
                    // An automatic connection still reading the host's machines is waited for.
                    if (host->Status != ssConnected || host->ConnectionRunning()) host->Connect(-1);
                    if (!self || !orrinMainF) return;
                    statusLine(name, host);
                }
                if (!host || host->Status != ssConnected) failed(name);
                if (!self || !orrinMainF) return;
                orrinMainF->SetCServer(host);
                if (sw.Items.size() < 2) {
                    // A switch without a machine says so and the remaining switches still run.
                    ui::MessageDlg(QStringLiteral("Error: CONNECTVM( names no VM for host ") + Quoted(name),
                                   ui::mtError, ui::MsgDlgButtons::OK);
                    break;
                }
                const QString vmName = sw.Items[1];
                std::shared_ptr<TVirtualMachineItem> vm;
                {
                    std::scoped_lock lock(k.ModelLock);
                    // Stops at the first match. The host is compared as well as the name, because
                    // machines on different hosts may share a name. The lock is released before
                    // SetCMachine, which may wait.
                    for (int i = 0; i < k.VirtualMachineCollection.Count() && !vm; ++i) {
                        auto m = k.VirtualMachineCollection.Items(i);
                        if (host && m->Host() == host && rtl::SameText(m->ElementName, vmName)) vm = m;
                    }
                }
                if (vm) {
                    orrinMainF->SetCMachine(vm);
                    if (!self || !orrinMainF) return;  // the selection waited on the host, serving events
                    orrinMainF->ConnectRDP(vm, shell::FullScreenRequested(sw.Items));
                    if (!self || !orrinMainF) return;  // so did the console's connection
                } else {
                    ui::MessageDlg(QStringLiteral("Error: Failed to find a VM named ") + Quoted(vmName) +
                                       QStringLiteral(" on host ") + Quoted(name),
                                   ui::mtError, ui::MsgDlgButtons::OK);
                }
                break;
            }
        }
    }
    // Without a connect switch the splash is left to itself. After one it is closed here, unless
    // its own timer is still running.
    if (SplashForm && connectSwitch && !SplashForm->Timer1->isActive()) SplashForm->close();
}

void TOrrinForm::Donate1Click() {
    ui::ShowMessage(
        QStringLiteral("Orlesk is free. If it saves you time, please support its development with a "
                       "donation of any amount at ") +
        DonationPage() + QStringLiteral(". Thank you!"));
    local::OpenUrl(DonationPage());
}

void TOrrinForm::Checkforupdates1Click() {
    const QString updater = QDir(settings::ProgramFolder()).filePath(QStringLiteral("Stellwick-update"));
    // False for a missing file as well as for one that may not be run; both lead to the message
    // with the home page.
    if (QFileInfo(updater).isExecutable()) {
        ui::ShowMessage(
            QStringLiteral("This application will now close and the updator will search for updates."));
        local::CurrentLauncher()->Start(updater, {});
        // Goes the ordinary way through closeEvent, so the servers and settings are saved before
        // the program ends.
        close();
        return;
    }
    ui::ShowMessage(QStringLiteral("Can not find \"Stellwick-update\"! Please visit ") + HomePage() + u'.');
}

void TOrrinForm::Homepage1Click() {
    local::OpenUrl(HomePage());
}

void TOrrinForm::About1Click() {
    if (SplashForm) SplashForm->ShowAbout();
}

void TOrrinForm::Settings1Click() {
    // isHidden() tells whether the panel itself was hidden; isVisible() would also be false while
    // the window around it is not showing.
    ShowStartpanel1->setChecked(!StartPanel->isHidden());
}

void TOrrinForm::ShowStartpanel1Click() {
    // The item's tick before it was chosen decides; the menu's own toggle is undone first.
    const bool wasTicked = !ShowStartpanel1->isChecked();
    // Qt has already toggled the item when this runs. Starting from an unticked item, isChecked()
    // is now true, wasTicked is false and the panel is shown.
    StartPanel->setVisible(!wasTicked);
    ShowStartpanel1->setChecked(!StartPanel->isHidden());
}

void TOrrinForm::UseVexel1Click() {
    if (orrinMainF) orrinMainF->SaveSettings();
}

void TOrrinForm::StartVexelinTAB1Click() {
    if (orrinMainF) orrinMainF->SaveSettings();
}

// Builds the menu anew at each click, with one submenu per category, and blocks in exec until it
// closes. The menu lives on the stack, so its submenus and actions go with it on return.
void TOrrinForm::JvStartMenuButton1Click() {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("StartMenu"));
    std::map<QString, QMenu*> groups;
    for (const local::DesktopEntry& e : local::ReadApplications()) {
        // A reference to the map's slot: a new category yields a null pointer, which the next line
        // replaces with the submenu it makes. The submenus therefore stand in the order in which
        // their categories first turn up, not in the map's order.
        QMenu*& group = groups[e.Category];
        if (!group) group = menu.addMenu(e.Category);
        QAction* a = group->addAction(e.Name);
        // A copy for the handler, which runs inside exec, after the loop's list of entries has
        // been destroyed.
        const QString exec = e.Exec;
        connect(a, &QAction::triggered, this, [exec] {
            const local::LaunchCall c = local::ExecCommand(exec);
            if (!c.Program.isEmpty()) local::CurrentLauncher()->Start(c.Program, c.Arguments);
        });
    }
    menu.exec(JvStartMenuButton1->mapToGlobal(QPoint(0, 0)));
}

void TOrrinForm::SpeedButtonClick(int Index) {
    // Has to come before the lookup below: kButtonTools holds indexes 0 to 6, and 7 would read
    // past its end.
    if (Index == 7) {
        SettingsPop->popup(QCursor::pos());
        return;
    }
    const local::Tool tool = kButtonTools[Index];
    // The tool is compared first, so the other buttons start their tools without a question.
    if (tool == local::Tool::Logoff &&
        ui::MessageDlg(QStringLiteral("Log off?"), ui::mtConfirmation, ui::MsgDlgButtons::YesNo) != ui::mrYes)
        return;
    local::StartTool(tool);
}

void TOrrinForm::Regionalsettings1Click() {
    local::StartTool(local::Tool::RegionalSettings);
}
void TOrrinForm::DateTime1Click() {
    local::StartTool(local::Tool::DateTime);
}
void TOrrinForm::ISCSI1Click() {
    local::StartTool(local::Tool::Iscsi);
}

// Moves the keyboard focus to the first control of the current page that can take it; if there is
// none, the focus stays where it was.
void TOrrinForm::JvApplicationHotKey1HotKey() {
    QWidget* page = HVTabsheetControl->currentWidget();
    if (!page) return;
    // The search goes through all levels below the page, so it also meets controls inside hidden
    // containers; the visibility test passes those over.
    for (QWidget* w : page->findChildren<QWidget*>())
        if (w->focusPolicy() != Qt::NoFocus && w->isVisible() && w->isEnabled()) {
            w->setFocus(Qt::ShortcutFocusReason);
            return;
        }
}

// Removes the tabs after the first whose page has lost its content. Running from the last to the
// first keeps the indexes still to be visited unchanged when a tab goes.
void TOrrinForm::Timer1Timer() {
    for (int i = HVTabsheetControl->count() - 1; i >= 1; --i) {
        QWidget* page = HVTabsheetControl->widget(i);
        const bool empty = page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
        // A positive Tag keeps an empty page open. A page without the property reads as 0 and
        // counts as removable.
        if (empty && page->property("Tag").toInt() <= 0) {
            HVTabsheetControl->removeTab(i);
            // removeTab takes the page out of the control but does not delete it.
            delete page;
        }
    }
}

// Takes the window's contents down in a fixed order: the timer, the console tabs, saving, the
// workers, the main view, then the other windows. FClosed lets this happen once, even if a further
// close event arrives.
void TOrrinForm::CloseSteps() {
    if (FClosed) return;
    FClosed = true;
    // Stopped first, so that it cannot remove and delete pages while the loop below does the same.
    Timer1->stop();
    // Console tabs, from the last to the first.
    for (int i = HVTabsheetControl->count() - 1; i >= 1; --i) {
        // Each page has its own try, so an exception from one does not keep the remaining tabs or
        // the saving below from their turn.
        try {
            QWidget* page = HVTabsheetControl->widget(i);
            HVTabsheetControl->removeTab(i);
            delete page;
        } catch (...) {
        }
    }
    if (orrinMainF) {
        try {
            // Saving needs the main view and its settings store, so it comes before the shutdown
            // and the deletion below.
            orrinMainF->SaveServers();
            orrinMainF->SaveSettings();
            orrinMainF->SettingsXML.Flush();
        } catch (...) {
        }
        // From here on no worker hands anything to the UI thread: the manager's threads end.
        ui::BeginShutdown();
        delete orrinMainF;
        // Other code of this window tests the pointer to learn whether the view is still there,
        // for instance a switch that resumes after a wait.
        orrinMainF = nullptr;
    }
    const QList<QWidget*> others = QApplication::topLevelWidgets();
    for (qsizetype i = others.size() - 1; i >= 0; --i) {
        QWidget* w = others[i];
        // A window with a parent is left to that parent, which deletes its children itself.
        if (w == this || w->parent()) continue;
        try {
            // Deferred to the event loop, because one of these windows may still have a function
            // running further up the stack.
            w->deleteLater();
        } catch (...) {
        }
    }
}

void TOrrinForm::closeEvent(QCloseEvent* Event) {
    // A selection waiting on its host runs an event loop with the main view and its tree on the
    // stack: the wait is ended, and the window closes once it has returned.
    if (orrinMainF && orrinMainF->WaitingOnAHost()) {
        orrinMainF->EndWaits();
        Event->ignore();
        // close() brings a new close event, so the test above is repeated about every 20 ms until
        // the wait has ended. With this window as the context, the timer's call is dropped if the
        // window is destroyed first.
        QTimer::singleShot(20, this, [this] { close(); });
        return;
    }
    CloseSteps();
    QMainWindow::closeEvent(Event);
}
