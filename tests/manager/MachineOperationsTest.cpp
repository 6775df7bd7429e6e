// The machine operations against simulated hosts of both generations: state requests with the
// generation's codes reaching the machine and the next poll, guest shutdown, definitions (exact
// names, the wait for the new machine, refusals) and deletions, the wrappers' gates and their
// deadlines on a hanging host.
#include "EngineTest.h"

#include "hostsim/Faults.h"

#include <atomic>
#include <map>
#include <thread>

using namespace enginetest;
using hostsim::virt::MachineState;

namespace {

// The two versions stand on either side of wmi2012, the boundary at which the tests tell the
// generations apart. The method that defines a machine, the property for its folder and some state
// codes differ between them.
constexpr const char* kV1 = "6.1.7601";
constexpr const char* kV2 = "10.0.14393";

// Names a wrapper so that the gate and deadline tests can take it as a parameter; MachineOps::Run
// turns it into the call.
enum class Op { SetState, Shutdown, Create, Destroy };

// Gives the tests two views of the same machine. SimState and IdOf ask the simulated host
// directly, PolledState asks the manager's list after a poll, and Sent shows what went over the
// wire in between. Host has to be called first, since the other helpers use the computer it
// stores.
class MachineOps : public EngineTest {
protected:
    // One wrapper on the machine "vm" (the definition: of a new machine).
    bool Run(Op op, const std::shared_ptr<THyperVServerItem>& host) {
        // Made anew for each call, because a definition that succeeds adds entries to the list it
        // is given.
        TNewValues values = Values({{"ElementName", wmi::Variant(QStringLiteral("new"))}});
        switch (op) {
            case Op::SetState:
                // SetMachineState is used with two orders of arguments in these tests: id, state,
                // host here, and host, id, state elsewhere.
                return Kessavar().SetMachineState(IdOf(QStringLiteral("vm")), 3, host);
            case Op::Shutdown:
                return Kessavar().ShutdownMachine(host, IdOf(QStringLiteral("vm")),
                                                  QStringLiteral("Just do it..."));
            case Op::Create:
                return Kessavar().CreateVirtualMachine(host, values);
            case Op::Destroy:
                return Kessavar().DestroyVirtualMachine(IdOf(QStringLiteral("vm")), host);
        }
        return false;
    }
    // A connected, active host with the machines given, in an active manager.
    std::shared_ptr<THyperVServerItem> Host(const char* os,
                                            const std::vector<hostsim::virt::MachineSpec>& machines) {
        Pc = AddHost(QStringLiteral("HV1"), QString::fromLatin1(os), machines);
        auto host = Connected(QStringLiteral("HV1"));
        // Needed for the tests of state requests, shutdowns and definitions: their wrappers return
        // false at once while the manager is inactive.
        Kessavar().SetActive(true);
        return host;
    }
    // The manager's calls take the machine's id and not its display name. The machine must exist
    // on the simulated host, as the result of the search is used without a check.
    QString IdOf(const QString& name) { return Virt(Pc)->FindMachine(name)->Id; }
    MachineState SimState(const QString& name) { return Virt(Pc)->FindMachine(name)->State; }
    // Polls first and takes the lock only afterwards, to read the list. A machine that the list
    // does not hold gives -1, which is none of the states expected here.
    int PolledState(const std::shared_ptr<THyperVServerItem>& host, const QString& name) {
        Poll(host);
        std::scoped_lock lock(Kessavar().ModelLock);
        const auto vm = Kessavar().VirtualMachineCollection.ItemByElementName(host, name);
        return vm ? vm->EnabledState : -1;
    }
    // The in-parameter value of the calls of that method, in order.
    std::vector<wmi::Variant> Sent(const QString& method, const QString& parameter) {
        // Counts from the last time the recorder was cleared. Names of parameters are compared
        // without regard to case, as WMI does. A call that lacks the parameter adds nothing, so
        // the size is the number of calls that carried it.
        std::vector<wmi::Variant> values;
        for (const auto& r : World->GetRecorder().Calls())
            if (r.Method == method)
                for (const auto& [name, value] : r.Values)
                    if (name.compare(parameter, Qt::CaseInsensitive) == 0) values.push_back(value);
        return values;
    }
    static TNewValues Values(std::initializer_list<std::pair<const char*, wmi::Variant>> list) {
        TNewValues values;
        for (const auto& [name, value] : list)
            values.emplace_back(QString::fromLatin1(name), TVariantObj(value));
        return values;
    }

