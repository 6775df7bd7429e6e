// The main view's selection and what it shows: the machine, host, cluster and clustered resource
// chosen in the tree and shared with the manager, the detail pages and fields shown for them, the
// expand handlers that connect a host or a cluster, and the handlers of the manager's events.
#include "shell/main/TorrinMainF.h"

#include "shell/main/HistoryCharts.h"
#include "shell/main/ImageList1.h"
#include "shell/main/TreeRules.h"

#include "platform/rtl/DateTimeText.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

using namespace shell;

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
        } else if (auto resource = node ? node->Resource() : nullptr) {
            FCurrentCluerRecource = resource;
            std::shared_ptr<TVirtualMachineItem> vm;
            {
                std::scoped_lock lock(Kessavar1->ModelLock);
                vm = resource->VM();
            }
            // Its machine, with that machine's host and cluster; without one the selection stays.
            if (vm && (!SetCMachine(vm) || !self)) return;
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
        RadioGroup1->setCurrentIndex(std::clamp(Kessavar1->ImageSize.load(), 0, 2));
        ClearHistory(Chart1);
        setWindowTitle(QStringLiteral("Hyper-V Management tool [") + element + u']');
        ElementName->setText(element);
        FillStatusHistory(AMachine);
        FillReplicationFields(AMachine);
        MainTree->setUpdatesEnabled(true);
    }
    QWidget* before = PageControl1->currentWidget();
    ShowHidePages();
    // The replication settings on the page are the machine's own: another machine reads its own
    // when the page stays (the page's show handler runs only when the page changes).
    if (AMachine && AMachine != old && before == VMReplication &&
        PageControl1->currentWidget() == VMReplication)
        QTimer::singleShot(0, this, [this] {
            if (PageControl1->currentWidget() == VMReplication) Guard(nullptr, [&] { VMReplicationShow(); });
        });
    // So does an open snapshot page, at once rather than at the next rebuild.
    Guard(nullptr, [&] { RefreshSnapshotPage(); });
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
                AServer->WakeThread();  // its fast performance poll starts now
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
            bool autoConnect = false;
            {
                // The cluster thread reads it; the page is written from copies, never under the lock.
                std::scoped_lock lock(Kessavar1->ModelLock);
                Kessavar1->CurrentCluster = ACluster;
                if (ACluster) {
                    user = ACluster->UserName;
                    password = ACluster->Password;
                    name = ACluster->ClusterNameOrIP;
                    description = ACluster->Description;
                    autoConnect = ACluster->AutoConnect;
                }
            }
            if (ACluster) {
                clUser->setText(user);
                clPass->setText(password);
                clIP->setText(name);
                ClDesc->setText(description);
                cluautoConn->setChecked(autoConnect);
            }
        }
        ShowHidePages();
    });
    MainTree->setUpdatesEnabled(true);
}

bool TorrinMainF::PageShown(QWidget* Page) const {
    return PageControl1->isTabVisible(PageControl1->indexOf(Page));
}

void TorrinMainF::ShowHidePages() {
    Guard(nullptr, [&] {
        QWidget* active = PageControl1->currentWidget();
        const auto vm = CurrentMachine();
        const bool machine = vm != nullptr, host = CurrentServer() != nullptr,
                   cluster = CurrentCluster() != nullptr;
        int replication = 0;
        if (vm) {
            std::scoped_lock lock(Kessavar1->ModelLock);
            replication = vm->ReplicationMode;
        }
        auto show = [this](QWidget* page, bool visible) {
            PageControl1->setTabVisible(PageControl1->indexOf(page), visible);
        };
        show(vmSummary, machine);
        show(StHistorySheet, machine);
        show(SnapTab, machine);
        show(VMReplication, machine && replication != 0);
        show(SrvPerf, host && !machine);
        show(cluTab, cluster && !host && !machine);
        if (active && PageShown(active))
            PageControl1->setCurrentWidget(active);
        else if (machine)
            PageControl1->setCurrentWidget(vmSummary);
        else if (host)
            PageControl1->setCurrentWidget(SrvPerf);
        PageControl1->setVisible(machine || host || cluster);
        // The pages' settings buttons open windows that the program may not have.
        Button10->setVisible(static_cast<bool>(Hooks.VMSettings));
        Settingsbutt->setVisible(static_cast<bool>(Hooks.HostSettings));
    });
}

