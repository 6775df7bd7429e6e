// One node of the main tree: the model object it shows (held weakly: a node whose object is gone
// shows nothing and is removed at the next rebuild), its picture and its state picture. UI thread.
#pragma once

#include "model/THyperVClusterItem.h"
#include "model/THyperVServerItem.h"
#include "model/TVirtualMachineItem.h"

#include <QTreeWidgetItem>

#include <memory>

class TMainTreeNode : public QTreeWidgetItem {
public:
    enum TNodeKind { nkPlaceholder, nkCluster, nkHost, nkMachine };
    static constexpr int NodeType = QTreeWidgetItem::UserType + 1;

    TMainTreeNode() : QTreeWidgetItem(NodeType) {}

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
    // The object the node shows, for identity comparisons only; null once it is gone.
    const void* Data() const;

    void SetData(const std::shared_ptr<THyperVClusterItem>& ACluster);
    void SetData(const std::shared_ptr<THyperVServerItem>& AHost);
    void SetData(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void SetImages(int AStateIndex, int AImageIndex);

    static TMainTreeNode* From(QTreeWidgetItem* Item) {
        return Item && Item->type() == NodeType ? static_cast<TMainTreeNode*>(Item) : nullptr;
    }

private:
    std::weak_ptr<THyperVClusterItem> FCluster;
    std::weak_ptr<THyperVServerItem> FHost;
    std::weak_ptr<TVirtualMachineItem> FMachine;
};
