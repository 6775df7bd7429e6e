// The host, selected-machine and worker threads against simulated hosts: what each polls and how
// often, the events they raise on the UI thread, reconnects, wrappers with deadlines, and the
// destruction of hosts and managers while threads are busy.
#include "EngineTest.h"

#include "hostsim/virt/Thumbnail.h"

using namespace enginetest;

namespace {

struct Stamped {
    QString Kind;
    QString Host;
    std::int64_t Tick = 0;
};

std::vector<std::int64_t> Ticks(const std::vector<hostsim::Record>& records, const QString& computer,
                                const QString& text) {
    std::vector<std::int64_t> ticks;
    for (const auto& r : records)
        if (r.Computer.compare(computer, Qt::CaseInsensitive) == 0 &&
            r.Text.contains(text, Qt::CaseInsensitive))
            ticks.push_back(r.Tick);
    return ticks;
}

// Every gap between consecutive ticks is at least ms, from the second read on: the first read after
// a connection runs at once and the second comes at the host's phase, sooner than an interval.
::testing::AssertionResult Spaced(const std::vector<std::int64_t>& ticks, std::int64_t ms) {
    for (std::size_t i = 2; i < ticks.size(); ++i)
        if (ticks[i] - ticks[i - 1] < ms)
            return ::testing::AssertionFailure()
                   << "gap " << (ticks[i] - ticks[i - 1]) << " ms < " << ms << " ms at " << i;
    return ::testing::AssertionSuccess();
}

}  // namespace

class Threads : public EngineTest {
protected:
    bool QuietThreads() const override { return false; }
    double ClockScale() const override { return 10; }
    void Record(TKessavar& m) {
        m.OnMachinesUpdated = [this](const auto& h) { Add("machines", h->ServerNameOrIP); };
        m.OnServerPerfDataUpdated = [this](const auto& h) { Add("perf", h->ServerNameOrIP); };
        m.OnSelectedMachineUpdated = [this](const auto& vm) { Add("selected", vm->ElementName); };
        m.OnMachineBitMapUpdated = [this](const auto& vm) { Add("bitmap", vm->ElementName); };
        m.OnJobComplete = [this](const auto& h, const auto&) { Add("job", h->ServerNameOrIP); };
    }
    void Add(const QString& kind, const QString& who) {
        if (!ui::IsUiThread()) OffUiThread = true;
        Events.push_back({kind, who, ui::TickCount()});
    }
    std::vector<Stamped> Of(const QString& kind, const QString& who = {}) const {
        std::vector<Stamped> out;
        for (const auto& e : Events)
            if (e.Kind == kind && (who.isEmpty() || e.Host == who)) out.push_back(e);
        return out;
    }
    std::vector<std::int64_t> TicksOf(const QString& kind, const QString& who = {}) const {
        std::vector<std::int64_t> t;
        for (const auto& e : Of(kind, who)) t.push_back(e.Tick);
        return t;
    }
    std::vector<Stamped> Events;
    bool OffUiThread = false;
};

TEST_F(Threads, TheHostThreadPollsEachPartAtItsIntervalAndRaisesItsEventsOnTheUiThread) {
    auto pc = AddHost("HV1", "10.0.14393", {Vm("web")});
    auto& m = Kessavar();
    m.PollJobsMilliSec = 1000;
    m.PollServerPerfDataMilliSec = 1500;
    m.PollMachinesMilliSec = 1500;  // the same as the performance poll: the two alternate
    m.PollServerDisksActive = true;
    m.PollServerDisksMilliSec = 2500;
    m.ReconnectMilliSec = 2000;
    auto host = Connected("HV1");
    Record(m);
    m.PollServerPerfData = true;
    m.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return Of("machines").size() >= 6 && Of("perf").size() >= 6; }, 120000))
        << Of("machines").size() << " " << Of("perf").size() << " " << host->Active << " "
        << int(host->Status.load()) << " " << LogWith("ServerThread").size()
        << (LogWith("ServerThread").empty() ? QString() : LogWith("ServerThread")[0].Text).toStdString();

    const auto records = World->GetRecorder().All();
    EXPECT_GE(Ticks(records, "HV1", "FROM Msvm_ConcreteJob").size(), 4u);
    EXPECT_TRUE(Spaced(Ticks(records, "HV1", "FROM Msvm_ConcreteJob"), 1000));
    EXPECT_GE(Ticks(records, "HV1", "FROM Win32_DiskDrive").size(), 2u);
    EXPECT_TRUE(Spaced(Ticks(records, "HV1", "FROM Win32_DiskDrive"), 2500));
    EXPECT_TRUE(Spaced(Ticks(records, "HV1", "Win32_PerfFormattedData_PerfOS_Memory"), 1500));
    const auto pings = Ticks(records, "CONSOLE", "win32_pingStatus");
    EXPECT_GE(pings.size(), 3u);  // the connection's own and the thread's
    EXPECT_EQ(Ticks(records, "HV1", "FROM Win32_Processor").size(), 1u);  // once per host item
    EXPECT_EQ(host->NrOfLogicalProcessors, 32);
    {
        std::scoped_lock lock(m.ModelLock);
        EXPECT_GT(host->ServerLogicalDisksCollection.Count(), 0);
    }
    EXPECT_FALSE(OffUiThread);

    // Within one cycle the performance poll comes before the machine poll. (Their phases after the
    // connection differ by the connection's own read, so few cycles have both.)
    std::vector<Stamped> both;
    for (const auto& e : Events)
        if (e.Kind == "perf" || e.Kind == "machines") both.push_back(e);
    for (std::size_t i = 1; i < both.size(); ++i) {
        if (both[i].Kind != both[i - 1].Kind && both[i].Tick - both[i - 1].Tick < 100) {
            EXPECT_EQ(both[i - 1].Kind, "perf") << "at " << both[i].Tick;
        }
    }
}

