// The popup menu's preparation each time it opens: the selected node's machine becomes current,
// the node is described once from the model, and every entry is set from that description
// (PopupRules.h), then hidden where its window or its command is not there.
#include "shell/main/PopupRules.h"
#include "shell/main/TorrinMainF.h"

#include "platform/ui/Sync.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTreeWidget>

using namespace shell;

namespace {

// The items a node showed when the menu opened, held strongly so that a wait cannot free them
// under the description.
struct TNodeItems {
    bool Selected = false;
    std::shared_ptr<TVirtualMachineItem> Machine;
    std::shared_ptr<THyperVServerItem> Host;
    std::shared_ptr<THyperVClusterItem> Cluster;
    std::shared_ptr<TClusteredResourceItem> Resource;
};

// Under the model lock. An item that left its collection counts as a row without data.
TPopupNode Describe(TKessavar& Manager, const TNodeItems& Items) {
    TPopupNode d;
    if (!Items.Selected) return d;
    d.Kind = TPopupNodeKind::NoData;
    if (const auto& vm = Items.Machine) {
        if (vm->Collection() != &Manager.VirtualMachineCollection) return d;
        d.Kind = TPopupNodeKind::Machine;
        d.EnabledState = vm->EnabledState;
        d.ReplicationMode = vm->ReplicationMode;
        d.ReplicationState = vm->ReplicationState;
        d.HasReplica = !vm->Replica.isEmpty();
        d.wmiVersion = vm->wmiVersion;
        d.Clustered = vm->HyperVCluster() != nullptr;
        const auto host = vm->Host();
        d.HostInCluster = host && host->HyperVCluster() != nullptr;
    } else if (const auto& host = Items.Host) {
        if (Manager.HyperVServerCollection.IndexOf(host) < 0) return d;
        d.Kind = TPopupNodeKind::Host;
        d.Status = host->Status.load();
        d.ServerNameOrIP = host->ServerNameOrIP;
    } else if (const auto& cluster = Items.Cluster) {
        if (Manager.HyperVClusterCollection.IndexOf(cluster) < 0) return d;
        d.Kind = TPopupNodeKind::Cluster;
    } else if (const auto& resource = Items.Resource) {
        const auto owner = resource->MyCluster.lock();
        if (!owner || Manager.HyperVClusterCollection.IndexOf(owner) < 0 ||
            owner->ClusteredResources.IndexOf(resource) < 0)
            return d;
        d.Kind = TPopupNodeKind::Resource;
        d.ResourceState = resource->State;
        d.Linked = resource->VM() != nullptr;
    }
    return d;
}

}  // namespace

void TorrinMainF::PopupMenu1Popup() {
    QPointer<TorrinMainF> self(this);
    TNodeItems items;
    const QList<QTreeWidgetItem*> selected = MainTree->selectedItems();
    if (!selected.isEmpty()) {
        items.Selected = true;
        if (const TMainTreeNode* node = TMainTreeNode::From(selected.first())) {
            items.Machine = node->Machine();
            items.Host = node->Host();
            items.Cluster = node->Cluster();
            items.Resource = node->Resource();
        }
    }
    // The node may be rebuilt away from here on; only the items held above are used.
    if (items.Machine) {
        Guard(nullptr, [&] { SetCMachine(items.Machine); });
        if (!self) return;
    }
    ui::ProcessMessages();
    if (!self) return;

    CDDVD1->clear();
    CDDVD1->addSeparator();

    TPopupNode node;
    if (!Guard(nullptr, [&] {
            std::scoped_lock lock(Kessavar1->ModelLock);
            node = Describe(*Kessavar1, items);
        }))
        return;
    const TPopupEntries entries = PopupEntries(node);

    TPopupAvailability available;
    available.Console = true;  // the console launching is the view's own
    available.VMSettings = bool(Hooks.VMSettings);
    available.HostSettings = bool(Hooks.HostSettings);
    available.Search = true;  // the search panel is the view's own
    available.NewVMWizard = bool(Hooks.NewVMWizard);
    available.ImportForm = bool(Hooks.ImportForm);
    available.MoveVMWizard = bool(Hooks.MoveVMWizard);
    available.ReplicaWizard = bool(Hooks.ReplicaWizard);
    available.FailoverForm = bool(Hooks.FailoverForm);
    available.FolderExplorer = bool(Hooks.FolderExplorer);

    // Each entry with the action its rule is set on, where the rule names the action.
    const std::array<std::pair<QAction*, QAction*>, PopupEntryCount> targets = {{
        {Connect, nullptr},
        {Settings1, nullptr},
        {CDDVD1->menuAction(), nullptr},
        {Start1, nullptr},
        {ShutdownOS1, nullptr},
        {PowerOFFVM1, nullptr},
        {PauseVM1, nullptr},
        {SuspendVM1, nullptr},
        {RebootVM1, nullptr},
        {ResetVM1, nullptr},
        {Snapshot1, nullptr},
        {BringOnline1, nullptr},
        {BringOffline1, nullptr},
        {Move1->menuAction(), nullptr},
        {LiveMigration1, nullptr},
        {QuickMigration1, nullptr},
        {Storage1, MoveVM},
        {Export1, nullptr},
        {Replication1->menuAction(), nullptr},
        {EnableReplication1, EnableReplication},
        {RemoveReplication1, RemReplication},
        {StartInitialReplication1, StartVMInitialreplication},
        {SuspendReplication1, SuspenVMreplication},
        {ResumeReplication1, ResumeVMReplication},
        {PlannedFailover1, PlannedFailover},
        {StartFailOver1, StartVMfailOver},
        {StopTestFailover1, stopVMfailover},
        {CancelFailover1, CancelVMFailover},
        {GotoVM1, nullptr},
        {AddToCluster1, nullptr},
        {DeleteClusterResource1, nullptr},
        {NewVM1, nullptr},
        {ImportVM1, nullptr},
        {RemoveVM1, nullptr},
        {AddServer1, nullptr},
        {AddHyperVCluster1, nullptr},
        {RemoveServer1, nullptr},
        {Find1, nullptr},
    }};
    for (int i = 0; i < PopupEntryCount; ++i) {
        const auto entry = static_cast<TPopupEntry>(i);
        const TEntryState& s = entries[static_cast<std::size_t>(i)];
        const auto& [item, action] = targets[static_cast<std::size_t>(i)];
        if (action) {
            action->setEnabled(s.Enabled);
            action->setVisible(s.Shown);
        }
        item->setEnabled(s.Enabled);
        item->setVisible(s.Shown && PopupEntryAvailable(entry, node.Kind, available));
    }
}
