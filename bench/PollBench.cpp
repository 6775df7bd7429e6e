// The machine poll of the engine: 50 simulated hosts with 100 machines each, each host polled once
// as its host thread polls it (section "3" with the standard codes). Reports the time per machine
// spent in our code, outside the simulator (the polling thread's own provider calls are timed and
// taken off; the host threads' calls meanwhile are theirs), and the heap that each machine item
// holds once the poll is done. Asserts nothing.
#include "bench/TimedProvider.h"
#include "hostsim/World.h"
#include "hostsim/virt/Virtualization.h"
#include "manager/TKessavar.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

namespace {

constexpr int HostCount = 50;
constexpr int MachinesPerHost = 100;

QString HostName(int h) {
    return QStringLiteral("HV%1").arg(h, 2, 10, QLatin1Char('0'));
}

std::shared_ptr<hostsim::World> BigWorld() {
    auto world = hostsim::World::Create();
    hostsim::ComputerInfo console;
    console.Name = QStringLiteral("CONSOLE");
    console.Local = true;
    world->AddComputer(console);
    for (int h = 0; h < HostCount; ++h) {
        auto computer = world->AddComputer(HostName(h), QStringLiteral("admin"), QStringLiteral("pw"));
        computer->UpdateInfo([](hostsim::ComputerInfo& i) { i.OsVersion = QStringLiteral("10.0.14393"); });
        hostsim::virt::HostSpec spec;
        for (int m = 0; m < MachinesPerHost; ++m) {
            hostsim::virt::MachineSpec vm;
            vm.Name = QStringLiteral("%1-vm%2").arg(HostName(h)).arg(m, 3, 10, QLatin1Char('0'));
            vm.Generation = 2;
            vm.State = m % 3 == 0 ? hostsim::virt::MachineState::Off : hostsim::virt::MachineState::Running;
            vm.GuestOs = QStringLiteral("Windows Server 2016 Standard");
            spec.Machines.push_back(vm);
        }
        hostsim::virt::Install(*computer, spec);
    }
    world->GetRecorder().SetEnabled(false);
    return world;
}

std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

struct Setup {
    QTemporaryDir Folder;
    std::shared_ptr<hostsim::World> World;
    std::shared_ptr<bench::TimedProvider> Provider;
    std::unique_ptr<TKessavar> Manager;
    std::vector<std::shared_ptr<THyperVServerItem>> Hosts;

    Setup() {
        TKessavar::SetLogFolder(Folder.path());
        World = hostsim::InstallWorld(BigWorld());
        Provider = std::make_shared<bench::TimedProvider>(World);
        wmi::RegisterProvider(Provider);
        Manager = std::make_unique<TKessavar>(nullptr, QStringList{QStringLiteral("bench")});
        for (int h = 0; h < HostCount; ++h) {
            std::scoped_lock lock(Manager->ModelLock);
            auto host = Manager->HyperVServerCollection.Add(false);
            host->ServerNameOrIP = HostName(h);
            host->UserName = QStringLiteral("admin");
            host->Password = QStringLiteral("pw");
            Hosts.push_back(host);
        }
        // Connected without their machines: the poll below makes every item.
        for (const auto& host : Hosts) {
            host->ConnectInt();
            Manager->ClearMachines(host);
        }
    }
    ~Setup() {
        Hosts.clear();
        Manager.reset();
        wmi::UnregisterProvider(Provider);
        hostsim::UninstallWorld();
    }
    // On a thread of its own, as the host threads poll (the UI thread would serve its events per row).
    // Returns the time that thread spent inside the simulator, in nanoseconds.
    std::int64_t PollAll() {
        std::int64_t simulatorNs = 0;
        std::thread poller([this, &simulatorNs] {
            const std::int64_t before = bench::TimedProvider::ThisThread().WallNs;
            for (const auto& host : Hosts)
                Manager->GetVMSummaryInformationInt(Manager->GetWMIService(host), QString(), host,
                                                    QStringLiteral("3"), TKessavar::StandardReqInfo(),
                                                    nullptr, nullptr);
            simulatorNs = bench::TimedProvider::ThisThread().WallNs - before;
        });
        poller.join();
        return simulatorNs;
    }
};

Setup& World() {
    static Setup setup;
    return setup;
}

void Report(benchmark::State& state, std::int64_t totalNs, std::int64_t simNs) {
    const double machines = double(HostCount) * MachinesPerHost;
    state.counters["machines"] = machines;
    state.counters["ours_us_per_machine"] = double(totalNs - simNs) / 1000.0 / machines;
    state.counters["sim_us_per_machine"] = double(simNs) / 1000.0 / machines;
}

// The first poll of every host: it makes the 5000 machine items.
void FirstPoll(benchmark::State& state) {
    Setup& s = World();
    for (auto _ : state) {
        s.Manager->ClearMachines(nullptr);
        malloc_trim(0);
        const std::size_t heapBefore = HeapInUse();
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t simulatorNs = s.PollAll();
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        const std::size_t heapAfter = HeapInUse();
        Report(state, ns, simulatorNs);
        state.counters["items"] = s.Manager->VirtualMachineCollection.Count();
        state.counters["bytes_per_item"] = double(heapAfter > heapBefore ? heapAfter - heapBefore : 0) /
                                           std::max(1, s.Manager->VirtualMachineCollection.Count());
    }
}
BENCHMARK(FirstPoll)->Unit(benchmark::kMillisecond)->Iterations(1);

// A poll of hosts whose machines the model already holds: the host thread's every cycle.
void RepeatPoll(benchmark::State& state) {
    Setup& s = World();
    if (s.Manager->VirtualMachineCollection.Count() == 0) s.PollAll();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t simulatorNs = s.PollAll();
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        Report(state, ns, simulatorNs);
    }
}
BENCHMARK(RepeatPoll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
