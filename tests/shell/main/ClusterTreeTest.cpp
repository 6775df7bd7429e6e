// The main tree's cluster rows against a simulated world: a cluster's member hosts with their
// machines and its clustered machines under its node, a member shown only there while a host the
// user registered under the same name keeps its own row, a resource row's texts, pictures and
// selection, and the cluster's events rebuilding its rows alone at the end of the turn.
//
// ClusterTree fills its clusters into the model by hand, as a cluster's connection and passes leave
// it, so that each row is exactly what the test put there; ClusterStart connects a simulated
// two-node cluster registered in the settings file, at start or by expanding its node.
#include "ShellTest.h"

#include "hostsim/Cluster.h"

#include <QTabWidget>

namespace {

using namespace shelltest;
using namespace shell;
using hostsim::virt::MachineState;

class ClusterTree : public ShellTest {
protected:
    std::shared_ptr<hostsim::Computer> HV01;

    void SetUp() override {
        ShellTest::SetUp();
        AddConsole();
        HV01 = AddHost("HV01", {Vm("vm1"), Vm("vm2", MachineState::Off)});
        // The user registered the node on its own as well.
        EditSettings([](TJvAppXMLFileStorage& s) { Register(s, 0, QStringLiteral("HV01")); });
        Start();
        Form->show();
        ASSERT_TRUE(Settled());
    }

    // A cluster as its connection leaves it; not connected, so that no cluster pass replaces what
    // the test fills in.
    std::shared_ptr<THyperVClusterItem> AddCluster(const QString& name, const QString& description) {
        std::scoped_lock lock(Manager().ModelLock);
        auto c = Manager().HyperVClusterCollection.Add();
        c->ClusterNameOrIP = name;
        c->Description = description;
        c->Status = ssUnknown;
        return c;
    }
    // A member host item as the member pass makes it (a second item beside the registered one),
    // connected and with its machines read; listed by its cluster when Listed.
    std::shared_ptr<THyperVServerItem> AddMember(const std::shared_ptr<THyperVClusterItem>& cluster,
                                                 const QString& node, bool Listed = true) {
        std::shared_ptr<THyperVServerItem> h;
        {
            std::scoped_lock lock(Manager().ModelLock);
            h = Manager().HyperVServerCollection.Add(false);
            h->Temporary = true;
            h->ServerNameOrIP = node + QStringLiteral(".corp.test");
            h->Description = QStringLiteral("node ") + node;
            h->UserName = QStringLiteral("admin");
            h->Password = QStringLiteral("secret");
            if (Listed) cluster->ServerList.Add(node, h);
        }
        h->Connect(-1);
        EXPECT_EQ(h->Status, ssConnected);
        EXPECT_TRUE(WaitFor([&] {
            std::scoped_lock lock(Manager().ModelLock);
            return h->VMList.Count() > 0;
        }));
        return h;
    }
    std::shared_ptr<TClusteredResourceItem> AddResource(
        const std::shared_ptr<THyperVClusterItem>& cluster, const QString& group, const QString& node,
        int state, const std::shared_ptr<TVirtualMachineItem>& vm = nullptr,
        const QString& type = QStringLiteral("Virtual Machine")) {
        std::scoped_lock lock(Manager().ModelLock);
        auto r = cluster->ClusteredResources.Add();
        r->Name = QStringLiteral("Virtual Machine ") + group;
        r->rType = type;
        r->OwnerGroup = group;
        r->OwnerNode = node;
        r->State = state;
        if (vm) {
            r->SetVM(vm);
            vm->SetHyperVCluster(cluster);
        }
        return r;
    }
    void SetState(const std::shared_ptr<TClusteredResourceItem>& r, int state) {
        std::scoped_lock lock(Manager().ModelLock);
        r->State = state;
    }

