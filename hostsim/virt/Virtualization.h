// The virtualization namespaces of a simulated host: root\virtualization (first generation, hosts
// 6.0 to 6.2) and root\virtualization\v2 (second generation, hosts 6.2 and later), both computed
// from one model of the host's machines, switches and service settings, so that the same machines
// appear in both namespaces of a 6.2 host. The model is also a C++ API for tests and later code:
// machines are added, removed, changed and put into a state directly here.
//
// Ownership: the model (VirtHost) is an attachment of its Computer (key "virtualization") and holds
// the computer weakly. Threads: every member may be called from any thread; each takes the
// computer's recursive mutex (Computer::Lock) for the length of the call. Values handed out are
// copies.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QJsonValue;

namespace hostsim {
class Computer;
}

namespace hostsim::virt {

// Called once by the core before the first world is created: registers the "virtualization"
// section of the fixtures.
void RegisterModule();
// Registers the Hyper-V cmdlets with the simulated PowerShell (Cmdlets.cpp); RegisterModule does,
// once.
void RegisterCmdlets();
void RegisterExportImportCmdlets();  // ExportImport.cpp
void RegisterReplicationCmdlets();   // ReplicationCmdlets.cpp

// The machine states the model knows. The first four are stable; the others are transitions a
// state change passes through. Each generation writes them with its own EnabledState codes.
enum class MachineState {
    Off,
    Running,
    Paused,
    Saved,
    Starting,
    Stopping,
    Saving,
    Pausing,
    Resuming,
    Snapshotting
};

bool IsStable(MachineState state);
QString StateName(MachineState state);                           // "running", "off", "saved" ...
std::optional<MachineState> StateFromName(const QString& name);  // the stable names only, ignoring case
// Msvm_ComputerSystem.EnabledState of the generation (1 or 2): v1 paused 32768 / saved 32769,
// v2 paused 9 / saved 6, and so on.
quint16 EnabledStateCode(MachineState state, int generation);

// The generations a host of that operating-system version serves: 6.0 and 6.1 {1}; 6.2 {1, 2};
// 6.3 and later {2}; before 6.0 none.
std::vector<int> GenerationsForOs(int osLevel);
QString NamespaceOf(int generation);  // "root\\virtualization" or "root\\virtualization\\v2"

// ---------------------------------------------------------------------------------------------
// Configuration

struct Disk {
    QString Path;  // the virtual hard disk file (also a file of the computer)
    quint64 SizeBytes = 40ull << 30;
    QString Controller;         // "ide" or "scsi"; empty: IDE on generation 1, SCSI on 2
    int ControllerNumber = -1;  // -1: the next free place
    int Location = -1;
    bool Dvd = false;  // a DVD drive with this image (an empty Path: no media)
};

struct Adapter {
    QString Name = QStringLiteral("Network Adapter");
    QString Id;      // derived from the machine and position when empty
    QString Switch;  // the switch's name or id; empty: not connected
    QString Mac;     // "00155D0A1B2C"; derived when empty
    bool StaticMac = false;
    bool Legacy = false;  // an emulated (legacy) adapter: generation 1 machines only
};

struct MachineConfig {  // what a snapshot copies
    quint64 MemoryMB = 1024;
    bool DynamicMemory = false;
    quint64 MinimumMemoryMB = 512;
    quint64 MaximumMemoryMB = 1048576;
    int MemoryBuffer = 20;  // percent
    int MemoryWeight = 5000;
    int Processors = 1;
    int ProcessorReservation = 0;  // 1/1000 of a percent of a processor, as the platform counts
    int ProcessorLimit = 100000;
    int ProcessorWeight = 100;
    bool LimitProcessorFeatures = false;
    QString Notes;
    QString BiosGuid;      // derived from the machine when empty
    QString SerialNumber;  // BIOS, base board and chassis serial number
    QString AssetTag;
    bool NumLock = false;
    bool SecureBoot = true;  // generation 2 machines only
    // Generation 1 machines: the BIOS boot devices in order (0 floppy, 1 CD, 2 IDE disk, 3 network).
    std::vector<quint16> BootOrder = {1, 2, 3, 0};
    std::vector<Disk> Disks;
    std::vector<Adapter> Adapters;
};

struct Snapshot {
    QString Id;  // upper-case GUID
    QString Name;
    QString ParentId;  // empty for a root snapshot
    QDateTime Created;
    MachineConfig Config;
    bool Saved = false;  // taken while the machine was on: applying it leaves the machine saved
};

// A virtual hard disk file of the host, as the image service reads it. The format follows the
// extension (.vhd and .avhd VHD, .vhdx and .avhdx VHDX).
struct VirtualDisk {
    enum Kind : quint16 { Fixed = 2, Dynamic = 3, Differencing = 4 };
    QString Path;
    quint16 Type = Dynamic;
    quint64 MaxInternalSize = 40ull << 30;  // the size the guest sees, in bytes
    quint64 FileSize = 0;                   // 0: derived from the type and size
    QString ParentPath;                     // differencing disks only
    bool Merged = false;                    // merged away: the file stays, but is no valid disk
};
bool IsVhdx(const QString& path);  // .vhdx or .avhdx
// The file size a disk of that type and size has when no size is given.
quint64 DefaultFileSize(const VirtualDisk& disk);

// A point a replica can be failed over to: setting data of the replica machine, listed with its
// snapshots but in no snapshot tree.
struct RecoveryPoint {
    QString Id;  // upper-case GUID: the setting's ConfigurationID; derived when empty
    QString Name;
    QDateTime Created;
};

// A relationship's own settings as Msvm_ReplicationSettingData reports them; an unset one is
// reported as null, as a host may leave it.
struct ReplicationSettings {
    std::optional<quint16> AuthenticationType = 1;  // 1 Kerberos (over HTTP), 2 certificate (over HTTPS)
    // The replica server's port; -1 is the host's own port for the authentication type.
    std::optional<int> RecoveryServerPort = -1;
    std::optional<quint16> RecoveryHistory = 0;  // how many further recovery points are kept
    std::optional<quint16> ApplicationConsistentSnapshotInterval = 0;  // hours between them; 0 none
};

// Replication as the second generation reports it (Msvm_ComputerSystem.Replication*). Each side of
// a relationship is a machine of its own host with the same id and a Replication of its own.
struct Replication {
    quint16 Mode = 0;  // 0 none, 1 primary, 2 recovery (replica), 3 test replica, 4 extended
    // 0 disabled, 1 ready for initial replication, 2 waiting to complete initial replication,
    // 3 replicating, 4 synced replication complete (prepared for planned failover), 5 recovered
    // (failed over), 6 committed, 7 suspended, 8 critical
    quint16 State = 0;
    quint16 Health = 0;          // 0 not applicable, 1 normal, 2 warning, 3 critical
    quint16 FailedOverType = 0;  // 0 none, 1 regular, 2 application consistent, 3 planned
    QDateTime LastReplication;
    QDateTime LastApplicationConsistentReplication;
    QString TestReplicaOf;                      // a test replica: the id of the replica machine it tests
    QString Partner;                            // the other host's full name (host.domain) as the connection
                                                // points write it (a primary's recovery host, a replica's
                                                // primary); empty when not known
    int IntervalSeconds = 300;                  // how often changes are sent: 30, 300 or 900
    ReplicationSettings Settings;               // what the side's setting data reports of the relationship
    std::vector<RecoveryPoint> RecoveryPoints;  // a replica's, oldest first

