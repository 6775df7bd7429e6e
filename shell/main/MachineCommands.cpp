// The machine commands of the main view: the power commands on the current machine, the removal,
// the new machine, the windows opened for a machine or a host, and the export.
//
// Every command holds its items strongly for its length and looks at the weak links again (a
// machine's host, the machine still in the model, the view itself) after each wait, since events
// and tree rebuilds run while it waits; an item gone meanwhile ends the command quietly.
#include "shell/main/CommandSupport.h"
#include "shell/main/TorrinMainF.h"

#include "shell/main/TreeRules.h"

#include "dialogs/TSelHost.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Sync.h"
#include "platform/ui/UiService.h"

#include <QListWidget>
#include <QPointer>
#include <QTreeWidget>

#include <utility>

using namespace shell;

namespace {

struct TMachineFacts {
    QString Name, ElementName, ExternalDataRoot;
    TWMIVersionType wmiVersion = wmi2008;
    std::shared_ptr<THyperVServerItem> Host;
    bool InModel = false;
};

TMachineFacts FactsOf(TorrinMainF& f, const std::shared_ptr<TVirtualMachineItem>& vm) {
    TMachineFacts out;
    std::scoped_lock lock(f.Kessavar1->ModelLock);
    out.Name = vm->Name;
    out.ElementName = vm->ElementName;
    out.ExternalDataRoot = vm->ExternalDataRoot;
    out.wmiVersion = vm->wmiVersion;
    out.Host = vm->Host();
    out.InModel = vm->Collection() != nullptr;
    return out;
}

// The machine is still in the model on the same host.
bool StillThere(TorrinMainF& f, const std::shared_ptr<TVirtualMachineItem>& vm,
                const std::shared_ptr<THyperVServerItem>& host) {
    std::scoped_lock lock(f.Kessavar1->ModelLock);
    return vm->Collection() != nullptr && vm->Host() == host;
}

// A power command on the view's current machine: Code for SetMachineState, or the guest's
// shutdown when Shutdown is set; RowText shows in the machine's state cell at once.
void PowerCommand(TorrinMainF& f, int Code, bool Shutdown, const QString& RowText) {
    QPointer<TorrinMainF> self(&f);
    const std::shared_ptr<TVirtualMachineItem> vm = f.CurrentMachine();
    if (!vm) return;
    // Keeps the selected-machine poll away from a machine that is being changed.
    f.SetCMachine(nullptr);
    if (!self) return;
    const TMachineFacts facts = FactsOf(f, vm);
    if (!facts.InModel || !facts.Host) return;
    if (TMainTreeNode* node = f.FindDataInTree(vm.get(), true, nullptr)) node->setText(StateCOL, RowText);
    // The outcome shows with the next polls.
    if (Shutdown)
        f.Kessavar1->ShutdownMachine(facts.Host, facts.Name, QStringLiteral("Just do it..."));
    else
        f.Kessavar1->SetMachineState(facts.Host, facts.Name, Code);
    if (!self || !StillThere(f, vm, facts.Host)) return;
    {
        // The host thread reads the host's jobs on its next pass.
        std::scoped_lock lock(f.Kessavar1->ModelLock);
        facts.Host->LastGotConcreteJobs = ui::Now().addSecs(-24 * 3600);
    }
    f.SetCMachine(vm);
    if (self) ui::ProcessMessages();
}

}  // namespace

void TorrinMainF::StartVMExecute() {
    PowerCommand(*this, 2, false, QStringLiteral("Starting..."));
}
void TorrinMainF::ShutdownOSExecute() {
    PowerCommand(*this, 0, true, QStringLiteral("Shutting down..."));
}
void TorrinMainF::PowerOFffVMExecute() {
    PowerCommand(*this, 3, false, QStringLiteral("Stopping..."));
}
void TorrinMainF::PauseVMExecute() {
    PowerCommand(*this, 9, false, QStringLiteral("Pausing..."));
}
void TorrinMainF::SuspendVMExecute() {
    PowerCommand(*this, 6, false, QStringLiteral("Saving..."));
}
void TorrinMainF::RebootVMExecute() {
    PowerCommand(*this, 10, false, QStringLiteral("Reeboting..."));
}
void TorrinMainF::ResetVMExecute() {
    PowerCommand(*this, 11, false, QStringLiteral("Resetting..."));
}

