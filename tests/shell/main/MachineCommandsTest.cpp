// The main view's machine commands against simulated hosts: the power commands show their request
// in the machine's row while the host is asked and bring the machine into its state; the removal
// asks first, keeps a machine the host refuses to delete and gives the polls and the manager's
// activity their previous values back; a new machine on a cluster node asks for the member host,
// and one whose host cannot be connected shows no wizard; the windows opened through their hooks
// get the right items; the export lands on the host.
#include "ShellTest.h"

#include "hostsim/FileSystem.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

namespace {

using namespace shelltest;
using namespace shell;
using hostsim::virt::MachineState;
using Request = hostsim::virt::Machine::Request;

// The fixture drives the commands the way the view does: a row is made current in the tree, an
// action is triggered by its object name, and the outcome is read back from the model, the tree
// and the simulated host.
class MachineCommands : public ShellTest {
protected:
    // Rows are found by their text. A failed ASSERT_ leaves this function only, so callers wrap
    // the call in ASSERT_NO_FATAL_FAILURE to end the test as well.
    void Select(const QString& row) {
        TMainTreeNode* node = Row(row);
        ASSERT_NE(node, nullptr) << row.toStdString() << " in " << Roots().join(u'|').toStdString();
        View().MainTree->setCurrentItem(node);
    }
    // Finds the row by the item it stands for instead of its text; the pointer must be that of an
    // item the tree already shows, so rebuild the tree first after adding one.
    void SelectData(const void* data) {
        TMainTreeNode* node = View().FindDataInTree(data, true, nullptr);
        ASSERT_NE(node, nullptr);
        View().MainTree->setCurrentItem(node);
    }
    // Looks a child of the view up by object name, an action unless T says otherwise. ASSERT_
    // cannot be used in a function that returns a value, so a missing name is recorded as a
    // failure and null goes back to the caller.
    template <class T = QAction>
    T* Named(const char* name) {
        T* w = View().findChild<T*>(QLatin1StringView(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Asks the simulated host itself, not the manager's model, so a test can tell what really
    // happened there from what the view believes. The result is a snapshot: call again after each
    // change. The host must already be in Pcs under this name.
    std::optional<hostsim::virt::Machine> SimMachine(const QString& host, const QString& name) {
        return Virt(Pcs[host])->FindMachine(name);
    }
};

// ---------------------------------------------------------------------------------------------
// Power commands

struct PowerCase {
    // The action's object name, and also the suffix of the test's name, so it must be unique in
    // the table and made of letters, digits or underscores.
    const char* Action;
    MachineState From;
    // Compared whole with the texts of the state cell, so it must match what the view writes
    // letter for letter.
    const char* RowText;
    MachineState To;
    // Needed besides To: for RebootVM and ResetVM both From and To are Running, so the state alone
    // would pass before anything was asked.
    Request Asked;
};

// WithParamInterface adds just the parameter; TestWithParam would bring in a second testing::Test
// base beside the fixture's own.
class PowerCommands : public MachineCommands, public testing::WithParamInterface<PowerCase> {};

// Slows the one host method the command calls, records what the state cell shows while the action
// runs, then waits for the simulated machine to reach its state through the expected request.
TEST_P(PowerCommands, ShowTheRequestInTheRowAtOnceAndBringTheMachineThere) {
    const PowerCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWithHosts({{QStringLiteral("HV02"), {Vm(QStringLiteral("web1"), c.From)}}}));
    auto host = HostItem(QStringLiteral("HV02"));
    auto vm = MachineItem(host, QStringLiteral("web1"));
    ASSERT_NO_FATAL_FAILURE(Select(QStringLiteral("web1")));
    ASSERT_EQ(View().CurrentMachine(), vm);

    // The host takes its time to answer: the row shows the request while it is asked.
    const bool shutdown = c.Asked == Request::ShutDown;
    // The delay is limited to one method, so the host's other calls keep their speed. A shutdown
    // goes through a different class than the other requests and needs its own scope.
    Pcs[QStringLiteral("HV02")]->GetFaults().SetSlow(
        2000, shutdown ? hostsim::FaultScope{QStringLiteral("Msvm_ShutdownComponent"),
                                             QStringLiteral("InitiateShutdown")}
                       : hostsim::FaultScope{QStringLiteral("Msvm_ComputerSystem"),
                                             QStringLiteral("RequestStateChange")});
    // Every text the row's state cell gets, as it is written: a rebuild that an event runs during
    // the wait may write the old state back before any timer would look.
    QStringList seen;
    // The lambda is called directly as the model changes, so it catches a text that is replaced a
    // moment later. It refers to locals of this test and must be disconnected before they go.
    const QMetaObject::Connection watch =
        QObject::connect(View().MainTree->model(), &QAbstractItemModel::dataChanged,
                         [&](const QModelIndex& from, const QModelIndex& to) {
                             // The signal names a range of columns; a change that lies wholly left
                             // or right of the state column says nothing about the state.
                             if (from.column() > StateCOL || to.column() < StateCOL) return;
                             // Looked up anew for each change, since a rebuild may have replaced
                             // the node or not yet put it back.
                             TMainTreeNode* n = Row(QStringLiteral("web1"));
                             // Repeats in a row are dropped: "Starting...", "Starting...",
                             // "Stopped" is kept as two entries, which keeps the failure message
                             // readable.
                             if (n && (seen.isEmpty() || seen.last() != n->text(StateCOL)))
                                 seen << n->text(StateCOL);
                         });
    Named(c.Action)->trigger();
    // Recording ends with the command, so the request text must have been written before trigger()
    // returned; a later one does not count.
    QObject::disconnect(watch);
    EXPECT_TRUE(seen.contains(QLatin1String(c.RowText))) << seen.join(u'|').toStdString();

    // The state and the request are checked on the same snapshot, and the wait allows for a host
    // that changes state after it has accepted the request.
    EXPECT_TRUE(WaitFor([&] {
        auto m = SimMachine(QStringLiteral("HV02"), QStringLiteral("web1"));
        return m && m->State == c.To && m->LastRequest == c.Asked;
    })) << hostsim::virt::StateName(SimMachine(QStringLiteral("HV02"), QStringLiteral("web1"))->State)
               .toStdString();
    {
        std::scoped_lock lock(Manager().ModelLock);
        // The stamp must lie more than 23 hours (82800 seconds) back: at 12:00 today it has to be
        // earlier than 13:00 yesterday. A command that left a recent stamp in place would fail
        // here.
        EXPECT_LT(host->LastGotConcreteJobs, ui::Now().addSecs(-23 * 3600))
            << "the jobs are read on the next pass";
    }
    EXPECT_EQ(View().CurrentMachine(), vm) << "current again";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PowerCommands,
    testing::Values(
        PowerCase{"StartVM", MachineState::Off, "Starting...", MachineState::Running, Request::Start},
        PowerCase{"ShutdownOS", MachineState::Running, "Shutting down...", MachineState::Off,
                  Request::ShutDown},
        PowerCase{"PowerOFffVM", MachineState::Running, "Stopping...", MachineState::Off, Request::TurnOff},
        PowerCase{"PauseVM", MachineState::Running, "Pausing...", MachineState::Paused, Request::Pause},
        PowerCase{"SuspendVM", MachineState::Running, "Saving...", MachineState::Saved, Request::Save},
        PowerCase{"RebootVM", MachineState::Running, "Reeboting...", MachineState::Running, Request::Reboot},
        PowerCase{"ResetVM", MachineState::Running, "Resetting...", MachineState::Running, Request::Reset}),
    [](const testing::TestParamInfo<PowerCase>& i) { return std::string(i.param.Action); });

TEST_F(MachineCommands, APowerCommandWithoutACurrentMachineDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(
        StartWithHosts({{QStringLiteral("HV02"), {Vm(QStringLiteral("web1"), MachineState::Off)}}}));
    // A host row is selected, so the view has a current host but no current machine.
    ASSERT_NO_FATAL_FAILURE(Select(QStringLiteral("HV02 host (HV02)")));
    ASSERT_EQ(View().CurrentMachine(), nullptr);
    Named("StartVM")->trigger();
    // Nothing can be waited for when nothing should happen, so events are processed for a fixed
    // time in which a wrongly sent request would show.
    ui::SleepProcessing(500, 20);
    EXPECT_EQ(SimMachine(QStringLiteral("HV02"), QStringLiteral("web1"))->State, MachineState::Off);
}

// ---------------------------------------------------------------------------------------------
// Removal

TEST_F(MachineCommands, CancelOnRemovalDeletesNothing) {
    ASSERT_NO_FATAL_FAILURE(
        StartWithHosts({{QStringLiteral("HV02"), {Vm(QStringLiteral("db1"), MachineState::Off)}}}));
    auto host = HostItem(QStringLiteral("HV02"));
    ASSERT_NO_FATAL_FAILURE(Select(QStringLiteral("db1")));
    // The answer is queued before the trigger because the box opens and is answered inside it.
    Ui->Script(ui::UiAnswer::Button(ui::mrCancel));
    Named("RemoveVM1")->trigger();

    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, QStringLiteral("Remove machine \"db1\"?"));
    EXPECT_EQ(boxes[0].Type, ui::mtWarning);
    EXPECT_EQ(boxes[0].Buttons, ui::MsgDlgButtons::OKCancel);
    // The machine must still be there in all three places: on the host, in the model and in the
    // tree.
    EXPECT_TRUE(SimMachine(QStringLiteral("HV02"), QStringLiteral("db1")).has_value());
    EXPECT_NE(MachineItem(host, QStringLiteral("db1")), nullptr);
    EXPECT_NE(Row(QStringLiteral("db1")), nullptr);
    EXPECT_TRUE(Manager().Active());
}

struct RemovalCase {
    const char* Name;
    // Whether the simulated host answers the deletion with an error code instead of carrying it
    // out.
    bool Refused;
    bool PollsBefore;   // the machine and selected-machine polls
    bool ActiveBefore;  // the manager's activity
};

class Removal : public MachineCommands, public testing::WithParamInterface<RemovalCase> {};

// Sets the two polls and the manager's activity to the case's values, removes the machine, and
// checks that the three values are back whether the host deleted it or refused.
TEST_P(Removal, EndsWithTheMachineGoneOrKeptAndTheSettingsAsTheyWere) {
    const RemovalCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        StartWithHosts({{QStringLiteral("HV02"), {Vm(QStringLiteral("db1"), MachineState::Off)}}}));
    auto host = HostItem(QStringLiteral("HV02"));
    // Held weakly, because a shared pointer here would itself keep the item alive and the check
    // for its release could not succeed.
    std::weak_ptr<TVirtualMachineItem> vm = MachineItem(host, QStringLiteral("db1"));
    ASSERT_NO_FATAL_FAILURE(Select(QStringLiteral("db1")));
    if (c.Refused)
        Pcs[QStringLiteral("HV02")]->GetFaults().SetMethodResult(
            {QStringLiteral("Msvm_VirtualSystemManagementService"), QStringLiteral("DestroyVirtualSystem")},
            32775);
    // Set after the start and the selection, so those run under the usual settings and the command
    // alone meets the values of the case.
    Manager().PollMachinesActive = c.PollsBefore;
    Manager().PollFocusedMachineActive = c.PollsBefore;
    Manager().SetActive(c.ActiveBefore);

