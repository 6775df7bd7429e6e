// bench_pages: the main view's detail pages on the scale world. H simulated hosts of M machines
// (50 × 100 by default) are registered and polled as in bench_scale; every host's processor and
// memory history is full (100 entries, kept full by the polls) and the first host's first machine
// has a snapshot tree of 50. Reports the cost of a whole-tree rebuild (RefreshTree) while "Server
// Info" shows the host's history chart, with Chart2 refilled because a new entry came and skipped
// because none did; of the chart fill alone; of a snapshot-tree rebuild (UpdateSnapShotTree) and of
// the snapshot page's check that ends every host's row update (RefreshTreeFor), finding a renamed
// snapshot or nothing changed; and the UI thread's busy share over a minute of polls with the
// machine's snapshot page open. Asserts nothing; run by hand. Its last line sums the figures up as
// key=value pairs.
//
// usage: bench_pages [HOSTS [MACHINES]] [--hosts H] [--machines M] [--snapshots N]
//                    [--busy-seconds S] [--clock-scale X] [--repeat N]
#include "bench/ScaleConsole.h"

#include "shell/main/HistoryCharts.h"
#include "shell/main/TorrinMainF.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QTabWidget>

namespace {

using namespace bench::scale;

struct Options {
    int Hosts = 50;
    int Machines = 100;
    int Snapshots = 50;
    int BusySeconds = 60;  // of scaled time
    double ClockScale = 1;
    int Repeat = 30;
};

std::optional<Options> ParseOptions(const QStringList& args) {
    Options o;
    int positional = 0;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        bool ok = true;
        auto number = [&](int& into) { into = args.value(++i).toInt(&ok); };
        if (a == QLatin1String("--hosts"))
            number(o.Hosts);
        else if (a == QLatin1String("--machines"))
            number(o.Machines);
        else if (a == QLatin1String("--snapshots"))
            number(o.Snapshots);
        else if (a == QLatin1String("--busy-seconds"))
            number(o.BusySeconds);
        else if (a == QLatin1String("--repeat"))
            number(o.Repeat);
        else if (a == QLatin1String("--clock-scale"))
            o.ClockScale = args.value(++i).toDouble(&ok);
        else if (!a.startsWith(u'-') && positional < 2)
            (positional++ == 0 ? o.Hosts : o.Machines) = a.toInt(&ok);
        else
            ok = false;
        if (!ok) return std::nullopt;
    }
    if (o.Hosts < 1 || o.Machines < 1 || o.Snapshots < 1 || o.BusySeconds < 1 || o.ClockScale <= 0 ||
        o.Repeat < 1)
        return std::nullopt;
    return o;
}

// A load history of 100 entries as the polls write them, newest first; seed makes each host's own.
QStringList FullHistory(int seed) {
    QStringList out;
    for (int i = 0; i < 100; ++i) out << QString::number((seed * 37 + i * 13) % 101);
    return out;
}

// A new entry at the front of both of the host's histories, the oldest dropped, as a performance
// poll leaves them.
void NewHistoryEntry(TKessavar& manager, const std::shared_ptr<THyperVServerItem>& host) {
    static int next = 0;
    std::scoped_lock lock(manager.ModelLock);
    for (QStringList* list : {&host->CPUHistory, &host->MemHistory}) {
        list->prepend(QString::number(++next % 101));
        while (list->size() > 100) list->removeLast();
    }
}

QLineSeries* Series(QChartView* chart, int index) {
    const auto all = chart && chart->chart() ? chart->chart()->series() : QList<QAbstractSeries*>();
    return index < all.size() ? qobject_cast<QLineSeries*>(all.at(index)) : nullptr;
}

int ItemCount(QTreeWidget* tree) {
    int n = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) ++n;
    return n;
}

// The UI thread's CPU milliseconds of one step (the thread runs nothing else meanwhile, and its
// CPU time does not take in what else the machine runs), count times; prepare, when given, runs
// before each step, outside the timed span.
std::vector<double> CpuRepeat(int count, const std::function<void()>& step,
                              const std::function<void()>& prepare = {}) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        if (prepare) prepare();
        const std::int64_t t0 = bench::ThreadCpuNs();
        step();
        ms.push_back(double(bench::ThreadCpuNs() - t0) / 1e6);
    }
    return ms;
}

