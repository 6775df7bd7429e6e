// The main view's tree: its rebuild from a copy of the model taken under the model lock (of the
// whole tree, or of one host's rows), the events' rebuilds merged to the end of the event loop's
// turn, the search for the node that shows an item, and the clean-up of rows nobody refreshed.
#include "shell/main/TorrinMainF.h"

#include "shell/main/ImageList1.h"
#include "shell/main/TreeFill.h"
#include "shell/main/TreeRules.h"

#include <QCommandLinkButton>
#include <QHeaderView>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

using namespace shell;

namespace shell {

TMainTreeNode* NodeOf(const TTreeNodeIndex& index, const QTreeWidget* tree, const void* AData, bool SubNodes,
                      const QTreeWidgetItem* parent) {
    TMainTreeNode* node = index.Find(AData);
    if (!node || node->treeWidget() != tree) return nullptr;
    const QTreeWidgetItem* up = node->parent();
    if (up == parent) return node;
    if (!SubNodes) return nullptr;
    for (; up; up = up->parent())
        if (up == parent) return node;
    return parent ? nullptr : node;
}

TMachineRowData SnapMachineRow(const std::shared_ptr<TVirtualMachineItem>& vm) {
    TMachineRowData r;
    r.ElementName = vm->ElementName;
    r.StateText = vm->EnabledStateAsString();
    r.EnabledState = vm->EnabledState;
    r.CPULoad = vm->CPULoad;
    r.Memory = vm->Memory;
    // The figure as last read: a rebuild waits on no host (the host's poll reads it).
    r.MemoryVirtualQuantity = vm->StoredMemoryVirtualQuantity();
    if (vm->EnabledState == 2) r.UpTime = vm->UpTimeAsString();  // a running machine's row shows it
    r.DynamicMemoryEnabled = vm->DynamicMemoryEnabled;
    r.GuestOperatingSystem = vm->GuestOperatingSystem;
    r.StatusDescriptions = vm->StatusDescriptions;
    r.StatusDescriptionsHB = vm->StatusDescriptionsHB;
    r.LatestJob = vm->LatestJob;
    return r;
}

THostSnap SnapHost(const std::shared_ptr<THyperVServerItem>& h) {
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
    s.Shown = !h->Hidden;
    const bool hostInCluster = h->HyperVCluster() != nullptr;
    // Counted once: each count checks every entry of the list.
    const int count = h->VMList.Count();
    s.Machines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto vm = h->VMList.Items(i);
        if (!vm) continue;
        TMachineSnap m;
        m.VM = vm;
        m.Row = SnapMachineRow(vm);
        m.HostInCluster = hostInCluster;
        m.MachineInCluster = vm->HyperVCluster() != nullptr;
        s.Machines.push_back(std::move(m));
    }
    return s;
}

TRowTexts TextsOf(const TMainTreeNode* node) {
    TRowTexts t;
    for (int c = 0; c < TreeColumnCount; ++c) t[c] = node->Text(c);
    return t;
}

void TTreeFill::Sort() {
    if (OrderChanged && FTree->isSortingEnabled())
        FTree->sortItems(FSortColumn, FTree->header()->sortIndicatorOrder());
}

TMainTreeNode* TTreeFill::NewNode(QTreeWidgetItem* parent) {
    OrderChanged = true;
    auto* node = new TMainTreeNode(FIndex);
    if (parent)
        parent->addChild(node);
    else
        FTree->addTopLevelItem(node);
    return node;
}

void TTreeFill::Host(TMainTreeNode* node, const THostSnap& h) {
    Visited.insert(node);
    node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    node->SetData(h.Host);
    h.Host->Data = node;
    Texts(node, HostRow(h.Row, TextsOf(node)));
    node->SetImages(HostStateImageIndex(h.Row.Status), imgServer);
    for (const TMachineSnap& m : h.Machines) Machine(node, m);
}

void TTreeFill::Placeholder(TMainTreeNode* node, const THostSnap& h) {
    if (!h.Machines.empty()) return;
    const bool connected = h.Row.Status == ssConnected, connecting = h.Row.Status == ssConnecting;
    if (!connected && !connecting) return;
    const QString text = QLatin1String(connected ? NoMachinesText : RefreshingText);
    TMainTreeNode* placeholder = nullptr;
    for (int i = 0; i < node->childCount() && !placeholder; ++i) {
        TMainTreeNode* child = TMainTreeNode::From(node->child(i));
        if (child && child->Kind == TMainTreeNode::nkPlaceholder && child->Text(TreeCOL) == text)
            placeholder = child;
    }
    if (!placeholder) {
        placeholder = NewNode(node);
        placeholder->setText(TreeCOL, text);
        placeholder->SetImages(imgNone, connected ? imgInfo : imgRefresh);
    }
    Visited.insert(placeholder);
    node->setExpanded(true);
}

