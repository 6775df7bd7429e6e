// Replication between two simulated hosts: the fixture form of a relationship and its recovery
// points as the second generation's namespace serves them, and the replication cmdlets run on the
// hosts' PowerShell in the lines the console sends, with the state rules of each side read back
// through the WMI layer.
#include "tests/hostsim/virt/VirtTest.h"

#include "hostsim/PowerShell.h"

#include <thread>
#include <tuple>

namespace {

using namespace virttest;

// Most tests build a world of two hosts, HV1 and HV2, that hold the two halves of one replicated
// machine, run cmdlet text on one host and then read both halves back through WMI. TwoHosts writes
// the fixture, Load installs it and makes transitions immediate, Run or Job executes the lines,
// and Read or Settings opens a new session for the result. All of them work on the World member,
// so a world must be loaded or hosts added before anything runs. Later tests build their own hosts
// to cover odd ids, simultaneous reversals and test replicas, and one uses the demo world.
constexpr const char* kId = "5F0C7B2E-41D6-4A8E-9C3B-2D7E1F0A6B94";
constexpr const char* kPoint = "0B6F3C1D-8E2A-4F57-B9D0-3A4C5E6F7A81";
constexpr const char* kSnapshot = "7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F";

// A replication mode and state read together. In these tests mode 0 is no replication, 1 primary,
// 2 replica and 3 a test replica. The default of -1 means that no single machine was found, which
// stays distinct from {0, 0}, a machine that exists but does not replicate.
struct Side {
    int Mode = -1, State = -1;
    bool operator==(const Side& o) const { return Mode == o.Mode && State == o.State; }
};
void PrintTo(const Side& s, std::ostream* os) {
    *os << "mode " << s.Mode << " state " << s.State;
}

// shop: primary on HV1, replica on HV2 with a recovery point and a standard snapshot, each side in
// the state it is given.
QByteArray TwoHosts(const char* primaryState, int primaryRepl, int replicaRepl) {
    // Passing both texts to a single arg call replaces the two markers in one pass, so nothing
    // inside the inserted machine text can be taken for a marker.
    const auto host = [](const char* name, const QString& machine) {
        return QString::fromLatin1(R"({ "name": "%1", "domain": "corp.test",
            "accounts": [{ "user": "admin", "password": "pw" }],
            "os": { "version": "10.0.14393" },
            "virtualization": { "machines": [%2] } })")
            .arg(QLatin1String(name), machine);
    };
    // Both halves carry the same machine id, and each names the other host by its full name. That
    // is what ties the two records into one relationship.
    const QString primary =
        QString::fromLatin1(R"({ "name": "shop", "id": "%1", "generation": 2, "state": "%2",
        "replication": { "mode": "primary", "state": %3, "health": "normal", "partner": "HV2.corp.test" } })")
            .arg(QLatin1String(kId), QLatin1String(primaryState))
            .arg(primaryRepl);
    // The raw string needs its own delimiter because the recovery point's name ends in a
    // parenthesis followed by a quote, which would close a plain raw string. Each arg call fills
    // the lowest markers still left, so the calls must stay in this order: id, state, then
    // recovery point and snapshot together.
    const QString replica =
        QString::fromLatin1(R"j({ "name": "shop", "id": "%1", "generation": 2, "state": "off",
        "snapshots": [{ "name": "manual", "id": "%4" }],
        "replication": { "mode": "replica", "state": %2, "health": "normal", "partner": "HV1.corp.test",
          "recoveryPoints": [{ "name": "shop - Standard Replica - (12/1/2026 - 6:00:00 AM)",
                               "created": "2026-12-01T06:00:00", "id": "%3" }] } })j")
            .arg(QLatin1String(kId))
            .arg(replicaRepl)
            .arg(QLatin1String(kPoint), QLatin1String(kSnapshot));
    return QString::fromLatin1(R"({ "computers": [%1, %2] })")
        .arg(host("HV1", primary), host("HV2", replica))
        .toUtf8();
}