    // Sampled at the error box, which comes up only for a refusal, so the accepted cases leave it
    // false and do not check it.
    bool offAtTheBox = false;
    Ui->SetResponder([&](const ui::UiCall& call) -> std::optional<ui::UiAnswer> {
        // The question is answered before the sample below is taken, so what is recorded belongs
        // to the box after it.
        if (call.Text.startsWith(QLatin1String("Remove machine"))) return ui::UiAnswer::Button(ui::mrOk);
        offAtTheBox =
            !Manager().Active() && !Manager().PollMachinesActive && !Manager().PollFocusedMachineActive;
        return std::nullopt;
    });
    Named("RemoveVM1")->trigger();
    EndTurn();

    const auto boxes = Boxes();
    // A refusal adds the error box to the question; an accepted removal shows the question alone.
    ASSERT_EQ(boxes.size(), c.Refused ? 2u : 1u);
    if (c.Refused) {
        EXPECT_EQ(boxes[1].Text, QStringLiteral("Failed to remove machine \"db1\""));
        EXPECT_EQ(boxes[1].Type, ui::mtError);
        EXPECT_TRUE(offAtTheBox) << "nothing polls while the machine goes";
        EXPECT_TRUE(SimMachine(QStringLiteral("HV02"), QStringLiteral("db1")).has_value());
        EXPECT_NE(MachineItem(host, QStringLiteral("db1")), nullptr) << "a refused machine stays";
        EXPECT_NE(Row(QStringLiteral("db1")), nullptr);
    } else {
        EXPECT_FALSE(SimMachine(QStringLiteral("HV02"), QStringLiteral("db1")).has_value());
        EXPECT_EQ(MachineItem(host, QStringLiteral("db1")), nullptr);
        // A thread that was working on it lets it go when that work ends.
        EXPECT_TRUE(WaitFor([&] { return vm.expired(); })) << "released by the model";
        // An inactive manager rebuilds no rows; an active one drops the row without a machine poll.
        EXPECT_EQ(Row(QStringLiteral("db1")) == nullptr, c.ActiveBefore);
        {
            // The list is shared with the manager's threads, so it is counted under the model
            // lock.
            std::scoped_lock lock(Manager().ModelLock);
            EXPECT_EQ(host->VMList.Count(), 0);
        }
    }
    // Compared with the values of the case, not with true: a command that simply switched
    // everything on again would fail the cases that start with something off.
    EXPECT_EQ(Manager().PollMachinesActive.load(), c.PollsBefore);
    EXPECT_EQ(Manager().PollFocusedMachineActive.load(), c.PollsBefore);
    EXPECT_EQ(Manager().Active(), c.ActiveBefore);
    // The responder refers to locals of this test, so it is taken out before they go out of scope.
    Ui->SetResponder({});
}

// AcceptedWithPollsOff keeps the manager active with the polls off, so it fails if the polls and
// the activity are restored from one shared value.
INSTANTIATE_TEST_SUITE_P(Table, Removal,
                         testing::Values(RemovalCase{"Refused", true, true, true},
                                         RemovalCase{"RefusedWithAllOff", true, false, false},
                                         RemovalCase{"Accepted", false, true, true},
                                         RemovalCase{"AcceptedWithPollsOff", false, false, true},
                                         RemovalCase{"AcceptedWithAllOff", false, false, false}),
                         [](const testing::TestParamInfo<RemovalCase>& i) {
                             return std::string(i.param.Name);
                         });

// ---------------------------------------------------------------------------------------------
// New machine

class NewMachine : public MachineCommands {
protected:
    // HV01 and HV02 as the member hosts of an unconnected cluster (the cluster thread leaves it
    // alone), each a member item of its own as the member pass makes them.
    std::shared_ptr<THyperVClusterItem> Cluster;
    // In the order HV01, HV02; the cases address the members by index, so Members[1] is HV02.
    std::vector<std::shared_ptr<THyperVServerItem>> Members;

