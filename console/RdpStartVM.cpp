// The console window's start of its machine: the start request through the manager of the
// machine's host, and only once the host took it, the console's connection.
#include "console/TrdpnForm.h"

#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"

#include <mutex>

bool TrdpnForm::StartVMExecute() {
    const std::shared_ptr<TVirtualMachineItem> vm = CurrentMachine.lock();
    if (!vm) return false;
    const std::shared_ptr<THyperVServerItem> host = vm->Host();
    if (!host) return false;
    TKessavar* manager = host->MyBrackwell ? host->MyBrackwell : Kessavar1.get();
    QString id;
    {
        std::scoped_lock lock(manager->ModelLock);
        // A poll may still hold an item that already left the model (its host replaced by a
        // fresh one): such a machine is not started.
        if (manager->VirtualMachineCollection.IndexOf(vm) < 0 ||
            manager->HyperVServerCollection.IndexOf(host) < 0)
            return false;
        id = vm->Name;
    }

    QPointer<TrdpnForm> self(this);
    // On a worker under the manager's deadline, the UI serving meanwhile: a host that hangs never
    // holds the window.
    const bool accepted = manager->SetMachineState(host, id, 2);
    if (!self || !accepted) return false;
    // The wait served events: the manager may have gone with its window meanwhile.
    manager = host->MyBrackwell;
    if (!manager) return false;
    {
        std::scoped_lock lock(manager->ModelLock);
        host->LastGotConcreteJobs = ui::Now().addDays(-1);
    }
    ui::ProcessMessages();
    if (!self) return false;
    ui::Sleep(1000);
    return Connect();
}
