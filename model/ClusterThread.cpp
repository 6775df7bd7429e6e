// The cluster thread: the member poll of every connected cluster (10 s, or 4 s while PumpIt is
// above 0), the state refresh between them (5 s), the debug-mode log save and the return of freed
// memory (10 s), and the sweep of tracked jobs nobody waits for.
//
// A cluster or member that hangs in a call holds up this thread (its other clusters, the log save
// and the job sweep) until the call returns, and nothing else: the thread keeps its call gate, so
// a manager being destroyed leaves it behind as it does a host thread.
#include "model/PollThreads.h"

#include "manager/TKessavar.h"
#include "model/ClusterCalls.h"
#include "model/THyperVClusterItem.h"

#include "platform/ui/Clock.h"

#include <malloc.h>

namespace {

constexpr int kCycleMs = 200;
constexpr std::int64_t kMemberPollMs = 10000;
constexpr std::int64_t kPumpedMemberPollMs = 4000;
constexpr std::int64_t kStateRefreshMs = 5000;
constexpr std::int64_t kLogSaveMs = 10000;

std::vector<std::shared_ptr<THyperVClusterItem>> ConnectedClusters(TKessavar& m) {
    std::vector<std::shared_ptr<THyperVClusterItem>> out;
    std::scoped_lock lock(m.ModelLock);
    for (int i = 0; i < m.HyperVClusterCollection.Count(); ++i) {
        auto c = m.HyperVClusterCollection.Items(i);
        if (c->Status == ssConnected) out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

TClusterThread::TClusterThread(TKessavar* ABrackwell) : Brackwell(ABrackwell) {}

TClusterThread::~TClusterThread() {
    Stop();
}

void TClusterThread::Execute() {
    const std::shared_ptr<TThreadControl> control = Control();
    // A reader of this thread waiting for its own pass elsewhere ends its wait on the stop.
    engine::SetThreadStop(&control->Terminated);
    std::int64_t lastMembers = ui::TickCount();
    std::int64_t lastState = lastMembers;
    std::int64_t lastSave = lastMembers;
    while (Pause(*control, kCycleMs)) {
        if (!Brackwell) continue;
        TKessavar& m = *Brackwell;

        bool polled = false;
        const std::int64_t sinceMembers = ui::TickCount() - lastMembers;
        if (m.Active() &&
            (sinceMembers > kMemberPollMs || (PumpIt.load() > 0 && sinceMembers > kPumpedMemberPollMs))) {
            lastMembers = lastState = ui::TickCount();
            int pump = PumpIt.load();
            while (pump > 0 && !PumpIt.compare_exchange_weak(pump, pump - 1)) {
            }
            for (const auto& cluster : ConnectedClusters(m)) {
                if (control->Terminated) break;
                try {
                    cluster->GetClusterMembers(true);
                    cluster->GetClusteredVMs();
                    m.RaiseClusterUpdated(cluster);
                } catch (const std::exception& e) {
                    m.Log(QStringLiteral("ClusterThread"), TLogSeverity::Error, engine::ErrorMessage(e));
                }
            }
            lastMembers = lastState = ui::TickCount();
            polled = true;
        }

        if (!polled && ui::TickCount() - lastState > kStateRefreshMs && m.Active()) {
            lastState = ui::TickCount();
            for (const auto& cluster : ConnectedClusters(m)) {
                if (control->Terminated) break;
                try {
                    cluster->GetClusteredVMData();
                    m.RaiseClusterUpdated(cluster);
                } catch (const std::exception&) {
                }
            }
            lastState = ui::TickCount();
        }

        if (ui::TickCount() - lastSave > kLogSaveMs) {
            lastSave = ui::TickCount();
            // Each polling thread frees what a poll read into a heap arena of its own, between the
            // model's texts that the poll left there, and the C library keeps those pages: with
            // fifty hosts, more than the model itself. Handed back here, off the UI thread.
            malloc_trim(0);
            if (m.DebugMode) {
                try {
                    m.LogFile.Save();
                } catch (const std::exception&) {
                }
            }
        }

        // Jobs nobody waits for are followed to their end here, whether the manager is active or not.
        m.SweepJobs(this);
    }
}
