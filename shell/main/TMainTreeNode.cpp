#include "shell/main/TMainTreeNode.h"

#include "shell/main/ImageList1.h"

TMainTreeNode* TTreeNodeIndex::Find(const void* AData) const {
    if (!AData) return nullptr;
    TMainTreeNode* node = FNodes.value(AData, nullptr);
    // An object freed and another made at its address would find the old one's node.
    return node && node->Shows(AData) ? node : nullptr;
}

bool TMainTreeNode::Shows(const void* AData) const {
    if (!AData || AData != FKey) return false;
    switch (Kind) {
        case nkCluster:
            return !FCluster.expired();
        case nkHost:
            return !FHost.expired();
        case nkMachine:
            return !FMachine.expired();
        case nkResource:
            return !FResource.expired();
        case nkPlaceholder:
            break;
    }
    return false;
}

const QString& TMainTreeNode::Text(int Column) const {
    static const QString none;
    return Column >= 0 && Column < shell::TreeColumnCount ? FTexts[static_cast<std::size_t>(Column)] : none;
}

void TMainTreeNode::setData(int column, int role, const QVariant& value) {
    QTreeWidgetItem::setData(column, role, value);
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 && column < shell::TreeColumnCount)
        FTexts[static_cast<std::size_t>(column)] = value.toString();
}

TMainTreeNode::~TMainTreeNode() {
    Listed(nullptr);
}

void TMainTreeNode::Listed(const void* AData) {
    if (!FIndex || AData == FKey) return;
    if (FKey) {
        const auto it = FIndex->FNodes.constFind(FKey);
        if (it != FIndex->FNodes.cend() && it.value() == this) FIndex->FNodes.erase(it);
    }
    FKey = AData;
    if (FKey) FIndex->FNodes.insert(FKey, this);
}

const void* TMainTreeNode::Data() const {
    switch (Kind) {
        case nkCluster:
            return FCluster.lock().get();
        case nkHost:
            return FHost.lock().get();
        case nkMachine:
            return FMachine.lock().get();
        case nkResource:
            return FResource.lock().get();
        case nkPlaceholder:
            break;
    }
    return nullptr;
}

void TMainTreeNode::SetData(const std::shared_ptr<THyperVClusterItem>& ACluster) {
    Kind = nkCluster;
    FCluster = ACluster;
    Listed(ACluster.get());
}
void TMainTreeNode::SetData(const std::shared_ptr<THyperVServerItem>& AHost) {
    Kind = nkHost;
    FHost = AHost;
    Listed(AHost.get());
}
void TMainTreeNode::SetData(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    Kind = nkMachine;
    FMachine = AMachine;
    Listed(AMachine.get());
}

void TMainTreeNode::SetData(const std::shared_ptr<TClusteredResourceItem>& AResource) {
    Kind = nkResource;
    FResource = AResource;
    Listed(AResource.get());
}

void TMainTreeNode::SetImages(int AStateIndex, int AImageIndex) {
    if (AStateIndex == StateIndex && AImageIndex == ImageIndex && FHasIcon) return;
    StateIndex = AStateIndex;
    ImageIndex = AImageIndex;
    setIcon(0, shell::NodeIcon(StateIndex, ImageIndex));
    FHasIcon = true;
}