class Replication : public VirtTest {
protected:
    // The earlier world is uninstalled before World is replaced, and the new one is then installed
    // in its place. A transition time of 0 lets a test read the final state straight after a
    // cmdlet. The loop looks up both hosts by name, so a fixture passed here must define HV1 and
    // HV2.
    void Load(const QByteArray& fixture) {
        hostsim::UninstallWorld();
        World = hostsim::World::FromJson(fixture);
        hostsim::InstallWorld(World);
        for (const char* name : {"HV1", "HV2"}) Model(World->Find(QLatin1String(name)))->SetTransitionMs(0);
    }
    void Load(const char* primaryState, int primaryRepl, int replicaRepl) {
        Load(TwoHosts(primaryState, primaryRepl, replicaRepl));
    }
    // The context holds a bare pointer to a computer that World owns, so World must not be
    // replaced while the command runs. The stop flag is created unset and nobody sets it, so the
    // script runs to its end.
    hostsim::ps::RunResult Run(const char* host, const QString& text) {
        hostsim::ps::RunContext context;
        context.Host = World->Find(QLatin1String(host)).get();
        context.Stop = std::make_shared<std::atomic<bool>>(false);
        return hostsim::ps::RunCommand(context, text);
    }
    // The lines of a replication job: the machine fetched into $VM, then the cmdlet on it.
    hostsim::ps::RunResult Job(const char* host, const char* cmdlet) {
        // The last line prints "next" to show that a refused cmdlet did not end the script.
        // Confirmation is switched off, as nobody is there to answer.
        return Run(host, QStringLiteral("$VM = Get-VM -ID %1\n%2 -VM $VM -Confirm:$false\nWrite-Host next")
                             .arg(QLatin1String(kId), QLatin1String(cmdlet)));
    }
    // Each call opens a new session, so the result reflects the host at that moment. Anything but
    // exactly one row gives the default {-1, -1}, which no expected value in these tests equals.
    Side Read(const char* host, const QString& id = QLatin1String(kId)) {
        const auto rows =
            Virt(QLatin1String(host), 2)
                .ExecQuery(QStringLiteral("SELECT ReplicationMode, ReplicationState FROM Msvm_ComputerSystem "
                                          "WHERE Name = '%1'")
                               .arg(id));
        if (rows.Count() != 1) return {};
        return {rows[0].Value("ReplicationMode").ToInt(), rows[0].Value("ReplicationState").ToInt()};
    }
    wmi::Object Settings(const char* host) {
        const auto rows = Virt(QLatin1String(host), 2)
                              .ExecQuery(QStringLiteral("SELECT * FROM Msvm_ReplicationSettingData WHERE "
                                                        "VirtualSystemIdentifier = '%1'")
                                             .arg(QLatin1String(kId)));
        // The check is non-fatal because GoogleTest's fatal assertions work only in functions that
        // return void.
        EXPECT_EQ(rows.Count(), 1) << host;
        return rows[0];
    }
    // The machines are returned as copies, so a caller can still use their names and ids after a
    // cmdlet has removed them from the host.
    std::vector<hostsim::virt::Machine> Tests(const char* host) {
        std::vector<hostsim::virt::Machine> out;
        for (const auto& m : Model(World->Find(QLatin1String(host)))->Machines())
            if (m.Replication.Mode == 3) out.push_back(m);
        return out;
    }
};

TEST_F(Replication, BothSidesAndTheRecoveryPointsServeFromTheFixture) {
    Load("running", 3, 3);
    EXPECT_EQ(Read("HV1"), (Side{1, 3}));
    EXPECT_EQ(Read("HV2"), (Side{2, 3}));
    // The connection points are full names, each side naming itself and its partner.
    const auto primary = Settings("HV1");
    EXPECT_EQ(primary.Value("PrimaryConnectionPoint").ToString(), "HV1.corp.test");
    EXPECT_EQ(primary.Value("RecoveryConnectionPoint").ToString(), "HV2.corp.test");
    const auto replica = Settings("HV2");
    EXPECT_EQ(replica.Value("PrimaryConnectionPoint").ToString(), "HV1.corp.test");
    EXPECT_EQ(replica.Value("RecoveryConnectionPoint").ToString(), "HV2.corp.test");

    // The recovery point is setting data of the replica, beside its snapshot, linked as snapshots are.
    auto s = Virt("HV2", 2);
    // The machine itself, its snapshot and its recovery point all carry the machine's id in
    // VirtualSystemIdentifier, so one filter finds all three. ConfigurationID is what tells them
    // apart.
    const auto settings = s.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemIdentifier = '%1'")
            .arg(kId));
    QStringList types;
    for (const auto& o : settings)
        types << o.Value("ConfigurationID").ToString() + " " + o.Value("VirtualSystemType").ToString();
    // The query promises no order, so the texts are sorted first. The expected list follows from
    // the first characters of the ids: 0B for the recovery point, 5F for the machine, 7C for the
    // snapshot.
    types.sort();
    EXPECT_EQ(types, QStringList({QStringLiteral("%1 Microsoft:Hyper-V:Snapshot:Replica").arg(kPoint),
                                  QStringLiteral("%1 Microsoft:Hyper-V:System:Realized").arg(kId),
                                  QStringLiteral("%1 Microsoft:Hyper-V:Snapshot:Realized").arg(kSnapshot)}));
    const auto linked = s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_SnapshotOfVirtualSystem"));
    // One link belongs to the standard snapshot and one to the recovery point. The primary's
    // machine has neither, so its host reports none.
    EXPECT_EQ(linked.Count(), 2);
    EXPECT_EQ(Virt("HV1", 2).ExecQuery("SELECT * FROM Msvm_SnapshotOfVirtualSystem").Count(), 0);

    // Get-VMSnapshot -Id finds either kind among the host's machines, and tells them apart.
    auto r = Run("HV2", QStringLiteral("$p = Get-VMSnapshot -Id %1; Write-Host $p.SnapshotType $p.VMId\n"
                                       "$p = Get-VMSnapshot -ID '{%2}'; Write-Host $p.SnapshotType\n"
                                       "Get-VMSnapshot -Id 00000000-0000-0000-0000-000000000001")
                            .arg(QString::fromLatin1(kPoint).toLower(), QLatin1String(kSnapshot)));
    // The first id was passed in lower case and the second in braces, so both forms must be found.
    // The unknown id on the last line leaves one error and does not affect the output before it.
    EXPECT_EQ(r.Output, QStringList({QStringLiteral("Replica %1").arg(kId), "Standard"}));
    ASSERT_EQ(r.Errors.size(), 1);
    EXPECT_TRUE(r.Errors[0].contains("unable to find a checkpoint")) << r.Errors[0].toStdString();
}

