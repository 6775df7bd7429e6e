// The detail trees: a machine's snapshot tree as a simulated host serves it (one setting, a chain,
// several roots, a long chain) and drawn from setting data however the references are written
// (exact keys, self-references, missing parents, long chains listed newest first), keeping the
// selection and the devices' mark and rebuilt by the main view only when its data changed; a
// host's switches by kind; a host's volumes by item, with vanished ones removed and figures sorted
// by value; and the main tree's figure columns sorted by value.
#include "ShellTest.h"

#include "shell/main/DetailTreeNodes.h"
#include "shell/main/ImageList2.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTabWidget>

namespace {

using namespace shelltest;
using namespace shell;
using hostsim::virt::MachineSpec;
using hostsim::virt::MachineState;
using hostsim::virt::SnapshotSpec;

struct TSetting {
    const char* Name;
    const char* InstanceID;
    QString Parent;  // "NULL" for a root
    int SettingType = 5;
};

// A reference to a setting as a host writes it: an object path with the InstanceID key.
QString Ref(const char* InstanceID) {
    return QStringLiteral(R"(\\HV1\root\virtualization\v2:Msvm_VirtualSystemSettingData.InstanceID="%1")")
        .arg(QLatin1String(InstanceID));
}
const QString Null = QStringLiteral("NULL");

// The tree as text: "A[B,C[D]],E", children in brackets.
QString Outline(QTreeWidgetItem* parent) {
    QStringList out;
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* c = parent->child(i);
        out << c->text(0) + (c->childCount() ? u'[' + Outline(c) + u']' : QString());
    }
    return out.join(u',');
}
QString Outline(QTreeWidget& tree) {
    return Outline(tree.invisibleRootItem());
}

bool SamePicture(const QIcon& icon, int index) {
    return icon.pixmap(16, 16).toImage() == ImageList2Pixmap(index).toImage();
}

