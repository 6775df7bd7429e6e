// The main view's commands: the action list and the tree's popup menu, their captions, shortcuts
// and pictures, and their wiring to the handlers. Which entries a node offers is decided each time
// the menu opens (PopupMenu.cpp).
#include "shell/main/ImageList1.h"
#include "shell/main/TorrinMainF.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QTreeWidget>

using namespace shell;

namespace {

QAction* MakeAction(QObject* list, QWidget* form, const char* name, const QString& caption,
                    const QString& category, const QKeySequence& shortcut, int image) {
    auto* a = new QAction(caption, list);
    a->setObjectName(QLatin1StringView(name));
    if (!category.isEmpty()) a->setProperty("Category", category);
    if (image >= 0) a->setIcon(ImageListIcon(image));
    if (!shortcut.isEmpty()) {
        a->setShortcut(shortcut);
        // Anywhere in the main view, not only in the open menu.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        form->addAction(a);
    }
    return a;
}

// A menu entry of its own for the action: in Qt a hidden action loses its shortcut, and the
// popup hides entries, never the actions behind them. The entry shows the action's shortcut but
// answers it only while the menu itself has the focus, so the two never compete.
QAction* LinkedEntry(QMenu* menu, const char* name, QAction* action) {
    auto* e = new QAction(action->icon(), action->text(), menu);
    e->setObjectName(QLatin1StringView(name));
    e->setShortcut(action->shortcut());
    e->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(e, &QAction::triggered, action, [action] {
        if (action->isEnabled()) action->trigger();
    });
    menu->addAction(e);
    return e;
}

QAction* Entry(QMenu* menu, const char* name, const QString& caption, int image = -1) {
    auto* e = new QAction(caption, menu);
    e->setObjectName(QLatin1StringView(name));
    if (image >= 0) e->setIcon(ImageListIcon(image));
    menu->addAction(e);
    return e;
}

QAction* Separator(QMenu* menu, const char* name) {
    QAction* s = menu->addSeparator();
    s->setObjectName(QLatin1StringView(name));
    return s;
}

QMenu* SubMenu(QMenu* menu, const char* name, const QString& caption, int image = -1) {
    auto* m = new QMenu(caption, menu);
    m->setObjectName(QLatin1StringView(name));
    m->menuAction()->setObjectName(QLatin1StringView(name));
    if (image >= 0) m->setIcon(ImageListIcon(image));
    menu->addMenu(m);
    return m;
}

}  // namespace