    std::shared_ptr<hostsim::Computer> Pc;
};

// ---------------------------------------------------------------------------------------------
// State requests

struct StateCase {
    const char* Name;
    const char* Os;
    MachineState From;
    int NewState;  // what the caller asks for
    int Sent;      // what the host is sent
    // The state of the simulated machine after the request. For a reboot or a reset it equals the
    // state before.
    MachineState To;
};
// GoogleTest finds this by the type of its argument and uses it to name the case in messages;
// without it the structure would be printed as raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.Name;
}

class MachineStateRequest : public MachineOps, public testing::WithParamInterface<StateCase> {};

// Follows one request through its whole path: the code asked for, the code sent, the state the
// simulated machine takes and the state the manager shows after a poll. Checking each stage on its
// own tells a wrong translation from a host or a poll that went wrong.
TEST_P(MachineStateRequest, SendsTheGenerationsCodeAndTheNextPollShowsTheNewState) {
    const StateCase& c = GetParam();
    auto host = Host(c.Os, {Vm(QStringLiteral("vm"), c.From)});
    // The code for the same state can differ between generations, so the expected value of the
    // poll is worked out for this host's generation.
    const int gen = host->ServerVersion() >= wmi2012 ? 2 : 1;
    World->GetRecorder().Clear();

    EXPECT_TRUE(Kessavar().SetMachineState(host, IdOf(QStringLiteral("vm")), c.NewState));
    const auto sent = Sent(QStringLiteral("RequestStateChange"), QStringLiteral("RequestedState"));
    // Exactly one request: a repeated one could go unnoticed in the final state, but would restart
    // a machine twice in the reboot and reset cases.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ToInt(), c.Sent);
    EXPECT_EQ(SimState(QStringLiteral("vm")), c.To);
    EXPECT_EQ(PolledState(host, QStringLiteral("vm")), hostsim::virt::EnabledStateCode(c.To, gen));
    EXPECT_EQ(host->Status, ssConnected);
}

// Callers use one set of codes for both generations. On a first-generation host 6 is sent as 32769
// and 9 as 32768, while a second-generation host gets both unchanged. The codes 2, 3, 10 and 11
// are the same on both.
INSTANTIATE_TEST_SUITE_P(
    Codes, MachineStateRequest,
    testing::Values(StateCase{"V1Start", kV1, MachineState::Off, 2, 2, MachineState::Running},
                    StateCase{"V1TurnOff", kV1, MachineState::Running, 3, 3, MachineState::Off},
                    StateCase{"V1Save", kV1, MachineState::Running, 6, 32769, MachineState::Saved},
                    StateCase{"V1Pause", kV1, MachineState::Running, 9, 32768, MachineState::Paused},
                    StateCase{"V1Reboot", kV1, MachineState::Running, 10, 10, MachineState::Running},
                    StateCase{"V1Reset", kV1, MachineState::Running, 11, 11, MachineState::Running},
                    StateCase{"V2Start", kV2, MachineState::Saved, 2, 2, MachineState::Running},
                    StateCase{"V2TurnOff", kV2, MachineState::Paused, 3, 3, MachineState::Off},
                    StateCase{"V2Save", kV2, MachineState::Running, 6, 6, MachineState::Saved},
                    StateCase{"V2Pause", kV2, MachineState::Running, 9, 9, MachineState::Paused},
                    StateCase{"V2Reboot", kV2, MachineState::Running, 10, 10, MachineState::Running},
                    StateCase{"V2Reset", kV2, MachineState::Running, 11, 11, MachineState::Running}),
    [](const auto& i) { return std::string(i.param.Name); });

