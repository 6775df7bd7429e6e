// The enumerations every host and cluster carries, and the plain text conversions and decisions of
// the model: status texts, the API generation table, enabled-state, heartbeat and replication
// texts, boot order and up-time texts, and the job lines of a machine. Pure functions; any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

class TKessavar;
class THyperVServerItem;
class THyperVServerCollection;
class THyperVClusterItem;
class THyperVClusterCollection;
class TVirtualMachineItem;
class TVirtualMachineCollection;
class TServerThread;
class TClusterThread;
class TSelectedMachineThread;
class TConcreteJobItem;
class TConcreteJobCollection;
class TJobItem;

// A host's or cluster's connection state; windows, settings file and log compare the ordinals.
enum TServerStatusType : std::uint8_t {
    ssUnknown = 0,
    ssNotConnected = 1,
    ssConnecting = 2,
    ssConnected = 3,
    ssNoHyperV = 4,
    ssOffline = 5,
};

// A host's API generation; above wmi2008R2sp1 means the second-generation model.
enum TWMIVersionType : std::uint8_t {
    wmi2008 = 0,
    wmi2008R2 = 1,
    wmi2008R2sp1 = 2,
    wmi2012 = 3,
    wmi2012R2 = 4,
    wmi2016 = 5,
};

// "Unknown", "Not Connected", "Connecting", "Connected", "No Hyper-V", "Offline"; any other value "Unknown".
QString ServerStatusToString(TServerStatusType Value);

inline bool IsSecondGeneration(TWMIVersionType v) {
    return v > wmi2008R2sp1;
}
// "root\virtualization" or "root\virtualization\v2" for the generation.
QString VirtualizationNamespace(TWMIVersionType v);

// The API generation of a host by its operating-system version text ("6.1.7601", "10.0.14393").
TWMIVersionType ServerVersionFromOS(const QString& OperatingSystemVersion);

// The texts of the machine item (the machine's host state is the caller's test).
QString EnabledStateText(int EnabledState);
QString HeartBeatText(int Heartbeat);
QString ReplicationHealthText(int ReplicationHealth);
QString ReplicationModeText(int ReplicationMode);
QString ReplicationStateText(int ReplicationState);
// "1|2|3|0" -> CD/DVD,IDE,"Network (Emulated)",Floppy
QString BootOrderText(const QString& BootOrder);
// Milliseconds as days:hours:minutes:seconds, each at least two digits ("00:01:05:09").
QString UpTimeText(std::int64_t Milliseconds);

// One host WMI job as a machine's job line: caption and " ERROR: " and the error summary when
// there is one, else caption, " (", percent, "%) " and the job status.
QString JobLine(const QString& Caption, int PercentComplete, const QString& JobStatus,
                const QString& ErrorSummaryDescription);