    // Kept by the model and the cmdlets.
    std::int64_t InitialDueTick = -1;  // initial replication ends (state 3) at this tick; -1 none
    quint16 StateBeforeFailover = 3;   // what Stop-VMFailover returns a failed-over replica to
    QString FailedOverTo;              // the recovery point of the failover; empty the latest
};

struct Machine {
    QString Id;          // upper-case GUID (or a fixture's own text): Msvm_ComputerSystem.Name
    QString Name;        // display name: ElementName
    int Generation = 1;  // the machine's generation (1 BIOS, 2 UEFI), not the namespace's
    MachineState State = MachineState::Off;
    MachineConfig Config;
    QString GuestOs;  // what the guest reports through its integration services
    bool IntegrationServices = true;
    bool Heartbeat = true;  // has the heartbeat service (needs integration services)
    bool Shutdown = true;   // has the shutdown service (needs integration services)
    bool Planned = false;   // a planned system (second generation only): no computer system yet
    QDateTime Created;
    QDateTime LastStateChange;
    QString DataRoot;                 // configuration folder
    std::vector<Snapshot> Snapshots;  // in creation order
    QString CurrentSnapshot;          // the snapshot the running configuration derives from
    hostsim::virt::Replication Replication;
    quint16 AutomaticStartupAction = 3;   // 2 none, 3 restart if previously running, 4 always start
    quint16 AutomaticShutdownAction = 3;  // 2 turn off, 3 save, 4 shut down
    quint16 AutomaticRecoveryAction = 3;  // 2 none, 3 restart, 4 revert to snapshot
    std::int64_t AutomaticStartupDelaySeconds = 0;

