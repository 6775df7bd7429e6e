// The main view's cluster commands against a simulated failover cluster, whose namespace carries
// the moves out on the scaled clock: live and quick migration to the node picked in "Select Host",
// the cases that move nothing, bringing a clustered machine offline and online, removing it from
// the cluster and adding it again, and going from a clustered machine's row to its own row.
//
// The world: a cluster CL1 of 2016 hosts, registered and connected at start; N1 runs the clustered
// machine web and the machine loose that is not clustered, N2 (when the cluster has two nodes) the
// clustered machine db.
#include "ShellTest.h"

#include "dialogs/TSelHost.h"
#include "hostsim/Cluster.h"

#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QTimer>

namespace {

using namespace shelltest;
using namespace shell;
using hostsim::virt::MachineState;

const QString kCluster = QStringLiteral("CL1 cluster (CL1)");
const QString kN1 = QStringLiteral(" (N1.corp.test)");
const QString kN2 = QStringLiteral(" (N2.corp.test)");

class ClusterCommands : public ShellTest {
protected:
    // A connection, a member pass and the members' connections and polls, in scaled time.
    static constexpr std::int64_t kClusterWaitMs = 120000;

    void Build(bool TwoNodes = true) {
        AddConsole();
        const QString v2016 = QStringLiteral("10.0.14393");
        N1 = AddHost("N1", {Vm("web"), Vm("loose", MachineState::Off)}, v2016);
        if (TwoNodes) N2 = AddHost("N2", {Vm("db")}, v2016);
        QStringList nodes{QStringLiteral("N1")};
        std::vector<std::pair<QString, QString>> groups{{QStringLiteral("web"), QStringLiteral("N1")}};
        if (TwoNodes) {
            nodes << QStringLiteral("N2");
            groups.emplace_back(QStringLiteral("db"), QStringLiteral("N2"));
        }
        Cl = World->AddCluster(ClusterOf(QStringLiteral("CL1"), nodes, groups));
        EditSettings([&](TJvAppXMLFileStorage& s) { RegisterCluster(s, 0, QStringLiteral("CL1")); });
        Start();
        Form->show();
        ASSERT_TRUE(WaitFor(
            [&] {
                return Linked(QStringLiteral("web [N1]")) && RowUnder(kN1, QStringLiteral("web")) &&
                       (!TwoNodes || Linked(QStringLiteral("db [N2]")));
            },
            kClusterWaitMs))
            << Children(kCluster).join(u'|').toStdString();
        {
            std::scoped_lock lock(Manager().ModelLock);
            Cluster = Manager().HyperVClusterCollection.ItemByName(QStringLiteral("CL1"));
        }
    }

    TMainTreeNode* RowUnder(const QString& parent, const QString& text) {
        TMainTreeNode* p = Row(parent);
        for (int i = 0; p && i < p->childCount(); ++i)
            if (p->child(i)->text(TreeCOL) == text) return TMainTreeNode::From(p->child(i));
        return nullptr;
    }
    // A clustered machine's row that shows its machine running.
    bool Linked(const QString& row) {
        TMainTreeNode* n = RowUnder(kCluster, row);
        return n && n->text(StateCOL) == QLatin1String("Online | Running");
    }
    QString StateOf(const QString& row) {
        TMainTreeNode* n = RowUnder(kCluster, row);
        return n ? n->text(StateCOL) : QStringLiteral("(no row)");
    }
    void Select(TMainTreeNode* node) {
        ASSERT_NE(node, nullptr);
        View().MainTree->setCurrentItem(node);
    }
    std::shared_ptr<THyperVServerItem> Member(const QString& node) {
        std::scoped_lock lock(Manager().ModelLock);
        return Cluster->ServerList.ItemByClusterSrvName(node);
    }
    std::shared_ptr<TClusteredResourceItem> ResourceItem(const QString& group) {
        std::scoped_lock lock(Manager().ModelLock);
        for (int i = 0; i < Cluster->ClusteredResources.Count(); ++i)
            if (Cluster->ClusteredResources.Items(i)->OwnerGroup == group)
                return Cluster->ClusteredResources.Items(i);
        return nullptr;
    }
    QString OwnerInTheCluster(const QString& resource) const {
        const hostsim::ClusterData d = Cl->Data();
        const hostsim::ClusterResource* r = d.FindResource(resource);
        return r ? r->OwnerNode : QStringLiteral("(none)");
    }
    // The cluster calls that move a resource, made by this time.
    int MoveCalls() const {
        int n = 0;
        for (const hostsim::Record& r : World->GetRecorder().Calls())
            if (r.Method == QLatin1String("ExecuteResourceControl") ||
                r.Method == QLatin1String("MoveToNewNode"))
                ++n;
        return n;
    }

