// One node of the main tree: the model object it shows (held weakly: a node whose object is gone
// shows nothing and is removed at the next rebuild), its picture and its state picture; and the
// tree's index of its nodes by the object they show. UI thread.
#pragma once

#include "model/THyperVClusterItem.h"
#include "model/THyperVServerItem.h"
#include "model/TVirtualMachineItem.h"
#include "shell/main/TreeRules.h"

#include <QHash>
#include <QTreeWidgetItem>

#include <array>
#include <limits>
#include <memory>

class TMainTreeNode;

// The nodes of one tree by the object each shows, so that a rebuild finds a row without walking
// the tree. Every node made with the index enters it when it is given its object and leaves it
// when it is destroyed, however it goes (a clean-up, a cleared tree, its parent's deletion).
class TTreeNodeIndex {
public:
    // The node that shows AData now; null when none does (or its object is gone).
    TMainTreeNode* Find(const void* AData) const;

private:
    friend class TMainTreeNode;
    QHash<const void*, TMainTreeNode*> FNodes;
};

class TMainTreeNode : public QTreeWidgetItem {
public:
    enum TNodeKind { nkPlaceholder, nkCluster, nkHost, nkMachine, nkResource };
    static constexpr int NodeType = QTreeWidgetItem::UserType + 1;

    // A node listed in AIndex once it has an object (held: a node may outlive the view's fields).
    explicit TMainTreeNode(std::shared_ptr<TTreeNodeIndex> AIndex = nullptr)
        : QTreeWidgetItem(NodeType), FIndex(std::move(AIndex)) {}
    ~TMainTreeNode() override;
    TMainTreeNode(const TMainTreeNode&) = delete;
    TMainTreeNode& operator=(const TMainTreeNode&) = delete;

    TNodeKind Kind = nkPlaceholder;
    int ImageIndex = -1;  // ImageList1's number
    int StateIndex = -1;

    std::shared_ptr<THyperVClusterItem> Cluster() const {
        return Kind == nkCluster ? FCluster.lock() : nullptr;
    }
    std::shared_ptr<THyperVServerItem> Host() const { return Kind == nkHost ? FHost.lock() : nullptr; }
    std::shared_ptr<TVirtualMachineItem> Machine() const {
        return Kind == nkMachine ? FMachine.lock() : nullptr;
    }
    // A clustered machine resource of the cluster its node sits under.
    std::shared_ptr<TClusteredResourceItem> Resource() const {
        return Kind == nkResource ? FResource.lock() : nullptr;
    }
    // The object the node shows, for identity comparisons only; null once it is gone.
    const void* Data() const;
    // Whether it shows AData, which is alive: cheaper than comparing Data().
    bool Shows(const void* AData) const;
    // A column's text as last set, however it was set, without asking the item for its data.
    const QString& Text(int Column) const;
    void setData(int column, int role, const QVariant& value) override;
    // The CPU, memory and up-time columns sort by value ("9%" before "12%", "99:..." before
    // "100:..."), a row without a figure first; the others by their text.
    bool operator<(const QTreeWidgetItem& other) const override;

    void SetData(const std::shared_ptr<THyperVClusterItem>& ACluster);
    void SetData(const std::shared_ptr<THyperVServerItem>& AHost);
    void SetData(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void SetData(const std::shared_ptr<TClusteredResourceItem>& AResource);
    void SetImages(int AStateIndex, int AImageIndex);

    static TMainTreeNode* From(QTreeWidgetItem* Item) {
        return Item && Item->type() == NodeType ? static_cast<TMainTreeNode*>(Item) : nullptr;
    }

private:
    void Listed(const void* AData);

    std::shared_ptr<TTreeNodeIndex> FIndex;
    const void* FKey = nullptr;  // the object it is listed under; only compared, never used
    bool FHasIcon = false;       // SetImages has drawn its picture
    shell::TRowTexts FTexts;     // what setData stored for the display, column by column
    static constexpr std::array<double, shell::TreeColumnCount> NoNumbers() {
        std::array<double, shell::TreeColumnCount> a{};
        for (double& v : a) v = std::numeric_limits<double>::quiet_NaN();
        return a;
    }
    std::array<double, shell::TreeColumnCount> FNumbers =
        NoNumbers();  // the numeric columns' values; NaN: none
    std::weak_ptr<THyperVClusterItem> FCluster;
    std::weak_ptr<THyperVServerItem> FHost;
    std::weak_ptr<TVirtualMachineItem> FMachine;
    std::weak_ptr<TClusteredResourceItem> FResource;
};
