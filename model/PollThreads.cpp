// The polling threads: the thread base, the host thread's cycle and the selected-machine thread
// (the cluster thread is in ClusterThread.cpp).
#include "model/PollThreads.h"

#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/THyperVServerItem.h"
#include "model/TVirtualMachineItem.h"

#include "platform/ui/Clock.h"
#include "platform/ui/Wait.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr int kCycleMs = 200;
// The longest pause of a host thread: a change that pokes no thread (a setting, a poll switched on)
// takes effect within it.
constexpr std::int64_t kLongestPauseMs = 1000;
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

QString Message(const std::exception& e) {
    if (const auto* w = dynamic_cast<const wmi::Error*>(&e)) return w->Message();
    return QString::fromUtf8(e.what());
}

using engine::ModelLockOf;

// Whether a stamp lies more than ms in the past; a stamp never set is long past. Compared in plain
// milliseconds: each host thread asks this several times a cycle.
bool Due(TKessavar& m, const QDateTime& stamp, std::int64_t ms) {
    const std::int64_t now = ui::NowMSecsSinceEpoch();
    auto lock = ModelLockOf(m);
    return !stamp.isValid() || now - stamp.toMSecsSinceEpoch() > ms;
}

// The phase of the next host thread in its polls, as a share of each interval: the golden ratio's
// steps spread any number of hosts evenly, so that hosts connected together do not poll in step.
double NextPhase() {
    static std::atomic<unsigned> count{0};
    const double phase = static_cast<double>(count.fetch_add(1)) * 0.6180339887498949;
    return phase - static_cast<double>(static_cast<std::int64_t>(phase));
}

