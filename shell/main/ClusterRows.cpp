// The main tree's cluster rows: a cluster's node with its member hosts (and their machines) and its
// clustered machine resources under it, copied from the model under the model lock and written
// from the copy; and the rebuild of one cluster's rows alone, which its events ask for.
#include "shell/main/TorrinMainF.h"

#include "shell/main/TreeFill.h"
#include "shell/main/TreeRules.h"

#include <QTreeWidget>

using namespace shell;

namespace {

// The resource type of a clustered machine; the cluster's other resources get no row.
constexpr char VirtualMachineType[] = "Virtual Machine";

}  // namespace

namespace shell {

TClusterSnap SnapCluster(const std::shared_ptr<THyperVClusterItem>& c) {
    TClusterSnap cs;
    cs.Cluster = c;
    cs.Row = {c->Description, c->ClusterNameOrIP, c->Status.load()};
    const int members = c->ServerList.Count();
    cs.Members.reserve(static_cast<std::size_t>(members));
    for (int j = 0; j < members; ++j) {
        auto member = c->ServerList.Items(j);
        if (!member) continue;
        THostSnap h = SnapHost(member);
        // A member the manager no longer lists keeps its row under the cluster but, as in a whole
        // rebuild, no placeholder.
        h.Shown = h.Shown && c->MyBrackwell && c->MyBrackwell->HyperVServerCollection.IndexOf(member) >= 0;
        cs.Members.push_back(std::move(h));
    }
    for (int k = 0; k < c->ClusteredResources.Count(); ++k) {
        auto r = c->ClusteredResources.Items(k);
        if (!r || r->rType != QLatin1String(VirtualMachineType)) continue;
        TResourceSnap rs;
        rs.Resource = r;
        rs.Row.OwnerGroup = r->OwnerGroup;
        rs.Row.OwnerNode = r->OwnerNode;
        rs.Row.State = r->State;
        rs.Row.StateText = ClusterResourceStateToString(r->State);
        if (auto vm = r->VM()) {
            rs.Row.Linked = true;
            rs.Row.Machine = SnapMachineRow(vm);
        }
        cs.Resources.push_back(std::move(rs));
    }
    return cs;
}

TMainTreeNode* TTreeFill::Cluster(const TClusterSnap& c) {
    TMainTreeNode* node = Find(c.Cluster.get(), true, nullptr);
    if (!node) node = NewNode(nullptr);
    Visited.insert(node);
    node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    node->SetData(c.Cluster);
    c.Cluster->Data = node;
    Texts(node, ClusterRow(c.Row));
    node->SetImages(ClusterStateImageIndex(c.Row.Status, node->StateIndex), imgCluster);
    // A member found anywhere else (at the root, before its cluster claimed it) gets a new row
    // here; its old one goes with the clean-up.
    for (const THostSnap& h : c.Members) {
        TMainTreeNode* hn = Find(h.Host.get(), false, node);
        if (!hn) hn = NewNode(node);
        Host(hn, h);
    }
    for (const TResourceSnap& r : c.Resources) Resource(node, r);
    return node;
}

void TTreeFill::Resource(TMainTreeNode* clusterNode, const TResourceSnap& r) {
    TMainTreeNode* node = Find(r.Resource.get(), false, clusterNode);
    if (!node) node = NewNode(clusterNode);
    Visited.insert(node);
    node->SetData(r.Resource);
    // The machine's own back link stays with its row under its host.
    r.Resource->Data = node;
    Texts(node, ResourceRow(r.Row, TextsOf(node)));
    node->SetImages(ResourceStateImageIndex(r.Row.Linked),
                    ResourceImageIndex(r.Row.State, node->Text(statusCOL)));
}

}  // namespace shell

void TorrinMainF::RefreshTreeForCluster(const std::shared_ptr<THyperVClusterItem>& ACluster) {
    if (!Kessavar1 || !Kessavar1->Active() || InRefresh || !ACluster) return;
    // Only a cluster that already has its node, and whose members all show under it, is rebuilt
    // alone; otherwise rows move between the cluster and the root, which the whole tree's
    // clean-up removes.
    TMainTreeNode* node = FindDataInTree(ACluster.get(), false, nullptr);
    bool alone = node != nullptr;
    TClusterSnap snap;
    if (alone) {
        std::scoped_lock lock(Kessavar1->ModelLock);
        alone = Kessavar1->HyperVClusterCollection.IndexOf(ACluster) >= 0;
        if (alone) snap = SnapCluster(ACluster);
    }
    for (const THostSnap& h : snap.Members) {
        if (!alone) break;
        const TMainTreeNode* hn = FindDataInTree(h.Host.get(), true, nullptr);
        alone = !hn || hn->parent() == node;
    }
    if (!alone) {
        RefreshTree();
        return;
    }
    UpdateTree(false, [&](QSet<QTreeWidgetItem*>& deleted) {
        TTreeFill fill(MainTree, FNodeIndex);
        fill.Cluster(snap);
        for (const THostSnap& h : snap.Members)
            if (h.Shown)
                if (TMainTreeNode* hn = fill.Find(h.Host.get(), false, node)) fill.Placeholder(hn, h);
        Guard(nullptr, [&] {
            if (node->childCount() == 0) return;
            CleanUpTreeExt(fill.Visited, node, deleted);
            if (node->childCount() == 0) node->setExpanded(false);
        });
        fill.Sort();
    });
}