void TorrinMainF::MainTreeExpanding(QTreeWidgetItem* ANode) {
    QPointer<TorrinMainF> self(this);
    Guard(nullptr, [&] {
        TMainTreeNode* node = TMainTreeNode::From(ANode);
        if (!node) return;
        // The node may be gone after the events processed here (the selection's own handler
        // among them): it is looked up again by its item.
        auto host = node->Host();
        auto cluster = node->Cluster();
        // The tree selects one row at a time: setSelected would add this one beside the row
        // selected before, and a command would then act on whichever of them came first. A node
        // opened to reveal the row just selected below it (the tree does that on its own) leaves
        // that row selected, and so does a machine's or a resource's row, which has no rows to
        // open: only the tree's own opening of every row reaches it.
        bool revealing = node->Kind != TMainTreeNode::nkHost && node->Kind != TMainTreeNode::nkCluster;
        for (QTreeWidgetItem* p = MainTree->currentItem(); p && !revealing; p = p->parent())
            revealing = p->parent() == ANode;
        if (!revealing) MainTree->setCurrentItem(node);
        ui::ProcessMessages();
        if (!self || (!host && !cluster)) return;
        node = FindDataInTree(host ? static_cast<const void*>(host.get()) : cluster.get(), true, nullptr);
        if (!node) return;
        node->SetImages(imgLightning, node->ImageIndex);
        node->setText(StateCOL, QStringLiteral("Connecting..."));
        if (host && (host->Status == ssOffline || host->Status == ssNotConnected)) {
            SetCServer(nullptr);
            host->Status = ssConnecting;
            ui::ProcessMessages();
            // On a worker, the window serving events meanwhile: a search walks on only once the
            // host's rows are there, and a host that hangs costs at most the connection's wait.
            if (self) host->Connect(-1);
        } else if (cluster && (cluster->Status == ssOffline || cluster->Status == ssNotConnected)) {
            SetCluster(nullptr);
            cluster->Status = ssConnecting;
            ui::ProcessMessages();
            if (!self) return;
            // The same for a cluster: a search needs its members before it goes on.
            cluster->Connect(-1);
        }
    });
}

void TorrinMainF::MainTreeExpanded(QTreeWidgetItem* ANode) {
    Guard(nullptr, [&] {
        const TMainTreeNode* node = TMainTreeNode::From(ANode);
        if (!node) return;
        if (auto host = node->Host())
            SetCServer(host);
        else if (auto cluster = node->Cluster())
            SetCluster(cluster);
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
            image = QImage(reinterpret_cast<const uchar*>(t.Bits().constData()), t.Width(), t.Height(),
                           t.Width() * 2, QImage::Format_RGB16)
                        .copy();
    }
    // The thumbnail shows at the size the host drew it, which the size box chose.
    if (image.isNull()) {
        Image1->setPixmap(QPixmap());
    } else {
        Image1->setFixedSize(image.size());
        Image1->setPixmap(QPixmap::fromImage(image));
    }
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
        last = AMachine->LastReplicationTime.isValid() ? rtl::DateTimeToStr(AMachine->LastReplicationTime)
                                                       : QString();
    }
    replHealthed->setText(health);
    replModeEd->setText(mode);
    ReplStateEd->setText(state);
    LastReplTime->setText(last);
}

// ---------------------------------------------------------------------------------------------
// The manager's events

void TorrinMainF::Kessavar1MachinesUpdated(const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!Kessavar1->Active()) return;
    try {
        // The rows of the host the event names, merged with the other events of this turn.
        QueueTreeRefresh(AServer);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("MachinesUpdated"), QString::fromUtf8(e.what()));
    }
}

void TorrinMainF::Kessavar1ClusterUpdated(const std::shared_ptr<THyperVClusterItem>& ACluster) {
    if (!Kessavar1->Active()) return;
    try {
        const QList<QTreeWidgetItem*> selected = MainTree->selectedItems();
        const TMainTreeNode* node = selected.isEmpty() ? nullptr : TMainTreeNode::From(selected.first());
        // Only while a cluster's rows are looked at; the rows of the cluster the event names (all
        // of the tree for none), merged with the other events of this turn.
        if (node && (node->Kind == TMainTreeNode::nkCluster || node->Kind == TMainTreeNode::nkResource))
            QueueClusterRefresh(ACluster);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("ClusterUpdated"), QString::fromUtf8(e.what()));
    }
}

void TorrinMainF::Kessavar1SelectedMachineUpdated(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    if (!Kessavar1->Active()) return;
    try {
        std::shared_ptr<THyperVServerItem> host;
        if (AMachine) {
            std::scoped_lock lock(Kessavar1->ModelLock);
            host = AMachine->Host();
        }
        // The machine's host's rows; a machine without a host asks for the whole tree.
        QueueTreeRefresh(host);
        if (auto vm = CurrentMachine()) {
            QString element, history;
            int hostProcessors = 0, cpus = 0;
            {
                std::scoped_lock lock(Kessavar1->ModelLock);
                element = vm->ElementName;
                history = vm->ProcessorLoadHistory;
                cpus = vm->CPUCount;
                if (auto host = vm->Host()) hostProcessors = host->NrOfLogicalProcessors;
            }
            // The hidden box chooses the scaling to the host's processors; it stays ticked.
            const int factor = ClientSideCH->isChecked() ? ProcessorFactor(hostProcessors, cpus) : 1;
            Guard(nullptr, [&] {
                FillHistory(Chart1, 0, history.isEmpty() ? QStringList() : history.split(u'|'), factor);
            });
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
                QueueTreeRefresh(AServer);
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

void TorrinMainF::Kessavar1JobComplete(const std::shared_ptr<THyperVServerItem>&,
                                       const std::shared_ptr<TConcreteJobItem>& AJob) {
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