// One cmdlet on one side, in the console's two lines: the state each side reaches, and whether the
// cmdlet refused with an error record (which lets the next line run).
struct RuleCase {
    const char* Name;
    const char* PrimaryMachine;  // the primary's machine state
    // The states written into the fixture before the cmdlet runs. The modes are not given here
    // because TwoHosts fixes them: 1 on HV1 and 2 on HV2.
    int PrimaryRepl, ReplicaRepl;
    const char* Host;  // where the cmdlet runs
    const char* Cmdlet;
    Side Primary, Replica;  // afterwards
    // When set, exactly one error is expected; otherwise none is.
    bool Refused;
};
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.Name;
}

class ReplicationRules : public Replication, public testing::WithParamInterface<RuleCase> {};

TEST_P(ReplicationRules, EachSideReachesItsState) {
    const RuleCase& c = GetParam();
    Load(c.PrimaryMachine, c.PrimaryRepl, c.ReplicaRepl);
    const auto r = Job(c.Host, c.Cmdlet);
    // The same output is expected whether or not the cmdlet refuses: it prints nothing itself, and
    // the line after it runs either way.
    EXPECT_EQ(r.Output, QStringList{"next"});
    EXPECT_EQ(r.Errors.size(), c.Refused ? 1 : 0) << r.Errors.join('\n').toStdString();
    // Both hosts are read in every case, so a cmdlet that wrongly changes the partner is caught
    // even when its own side is right.
    EXPECT_EQ(Read("HV1"), c.Primary);
    EXPECT_EQ(Read("HV2"), c.Replica);
}

