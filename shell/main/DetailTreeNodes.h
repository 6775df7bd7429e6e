// The rows of the detail trees that the main view fills for itself and for other windows: each
// row holds the model item it shows weakly (a row whose item is gone shows nothing and yields
// null) and sorts its numeric columns by value. UI thread only.
#pragma once

#include "model/THyperVDeviceItem.h"
#include "model/THyperVNWSwitchCollection.h"
#include "model/TServerDisks.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <map>
#include <memory>

namespace shell {

// A row whose columns given a number sort by that number; the others by their text.
class TNumericTreeItem : public QTreeWidgetItem {
public:
    explicit TNumericTreeItem(int Type) : QTreeWidgetItem(Type) {}
    void SetNumber(int Column, double Value) { FNumbers[Column] = Value; }
    bool operator<(const QTreeWidgetItem& Other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const auto* other = dynamic_cast<const TNumericTreeItem*>(&Other);
        if (other) {
            const auto mine = FNumbers.find(column), theirs = other->FNumbers.find(column);
            if (mine != FNumbers.end() && theirs != other->FNumbers.end())
                return mine->second < theirs->second;
        }
        return QTreeWidgetItem::operator<(Other);
    }

private:
    std::map<int, double> FNumbers;
};

// A row showing one item of type T; its node type tells the kinds apart.
template <class T, int TypeOffset>
class TDetailNode : public TNumericTreeItem {
public:
    static constexpr int NodeType = QTreeWidgetItem::UserType + TypeOffset;
    explicit TDetailNode(std::weak_ptr<T> AItem) : TNumericTreeItem(NodeType), FItem(std::move(AItem)) {}
    std::shared_ptr<T> Item() const { return FItem.lock(); }  // null once gone
    // Whether it shows AItem, which is alive (identity, not content).
    bool Shows(const T* AItem) const { return AItem && Item().get() == AItem; }
    static TDetailNode* From(QTreeWidgetItem* Node) {
        return Node && Node->type() == NodeType ? static_cast<TDetailNode*>(Node) : nullptr;
    }

private:
    std::weak_ptr<T> FItem;  // not owned
};

using TSnapshotNode = TDetailNode<TVirtualSystemSettingDataItem, 10>;
using TSwitchNode = TDetailNode<THyperVNWSwitchItem, 11>;
using TVolumeNode = TDetailNode<TServerLogicalDisksItem, 12>;

}  // namespace shell
