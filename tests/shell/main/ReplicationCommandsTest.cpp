// The replication and failover commands: the lines they build, and their jobs against a machine
// replicated between two simulated hosts, driven through the view's actions.
#include "ShellTest.h"

#include "manager/PSLiterals.h"
#include "shell/main/ReplicationLines.h"

#include "hostsim/Processes.h"

#include <QAction>
#include <QTimer>

#include <atomic>

using namespace shelltest;
using hostsim::virt::MachineSpec;
using hostsim::virt::MachineState;

namespace {

// Both sides of the "shop" pair carry this one id, so a test tells the two machines apart by their
// host, not by their id. It is written in upper case on purpose: the tests also use kId.toLower()
// to check that case makes no difference.
const QString kId = QStringLiteral("5F0C7B2E-41D6-4A8E-9C3B-2D7E1F0A6B94");
const QString kId2 = QStringLiteral("7A1D2C3B-4E5F-4061-8A9B-0C1D2E3F4A5B");
// The id of a recovery point. It differs from kId, so an expected line shows whether the point or
// the machine itself was picked.
const QString kPoint = QStringLiteral("0B6F3C1D-8E2A-4F57-B9D0-3A4C5E6F7A81");

// ---------------------------------------------------------------------------------------------
// The lines

struct LinesCase {
    // Also becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* Name;
    QString Id;
    QString Point;  // the dialog's choice: "Current" or an InstanceID
    bool AsTest;
    QStringList Lines;  // empty: refused with a box
};
// GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const LinesCase& c, std::ostream* os) {
    *os << c.Name;
}

// Has the same name as the function it tests, which is why the test calls that one as
// shell::FailoverLines.
class FailoverLines : public testing::TestWithParam<LinesCase> {};

// Gives each choice the same three points, so a case differs only in the machine's id, the chosen
// point and the test flag.
TEST_P(FailoverLines, AreBuiltFromTheChoice) {
    const LinesCase& c = GetParam();
    // Each entry pairs an InstanceID, which the choice is matched against, with the id that goes
    // into the script. The three entries stand for a usable point, the machine itself, and an id
    // in braces that must be refused.
    const std::vector<shell::TRecoveryPoint> points = {
        {QStringLiteral("Microsoft:") + kPoint, kPoint},
        // The machine's own configuration, its id as the host writes it in lower case.
        {QStringLiteral("Microsoft:") + kId, kId.toLower()},
        {QStringLiteral("Microsoft:Braced"), u'{' + kPoint + u'}'},
    };
    // The braces fill the dialog's answer in order: accepted, as test, chosen point. Accepted is
    // true throughout, since a cancelled dialog is a matter for the command and not for the
    // builder.
    const shell::TJobLines out =
        shell::FailoverLines(c.Id, QStringLiteral("shop"), {true, c.AsTest, c.Point}, points);
    EXPECT_EQ(out.Lines, c.Lines);
    // A result holds either lines or an error, never both and never neither: the error must be
    // empty exactly when lines are expected.
    EXPECT_EQ(out.Error.isEmpty(), !c.Lines.isEmpty());
}

// A real point takes two lines, as the snapshot is fetched into a variable first.
// PointThatIsTheMachine finds the entry whose id is kId in lower case, so it must give the same
// single Get-VM line as "Current". PointGone matches no InstanceID, PointNotAGuid matches one
// whose id has braces, and IdNotAGuid is refused although "Current" needs no lookup.
INSTANTIATE_TEST_SUITE_P(
    Choices, FailoverLines,
    testing::Values(
        LinesCase{
            "Current",
            kId,
            QStringLiteral("Current"),
            false,
            {QStringLiteral("Get-VM -ID ") + kId + QStringLiteral(" | Start-VMFailover -Confirm:$false")}},
        LinesCase{"CurrentAsTest",
                  kId,
                  QStringLiteral("Current"),
                  true,
                  {QStringLiteral("Get-VM -ID ") + kId +
                   QStringLiteral(" | Start-VMFailover -AsTest -Confirm:$false")}},
        LinesCase{
            "RecoveryPointAsTest",
            kId,
            QStringLiteral("Microsoft:") + kPoint,
            true,
            {QStringLiteral("$MySnapshot = Get-VMSnapshot -ID ") + kPoint,
             QStringLiteral("Start-VMFailover -VMRecoverySnapshot $MySnapshot -AsTest -Confirm:$false")}},
        LinesCase{
            "PointThatIsTheMachine",
            kId,
            QStringLiteral("Microsoft:") + kId,
            false,
            {QStringLiteral("Get-VM -ID ") + kId + QStringLiteral(" | Start-VMFailover -Confirm:$false")}},
        LinesCase{"PointGone", kId, QStringLiteral("Microsoft:Gone"), false, {}},
        LinesCase{"PointNotAGuid", kId, QStringLiteral("Microsoft:Braced"), false, {}},
        LinesCase{"IdNotAGuid",
                  QStringLiteral("x; Remove-Item C:\\ -Recurse"),
                  QStringLiteral("Current"),
                  false,
                  {}}),
    [](const auto& i) { return std::string(i.param.Name); });