    // Answers the next "Select Host" dialog once it shows: lists its entries, picks the entry
    // with that text (none when empty), runs During, and clicks OK or Cancel.
    void AnswerSelHost(const QString& pick, bool ok, std::function<void()> During = {}, int tries = 1000) {
        // The window as the timer's context: a dialog that never shows leaves no call behind the test.
        QTimer::singleShot(10, Form.data(), [this, pick, ok, During, tries] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w->objectName() != QLatin1String("SelHost")) {
                if (tries > 0) AnswerSelHost(pick, ok, During, tries - 1);
                return;
            }
            auto* list = w->findChild<QListWidget*>(QStringLiteral("ListBox1"));
            Listed.clear();
            for (int i = 0; i < list->count(); ++i) Listed << list->item(i)->text();
            if (!pick.isEmpty())
                for (QListWidgetItem* item : list->findItems(pick, Qt::MatchExactly))
                    list->setCurrentItem(item);
            if (During) During();
            w->findChild<QPushButton*>(QLatin1String(ok ? "Button2" : "Button1"))->click();
            Answered = true;
        });
    }

    std::shared_ptr<hostsim::Computer> N1, N2;
    std::shared_ptr<hostsim::Cluster> Cl;
    std::shared_ptr<THyperVClusterItem> Cluster;
    QStringList Listed;
    bool Answered = false;
};

// ---------------------------------------------------------------------------------------------
// Select Host

// The dialog holds its hosts weakly: an entry whose host item went meanwhile chooses nothing, so
// that no command acts on a host the manager no longer has.
TEST(SelHost, TheChosenEntryGivesItsHostOnlyWhileThatHostLives) {
    TSelHost dialog;
    auto a = std::make_shared<THyperVServerItem>();
    auto b = std::make_shared<THyperVServerItem>();
    dialog.AddItem(QStringLiteral("A"), a);
    dialog.AddItem(QStringLiteral("B"), b);
    EXPECT_EQ(dialog.ChosenHost(), nullptr) << "no entry chosen";
    dialog.ListBox1->setCurrentRow(1);
    EXPECT_EQ(dialog.ChosenHost(), b);
    b.reset();
    EXPECT_EQ(dialog.ChosenHost(), nullptr);
    dialog.ListBox1->setCurrentRow(0);
    EXPECT_EQ(dialog.ChosenHost(), a);
}

// ---------------------------------------------------------------------------------------------
// Migration

struct MigrationCase {
    const char* Name;
    bool Quick;
    bool FromMachineRow;  // the machine's row under its node, else the clustered machine's row
};

class Migration : public ClusterCommands, public testing::WithParamInterface<MigrationCase> {};

