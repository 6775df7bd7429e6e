// What the replication cmdlets share (Replication.cpp): the changes a relationship goes through on
// one side, and reaching the other side of a relationship on its own computer. Private to the
// module.
#pragma once

#include "hostsim/virt/Virtualization.h"

#include <functional>

namespace hostsim::virt::repl {

// Runs change on the machine with that id on the computer the world resolves for partner (a
// connection point), under that model's lock; no lock of the calling computer may be held. Returns
// change's refusal, or why the partner cannot be reached or holds no such machine.
QString OnPartner(const Computer& self, const QString& partner, const QString& id,
                  const std::function<QString(Machine&)>& change);

// The side leaves the relationship: mode, state and health 0, no partner, no recovery points,
// its settings back to their defaults.
void EndRelationship(Machine& m);

// Why the replica cannot be failed over (to the recovery point pointId, empty the latest; as a
// test when asTest); empty when it can.
QString CheckFailover(const Machine& m, const QString& pointId, bool asTest);

// The test machine of a test failover of the replica m: "<name> - Test", off, test replica mode,
// its own id, the replica's configuration without disks and with its adapters not connected.
MachineSpec TestMachine(const Machine& m);

// Reversing replication: the old primary becomes the replica of the host primary (a connection
// point), the failed-over replica becomes the primary; both replicating.
void BecomeReplica(Machine& m, const QString& primary);
void BecomePrimary(Machine& m);

}  // namespace hostsim::virt::repl
