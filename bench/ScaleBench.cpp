// bench_scale: the whole console on a big world. H simulated hosts of M machines each (50 × 100 by
// default) are registered as a user's settings file registers them, the outer window and the main
// view start as the program starts them (offscreen), and the console runs for several poll cycles
// with one running machine selected. Reports the UI thread's stalls, the cost of a host's tree
// update and of a full rebuild, our CPU share (the simulator's own time taken out), the memory per
// machine, the time until every machine is in the tree (also with 2 ms of latency per request) and
// the requests per host and cycle, with a table of where one host's requests go. Asserts nothing;
// run by hand. Its last line sums the figures up as key=value pairs.
//
// usage: bench_scale [HOSTS [MACHINES]] [--hosts H] [--machines M] [--cycles N] [--stall-cycles N]
//                    [--no-memory] [--no-latency]
// (--memory-probe M and --inventory-probe MS are the child runs it starts itself.)
#include "bench/ScaleConsole.h"
#include "bench/ScaleRequests.h"
#include "bench/TimedProvider.h"

#include "apps/scaleworld/ScaleWorld.h"
#include "hostsim/World.h"
#include "manager/TKessavar.h"
#include "platform/local/Launcher.h"
#include "platform/local/LocalComputer.h"
#include "platform/local/LocalRegistry.h"
#include "platform/rtl/DateTimeText.h"
#include "platform/ui/Clock.h"
#include "platform/ui/RecordingUiService.h"
#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"
#include "platform/wmi/CallGate.h"
#include "shell/main/OrrinApplication.h"
#include "shell/main/TMainTreeNode.h"
#include "shell/main/TOrrinForm.h"
#include "shell/main/TorrinMainF.h"
#include "shell/settings/SettingsFileChoice.h"

#include <malloc.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace bench::scale;

// ---------------------------------------------------------------------------------------------
// Options

struct Options {
    int Hosts = 50;
    int Machines = 100;
    int Cycles = 6;       // the CPU and request window; 6 × 10 s holds one disk poll of every host
    int StallCycles = 3;  // the stall window
    bool Memory = true;
    bool Latency = true;
    int MemoryProbe = -1;     // hidden: the child run that reports its memory with this many machines
    int InventoryProbe = -1;  // hidden: the child run that reports its inventory time at this latency (ms)
};

std::optional<Options> ParseOptions(const QStringList& args) {
    Options o;
    int positional = 0;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto number = [&](int& into) {
            bool ok = false;
            into = args.value(++i).toInt(&ok);
            return ok;
        };
        bool ok = true;
        if (a == QLatin1String("--hosts"))
            ok = number(o.Hosts);
        else if (a == QLatin1String("--machines"))
            ok = number(o.Machines);
        else if (a == QLatin1String("--cycles"))
            ok = number(o.Cycles);
        else if (a == QLatin1String("--stall-cycles"))
            ok = number(o.StallCycles);
        else if (a == QLatin1String("--memory-probe"))
            ok = number(o.MemoryProbe);
        else if (a == QLatin1String("--inventory-probe"))
            ok = number(o.InventoryProbe);
        else if (a == QLatin1String("--no-memory"))
            o.Memory = false;
        else if (a == QLatin1String("--no-latency"))
            o.Latency = false;
        else if (!a.startsWith(u'-') && positional < 2) {
            int& into = positional++ == 0 ? o.Hosts : o.Machines;
            into = a.toInt(&ok);
        } else
            ok = false;
        if (!ok) return std::nullopt;
    }
    if (o.Hosts < 1 || o.Machines < 1 || o.Cycles < 1 || o.StallCycles < 1) return std::nullopt;
    return o;
}

struct CpuFigures {
    double CorePct = 0;  // ours
    double SimulatorPct = 0;
    double WallS = 0;
};

// Our CPU over a window of the event loop: process CPU minus the thread CPU spent inside provider
// calls, as a share of one core.
CpuFigures MeasureCpu(int ms) {
    const std::int64_t cpu0 = bench::ProcessCpuNs(), sim0 = bench::TimedProvider::AllThreads().CpuNs;
    const std::int64_t wall0 = SteadyNs();
    RunFor(ms);
    const std::int64_t cpu = bench::ProcessCpuNs() - cpu0,
                       sim = bench::TimedProvider::AllThreads().CpuNs - sim0;
    const std::int64_t wall = SteadyNs() - wall0;
    return {100.0 * double(cpu - sim) / double(wall), 100.0 * double(sim) / double(wall), Seconds(wall)};
}