// The numbers after the machine state are the starting states of HV1 and HV2, and the braces hold
// the mode and state afterwards. ReverseFailedOver starts at 4 and 5 and ends with the modes
// exchanged and both states at 3. RemoveOwnSideOnly clears HV1 to {0, 0} and leaves HV2 at {2, 3}.
// In every refused row both sides keep the states they started with.
INSTANTIATE_TEST_SUITE_P(
    States, ReplicationRules,
    testing::Values(
        RuleCase{"SuspendPrimary", "running", 3, 3, "HV1", "Suspend-VMReplication", {1, 7}, {2, 3}, false},
        RuleCase{"SuspendReplica", "running", 3, 3, "HV2", "Suspend-VMReplication", {1, 3}, {2, 7}, false},
        RuleCase{"SuspendSuspended", "running", 7, 3, "HV1", "Suspend-VMReplication", {1, 7}, {2, 3}, true},
        RuleCase{"Resume", "running", 7, 3, "HV1", "Resume-VMReplication", {1, 3}, {2, 3}, false},
        RuleCase{"ResumeReplicating", "running", 3, 3, "HV1", "Resume-VMReplication", {1, 3}, {2, 3}, true},
        RuleCase{"RemoveOwnSideOnly", "running", 3, 3, "HV1", "Remove-VMReplication", {0, 0}, {2, 3}, false},
        RuleCase{"RemoveReplicaSide", "running", 3, 3, "HV2", "Remove-VMReplication", {1, 3}, {0, 0}, false},
        RuleCase{"PreparePrimaryOff", "off", 3, 3, "HV1", "Start-VMFailover -Prepare", {1, 4}, {2, 3}, false},
        RuleCase{"PreparePrimaryRunning",
                 "running",
                 3,
                 3,
                 "HV1",
                 "Start-VMFailover -prepare",
                 {1, 3},
                 {2, 3},
                 true},
        RuleCase{"PrepareOnReplica", "off", 3, 3, "HV2", "Start-VMFailover -Prepare", {1, 3}, {2, 3}, true},
        RuleCase{"FailoverReplica", "running", 3, 3, "HV2", "Start-VMFailover", {1, 3}, {2, 5}, false},
        RuleCase{
            "FailoverSuspendedReplica", "running", 3, 7, "HV2", "Start-VMFailover", {1, 3}, {2, 5}, false},
        RuleCase{"FailoverBeforeInitialReplication",
                 "running",
                 1,
                 1,
                 "HV2",
                 "Start-VMFailover",
                 {1, 1},
                 {2, 1},
                 true},
        RuleCase{"FailoverOnPrimary", "off", 3, 3, "HV1", "Start-VMFailover", {1, 3}, {2, 3}, true},
        RuleCase{"CancelPrepared", "off", 4, 3, "HV1", "Stop-VMFailover", {1, 3}, {2, 3}, false},
        RuleCase{"CancelFailover", "off", 3, 5, "HV2", "Stop-VMFailover", {1, 3}, {2, 3}, false},
        RuleCase{"StopWithoutFailover", "off", 3, 3, "HV2", "Stop-VMFailover", {1, 3}, {2, 3}, true},
        RuleCase{
            "ReverseFailedOver", "off", 4, 5, "HV2", "Set-VMReplication -Reverse", {2, 3}, {1, 3}, false},
        RuleCase{"ReverseWhilePrimaryRuns",
                 "running",
                 3,
                 5,
                 "HV2",
                 "Set-VMReplication -Reverse",
                 {1, 3},
                 {2, 5},
                 true},
        RuleCase{
            "ReverseNotFailedOver", "off", 4, 3, "HV2", "Set-VMReplication -Reverse", {1, 4}, {2, 3}, true},
        RuleCase{"InitialReplicationOnReplica",
                 "off",
                 1,
                 1,
                 "HV2",
                 "Start-VMInitialReplication",
                 {1, 1},
                 {2, 1},
                 true},
        RuleCase{"InitialReplicationTwice",
                 "off",
                 3,
                 3,
                 "HV1",
                 "Start-VMInitialReplication",
                 {1, 3},
                 {2, 3},
                 true}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(Replication, InitialReplicationWaitsOnBothSidesThenReplicates) {
    Load("running", 1, 1);
    // This replaces the 0 that Load has just set, so that the intermediate state lasts long enough
    // to be seen.
    for (const char* name : {"HV1", "HV2"}) Model(World->Find(QLatin1String(name)))->SetTransitionMs(-1);
    // The clock is stopped before the cmdlet so that only AdvanceClock moves time, and the speed
    // of the test machine cannot decide the result.
    FreezeClock();
    const auto r = Job("HV1", "Start-VMInitialReplication");
    EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.join('\n').toStdString();
    EXPECT_EQ(Read("HV1"), (Side{1, 2}));
    EXPECT_EQ(Read("HV2"), (Side{2, 2}));
    // Together the two steps narrow down the duration: at 2900 ms the replica is still in state 2,
    // and at 3100 ms both sides have reached 3. The cmdlet ran on HV1 only, so the replica's
    // change comes from its partner.
    AdvanceClock(2900);
    EXPECT_EQ(Read("HV2"), (Side{2, 2}));
    AdvanceClock(200);
    EXPECT_EQ(Read("HV1"), (Side{1, 3}));
    EXPECT_EQ(Read("HV2"), (Side{2, 3}));
}

TEST_F(Replication, PlannedFailoverInTheConsolesLinesReversesBothSides) {
    // The primary must be off, because preparing a running one is refused.
    Load("off", 3, 3);
    auto r = Run("HV1", QStringLiteral("Get-VM -ID %1 | Start-VMFailover -prepare -Confirm:$false").arg(kId));
    EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.join('\n').toStdString();
    // The lines depend on their order. Preparing moved HV1 to state 4, the failover moves HV2 to
    // 5, and only a replica that has failed over can be reversed.
    r = Run("HV2", QStringLiteral("Get-VM -ID %1 | Start-VMFailover -Confirm:$false\n"
                                  "Get-VM -ID %1 | Set-VMReplication -reverse -Confirm:$false")
                       .arg(kId));
    EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.join('\n').toStdString();
    EXPECT_EQ(Read("HV1"), (Side{2, 3}));
    EXPECT_EQ(Read("HV2"), (Side{1, 3}));
    // The connection points follow: HV2 now sends to HV1.
    for (const char* host : {"HV1", "HV2"}) {
        // Both hosts must give the same pair of names. At the start HV1 was the primary connection
        // point and HV2 the recovery one, so an update on one host only would show up here.
        const auto o = Settings(host);
        EXPECT_EQ(o.Value("PrimaryConnectionPoint").ToString(), "HV2.corp.test") << host;
        EXPECT_EQ(o.Value("RecoveryConnectionPoint").ToString(), "HV1.corp.test") << host;
    }
    // The new replica starts without recovery points; the new primary has none.
    EXPECT_EQ(Virt("HV2", 2)
                  .ExecQuery("SELECT * FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemType = "
                             "'Microsoft:Hyper-V:Snapshot:Replica'")
                  .Count(),
              0);
}

TEST_F(Replication, ReversingNeedsThePrimaryReachable) {
    Load("off", 4, 5);
    // The primary goes offline in a state that would otherwise allow the reversal, so the missing
    // connection is the only reason to refuse.
    World->Find("HV1")->SetReachable(false);
    const auto r = Job("HV2", "Set-VMReplication -Reverse");
    ASSERT_EQ(r.Errors.size(), 1);
    EXPECT_TRUE(r.Errors[0].contains("HV1.corp.test")) << r.Errors[0].toStdString();
    // HV1 has to be reachable again before Read can open a session on it. The states are still 4
    // and 5, so the failed reversal changed neither half.
    World->Find("HV1")->SetReachable(true);
    EXPECT_EQ(Read("HV1"), (Side{1, 4}));
    EXPECT_EQ(Read("HV2"), (Side{2, 5}));
}

// How Start-VMFailover takes its recovery point, and the arguments that cannot bind: those end
// their statement only, so the next line still runs.
struct PointCase {
    const char* Name;
    const char* Line;   // $p holds the recovery point, $s the standard snapshot, $VM the replica
    // Only two values occur in the table: 5 when the failover took place, and 3, the starting
    // state, when it was refused.
    int State;          // the replica's afterwards
    const char* Error;  // part of the one error's text; empty: none
};
void PrintTo(const PointCase& c, std::ostream* os) {
    *os << c.Name;
}

class FailoverPoints : public Replication, public testing::WithParamInterface<PointCase> {};

TEST_P(FailoverPoints, BindAsThePlatformDoes) {
    const PointCase& c = GetParam();
    Load("running", 3, 3);
    // The three variables are set up before the line under test, so each case can use whichever it
    // needs. The final line shows that a binding error does not stop the script.
    const auto r = Run("HV2", QStringLiteral("$p = Get-VMSnapshot -ID %1\n$s = Get-VMSnapshot -ID %2\n"
                                             "$VM = Get-VM -ID %3\n%4\nWrite-Host next")
                                  .arg(QLatin1String(kPoint), QLatin1String(kSnapshot), QLatin1String(kId),
                                       QLatin1String(c.Line)));
    EXPECT_EQ(r.Output, QStringList{"next"});
    // This looks at the first character of the text, so an empty string means that no error is
    // expected.
    if (*c.Error) {
        ASSERT_EQ(r.Errors.size(), 1);
        EXPECT_TRUE(r.Errors[0].contains(QLatin1String(c.Error))) << r.Errors[0].toStdString();
    } else {
        EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.join('\n').toStdString();
    }
    EXPECT_EQ(Read("HV2").State, c.State);
    const auto m = Model(World->Find("HV2"))->FindMachine(QLatin1String(kId));
    // The chosen recovery point is recorded only when the failover happened and the line named
    // one. "Latest" reaches state 5 without $p and leaves the field empty; "PointWithPrepare"
    // names $p but is refused at state 3, so its field is empty too.
    EXPECT_EQ(m->Replication.FailedOverTo,
              c.State == 5 && QByteArray(c.Line).contains("$p") ? QLatin1String(kPoint) : QString());
}

// The accepted forms name the recovery point by parameter, by alias or through the pipeline, or
// leave it out. The refused ones fail for different reasons: the wrong kind of snapshot, switches
// that exclude each other, a null argument, or a plain text where a machine object is needed.
// $nothing is never assigned, so it behaves like $null.
INSTANTIATE_TEST_SUITE_P(
    Forms, FailoverPoints,
    testing::Values(PointCase{"ByName", "Start-VMFailover -VMRecoverySnapshot $p -Confirm:$false", 5, ""},
                    PointCase{"ByAlias", "start-vmfailover -vmrecoverycheckpoint $p -confirm:$false", 5, ""},
                    PointCase{"FromThePipeline", "$p | Start-VMFailover -Confirm:$false", 5, ""},
                    PointCase{"Latest", "$VM | Start-VMFailover", 5, ""},
                    PointCase{"StandardSnapshot", "Start-VMFailover -VMRecoverySnapshot $s", 3,
                              "not a recovery checkpoint"},
                    PointCase{"PointWithPrepare", "Start-VMFailover -VMRecoverySnapshot $p -Prepare", 3,
                              "Parameter set cannot be resolved"},
                    PointCase{"PrepareAsTest", "$VM | Start-VMFailover -Prepare -AsTest", 3,
                              "Parameter set cannot be resolved"},
                    PointCase{"NullPoint", "Start-VMFailover -VMRecoverySnapshot $null", 3,
                              "argument is null or empty"},
                    PointCase{"NullVM", "Start-VMFailover -VM $nothing", 3, "argument is null or empty"},
                    PointCase{"NoVM", "Start-VMFailover -VM 'shop'", 3, "Cannot bind parameter 'VM'"}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(Replication, ABindingErrorIsCaughtAsOne) {
    Load("running", 3, 3);
    // The same kind of error that only ends its statement elsewhere must enter the catch block
    // when the statement is inside try. Catching it by type also fixes which exception class is
    // raised.
    const auto r =
        Run("HV1",
            "try { suspend-vmreplication -vm $null } "
            "catch [System.Management.Automation.ParameterBindingException] { Write-Host caught }");
    EXPECT_EQ(r.Output, QStringList{"caught"});
    EXPECT_EQ(Read("HV1"), (Side{1, 3}));
}

TEST_F(Replication, ATestFailoverMakesALinkedMachineThatStoppingRemoves) {
    Load("running", 3, 3);
    auto r = Run("HV2", QStringLiteral("$p = Get-VMSnapshot -ID %1\n"
                                       "Start-VMFailover -VMRecoverySnapshot $p -AsTest -Confirm:$false\n"
                                       "Get-VM -ID %2 | Start-VMFailover -AsTest -Confirm:$false")
                            .arg(QLatin1String(kPoint), QLatin1String(kId)));
    // The second test failover is refused while the first one's machine is there.
    ASSERT_EQ(r.Errors.size(), 1);
    EXPECT_TRUE(r.Errors[0].contains("already in progress")) << r.Errors[0].toStdString();
    // The list holds copies, so the id is still usable in the checks below.
    const auto tests = Tests("HV2");
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0].Name, "shop - Test");
    // The test machine is a separate machine with an id of its own, so it is looked up by that id
    // and not by the replica's.
    EXPECT_EQ(Read("HV2", tests[0].Id), (Side{3, 0}));
    EXPECT_EQ(Read("HV2"), (Side{2, 3}));  // the replica keeps replicating
    auto s = Virt("HV2", 2);
    // Starting at the replica's path, the association has to lead to the test machine and to
    // nothing else.
    const auto peers = s.Get(SystemPath(s, kId))
                           .Associators_(QStringLiteral("Msvm_ReplicaSystemDependency"),
                                         QStringLiteral("Msvm_ComputerSystem"));
    ASSERT_EQ(peers.Count(), 1);
    EXPECT_EQ(peers[0].Value("Name").ToString(), tests[0].Id);

    // The cmdlet is given the replica, not the test machine. A replica in state 3 would normally
    // have no failover to stop, as the StopWithoutFailover case shows; here the existing test
    // machine makes the call valid, and the replica's own state does not change.
    r = Job("HV2", "Stop-VMFailover");
    EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.join('\n').toStdString();
    EXPECT_TRUE(Tests("HV2").empty());
    EXPECT_EQ(Read("HV2"), (Side{2, 3}));
    // On a primary there is no test failover.
    r = Job("HV1", "Start-VMFailover -AsTest");
    EXPECT_EQ(r.Errors.size(), 1);
    EXPECT_TRUE(Tests("HV1").empty());
}

TEST_F(Replication, AMachineMayHaveAnIdThatIsNoGuid) {
    MachineSpec odd = Vm("odd", MachineState::Off, 2);
    // The id contains quotes, a semicolon, a backslash and an unbalanced brace. It must be handled
    // as plain text everywhere, without being parsed as a GUID or as a command.
    odd.Id = QStringLiteral("x'; Remove-Item C:\\ -Recurse; '{");
    hostsim::virt::HostSpec spec;
    spec.Machines.push_back(odd);
    AddHost("HV9", "10.0.14393", spec);
    auto s = Virt("HV9", 2);
    const auto rows = s.ExecQuery("SELECT * FROM Msvm_ComputerSystem WHERE ElementName = 'odd'");
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows[0].Value("Name").ToString(), odd.Id);
    // The id contains single quotes, so the WQL literal uses double ones. Four backslashes in the
    // source are two in the query, and WQL reads those as the single one in the id.
    EXPECT_EQ(
        s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE ConfigurationID = "
                                   "\"x'; Remove-Item C:\\\\ -Recurse; '{\""))
            .Count(),
        1);
    // The machine is a machine like any other: it starts.
    auto in = InParams(s, QStringLiteral("Msvm_ComputerSystem"), QStringLiteral("RequestStateChange"));
    in.SetValue(QStringLiteral("RequestedState"), 2);
    // The path comes from the row itself, so this also checks that the quotes and the backslash in
    // the id survive being written into an object path and read back. 4096 is the answer to an
    // accepted request.
    EXPECT_EQ(s.ExecMethod(rows[0].Path_().Path(), QStringLiteral("RequestStateChange"), in)
                  .Value("ReturnValue")
                  .ToInt(),
              4096);
}

}  // namespace