    // Run time, kept by the model.
    std::int64_t UptimeMs = 0;           // time on before the running stretch that is under way
    std::int64_t RunningSinceTick = -1;  // ui::TickCount() when the current running stretch began; -1 none
    quint32 ProcessId = 0;               // the worker process while the machine is on
    enum class Request { None, Start, TurnOff, ShutDown, Save, Pause, Reboot, Reset };
    Request LastRequest = Request::None;  // what RequestedState reports
    quint64 Serial = 0;                   // changes with every state change; a job's completion checks it
    MachineState TransitionFrom = MachineState::Off;  // the stable state a transition left
    MachineState TransitionTo = MachineState::Off;    // where a transition ends
    std::int64_t TransitionDueTick = -1;              // a transition without a job ends at this tick; -1 none
    QStringList Jobs;                                 // full paths of the jobs of this machine's operations

    std::int64_t OnTimeMs(std::int64_t nowTick) const;  // 0 unless on
};

struct Switch {
    Switch() = default;
    Switch(QString id, QString name, QString type = QStringLiteral("external"))
        : Id(std::move(id)), Name(std::move(name)), Type(std::move(type)) {}

    QString Id;                                 // upper-case GUID: Name
    QString Name;                               // ElementName
    QString Type = QStringLiteral("external");  // "external", "internal", "private"
    // External switches: the description of the physical adapter the switch is bound to (empty:
    // the host's first network adapter), and whether the host's own operating system has a port
    // on the switch too. Internal switches always have that port, private ones never.
    QString Adapter;
    bool ShareWithHost = true;

    bool IsExternal() const { return Type == QLatin1String("external"); }
    bool HasHostPort() const { return Type == QLatin1String("internal") || (IsExternal() && ShareWithHost); }
};

struct MigrationNetwork {
    QString Subnet = QStringLiteral("10.0.0.0");
    int PrefixLength = 24;
    int Metric = 0;
    QStringList Tags;
};

struct ReplicationAuthorization {
    QString PrimaryHost = QStringLiteral("*");
    QString TrustGroup = QStringLiteral("DEFAULT");
    QString StorageLocation;
};

struct ServiceSettings {
    QString DefaultExternalDataRoot = QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V");
    QString DefaultVirtualHardDiskPath =
        QStringLiteral("C:\\Users\\Public\\Documents\\Hyper-V\\Virtual Hard Disks");
    QString MinimumMacAddress = QStringLiteral("00155D0A0B00");
    QString MaximumMacAddress = QStringLiteral("00155D0A0BFF");
    bool NumaSpanning = true;
    bool EnhancedSessionMode = false;

    bool MigrationEnabled = false;
    int MaximumActiveMigrations = 2;
    int MaximumActiveStorageMigrations = 2;
    int MigrationAuthenticationType = 0;  // 0 CredSSP, 1 Kerberos
    bool MigrationCompression = true;
    bool MigrationSmbTransport = false;
    std::vector<MigrationNetwork> MigrationNetworks;

