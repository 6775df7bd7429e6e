// The tree fillers of the detail pages, which other windows use too: a machine's snapshot tree, a
// host's virtual switches by kind and a host's volumes. Each reads the model under the model lock
// into copies, then writes the widgets with the lock released.
#include "shell/main/DetailTreeNodes.h"
#include "shell/main/ImageList2.h"
#include "shell/main/Named.h"
#include "shell/main/TorrinMainF.h"

#include "platform/wmi/Wmi.h"

#include <QHash>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>
#include <mutex>
#include <vector>

using namespace shell;

namespace {

// Sets a flag for the length of a scope, cleared however the scope is left.
class TFlagScope {
public:
    explicit TFlagScope(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TFlagScope() { FFlag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
};

// Holds a widget's drawing for the length of a scope and gives back the state it found.
class TUpdatesScope {
public:
    explicit TUpdatesScope(QWidget* AWidget) : FWidget(AWidget), FWas(AWidget->updatesEnabled()) {
        FWidget->setUpdatesEnabled(false);
    }
    ~TUpdatesScope() { FWidget->setUpdatesEnabled(FWas); }
    TUpdatesScope(const TUpdatesScope&) = delete;
    TUpdatesScope& operator=(const TUpdatesScope&) = delete;

private:
    QWidget* FWidget;
    bool FWas;
};

struct TSettingCopy {
    std::shared_ptr<TVirtualSystemSettingDataItem> Item;
    QString ElementName, InstanceID, Parent;
    int SettingType = 0;
};

std::vector<TSettingCopy> CopySettings(TKessavar& Manager, TVirtualMachineItem& AMachine) {
    std::scoped_lock lock(Manager.ModelLock);
    std::vector<TSettingCopy> out;
    const TVirtualSystemSettingDataCollection& c = AMachine.VirtualSystemSettingDataCollection;
    out.reserve(static_cast<std::size_t>(c.Count()));
    for (int i = 0; i < c.Count(); ++i)
        if (auto item = c.Items(i))
            out.push_back({item, item->ElementName, item->InstanceID, item->Parent, item->SettingType});
    return out;
}

// What a fill of a snapshot tree showed, so that a rebuild of the main tree can tell whether the
// machine or its setting data changed since.
struct TSnapFill {
    std::weak_ptr<TVirtualMachineItem> Machine;
    std::size_t Signature = 0;
};
QHash<const QTreeWidget*, TSnapFill>& SnapFills() {
    static QHash<const QTreeWidget*, TSnapFill> fills;
    return fills;
}

std::size_t SettingsSignature(const std::vector<TSettingCopy>& Copies) {
    std::size_t seed = qHash(Copies.size());
    for (const TSettingCopy& c : Copies) {
        seed = qHashMulti(seed, reinterpret_cast<quintptr>(c.Item.get()), c.ElementName, c.InstanceID,
                          c.Parent, c.SettingType);
    }
    return seed;
}

bool IsNullText(const QString& Text) {
    return Text.trimmed().compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0;
}

// An id that can be a parent's: an empty or "NULL" one would be contained in every reference.
bool CanAdopt(const QString& InstanceID) {
    return !InstanceID.isEmpty() && !IsNullText(InstanceID);
}

// The InstanceID key a Parent reference names, read as an object path; false when the text is no
// path or names no such key.
bool ParentKey(const QString& Parent, QString& Key) {
    try {
        const wmi::ObjectPath path(Parent);
        for (const auto& [name, value] : path.Keys()) {
            // A key written without its name is the class's only one, which for settings is InstanceID.
            if (name.isEmpty() || name.compare(QLatin1String("InstanceID"), Qt::CaseInsensitive) == 0) {
                Key = value;
                return true;
            }
        }
    } catch (const std::exception&) {
    }
    return false;
}

// Each item's parent index: -1 for a root, -2 for an item whose parent is missing (not drawn).
std::vector<int> ParentIndexes(const std::vector<TSettingCopy>& Copies) {
    const int n = static_cast<int>(Copies.size());
    QHash<QString, int> byId;  // the first item of each id
    for (int i = 0; i < n; ++i) {
        const QString& id = Copies[static_cast<std::size_t>(i)].InstanceID;
        if (CanAdopt(id) && !byId.contains(id)) byId.insert(id, i);
    }
    std::vector<int> parents(static_cast<std::size_t>(n), -2);
    for (int i = 0; i < n; ++i) {
        const QString& ref = Copies[static_cast<std::size_t>(i)].Parent;
        int& parent = parents[static_cast<std::size_t>(i)];
        if (IsNullText(ref)) {
            parent = -1;
            continue;
        }
        QString key;
        if (ParentKey(ref, key)) {
            if (CanAdopt(key)) parent = byId.value(key, -2);
        } else {
            // A reference that is no path: the first item whose id it contains.
            for (int j = 0; j < n; ++j) {
                const QString& id = Copies[static_cast<std::size_t>(j)].InstanceID;
                if (j != i && CanAdopt(id) && ref.contains(id)) {
                    parent = j;
                    break;
                }
            }
        }
        if (parent == i) parent = -2;
    }
    return parents;
}

}  // namespace

void TorrinMainF::BuildSnapshotPage() {
    SnapTree = Named<QTreeWidget>(SnapTab, "SnapTree");
    SnapTree->setColumnCount(1);
    SnapTree->setHeaderLabels({QStringLiteral("Name")});
    auto* l = new QVBoxLayout(SnapTab);
    // The tree fills the page edge to edge and may shrink to a few rows, so that this page never
    // makes the main view taller than the others do.
    l->setContentsMargins(0, 0, 0, 0);
    SnapTree->setMinimumHeight(40);
    l->addWidget(SnapTree);
    // Queued like the other pages' show handlers: the page change is over when the tree is filled.
    connect(
        PageControl1, &QTabWidget::currentChanged, this,
        [this](int) {
            if (PageControl1->currentWidget() == SnapTab) Guard(nullptr, [&] { SnapTabShow(); });
        },
        Qt::QueuedConnection);
}

void TorrinMainF::SnapTabShow() {
    if (auto machine = CurrentMachine()) UpdateSnapShotTree(machine, SnapTree);
}

void TorrinMainF::RefreshSnapshotPage() {
    auto machine = CurrentMachine();
    if (!machine || !SnapTree || PageControl1->currentWidget() != SnapTab) return;
    const auto it = SnapFills().constFind(SnapTree);
    if (it != SnapFills().cend() && it->Machine.lock() == machine &&
        it->Signature == SettingsSignature(CopySettings(*Kessavar1, *machine)))
        return;
    UpdateSnapShotTree(machine, SnapTree);
}

void TorrinMainF::UpdateSnapShotTree(const std::shared_ptr<TVirtualMachineItem>& AMachine,
                                     QTreeWidget* DestTree) {
    // The devices' Updating mark is left alone: the device reader or the settings window may hold it.
    if (!AMachine || !DestTree || InSnaptreeUpdate) return;
    const TFlagScope inUpdate(InSnaptreeUpdate);
    const std::vector<TSettingCopy> copies = CopySettings(*Kessavar1, *AMachine);
    const std::vector<int> parents = ParentIndexes(copies);

    const TUpdatesScope suspended(DestTree);
    std::shared_ptr<TVirtualSystemSettingDataItem> remembered;
    if (TSnapshotNode* node = TSnapshotNode::From(DestTree->currentItem())) remembered = node->Item();
    DestTree->clear();

    const int n = static_cast<int>(copies.size());
    std::vector<std::vector<int>> children(static_cast<std::size_t>(n));
    std::vector<int> roots;
    for (int i = 0; i < n; ++i) {
        const int p = parents[static_cast<std::size_t>(i)];
        if (p == -1)
            roots.push_back(i);
        else if (p >= 0)
            children[static_cast<std::size_t>(p)].push_back(i);
    }
    auto makeNode = [&](int i) {
        const TSettingCopy& c = copies[static_cast<std::size_t>(i)];
        auto* node = new TSnapshotNode(c.Item);
        node->setText(0, c.ElementName);
        node->setIcon(0, ImageList2Icon(c.SettingType == 3 ? img2CurrentSettings : img2Snapshot));
        return node;
    };
    // Walked with a list of its own rather than recursion: a long chain of snapshots is deep. Each
    // item has one parent, so a cycle is never reached from a root; the visited marks make sure.
    std::vector<bool> drawn(static_cast<std::size_t>(n), false);
    std::vector<std::pair<int, TSnapshotNode*>> pending;
    TSnapshotNode* selected = nullptr;
    auto visit = [&](int i, TSnapshotNode* node) {
        drawn[static_cast<std::size_t>(i)] = true;
        if (remembered && !selected && copies[static_cast<std::size_t>(i)].Item == remembered)
            selected = node;
        pending.emplace_back(i, node);
    };
    for (int r : roots) {
        TSnapshotNode* node = makeNode(r);
        DestTree->addTopLevelItem(node);
        visit(r, node);
    }
    while (!pending.empty()) {
        const auto [i, node] = pending.back();
        pending.pop_back();
        for (int c : children[static_cast<std::size_t>(i)]) {
            if (drawn[static_cast<std::size_t>(c)]) continue;
            TSnapshotNode* child = makeNode(c);
            node->addChild(child);
            visit(c, child);
        }
    }
    DestTree->expandAll();
    if (selected) DestTree->setCurrentItem(selected);
    if (!SnapFills().contains(DestTree))
        QObject::connect(DestTree, &QObject::destroyed, [DestTree] { SnapFills().remove(DestTree); });
    SnapFills()[DestTree] = {AMachine, SettingsSignature(copies)};
}

void TorrinMainF::UpdateNWSwTree(QTreeWidget* NWSwitches, const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!NWSwitches || !AServer) return;
    struct TSwitchCopy {
        std::shared_ptr<THyperVNWSwitchItem> Item;
        QString ElementName, ExtNWCardName;
        bool External, Internal;
    };
    std::vector<TSwitchCopy> copies;
    {
        std::scoped_lock lock(Kessavar1->ModelLock);
        const THyperVNWSwitchCollection& c = AServer->HyperVNWSwitchCollection;
        for (int i = 0; i < c.Count(); ++i)
            if (auto sw = c.Items(i))
                copies.push_back({sw, sw->ElementName, sw->ExtNWCardName, sw->HasExternalInterFace,
                                  sw->HasInternalInterface});
    }
    const TUpdatesScope suspended(NWSwitches);
    NWSwitches->clear();
    auto* external = new QTreeWidgetItem(NWSwitches, {QStringLiteral("External")});
    auto* internal = new QTreeWidgetItem(NWSwitches, {QStringLiteral("Internal")});
    auto* priv = new QTreeWidgetItem(NWSwitches, {QStringLiteral("Private")});
    for (const TSwitchCopy& c : copies) {
        auto* node = new TSwitchNode(c.Item);
        node->setText(0, c.ElementName);
        node->setIcon(0, ImageList2Icon(img2Switch));
        if (c.External) {
            node->setText(1, c.ExtNWCardName);
            external->addChild(node);
        } else if (c.Internal) {
            internal->addChild(node);
        } else {
            priv->addChild(node);
        }
    }
    NWSwitches->expandAll();
}

void TorrinMainF::UpdateServerDrives(const std::shared_ptr<THyperVServerItem>& AlocServer,
                                     QTreeWidget* AdriveTree, QTreeWidget*) {
    if (!AlocServer || !AdriveTree) return;
    struct TVolumeCopy {
        std::shared_ptr<TServerLogicalDisksItem> Item;
        QString DeviceID, VolumeName, InterfaceType, Model;
        double Size, FreeSpace;
        int DiskIndex, PartitionIndex, DriveType;
        bool HasDisk;
    };
    std::vector<TVolumeCopy> copies;
    {
        std::scoped_lock lock(Kessavar1->ModelLock);
        const TServerLogicalDisksCollection& c = AlocServer->ServerLogicalDisksCollection;
        for (int i = 0; i < c.Count(); ++i) {
            auto v = c.Items(i);
            if (!v) continue;
            const auto disk = v->PhysicalDisk.lock();
            copies.push_back({v, v->DeviceID, v->VolumeName, disk ? disk->InterfaceType : QString(),
                              disk ? disk->Model : QString(), v->Size, v->FreeSpace, v->DiskIndex,
                              v->PartitionIndex, v->DriveType, disk != nullptr});
        }
    }
    const TUpdatesScope suspended(AdriveTree);
    // Marked in a set rather than with check marks, which the tree would draw as boxes.
    QSet<QTreeWidgetItem*> marked;
    QHash<const TServerLogicalDisksItem*, TVolumeNode*> rows;
    for (int i = 0; i < AdriveTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = AdriveTree->topLevelItem(i);
        marked.insert(row);
        if (TVolumeNode* node = TVolumeNode::From(row))
            if (auto item = node->Item()) rows.insert(item.get(), node);
    }
    AdriveTree->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    auto whole = [](double v) { return QString::number(v, 'f', 0); };
    for (const TVolumeCopy& c : copies) {
        TVolumeNode* node = rows.value(c.Item.get(), nullptr);
        if (!node) {
            node = new TVolumeNode(c.Item);
            AdriveTree->addTopLevelItem(node);
            rows.insert(c.Item.get(), node);
        }
        marked.remove(node);
        node->setText(0, c.DeviceID);
        node->setText(1, c.VolumeName);
        node->setText(2, whole(c.Size));
        node->SetNumber(2, c.Size);
        node->setText(3, whole(c.FreeSpace));
        node->SetNumber(3, c.FreeSpace);
        node->setText(4, QString::number(c.DiskIndex));
        node->SetNumber(4, c.DiskIndex);
        node->setText(5, QString::number(c.PartitionIndex));
        node->SetNumber(5, c.PartitionIndex);
        // A volume whose drive is no longer known loses the drive's texts rather than keeping old ones.
        node->setText(6, c.HasDisk ? c.InterfaceType : QString());
        node->setText(7, c.HasDisk ? c.Model : QString());
        node->setIcon(0, ImageList2Icon(c.DriveType == 5 ? img2OpticalVolume : img2Volume));
    }
    for (int i = AdriveTree->topLevelItemCount() - 1; i >= 0; --i)
        if (marked.contains(AdriveTree->topLevelItem(i))) delete AdriveTree->takeTopLevelItem(i);
}