// Two failures that look alike to the caller. In the first the host is asked and refuses, which is
// logged with its code. In the second no machine has the id, so no request is sent and no log
// entry is made.
TEST_F(MachineOps, ARefusedRequestOrAnUnknownMachineIsAFailureAndOnlyTheRefusalIsLogged) {
    auto host = Host(kV2, {Vm(QStringLiteral("vm"), MachineState::Off)});
    // Pausing a machine that is off is a change its state does not allow.
    EXPECT_FALSE(Kessavar().SetMachineStateInt(wmi::Services(), IdOf(QStringLiteral("vm")), 9, host));
    EXPECT_EQ(SimState(QStringLiteral("vm")), MachineState::Off);
    const auto refusals = LogWith(QStringLiteral("SetMachineState"));
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].Severity, TLogSeverity::Error);
    // 32775 is the host's answer for a request that does not fit the machine's current state. The
    // entry has to carry it, since the caller only gets false.
    EXPECT_TRUE(refusals[0].Text.contains(QStringLiteral("32775"))) << refusals[0].Text.toStdString();

    World->GetRecorder().Clear();
    EXPECT_FALSE(Kessavar().SetMachineState(host, hostsim::virt::DerivedGuid(QStringLiteral("nobody")), 2));
    EXPECT_TRUE(Sent(QStringLiteral("RequestStateChange"), QStringLiteral("RequestedState")).empty());
    // Still the one entry of the refusal above; the unknown machine added none.
    EXPECT_EQ(LogWith(QStringLiteral("SetMachineState")).size(), 1u);
}

TEST_F(MachineOps, AGuestShutsDownOnlyWhereItRunsTheShutdownService) {
    auto silent = Vm(QStringLiteral("silent"), MachineState::Running);
    // The machine runs, but its guest offers no shutdown component, so the state alone does not
    // decide whether a shutdown can be asked for.
    silent.Shutdown = false;
    auto host = Host(kV1, {Vm(QStringLiteral("vm"), MachineState::Running), silent});
    World->GetRecorder().Clear();

    EXPECT_TRUE(
        Kessavar().ShutdownMachine(host, IdOf(QStringLiteral("vm")), QStringLiteral("Just do it...")));
    // The access by at throws if nothing was sent, so a missing call fails the test and does not
    // read past the end.
    EXPECT_EQ(Sent(QStringLiteral("InitiateShutdown"), QStringLiteral("Reason")).at(0).ToString(),
              QStringLiteral("Just do it..."));
    // The shutdown is forced, so programs open in the guest do not hold it up.
    EXPECT_TRUE(Sent(QStringLiteral("InitiateShutdown"), QStringLiteral("Force")).at(0).ToBool());
    EXPECT_EQ(SimState(QStringLiteral("vm")), MachineState::Off);
    EXPECT_EQ(PolledState(host, QStringLiteral("vm")), 3);

    // Without the component there is nothing to ask: nothing is sent and the machine runs on.
    EXPECT_FALSE(
        Kessavar().ShutdownMachine(host, IdOf(QStringLiteral("silent")), QStringLiteral("Just do it...")));
    // The recorder was not cleared in between, so one call in all means that the second shutdown
    // sent none.
    EXPECT_EQ(Sent(QStringLiteral("InitiateShutdown"), QStringLiteral("Reason")).size(), 1u);
    EXPECT_EQ(SimState(QStringLiteral("silent")), MachineState::Running);
}

// ---------------------------------------------------------------------------------------------
// Definitions

class MachineDefinition : public MachineOps, public testing::WithParamInterface<const char*> {};

// Checks the new machine from both sides, as the host stores it and as the item returned to the
// caller shows it.
TEST_P(MachineDefinition, DefinesTheMachineWithExactlyItsNameAndReturnsItsItem) {
    auto host = Host(GetParam(), {});
    // Angle brackets, the ampersand and both kinds of quotes have a meaning in XML or in WQL. A
    // name escaped wrongly, or twice, on its way to the host or back would differ from this one.
    const QString name = QStringLiteral("web <01> & \"front\" 'end'");
    const bool v1 = host->ServerVersion() < wmi2012;
    // The property for the machine's folder has a different name in each generation, and a name
    // that the class lacks makes the definition fail.
    TNewValues values = Values(
        {{"ElementName", wmi::Variant(name)},
         {v1 ? "ExternalDataRoot" : "ConfigurationDataRoot", wmi::Variant(QStringLiteral("D:\\VMs"))}});

    const auto vm = Kessavar().CreateVirtualMachineInt(wmi::Services(), host, values, true);
    ASSERT_TRUE(vm);
    const auto machines = Virt(Pc)->Machines();
    ASSERT_EQ(machines.size(), 1u);
    EXPECT_EQ(machines[0].Name, name);
    EXPECT_EQ(machines[0].DataRoot, QStringLiteral("D:\\VMs"));
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        EXPECT_EQ(vm->ElementName, name);
        // The ids are compared without regard to case, as the same GUID may be written either way.
        EXPECT_EQ(vm->Name.compare(machines[0].Id, Qt::CaseInsensitive), 0);
        // 3 is the code for a machine that is off: a definition does not start it.
        EXPECT_EQ(vm->EnabledState, 3);
    }
    // The list now holds the parts of the new machine's path.
    bool named = false;
    // The caller's list is changed by the call: the definition adds the parts of the new machine's
    // path, among them its id in the form Name="...". This is how a caller learns the id from the
    // list alone.
    for (const auto& [text, value] : values)
        if (text.compare(QStringLiteral("Name=\"%1\"").arg(machines[0].Id), Qt::CaseInsensitive) == 0)
            named = true;
    EXPECT_TRUE(named);
}