    // The rows under the row named parent, by their names.
    TMainTreeNode* RowUnder(const QString& parent, const QString& text) {
        TMainTreeNode* p = Row(parent);
        for (int i = 0; p && i < p->childCount(); ++i)
            if (p->child(i)->text(TreeCOL) == text) return TMainTreeNode::From(p->child(i));
        return nullptr;
    }
    QString StateOf(const QString& row) {
        TMainTreeNode* node = Row(row);
        return node ? node->text(StateCOL) : QStringLiteral("(no row)");
    }
    // Every row, depth first in the tree's order, without the up-time column (the clock moves it).
    QStringList Rows() {
        QStringList out;
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            const TMainTreeNode* node = TMainTreeNode::From(item);
            QStringList texts;
            for (int c = 0; c < TreeColumnCount; ++c)
                if (c != UpTimeCOL) texts << item->text(c);
            out << QStringLiteral("%1%2 [%3/%4]")
                       .arg(QString(depth * 2, u' '), texts.join(u'|'))
                       .arg(node ? node->StateIndex : -2)
                       .arg(node ? node->ImageIndex : -2);
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < View().MainTree->topLevelItemCount(); ++i)
            walk(View().MainTree->topLevelItem(i), 0);
        return out;
    }
    void Select(TMainTreeNode* node) {
        ASSERT_NE(node, nullptr);
        View().MainTree->setCurrentItem(node);
    }
};

const QString kCluster = QStringLiteral("Prod (CL1)");
const QString kMember = QStringLiteral("node HV01 (HV01.corp.test)");
const QString kRegistered = QStringLiteral("HV01 host (HV01)");

TEST_F(ClusterTree, ShowsMembersWithTheirMachinesAndTheClusteredMachinesUnderTheCluster) {
    auto cl = AddCluster(QStringLiteral("CL1"), QStringLiteral("Prod"));
    auto member = AddMember(cl, QStringLiteral("HV01"));
    auto vm1 = MachineItem(member, QStringLiteral("vm1"));
    ASSERT_NE(vm1, nullptr);
    AddResource(cl, QStringLiteral("vm1"), QStringLiteral("HV01"), 2, vm1);
    AddResource(cl, QStringLiteral("vm2"), QStringLiteral("HV01"), 3);
    AddResource(cl, QStringLiteral("vm3"), QStringLiteral("HV01"), 129);
    AddResource(cl, QStringLiteral("Cluster Group"), QStringLiteral("HV01"), 2, nullptr,
                QStringLiteral("Physical Disk"));
    QuietPolls();

    EXPECT_TRUE(Roots().contains(kCluster)) << Roots().join(u'|').toStdString();
    EXPECT_EQ(Children(kCluster), (QStringList{kMember, "vm1 [HV01]", "vm2 [HV01]", "vm3 [HV01]"}))
        << "no row for a resource that is not a machine";
    EXPECT_EQ(Children(kMember), (QStringList{"vm1", "vm2"}));
    EXPECT_FALSE(Roots().contains(kMember));
    EXPECT_EQ(Children(kRegistered), (QStringList{"vm1", "vm2"})) << "the registered host keeps its own rows";

    TMainTreeNode* machine = RowUnder(kMember, QStringLiteral("vm1"));
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->StateIndex, imgClusteredGear) << "a clustered host's clustered machine";
    EXPECT_EQ(RowUnder(kRegistered, QStringLiteral("vm1"))->StateIndex, imgEmpty);

    struct Expect {
        const char* Row;
        const char* State;
        int Image, StateImage;
    };
    for (const Expect& e : {Expect{"vm1 [HV01]", "Online | Running", imgUp, imgClusteredGear},
                            Expect{"vm2 [HV01]", "Offline", imgDown, imgEmpty},
                            Expect{"vm3 [HV01]", "Online Pending", imgStopwatch, imgEmpty}}) {
        TMainTreeNode* n = RowUnder(kCluster, QString::fromLatin1(e.Row));
        ASSERT_NE(n, nullptr) << e.Row;
        EXPECT_EQ(n->text(StateCOL), QString::fromLatin1(e.State)) << e.Row;
        EXPECT_EQ(n->ImageIndex, e.Image) << e.Row;
        EXPECT_EQ(n->StateIndex, e.StateImage) << e.Row;
    }
    // A linked resource shows its machine's figures.
    TMainTreeNode* linked = RowUnder(kCluster, QStringLiteral("vm1 [HV01]"));
    for (int c : {NameCOL, CPUCol, MemoryCol, MemoryUsageCOL, OperatingsystemCOL, DynMemCOL})
        EXPECT_EQ(linked->text(c), machine->text(c)) << "column " << c;
    EXPECT_FALSE(linked->text(MemoryCol).isEmpty());
    EXPECT_TRUE(RowUnder(kCluster, QStringLiteral("vm2 [HV01]"))->text(MemoryCol).isEmpty());
}

