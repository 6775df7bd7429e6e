// The main view: its form, the tree's rebuild and selection, the manager's events and the
// registered hosts, clusters and window options.
#include "shell/main/TorrinMainF.h"

#include "shell/main/ImageList1.h"
#include "shell/main/OrrinApplication.h"
#include "shell/main/TOrrinForm.h"
#include "shell/main/TreeRules.h"
#include "shell/main/WindowPlacement.h"
#include "shell/settings/PasswordScrambling.h"
#include "shell/settings/SettingsFileChoice.h"

#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"

#include <QAction>
#include <QCheckBox>
#include <QCommandLinkButton>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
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
#include <QScreen>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

using namespace shell;

QPointer<TorrinMainF> orrinMainF;

namespace {

template <class W> W* Named(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(QLatin1StringView(name));
    return w;
}

QLineEdit* ReadOnlyEdit(QWidget* parent, const char* name) {
    auto* e = Named<QLineEdit>(parent, name);
    e->setReadOnly(true);
    return e;
}

// Top-level rows on the tree's own background, selected rows in bold, every row 18 pixels high.
class TMainTreeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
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

QString RawArgValue(const QStringList& args, const QString& name) {
    for (const QString& a : args) {
        const qsizetype eq = a.indexOf(u'=');
        if (eq > 0 && rtl::AnsiSameText(a.left(eq), name)) return a.mid(eq + 1);
    }
    return {};
}

bool IsLocalName(const QString& name) {
    return name == QLatin1String(".") || rtl::SameText(name, QStringLiteral("LOCALHOST"));
}

// A flag stored as a number: any value whose low eight bits are not 0 is on; text that is no
// number is 0.
bool StoredFlag(const TJvAppXMLFileStorage& s, const QString& path) {
    int v = 0;
    if (!rtl::TryStrToInt(s.ReadString(path), v)) v = 0;
    return (v & 0xFF) != 0;
}

const QString kServers = QStringLiteral("RegisteredServers\\");
const QString kClusters = QStringLiteral("RegisteredClusters\\");
const QString kLocal = QStringLiteral("RegisteredServers\\LocalHost\\");
const QString kLocalRdpPasswordEntry = QStringLiteral("RegisteredServers\\LocalHost\\RDPPassword");
// The keys of a host entry that the save never writes; kept from the file as they were.
const QStringList kKeptHostKeys{QStringLiteral("RDPPort"), QStringLiteral("EvLogUpdateIntervall"),
                                QStringLiteral("EvLogPageSize")};
const QStringList kLocalKeys{QStringLiteral("Description"), QStringLiteral("RDPPort"), QStringLiteral("RDPUser"),
                             QStringLiteral("RDPPassword"), QStringLiteral("EvLogUpdateIntervall"),
                             QStringLiteral("EvLogPageSize")};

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
    k.OnClusterUpdated = [self] {
        if (self) self->Kessavar1ClusterUpdated();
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
    k.OnJobComplete = [self](const std::shared_ptr<THyperVServerItem>& s, const std::shared_ptr<TConcreteJobItem>& j) {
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
    MainTree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Name"), QStringLiteral("State"), QStringLiteral("CPU"),
                               QStringLiteral("Memory"), QStringLiteral("Memory Load"), QStringLiteral("Up Time"),
                               QStringLiteral("Operatingsystem"), QStringLiteral("Status"), QStringLiteral("Information"),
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
    AddSvrButt->setEnabled(false);   // the add-host command is not part of this window yet
    AddSvrButt->hide();
    SearchPanel = Named<QWidget>(this, "SearchPanel");
    SearchPanel->hide();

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

    {   // Server Info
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
        l->addRow(buttons);
    }
    {   // VM Summary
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
        ClientSideCH = Named<QCheckBox>(vmSummary, "ClientSideCH");
        ClientSideCH->setChecked(true);
        ClientSideCH->hide();
        l->addLayout(right, 1);
    }
    {   // Status History
        auto* l = new QVBoxLayout(StHistorySheet);
        StatusEd = Named<QPlainTextEdit>(StHistorySheet, "StatusEd");
        StatusEd->setReadOnly(true);
        l->addWidget(StatusEd);
    }
    {   // Replication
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
    {   // Cluster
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

void TorrinMainF::ChooseSettingsFile() {
    {
        std::vector<std::shared_ptr<THyperVServerItem>> gone;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            gone = Kessavar1->HyperVServerCollection.TakeAll();
        }
        gone.clear();   // outside the lock: each host waits for its thread
    }
    const QStringList& args = Kessavar1->InputArgsStr;
    const QString central = settings::CentralSettingsFile(RawArgValue(args, QStringLiteral("CentralSettings")));
    if (!central.isEmpty()) {
        Guard("Settings", [&] { SettingsXML.SetFileName(central); });
        LoadServers(false, false);
        std::scoped_lock lock(Kessavar1->ModelLock);
        for (const auto& h : Hosts()) h->Temporary = true;
        for (const auto& c : Clusters()) c->Temporary = true;
    }
    Guard("Settings", [&] {
        SettingsXML.SetFileName(settings::UserSettingsFile(RawArgValue(args, QStringLiteral("SettingsFile"))));
    });
    LoadServers(true, true);
}

std::vector<std::shared_ptr<THyperVServerItem>> TorrinMainF::Hosts() {
    std::scoped_lock lock(Kessavar1->ModelLock);
    std::vector<std::shared_ptr<THyperVServerItem>> out;
    for (int i = 0; i < Kessavar1->HyperVServerCollection.Count(); ++i) out.push_back(Kessavar1->HyperVServerCollection.Items(i));
    return out;
}

std::vector<std::shared_ptr<THyperVClusterItem>> TorrinMainF::Clusters() {
    std::scoped_lock lock(Kessavar1->ModelLock);
    std::vector<std::shared_ptr<THyperVClusterItem>> out;
    for (int i = 0; i < Kessavar1->HyperVClusterCollection.Count(); ++i) out.push_back(Kessavar1->HyperVClusterCollection.Items(i));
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
    Kessavar1->Log(QStringLiteral("Unhandled Exception"), TLogSeverity::Error, QStringLiteral("Error: ") + Message);
    if (!Kessavar1->DebugMode) Guard(nullptr, [&] { Kessavar1->LogFile.Save(); });
}

// ---------------------------------------------------------------------------------------------
// The tree

TMainTreeNode* TorrinMainF::FindDataInTree(const void* AData, bool SubNodes, QTreeWidgetItem* AParentNode) {
    if (!AData) return nullptr;
    const int count = AParentNode ? AParentNode->childCount() : MainTree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = AParentNode ? AParentNode->child(i) : MainTree->topLevelItem(i);
        TMainTreeNode* node = TMainTreeNode::From(item);
        if (node && node->Data() == AData) return node;
        if (SubNodes && item->childCount() > 0)
            if (TMainTreeNode* found = FindDataInTree(AData, true, item)) return found;
    }
    return nullptr;
}

namespace {

struct TMachineSnap {
    std::shared_ptr<TVirtualMachineItem> VM;
    TMachineRowData Row;
    bool HostInCluster = false, MachineInCluster = false;
};
struct THostSnap {
    std::shared_ptr<THyperVServerItem> Host;
    THostRowData Row;
    std::vector<TMachineSnap> Machines;
};
struct TClusterSnap {
    std::shared_ptr<THyperVClusterItem> Cluster;
    TClusterRowData Row;
    std::vector<THostSnap> Members;
};

THostSnap SnapHost(const std::shared_ptr<THyperVServerItem>& h) {   // under the model lock
    THostSnap s;
    s.Host = h;
    s.Row.Description = h->Description;
    s.Row.ServerNameOrIP = h->ServerNameOrIP;
    s.Row.OperatingSystem = h->OperatingSystem;
    s.Row.ConnectError = h->ConnectError;
    s.Row.Status = h->Status;
    s.Row.ServerCPUUsage = h->ServerCPUUsage;
    s.Row.ServerMemory = h->ServerMemory;
    s.Row.UpTime = h->UpTimeAsString();
    const bool hostInCluster = h->HyperVCluster() != nullptr;
    for (int i = 0; i < h->VMList.Count(); ++i) {
        auto vm = h->VMList.Items(i);
        if (!vm) continue;
        TMachineSnap m;
        m.VM = vm;
        TMachineRowData& r = m.Row;
        r.ElementName = vm->ElementName;
        r.StateText = vm->EnabledStateAsString();
        r.EnabledState = vm->EnabledState;
        r.CPULoad = vm->CPULoad;
        r.Memory = vm->Memory;
        // The figure as last read: a rebuild waits on no host (the host's poll reads it).
        r.MemoryVirtualQuantity = vm->StoredMemoryVirtualQuantity();
        r.UpTime = vm->UpTimeAsString();
        r.DynamicMemoryEnabled = vm->DynamicMemoryEnabled;
        r.GuestOperatingSystem = vm->GuestOperatingSystem;
        r.StatusDescriptions = vm->StatusDescriptions;
        r.StatusDescriptionsHB = vm->StatusDescriptionsHB;
        r.LatestJob = vm->LatestJob;
        m.HostInCluster = hostInCluster;
        m.MachineInCluster = vm->HyperVCluster() != nullptr;
        s.Machines.push_back(std::move(m));
    }
    return s;
}

void SetTexts(QTreeWidgetItem* node, const TRowTexts& t) {
    for (int c = 0; c < TreeColumnCount; ++c)
        if (node->text(c) != t[c]) node->setText(c, t[c]);
}

TRowTexts TextsOf(const QTreeWidgetItem* node) {
    TRowTexts t;
    for (int c = 0; c < TreeColumnCount; ++c) t[c] = node->text(c);
    return t;
}

TMainTreeNode* NewNode(QTreeWidget* tree, QTreeWidgetItem* parent) {
    auto* node = new TMainTreeNode;
    if (parent) parent->addChild(node);
    else tree->addTopLevelItem(node);
    return node;
}

}  // namespace

void TorrinMainF::RefreshTree() {
    if (!Kessavar1 || !Kessavar1->Active() || InRefresh) return;

    Guard(nullptr, [&] {
        auto host = CurrentServer();
        SetServerButtons(host && host->Status == ssConnected);
    });

    InRefresh = true;
    const bool wasBlocked = MainTree->blockSignals(true);
    MainTree->setUpdatesEnabled(false);
    MainTree->setSortingEnabled(false);
    QSet<QTreeWidgetItem*> visited;
    QTreeWidgetItem* remembered = MainTree->selectedItems().isEmpty() ? nullptr : MainTree->selectedItems().first();
    try {
        // The model's shape and figures, copied under the lock; the widgets are written from the copy.
        std::vector<TClusterSnap> clusters;
        std::vector<THostSnap> hosts;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            for (int i = 0; i < Kessavar1->HyperVClusterCollection.Count(); ++i) {
                auto c = Kessavar1->HyperVClusterCollection.Items(i);
                TClusterSnap cs;
                cs.Cluster = c;
                cs.Row = {c->Description, c->ClusterNameOrIP, c->Status.load()};
                for (int j = 0; j < c->ServerList.Count(); ++j)
                    if (auto member = c->ServerList.Items(j)) cs.Members.push_back(SnapHost(member));
                clusters.push_back(std::move(cs));
            }
            for (int i = 0; i < Kessavar1->HyperVServerCollection.Count(); ++i) {
                auto h = Kessavar1->HyperVServerCollection.Items(i);
                if (!h->Hidden) hosts.push_back(SnapHost(h));
            }
        }
        auto fillMachines = [&](TMainTreeNode* hostNode, const THostSnap& h) {
            for (const TMachineSnap& m : h.Machines) {
                TMainTreeNode* node = FindDataInTree(m.VM.get(), false, hostNode);
                if (!node) node = NewNode(MainTree, hostNode);
                visited.insert(node);
                node->SetData(m.VM);
                m.VM->Data = node;
                SetTexts(node, MachineRow(m.Row));
                node->SetImages(MachineStateImageIndex(m.HostInCluster, m.MachineInCluster),
                                MachineImageIndex(m.Row.EnabledState, node->text(statusCOL)));
            }
        };
        auto fillHost = [&](TMainTreeNode* node, const THostSnap& h) {
            visited.insert(node);
            node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            node->SetData(h.Host);
            h.Host->Data = node;
            SetTexts(node, HostRow(h.Row, TextsOf(node)));
            node->SetImages(HostStateImageIndex(h.Row.Status), imgServer);
            fillMachines(node, h);
        };

        for (const TClusterSnap& c : clusters) {
            TMainTreeNode* node = FindDataInTree(c.Cluster.get(), true, nullptr);
            if (!node) node = NewNode(MainTree, nullptr);
            visited.insert(node);
            node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            node->SetData(c.Cluster);
            c.Cluster->Data = node;
            SetTexts(node, ClusterRow(c.Row));
            node->SetImages(ClusterStateImageIndex(c.Row.Status, node->StateIndex), imgCluster);
            for (const THostSnap& h : c.Members) {
                TMainTreeNode* hn = FindDataInTree(h.Host.get(), false, node);
                if (!hn) hn = NewNode(MainTree, node);
                fillHost(hn, h);
            }
        }
        for (const THostSnap& h : hosts) {
            TMainTreeNode* node = FindDataInTree(h.Host.get(), true, nullptr);
            if (!node) node = NewNode(MainTree, nullptr);
            fillHost(node, h);
            // A host without machine rows after this rebuild shows the row of its state at once;
            // a placeholder of the other state goes with the clean-up.
            if (h.Machines.empty()) {
                const bool connected = h.Row.Status == ssConnected, connecting = h.Row.Status == ssConnecting;
                if (connected || connecting) {
                    const QString text = QLatin1String(connected ? NoMachinesText : RefreshingText);
                    TMainTreeNode* placeholder = nullptr;
                    for (int i = 0; i < node->childCount() && !placeholder; ++i) {
                        TMainTreeNode* child = TMainTreeNode::From(node->child(i));
                        if (child && child->Kind == TMainTreeNode::nkPlaceholder && child->text(TreeCOL) == text) placeholder = child;
                    }
                    if (!placeholder) {
                        placeholder = NewNode(MainTree, node);
                        placeholder->setText(TreeCOL, text);
                        placeholder->SetImages(imgNone, connected ? imgInfo : imgRefresh);
                    }
                    visited.insert(placeholder);
                    node->setExpanded(true);
                }
            }
        }

        QSet<QTreeWidgetItem*> deleted;
        Guard(nullptr, [&] { CleanUpTreeExt(visited, nullptr, deleted); });

        if (remembered && deleted.contains(remembered)) MainTree->selectionModel()->clear();
        if (remembered && !deleted.contains(remembered)) {
            const TMainTreeNode* node = TMainTreeNode::From(remembered);
            const void* data = node ? node->Data() : nullptr;
            if (data && (data == CurrentMachine().get() || data == CurrentServer().get() || data == CurrentCluster().get()))
                remembered->setSelected(true);
        }
        AddSvrButt->setVisible(MainTree->topLevelItemCount() == 0);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("MachinesUpdated"), QString::fromUtf8(e.what()));
    }
    MainTree->setSortingEnabled(true);
    MainTree->setUpdatesEnabled(true);
    MainTree->blockSignals(wasBlocked);
    InRefresh = false;
}

void TorrinMainF::CleanUpTreeExt(const QSet<QTreeWidgetItem*>& UpdatedNodes, QTreeWidgetItem* StartNode,
                                 QSet<QTreeWidgetItem*>& Deleted) {
    const int count = StartNode ? StartNode->childCount() : MainTree->topLevelItemCount();
    for (int i = count - 1; i >= 0; --i) {
        QTreeWidgetItem* item = StartNode ? StartNode->child(i) : MainTree->topLevelItem(i);
        if (item->childCount() > 0) {
            CleanUpTreeExt(UpdatedNodes, item, Deleted);
            // A node whose rows all went is collapsed, so that the next expand reaches the handler.
            if (item->childCount() == 0) item->setExpanded(false);
        }
        const TMainTreeNode* node = TMainTreeNode::From(item);
        const int image = node ? node->ImageIndex : imgNone;
        const int siblings = StartNode ? StartNode->childCount() : MainTree->topLevelItemCount();
        if (!CleanUpRemoves(UpdatedNodes.contains(item), image, siblings)) continue;
        if (item->isSelected()) MainTree->clearSelection();
        Deleted.insert(item);
        for (QTreeWidgetItem* child : item->takeChildren()) {
            Deleted.insert(child);
            delete child;
        }
        delete item;
    }
}

void TorrinMainF::SetServerButtons(bool Connected) {
    for (QPushButton* b : {RPShell, RemCMD, VMPowershell, BrowseServ}) b->setEnabled(Connected);
}

// ---------------------------------------------------------------------------------------------
// Selection

void TorrinMainF::MainTreeSelectionChanged() {
    InRefresh = false;
    QPointer<TorrinMainF> self(this);
    Guard(nullptr, [&] {
        const QList<QTreeWidgetItem*> selected = MainTree->selectedItems();
        if (selected.isEmpty()) return;
        const TMainTreeNode* node = TMainTreeNode::From(selected.first());
        if (auto vm = node ? node->Machine() : nullptr) {
            // A later selection made while this one read its machine's summary replaced it.
            if (!SetCMachine(vm) || !self) return;
            std::scoped_lock lock(Kessavar1->ModelLock);
            FCurrentServer = vm->Host();
            FCurrentCluster = vm->HyperVCluster();
        } else if (auto host = node ? node->Host() : nullptr) {
            SetCMachine(nullptr);
            SetCServer(host);
            std::scoped_lock lock(Kessavar1->ModelLock);
            FCurrentCluster = host->HyperVCluster();
        } else if (auto cluster = node ? node->Cluster() : nullptr) {
            SetCMachine(nullptr);
            SetCServer(nullptr);
            SetCluster(cluster);
        } else {
            SetCMachine(nullptr);
            SetCServer(nullptr);
            SetCluster(nullptr);
        }
        ShowHidePages();
    });
    if (self) MainTree->setFocus();
}

bool TorrinMainF::SetCMachine(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    const auto old = FCurrentMachine.lock();
    FCurrentMachine = AMachine;
    if (AMachine == old && AMachine == Kessavar1->CurrentMachine()) return true;
    const std::uint64_t selection = ++FSelections;
    QPointer<TorrinMainF> self(this);
    Kessavar1->DeSelectAll();
    FCurrentMachine = AMachine;
    // Reads the machine's summary on a worker while the window keeps serving: the user may select
    // something else meanwhile, or close the window.
    ++FWaits;
    const bool current = Kessavar1->DOSelectMachine(AMachine);
    if (!self) return false;
    --FWaits;
    if (!current || selection != FSelections) return false;
    if (AMachine) {
        QString element;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            AMachine->LastFocusPoll = ui::Now().addSecs(-24 * 3600);
            FCurrentServer = AMachine->Host();
            FCurrentCluster = AMachine->HyperVCluster();
            element = AMachine->ElementName;
        }
        MainTree->setUpdatesEnabled(false);
        ShowThumbnail(AMachine);
        const int size = std::clamp(Kessavar1->ImageSize.load(), 0, 2);
        RadioGroup1Items[size]->setChecked(true);
        setWindowTitle(QStringLiteral("Hyper-V Management tool [") + element + u']');
        ElementName->setText(element);
        FillStatusHistory(AMachine);
        FillReplicationFields(AMachine);
        MainTree->setUpdatesEnabled(true);
    }
    ShowHidePages();
    return true;
}