// A world of tests/fixtures, added to the test's own.
void LoadFixture(hostsim::World& world, const char* name) {
    QFile file(QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../../fixtures/") +
               QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    world.Load(QJsonDocument::fromJson(file.readAll()).object(), QLatin1String(name));
}

class DetailTrees : public ShellTest {
protected:
    void StartEmpty() {
        AddConsole();
        Start();
        ASSERT_TRUE(Settled());
    }
    // The console with the snapshot trees' host HV1 registered and connected, its polls quiet;
    // more machines of the host first when given.
    void StartSnapshotWorld(const std::vector<MachineSpec>& more = {}) {
        AddConsole();
        ASSERT_NO_FATAL_FAILURE(LoadFixture(*World, "snapshot-trees.json"));
        for (const MachineSpec& m : more) Virt(World->Find(QStringLiteral("HV1")))->AddMachine(m);
        EditSettings([](TJvAppXMLFileStorage& s) { Register(s, 0, QStringLiteral("HV1")); });
        Start();
        Form->show();
        ASSERT_TRUE(Settled());
        ASSERT_EQ(HostItem(QStringLiteral("HV1"))->Status, ssConnected);
        QuietPolls();
        View().MainTree->expandAll();
    }
    // The machine selected in the main tree and the snapshot page shown, until it shows the
    // expected tree: the machine's settings may still be coming in when the page is first drawn.
    QTreeWidget& ShowSnapshots(const QString& machine, const QString& expected) {
        QTreeWidget& tree = *View().findChild<QTreeWidget*>(QStringLiteral("SnapTree"));
        auto vm = MachineItem(HostItem(QStringLiteral("HV1")), machine);
        EXPECT_TRUE(vm) << machine.toStdString();
        if (!vm) return tree;
        View().MainTree->setCurrentItem(View().FindDataInTree(vm.get(), true, nullptr));
        EndTurn();
        View().PageControl1->setCurrentWidget(View().SnapTab);
        WaitFor([&] { return Outline(tree) == expected; });
        return tree;
    }
    // A machine outside any host, holding exactly these setting items.
    std::shared_ptr<TVirtualMachineItem> MachineWith(const std::vector<TSetting>& settings) {
        auto vm = std::make_shared<TVirtualMachineItem>();
        Fill(*vm, settings);
        return vm;
    }
    void Fill(TVirtualMachineItem& vm, const std::vector<TSetting>& settings) {
        std::scoped_lock lock(Manager().ModelLock);
        vm.VirtualSystemSettingDataCollection.Clear();
        for (const TSetting& s : settings) {
            auto item = vm.VirtualSystemSettingDataCollection.Add(wmi2012);
            item->ElementName = QLatin1String(s.Name);
            item->InstanceID = QLatin1String(s.InstanceID);
            item->Parent = s.Parent;
            item->SettingType = s.SettingType;
        }
    }
    static std::shared_ptr<TVirtualSystemSettingDataItem> SettingNamed(TVirtualMachineItem& vm,
                                                                       const QString& name) {
        for (int i = 0; i < vm.VirtualSystemSettingDataCollection.Count(); ++i)
            if (vm.VirtualSystemSettingDataCollection.Items(i)->ElementName == name)
                return vm.VirtualSystemSettingDataCollection.Items(i);
        return nullptr;
    }
    static QTreeWidgetItem* Find(QTreeWidget& tree, const QString& text, int column = 0) {
        const auto found = tree.findItems(text, Qt::MatchExactly | Qt::MatchRecursive, column);
        return found.isEmpty() ? nullptr : found.first();
    }
};

struct TSnapCase {
    const char* Name;
    std::vector<TSetting> Settings;
    const char* Expected;
};

// The trees a host serves, read by the machine's poll and drawn on the snapshot page: the machine's
// own setting alone, a chain, three roots (as removing a root snapshot leaves them) and a chain
// three hundred deep.
TEST_F(DetailTrees, SnapshotPageDrawsTheTreesAHostServes) {
    constexpr int depth = 300;
    MachineSpec deep = Vm(QStringLiteral("deep"), MachineState::Off);
    SnapshotSpec link;
    link.Name = QStringLiteral("S%1").arg(depth - 1);
    link.Current = true;
    QString chain = QStringLiteral("deep");
    for (int i = depth - 1; i >= 0; --i) {
        chain = QStringLiteral("S%1[%2]").arg(i).arg(chain);
        if (i == 0) break;
        SnapshotSpec parent;
        parent.Name = QStringLiteral("S%1").arg(i - 1);
        parent.Children.push_back(std::move(link));
        link = std::move(parent);
    }
    deep.Snapshots.push_back(std::move(link));
    ASSERT_NO_FATAL_FAILURE(StartSnapshotWorld({deep}));
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("fresh"), QStringLiteral("fresh")},
        {QStringLiteral("web"), QStringLiteral("Before update[After update[web]]")},
        {QStringLiteral("lab"),
         QStringLiteral("Installed[Tools,Joined[Patched]],Rebuilt[Configured[lab]],Scratch")},
        {QStringLiteral("deep"), chain},
    };
    for (const auto& [machine, expected] : cases) {
        SCOPED_TRACE(machine.toStdString());
        EXPECT_EQ(Outline(ShowSnapshots(machine, expected)), expected);
        View().PageControl1->setCurrentWidget(View().vmSummary);
        EndTurn();
    }
}

