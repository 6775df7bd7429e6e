// A machine moving between two computers' virtualization models. As a live or quick migration ends
// it leaves the source's model and appears in the destination's with the same id, state, run time
// and configuration; the nodes share the cluster's storage, so the machine's disk files (and what
// the image service knows of them) are on the destination as well. A move with its storage
// carries every disk file of the machine to the destination's paths instead.
#include "hostsim/cluster/Detail.h"

#include "hostsim/Computer.h"
#include "hostsim/virt/Virtualization.h"

#include <QHash>
#include <algorithm>
#include <optional>

namespace hostsim::cluster {

namespace {

QString Lower(const QString& path) {
    return path.toLower();
}

}  // namespace

bool MoveMachine(Computer& from, Computer& to, const QString& machineId, QString& reason) {
    return MoveMachine(from, to, machineId, reason, nullptr);
}

bool MoveMachine(Computer& from, Computer& to, const QString& machineId, QString& reason,
                 const StorageMove* storage) {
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
    QHash<QString, QString> newPaths;  // by the source path in lower case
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
            if (d->Dvd) continue;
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
        if (storage) {
            // Every file must have a place of its own there before anything is moved.
            QHash<QString, QString> taken;  // destination path in lower case -> source path
            for (const virt::VirtualDisk& d : disks) {
                const QString target = storage->NewPath(d.Path);
                const auto other = taken.constFind(Lower(target));
                if (other != taken.constEnd()) {
                    reason = QStringLiteral("The virtual hard disks %1 and %2 would both be moved to %3")
                                 .arg(*other, d.Path, target);
                    return false;
                }
                taken.insert(Lower(target), d.Path);
                newPaths.insert(Lower(d.Path), target);
            }
            if (!storage->RetainSource)
                for (const virt::VirtualDisk& d : disks) source->DiskMap().erase(Lower(d.Path));
        }
        source->RemoveMachine(machineId);
    }
    // The source's jobs and any transition under way stay behind.
    moving->Jobs.clear();
    moving->TransitionDueTick = -1;
    if (storage) {
        const auto moved = [&](const QString& path) {
            const auto it = newPaths.constFind(Lower(path));
            return it == newPaths.constEnd() ? path : *it;
        };
        for (virt::VirtualDisk& d : disks) {
            const auto file = from.Files().Entry(d.Path);
            const quint64 size = file ? file->Size : virt::DefaultFileSize(d);
            if (!storage->RetainSource) from.Files().Remove(d.Path);
            d.Path = moved(d.Path);
            if (!d.ParentPath.isEmpty()) d.ParentPath = moved(d.ParentPath);
            to.Files().AddFile(d.Path, size);
        }
        const auto repath = [&](virt::MachineConfig& c) {
            for (virt::Disk& d : c.Disks)
                if (!d.Dvd && !d.Path.isEmpty()) d.Path = moved(d.Path);
        };
        repath(moving->Config);
        for (virt::Snapshot& snap : moving->Snapshots) repath(snap.Config);
        if (!storage->DataRoot.isEmpty()) moving->DataRoot = storage->DataRoot;
    }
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