void TorrinMainF::SetCServer(const std::shared_ptr<THyperVServerItem>& AServer) {
    MainTree->setUpdatesEnabled(false);
    Guard(nullptr, [&] {
        const auto old = FCurrentServer.lock();
        FCurrentServer = AServer;
        std::shared_ptr<THyperVServerItem> managers;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            managers = Kessavar1->CurrentServer.lock();
        }
        if (AServer != old || AServer != managers) {
            Kessavar1->DeSelectAll();
            FCurrentServer = AServer;
            std::shared_ptr<THyperVClusterItem> cluster;
            QString description;
            {
                // The host threads read it for their fast performance poll.
                std::scoped_lock lock(Kessavar1->ModelLock);
                Kessavar1->CurrentServer = AServer;
                if (AServer) {
                    cluster = AServer->HyperVCluster();
                    description = AServer->Description;
                }
            }
            if (AServer) {
                SetCluster(cluster);
                ServerName->setText(description);
                SetServerButtons(AServer->Status == ssConnected);
            }
        }
        ShowHidePages();
    });
    MainTree->setUpdatesEnabled(true);
}

void TorrinMainF::SetCluster(const std::shared_ptr<THyperVClusterItem>& ACluster) {
    MainTree->setUpdatesEnabled(false);
    Guard(nullptr, [&] {
        const auto old = FCurrentCluster.lock();
        FCurrentCluster = ACluster;
        if (ACluster != old) {
            Kessavar1->DeSelectAll();
            QString user, password, name, description;
            {
                // The cluster thread reads it; the page is written from copies, never under the lock.
                std::scoped_lock lock(Kessavar1->ModelLock);
                Kessavar1->CurrentCluster = ACluster;
                if (ACluster) {
                    user = ACluster->UserName;
                    password = ACluster->Password;
                    name = ACluster->ClusterNameOrIP;
                    description = ACluster->Description;
                }
            }
            if (ACluster) {
                clUser->setText(user);
                clPass->setText(password);
                clIP->setText(name);
                ClDesc->setText(description);
                cluautoConn->setChecked(ClusterAutoConnect(ACluster));
            }
        }
        ShowHidePages();
    });
    MainTree->setUpdatesEnabled(true);
}