void TorrinMainF::RemoveVM1Click() {
    QPointer<TorrinMainF> self(this);
    const std::shared_ptr<TVirtualMachineItem> vm = CurrentMachine();
    if (!vm) return;
    const TMachineFacts facts = FactsOf(*this, vm);
    if (ui::MessageDlg(QStringLiteral("Remove machine \"") + facts.ElementName + QStringLiteral("\"?"),
                       ui::mtWarning, ui::MsgDlgButtons::OKCancel) != ui::mrOk)
        return;
    if (!self) return;
    // No poll runs while the machine goes; each setting gets back the value it had, so a poll
    // the user had switched off stays off.
    TKessavar* manager = Kessavar1.get();
    const bool pollMachines = manager->PollMachinesActive, pollFocused = manager->PollFocusedMachineActive,
               active = manager->Active();
    TAtScopeEnd restore([&] {
        if (!self) return;
        manager->PollMachinesActive = pollMachines;
        manager->PollFocusedMachineActive = pollFocused;
        manager->SetActive(active);
    });
    manager->PollMachinesActive = false;
    manager->PollFocusedMachineActive = false;
    manager->SetActive(false);

    SetCMachine(nullptr);
    if (!self) return;
    // Lets the host finish with the machine before its definition goes; nothing else runs meanwhile.
    ui::Sleep(500);
    const std::shared_ptr<THyperVServerItem> host = facts.Host;
    if (!host || !StillThere(*this, vm, host)) return;
    // Needs only a connected host: it runs while this manager is inactive.
    const bool removed = manager->DestroyVirtualMachine(facts.Name, host);
    if (!self) return;
    if (!removed) {
        ui::MessageDlg(QStringLiteral("Failed to remove machine \"") + facts.ElementName + u'"', ui::mtError,
                       ui::MsgDlgButtons::OK);
        return;
    }
    {
        std::scoped_lock lock(manager->ModelLock);
        const int index = manager->VirtualMachineCollection.IndexOf(vm);
        if (index >= 0) manager->VirtualMachineCollection.Delete(index);
    }
    // vm, held here, is released when the command ends, outside the model lock.
    host->ResetPolls();
    // The row goes now, not only with a machine poll that may be switched off.
    QueueTreeRefresh(host);
}

void TorrinMainF::NewVM1Click() {
    if (!Hooks.NewVMWizard) return;
    QPointer<TorrinMainF> self(this);
    std::shared_ptr<THyperVServerItem> host;
    const TMainTreeNode* node = SelectedNode(*this);
    if (const auto cluster = node ? node->Cluster() : nullptr) {
        std::vector<std::pair<QString, std::shared_ptr<THyperVServerItem>>> members;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            for (int i = 0; i < cluster->ServerList.Count(); ++i)
                if (auto h = cluster->ServerList.Items(i))
                    members.emplace_back(h->CSName.isEmpty() ? h->ServerNameOrIP : h->CSName, h);
        }
        QPointer<TSelHost> dialog = new TSelHost(this);
        for (const auto& [text, h] : members) dialog->AddItem(text, h);
        const bool ok = dialog->exec() == QDialog::Accepted;
        if (!self || !dialog) return;
        if (ok) host = dialog->ChosenHost();
        delete dialog;
    }
    if (!host) host = CurrentServer();
    if (!host) return;

    TKessavar* manager = Kessavar1.get();
    const bool active = manager->Active();
    auto finish = [&] {
        if (!self) return;
        manager->SetActive(active);
        {
            // A host removed meanwhile is not made current.
            std::scoped_lock lock(manager->ModelLock);
            if (manager->HyperVServerCollection.IndexOf(host) < 0) return;
        }
        SetCServer(host);
        if (!self || CurrentServer() != host) return;
        // The new machine's row: all the host's summaries at once, under the manager's deadline.
        manager->GetVMSummaryInformation(
            QString(), host, QString(),
            QStringLiteral("0,1,2,3,4,100,101,102,103,104,105,106,109,110,111,112,113"),
            manager->WMILocatorTimeOutMilliSec);
        if (self) QueueTreeRefresh(host);
    };
    try {
        // No poll runs while the wizard is open.
        manager->SetActive(false);
        // On a worker, the window serving events: a hanging host never freezes it.
        if (host->Status != ssConnected) host->Connect(-1);
        if (self && host->Status == ssConnected && Hooks.NewVMWizard) Hooks.NewVMWizard(host);
    } catch (...) {
        try {
            finish();
        } catch (...) {
        }
        throw;
    }
    finish();
}