// The UI thread's stalls over a window: a 1 ms precise timer; a stall is the gap between two of
// its firings less the interval.
Spread MeasureStalls(int ms) {
    std::vector<double> stalls;
    std::int64_t last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const std::int64_t now = SteadyNs();
        if (last != 0) stalls.push_back(std::max(0.0, double(now - last) / 1e6 - 1.0));
        last = now;
    });
    tick.start();
    RunFor(ms);
    tick.stop();
    return SpreadOf(std::move(stalls));
}

// How many machine polls each host finished during a window: the host's poll stamp, sampled every
// 100 ms on the UI thread.
class PollCounter {
public:
    explicit PollCounter(const Console& console) : FHosts(console.Hosts()), FManager(console.Manager()) {
        FLast = Stamps();
        FPolls.assign(FHosts.size(), 0);
        FTimer.setInterval(100);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Sample(); });
        FTimer.start();
    }
    // The mean over the hosts not named in except.
    double Mean(const QStringList& except) {
        Sample();
        FTimer.stop();
        double sum = 0;
        int n = 0;
        for (std::size_t i = 0; i < FHosts.size(); ++i) {
            if (except.contains(FHosts[i]->ServerNameOrIP, Qt::CaseInsensitive)) continue;
            sum += FPolls[i];
            ++n;
        }
        return n == 0 ? 0 : sum / n;
    }

private:
    std::vector<QDateTime> Stamps() const {
        std::vector<QDateTime> out;
        std::scoped_lock lock(FManager.ModelLock);
        for (const auto& h : FHosts) out.push_back(h->LastPoll);
        return out;
    }
    void Sample() {
        const std::vector<QDateTime> now = Stamps();
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i] != FLast[i]) ++FPolls[i];
        FLast = now;
    }
    std::vector<std::shared_ptr<THyperVServerItem>> FHosts;
    TKessavar& FManager;
    std::vector<QDateTime> FLast;
    std::vector<int> FPolls;
    QTimer FTimer;
};

// One machine poll of one host, as its host thread makes it (section "3" with the standard codes),
// on a thread of its own while the UI thread serves; with collect, that thread's requests alone
// are added to it (the connection it uses is made before).
void PollHostOnce(Console& console, const std::shared_ptr<THyperVServerItem>& host,
                  std::vector<hostsim::Record>* collect = nullptr) {
    TKessavar& manager = console.Manager();
    std::thread poll([&] {
        const wmi::Services services = manager.GetWMIService(host);
        bench::TimedProvider::CollectThisThread(collect);
        manager.GetVMSummaryInformationInt(services, QString(), host, QStringLiteral("3"),
                                           TKessavar::StandardReqInfo(), nullptr, nullptr);
        bench::TimedProvider::CollectThisThread(nullptr);
    });
    ui::JoinServing(poll, ui::WaitMode::ProcessAll);
}

// The requests of one machine poll of one host.
bench::HostRequests OneMachinePoll(Console& console, const std::shared_ptr<THyperVServerItem>& host) {
    std::vector<hostsim::Record> list;
    PollHostOnce(console, host, &list);
    bench::HostRequests r;
    for (const auto& rec : list) r.Add(rec, bench::WhatOf(rec));
    return r;
}

struct TreeFigures {
    Spread HostUpdateMs, RebuildMs, RebuildProcessedMs;
    int HostUpdates = 0, Rebuilds = 0;
};

TreeFigures MeasureTree(Console& console, const std::shared_ptr<THyperVServerItem>& host) {
    TreeFigures f;
    TorrinMainF& view = console.View();
    // Each update follows a poll of the host, as the host thread's event does, so that it has the
    // changed figures of a poll to show. The handler may leave its work to the end of the event
    // loop's turn: that is inside the span.
    const auto update = Repeat(
        30, 30000,
        [&] {
            view.Kessavar1MachinesUpdated(host);
            QCoreApplication::processEvents();
            ui::ProcessMessages();
        },
        [&] { PollHostOnce(console, host); });
    const auto rebuild = Repeat(7, 30000, [&] { view.RefreshTree(); });
    // The same with the event processing (and so the repaint) that the host update's span holds.
    const auto processed = Repeat(7, 30000, [&] {
        view.RefreshTree();
        QCoreApplication::processEvents();
        ui::ProcessMessages();
    });
    f.RebuildProcessedMs = SpreadOf(processed);
    f.HostUpdateMs = SpreadOf(update);
    f.RebuildMs = SpreadOf(rebuild);
    f.HostUpdates = int(update.size());
    f.Rebuilds = int(rebuild.size());
    return f;
}