bool TorrinMainF::PageShown(QWidget* Page) const { return PageControl1->isTabVisible(PageControl1->indexOf(Page)); }

void TorrinMainF::ShowHidePages() {
    Guard(nullptr, [&] {
        QWidget* active = PageControl1->currentWidget();
        const auto vm = CurrentMachine();
        const bool machine = vm != nullptr, host = CurrentServer() != nullptr, cluster = CurrentCluster() != nullptr;
        int replication = 0;
        if (vm) {
            std::scoped_lock lock(Kessavar1->ModelLock);
            replication = vm->ReplicationMode;
        }
        auto show = [this](QWidget* page, bool visible) { PageControl1->setTabVisible(PageControl1->indexOf(page), visible); };
        show(vmSummary, machine);
        show(StHistorySheet, machine);
        show(SnapTab, machine);
        show(VMReplication, machine && replication != 0);
        show(SrvPerf, host && !machine);
        show(cluTab, cluster && !host && !machine);
        if (active && PageShown(active)) PageControl1->setCurrentWidget(active);
        else if (machine) PageControl1->setCurrentWidget(vmSummary);
        else if (host) PageControl1->setCurrentWidget(SrvPerf);
        PageControl1->setVisible(machine || host || cluster);
    });
}

void TorrinMainF::MainTreeExpanding(QTreeWidgetItem* ANode) {
    QPointer<TorrinMainF> self(this);
    Guard(nullptr, [&] {
        TMainTreeNode* node = TMainTreeNode::From(ANode);
        if (!node) return;
        node->setSelected(true);
        // The node may be gone after the events processed here: it is looked up again by its host.
        auto host = node->Host();
        ui::ProcessMessages();
        if (!self || !host) return;   // clusters are connected by the cluster model, which is not here yet
        node = FindDataInTree(host.get(), true, nullptr);
        if (!node) return;
        node->SetImages(imgLightning, node->ImageIndex);
        node->setText(StateCOL, QStringLiteral("Connecting..."));
        if (host->Status == ssOffline || host->Status == ssNotConnected) {
            SetCServer(nullptr);
            host->Status = ssConnecting;
            ui::ProcessMessages();
            // Always on a worker: the window never waits on the host here.
            if (self) host->Connect(0);
        }
    });
}

