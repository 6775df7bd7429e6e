// A machine moving between two nodes' virtualization models, as a live or quick migration ends: it
// leaves the source's model and appears in the destination's with the same id, state, run time and
// configuration. The nodes share the cluster's storage, so the machine's disk files (and what the
// image service knows of them) are on the destination as well.
#include "hostsim/cluster/Detail.h"

#include "hostsim/Computer.h"
#include "hostsim/virt/Virtualization.h"

#include <optional>

namespace hostsim::cluster {

bool MoveMachine(Computer& from, Computer& to, const QString& machineId, QString& reason) {
    auto source = virt::HostOf(from);
    auto destination = virt::HostOf(to);
    if (!source || !destination) {
        reason = QStringLiteral("%1 runs no virtual machines").arg(source ? to.Name() : from.Name());
        return false;
    }
    if (destination->FindMachine(machineId)) {
        reason = QStringLiteral("%1 has a machine %2 already").arg(to.Name(), machineId);
        return false;
    }
    std::optional<virt::Machine> moving;
    std::vector<virt::VirtualDisk> disks;
    {
        auto lock = source->Lock();
        virt::Machine* m = source->LocateId(machineId);
        if (!m) {
            reason = QStringLiteral("%1 has no machine %2").arg(from.Name(), machineId);
            return false;
        }
        moving = *m;
        for (const virt::Disk& d : moving->Config.Disks) {
            if (d.Path.isEmpty()) continue;
            if (auto known = source->FindVirtualDisk(d.Path)) disks.push_back(*known);
        }
        source->RemoveMachine(machineId);
    }
    // The source's jobs and any transition under way stay behind.
    moving->Jobs.clear();
    moving->TransitionDueTick = -1;
    for (const virt::VirtualDisk& d : disks)
        if (!destination->FindVirtualDisk(d.Path)) destination->AddVirtualDisk(d);
    for (const virt::Disk& d : moving->Config.Disks)
        if (!d.Path.isEmpty() && !to.Files().Exists(d.Path)) to.Files().AddFile(d.Path, d.SizeBytes);
    auto lock = destination->Lock();
    destination->MachineList().push_back(std::move(*moving));
    return true;
}

}  // namespace hostsim::cluster
