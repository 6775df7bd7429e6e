// The one-shot worker that runs one manager operation, chosen by its worker operation name, for a
// caller that waits with a deadline (the manager's wrappers, a host connection). The names in the
// table are those whose operations exist: "Connect", "GetVirtualMachines",
// "GetVirtualMachineCPUInformation", "GetVirtualMachineRecources", "GetVirtualMachineMemory",
// "GetVMSummaryInformation", "GetVirtualSystemThumbnailImage", "SetMachineState", "ShutdownMachine",
// "CreateVirtualMachine", "DestroyVirtualMachine", "SetMachine_SettingData", the cluster operations
// "MigrateMachine", "QuickMigrateMachine", "BringOnlineOffline" and "DelClusterResourceGroup",
// "GetReplicationSettings" (the machine's replication settings into Settings), and "CluConnect" (a
// cluster's connection, run only when no host is given); any other name runs nothing and the worker
// still finishes.
//
// Ownership: the worker owns copies of its arguments and a strong reference to its host, and its
// thread holds the worker itself, so it may outlive the caller that started it (a wait of 0 or
// less, a passed deadline). The manager keeps every worker it started and waits for them when it
// is destroyed, leaving behind one that is inside a host call that does not return; a caller only
// shares the worker's completion state, and may give up waiting at any time.
#pragma once

#include "model/ModelTypes.h"
#include "model/TThumbnail.h"
#include "model/TVariables.h"

#include "platform/wmi/CallGate.h"
#include "platform/wmi/Variant.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class TExecThread : public std::enable_shared_from_this<TExecThread> {
public:
    // What the worker and its waiter share. Result is written before Finished is set, and read
    // only once Finished is seen.
    struct State {
        std::atomic<bool> Finished{false};
        wmi::CallGate Gate;                  // around the worker's host calls
        wmi::Variant Result;                 // unassigned when the operation stores none
        std::shared_ptr<TThumbnail> Bitmap;  // "GetVirtualSystemThumbnailImage": the picture drawn
        // "GetReplicationSettings": the settings read; null when the read failed or found none.
        std::unique_ptr<TVariables> Settings;
        // The result as the wrappers report it: false when none was stored or it is no Boolean.
        bool ResultAsBoolean() const;
    };

    TExecThread(TKessavar* ABrackwell, const std::shared_ptr<THyperVServerItem>& AServer,
                const QString& AOperation);
    // Its thread holds it while it runs, so the last holder is either that thread (which then
    // lets itself go) or someone after the thread has finished.
    ~TExecThread();
    TExecThread(const TExecThread&) = delete;
    TExecThread& operator=(const TExecThread&) = delete;

    // Argument fields, filled by the creator before Start.
    TKessavar* Brackwell;     // not owned; the manager joins the worker before it goes
    const QString Operation;  // the worker operation name
    QString NameSpace;        // the host's namespace; copied from the host when empty
    bool SkipConnectionTest = false;
    bool ClearOld = false;
    QString MachineName;
    QString ResultInfo, ReqInfo;
    int XRes = 0, YRes = 0;
    int NewState = 0;   // the requested state
    QString NewSValue;  // the shutdown reason; the machine, group or resource of a cluster operation
    // The setting values of a definition (afterwards the parts of the new machine's path, read by
    // the creator only once the worker has finished) or of a settings write.
    TNewValues NewValues;
    QString InstanceID;  // a settings write's setting data (empty: the machine's current settings)
    // The cluster of "CluConnect" (run only without a host) and the destination host of a cluster
    // migration; strong for the worker's life.
    std::shared_ptr<THyperVClusterItem> Cluster;
    std::shared_ptr<THyperVServerItem> DestServer;
    // The machine of "GetReplicationSettings"; strong for the worker's life.
    std::shared_ptr<TVirtualMachineItem> Machine;
    // A worker without an operation name runs this instead (one host call of a caller that waits
    // on the UI thread); it must own everything it uses. Its errors are its own to keep.
    std::function<void()> Work;

    // Starts the thread once; the worker must be owned by a shared_ptr.
    void Start();
    void Terminate() { FTerminated = true; }
    // The owner's side of the gate: true when the worker is inside a host call and is now left
    // behind (wmi::CallGate::Abandon).
    bool Abandon() { return FState->Gate.Abandon(); }
    std::shared_ptr<const State> Completion() const { return FState; }
    bool Finished() const { return FState->Finished.load(); }

private:
    void Execute();
    std::shared_ptr<THyperVServerItem> FServer;  // strong for the worker's life
    std::shared_ptr<State> FState = std::make_shared<State>();
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};