void TorrinMainF::MainTreeExpanded(QTreeWidgetItem* ANode) {
    Guard(nullptr, [&] {
        const TMainTreeNode* node = TMainTreeNode::From(ANode);
        if (!node) return;
        if (auto host = node->Host()) SetCServer(host);
        else if (auto cluster = node->Cluster()) SetCluster(cluster);
        RefreshTree();
        ShowHidePages();
    });
}

// ---------------------------------------------------------------------------------------------
// The detail fields of the selection

void TorrinMainF::ShowThumbnail(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    QImage image;
    if (AMachine) {
        std::scoped_lock lock(Kessavar1->ModelLock);
        const TThumbnail& t = AMachine->FThumb;
        if (!t.IsEmpty() && t.Bits().size() >= qsizetype(t.Width()) * t.Height() * 2)
            image = QImage(reinterpret_cast<const uchar*>(t.Bits().constData()), t.Width(), t.Height(), t.Width() * 2,
                           QImage::Format_RGB16)
                        .copy();
    }
    Image1->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image.scaled(Image1->size(), Qt::KeepAspectRatio)));
    Image1->repaint();
}

void TorrinMainF::FillStatusHistory(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    QString jobs, hb, hbText;
    {
        std::scoped_lock lock(Kessavar1->ModelLock);
        jobs = AMachine->ConcreteJobs;
        hb = AMachine->StatusDescriptionsHB;
        hbText = AMachine->HeartBeatAsString();
    }
    rtl::TStringList lines;
    lines.SetCommaText(jobs);
    QStringList out;
    for (int i = 0; i < lines.Count(); ++i) out << lines.Strings(i);
    const qsizetype bar = hb.indexOf(u'|');
    const QString rest = bar < 0 ? hb : hb.mid(bar + 1);
    out.prepend(QStringLiteral("Heartbeat:") + rest);
    if (rest != hbText) out.prepend(hbText);
    StatusEd->setPlainText(out.join(u'\n'));
}