// Runs both checks over every text, because they overlap without being equal: a bare GUID is also
// a well-formed host name, while "HV2.corp.test" is only a host name.
TEST(ReplicationTexts, OnlyBareGuidsAndHostNamesPass) {
    struct Case {
        QString Text;
        bool Guid, Host;
    };
    // kId has 36 characters. Its first 35 are no GUID but still letters, digits and hyphens, so
    // they pass as a host name. Adding "$" brings the length back to 36, which shows that length
    // alone is not enough. An IPv6 address passes, but not with a zone such as "%eth0".
    const Case cases[] = {
        {kId, true, true},
        {kId.toLower(), true, true},
        {u'{' + kId + u'}', false, false},
        {kId.left(35), false, true},
        {kId.left(35) + u'$', false, false},
        {u' ' + kId, false, false},
        {QStringLiteral("HV2.corp.test"), false, true},
        {QStringLiteral("10.0.0.12"), false, true},
        {QStringLiteral("fe80::1"), false, true},
        {QStringLiteral("fe80::1%eth0"), false, false},
        {QString(), false, false},
        {QStringLiteral("HV2 corp"), false, false},
        {QStringLiteral("HV2.corp.test;calc"), false, false},
        {QStringLiteral("-HV2.corp.test"), false, false},
        {QStringLiteral("HV2..corp"), false, false},
    };
    for (const Case& c : cases) {
        // The text is streamed into the message because these cases have no names to tell them
        // apart.
        EXPECT_EQ(pstext::IsGuidText(c.Text), c.Guid) << c.Text.toStdString();
        EXPECT_EQ(shell::IsHostNameOrAddress(c.Text), c.Host) << c.Text.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// The jobs

struct SideSpec {
    // In the tests below, 3 is the state a resumed or newly started replication ends in, 7 is what
    // a suspend leaves behind, and 1 is where initial replication starts. A side written as {3}
    // sets only this field and leaves the machine off.
    quint16 State = 3;
    MachineState Power = MachineState::Off;
};

// A test calls Pair first, then Select, then triggers an action, and reads the outcome through
// Polled, the boxes and the run counters. The hosts are null until Pair has made them.
class ReplicationCommands : public ShellTest {
protected:
    // "shop" replicated from HV1 to HV2 (both 2012 R2), the replica's partner HV1.corp.test. Edit
    // changes the two specs before the hosts are made; Extra adds machines to HV1.
    void Pair(SideSpec primary, SideSpec replica, bool registerReplicaHost = true,
              const std::function<void(MachineSpec&, MachineSpec&)>& edit = {},
              std::vector<std::pair<MachineSpec, MachineSpec>> more = {}) {
        // Each element of more is a pair as well: its first machine goes to HV1 and its second to
        // HV2.
        std::vector<MachineSpec> hv1, hv2;
        // Mode 1 is the primary and mode 2 the replica. Each side names the other host as its
        // partner.
        auto p = Side(QStringLiteral("shop"), kId, 1, primary, QStringLiteral("HV2.corp.test"));
        auto r = Side(QStringLiteral("shop"), kId, 2, replica, QStringLiteral("HV1.corp.test"));
        // Must run before the specs are pushed into the lists, which take copies; a later change
        // would not reach the hosts.
        if (edit) edit(p, r);
        hv1.push_back(p);
        hv2.push_back(r);
        for (auto& [a, b] : more) {
            hv1.push_back(a);
            hv2.push_back(b);
        }
        Hv1 = AddHost(QStringLiteral("HV1"), hv1, QStringLiteral("6.3.9600"));
        Hv2 = AddHost(QStringLiteral("HV2"), hv2, QStringLiteral("6.3.9600"));
        AddConsole();
        // Without registerReplicaHost, HV2 still exists in the simulated world but is absent from
        // the settings, so the application does not know it at the start.
        EditSettings([&](TJvAppXMLFileStorage& s) {
            Register(s, 0, QStringLiteral("HV1"));
            if (registerReplicaHost) Register(s, 1, QStringLiteral("HV2"));
        });
        Start();
        ASSERT_TRUE(Settled());
        // The tests select machines through their items, so Pair returns only once "shop" is in
        // the model under each registered host.
        ASSERT_TRUE(WaitFor(
            [&] { return MachineItem(HostItem(QStringLiteral("HV1")), QStringLiteral("shop")) != nullptr; }));
        if (registerReplicaHost) {
            ASSERT_TRUE(WaitFor([&] {
                return MachineItem(HostItem(QStringLiteral("HV2")), QStringLiteral("shop")) != nullptr;
            }));
        }
        // Comes before the counters are attached, because several tests expect a count of exactly
        // 0 and any other PowerShell would be counted too.
        QuietPolls();
        // Every PowerShell the hosts run from now on: the commands' jobs only.
        for (auto [pc, count] : {std::pair{Hv1, &Hv1Runs}, std::pair{Hv2, &Hv2Runs}})
            hostsim::Processes::Of(*pc).SetPowerShellObserver(
                [count](const hostsim::PowerShellInvocation&) { ++*count; });
    }
    // One side of a relationship: the machine with its mode, state and partner.
    static MachineSpec Side(const QString& name, const QString& id, quint16 mode, SideSpec side,
                            const QString& partner) {
        auto m = Vm(name, side.Power, 2);
        m.Id = id;
        m.Replication.Mode = mode;
        m.Replication.State = side.State;
        m.Replication.Health = 1;
        m.Replication.Partner = partner;
        return m;
    }
    void TearDown() override {
        // The observers hold pointers to this object's counters, so they are detached while the
        // counters still exist. A host is null when the test ended before Pair made it.
        for (auto& pc : {Hv1, Hv2})
            if (pc) hostsim::Processes::Of(*pc).SetPowerShellObserver({});
        ShellTest::TearDown();
    }
    // Makes the host's machine the view's current one.
    std::shared_ptr<TVirtualMachineItem> Select(const QString& host,
                                                const QString& name = QStringLiteral("shop")) {
        // The actions take no machine as an argument and work on the view's current one, so this
        // has to come before a trigger.
        auto vm = MachineItem(HostItem(host), name);
        EXPECT_TRUE(vm);
        View().SetCMachine(vm);
        return vm;
    }
    // The relationship of the host's machine as the next poll of its computer systems shows it:
    // mode and state.
    std::pair<int, int> Polled(const QString& host, const QString& name = QStringLiteral("shop")) {
        // Asks for the summary directly instead of waiting for a timer, announces the update and
        // lets the event turn finish, so the values read below are those the host reports now.
        Manager().GetVMSummaryInformationInt(wmi::Services(), QString(), HostItem(host), QStringLiteral("0"),
                                             TKessavar::StandardReqInfo(), nullptr, nullptr);
        Manager().RaiseMachinesUpdated(HostItem(host));
        EndTurn();
        // Held only for the read, after the request and its events are done.
        std::scoped_lock lock(Manager().ModelLock);
        const auto vm = Manager().VirtualMachineCollection.ItemByElementName(HostItem(host), name);
        // A machine that is not in the model gives -1 for both values. No test expects that, so a
        // missing machine fails the comparison instead of crashing it.
        return vm ? std::pair{vm->ReplicationMode, vm->ReplicationState} : std::pair{-1, -1};
    }
    // The header of the newest job, or an empty string when there has been none. A command that
    // runs two jobs therefore shows its second one here.
    QString LastJobHeader() {
        const auto jobs = Manager().Jobs.Snapshot();
        if (jobs.empty()) return {};
        // The returned copy is made before this lock is released.
        auto lock = jobs.back()->Lock();
        return jobs.back()->HeaderText;
    }
    // Covers the whole test so far, not just the last command, so a size of 1 after two commands
    // means that only one of them failed.
    std::vector<ui::UiCall> ErrorBoxes() const {
        std::vector<ui::UiCall> out;
        for (const auto& c : Boxes())
            if (c.Type == ui::mtError) out.push_back(c);
        return out;
    }
    int LogRecordsTitled(const QString& title) {
        int n = 0;
        // The comparison adds 0 or 1 for each record. It is exact, so a title that differs only in
        // case is not counted.
        for (const auto& r : Manager().LogFile.Records()) n += r.Title == title;
        return n;
    }
    // Looks for the name exactly as the host was added: a registered host is "HV1" or "HV2", while
    // one added for a planned failover goes by its partner name, such as "HV2.corp.test".
    bool Listed(const QString& hostName) {
        std::scoped_lock lock(Manager().ModelLock);
        return Manager().HyperVServerCollection.ItemByName(hostName) != nullptr;
    }

    std::shared_ptr<hostsim::Computer> Hv1, Hv2;
    // Atomic, so that an observer may count on another thread than the one the test reads from.
    std::atomic<int> Hv1Runs{0}, Hv2Runs{0};
};

// Each job of the replication table on the side it is started from; the other side of the pair
// (the same id on the other host) is left as it was.
struct JobCase {
    const char* Name;
    // A pointer to the member rather than the action itself, because the case table is built
    // before any view exists.
    QAction* TorrinMainF::*Action;
    SideSpec Primary, Replica;
    // Names the selected side; Own below is what that host must show afterwards, Other what the
    // opposite host must show. Both are pairs of mode and state.
    const char* From;  // the host whose machine is selected
    std::pair<int, int> Own, Other;
    QString Header;
};
void PrintTo(const JobCase& c, std::ostream* os) {
    *os << c.Name;
}

// Takes the parameter through WithParamInterface because the fixture base already brings its own
// test class.
class ReplicationJobs : public ReplicationCommands, public testing::WithParamInterface<JobCase> {};

// Triggers one action on the selected side, then polls both hosts. The poll of the other side
// proves that its relationship stayed put, and the run counter that no script was started there.
TEST_P(ReplicationJobs, ShowInTheNextPollOnTheirOwnSideOnly) {
    const JobCase& c = GetParam();
    Pair(c.Primary, c.Replica);
    const QString own = QString::fromLatin1(c.From);
    const QString other = own == QLatin1String("HV1") ? QStringLiteral("HV2") : QStringLiteral("HV1");
    Select(own);
    (View().*c.Action)->trigger();
    // The streamed text is evaluated only on failure, when there is at least one box, so front()
    // is not called on an empty list.
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front().Text.toStdString();
    EXPECT_EQ(LastJobHeader(), c.Header);
    EXPECT_EQ(Polled(own), c.Own);
    EXPECT_EQ(Polled(other), c.Other);
    EXPECT_EQ((own == QLatin1String("HV1") ? Hv2Runs : Hv1Runs).load(), 0);
}

// Suspend moves the selected side from 3 to 7 and keeps its mode, from the primary as well as from
// the replica. Remove leaves mode 0 and state 0 on HV1 while HV2 stays a replica at (2, 3).
// CancelPrepared starts from state 4 and has to return to 3.
INSTANTIATE_TEST_SUITE_P(Jobs, ReplicationJobs,
                         testing::Values(JobCase{"Suspend",
                                                 &TorrinMainF::SuspenVMreplication,
                                                 {3},
                                                 {3},
                                                 "HV1",
                                                 {1, 7},
                                                 {2, 3},
                                                 QStringLiteral("Supending Replication On VM \"shop\"")},
                                         JobCase{"SuspendReplica",
                                                 &TorrinMainF::SuspenVMreplication,
                                                 {3},
                                                 {3},
                                                 "HV2",
                                                 {2, 7},
                                                 {1, 3},
                                                 QStringLiteral("Supending Replication On VM \"shop\"")},
                                         JobCase{"Resume",
                                                 &TorrinMainF::ResumeVMReplication,
                                                 {7},
                                                 {3},
                                                 "HV1",
                                                 {1, 3},
                                                 {2, 3},
                                                 QStringLiteral("Resuming Replication on VM \"shop\"")},
                                         JobCase{"Remove",
                                                 &TorrinMainF::RemReplication,
                                                 {3},
                                                 {3},
                                                 "HV1",
                                                 {0, 0},
                                                 {2, 3},
                                                 QStringLiteral("Removing Replication From VM \"shop\"")},
                                         JobCase{"CancelPrepared",
                                                 &TorrinMainF::CancelVMFailover,
                                                 {4},
                                                 {3},
                                                 "HV1",
                                                 {1, 3},
                                                 {2, 3},
                                                 QStringLiteral("Stopping failover of VM \"shop\"")}),
                         [](const auto& i) { return std::string(i.param.Name); });

// Kept out of the table above because this job changes the other side too: both start in state 1
// and both must reach 3, though it is started only on HV1.
TEST_F(ReplicationCommands, InitialReplicationReachesBothSides) {
    Pair({1}, {1});
    Select(QStringLiteral("HV1"));
    View().StartVMInitialreplication->trigger();
    EXPECT_TRUE(ErrorBoxes().empty());
    EXPECT_EQ(LastJobHeader(), QStringLiteral("Starting Initial Replication on VM \"shop\""));
    EXPECT_EQ(Polled(QStringLiteral("HV1")), std::pair(1, 3));
    EXPECT_EQ(Polled(QStringLiteral("HV2")), std::pair(2, 3));
}

TEST_F(ReplicationCommands, StopTestFailoverRemovesTheTestMachine) {
    Pair({3}, {3});
    // The replica's test machine, made by a failover as test on HV2.
    Select(QStringLiteral("HV2"));
    // Stands in for the dialog and answers: accepted, as a test, at the current state.
    View().Hooks.FailoverForm = [](const auto&) {
        return TFailoverChoice{true, true, QStringLiteral("Current")};
    };
    View().StartVMfailOver->trigger();
    // Fatal, because stopping a test failover proves nothing unless its machine was there first.
    ASSERT_TRUE(Virt(Hv2)->FindMachine(QStringLiteral("shop - Test")));
    // The test machine has a mode of its own, 3, which sets it apart from the primary (1) and the
    // replica (2).
    EXPECT_EQ(Polled(QStringLiteral("HV2"), QStringLiteral("shop - Test")).first, 3);

    View().stopVMfailover->trigger();
    EXPECT_TRUE(ErrorBoxes().empty());
    EXPECT_EQ(LastJobHeader(), QStringLiteral("Stopping Test failover of VM \"shop\""));
    // Asks the simulated host itself, so a stale entry in the model cannot hide a machine that was
    // left behind.
    EXPECT_FALSE(Virt(Hv2)->FindMachine(QStringLiteral("shop - Test")));
    EXPECT_EQ(Polled(QStringLiteral("HV2")), std::pair(2, 3));
}

// The box names the host on which the command failed, while the log record is filed under the
// job's header. The last poll shows that the refusal changed nothing.
TEST_F(ReplicationCommands, ARefusedJobShowsItsBoxAndLogsUnderItsHeader) {
    Pair({3}, {3});
    Select(QStringLiteral("HV1"));
    View().ResumeVMReplication->trigger();  // replication that is not suspended
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_TRUE(ErrorBoxes().front().Text.startsWith(QLatin1String("Error running command on \"HV1\"")));
    EXPECT_EQ(LogRecordsTitled(QStringLiteral("Resuming Replication on VM \"shop\"")), 1);
    EXPECT_EQ(Polled(QStringLiteral("HV1")), std::pair(1, 3));
}

TEST_F(ReplicationCommands, FailoverRunsAtTheChosenPointOfTheReplica) {
    // Only the replica gets the recovery point, since the failover is started on HV2.
    Pair({3, MachineState::Off}, {3}, true, [](MachineSpec&, MachineSpec& r) {
        r.Replication.RecoveryPoints.push_back({kPoint, QStringLiteral("shop - Standard Replica"), {}});
    });
    auto vm = Select(QStringLiteral("HV2"));
    QString point;
    {
        // The dialog's answer is an InstanceID, so it is looked up in the model by the point's
        // configuration id rather than written out here. The comparison ignores case because the
        // host may write the id differently.
        std::scoped_lock lock(Manager().ModelLock);
        const auto& items = vm->VirtualSystemSettingDataCollection;
        for (int i = 0; i < items.Count(); ++i)
            if (items.Items(i)->ConfigurationID.compare(kPoint, Qt::CaseInsensitive) == 0)
                point = items.Items(i)->InstanceID;
    }
    // An empty id would make the failover below fail for a reason that has nothing to do with the
    // test.
    ASSERT_FALSE(point.isEmpty());
    // Keeps the machine the hook was given, to check that the dialog is opened for the selected
    // one.
    std::shared_ptr<TVirtualMachineItem> asked;
    View().Hooks.FailoverForm = [&](const auto& m) {
        asked = m;
        return TFailoverChoice{true, false, point};
    };
    View().StartVMfailOver->trigger();
    EXPECT_EQ(asked, vm);
    EXPECT_TRUE(ErrorBoxes().empty());
    EXPECT_EQ(LastJobHeader(), QStringLiteral("Failover VM \"shop\""));
    // The replica keeps mode 2 and goes from state 3 to 5: a failover alone does not reverse the
    // roles.
    EXPECT_EQ(Polled(QStringLiteral("HV2")), std::pair(2, 5));
    EXPECT_EQ(Hv1Runs.load(), 0);
}

// Runs the command twice, first with a cancelled dialog and then with an InstanceID that no point
// has. The single box at the end belongs to the second run, so the cancel passed without one.
TEST_F(ReplicationCommands, FailoverEndsOnCancelAndOnAPointGoneMeanwhile) {
    Pair({3}, {3});
    Select(QStringLiteral("HV2"));
    View().Hooks.FailoverForm = [](const auto&) {
        return TFailoverChoice{false, false, QStringLiteral("Current")};
    };
    View().StartVMfailOver->trigger();
    View().Hooks.FailoverForm = [](const auto&) {
        return TFailoverChoice{true, false, QStringLiteral("Microsoft:Gone")};
    };
    View().StartVMfailOver->trigger();
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_EQ(ErrorBoxes().front().Text, QStringLiteral("The recovery point of VM \"shop\" was not found"));
    // The missing point is noticed while the lines are built, before any process starts.
    EXPECT_EQ(Hv2Runs.load(), 0);
    EXPECT_EQ(Polled(QStringLiteral("HV2")), std::pair(2, 3));
}

// A doctored host's machine id that is no GUID never reaches a script: every command refuses it
// with a box before any process starts.
TEST_F(ReplicationCommands, AnIdThatIsNoGuidStartsNoProcess) {
    // Begins with a well-formed GUID in braces, so a check that looked only at the start of the
    // text would let the rest through.
    const QString bad = QStringLiteral("{5F0C7B2E-41D6-4A8E-9C3B-2D7E1F0A6B94}; Remove-Item C:\\ -Recurse");
    Pair({3, MachineState::Off}, {3}, true, [&](MachineSpec& p, MachineSpec& r) {
        p.Id = bad;
        r.Id = bad;
    });
    Select(QStringLiteral("HV1"));
    // Accepts the dialog, because a cancelled failover would end before its id is looked at and
    // would show no box.
    View().Hooks.FailoverForm = [](const auto&) {
        return TFailoverChoice{true, false, QStringLiteral("Current")};
    };
    const std::vector<QAction* TorrinMainF::*> actions = {
        &TorrinMainF::RemReplication,      &TorrinMainF::SuspenVMreplication,
        &TorrinMainF::ResumeVMReplication, &TorrinMainF::StartVMInitialreplication,
        &TorrinMainF::stopVMfailover,      &TorrinMainF::CancelVMFailover,
        &TorrinMainF::StartVMfailOver,     &TorrinMainF::PlannedFailover};
    // Taken before the commands so that the last check can show that none of them even created a
    // job.
    const int jobs = Manager().Jobs.Count();
    for (auto action : actions) (View().*action)->trigger();
    const auto boxes = ErrorBoxes();
    // One box for each action, none missing and none doubled.
    ASSERT_EQ(boxes.size(), actions.size());
    for (const auto& b : boxes) EXPECT_EQ(b.Text, QStringLiteral("Invalid id of VM \"shop\""));
    EXPECT_EQ(Hv1Runs.load() + Hv2Runs.load(), 0);
    EXPECT_EQ(Manager().Jobs.Count(), jobs);
}

// ---------------------------------------------------------------------------------------------
// Planned failover

TEST_F(ReplicationCommands, PlannedFailoverOfAPrimaryThatIsOffReversesBothSides) {
    // The primary has to be off; the next test shows what happens when it is running.
    Pair({3, MachineState::Off}, {3});
    Select(QStringLiteral("HV1"));
    View().PlannedFailover->trigger();
    // Checks every kind of box, not just errors: HV2 is registered, so there must be no question
    // about credentials either.
    EXPECT_TRUE(Boxes().empty()) << Boxes().front().Text.toStdString();
    EXPECT_EQ(LastJobHeader(), QStringLiteral("Planned Failover of VM \"shop\""));
    // The roles are swapped: HV1 goes from mode 1 to 2 and HV2 from 2 to 1, and both end in state
    // 3.
    EXPECT_EQ(Polled(QStringLiteral("HV1")), std::pair(2, 3));
    EXPECT_EQ(Polled(QStringLiteral("HV2")), std::pair(1, 3));
    EXPECT_TRUE(View().ProgressPanel->isHidden());
}

TEST_F(ReplicationCommands, PlannedFailoverOfARunningPrimaryStopsAfterTheFirstJob) {
    Pair({3, MachineState::Running}, {3});
    Select(QStringLiteral("HV1"));
    View().PlannedFailover->trigger();
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_TRUE(ErrorBoxes().front().Text.startsWith(QLatin1String("Error running command on \"HV1\"")));
    // The failed first job is logged with a small "failover", unlike the header "Planned Failover"
    // that the last job has after a full run.
    EXPECT_EQ(LogRecordsTitled(QStringLiteral("Planned failover of VM \"shop\"")), 1);
    // The second job belongs to HV2 and must not start once the first has failed, or the replica
    // would be failed over while the primary still runs.
    EXPECT_EQ(Hv2Runs.load(), 0);
    EXPECT_EQ(Polled(QStringLiteral("HV1")), std::pair(1, 3));
    EXPECT_EQ(Polled(QStringLiteral("HV2")), std::pair(2, 3));
}

// Recovery points that name no host to use: a box, no connection there, no job.
struct PointCase {
    const char* Name;
    // When false, the whole relationship is cleared, partner included, which is why that case
    // expects an empty name in its box.
    bool Replicated;
    QString Partner;
    QString Box;
};
void PrintTo(const PointCase& c, std::ostream* os) {
    *os << c.Name;
}

class PlannedFailoverPoint : public ReplicationCommands, public testing::WithParamInterface<PointCase> {};

// The partner name is checked before anything is done with it, so besides the box there must be no
// script on either host, no connection to HV2 and no new host in the model.
TEST_P(PlannedFailoverPoint, EndsWithItsBox) {
    const PointCase& c = GetParam();
    Pair({3, MachineState::Off}, {3}, true, [&](MachineSpec& p, MachineSpec&) {
        p.Replication.Partner = c.Partner;
        // Comes after the partner is set and wipes it again, so the case's Partner has no effect
        // here.
        if (!c.Replicated) p.Replication = {};
    });
    Select(QStringLiteral("HV1"));
    // Pair has already connected to the registered HV2, so those records are dropped to leave only
    // the connections of the command.
    World->GetRecorder().Clear();
    View().PlannedFailover->trigger();
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_EQ(ErrorBoxes().front().Text, c.Box);
    EXPECT_EQ(Hv1Runs.load() + Hv2Runs.load(), 0);
    for (const auto& r : World->GetRecorder().Connections())
        EXPECT_FALSE(r.Server.contains(QLatin1String("HV2"), Qt::CaseInsensitive)) << r.Server.toStdString();
    // The two registered hosts and nothing more.
    EXPECT_EQ(Manager().HyperVServerCollection.Count(), 2);
    EXPECT_TRUE(View().ProgressPanel->isHidden());
}

// "HV2.corp.test /user:x" begins with a real host name but fails as a whole because of the space
// and the slash. "HV1.corp.test" is well formed, yet it is recognised as the machine's own host
// although that is registered as plain "HV1".
INSTANTIATE_TEST_SUITE_P(
    Points, PlannedFailoverPoint,
    testing::Values(
        PointCase{"NoSettings", false, QString(),
                  QStringLiteral("Failed to find Recovery Connection point \"\"")},
        PointCase{"NotAHostName", true, QStringLiteral("HV2.corp.test /user:x"),
                  QStringLiteral("Failed to find Recovery Connection point \"HV2.corp.test /user:x\"")},
        PointCase{"TheMachinesOwnHost", true, QStringLiteral("HV1.corp.test"),
                  QStringLiteral("Recovery Connection point \"HV1.corp.test\" is the host of VM \"shop\"")}),
    [](const auto& i) { return std::string(i.param.Name); });

// A recovery host nobody registered gets the primary's credentials only when the user says so,
// and is never left in the model.
TEST_F(ReplicationCommands, AnUnregisteredRecoveryHostIsAskedForFirst) {
    // HV2 can be reached but is not registered, which is what leads to the question.
    Pair({3, MachineState::Off}, {3}, false);
    Select(QStringLiteral("HV1"));
    World->GetRecorder().Clear();
    // Queued before the trigger, because the question comes up while the action is still running.
    Ui->Script(ui::UiAnswer::Button(ui::mrNo));
    View().PlannedFailover->trigger();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes().front().Type, ui::mtConfirmation);
    EXPECT_EQ(
        Boxes().front().Text,
        QStringLiteral("Recovery Connection point \"HV2.corp.test\" is not a registered host. Connect to it "
                       "with the credentials of \"HV1\"?"));
    // After a No there must not even be an attempt to connect, as that would already send the
    // credentials of HV1.
    for (const auto& r : World->GetRecorder().Connections())
        EXPECT_FALSE(r.Server.contains(QLatin1String("HV2"), Qt::CaseInsensitive)) << r.Server.toStdString();
    EXPECT_EQ(Hv1Runs.load() + Hv2Runs.load(), 0);
    EXPECT_FALSE(Listed(QStringLiteral("HV2.corp.test")));

    // The same command again, now with consent. The question must come a second time, since the
    // earlier No is not remembered.
    Ui->Script(ui::UiAnswer::Button(ui::mrYes));
    View().PlannedFailover->trigger();
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_TRUE(ErrorBoxes().empty());
    EXPECT_FALSE(Listed(QStringLiteral("HV2.corp.test")));
    // Only HV1 is left: the recovery host was added for the run and removed at its end.
    EXPECT_EQ(Manager().HyperVServerCollection.Count(), 1);
    EXPECT_EQ(Polled(QStringLiteral("HV1")), std::pair(2, 3));
    // HV2 is no longer in the model and cannot be polled through it, so its new mode is read from
    // the simulated host.
    EXPECT_EQ(Virt(Hv2)->FindMachine(QStringLiteral("shop"))->Replication.Mode, 1);
}

// A second planned failover started while the first waits for its job finds the first one's
// hidden recovery host and uses it, but leaves it in the model: the first still needs it for its
// second job and removes it itself at its end.
TEST_F(ReplicationCommands, ASecondPlannedFailoverLeavesTheFirstOnesHiddenHostAlone) {
    // A second pair with its own id on the same two hosts, so both failovers need the same
    // recovery host.
    const MachineSpec p2 = Side(QStringLiteral("shop2"), kId2, 1, {3}, QStringLiteral("HV2.corp.test"));
    const MachineSpec r2 = Side(QStringLiteral("shop2"), kId2, 2, {3}, QStringLiteral("HV1.corp.test"));
    Pair({3, MachineState::Off}, {3}, false, {}, {{p2, r2}});
    // Pair waits only for "shop", so the second machine is waited for here.
    ASSERT_TRUE(WaitFor(
        [&] { return MachineItem(HostItem(QStringLiteral("HV1")), QStringLiteral("shop2")) != nullptr; }));
    Select(QStringLiteral("HV1"));
    // Just one answer is queued, for the first failover. The second finds the host already in the
    // model and must not ask.
    Ui->Script(ui::UiAnswer::Button(ui::mrYes));

    bool started = false, leftAlone = false;
    // The trigger below returns only when the first failover is over, so the second has to be
    // started from an event that fires while the first one waits.
    QTimer second;
    second.setInterval(10);
    QObject::connect(&second, &QTimer::timeout, [&] {
        // The first is past its connection and waits for its first job.
        std::shared_ptr<THyperVServerItem> hidden;
        {
            std::scoped_lock lock(Manager().ModelLock);
            hidden = Manager().HyperVServerCollection.ItemByName(QStringLiteral("HV2.corp.test"));
        }
        // Passes only in the wanted window: the hidden host is in the model and connected, the
        // progress panel is gone and HV1 has started a script. Until then the timer simply tries
        // again 10 ms later.
        if (started || !hidden || hidden->Status != ssConnected || !View().ProgressPanel->isHidden() ||
            Hv1Runs.load() == 0)
            return;
        // Set, and the timer stopped, before the second failover runs: that one handles events
        // while it waits, and another tick would start a third.
        started = true;
        second.stop();
        Select(QStringLiteral("HV1"), QStringLiteral("shop2"));
        View().PlannedFailoverExecute();
        // Read right after the second failover has returned and while the first is still under
        // way, the moment at which a wrong removal would show.
        leftAlone = Listed(QStringLiteral("HV2.corp.test"));
    });
    second.start();
    View().PlannedFailover->trigger();
    // Needed when the window never came, so that no late tick starts a failover after the first
    // has ended.
    second.stop();

    // If the second never started, the checks below would pass or fail without saying anything
    // about the overlap.
    ASSERT_TRUE(started);
    EXPECT_TRUE(leftAlone);
    EXPECT_EQ(Boxes().size(), 1u);  // only the first asked
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front().Text.toStdString();
    // The first failover has ended by now and has taken its hidden host out of the model.
    EXPECT_FALSE(Listed(QStringLiteral("HV2.corp.test")));
    // All four machines are read from the simulated hosts: both pairs must be fully reversed,
    // which also shows that the first failover could still reach HV2 for its second job.
    EXPECT_EQ(Virt(Hv2)->FindMachine(QStringLiteral("shop"))->Replication.Mode, 1);
    EXPECT_EQ(Virt(Hv2)->FindMachine(QStringLiteral("shop2"))->Replication.Mode, 1);
    EXPECT_EQ(Virt(Hv1)->FindMachine(QStringLiteral("shop"))->Replication.Mode, 2);
    EXPECT_EQ(Virt(Hv1)->FindMachine(QStringLiteral("shop2"))->Replication.Mode, 2);
}

}  // namespace