TEST_P(Migration, MovesTheMachineToTheNodePickedInSelectHost) {
    const MigrationCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Build());
    auto web = MachineItem(Member(QStringLiteral("N1")), QStringLiteral("web"));
    ASSERT_NE(web, nullptr);
    Select(c.FromMachineRow ? RowUnder(kN1, QStringLiteral("web"))
                            : RowUnder(kCluster, QStringLiteral("web [N1]")));
    AnswerSelHost(QStringLiteral("N2"), true);
    (c.Quick ? View().Quickmigrate : View().LiveMigrate)->trigger();
    ASSERT_TRUE(Answered);
    EXPECT_EQ(Listed, QStringList{QStringLiteral("N2")})
        << "every member by its computer name, but the source";
    if (c.FromMachineRow) {
        bool inModel = false;
        {
            std::scoped_lock lock(Manager().ModelLock);
            inModel = web->Collection() != nullptr;
        }
        // Unless, on a loaded machine, a poll of its node saw it leave before the command ended.
        if (inModel) {
            EXPECT_EQ(View().CurrentMachine(), web) << "the machine is current again";
        }
    }

    EXPECT_TRUE(WaitFor([&] { return Linked(QStringLiteral("web [N2]")); }, kClusterWaitMs))
        << Children(kCluster).join(u'|').toStdString();
    EXPECT_EQ(OwnerInTheCluster(QStringLiteral("Virtual Machine web")), QStringLiteral("N2"));
    EXPECT_TRUE(Virt(N2)->FindMachine(QStringLiteral("web")).has_value());
    EXPECT_FALSE(Virt(N1)->FindMachine(QStringLiteral("web")).has_value());
    EXPECT_TRUE(
        WaitFor([&] { return RowUnder(kN2, QStringLiteral("web")) && !RowUnder(kN1, QStringLiteral("web")); },
                kClusterWaitMs))
        << "the machine's row follows it to its new node";
    EXPECT_TRUE(Linked(QStringLiteral("db [N2]"))) << "the other clustered machine stays";
}

