// The cluster passes of the engine: a simulated cluster of 16 nodes with 400 clustered machines
// (25 running machines per node, each with its group and "Virtual Machine" resource), once of
// 2016 hosts (the resource list) and once of 2008 R2 hosts (the registry hive). Each pass runs on
// a thread of its own, as the cluster thread runs it: the member pass without connecting, the
// resource pass (the first one making the resource items and reading each machine's id, repeated
// ones finding them) and the state refresh, with every member connected beforehand so that every
// resource links its machine. Reports the time per resource spent in our code, outside the
// simulator (the passing thread's own provider calls are timed and taken off), the simulator's
// share and the requests per pass. Asserts nothing.
#include "bench/TimedProvider.h"
#include "hostsim/Cluster.h"
#include "hostsim/World.h"
#include "hostsim/virt/Virtualization.h"
#include "manager/TKessavar.h"

#include "platform/ui/Wait.h"

#include <benchmark/benchmark.h>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <thread>

namespace {

constexpr int NodeCount = 16;
constexpr int MachinesPerNode = 25;

const char* const ClusterNames[] = {"CL2016", "CL2008"};
const char* const OsVersions[] = {"10.0.14393", "6.1.7601"};

void AddCluster(hostsim::World& world, int kind) {
    hostsim::ClusterData d;
    d.Name = QString::fromLatin1(ClusterNames[kind]);
    d.Domain = QStringLiteral("corp.test");
    for (int n = 0; n < NodeCount; ++n) {
        const QString node = QStringLiteral("%1N%2").arg(d.Name).arg(n + 1, 2, 10, QLatin1Char('0'));
        hostsim::ComputerInfo info;
        info.Name = node;
        info.Domain = d.Domain;
        info.OsVersion = QString::fromLatin1(OsVersions[kind]);
        hostsim::NetworkAdapter a;
        a.Index = 1;
        a.IPAddress = {QStringLiteral("10.%1.0.%2").arg(kind + 1).arg(n + 10)};
        a.DNSDomain = d.Domain;
        a.DNSDomainSuffixSearchOrder = QStringList{d.Domain};
        info.Adapters.push_back(a);
        auto computer = world.AddComputer(info);
        computer->AddAccount(QStringLiteral("admin"), QStringLiteral("pw"));
        computer->GetRegistry().Seed(QStringLiteral("HKLM\\SOFTWARE\\Corvantis\\Orlesk"),
                                     QStringLiteral("PSOptimized"), hostsim::reg::REG_SZ,
                                     QStringLiteral("1"));
        hostsim::virt::HostSpec spec;
        for (int m = 0; m < MachinesPerNode; ++m) {
            hostsim::virt::MachineSpec vm;
            vm.Name = QStringLiteral("%1-vm%2").arg(node).arg(m, 2, 10, QLatin1Char('0'));
            vm.State = hostsim::virt::MachineState::Running;
            vm.Config.MemoryMB = 2048;
            vm.Config.Processors = 2;
            spec.Machines.push_back(vm);
            hostsim::ClusterGroup g;
            g.Name = vm.Name;
            g.OwnerNode = node;
            g.GroupType = 111;
            d.Groups.push_back(g);
            hostsim::ClusterResource r;
            r.Name = QStringLiteral("Virtual Machine ") + vm.Name;
            r.Type = QStringLiteral("Virtual Machine");
            r.OwnerGroup = vm.Name;
            r.OwnerNode = node;
            d.Resources.push_back(r);
        }
        hostsim::virt::Install(*computer, spec)->SetTransitionMs(0);
        d.Nodes << node;
    }
    world.AddCluster(d);
}

std::shared_ptr<hostsim::World> ClusterWorld() {
    auto world = hostsim::World::Create();
    hostsim::ComputerInfo console;
    console.Name = QStringLiteral("CONSOLE");
    console.Local = true;
    world->AddComputer(console);
    AddCluster(*world, 0);
    AddCluster(*world, 1);
    world->GetRecorder().SetEnabled(false);
    return world;
}

struct Setup {
    QTemporaryDir Folder;
    std::shared_ptr<hostsim::World> World;
    std::shared_ptr<bench::TimedProvider> Provider;
    std::unique_ptr<TKessavar> Manager;
    std::shared_ptr<THyperVClusterItem> Clusters[2];

