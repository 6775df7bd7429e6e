// State changes of machines: RequestStateChange moving a machine through the generation's
// transitional state to the requested one on the scaled clock with a job, the changes refused with
// the documented codes, the guest shutdown, and the faults a test sets on them.
#include "tests/hostsim/virt/VirtTest.h"

namespace {

using namespace virttest;

// One accepted change, in the numbering of its generation: V1Pause requests 32768, reads 32776
// while the job runs and ends at 32768. Requested and To can differ: V1ShutDown requests 4 and
// ends at 3, V2Reset requests 11 and ends at 2.
struct ChangeCase {
    const char* Name;
    const char* Os;
    int Gen;
    MachineState From;
    int Requested;
    int Through;  // EnabledState while the job runs
    int To;       // EnabledState once it has completed
};
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.Name;
}

class VirtStateChange : public VirtTest, public testing::WithParamInterface<ChangeCase> {};

// The test has two phases. The transition is held open while the intermediate state is read, then
// the clock is sped up and the final state is read.
TEST_P(VirtStateChange, PassesThroughTheTransitionToTheRequestedState) {
    const ChangeCase& c = GetParam();
    hostsim::virt::HostSpec spec;
    spec.Machines.push_back(Vm("vm", c.From));
    auto host = AddHost("HV1", c.Os, spec);
    const QString id = Model(host)->FindMachine("vm")->Id;
    auto s = Virt("HV1", c.Gen);

    // A minute-long change, looked at with the clock at the real pace: the job is still running.
    Model(host)->SetTransitionMs(60000);
    auto out = RequestState(s, id, c.Requested);
    ASSERT_EQ(out.Value("ReturnValue").ToInt(), 4096);
    const QString job = out.Value("Job").ToString();
    // Has to be read before the clock is sped up below, or the transition could already be over.
    EXPECT_EQ(EnabledState(s, id), c.Through);
    const int jobState = s.Get(job).Value("JobState").ToInt();
    // Starting or running: the job may or may not have got going when it is read, so both are
    // accepted.
    EXPECT_TRUE(jobState == 3 || jobState == 4) << jobState;
    // RequestedState holds the code that was asked for, not the transitional one: during V2Pause
    // it reads 9 while EnabledState reads 32776.
    EXPECT_EQ(
        s.ExecQuery(
             QStringLiteral("SELECT RequestedState FROM Msvm_ComputerSystem WHERE Name = '%1'").arg(id))[0]
            .Value("RequestedState")
            .ToInt(),
        c.Requested);

    // At this scale the 60000 ms transition takes about 6 ms of real time.
    ui::SetClockScale(10000);
    // Waiting for the job to complete comes first, since the percentage and the final state below
    // are only due then.
    EXPECT_TRUE(WaitFor([&] { return s.Get(job).Value("JobState").ToInt() == 7; }));
    EXPECT_EQ(s.Get(job).Value("PercentComplete").ToInt(), 100);
    EXPECT_EQ(EnabledState(s, id), c.To);
}

// The generations number the same change differently: pausing is 32768 in the first and 9 in the
// second, saving 32769 and 6. Starting and restoring pass through the same state, 32770 or 10,
// while resuming has its own, 32777, in both. V2Reset also passes through 10, as a start does, and
// ends at 2.
INSTANTIATE_TEST_SUITE_P(
    Codes, VirtStateChange,
    testing::Values(ChangeCase{"V1Start", "6.1.7601", 1, MachineState::Off, 2, 32770, 2},
                    ChangeCase{"V1Pause", "6.1.7601", 1, MachineState::Running, 32768, 32776, 32768},
                    ChangeCase{"V1Save", "6.1.7601", 1, MachineState::Running, 32769, 32773, 32769},
                    ChangeCase{"V1Resume", "6.1.7601", 1, MachineState::Paused, 2, 32777, 2},
                    ChangeCase{"V1Restore", "6.1.7601", 1, MachineState::Saved, 2, 32770, 2},
                    ChangeCase{"V1TurnOff", "6.1.7601", 1, MachineState::Running, 3, 32774, 3},
                    ChangeCase{"V1ShutDown", "6.0.6001", 1, MachineState::Running, 4, 32774, 3},
                    ChangeCase{"V2Start", "10.0.14393", 2, MachineState::Off, 2, 10, 2},
                    ChangeCase{"V2Pause", "10.0.14393", 2, MachineState::Running, 9, 32776, 9},
                    ChangeCase{"V2Save", "6.3.9600", 2, MachineState::Running, 6, 32773, 6},
                    ChangeCase{"V2Resume", "10.0.14393", 2, MachineState::Paused, 2, 32777, 2},
                    ChangeCase{"V2Restore", "10.0.14393", 2, MachineState::Saved, 2, 10, 2},
                    ChangeCase{"V2SavePaused", "10.0.14393", 2, MachineState::Paused, 6, 32773, 6},
                    ChangeCase{"V2TurnOff", "6.2.9200", 2, MachineState::Running, 3, 4, 3},
                    ChangeCase{"V2Reset", "10.0.14393", 2, MachineState::Running, 11, 10, 2}),
    [](const auto& i) { return std::string(i.param.Name); });

