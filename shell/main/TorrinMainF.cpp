// The main view's form: its widgets and their wiring to the handlers, the manager it owns and its
// events, the guard every step runs through, and the close. The tree, the selection, the registered
// hosts and the window options live in MainTree.cpp, MainSelection.cpp, RegisteredHosts.cpp and
// WindowOptions.cpp.
#include "shell/main/TorrinMainF.h"

#include "shell/main/ImageList1.h"
#include "shell/main/LogViewer.h"
#include "shell/main/Named.h"
#include "shell/main/OrrinApplication.h"
#include "shell/main/TOrrinForm.h"
#include "shell/main/TreeRules.h"
#include "shell/settings/PasswordScrambling.h"

#include "platform/ui/Wait.h"

#include <QAction>
#include <QCheckBox>
#include <QCommandLinkButton>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace shell;

QPointer<TorrinMainF> orrinMainF;

namespace {

QLineEdit* ReadOnlyEdit(QWidget* parent, const char* name) {
    auto* e = Named<QLineEdit>(parent, name);
    e->setReadOnly(true);
    return e;
}

// Top-level rows on the tree's own background, selected rows in bold, every row 18 pixels high.
class TMainTreeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        const bool selected = o.state & QStyle::State_Selected;
        if (!index.parent().isValid() && !selected) painter->fillRect(o.rect, QColor(206, 206, 255));
        if (selected) o.font.setBold(true);
        QStyledItemDelegate::paint(painter, o, index);
        // Vertical grid lines.
        painter->save();
        painter->setPen(QColor(200, 204, 208));
        painter->drawLine(o.rect.topRight(), o.rect.bottomRight());
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(18);
        return s;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TorrinMainF::TorrinMainF(QWidget* AOwner, const QStringList& Arguments, TOrrinForm* AOuter)
    : QWidget(AOwner), FOuter(AOuter) {
    setObjectName(QStringLiteral("orrinMainF"));
    orrinMainF = this;

    Kessavar1 = std::make_unique<TKessavar>(nullptr, Arguments);
    Kessavar1->setObjectName(QStringLiteral("Kessavar1"));
    TKessavar& k = *Kessavar1;
    k.WMILocatorTimeOutMilliSec = 10000;
    k.PollMachinesMilliSec = 10000;
    k.PollMachinesActive = true;
    k.PollFocusedMachineMilliSec = 2000;
    k.PollFocusedMachineActive = true;
    k.PollJobsMilliSec = 3000;
    k.PollJobsActive = true;
    k.PollServerDisksMilliSec = 60000;
    k.PollServerDisksActive = true;
    k.PollServerPerfDataMilliSec = 12000;
    k.PollServerPerfData = true;
    k.PollFocusedServerMilliSec = 2000;
    k.ReconnectMilliSec = 10000;
    k.HandleAutoAttach = false;

    SettingsXML.StorageOptions.BackupHistoryCount = 5;
    SettingsXML.StorageOptions.BackupHistoryType = afsbht15Minute;

    BuildForm();

    QPointer<TorrinMainF> self(this);
    k.OnMachinesUpdated = [self](const std::shared_ptr<THyperVServerItem>& s) {
        if (self) self->Kessavar1MachinesUpdated(s);
    };
    k.OnClusterUpdated = [self](const std::shared_ptr<THyperVClusterItem>& ACluster) {
        if (self) self->Kessavar1ClusterUpdated(ACluster);
    };
    k.OnSelectedMachineUpdated = [self](const std::shared_ptr<TVirtualMachineItem>& m) {
        if (self) self->Kessavar1SelectedMachineUpdated(m);
    };
    k.OnServerPerfDataUpdated = [self](const std::shared_ptr<THyperVServerItem>& s) {
        if (self) self->Kessavar1ServerPerfDataUpdated(s);
    };
    k.OnMachineBitMapUpdated = [self](const std::shared_ptr<TVirtualMachineItem>& m) {
        if (self) self->Kessavar1MachineBitMapUpdated(m);
    };
    k.OnJobComplete = [self](const std::shared_ptr<THyperVServerItem>& s,
                             const std::shared_ptr<TConcreteJobItem>& j) {
        if (self) self->Kessavar1JobComplete(s, j);
    };
    k.SetActive(true);

    // Start-up steps of the main view, in their order.
    MainTree->headerItem()->setText(OperatingsystemCOL, QStringLiteral("Operating system"));
    shell::SetUnhandledHandler([self](QObject* sender, const QString& message) {
        if (self) self->HandlerProcedure(sender, message);
    });
    GettingDVD = false;
    Key = settings::BaseKey();
    k.ImageSize = 1;
    ChooseSettingsFile();
    ShowHidePages();
}

TorrinMainF::~TorrinMainF() {
    // Events of a manager that outlives nothing: none reach a form being destroyed.
    if (Kessavar1) {
        Kessavar1->OnMachinesUpdated = {};
        Kessavar1->OnClusterUpdated = {};
        Kessavar1->OnSelectedMachineUpdated = {};
        Kessavar1->OnServerPerfDataUpdated = {};
        Kessavar1->OnMachineBitMapUpdated = {};
        Kessavar1->OnJobComplete = {};
    }
    MainTree->blockSignals(true);
    MainTree->clear();
    Kessavar1.reset();
    shell::SetUnhandledHandler({});
}

void TorrinMainF::BuildForm() {
    MainMenu1 = Named<QMenuBar>(this, "MainMenu1");
    MainMenu1->hide();
    Application1 = new QMenu(QStringLiteral("Application"), MainMenu1);
    Application1->setObjectName(QStringLiteral("Application1"));
    MainMenu1->addMenu(Application1);
    // Owned by the form, so the copy merged into the outer menu outlives this menu.
    ViewLog1 = new QAction(QStringLiteral("View Log"), this);
    ViewLog1->setObjectName(QStringLiteral("ViewLog1"));
    connect(ViewLog1, &QAction::triggered, this, &TorrinMainF::ViewLog1Click);
    Application1->addAction(ViewLog1);

    MainTree = Named<QTreeWidget>(this, "MainTree");
    MainTree->setColumnCount(TreeColumnCount);
    MainTree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Name"), QStringLiteral("State"),
                               QStringLiteral("CPU"), QStringLiteral("Memory"), QStringLiteral("Memory Load"),
                               QStringLiteral("Up Time"), QStringLiteral("Operatingsystem"),
                               QStringLiteral("Status"), QStringLiteral("Information"),
                               QStringLiteral("Dyn. Memory")});
    const int widths[TreeColumnCount] = {270, 100, 71, 38, 75, 75, 75, 100, 120, 500, 100};
    for (int c = 0; c < TreeColumnCount; ++c) MainTree->setColumnWidth(c, widths[c]);
    MainTree->setColumnWidth(CPUCol, 46);
    MainTree->setColumnWidth(StateCOL, 90);
    MainTree->setColumnWidth(OperatingsystemCOL, 250);
    MainTree->setColumnWidth(UpTimeCOL, 100);
    MainTree->setColumnWidth(MemoryUsageCOL, 85);
    MainTree->setColumnHidden(NameCOL, true);
    MainTree->setColumnHidden(DynMemCOL, true);
    MainTree->setSelectionMode(QAbstractItemView::SingleSelection);
    MainTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    MainTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MainTree->setIconSize(QSize(2 * shell::ImageSize + 2, shell::ImageSize));
    MainTree->setItemDelegate(new TMainTreeDelegate(MainTree));
    MainTree->setUniformRowHeights(true);
    MainTree->setSortingEnabled(true);
    MainTree->sortByColumn(TreeCOL, Qt::AscendingOrder);
    MainTree->header()->setStretchLastSection(false);
    connect(MainTree, &QTreeWidget::itemSelectionChanged, this, &TorrinMainF::MainTreeSelectionChanged);
    connect(MainTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        const TMainTreeNode* node = TMainTreeNode::From(item);
        const void* data = node ? node->Data() : nullptr;
        QPointer<TorrinMainF> self(this);
        MainTreeExpanding(item);
        // The events served while expanding may have rebuilt the tree: the node is looked up again.
        if (!self) return;
        if (TMainTreeNode* again = FindDataInTree(data, true, nullptr)) MainTreeExpanded(again);
    });

    AddSvrButt = Named<QCommandLinkButton>(this, "AddSvrButt");
    AddSvrButt->setText(QStringLiteral("Add server"));
    AddSvrButt->setEnabled(false);  // the add-host command is not part of this window yet
    AddSvrButt->hide();
    BuildSearchPanel();

    BuildPages();
    BuildSnapshotPage();
    BuildActions();

    ProgressPanel = Named<QWidget>(this, "ProgressPanel");
    {
        auto* l = new QHBoxLayout(ProgressPanel);
        l->addWidget(new QLabel(QStringLiteral("Please wait..."), ProgressPanel), 0, Qt::AlignCenter);
        ProgressPanel->setAutoFillBackground(true);
        ProgressPanel->hide();
    }

    auto* splitter = new QSplitter(Qt::Vertical, this);
    auto* top = new QWidget(splitter);
    auto* tl = new QVBoxLayout(top);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->addWidget(SearchPanel);
    tl->addWidget(MainTree, 1);
    tl->addWidget(AddSvrButt);
    splitter->addWidget(top);
    splitter->addWidget(PageControl1);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({420, 160});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(splitter);
}