// Hosts connected together do not poll in step: each host thread's phase moves its reads after the
// first within the interval.
TEST_F(Threads, HostsConnectedTogetherPollAtTheirOwnPhases) {
    // A slower clock than the fixture's: on a loaded machine a read's own time, multiplied by the
    // scale, would otherwise blur the phases this test measures.
    ui::ScopedClockScale slower(4);
    auto& m = Kessavar();
    m.PollMachinesMilliSec = 4000;
    const QStringList names{"HV1", "HV2", "HV3", "HV4"};
    for (const QString& name : names) AddHost(name, "10.0.14393", {Vm("web")});
    for (const QString& name : names) Connected(name);
    m.SetActive(true);
    // The connection's read, the thread's first at once, then two at the host's phase and interval.
    auto calls = [&](const QString& name) {
        std::vector<std::int64_t> ticks;
        for (const auto& r : World->GetRecorder().Calls())
            if (r.Method == QLatin1String("GetSummaryInformation") && r.Computer == name)
                ticks.push_back(r.Tick);
        return ticks;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            return std::all_of(names.begin(), names.end(),
                               [&](const QString& n) { return calls(n).size() >= 4; });
        },
        120000));
    std::vector<std::int64_t> fourth;
    for (const QString& name : names) fourth.push_back(calls(name)[3]);
    const auto [first, last] = std::minmax_element(fourth.begin(), fourth.end());
    EXPECT_GT(*last - *first, m.PollMachinesMilliSec / 4) << "all within a quarter of the interval";
}

// A host thread sleeps until its next step is due; a reset of its polls wakes it at once. The clock
// is held almost still, so only the wake-up can bring the poll within the test's time.
TEST_F(Threads, AResetOfThePollsWakesTheSleepingHostThread) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    auto& m = Kessavar();
    auto host = Connected("HV1");
    Record(m);
    m.SetActive(true);
    auto polls = [&] {
        int n = 0;
        for (const auto& r : World->GetRecorder().Calls())
            if (r.Method == QLatin1String("GetSummaryInformation") && r.Computer == "HV1") ++n;
        return n;
    };
    // The thread's first whole cycle has ended (its first reads wait on the clock): its machine
    // poll, the last step, has raised its event.
    ASSERT_TRUE(WaitFor([&] { return !Of("machines").empty(); }));

    ui::ScopedClockScale still(1e-6);
    ui::SleepProcessing(0);
    const int before = polls();
    host->ResetPolls();
    bool polled = false;
    for (int i = 0; i < 1000 && !polled; ++i) {  // real time: the clock hardly moves
        ui::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        polled = polls() > before;
    }
    EXPECT_TRUE(polled);
}

