// The simulator's own cost: simple queries through the WMI layer against a world of 50 hosts with
// 100 machines each. Reports queries per second; asserts nothing.
#include "hostsim/World.h"
#include "hostsim/virt/Virtualization.h"
#include "platform/wmi/Wmi.h"

#include <benchmark/benchmark.h>

namespace {

// Builds a simulated world, connects once to each host and times WMI queries that each look up one
// machine by name. Installed puts the world in place when the benchmark function is first entered
// and removes it at program exit. World and queries form the names with the same patterns, two
// digits for the host and three for the machine, so both must change together.
constexpr int HostCount = 50;
constexpr int MachinesPerHost = 100;

std::shared_ptr<hostsim::World> BigWorld() {
    auto world = hostsim::World::Create();
    for (int h = 0; h < HostCount; ++h) {
        const QString name = QStringLiteral("HV%1").arg(h, 2, 10, QLatin1Char('0'));
        auto computer = world->AddComputer(name, QStringLiteral("admin"), QStringLiteral("pw"));
        computer->UpdateInfo([](hostsim::ComputerInfo& i) { i.OsVersion = QStringLiteral("10.0.14393"); });
        hostsim::virt::HostSpec spec;
        for (int m = 0; m < MachinesPerHost; ++m) {
            hostsim::virt::MachineSpec vm;
            vm.Name = QStringLiteral("%1-vm%2").arg(name).arg(m, 3, 10, QLatin1Char('0'));
            vm.Generation = 2;
            // Machines 0, 3, 6 and so on are off: 34 of 100, with 66 running.
            vm.State = m % 3 == 0 ? hostsim::virt::MachineState::Off : hostsim::virt::MachineState::Running;
            spec.Machines.push_back(vm);
        }
        hostsim::virt::Install(*computer, spec);
    }
    return world;
}

struct Installed {
    Installed() { hostsim::InstallWorld(BigWorld()); }
    ~Installed() { hostsim::UninstallWorld(); }
};

void SimpleQueries(benchmark::State& state) {
    // Must come before the connections below, which need the world in place.
    static Installed world;
    std::vector<wmi::Services> services;
    for (int h = 0; h < HostCount; ++h) {
        wmi::Locator locator;
        services.push_back(locator.ConnectServer(QStringLiteral("HV%1").arg(h, 2, 10, QLatin1Char('0')),
                                                 QStringLiteral("root\\virtualization\\v2"),
                                                 QStringLiteral("admin"), QStringLiteral("pw")));
    }
    const QString query = QStringLiteral(
        "SELECT Name,ElementName,EnabledState FROM Msvm_ComputerSystem WHERE ElementName = \"HV%1-vm%2\"");
    std::int64_t queries = 0;
    // Only the loop is timed; building the world and connecting stay outside the figure.
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            // The host changes with each query, the machine after a full round of hosts: i = 123
            // asks for HV23-vm002. The 10000 queries meet each of the 5000 machines twice.
            const int h = i % HostCount, m = (i / HostCount) % MachinesPerHost;
            auto set =
                services[h].ExecQuery(query.arg(h, 2, 10, QLatin1Char('0')).arg(m, 3, 10, QLatin1Char('0')));
            benchmark::DoNotOptimize(set.Count());
            ++queries;
        }
    }
    state.counters["queries/s"] =
        benchmark::Counter(static_cast<double>(queries), benchmark::Counter::kIsRate);
}
BENCHMARK(SimpleQueries)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