// One refused change: Code is the ReturnValue expected when Requested is sent to a machine in
// state From.
struct RefusalCase {
    const char* Name;
    int Gen;
    MachineState From;
    int Requested;
    int Code;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.Name;
}

class VirtRefusedChange : public VirtTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(VirtRefusedChange, ReturnsTheDocumentedCodeAndLeavesTheMachine) {
    const RefusalCase& c = GetParam();
    hostsim::virt::HostSpec spec;
    spec.Machines.push_back(Vm("vm", c.From));
    // Here the generation alone picks the host's version, unlike the accepted changes, which name
    // theirs.
    auto host = AddHost("HV1", c.Gen == 1 ? "6.1.7601" : "10.0.14393", spec);
    const QString id = Model(host)->FindMachine("vm")->Id;
    auto s = Virt("HV1", c.Gen);
    // The state is read back instead of written into the case, because its number depends on the
    // generation: a paused machine reads 32768 in the first and 9 in the second.
    const int before = EnabledState(s, id);
    auto out = RequestState(s, id, c.Requested);
    EXPECT_EQ(out.Value("ReturnValue").ToInt(), c.Code);
    // A refusal starts no job, so there is nothing to wait for and the state can be compared at
    // once.
    EXPECT_TRUE(out.Value("Job").IsNull());
    EXPECT_EQ(EnabledState(s, id), before);
}

// 32775 answers a known code that the machine's current state does not allow, such as pausing one
// that is off. 32773 answers a code the generation does not know, including the other
// generation's: 32768 is refused on a running second-generation machine although pausing it with 9
// works. Shutting down with 4 has its own answer there, 32770.
INSTANTIATE_TEST_SUITE_P(
    Codes, VirtRefusedChange,
    testing::Values(RefusalCase{"StartRunning", 2, MachineState::Running, 2, 32775},
                    RefusalCase{"PauseOff", 2, MachineState::Off, 9, 32775},
                    RefusalCase{"SaveSaved", 2, MachineState::Saved, 6, 32775},
                    RefusalCase{"TurnOffOff", 1, MachineState::Off, 3, 32775},
                    RefusalCase{"ResetPaused", 1, MachineState::Paused, 11, 32775},
                    RefusalCase{"FirstGenerationCodeOnV2", 2, MachineState::Running, 32768, 32773},
                    RefusalCase{"SecondGenerationCodeOnV1", 1, MachineState::Running, 9, 32773},
                    RefusalCase{"ShutDownIsV1Only", 2, MachineState::Running, 4, 32770},
                    RefusalCase{"UnknownState", 1, MachineState::Running, 7, 32773},
                    RefusalCase{"NotAState", 2, MachineState::Off, 12345, 32773}),
    [](const auto& i) { return std::string(i.param.Name); });

// Second-generation host with three machines: "vm" is off and is the one Id refers to, "guest"
// runs with a shutdown service, and "bare" runs without one. Transitions last a minute of
// simulated time, so a test that wants to see one finish must speed up the clock or set the time
// to 0.
class VirtStates : public VirtTest {
protected:
    void SetUp() override {
        VirtTest::SetUp();
        hostsim::virt::HostSpec spec;
        spec.Machines.push_back(Vm("vm", MachineState::Off));
        MachineSpec guest = Vm("guest", MachineState::Running);
        spec.Machines.push_back(guest);
        MachineSpec bare = Vm("bare", MachineState::Running);
        bare.Shutdown = false;
        spec.Machines.push_back(bare);
        Host = AddHost("HV1", "10.0.14393", spec);
        Model(Host)->SetTransitionMs(60000);  // still under way while a test looks at the real pace
        S = Virt("HV1", 2);
        Id = Model(Host)->FindMachine("vm")->Id;
    }
    std::shared_ptr<hostsim::Computer> Host;
    wmi::Services S;
    QString Id;
};

// The host is itself an instance of Msvm_ComputerSystem, so the method can be called on it by the
// host's name.
TEST_F(VirtStates, TheHostRefusesStateChanges) {
    auto in = InParams(S, "Msvm_ComputerSystem", "RequestStateChange");
    in.SetValue("RequestedState", 3);
    auto out = S.ExecMethod(SystemPath(S, "HV1"), "RequestStateChange", in);
    EXPECT_EQ(out.Value("ReturnValue").ToInt(), 32770);
}

