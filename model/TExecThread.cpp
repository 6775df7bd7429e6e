// The one-shot worker and its table of worker operations.
#include "model/TExecThread.h"

#include "manager/TKessavar.h"
#include "model/THyperVClusterItem.h"
#include "model/THyperVServerItem.h"
#include "model/TVirtualMachineItem.h"

#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"

#include <functional>
#include <map>

// Runs one piece of work on a thread of its own and reports through a completion state that a
// waiter can keep after the worker is gone. The creator fills the argument fields and then calls
// Start; Execute runs either Work, the table entry named by Operation or a cluster's connection,
// stores what it produced and sets Finished last. A waiter must see Finished before it reads the
// rest. ResultAsBoolean turns a missing result and one that cannot be converted into false, so a
// refused, a skipped and a failed operation look alike to its caller.
bool TExecThread::State::ResultAsBoolean() const {
    if (Result.IsEmptyOrNull()) return false;
    try {
        return Result.ToBool();
    } catch (const std::exception&) {
        return false;
    }
}

// Stores its arguments only; no thread exists until Start, so the creator can fill the other
// fields without a lock. AServer may be null for a worker that runs Work or connects a cluster,
// but a table operation is skipped without a host.
TExecThread::TExecThread(TKessavar* ABrackwell, const std::shared_ptr<THyperVServerItem>& AServer,
                         const QString& AOperation)
    : Brackwell(ABrackwell), Operation(AOperation), FServer(AServer) {}

// Terminate stops only work that has not begun, because Execute tests the flag before an operation
// and not during one. The rest settles the thread object: destroying a std::thread that is still
// joinable would end the program.
TExecThread::~TExecThread() {
    Terminate();
    if (!FThread.joinable()) return;
    // The thread held the last reference, so the destructor is running on that very thread. A
    // thread cannot join itself, hence the detach.
    if (FThread.get_id() == std::this_thread::get_id()) {
        FThread.detach();
    } else if (FState->Finished.load()) {
        // Past its work it hands nothing over any more: joined without serving, so that dropping
        // a finished worker never runs a window's code (which might free the one dropping it).
        FThread.join();
    } else {
        ui::JoinServing(FThread);  // the thread has let go of the worker: it is ending
    }
}

void TExecThread::Start() {
    // A thread that has ended stays joinable until someone joins it, so a second Start does
    // nothing even when the work is long done.
    if (FThread.joinable()) return;
    // The captured pointer keeps the worker alive while its thread runs, whoever else lets go.
    // shared_from_this throws std::bad_weak_ptr if no shared_ptr owns the worker.
    FThread = std::thread([self = shared_from_this()] {
        // Bound for the whole of Execute, so that Abandon, called from another thread, can tell
        // whether this one is inside a host call.
        wmi::BindGate gate(&self->FState->Gate);
        self->Execute();
    });
}

