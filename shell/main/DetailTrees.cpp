// The tree fillers of the detail pages, which other windows use too: a machine's snapshot tree, a
// host's virtual switches by kind and a host's volumes.
#include "shell/main/Named.h"
#include "shell/main/TorrinMainF.h"

#include <QTreeWidget>
#include <QVBoxLayout>

using namespace shell;

void TorrinMainF::BuildSnapshotPage() {
    SnapTree = Named<QTreeWidget>(SnapTab, "SnapTree");
    auto* l = new QVBoxLayout(SnapTab);
    l->addWidget(SnapTree);
}

void TorrinMainF::UpdateSnapShotTree(const std::shared_ptr<TVirtualMachineItem>&, QTreeWidget*) {}
void TorrinMainF::UpdateNWSwTree(QTreeWidget*, const std::shared_ptr<THyperVServerItem>&) {}
void TorrinMainF::UpdateServerDrives(const std::shared_ptr<THyperVServerItem>&, QTreeWidget*, QTreeWidget*) {}
void TorrinMainF::SnapTabShow() {}
void TorrinMainF::RefreshSnapshotPage() {}
