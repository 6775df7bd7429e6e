// The tree's popup menu: which entries each kind of node offers in each state (a table over the
// decision), which entries stay hidden while their window or command is missing, and the real
// menu opened on tree rows of a simulated world (hosts, machines, a placeholder, a cluster's
// machines and resources), one opening after another.
#include "ShellTest.h"

#include "shell/main/PopupRules.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <string>

namespace {

using namespace shelltest;
using namespace shell;

// Empty parts are skipped because the expectations are glued from pieces that end in a space, so a
// trailing or doubled space yields no empty name. Sorting makes the comparisons independent of the
// menu's order; whatever is compared with the result has to be sorted too.
QStringList Split(const std::string& names) {
    QStringList out = QString::fromStdString(names).split(u' ', Qt::SkipEmptyParts);
    out.sort();
    return out;
}

// ---------------------------------------------------------------------------------------------
// The decision

struct RuleCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits and underscores, as GoogleTest demands.
    const char* Name;
    TPopupNode Node;
    const char* Shown;     // besides AddServer1, AddHyperVCluster1 and Find1, which always show
    // An empty text means that every shown entry is enabled.
    const char* Disabled;  // of the shown entries
};
// GoogleTest finds this overload through the argument's namespace and prints the case's name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.Name;
}

// The defaults describe a machine without replication on a second-generation host, so a case
// spells out only what it changes. As the table uses them, state 2 is running, 3 stopped, 9 paused
// and 32769 saved; mode 1 is a primary, 2 a replica and 3 a test replica.
TPopupNode Machine(int state, TWMIVersionType version = wmi2012, int mode = 0, int replState = 0) {
    TPopupNode n;
    n.Kind = TPopupNodeKind::Machine;
    n.EnabledState = state;
    n.wmiVersion = version;
    n.ReplicationMode = mode;
    n.ReplicationState = replState;
    return n;
}
// Leaves the replication mode alone: the table uses it both on a replica that has a test replica
// (mode 2) and on the test replica itself (mode 3), and StopTestFailover1 is expected in both
// cases.
TPopupNode WithReplica(TPopupNode n) {
    n.HasReplica = true;
    return n;
}
// Sets both flags, since a clustered machine also sits on a member of the cluster. The pair leads
// to LiveMigration1 and QuickMigration1, while HostInCluster alone leads to AddToCluster1.
TPopupNode Clustered(TPopupNode n) {
    n.Clustered = true;
    n.HostInCluster = true;
    return n;
}
TPopupNode OnClusterMember(TPopupNode n) {
    n.HostInCluster = true;
    return n;
}
// The name decides whether Connect shows: ".", "localhost" in any case and an empty name count as
// the local host and get no Connect. The status only disables NewVM1 and hides nothing.
TPopupNode Host(const char* name, TServerStatusType status = ssConnected) {
    TPopupNode n;
    n.Kind = TPopupNodeKind::Host;
    n.ServerNameOrIP = QString::fromLatin1(name);
    n.Status = status;
    return n;
}
// State 2 is online and offers BringOffline1; state 3 is offline, offers BringOnline1 and disables
// LiveMigration1. A resource that is not linked to a machine keeps GotoVM1 visible but disabled.
TPopupNode Resource(int state, bool linked) {
    TPopupNode n;
    n.Kind = TPopupNodeKind::Resource;
    n.ResourceState = state;
    n.Linked = linked;
    return n;
}
// For the kinds whose entries depend on nothing but the kind; the other fields keep their
// defaults.
TPopupNode Of(TPopupNodeKind kind) {
    TPopupNode n;
    n.Kind = kind;
    return n;
}

// What every machine offers whatever its state on a second-generation host.
#define MACHINE "Connect Settings1 CDDVD1 Snapshot1 Move1 Storage1 Export1 Replication1 "
// The compiler joins neighbouring string literals without a separator, so the space at the end is
// needed: without it "ResetVM1" and a following "EnableReplication1" would merge into one unknown
// name.
#define RUNNING "ShutdownOS1 PowerOFFVM1 PauseVM1 SuspendVM1 ResetVM1 "
// Applies to more than machines that are off: the paused and saved cases use it too, together with
// PowerOFFVM1.
#define STOPPED "Start1 RemoveVM1 "