void TorrinMainF::FillReplicationFields(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    QString health, mode, state, last;
    {
        std::scoped_lock lock(Kessavar1->ModelLock);
        health = AMachine->ReplicationHealthAsString();
        mode = AMachine->ReplicationModeAsString();
        state = AMachine->ReplicationStateAsString();
        last = AMachine->LastReplicationTime.isValid() ? rtl::DateTimeToStr(AMachine->LastReplicationTime) : QString();
    }
    replHealthed->setText(health);
    replModeEd->setText(mode);
    ReplStateEd->setText(state);
    LastReplTime->setText(last);
}

void TorrinMainF::RadioGroup1Click() {
    for (int i = 0; i < 3; ++i)
        if (RadioGroup1Items[i]->isChecked()) Kessavar1->ImageSize = i;
}

// ---------------------------------------------------------------------------------------------
// The manager's events

void TorrinMainF::Kessavar1MachinesUpdated(const std::shared_ptr<THyperVServerItem>&) {
    if (!Kessavar1->Active()) return;
    try {
        RefreshTree();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("MachinesUpdated"), QString::fromUtf8(e.what()));
    }
}

void TorrinMainF::Kessavar1ClusterUpdated() {
    if (!Kessavar1->Active()) return;
    try {
        const QList<QTreeWidgetItem*> selected = MainTree->selectedItems();
        const TMainTreeNode* node = selected.isEmpty() ? nullptr : TMainTreeNode::From(selected.first());
        if (node && node->Kind == TMainTreeNode::nkCluster) RefreshTree();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("ClusterUpdated"), QString::fromUtf8(e.what()));
    }
}

void TorrinMainF::Kessavar1SelectedMachineUpdated(const std::shared_ptr<TVirtualMachineItem>&) {
    if (!Kessavar1->Active()) return;
    try {
        RefreshTree();
        if (auto vm = CurrentMachine()) {
            QString element;
            {
                std::scoped_lock lock(Kessavar1->ModelLock);
                element = vm->ElementName;
            }
            ElementName->setText(element);
            if (QWidget::focusWidget() != StatusEd) FillStatusHistory(vm);
            FillReplicationFields(vm);
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("SelectedMachineUpdated"), QString::fromUtf8(e.what()));
    }
}

void TorrinMainF::Kessavar1ServerPerfDataUpdated(const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!Kessavar1->Active() || !AServer) return;
    try {
        if (AServer->Hidden) return;
        TMainTreeNode* node = FindDataInTree(AServer.get(), true, nullptr);
        const TServerStatusType status = AServer->Status;
        Guard(nullptr, [&] {
            if (node && (status == ssOffline || status == ssNotConnected)) {
                const bool wasBlocked = MainTree->blockSignals(true);
                for (QTreeWidgetItem* child : node->takeChildren()) delete child;
                node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
                // Collapsed with its rows, so that the user's next expand reconnects the host.
                node->setExpanded(false);
                MainTree->blockSignals(wasBlocked);
            }
        });
        if (node) {
            node->setText(StateCOL, ServerStatusToString(status));
            node->SetImages(HostStateImageIndex(status), node->ImageIndex);
        }
        try {
            const QList<QTreeWidgetItem*> selected = MainTree->selectedItems();
            const TMainTreeNode* sel = selected.isEmpty() ? nullptr : TMainTreeNode::From(selected.first());
            if (sel && sel->Kind == TMainTreeNode::nkHost) {
                const auto host = sel->Host();
                RefreshClick();
                if (host) {
                    const bool connected = host->Status == ssConnected;
                    if (connected != PageShown(SrvPerf)) ShowHidePages();
                }
            }
        } catch (...) {
            MainTree->clearSelection();
        }
        if (auto host = CurrentServer()) {
            QString description;
            {
                std::scoped_lock lock(Kessavar1->ModelLock);
                description = host->Description;
            }
            ServerName->setText(description);
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("ServerPerfDataUpdated"), QString::fromUtf8(e.what()));
    }
}

void TorrinMainF::Kessavar1MachineBitMapUpdated(const std::shared_ptr<TVirtualMachineItem>&) {
    if (!Kessavar1->Active()) return;
    try {
        auto vm = CurrentMachine();
        bool named = false;
        if (vm) {
            std::scoped_lock lock(Kessavar1->ModelLock);
            named = !vm->Name.isEmpty();
        }
        if (named) ShowThumbnail(vm);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("MachineBitMapUpdated"), QString::fromUtf8(e.what()));
    }
}

void TorrinMainF::Kessavar1JobComplete(const std::shared_ptr<THyperVServerItem>&, const std::shared_ptr<TConcreteJobItem>& AJob) {
    if (!Kessavar1->Active() || !AJob) return;
    try {
        auto vm = CurrentMachine();
        std::shared_ptr<THyperVServerItem> host;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            if (!vm || !AJob->Caption.toUpper().contains(QLatin1String("SNAPSHOT"))) return;
            vm->GotMachineInfo = false;
            host = vm->Host();
        }
        if (host) host->ResetPolls();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("JobComplete"), QString::fromUtf8(e.what()));
    }
}

void TorrinMainF::ViewLog1Click() { ShowLog(*Kessavar1, QStringLiteral("Stellwick"), window()); }

// ---------------------------------------------------------------------------------------------
// Registered hosts and clusters

bool TorrinMainF::ClusterAutoConnect(const std::shared_ptr<THyperVClusterItem>& ACluster) const {
    for (const TClusterFlag& f : FClusterFlags)
        if (f.Cluster.lock() == ACluster) return f.AutoConnect;
    return false;
}