void TTreeFill::Machine(TMainTreeNode* hostNode, const TMachineSnap& m) {
    TMainTreeNode* node = FIndex->Find(m.VM.get());
    if (node && node->treeWidget() != FTree) node = nullptr;
    if (node && node->parent() != hostNode) {
        // The machine moved to this host (a migration): its row follows it.
        if (QTreeWidgetItem* from = node->parent())
            from->removeChild(node);
        else
            FTree->takeTopLevelItem(FTree->indexOfTopLevelItem(node));
        hostNode->addChild(node);
        OrderChanged = true;
    }
    if (!node) node = NewNode(hostNode);
    Visited.insert(node);
    node->SetData(m.VM);
    m.VM->Data = node;
    Texts(node, MachineRow(m.Row));
    node->SetImages(MachineStateImageIndex(m.HostInCluster, m.MachineInCluster),
                    MachineImageIndex(m.Row.EnabledState, node->Text(statusCOL)));
}

// Writes the texts that differ, noting when the sort column's text changed.
void TTreeFill::Texts(TMainTreeNode* node, const TRowTexts& t) {
    for (int c = 0; c < TreeColumnCount; ++c)
        if (node->Text(c) != t[c]) {
            node->setText(c, t[c]);
            if (c == FSortColumn) OrderChanged = true;
        }
}

}  // namespace shell

TMainTreeNode* TorrinMainF::FindDataInTree(const void* AData, bool SubNodes, QTreeWidgetItem* AParentNode) {
    return NodeOf(*FNodeIndex, MainTree, AData, SubNodes, AParentNode);
}

// What every rebuild does around its writes: the server buttons, the signals held, the selected row
// kept when it still shows the selection, and the add-host button. A whole rebuild also holds the
// drawing until its end; one host's rows repaint only the cells that changed. Sorting stays on: a
// fill sorts the tree once at its end, and only when it may have changed the order.
void TorrinMainF::UpdateTree(bool Whole, const std::function<void(QSet<QTreeWidgetItem*>& Deleted)>& Fill) {
    Guard(nullptr, [&] {
        auto host = CurrentServer();
        SetServerButtons(host && host->Status == ssConnected);
    });

    InRefresh = true;
    const bool wasBlocked = MainTree->blockSignals(true);
    if (Whole) MainTree->setUpdatesEnabled(false);
    QTreeWidgetItem* remembered =
        MainTree->selectedItems().isEmpty() ? nullptr : MainTree->selectedItems().first();
    try {
        QSet<QTreeWidgetItem*> deleted;
        Fill(deleted);
        if (remembered && deleted.contains(remembered)) MainTree->selectionModel()->clear();
        if (remembered && !deleted.contains(remembered)) {
            const TMainTreeNode* node = TMainTreeNode::From(remembered);
            const void* data = node ? node->Data() : nullptr;
            if (data && (data == CurrentMachine().get() || data == CurrentServer().get() ||
                         data == CurrentCluster().get()))
                remembered->setSelected(true);
        }
        AddSvrButt->setVisible(MainTree->topLevelItemCount() == 0);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("MachinesUpdated"), QString::fromUtf8(e.what()));
    }
    if (Whole) MainTree->setUpdatesEnabled(true);
    MainTree->blockSignals(wasBlocked);
    InRefresh = false;
    // The pages that follow the model with the tree; each does work only when its data changed.
    Guard(nullptr, [&] { RefreshSnapshotPage(); });
    Guard(nullptr, [&] { RefreshServerChart(); });
}

void TorrinMainF::RefreshTree() {
    if (!Kessavar1 || !Kessavar1->Active() || InRefresh) return;
    // A whole rebuild covers whatever the events had asked for.
    FQueuedHosts.clear();
    FQueuedClusters.clear();
    FQueuedFull = false;
    ++FWholeRebuilds;

    UpdateTree(true, [&](QSet<QTreeWidgetItem*>& deleted) {
        // The model's shape and figures, copied under the lock; the widgets are written from the copy.
        std::vector<TClusterSnap> clusters;
        std::vector<THostSnap> hosts;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            for (int i = 0; i < Kessavar1->HyperVClusterCollection.Count(); ++i)
                clusters.push_back(SnapCluster(Kessavar1->HyperVClusterCollection.Items(i)));
            for (int i = 0; i < Kessavar1->HyperVServerCollection.Count(); ++i) {
                auto h = Kessavar1->HyperVServerCollection.Items(i);
                if (!h->Hidden) hosts.push_back(SnapHost(h));
            }
        }
        TTreeFill fill(MainTree, FNodeIndex);
        qsizetype rows = 0;
        for (const THostSnap& h : hosts) rows += 2 + static_cast<qsizetype>(h.Machines.size());
        for (const TClusterSnap& c : clusters) rows += 1 + static_cast<qsizetype>(c.Resources.size());
        fill.Visited.reserve(rows);
        for (const TClusterSnap& c : clusters) fill.Cluster(c);
        for (const THostSnap& h : hosts) {
            TMainTreeNode* node = fill.Find(h.Host.get(), true, nullptr);
            if (!node) node = fill.NewNode(nullptr);
            fill.Host(node, h);
            fill.Placeholder(node, h);
        }
        Guard(nullptr, [&] { CleanUpTreeExt(fill.Visited, nullptr, deleted); });
        fill.Sort();
    });
}

