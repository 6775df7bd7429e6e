// The polling threads: one per host (TServerThread: ping, jobs, performance, disks, machines,
// reconnect), and per manager the cluster thread (the debug-mode log save, freed memory handed
// back) and the selected-machine thread (the selected machine every PollFocusedMachineMilliSec).
// Each wakes every 200 ms of scaled time and runs only the steps that are due; a host thread
// sleeps on until its next step is due (a second at the most) unless it is poked. Results reach
// the windows as the manager's events, raised on the UI thread while the thread waits.
//
// Ownership: a host item owns its thread, a manager its two threads; the manager also knows every
// host thread it started and waits for all of them before it frees what they use. A thread holds
// its host strongly only for the length of one cycle, so a host may be released by its own thread;
// the thread then ends without touching the freed item.
#pragma once

#include "model/ModelTypes.h"

#include "platform/wmi/CallGate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// What a thread and its owner share: the stop request, the end of the thread's work and the gate
// around its host calls (an owner that cannot wait for a call that never returns leaves the
// thread behind through it). It outlives both, so either may go first.
struct TThreadControl {
    std::atomic<bool> Terminated{false};
    std::atomic<bool> Poked{false};  // something the thread waits for changed: it looks again now
    std::atomic<bool> Done{false};   // Execute has returned
    wmi::CallGate Gate;
    // Asks the thread to stop, ending its pause at once. Any thread.
    void RequestStop();
};

// A thread that runs Execute until told to stop. Start once; Terminate from any thread; WaitFor
// from the owner (serving hand-overs on the UI thread). The base's Execute waits for the stop.
class TIdleThread {
public:
    TIdleThread();
    TIdleThread(const TIdleThread&) = delete;
    TIdleThread& operator=(const TIdleThread&) = delete;
    // Stops and waits. A derived class whose Execute uses its own members calls Stop() in its
    // destructor, before those members go.
    virtual ~TIdleThread();

    void Start();
    void Terminate();  // asks the thread to stop; its pause ends at once
    // Ends the thread's pause, so that it looks at once at what is due (a stamp moved back, the
    // selection or the connection changed). Any thread.
    void Poke();
    // Waits until Execute has returned. Called on the thread itself (its owner is being destroyed
    // by its own work), or for a thread its owner left behind inside a host call, it lets the
    // thread go instead, which then ends on its own.
    void WaitFor();
    void Stop() {
        Terminate();
        WaitFor();
    }
    bool Terminated() const { return FControl->Terminated.load(); }
    bool Finished() const { return FControl->Done.load(); }
    std::shared_ptr<TThreadControl> Control() const { return FControl; }

protected:
    virtual void Execute();
    // Sleeps ms of scaled time, or until poked; false as soon as the thread is told to stop.
    static bool Pause(TThreadControl& control, std::int64_t ms);

private:
    std::shared_ptr<TThreadControl> FControl;
    std::thread FThread;
};

class TServerThread : public TIdleThread {
public:
    // The second argument has no effect; the host item starts the thread once it is owned.
    explicit TServerThread(const std::shared_ptr<THyperVServerItem>& AServer, bool DoFocusedMachine = false);
    ~TServerThread() override;
    // Set by a new connection of the host: the kept connection is to be opened anew.
    std::atomic<bool> DropConnection{false};
    // Raises the manager's OnMachineBitMapUpdated(VMItem) on the UI thread and waits for it.
    void BitmapChanged(const std::shared_ptr<TVirtualMachineItem>& VMItem);
    // Raises the manager's OnJobComplete(host, AJob) on the UI thread and waits for it.
    void JobCompleted(const std::shared_ptr<TConcreteJobItem>& AJob);

protected:
    void Execute() override;

private:
    struct CycleState;
    void Cycle(THyperVServerItem& host, TKessavar& manager, CycleState& state);
    // How long the thread may pause before a step of its cycle is due.
    std::int64_t PauseAfter(THyperVServerItem& host, TKessavar& manager, const CycleState& state) const;
    void GetMachines(THyperVServerItem& host, TKessavar& manager, CycleState& state);
    std::weak_ptr<THyperVServerItem> FServer;  // not owned
};

class TClusterThread : public TIdleThread {
public:
    explicit TClusterThread(TKessavar* ABrackwell);
    ~TClusterThread() override;
    TKessavar* Brackwell;  // not owned; outlives the thread
    // Fast member polls still to run (4 s apart instead of 10 s); set by the main view after a
    // cluster command. Any thread.
    std::atomic<int> PumpIt{0};

protected:
    void Execute() override;
};

class TSelectedMachineThread : public TIdleThread {
public:
    explicit TSelectedMachineThread(TKessavar* ABrackwell);
    ~TSelectedMachineThread() override;
    TKessavar* Brackwell;  // not owned; outlives the thread
    void BitmapChanged(const std::shared_ptr<TVirtualMachineItem>& VMItem);

protected:
    void Execute() override;
};
