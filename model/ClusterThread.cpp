// The cluster thread: the member poll of every connected cluster (10 s, or 4 s while PumpIt is
// above 0), the state refresh between them (5 s), the debug-mode log save and the return of freed
// memory (10 s), and the sweep of tracked jobs nobody waits for.
#include "model/PollThreads.h"

#include "manager/TKessavar.h"
#include "model/THyperVClusterItem.h"

#include "platform/ui/Clock.h"

#include <malloc.h>

namespace {
constexpr int kCycleMs = 200;
}  // namespace

TClusterThread::TClusterThread(TKessavar* ABrackwell) : Brackwell(ABrackwell) {}

TClusterThread::~TClusterThread() {
    Stop();
}

void TClusterThread::Execute() {
    const std::shared_ptr<TThreadControl> control = Control();
    std::int64_t lastSave = ui::TickCount();
    while (Pause(*control, kCycleMs)) {
        if (!Brackwell) continue;
        // Jobs nobody waits for are followed to their end here, whether the manager is active or not.
        Brackwell->SweepJobs(this);
        if (ui::TickCount() - lastSave <= 10000) continue;
        lastSave = ui::TickCount();
        // Each polling thread frees what a poll read into a heap arena of its own, between the
        // model's texts that the poll left there, and the C library keeps those pages: with fifty
        // hosts, more than the model itself. Handed back here, off the UI thread.
        malloc_trim(0);
        if (!Brackwell->DebugMode) continue;
        try {
            Brackwell->LogFile.Save();
        } catch (...) {
        }
    }
}
