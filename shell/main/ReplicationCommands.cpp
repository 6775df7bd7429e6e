// The replication and failover commands of the main view: PowerShell jobs on the machine's own
// host. A replica carries its primary's id, so the job must run where the machine is: on the other
// side's host the same id names the other machine of the pair.
//
// Every command holds its items strongly for its length and looks at the weak links again (the
// machine still in the model on its host, the view itself) after each wait, since events and tree
// rebuilds run while it waits; an item gone meanwhile ends the command quietly.
#include "shell/main/ReplicationLines.h"

#include "shell/main/CommandSupport.h"

#include "manager/PSLiterals.h"
#include "platform/ui/Sync.h"
#include "platform/ui/UiService.h"

#include <QPointer>

#include <algorithm>
#include <optional>
#include <utility>

using namespace shell;

namespace {

// The current machine with what its jobs need, copied under the model lock.
struct TJobMachine {
    std::shared_ptr<TVirtualMachineItem> Vm;
    std::shared_ptr<THyperVServerItem> Host;
    QString Name, ElementName;
    QString Quoted() const { return u'"' + ElementName + u'"'; }
};

std::optional<TJobMachine> CurrentJobMachine(TorrinMainF& f) {
    TJobMachine m;
    m.Vm = f.CurrentMachine();
    if (!m.Vm) return std::nullopt;
    std::scoped_lock lock(f.Kessavar1->ModelLock);
    if (!m.Vm->Collection()) return std::nullopt;
    m.Host = m.Vm->Host();
    if (!m.Host) return std::nullopt;
    m.Name = m.Vm->Name;
    m.ElementName = m.Vm->ElementName;
    return m;
}

// The machine is still in the model on the same host, with the same id.
bool StillThere(TorrinMainF& f, const TJobMachine& m) {
    std::scoped_lock lock(f.Kessavar1->ModelLock);
    return m.Vm->Collection() != nullptr && m.Vm->Host() == m.Host && m.Vm->Name == m.Name;
}

void ErrorBox(const QString& Text) {
    ui::MessageDlg(Text, ui::mtError, ui::MsgDlgButtons::OK);
}

// One job with the settings every replication command uses: waited for with the progress window,
// errors shown in a box, the lines run as a background job, no error ignored, the window closed.
std::shared_ptr<TJobItem> RunJob(TorrinMainF& f, const std::shared_ptr<THyperVServerItem>& Host,
                                 const QStringList& Lines, const QString& Header, const QString& Text) {
    return f.Kessavar1->RunPSCommands(Host, Lines.join(QStringLiteral("\r\n")), true, true, Header, Text,
                                      true, true, QString(), false);
}

bool CompletedWithoutErrors(const std::shared_ptr<TJobItem>& Job) {
    if (!Job || !Job->Completed) return false;
    auto lock = Job->Lock();
    return Job->Errors.isEmpty();
}

// A job of the replication table on the current machine.
void ReplicationJob(TorrinMainF& f, const QString& Cmdlet, const QString& HeaderStart) {
    const std::optional<TJobMachine> m = CurrentJobMachine(f);
    if (!m) return;
    const TJobLines lines = ReplicationJobLines(m->Name, m->ElementName, Cmdlet);
    if (lines.Lines.isEmpty()) return ErrorBox(lines.Error);
    RunJob(f, m->Host, lines.Lines, HeaderStart + m->Quoted(), QStringLiteral("Working..."));
}

// The registered host that the recovery connection point names: by its ServerNameOrIP, or by its
// full name (points are full names). Under the model lock.
std::shared_ptr<THyperVServerItem> RecoveryHostNamed(TorrinMainF& f, const QString& Point) {
    const THyperVServerCollection& hosts = f.Kessavar1->HyperVServerCollection;
    for (int i = 0; i < hosts.Count(); ++i)
        if (hosts.Items(i)->ServerNameOrIP.compare(Point, Qt::CaseInsensitive) == 0) return hosts.Items(i);
    for (int i = 0; i < hosts.Count(); ++i) {
        const auto& h = hosts.Items(i);
        if (!h->CSName.isEmpty() && !h->DNSDomainSuffix.isEmpty() &&
            (h->CSName + u'.' + h->DNSDomainSuffix).compare(Point, Qt::CaseInsensitive) == 0)
            return h;
    }
    return nullptr;
}

QString RecoveryConnectionPoint(TorrinMainF& f, const std::shared_ptr<TVirtualMachineItem>& Vm) {
    const std::unique_ptr<TVariables> settings = f.Kessavar1->GetReplicationSettings(Vm);
    if (!settings) return {};
    try {
        return settings->GetValue(QStringLiteral("RecoveryConnectionPoint")).ToString();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

void TorrinMainF::RemReplicationExecute() {
    ReplicationJob(*this, QStringLiteral("Remove-VMReplication"),
                   QStringLiteral("Removing Replication From VM "));
}
void TorrinMainF::SuspenVMreplicationExecute() {
    ReplicationJob(*this, QStringLiteral("Suspend-VMReplication"),
                   QStringLiteral("Supending Replication On VM "));
}
void TorrinMainF::ResumeVMReplicationExecute() {
    ReplicationJob(*this, QStringLiteral("Resume-VMReplication"),
                   QStringLiteral("Resuming Replication on VM "));
}
void TorrinMainF::StartVMInitialreplicationExecute() {
    ReplicationJob(*this, QStringLiteral("Start-VMInitialReplication"),
                   QStringLiteral("Starting Initial Replication on VM "));
}
void TorrinMainF::stopVMfailoverExecute() {
    ReplicationJob(*this, QStringLiteral("Stop-VMFailover"), QStringLiteral("Stopping Test failover of VM "));
}
void TorrinMainF::CancelVMFailoverExecute() {
    ReplicationJob(*this, QStringLiteral("Stop-VMFailover"), QStringLiteral("Stopping failover of VM "));
}

void TorrinMainF::StartVMfailOverExecute() {
    const std::optional<TJobMachine> m = CurrentJobMachine(*this);
    if (!m || !Hooks.FailoverForm) return;
    QPointer<TorrinMainF> self(this);
    const TFailoverChoice choice = Hooks.FailoverForm(m->Vm);
    if (!self || !choice.OK || !StillThere(*this, *m)) return;
    // The point is looked up now: the polls may have replaced the items the dialog listed.
    std::vector<TRecoveryPoint> points;
    {
        std::scoped_lock lock(Kessavar1->ModelLock);
        const TVirtualSystemSettingDataCollection& items = m->Vm->VirtualSystemSettingDataCollection;
        for (int i = 0; i < items.Count(); ++i)
            points.push_back({items.Items(i)->InstanceID, items.Items(i)->ConfigurationID});
    }
    const TJobLines lines = FailoverLines(m->Name, m->ElementName, choice, points);
    if (lines.Lines.isEmpty()) return ErrorBox(lines.Error);
    RunJob(*this, m->Host, lines.Lines, QStringLiteral("Failover VM ") + m->Quoted(),
           QStringLiteral("Working..."));
}

void TorrinMainF::PlannedFailoverExecute() {
    const std::optional<TJobMachine> m = CurrentJobMachine(*this);
    if (!m) return;
    const QStringList prepare = {QStringLiteral("Get-VM -ID ") + m->Name +
                                 QStringLiteral(" | Start-VMFailover -prepare") + kConfirm};
    if (!pstext::IsGuidText(m->Name)) return ErrorBox(InvalidIdText(m->ElementName));
    QPointer<TorrinMainF> self(this);

    // The recovery host; one this command added (hidden, temporary) leaves the model again when
    // the command ends, however it ends, and only then: another planned failover that found it
    // meanwhile uses it without owning it. Released outside the model lock, since a host's
    // destructor waits for its thread.
    std::shared_ptr<THyperVServerItem> recovery;
    bool added = false;
    TAtScopeEnd removeAdded([&] {
        if (!added || !self) return;
        std::shared_ptr<THyperVServerItem> extracted;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            THyperVServerCollection& hosts = Kessavar1->HyperVServerCollection;
            extracted = hosts.Extract(hosts.IndexOf(recovery));
        }
        recovery.reset();
        extracted.reset();
    });
    TAtScopeEnd hidePanel([&] {
        if (self) ProgressPanel->hide();
    });

    ShowWaitPanel(*this);
    if (!self) return;
    const QString point = RecoveryConnectionPoint(*this, m->Vm);
    if (!self || !StillThere(*this, *m)) return;
    // The point names the host whose credentials are sent and where the script then runs.
    if (!IsHostNameOrAddress(point))
        return ErrorBox(QStringLiteral("Failed to find Recovery Connection point \"") + point + u'"');

    QString userName, password, hostName;
    {
        std::scoped_lock lock(Kessavar1->ModelLock);
        recovery = RecoveryHostNamed(*this, point);
        userName = m->Host->UserName;
        password = m->Host->Password;
        hostName = m->Host->ServerNameOrIP;
    }
    if (recovery == m->Host)
        return ErrorBox(QStringLiteral("Recovery Connection point \"") + point +
                        QStringLiteral("\" is the host of VM ") + m->Quoted());
    if (!recovery) {
        // The point comes from the host: its credentials go to a computer the user never named
        // only when the user says so.
        if (ui::MessageDlg(
                QStringLiteral("Recovery Connection point \"") + point +
                    QStringLiteral("\" is not a registered host. Connect to it with the credentials of \"") +
                    hostName + QStringLiteral("\"?"),
                ui::mtConfirmation, ui::MsgDlgButtons::YesNo) != ui::mrYes)
            return;
        if (!self || !StillThere(*this, *m)) return;
        std::scoped_lock lock(Kessavar1->ModelLock);
        recovery = Kessavar1->HyperVServerCollection.Add(true);
        added = true;
        recovery->ServerNameOrIP = point;
        recovery->UserName = userName;
        recovery->Password = password;
    }
    if (recovery->Status != ssConnected) recovery->Connect(-1);
    if (!self || !StillThere(*this, *m)) return;
    if (recovery->Status != ssConnected)
        return ErrorBox(QStringLiteral("Failed to connect to Recovery Connection point \"") + point + u'"');

    ProgressPanel->hide();
    const std::shared_ptr<TJobItem> first =
        RunJob(*this, m->Host, prepare, QStringLiteral("Planned failover of VM ") + m->Quoted(),
               QStringLiteral("Preparing source..."));
    if (!self || !CompletedWithoutErrors(first) || !StillThere(*this, *m)) return;
    {
        // A registered recovery host removed meanwhile is not used.
        std::scoped_lock lock(Kessavar1->ModelLock);
        if (Kessavar1->HyperVServerCollection.IndexOf(recovery) < 0) return;
    }
    const QString id = QStringLiteral("Get-VM -ID ") + m->Name;
    RunJob(*this, recovery,
           {id + QStringLiteral(" | Start-VMFailover") + kConfirm,
            id + QStringLiteral(" | Set-VMReplication -reverse") + kConfirm},
           QStringLiteral("Planned Failover of VM ") + m->Quoted(),
           QStringLiteral("Preparing destination and reversing replication..."));
}