    // The hosts are started first, and the cluster and its members are put into the running
    // manager afterwards under the model lock. Tests call it once, before they touch the tree, and
    // rebuild the tree themselves to see the cluster.
    void MakeCluster() {
        for (const char* n : {"HV01", "HV02"}) {
            const QString node = QString::fromLatin1(n);
            Pcs[node] = AddHost(node);
        }
        AddConsole();
        Start();
        Form->show();
        ASSERT_TRUE(Settled());
        {
            std::scoped_lock lock(Manager().ModelLock);
            Cluster = Manager().HyperVClusterCollection.Add();
            Cluster->ClusterNameOrIP = QStringLiteral("CLU1");
            Cluster->Description = QStringLiteral("cluster one");
            Cluster->Status = ssUnknown;
            for (const char* n : {"HV01", "HV02"}) {
                auto h = Manager().HyperVServerCollection.Add(false);
                h->Temporary = true;
                // The connection name differs from the key the member gets in the cluster's list:
                // HV01.corp.test against HV01. That lets a test tell which of the two the dialog
                // shows.
                h->ServerNameOrIP = QString::fromLatin1(n) + QStringLiteral(".corp.test");
                h->UserName = QStringLiteral("admin");
                h->Password = QStringLiteral("secret");
                Cluster->ServerList.Add(QString::fromLatin1(n), h);
                Members.push_back(h);
            }
        }
        // The members must be connected before the polls are quieted, so the tests start from
        // hosts that are ready for the wizard.
        for (auto& h : Members) {
            h->Connect(-1);
            ASSERT_EQ(h->Status, ssConnected);
        }
        QuietPolls();
    }
    // Answers the "Select Host" dialog once it shows: the entries it lists, then the row chosen
    // (-1 none) and the button clicked.
    void AnswerSelHost(int row, const char* button, int tries = 500) {
        // Call this before the command: the dialog is modal and blocks the caller, and the timer
        // fires in the dialog's own event loop. Each miss schedules another look 10 ms later, so
        // 500 tries give the dialog about five seconds to appear.
        QTimer::singleShot(10, [this, row, button, tries] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w->objectName() != QLatin1String("SelHost")) {
                if (tries > 0) AnswerSelHost(row, button, tries - 1);
                return;
            }
            auto* list = w->findChild<QListWidget*>(QStringLiteral("ListBox1"));
            // Read before the click, because the click ends the dialog.
            for (int i = 0; i < list->count(); ++i) Listed << list->item(i)->text();
            if (row >= 0) list->setCurrentRow(row);
            w->findChild<QPushButton*>(QLatin1StringView(button))->click();
        });
    }
    QStringList Listed;
    std::vector<std::shared_ptr<THyperVServerItem>> WizardHosts;
    // Starts as true so that a wizard that is never opened cannot pass for one opened with the
    // manager inactive.
    bool ActiveInWizard = true;
};