struct RequestFigures {
    double PerHostCycle = 0;  // mean over the ordinary hosts
    double CurrentHostCycle = 0;
    double ConsoleCycle = 0;  // the local computer's own (connections for pings and the like)
    QString Typical;          // the ordinary host the table shows
    bench::HostRequests TypicalRequests;
    bench::HostRequests ConsoleRequests;
    int OrdinaryHosts = 0;
};

RequestFigures CountRequests(const std::vector<hostsim::Record>& records, const QStringList& hostNames,
                             const QStringList& special, double cycles) {
    RequestFigures f;
    const auto byHost = bench::ByHost(records);
    std::vector<std::pair<int, QString>> ordinary, newer;
    for (int h = 0; h < hostNames.size(); ++h) {
        const QString& name = hostNames[h];
        const auto it = byHost.find(name.toUpper());
        const int n = it == byHost.end() ? 0 : it->second.Total();
        if (special.contains(name, Qt::CaseInsensitive)) {
            f.CurrentHostCycle = std::max(f.CurrentHostCycle, n / cycles);
            continue;
        }
        ordinary.emplace_back(n, name);
        if (!scaleworld::IsOlderHost(h)) newer.emplace_back(n, name);
    }
    if (const auto it = byHost.find(QString::fromLatin1(scaleworld::ConsoleName)); it != byHost.end()) {
        f.ConsoleCycle = it->second.Total() / cycles;
        f.ConsoleRequests = it->second;
    }
    f.OrdinaryHosts = int(ordinary.size());
    if (ordinary.empty()) return f;
    double sum = 0;
    for (const auto& [n, name] : ordinary) sum += n;
    f.PerHostCycle = sum / double(ordinary.size()) / cycles;
    // The typical host: the median of the ordinary hosts of the newer namespace, which most hosts
    // are (an older host is asked for fewer classes).
    auto& typical = newer.empty() ? ordinary : newer;
    std::sort(typical.begin(), typical.end());
    f.Typical = typical[typical.size() / 2].second;
    if (const auto it = byHost.find(f.Typical.toUpper()); it != byHost.end()) f.TypicalRequests = it->second;
    return f;
}

struct MemoryFigures {
    double KbPerMachine = -1, HeapKbPerMachine = -1;
    double OursKbPerMachine = -1, OursHeapKbPerMachine = -1;  // the world's own memory taken out
};

// A child run of this program, on a world and in a process of its own: the values of the
// key=value pairs of its last line, empty when it failed.
std::vector<double> ChildRun(const QStringList& args) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForFinished(900000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    const QStringList lines =
        QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    std::vector<double> values;
    for (const QString& field : lines.value(lines.size() - 1).split(u' ', Qt::SkipEmptyParts))
        values.push_back(field.section(u'=', 1).toDouble());
    return values;
}

// A child run reports its memory with machines per host: RSS, heap, and the two before the console.
std::optional<std::vector<double>> MemoryProbe(int hosts, int machines) {
    std::vector<double> values = ChildRun({QStringLiteral("--hosts"), QString::number(hosts),
                                           QStringLiteral("--memory-probe"), QString::number(machines)});
    if (values.size() != 4) return std::nullopt;
    return values;
}

MemoryFigures MeasureMemory(int hosts) {
    MemoryFigures f;
    // The two runs go side by side: each reports its own process.
    std::optional<std::vector<double>> small, large;
    std::thread a([&] { small = MemoryProbe(hosts, 20); });
    std::thread b([&] { large = MemoryProbe(hosts, 100); });
    a.join();
    b.join();
    if (!small || !large) return f;
    const double machines = double(hosts) * 80;
    const auto& s = *small;
    const auto& l = *large;
    f.KbPerMachine = (l[0] - s[0]) / machines;
    f.HeapKbPerMachine = (l[1] - s[1]) / machines;
    f.OursKbPerMachine = ((l[0] - l[2]) - (s[0] - s[2])) / machines;
    f.OursHeapKbPerMachine = ((l[1] - l[3]) - (s[1] - s[3])) / machines;
    return f;
}