TEST_F(Threads, AHostNamedDotIsNeverPinged) {
    auto pc = World->ComputerNamed("CONSOLE");
    hostsim::virt::HostSpec spec;
    spec.Machines = {Vm("web")};
    hostsim::virt::Install(*pc, spec);
    auto& m = Kessavar();
    m.PollJobsMilliSec = 500;
    m.ReconnectMilliSec = 1000;
    // The local computer takes no credentials: its host item has none.
    auto host = AddServer(".", QString(), QString());
    ASSERT_EQ(host->ConnectInt(), ssConnected) << host->ConnectError.toStdString();
    World->GetRecorder().Clear();
    ASSERT_TRUE(WaitFor(
        [&] { return Ticks(World->GetRecorder().All(), "CONSOLE", "FROM Msvm_ConcreteJob").size() >= 4; }));
    EXPECT_TRUE(Ticks(World->GetRecorder().All(), "CONSOLE", "win32_pingStatus").empty());
}

TEST_F(Threads, AHostThatStopsAnsweringPingsGoesOfflineAndInactiveAndIsNotReconnected) {
    auto pc = AddHost("HV1", "6.3.9600", {Vm("web")});
    auto& m = Kessavar();
    m.ReconnectMilliSec = 1000;
    Record(m);
    auto host = Connected("HV1");
    pc->SetReachable(false);
    const std::int64_t lost = ui::TickCount();
    ASSERT_TRUE(WaitFor([&] { return host->Status == ssOffline && !host->Active; }));
    EXPECT_LE(ui::TickCount() - lost, 1000 + 3000);  // within an interval of the last ping, and a cycle
    ASSERT_TRUE(WaitFor([&] { return !Of("perf").empty(); }));
    pc->SetReachable(true);
    World->GetRecorder().Clear();
    ui::SleepProcessing(5000);
    for (const auto& r : World->GetRecorder().Connections()) EXPECT_NE(r.Computer, "HV1");
    EXPECT_EQ(host->Status, ssOffline);
}

TEST_F(Threads, AWrapperPastItsDeadlineMarksTheHostOfflineAndTheThreadTriesAtMostSixReconnects) {
    auto pc = AddHost("HV1", "10.0.14393", {Vm("web")});
    auto& m = Kessavar({"orrin", "Debug=1"});  // warnings recorded
    m.PollMachinesActive = false;
    m.ReconnectMilliSec = 1000;
    m.SetActive(true);
    auto host = Connected("HV1");
    const QString web = MachineNamed(host, "web")->Name;
    pc->GetFaults().SetHang({"Msvm_VirtualSystemManagementService", "GetSummaryInformation"});

    const std::int64_t start = ui::TickCount();
    EXPECT_FALSE(m.GetVMSummaryInformation(web, host, "3", TKessavar::StandardReqInfo(), 500));
    EXPECT_LT(ui::TickCount() - start, 500 + 3000);  // the caller is not held by the hanging host
    EXPECT_EQ(host->Status, ssOffline);
    EXPECT_TRUE(host->Active);
    const auto warnings = LogWith("GetVirtualMachines VM Summary Information");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Text, "Connection timed out (500), Settting as offline");
    EXPECT_EQ(m.LiveWorkers(), 1);

    // Every attempt's report finds the host marked offline again, as a window's timed-out call would.
    Record(m);
    m.OnMachinesUpdated = [&](const auto&) { host->Status = ssOffline; };
    ASSERT_TRUE(WaitFor([&] { return Of("perf").size() >= 6; }));
    ui::SleepProcessing(4000);
    EXPECT_EQ(Of("perf").size(), 6u);
    EXPECT_TRUE(Spaced(TicksOf("perf"), 1000));
    EXPECT_TRUE(host->Active);
    pc->GetFaults().Release();
    EXPECT_TRUE(WaitFor([&] { return m.LiveWorkers() == 0; }));
}

TEST_F(Threads, TheSelectedMachineIsPolledEveryTwoSecondsWithItsThumbnailSizeAlsoWhileTheManagerIsInactive) {
    AddHost("HV1", "10.0.14393", {Vm("web"), Vm("db")});
    auto& m = Kessavar();
    m.ImageSize = 2;
    Record(m);
    auto host = Connected("HV1");
    ASSERT_FALSE(m.Active());
    auto web = MachineNamed(host, "web");
    m.SelectMachine(web);
    ASSERT_TRUE(WaitFor([&] { return Of("selected").size() >= 3; }));
    for (const auto& e : Of("selected")) EXPECT_EQ(e.Host, "web");
    EXPECT_TRUE(Spaced(TicksOf("selected"), 2000));
    EXPECT_FALSE(Of("bitmap", "web").empty());
    std::scoped_lock lock(m.ModelLock);
    EXPECT_EQ(web->FThumb.Width(), 320);
    EXPECT_EQ(web->FThumb.Height(), 240);
}