// Steps measured as CpuRepeat does, each with its prepare, in turns (a, b, c, a, b, c ...), so that
// a drift of the machine weighs on all alike and their differences hold.
struct Turn {
    std::function<void()> Step, Prepare;
};
std::vector<Spread> InTurns(int count, const std::vector<Turn>& turns) {
    std::vector<std::vector<double>> ms(turns.size());
    for (int i = 0; i < count; ++i)
        for (std::size_t t = 0; t < turns.size(); ++t)
            ms[t].push_back(CpuRepeat(1, turns[t].Step, turns[t].Prepare).front());
    std::vector<Spread> out;
    for (auto& m : ms) out.push_back(SpreadOf(std::move(m)));
    return out;
}

struct Figures {
    std::atomic<double> RefreshChanged = -1, RefreshSame = -1, ChartFill = -1, ChartSkip = -1, ChartDraw = -1,
                        SnapRebuild = -1, SnapChanged = -1, SnapSkip = -1, RefreshSnapPage = -1, BusyPct = -1;
};

class PagesRun {
public:
    explicit PagesRun(const Options& o) : O(o) {}

    int Run() {
        QString error;
        if (!scaleworld::WriteSettings(Env.SettingsFile(), O.Hosts, &error)) {
            std::fprintf(stderr, "bench_pages: %s\n", qPrintable(error));
            return 1;
        }
        Say("bench_pages: %d hosts x %d machines = %d machines; %s with %d snapshots\n", O.Hosts, O.Machines,
            O.Hosts * O.Machines, qPrintable(scaleworld::TreeMachineName(O.Hosts)), O.Snapshots);
        BenchWorld world(O.Hosts, O.Machines, O.Snapshots);
        Console console(Env.SettingsFile());
        Dog.Phase("inventory", 660);
        const double inventory = InventorySeconds(console, O.Hosts * O.Machines, 600);
        if (inventory < 0) {
            Say("not every machine reached the tree within 600 s; the run stops here\n");
            return 1;
        }
        Say("inventory: every machine in the tree after %.1f s\n", inventory);
        FillHistories(console);
        Dog.Phase("selection", 300);
        if (!SelectTreeMachine(console)) return 1;
        Dog.Phase("warm-up", 120);
        RunFor(console.Manager().PollMachinesMilliSec);
        Dog.Phase("busy share", int(O.BusySeconds / O.ClockScale) + 120);
        Busy(console);
        Dog.Phase("snapshot page", 600);
        {
            QuietPolls quiet(console);
            SnapshotPage(console);
            Dog.Phase("server info", 600);
            ServerInfo(console);
        }
        PrintSummary();
        return 0;
    }

private:
    // Every host's histories full, as after 100 performance polls; the polls keep them so.
    void FillHistories(Console& console) {
        int seed = 0;
        for (const auto& host : console.Hosts()) {
            std::scoped_lock lock(console.Manager().ModelLock);
            host->CPUHistory = FullHistory(++seed);
            host->MemHistory = FullHistory(++seed);
        }
        Say("histories: every host's processor and memory history set to 100 entries\n");
    }

