#include "shell/main/TMainTreeNode.h"

#include "shell/main/ImageList1.h"

TMainTreeNode* TTreeNodeIndex::Find(const void* AData) const {
    if (!AData) return nullptr;
    TMainTreeNode* node = FNodes.value(AData, nullptr);
    // An object freed and another made at its address would find the old one's node.
    return node && node->Data() == AData ? node : nullptr;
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

void TMainTreeNode::SetImages(int AStateIndex, int AImageIndex) {
    if (AStateIndex == StateIndex && AImageIndex == ImageIndex && FHasIcon) return;
    StateIndex = AStateIndex;
    ImageIndex = AImageIndex;
    setIcon(0, shell::NodeIcon(StateIndex, ImageIndex));
    FHasIcon = true;
}
