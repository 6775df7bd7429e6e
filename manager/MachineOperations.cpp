// Machine operations: run-state requests, guest shutdown, the definition and the deletion of a
// machine, in the host's generation, each in its synchronous form and as a wrapper that runs it on
// a one-shot worker with a deadline.
#include "manager/TKessavar.h"
#include "model/EngineInternal.h"

#include "platform/rtl/StringList.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"
#include "platform/ui/Wait.h"

namespace {

using engine::Accepted;
using engine::FirstGeneration;
using engine::kQueryFlags;
using engine::ReturnValueOf;

// The code RequestStateChange is sent for a requested state: the first generation has its own
// codes for save and pause.
int RequestedStateOf(int NewState, bool firstGeneration) {
    // On a first-generation host 6 goes out as 32769 and 9 as 32768. Any other value, such as 2,
    // passes unchanged, and a later host gets 6 and 9 as they are.
    if (firstGeneration && NewState == 6) return 32769;
    if (firstGeneration && NewState == 9) return 32768;
    return NewState;
}

// Sleeps on the definition's wait; the UI thread keeps serving hand-overs, so a thread that waits
// for it meanwhile is never held up. A manager being destroyed ends the sleep at its next step.
void DefinitionSleep(const TKessavar& manager, int ms) {
    ui::WaitUntil([&] { return manager.Destroying(); }, ms, 50, ui::WaitMode::HandOversOnly);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Synchronous forms

bool TKessavar::SetMachineStateInt(wmi::Services wmiServices, const QString& MachineName, int NewState,
                                   const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer || AServer->Status != ssConnected) return false;
    // Mapped once, ahead of the loop, so the log line below names the code that was sent: asking a
    // first-generation host for 6 logs 32769.
    const int requested = RequestedStateOf(NewState, FirstGeneration(*AServer));
    // The two flags start apart on purpose: found needs one row to become true, accepted needs one
    // refusal to become false. A query without rows therefore ends as false.
    bool found = false;
    bool accepted = true;
    try {
        // A caller without a connection passes a null Services. Connecting inside the try turns a
        // failed connection into a plain false.
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        const wmi::ObjectSet systems =
            wmiServices.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"") +
                                      StringAsWQLString(MachineName) + u'"',
                                  QStringLiteral("WQL"), kQueryFlags);
        for (const wmi::Object& system : systems) {
            found = true;
            wmi::Object in =
                system.Methods_(QStringLiteral("RequestStateChange")).InParameters().SpawnInstance_();
            in.SetValue(QStringLiteral("RequestedState"), wmi::Variant(requested));
            // Only the answer to the request is judged. The function does not wait until the
            // machine has reached the state.
            const qint64 rv = ReturnValueOf(system.ExecMethod_(QStringLiteral("RequestStateChange"), in));
            if (!Accepted(rv)) {
                // A refusal does not stop the walk, and nothing sets the flag back, so one refused
                // row makes the whole call false even when the next is accepted.
                accepted = false;
                Log(QStringLiteral("SetMachineState"), TLogSeverity::Error,
                    QStringLiteral("The host refused state %1 for machine %2 (return value %3)")
                        .arg(requested)
                        .arg(MachineName)
                        .arg(rv));
            }
        }
    } catch (const std::exception&) {
        // Also reached when a row fails after earlier ones were accepted, so false does not prove
        // that nothing changed.
        return false;
    }
    return found && accepted;
}

