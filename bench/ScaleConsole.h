// bench_scale's console: the measuring tools (timings, memory readings, spreads, event-loop runs
// until a condition), the process's set-up around the windows, the scale world installed behind a
// timed provider, and the console (outer window and main view, offscreen) on it, with the steps
// that bring it to its steady state. Shared by the benchmark's phases; later benchmarks of the
// main view build on it.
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
    BenchWorld(int hosts, int machines) {
        World = hostsim::World::Create();
        World->GetRecorder().SetEnabled(false);
        World->Load(scaleworld::Fixture(hosts, machines), QStringLiteral("scale world"));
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

}  // namespace bench::scale