    Setup() {
        TKessavar::SetLogFolder(Folder.path());
        World = hostsim::InstallWorld(ClusterWorld());
        Provider = std::make_shared<bench::TimedProvider>(World);
        wmi::RegisterProvider(Provider);
        Manager = std::make_unique<TKessavar>(nullptr, QStringList{QStringLiteral("bench")});
        Manager->PollJobsActive = false;
        Manager->PollFocusedMachineActive = false;
        for (int kind = 0; kind < 2; ++kind) {
            {
                std::scoped_lock lock(Manager->ModelLock);
                auto c = Manager->HyperVClusterCollection.Add();
                c->ClusterNameOrIP = QString::fromLatin1(ClusterNames[kind]);
                c->UserName = QStringLiteral("admin");
                c->Password = QStringLiteral("pw");
                Clusters[kind] = c;
            }
            OffTheUiThread([&] { Clusters[kind]->ConnectInt(); });
            std::vector<std::shared_ptr<THyperVServerItem>> members;
            {
                std::scoped_lock lock(Manager->ModelLock);
                for (int i = 0; i < Clusters[kind]->ServerList.Count(); ++i)
                    members.push_back(Clusters[kind]->ServerList.Items(i));
            }
            OffTheUiThread([&] {
                for (const auto& host : members) host->ConnectInt();
            });
        }
    }
    ~Setup() {
        for (auto& c : Clusters) c.reset();
        Manager.reset();
        wmi::UnregisterProvider(Provider);
        hostsim::UninstallWorld();
    }
    // The UI thread serves the hand-overs meanwhile (a member's connection raises its machines).
    static void OffTheUiThread(const std::function<void()>& fn) {
        std::thread t(fn);
        ui::JoinServing(t, ui::WaitMode::ProcessAll);
    }
    // One pass on a thread of its own; the time that thread spent inside the simulator, in
    // nanoseconds, and its requests.
    std::int64_t Run(const std::function<void()>& pass, std::size_t& requests) {
        std::int64_t simulatorNs = 0;
        std::vector<hostsim::Record> records;
        OffTheUiThread([&] {
            bench::TimedProvider::CollectThisThread(&records);
            const std::int64_t before = bench::TimedProvider::ThisThread().WallNs;
            pass();
            simulatorNs = bench::TimedProvider::ThisThread().WallNs - before;
            bench::TimedProvider::CollectThisThread(nullptr);
        });
        requests = records.size();
        return simulatorNs;
    }
    int Count(int kind, bool linked) {
        std::scoped_lock lock(Manager->ModelLock);
        if (linked) return Clusters[kind]->VMList.Count();
        return Clusters[kind]->ClusteredResources.Count();
    }
    // Forgets the resources, so that the next pass makes every item and reads every machine's id
    // again, as the first pass of a connection does.
    void ForgetResources(int kind) {
        std::scoped_lock lock(Manager->ModelLock);
        Clusters[kind]->ClusteredResources.Clear();
        Clusters[kind]->ClusterGroups.Clear();
    }
};

Setup& World() {
    static Setup setup;
    return setup;
}

enum class PassKind { Members, FirstResources, Resources, States };

void Pass(benchmark::State& state, PassKind pass) {
    Setup& s = World();
    const int kind = static_cast<int>(state.range(0));
    const auto cluster = s.Clusters[kind];
    for (auto _ : state) {
        if (pass == PassKind::FirstResources) {
            state.PauseTiming();
            s.ForgetResources(kind);
            state.ResumeTiming();
        }
        std::size_t requests = 0;
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t simulatorNs = s.Run(
            [&] {
                switch (pass) {
                    case PassKind::Members:
                        cluster->GetClusterMembers(false);
                        break;
                    case PassKind::FirstResources:
                    case PassKind::Resources:
                        cluster->GetClusteredVMs();
                        break;
                    case PassKind::States:
                        cluster->GetClusteredVMData();
                        break;
                }
            },
            requests);
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        const double resources = std::max(1, s.Count(kind, false));
        state.counters["resources"] = resources;
        state.counters["machines_linked"] = s.Count(kind, true);
        state.counters["ours_us_per_resource"] = double(ns - simulatorNs) / 1000.0 / resources;
        state.counters["sim_us_per_resource"] = double(simulatorNs) / 1000.0 / resources;
        state.counters["requests"] = double(requests);
    }
}

// Argument 0: the 2016 cluster (resource list); 1: the 2008 R2 cluster (registry hive).
BENCHMARK_CAPTURE(Pass, MemberPass, PassKind::Members)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Pass, FirstResourcePass, PassKind::FirstResources)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Pass, RepeatResourcePass, PassKind::Resources)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Pass, StateRefresh, PassKind::States)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
