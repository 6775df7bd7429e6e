// Private to hostsim/virt: the changes of a machine's configuration, snapshots and disk files as
// the platform's rules allow them, shared by the management service's methods (both generations)
// and the PowerShell cmdlets. Each rule decides on copied data and says why it refuses; the
// callers turn a refusal into their own generation's code or error. Everything here runs under the
// model's lock (VirtHost::Lock).
#pragma once

#include "hostsim/virt/Virtualization.h"

#include "hostsim/Jobs.h"

#include "platform/wmi/Variant.h"

#include <QString>
#include <vector>

namespace hostsim::ps {
struct Invocation;
struct ParamSpec;
}  // namespace hostsim::ps

namespace hostsim::virt::ops {

enum class Verdict {
    Accepted,
    InvalidParameter,  // an unknown id, a bad value, a value out of its range
    InvalidState,      // what the machine cannot take in its state
};

// Whether a machine may go from one configuration to another: the ranges of each value that changes
// (processors 1-64, processor weight 1-10000, reservation and limit 0-100000; memory at least 32 MB
// and minimum <= startup <= maximum, buffer 5-2000, weight 0-10000; a static MAC address of 12 hex
// digits; names not empty; boot devices 0-3), and on a machine that is not off no change of the
// processor count, of the startup memory or of dynamic memory itself.
Verdict CheckConfigChange(const Machine& m, const MachineConfig& before, const MachineConfig& after);

// What a failed job puts back: the parts of a machine that the operations change.
struct Saved {
    QString Name;
    MachineConfig Config;
    std::vector<Snapshot> Snapshots;
    QString CurrentSnapshot;
};
Saved Keep(const Machine& m);
void Restore(Machine& m, const Saved& saved);

// Snapshots. A new one copies the running configuration, hangs under the current snapshot and
// becomes current; each virtual hard disk of the machine then writes into a new differencing
// child (.avhd for a .vhd, .avhdx for a .vhdx). Taking needs a stable state.
Verdict CanTakeSnapshot(const Machine& m);
// Returns the new snapshot's id.
QString TakeSnapshot(VirtHost& model, Machine& m);
QString SnapshotName(const Machine& m, const QDateTime& at);  // "web - (12/27/2026 - 7:15:02 AM)"
Snapshot* FindSnapshot(Machine& m, const QString& id);
// The machine a computer-system reference names by its Name key; null for none, for a reference
// that is no object path, and for a planned machine.
Machine* NamedMachine(VirtHost& model, const wmi::Variant& ref);
// Removes one snapshot (its children move to its parent) or its whole tree; the current snapshot,
// when removed, gives way to the nearest remaining ancestor.
void RemoveSnapshot(Machine& m, const QString& id, bool tree);
// Applying needs the machine off or saved; the machine then runs the snapshot's configuration (on
// new differencing disks) and is off, or saved when the snapshot was taken while it was on.
Verdict CanApplySnapshot(const Machine& m);
void ApplySnapshot(VirtHost& model, Machine& m, const QString& id);

// Disk files. The machines whose current configuration holds a disk file; the chain of a disk
// from itself up through its parents.
std::vector<const Machine*> AttachedTo(VirtHost& model, const QString& path);
QStringList ParentChain(VirtHost& model, const QString& path);

// The job of an operation on one machine (or the host), with the texts the job list shows: what
// it does ("Taking Snapshot") and, in the description, on what ("Taking Snapshot 'web'").
JobSpec OperationJob(std::int64_t ms, const QString& text, const QString& name);
void RememberJob(Machine& m, const QString& path);  // for Msvm_AffectedJobElement

// The model of the computer a cmdlet runs on. The Hyper-V cmdlets exist only where the second
// generation is served (the module of 2012 and later): elsewhere the run fails as it does for a
// command PowerShell does not know.
std::shared_ptr<VirtHost> CmdletModel(const ps::Invocation& call);
// Registers a cmdlet of the module with its parameters.
void RegisterCmdlet(const QString& name, std::vector<ps::ParamSpec> params, void (*handler)(ps::Invocation&));

}  // namespace hostsim::virt::ops
