// The host item: connection, discovery and performance figures of one registered host, and the
// manager's collection of hosts.
//
// Ownership: THyperVServerCollection owns its hosts; a host owns its thread, its histories and its
// job, switch, port and disk collections; its VMList points to machines that the manager's machine
// collection owns. Threads: ConnectInt runs on the "Connect" worker, on the host's thread or on the
// cluster thread; Connect on the UI thread. Status and Active are atomic; every other field is
// written under the manager's model lock and read under it from other threads.
#pragma once

#include "model/LogTypes.h"
#include "model/ModelTypes.h"
#include "model/TConcreteJobItem.h"
#include "model/THyperVNWSwitchCollection.h"
#include "model/THyperVNWSwitchPortCollection.h"
#include "model/TServerDisks.h"
#include "model/TVMList.h"
#include "model/TVariables.h"
#include "model/TqxWMIEventLogList.h"

#include "platform/wmi/Wmi.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

class THyperVServerItem : public std::enable_shared_from_this<THyperVServerItem> {
public:
    THyperVServerItem();
    ~THyperVServerItem();  // stops its thread, then frees its machines
    THyperVServerItem(const THyperVServerItem&) = delete;
    THyperVServerItem& operator=(const THyperVServerItem&) = delete;

    // Identity and credentials.
    QString ServerNameOrIP;  // "." is the local computer
    QString UserName, Password;
    QString Description;
    bool AutoConnect = false;
    QString RDPServerNameOrIP, RDPUserName, RDPPassword;
    QString RDPPort = QStringLiteral("2179");

    // Connection state.
    std::atomic<bool> Active{false};
    std::atomic<TServerStatusType> Status{ssNotConnected};
    QString ConnectError;
    QDateTime ConnectTime;
    TWMIVersionType ServerVersion() const { return FServerVersion.load(); }
    QString StringVMIPath = QStringLiteral("root\\virtualization");
    bool UnCryptedConnection = false;
    wmi::NamedValueSet NVS;                       // "__ProviderArchitecture" = 64
    std::unique_ptr<TServerThread> UpdateThread;  // owned
    TKessavar* MyBrackwell = nullptr;             // the owning manager; not owned
    std::shared_ptr<THyperVClusterItem> HyperVCluster() const { return FHyperVCluster.lock(); }
    void SetHVCluster(const std::shared_ptr<THyperVClusterItem>& ACluster);  // the first cluster stays
    bool Temporary = false;
    bool Hidden = false;
    QDateTime GenUpdateTime;  // the start of the last cluster member pass that saw the host
    void* Data = nullptr;     // the main tree's node; not owned, UI thread only

    // Discovered data.
    QString OperatingSystem, OperatingSystemVersion, CSName, SystemDirectory, WindowsDirectory;
    QDateTime LastBootTime;
    QString DNShostname, DNSDomainSuffix;
    double ServerMemory = 0;  // MB
    int NrOfLogicalProcessors = 0;
    QString DefaultVHDPath, DefaultVMPath;
    QString InstallPath;
    bool daServiceInstalled = false;
    QString InstanceGUID() const { return FInstanceGUID; }

    // Performance.
    int ServerCPUUsage = 0;              // %
    int ServerMemUsage = 0;              // MB
    QStringList CPUHistory, MemHistory;  // newest first
    int PerfErrorCount = 0;

    // Owned collections.
    TVMList VMList;
    THyperVNWSwitchCollection HyperVNWSwitchCollection;
    THyperVNWSwitchPortCollection HyperVNWSwitchPortCollection;
    TConcreteJobCollection ConcreteJobCollection;
    TServerLogicalDisksCollection ServerLogicalDisksCollection;
    TServerPhysicalDisksCollection ServerPhysicalDisksCollection;
    TqxWMIEventLogList EventLogList;  // guarded by its own lock, not the model lock

    // Poll stamps and once-flags.
    QDateTime LastPoll;
    QDateTime LastGot_Msvm_ComputerSystem, LastGot_Msvm_HeartbeatComponent,
        LastGot_Msvm_VirtualSystemsettingData;
    QDateTime LastGotConcreteJobs;
    QDateTime LastSvrDiskPoll, LastSvrPerfPoll, LastFocSvrPerfPoll;
    bool GotServerStartSettings = false;
    bool GotNWSwitches = false, GotNWSwitchPorts = false, GotServerGeneralData = false;
    // The one-time PowerShell preparation: handled once started or found done; its job, kept until
    // it has ended, decides whether the host is marked prepared.
    bool PSPrecompileHandled = false;
    std::shared_ptr<TJobItem> PSPrecompileJob;
    QString PSPrecompileScript;  // the script file its process runs, deleted once it has ended
    // Ids of machines first seen by a summary pass that could not read them, so not in the model
    // yet: logged once until they read. Under the model lock.
    QSet<QString> UnreadMachines;