// Picks one of three paths: Work if it is set, else a table operation for a host, else the cluster
// connection. No exception may leave it, since one escaping a thread's function ends the program
// and would also leave Finished unset. A terminated worker or an unknown name still gets to
// Finished, with the result unassigned.
void TExecThread::Execute() {
    using Operation_ = std::function<void(TExecThread&, State&)>;
    // Each operation runs with no connection of the caller's: it opens its own.
    // Never destroyed: a worker left behind in a hanging host call may look it up after the
    // program's statics have gone.
    static const std::
        map<QString, Operation_>& table = *new std::
                                              map<QString, Operation_>{
                                                  {QStringLiteral("Connect"),
                                                   [](TExecThread& w, State&) { w.FServer->ConnectInt(); }},
                                                  {QStringLiteral("GetVirtualMachines"),
                                                   [](TExecThread& w, State& s) {
                                                       s.Result = w.Brackwell->GetVirtualMachinesInt(
                                                           wmi::Services(), w.FServer, w.MachineName,
                                                           w.ClearOld);
                                                   }},
                                                  {QStringLiteral("GetVirtualMachineCPUInformation"),
                                                   [](TExecThread& w, State& s) {
                                                       s.Result =
                                                           w.Brackwell->GetVirtualMachineCPUInformationInt(
                                                               wmi::Services(), w.FServer, w.MachineName);
                                                   }},
                                                  // The worker itself is the calling thread: the pass raises
                                                  // its event through it.
                                                  {QStringLiteral("GetVirtualMachineRecources"),
                                                   [](TExecThread& w, State& s) {
                                                       s.Result = w.Brackwell->GetVirtualMachineRecourcesInt(
                                                           wmi::Services(), w.MachineName, w.FServer, &w);
                                                   }},
                                                  {QStringLiteral("GetVirtualMachineMemory"),
                                                   [](TExecThread& w, State& s) {
                                                       s.Result = w.Brackwell->GetVirtualMachineMemoryInt(
                                                           wmi::Services(), w.MachineName, w.FServer);
                                                   }},
                                                  {QStringLiteral("GetVMSummaryInformation"),
                                                   [](TExecThread& w, State& s) {
                                                       s.Result = w.Brackwell->GetVMSummaryInformationInt(
                                                           wmi::Services(), w.MachineName, w.FServer,
                                                           w.ResultInfo, w.ReqInfo, nullptr, nullptr);
                                                   }},
                                                  {QStringLiteral("GetVirtualSystemThumbnailImage"),
                                                   [](TExecThread& w, State& s) {
                                                       // Drawn into a local picture first: if the call
                                                       // throws, the waiter finds Bitmap null and not a
                                                       // half-drawn image.
                                                       auto bitmap = std::make_shared<TThumbnail>();
                                                       s.Result =
                                                           w.Brackwell->GetVirtualSystemThumbnailImageInt(
                                                               wmi::Services(), w.FServer, w.MachineName,
                                                               *bitmap, w.XRes, w.YRes);
                                                       // Stored whatever the call returned, so a waiter has
                                                       // to look at Result as well as at Bitmap.
                                                       s.Bitmap = bitmap;
                                                   }},
                                                  // The state request and the shutdown store their result, so
                                                  // that their wrappers report whether the host accepted the
                                                  // request.
                                                  {QStringLiteral("SetMachineState"),
                                                   [](TExecThread& w, State& s) {
                                                       s.Result = w.Brackwell->SetMachineStateInt(
                                                           wmi::Services(), w.MachineName, w.NewState,
                                                           w.FServer);
                                                   }},
                                                  {QStringLiteral("ShutdownMachine"),
                                                   [](TExecThread& w, State& s) {
                                                       s.Result = w.Brackwell->ShutdownMachineInt(
                                                           wmi::Services(), w.MachineName, w.NewSValue,
                                                           w.FServer);
                                                   }},
                                                  {QStringLiteral("CreateVirtualMachine"),
                                                   [](TExecThread& w, State& s) {
                                                       // Only whether a machine came back is kept, as a
                                                       // Boolean for ResultAsBoolean; the pointer itself is
                                                       // dropped here.
                                                       s.Result = w.Brackwell->CreateVirtualMachineInt(
                                                                      wmi::Services(), w.FServer, w.NewValues,
                                                                      false) != nullptr;
                                                   }},
                                                  {QStringLiteral("DestroyVirtualMachine"),
                                                   [](TExecThread& w, State& s) {
                                                       s.Result = w.Brackwell->DestroyVirtualMachineInt(
                                                           wmi::Services(), w.MachineName, w.FServer);
                                                   }},
                                                  // The cluster operations keep no result: the
                                                  // cluster thread's next passes show the outcome.
                                                  {QStringLiteral("MigrateMachine"),
                                                   [](TExecThread& w, State&) {
                                                       // The machine is named by NewSValue here, not by
                                                       // MachineName. Execute checks FServer but not
                                                       // DestServer, so a null destination is passed on as
                                                       // it is.
                                                       w.Brackwell->MigrateMachineInt(wmi::Services(),
                                                                                      w.FServer, w.DestServer,
                                                                                      w.NewSValue);
                                                   }},
                                                  {QStringLiteral("QuickMigrateMachine"),
                                                   [](TExecThread& w, State&) {
                                                       w.Brackwell->QuickMigrateMachineInt(
                                                           wmi::Services(), w.FServer, w.DestServer,
                                                           w.NewSValue);
                                                   }},
                                                  {QStringLiteral("BringOnlineOffline"),
                                                   [](TExecThread& w, State&) {
                                                       // ClearOld and NewState serve as plain arguments of
                                                       // this call; the creator must set them for it, or
                                                       // false and 0 are passed.
                                                       w.Brackwell->BringOnlineOfflineInt(
                                                           wmi::Services(), w.FServer, w.NewSValue,
                                                           w.ClearOld, w.NewState);
                                                   }},
                                                  {QStringLiteral("DelClusterResourceGroup"),
                                                   [](TExecThread& w, State&) {
                                                       w.Brackwell->DelClusterResourceGroupInt(
                                                           wmi::Services(), w.FServer, w.NewSValue);
                                                   }},
                                                  {QStringLiteral("SetMachine_SettingData"),
                                                   [](TExecThread& w, State& s) {
                                                       s.Result = w.Brackwell->SetMachine_SettingDataInt(
                                                           wmi::Services(), w.MachineName, w.InstanceID,
                                                           w.FServer, w.NewValues);
                                                   }},
                                                  // The item's read raises on every failure: the
                                                  // wrapper sees no settings then.
                                                  {QStringLiteral("GetReplicationSettings"),
                                                   [](TExecThread& w, State& s) {
                                                       // Without a machine Settings stays null, which the
                                                       // waiter cannot tell from a failed read.
                                                       if (w.Machine)
                                                           s.Settings = w.Machine->GetReplicationSettings();
                                                   }},
                                              };

    // Work takes precedence: when it is set, Operation, the host and its status are not looked at.
    if (Work) {
        if (!FTerminated) {
            try {
                Work();
            } catch (const wmi::ThreadAbandoned&) {
            } catch (...) {
            }
        }
        // Destroys whatever the function captured on this thread, before the waiter is told that
        // the work is over.
        Work = nullptr;
        FServer.reset();
        FState->Finished = true;
        // Comes after Finished is set, so that a woken waiter finds the flag true and does not go
        // back to waiting.
        ui::WakeWaiters();  // the caller's wait ends at once
        return;
    }
    // The table entries use FServer and Brackwell without testing them, so both are tested here
    // once for all of them.
    if (!FTerminated && !FState->Finished && FServer && Brackwell) {
        if (NameSpace.isEmpty()) NameSpace = FServer->ConnectionData().StringVMIPath;
        // Read once, so that both comparisons below judge the same value even if another thread
        // changes the status in between.
        const TServerStatusType status = FServer->Status;
        // An unknown name gives end() and runs nothing. For a known one the status decides:
        // "SetMachineState" runs on a host that is ssConnected or ssConnecting; with any other
        // status it runs only if SkipConnectionTest is set, and otherwise Result stays unassigned
        // and ResultAsBoolean gives false.
        const auto op = table.find(Operation);
        // Exceptions of the operation are swallowed: the waiter reads the result and the model.
        if (op != table.end() && (SkipConnectionTest || status == ssConnected || status == ssConnecting)) {
            try {
                // If the operation throws, the assignment to Result inside the entry does not
                // happen, so the waiter sees no result, not a partial one.
                op->second(*this, *FState);
            } catch (const wmi::ThreadAbandoned&) {
                // Left behind by a manager that is gone: nothing of it is touched any more.
            } catch (...) {
            }
        }
    }
    // A cluster's connection runs only without a host.
    if (!FTerminated && !FState->Finished && !FServer && Cluster &&
        Operation == QLatin1String("CluConnect")) {
        // Set before the call, so that the cluster shows as connecting while ConnectInt runs.
        // Nothing here changes the status afterwards, not even when the call throws.
        Cluster->Status = ssConnecting;
        try {
            Cluster->ConnectInt();
        } catch (const wmi::ThreadAbandoned&) {
        } catch (...) {
        }
    }
    // The strong references go before Finished is set, so a waiter that sees the flag knows the
    // worker no longer keeps these items alive. If one of them was the last reference, the item is
    // destroyed on this thread.
    FServer.reset();
    DestServer.reset();
    Cluster.reset();
    Machine.reset();
    // Must stay the last write: the atomic store is what makes Result, Bitmap and Settings visible
    // to a waiter that reads the flag first.
    FState->Finished = true;
}
