// The changes a replication relationship goes through, side by side: each side is a machine of
// its own host, and a change that touches both takes one computer's lock at a time, so two hosts
// acting on each other at once never wait for each other.
#include "hostsim/virt/ReplicationDetail.h"

#include "hostsim/Computer.h"
#include "hostsim/World.h"

#include "platform/ui/Clock.h"

namespace hostsim::virt {

// HV1 in the domain lab.local gives HV1.lab.local; without a domain it is just HV1. A reversal
// stores this as the new replica's partner, which OnPartner later looks up in the world.
QString ConnectionPointOf(const Computer& computer) {
    const QString domain = computer.Domain();
    return domain.isEmpty() ? computer.Name() : computer.Name() + QLatin1Char('.') + domain;
}

namespace repl {

// Returns empty on success, otherwise the refusal text, which may come from change itself. Call it
// without holding this host's model lock, since it takes the partner's.
QString OnPartner(const Computer& self, const QString& partner, const QString& id,
                  const std::function<QString(Machine&)>& change) {
    const QString unreachable = QStringLiteral("Could not connect to the server '%1'.").arg(partner);
    const std::shared_ptr<World> world = self.GetWorld();
    const std::shared_ptr<Computer> other = world && !partner.isEmpty() ? world->Find(partner) : nullptr;
    // A partner that resolves to this same computer counts as unreachable, just like an unknown
    // one.
    if (!other || other.get() == &self || !other->Reachable()) return unreachable;
    const std::shared_ptr<VirtHost> model = HostOf(*other);
    if (!model || !model->Serves(2)) return unreachable;
    // Held until change has returned. The model pointer is declared first and so outlives the
    // lock.
    auto lock = model->Lock();
    Machine* m = model->LocateId(id);
    if (!m || m->Planned)
        return QStringLiteral("The server '%1' has no virtual machine with ID %2.").arg(partner, id);
    return change(*m);
}

// Clears this side only; the partner's machine keeps its own record. Mode 0 is what the other
// operations read as not replicated, and a due tick of -1 means that no initial replication is
// pending.
void EndRelationship(Machine& m) {
    Replication& r = m.Replication;
    r.Mode = 0;
    r.State = 0;
    r.Health = 0;
    r.FailedOverType = 0;
    r.Partner.clear();
    r.RecoveryPoints.clear();
    r.Settings = {};
    r.InitialDueTick = -1;
    r.FailedOverTo.clear();
}

QString CheckFailover(const Machine& m, const QString& pointId, bool asTest) {
    const Replication& r = m.Replication;
    if (r.Mode == 0)
        return QStringLiteral("Replication is not enabled for virtual machine '%1'.").arg(m.Name);
    if (r.Mode != 2)
        return QStringLiteral(
                   "Virtual machine '%1' is not a Replica virtual machine: %2 can be run only on the "
                   "Replica server.")
            .arg(m.Name, asTest ? QStringLiteral("a test failover") : QStringLiteral("a failover"));
    // In these states the first copy is not complete, so there is nothing to fail over to, not
    // even for a test.
    if (r.State == 1 || r.State == 2)
        return QStringLiteral("Cannot fail over virtual machine '%1': initial replication has not completed.")
            .arg(m.Name);
    // A test failover is still allowed on a replica that has already failed over.
    if (!asTest && (r.State == 5 || r.State == 6))
        return QStringLiteral("Virtual machine '%1' has already been failed over.").arg(m.Name);
    // An empty id stands for the latest point and is accepted without looking at the list.
    if (!pointId.isEmpty()) {
        for (const RecoveryPoint& p : r.RecoveryPoints)
            if (p.Id.compare(pointId, Qt::CaseInsensitive) == 0) return {};
        return QStringLiteral("'%1' is not a recovery checkpoint of virtual machine '%2'.")
            .arg(pointId, m.Name);
    }
    return {};
}

MachineSpec TestMachine(const Machine& m) {
    MachineSpec spec;
    spec.Name = m.Name + QStringLiteral(" - Test");
    // The id is built from the replica's id plus a suffix, so the two machines differ.
    spec.Id = DerivedGuid(m.Id + QStringLiteral("/test failover"));
    spec.Generation = m.Generation;
    spec.State = MachineState::Off;
    spec.Config = m.Config;
    // The test machine gets the replica's configuration without its disks.
    spec.Config.Disks.clear();
    // Adapters stay, but without id, MAC address or switch, so the test machine neither shares the
    // replica's addresses nor is connected to its network.
    for (Adapter& a : spec.Config.Adapters) {
        a.Id.clear();
        a.Mac.clear();
        a.StaticMac = false;
        a.Switch.clear();
    }
    spec.Config.BiosGuid.clear();
    spec.Config.SerialNumber.clear();
    spec.Config.AssetTag.clear();
    spec.GuestOs = m.GuestOs;
    spec.IntegrationServices = m.IntegrationServices;
    spec.Heartbeat = m.Heartbeat;
    spec.Shutdown = m.Shutdown;
    spec.Created = ui::Now();
    spec.DataRoot = m.DataRoot;
    // Mode 3 and the replica's id are the marks by which IsTestOf recognizes a test machine.
    spec.Replication.Mode = 3;
    spec.Replication.Partner = m.Replication.Partner;
    spec.TestReplicaOf = m.Id;
    return spec;
}

namespace {

// A side of a reversed relationship starts replicating afresh in its new mode.
void StartReplicating(Replication& r, quint16 mode) {
    // The partner is left alone here, since only one of the two callers has to change it. Recovery
    // points and failover data belong to the old direction and are dropped.
    r.Mode = mode;
    r.State = 3;
    r.Health = 1;
    r.FailedOverType = 0;
    r.FailedOverTo.clear();
    r.InitialDueTick = -1;
    r.RecoveryPoints.clear();
    r.LastReplication = ui::Now();
}

}  // namespace

void BecomeReplica(Machine& m, const QString& primary) {
    StartReplicating(m.Replication, 2);
    // The name passed in is the host that takes over as primary.
    m.Replication.Partner = primary;
}

void BecomePrimary(Machine& m) {
    // Partner needs no change: it already names the old primary's host, which is now the
    // replica's.
    StartReplicating(m.Replication, 1);
}

}  // namespace repl
}  // namespace hostsim::virt