// The detail pages under the tree: one per kind of selection, each with its fields.
void TorrinMainF::BuildPages() {
    PageControl1 = Named<QTabWidget>(this, "PageControl1");
    auto page = [this](const char* name, const QString& caption) {
        QWidget* w = Named<QWidget>(PageControl1, name);
        PageControl1->addTab(w, caption);
        return w;
    };
    SrvPerf = page("SrvPerf", QStringLiteral("Server Info"));
    vmSummary = page("vmSummary", QStringLiteral("VM Summary"));
    SnapTab = page("SnapTab", QStringLiteral("Snapshots"));
    cluTab = page("cluTab", QStringLiteral("Cluster"));
    StHistorySheet = page("StHistorySheet", QStringLiteral("Status History"));
    VMReplication = page("VMReplication", QStringLiteral("Replication"));

    {  // Server Info
        auto* l = new QFormLayout(SrvPerf);
        ServerName = ReadOnlyEdit(SrvPerf, "ServerName");
        l->addRow(QStringLiteral("Server:"), ServerName);
        auto* buttons = new QHBoxLayout;
        RPShell = Named<QPushButton>(SrvPerf, "RPShell");
        RPShell->setText(QStringLiteral("PowerShell"));
        RemCMD = Named<QPushButton>(SrvPerf, "RemCMD");
        RemCMD->setText(QStringLiteral("Remote CMD"));
        BrowseServ = Named<QPushButton>(SrvPerf, "BrowseServ");
        BrowseServ->setText(QStringLiteral("Browse"));
        // Their host tools arrive with their own windows; until then they are not offered.
        for (QPushButton* b : {RPShell, RemCMD, BrowseServ}) {
            b->setEnabled(false);
            b->hide();
            buttons->addWidget(b);
        }
        Settingsbutt = Named<QPushButton>(SrvPerf, "Settingsbutt");
        Settingsbutt->setText(QStringLiteral("Settings"));
        Settingsbutt->hide();  // shown once the host settings window is there
        connect(Settingsbutt, &QPushButton::clicked, this,
                [this] { Guard("Command", [&] { SettingsbuttClick(); }); });
        buttons->addWidget(Settingsbutt);
        l->addRow(buttons);
    }
    {  // VM Summary
        auto* l = new QHBoxLayout(vmSummary);
        Image1 = Named<QLabel>(vmSummary, "Image1");
        Image1->setFixedSize(160, 120);
        Image1->setAlignment(Qt::AlignCenter);
        Image1->setStyleSheet(QStringLiteral("background: #30363a;"));
        l->addWidget(Image1);
        auto* right = new QFormLayout;
        ElementName = ReadOnlyEdit(vmSummary, "ElementName");
        right->addRow(QStringLiteral("Name:"), ElementName);
        RadioGroup1 = Named<QGroupBox>(vmSummary, "RadioGroup1");
        RadioGroup1->setTitle(QStringLiteral("Thumbnail"));
        auto* rl = new QHBoxLayout(RadioGroup1);
        const char* sizes[3] = {"80 x 60", "160 x 120", "320 x 240"};
        for (int i = 0; i < 3; ++i) {
            RadioGroup1Items[i] = new QRadioButton(QString::fromLatin1(sizes[i]), RadioGroup1);
            RadioGroup1Items[i]->setObjectName(QStringLiteral("RadioGroup1Item%1").arg(i));
            rl->addWidget(RadioGroup1Items[i]);
            connect(RadioGroup1Items[i], &QRadioButton::clicked, this, &TorrinMainF::RadioGroup1Click);
        }
        RadioGroup1Items[1]->setChecked(true);
        right->addRow(RadioGroup1);
        VMPowershell = Named<QPushButton>(vmSummary, "VMPowershell");
        VMPowershell->setText(QStringLiteral("PowerShell"));
        VMPowershell->setEnabled(false);
        VMPowershell->hide();
        right->addRow(VMPowershell);
        Button10 = Named<QPushButton>(vmSummary, "Button10");
        Button10->setText(QStringLiteral("Settings"));
        Button10->hide();  // shown once the machine settings window is there
        connect(Button10, &QPushButton::clicked, this,
                [this] { Guard("Command", [&] { Button10Click(); }); });
        right->addRow(Button10);
        ClientSideCH = Named<QCheckBox>(vmSummary, "ClientSideCH");
        ClientSideCH->setChecked(true);
        ClientSideCH->hide();
        l->addLayout(right, 1);
    }
    {  // Status History
        auto* l = new QVBoxLayout(StHistorySheet);
        StatusEd = Named<QPlainTextEdit>(StHistorySheet, "StatusEd");
        StatusEd->setReadOnly(true);
        l->addWidget(StatusEd);
    }
    {  // Replication
        auto* l = new QFormLayout(VMReplication);
        replHealthed = ReadOnlyEdit(VMReplication, "replHealthed");
        replModeEd = ReadOnlyEdit(VMReplication, "replModeEd");
        ReplStateEd = ReadOnlyEdit(VMReplication, "ReplStateEd");
        LastReplTime = ReadOnlyEdit(VMReplication, "LastReplTime");
        l->addRow(QStringLiteral("Health:"), replHealthed);
        l->addRow(QStringLiteral("Mode:"), replModeEd);
        l->addRow(QStringLiteral("State:"), ReplStateEd);
        l->addRow(QStringLiteral("Last replication:"), LastReplTime);
    }
    {  // Cluster
        auto* l = new QFormLayout(cluTab);
        clIP = ReadOnlyEdit(cluTab, "clIP");
        clUser = ReadOnlyEdit(cluTab, "clUser");
        clPass = ReadOnlyEdit(cluTab, "clPass");
        clPass->setEchoMode(QLineEdit::Password);
        ClDesc = ReadOnlyEdit(cluTab, "ClDesc");
        cluautoConn = Named<QCheckBox>(cluTab, "cluautoConn");
        cluautoConn->setText(QStringLiteral("Connect automatically"));
        cluautoConn->setEnabled(false);
        l->addRow(QStringLiteral("Cluster:"), clIP);
        l->addRow(QStringLiteral("User:"), clUser);
        l->addRow(QStringLiteral("Password:"), clPass);
        l->addRow(QStringLiteral("Description:"), ClDesc);
        l->addRow(cluautoConn);
    }
}
std::vector<std::shared_ptr<THyperVServerItem>> TorrinMainF::Hosts() {
    std::scoped_lock lock(Kessavar1->ModelLock);
    std::vector<std::shared_ptr<THyperVServerItem>> out;
    for (int i = 0; i < Kessavar1->HyperVServerCollection.Count(); ++i)
        out.push_back(Kessavar1->HyperVServerCollection.Items(i));
    return out;
}