void TorrinMainF::RefreshTreeFor(const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!Kessavar1 || !Kessavar1->Active() || InRefresh || !AServer) return;
    // Only a host shown at the top of the tree has rows of its own alone; a host that is new to
    // the tree, hidden or a cluster's member is rebuilt with the whole tree.
    TMainTreeNode* node = FindDataInTree(AServer.get(), false, nullptr);
    bool alone = node != nullptr;
    THostSnap snap;
    std::shared_ptr<THyperVClusterItem> cluster;
    {
        std::scoped_lock lock(Kessavar1->ModelLock);
        cluster = AServer->HyperVCluster();
        alone =
            alone && !AServer->Hidden && !cluster && Kessavar1->HyperVServerCollection.IndexOf(AServer) >= 0;
        if (alone) snap = SnapHost(AServer);
    }
    if (cluster) {
        // A member host's rows are its cluster's.
        RefreshTreeForCluster(cluster);
        return;
    }
    if (!alone) {
        RefreshTree();
        return;
    }
    UpdateTree(false, [&](QSet<QTreeWidgetItem*>& deleted) {
        TTreeFill fill(MainTree, FNodeIndex);
        fill.Host(node, snap);
        fill.Placeholder(node, snap);
        Guard(nullptr, [&] {
            if (node->childCount() == 0) return;
            CleanUpTreeExt(fill.Visited, node, deleted);
            // As the whole tree's clean-up does: a host whose rows all went is collapsed.
            if (node->childCount() == 0) node->setExpanded(false);
        });
        fill.Sort();
    });
}

void TorrinMainF::QueueTreeRefresh(const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer)
        FQueuedFull = true;
    else if (std::none_of(FQueuedHosts.begin(), FQueuedHosts.end(),
                          [&](const std::weak_ptr<THyperVServerItem>& h) { return h.lock() == AServer; }))
        FQueuedHosts.push_back(AServer);
    PostQueuedTreeRefreshes();
}

void TorrinMainF::QueueClusterRefresh(const std::shared_ptr<THyperVClusterItem>& ACluster) {
    if (!ACluster)
        FQueuedFull = true;
    else if (std::none_of(FQueuedClusters.begin(), FQueuedClusters.end(),
                          [&](const std::weak_ptr<THyperVClusterItem>& c) { return c.lock() == ACluster; }))
        FQueuedClusters.push_back(ACluster);
    PostQueuedTreeRefreshes();
}

void TorrinMainF::PostQueuedTreeRefreshes() {
    if (FRefreshPosted) return;
    FRefreshPosted = true;
    // Posted, so that the events of one turn of the event loop share their rebuild and the window
    // paints and takes input between the turns.
    QTimer::singleShot(0, this, [this] { RunQueuedTreeRefreshes(); });
}

void TorrinMainF::RunQueuedTreeRefreshes() {
    FRefreshPosted = false;
    if (InRefresh) {
        // A rebuild is running further down this stack: the queued ones wait for the next turn.
        FRefreshPosted = true;
        QTimer::singleShot(0, this, [this] { RunQueuedTreeRefreshes(); });
        return;
    }
    if (FQueuedFull) {
        RefreshTree();
        return;
    }
    std::vector<std::weak_ptr<THyperVServerItem>> hosts;
    std::vector<std::weak_ptr<THyperVClusterItem>> clusters;
    hosts.swap(FQueuedHosts);
    clusters.swap(FQueuedClusters);
    // One that had to rebuild the whole tree covered the rest.
    const std::uint64_t whole = FWholeRebuilds;
    for (const auto& weak : hosts)
        if (auto host = weak.lock(); host && whole == FWholeRebuilds) RefreshTreeFor(host);
    for (const auto& weak : clusters)
        if (auto cluster = weak.lock(); cluster && whole == FWholeRebuilds) RefreshTreeForCluster(cluster);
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