TEST_F(Threads, ASelectedMachineWhosePollFailsIsDeselected) {
    auto pc = AddHost("HV1", "10.0.14393", {Vm("web")});
    auto& m = Kessavar();
    auto host = Connected("HV1");
    m.SelectMachine(MachineNamed(host, "web"));
    pc->GetFaults().SetError({"Msvm_ComputerSystem", ""}, wmi::codes::Failed);
    EXPECT_TRUE(WaitFor([&] { return m.CurrentMachine() == nullptr; }));
}

TEST_F(Threads, ReaderWrappersWaitForTheirWorkerAndDoNothingForAnInactiveHostOrManager) {
    auto pc = AddHost("HV1", "10.0.14393", {Vm("web")});
    auto& m = Kessavar();
    auto host = Connected("HV1");
    auto web = MachineNamed(host, "web");
    const QString id = web->Name;
    TThumbnail picture;

    // The manager inactive, then the host: nothing is asked of the host.
    m.PollJobsActive = false;
    World->GetRecorder().Clear();
    EXPECT_FALSE(m.GetVirtualSystemThumbnailImage(host, id, picture, 80, 60, 5000));
    m.SetActive(true);
    host->Active = false;
    EXPECT_FALSE(m.GetVirtualMachineMemory(id, host, 5000));
    for (const auto& r : World->GetRecorder().All()) EXPECT_NE(r.Computer, "HV1") << r.Text.toStdString();
    host->Active = true;

    EXPECT_TRUE(m.GetVirtualMachineMemory(id, host, 5000));
    m.GetVirtualSystemThumbnailImage(host, id, picture, 80, 60, 5000);
    EXPECT_EQ(picture.Width(), 80);
    EXPECT_EQ(picture.Bits(), hostsim::virt::DrawThumbnail("web", "Running", 80, 60));

    // A wait of 0 returns at once; the worker still reads and stores.
    Virt(pc)->SetState("web", hostsim::virt::MachineState::Off);
    EXPECT_FALSE(m.GetVMSummaryInformation(id, host, "0,1,2,3", TKessavar::StandardReqInfo(), 0));
    EXPECT_TRUE(WaitFor([&] {
        std::scoped_lock lock(m.ModelLock);
        return web->EnabledState == 3;
    }));
}

TEST_F(Threads, TwentyHostsKeepPollingWhileOneHangsAndTheManagerGoesWithinASecond) {
    auto& m = Kessavar();
    m.PollMachinesMilliSec = 1000;
    m.SetActive(true);
    std::vector<std::shared_ptr<THyperVServerItem>> hosts;
    for (int i = 1; i <= 20; ++i) {
        AddHost(QStringLiteral("HV%1").arg(i), "10.0.14393", {Vm("web")});
        hosts.push_back(Connected(QStringLiteral("HV%1").arg(i)));
    }
    World->GetRecorder().SetEnabled(false);
    auto hanging = World->ComputerNamed("HV7");
    hanging->GetFaults().SetHang();
    Record(m);
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int i = 1; i <= 20; ++i)
                if (i != 7 && Of("machines", QStringLiteral("HV%1").arg(i)).size() < 3) return false;
            return true;
        },
        120000));
    EXPECT_LE(Of("machines", "HV7").size(), 1u);
    // A worker nobody waits for hangs there too, beside the host's own thread.
    m.StartWorker(hosts[6], QStringLiteral("GetVirtualMachines"));
    ASSERT_TRUE(hanging->GetFaults().WaitForWaiting(2, 60000));

    // The UI thread waits for the hanging host no longer than the wrapper's deadline.
    const std::int64_t start = ui::TickCount();
    EXPECT_FALSE(m.GetVirtualMachines(hosts[6], 1000, QString(), false));
    EXPECT_LT(ui::TickCount() - start, 1000 + 3000);

    // The manager goes while the host still hangs: its threads inside the hanging calls are left
    // behind, the others are joined, and every host it no longer shares is freed.
    std::weak_ptr<THyperVServerItem> gone = hosts[0];
    std::weak_ptr<THyperVServerItem> stuck = hosts[6];
    hosts.clear();
    {
        // Measured at the programs' own scale: the bound is then a second of real time, of which
        // joining twenty threads and freeing their hosts needs only a little on a busy machine.
        ui::ScopedClockScale real(1);
        const std::int64_t before = ui::TickCount();
        Manager.reset();
        EXPECT_LT(ui::TickCount() - before, 1000);
    }
    EXPECT_TRUE(gone.expired());
    EXPECT_GE(wmi::ThreadsLeftBehind(), 2);
    EXPECT_FALSE(stuck.expired());  // its own thread holds it inside the call

    // Once the host answers, the threads left behind unwind without touching the freed manager
    // (the sanitizer builds check that) and let their host go.
    hanging->GetFaults().Release();
    EXPECT_TRUE(WaitFor([&] { return wmi::ThreadsLeftBehind() == 0 && stuck.expired(); }, 60000));
}