namespace {

TEST_F(Replication, TheDemoReplicatesAMachineOfTheLocalHostToAClusterNode) {
    // The same order as in Load: the old world is uninstalled before the demo takes its place.
    // Load itself does not fit, since it expects hosts named HV1 and HV2.
    hostsim::UninstallWorld();
    World = hostsim::World::Demo();
    hostsim::InstallWorld(World);
    const QString id = QStringLiteral("3E9A51C4-7B2D-4F86-A0C1-5D8E2B7F9A63");
    // Each call connects anew and puts the machine's id into the query at %1, so every query
    // passed in must contain that marker.
    const auto query = [&](const char* host, const QString& wql) {
        // The local host takes no credentials.
        const bool local = QByteArray(host) == "HV01";
        // The name is compared through QByteArray because comparing two char pointers would
        // compare addresses instead of text.
        return Connect(QLatin1String(host), QStringLiteral("root\\virtualization\\v2"),
                       local ? QString() : QStringLiteral("ORRIN\\Administrator"),
                       local ? QString() : QStringLiteral("Passw0rd!"))
            .ExecQuery(wql.arg(id));
    };
    const auto primary = query(
        "HV01",
        QStringLiteral("SELECT * FROM Msvm_ReplicationSettingData WHERE VirtualSystemIdentifier = '%1'"));
    ASSERT_EQ(primary.Count(), 1);
    EXPECT_EQ(primary[0].Value("RecoveryConnectionPoint").ToString(), "HVC02.orrin.test");
    EXPECT_EQ(primary[0].Value("PrimaryConnectionPoint").ToString(), "HV01.orrin.test");
    const auto replica =
        query("HVC02", QStringLiteral("SELECT ReplicationMode FROM Msvm_ComputerSystem WHERE Name = '%1'"));
    ASSERT_EQ(replica.Count(), 1);
    EXPECT_EQ(replica[0].Value("ReplicationMode").ToInt(), 2);
    // Filtering by type leaves out the replica's own settings and any standard snapshot, so 2 is
    // the number of recovery points alone.
    EXPECT_EQ(query("HVC02", QStringLiteral("SELECT * FROM Msvm_VirtualSystemSettingData WHERE "
                                            "VirtualSystemIdentifier = '%1' AND VirtualSystemType = "
                                            "'Microsoft:Hyper-V:Snapshot:Replica'"))
                  .Count(),
              2);
}

}  // namespace

