// bench_scale's console: the measuring tools (timings, memory readings, spreads, event-loop runs
// until a condition), the process's set-up around the windows, the scale world installed behind a
// timed provider, and the console (outer window and main view, offscreen) on it, with the steps
// that bring it to its steady state; the timing of the view's own steps with the host threads'
// polls paused, and the watchdog that ends a run whose UI thread does not come back. Shared by
// bench_scale and bench_pages.
#pragma once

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

namespace bench::scale {

// ---------------------------------------------------------------------------------------------
// Measuring tools

inline double Seconds(std::int64_t ns) {
    return double(ns) / 1e9;
}

inline std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Memory {
    long RssKb = 0;
    long HeapKb = 0;
};

inline Memory MemoryNow() {
    Memory m;
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    m.RssKb = resident * (sysconf(_SC_PAGESIZE) / 1024);
    m.HeapKb = long(mallinfo2().uordblks / 1024);
    return m;
}

struct Spread {
    double Median = 0, Max = 0, P99 = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.Median = v[v.size() / 2];
    s.Max = v.back();
    s.P99 = v[std::min(v.size() - 1, std::size_t(double(v.size()) * 0.99))];
    return s;
}

// Runs the program's event loop (what app.exec() runs) for ms of real time.
inline void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until condition() holds, checked every 10 ms, or timeoutMs passes; the
// nanoseconds it took, or -1.
inline std::int64_t RunUntil(const std::function<bool()>& condition, int timeoutMs, std::int64_t sinceNs) {
    QEventLoop loop;
    std::int64_t reached = -1;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!condition()) return;
        reached = SteadyNs() - sinceNs;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (condition()) return SteadyNs() - sinceNs;
    check.start();
    loop.exec();
    return reached;
}

inline void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// The process, the world and the console

// What the program's start sets up around its windows, in folders of this run: the settings file,
// the user's config folder, the log, the local computer's names and the product's registry key.
// Message boxes are recorded and declined, so that none waits for a user; programs are not started.
class Environment {
public:
    Environment() {
        QDir(Dir.path()).mkpath(QStringLiteral("config"));
        QDir(Dir.path()).mkpath(QStringLiteral("program"));
        qputenv("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
        settings::SetProgramFolder(Dir.filePath(QStringLiteral("program")));
        TKessavar::SetLogFolder(Dir.path());
        localcomputer::SetComputerNameSource([] { return QLatin1String(scaleworld::ConsoleName); });
        localcomputer::SetDomainNameSource([] { return QStringLiteral("scale.test"); });
        rtl::SetTodaySource([] { return ui::Now().date(); });
        ui::SetService(Ui);
        local::SetLauncher(std::make_shared<local::RecordingLauncher>());
        local::ClearRegistry();
        local::SetRegistryValue(local::RegistryRoot::HKEY_LOCAL_MACHINE,
                                QLatin1String(local::ProductFamilyKey), QStringLiteral("Version"),
                                QStringLiteral("5.4"));
    }
    QString SettingsFile() const { return Dir.filePath(QStringLiteral("settings.xml")); }

    QTemporaryDir Dir;
    std::shared_ptr<ui::RecordingUiService> Ui = std::make_shared<ui::RecordingUiService>();
};

// The scale world, installed as the WMI layer's provider behind the timed provider. The recorder
// is off except for the windows that count requests: it would grow without bound.
class BenchWorld {
public:
    // With treeSnapshots, the scale world's tree machine carries that many snapshots.
    BenchWorld(int hosts, int machines, int treeSnapshots = 0) {
        World = hostsim::World::Create();
        World->GetRecorder().SetEnabled(false);
        World->Load(scaleworld::Fixture(hosts, machines, treeSnapshots), QStringLiteral("scale world"));
        hostsim::InstallWorld(World);
        Timed = std::make_shared<bench::TimedProvider>(World);
        wmi::RegisterProvider(Timed);
    }
    ~BenchWorld() {
        // A thread the manager left behind in a host call unwinds through the world's code once
        // released: the world goes after it.
        World->ReleaseAll();
        ui::WaitUntil([] { return wmi::ThreadsLeftBehind() == 0; }, 60000, 20, ui::WaitMode::HandOversOnly);
        wmi::UnregisterProvider(Timed);
        hostsim::UninstallWorld();
    }
    void SetSlow(std::int64_t ms) {
        for (const auto& pc : World->Computers()) {
            if (ms > 0)
                pc->GetFaults().SetSlow(ms);
            else
                pc->GetFaults().Clear();
        }
    }
    std::vector<hostsim::Record> Record(const std::function<void()>& during) {
        hostsim::Recorder& r = World->GetRecorder();
        r.Clear();
        r.SetEnabled(true);
        during();
        r.SetEnabled(false);
        std::vector<hostsim::Record> all = r.All();
        r.Clear();
        return all;
    }

