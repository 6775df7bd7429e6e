// The texts of the replication and failover jobs, and the checks on the values that go into
// them, as plain functions (the commands that run them are in ReplicationCommands.cpp).
#pragma once

#include "shell/main/TorrinMainF.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace shell {

// The switch every job line ends with, so that no cmdlet stops to ask.
extern const QString kConfirm;
// The error box's text for a machine whose id is no GUID text.
QString InvalidIdText(const QString& ElementName);

// One of a machine's setting items as a failover needs it.
struct TRecoveryPoint {
    QString InstanceID, ConfigurationID;
};

// A job's lines, or, when they cannot be built, the error box's text (and no lines).
struct TJobLines {
    QStringList Lines;
    QString Error;
};

// The two lines of a replication job on the machine (its id, its display name for the error):
// "$VM = Get-VM -ID <id>" and the cmdlet line. An id that is not GUID text gives no lines.
TJobLines ReplicationJobLines(const QString& MachineId, const QString& ElementName, const QString& Cmdlet);

// The lines of a failover as the dialog chose it: at the point "Current", or at a recovery point
// (looked up by InstanceID among Points) whose ConfigurationID is not the machine's id, through
// the recovery snapshot; at the machine's own configuration through Get-VM. A point no longer
// among Points, and an id or a ConfigurationID that is not GUID text, give no lines.
TJobLines FailoverLines(const QString& MachineId, const QString& ElementName, const TFailoverChoice& Choice,
                        const std::vector<TRecoveryPoint>& Points);

// Whether a recovery connection point is a DNS name (labels of letters, digits and inner hyphens)
// or an IPv4 or IPv6 address literal, and so can name a host to connect to.
bool IsHostNameOrAddress(const QString& APoint);

}  // namespace shell