TEST_F(DetailTrees, SnapshotTreeShapes) {
    StartEmpty();
    const std::vector<TSnapCase> cases = {
        // Listed as a host may list them: both roots before any child.
        {"two roots, each with its chain",
         {{"S1", "Microsoft:S1", Null},
          {"S2", "Microsoft:S2", Null},
          {"Now", "Microsoft:N", Ref("Microsoft:S2"), 3},
          {"S3", "Microsoft:S3", Ref("Microsoft:S1")}},
         "S1[S3],S2[Now]"},
        // Read as a key, "Microsoft:AB" is not "Microsoft:A" (a containment test would say it is).
        {"a key is matched whole",
         {{"A", "Microsoft:A", Null},
          {"AB", "Microsoft:AB", Null},
          {"C", "Microsoft:C", Ref("Microsoft:AB")}},
         "A,AB[C]"},
        {"a key written without its name",
         {{"A", "Microsoft:A", Null},
          {"AB", "Microsoft:AB", Null},
          {"C", "Microsoft:C", QStringLiteral(R"(Msvm_VirtualSystemSettingData="Microsoft:AB")")}},
         "A,AB[C]"},
        {"self-parent and a cycle are not drawn",
         {{"Now", "Microsoft:N", Null, 3},
          {"Self", "Microsoft:X", Ref("Microsoft:X")},
          {"P", "Microsoft:P", Ref("Microsoft:Q")},
          {"Q", "Microsoft:Q", Ref("Microsoft:P")}},
         "Now"},
        // An empty or "NULL" id would be contained in every reference; it adopts nothing, also
        // when a reference is no path and is matched by containment.
        {"NULL and empty ids adopt nothing",
         {{"Odd", "NULL", Null},
          {"Blank", "", Null},
          {"Now", "Microsoft:N", Null, 3},
          {"Plain", "Microsoft:P", QStringLiteral("parent is Microsoft:N"), 5},
          {"Stray", "Microsoft:T", QStringLiteral("nothing here"), 5},
          {"UnderNull", "Microsoft:U", Ref("NULL")}},
         "Odd,Blank,Now[Plain]"},
        {"orphan and its child are not drawn",
         {{"Now", "Microsoft:N", Null, 3},
          {"Lost", "Microsoft:L", Ref("Microsoft:Gone")},
          {"LostChild", "Microsoft:LC", Ref("Microsoft:L")}},
         "Now"},
    };
    for (const TSnapCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QTreeWidget tree;
        auto vm = MachineWith(c.Settings);
        View().UpdateSnapShotTree(vm, &tree);
        EXPECT_EQ(Outline(tree), QString::fromLatin1(c.Expected));
        EXPECT_FALSE(View().InSnaptreeUpdate);
        // Everything is expanded and every row shows its item.
        for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
            EXPECT_TRUE((*it)->childCount() == 0 || (*it)->isExpanded()) << (*it)->text(0).toStdString();
            TSnapshotNode* node = TSnapshotNode::From(*it);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->Item(), SettingNamed(*vm, (*it)->text(0)));
        }
    }
}

TEST_F(DetailTrees, SnapshotPicturesByKind) {
    StartEmpty();
    QTreeWidget tree;
    auto vm = MachineWith({{"S1", "Microsoft:S1", Null}, {"Now", "Microsoft:N", Ref("Microsoft:S1"), 3}});
    View().UpdateSnapShotTree(vm, &tree);
    ASSERT_NE(Find(tree, QStringLiteral("Now")), nullptr);
    EXPECT_TRUE(SamePicture(Find(tree, QStringLiteral("S1"))->icon(0), img2Snapshot));
    EXPECT_TRUE(SamePicture(Find(tree, QStringLiteral("Now"))->icon(0), img2CurrentSettings));
}

TEST_F(DetailTrees, SnapshotChainThreeHundredDeep) {
    StartEmpty();
    std::vector<QByteArray> ids;
    for (int i = 0; i < 300; ++i) ids.push_back("Microsoft:S" + QByteArray::number(i));
    std::vector<TSetting> settings;
    std::vector<QByteArray> names;
    for (int i = 0; i < 300; ++i) names.push_back("S" + QByteArray::number(i));
    // Newest first, as a host may list them: a child comes before its parent.
    for (int i = 299; i >= 0; --i)
        settings.push_back(
            {names[i].constData(), ids[i].constData(), i == 0 ? Null : Ref(ids[i - 1].constData())});
    QTreeWidget tree;
    View().UpdateSnapShotTree(MachineWith(settings), &tree);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    int depth = 1;
    QTreeWidgetItem* node = tree.topLevelItem(0);
    for (; node->childCount() == 1; node = node->child(0)) {
        ASSERT_TRUE(node->isExpanded());
        ++depth;
    }
    EXPECT_EQ(depth, 300);
    EXPECT_EQ(node->text(0), QStringLiteral("S299"));
}

