#include "shell/main/TMainTreeNode.h"

#include "shell/main/ImageList1.h"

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
}
void TMainTreeNode::SetData(const std::shared_ptr<THyperVServerItem>& AHost) {
    Kind = nkHost;
    FHost = AHost;
}
void TMainTreeNode::SetData(const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    Kind = nkMachine;
    FMachine = AMachine;
}

void TMainTreeNode::SetImages(int AStateIndex, int AImageIndex) {
    if (AStateIndex == StateIndex && AImageIndex == ImageIndex && !icon(0).isNull()) return;
    StateIndex = AStateIndex;
    ImageIndex = AImageIndex;
    setIcon(0, shell::NodeIcon(StateIndex, ImageIndex));
}
