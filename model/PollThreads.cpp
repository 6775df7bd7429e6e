// The polling threads' lifetime and their thumbnail hand-over.
#include "model/PollThreads.h"

#include "manager/TKessavar.h"
#include "model/THyperVServerItem.h"
#include "model/TVirtualMachineItem.h"

#include "platform/ui/Wait.h"

TIdleThread::~TIdleThread() {
    Terminate();
    WaitFor();
}

void TIdleThread::Start() {
    if (FThread.joinable()) return;
    FThread = std::thread([this] {
        std::unique_lock lock(FMutex);
        FWake.wait(lock, [this] { return FTerminated.load(); });
    });
}

void TIdleThread::Terminate() {
    {
        std::scoped_lock lock(FMutex);
        FTerminated = true;
    }
    FWake.notify_all();
}

void TIdleThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) ui::JoinServing(FThread);
}

void TServerThread::BitmapChanged(const std::shared_ptr<TVirtualMachineItem>& VMItem) {
    auto server = FServer.lock();
    if (!server || !server->MyBrackwell) return;
    server->MyBrackwell->RaiseMachineBitMapUpdated(VMItem);
}

void TSelectedMachineThread::BitmapChanged(const std::shared_ptr<TVirtualMachineItem>& VMItem) {
    if (Brackwell) Brackwell->RaiseMachineBitMapUpdated(VMItem);
}