TEST_F(Threads, AManagerWhoseThreadsWaitInHandOversIsDestroyedWithoutCallingItsHandlers) {
    AddHost("HV1", "10.0.14393", {Vm("web")});
    AddHost("HV2", "6.1.7601", {Vm("db")});
    auto& m = Kessavar();
    m.PollMachinesMilliSec = 200;
    m.PollServerPerfData = true;
    m.PollServerPerfDataMilliSec = 200;
    m.SetActive(true);
    auto h1 = Connected("HV1");
    auto h2 = Connected("HV2");
    m.SelectMachine(MachineNamed(h1, "web"));
    bool destroying = false;
    int late = 0;
    m.OnMachinesUpdated = [&](const auto&) { late += destroying; };
    m.OnServerPerfDataUpdated = m.OnMachinesUpdated;
    // Nobody serves until a thread is blocked in its hand-over.
    const std::int64_t deadline = ui::TickCount() + 120000;
    while (ui::PendingHandOvers() == 0 && ui::TickCount() < deadline) ui::WaitForHandOvers(50);
    ASSERT_GT(ui::PendingHandOvers(), 0u);
    destroying = true;
    Manager.reset();
    EXPECT_EQ(late, 0);
}

// A host item released while its thread is busy with it: on the UI thread while the thread waits
// in a hand-over, and on the thread itself when the thread holds the last reference inside a host
// call. Either way the thread ends and the host's machines leave the model with it.
TEST_F(Threads, AHostReleasedWhileItsThreadIsBusyGoesCleanly) {
    auto& m = Kessavar();
    m.PollMachinesMilliSec = 200;
    m.PollJobsMilliSec = 200;
    m.SetActive(true);
    auto release = [&](std::shared_ptr<THyperVServerItem>& h) {
        std::shared_ptr<THyperVServerItem> taken;
        {
            std::scoped_lock lock(m.ModelLock);
            taken = m.HyperVServerCollection.Extract(m.HyperVServerCollection.IndexOf(h));
        }
        std::weak_ptr<THyperVServerItem> weak = h;
        h.reset();
        taken.reset();
        return weak;
    };
    // The host's thread has ended and every machine of the host has left the model.
    auto gone = [&](const std::shared_ptr<TThreadControl>& thread, const QString& machine) {
        return WaitFor([&] {
            if (!thread->Done) return false;
            std::scoped_lock lock(m.ModelLock);
            for (int i = 0; i < m.VirtualMachineCollection.Count(); ++i)
                if (m.VirtualMachineCollection.Items(i)->ElementName == machine) return false;
            return true;
        });
    };

    AddHost("HV1", "10.0.14393", {Vm("web")});
    auto h1 = Connected("HV1");
    const auto thread1 = h1->UpdateThread->Control();
    // Nobody serves until the host's thread waits in a hand-over, holding its host.
    const std::int64_t deadline = ui::TickCount() + 120000;
    while (ui::PendingHandOvers() == 0 && ui::TickCount() < deadline) ui::WaitForHandOvers(50);
    ASSERT_GT(ui::PendingHandOvers(), 0u);
    auto first = release(h1);
    EXPECT_FALSE(first.expired());  // the waiting thread releases it last
    EXPECT_TRUE(gone(thread1, "web"));
    EXPECT_TRUE(first.expired());

    auto pc2 = AddHost("HV2", "10.0.14393", {Vm("db")});
    auto h2 = Connected("HV2");
    const auto thread2 = h2->UpdateThread->Control();
    pc2->GetFaults().SetHang({"Msvm_ConcreteJob", ""});
    // Its thread is inside the job poll; the wait serves, since the thread may hand over first.
    ASSERT_TRUE(WaitFor([&] { return pc2->GetFaults().Waiting() >= 1; }));
    auto second = release(h2);
    EXPECT_FALSE(second.expired());  // the thread inside the call holds the last reference
    pc2->GetFaults().Release();
    EXPECT_TRUE(gone(thread2, "db"));
    EXPECT_TRUE(second.expired());
    std::scoped_lock lock(m.ModelLock);
    EXPECT_EQ(m.VirtualMachineCollection.Count(), 0);
}