TEST_F(DetailTrees, SnapshotRebuildKeepsSelectionAndDeviceMark) {
    StartEmpty();
    QTreeWidget tree;
    auto vm = MachineWith({{"S1", "Microsoft:S1", Null},
                           {"S2", "Microsoft:S2", Ref("Microsoft:S1")},
                           {"Now", "Microsoft:N", Ref("Microsoft:S2"), 3}});
    View().UpdateSnapShotTree(vm, &tree);
    tree.setCurrentItem(Find(tree, QStringLiteral("S2")));
    const auto s2 = SettingNamed(*vm, QStringLiteral("S2"));
    {
        // A new snapshot ahead of it and the device reader busy with the machine.
        std::scoped_lock lock(Manager().ModelLock);
        auto item = vm->VirtualSystemSettingDataCollection.Insert(0, wmi2012);
        item->ElementName = QStringLiteral("S0");
        item->InstanceID = QStringLiteral("Microsoft:S0");
        item->Parent = Null;
        vm->HyperVDeviceCollection.Updating = true;
    }
    View().UpdateSnapShotTree(vm, &tree);
    EXPECT_EQ(Outline(tree), QStringLiteral("S0,S1[S2[Now]]"));
    ASSERT_NE(TSnapshotNode::From(tree.currentItem()), nullptr);
    EXPECT_EQ(TSnapshotNode::From(tree.currentItem())->Item(), s2);
    EXPECT_TRUE(tree.currentItem()->isSelected());
    EXPECT_TRUE(vm->HyperVDeviceCollection.Updating);
}

// The main view's own page: filled when shown, rebuilt by a tree rebuild only when the machine's
// setting data changed.
TEST_F(DetailTrees, SnapshotPageFollowsTheModel) {
    ASSERT_NO_FATAL_FAILURE(StartSnapshotWorld());
    auto host = HostItem(QStringLiteral("HV1"));
    auto vm = MachineItem(host, QStringLiteral("web"));
    ASSERT_TRUE(vm);
    QTreeWidget& snapTree = *View().findChild<QTreeWidget*>(QStringLiteral("SnapTree"));
    EXPECT_EQ(snapTree.headerItem()->text(0), QStringLiteral("Name"));
    const QString tree = QStringLiteral("Before update[After update[web]]");
    EXPECT_EQ(Outline(ShowSnapshots(QStringLiteral("web"), tree)), tree);
    QuietFocusPoll(vm);

    // A mark on a row tells a kept row from a new one (which may reuse the old one's address).
    const int markRole = Qt::UserRole + 7;
    auto mark = [&] { snapTree.topLevelItem(0)->setData(0, markRole, true); };
    auto kept = [&] { return snapTree.topLevelItem(0)->data(0, markRole).toBool(); };
    mark();
    View().RefreshTree();
    EXPECT_TRUE(kept()) << "rebuilt although nothing changed";

    {
        std::scoped_lock lock(Manager().ModelLock);
        SettingNamed(*vm, QStringLiteral("After update"))->ElementName = QStringLiteral("Renamed");
    }
    View().RefreshTree();
    EXPECT_EQ(Outline(snapTree), QStringLiteral("Before update[Renamed[web]]"));

    // Another page active: the tree is left as it is.
    mark();
    View().PageControl1->setCurrentWidget(View().vmSummary);
    {
        std::scoped_lock lock(Manager().ModelLock);
        SettingNamed(*vm, QStringLiteral("Renamed"))->ElementName = QStringLiteral("Again");
    }
    View().RefreshTree();
    EXPECT_TRUE(kept());

    // Another machine selected while the page is open shows its own tree at once.
    View().PageControl1->setCurrentWidget(View().SnapTab);
    EndTurn();
    View().MainTree->setCurrentItem(
        View().FindDataInTree(MachineItem(host, QStringLiteral("fresh")).get(), true, nullptr));
    EndTurn();
    EXPECT_EQ(Outline(snapTree), QStringLiteral("fresh"));
}

