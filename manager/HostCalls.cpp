// Host calls of a caller on the UI thread, each on a worker under the manager's deadline.
#include "manager/TKessavar.h"

#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"

#include <exception>

void TKessavar::RunHostCall(const std::shared_ptr<THyperVServerItem>& AServer, std::function<void()> AWork) {
    auto failure = std::make_shared<std::exception_ptr>();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto worker = std::make_shared<TExecThread>(this, AServer, QString());
    worker->Work = [work = std::move(AWork), failure, ran] {
        try {
            work();
        } catch (const wmi::ThreadAbandoned&) {
            throw;
        } catch (...) {
            *failure = std::current_exception();
        }
        ran->store(true);
    };
    const std::shared_ptr<const TExecThread::State> state = StartWorker(worker);
    const std::shared_ptr<std::atomic<bool>> alive = FAlive;
    // The worker ends the wait itself when it finishes (Finished, then a wake-up).
    ui::WaitUntil([&] { return !alive->load() || state->Finished.load(); }, WMILocatorTimeOutMilliSec.load(),
                  &state->Finished, 50, ui::WaitMode::ProcessAll);
    // A worker stopped before it ran (its manager being destroyed) did nothing.
    if (state->Finished.load() && ran->load()) {
        // Written before Finished was set.
        if (*failure) std::rethrow_exception(*failure);
        return;
    }
    worker->Terminate();
    if (alive->load() && AServer) AServer->Status = ssOffline;
    throw wmi::Error(wmi::codes::RpcUnavailable);
}