TEST_F(ClusterTree, AMembersHostItemShowsOnlyUnderItsClusterBesideTheRegisteredHostOfThatName) {
    auto cl = AddCluster(QStringLiteral("CL1"), QStringLiteral("Prod"));
    // Made by the member pass, not yet listed by its cluster: a host like any other.
    auto member = AddMember(cl, QStringLiteral("HV01"), false);
    QuietPolls();
    ASSERT_TRUE(Roots().contains(kMember));
    TMainTreeNode* machineRow = RowUnder(kMember, QStringLiteral("vm1"));
    ASSERT_NE(machineRow, nullptr);

    {
        std::scoped_lock lock(Manager().ModelLock);
        cl->ServerList.Add(QStringLiteral("HV01"), member);
    }
    // The member's own event moves it, as a whole rebuild does.
    Manager().RaiseMachinesUpdated(member);
    EndTurn();
    EXPECT_FALSE(Roots().contains(kMember)) << Roots().join(u'|').toStdString();
    EXPECT_EQ(Children(kCluster), QStringList{kMember});
    EXPECT_EQ(RowUnder(kMember, QStringLiteral("vm1")), machineRow) << "its machine's row went along";
    EXPECT_TRUE(Roots().contains(kRegistered));
    EXPECT_EQ(Children(kRegistered), (QStringList{"vm1", "vm2"}));
    const QStringList moved = Rows();
    View().RefreshTree();
    EXPECT_EQ(moved, Rows());

    // Its later events rebuild its cluster's rows, which stay where they are.
    Virt(HV01)->SetState(QStringLiteral("vm2"), MachineState::Running);
    PollAndRaise(member);
    EXPECT_EQ(RowUnder(kMember, QStringLiteral("vm2"))->text(StateCOL), QStringLiteral("Running"));
    EXPECT_EQ(RowUnder(kRegistered, QStringLiteral("vm2"))->text(StateCOL), QStringLiteral("Stopped"))
        << "the registered host's item is not the member's";
    EXPECT_FALSE(Roots().contains(kMember));
    const QStringList polled = Rows();
    View().RefreshTree();
    EXPECT_EQ(polled, Rows());
}