// Works like SetMachineStateInt, but addresses the machine's shutdown component, matched by
// SystemName, instead of the computer system. A machine for which the host lists no such component
// gives false without a log line. True means the request was accepted, not that the guest is
// already down.
bool TKessavar::ShutdownMachineInt(wmi::Services wmiServices, const QString& MachineName,
                                   const QString& Reason, const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer || AServer->Status != ssConnected) return false;
    bool found = false;
    bool accepted = true;
    try {
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        const wmi::ObjectSet components = wmiServices.ExecQuery(
            QStringLiteral("SELECT * FROM Msvm_ShutdownComponent WHERE SystemName = \"") +
                StringAsWQLString(MachineName) + u'"',
            QStringLiteral("WQL"), kQueryFlags);
        for (const wmi::Object& component : components) {
            found = true;
            wmi::Object in =
                component.Methods_(QStringLiteral("InitiateShutdown")).InParameters().SpawnInstance_();
            in.SetValue(QStringLiteral("Reason"), wmi::Variant(Reason));
            // Force is fixed here, so a caller chooses the reason text and nothing else.
            in.SetValue(QStringLiteral("Force"), wmi::Variant(true));
            const qint64 rv = ReturnValueOf(component.ExecMethod_(QStringLiteral("InitiateShutdown"), in));
            if (!Accepted(rv)) {
                accepted = false;
                Log(QStringLiteral("ShutdownMachine"), TLogSeverity::Error,
                    QStringLiteral("The guest of machine %1 refused to shut down (return value %2)")
                        .arg(MachineName)
                        .arg(rv));
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    return found && accepted;
}

// Runs in two phases: define the machine and take its identifier from the answer, then refresh the
// host's list until that identifier shows up in it. NewValues goes in as property names with
// values and comes out as the parts of the new machine's reference. A null result can also mean
// that the machine was defined but not listed in time, so a caller must not take it as proof that
// nothing was created.
std::shared_ptr<TVirtualMachineItem> TKessavar::CreateVirtualMachineInt(
    wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer, TNewValues& NewValues,
    bool) {
    if (!AServer || AServer->Status != ssConnected) return nullptr;
    const bool v1 = FirstGeneration(*AServer);
    // Declared outside the try because the wait after it looks the machine up by this identifier.
    QString id;
    try {
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        const wmi::ObjectSet services =
            wmiServices.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"),
                                  QStringLiteral("WQL"), kQueryFlags);
        // The last service, taken in the one walk a forward-only set allows.
        const wmi::Object service = wmi::LastOf(services);
        // Raised only to reach the catch below, so a host without the service ends in null like a
        // failed call.
        if (service.IsNull()) throw wmi::Error(wmi::codes::NotFound);
        // A blank instance of the settings class. Properties that NewValues does not name are not
        // set here.
        wmi::Object setting = wmiServices
                                  .Get(v1 ? QStringLiteral("Msvm_VirtualSystemGlobalSettingData")
                                          : QStringLiteral("Msvm_VirtualSystemSettingData"))
                                  .SpawnInstance_();
        // The class, method, input parameter and output parameter names all hang on v1 and must
        // change together: DefineVirtualSystem goes with SystemSettingData and DefinedSystem,
        // DefineSystem with SystemSettings and ResultingSystem.
        const QString method = v1 ? QStringLiteral("DefineVirtualSystem") : QStringLiteral("DefineSystem");
        wmi::Object in = service.Methods_(method).InParameters().SpawnInstance_();
        // A name the class lacks raises here, before anything is defined.
        for (const auto& [name, value] : NewValues) setting.SetValue(name, value.Variant);
        // The instance travels as its CIM-XML text, so every value arrives exactly as given.
        in.SetValue(v1 ? QStringLiteral("SystemSettingData") : QStringLiteral("SystemSettings"),
                    wmi::Variant(setting.GetText_(1)));
        const wmi::Object out = service.ExecMethod_(method, in);
        const qint64 rv = ReturnValueOf(out);
        if (!Accepted(rv)) {
            Log(QStringLiteral("CreateVirtualMachine"), TLogSeverity::Error,
                QStringLiteral("The host refused to define the machine (return value %1)").arg(rv));
            // NewValues still holds the caller's settings here; it is replaced only after an
            // accepted definition.
            return nullptr;
        }
        const wmi::Variant defined =
            out.Value(v1 ? QStringLiteral("DefinedSystem") : QStringLiteral("ResultingSystem"));
        rtl::TStringList parts;
        // The reference is an object path whose keys are separated by commas. A path ending in
        // CreationClassName="Msvm_ComputerSystem",Name="ABC" splits so that Name="ABC" becomes a
        // part of its own. An empty answer gives no parts and leaves id empty.
        parts.SetCommaText(defined.IsEmptyOrNull() ? QString() : defined.ToString());
        NewValues.clear();
        for (const QString& part : parts.ToStringList())
            NewValues.emplace_back(part, TVariantObj(wmi::Variant()));
        // Values returns what follows the equals sign, quotes included. For "ABC", five characters
        // long, mid(1, 3) leaves ABC. The size test keeps a text too short to hold two quotes from
        // being cut.
        const QString quoted = parts.Values(QStringLiteral("Name"));
        if (quoted.size() >= 2) id = quoted.mid(1, quoted.size() - 2);
    } catch (const std::exception&) {
        return nullptr;
    }
    // Without an identifier there is nothing to look for in the list, so the wait is not started.
    if (id.isEmpty()) {
        Log(QStringLiteral("CreateVirtualMachine"), TLogSeverity::Error,
            QStringLiteral("The host defined a machine without naming it"));
        return nullptr;
    }

    // The lock covers the lookup alone. It is released before any refresh or sleep, so other users
    // of the model are not held up for the length of the wait.
    const auto listed = [&] {
        std::scoped_lock lock(ModelLock);
        return AServer->VMList.ItemByName(id);
    };
    // A refresh that fails (a lost connection, a failing query) only costs that refresh: the wait
    // goes on to its deadline, since the host may answer again before it.
    const auto refreshList = [&] {
        try {
            GetVirtualMachinesInt(wmi::Services(), AServer, QString(), false);
        } catch (const std::exception&) {
        }
    };
    const auto refresh = [&] {
        // When the synchronous form runs on the UI thread, this keeps events served between the
        // sleeps. A worker has no such duty and skips it.
        if (ui::IsUiThread()) ui::ProcessMessages();
        refreshList();
    };
    // The time is tested only between steps, so the loop can overrun by one sleep and one refresh.
    // CreateVirtualMachine adds both to its own deadline and has to keep doing so if the steps
    // change.
    const std::int64_t deadline = ui::TickCount() + DefinitionWaitMilliSec;
    while (ui::TickCount() < deadline && !listed() && !Destroying()) {
        // The first generation refreshes and then sleeps, later ones sleep and then refresh. After
        // the last step a later host's list is therefore fresh, while a first-generation list is
        // one sleep old.
        if (v1) {
            refresh();
            DefinitionSleep(*this, DefinitionRefreshMilliSec);
        } else {
            DefinitionSleep(*this, DefinitionRefreshMilliSec);
            refresh();
        }
    }
    // Makes up for the sleep that ends the first-generation loop: a machine that appeared during
    // it is still found by the lookup below.
    if (v1 && !Destroying()) refreshList();
    return listed();
}

// Finds the machine by its Name and hands its object path to the management service. True means
// the host accepted the deletion; the model's VMList is not touched here.
bool TKessavar::DestroyVirtualMachineInt(wmi::Services wmiServices, const QString& MachineName,
                                         const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer || AServer->Status != ssConnected) return false;
    const bool v1 = FirstGeneration(*AServer);
    try {
        if (wmiServices.IsNull()) wmiServices = GetWMIService(AServer);
        const wmi::ObjectSet services =
            wmiServices.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"),
                                  QStringLiteral("WQL"), kQueryFlags);
        // The last row of each query, taken in the one walk a forward-only set allows.
        const wmi::Object service = wmi::LastOf(services);
        if (service.IsNull()) throw wmi::Error(wmi::codes::NotFound);
        const wmi::ObjectSet systems =
            wmiServices.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE Name = \"") +
                                      StringAsWQLString(MachineName) + u'"',
                                  QStringLiteral("WQL"), kQueryFlags);
        const wmi::Object system = wmi::LastOf(systems);
        // An unknown machine is an ordinary false, with no log line, since the host has refused
        // nothing.
        if (system.IsNull()) return false;
        const QString method = v1 ? QStringLiteral("DestroyVirtualSystem") : QStringLiteral("DestroySystem");
        wmi::Object in = service.Methods_(method).InParameters().SpawnInstance_();
        // The method wants a reference to the machine, not its name, hence the path of the row
        // just read.
        in.SetValue(v1 ? QStringLiteral("ComputerSystem") : QStringLiteral("AffectedSystem"),
                    wmi::Variant(system.Path_().Path()));
        const qint64 rv = ReturnValueOf(service.ExecMethod_(method, in));
        if (Accepted(rv)) return true;
        Log(QStringLiteral("DestroyVirtualMachine"), TLogSeverity::Error,
            QStringLiteral("The host refused to delete machine %1 (return value %2)")
                .arg(MachineName)
                .arg(rv));
    } catch (const std::exception&) {
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Wrappers

bool TKessavar::SetMachineState(const std::shared_ptr<THyperVServerItem>& AServer, const QString& MachineName,
                                int NewState) {
    if (!AServer || !AServer->Active || !Active()) return false;
    // Arguments travel as fields of the worker, so they must be set before RunWorker gets it.
    // Sharing the ownership lets the worker object outlive this call.
    auto worker = std::make_shared<TExecThread>(this, AServer, QStringLiteral("SetMachineState"));
    worker->MachineName = MachineName;
    worker->NewState = NewState;
    const auto state = RunWorker(AServer, worker, WMILocatorTimeOutMilliSec, QString());
    // A null state means there is no result to read and counts as failure.
    return state && state->ResultAsBoolean();
}

// The same operation with its arguments in another order; it adds no checks of its own.
bool TKessavar::SetMachineState(const QString& MachineName, int NewState,
                                const std::shared_ptr<THyperVServerItem>& AServer) {
    return SetMachineState(AServer, MachineName, NewState);
}

bool TKessavar::ShutdownMachine(const std::shared_ptr<THyperVServerItem>& AServer, const QString& MachineName,
                                const QString& Reason) {
    if (!AServer || !AServer->Active || !Active()) return false;
    auto worker = std::make_shared<TExecThread>(this, AServer, QStringLiteral("ShutdownMachine"));
    worker->MachineName = MachineName;
    // The reason has no field of its own and travels in NewSValue.
    worker->NewSValue = Reason;
    const auto state = RunWorker(AServer, worker, WMILocatorTimeOutMilliSec, QString());
    return state && state->ResultAsBoolean();
}

bool TKessavar::CreateVirtualMachine(const std::shared_ptr<THyperVServerItem>& AServer,
                                     TNewValues& NewValues) {
    if (!AServer || !AServer->Active || !Active()) return false;
    auto worker = std::make_shared<TExecThread>(this, AServer, QStringLiteral("CreateVirtualMachine"));
    // The worker changes its own list, not the caller's, so a call given up at the deadline leaves
    // the caller's NewValues as it was.
    worker->NewValues = NewValues;
    // The definition waits for its machine: the deadline covers that wait, the last sleep of it,
    // and a locator time-out each for the definition's own calls and the refresh under way when
    // the wait ends, so a slow host is not taken offline while its definition succeeds.
    const int wait = DefinitionWaitMilliSec + DefinitionRefreshMilliSec + 2 * WMILocatorTimeOutMilliSec;
    const auto state = RunWorker(AServer, worker, wait, QString());
    if (!state) return false;
    // Taken over whatever the result: after a refusal these are the values passed in, after an
    // accepted definition the parts of the reference, even if the machine was never listed.
    NewValues = worker->NewValues;
    return state->ResultAsBoolean();
}

bool TKessavar::DestroyVirtualMachine(const QString& MachineName,
                                      const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer || AServer->Status != ssConnected) return false;
    auto worker = std::make_shared<TExecThread>(this, AServer, QStringLiteral("DestroyVirtualMachine"));
    worker->MachineName = MachineName;
    // This wrapper also hands over the host's namespace path, which the others do not set.
    worker->NameSpace = AServer->ConnectionData().StringVMIPath;
    const auto state = RunWorker(AServer, worker, WMILocatorTimeOutMilliSec, QString());
    return state && state->ResultAsBoolean();
}