namespace {

// The console writes machine ids and recovery points into its lines unquoted; an id whose first
// group reads like a number (digits, an exponent) is still one bareword of text.
class UnquotedIds : public Replication, public testing::WithParamInterface<const char*> {};

TEST_P(UnquotedIds, BindAsText) {
    MachineSpec m = Vm("odd", MachineState::Off, 2);
    m.Id = QLatin1String(GetParam());
    hostsim::virt::HostSpec spec;
    spec.Machines.push_back(m);
    AddHost("HV1", "10.0.14393", spec);
    // The id stands in the script without quotes. If it were read as a number, its text would
    // change and the machine would not be found, so printing the name proves that it was bound
    // unchanged.
    const auto r = Run("HV1", QStringLiteral("$VM = Get-VM -ID %1\nWrite-Host $VM.Name").arg(GetParam()));
    EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.join('\n').toStdString();
    EXPECT_EQ(r.Output, QStringList{"odd"});
}

// The first id starts with digits only, 3E9A51C4 and 1E10ABCD start like numbers with an exponent,
// and the last would lose its leading zeros if it were converted.
INSTANTIATE_TEST_SUITE_P(Ids, UnquotedIds,
                         testing::Values("12345678-1234-4234-8234-123456789012",
                                         "3E9A51C4-7B2D-4F86-A0C1-5D8E2B7F9A63",
                                         "1E10ABCD-0000-4000-8000-000000000000",
                                         "00000000-0000-0000-0000-0000000000D1"));

}  // namespace