TEST_F(ClusterTree, SelectingAResourceRowSelectsItsMachine) {
    auto cl = AddCluster(QStringLiteral("CL1"), QStringLiteral("Prod"));
    auto member = AddMember(cl, QStringLiteral("HV01"));
    auto vm1 = MachineItem(member, QStringLiteral("vm1"));
    auto r1 = AddResource(cl, QStringLiteral("vm1"), QStringLiteral("HV01"), 2, vm1);
    auto r2 = AddResource(cl, QStringLiteral("vm2"), QStringLiteral("HV01"), 3);
    QuietPolls();

    Select(RowUnder(kCluster, QStringLiteral("vm1 [HV01]")));
    EXPECT_EQ(View().CurrentClusterResource(), r1);
    EXPECT_EQ(View().CurrentMachine(), vm1);
    EXPECT_EQ(View().CurrentServer(), member);
    EXPECT_EQ(View().CurrentCluster(), cl);
    EXPECT_EQ(Manager().CurrentMachine(), vm1);
    EXPECT_TRUE(View().PageShown(View().vmSummary));
    EXPECT_EQ(View().ElementName->text(), QStringLiteral("vm1"));

    // A resource without a machine: it is the resource selected, the rest stays.
    Select(RowUnder(kCluster, QStringLiteral("vm2 [HV01]")));
    EXPECT_EQ(View().CurrentClusterResource(), r2);
    EXPECT_EQ(View().CurrentMachine(), vm1);
    EXPECT_EQ(Manager().CurrentMachine(), vm1);

    // Selecting the cluster keeps the last resource and shows the cluster's page.
    Select(Row(kCluster));
    EXPECT_EQ(View().CurrentMachine(), nullptr);
    EXPECT_EQ(View().CurrentCluster(), cl);
    EXPECT_EQ(View().CurrentClusterResource(), r2);
    EXPECT_TRUE(View().PageShown(View().cluTab));
}

TEST_F(ClusterTree, AClusterEventRebuildsThatClustersRowsAtTheEndOfTheTurn) {
    auto cl1 = AddCluster(QStringLiteral("CL1"), QStringLiteral("Prod"));
    auto member = AddMember(cl1, QStringLiteral("HV01"));
    auto r1 = AddResource(cl1, QStringLiteral("vm1"), QStringLiteral("HV01"), 2,
                          MachineItem(member, QStringLiteral("vm1")));
    auto cl2 = AddCluster(QStringLiteral("CL2"), QStringLiteral("Test"));
    auto r2 = AddResource(cl2, QStringLiteral("db1"), QStringLiteral("HV02"), 2);
    QuietPolls();
    const QString test = QStringLiteral("Test (CL2)");

    // Not while a machine's or a host's row is selected.
    Select(Row(kRegistered));
    SetState(r1, 3);
    Manager().RaiseClusterUpdated(cl1);
    EndTurn();
    EXPECT_EQ(StateOf(QStringLiteral("vm1 [HV01]")), QStringLiteral("Online | Running"));

    Select(Row(kCluster));
    SetState(r2, 4);
    AddResource(cl1, QStringLiteral("vm2"), QStringLiteral("HV01"), 3);
    Manager().RaiseClusterUpdated(cl1);
    Manager().RaiseClusterUpdated(cl1);
    EXPECT_EQ(StateOf(QStringLiteral("vm1 [HV01]")), QStringLiteral("Online | Running"))
        << "the rebuild waits for the turn's end";
    EndTurn();
    EXPECT_EQ(StateOf(QStringLiteral("vm1 [HV01]")), QStringLiteral("Offline | Running"));
    EXPECT_EQ(Children(kCluster), (QStringList{kMember, "vm1 [HV01]", "vm2 [HV01]"}));
    EXPECT_EQ(StateOf(QStringLiteral("db1 [HV02]")), QStringLiteral("Online")) << "no event named CL2";
    EXPECT_EQ(Row(QStringLiteral("db1 [HV02]"))->ImageIndex, imgUp);
    EXPECT_TRUE(Row(kCluster)->isSelected()) << "still the selection";

    // With a resource row selected as well; a resource gone takes its row along.
    Select(RowUnder(test, QStringLiteral("db1 [HV02]")));
    {
        std::scoped_lock lock(Manager().ModelLock);
        cl1->ClusteredResources.Delete(cl1->ClusteredResources.IndexOf(r1));
    }
    Manager().RaiseClusterUpdated(cl2);
    Manager().RaiseClusterUpdated(cl1);
    EndTurn();
    EXPECT_EQ(StateOf(QStringLiteral("db1 [HV02]")), QStringLiteral("Failed"));
    EXPECT_EQ(Row(QStringLiteral("db1 [HV02]"))->ImageIndex, imgFailed);
    EXPECT_EQ(Children(kCluster), (QStringList{kMember, "vm2 [HV01]"}));

    // What a whole rebuild of the same model shows.
    const QStringList perCluster = Rows();
    View().RefreshTree();
    EXPECT_EQ(perCluster, Rows());
}