    bool RecoveryServerEnabled = false;
    int AllowedAuthenticationType = 1;  // 1 Kerberos, 2 certificate, 3 both
    int HttpPort = 80;
    int HttpsPort = 443;
    QString DefaultStorageLocation;
    int MonitoringInterval = 43200;  // seconds
    QDateTime MonitoringStartTime;
    QString CertificateThumbPrint;
    std::vector<ReplicationAuthorization> Authorizations;
};

// How a machine is described when it is added (fixture entry or C++).
struct SnapshotSpec {
    QString Name;
    QString Id;  // derived from the machine and the name's place when empty
    QDateTime Created;
    std::optional<quint64> MemoryMB;  // the snapshot's own figures; the machine's when unset
    std::optional<int> Processors;
    QString Notes;
    bool Current = false;  // the running configuration derives from it
    std::vector<SnapshotSpec> Children;
};

struct MachineSpec {
    QString Name;
    // Derived from the host's and the machine's names when empty; a GUID is kept in upper case
    // without braces, any other text as given (a doctored host).
    QString Id;
    MachineState State = MachineState::Off;  // a stable state
    int Generation = 1;
    MachineConfig Config;
    QString GuestOs;
    bool IntegrationServices = true;
    std::optional<bool> Heartbeat;  // unset: as IntegrationServices
    std::optional<bool> Shutdown;   // unset: as IntegrationServices
    bool Planned = false;
    QDateTime Created;                  // a day before the world was built when invalid
    std::int64_t UptimeSeconds = 3600;  // on time already run when the machine starts out on
    QString DataRoot;                   // the service default \ name when empty
    std::vector<SnapshotSpec> Snapshots;
    hostsim::virt::Replication Replication;
    QString TestReplicaOf;  // a machine name or id of the same host (test replica)
    quint16 AutomaticStartupAction = 3;
    quint16 AutomaticShutdownAction = 3;
    quint16 AutomaticRecoveryAction = 3;
    std::int64_t AutomaticStartupDelaySeconds = 0;
};

struct HostSpec {
    ServiceSettings Services;
    std::vector<Switch> Switches;           // an empty Id is derived from the name
    std::vector<VirtualDisk> VirtualDisks;  // disk files beyond the machines' own
    std::vector<MachineSpec> Machines;
};

// Reads a fixture's "virtualization" section; raises WorldError naming the place within the
// section ("machines[1].memoryMB: not a number").
HostSpec ParseHostSpec(const QJsonValue& section);

// ---------------------------------------------------------------------------------------------

class VirtHost : public std::enable_shared_from_this<VirtHost> {
public:
    VirtHost(const std::shared_ptr<Computer>& computer, std::vector<int> generations);
    VirtHost(const VirtHost&) = delete;
    VirtHost& operator=(const VirtHost&) = delete;

    std::shared_ptr<Computer> Host() const { return FComputer.lock(); }
    const std::vector<int>& Generations() const { return FGenerations; }
    bool Serves(int generation) const;

    // Machines, found by id or (ignoring case) by name. AddMachine returns the id and raises
    // WorldError for a missing name, a duplicate id or a bad state; its disks become files of the
    // computer. SetState puts a machine into a stable state at once, ending any transition.
    QString AddMachine(const MachineSpec& spec);
    bool RemoveMachine(const QString& nameOrId);
    std::optional<Machine> FindMachine(const QString& nameOrId) const;
    std::vector<Machine> Machines() const;
    bool Update(const QString& nameOrId, const std::function<void(Machine&)>& change);
    bool SetState(const QString& nameOrId, MachineState state);
    bool SetGuestOs(const QString& nameOrId, const QString& guestOs);
    // Integration services and which of their services the guest runs.
    bool SetIntegrationServices(const QString& nameOrId, bool present, bool heartbeat = true,
                                bool shutdown = true);
    // Adds a snapshot under parentId (empty: a root snapshot) copying the current configuration;
    // it becomes the current snapshot. Returns its id, empty when the machine is unknown.
    QString AddSnapshot(const QString& nameOrId, const QString& name, const QString& parentId = {});