// The names are made from the first digit, because GoogleTest allows no dots in the name of a
// parameterized test.
INSTANTIATE_TEST_SUITE_P(Generations, MachineDefinition, testing::Values(kV1, kV2),
                         [](const auto& i) { return std::string(i.param[0] == '6' ? "V1" : "V2"); });

TEST_F(MachineOps, TheWrapperWaitsForAMachineThatTheListShowsLater) {
    auto host = Host(kV2, {});
    Kessavar().PollMachinesActive = false;  // only the wait reads the list
    // The new machine's summary cannot be read at the wait's first refresh, so the list shows it
    // from the second.
    Pc->GetFaults().SetError(
        {QStringLiteral("Msvm_VirtualSystemManagementService"), QStringLiteral("GetSummaryInformation")},
        wmi::codes::Failed);
    // Atomic because the helper thread writes it while this thread is busy in the wrapper.
    std::atomic<bool> healed = false;
    // Mends the host while the wrapper is still waiting. A recorded call with an error is the sign
    // that the first refresh has failed; only then is the fault cleared. Clearing it earlier would
    // let the first refresh succeed, and the test would no longer show a second one.
    std::thread healer([&] {
        ui::WaitUntil(
            [&] {
                for (const auto& r : World->GetRecorder().Calls())
                    if (r.ErrorCode != 0) return true;
                return false;
            },
            60000, 5, ui::WaitMode::HandOversOnly);
        Pc->GetFaults().Clear();
        healed = true;
    });
    TNewValues values = Values({{"ElementName", wmi::Variant(QStringLiteral("later"))}});
    const std::int64_t start = ui::TickCount();
    EXPECT_TRUE(Kessavar().CreateVirtualMachine(host, values));
    const std::int64_t took = ui::TickCount() - start;
    // The thread uses local variables by reference, so it must end before they do.
    healer.join();
    EXPECT_TRUE(healed);
    // Two intervals at least, as the first refresh fails and the second finds the machine. The
    // upper bound of four shows that the wait ends when the machine appears and is not sat out in
    // full.
    EXPECT_GE(took, 2 * TKessavar::DefinitionRefreshMilliSec);
    EXPECT_LT(took, 4 * TKessavar::DefinitionRefreshMilliSec);
    EXPECT_TRUE(MachineNamed(host, QStringLiteral("later")));
    EXPECT_EQ(host->Status, ssConnected);
}

// The host accepts the definition and the failure comes later, in its job. The wrapper therefore
// cannot return at once as it does after a refusal; it waits the full time and then returns false.
// That is no sign of a dead host, so the host stays connected.
TEST_F(MachineOps, AMachineThatNeverAppearsGivesNothingAfterTheWaitAndTheHostStaysConnected) {
    auto host = Host(kV1, {});
    // The definition's job fails, and the machine's summary never reads, so the list never shows it.
    Virt(Pc)->SetTransitionMs(1000);
    Pc->GetFaults().SetJobError(
        {QStringLiteral("Msvm_VirtualSystemManagementService"), QStringLiteral("DefineVirtualSystem")}, 32768,
        QStringLiteral("The operation failed."));
    Pc->GetFaults().SetError(
        {QStringLiteral("Msvm_VirtualSystemManagementService"), QStringLiteral("GetSummaryInformation")},
        wmi::codes::Failed);
    TNewValues values = Values({{"ElementName", wmi::Variant(QStringLiteral("never"))}});
    const std::int64_t start = ui::TickCount();
    // Longer than a locator time-out: the wrapper's deadline must cover the wait.
    EXPECT_FALSE(Kessavar().CreateVirtualMachine(host, values));
    EXPECT_GE(ui::TickCount() - start, TKessavar::DefinitionWaitMilliSec);
    EXPECT_EQ(host->Status, ssConnected);
    EXPECT_TRUE(MachineNames(host).isEmpty());
    // Waits for the host itself: the machine whose job failed is gone there too, though perhaps
    // not yet when the wrapper returns.
    EXPECT_TRUE(WaitFor([&] { return Virt(Pc)->Machines().empty(); }));
}