// One way of answering the dialog and the host the wizard must then get. Row is the list row to
// choose, with -1 leaving the list as the dialog shows it.
struct NewMachineCase {
    const char* Name;
    int Row;
    const char* Button;
    int Member;  // the member the wizard gets; -1 the view's current host
};

class NewMachineOnACluster : public NewMachine, public testing::WithParamInterface<NewMachineCase> {};

// The wizard opens in all the cases, even after Cancel: without a chosen member it gets the view's
// current host.
TEST_P(NewMachineOnACluster, AsksForTheMemberHostFirst) {
    const NewMachineCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeCluster());
    // Stands in for the real wizard: it notes its host and the manager's activity, and adds a
    // machine to the simulated host so the test can see whether the host is read again afterwards.
    View().Hooks.NewVMWizard = [&](const std::shared_ptr<THyperVServerItem>& h) {
        WizardHosts.push_back(h);
        ActiveInWizard = Manager().Active();
        // What the wizard makes shows in the host's rows when the command ends.
        Virt(Pcs[h == Members[1] ? QStringLiteral("HV02") : QStringLiteral("HV01")])
            ->AddMachine(Vm(QStringLiteral("fresh1"), MachineState::Off));
    };
    // The cluster was added behind the view's back, so its row exists only after a rebuild.
    View().RefreshTree();
    ASSERT_NO_FATAL_FAILURE(SelectData(Cluster.get()));
    // The current host when the dialog gives none.
    View().SetCServer(Members[0]);
    // Scheduled before the trigger, which does not return while the dialog is open.
    AnswerSelHost(c.Row, c.Button);
    Named("NewVM1")->trigger();

    EXPECT_EQ(Listed, (QStringList{"HV01", "HV02"})) << "each member by its computer name";
    // For "Chosen", row 1 gives member 1, which is HV02; the other two cases carry -1 and fall
    // back to Members[0], the host made current above.
    const auto expected = c.Member < 0 ? Members[0] : Members[static_cast<std::size_t>(c.Member)];
    ASSERT_EQ(WizardHosts.size(), 1u);
    EXPECT_EQ(WizardHosts[0], expected);
    EXPECT_FALSE(ActiveInWizard) << "no poll runs while the wizard is open";
    EXPECT_TRUE(Manager().Active());
    EXPECT_EQ(View().CurrentServer(), expected);
    // The polls are quiet, so the new machine gets into the model through the command's own read
    // of the host.
    EXPECT_NE(MachineItem(expected, QStringLiteral("fresh1")), nullptr) << "read when the command ended";
}

