// The one-shot worker that runs one manager operation, chosen by its worker operation name, for
// a caller that waits with a deadline. The operation in place now is "Connect" (the host item's
// ConnectInt); the worker holds its host strongly for the length of the work.
//
// Ownership: the manager keeps every worker it started and joins them when it is destroyed; a
// waiter only shares the worker's completion state, so it may give up waiting at any time.
#pragma once

#include "model/ModelTypes.h"

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

class TExecThread {
public:
    struct State {
        std::atomic<bool> Finished{false};
    };

    TExecThread(TKessavar* ABrackwell, const std::shared_ptr<THyperVServerItem>& AServer, const QString& AOperation);
    ~TExecThread();   // joins the thread (serving hand-overs on the UI thread)
    TExecThread(const TExecThread&) = delete;
    TExecThread& operator=(const TExecThread&) = delete;

    TKessavar* Brackwell;        // not owned
    const QString Operation;
    QString NameSpace;           // unused by "Connect"

    void Start();
    std::shared_ptr<const State> Completion() const { return FState; }
    bool Finished() const { return FState->Finished.load(); }

private:
    void Execute();
    std::shared_ptr<THyperVServerItem> FServer;   // strong for the worker's life
    std::shared_ptr<State> FState = std::make_shared<State>();
    std::thread FThread;
};
