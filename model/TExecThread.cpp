// The one-shot worker.
#include "model/TExecThread.h"

#include "model/THyperVServerItem.h"

#include "platform/ui/Wait.h"

TExecThread::TExecThread(TKessavar* ABrackwell, const std::shared_ptr<THyperVServerItem>& AServer,
                         const QString& AOperation)
    : Brackwell(ABrackwell), Operation(AOperation), FServer(AServer) {}

TExecThread::~TExecThread() {
    if (FThread.joinable()) ui::JoinServing(FThread);
}

void TExecThread::Start() {
    if (FThread.joinable()) return;
    FThread = std::thread([this] { Execute(); });
}

void TExecThread::Execute() {
    // Exceptions of the operation are swallowed: the waiter reads the model, not a result.
    try {
        if (Operation == QLatin1String("Connect") && FServer) FServer->ConnectInt();
    } catch (...) {
    }
    FServer.reset();
    FState->Finished = true;
}