INSTANTIATE_TEST_SUITE_P(Table, NewMachineOnACluster,
                         testing::Values(NewMachineCase{"Chosen", 1, "Button2", 1},
                                         NewMachineCase{"OKWithoutAChoice", -1, "Button2", -1},
                                         NewMachineCase{"Cancel", 1, "Button1", -1}),
                         [](const testing::TestParamInfo<NewMachineCase>& i) {
                             return std::string(i.param.Name);
                         });

// Both hosts are registered without automatic connection, so the command itself has to connect
// them; HV06 is unreachable and must end the command before the wizard.
TEST_F(NewMachine, AHostNotConnectedIsConnectedFirstAndOneThatCannotBeShowsNoWizard) {
    AddConsole();
    Pcs[QStringLiteral("HV05")] = AddHost(QStringLiteral("HV05"));
    Pcs[QStringLiteral("HV06")] = AddHost(QStringLiteral("HV06"));
    Pcs[QStringLiteral("HV06")]->SetReachable(false);
    EditSettings([](TJvAppXMLFileStorage& s) {
        Register(s, 0, QStringLiteral("HV05"), QStringLiteral("admin"), QStringLiteral("secret"), false);
        Register(s, 1, QStringLiteral("HV06"), QStringLiteral("admin"), QStringLiteral("secret"), false);
    });
    Start();
    Form->show();
    ASSERT_TRUE(Settled());
    View().Hooks.NewVMWizard = [&](const std::shared_ptr<THyperVServerItem>& h) { WizardHosts.push_back(h); };

    for (const char* name : {"HV05", "HV06"}) {
        const QString n = QString::fromLatin1(name);
        auto host = HostItem(n);
        ASSERT_NE(host->Status, ssConnected);
        // Made current without expanding its row, which would connect it.
        View().SetCServer(host);
        // Emptied for each host, so the wizard call for HV05 is not counted for HV06.
        WizardHosts.clear();
        Named("NewVM1")->trigger();
        const bool reachable = n == QLatin1String("HV05");
        EXPECT_EQ(host->Status == ssConnected, reachable) << name;
        // HV05 must give exactly one call with its own item, HV06 none at all.
        EXPECT_EQ(WizardHosts,
                  reachable ? std::vector{host} : std::vector<std::shared_ptr<THyperVServerItem>>{})
            << name;
        // Checked for the failed connection too: giving up early must not leave the manager
        // inactive.
        EXPECT_TRUE(Manager().Active()) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// The windows opened through hooks, and the export

struct Opened {
    QString Hook;
    std::shared_ptr<THyperVServerItem> Host;
    std::shared_ptr<TVirtualMachineItem> Machine;
    // Whether the progress panel was visible at the moment the hook was called.
    bool PanelShown = false;
};

// Replaces the window hooks with recorders, so a test can trigger a command and read which window
// would have opened, and with which items.
class Windows : public MachineCommands {
protected:
    void SetUp() override {
        MachineCommands::SetUp();
        // old1 on a 2008 R2 host, new1 on a 2012 host.
        AddConsole();
        Pcs[QStringLiteral("HV02")] =
            AddHost(QStringLiteral("HV02"), {Vm(QStringLiteral("old1"), MachineState::Off)});
        auto spec = Vm(QStringLiteral("new1"), MachineState::Off);
        hostsim::virt::Disk disk;
        disk.Path = QStringLiteral("C:\\VMs\\new1.vhdx");
        // The suffix is needed: 8 << 30 is 8589934592 bytes (8 GiB), which does not fit an int.
        disk.SizeBytes = 8ull << 30;
        spec.Config.Disks.push_back(disk);
        Pcs[QStringLiteral("HV12")] = AddHost(QStringLiteral("HV12"), {spec}, QStringLiteral("6.2.9200"));
        Pcs[QStringLiteral("HV12")]->Files().AddDirectory(QStringLiteral("E:\\Exports"));
        EditSettings([](TJvAppXMLFileStorage& s) {
            Register(s, 0, QStringLiteral("HV02"));
            Register(s, 1, QStringLiteral("HV12"));
        });
        Start();
        Form->show();
        ASSERT_TRUE(Settled());
        QuietPolls();
        // Opens the host rows so the machine rows are there to be selected by name.
        View().MainTree->expandAll();

        // Returns a recorder for the named hook. It captures by value because the hooks outlive
        // this function.
        auto record = [this](const char* hook) {
            return [this, hook](const std::shared_ptr<THyperVServerItem>& h,
                                const std::shared_ptr<TVirtualMachineItem>& vm) {
                Calls.push_back({QString::fromLatin1(hook), h, vm, View().ProgressPanel->isVisible()});
            };
        };
        TMainViewHooks& hooks = View().Hooks;
        // Hooks that take one item are wrapped, with null for the item they lack, so all the calls
        // can be compared in the same form.
        hooks.VMSettings = [=](const std::shared_ptr<TVirtualMachineItem>& vm) {
            record("VMSettings")(nullptr, vm);
        };
        hooks.HostSettings = [=](const std::shared_ptr<THyperVServerItem>& h) {
            record("HostSettings")(h, nullptr);
        };
        hooks.ImportForm = [=](const std::shared_ptr<THyperVServerItem>& h) {
            record("ImportForm")(h, nullptr);
        };
        hooks.MoveVMWizard = record("MoveVMWizard");
        hooks.ReplicaWizard = record("ReplicaWizard");
    }
    std::vector<Opened> Calls;
};

// Runs each command from its row and compares the recorded call. The settings windows open with
// the progress panel showing, the others without it.
TEST_F(Windows, EachHookGetsTheItemsOfItsCommand) {
    const auto hv02 = HostItem(QStringLiteral("HV02")), hv12 = HostItem(QStringLiteral("HV12"));
    const auto old1 = MachineItem(hv02, QStringLiteral("old1")),
               new1 = MachineItem(hv12, QStringLiteral("new1"));
    struct Case {
        QString Row;
        std::function<void()> Run;
        const char* Hook;  // null: no window
        std::shared_ptr<THyperVServerItem> Host;
        std::shared_ptr<TVirtualMachineItem> Machine;
        bool Panel;
    };
    // Two cases expect no window: moving old1, which is on the 2008 R2 host, and enabling
    // replication with a host row selected instead of a machine.
    const std::vector<Case> cases = {
        {QStringLiteral("new1"), [&] { Named("Settings1")->trigger(); }, "VMSettings", nullptr, new1, true},
        {QStringLiteral("HV12 host (HV12)"), [&] { Named("Settings1")->trigger(); }, "HostSettings", hv12,
         nullptr, true},
        {QStringLiteral("old1"), [&] { View().Button10->click(); }, "VMSettings", nullptr, old1, true},
        {QStringLiteral("HV02 host (HV02)"), [&] { View().Settingsbutt->click(); }, "HostSettings", hv02,
         nullptr, true},
        {QStringLiteral("HV02 host (HV02)"), [&] { Named("ImportVM1")->trigger(); }, "ImportForm", hv02,
         nullptr, false},
        {QStringLiteral("new1"), [&] { Named("MoveVM")->trigger(); }, "MoveVMWizard", hv12, new1, false},
        {QStringLiteral("old1"), [&] { Named("MoveVM")->trigger(); }, nullptr, nullptr, nullptr, false},
        {QStringLiteral("new1"), [&] { Named("EnableReplication")->trigger(); }, "ReplicaWizard", hv12, new1,
         false},
        {QStringLiteral("HV12 host (HV12)"), [&] { Named("EnableReplication")->trigger(); }, nullptr, nullptr,
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Row.toStdString() + " " + (c.Hook ? c.Hook : "(none)"));
        ASSERT_NO_FATAL_FAILURE(Select(c.Row));
        // Emptied after the selection, so that what is counted comes from the command alone.
        Calls.clear();
        c.Run();
        if (!c.Hook) {
            EXPECT_TRUE(Calls.empty());
            continue;
        }
        ASSERT_EQ(Calls.size(), 1u);
        EXPECT_EQ(Calls[0].Hook, QLatin1String(c.Hook));
        EXPECT_EQ(Calls[0].Host, c.Host);
        EXPECT_EQ(Calls[0].Machine, c.Machine);
        EXPECT_EQ(Calls[0].PanelShown, c.Panel);
        // The panel must be gone once the command returns, also where it was showing while the
        // window opened.
        EXPECT_FALSE(View().ProgressPanel->isVisible());
    }
}

TEST_F(Windows, ExportLandsInTheFolderTheExplorerGave) {
    const auto hv12 = HostItem(QStringLiteral("HV12"));
    const auto new1 = MachineItem(hv12, QStringLiteral("new1"));
    std::vector<std::pair<std::shared_ptr<THyperVServerItem>, QString>> asked;
    // What the folder window reports: false for closed without OK, true for accepted.
    bool choose = false;
    View().Hooks.FolderExplorer = [&](const std::shared_ptr<THyperVServerItem>& h, const QString& start,
                                      QString& chosen) {
        asked.emplace_back(h, start);
        // Filled in both times, even when the window reports false, so the first export shows that
        // the command goes by the result and not by the folder it finds here.
        chosen = QStringLiteral("E:\\Exports");
        return choose;
    };
    // More than a check: each call also lets the host finish its pending jobs. After the cancelled
    // export this brings out a job that should not have been started.
    auto exported = [&] {
        // An export of the first generation goes on as the host's job.
        Pcs[QStringLiteral("HV12")]->RunPendingJobs();
        return Pcs[QStringLiteral("HV12")]->Files().Exists(
            QStringLiteral("E:\\Exports\\new1\\Virtual Hard Disks\\new1.vhdx"));
    };
    ASSERT_NO_FATAL_FAILURE(Select(QStringLiteral("new1")));
    QString root;  // as the selection read it
    {
        // Copied under the model lock, since the manager's threads may write to the item.
        std::scoped_lock lock(Manager().ModelLock);
        root = new1->ExternalDataRoot;
    }

    // Closed without OK: nothing goes to the host.
    Named("Export1")->trigger();
    // An export may reach the host after the trigger has returned, so it gets time to do so before
    // its absence is checked.
    ui::SleepProcessing(1000, 20);
    EXPECT_FALSE(exported());

    choose = true;
    Named("Export1")->trigger();
    EXPECT_TRUE(WaitFor(exported));
    // Both commands asked for a folder, the cancelled one included; the second entry belongs to
    // the accepted one.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].first, hv12);
    // Without this, two empty paths would satisfy the comparison that follows.
    EXPECT_FALSE(root.isEmpty());
    EXPECT_EQ(asked[1].second, root) << "opened at the machine's data root";
    EXPECT_EQ(View().CurrentMachine(), new1) << "current again";
}

}  // namespace