// The child's side: memory once the inventory is complete and one more cycle ran, and the world's
// alone before the console started.
int RunMemoryProbe(const Options& o) {
    Environment env;
    QString error;
    if (!scaleworld::WriteSettings(env.SettingsFile(), o.Hosts, &error)) return 1;
    BenchWorld world(o.Hosts, o.MemoryProbe);
    malloc_trim(0);
    const Memory before = MemoryNow();
    Memory after;
    {
        Console console(env.SettingsFile());
        if (InventorySeconds(console, o.Hosts * o.MemoryProbe, 300) < 0) return 1;
        RunFor(console.Manager().PollMachinesMilliSec);
        after = MemoryNow();
    }
    std::printf("rss_kb=%ld heap_kb=%ld world_rss_kb=%ld world_heap_kb=%ld\n", after.RssKb, after.HeapKb,
                before.RssKb, before.HeapKb);
    return 0;
}

// The child's side of the inventory with latency: a fresh world whose every computer is slow by the
// given milliseconds per request, and a fresh console, so that neither inherits a warm state.
int RunInventoryProbe(const Options& o) {
    Environment env;
    QString error;
    if (!scaleworld::WriteSettings(env.SettingsFile(), o.Hosts, &error)) return 1;
    BenchWorld world(o.Hosts, o.Machines);
    world.SetSlow(o.InventoryProbe);
    double seconds = -1;
    {
        Console console(env.SettingsFile());
        seconds = InventorySeconds(console, o.Hosts * o.Machines, 600);
    }
    world.SetSlow(0);
    std::printf("inventory_s=%.3f\n", seconds);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The run

// The figures of the last line; -1 until measured. Atomic: the watchdog may print them.
struct Summary {
    std::atomic<double> StallMax = -1, StallP99 = -1, HostUpdate = -1, Rebuild = -1, Cpu = -1,
                        KbPerMachine = -1;
    std::atomic<double> Inventory = -1, Inventory2ms = -1, Requests = -1;
};

// One whole run: the phases in their order, each printing its figures with how they were measured.
// The console phases share one console; the latency and memory figures come from child runs.
class ScaleRun {
public:
    explicit ScaleRun(const Options& o) : O(o), Machines(o.Hosts * o.Machines) {
        for (int h = 0; h < o.Hosts; ++h) HostNames << scaleworld::HostName(h, o.Hosts);
    }

    int Run() {
        QString error;
        if (!scaleworld::WriteSettings(Env.SettingsFile(), O.Hosts, &error)) {
            std::fprintf(stderr, "bench_scale: %s\n", qPrintable(error));
            return 1;
        }
        Say("bench_scale: %d hosts x %d machines = %d machines (every fifth host of the older namespace)\n",
            O.Hosts, O.Machines, Machines);
        QElapsedTimer built;
        built.start();
        BenchWorld world(O.Hosts, O.Machines);
        Say("world built in %.1f s\n\n", built.elapsed() / 1000.0);
        {
            Console console(Env.SettingsFile());
            CycleMs = console.Manager().PollMachinesMilliSec;
            Say("cycle: the machine poll interval the main view sets, PollMachinesMilliSec = %d ms (the "
                "settings file does not change it)\n\n",
                CycleMs);
            const int cycleS = CycleMs / 1000;
            Dog.Phase("inventory", 660);
            Inventory(console);
            Dog.Phase("selection", 180);
            Select(console);
            Dog.Phase("warm-up", cycleS + 180);
            WarmUp();
            Dog.Phase("CPU and requests", O.Cycles * cycleS + 180);
            CpuAndRequests(console, world);
            Dog.Phase("stalls", O.StallCycles * cycleS + 180);
            Stalls();
            Dog.Phase("tree", 600);
            Tree(console);
            if (!Env.Ui->Calls().empty())
                Say("note: %zu message boxes were shown (and declined), the first: %s\n\n",
                    Env.Ui->Calls().size(), qPrintable(Env.Ui->Calls().front().Text.left(200)));
        }
        Dog.Phase("inventory with latency", 960);
        if (O.Latency) LatencyInventory();
        Dog.Phase("memory", 960);
        if (O.Memory) MemoryPerMachine();
        PrintSummary();
        return 0;
    }

private:
    void Inventory(Console& console) {
        Sum.Inventory = InventorySeconds(console, Machines, 600);
        Say("inventory_s = %.2f\n"
            "  from the main view's creation until all %d machines have a row in the tree (rows counted "
            "every 10 ms), clock scale 1%s\n",
            Sum.Inventory.load(), Machines, Sum.Inventory < 0 ? "; NOT REACHED within 600 s" : "");
        Say("  rows: %d; memory now: RSS %ld MB\n\n", console.MachineRows(), MemoryNow().RssKb / 1024);
    }

    void Select(Console& console) {
        SelectedHost = SelectRunningMachine(console);
        RunFor(500);
        {
            std::scoped_lock lock(console.Manager().ModelLock);
            if (auto h = console.Manager().CurrentServer.lock()) CurrentHost = h->ServerNameOrIP;
        }
        Say("selected a running machine of %s; current host %s\n", qPrintable(SelectedHost),
            qPrintable(CurrentHost));
    }

    // Only the warm-up runs faster: three cycles, after which the polls are in their steady state.
    void WarmUp() {
        {
            ui::ScopedClockScale fast(4);
            RunFor(3 * CycleMs / 4);
        }
        Say("warm-up: 3 cycles at clock scale 4\n\n");
    }

    void CpuAndRequests(Console& console, BenchWorld& world) {
        const QStringList special{SelectedHost, CurrentHost};
        CpuFigures cpu;
        double polls = 0;
        const auto records = world.Record([&] {
            PollCounter counter(console);
            cpu = MeasureCpu(O.Cycles * CycleMs);
            polls = counter.Mean(special);
        });
        Sum.Cpu = cpu.CorePct;
        Say("cpu_core_pct = %.1f  (simulator: %.1f)\n"
            "  process CPU (CLOCK_PROCESS_CPUTIME_ID) minus the thread CPU (CLOCK_THREAD_CPUTIME_ID) of "
            "every thread inside provider calls, over %d cycles (%.1f s) of steady state at clock scale 1, "
            "divided by wall time; 100 = one core\n\n",
            cpu.CorePct, cpu.SimulatorPct, O.Cycles, cpu.WallS);

        const RequestFigures req = CountRequests(records, HostNames, special, O.Cycles);
        Sum.Requests = req.PerHostCycle;
        Typical = req.Typical;
        Say("requests_per_host_cycle = %.1f\n"
            "  recorded by the world over the same %d cycles (connections, queries incl. associators, "
            "gets, method calls, puts, deletes; a ping counts for the host it pings), mean over the %d "
            "hosts that are neither current nor the selected machine's, divided by %d\n",
            req.PerHostCycle, O.Cycles, req.OrdinaryHosts, O.Cycles);
        Say("  current/selected host %s: %.1f per cycle; the console computer itself: %.1f per cycle\n",
            qPrintable(CurrentHost), req.CurrentHostCycle, req.ConsoleCycle);
        if (polls > 0)
            Say("  machine polls finished per ordinary host in the window: %.2f (one every %.1f s), so %.1f "
                "requests per host per machine poll\n",
                polls, cpu.WallS / polls, req.PerHostCycle * O.Cycles / polls);
        if (Typical.isEmpty()) return;
        const bench::HostRequests poll = OneMachinePoll(console, console.Host(Typical));
        Say("  one machine poll of %s (GetVMSummaryInformationInt, section \"3\", standard codes, on a "
            "thread of its own, its requests alone): %d requests (%d queries, %d gets, %d methods, %d "
            "connects)\n\n",
            qPrintable(Typical), poll.Total(), poll.Queries, poll.Gets, poll.Methods, poll.Connects);
        bench::PrintRequests(stdout,
                             QStringLiteral("requests per cycle of the typical host %1 (median of the "
                                            "ordinary hosts of the newer namespace), by kind and by what "
                                            "they ask:")
                                 .arg(Typical),
                             req.TypicalRequests, O.Cycles);
        bench::PrintRequests(stdout, QStringLiteral("\nrequests of that one machine poll:"), poll, 1);
        bench::PrintRequests(stdout,
                             QStringLiteral("\nrequests per cycle to the console computer itself (all hosts "
                                            "together):"),
                             req.ConsoleRequests, O.Cycles);
        Say("\n");
    }

    void Stalls() {
        const Spread stalls = MeasureStalls(O.StallCycles * CycleMs);
        Sum.StallMax = stalls.Max;
        Sum.StallP99 = stalls.P99;
        Say("ui_stall_max_ms = %.1f  ui_stall_p99_ms = %.2f  (median %.2f)\n"
            "  a 1 ms Qt::PreciseTimer on the UI thread; stall = gap between successive firings minus "
            "1 ms; over %d further cycles at clock scale 1 (a window of its own, so the timer's own CPU "
            "is not in cpu_core_pct)\n\n",
            stalls.Max, stalls.P99, stalls.Median, O.StallCycles);
    }

    void Tree(Console& console) {
        const auto host = console.Host(Typical.isEmpty() ? HostNames.back() : Typical);
        if (!host) return;
        QuietPolls quiet(console);
        const TreeFigures tree = MeasureTree(console, host);
        Sum.HostUpdate = tree.HostUpdateMs.Median;
        Sum.Rebuild = tree.RebuildMs.Median;
        Say("host_update_ms = %.1f (max %.1f)\n"
            "  view->Kessavar1MachinesUpdated(%s) then QCoreApplication::processEvents() and "
            "ui::ProcessMessages(), each after a poll of that host (not timed), median and max of %d, with "
            "the host threads' polls paused\n",
            tree.HostUpdateMs.Median, tree.HostUpdateMs.Max, qPrintable(host->ServerNameOrIP),
            tree.HostUpdates);
        Say("full_rebuild_ms = %.1f (max %.1f)\n"
            "  view->RefreshTree() alone, median and max of %d, the same way; followed by the same event "
            "processing as the host update (its repaint included): median %.1f, max %.1f\n\n",
            tree.RebuildMs.Median, tree.RebuildMs.Max, tree.Rebuilds, tree.RebuildProcessedMs.Median,
            tree.RebuildProcessedMs.Max);
    }

    void LatencyInventory() {
        const std::vector<double> child =
            ChildRun({QStringLiteral("--hosts"), QString::number(O.Hosts), QStringLiteral("--machines"),
                      QString::number(O.Machines), QStringLiteral("--inventory-probe"), QStringLiteral("2")});
        Sum.Inventory2ms = child.size() == 1 ? child[0] : -1;
        Say("inventory_2ms_s = %.2f\n"
            "  as inventory_s, in a child run of this program on a fresh world whose every computer is slow "
            "by 2 ms per request (Faults::SetSlow(2)), clock scale 1%s\n\n",
            Sum.Inventory2ms.load(), Sum.Inventory2ms < 0 ? "; NOT REACHED (or the run failed)" : "");
    }

    void MemoryPerMachine() {
        const MemoryFigures m = MeasureMemory(O.Hosts);
        Sum.KbPerMachine = m.KbPerMachine;
        Say("kb_per_machine = %.1f  (live heap %.1f; without the world's own: RSS %.1f, heap %.1f)\n"
            "  two child runs of this program, %d hosts x 20 and x 100 machines: RSS (/proc/self/statm) and "
            "live heap (mallinfo2().uordblks) after the inventory is complete and one more cycle ran; "
            "growth divided by %d x 80 machines\n\n",
            m.KbPerMachine, m.HeapKbPerMachine, m.OursKbPerMachine, m.OursHeapKbPerMachine, O.Hosts, O.Hosts);
    }

    void PrintSummary() const {
        Say("ui_stall_max_ms=%.1f ui_stall_p99_ms=%.1f host_update_ms=%.1f full_rebuild_ms=%.1f "
            "cpu_core_pct=%.1f kb_per_machine=%.1f inventory_s=%.1f inventory_2ms_s=%.1f "
            "requests_per_host_cycle=%.1f\n",
            Sum.StallMax.load(), Sum.StallP99.load(), Sum.HostUpdate.load(), Sum.Rebuild.load(),
            Sum.Cpu.load(), Sum.KbPerMachine.load(), Sum.Inventory.load(), Sum.Inventory2ms.load(),
            Sum.Requests.load());
    }

    const Options O;
    const int Machines;
    Environment Env;
    QStringList HostNames;
    int CycleMs = 10000;
    QString SelectedHost, CurrentHost, Typical;
    Summary Sum;
    Watchdog Dog{[this] { PrintSummary(); }};
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    shell::TOrrinApplication app(argc, argv);
    shell::ApplyTurquoiseGray(app);
    const std::optional<Options> options = ParseOptions(app.arguments().mid(1));
    if (!options) {
        std::fputs(
            "usage: bench_scale [HOSTS [MACHINES]] [--hosts H] [--machines M] [--cycles N] [--stall-cycles "
            "N] "
            "[--no-memory] [--no-latency]\n",
            stderr);
        return 2;
    }
    const int rc = options->MemoryProbe > 0       ? RunMemoryProbe(*options)
                   : options->InventoryProbe >= 0 ? RunInventoryProbe(*options)
                                                  : ScaleRun(*options).Run();
    ui::BeginShutdown();
    // As the program ends: with a thread still left behind in a host call, without the static
    // destructors it might be using.
    if (wmi::ThreadsLeftBehind() > 0) {
        std::fflush(nullptr);
        std::quick_exit(rc);
    }
    return rc;
}