void TorrinMainF::SetClusterAutoConnect(const std::shared_ptr<THyperVClusterItem>& ACluster, bool Value) {
    std::erase_if(FClusterFlags, [](const TClusterFlag& f) { return f.Cluster.expired(); });
    for (TClusterFlag& f : FClusterFlags)
        if (f.Cluster.lock() == ACluster) {
            f.AutoConnect = Value;
            return;
        }
    FClusterFlags.push_back({ACluster, Value});
}

void TorrinMainF::UseCredentialsForThisRun(const std::shared_ptr<THyperVServerItem>& AServer, const QStringList& Items) {
    if (!AServer || Items.size() < 2) return;
    std::scoped_lock lock(Kessavar1->ModelLock);
    std::erase_if(FStoredCredentials, [](const TStoredCredentials& c) { return c.Host.expired(); });
    const bool kept = std::any_of(FStoredCredentials.begin(), FStoredCredentials.end(),
                                  [&](const TStoredCredentials& c) { return c.Host.lock() == AServer; });
    if (!kept && !AServer->Temporary) FStoredCredentials.push_back({AServer, AServer->UserName, AServer->Password});
    AServer->UserName = Items[1];
    if (Items.size() >= 3) AServer->Password = Items[2];
}

void TorrinMainF::LoadServers(bool Append, bool IncludeLocal) {
    TKessavar& k = *Kessavar1;
    try {
        // A file that cannot be read loads nothing but the local host (with its defaults); the
        // outer window tells the user, and nothing is written to the file in this run.
        const bool readable = Guard("LoadServers", [&] { SettingsXML.Reload(); });
        const auto stored = [&](const QString& path, const QString& fallback = QString()) {
            return readable ? SettingsXML.ReadString(path, fallback) : fallback;
        };
        const int hostCount = readable && SettingsXML.PathExists(kServers + QStringLiteral("Count"))
                                  ? SettingsXML.ReadInteger(kServers + QStringLiteral("Count"), 0)
                                  : 0;
        if (!Append) {
            std::vector<std::shared_ptr<THyperVServerItem>> gone;
            {
                std::scoped_lock lock(k.ModelLock);
                gone = k.HyperVServerCollection.TakeAll();
            }
        }
        if (IncludeLocal) {
            std::shared_ptr<THyperVServerItem> local;
            {
                std::scoped_lock lock(k.ModelLock);
                local = k.HyperVServerCollection.Add(false);
                local->Temporary = true;
                local->ServerNameOrIP = QStringLiteral(".");
                local->Description = QStringLiteral("LocalHost");
            }
            local->Connect(-1);
            if (local->Status == ssConnected) {
                std::scoped_lock lock(k.ModelLock);
                QString description = stored(kLocal + QStringLiteral("Description"));
                if (description.isEmpty()) description = local->CSName + QStringLiteral(" [LocalHost]");
                local->Description = description;
                QString port = stored(kLocal + QStringLiteral("RDPPort"), QStringLiteral("2179"));
                local->RDPPort = port.isEmpty() ? QStringLiteral("2179") : port;
                local->RDPUserName = stored(kLocal + QStringLiteral("RDPUser"));
                local->RDPPassword =
                    settings::UnscramblePassword(Key, kLocalRdpPasswordEntry, stored(kLocal + QStringLiteral("RDPPassword")));
            } else {
                // A local computer without the virtualization service or without access has no entry.
                std::shared_ptr<THyperVServerItem> gone;
                {
                    std::scoped_lock lock(k.ModelLock);
                    const int at = k.HyperVServerCollection.IndexOf(local);
                    if (at >= 0) gone = k.HyperVServerCollection.Extract(at);
                }
                local.reset();
                gone.reset();
            }
        }
        for (int i = 0; i < hostCount; ++i) {
            const QString base = kServers + QStringLiteral("Server%1").arg(i);
            if (!SettingsXML.PathExists(base)) continue;
            const QString name = SettingsXML.ReadString(base + QStringLiteral("\\ServerNameOrIP"));
            std::scoped_lock lock(k.ModelLock);
            auto host = k.HyperVServerCollection.Add(false);
            host->UserName = SettingsXML.ReadString(base + QStringLiteral("\\UserName"));
            host->Password = settings::UnscramblePassword(Key, name, SettingsXML.ReadString(base + QStringLiteral("\\Password")));
            host->AutoConnect = StoredFlag(SettingsXML, base + QStringLiteral("\\AutoConnect"));
            host->ServerNameOrIP = name;
            host->Description = SettingsXML.ReadString(base + QStringLiteral("\\Description"));
            const QString port = SettingsXML.ReadString(base + QStringLiteral("\\RDPPort"), QStringLiteral("2179"));
            host->RDPPort = port.isEmpty() ? QStringLiteral("2179") : port;
        }
        const int clusterCount = readable && SettingsXML.PathExists(kClusters + QStringLiteral("Count"))
                                     ? SettingsXML.ReadInteger(kClusters + QStringLiteral("Count"), 0)
                                     : 0;
        if (!Append) {
            std::scoped_lock lock(k.ModelLock);
            k.HyperVClusterCollection.Clear();
        }
        for (int i = 0; i < clusterCount; ++i) {
            const QString base = kClusters + QStringLiteral("Cluster%1").arg(i);
            if (!SettingsXML.PathExists(base)) continue;
            const QString name = SettingsXML.ReadString(base + QStringLiteral("\\ClusterNameOrIP"));
            std::shared_ptr<THyperVClusterItem> cluster;
            {
                std::scoped_lock lock(k.ModelLock);
                cluster = k.HyperVClusterCollection.Add();
                cluster->ClusterNameOrIP = name;
                cluster->UserName = SettingsXML.ReadString(base + QStringLiteral("\\UserName"));
                cluster->Password =
                    settings::UnscramblePassword(Key, name, SettingsXML.ReadString(base + QStringLiteral("\\Password")));
                cluster->Description = SettingsXML.ReadString(base + QStringLiteral("\\Description"));
            }
            SetClusterAutoConnect(cluster, StoredFlag(SettingsXML, base + QStringLiteral("\\AutoConnect")));
        }
        // Auto-connect entries are started, not waited for; hosts in collection order. Clusters
        // are connected by the cluster model, which is not part of the engine yet.
        for (const auto& host : Hosts())
            Guard("LoadServers", [&] {
                if (host->AutoConnect && host->Status != ssConnected) host->Connect(0);
            });
        RefreshTree();
        const auto hosts = Hosts();
        if (!hosts.empty()) SetCServer(hosts.front());
    } catch (const std::exception& e) {
        // What was loaded until then stays.
        LogError(QStringLiteral("LoadServers"), QString::fromUtf8(e.what()));
    }
}

