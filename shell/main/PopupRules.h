// Which popup entries the selected node offers: a pure function of a plain description of the
// node, taken from the model once, so that the decision is the same whatever happens to the
// items afterwards. Any thread.
#pragma once

#include "model/ModelTypes.h"

#include <QString>

#include <array>

namespace shell {

// What the popup menu is opened on. A row without data is a placeholder row, or a row whose item
// left the model before its description was taken.
enum class TPopupNodeKind { None, NoData, Machine, Host, Cluster, Resource };

// The selected node as the rules see it; only the fields of its kind are read.
struct TPopupNode {
    TPopupNodeKind Kind = TPopupNodeKind::None;
    // Machine.
    int EnabledState = 0;
    int ReplicationMode = 0;
    int ReplicationState = 0;
    bool HasReplica = false;  // its Replica text is not empty (a test replica)
    TWMIVersionType wmiVersion = wmi2008;
    bool Clustered = false;      // its HyperVCluster is set
    bool HostInCluster = false;  // its host belongs to a cluster
    // Host.
    TServerStatusType Status = ssNotConnected;
    QString ServerNameOrIP;
    // Clustered resource.
    int ResourceState = 0;
    bool Linked = false;  // linked to a machine
};

// The entries the popup decides on. The replication entries and Storage1 stand for their actions
// (the rules set the action, the entry follows it).
enum TPopupEntry {
    peConnect,
    peSettings1,
    peCDDVD1,
    peStart1,
    peShutdownOS1,
    pePowerOFFVM1,
    pePauseVM1,
    peSuspendVM1,
    peRebootVM1,
    peResetVM1,
    peSnapshot1,
    peBringOnline1,
    peBringOffline1,
    peMove1,
    peLiveMigration1,
    peQuickMigration1,
    peStorage1,  // the action MoveVM
    peExport1,
    peReplication1,
    peEnableReplication1,
    peRemoveReplication1,
    peStartInitialReplication1,
    peSuspendReplication1,
    peResumeReplication1,
    pePlannedFailover1,
    peStartFailOver1,
    peStopTestFailover1,
    peCancelFailover1,
    peGotoVM1,
    peAddToCluster1,
    peDeleteClusterResource1,
    peNewVM1,
    peImportVM1,
    peRemoveVM1,
    peAddServer1,
    peAddHyperVCluster1,
    peRemoveServer1,
    peFind1,
    PopupEntryCount
};

// The entry's object name in the popup menu.
const char* PopupEntryName(TPopupEntry Entry);

struct TEntryState {
    bool Shown = false;
    bool Enabled = true;  // false only for a shown entry
    bool operator==(const TEntryState&) const = default;
};
using TPopupEntries = std::array<TEntryState, PopupEntryCount>;

// Every entry's state for the node. Entries no rule hides (AddServer1, AddHyperVCluster1, Find1)
// are shown.
TPopupEntries PopupEntries(const TPopupNode& Node);

// Which windows the program gave the main view (a hook each) and which commands exist yet.
struct TPopupAvailability {
    bool Console = false, VMSettings = false, HostSettings = false, Search = false, NewVMWizard = false,
         ImportForm = false, MoveVMWizard = false, ReplicaWizard = false, FailoverForm = false,
         FolderExplorer = false;
};

// Whether the entry may show at all, apart from the rules: an entry whose window is missing is
// not offered, nor are the entries of commands not built yet. Settings1 opens the machine's or
// the host's window, by the node's kind.
bool PopupEntryAvailable(TPopupEntry Entry, TPopupNodeKind Kind, const TPopupAvailability& Available);

}  // namespace shell
