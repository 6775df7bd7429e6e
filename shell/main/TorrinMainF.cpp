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
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>

using namespace shell;

QPointer<TorrinMainF> orrinMainF;

namespace {

QLineEdit* ReadOnlyEdit(QWidget* parent, const char* name) {
    auto* e = Named<QLineEdit>(parent, name);
    e->setReadOnly(true);
    return e;
}

// The name above a page: read-only, bold and underlined.
QLineEdit* TitleEdit(QWidget* parent, const char* name) {
    QLineEdit* e = ReadOnlyEdit(parent, name);
    QFont f = e->font();
    f.setBold(true);
    f.setUnderline(true);
    e->setFont(f);
    return e;
}

// A load history on a fixed scale of 0 to 100: one line series per colour, the oldest point at
// X = 0. Black on a dark gradient with a green frame and grid; only the left axis is labelled.
QChartView* HistoryChart(QWidget* parent, const char* name, std::initializer_list<QColor> colours) {
    auto* chart = new QChart;
    QLinearGradient back(0, 0, 0, 1);
    back.setCoordinateMode(QGradient::ObjectBoundingMode);
    back.setColorAt(0, QColor(0x30, 0x30, 0x30));
    back.setColorAt(1, Qt::black);
    chart->setBackgroundBrush(back);
    chart->setBackgroundPen(QPen(Qt::green));
    chart->setBackgroundRoundness(0);
    chart->setPlotAreaBackgroundBrush(Qt::black);
    chart->setPlotAreaBackgroundVisible(true);
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setMargins(QMargins(2, 2, 2, 2));
    const QColor grid(0x00, 0x80, 0x00);
    auto* left = new QValueAxis(chart);
    auto* bottom = new QValueAxis(chart);
    for (QValueAxis* a : {left, bottom}) {
        a->setRange(0, 100);
        a->setLinePen(QPen(Qt::green));
        a->setGridLinePen(QPen(grid));
        a->setLabelsColor(Qt::green);
    }
    QFont small = left->labelsFont();
    small.setPointSize(7);
    left->setLabelsFont(small);
    left->setMinorTickCount(1);
    left->setMinorGridLineVisible(true);
    left->setMinorGridLinePen(QPen(grid, 1, Qt::DotLine));
    bottom->setLabelsVisible(false);
    chart->addAxis(left, Qt::AlignLeft);
    chart->addAxis(bottom, Qt::AlignBottom);
    for (const QColor& c : colours) {
        auto* series = new QLineSeries(chart);
        series->setPen(QPen(c, 1));
        chart->addSeries(series);
        series->attachAxis(left);
        series->attachAxis(bottom);
    }
    auto* view = new QChartView(chart, parent);
    view->setObjectName(QLatin1StringView(name));
    view->setRenderHint(QPainter::Antialiasing, false);
    view->setMinimumSize(160, 60);
    return view;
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
    auto page = [this](const char* name, const QString& caption, int image) {
        QWidget* w = Named<QWidget>(PageControl1, name);
        PageControl1->addTab(w, ImageListIcon(image), caption);
        return w;
    };
    SrvPerf = page("SrvPerf", QStringLiteral("Server Info"), 5);
    vmSummary = page("vmSummary", QStringLiteral("VM Summary"), 1);
    SnapTab = page("SnapTab", QStringLiteral("Snapshots"), 3);
    cluTab = page("cluTab", QStringLiteral("Cluster"), 6);
    StHistorySheet = page("StHistorySheet", QStringLiteral("Status History"), 7);
    VMReplication = page("VMReplication", QStringLiteral("Replication"), 5);
    PageControl1->setCurrentWidget(vmSummary);

    {  // Server Info: the chart beside the host's name and tools
        auto* l = new QHBoxLayout(SrvPerf);
        Chart2 = HistoryChart(SrvPerf, "Chart2", {QColor(0x00, 0xFF, 0x80), QColor(Qt::yellow)});
        l->addWidget(Chart2, 1);
        auto* right = new QVBoxLayout;
        ServerName = TitleEdit(SrvPerf, "ServerName");
        right->addWidget(ServerName);
        RemCMD = Named<QPushButton>(SrvPerf, "RemCMD");
        RemCMD->setText(QStringLiteral("Execute CMD Command"));
        BrowseServ = Named<QPushButton>(SrvPerf, "BrowseServ");
        BrowseServ->setText(QStringLiteral("Browse"));
        RPShell = Named<QPushButton>(SrvPerf, "RPShell");
        RPShell->setText(QStringLiteral("Powershell"));
        // Their host tools arrive with their own windows; until then they are not offered.
        for (QPushButton* b : {RemCMD, BrowseServ, RPShell}) {
            b->setEnabled(false);
            b->hide();
            right->addWidget(b);
        }
        Settingsbutt = Named<QPushButton>(SrvPerf, "Settingsbutt");
        Settingsbutt->setText(QStringLiteral("Settings"));
        Settingsbutt->hide();  // shown once the host settings window is there
        connect(Settingsbutt, &QPushButton::clicked, this,
                [this] { Guard("Command", [&] { SettingsbuttClick(); }); });
        right->addWidget(Settingsbutt);
        right->addStretch(1);
        l->addLayout(right);
    }
    {  // VM Summary: the chart, the thumbnail, and the machine's name with the size and tools
        auto* l = new QHBoxLayout(vmSummary);
        Chart1 = HistoryChart(vmSummary, "Chart1", {QColor(0x00, 0xFF, 0x80)});
        l->addWidget(Chart1, 1);
        // The thumbnail takes the size of each picture it gets.
        Image1 = Named<QLabel>(vmSummary, "Image1");
        Image1->setFixedSize(160, 120);
        Image1->setCursor(Qt::PointingHandCursor);
        Image1->setStyleSheet(QStringLiteral("background: #30363a;"));
        l->addWidget(Image1, 0, Qt::AlignTop);
        auto* right = new QVBoxLayout;
        ElementName = TitleEdit(vmSummary, "ElementName");
        right->addWidget(ElementName);
        RadioGroup1 = Named<QComboBox>(vmSummary, "RadioGroup1");
        RadioGroup1->addItems(
            {QStringLiteral("80 x 60"), QStringLiteral("160 x 120"), QStringLiteral("320 x 240")});
        RadioGroup1->setCurrentIndex(1);
        connect(RadioGroup1, &QComboBox::activated, this,
                [this] { Guard(nullptr, [&] { RadioGroup1CloseUp(); }); });
        right->addWidget(RadioGroup1, 0, Qt::AlignLeft);
        Button10 = Named<QPushButton>(vmSummary, "Button10");
        Button10->setText(QStringLiteral("Settings"));
        Button10->hide();  // shown once the machine settings window is there
        connect(Button10, &QPushButton::clicked, this,
                [this] { Guard("Command", [&] { Button10Click(); }); });
        right->addWidget(Button10, 0, Qt::AlignLeft);
        VMPowershell = Named<QPushButton>(vmSummary, "VMPowershell");
        VMPowershell->setText(QStringLiteral("Powershell"));
        VMPowershell->setEnabled(false);
        VMPowershell->hide();
        right->addWidget(VMPowershell, 0, Qt::AlignLeft);
        right->addStretch(1);
        ClientSideCH = Named<QCheckBox>(vmSummary, "ClientSideCH");
        ClientSideCH->setChecked(true);
        ClientSideCH->hide();
        l->addLayout(right);
    }
    {  // Status History
        auto* l = new QVBoxLayout(StHistorySheet);
        StatusEd = Named<QPlainTextEdit>(StHistorySheet, "StatusEd");
        StatusEd->setReadOnly(true);
        StatusEd->setLineWrapMode(QPlainTextEdit::NoWrap);
        StatusEd->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        StatusEd->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        l->addWidget(StatusEd);
    }
    {  // Replication: what the host reports, never edited here.
        // Two columns: the relationship's state, then its settings.
        auto* columns = new QHBoxLayout(VMReplication);
        auto* state = new QFormLayout;
        auto* setup = new QFormLayout;
        columns->addLayout(state, 1);
        columns->addLayout(setup, 1);
        QFormLayout* l = state;
        auto field = [&](const char* name, const char* label) {
            QLineEdit* e = Named<QLineEdit>(VMReplication, name);
            e->setEnabled(false);
            l->addRow(QLatin1StringView(label), e);
            return e;
        };
        replHealthed = field("replHealthed", "Replication Health");
        replModeEd = field("replModeEd", "Replication Mode");
        ReplStateEd = field("ReplStateEd", "Replication State");
        LastReplTime = field("LastReplTime", "Last Replication Time");
        l = setup;
        PrimaryHost = field("PrimaryHost", "Primary Host");
        ReplicaHost = field("ReplicaHost", "Replica Host");
        ReplicaAuth = field("ReplicaAuth", "Authentication Type");
        ReplicaPort = field("ReplicaPort", "Port");
        recoverHist = field("recoverHist", "Recovery History");
        VSSRecoverInt = field("VSSRecoverInt", "VSS Recovery Intervall");
    }
    {  // Cluster
        auto* outer = new QVBoxLayout(cluTab);
        outer->setContentsMargins(2, 2, 2, 2);
        auto* group = Named<QGroupBox>(cluTab, "GroupBox1");
        group->setTitle(QStringLiteral("Connection settings"));
        auto* l = new QFormLayout(group);
        l->setContentsMargins(4, 2, 4, 2);
        ClDesc = ReadOnlyEdit(group, "ClDesc");
        clIP = ReadOnlyEdit(group, "clIP");
        clUser = ReadOnlyEdit(group, "clUser");
        clPass = ReadOnlyEdit(group, "clPass");
        clPass->setEchoMode(QLineEdit::Password);
        cluautoConn = Named<QCheckBox>(group, "cluautoConn");
        cluautoConn->setText(QStringLiteral("Auto connect"));
        cluautoConn->setEnabled(false);
        l->addRow(QStringLiteral("Description:"), ClDesc);
        l->addRow(QStringLiteral("Name or IP:"), clIP);
        l->addRow(QStringLiteral("Username:"), clUser);
        l->addRow(QStringLiteral("Password:"), clPass);
        l->addRow(cluautoConn);
        outer->addWidget(group);
        outer->addStretch(1);
    }

    // The show handlers run once the page change is over, so that a read on a host never waits
    // inside the selection or the page visibility that changed the page.
    connect(
        PageControl1, &QTabWidget::currentChanged, this,
        [this](int) {
            Guard(nullptr, [&] {
                QWidget* shown = PageControl1->currentWidget();
                if (shown == vmSummary || shown == StHistorySheet)
                    vmSummaryShow();
                else if (shown == VMReplication)
                    VMReplicationShow();
                else if (shown == SrvPerf)
                    SrvPerfShow();
            });
        },
        Qt::QueuedConnection);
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