void TorrinMainF::SaveServers() {
    // Guarded as a whole, so a failure here never costs the window options saved after it.
    Guard("SaveServers", [&] {
        TKessavar& k = *Kessavar1;
        // A file that could not be read is left as it is for the whole run: the user was told, and
        // the remains of a partly read document must not replace it.
        if (SettingsXML.ReloadFailed()) {
            LogError(QStringLiteral("SaveServers"), QStringLiteral("The settings file %1 is not written: it could not be read")
                                                        .arg(SettingsXML.FullFileName()));
            return;
        }
        SettingsXML.Reload();

        // What the save does not write itself is carried over from the file: a host's console port
        // and event-log settings, and the local host's entry when the local host is not here this time.
        std::map<QString, std::map<QString, QString>> kept;
        const int oldCount = SettingsXML.ReadInteger(kServers + QStringLiteral("Count"), 0);
        for (int i = 0; i < oldCount; ++i) {
            const QString base = kServers + QStringLiteral("Server%1\\").arg(i);
            if (!SettingsXML.PathExists(base + QStringLiteral("ServerNameOrIP"))) continue;
            auto& values = kept[SettingsXML.ReadString(base + QStringLiteral("ServerNameOrIP")).toUpper()];
            for (const QString& key : kKeptHostKeys)
                if (SettingsXML.ValueStored(base + key)) values[key] = SettingsXML.ReadString(base + key);
        }
        std::map<QString, QString> keptLocal;
        for (const QString& key : kLocalKeys)
            if (SettingsXML.ValueStored(kLocal + key)) keptLocal[key] = SettingsXML.ReadString(kLocal + key);

        if (SettingsXML.PathExists(QStringLiteral("RegisteredServers"))) {
            SettingsXML.WriteString(QStringLiteral("RegisteredServers"), QString());
            SettingsXML.DeleteSubTree(QStringLiteral("RegisteredServers"));
        }
        if (SettingsXML.PathExists(QStringLiteral("RegisteredClusters"))) SettingsXML.DeleteSubTree(QStringLiteral("RegisteredClusters"));

        std::erase_if(FStoredCredentials, [](const TStoredCredentials& c) { return c.Host.expired(); });
        bool localWritten = false;
        {
            std::scoped_lock lock(k.ModelLock);
            int n = 0;
            for (int i = 0; i < k.HyperVServerCollection.Count(); ++i) {
                auto h = k.HyperVServerCollection.Items(i);
                if (IsLocalName(h->ServerNameOrIP)) {
                    SettingsXML.WriteString(kLocal + QStringLiteral("Description"), h->Description);
                    SettingsXML.WriteString(kLocal + QStringLiteral("RDPPort"), h->RDPPort);
                    SettingsXML.WriteString(kLocal + QStringLiteral("RDPUser"), h->RDPUserName);
                    SettingsXML.WriteString(kLocal + QStringLiteral("RDPPassword"),
                                            settings::ScramblePassword(Key, kLocalRdpPasswordEntry, h->RDPPassword));
                    localWritten = true;
                    continue;
                }
                if (h->Temporary) continue;
                QString user = h->UserName, password = h->Password;
                for (const TStoredCredentials& c : FStoredCredentials)
                    if (c.Host.lock() == h) {
                        user = c.UserName;
                        password = c.Password;
                    }
                const QString base = kServers + QStringLiteral("Server%1\\").arg(n);
                SettingsXML.WriteString(base + QStringLiteral("ServerNameOrIP"), h->ServerNameOrIP);
                SettingsXML.WriteString(base + QStringLiteral("UserName"), user);
                SettingsXML.WriteString(base + QStringLiteral("Password"), settings::ScramblePassword(Key, h->ServerNameOrIP, password));
                SettingsXML.WriteString(base + QStringLiteral("Description"), h->Description);
                SettingsXML.WriteString(base + QStringLiteral("AutoConnect"), h->AutoConnect ? QStringLiteral("1") : QStringLiteral("0"));
                const auto old = kept.find(h->ServerNameOrIP.toUpper());
                if (old != kept.end())
                    for (const auto& [key, value] : old->second) SettingsXML.WriteString(base + key, value);
                SettingsXML.WriteInteger(kServers + QStringLiteral("Count"), n + 1);
                ++n;
            }
            for (const auto& [key, value] : keptLocal) {
                const bool written = key == QLatin1String("Description") || key == QLatin1String("RDPPort") ||
                                     key == QLatin1String("RDPUser") || key == QLatin1String("RDPPassword");
                if (!localWritten || !written) SettingsXML.WriteString(kLocal + key, value);
            }
            n = 0;
            for (int i = 0; i < k.HyperVClusterCollection.Count(); ++i) {
                auto c = k.HyperVClusterCollection.Items(i);
                if (IsLocalName(c->ClusterNameOrIP)) {
                    SettingsXML.WriteString(kClusters + QStringLiteral("LocalHost\\Description"), c->Description);
                    continue;
                }
                if (c->Temporary) continue;
                const QString base = kClusters + QStringLiteral("Cluster%1\\").arg(n);
                SettingsXML.WriteString(base + QStringLiteral("ClusterNameOrIP"), c->ClusterNameOrIP);
                SettingsXML.WriteString(base + QStringLiteral("UserName"), c->UserName);
                SettingsXML.WriteString(base + QStringLiteral("Password"), settings::ScramblePassword(Key, c->ClusterNameOrIP, c->Password));
                SettingsXML.WriteString(base + QStringLiteral("Description"), c->Description);
                SettingsXML.WriteString(base + QStringLiteral("AutoConnect"), ClusterAutoConnect(c) ? QStringLiteral("1") : QStringLiteral("0"));
                SettingsXML.WriteInteger(kClusters + QStringLiteral("Count"), n + 1);
                ++n;
            }
        }
        SettingsXML.Flush();
    });
}

// ---------------------------------------------------------------------------------------------
// Window options