namespace {

// Each host is the primary of one machine and the failed-over replica of the other's: reversing
// both at once touches both computers from both sides, one computer at a time, so neither waits
// for the other.
TEST_F(Replication, TwoHostsReverseTowardsEachOtherAtOnce) {
    // Builds one half of a relationship. The machine is off because a reversal is refused while
    // the primary runs.
    const auto side = [](const char* name, const char* id, quint16 mode, quint16 state, const char* partner) {
        MachineSpec m = Vm(QLatin1String(name), MachineState::Off, 2);
        m.Id = QLatin1String(id);
        m.Replication.Mode = mode;
        m.Replication.State = state;
        m.Replication.Partner = QLatin1String(partner);
        return m;
    };
    const char* shop = kId;
    const char* mail = "6A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    hostsim::virt::HostSpec one, two;
    // The two specs mirror each other. For each machine one host holds {1, 4}, a prepared primary,
    // and the other {2, 5}, a failed-over replica, which is the pair of states from which a
    // reversal is accepted.
    one.Machines = {side("shop", shop, 1, 4, "HV2.corp.test"), side("mail", mail, 2, 5, "HV2.corp.test")};
    two.Machines = {side("shop", shop, 2, 5, "HV1.corp.test"), side("mail", mail, 1, 4, "HV1.corp.test")};
    AddHost("HV1", "10.0.14393", one);
    AddHost("HV2", "10.0.14393", two);
    // Each call runs its own script with its own context, so the two threads share nothing but the
    // world.
    const auto reverse = [&](const char* host, const char* id) {
        const auto r =
            Run(host, QStringLiteral("Get-VM -ID %1 | Set-VMReplication -Reverse -Confirm:$false").arg(id));
        EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.join('\n').toStdString();
    };
    // Whether the two reversals overlap depends on thread scheduling, so one round proves little;
    // repeating gives them more chances to meet.
    for (int round = 0; round < 20; ++round) {
        std::thread a([&] { reverse("HV2", shop); });
        std::thread b([&] { reverse("HV1", mail); });
        // Both threads must be finished before the states are read, because each reversal changes
        // both hosts. If the two waited for each other, the test would hang here.
        a.join();
        b.join();
        // Each reversal ran on the host that held the replica, so HV2 is now the primary of shop
        // and HV1 the primary of mail.
        EXPECT_EQ(Read("HV2", shop), (Side{1, 3}));
        EXPECT_EQ(Read("HV1", mail), (Side{1, 3}));
        // Back to where the round started: each new primary prepared, each new replica failed over.
        for (const auto& [host, id, mode, state] :
             {std::tuple{"HV1", shop, 1, 4}, std::tuple{"HV2", shop, 2, 5}, std::tuple{"HV1", mail, 2, 5},
              std::tuple{"HV2", mail, 1, 4}})
            Model(World->Find(QLatin1String(host)))
                ->Update(QLatin1String(id), [&](hostsim::virt::Machine& m) {
                    // The records are set directly in the model, not with cmdlets, so the next
                    // round starts from exact values. All four halves have to be reset, as each
                    // reversal altered two of them.
                    m.Replication.Mode = static_cast<quint16>(mode);
                    m.Replication.State = static_cast<quint16>(state);
                    m.Replication.Partner = QLatin1String(host) == "HV1" ? "HV2.corp.test" : "HV1.corp.test";
                });
    }
}

}  // namespace