class PopupRuleTable : public testing::TestWithParam<RuleCase> {};

// Turns the decision for one node into two lists of names, the shown entries and the disabled ones
// among them, and compares each with the table. Since the loop walks all entries, one that appears
// without being expected fails the test just like one that is missing.
TEST_P(PopupRuleTable, EntriesFollowTheNode) {
    const RuleCase& c = GetParam();
    const TPopupEntries got = PopupEntries(c.Node);
    QStringList shown, disabled;
    for (int i = 0; i < PopupEntryCount; ++i) {
        const TEntryState& s = got[static_cast<std::size_t>(i)];
        const QString name = QString::fromLatin1(PopupEntryName(static_cast<TPopupEntry>(i)));
        // A hidden entry never keeps its action disabled for a command that triggers it.
        EXPECT_TRUE(s.Shown || s.Enabled) << name.toStdString();
        // A hidden entry's enabled state was checked above and must not reach the disabled list,
        // which the table defines for shown entries only.
        if (!s.Shown) continue;
        shown << name;
        if (!s.Enabled) disabled << name;
    }
    shown.sort();
    disabled.sort();
    QStringList expected = Split(c.Shown);
    // These three are added here so that no row has to repeat them. The decision looks at the node
    // alone; whether a window or command exists is a separate question, which is why the real menu
    // further down can lack AddServer1 although it counts as shown here.
    expected << QStringLiteral("AddServer1") << QStringLiteral("AddHyperVCluster1")
             << QStringLiteral("Find1");
    expected.sort();
    EXPECT_EQ(shown, expected);
    // Nothing is added to this list, so the three common entries must be enabled for every node.
    EXPECT_EQ(disabled, Split(c.Disabled));
}