TEST_F(MachineOps, ARefreshThatFailsDuringTheWaitIsDroppedAndTheWaitGoesOn) {
    auto host = Host(kV1, {});
    Kessavar().PollMachinesActive = false;  // only the wait reads the list
    // The machine list cannot be read until the wait has tried twice; then the host answers again.
    Pc->GetFaults().SetError({QStringLiteral("Msvm_VirtualSystemSettingData"), QString()}, 0x80041001);
    // Counts the failed queries of the machine list in the recorder. The class name is matched
    // without regard to case, as WMI treats it, so the spelling used in the query does not matter.
    auto failedRefreshes = [&] {
        int n = 0;
        for (const auto& r : World->GetRecorder().Queries())
            if (r.ErrorCode != 0 &&
                r.Text.contains(QLatin1String("Msvm_VirtualSystemsettingData"), Qt::CaseInsensitive))
                ++n;
        return n;
    };
    std::atomic<bool> healed = false;
    std::thread healer([&] {
        // Waits for two failures and not one, which proves that the wait went on after the first
        // failed refresh.
        ui::WaitUntil([&] { return failedRefreshes() >= 2; }, 60000, 5, ui::WaitMode::HandOversOnly);
        Pc->GetFaults().Clear();
        healed = true;
    });
    TNewValues values = Values({{"ElementName", wmi::Variant(QStringLiteral("patient"))}});
    std::shared_ptr<TVirtualMachineItem> vm;
    // An error from a refresh must stay inside the wait. If it got out, the caller would take a
    // machine that was defined for one that was not.
    EXPECT_NO_THROW(vm = Kessavar().CreateVirtualMachineInt(wmi::Services(), host, values, true));
    healer.join();
    EXPECT_TRUE(healed);
    ASSERT_TRUE(vm);
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_EQ(vm->ElementName, QStringLiteral("patient"));
}

TEST_F(MachineOps, ASlowHostThatDefinesTheMachineIsNotTakenOffline) {
    auto host = Host(kV2, {});
    // Every call takes half a second: the definition and its refreshes outlast a locator time-out.
    Pc->GetFaults().SetSlow(500);
    TNewValues values = Values({{"ElementName", wmi::Variant(QStringLiteral("slow"))}});
    const std::int64_t start = ui::TickCount();
    EXPECT_TRUE(Kessavar().CreateVirtualMachine(host, values));
    // The call took longer than the time-out that bounds the other wrappers, yet the host is still
    // connected. This holds because a definition has a deadline of its own, worked out in the test
    // of hanging hosts below.
    EXPECT_GT(ui::TickCount() - start, Kessavar().WMILocatorTimeOutMilliSec.load());
    EXPECT_EQ(host->Status, ssConnected);
    Pc->GetFaults().Clear();
}

// Two definitions that end before any waiting. In the first a value does not fit the class, so
// nothing is sent; in the second the host itself refuses.
TEST_F(MachineOps, AValueTheClassLacksOrARefusalEndsTheDefinitionAtOnce) {
    auto host = Host(kV2, {});
    // At the programs' scale "at once" (before the first refresh) leaves a loaded machine a real
    // second and a half.
    ui::ScopedClockScale real(1);
    const std::int64_t start = ui::TickCount();
    TNewValues unknown =
        Values({{"ElementName", wmi::Variant(QStringLiteral("x"))}, {"NoSuchProperty", wmi::Variant(1)}});
    EXPECT_FALSE(Kessavar().CreateVirtualMachineInt(wmi::Services(), host, unknown, true));
    EXPECT_EQ(unknown.size(), 2u);  // untouched: nothing was defined
    EXPECT_TRUE(Sent(QStringLiteral("DefineSystem"), QStringLiteral("SystemSettings")).empty());

    Pc->GetFaults().SetMethodResult(
        {QStringLiteral("Msvm_VirtualSystemManagementService"), QStringLiteral("DefineSystem")}, 32768);
    TNewValues refused = Values({{"ElementName", wmi::Variant(QStringLiteral("x"))}});
    EXPECT_FALSE(Kessavar().CreateVirtualMachineInt(wmi::Services(), host, refused, true));
    // One measurement covers both calls. Together they take less than a single refresh interval,
    // so neither of them entered the wait.
    EXPECT_LT(ui::TickCount() - start, TKessavar::DefinitionRefreshMilliSec);
    EXPECT_TRUE(Virt(Pc)->Machines().empty());
    const auto logged = LogWith(QStringLiteral("CreateVirtualMachine"));
    // Only the refusal is logged under this name; the value that the class lacks leaves no such
    // entry.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].Text.contains(QStringLiteral("32768")));
}

