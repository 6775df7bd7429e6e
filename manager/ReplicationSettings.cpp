// A machine's replication settings for a caller that waits with a deadline.
#include "manager/TKessavar.h"

std::unique_ptr<TVariables> TKessavar::GetReplicationSettings(
    const std::shared_ptr<TVirtualMachineItem>& AMachine) {
    if (!AMachine) return nullptr;
    std::shared_ptr<THyperVServerItem> host;
    {
        std::scoped_lock lock(ModelLock);
        host = AMachine->Host();
    }
    if (!host || !host->Active || !Active()) return nullptr;
    auto worker = std::make_shared<TExecThread>(this, host, QStringLiteral("GetReplicationSettings"));
    worker->Machine = AMachine;
    const auto state =
        RunWorker(host, worker, WMILocatorTimeOutMilliSec, QStringLiteral("GetReplicationSettings"));
    // The worker's store stays its own: the caller gets a copy it may read (reading grows a store).
    if (!state || !state->Settings) return nullptr;
    return std::make_unique<TVariables>(*state->Settings);
}
