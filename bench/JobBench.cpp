// The PowerShell job route's costs: the wrapper script the runner stores (with three caller
// lines) parsed by the simulated hosts' engine and run to its end, and one sweep of 500 started
// script jobs over 20 hosts, each reading its job key and checking its process, as the cluster
// thread sweeps them. Asserts nothing.
#include "hostsim/PowerShell.h"
#include "hostsim/Processes.h"
#include "hostsim/Registry.h"
#include "hostsim/World.h"
#include "hostsim/ps/Parser.h"
#include "manager/TKessavar.h"

#include "platform/rtl/Guid.h"

#include <benchmark/benchmark.h>
#include <QTemporaryDir>
#include <thread>

namespace {

// SweepSetup gives each host SweepJobs / SweepHosts jobs, here 500 / 20 = 25. The division drops a
// remainder while the counters still use SweepJobs, so keep SweepJobs a multiple of SweepHosts:
// 500 over 30 hosts would make only 480 jobs.
constexpr int SweepHosts = 20;
constexpr int SweepJobs = 500;

QStringList CallerLines() {
    // %1 stands here twice, and one arg call fills both places: arg(2) gives the name V2 and the
    // value 'x2'.
    const QString set =
        QStringLiteral("Set-ItemProperty -Path 'HKLM:\\SOFTWARE\\Bench' -Name V%1 -Value 'x%1' ");
    return {set.arg(1), set.arg(2), set.arg(3)};
}

QString WrapperText(const QString& guid) {
    return TKessavar::WrapperScript(guid, QStringLiteral("HKLM:\\") + TJobItem::LogKey + u'\\' + guid,
                                    CallerLines(), false)
        .join(QStringLiteral("\r\n"));
}

void BM_WrapperParse(benchmark::State& state) {
    // Built once before the loop, so that only the parsing is timed.
    const QString text = WrapperText(rtl::CreateGuidNoBraces());
    for (auto _ : state) benchmark::DoNotOptimize(hostsim::ps::ParseScript(text));
    state.SetLabel("42-line wrapper, 3 caller lines");
}
BENCHMARK(BM_WrapperParse)->Unit(benchmark::kMicrosecond);

void BM_WrapperRun(benchmark::State& state) {
    auto world = hostsim::World::Create();
    auto pc = world->AddComputer(QStringLiteral("HV1"), QStringLiteral("admin"), QStringLiteral("pw"));
    pc->GetRegistry().CreateKey(hostsim::reg::HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Bench"));
    hostsim::ps::RunContext context;
    // A plain pointer: pc keeps the computer alive for as long as the context is used.
    context.Host = pc.get();
    context.Stop = std::make_shared<std::atomic<bool>>(false);
    for (auto _ : state) {
        state.PauseTiming();
        // Each run gets a new guid and a key of its own, so no run meets values an earlier one
        // wrote. Key and text are made while the timer is paused, which leaves parsing and running
        // as the measured part.
        const QString guid = rtl::CreateGuidNoBraces();
        pc->GetRegistry().CreateKey(hostsim::reg::HKEY_LOCAL_MACHINE, TJobItem::LogKey + u'\\' + guid);
        const QString text = WrapperText(guid);
        state.ResumeTiming();
        benchmark::DoNotOptimize(hostsim::ps::RunCommand(context, text));
    }
    state.SetLabel("parse and run to ScriptStatus 10, no background job");
}
BENCHMARK(BM_WrapperRun)->Unit(benchmark::kMicrosecond);

// 20 hosts, each with one running script process, and 25 started jobs per host.
struct SweepSetup {
    QTemporaryDir Folder;
    std::shared_ptr<hostsim::World> World = hostsim::World::Create();
    std::unique_ptr<TKessavar> Manager;
    std::vector<std::shared_ptr<TJobItem>> Jobs;

    SweepSetup() {
        // Set before the manager is constructed below, as is the installed world.
        TKessavar::SetLogFolder(Folder.path());
        World->GetRecorder().SetEnabled(false);
        hostsim::InstallWorld(World);
        Manager = std::make_unique<TKessavar>(nullptr, QStringList{QStringLiteral("bench")});
        Manager->ClusterThread->Stop();  // the benchmark sweeps itself
        for (int h = 0; h < SweepHosts; ++h) {
            const QString name = QStringLiteral("HV%1").arg(h, 2, 10, QLatin1Char('0'));
            auto pc = World->AddComputer(name, QStringLiteral("admin"), QStringLiteral("pw"));
            // Set before Create, so that it already applies when the process starts. The pid
            // Create fills in is shared by all jobs of this host.
            hostsim::Processes::Of(*pc).SetHang(QStringLiteral("cmd"));
            quint32 pid = 0;
            hostsim::Processes::Of(*pc).Create(QStringLiteral("cmd /C echo running"), QString(), pid);
            std::shared_ptr<THyperVServerItem> host;
            {
                std::scoped_lock lock(Manager->ModelLock);
                host = Manager->HyperVServerCollection.Add(false);
                host->ServerNameOrIP = name;
                host->UserName = QStringLiteral("admin");
                host->Password = QStringLiteral("pw");
            }
            for (int j = 0; j < SweepJobs / SweepHosts; ++j) {
                auto job = Manager->Jobs.Add(host);
                // RegKey holds no hive, so it is put in front for the seeding.
                const QString key = QStringLiteral("HKLM\\") + job->RegKey;
                auto seed = [&](const char* value, const QString& data) {
                    pc->GetRegistry().Seed(key, QString::fromUtf8(value), hostsim::reg::REG_SZ, data);
                };
                // The four values describe a job in mid-run, 40 percent done, whose process is the
                // one created above.
                seed("ScriptStatus", QStringLiteral("1"));
                seed("State", QStringLiteral("Running"));
                seed("Progress",
                     QStringLiteral("parent = -1 id = 0 act = Exporting stat = Copying cur =  pct = 40 "
                                    "sec = -1 type = Processing"));
                seed("ProcessID", QString::number(pid));
                job->InRefresh = false;
                Jobs.push_back(job);
            }
        }
    }
    ~SweepSetup() {
        // The manager goes first, while its world is still installed. The log folder is changed
        // last but still before Folder, whose directory is removed only when the members are
        // destroyed after this body.
        Manager.reset();
        World->ReleaseAll();
        hostsim::UninstallWorld();
        TKessavar::SetLogFolder({});
    }
};

void BM_Sweep500Jobs(benchmark::State& state) {
    SweepSetup setup;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& job : setup.Jobs) job->Refresh();  // every job due
        state.ResumeTiming();
        // Off the UI thread, as the cluster thread sweeps.
        std::thread sweep([&] { setup.Manager->SweepJobs(nullptr); });
        sweep.join();
    }
    state.counters["jobs"] = SweepJobs;
    // The counter comes out as seconds per job: jobs times iterations over the elapsed time,
    // inverted. A sweep of 10 ms gives 50000 jobs per second, hence 0.00002 s, which the console
    // prints as 20u.
    state.counters["us_per_job"] = benchmark::Counter(
        SweepJobs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
    state.SetLabel("20 hosts x 25 started jobs, each read from its key with its process checked");
}
// The work runs on the sweep thread while this one waits in join, so this thread's CPU time would
// miss it. Real time therefore drives both the iteration count and the per-job counter.
BENCHMARK(BM_Sweep500Jobs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