    std::shared_ptr<hostsim::World> World;
    std::shared_ptr<bench::TimedProvider> Timed;
};

// The outer window with the main view, created and closed as the program does it.
class Console {
public:
    explicit Console(const QString& settingsFile) {
        CreatedNs = SteadyNs();
        Form = new TOrrinForm({QStringLiteral("orrin"), QStringLiteral("SettingsFile=") + settingsFile});
        Form->show();
    }
    ~Console() {
        if (Form) {
            Form->CloseSteps();
            delete Form;
        }
        ui::ResetShutdown();
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    TorrinMainF& View() const { return *Form->orrinMainF; }
    TKessavar& Manager() const { return *View().Kessavar1; }
    int MachineRows() const {
        int n = 0;
        for (QTreeWidgetItemIterator it(View().MainTree); *it; ++it)
            if (const TMainTreeNode* node = TMainTreeNode::From(*it); node && node->Machine()) ++n;
        return n;
    }
    std::vector<std::shared_ptr<THyperVServerItem>> Hosts() const {
        std::vector<std::shared_ptr<THyperVServerItem>> list;
        std::scoped_lock lock(Manager().ModelLock);
        for (int i = 0; i < Manager().HyperVServerCollection.Count(); ++i)
            list.push_back(Manager().HyperVServerCollection.Items(i));
        return list;
    }
    std::shared_ptr<THyperVServerItem> Host(const QString& name) const {
        for (const auto& h : Hosts())
            if (h->ServerNameOrIP.compare(name, Qt::CaseInsensitive) == 0) return h;
        return nullptr;
    }

    std::int64_t CreatedNs = 0;
    QPointer<TOrrinForm> Form;
};

// ---------------------------------------------------------------------------------------------
// Phases

// The time from the main view's creation until every machine has its row; -1 when that did not
// happen within the timeout.
inline double InventorySeconds(Console& console, int machines, int timeoutS) {
    const std::int64_t ns =
        RunUntil([&] { return console.MachineRows() >= machines; }, timeoutS * 1000, console.CreatedNs);
    return ns < 0 ? -1 : Seconds(ns);
}

// Selects the first running machine's row, as a user clicks it: the machine then has its own
// focused poll and its host is the current host. Returns the machine's host, empty when none.
inline QString SelectRunningMachine(Console& console) {
    QTreeWidget* tree = console.View().MainTree;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const TMainTreeNode* node = TMainTreeNode::From(*it);
        const auto vm = node ? node->Machine() : nullptr;
        if (!vm || (*it)->text(2) != QLatin1String("Running")) continue;
        tree->setCurrentItem(*it);
        const auto host = vm->Host();
        return host ? host->ServerNameOrIP : QString();
    }
    return QString();
}

// ---------------------------------------------------------------------------------------------
// Timing the view's steps

// The host threads' polls off, for timings that must not share the UI thread with their events;
// waits until the polls under way have ended (no host's poll stamp moves for two seconds).
class QuietPolls {
public:
    explicit QuietPolls(Console& console) : FManager(console.Manager()) {
        FMachines = FManager.PollMachinesActive.load();
        FJobs = FManager.PollJobsActive.load();
        FPerf = FManager.PollServerPerfData.load();
        FManager.PollMachinesActive = false;
        FManager.PollJobsActive = false;
        FManager.PollServerPerfData = false;
        auto stamps = [&] {
            std::vector<QDateTime> out;
            for (const auto& h : console.Hosts()) {
                std::scoped_lock lock(FManager.ModelLock);
                out.push_back(h->LastPoll);
            }
            return out;
        };
        for (auto before = stamps();; before = stamps()) {
            RunFor(2000);
            if (stamps() == before) break;
        }
    }
    ~QuietPolls() {
        FManager.PollMachinesActive = FMachines;
        FManager.PollJobsActive = FJobs;
        FManager.PollServerPerfData = FPerf;
    }

private:
    TKessavar& FManager;
    bool FMachines, FJobs, FPerf;
};

// Milliseconds of one step, repeated count times or until budgetMs has been spent; prepare, when
// given, runs before each step, outside the timed span.
inline std::vector<double> Repeat(int count, int budgetMs, const std::function<void()>& step,
                                  const std::function<void()>& prepare = {}) {
    std::vector<double> ms;
    QElapsedTimer total;
    total.start();
    while (int(ms.size()) < count && (ms.empty() || total.elapsed() < budgetMs)) {
        if (prepare) prepare();
        const std::int64_t t0 = SteadyNs();
        step();
        ms.push_back(double(SteadyNs() - t0) / 1e6);
    }
    return ms;
}

// Ends a run whose phase outlasts its deadline: a UI thread that never gets back from the work its
// events give it would otherwise keep the run going for ever. Says which phase it was, has the
// summary printed as far as it got, and ends the process with exit status 3.
class Watchdog {
public:
    explicit Watchdog(std::function<void()> last) : FLast(std::move(last)), FThread([this] { Watch(); }) {}
    ~Watchdog() {
        {
            std::scoped_lock lock(FMutex);
            FDone = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Phase(const char* name, int seconds) {
        {
            std::scoped_lock lock(FMutex);
            FName = name;
            FDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        }
        FChanged.notify_all();
    }

private:
    void Watch() {
        std::unique_lock lock(FMutex);
        while (!FDone) {
            if (FName && std::chrono::steady_clock::now() >= FDeadline) {
                std::printf(
                    "\nphase \"%s\" did not end within its deadline: the UI thread did not get back "
                    "from the work of its events; the run stops here\n",
                    FName);
                FLast();
                std::fflush(nullptr);
                std::quick_exit(3);
            }
            if (FName)
                FChanged.wait_until(lock, FDeadline);
            else
                FChanged.wait(lock);
        }
    }
    std::function<void()> FLast;
    std::mutex FMutex;
    std::condition_variable FChanged;
    const char* FName = nullptr;
    std::chrono::steady_clock::time_point FDeadline;
    bool FDone = false;
    std::thread FThread;  // last: it starts on the members above
};

}  // namespace bench::scale