    // The tree machine selected as a user clicks it, its settings read by its poll and its snapshot
    // page shown.
    bool SelectTreeMachine(Console& console) {
        TorrinMainF& view = console.View();
        const QString name = scaleworld::TreeMachineName(O.Hosts);
        Host = console.Host(scaleworld::HostName(0, O.Hosts));
        {
            std::scoped_lock lock(console.Manager().ModelLock);
            Vm = console.Manager().VirtualMachineCollection.ItemByElementName(Host, name);
        }
        TMainTreeNode* row = Vm ? view.FindDataInTree(Vm.get(), true, nullptr) : nullptr;
        if (!row) {
            Say("%s has no row; the run stops here\n", qPrintable(name));
            return false;
        }
        view.MainTree->setCurrentItem(row);
        const auto settingsRead = [&] {
            std::scoped_lock lock(console.Manager().ModelLock);
            return Vm->VirtualSystemSettingDataCollection.Count() > O.Snapshots &&
                   !Vm->ProcessorLoadHistory.isEmpty();
        };
        if (RunUntil(settingsRead, 240000, SteadyNs()) < 0) {
            Say("the settings of %s were not read within 240 s; the run stops here\n", qPrintable(name));
            return false;
        }
        view.PageControl1->setCurrentWidget(view.SnapTab);
        if (RunUntil([&] { return ItemCount(view.SnapTree) > O.Snapshots; }, 60000, SteadyNs()) < 0) {
            Say("the snapshot page did not show %s's tree; the run stops here\n", qPrintable(name));
            return false;
        }
        Say("selected %s: %d settings in its snapshot page, %d top-level rows\n\n", qPrintable(name),
            ItemCount(view.SnapTree), view.SnapTree->topLevelItemCount());
        return true;
    }

    // The UI thread's CPU time over a window of the event loop, as a share of the window's wall
    // time: the thread runs only for its events, so this is the share of time it is busy. The
    // fills and rebuilds that happened meanwhile are counted by the widgets' own signals.
    void Busy(Console& console) {
        TorrinMainF& view = console.View();
        int chart1 = 0, chart2 = 0, snapRebuilds = 0;
        std::vector<QMetaObject::Connection> links;
        if (QLineSeries* s = Series(view.Chart1, 0))
            links.push_back(QObject::connect(s, &QXYSeries::pointsReplaced, [&] { ++chart1; }));
        for (int i = 0; i < 2; ++i)
            if (QLineSeries* s = Series(view.Chart2, i))
                links.push_back(QObject::connect(s, &QXYSeries::pointsReplaced, [&] { ++chart2; }));
        links.push_back(QObject::connect(view.SnapTree->model(), &QAbstractItemModel::modelReset,
                                         [&] { ++snapRebuilds; }));
        const int wallMs = int(O.BusySeconds * 1000 / O.ClockScale);
        const std::int64_t cpu0 = bench::ThreadCpuNs(), sim0 = bench::TimedProvider::ThisThread().CpuNs,
                           wall0 = SteadyNs();
        {
            ui::ScopedClockScale scale(O.ClockScale);
            RunFor(wallMs);
        }
        const std::int64_t cpu = bench::ThreadCpuNs() - cpu0,
                           sim = bench::TimedProvider::ThisThread().CpuNs - sim0, wall = SteadyNs() - wall0;
        for (const auto& l : links) QObject::disconnect(l);
        Sum.BusyPct = 100.0 * double(cpu) / double(wall);
        Say("ui_busy_pct = %.2f  (of it in host calls: %.2f)\n"
            "  the UI thread's CPU time (CLOCK_THREAD_CPUTIME_ID) over %d s of scaled polls (clock scale "
            "%g, %.1f s of wall time), divided by wall time; %s selected, its snapshot page shown\n"
            "  meanwhile: %d fills of Chart1, %d of Chart2's two series, %d snapshot-tree rebuilds\n\n",
            Sum.BusyPct.load(), 100.0 * double(sim) / double(wall), O.BusySeconds, O.ClockScale,
            Seconds(wall), qPrintable(scaleworld::TreeMachineName(O.Hosts)), chart1, chart2, snapRebuilds);
    }