// A two-node cluster of 2016 hosts, each node with a clustered machine and one that is not, and a
// second cluster name that answers nothing; both registered, CL1 connecting at start when
// AutoConnect. The user registered the first node on its own too, under its full name.
class ClusterStart : public ShellTest {
protected:
    // A connection, a member pass and the members' connections and polls, in scaled time.
    static constexpr std::int64_t kClusterWaitMs = 120000;

    void Build(bool autoConnect) {
        AddConsole();
        const QString v2016 = QStringLiteral("10.0.14393");
        AddHost("N1", {Vm("web"), Vm("loose", MachineState::Off)}, v2016);
        AddHost("N2", {Vm("db")}, v2016);
        World->AddCluster(ClusterOf(
            QStringLiteral("CL1"), {QStringLiteral("N1"), QStringLiteral("N2")},
            {{QStringLiteral("web"), QStringLiteral("N1")}, {QStringLiteral("db"), QStringLiteral("N2")}}));
        EditSettings([&](TJvAppXMLFileStorage& s) {
            Register(s, 0, QStringLiteral("N1.corp.test"));
            RegisterCluster(s, 0, QStringLiteral("CL1"), autoConnect);
            RegisterCluster(s, 1, QStringLiteral("CL9"), false);
        });
        Start();
        Form->show();
    }
    std::shared_ptr<THyperVClusterItem> ClusterItem(const QString& name) {
        std::scoped_lock lock(Manager().ModelLock);
        return Manager().HyperVClusterCollection.ItemByName(name);
    }
    std::shared_ptr<THyperVServerItem> MemberItem(const std::shared_ptr<THyperVClusterItem>& cluster,
                                                  const QString& node) {
        std::scoped_lock lock(Manager().ModelLock);
        return cluster->ServerList.ItemByClusterSrvName(node);
    }
    TMainTreeNode* RowUnder(TMainTreeNode* parent, const QString& text) {
        for (int i = 0; parent && i < parent->childCount(); ++i)
            if (parent->child(i)->text(TreeCOL) == text) return TMainTreeNode::From(parent->child(i));
        return nullptr;
    }
    // Waits until the cluster's rows show both members and both clustered machines linked, the
    // rebuilds that the members' polls and the cluster's passes ask for doing it.
    bool ClusterRowsShown() {
        return WaitFor(
            [this] {
                TMainTreeNode* c = Row(QStringLiteral("CL1 cluster (CL1)"));
                TMainTreeNode* web = RowUnder(c, QStringLiteral("web [N1]"));
                TMainTreeNode* db = RowUnder(c, QStringLiteral("db [N2]"));
                return RowUnder(c, QStringLiteral(" (N1.corp.test)")) &&
                       RowUnder(c, QStringLiteral(" (N2.corp.test)")) && web &&
                       web->text(StateCOL) == QLatin1String("Online | Running") && db &&
                       db->text(StateCOL) == QLatin1String("Online | Running");
            },
            kClusterWaitMs);
    }
};

