// The device pass of the engine: one simulated second-generation host with 200 machines of five
// snapshots each, every machine with two SCSI disks, a DVD drive with media and two network
// adapters on a switch. One pass reads every machine's devices as the selected-machine thread reads
// them (no connection of the caller's, no thread for events); the first pass makes the device
// items, later ones find them. Reports the time per machine spent in our code, outside the
// simulator (the passing thread's own provider calls are timed and taken off), the simulator's
// share and the requests per machine. Asserts nothing.
#include "bench/TimedProvider.h"
#include "hostsim/World.h"
#include "hostsim/virt/Virtualization.h"
#include "manager/TKessavar.h"

#include <benchmark/benchmark.h>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

namespace {

constexpr int MachineCount = 200;
constexpr int SnapshotsPerMachine = 5;

std::shared_ptr<hostsim::World> DeviceWorld() {
    auto world = hostsim::World::Create();
    hostsim::ComputerInfo console;
    console.Name = QStringLiteral("CONSOLE");
    console.Local = true;
    world->AddComputer(console);
    auto computer = world->AddComputer(QStringLiteral("HV1"), QStringLiteral("admin"), QStringLiteral("pw"));
    computer->UpdateInfo([](hostsim::ComputerInfo& i) { i.OsVersion = QStringLiteral("10.0.14393"); });
    hostsim::virt::HostSpec spec;
    spec.Switches.push_back({QString(), QStringLiteral("External"), QStringLiteral("external")});
    for (int m = 0; m < MachineCount; ++m) {
        hostsim::virt::MachineSpec vm;
        vm.Name = QStringLiteral("vm%1").arg(m, 3, 10, QLatin1Char('0'));
        vm.Generation = 2;
        for (int d = 0; d < 2; ++d)
            vm.Config.Disks.push_back(
                hostsim::virt::Disk{QStringLiteral("D:\\VMs\\%1\\disk%2.vhdx").arg(vm.Name).arg(d),
                                    40ull << 30, QStringLiteral("scsi"), 0, d, false});
        vm.Config.Disks.push_back(
            hostsim::virt::Disk{QStringLiteral("D:\\ISO\\setup.iso"), 0, QStringLiteral("scsi"), 0, 2, true});
        for (int a = 0; a < 2; ++a) {
            hostsim::virt::Adapter adapter;
            adapter.Name = QStringLiteral("Network Adapter %1").arg(a);
            adapter.Switch = QStringLiteral("External");
            vm.Config.Adapters.push_back(adapter);
        }
        spec.Machines.push_back(vm);
    }
    auto virt = hostsim::virt::Install(*computer, spec);
    for (int m = 0; m < MachineCount; ++m) {
        const QString name = QStringLiteral("vm%1").arg(m, 3, 10, QLatin1Char('0'));
        QString parent;
        for (int s = 0; s < SnapshotsPerMachine; ++s)
            parent = virt->AddSnapshot(name, QStringLiteral("snapshot %1").arg(s), parent);
    }
    world->GetRecorder().SetEnabled(false);
    return world;
}

struct Setup {
    QTemporaryDir Folder;
    std::shared_ptr<hostsim::World> World;
    std::shared_ptr<bench::TimedProvider> Provider;
    std::unique_ptr<TKessavar> Manager;
    std::shared_ptr<THyperVServerItem> Host;
    QStringList Machines;

    Setup() {
        TKessavar::SetLogFolder(Folder.path());
        World = hostsim::InstallWorld(DeviceWorld());
        Provider = std::make_shared<bench::TimedProvider>(World);
        wmi::RegisterProvider(Provider);
        Manager = std::make_unique<TKessavar>(nullptr, QStringList{QStringLiteral("bench")});
        {
            std::scoped_lock lock(Manager->ModelLock);
            Host = Manager->HyperVServerCollection.Add(false);
            Host->ServerNameOrIP = QStringLiteral("HV1");
            Host->UserName = QStringLiteral("admin");
            Host->Password = QStringLiteral("pw");
        }
        Host->ConnectInt();
        std::scoped_lock lock(Manager->ModelLock);
        for (int i = 0; i < Host->VMList.Count(); ++i) Machines << Host->VMList.Items(i)->Name;
    }
    ~Setup() {
        Host.reset();
        Manager.reset();
        wmi::UnregisterProvider(Provider);
        hostsim::UninstallWorld();
    }
    // One pass over every machine on a thread of its own, as the selected-machine thread reads (the
    // UI thread would serve its events meanwhile). Returns the time that thread spent inside the
    // simulator, in nanoseconds, and counts its requests.
    std::int64_t PassAll(std::size_t& requests, int& read) {
        std::int64_t simulatorNs = 0;
        std::vector<hostsim::Record> records;
        std::thread reader([&] {
            bench::TimedProvider::CollectThisThread(&records);
            const std::int64_t before = bench::TimedProvider::ThisThread().WallNs;
            for (const QString& name : Machines)
                if (Manager->GetVirtualMachineRecourcesInt(wmi::Services(), name, Host, nullptr)) ++read;
            simulatorNs = bench::TimedProvider::ThisThread().WallNs - before;
            bench::TimedProvider::CollectThisThread(nullptr);
        });
        reader.join();
        requests = records.size();
        return simulatorNs;
    }
};

Setup& World() {
    static Setup setup;
    return setup;
}

void Pass(benchmark::State& state) {
    Setup& s = World();
    for (auto _ : state) {
        std::size_t requests = 0;
        int read = 0;
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t simulatorNs = s.PassAll(requests, read);
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        const double machines = std::max<qsizetype>(1, s.Machines.size());
        state.counters["machines"] = machines;
        state.counters["machines_read"] = read;
        state.counters["snapshots_per_machine"] = SnapshotsPerMachine;
        state.counters["ours_us_per_machine"] = double(ns - simulatorNs) / 1000.0 / machines;
        state.counters["sim_us_per_machine"] = double(simulatorNs) / 1000.0 / machines;
        state.counters["requests_per_machine"] = double(requests) / machines;
    }
}
// The first pass makes every device item; the repeated ones find them and sweep nothing.
BENCHMARK(Pass)->Name("FirstDevicePass")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Pass)->Name("RepeatDevicePass")->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