void TorrinMainF::BuildActions() {
    ActionList1 = new QObject(this);
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    QObject* l = ActionList1;
    const QString vm = QStringLiteral("VM");
    const QKeySequence none;
    StartVM = MakeAction(l, this, "StartVM", QStringLiteral("Start VM"), vm, none, 1);
    ShutdownOS = MakeAction(l, this, "ShutdownOS", QStringLiteral("Shutdown OS"), vm, none, 5);
    PowerOFffVM = MakeAction(l, this, "PowerOFffVM", QStringLiteral("Power OFF VM"), vm, none, 5);
    PauseVM = MakeAction(l, this, "PauseVM", QStringLiteral("Pause VM"), vm, none, 0);
    SuspendVM = MakeAction(l, this, "SuspendVM", QStringLiteral("Suspend VM"), vm, none, 28);
    RebootVM = MakeAction(l, this, "RebootVM", QStringLiteral("Reboot VM"), vm, none, 8);
    ResetVM = MakeAction(l, this, "ResetVM", QStringLiteral("Reset VM"), vm, none, 2);
    Search =
        MakeAction(l, this, "Search", QStringLiteral("Search"), {}, QKeySequence(Qt::CTRL | Qt::Key_F), 26);
    Connecta = MakeAction(l, this, "Connecta", QStringLiteral("Connect"), {},
                          QKeySequence(Qt::CTRL | Qt::Key_R), 22);
    Settings = MakeAction(l, this, "Settings", QStringLiteral("Settings..."), {},
                          QKeySequence(Qt::CTRL | Qt::Key_S), 23);
    refreshAct =
        MakeAction(l, this, "refreshAct", QStringLiteral("refreshAct"), {}, QKeySequence(Qt::Key_F5), 32);
    LiveMigrate = MakeAction(l, this, "LiveMigrate", QStringLiteral("Live Migrate"), vm, none, -1);
    Quickmigrate = MakeAction(l, this, "Quickmigrate", QStringLiteral("Quick Migrate"), vm, none, -1);
    bringOnline = MakeAction(l, this, "bringOnline", QStringLiteral("Bring Online"), vm, none, 42);
    BringOffline = MakeAction(l, this, "BringOffline", QStringLiteral("Bring Offline"), vm, none, 43);
    DelCLSRes = MakeAction(l, this, "DelCLSRes", QStringLiteral("Remove From Cluster"), vm, none, -1);
    AddToCls = MakeAction(l, this, "AddToCls", QStringLiteral("Add To Cluster"), vm, none, -1);
    EnableReplication =
        MakeAction(l, this, "EnableReplication", QStringLiteral("Enable Replication"), vm, none, -1);
    RemReplication =
        MakeAction(l, this, "RemReplication", QStringLiteral("Remove Replication"), vm, none, -1);
    SuspenVMreplication =
        MakeAction(l, this, "SuspenVMreplication", QStringLiteral("Pause Replication"), vm, none, -1);
    ResumeVMReplication =
        MakeAction(l, this, "ResumeVMReplication", QStringLiteral("Resume Replication"), vm, none, -1);
    StartVMInitialreplication = MakeAction(l, this, "StartVMInitialreplication",
                                           QStringLiteral("Start Initial Replication"), vm, none, -1);
    StartVMfailOver = MakeAction(l, this, "StartVMfailOver", QStringLiteral("Failover"), vm, none, -1);
    PlannedFailover =
        MakeAction(l, this, "PlannedFailover", QStringLiteral("Planned Failover"), vm, none, -1);
    stopVMfailover =
        MakeAction(l, this, "stopVMfailover", QStringLiteral("Stop Test Failover"), vm, none, -1);
    CancelVMFailover =
        MakeAction(l, this, "CancelVMFailover", QStringLiteral("Cancel Failover"), vm, none, -1);
    MoveVM = MakeAction(l, this, "MoveVM", QStringLiteral("Move VM"), vm, none, -1);

    const std::pair<QAction*, void (TorrinMainF::*)()> handlers[] = {
        {StartVM, &TorrinMainF::StartVMExecute},
        {ShutdownOS, &TorrinMainF::ShutdownOSExecute},
        {PowerOFffVM, &TorrinMainF::PowerOFffVMExecute},
        {PauseVM, &TorrinMainF::PauseVMExecute},
        {SuspendVM, &TorrinMainF::SuspendVMExecute},
        {RebootVM, &TorrinMainF::RebootVMExecute},
        {ResetVM, &TorrinMainF::ResetVMExecute},
        {Settings, &TorrinMainF::Settings1Click},
        {refreshAct, &TorrinMainF::RefreshClick},
        {LiveMigrate, &TorrinMainF::LiveMigration1Click},
        {Quickmigrate, &TorrinMainF::QuickMigration1Click},
        {bringOnline, &TorrinMainF::bringOnlineExecute},
        {BringOffline, &TorrinMainF::BringOfflineExecute},
        {DelCLSRes, &TorrinMainF::DelCLSResExecute},
        {AddToCls, &TorrinMainF::AddToClsExecute},
        {EnableReplication, &TorrinMainF::EnableReplicationExecute},
        {RemReplication, &TorrinMainF::RemReplicationExecute},
        {SuspenVMreplication, &TorrinMainF::SuspenVMreplicationExecute},
        {ResumeVMReplication, &TorrinMainF::ResumeVMReplicationExecute},
        {StartVMInitialreplication, &TorrinMainF::StartVMInitialreplicationExecute},
        {StartVMfailOver, &TorrinMainF::StartVMfailOverExecute},
        {PlannedFailover, &TorrinMainF::PlannedFailoverExecute},
        {stopVMfailover, &TorrinMainF::stopVMfailoverExecute},
        {CancelVMFailover, &TorrinMainF::CancelVMFailoverExecute},
        {MoveVM, &TorrinMainF::MoveVMExecute},
    };
    for (const auto& [action, handler] : handlers)
        connect(action, &QAction::triggered, this,
                [this, h = handler] { Guard("Command", [&] { (this->*h)(); }); });
    connect(Search, &QAction::triggered, this, [this] { Guard(nullptr, [&] { Find1Click(); }); });
    connect(Connecta, &QAction::triggered, this, [this] { Guard("Command", [&] { ConnectClick(); }); });
    WireConsoles();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    QMenu* p = PopupMenu1;
    Connect = LinkedEntry(p, "Connect", Connecta);
    N1 = Separator(p, "N1");
    Settings1 = LinkedEntry(p, "Settings1", Settings);
    CDDVD1 = SubMenu(p, "CDDVD1", QStringLiteral("CD/DVD drives"), 36);
    N2 = Separator(p, "N2");
    Start1 = LinkedEntry(p, "Start1", StartVM);
    ShutdownOS1 = LinkedEntry(p, "ShutdownOS1", ShutdownOS);
    PowerOFFVM1 = LinkedEntry(p, "PowerOFFVM1", PowerOFffVM);
    PauseVM1 = LinkedEntry(p, "PauseVM1", PauseVM);
    SuspendVM1 = LinkedEntry(p, "SuspendVM1", SuspendVM);
    SuspendVM1->setIcon(ImageListIcon(3));
    RebootVM1 = LinkedEntry(p, "RebootVM1", RebootVM);
    RebootVM1->setVisible(false);
    ResetVM1 = LinkedEntry(p, "ResetVM1", ResetVM);
    Snapshot1 = Entry(p, "Snapshot1", QStringLiteral("Snapshot"), 35);
    N4 = Separator(p, "N4");
    BringOnline1 = LinkedEntry(p, "BringOnline1", bringOnline);
    BringOffline1 = LinkedEntry(p, "BringOffline1", BringOffline);
    Move1 = SubMenu(p, "Move1", QStringLiteral("Move"));
    LiveMigration1 = LinkedEntry(Move1, "LiveMigration1", LiveMigrate);
    QuickMigration1 = LinkedEntry(Move1, "QuickMigration1", Quickmigrate);
    Storage1 = LinkedEntry(Move1, "Storage1", MoveVM);
    Export1 = Entry(Move1, "Export1", QStringLiteral("Export VM"));
    Replication1 = SubMenu(p, "Replication1", QStringLiteral("Replication"));
    EnableReplication1 = LinkedEntry(Replication1, "EnableReplication1", EnableReplication);
    RemoveReplication1 = LinkedEntry(Replication1, "RemoveReplication1", RemReplication);
    StartInitialReplication1 =
        LinkedEntry(Replication1, "StartInitialReplication1", StartVMInitialreplication);
    SuspendReplication1 = LinkedEntry(Replication1, "SuspendReplication1", SuspenVMreplication);
    ResumeReplication1 = LinkedEntry(Replication1, "ResumeReplication1", ResumeVMReplication);
    PlannedFailover1 = LinkedEntry(Replication1, "PlannedFailover1", PlannedFailover);
    StartFailOver1 = LinkedEntry(Replication1, "StartFailOver1", StartVMfailOver);
    StopTestFailover1 = LinkedEntry(Replication1, "StopTestFailover1", stopVMfailover);
    CancelFailover1 = LinkedEntry(Replication1, "CancelFailover1", CancelVMFailover);
    GotoVM1 = Entry(p, "GotoVM1", QStringLiteral("Goto VM"));
    AddToCluster1 = LinkedEntry(p, "AddToCluster1", AddToCls);
    DeleteClusterResource1 = LinkedEntry(p, "DeleteClusterResource1", DelCLSRes);
    N3 = Separator(p, "N3");
    VirtualMachines1 = SubMenu(p, "VirtualMachines1", QStringLiteral("Add/ Remove"));
    NewVM1 = Entry(VirtualMachines1, "NewVM1", QStringLiteral("New VM"), 19);
    ImportVM1 = Entry(VirtualMachines1, "ImportVM1", QStringLiteral("Import VM..."));
    RemoveVM1 = Entry(VirtualMachines1, "RemoveVM1", QStringLiteral("Remove VM"), 18);
    N6 = Separator(VirtualMachines1, "N6");
    AddServer1 = Entry(VirtualMachines1, "AddServer1", QStringLiteral("Add Server (Hyper-V Host)"), 19);
    AddHyperVCluster1 =
        Entry(VirtualMachines1, "AddHyperVCluster1", QStringLiteral("Add Hyper-V Cluster"), 19);
    RemoveServer1 = Entry(VirtualMachines1, "RemoveServer1", QStringLiteral("Remove Server/Cluster"), 18);
    N5 = Separator(p, "N5");
    Find1 = LinkedEntry(p, "Find1", Search);
    Refre1 = LinkedEntry(p, "Refre1", refreshAct);
    Refre1->setText(QStringLiteral("Refresh"));

    const std::pair<QAction*, void (TorrinMainF::*)()> clicks[] = {
        {GotoVM1, &TorrinMainF::GotoVM1Click},     {NewVM1, &TorrinMainF::NewVM1Click},
        {ImportVM1, &TorrinMainF::ImportVM1Click}, {RemoveVM1, &TorrinMainF::RemoveVM1Click},
        {Export1, &TorrinMainF::Export1Click},
    };
    for (const auto& [entry, handler] : clicks)
        connect(entry, &QAction::triggered, this,
                [this, h = handler] { Guard("Command", [&] { (this->*h)(); }); });

    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { Guard(nullptr, [&] { PopupMenu1Popup(); }); });
    MainTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MainTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(MainTree->viewport()->mapToGlobal(pos)); });
}
