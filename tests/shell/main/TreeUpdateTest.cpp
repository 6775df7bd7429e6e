// The main tree's updates on the manager's events: an event rebuilds only the rows of the host it
// names, at the end of the event loop's turn, and the tree then shows what a whole rebuild shows;
// a machine that moved to another host takes its row along.
#include "ShellTest.h"

#include <QTreeWidget>

namespace {

using namespace shelltest;
using namespace shell;
using hostsim::virt::MachineState;

class TreeUpdate : public ShellTest {
protected:
    std::shared_ptr<hostsim::Computer> Console, HV02;

    void SetUp() override {
        ShellTest::SetUp();
        Console = AddConsole(std::vector{Vm("web1"), Vm("db1", MachineState::Off)});
        HV02 = AddHost("HV02", {Vm("app1"), Vm("app2")});
        EditSettings([](TJvAppXMLFileStorage& s) { Register(s, 0, QStringLiteral("HV02")); });
        Start();
        ASSERT_TRUE(Settled());
        View().MainTree->expandAll();
        QuietPolls();  // also lets what expanding asked for end before a test looks at the rows
    }

    std::shared_ptr<THyperVServerItem> Local() { return HostItem(QStringLiteral(".")); }
    std::shared_ptr<THyperVServerItem> Second() { return HostItem(QStringLiteral("HV02")); }
    void Poll(const std::shared_ptr<THyperVServerItem>& host) {
        Manager().GetVMSummaryInformationInt(wmi::Services(), QString(), host, QStringLiteral("3"),
                                             TKessavar::StandardReqInfo(), nullptr, nullptr);
    }

    // Every row, depth first in the tree's order: its texts, pictures and the object it shows. The
    // up-time column is left out: it moves on with the clock between two rebuilds.
    QStringList Rows() {
        QStringList out;
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            const TMainTreeNode* node = TMainTreeNode::From(item);
            QStringList texts;
            for (int c = 0; c < TreeColumnCount; ++c)
                if (c != UpTimeCOL) texts << item->text(c);
            out << QStringLiteral("%1%2 [%3/%4 %5]")
                       .arg(QString(depth * 2, u' '), texts.join(u'|'))
                       .arg(node ? node->StateIndex : -2)
                       .arg(node ? node->ImageIndex : -2)
                       .arg(node ? quintptr(node->Data()) : 0);
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < View().MainTree->topLevelItemCount(); ++i)
            walk(View().MainTree->topLevelItem(i), 0);
        return out;
    }
    QString StateOf(const QString& row) {
        TMainTreeNode* node = Row(row);
        return node ? node->text(StateCOL) : QStringLiteral("(no row)");
    }
};

TEST_F(TreeUpdate, AnEventRebuildsItsHostAtTheEndOfTheTurnAndShowsWhatAWholeRebuildShows) {
    const QString localRow = Row(QStringLiteral("CONSOLE [LocalHost] (.)"))->text(TreeCOL);
    const QString secondRow = Row(QStringLiteral("HV02 host (HV02)"))->text(TreeCOL);

    // Both hosts change; both models are read, but only the console's event is raised.
    Virt(Console)->AddMachine(Vm("new1"));
    Virt(Console)->SetState(QStringLiteral("web1"), MachineState::Paused);
    Virt(Console)->RemoveMachine(QStringLiteral("db1"));
    Virt(HV02)->SetState(QStringLiteral("app1"), MachineState::Off);
    ui::AdvanceClock(5000);  // past the age at which a machine the host no longer lists goes
    Poll(Local());
    Poll(Second());

    Manager().RaiseMachinesUpdated(Local());
    Manager().RaiseMachinesUpdated(Local());
    EXPECT_EQ(Children(localRow), (QStringList{"db1", "web1"})) << "the rebuild waits for the turn's end";
    EndTurn();
    EXPECT_EQ(Children(localRow), (QStringList{"new1", "web1"}));
    EXPECT_EQ(StateOf(QStringLiteral("web1")), QStringLiteral("Paused"));
    EXPECT_EQ(StateOf(QStringLiteral("app1")), QStringLiteral("Running")) << "no event named HV02 yet";

    Manager().RaiseMachinesUpdated(Second());
    EndTurn();
    EXPECT_EQ(StateOf(QStringLiteral("app1")), QStringLiteral("Stopped"));

    // Row for row, text for text, what a whole rebuild of the same model shows.
    const QStringList perHost = Rows();
    View().RefreshTree();
    EXPECT_EQ(perHost, Rows());

    // A host whose machines all went shows its placeholder, as a whole rebuild does.
    Virt(HV02)->RemoveMachine(QStringLiteral("app1"));
    Virt(HV02)->RemoveMachine(QStringLiteral("app2"));
    ui::AdvanceClock(5000);
    Poll(Second());
    Manager().RaiseMachinesUpdated(Second());
    EndTurn();
    EXPECT_EQ(Children(secondRow), QStringList{QLatin1String(NoMachinesText)});
    const QStringList emptied = Rows();
    View().RefreshTree();
    EXPECT_EQ(emptied, Rows());
}

TEST_F(TreeUpdate, AMachineThatMovedToAnotherHostTakesItsRowAlong) {
    const QString localRow = Row(QStringLiteral("CONSOLE [LocalHost] (.)"))->text(TreeCOL);
    const QString secondRow = Row(QStringLiteral("HV02 host (HV02)"))->text(TreeCOL);
    // Nothing polls the selected machine, which would find it on its old host again.
    Manager().PollFocusedMachineActive = false;
    TMainTreeNode* web = Row(QStringLiteral("web1"));
    ASSERT_NE(web, nullptr);
    View().MainTree->setCurrentItem(web);
    auto vm = MachineItem(Local(), QStringLiteral("web1"));
    ASSERT_EQ(Manager().CurrentMachine(), vm);

    {
        std::scoped_lock lock(Manager().ModelLock);
        vm->SetHost(Second());  // as a migration's next poll of the new host leaves it
    }
    Manager().RaiseMachinesUpdated(Second());
    EndTurn();
    EXPECT_EQ(Children(secondRow), (QStringList{"app1", "app2", "web1"}));
    EXPECT_EQ(Children(localRow), QStringList{"db1"});
    EXPECT_EQ(Row(QStringLiteral("web1")), web) << "the same row, moved";
    EXPECT_TRUE(web->isSelected()) << "still the selection";

    const QStringList moved = Rows();
    View().RefreshTree();
    EXPECT_EQ(moved, Rows());
}

}  // namespace
