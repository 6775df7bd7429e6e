// The cluster commands of the main view: live and quick migration of a clustered machine to a
// node picked in "Select Host", bringing its resource online or offline, removing its group from
// the cluster, making a machine highly available, and going from a clustered machine's row to the
// machine's own row.
//
// A command works on the selected row: a clustered resource (its cluster, owner node, resource
// and group names) or a clustered machine (its cluster, host, resource and group names). The
// cluster operations return at once; their outcome shows in the cluster thread's next passes,
// which the command speeds up (PumpIt). Every command holds its items strongly for its length
// and reads their weak links again after each wait (events and tree rebuilds run while it waits):
// an item gone meanwhile ends the command quietly.
#include "shell/main/CommandSupport.h"
#include "shell/main/TorrinMainF.h"

#include "shell/main/TreeRules.h"

#include "dialogs/TSelHost.h"
#include "model/PollThreads.h"
#include "platform/ui/Sync.h"

#include <QPointer>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace shell;

namespace {

// The resource state written while a migration is under way, until the next pass reads it.
constexpr int kResourcePending = 128;
// The time-out the provider gets for bringing a resource online or offline, in seconds.
constexpr int kOnlineOfflineTimeOutSec = 30;
// Fast cluster passes after a command.
constexpr int kPumpAfterMove = 5;
constexpr int kPumpAfterMembership = 10;

// What a command acts on: the selected row's item, held for the command's length, and what it
// names, read from that item under the model lock.
struct TClusterSource {
    std::shared_ptr<TClusteredResourceItem> Resource;  // a resource row
    std::shared_ptr<TVirtualMachineItem> Machine;      // a machine row
    std::shared_ptr<THyperVClusterItem> Cluster;
    std::shared_ptr<THyperVServerItem> Host;  // the owner node's host item
    QString Name, Group;                      // the resource's and its group's names
    const void* Data() const {
        return Resource ? static_cast<const void*>(Resource.get()) : static_cast<const void*>(Machine.get());
    }
};

TClusterSource SourceOfSelection(const TorrinMainF& f) {
    TClusterSource s;
    if (const TMainTreeNode* node = SelectedNode(f)) {
        s.Resource = node->Resource();
        if (!s.Resource) s.Machine = node->Machine();
    }
    return s;
}

// Reads the source's links and names from its item, at the start and again after each wait:
// false when the item left its cluster or the model, or has no cluster or owner node any more.
bool ReadSource(TKessavar& m, TClusterSource& s) {
    std::scoped_lock lock(m.ModelLock);
    s.Cluster.reset();
    s.Host.reset();
    if (s.Resource) {
        s.Cluster = s.Resource->MyCluster.lock();
        if (s.Cluster && s.Cluster->ClusteredResources.IndexOf(s.Resource) < 0) s.Cluster.reset();
        s.Host = s.Resource->Host();
        s.Name = s.Resource->Name;
        s.Group = s.Resource->OwnerGroup;
    } else if (s.Machine && s.Machine->Collection()) {
        s.Cluster = s.Machine->HyperVCluster();
        s.Host = s.Machine->Host();
        s.Name = s.Machine->ClusterName;
        s.Group = s.Machine->ClusterOwnerGroup;
    }
    if (s.Cluster && m.HyperVClusterCollection.IndexOf(s.Cluster) < 0) s.Cluster.reset();
    return s.Cluster && s.Host;
}

// Serves pending events; false when the view went meanwhile.
bool Pump(const QPointer<TorrinMainF>& self) {
    ui::ProcessMessages();
    return !self.isNull();
}

void SpeedUpClusterPasses(TorrinMainF& f, int passes) {
    if (f.Kessavar1->ClusterThread) f.Kessavar1->ClusterThread->PumpIt = passes;
}

// The frame of every command: nothing for a row that is neither a resource nor a machine; the
// current machine cleared first, so that the selected-machine poll keeps away from a machine being
// changed, and a selected machine made current again at the end, also when the work fails.
void ClusterCommand(TorrinMainF& f,
                    const std::function<void(TClusterSource&, const QPointer<TorrinMainF>&)>& Work) {
    TClusterSource s = SourceOfSelection(f);
    if (!s.Resource && !s.Machine) return;
    QPointer<TorrinMainF> self(&f);
    f.SetCMachine(nullptr);
    if (!self) return;
    const auto restore = [&] {
        if (!self || !s.Machine) return;
        bool inModel = false;
        {
            std::scoped_lock lock(f.Kessavar1->ModelLock);
            inModel = s.Machine->Collection() != nullptr;
        }
        if (inModel) f.SetCMachine(s.Machine);
    };
    try {
        Work(s, self);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// Live migration (the resource's name) or quick migration (its group's name) to the node picked.
void Migrate(TorrinMainF& f, bool Quick) {
    ClusterCommand(f, [&](TClusterSource& s, const QPointer<TorrinMainF>& self) {
        TKessavar& m = *f.Kessavar1;
        if (!ReadSource(m, s)) return;
        std::vector<std::pair<QString, std::shared_ptr<THyperVServerItem>>> members;
        {
            std::scoped_lock lock(m.ModelLock);
            for (int i = 0; i < s.Cluster->ServerList.Count(); ++i)
                if (auto h = s.Cluster->ServerList.Items(i); h && h != s.Host)
                    members.emplace_back(h->CSName.isEmpty() ? h->ServerNameOrIP : h->CSName, h);
        }
        // The tree is not held while the dialog waits for the user: the cluster's passes keep
        // rebuilding its rows meanwhile and may replace the selected row. Nothing here keeps a
        // row across the dialog; the row is looked up again by its item afterwards. (Holding the
        // rebuilds would re-post the queued ones at every turn of the dialog's loop.) The dialog
        // has no owner, so that nothing frees it under its own loop.
        std::shared_ptr<THyperVServerItem> chosen;
        {
            TSelHost dialog;
            for (const auto& [text, host] : members) dialog.AddItem(text, host);
            if (dialog.exec() == QDialog::Accepted) chosen = dialog.ChosenHost();
        }
        if (!self || !chosen || !ReadSource(m, s)) return;
        if (TMainTreeNode* node = f.FindDataInTree(s.Data(), true, nullptr))
            node->SetImages(node->StateIndex, imgStopwatch);
        if (s.Resource) {
            std::scoped_lock lock(m.ModelLock);
            s.Resource->State = kResourcePending;
        }
        if (Quick)
            m.QuickMigrateMachine(s.Host, chosen, s.Group);
        else
            m.MigrateMachine(s.Host, chosen, s.Name);
        SpeedUpClusterPasses(f, kPumpAfterMove);
        if (!Pump(self) || Quick || !ReadSource(m, s)) return;
        s.Cluster->GetClusteredVMData();
        if (self) Pump(self);
    });
}

void OnlineOffline(TorrinMainF& f, bool Online) {
    ClusterCommand(f, [&](TClusterSource& s, const QPointer<TorrinMainF>& self) {
        TKessavar& m = *f.Kessavar1;
        if (!ReadSource(m, s)) return;
        m.BringOnlineOffline(s.Host, s.Name, Online, kOnlineOfflineTimeOutSec);
        SpeedUpClusterPasses(f, kPumpAfterMove);
        if (!Pump(self) || !ReadSource(m, s)) return;
        s.Cluster->GetClusteredVMData();
        if (self) Pump(self);
    });
}

// Expands the row and every row under it. The tree's signals are held meanwhile: the expand
// handlers connect, select and rebuild, which would delete rows under this walk; these rows are
// shown, not connected.
void ExpandWithDescendants(QTreeWidgetItem* item) {
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i) ExpandWithDescendants(item->child(i));
}

void ExpandWhenCollapsed(TorrinMainF& f, const void* data) {
    if (!data) return;
    TMainTreeNode* node = f.FindDataInTree(data, true, nullptr);
    if (!node || node->isExpanded()) return;
    const QSignalBlocker hold(f.MainTree);
    ExpandWithDescendants(node);
}

}  // namespace

void TorrinMainF::LiveMigration1Click() {
    Migrate(*this, false);
}

void TorrinMainF::QuickMigration1Click() {
    Migrate(*this, true);
}

void TorrinMainF::bringOnlineExecute() {
    OnlineOffline(*this, true);
}

void TorrinMainF::BringOfflineExecute() {
    OnlineOffline(*this, false);
}

void TorrinMainF::DelCLSResExecute() {
    ClusterCommand(*this, [&](TClusterSource& s, const QPointer<TorrinMainF>& self) {
        if (!ReadSource(*Kessavar1, s)) return;
        Kessavar1->DelClusterResourceGroup(s.Host, s.Group);
        SpeedUpClusterPasses(*this, kPumpAfterMembership);
        if (!Pump(self) || !ReadSource(*Kessavar1, s)) return;
        s.Cluster->GetClusteredVMData();
        if (self) Pump(self);
    });
}

void TorrinMainF::AddToClsExecute() {
    ClusterCommand(*this, [&](TClusterSource& s, const QPointer<TorrinMainF>& self) {
        if (!s.Machine) return;
        std::shared_ptr<THyperVServerItem> host;
        QString element;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            if (!s.Machine->Collection()) return;
            host = s.Machine->Host();
            element = s.Machine->ElementName;
        }
        if (!host) return;
        // A job on the host with its progress window; its wait serves the window's events.
        Kessavar1->ClusterVMInt(wmi::Services(), host, element);
        if (!self) return;
        SpeedUpClusterPasses(*this, kPumpAfterMembership);
        if (Pump(self)) Pump(self);
    });
}

void TorrinMainF::GotoVM1Click() {
    ClusterCommand(*this, [&](TClusterSource& s, const QPointer<TorrinMainF>& self) {
        if (!s.Resource) return;
        std::shared_ptr<TVirtualMachineItem> vm;
        std::shared_ptr<THyperVClusterItem> cluster;
        std::shared_ptr<THyperVServerItem> host;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            vm = s.Resource->VM();
            if (!vm) return;
            cluster = vm->HyperVCluster();
            host = vm->Host();
        }
        ExpandWhenCollapsed(*this, cluster.get());
        ExpandWhenCollapsed(*this, host.get());
        TMainTreeNode* node = FindDataInTree(vm.get(), true, nullptr);
        if (!node) return;
        // The selection reads the machine's summary while the window serves events: its row is
        // looked up again afterwards.
        MainTree->setCurrentItem(node);
        if (!self) return;
        if ((node = FindDataInTree(vm.get(), true, nullptr)))
            MainTree->scrollToItem(node, QAbstractItemView::PositionAtTop);
    });
}