TEST_F(ClusterStart, AnAutoConnectClusterConnectsAtStartAndShowsItsMembersAndMachines) {
    Build(true);
    auto cl1 = ClusterItem(QStringLiteral("CL1"));
    ASSERT_NE(cl1, nullptr);
    EXPECT_TRUE(cl1->AutoConnect);
    EXPECT_TRUE(WaitFor([&] { return cl1->Status == ssConnected; }, kClusterWaitMs))
        << ServerStatusToString(cl1->Status).toStdString();
    EXPECT_EQ(ClusterItem(QStringLiteral("CL9"))->Status, ssNotConnected) << "not auto-connect";
    ASSERT_TRUE(ClusterRowsShown()) << Children(QStringLiteral("CL1 cluster (CL1)")).join(u'|').toStdString();
    TMainTreeNode* cluster = Row(QStringLiteral("CL1 cluster (CL1)"));
    EXPECT_EQ(cluster->StateIndex, imgPlugConnected);
    EXPECT_EQ(cluster->text(StateCOL), QStringLiteral("Connected"));
    EXPECT_EQ(Children(QStringLiteral(" (N1.corp.test)")), (QStringList{"loose", "web"}));
    const QStringList roots = Roots();
    EXPECT_FALSE(roots.contains(QStringLiteral(" (N1.corp.test)"))) << roots.join(u'|').toStdString();
    EXPECT_FALSE(roots.contains(QStringLiteral(" (N2.corp.test)")));
    // The node the user registered is another host item, with its own row and machines.
    auto member = MemberItem(cl1, QStringLiteral("N1"));
    ASSERT_NE(member, nullptr);
    EXPECT_NE(member, HostItem(QStringLiteral("N1.corp.test")));
    EXPECT_TRUE(roots.contains(QStringLiteral("N1.corp.test host (N1.corp.test)")));
    EXPECT_EQ(Children(QStringLiteral("N1.corp.test host (N1.corp.test)")), (QStringList{"loose", "web"}));
    TMainTreeNode* web = RowUnder(cluster, QStringLiteral("web [N1]"));
    EXPECT_EQ(web->ImageIndex, imgUp);
    EXPECT_EQ(web->StateIndex, imgClusteredGear);

    // Selecting the clustered machine's row selects the machine on its node.
    View().MainTree->setCurrentItem(web);
    auto vm = View().CurrentMachine();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(View().CurrentServer(), member);
    EXPECT_EQ(View().CurrentCluster(), cl1);
    {
        std::scoped_lock lock(Manager().ModelLock);
        EXPECT_EQ(vm->ElementName, QStringLiteral("web"));
    }
}

TEST_F(ClusterStart, ExpandingANotConnectedClusterNodeConnectsIt) {
    Build(false);
    ASSERT_TRUE(Settled());
    auto cl1 = ClusterItem(QStringLiteral("CL1"));
    TMainTreeNode* cluster = Row(QStringLiteral("CL1 cluster (CL1)"));
    ASSERT_NE(cluster, nullptr) << Roots().join(u'|').toStdString();
    EXPECT_EQ(cl1->Status, ssNotConnected);
    EXPECT_EQ(cluster->StateIndex, imgPlugGrey);
    ASSERT_EQ(cluster->childCount(), 0);

    cluster->setExpanded(true);
    EXPECT_NE(cl1->Status, ssNotConnected) << "the connection started";
    EXPECT_TRUE(cluster->isSelected()) << "the expanded node is the selection";
    EXPECT_EQ(View().CurrentCluster(), cl1);
    // The cluster's passes rebuild its rows while its node is selected.
    ASSERT_TRUE(ClusterRowsShown()) << Children(QStringLiteral("CL1 cluster (CL1)")).join(u'|').toStdString();
    EXPECT_EQ(cl1->Status, ssConnected);
    EXPECT_EQ(ClusterItem(QStringLiteral("CL9"))->Status, ssNotConnected);

    // A resource whose machine is taken offline by the cluster shows it at the cluster's next pass.
    World->FindCluster(QStringLiteral("CL1"))->Update([](hostsim::ClusterData& c) {
        c.FindResource(QStringLiteral("Virtual Machine db"))->State = hostsim::clustate::ResourceFailed;
    });
    EXPECT_TRUE(WaitFor(
        [&] {
            TMainTreeNode* db = RowUnder(Row(QStringLiteral("CL1 cluster (CL1)")), QStringLiteral("db [N2]"));
            return db && db->ImageIndex == imgFailed &&
                   db->text(StateCOL).startsWith(QLatin1String("Failed | "));
        },
        kClusterWaitMs));
}

}  // namespace