    // Virtual hard disk files: each is also a file of the computer (added when missing). A
    // machine's disks that no entry describes are dynamic disks of their configured size.
    void AddVirtualDisk(const VirtualDisk& disk);
    std::optional<VirtualDisk> FindVirtualDisk(const QString& path) const;
    VirtualDisk* LocateDisk(const QString& path);                 // under Lock(); null when none
    std::map<QString, VirtualDisk>& DiskMap() { return FDisks; }  // under Lock(); by path in lower case

    QString AddSwitch(const Switch& sw);  // returns the id
    std::vector<Switch> Switches() const;
    std::optional<Switch> FindSwitch(const QString& nameOrId) const;

    ServiceSettings Settings() const;
    void UpdateSettings(const std::function<void(ServiceSettings&)>& change);

    // How long state changes, definitions and deletions take, in scaled milliseconds (default: 1 to
    // 3 seconds by operation). 0 makes every change happen at once (the methods then return 0
    // without a job).
    void SetTransitionMs(std::int64_t ms);
    std::int64_t TransitionMs(std::int64_t byDefault) const;

    // Ends the transitions without a job whose time has come; every read of the model does it.
    void Refresh();

    // For the namespace code: the model under the computer's lock (refreshed first).
    std::unique_lock<std::recursive_mutex> Lock() const;
    std::vector<Machine>& MachineList() { return FMachines; }  // under Lock()
    std::vector<Switch>& SwitchList() { return FSwitches; }    // under Lock()
    ServiceSettings& SettingsRef() { return FSettings; }       // under Lock()
    Machine* Locate(const QString& nameOrId);                  // under Lock(); null when none
    Machine* LocateId(const QString& id);                      // by id only; under Lock()
    // A state change's immediate effect: enters the transition (or the final state when ms is 0)
    // and returns the serial the completion must match. Under Lock().
    quint64 BeginTransition(Machine& m, MachineState transitional, MachineState target, std::int64_t dueTick);
    void FinishTransition(Machine& m, MachineState target);  // under Lock()
    void AbandonTransition(Machine& m);                      // back to the state it left; under Lock()
    // wmi::LocalToCimDateTime of a time the rows show (creation, last state change, replication),
    // remembered per distinct value: the texts change only when those fields do, and working one
    // out asks the C library for the local zone every time. Under Lock().
    QString CimTime(const QDateTime& t) const;

private:
    void Enter(Machine& m, MachineState state);  // sets the state with its run-time effects
    std::weak_ptr<Computer> FComputer;           // not owned
    mutable std::recursive_mutex FOwnMutex;      // serves only once the computer is gone
    std::vector<int> FGenerations;
    std::vector<Machine> FMachines;
    std::vector<Switch> FSwitches;
    std::map<QString, VirtualDisk> FDisks;  // by normalised path in lower case
    ServiceSettings FSettings;
    std::int64_t FTransitionMs = -1;
    struct TimeText {
        QDateTime Of;
        QString Text;
    };
    mutable QHash<qint64, std::vector<TimeText>> FTimeTexts;  // by the local wall-clock time, in ms
};

// Creates the model and the virtualization namespaces of the computer by its OS version (replacing
// those it had) and adds the switches and machines it describes. Raises WorldError for a version before
// 6.0 or bad content.
std::shared_ptr<VirtHost> Install(Computer& computer, const HostSpec& spec = {});
// Removes the namespaces and the model: connections then fail with "Invalid namespace".
void Uninstall(Computer& computer);
// The computer's model; null when it has no virtualization.
std::shared_ptr<VirtHost> HostOf(const Computer& computer);

// A GUID derived from a text (upper case, no braces): the same text always gives the same GUID.
QString DerivedGuid(const QString& text);

// The name a host's replication connection points carry: "HV1.corp.test" (the name alone without a
// domain). Takes the computer's lock.
QString ConnectionPointOf(const Computer& computer);

}  // namespace hostsim::virt