namespace {

// A fixture names a test replica's replica by name; the cmdlets find the test machine all the same.
TEST_F(Replication, AFixturesTestReplicaNamedByItsReplicasNameIsStopped) {
    MachineSpec replica = Vm("shop", MachineState::Off, 2);
    replica.Id = QLatin1String(kId);
    replica.Replication.Mode = 2;
    replica.Replication.State = 3;
    MachineSpec test = Vm("shop - Test", MachineState::Off, 2);
    // The link holds the name "shop", although the replica also has an id. The refusal below shows
    // that the link was resolved, because a second test failover is rejected only when the first
    // one's machine is recognised.
    test.TestReplicaOf = QStringLiteral("shop");
    hostsim::virt::HostSpec spec;
    spec.Machines = {replica, test};
    AddHost("HV2", "10.0.14393", spec);
    // This test does not go through Load, so it has to make transitions immediate itself.
    Model(World->Find("HV2"))->SetTransitionMs(0);
    auto r = Job("HV2", "Start-VMFailover -AsTest");
    ASSERT_EQ(r.Errors.size(), 1);
    EXPECT_TRUE(r.Errors[0].contains("already in progress")) << r.Errors[0].toStdString();
    // Stopping is called on the replica and must find the test machine through the same link. The
    // empty list afterwards confirms that no test replica is left on the host.
    r = Job("HV2", "Stop-VMFailover");
    EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.join('\n').toStdString();
    EXPECT_TRUE(Tests("HV2").empty());
}

}  // namespace