// ---------------------------------------------------------------------------------------------
// Deletions

class MachineDeletion : public MachineOps, public testing::WithParamInterface<const char*> {};

// The host drops the machine at once, the manager's list only some polls later, so the two are
// checked apart. The machine that runs is refused by the host and stays there.
TEST_P(MachineDeletion, DeletesAMachineThatIsOffAndRefusesOneThatRuns) {
    auto host = Host(GetParam(), {Vm(QStringLiteral("old"), MachineState::Off),
                                  Vm(QStringLiteral("busy"), MachineState::Running)});
    // The machine must be in the list first, or its later absence would prove nothing.
    ASSERT_TRUE(MachineNamed(host, QStringLiteral("old")));

    EXPECT_TRUE(Kessavar().DestroyVirtualMachine(IdOf(QStringLiteral("old")), host));
    EXPECT_FALSE(Virt(Pc)->FindMachine(QStringLiteral("old")));
    // The polls drop a vanished machine once no pass has seen it for four seconds.
    EXPECT_TRUE(WaitFor(
        [&] {
            Poll(host);
            return MachineNames(host) == QStringList{QStringLiteral("busy")};
        },
        10000));

    EXPECT_FALSE(Kessavar().DestroyVirtualMachine(IdOf(QStringLiteral("busy")), host));
    EXPECT_TRUE(Virt(Pc)->FindMachine(QStringLiteral("busy")));
    // One entry for two deletions: the refusal is logged, the success is not.
    EXPECT_EQ(LogWith(QStringLiteral("DestroyVirtualMachine")).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Generations, MachineDeletion, testing::Values(kV1, kV2),
                         [](const auto& i) { return std::string(i.param[0] == '6' ? "V1" : "V2"); });

// ---------------------------------------------------------------------------------------------
// Wrapper gates and deadlines

enum class Gate { HostInactive, ManagerInactive, NotConnected };

// A wrapper and the one condition that is not met. The other conditions hold, so a result of false
// is due to that one alone.
struct GateCase {
    const char* Name;
    Op Operation;
    Gate Closed;
};
void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.Name;
}

class MachineWrapperGate : public MachineOps, public testing::WithParamInterface<GateCase> {};

// False by itself could also come from a call that was made and failed. The empty recorder and the
// unchanged machine show that the wrapper stopped before it asked the host.
TEST_P(MachineWrapperGate, ReturnsFalseAndStartsNothing) {
    const GateCase& c = GetParam();
    // A saved machine can be turned off, deleted, or (once running) shut down: any call that got
    // through would change it.
    auto host = Host(kV2, {Vm(QStringLiteral("vm"),
                              c.Operation == Op::Shutdown ? MachineState::Running : MachineState::Saved)});
    switch (c.Closed) {
        case Gate::HostInactive:
            host->Active = false;
            break;
        case Gate::ManagerInactive:
            Kessavar().SetActive(false);
            // Set again after the manager was made inactive, so that the host's own flag is sure
            // to be on and only the manager's closes the gate.
            host->Active = true;
            break;
        case Gate::NotConnected:
            host->Status = ssOffline;
            break;
    }
    // Connecting has made calls of its own; without this the check for no calls could fail for the
    // wrong reason.
    World->GetRecorder().Clear();

    EXPECT_FALSE(Run(c.Operation, host));
    EXPECT_TRUE(World->GetRecorder().Calls().empty());
    EXPECT_EQ(Virt(Pc)->Machines().size(), 1u);
    EXPECT_EQ(SimState(QStringLiteral("vm")),
              c.Operation == Op::Shutdown ? MachineState::Running : MachineState::Saved);
}

