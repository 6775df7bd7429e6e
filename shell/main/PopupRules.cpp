#include "shell/main/PopupRules.h"

namespace shell {

const char* PopupEntryName(TPopupEntry Entry) {
    static constexpr std::array<const char*, PopupEntryCount> names = {
        "Connect",
        "Settings1",
        "CDDVD1",
        "Start1",
        "ShutdownOS1",
        "PowerOFFVM1",
        "PauseVM1",
        "SuspendVM1",
        "RebootVM1",
        "ResetVM1",
        "Snapshot1",
        "BringOnline1",
        "BringOffline1",
        "Move1",
        "LiveMigration1",
        "QuickMigration1",
        "Storage1",
        "Export1",
        "Replication1",
        "EnableReplication1",
        "RemoveReplication1",
        "StartInitialReplication1",
        "SuspendReplication1",
        "ResumeReplication1",
        "PlannedFailover1",
        "StartFailOver1",
        "StopTestFailover1",
        "CancelFailover1",
        "GotoVM1",
        "AddToCluster1",
        "DeleteClusterResource1",
        "NewVM1",
        "ImportVM1",
        "RemoveVM1",
        "AddServer1",
        "AddHyperVCluster1",
        "RemoveServer1",
        "Find1",
    };
    return Entry >= 0 && Entry < PopupEntryCount ? names[static_cast<std::size_t>(Entry)] : "";
}

TPopupEntries PopupEntries(const TPopupNode& Node) {
    // Every entry gets its value here, so nothing of an earlier opening stays; a node of no kind
    // (nothing selected, a row without data) offers only what needs no node.
    TPopupEntries e{};
    // A hidden entry is left enabled, so that no action stays disabled by an opening on another
    // node when a command triggers it directly.
    auto set = [&e](TPopupEntry entry, bool shown, bool enabled = true) {
        e[static_cast<std::size_t>(entry)] = {shown, !shown || enabled};
    };
    set(peAddServer1, true);
    set(peAddHyperVCluster1, true);
    set(peFind1, true);

    const bool machine = Node.Kind == TPopupNodeKind::Machine, host = Node.Kind == TPopupNodeKind::Host,
               cluster = Node.Kind == TPopupNodeKind::Cluster,
               resource = Node.Kind == TPopupNodeKind::Resource;
    const bool connectedHost = host && Node.Status == ssConnected;
    set(peNewVM1, host, connectedHost);
    const int state = Node.EnabledState;
    const bool running = machine && state == 2;
    set(peStart1, machine && state != 2);
    set(peShutdownOS1, running);
    set(pePauseVM1, running);
    set(peSuspendVM1, running);
    set(peResetVM1, running);
    set(pePowerOFFVM1, machine && state != 3);
    set(peRebootVM1, false);
    set(peSettings1, machine || host);
    const QString name = Node.ServerNameOrIP;
    set(peConnect, machine || (host && !name.isEmpty() && name != QLatin1String(".") &&
                               name.compare(QLatin1String("LOCALHOST"), Qt::CaseInsensitive) != 0));
    set(peRemoveVM1, machine && state != 2);
    set(peRemoveServer1, host || cluster);
    set(peSnapshot1, machine);
    set(peCDDVD1, machine);
    set(peExport1, machine);
    const bool migrates = resource || (machine && Node.Clustered);
    const bool resourceOnline = resource && Node.ResourceState == 2;
    set(peQuickMigration1, migrates);
    // A resource that is not online cannot be live-migrated.
    set(peLiveMigration1, migrates, !resource || resourceOnline);
    set(peAddToCluster1, machine && Node.HostInCluster && !Node.Clustered);
    const bool secondGeneration = machine && IsSecondGeneration(Node.wmiVersion);
    set(peStorage1, machine, secondGeneration);
    set(peImportVM1, host);
    set(peMove1, machine || resource);  // neither host nor cluster, and a node with data

    const bool replication = secondGeneration;
    const int mode = Node.ReplicationMode, rstate = Node.ReplicationState;
    const bool replicated = mode == 1 || mode == 2;
    set(peReplication1, replication);
    set(peEnableReplication1, replication && mode == 0);
    set(peRemoveReplication1, replication && replicated);
    set(peStartInitialReplication1, replication && (rstate == 1 || rstate == 2));
    set(peSuspendReplication1, replication && replicated && rstate != 7);
    set(peResumeReplication1, replication && replicated && rstate == 7);
    set(pePlannedFailover1, replication && mode == 1);
    set(peStopTestFailover1, replication && Node.HasReplica);
    set(peStartFailOver1, replication && mode == 2);
    set(peCancelFailover1, replication && rstate == 4);

    set(peBringOffline1, resourceOnline);
    set(peBringOnline1, resource && !resourceOnline);
    set(peGotoVM1, resource, resource && Node.Linked);
    set(peDeleteClusterResource1, resource);
    return e;
}

bool PopupEntryAvailable(TPopupEntry Entry, TPopupNodeKind Kind, const TPopupAvailability& Available) {
    switch (Entry) {
        case peConnect:
            return Available.Console;
        case peSettings1:
            return Kind == TPopupNodeKind::Machine ? Available.VMSettings
                   : Kind == TPopupNodeKind::Host  ? Available.HostSettings
                                                   : false;
        case peFind1:
            return Available.Search;
        case peNewVM1:
            return Available.NewVMWizard;
        case peImportVM1:
            return Available.ImportForm;
        case peStorage1:
            return Available.MoveVMWizard;
        case peEnableReplication1:
            return Available.ReplicaWizard;
        case peStartFailOver1:
            return Available.FailoverForm;
        case peExport1:
            return Available.FolderExplorer;
        // Their commands come later.
        case peCDDVD1:
        case peSnapshot1:
        case peAddServer1:
        case peAddHyperVCluster1:
        case peRemoveServer1:
            return false;
        default:
            return true;
    }
}

}  // namespace shell