void TorrinMainF::Settings1Click() {
    const TMainTreeNode* node = SelectedNode(*this);
    if (!node) return;
    if (auto vm = node->Machine()) {
        if (Hooks.VMSettings) WithWaitPanel(*this, [&] { Hooks.VMSettings(vm); });
    } else if (auto host = node->Host()) {
        if (Hooks.HostSettings) WithWaitPanel(*this, [&] { Hooks.HostSettings(host); });
    }
}

void TorrinMainF::Button10Click() {
    if (auto vm = CurrentMachine(); vm && Hooks.VMSettings)
        WithWaitPanel(*this, [&] { Hooks.VMSettings(vm); });
}

void TorrinMainF::SettingsbuttClick() {
    if (auto host = CurrentServer(); host && Hooks.HostSettings)
        WithWaitPanel(*this, [&] { Hooks.HostSettings(host); });
}

void TorrinMainF::ImportVM1Click() {
    const TMainTreeNode* node = SelectedNode(*this);
    if (auto host = node ? node->Host() : nullptr; host && Hooks.ImportForm) Hooks.ImportForm(host);
}

void TorrinMainF::MoveVMExecute() {
    if (!Hooks.MoveVMWizard) return;
    QPointer<TorrinMainF> self(this);
    const TMainTreeNode* node = SelectedNode(*this);
    const auto vm = node ? node->Machine() : nullptr;
    if (!vm) return;
    SetCMachine(nullptr);
    if (!self) return;
    const TMachineFacts facts = FactsOf(*this, vm);
    if (!facts.InModel) return;
    // The move with storage needs the second generation's migration service.
    if (facts.wmiVersion > wmi2008R2sp1 && Hooks.MoveVMWizard)
        if (auto host = CurrentServer()) Hooks.MoveVMWizard(host, vm);
    if (self && StillThere(*this, vm, facts.Host)) SetCMachine(vm);
}

void TorrinMainF::EnableReplicationExecute() {
    const auto host = CurrentServer();
    const auto vm = CurrentMachine();
    if (host && vm && Hooks.ReplicaWizard) Hooks.ReplicaWizard(host, vm);
}

void TorrinMainF::Export1Click() {
    if (!Hooks.FolderExplorer) return;
    QPointer<TorrinMainF> self(this);
    const TMainTreeNode* node = SelectedNode(*this);
    const auto vm = node ? node->Machine() : nullptr;
    if (!vm) return;
    SetCMachine(nullptr);
    if (!self) return;
    const TMachineFacts facts = FactsOf(*this, vm);
    if (!facts.InModel || !facts.Host) return;
    QString path;
    if (Hooks.FolderExplorer && Hooks.FolderExplorer(facts.Host, facts.ExternalDataRoot, path)) {
        if (!self || !StillThere(*this, vm, facts.Host)) return;
        // Its host calls serve the window's events while they wait.
        Kessavar1->ExportMachineInt(facts.Host, facts.Name, path);
        if (!self) return;
        ui::ProcessMessages();
    }
    if (self && StillThere(*this, vm, facts.Host)) SetCMachine(vm);
}