// Deletion appears with the missing connection only, because inactivity does not stop it, as the
// next test shows.
INSTANTIATE_TEST_SUITE_P(
    Gates, MachineWrapperGate,
    testing::Values(GateCase{"SetStateHostInactive", Op::SetState, Gate::HostInactive},
                    GateCase{"SetStateManagerInactive", Op::SetState, Gate::ManagerInactive},
                    GateCase{"SetStateNotConnected", Op::SetState, Gate::NotConnected},
                    GateCase{"ShutdownHostInactive", Op::Shutdown, Gate::HostInactive},
                    GateCase{"ShutdownManagerInactive", Op::Shutdown, Gate::ManagerInactive},
                    GateCase{"CreateHostInactive", Op::Create, Gate::HostInactive},
                    GateCase{"CreateManagerInactive", Op::Create, Gate::ManagerInactive},
                    GateCase{"CreateNotConnected", Op::Create, Gate::NotConnected},
                    GateCase{"DestroyNotConnected", Op::Destroy, Gate::NotConnected}),
    [](const auto& i) { return std::string(i.param.Name); });

// Both activity flags are off and only the connection is left, and the machine is still deleted.
TEST_F(MachineOps, DeletionIsGatedByTheConnectionOnlyNotByActivity) {
    auto host = Host(kV1, {Vm(QStringLiteral("vm"), MachineState::Off)});
    host->Active = false;
    Kessavar().SetActive(false);
    EXPECT_TRUE(Kessavar().DestroyVirtualMachine(IdOf(QStringLiteral("vm")), host));
    EXPECT_TRUE(Virt(Pc)->Machines().empty());
}

struct HangCase {
    const char* Name;
    Op Operation;
};
void PrintTo(const HangCase& c, std::ostream* os) {
    *os << c.Name;
}

class MachineWrapperHang : public MachineOps, public testing::WithParamInterface<HangCase> {};

// The host accepts the call and does not answer. The wrapper must come back by itself at its
// deadline, return false and mark the host offline, while the worker it started stays behind in
// the call.
TEST_P(MachineWrapperHang, ReturnsFalseAndTakesTheHostOfflineAtItsDeadline) {
    const HangCase& c = GetParam();
    auto host = Host(kV2, {Vm(QStringLiteral("vm"),
                              c.Operation == Op::Shutdown ? MachineState::Running : MachineState::Off)});
    // The method that each operation ends in on a second-generation host. A hang there lets the
    // steps before it succeed, so the deadline runs out in the call that does the work.
    static const std::map<Op, std::pair<const char*, const char*>> hung = {
        {Op::SetState, {"Msvm_ComputerSystem", "RequestStateChange"}},
        {Op::Shutdown, {"Msvm_ShutdownComponent", "InitiateShutdown"}},
        {Op::Create, {"Msvm_VirtualSystemManagementService", "DefineSystem"}},
        {Op::Destroy, {"Msvm_VirtualSystemManagementService", "DestroySystem"}},
    };
    const auto& [cls, method] = hung.at(c.Operation);
    Pc->GetFaults().SetHang({QString::fromLatin1(cls), QString::fromLatin1(method)});
    const int locator = Kessavar().WMILocatorTimeOutMilliSec;
    // A definition has to allow for its wait for the machine: the full wait, one more refresh and
    // two locator time-outs. The other operations get a single locator time-out.
    const int deadline = c.Operation == Op::Create ? TKessavar::DefinitionWaitMilliSec +
                                                         TKessavar::DefinitionRefreshMilliSec + 2 * locator
                                                   : locator;

    const std::int64_t start = ui::TickCount();
    EXPECT_FALSE(Run(c.Operation, host));
    const std::int64_t took = ui::TickCount() - start;
    EXPECT_EQ(host->Status, ssOffline);
    // The lower bound shows that the wrapper did not give up early, the upper one that it did not
    // stay with the hung call. The second between them is room for a busy machine.
    EXPECT_GE(took, deadline);
    EXPECT_LT(took, deadline + 1000);
    // Exactly one call hangs, so the wrapper did not try again.
    EXPECT_EQ(Pc->GetFaults().Waiting(), 1);
    // The worker still sits in the hung call; letting it go lets the manager join it.
    Pc->GetFaults().Release();
    EXPECT_TRUE(WaitFor([&] { return Kessavar().LiveWorkers() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Hangs, MachineWrapperHang,
                         testing::Values(HangCase{"SetState", Op::SetState},
                                         HangCase{"Shutdown", Op::Shutdown}, HangCase{"Create", Op::Create},
                                         HangCase{"Destroy", Op::Destroy}),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