void TorrinMainF::SaveSettings() {
    Guard("SaveSettings", [&] {
        if (SettingsXML.ReloadFailed()) {   // left as it is for the whole run, as in SaveServers
            LogError(QStringLiteral("SaveSettings"), QStringLiteral("The settings file %1 is not written: it could not be read")
                                                         .arg(SettingsXML.FullFileName()));
            return;
        }
        SettingsXML.Reload();
        QWidget* outer = FOuter ? static_cast<QWidget*>(FOuter.data()) : window();
        const bool startPanel = FOuter && !FOuter->StartPanel->isHidden();
        const bool useVexel = FOuter && FOuter->UseVexel1->isChecked();
        const bool docked = FOuter && FOuter->StartVexelinTAB1->isChecked();
        SettingsXML.WriteInteger(QStringLiteral("Settings\\StartPanel"), startPanel ? 1 : 0);
        SettingsXML.WriteInteger(QStringLiteral("Settings\\usevexel"), useVexel ? 1 : 0);
        SettingsXML.WriteInteger(QStringLiteral("Settings\\startvexeldocked"), docked ? 1 : 0);
        SettingsXML.WriteInteger(QStringLiteral("Settings\\SearchPanel"), SearchPanel->isHidden() ? 0 : 1);
        if (!outer->isMinimized()) SettingsXML.WriteInteger(QStringLiteral("Settings\\WindowState"), outer->isMaximized() ? 2 : 0);
        if (!outer->isMaximized()) {
            SettingsXML.WriteInteger(QStringLiteral("Settings\\WindowTop"), outer->y());
            SettingsXML.WriteInteger(QStringLiteral("Settings\\WindowLeft"), outer->x());
            SettingsXML.WriteInteger(QStringLiteral("Settings\\WindowWidth"), outer->width());
            SettingsXML.WriteInteger(QStringLiteral("Settings\\WindowHeight"), outer->height());
        }
        SettingsXML.Flush();
    });
}

namespace {

// The console library the in-process console needs; without it consoles open in Vexel.
bool RemoteDesktopLibraryMissing() {
    const QString beside = QDir(settings::ProgramFolder()).filePath(QStringLiteral("mstscax.dll"));
    const QString windir = qEnvironmentVariable("WINDIR");
    const bool inSystem = !windir.isEmpty() && QFileInfo::exists(windir + QStringLiteral("/System32/mstscax.dll"));
    return !QFileInfo::exists(beside) && !inSystem;
}

}  // namespace

void TorrinMainF::LoadSettings() {
    // A file that could not be read at the start is not read again: a reload that succeeded now
    // would let the close overwrite a file the user was told is left alone.
    if (!SettingsXML.ReloadFailed()) Guard(nullptr, [&] { SettingsXML.Reload(); });
    QWidget* outer = FOuter ? static_cast<QWidget*>(FOuter.data()) : window();
    const bool reloaded = !SettingsXML.ReloadFailed();
    Guard(nullptr, [&] {
        if (reloaded && SettingsXML.ValueStored(QStringLiteral("Settings\\WindowTop"))) {
            const QRect stored(SettingsXML.ReadInteger(QStringLiteral("Settings\\WindowLeft"), 0),
                               SettingsXML.ReadInteger(QStringLiteral("Settings\\WindowTop"), 0),
                               SettingsXML.ReadInteger(QStringLiteral("Settings\\WindowWidth"), 0),
                               SettingsXML.ReadInteger(QStringLiteral("Settings\\WindowHeight"), 0));
            QList<QRect> screens;
            if (QScreen* primary = QGuiApplication::primaryScreen()) screens << primary->availableGeometry();
            for (QScreen* s : QGuiApplication::screens())
                if (s != QGuiApplication::primaryScreen()) screens << s->availableGeometry();
            const QRect r = UsableWindowGeometry(stored, screens);
            outer->move(r.topLeft());
            outer->resize(r.size());
        }
    });
    Guard(nullptr, [&] {
        if (SettingsXML.ValueStored(QStringLiteral("Settings\\WindowState"))) {
            // A stored minimised state opens normally: a window nobody can see is no start.
            const int state = SettingsXML.ReadInteger(QStringLiteral("Settings\\WindowState"), 0);
            outer->setWindowState(state == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
        }
    });
    if (!FOuter) return;
    Guard(nullptr, [&] {
        if (SettingsXML.ValueStored(QStringLiteral("Settings\\StartPanel")))
            FOuter->StartPanel->setVisible((SettingsXML.ReadInteger(QStringLiteral("Settings\\StartPanel"), 0) & 0xFF) != 0);
    });
    Guard(nullptr, [&] {
        if (SettingsXML.ValueStored(QStringLiteral("Settings\\usevexel")))
            FOuter->UseVexel1->setChecked((SettingsXML.ReadInteger(QStringLiteral("Settings\\usevexel"), 0) & 0xFF) != 0);
        else
            FOuter->UseVexel1->setChecked(RemoteDesktopLibraryMissing());
    });
    Guard(nullptr, [&] {
        if (SettingsXML.ValueStored(QStringLiteral("Settings\\startvexeldocked")))
            FOuter->StartVexelinTAB1->setChecked(
                (SettingsXML.ReadInteger(QStringLiteral("Settings\\startvexeldocked"), 0) & 0xFF) != 0);
        else
            FOuter->StartVexelinTAB1->setChecked(true);
    });
    Guard(nullptr, [&] {
        SearchPanel->setVisible(SettingsXML.ValueStored(QStringLiteral("Settings\\SearchPanel")) &&
                                SettingsXML.ReadInteger(QStringLiteral("Settings\\SearchPanel"), 0) != 0);
    });
}

void TorrinMainF::FirstShow() {
    if (FShown) return;
    FShown = true;
    LoadSettings();
    delete MainMenu1;
    MainMenu1 = nullptr;
    Application1 = nullptr;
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

// ---------------------------------------------------------------------------------------------
// Log viewer

void ShowLog(TKessavar& AManager, const QString& Title, QWidget* AOwner) {
    auto* dlg = new QDialog(AOwner);
    dlg->setObjectName(QStringLiteral("LogViewer"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(Title);
    auto* text = new QPlainTextEdit(dlg);
    text->setObjectName(QStringLiteral("LogMemo"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QString all;
    for (const TLogRecord& r : AManager.LogFile.Records()) all += TLogFile::RecordText(r);
    text->setPlainText(all);
    auto* layout = new QVBoxLayout(dlg);
    layout->addWidget(text);
    dlg->resize(760, 420);
    dlg->show();
}