    void SnapshotPage(Console& console) {
        TorrinMainF& view = console.View();
        TKessavar& manager = console.Manager();
        const auto rebuild =
            SpreadOf(CpuRepeat(O.Repeat, [&] { view.UpdateSnapShotTree(Vm, view.SnapTree); }));
        // The page's check runs at the end of every host's row update, which each host's poll brings:
        // timed through one host's update (another host's, so that its rows are not the machine's),
        // with the page shown and nothing changed, and with another page shown, where the check
        // returns at once; then with a snapshot renamed in the model before each (not timed).
        const auto other = console.Host(scaleworld::HostName(O.Hosts > 1 ? 1 : 0, O.Hosts));
        const auto update = [&] { view.RefreshTreeFor(other); };
        const auto refresh = [&] { view.RefreshTree(); };
        const auto page = [&](QWidget* shown) {
            return [&view, shown] {
                view.PageControl1->setCurrentWidget(shown);
                QCoreApplication::processEvents();  // the page's show handler
            };
        };
        int renames = 0;
        const auto rename = [&] {
            page(view.SnapTab)();
            std::scoped_lock lock(manager.ModelLock);
            auto item = Vm->VirtualSystemSettingDataCollection.Items(1);
            item->ElementName = QStringLiteral("Renamed %1").arg(++renames);
        };
        const std::vector<Spread> updates = InTurns(
            O.Repeat * 10, {{update, page(view.SnapTab)}, {update, page(view.vmSummary)}, {update, rename}});
        const Spread &checked = updates[0], &elsewhere = updates[1], &changed = updates[2];
        const std::vector<Spread> wholes =
            InTurns(O.Repeat, {{refresh, page(view.SnapTab)}, {refresh, page(view.vmSummary)}});
        const Spread &whole = wholes[0], &wholeElsewhere = wholes[1];
        page(view.SnapTab)();
        Sum.SnapRebuild = rebuild.Median;
        Sum.SnapChanged = changed.Median - elsewhere.Median;
        Sum.SnapSkip = checked.Median - elsewhere.Median;
        Sum.RefreshSnapPage = whole.Median;
        Say("snapshot_rebuild_ms = %.3f (max %.3f)\n"
            "  view->UpdateSnapShotTree(machine, SnapTree) with its %d settings; UI thread CPU time, median "
            "and max of %d, the host threads' polls paused (so for every figure below)\n"
            "host_update_snapshot_page_ms = %.4f (max %.3f), another page shown %.4f (max %.3f), with a "
            "renamed snapshot %.3f (max %.3f)\n"
            "  view->RefreshTreeFor(%s) (one host's rows, then the pages' checks) with the snapshot page "
            "shown and nothing changed, with \"VM Summary\" shown, and with the snapshot page after one "
            "snapshot was renamed in the model (not timed), in turns, %d of each\n"
            "snapshot_skip_ms = %.4f, snapshot_changed_ms = %.3f\n"
            "  the differences of those medians from the one with another page shown: the page's check "
            "finding nothing changed, and finding the change and rebuilding\n"
            "refresh_tree_snapshot_page_ms = %.2f (max %.2f), \"VM Summary\" shown instead %.2f (max %.2f)\n"
            "  view->RefreshTree() with the machine selected, the snapshot page shown and nothing changed "
            "(the page's check and Chart2's skipped fill included), and with the other page, in turns, %d "
            "of each\n\n",
            rebuild.Median, rebuild.Max, ItemCount(view.SnapTree), O.Repeat, checked.Median, checked.Max,
            elsewhere.Median, elsewhere.Max, changed.Median, changed.Max, qPrintable(other->ServerNameOrIP),
            O.Repeat * 10, Sum.SnapSkip.load(), Sum.SnapChanged.load(), whole.Median, whole.Max,
            wholeElsewhere.Median, wholeElsewhere.Max, O.Repeat);
    }

