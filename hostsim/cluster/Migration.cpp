// A machine moving between two nodes' virtualization models, as a live or quick migration ends: it
// leaves the source's model and appears in the destination's with the same id, state, run time and
// configuration. The nodes share the cluster's storage, so the machine's disk files (and what the
// image service knows of them) are on the destination as well.
#include "hostsim/cluster/Detail.h"

#include "hostsim/Computer.h"
#include "hostsim/virt/Virtualization.h"

#include <algorithm>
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
        // The disks of the running configuration and of every snapshot, with their parents.
        std::vector<const virt::Disk*> used;
        for (const virt::Disk& d : moving->Config.Disks) used.push_back(&d);
        for (const virt::Snapshot& snap : moving->Snapshots)
            for (const virt::Disk& d : snap.Config.Disks) used.push_back(&d);
        for (const virt::Disk* d : used) {
            QString path = d->Path;
            for (int depth = 0; !path.isEmpty() && depth < 64; ++depth) {
                const auto known = source->FindVirtualDisk(path);
                if (!known) break;
                if (std::none_of(disks.begin(), disks.end(), [&](const virt::VirtualDisk& x) {
                        return x.Path.compare(path, Qt::CaseInsensitive) == 0;
                    }))
                    disks.push_back(*known);
                path = known->ParentPath;
            }
        }
        source->RemoveMachine(machineId);
    }
    // The source's jobs and any transition under way stay behind.
    moving->Jobs.clear();
    moving->TransitionDueTick = -1;
    // As the source knows them (sizes included), so the order does not matter.
    for (const virt::VirtualDisk& d : disks)
        if (!destination->FindVirtualDisk(d.Path)) destination->AddVirtualDisk(d);
    for (const virt::Disk& d : moving->Config.Disks)
        if (!d.Path.isEmpty() && !to.Files().Exists(d.Path)) to.Files().AddFile(d.Path, d.SizeBytes);
    auto lock = destination->Lock();
    destination->MachineList().push_back(std::move(*moving));
    return true;
}

}  // namespace hostsim::cluster