// Sets a stamp of the host to now when the step it guards ends, also when the step raised. A
// stamp set back by lagMs makes the step due that much sooner.
class StampAfter {
public:
    StampAfter(TKessavar& m, QDateTime& stamp, std::int64_t lagMs = 0)
        : FManager(m), FStamp(stamp), FLagMs(lagMs) {}
    ~StampAfter() {
        if (wmi::ThisThreadAbandoned()) return;  // the manager may be gone
        // In UTC: the same instant as a local time, but comparing it costs no time-zone look-up.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(ui::NowMSecsSinceEpoch() - FLagMs, Qt::UTC);
        auto lock = ModelLockOf(FManager);
        FStamp = now;
    }
    StampAfter(const StampAfter&) = delete;
    StampAfter& operator=(const StampAfter&) = delete;

private:
    TKessavar& FManager;
    QDateTime& FStamp;
    std::int64_t FLagMs;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The thread base

TIdleThread::TIdleThread() : FControl(std::make_shared<TThreadControl>()) {}

TIdleThread::~TIdleThread() {
    Stop();
}

void TIdleThread::Start() {
    if (FThread.joinable() || FControl->Done) return;
    // The thread keeps its own hold on the control: after Execute it touches nothing else.
    FThread = std::thread([this, control = FControl] {
        {
            wmi::BindGate gate(&control->Gate);
            // A thread left behind inside a host call ends here, having unwound past everything of
            // its owner's.
            try {
                Execute();
            } catch (...) {
            }
        }
        control->Done = true;
    });
}

void TThreadControl::RequestStop() {
    Terminated = true;
    Poked = true;
    ui::WakeSleepers();
}

void TIdleThread::Terminate() {
    FControl->RequestStop();
}

void TIdleThread::Poke() {
    FControl->Poked = true;
    ui::WakeSleepers();
}

void TIdleThread::WaitFor() {
    if (!FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id()) {
        FThread.detach();
        return;
    }
    ui::WaitUntil([&] { return FControl->Done.load() || FControl->Gate.Abandoned(); }, -1, 20,
                  ui::WaitMode::HandOversOnly);
    if (FControl->Done.load()) {
        ui::JoinServing(FThread);
    } else {
        FThread.detach();
    }
}

void TIdleThread::Execute() {
    const std::shared_ptr<TThreadControl> control = FControl;
    while (Pause(*control, kCycleMs)) {
    }
}

bool TIdleThread::Pause(TThreadControl& control, std::int64_t ms) {
    // One wait for the whole pause, which a stop or a poke ends.
    ui::SleepUnless(ms, control.Poked);
    control.Poked = false;
    return !control.Terminated;
}

// ---------------------------------------------------------------------------------------------
// The host thread

struct TServerThread::CycleState {
    // The steps whose stamps are set back by the thread's phase once after each connection.
    enum Step { stJobs, stPerf, stDisks, stMachines, stCount };
    double Phase = NextPhase();
    bool Staggered[stCount] = {};
    // How far the stamp of the step's read is set back: only after its first read since the
    // connection (which itself runs at once; the machines' is the connection's own), so that each
    // later read comes at this host's phase.
    std::int64_t Lag(Step step, std::int64_t intervalMs) {
        if (Staggered[step]) return 0;
        Staggered[step] = true;
        return static_cast<std::int64_t>(Phase * static_cast<double>(intervalMs));
    }
    std::int64_t LastPing = 0;  // the first ping is due at once
    std::int64_t LastReconnect = 0;
    int Attempts = 0;  // reconnect attempts in a row
    bool FirstCycle = true;
    wmi::Locator Locator;  // the thread's own, with the host's security
    wmi::Services Kept;    // the virtualization namespace, kept across cycles
};

TServerThread::TServerThread(const std::shared_ptr<THyperVServerItem>& AServer, bool) : FServer(AServer) {}

TServerThread::~TServerThread() {
    Stop();
}

void TServerThread::BitmapChanged(const std::shared_ptr<TVirtualMachineItem>& VMItem) {
    auto server = FServer.lock();
    if (!server || !server->MyBrackwell) return;
    server->MyBrackwell->RaiseMachineBitMapUpdated(VMItem);
}

void TServerThread::JobCompleted(const std::shared_ptr<TConcreteJobItem>& AJob) {
    auto server = FServer.lock();
    if (!server || !server->MyBrackwell) return;
    server->MyBrackwell->RaiseJobComplete(server, AJob);
}

void TServerThread::Execute() {
    // Held locally: releasing the host at the end of a cycle may free this object with it.
    const std::shared_ptr<TThreadControl> control = Control();
    CycleState state;
    state.LastPing = ui::TickCount() - kDayMs;
    state.LastReconnect = ui::TickCount();
    if (auto host = FServer.lock()) {
        bool unCrypted = false;
        {
            auto lock = ModelLockOf(host->MyBrackwell);
            unCrypted = host->UnCryptedConnection;
        }
        engine::PrepareHostLocator(state.Locator, unCrypted);
    }
    while (!control->Terminated) {
        std::int64_t pause = kCycleMs;
        {
            std::shared_ptr<THyperVServerItem> host = FServer.lock();
            if (!host || !host->MyBrackwell) break;
            TKessavar& manager = *host->MyBrackwell;
            try {
                Cycle(*host, manager, state);
            } catch (const std::exception& e) {
                manager.Log(QStringLiteral("ServerThread"), TLogSeverity::Error, Message(e));
            }
            state.FirstCycle = false;
            pause = PauseAfter(*host, manager, state);
        }
        if (control->Terminated || !Pause(*control, pause)) return;
    }
}

void TServerThread::Cycle(THyperVServerItem& host, TKessavar& m, CycleState& st) {
    const std::shared_ptr<THyperVServerItem> self = host.shared_from_this();
    const std::int64_t reconnectMs = m.ReconnectMilliSec.load();
    auto unconnected = [&] {
        const TServerStatusType s = host.Status;
        return s == ssNotConnected || s == ssOffline;
    };
    auto reconnect = [&] {
        ++st.Attempts;
        struct After {
            CycleState& St;
            ~After() { St.LastReconnect = ui::TickCount(); }
        } after{st};
        host.ConnectInt();
        m.RaiseServerPerfDataUpdated(self);
    };

    if (!(host.Active && host.Status == ssConnected)) {
        // Only the reconnect attempt; neither its time nor its count is reset here.
        if (host.Active && unconnected() && ui::TickCount() - st.LastReconnect > reconnectMs &&
            st.Attempts < 6)
            reconnect();
        return;
    }

    // Reachability: a host that stops answering goes offline and inactive, and stays so.
    QString name;
    {
        auto lock = ModelLockOf(m);
        name = host.ServerNameOrIP;
    }
    if (name != QLatin1String(".") && ui::TickCount() - st.LastPing > reconnectMs) {
        const bool answered = host.PingServer();
        st.LastPing = ui::TickCount();
        if (!answered) {
            host.Status = ssOffline;
            host.Active = false;
            m.RaiseServerPerfDataUpdated(self);
        }
    }

    // The kept connection, opened anew after a new connection of the host.
    if (DropConnection.exchange(false)) {
        st.Kept = wmi::Services();
        std::fill(std::begin(st.Staggered), std::end(st.Staggered), false);
        // The connection has just read the machines itself: the thread's own machine poll comes at
        // its phase of the interval rather than at once.
        const std::int64_t lag = st.Lag(CycleState::stMachines, m.PollMachinesMilliSec);
        const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(ui::NowMSecsSinceEpoch() - lag, Qt::UTC);
        auto lock = ModelLockOf(m);
        host.LastPoll = stamp;
    }
    if (host.Status == ssConnected && st.Kept.IsNull()) {
        const THyperVServerItem::TConnectionData c = host.ConnectionData();
        st.Kept = st.Locator.ConnectServer(c.ServerNameOrIP, c.StringVMIPath, c.UserName, c.Password,
                                           QString(), QString(), wmi::wbemConnectFlagUseMaxWait, &host.NVS);
    }

    bool gotSettings = false, gotGeneral = false;
    {
        auto lock = ModelLockOf(m);
        gotSettings = host.GotServerStartSettings;
        gotGeneral = host.GotServerGeneralData;
    }
    if (!gotSettings) host.GetStartServerSettings(st.Kept);
    // The switches and their ports are read once per host item, whether the read succeeded or not.
    // The ports' flag is looked at after the switches' read, which reads the ports too.
    bool gotSwitches = false, gotPorts = false;
    {
        auto lock = ModelLockOf(m);
        gotSwitches = host.GotNWSwitches;
    }
    if (!gotSwitches) {
        host.UpdateNWSwitches(wmi::Services());
        auto lock = ModelLockOf(m);
        host.GotNWSwitches = true;
    }
    {
        auto lock = ModelLockOf(m);
        gotPorts = host.GotNWSwitchPorts;
    }
    if (!gotPorts) {
        host.UpdateNWSwitchPorts(wmi::Services());
        auto lock = ModelLockOf(m);
        host.GotNWSwitchPorts = true;
    }
    if (!gotGeneral) {
        const int processors = m.GetNrOfHostLogicalProcessors(self);
        auto lock = ModelLockOf(m);
        host.NrOfLogicalProcessors = processors;
        host.GotServerGeneralData = true;
    }

    if (m.PollJobsActive && Due(m, host.LastGotConcreteJobs, m.PollJobsMilliSec)) {
        StampAfter stamp(m, host.LastGotConcreteJobs, st.Lag(CycleState::stJobs, m.PollJobsMilliSec));
        host.GetConcreteJobs(st.Kept, this);
    }

    auto live = [&] { return host.Active && host.Status == ssConnected; };
    if (live() && m.PollServerPerfData && Due(m, host.LastSvrPerfPoll, m.PollServerPerfDataMilliSec)) {
        StampAfter stamp(m, host.LastSvrPerfPoll, st.Lag(CycleState::stPerf, m.PollServerPerfDataMilliSec));
        host.GetPerfData(st.Locator);
        m.RaiseServerPerfDataUpdated(self);
    }
    bool selected = false;
    {
        auto lock = ModelLockOf(m);
        selected = m.CurrentServer.lock() == self;
    }
    if (live() && m.PollServerPerfData && selected &&
        Due(m, host.LastFocSvrPerfPoll, m.PollFocusedServerMilliSec)) {
        StampAfter stamp(m, host.LastFocSvrPerfPoll);
        host.GetPerfData(st.Locator);
        m.RaiseServerPerfDataUpdated(self);
    }

    if (live() && m.PollServerDisksActive && Due(m, host.LastSvrDiskPoll, m.PollServerDisksMilliSec)) {
        StampAfter stamp(m, host.LastSvrDiskPoll, st.Lag(CycleState::stDisks, m.PollServerDisksMilliSec));
        m.GetServerDisks(self, m.PollServerDisksLogicalOnly);
    }

    GetMachines(host, m, st);
    try {
        m.PrecompilePowerShell(self);
    } catch (const std::exception& e) {
        m.Log(QStringLiteral("Connecting"), TLogSeverity::Error, Message(e));
    }

    if (host.Active && unconnected() && ui::TickCount() - st.LastReconnect > reconnectMs && st.Attempts < 6) {
        reconnect();
    } else {
        st.LastReconnect = ui::TickCount();
        st.Attempts = 0;
    }
}

std::int64_t TServerThread::PauseAfter(THyperVServerItem& host, TKessavar& m, const CycleState& st) const {
    std::int64_t pause = kLongestPauseMs;
    const std::int64_t tick = ui::TickCount();
    const std::int64_t reconnectMs = m.ReconnectMilliSec.load();
    // The ping and the reconnect attempt, by the thread's own ticks (whether they apply or not:
    // that only makes the pause shorter).
    pause = std::min(pause, st.LastPing + reconnectMs - tick + 1);
    pause = std::min(pause, st.LastReconnect + reconnectMs - tick + 1);
    const std::int64_t now = ui::NowMSecsSinceEpoch();
    auto step = [&](bool on, const QDateTime& stamp, std::int64_t intervalMs) {
        if (!on) return;
        const std::int64_t dueIn = stamp.isValid() ? stamp.toMSecsSinceEpoch() + intervalMs - now + 1 : 0;
        pause = std::min(pause, dueIn);
    };
    const std::shared_ptr<const THyperVServerItem> self = host.shared_from_this();
    auto lock = ModelLockOf(m);
    step(m.PollJobsActive, host.LastGotConcreteJobs, m.PollJobsMilliSec);
    step(m.PollServerPerfData, host.LastSvrPerfPoll, m.PollServerPerfDataMilliSec);
    step(m.PollServerPerfData && m.CurrentServer.lock() == self, host.LastFocSvrPerfPoll,
         m.PollFocusedServerMilliSec);
    step(m.PollServerDisksActive, host.LastSvrDiskPoll, m.PollServerDisksMilliSec);
    step(m.PollMachinesActive, host.LastPoll, m.PollMachinesMilliSec);
    return std::max<std::int64_t>(pause, kCycleMs);
}

void TServerThread::GetMachines(THyperVServerItem& host, TKessavar& m, CycleState& st) {
    if (!host.UnCryptedConnection) engine::PrepareHostLocator(st.Locator, false);
    if (!(host.Active && m.Active() && host.Status == ssConnected && m.PollMachinesActive &&
          Due(m, host.LastPoll, m.PollMachinesMilliSec)))
        return;
    const std::shared_ptr<THyperVServerItem> self = host.shared_from_this();
    try {
        {
            StampAfter stamp(m, host.LastPoll, st.Lag(CycleState::stMachines, m.PollMachinesMilliSec));
            m.GetVMSummaryInformationInt(st.Kept, QString(), self, QStringLiteral("3"),
                                         TKessavar::StandardReqInfo(), this, nullptr);
        }
        m.RaiseMachinesUpdated(self);
    } catch (const std::exception& e) {
        // The next cycle connects anew.
        m.Log(QStringLiteral("Server Thread"), TLogSeverity::Error,
              QStringLiteral("Get Machines: ") + Message(e));
        st.Kept = wmi::Services();
    }
}

// ---------------------------------------------------------------------------------------------
// The selected-machine thread

TSelectedMachineThread::TSelectedMachineThread(TKessavar* ABrackwell) : Brackwell(ABrackwell) {}

TSelectedMachineThread::~TSelectedMachineThread() {
    Stop();
}

void TSelectedMachineThread::BitmapChanged(const std::shared_ptr<TVirtualMachineItem>& VMItem) {
    if (Brackwell) Brackwell->RaiseMachineBitMapUpdated(VMItem);
}

namespace {

// The selected machine's devices are read again when they were never read, or when a host job that
// changes them (a snapshot taken or applied, a device added or removed) has completed since the
// last read. The windows hear of a pass that ran; one that failed changed nothing to show.
void ReadDevicesIfChanged(TKessavar& m) {
    const std::shared_ptr<TVirtualMachineItem> vm = m.CurrentMachine();
    if (!vm) return;
    std::shared_ptr<THyperVServerItem> host;
    QString name;
    QDateTime since;
    bool got = false;
    {
        std::scoped_lock lock(m.ModelLock);
        host = vm->Host();
        name = vm->Name;
        since = vm->LastGotDevices;
        got = vm->GotDevices;
    }
    if (!host) return;
    const int changes = host->CountNewJobs(
        since, QStringLiteral("7"),
        QStringLiteral("\"Taking Snapshot\",Restoring,\"Adding Resource\",\"Removing Resource\""));
    if (changes <= 0 && got) return;
    if (m.GetVirtualMachineRecourcesInt(wmi::Services(), name, host, nullptr)) m.RaiseGotMachineDevices(vm);
}

}  // namespace

void TSelectedMachineThread::Execute() {
    const std::shared_ptr<TThreadControl> control = Control();
    TKessavar* m = Brackwell;
    if (!m) return;
    auto stampFocus = [m] {
        if (auto current = m->CurrentMachine()) {
            std::scoped_lock lock(m->ModelLock);
            current->LastFocusPoll = QDateTime::fromMSecsSinceEpoch(ui::NowMSecsSinceEpoch(), Qt::UTC);
        }
    };
    while (!control->Terminated && !m->Destroying()) {
        try {
            std::shared_ptr<TVirtualMachineItem> vm = m->CurrentMachine();
            bool due = false;
            if (vm && m->PollFocusedMachineActive) {
                const std::int64_t now = ui::NowMSecsSinceEpoch();
                std::scoped_lock lock(m->ModelLock);
                due = !vm->LastFocusPoll.isValid() ||
                      now > vm->LastFocusPoll.toMSecsSinceEpoch() + m->PollFocusedMachineMilliSec;
            }
            if (due) {
                try {
                    const QString req = QStringLiteral("0,1,2,3,4,") +
                                        TKessavar::ThumbnailCode(m->ImageSize) +
                                        QStringLiteral(",100,101,102,103,104,105,106,110,111,112,113,500");
                    std::shared_ptr<TVirtualMachineItem> polled = m->CurrentMachine();
                    if (polled) {
                        std::shared_ptr<THyperVServerItem> host;
                        QString name;
                        {
                            std::scoped_lock lock(m->ModelLock);
                            host = polled->Host();
                            name = polled->Name;
                        }
                        m->GetVMSummaryInformationInt(wmi::Services(), name, host, QStringLiteral("0,1,2,3"),
                                                      req, nullptr, this);
                    }
                    ReadDevicesIfChanged(*m);
                    stampFocus();
                    m->RaiseSelectedMachineUpdated(polled ? polled : vm);
                } catch (const std::exception&) {
                    m->DOSelectMachine(nullptr);
                }
                try {
                    stampFocus();
                } catch (const std::exception&) {
                    m->DOSelectMachine(nullptr);
                }
            }
        } catch (const std::exception& e) {
            m->Log(QStringLiteral("Selected Machine Thread"), TLogSeverity::Error, Message(e));
        }
        if (!Pause(*control, kCycleMs)) break;
    }
}
