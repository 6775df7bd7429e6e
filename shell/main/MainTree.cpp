// The main view's tree: its rebuild from a copy of the model taken under the model lock, the
// search for the node that shows an item, and the clean-up of rows nobody refreshed.
#include "shell/main/TorrinMainF.h"

#include "shell/main/ImageList1.h"
#include "shell/main/TreeRules.h"

#include <QCommandLinkButton>
#include <QTreeWidget>

using namespace shell;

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

THostSnap SnapHost(const std::shared_ptr<THyperVServerItem>& h) {  // under the model lock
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
    if (parent)
        parent->addChild(node);
    else
        tree->addTopLevelItem(node);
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
    QTreeWidgetItem* remembered =
        MainTree->selectedItems().isEmpty() ? nullptr : MainTree->selectedItems().first();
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
                        if (child && child->Kind == TMainTreeNode::nkPlaceholder &&
                            child->text(TreeCOL) == text)
                            placeholder = child;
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
            if (data && (data == CurrentMachine().get() || data == CurrentServer().get() ||
                         data == CurrentCluster().get()))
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
