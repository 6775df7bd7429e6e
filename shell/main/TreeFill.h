// The main tree's rebuild, shared by its two files (MainTree.cpp: hosts and machines, the whole
// tree and the events' merged rebuilds; ClusterRows.cpp: clusters, their member hosts and their
// clustered machine resources): the copies of the model that a rebuild takes under the model lock,
// and the fill that writes them into the tree. Internal to the main view; UI thread, except the
// Snap functions, which run under the model lock.
#pragma once

#include "shell/main/TMainTreeNode.h"
#include "shell/main/TreeRules.h"

#include <QSet>
#include <QTreeWidget>

#include <memory>
#include <vector>

namespace shell {

// The node of AData among the children of parent (the roots when null), or at any depth below it
// with SubNodes; null when no node of this tree shows it.
TMainTreeNode* NodeOf(const TTreeNodeIndex& index, const QTreeWidget* tree, const void* AData, bool SubNodes,
                      const QTreeWidgetItem* parent);

struct TMachineSnap {
    std::shared_ptr<TVirtualMachineItem> VM;
    TMachineRowData Row;
    bool HostInCluster = false, MachineInCluster = false;
};
struct THostSnap {
    std::shared_ptr<THyperVServerItem> Host;
    THostRowData Row;
    std::vector<TMachineSnap> Machines;
    // A member host that the manager's collection shows (not hidden): it gets its placeholder row
    // as every such host does.
    bool Shown = false;
};
struct TResourceSnap {
    std::shared_ptr<TClusteredResourceItem> Resource;
    TResourceRowData Row;
};
struct TClusterSnap {
    std::shared_ptr<THyperVClusterItem> Cluster;
    TClusterRowData Row;
    std::vector<THostSnap> Members;
    std::vector<TResourceSnap> Resources;  // its clustered machines, in collection order
};

// Under the model lock.
TMachineRowData SnapMachineRow(const std::shared_ptr<TVirtualMachineItem>& vm);
THostSnap SnapHost(const std::shared_ptr<THyperVServerItem>& h);
TClusterSnap SnapCluster(const std::shared_ptr<THyperVClusterItem>& c);

// Writes the rows of a copy of the model into the tree, remembering every node it wrote, so that
// the clean-up removes only what no longer shows anything.
class TTreeFill {
public:
    TTreeFill(QTreeWidget* ATree, std::shared_ptr<TTreeNodeIndex> AIndex)
        : FTree(ATree), FIndex(std::move(AIndex)), FSortColumn(ATree->sortColumn()) {}

    QSet<QTreeWidgetItem*> Visited;
    bool OrderChanged = false;  // a row was added or moved, or a sort key changed

    // The tree's order again, once, when the fill may have broken it.
    void Sort();
    TMainTreeNode* NewNode(QTreeWidgetItem* parent);
    TMainTreeNode* Find(const void* AData, bool SubNodes, QTreeWidgetItem* parent) const {
        return NodeOf(*FIndex, FTree, AData, SubNodes, parent);
    }

    // The cluster's node at the root (or where it is already), its member hosts with their
    // machines under it, then its clustered machine resources.
    TMainTreeNode* Cluster(const TClusterSnap& c);
    void Host(TMainTreeNode* node, const THostSnap& h);
    // A host without machine rows shows the row of its state at once; a placeholder of the other
    // state goes with the clean-up.
    void Placeholder(TMainTreeNode* node, const THostSnap& h);

private:
    void Machine(TMainTreeNode* hostNode, const TMachineSnap& m);
    void Resource(TMainTreeNode* clusterNode, const TResourceSnap& r);
    void Texts(TMainTreeNode* node, const TRowTexts& t);

    QTreeWidget* FTree;
    std::shared_ptr<TTreeNodeIndex> FIndex;
    int FSortColumn;
};

// The texts a node shows now, column by column.
TRowTexts TextsOf(const TMainTreeNode* node);

}  // namespace shell