TEST_F(DetailTrees, SwitchTreeByKind) {
    StartEmpty();
    auto host = std::make_shared<THyperVServerItem>();
    struct TSw {
        const char* Name;
        bool External, Internal;
        const char* Card;
    };
    {
        std::scoped_lock lock(Manager().ModelLock);
        for (const TSw& s : std::vector<TSw>{{"Lan", true, true, "Contoso Gigabit Adapter #2"},
                                             {"Lab", false, false, ""},
                                             {"Host only", false, true, ""},
                                             {"Wan", true, false, "Contoso 10G Adapter"}}) {
            auto sw = host->HyperVNWSwitchCollection.Add(wmi2012);
            sw->ElementName = QLatin1String(s.Name);
            sw->HasExternalInterFace = s.External;
            sw->HasInternalInterface = s.Internal;
            sw->ExtNWCardName = QLatin1String(s.Card);
        }
    }
    QTreeWidget tree;
    tree.setColumnCount(2);
    tree.addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("old row")}));
    View().UpdateNWSwTree(&tree, host);
    EXPECT_EQ(Outline(tree), QStringLiteral("External[Lan,Wan],Internal[Host only],Private[Lab]"));
    EXPECT_EQ(Find(tree, QStringLiteral("Lan"))->text(1), QStringLiteral("Contoso Gigabit Adapter #2"));
    EXPECT_EQ(Find(tree, QStringLiteral("Wan"))->text(1), QStringLiteral("Contoso 10G Adapter"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tree.topLevelItem(i)->isExpanded());
    EXPECT_TRUE(tree.topLevelItem(0)->icon(0).isNull());
    TSwitchNode* lab = TSwitchNode::From(Find(tree, QStringLiteral("Lab")));
    ASSERT_NE(lab, nullptr);
    EXPECT_EQ(lab->Item(), host->HyperVNWSwitchCollection.Items(1));
    EXPECT_TRUE(SamePicture(lab->icon(0), img2Switch));
}