TEST_F(VirtStates, AMachineInTransitionTakesNoFurtherRequest) {
    // An assertion, since the second request only meets a machine in transition if this one
    // started a job. The transition lasts a minute, so it is still open on the next line.
    ASSERT_EQ(RequestState(S, Id, 2).Value("ReturnValue").ToInt(), 4096);
    EXPECT_EQ(RequestState(S, Id, 3).Value("ReturnValue").ToInt(), 32775);
}

TEST_F(VirtStates, TheJobIsAssociatedWithItsMachineAndListedAsItsTask) {
    const QString job = RequestState(S, Id, 2).Value("Job").ToString();
    // Goes from the job to its machine through the association; exactly one machine must be
    // affected.
    auto affected = S.ExecQuery(
        QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = Msvm_AffectedJobElement").arg(job));
    ASSERT_EQ(affected.Count(), 1);
    EXPECT_EQ(affected[0].Value("Name").ToString(), Id);
    // The summary is asked for one machine and for item 108 alone; the tasks are then read from
    // AsynchronousTasks.
    auto tasks = Infos(Summary(S, {SettingPath(S, Id)}, U32s({108})));
    ASSERT_EQ(tasks.size(), 1u);
    const auto list = hostsim::GetValue(*tasks[0], "AsynchronousTasks").ToArray();
    ASSERT_EQ(list.size(), 1);
    // The job is known by its path, while the task carries only the InstanceID, so the path is
    // parsed and the value of its first key compared.
    EXPECT_EQ(hostsim::GetValue(*list[0].ToObjectData(), "InstanceID").ToString(),
              wmi::ObjectPath(job).Keys()[0].second);
}

// Every generation's namespace associates a state change's job with its machine, and the summary
// lists the job among the machine's tasks while it runs.
struct JobLinkCase {
    const char* Name;
    const char* Os;
    int Gen;
};
void PrintTo(const JobLinkCase& c, std::ostream* os) {
    *os << c.Name;
}

class VirtJobLink : public VirtTest, public testing::WithParamInterface<JobLinkCase> {};

TEST_P(VirtJobLink, AStateChangesJobIsAssociatedWithItsMachine) {
    const JobLinkCase& c = GetParam();
    hostsim::virt::HostSpec spec;
    spec.Machines.push_back(Vm("vm", MachineState::Off));
    auto host = AddHost("HV1", c.Os, spec);
    // Keeps the job running while the associations are queried in both directions.
    Model(host)->SetTransitionMs(60000);
    auto s = Virt("HV1", c.Gen);
    const QString id = Model(host)->FindMachine("vm")->Id;
    const QString job = RequestState(s, id, 2).Value("Job").ToString();
    // The path is pasted into the queries below, which would be malformed if it were empty.
    ASSERT_FALSE(job.isEmpty());
    auto machines = s.ExecQuery(
        QStringLiteral("ASSOCIATORS OF {%1} WHERE AssocClass = Msvm_AffectedJobElement").arg(job));
    ASSERT_EQ(machines.Count(), 1);
    EXPECT_EQ(machines[0].Value("Name").ToString(), id);
    // The way back, from machine to job. ResultClass also matches derived classes, so the base
    // class is enough here.
    auto jobs = s.ExecQuery(
        QStringLiteral("ASSOCIATORS OF {%1} WHERE ResultClass = CIM_ConcreteJob").arg(SystemPath(s, id)));
    ASSERT_EQ(jobs.Count(), 1);
    EXPECT_EQ(jobs[0].Path_().Path(), job);
    auto links = s.ExecQuery(QStringLiteral("SELECT * FROM Msvm_AffectedJobElement"));
    // One machine and one request make exactly one link on the whole host.
    ASSERT_EQ(links.Count(), 1);
    // ElementEffects is an array, so it is compared with a list holding the single value 5.
    EXPECT_EQ(links[0].Value("ElementEffects").ToArray(), (QList<wmi::Variant>{wmi::Variant(5)}));
}

// 6.2.9200 appears twice because that version is tested with the namespaces of both generations.
INSTANTIATE_TEST_SUITE_P(Generations, VirtJobLink,
                         testing::Values(JobLinkCase{"Server2008", "6.0.6001", 1},
                                         JobLinkCase{"Server2008R2", "6.1.7601", 1},
                                         JobLinkCase{"Server2012V1", "6.2.9200", 1},
                                         JobLinkCase{"Server2012V2", "6.2.9200", 2},
                                         JobLinkCase{"Server2016", "10.0.14393", 2}),
                         [](const auto& i) { return std::string(i.param.Name); });

// With no transition time the call answers 0 instead of 4096 and returns no job, so callers must
// not rely on a job being there.
TEST_F(VirtStates, WithoutTransitionTimeTheChangeIsDoneAtOnce) {
    Model(Host)->SetTransitionMs(0);
    auto out = RequestState(S, Id, 2);
    EXPECT_EQ(out.Value("ReturnValue").ToInt(), 0);
    EXPECT_TRUE(out.Value("Job").IsNull());
    EXPECT_EQ(EnabledState(S, Id), 2);
}

TEST_F(VirtStates, AFaultedMethodReturnsItsCode) {
    // The fault is set for a class and method. Starting a machine that is off would otherwise be
    // accepted, so the code can only come from the fault.
    Host->GetFaults().SetMethodResult({"Msvm_ComputerSystem", "RequestStateChange"}, 32768);
    EXPECT_EQ(RequestState(S, Id, 2).Value("ReturnValue").ToInt(), 32768);
    EXPECT_EQ(EnabledState(S, Id), 3);
}

TEST_F(VirtStates, AJobEndingInAnErrorLeavesTheMachineWhereItWas) {
    // Unlike a method result, this fault lets the call start its job; the error shows up only when
    // the job ends.
    Host->GetFaults().SetJobError({"Msvm_ComputerSystem", "RequestStateChange"}, 32768,
                                  "The virtual machine could not be started.");
    // Nothing is checked during the transition, so the clock can be sped up before the request.
    ui::SetClockScale(10000);
    const QString job = RequestState(S, Id, 2).Value("Job").ToString();
    // 10 is the state of a job that ended in an error, where a successful one reaches 7.
    EXPECT_TRUE(WaitFor([&] { return S.Get(job).Value("JobState").ToInt() == 10; }));
    auto done = S.Get(job);
    EXPECT_EQ(done.Value("ErrorCode").ToInt(), 32768);
    EXPECT_EQ(done.Value("ErrorDescription").ToString(), "The virtual machine could not be started.");
    // Still off, as before the request: the failed job must not leave the machine in the
    // transitional state.
    EXPECT_EQ(EnabledState(S, Id), 3);
}

TEST_F(VirtStates, GuestShutdownTurnsTheMachineOffOverTime) {
    const QString guest = Model(Host)->FindMachine("guest")->Id;
    auto component = S.ExecQuery(
        QStringLiteral("SELECT * FROM Msvm_ShutdownComponent WHERE SystemName = '%1'").arg(guest));
    // The component's path is used for the call below, so it has to exist.
    ASSERT_EQ(component.Count(), 1);
    auto in = InParams(S, "Msvm_ShutdownComponent", "InitiateShutdown");
    in.SetValue("Force", true);
    in.SetValue("Reason", "maintenance");
    // This method answers 0 and not 4096, although the machine still needs time to go down.
    EXPECT_EQ(S.ExecMethod(component[0].Path_().Path(), "InitiateShutdown", in).Value("ReturnValue").ToInt(),
              0);
    // Read at the real pace, while the shutdown is under way; after the clock is sped up the
    // machine may already be off.
    EXPECT_EQ(EnabledState(S, guest), 4);
    ui::SetClockScale(10000);
    // The test has no job to poll here, so it waits for the machine's own state.
    EXPECT_TRUE(WaitFor([&] { return EnabledState(S, guest) == 3; }));
    // Once off, the guest has no shutdown service to call any more.
    EXPECT_EQ(
        S.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ShutdownComponent WHERE SystemName = '%1'").arg(guest))
            .Count(),
        0);
    // The time the machine has been on no longer counts once it is off, whatever the current tick.
    EXPECT_EQ(hostsim::virt::HostOf(*Host)->FindMachine("guest")->OnTimeMs(ui::TickCount()), 0);
}

TEST_F(VirtStates, AGuestWithoutShutdownServiceCannotBeShutDown) {
    const QString bare = Model(Host)->FindMachine("bare")->Id;
    EXPECT_EQ(
        S.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ShutdownComponent WHERE SystemName = '%1'").arg(bare))
            .Count(),
        0);
    // The heartbeat component is still there, so the empty result above comes from the missing
    // shutdown service and not from a wrong id or a machine without components.
    EXPECT_EQ(
        S.ExecQuery(QStringLiteral("SELECT * FROM Msvm_HeartbeatComponent WHERE SystemName = '%1'").arg(bare))
            .Count(),
        1);
}

}  // namespace