INSTANTIATE_TEST_SUITE_P(Commands, Migration,
                         testing::Values(MigrationCase{"LiveFromTheClusteredMachine", false, false},
                                         MigrationCase{"QuickFromTheMachine", true, true},
                                         MigrationCase{"LiveFromTheMachine", false, true},
                                         MigrationCase{"QuickFromTheClusteredMachine", true, false}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ClusterCommands, ACancelledOrEmptyChoiceOrAResourceGoneUnderTheDialogMovesNothing) {
    ASSERT_NO_FATAL_FAILURE(Build());
    struct Case {
        const char* Name;
        const char* Pick;
        bool OK;
        bool ResourceLeaves;
    };
    for (const Case& c : {Case{"Cancel", "N2", false, false}, Case{"OK without a choice", "", true, false},
                          Case{"the resource left the cluster", "N2", true, true}}) {
        SCOPED_TRACE(c.Name);
        auto resource = ResourceItem(QStringLiteral("web"));
        ASSERT_NE(resource, nullptr);
        Select(RowUnder(kCluster, QStringLiteral("web [N1]")));
        Answered = false;
        AnswerSelHost(QString::fromLatin1(c.Pick), c.OK, [&] {
            if (!c.ResourceLeaves) return;
            // As a cluster pass that no longer lists it leaves the model; its next pass makes a new item.
            std::scoped_lock lock(Manager().ModelLock);
            Cluster->ClusteredResources.Delete(Cluster->ClusteredResources.IndexOf(resource));
        });
        View().LiveMigrate->trigger();
        ASSERT_TRUE(Answered);
        EXPECT_EQ(Listed, QStringList{QStringLiteral("N2")});
        // A migration started would be a worker still running, or its call recorded.
        ASSERT_TRUE(WaitFor([&] { return Manager().LiveWorkers() == 0; }, kClusterWaitMs));
        EXPECT_EQ(MoveCalls(), 0);
        EXPECT_EQ(OwnerInTheCluster(QStringLiteral("Virtual Machine web")), QStringLiteral("N1"));
        ASSERT_TRUE(WaitFor([&] { return Linked(QStringLiteral("web [N1]")); }, kClusterWaitMs));
    }
}

TEST_F(ClusterCommands, AClusterWhoseOnlyMemberIsTheSourceListsNoHostAndOKMovesNothing) {
    ASSERT_NO_FATAL_FAILURE(Build(false));
    for (QAction* command : {View().LiveMigrate, View().Quickmigrate}) {
        SCOPED_TRACE(command->text().toStdString());
        Select(RowUnder(kCluster, QStringLiteral("web [N1]")));
        Answered = false;
        Listed = QStringList{QStringLiteral("(not asked)")};
        AnswerSelHost(QString(), true);
        command->trigger();
        ASSERT_TRUE(Answered);
        EXPECT_TRUE(Listed.isEmpty()) << Listed.join(u'|').toStdString();
        ASSERT_TRUE(WaitFor([&] { return Manager().LiveWorkers() == 0; }, kClusterWaitMs));
        EXPECT_EQ(MoveCalls(), 0);
        EXPECT_TRUE(Virt(N1)->FindMachine(QStringLiteral("web")).has_value());
    }
}

TEST_F(ClusterCommands, OnAClusterOrAHostRowTheCommandsDoNothing) {
    ASSERT_NO_FATAL_FAILURE(Build());
    QuietPolls();
    ASSERT_TRUE(PowerShellPrepared());
    for (const QString& row : {kCluster, kN1}) {
        SCOPED_TRACE(row.toStdString());
        Select(Row(row));
        World->GetRecorder().Clear();
        Answered = false;
        AnswerSelHost(QStringLiteral("N2"), true);
        for (QAction* a : {View().LiveMigrate, View().Quickmigrate, View().bringOnline, View().BringOffline,
                           View().DelCLSRes, View().AddToCls, View().GotoVM1})
            a->trigger();
        ui::SleepProcessing(2000, 20);
        EXPECT_FALSE(Answered) << "no Select Host";
        ASSERT_TRUE(WaitFor([&] { return Manager().LiveWorkers() == 0; }, kClusterWaitMs));
        // The cluster's own member pass reads its registry now and then; nothing else is called.
        for (const hostsim::Record& call : World->GetRecorder().Calls())
            if (call.Text != QLatin1String("StdRegProv") || !call.Method.startsWith(QLatin1String("Get")))
                ADD_FAILURE() << call.Computer.toStdString() << ": " << call.Method.toStdString() << " on "
                              << call.Text.toStdString();
        EXPECT_TRUE(Boxes().empty());
        EXPECT_TRUE(Linked(QStringLiteral("web [N1]")));
        EXPECT_TRUE(Row(row)->isSelected());
    }
}

// ---------------------------------------------------------------------------------------------
// Online and offline, removal and adding

TEST_F(ClusterCommands, OfflineAndOnlineShowInTheNextPasses) {
    ASSERT_NO_FATAL_FAILURE(Build());
    Select(RowUnder(kCluster, QStringLiteral("db [N2]")));
    View().BringOffline->trigger();
    EXPECT_TRUE(
        WaitFor([&] { return StateOf(QStringLiteral("db [N2]")).startsWith(QLatin1String("Offline")); },
                kClusterWaitMs))
        << StateOf(QStringLiteral("db [N2]")).toStdString();
    EXPECT_TRUE(WaitFor([&] {
        return Virt(N2)->FindMachine(QStringLiteral("db"))->State == MachineState::Saved;
    })) << "a machine's resource saves it when it goes offline";
    EXPECT_TRUE(Linked(QStringLiteral("web [N1]"))) << "only the chosen resource";

    Select(RowUnder(kCluster, QStringLiteral("db [N2]")));
    View().bringOnline->trigger();
    EXPECT_TRUE(WaitFor([&] { return Linked(QStringLiteral("db [N2]")); }, kClusterWaitMs))
        << StateOf(QStringLiteral("db [N2]")).toStdString();
    EXPECT_EQ(Virt(N2)->FindMachine(QStringLiteral("db"))->State, MachineState::Running);
    EXPECT_TRUE(Boxes().empty());
}

// The state read after the command runs on a worker under the manager's deadline: a cluster that
// hangs in it holds up neither the window nor the command past that deadline.
TEST_F(ClusterCommands, AClusterHangingInTheStateReadHoldsTheCommandOnlyUntilTheDeadline) {
    ASSERT_NO_FATAL_FAILURE(Build());
    Manager().WMILocatorTimeOutMilliSec = 5000;
    Select(RowUnder(kCluster, QStringLiteral("db [N2]")));
    for (const auto& pc : {N1, N2})
        pc->GetFaults().SetHang({QStringLiteral("MSCluster_Resource"), QString()});
    // Without a deadline the command would wait until this lets the hang go (real time).
    bool released = false, served = false;
    QTimer::singleShot(20000, Form.data(), [&] {
        released = true;
        for (const auto& pc : {N1, N2}) pc->GetFaults().Release();
    });
    QTimer::singleShot(0, Form.data(), [&] { served = true; });
    const std::int64_t start = ui::TickCount();
    View().BringOffline->trigger();
    EXPECT_GE(ui::TickCount() - start, 5000) << "the read waited for its deadline";
    EXPECT_FALSE(released);
    // On a loaded machine the worker left behind may reach the read only after the deadline.
    EXPECT_TRUE(WaitFor([&] { return N1->GetFaults().Waiting() + N2->GetFaults().Waiting() >= 1; }, 200000))
        << "the read hangs still, left behind";
    EXPECT_FALSE(released);
    EXPECT_TRUE(served) << "the window served its events while it waited";
    for (const auto& pc : {N1, N2}) pc->GetFaults().Release();
}

TEST_F(ClusterCommands, RemovalFromTheClusterAndAddingToItShowInTheNextPasses) {
    ASSERT_NO_FATAL_FAILURE(Build());
    Select(RowUnder(kCluster, QStringLiteral("web [N1]")));
    View().DelCLSRes->trigger();
    EXPECT_TRUE(Boxes().empty()) << "no confirmation";
    EXPECT_TRUE(WaitFor([&] { return !RowUnder(kCluster, QStringLiteral("web [N1]")); }, kClusterWaitMs))
        << Children(kCluster).join(u'|').toStdString();
    EXPECT_EQ(Cl->Data().FindGroup(QStringLiteral("web")), nullptr);
    EXPECT_NE(RowUnder(kN1, QStringLiteral("web")), nullptr) << "the machine stays on its node";
    EXPECT_EQ(Virt(N1)->FindMachine(QStringLiteral("web"))->State, MachineState::Running);
    EXPECT_TRUE(Linked(QStringLiteral("db [N2]")));

    auto web = MachineItem(Member(QStringLiteral("N1")), QStringLiteral("web"));
    Select(RowUnder(kN1, QStringLiteral("web")));
    View().AddToCls->trigger();
    EXPECT_TRUE(Boxes().empty()) << (Boxes().empty() ? std::string() : Boxes()[0].Text.toStdString());
    EXPECT_EQ(View().CurrentMachine(), web) << "the machine is current again";
    EXPECT_NE(Cl->Data().FindGroup(QStringLiteral("web")), nullptr);
    EXPECT_TRUE(WaitFor([&] { return Linked(QStringLiteral("web [N1]")); }, kClusterWaitMs))
        << Children(kCluster).join(u'|').toStdString();
}

// ---------------------------------------------------------------------------------------------
// Goto VM

TEST_F(ClusterCommands, GotoVMSelectsTheMachinesOwnRowAndBringsItToTheTop) {
    ASSERT_NO_FATAL_FAILURE(Build());
    QuietPolls();
    auto web = MachineItem(Member(QStringLiteral("N1")), QStringLiteral("web"));
    ASSERT_NE(web, nullptr);
    // Small enough that the machine's row can scroll to the top.
    View().MainTree->setFixedHeight(4 * View().MainTree->visualItemRect(Row(kCluster)).height() +
                                    View().MainTree->header()->height());
    for (const QString& collapsed : {kCluster, kN1}) {
        SCOPED_TRACE(collapsed.toStdString());
        View().MainTree->scrollToTop();
        Select(RowUnder(kCluster, QStringLiteral("web [N1]")));
        Row(collapsed)->setExpanded(false);
        ASSERT_FALSE(Row(kN1)->isExpanded() && Row(kCluster)->isExpanded());
        View().GotoVM1->trigger();
        TMainTreeNode* machine = RowUnder(kN1, QStringLiteral("web"));
        ASSERT_NE(machine, nullptr);
        EXPECT_EQ(View().MainTree->currentItem(), machine);
        EXPECT_TRUE(machine->isSelected());
        EXPECT_TRUE(Row(kCluster)->isExpanded());
        EXPECT_TRUE(Row(kN1)->isExpanded());
        EXPECT_EQ(View().CurrentMachine(), web);
        EXPECT_EQ(View().MainTree->itemAt(QPoint(4, 2)), machine) << "the tree's top visible row";
    }
}

}  // namespace
