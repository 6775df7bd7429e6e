// The texts of the replication and failover jobs, and the checks on the values that go into them.
#include "shell/main/ReplicationLines.h"

#include "manager/PSLiterals.h"

#include <algorithm>

namespace shell {

const QString kConfirm = QStringLiteral(" -Confirm:$false");

QString InvalidIdText(const QString& ElementName) {
    return QStringLiteral("Invalid id of VM \"") + ElementName + u'"';
}

TJobLines ReplicationJobLines(const QString& MachineId, const QString& ElementName, const QString& Cmdlet) {
    if (!pstext::IsGuidText(MachineId)) return {{}, InvalidIdText(ElementName)};
    return {{QStringLiteral("$VM = Get-VM -ID ") + MachineId, Cmdlet + QStringLiteral(" -VM $VM") + kConfirm},
            {}};
}

TJobLines FailoverLines(const QString& MachineId, const QString& ElementName, const TFailoverChoice& Choice,
                        const std::vector<TRecoveryPoint>& Points) {
    if (!pstext::IsGuidText(MachineId)) return {{}, InvalidIdText(ElementName)};
    const QString test = Choice.AsTest ? QStringLiteral(" -AsTest") : QString();
    if (Choice.Point != QLatin1String("Current")) {
        const TRecoveryPoint* point = nullptr;
        for (const TRecoveryPoint& p : Points)
            if (p.InstanceID == Choice.Point) {
                point = &p;
                break;
            }
        if (!point)
            return {{},
                    QStringLiteral("The recovery point of VM \"") + ElementName +
                        QStringLiteral("\" was not found")};
        // The machine's own configuration is its current state, not a snapshot to fail over to.
        if (point->ConfigurationID.compare(MachineId, Qt::CaseInsensitive) != 0) {
            if (!pstext::IsGuidText(point->ConfigurationID))
                return {{}, QStringLiteral("Invalid recovery point of VM \"") + ElementName + u'"'};
            return {{QStringLiteral("$MySnapshot = Get-VMSnapshot -ID ") + point->ConfigurationID,
                     QStringLiteral("Start-VMFailover -VMRecoverySnapshot $MySnapshot") + test + kConfirm},
                    {}};
        }
    }
    return {
        {QStringLiteral("Get-VM -ID ") + MachineId + QStringLiteral(" | Start-VMFailover") + test + kConfirm},
        {}};
}

bool IsHostNameOrAddress(const QString& APoint) {
    if (APoint.isEmpty() || APoint.size() > 253) return false;
    const auto hex = [](char16_t u) {
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    };
    // An IPv6 literal: hex groups between colons, an IPv4 tail allowed. No scope id: "%eth0" would
    // name an interface of the console's own computer.
    if (APoint.count(u':') >= 2)
        return APoint.size() <= 45 && std::all_of(APoint.cbegin(), APoint.cend(), [&](QChar c) {
                   return hex(c.unicode()) || c == u':' || c == u'.';
               });
    // A DNS name; an IPv4 literal is one too.
    for (const QString& label : APoint.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            const char16_t u = c.unicode();
            if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                  u == u'-'))
                return false;
        }
    }
    return true;
}

}  // namespace shell