TEST_F(DetailTrees, VolumeRowsFollowTheHost) {
    StartEmpty();
    auto host = std::make_shared<THyperVServerItem>();
    auto disk = std::make_shared<TServerPhysicalDisksItem>();
    disk->InterfaceType = QStringLiteral("SCSI");
    disk->Model = QStringLiteral("Contoso Virtual Disk");
    struct TVol {
        const char* Id;
        double Size, Free;
        int DriveType, Disk, Partition;
    };
    auto addVolumes = [&](const std::vector<TVol>& vols) {
        std::scoped_lock lock(Manager().ModelLock);
        for (const TVol& v : vols) {
            auto item = host->ServerLogicalDisksCollection.Add();
            item->DeviceID = QLatin1String(v.Id);
            item->VolumeName = QStringLiteral("Vol ") + QLatin1String(v.Id);
            item->Size = v.Size;
            item->FreeSpace = v.Free;
            item->DriveType = v.DriveType;
            item->DiskIndex = v.Disk;
            item->PartitionIndex = v.Partition;
            if (v.DriveType != 5) item->PhysicalDisk = disk;
        }
    };
    addVolumes({{"C:", 9e9, 5e9, 3, 0, 1}, {"D:", 12e9, 0, 5, 0, 0}, {"E:", 100e9, 0.6, 3, 10, 2}});
    QTreeWidget tree;
    tree.setColumnCount(8);
    View().UpdateServerDrives(host, &tree, nullptr);
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    QTreeWidgetItem* c = Find(tree, QStringLiteral("C:"));
    ASSERT_NE(c, nullptr);
    QStringList texts;
    for (int i = 0; i < 8; ++i) texts << c->text(i);
    EXPECT_EQ(texts, (QStringList{"C:", "Vol C:", "9000000000", "5000000000", "0", "1", "SCSI",
                                  "Contoso Virtual Disk"}));
    EXPECT_EQ(Find(tree, QStringLiteral("E:"))->text(3), QStringLiteral("1"));
    EXPECT_EQ(Find(tree, QStringLiteral("D:"))->text(6), QString());
    EXPECT_TRUE(SamePicture(Find(tree, QStringLiteral("D:"))->icon(0), img2OpticalVolume));
    EXPECT_TRUE(SamePicture(c->icon(0), img2Volume));
    EXPECT_EQ(c->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(c->data(0, Qt::CheckStateRole).isNull()) << "a mark would draw a check box";

    // Sorted by value: 9 GB before 12 GB before 100 GB, disk 0 before disk 10.
    tree.setSortingEnabled(true);
    auto order = [&] {
        QStringList out;
        for (int i = 0; i < tree.topLevelItemCount(); ++i) out << tree.topLevelItem(i)->text(0);
        return out;
    };
    tree.sortItems(2, Qt::AscendingOrder);
    EXPECT_EQ(order(), (QStringList{"C:", "D:", "E:"}));
    tree.sortItems(4, Qt::DescendingOrder);
    EXPECT_EQ(order().first(), QStringLiteral("E:"));
    tree.setSortingEnabled(false);

    // D: vanishes, C: shrinks and keeps its row, F: comes.
    {
        std::scoped_lock lock(Manager().ModelLock);
        host->ServerLogicalDisksCollection.Delete(1);
        host->ServerLogicalDisksCollection.Items(0)->FreeSpace = 4e9;
    }
    addVolumes({{"F:", 1e9, 1e9, 3, 1, 1}});
    View().UpdateServerDrives(host, &tree, nullptr);
    EXPECT_EQ(Find(tree, QStringLiteral("D:")), nullptr);
    EXPECT_EQ(Find(tree, QStringLiteral("C:")), c);
    EXPECT_EQ(c->text(3), QStringLiteral("4000000000"));
    EXPECT_EQ(tree.topLevelItemCount(), 3);
    EXPECT_EQ(TVolumeNode::From(Find(tree, QStringLiteral("F:")))->Item(),
              host->ServerLogicalDisksCollection.Items(2));
}

// Rows made by hand on a tree with the main tree's columns: the figures sort by value, a row
// without a figure first.
TEST_F(DetailTrees, MainTreeFiguresSortByValue) {
    struct TColumnCase {
        const char* Name;
        int Column;
        QStringList Texts;     // in the order the rows are added
        QStringList Expected;  // ascending
    };
    const std::vector<TColumnCase> cases = {
        {"CPU", CPUCol, {"12%", "9%", "", "100%"}, {"", "9%", "12%", "100%"}},
        {"memory", MemoryCol, {"16384", "2048", "512"}, {"512", "2048", "16384"}},
        {"memory in use", MemoryUsageCOL, {"1000", "999", ""}, {"", "999", "1000"}},
        {"up-time",
         UpTimeCOL,
         {"100:00:00:00", "09:23:59:59", "10:00:00:00", "02:03:04:05"},
         {"02:03:04:05", "09:23:59:59", "10:00:00:00", "100:00:00:00"}},
    };
    for (const TColumnCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QTreeWidget tree;
        tree.setColumnCount(TreeColumnCount);
        for (const QString& t : c.Texts) {
            auto* node = new TMainTreeNode;
            node->setText(c.Column, t);
            tree.addTopLevelItem(node);
        }
        tree.sortItems(c.Column, Qt::AscendingOrder);
        QStringList got;
        for (int i = 0; i < tree.topLevelItemCount(); ++i) got << tree.topLevelItem(i)->text(c.Column);
        EXPECT_EQ(got, c.Expected);
    }
}

}  // namespace
