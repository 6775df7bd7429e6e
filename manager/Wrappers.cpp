// The worker wrappers: start an operation on a one-shot worker and wait for it with a deadline,
// serving UI events while the caller is the UI thread; the readers' wrappers.
#include "manager/TKessavar.h"

#include "platform/ui/Wait.h"

std::shared_ptr<const TExecThread::State> TKessavar::RunWorker(
    const std::shared_ptr<THyperVServerItem>& AServer, const std::shared_ptr<TExecThread>& AWorker,
    int Waitime, const QString& Title, const std::function<bool()>& Superseded) {
    const std::shared_ptr<const TExecThread::State> state = StartWorker(AWorker);
    if (Waitime <= 0) return nullptr;
    const std::shared_ptr<std::atomic<bool>> alive = FAlive;
    const auto superseded = [&] { return Superseded && Superseded(); };
    // A manager being destroyed ends the wait at once: it waits for the worker itself. One that is
    // gone (destroyed by a handler run inside this wait) is not touched again.
    const bool ended = ui::WaitUntil([&] { return !alive->load() || state->Finished.load() || superseded(); },
                                     Waitime, 100, ui::WaitMode::ProcessAll);
    if (!alive->load()) return nullptr;
    if (ended) return state->Finished.load() && !superseded() ? state : nullptr;
    // A wait that a newer one replaced leaves the host as it is: the newer wait judges it.
    if (superseded()) return nullptr;
    // The worker keeps running with its own copies; the manager waits for it (or leaves it behind)
    // when it goes. Waiting for its call to return would hold the UI thread as long as the host hangs.
    AWorker->Terminate();
    AServer->Status = ssOffline;
    if (!Title.isEmpty())
        Log(Title, TLogSeverity::Warning,
            QStringLiteral("Connection timed out (") + QString::number(Waitime) +
                QStringLiteral("), Settting as offline"));
    return nullptr;
}

bool TKessavar::GetVirtualMachines(const std::shared_ptr<THyperVServerItem>& AServer, int Waitime,
                                   const QString& AMachineName, bool ClearOld) {
    if (!AServer || !AServer->Active || !Active()) return false;
    auto worker = std::make_shared<TExecThread>(this, AServer, QStringLiteral("GetVirtualMachines"));
    worker->MachineName = AMachineName;
    worker->ClearOld = ClearOld;
    const auto state = RunWorker(AServer, worker, Waitime, QStringLiteral("GetVirtual Machines"));
    return state && state->ResultAsBoolean();
}

bool TKessavar::GetVirtualMachineMemory(const QString& MachineName,
                                        const std::shared_ptr<THyperVServerItem>& AServer, int Waitime) {
    if (!AServer || !AServer->Active || !Active()) return false;
    auto worker = std::make_shared<TExecThread>(this, AServer, QStringLiteral("GetVirtualMachineMemory"));
    worker->MachineName = MachineName;
    const auto state = RunWorker(AServer, worker, Waitime, QStringLiteral("GetVirtualMachines Memory"));
    return state && state->ResultAsBoolean();
}

bool TKessavar::GetVMSummaryInformation(const QString& MachineName,
                                        const std::shared_ptr<THyperVServerItem>& AServer,
                                        const QString& ResultInfo, const QString& ReqInfo, int Waitime,
                                        const std::function<bool()>& Superseded) {
    if (!AServer || !AServer->Active || !Active()) return false;
    auto worker = std::make_shared<TExecThread>(this, AServer, QStringLiteral("GetVMSummaryInformation"));
    worker->MachineName = MachineName;
    worker->ResultInfo = ResultInfo;
    worker->ReqInfo = ReqInfo;
    const auto state = RunWorker(AServer, worker, Waitime,
                                 QStringLiteral("GetVirtualMachines VM Summary Information"), Superseded);
    return state && state->ResultAsBoolean();
}

bool TKessavar::GetVirtualSystemThumbnailImage(const std::shared_ptr<THyperVServerItem>& AServer,
                                               const QString& AMachineName, TThumbnail& ABitmap, int Xres,
                                               int YRes, int Waitime) {
    if (!AServer || !AServer->Active || !Active()) return false;
    auto worker =
        std::make_shared<TExecThread>(this, AServer, QStringLiteral("GetVirtualSystemThumbnailImage"));
    worker->MachineName = AMachineName;
    worker->XRes = Xres;
    worker->YRes = YRes;
    // The worker draws into a bitmap of its own, so one that outlives this call never touches the caller's.
    const auto state = RunWorker(AServer, worker, Waitime, QStringLiteral("GetVirtualMachines Thumb"));
    if (!state) return false;
    if (state->Bitmap && !state->Bitmap->IsEmpty()) ABitmap = *state->Bitmap;
    return state->ResultAsBoolean();
}