// Read a row as node, shown entries, disabled entries. PrimarySuspended, for instance, is a
// stopped machine with mode 1 and replication state 7: it gets the MACHINE and STOPPED entries
// plus RemoveReplication1, ResumeReplication1 and PlannedFailover1. Compared with
// PrimaryReplicating (state 3), resuming takes the place of suspending. States 1 and 2 of a
// primary also offer StartInitialReplication1, and a replica offers StartFailOver1 where a primary
// has PlannedFailover1.
INSTANTIATE_TEST_SUITE_P(
    Table, PopupRuleTable,
    testing::Values(
        RuleCase{"NothingSelected", Of(TPopupNodeKind::None), "", ""},
        RuleCase{"RowWithoutData", Of(TPopupNodeKind::NoData), "", ""},
        RuleCase{"RunningMachine", Machine(2), MACHINE RUNNING "EnableReplication1", ""},
        RuleCase{"StoppedMachine", Machine(3), MACHINE STOPPED "EnableReplication1", ""},
        // Neither running nor off: it can be started, turned off and removed.
        RuleCase{"PausedMachine", Machine(9), MACHINE STOPPED "PowerOFFVM1 EnableReplication1", ""},
        RuleCase{"SavedFirstGenerationMachine", Machine(32769, wmi2008R2sp1),
                 "Connect Settings1 CDDVD1 Snapshot1 Move1 Storage1 Export1 " STOPPED "PowerOFFVM1",
                 "Storage1"},
        // The replication fields of an older host never offer replication.
        RuleCase{"OlderHostHasNoReplication", Machine(2, wmi2008R2, 1, 3),
                 "Connect Settings1 CDDVD1 Snapshot1 Move1 Storage1 Export1 " RUNNING, "Storage1"},
        RuleCase{"PrimaryReady", Machine(2, wmi2012, 1, 1),
                 MACHINE RUNNING
                 "RemoveReplication1 StartInitialReplication1 SuspendReplication1 PlannedFailover1",
                 ""},
        RuleCase{"PrimaryWaitingForInitialReplication", Machine(2, wmi2012R2, 1, 2),
                 MACHINE RUNNING
                 "RemoveReplication1 StartInitialReplication1 SuspendReplication1 PlannedFailover1",
                 ""},
        RuleCase{"PrimaryReplicating", Machine(2, wmi2012, 1, 3),
                 MACHINE RUNNING "RemoveReplication1 SuspendReplication1 PlannedFailover1", ""},
        RuleCase{"PrimarySuspended", Machine(3, wmi2012, 1, 7),
                 MACHINE STOPPED "RemoveReplication1 ResumeReplication1 PlannedFailover1", ""},
        RuleCase{"ReplicaReplicating", Machine(3, wmi2012, 2, 3),
                 MACHINE STOPPED "RemoveReplication1 SuspendReplication1 StartFailOver1", ""},
        RuleCase{"ReplicaFailedOver", Machine(2, wmi2016, 2, 4),
                 MACHINE RUNNING "RemoveReplication1 SuspendReplication1 StartFailOver1 CancelFailover1", ""},
        RuleCase{"ReplicaSuspended", Machine(3, wmi2012, 2, 7),
                 MACHINE STOPPED "RemoveReplication1 ResumeReplication1 StartFailOver1", ""},
        RuleCase{"ReplicaWithTestReplica", WithReplica(Machine(3, wmi2012, 2, 3)),
                 MACHINE STOPPED "RemoveReplication1 SuspendReplication1 StartFailOver1 StopTestFailover1",
                 ""},
        // A test replica's mode is neither primary nor replica: only its own stop.
        RuleCase{"TestReplica", WithReplica(Machine(2, wmi2012, 3, 3)), MACHINE RUNNING "StopTestFailover1",
                 ""},
        RuleCase{"ClusteredMachine", Clustered(Machine(2)),
                 MACHINE RUNNING "EnableReplication1 LiveMigration1 QuickMigration1", ""},
        RuleCase{"MachineOnAClusterMember", OnClusterMember(Machine(3)),
                 MACHINE STOPPED "EnableReplication1 AddToCluster1", ""},
        RuleCase{"LocalHostByDot", Host("."), "NewVM1 Settings1 ImportVM1 RemoveServer1", ""},
        RuleCase{"LocalHostByName", Host("localhost"), "NewVM1 Settings1 ImportVM1 RemoveServer1", ""},
        RuleCase{"LocalHostInCapitals", Host("LocalHost"), "NewVM1 Settings1 ImportVM1 RemoveServer1", ""},
        RuleCase{"HostWithoutName", Host(""), "NewVM1 Settings1 ImportVM1 RemoveServer1", ""},
        RuleCase{"NamedHost", Host("HV02"), "Connect NewVM1 Settings1 ImportVM1 RemoveServer1", ""},
        RuleCase{"DisconnectedHost", Host("HV02", ssOffline),
                 "Connect NewVM1 Settings1 ImportVM1 RemoveServer1", "NewVM1"},
        RuleCase{"Cluster", Of(TPopupNodeKind::Cluster), "RemoveServer1", ""},
        RuleCase{"OnlineResource", Resource(2, true),
                 "Move1 LiveMigration1 QuickMigration1 BringOffline1 GotoVM1 DeleteClusterResource1", ""},
        RuleCase{"OfflineResource", Resource(3, true),
                 "Move1 LiveMigration1 QuickMigration1 BringOnline1 GotoVM1 DeleteClusterResource1",
                 "LiveMigration1"},
        RuleCase{"UnlinkedResource", Resource(2, false),
                 "Move1 LiveMigration1 QuickMigration1 BringOffline1 GotoVM1 DeleteClusterResource1",
                 "GotoVM1"}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------
// Entries whose window or command is missing

TEST(PopupAvailability, AnEntryShowsOnlyWithItsWindow) {
    struct Case {
        // A pointer to a data member lets each row name the one flag that the loop switches on.
        bool TPopupAvailability::*Hook;
        // Needed because one entry can depend on different windows: peSettings1 asks for
        // VMSettings on a machine and for HostSettings on a host.
        TPopupNodeKind Kind;
        TPopupEntry Entry;
    };
    // MoveVMWizard is paired with peStorage1, not with the entry for Move1, which the menu tests
    // below expect even when no such hook is set.
    const Case cases[] = {
        {&TPopupAvailability::Console, TPopupNodeKind::Machine, peConnect},
        {&TPopupAvailability::VMSettings, TPopupNodeKind::Machine, peSettings1},
        {&TPopupAvailability::HostSettings, TPopupNodeKind::Host, peSettings1},
        {&TPopupAvailability::Search, TPopupNodeKind::None, peFind1},
        {&TPopupAvailability::NewVMWizard, TPopupNodeKind::Host, peNewVM1},
        {&TPopupAvailability::ImportForm, TPopupNodeKind::Host, peImportVM1},
        {&TPopupAvailability::MoveVMWizard, TPopupNodeKind::Machine, peStorage1},
        {&TPopupAvailability::ReplicaWizard, TPopupNodeKind::Machine, peEnableReplication1},
        {&TPopupAvailability::FailoverForm, TPopupNodeKind::Machine, peStartFailOver1},
        {&TPopupAvailability::FolderExplorer, TPopupNodeKind::Machine, peExport1},
    };
    for (const Case& c : cases) {
        // Adds the entry's name to each failure in this pass, including those from the inner loop.
        SCOPED_TRACE(PopupEntryName(c.Entry));
        // Both objects start from the defaults and differ in a single flag, so any difference
        // between their answers comes from that flag.
        TPopupAvailability none, one;
        one.*c.Hook = true;
        EXPECT_FALSE(PopupEntryAvailable(c.Entry, c.Kind, none));
        EXPECT_TRUE(PopupEntryAvailable(c.Entry, c.Kind, one));
        // One window shows only its own entry.
        for (int i = 0; i < PopupEntryCount; ++i) {
            const auto other = static_cast<TPopupEntry>(i);
            // The remaining entries are compared with the answer for no window at all, not with
            // false: entries such as peRemoveVM1 need no window and are available in both cases.
            if (other == c.Entry) continue;
            EXPECT_EQ(PopupEntryAvailable(other, c.Kind, one), PopupEntryAvailable(other, c.Kind, none))
                << PopupEntryName(other);
        }
    }
    // The machine's settings window does not serve a host, nor the host's a machine.
    TPopupAvailability machineOnly, hostOnly;
    // Each object has only the settings window of the other kind, so a check that ignored the
    // node's kind would show Settings1 wrongly in one of the two expectations.
    machineOnly.VMSettings = true;
    hostOnly.HostSettings = true;
    EXPECT_FALSE(PopupEntryAvailable(peSettings1, TPopupNodeKind::Host, machineOnly));
    EXPECT_FALSE(PopupEntryAvailable(peSettings1, TPopupNodeKind::Machine, hostOnly));
}

// Sets every flag the table above lists, which proves that no window can bring these entries out.
// Among them is RemoveServer1, which the decision does show for hosts and clusters; availability
// then hides it.
TEST(PopupAvailability, CommandsNotBuiltYetNeverShow) {
    TPopupAvailability all;
    for (bool TPopupAvailability::*h :
         {&TPopupAvailability::Console, &TPopupAvailability::VMSettings, &TPopupAvailability::HostSettings,
          &TPopupAvailability::Search, &TPopupAvailability::NewVMWizard, &TPopupAvailability::ImportForm,
          &TPopupAvailability::MoveVMWizard, &TPopupAvailability::ReplicaWizard,
          &TPopupAvailability::FailoverForm, &TPopupAvailability::FolderExplorer})
        all.*h = true;
    for (TPopupEntry e : {peCDDVD1, peSnapshot1, peAddServer1, peAddHyperVCluster1, peRemoveServer1})
        for (TPopupNodeKind k : {TPopupNodeKind::Machine, TPopupNodeKind::Host, TPopupNodeKind::Cluster})
            EXPECT_FALSE(PopupEntryAvailable(e, k, all)) << PopupEntryName(e);
    // The counterpart: commands that exist are available, Start1 with all windows present and
    // RemoveVM1 with none, so the expectations above cannot pass merely because everything is
    // refused.
    EXPECT_TRUE(PopupEntryAvailable(peStart1, TPopupNodeKind::Machine, all));
    EXPECT_TRUE(PopupEntryAvailable(peRemoveVM1, TPopupNodeKind::Machine, TPopupAvailability{}));
}

// ---------------------------------------------------------------------------------------------
// The menu on tree rows

using hostsim::virt::MachineState;

// Runs the real window against the simulated hosts. A test first calls StartWorld, then sets the
// hooks it needs, then calls OpenOn once for each row and compares the returned names. The menu
// and its actions are the same objects throughout a test, so each opening must overwrite what the
// one before it left.
class PopupMenuWindow : public ShellTest {
protected:
    // The console host with web1; HV02, of the second generation, with the primary rep1 and the
    // stopped off1; HV03 without machines (its placeholder row). All connected and expanded.
    void StartWorld() {
        AddConsole(std::vector{Vm("web1")});
        auto rep1 = Vm("rep1");
        // Mode 1 with state 3 matches the table's PrimaryReplicating case, so rep1 should offer
        // suspending, removal and planned failover, but no initial replication.
        rep1.Replication.Mode = 1;
        rep1.Replication.State = 3;
        rep1.Replication.Health = 1;
        AddHost("HV02", {rep1, Vm("off1", MachineState::Off)}, QStringLiteral("6.3.9600"));
        AddHost("HV03", {}, QStringLiteral("6.3.9600"));
        // The settings are written before Start, so the hosts are already registered when the
        // window starts. The names must match those given to AddHost.
        EditSettings([](TJvAppXMLFileStorage& s) {
            Register(s, 0, QStringLiteral("HV02"));
            Register(s, 1, QStringLiteral("HV03"));
        });
        Start();
        Form->show();
        // ASSERT macros only compile in functions that return void. That is why this helper
        // returns nothing, while OpenOn, which returns a list, uses EXPECT.
        ASSERT_TRUE(Settled());
        QuietPolls();
        // A row below a collapsed parent has no rectangle on screen, and OpenOn takes its click
        // point from the row's rectangle.
        View().MainTree->expandAll();
    }
    // Only the presence of a hook matters here, because no test in this class triggers an entry;
    // hence the empty bodies. The last two must return something: a default choice, and false with
    // the path argument left untouched. Connect and Find1 do not depend on this method, as the
    // test that skips it expects both.
    void SetEveryHook() {
        TMainViewHooks& h = View().Hooks;
        h.VMSettings = [](const auto&) {};
        h.HostSettings = [](const auto&) {};
        h.NewVMWizard = [](const auto&) {};
        h.ImportForm = [](const auto&) {};
        h.MoveVMWizard = [](const auto&, const auto&) {};
        h.ReplicaWizard = [](const auto&, const auto&) {};
        h.FailoverForm = [](const auto&) { return TFailoverChoice{}; };
        h.FolderExplorer = [](const auto&, const QString&, QString&) { return false; };
    }
    // Looks the row up by the address of the host's model item rather than by the text it
    // displays.
    TMainTreeNode* HostRow(const QString& name) {
        return View().FindDataInTree(HostItem(name).get(), true, nullptr);
    }
    // Searches by object name through all descendants of the menu, so each action's object name
    // has to equal the text from PopupEntryName. The result is null if there is no such action.
    QAction* Entry(const char* name) {
        return View().PopupMenu1->findChild<QAction*>(QLatin1StringView(name));
    }
    // Selects the row and opens the menu on it the way a right click does; returns the entries
    // the menu then shows, sorted. The menu is closed again.
    QStringList OpenOn(TMainTreeNode* node, const std::function<void()>& beforeOpening = {}) {
        QTreeWidget* tree = View().MainTree;
        // A null node stands for opening the menu with nothing selected.
        if (node) {
            tree->setCurrentItem(node);
            // Scrolling comes before the rectangle is taken, as the row's position in the viewport
            // depends on it.
            tree->scrollToItem(node);
        } else {
            tree->clearSelection();
        }
        // Runs after the selection and right before the opening, so that work queued here falls
        // into the events which the opening itself serves.
        if (beforeOpening) beforeOpening();
        const QPoint at = node ? tree->visualItemRect(node).center() : QPoint(1, 1);
        // Emitting the signal replaces the mouse click. The next line expects the menu to be open
        // once the handler has returned, so the handler must not wait for the user's choice.
        emit tree->customContextMenuRequested(at);
        EXPECT_TRUE(View().PopupMenu1->isVisible());
        QStringList shown;
        for (int i = 0; i < PopupEntryCount; ++i) {
            const char* name = PopupEntryName(static_cast<TPopupEntry>(i));
            QAction* a = Entry(name);
            // An entry without an action is reported and then skipped, so the remaining entries
            // still get checked.
            EXPECT_NE(a, nullptr) << name;
            if (a && a->isVisible()) shown << QString::fromLatin1(name);
        }
        // Closed again so that the visibility check of the next opening cannot succeed thanks to
        // this one.
        View().PopupMenu1->hide();
        shown.sort();
        return shown;
    }
};

// The order of the openings is the point. The machine with the most entries comes first, then a
// placeholder row, a stopped machine, two hosts and finally no row, so an entry left over from an
// earlier row would show up in a later list.
TEST_F(PopupMenuWindow, EachOpeningSetsEveryEntryForItsRow) {
    StartWorld();
    SetEveryHook();
    auto hv02 = HostItem(QStringLiteral("HV02"));
    auto rep1 = MachineItem(hv02, QStringLiteral("rep1"));
    ASSERT_NE(rep1, nullptr);

    // This is the table's list for a replicating primary, with MACHINE and RUNNING, less the
    // entries whose commands are never available (CDDVD1, Snapshot1, AddServer1 and
    // AddHyperVCluster1).
    EXPECT_EQ(OpenOn(Row(QStringLiteral("rep1"))),
              Split("Connect Settings1 Move1 Storage1 Export1 Replication1 ShutdownOS1 PowerOFFVM1 "
                    "PauseVM1 SuspendVM1 ResetVM1 RemoveReplication1 SuspendReplication1 "
                    "PlannedFailover1 Find1"));
    EXPECT_EQ(View().CurrentMachine(), rep1);
    // Storage1 is shown but disabled on the older hosts in the table; HV02 must have it enabled.
    EXPECT_TRUE(Entry("Storage1")->isEnabled());
    EXPECT_TRUE(View().RemReplication->isVisible()) << "the rule is set on the action";
    EXPECT_FALSE(View().EnableReplication->isVisible());
    // The drive list is made anew at each opening: one separator until it is filled.
    ASSERT_EQ(View().CDDVD1->actions().size(), 1);
    EXPECT_TRUE(View().CDDVD1->actions().first()->isSeparator());

    // A placeholder row next: nothing of the machine's entries stays.
    EXPECT_EQ(OpenOn(Row(QLatin1String(NoMachinesText))), Split("Find1"));
    EXPECT_FALSE(View().RemReplication->isVisible());
    EXPECT_FALSE(View().PlannedFailover->isVisible());
    // Still one after a second opening: the list is replaced, so separators do not pile up.
    EXPECT_EQ(View().CDDVD1->actions().size(), 1);

    EXPECT_EQ(OpenOn(Row(QStringLiteral("off1"))),
              Split("Connect Settings1 Move1 Storage1 Export1 Replication1 EnableReplication1 Start1 "
                    "RemoveVM1 Find1"));
    EXPECT_EQ(OpenOn(HostRow(QStringLiteral("HV02"))), Split("Connect NewVM1 Settings1 ImportVM1 Find1"));
    // Enabled because HV02 is connected; the table's disconnected host has it disabled.
    EXPECT_TRUE(Entry("NewVM1")->isEnabled());
    EXPECT_EQ(View().CurrentMachine(), nullptr) << "a host row makes no machine current";
    EXPECT_EQ(OpenOn(HostRow(QStringLiteral("."))), Split("NewVM1 Settings1 ImportVM1 Find1"));
    EXPECT_EQ(OpenOn(nullptr), Split("Find1"));
}

// Without SetEveryHook, rep1 loses exactly Settings1, Storage1 and Export1 compared with the test
// above. The commands that need no window stay.
TEST_F(PopupMenuWindow, AnEntryWithoutItsWindowStaysHidden) {
    StartWorld();
    EXPECT_EQ(OpenOn(Row(QStringLiteral("rep1"))),
              Split("Connect Move1 Replication1 ShutdownOS1 PowerOFFVM1 PauseVM1 SuspendVM1 ResetVM1 "
                    "RemoveReplication1 SuspendReplication1 PlannedFailover1 Find1"));
    // Set while the window is already running: the next opening must take the new hooks into
    // account without a restart.
    View().Hooks.VMSettings = [](const auto&) {};
    View().Hooks.MoveVMWizard = [](const auto&, const auto&) {};
    const QStringList shown = OpenOn(Row(QStringLiteral("rep1")));
    for (const char* name : {"Settings1", "Storage1"})
        EXPECT_TRUE(shown.contains(QLatin1String(name))) << name;
    // The host's settings window is another hook.
    EXPECT_FALSE(OpenOn(HostRow(QStringLiteral("HV02"))).contains(QLatin1String("Settings1")));
}

TEST_F(PopupMenuWindow, AMachineThatLeavesTheModelMeanwhileOffersNothingOfItsOwn) {
    StartWorld();
    SetEveryHook();
    auto rep1 = MachineItem(HostItem(QStringLiteral("HV02")), QStringLiteral("rep1"));
    // Shows first that the entry is offered while the machine is still in the model, so its
    // absence later is due to the deletion.
    ASSERT_TRUE(OpenOn(Row(QStringLiteral("rep1"))).contains(QLatin1String("PlannedFailover1")));
    // The machine goes while the opening serves the window's events, its row still there.
    const QStringList shown = OpenOn(Row(QStringLiteral("rep1")), [&] {
        // Queued rather than run at once, so the machine is still there when the opening begins
        // and disappears while events are served. The references stay valid because OpenOn returns
        // before the captured variables go out of scope.
        ui::Queue([&] {
            // Held across both the index lookup and the deletion, so that the index cannot go
            // stale in between.
            std::scoped_lock lock(Manager().ModelLock);
            Manager().VirtualMachineCollection.Delete(Manager().VirtualMachineCollection.IndexOf(rep1));
        });
    });
    // The test's own shared pointer keeps the item alive after the deletion, so it can still be
    // asked; a null collection proves that the queued work ran in time.
    EXPECT_EQ(rep1->Collection(), nullptr) << "it left during the opening";
    EXPECT_EQ(shown, Split("Find1"));
    EXPECT_FALSE(View().PlannedFailover->isVisible());
}

// A cluster filled in by hand, as its connection and passes leave it (not connected, so no pass
// replaces it): the member HV01 with vm1 clustered and vm2 not, and their two resources.
class PopupMenuCluster : public PopupMenuWindow {
protected:
    // A fatal failure in here makes GoogleTest skip the test body, so the tests can rely on a
    // connected member with two machines and on both resources.
    void SetUp() override {
        PopupMenuWindow::SetUp();
        AddConsole();
        AddHost("HV01", {Vm("vm1"), Vm("vm2", MachineState::Off)}, QStringLiteral("6.3.9600"));
        Start();
        Form->show();
        ASSERT_TRUE(Settled());
        SetEveryHook();
        {
            std::scoped_lock lock(Manager().ModelLock);
            Cluster = Manager().HyperVClusterCollection.Add();
            Cluster->ClusterNameOrIP = QStringLiteral("CL1");
            Cluster->Description = QStringLiteral("Prod");
            Cluster->Status = ssUnknown;
            Member = Manager().HyperVServerCollection.Add(false);
            Member->Temporary = true;
            // The member carries its full name, whereas the cluster's list and the resources'
            // OwnerNode use the short HV01.
            Member->ServerNameOrIP = QStringLiteral("HV01.corp.test");
            Member->Description = QStringLiteral("node HV01");
            Member->UserName = QStringLiteral("admin");
            Member->Password = QStringLiteral("secret");
            // The link is made in both directions: the cluster lists the member, and the member
            // knows its cluster.
            Cluster->ServerList.Add(QStringLiteral("HV01"), Member);
            Member->SetHVCluster(Cluster);
        }
        // The block above has ended, so the model lock is released before the connection starts.
        Member->Connect(-1);
        ASSERT_EQ(Member->Status, ssConnected);
        // The machines arrive some time after the connection, so the count is polled, and each
        // check takes the lock only briefly.
        ASSERT_TRUE(WaitFor([&] {
            std::scoped_lock lock(Manager().ModelLock);
            return Member->VMList.Count() == 2;
        }));
        auto vm1 = MachineItem(Member, QStringLiteral("vm1"));
        std::scoped_lock lock(Manager().ModelLock);
        for (const char* group : {"vm1", "vm2"}) {
            // Both resources start online (state 2), although vm2 is off. The group name decides
            // which member variable receives the new item: vm1 goes to Linked, vm2 to Unlinked.
            auto r = Cluster->ClusteredResources.Add();
            r->Name = QStringLiteral("Virtual Machine ") + QLatin1String(group);
            r->rType = QStringLiteral("Virtual Machine");
            r->OwnerGroup = QLatin1String(group);
            r->OwnerNode = QStringLiteral("HV01");
            r->SetHost(Member);
            r->State = 2;
            (group == std::string_view("vm1") ? Linked : Unlinked) = r;
        }
        // Only vm1 is tied to its resource and to the cluster. It therefore counts as clustered,
        // while vm2 merely runs on a member host and should be offered AddToCluster1.
        Linked->SetVM(vm1);
        vm1->SetHyperVCluster(Cluster);
    }
    void AfterStart() {
        QuietPolls();
        View().MainTree->expandAll();
    }
    // Searches only below the cluster's own row, so a row for the same item elsewhere in the tree
    // is not picked up. Returns null if the cluster has no row.
    TMainTreeNode* Under(const std::shared_ptr<THyperVClusterItem>& parent, const void* data) {
        TMainTreeNode* p = View().FindDataInTree(parent.get(), false, nullptr);
        return p ? View().FindDataInTree(data, true, p) : nullptr;
    }
    // Changes the model alone, under its lock; the opening that follows has to reflect the new
    // state.
    void SetResourceState(int state) {
        std::scoped_lock lock(Manager().ModelLock);
        Linked->State = state;
    }

    std::shared_ptr<THyperVClusterItem> Cluster;
    std::shared_ptr<THyperVServerItem> Member;
    std::shared_ptr<TClusteredResourceItem> Linked, Unlinked;
};

TEST_F(PopupMenuCluster, ClusterRowsOfferTheirOwnEntries) {
    AfterStart();
    auto vm1 = MachineItem(Member, QStringLiteral("vm1")), vm2 = MachineItem(Member, QStringLiteral("vm2"));
    // What a resource offers in either state. The space at the end lets the entry that depends on
    // the state be appended directly.
    const std::string resource = "Move1 LiveMigration1 QuickMigration1 GotoVM1 DeleteClusterResource1 Find1 ";
    EXPECT_EQ(OpenOn(Under(Cluster, Linked.get())), Split(resource + "BringOffline1"));
    EXPECT_TRUE(Entry("GotoVM1")->isEnabled());
    EXPECT_TRUE(Entry("LiveMigration1")->isEnabled());
    EXPECT_EQ(OpenOn(Under(Cluster, Unlinked.get())), Split(resource + "BringOffline1"));
    EXPECT_FALSE(Entry("GotoVM1")->isEnabled()) << "no machine to go to";
    SetResourceState(3);
    EXPECT_EQ(OpenOn(Under(Cluster, Linked.get())), Split(resource + "BringOnline1"));
    EXPECT_FALSE(Entry("LiveMigration1")->isEnabled()) << "an offline machine cannot move live";
    // The opening on the unlinked resource had disabled this shared action, so being enabled here
    // shows that each opening sets the enabled state afresh, not only the visibility.
    EXPECT_TRUE(Entry("GotoVM1")->isEnabled());

    const std::string machine =
        "Connect Settings1 Move1 Storage1 Export1 Replication1 EnableReplication1 Find1 ";
    EXPECT_EQ(OpenOn(Under(Cluster, vm1.get())),
              Split(machine +
                    "ShutdownOS1 PowerOFFVM1 PauseVM1 SuspendVM1 ResetVM1 LiveMigration1 QuickMigration1"));
    // vm2 is stopped and not clustered, but its host is a cluster member: the same situation as
    // the table's MachineOnAClusterMember.
    EXPECT_EQ(OpenOn(Under(Cluster, vm2.get())), Split(machine + "Start1 RemoveVM1 AddToCluster1"));
    // The cluster itself offers only the removal, which comes later.
    EXPECT_EQ(OpenOn(View().FindDataInTree(Cluster.get(), false, nullptr)), Split("Find1"));
}

}  // namespace