std::vector<std::shared_ptr<THyperVClusterItem>> TorrinMainF::Clusters() {
    std::scoped_lock lock(Kessavar1->ModelLock);
    std::vector<std::shared_ptr<THyperVClusterItem>> out;
    for (int i = 0; i < Kessavar1->HyperVClusterCollection.Count(); ++i)
        out.push_back(Kessavar1->HyperVClusterCollection.Items(i));
    return out;
}

void TorrinMainF::LogError(const QString& Title, const QString& Message) {
    if (Kessavar1) Kessavar1->Log(Title, TLogSeverity::Error, QStringLiteral("Error: ") + Message);
}

bool TorrinMainF::Guard(const char* Title, const std::function<void()>& Step) {
    try {
        Step();
        return true;
    } catch (const std::exception& e) {
        if (Title) LogError(QLatin1String(Title), QString::fromUtf8(e.what()));
    } catch (...) {
        if (Title) LogError(QLatin1String(Title), QStringLiteral("an error of unknown kind"));
    }
    return false;
}

void TorrinMainF::HandlerProcedure(QObject*, const QString& Message) {
    if (Message.contains(QLatin1String("Canvas does not allow drawing"))) return;
    if (!Kessavar1) return;
    if (!Kessavar1->DebugMode) Kessavar1->LogFile.SetThreshold(TLogSeverity::Error);
    Kessavar1->Log(QStringLiteral("Unhandled Exception"), TLogSeverity::Error,
                   QStringLiteral("Error: ") + Message);
    if (!Kessavar1->DebugMode) Guard(nullptr, [&] { Kessavar1->LogFile.Save(); });
}

void TorrinMainF::ViewLog1Click() {
    ShowLog(*Kessavar1, QStringLiteral("Stellwick"), window());
}
void TorrinMainF::CloseMainView() {
    Guard(nullptr, [&] {
        SetCMachine(nullptr);
        SetCServer(nullptr);
        SetCluster(nullptr);
        MainTree->clearSelection();
    });
    Guard(nullptr, [&] {
        Kessavar1->SetActive(false);
        for (const auto& h : Hosts()) {
            h->Active = false;
            if (h->UpdateThread) h->UpdateThread->Terminate();
        }
        ui::SleepProcessing(1000);
    });
    // Each save is guarded on its own: a failure of one never skips the other.
    SaveServers();
    SaveSettings();
}