    void ServerInfo(Console& console) {
        TorrinMainF& view = console.View();
        TKessavar& manager = console.Manager();
        view.MainTree->setCurrentItem(view.FindDataInTree(Host.get(), true, nullptr));
        QCoreApplication::processEvents();
        view.PageControl1->setCurrentWidget(view.SrvPerf);
        QCoreApplication::processEvents();
        if (view.CurrentServer() != Host) Say("note: the host did not become the current host\n");
        const auto newEntry = [&] { NewHistoryEntry(manager, Host); };
        const auto nothing = [] {};
        const auto refresh = [&] { view.RefreshTree(); };
        // What the rebuild's chart step does: both histories copied under the model lock, both
        // series filled from the copies.
        const auto fillChart = [&] {
            QStringList cpu, mem;
            {
                std::scoped_lock lock(manager.ModelLock);
                cpu = Host->CPUHistory;
                mem = Host->MemHistory;
            }
            shell::FillHistory(view.Chart2, 0, cpu);
            shell::FillHistory(view.Chart2, 1, mem);
        };
        const std::vector<Spread> wholes = InTurns(O.Repeat, {{refresh, newEntry}, {refresh, nothing}});
        const Spread &changed = wholes[0], &same = wholes[1];
        const std::vector<Spread> fills =
            InTurns(O.Repeat * 10, {{fillChart, newEntry}, {fillChart, nothing}});
        const Spread &fill = fills[0], &skip = fills[1];
        const auto draw = SpreadOf(CpuRepeat(
            O.Repeat,
            [&] {
                fillChart();
                const QPixmap picture = view.Chart2->grab();
                (void)picture;
            },
            newEntry));
        Sum.RefreshChanged = changed.Median;
        Sum.RefreshSame = same.Median;
        Sum.ChartFill = fill.Median;
        Sum.ChartSkip = skip.Median;
        Sum.ChartDraw = draw.Median;
        Say("refresh_tree_server_info_ms = %.2f (max %.2f), histories unchanged %.2f (max %.2f)\n"
            "  view->RefreshTree() with %s selected and \"Server Info\" shown, a new entry in both of its "
            "histories before each (not timed), so Chart2 is refilled, and with the histories unchanged, "
            "Chart2's fill skipped; in turns, %d of each\n"
            "chart_fill_ms = %.3f (max %.3f), %.1f%% of the rebuild; unchanged %.4f (max %.4f)\n"
            "  the rebuild's chart step alone: both 100-entry histories copied under the model lock, then "
            "shell::FillHistory on Chart2's two series, after a new entry and with none, in turns, %d of "
            "each\n"
            "chart_fill_drawn_ms = %.2f (max %.2f)\n"
            "  the fill followed by Chart2->grab() (the chart drawn into a picture offscreen), %d\n\n",
            changed.Median, changed.Max, same.Median, same.Max, qPrintable(Host->ServerNameOrIP), O.Repeat,
            fill.Median, fill.Max, changed.Median > 0 ? 100.0 * fill.Median / changed.Median : 0.0,
            skip.Median, skip.Max, O.Repeat * 10, draw.Median, draw.Max, O.Repeat);
    }

    void PrintSummary() const {
        Say("refresh_tree_server_info_ms=%.2f refresh_tree_unchanged_ms=%.2f chart_fill_ms=%.3f "
            "chart_skip_ms=%.4f chart_fill_drawn_ms=%.2f snapshot_rebuild_ms=%.3f snapshot_changed_ms=%.3f "
            "snapshot_skip_ms=%.4f refresh_tree_snapshot_page_ms=%.2f ui_busy_pct=%.2f\n",
            Sum.RefreshChanged.load(), Sum.RefreshSame.load(), Sum.ChartFill.load(), Sum.ChartSkip.load(),
            Sum.ChartDraw.load(), Sum.SnapRebuild.load(), Sum.SnapChanged.load(), Sum.SnapSkip.load(),
            Sum.RefreshSnapPage.load(), Sum.BusyPct.load());
    }

    const Options O;
    Environment Env;
    std::shared_ptr<THyperVServerItem> Host;
    std::shared_ptr<TVirtualMachineItem> Vm;
    Figures Sum;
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
            "usage: bench_pages [HOSTS [MACHINES]] [--hosts H] [--machines M] [--snapshots N] "
            "[--busy-seconds S] [--clock-scale X] [--repeat N]\n",
            stderr);
        return 2;
    }
    const int rc = PagesRun(*options).Run();
    ui::BeginShutdown();
    // As the program ends: with a thread still left behind in a host call, without the static
    // destructors it might be using.
    if (wmi::ThreadsLeftBehind() > 0) {
        std::fflush(nullptr);
        std::quick_exit(rc);
    }
    return rc;
}