    // Connects on a worker while the UI thread keeps serving; -1 waits 15000 ms. ssConnecting when
    // the attempt had not finished in time, ssUnknown when it had; callers read Status. UI thread.
    // While another attempt runs, it waits for that one within its own deadline, and when that one
    // ends with the host not connected, or UserName or Password changed after it began, starts its
    // own in the time left. A wait of 0 or less only starts an attempt (none while one runs) and
    // returns at once.
    TServerStatusType Connect(int WaitTime);
    // Whether a connection attempt runs. The host counts as connected before its first read of
    // the machines has ended: a caller that needs them waits for a running attempt too.
    bool ConnectionRunning() const { return FConnecting.load(); }
    // Connects on the calling thread and returns Status. A second attempt while one is running
    // returns the current Status at once.
    TServerStatusType ConnectInt();
    bool PingServer();
    void ResetPolls();
    // Tells the host's thread to look at once at what is due (its pause would run on otherwise).
    void WakeThread();
    // The time a read pass of this host stamps on what it sees: now, but always later than the
    // pass before, so a sweep of what the pass did not see never keeps what an earlier pass in
    // the same millisecond saw. Any thread.
    QDateTime NextPassTime();
    void GetStartServerSettings(const wmi::Services& wmiServices);
    // Re-read the host's virtual switches (then their ports) or only the ports into the two
    // collections, classifying each switch external, internal or private (SwitchDiscovery.cpp).
    // Nothing happens unless the host is connected; a null connection opens its own. Errors end
    // the pass silently; what the pass did not see leaves the collection. Any thread.
    void UpdateNWSwitches(const wmi::Services& wmiServices);
    void UpdateNWSwitchPorts(const wmi::Services& wmiServices);
    QString GetInstallPath();
    void GetPerfData(wmi::Locator& wmiLocator);
    QString UpTimeAsString() const;
    std::unique_ptr<TVariables> GetMigrationServiceSettingsData();
    std::unique_ptr<TVariables> GetMigrationNetworkSettingsData();
    std::unique_ptr<TVariables> GetReplicationServiceSettingsData();
    std::unique_ptr<TVariables> GetReplicationAuthorizationSettingData();
    // Caps a history at 240 entries.
    static void CPUHistoryAdd(QStringList& Sender);

    // One poll of the host's WMI jobs over the caller's open connection to its virtualization
    // namespace; FromThread (may be null) raises each completion on the UI thread and waits for it.
    // Nothing happens unless the host is connected; errors end the pass silently, and the jobs the
    // pass did not see leave the list. Host thread; no model lock held.
    void GetConcreteJobs(const wmi::Services& wmiServices, TServerThread* FromThread);
    // The migration-job part of a poll (2012 hosts and later), stamped with the poll's start.
    void GetMigrationJobs(const wmi::Services& wmiServices, const QDateTime& PollDateTime,
                          TServerThread* FromThread);
    // The listed jobs created at or after NewerThan whose state is in the comma list WithJobState
    // and whose ElementName is in the comma list WithElementName (an empty list takes any).
    int CountNewJobs(const QDateTime& NewerThan, const QString& WithJobState, const QString& WithElementName);
    // The host's registry (HKEY_LOCAL_MACHINE), processes and files through its root\CIMV2, each
    // call with a connection of its own (HostRemote.cpp). On the UI thread every host call runs on
    // a worker under the manager's WMILocatorTimeOutMilliSec while the UI thread serves events; a
    // passed deadline marks the host offline and counts as an unreachable host (the registry
    // helpers: their failure value; the others raise wmi::Error RpcUnavailable). Any thread.
    // The registry helpers never raise: a failed read gives "" or leaves the list as it was.
    void GetRegSubKeys(const QString& sSubKeyName, QStringList& Keys);     // appends
    void GetRegValueNames(const QString& sSubKeyName, QStringList& Keys);  // appends
    QString GetRegStr(const QString& sSubKeyName, const QString& sValueName);
    // Creates the key (a failure is ignored), then writes the value unless sValueName is empty.
    void SetRegStr(const QString& sSubKeyName, const QString& sValueName, const QString& AValue);
    void CreateRegKey(const QString& sSubKeyName);
    void SetMultiRegStr(const QString& sSubKeyName, const QString& sValueName, const QStringList& AValue);
    void DelRegKey(const QString& sSubKeyName);  // a key with subkeys stays
    // Starts a hidden process; its id, 0 when the host started nothing. Raises connection errors.
    int CreateRemoteProcess(const QString& CommandLine);
    // 0 ended, not there, an id below 1, or the manager being destroyed; 1 the deadline (seconds,
    // below 1: none) passed and it runs on, also when Terminate failed; 2 terminated at the deadline.
    int WaitForRemoteProcess(int APid, int ATimeOut, bool KillOnTimeOut);
    bool RemoteProcessExist(int APid);
    // The provider's return code (0 done); a path that names nothing raises "Not found".
    int DeleteFile(const QString& FileName);
    int RenameFile(const QString& OldName, const QString& NewName);
    // "cmd /C" MD of the folder, waited for up to 10 s. A name that could change what the command
    // line does is refused: nothing starts, and the refusal is logged under "Create Folder".
    void CreateFolder(const QString& FolderName);
    static bool FolderNameAllowed(const QString& FolderName);
    // A connection to the host's root\CIMV2: packet authentication, or the host's own security.
    wmi::Services ConnectCimv2(bool PacketAuthentication) const;

