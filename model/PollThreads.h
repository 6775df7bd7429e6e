// The polling threads: one per host (TServerThread), and per manager the cluster thread and the
// selected-machine thread. Each owns a std::thread that runs until told to stop; their polling
// cycles are not in place yet, so they wait for the stop request and do nothing else. The
// summary poll tells the host and selected-machine threads about each thumbnail it stored.
#pragma once

#include "model/ModelTypes.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// A thread that waits until it is told to stop. Start once; Terminate from any thread; WaitFor
// from the owner (serving hand-overs on the UI thread).
class TIdleThread {
public:
    TIdleThread() = default;
    TIdleThread(const TIdleThread&) = delete;
    TIdleThread& operator=(const TIdleThread&) = delete;
    virtual ~TIdleThread();

    void Start();
    void Terminate();            // asks the thread to stop
    void WaitFor();              // waits until it has stopped
    bool Terminated() const { return FTerminated.load(); }

protected:
    std::atomic<bool> FTerminated{false};

private:
    std::mutex FMutex;
    std::condition_variable FWake;
    std::thread FThread;
};

class TServerThread : public TIdleThread {
public:
    explicit TServerThread(const std::shared_ptr<THyperVServerItem>& AServer) : FServer(AServer) {}
    // Set by a new connection of the host: the kept connection is to be opened anew.
    std::atomic<bool> DropConnection{false};
    // Raises the manager's OnMachineBitMapUpdated(VMItem) on the UI thread and waits for it.
    void BitmapChanged(const std::shared_ptr<TVirtualMachineItem>& VMItem);

private:
    std::weak_ptr<THyperVServerItem> FServer;   // not owned
};

class TClusterThread : public TIdleThread {
public:
    explicit TClusterThread(TKessavar* ABrackwell) : Brackwell(ABrackwell) {}
    TKessavar* Brackwell;   // not owned
};

class TSelectedMachineThread : public TIdleThread {
public:
    explicit TSelectedMachineThread(TKessavar* ABrackwell) : Brackwell(ABrackwell) {}
    TKessavar* Brackwell;   // not owned
    void BitmapChanged(const std::shared_ptr<TVirtualMachineItem>& VMItem);
};