    // What a connection to the host needs, copied under the model lock.
    struct TConnectionData {
        QString ServerNameOrIP, UserName, Password, StringVMIPath;
        bool UnCryptedConnection = false;
    };
    TConnectionData ConnectionData() const;
    // A locator with this host's security: packet privacy unless UnCryptedConnection, impersonate.
    wmi::Locator HostLocator() const;

    // Called by the collection once the item is owned: links its list and starts its thread.
    void Init();

private:
    friend class THyperVServerCollection;
    void Log(const QString& title, TLogSeverity severity, const QString& text) const;
    void ConnectFailed(const QString& message);
    // The steps of ConnectInt, in its order; each false return leaves the host offline.
    bool ConnectPing(const TConnectionData& c);
    bool ConnectDiscover(const TConnectionData& c, TKessavar* manager, const QString& title);
    void ConnectVirtualization(const TConnectionData& c, TKessavar* manager,
                               const std::shared_ptr<THyperVServerItem>& self);
    void VisitJob(const wmi::Object& o, bool Migration, const QDateTime& PassTime, TServerThread* FromThread);
    std::weak_ptr<THyperVClusterItem> FHyperVCluster;  // not owned
    std::atomic<TWMIVersionType> FServerVersion{wmi2008};
    QString FInstanceGUID;
    std::atomic<bool> FConnecting{false};
    // The credentials the latest attempt began with; under the model lock.
    QString FAttemptUserName, FAttemptPassword;
    // Whether the attempt that just ended leaves Connect something to do: the host is not
    // connected, or its credentials changed since that attempt began.
    bool NeedsOwnAttempt() const;
    QDateTime FLastPass;  // the last NextPassTime, under the model lock
};

// The manager's hosts; owns them. Callers hold the model lock.
class THyperVServerCollection {
public:
    TKessavar* MyBrackwell = nullptr;  // not owned

    THyperVServerCollection() = default;
    THyperVServerCollection(const THyperVServerCollection&) = delete;
    THyperVServerCollection& operator=(const THyperVServerCollection&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<THyperVServerItem> Items(int Index) const;
    std::shared_ptr<THyperVServerItem> Add(bool Hidden);
    std::shared_ptr<THyperVServerItem> Insert(int Index);
    // Takes the host out of the collection; the caller releases it (and so its thread and
    // machines) outside the model lock, since its destructor waits for its thread.
    std::shared_ptr<THyperVServerItem> Extract(int Index);
    void Delete(int Index) { Extract(Index); }
    std::vector<std::shared_ptr<THyperVServerItem>> TakeAll();
    std::shared_ptr<THyperVServerItem> ItemByName(const std::shared_ptr<THyperVClusterItem>& ACluster,
                                                  const QString& AName) const;
    std::shared_ptr<THyperVServerItem> ItemByName(const QString& AName) const;
    int IndexOf(const std::shared_ptr<THyperVServerItem>& AItem) const;

private:
    std::vector<std::shared_ptr<THyperVServerItem>> FItems;
};
