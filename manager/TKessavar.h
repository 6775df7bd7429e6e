// The manager component: owns the model's collections, the log, the tracked jobs and its two
// threads; holds the poll settings the threads read; raises the results as events on the UI
// thread; and offers the host operations (the synchronous forms end in "Int").
//
// Threads: the UI thread, every host thread, the cluster and selected-machine threads and the
// workers use one manager. The model lock (ModelLock, recursive so that model code may call model
// code) serialises every access to the collections and their items; it is never held across a
// WMI call or a hand-over to the UI thread. The poll settings are atomics, read at each use. The
// log has its own lock.
#pragma once

#include "manager/TLogFile.h"
#include "model/ModelTypes.h"
#include "model/PollThreads.h"
#include "model/TConcreteJobItem.h"
#include "model/TExecThread.h"
#include "model/THyperVClusterItem.h"
#include "model/THyperVServerItem.h"
#include "model/TJobItem.h"
#include "model/TNWAdaptersObject.h"
#include "model/TThumbnail.h"
#include "model/TVirtualMachineItem.h"

#include "platform/rtl/StringList.h"
#include "platform/wmi/Wmi.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using TOnMachinesUpdated = std::function<void(const std::shared_ptr<THyperVServerItem>& AServer)>;
using TOnMachinesBitMapUpdated = std::function<void(const std::shared_ptr<TVirtualMachineItem>& AMachine)>;
using TOnClusterUpdated = std::function<void(const std::shared_ptr<THyperVClusterItem>& ACluster)>;
using TOnJobComplete = std::function<void(const std::shared_ptr<THyperVServerItem>& AServer,
                                          const std::shared_ptr<TConcreteJobItem>& AJob)>;

class TKessavar : public QObject {
public:
    // The program's command line is QCoreApplication::arguments() (empty without an application).
    explicit TKessavar(QObject* AOwner = nullptr);
    // With the command-line items given (item 0 being the program path).
    TKessavar(QObject* AOwner, const QStringList& Arguments);
    ~TKessavar() override;
    TKessavar(const TKessavar&) = delete;
    TKessavar& operator=(const TKessavar&) = delete;

    // Where the log file "Stellwick-log.txt" lives: the program's folder unless set; read when a
    // manager is constructed. Any thread.
    static void SetLogFolder(const QString& Folder);
    static QString LogFolder();

    std::recursive_mutex ModelLock;

    // Owned parts.
    TVirtualMachineCollection VirtualMachineCollection;
    THyperVServerCollection HyperVServerCollection;
    THyperVClusterCollection HyperVClusterCollection;
    TJobCollection Jobs;
    TLogFile LogFile;
    QStringList InputArgsStr;
    std::unique_ptr<TClusterThread> ClusterThread;
    std::unique_ptr<TSelectedMachineThread> SelectedMachineThread;

    bool DebugMode = false;
    int LogRowSize = 200;
    // The main view's host and cluster; not owned. Written under the model lock: the host
    // threads read CurrentServer for the fast performance poll.
    std::weak_ptr<THyperVServerItem> CurrentServer;
    std::weak_ptr<THyperVClusterItem> CurrentCluster;
    bool UnCryptedConnection = false;
    QString LastPSGUID;

    // Poll settings.
    bool Active() const { return FActive.load(); }
    void SetActive(bool Value);  // also switches every connected host
    std::atomic<int> WMILocatorTimeOutMilliSec{5000};
    std::atomic<int> PollMachinesMilliSec{8000};
    std::atomic<bool> PollMachinesActive{true};
    std::atomic<int> PollFocusedMachineMilliSec{2000};
    std::atomic<bool> PollFocusedMachineActive{true};
    std::atomic<int> PollJobsMilliSec{2000};
    std::atomic<bool> PollJobsActive{true};
    std::atomic<int> ImageSize{0};  // 0 80x60, 1 160x120, 2 320x240
    std::atomic<int> PollServerDisksMilliSec{10000};
    std::atomic<int> PollServerPerfDataMilliSec{8000};
    std::atomic<int> PollFocusedServerMilliSec{2000};
    std::atomic<bool> PollServerDisksActive{false};
    std::atomic<bool> PollServerDisksLogicalOnly{false};
    std::atomic<bool> HandleAutoAttach{false};
    std::atomic<bool> PollServerPerfData{false};
    std::atomic<int> ReconnectMilliSec{10000};

    // Events, called on the UI thread (set them on the UI thread before the threads need them).
    TOnMachinesBitMapUpdated OnMachineBitMapUpdated;
    TOnMachinesBitMapUpdated OnSelectedMachineUpdated;
    TOnMachinesBitMapUpdated OnGotMachineDevices;
    TOnMachinesUpdated OnMachinesUpdated;
    TOnMachinesUpdated OnServerPerfDataUpdated;
    TOnClusterUpdated OnClusterUpdated;
    TOnJobComplete OnJobComplete;
    // Raise an event on the UI thread and wait for its handler (any thread; no model lock held).
    // An exception the handler raises is rethrown in the raising thread (one that is not a
    // std::exception as a std::runtime_error), except where ignoring it is asked for and for
    // OnGotMachineDevices, whose handler's errors are always ignored.
    void RaiseMachinesUpdated(const std::shared_ptr<THyperVServerItem>& AServer,
                              bool IgnoreHandlerErrors = false);
    void RaiseServerPerfDataUpdated(const std::shared_ptr<THyperVServerItem>& AServer);
    void RaiseMachineBitMapUpdated(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void RaiseSelectedMachineUpdated(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void RaiseGotMachineDevices(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void RaiseJobComplete(const std::shared_ptr<THyperVServerItem>& AServer,
                          const std::shared_ptr<TConcreteJobItem>& AJob);
    void RaiseClusterUpdated(const std::shared_ptr<THyperVClusterItem>& ACluster);
    // Set once the destructor has begun: events are no longer delivered, the threads end.
    bool Destroying() const { return FDestroying.load(); }
    // False once the destructor has begun; outlives the manager, for waits that serve events.
    std::shared_ptr<const std::atomic<bool>> AliveFlag() const { return FAlive; }

    // Selection.
    std::shared_ptr<TVirtualMachineItem> CurrentMachine();  // null when none (or removed)
    // Selects the machine and reads its summary at once through the summary wrapper: on a worker,
    // waiting up to WMILocatorTimeOutMilliSec while the UI keeps serving; a passed deadline marks
    // the host offline as the wrapper does. A selection made during the wait ends that wait at
    // once, and the older one then touches nothing. Returns false when it was superseded so.
    bool DOSelectMachine(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    void SelectMachine(const std::shared_ptr<TVirtualMachineItem>& AMachine);
    // Ends every selection's summary wait at once, as a newer selection would (a window closing).
    void EndSelectionWaits() { ++FSelections; }
    void DeSelectAll();
    // Removes the machines of that host (every host when null) from the model.
    void ClearMachines(const std::shared_ptr<THyperVServerItem>& AServer);
    // Called by the machine collection when it drops a machine; under the model lock.
    void MachineRemoved(const TVirtualMachineItem* AMachine);

    // The log (any thread).
    void Log(const QString& Title, TLogSeverity Severity, const QString& Text);
    // The command-line value of that name (ignoring case), without one enclosing pair of quotes.
    QString ArgValue(const QString& Name) const;
    static QString CommandLineValue(const QStringList& Args, const QString& Name);

    // Text helpers.
    static QString StringAsWQLString(const QString& ASource);
    static QString ExtractInstanceID(const QString& ASource);
    static QString ExtractVMIDFromInstanceID(const QString& ASource);
    static QString CreateGuid(bool StripBrackets);
    // The working-set figure of debug records, "0" formatted; "0" when it cannot be read.
    static QString MemText();

    // Local computer names.
    QString ComputerName() const;
    QString GetLocalComputerDomainName() const;
    QString GetFullQComputerName() const;

    // WMI: a services object on the host's virtualization namespace (the manager's connection
    // convention). Errors reach the caller.
    wmi::Services GetWMIService(const std::shared_ptr<THyperVServerItem>& AServer) const;
    wmi::Object UpdateJob(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer,
                          const wmi::Object& AJob) const;

    // The summary poll (sections "0" to "3", thumbnails) and the readers it calls. Each runs on
    // the calling thread and returns what its operation returns (the poll: always false).
    bool GetVMSummaryInformationInt(wmi::Services wmiServices, const QString& MachineName,
                                    const std::shared_ptr<THyperVServerItem>& AServer, const QString& ResInfo,
                                    const QString& ReqInfo, TServerThread* FromThread,
                                    TSelectedMachineThread* FromSelThread);
    bool GetVirtualMachinesInt(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer,
                               const QString& AMachineName, bool ClearOld);
    bool GetVirtualMachineMemoryInt(wmi::Services wmiServices, const QString& MachineName,
                                    const std::shared_ptr<THyperVServerItem>& AServer);
    bool GetServiceSettings(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer);
    bool GetVirtualSystemThumbnailImageInt(wmi::Services wmiServices,
                                           const std::shared_ptr<THyperVServerItem>& AServer,
                                           const QString& AMachineName, TThumbnail& ABitmap, int Xres,
                                           int YRes);
    // The standard code list of the whole-host polls and the selection's lists.
    static QString StandardReqInfo();
    static QString ThumbnailCode(int AImageSize);  // "5", "6" or "7"

    // Host hardware inventory and files (each on the calling thread, with connections of its own;
    // nothing is logged, a failure ends the operation quietly). Nothing happens unless the host
    // is connected.
    // Refreshes the host's disk drives (unless OnlyLogical), its volumes and their links to the
    // drives; volumes the pass did not see are removed.
    void GetServerDisks(const std::shared_ptr<THyperVServerItem>& AServer, bool OnlyLogical);
    // The sum of NumberOfLogicalProcessors over the host's processors; 0 when not connected.
    int GetNrOfHostLogicalProcessors(const std::shared_ptr<THyperVServerItem>& AServer);
    // The host's enabled external network adapters with their IP configuration into ResultStr
    // (cleared first), without those bound to a virtual switch (RemoveUsedCards) or without an
    // IP configuration (RemoveNotConfigured) (NetworkAdapters.cpp). True when both reads ran to
    // their end: a failed read is not "no adapter". A host not connected: False, the list untouched.
    bool EnumerateNWCards(const std::shared_ptr<THyperVServerItem>& AServer, TNWAdapterList& ResultStr,
                          bool RemoveUsedCards, bool RemoveNotConfigured);
    // Clears the list, then one entry drive=DeviceID per CD/DVD drive of the host.
    void EnumeratePhysicalDVD(const std::shared_ptr<THyperVServerItem>& AServer, rtl::TStringList& ResultStr);
    // Whether a file of that full path exists on the host; False on any failure.
    bool FileExistsInt(const std::shared_ptr<THyperVServerItem>& AServer, const QString& AFileName);

    // Wrappers of the readers: each runs its operation on a worker and waits up to Waitime ms
    // (0 or less: starts it and returns False at once), serving UI events on the UI thread. They
    // do nothing and return False unless the host and this manager are active. A passed deadline
    // marks the host offline, logs a warning and returns False at once; the worker finishes on
    // its own with its own copies, and its late result is dropped.
    bool GetVirtualMachines(const std::shared_ptr<THyperVServerItem>& AServer, int Waitime,
                            const QString& AMachineName, bool ClearOld);
    bool GetVirtualMachineMemory(const QString& MachineName,
                                 const std::shared_ptr<THyperVServerItem>& AServer, int Waitime);
    // Superseded, when given, ends the wait early (false) without marking the host offline.
    bool GetVMSummaryInformation(const QString& MachineName,
                                 const std::shared_ptr<THyperVServerItem>& AServer, const QString& ResultInfo,
                                 const QString& ReqInfo, int Waitime,
                                 const std::function<bool()>& Superseded = {});
    // The picture reaches ABitmap only when the worker finished in time.
    bool GetVirtualSystemThumbnailImage(const std::shared_ptr<THyperVServerItem>& AServer,
                                        const QString& AMachineName, TThumbnail& ABitmap, int Xres, int YRes,
                                        int Waitime);

    // Machine operations (MachineOperations.cpp). MachineName is the machine's id (its Name). Each
    // synchronous form runs on the calling thread with the connection given (null: its own) and
    // does nothing unless the host is connected. A request counts as done only when its machine
    // (for the shutdown: the machine's shutdown component) was found and the host accepted it
    // (ReturnValue 0 or 4096); a refusal is logged as an error under the operation's name. None
    // of them follows the host job it starts: the polls show the outcome.
    // RequestedState 2 start, 3 turn off, 6 save, 9 pause, 10 reboot, 11 reset; a first-generation
    // host is sent 32769 for save and 32768 for pause. Any other code is sent unchanged.
    bool SetMachineStateInt(wmi::Services wmiServices, const QString& MachineName, int NewState,
                            const std::shared_ptr<THyperVServerItem>& AServer);
    // Asks the guest to shut down, forced, with that reason.
    bool ShutdownMachineInt(wmi::Services wmiServices, const QString& MachineName, const QString& Reason,
                            const std::shared_ptr<THyperVServerItem>& AServer);
    // Defines a machine from the setting values (property names of the generation's system setting
    // class) and waits up to 10 s for it in the host's machine list, refreshing that list every
    // 1.5 s; returns its item, or null (a value the class lacks and a refusal return at once).
    // Afterwards NewValues holds the comma-separated parts of the new machine's path, each as an
    // entry's text ("Name=\"<id>\"" among them). WaitForInstance has no effect: it always waits.
    std::shared_ptr<TVirtualMachineItem> CreateVirtualMachineInt(
        wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer, TNewValues& NewValues,
        bool WaitForInstance);
    // Deletes the machine's definition; true when the host accepted the deletion.
    bool DestroyVirtualMachineInt(wmi::Services wmiServices, const QString& MachineName,
                                  const std::shared_ptr<THyperVServerItem>& AServer);

    // Their wrappers: each runs its operation on a worker and waits for it, serving UI events on
    // the UI thread, and returns the operation's result. SetMachineState, ShutdownMachine and
    // CreateVirtualMachine do nothing and return false unless the host and this manager are
    // active; DestroyVirtualMachine unless the host is connected. The deadline is
    // WMILocatorTimeOutMilliSec (the definition's: its wait for the machine plus two of those);
    // a passed deadline marks the host offline and returns false at once.
    bool SetMachineState(const std::shared_ptr<THyperVServerItem>& AServer, const QString& MachineName,
                         int NewState);
    bool SetMachineState(const QString& MachineName, int NewState,
                         const std::shared_ptr<THyperVServerItem>& AServer);
    bool ShutdownMachine(const std::shared_ptr<THyperVServerItem>& AServer, const QString& MachineName,
                         const QString& Reason);
    // NewValues receives the parts of the new machine's path when the worker finished in time.
    bool CreateVirtualMachine(const std::shared_ptr<THyperVServerItem>& AServer, TNewValues& NewValues);
    bool DestroyVirtualMachine(const QString& MachineName, const std::shared_ptr<THyperVServerItem>& AServer);
    // How long the definition waits for its machine, and how often it refreshes the machine list.
    static constexpr int DefinitionWaitMilliSec = 10000;
    static constexpr int DefinitionRefreshMilliSec = 1500;

    // One host call for a caller on the UI thread: runs AWork on a worker and waits up to
    // WMILocatorTimeOutMilliSec, serving UI events; rethrows what AWork raised. A passed deadline
    // (or this manager being destroyed meanwhile) marks the host offline and raises wmi::Error
    // RpcUnavailable; the worker finishes on its own, so AWork must own everything it uses.
    void RunHostCall(const std::shared_ptr<THyperVServerItem>& AServer, std::function<void()> AWork);

    // Machine configuration readers and the host's service settings writer (ConfigReaders.cpp).
    // Each runs on the calling thread with the caller's connection, or one of its own when it is
    // null; windows on the UI thread call them through their wrappers.
    // The processor settings into the machine item; false unless the host is connected, and when
    // the connection or the query failed (the host is then marked not connected, and the failure
    // logged under "Get Virtual machines CPU information"). A failure while reading the rows keeps
    // what was read and still returns true.
    bool GetVirtualMachineCPUInformationInt(wmi::Services wmiServices,
                                            const std::shared_ptr<THyperVServerItem>& AServer,
                                            const QString& AMachineName);
    // One device pass: the machine's resource settings into its device collection. Only when
    // every query and read ran to its end does the pass replace what the collection held (devices
    // it did not see leave it, LastGotDevices and GotDevices are set) and return true; then, with a
    // FromThread, OnGotMachineDevices is raised on the UI thread. A failed pass changes nothing but
    // Updating and logs nothing. False at once for a machine the host's list lacks and while
    // another pass of the machine runs. No test of the host's state.
    bool GetVirtualMachineRecourcesInt(wmi::Services wmiServices, const QString& MachineName,
                                       const std::shared_ptr<THyperVServerItem>& AServer,
                                       TExecThread* FromThread);
    // Its wrapper: the pass on a worker (which raises the event), waited for up to Waitime; a
    // wait of 0 or less starts it and returns false. Nothing unless host and manager are active.
    bool GetVirtualMachineRecources(const std::shared_ptr<THyperVServerItem>& AServer,
                                    const QString& MachineName, int Waitime);
    // The machine's global settings (data roots, subtype, secure boot, automatic actions); the
    // failure rules of the processor reader, logged under "Get Virtual Global info".
    bool GetVirtualMachineGlobSettingsInt(wmi::Services wmiServices,
                                          const std::shared_ptr<THyperVServerItem>& AServer,
                                          const QString& AMachineName);
    // Writes the listed properties of the host's service settings (an entry the class lacks is
    // skipped); true when the host accepted the change (ReturnValue 0 or 4096), after which the
    // host's poll stamps are moved back so that its next polls read everything. A refusal or any
    // failure gives false and one Error record under "ModifyServiceSettings", and leaves the
    // stamps as they were. False at once unless the host is connected.
    bool ModifyServiceSettings(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer,
                               const TNewValues& NewValues);
    // A value as it stands inside a quoted WQL LIKE pattern: StringAsWQLString's escapes, and the
    // pattern's own characters '%', '_' and '[' as "[%]", "[_]" and "[[]", so that they match
    // only themselves.
    static QString StringAsWQLLikeString(const QString& ASource);

    // Machine settings writers (SettingsWriters.cpp).
    // Each writes NewValues (per entry a property name of the target setting object and its new
    // value, applied in list order; an entry the object lacks or refuses is skipped) into one setting
    // object of the machine MachineName (its id), on the calling thread with the connection given
    // (null: its own), through the host's management service. Nothing is sent unless the host is
    // connected and the service, the machine and the target were found. True when the host accepted
    // the change (ReturnValue 0 or 4096); a refusal or an error of the connection, a query or the
    // call gives False and one error record under the operation's name. None follows the host job.
    // The memory settings (Msvm_MemorySettingData). A second-generation host runs a Set-VMMemory
    // command line instead, from the entries DynamicMemoryEnabled, VirtualQuantity and, with dynamic
    // memory, Reservation and Limit (MB): True once its process ended within 10 s (it is killed
    // then); an entry missing or not a number starts nothing. Clears the machine's GotMemInfo.
    bool SetVirtualMachineMemoryInt(wmi::Services wmiServices, const QString& MachineName,
                                    const std::shared_ptr<THyperVServerItem>& AServer,
                                    const TNewValues& NewValues);
    // The processor settings (Msvm_ProcessorSettingData); clears the machine's GotProcessorInformation.
    bool SetVirtualMachineCPUCountInt(wmi::Services wmiServices, const QString& MachineName,
                                      const std::shared_ptr<THyperVServerItem>& AServer,
                                      const TNewValues& NewValues);
    // The machine's current system setting data (SettingInstanceID empty), or the setting data of
    // that InstanceID (a snapshot's). A second-generation host takes Notes as a one-element array.
    bool SetMachine_SettingDataInt(wmi::Services wmiServices, const QString& MachineName,
                                   const QString& SettingInstanceID,
                                   const std::shared_ptr<THyperVServerItem>& AServer,
                                   const TNewValues& NewValues);
    // Its wrapper: on a worker under WMILocatorTimeOutMilliSec (a passed deadline marks the host
    // offline); false at once unless the host and this manager are active. RecourceDefClass is not used.
    bool SetMachine_SettingData(const QString& MachineName, const QString& SettingInstanceID,
                                const std::shared_ptr<THyperVServerItem>& AServer,
                                const TNewValues& NewValues, const QString& RecourceDefClass);
    // One resource setting object of class RecourceDefClass (a resource setting class, compared
    // ignoring case; any other is refused and logged, nothing sent): the one whose InstanceID is
    // RecourceInstanceID when a second-generation host is given an id holding "Microsoft:", else the
    // last one whose InstanceID contains it. Connection, VirtualSystemIdentifiers (and on a second-
    // generation host HostResource) go as one-element arrays.
    bool SetRecource_SettingDataInt(wmi::Services wmiServices, const QString& MachineName,
                                    const std::shared_ptr<THyperVServerItem>& AServer,
                                    const TNewValues& NewValues, const QString& RecourceInstanceID,
                                    const QString& RecourceDefClass);

    // Snapshots and virtual-disk information (Snapshots.cpp).
    // Each runs on the calling thread with the connection given (null: its own) and does nothing
    // unless the host is connected. The snapshot operations ask the host and return at once: true
    // when it accepted (0 or 4096) or, on a second-generation host, when the PowerShell command line
    // started; a refusal, a process that did not start and an error are logged under the first
    // generation's method name and give false. The change shows in the next setting-data polls.
    bool CreateVirtualSystemSnapshotInt(wmi::Services wmiServices, const QString& MachineName,
                                        const std::shared_ptr<THyperVServerItem>& AServer);
    // The snapshot VSSItem of AMachine (found on the host by its InstanceID, or by its ConfigurationID
    // on a second-generation host); nothing is sent without one.
    bool RemoveVirtualSystemSnapshotInt(wmi::Services wmiServices,
                                        const std::shared_ptr<TVirtualMachineItem>& AMachine,
                                        const std::shared_ptr<TVirtualSystemSettingDataItem>& VSSItem,
                                        const std::shared_ptr<THyperVServerItem>& AServer);
    // With all its descendants.
    bool RemoveVirtualSystemSnapshotTreeInt(wmi::Services wmiServices,
                                            const std::shared_ptr<TVirtualMachineItem>& AMachine,
                                            const std::shared_ptr<TVirtualSystemSettingDataItem>& VSSItem,
                                            const std::shared_ptr<THyperVServerItem>& AServer);
    // Applies it to its machine (on a first-generation host the machine its SystemName names).
    bool ApplyVirtualSystemSnapshotInt(wmi::Services wmiServices,
                                       const std::shared_ptr<TVirtualMachineItem>& AMachine,
                                       const std::shared_ptr<TVirtualSystemSettingDataItem>& VSSItem,
                                       const std::shared_ptr<THyperVServerItem>& AServer);
    // Adds one name=value line per valued property of the disk file's information (first generation)
    // or setting data (second generation), by the list's name-value assignment; a file the host
    // cannot read adds none. Failures add nothing more and are not logged.
    void GetVHDInfoInt(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer,
                       const QString& AVHDFile, rtl::TStringList& ResultStr);
    // Merges the differencing disk AVHDFile into AdestVHDFile (a disk of its parent chain): true
    // when the host accepted; a refusal or an error is logged under "MergeVirtualHardDisk".
    bool MergeVHDInt(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer,
                     const QString& AVHDFile, const QString& AdestVHDFile);

    // The PowerShell job route (PSRunner.cpp): the lines run on the host as a tracked job that
    // reports through its job key. On the UI thread each waits serving events, and each host call
    // runs under the deadline of RunHostCall.
    // Runs the lines (every double quote becomes a single quote, in the caller's list too) in
    // ExistingJob or a new job; waits up to StartLimitMilliSec for the script to report, and with
    // WaitForJob until it has completed. Returns the job, also when nothing started ("Failed to
    // start script!": the job is then completed at once with that error alone). Raises an error of
    // the process start after cleaning up.
    std::shared_ptr<TJobItem> ExecutePSScript(const std::shared_ptr<THyperVServerItem>& AServer,
                                              QStringList& ScriptSource,
                                              const std::shared_ptr<TJobItem>& ExistingJob, bool WaitForJob,
                                              bool StartAsJobs);
    // The everyday entry: the command text's lines in a new job, with a progress window, a wait
    // refreshing the job every 50 ms, the harmless errors (a comma list) dropped, the rest logged
    // under Headertext and shown when asked. Raises what the start or a refresh raised, after
    // closing the window (unless DoNotCloseDialog).
    std::shared_ptr<TJobItem> RunPSCommands(const std::shared_ptr<THyperVServerItem>& AServer,
                                            const QString& ACommands, bool WaitForJob, bool ShowProgress,
                                            const QString& Headertext, const QString& AMessage,
                                            bool Showerrors, bool StartAsJob, const QString& IgnoreErrors,
                                            bool DoNotCloseDialog);
    // Waits up to WaitMaxSeconds for the job, refreshing it every 50 ms; errors are logged and, with
    // Showerrors, shown. Never raises.
    std::shared_ptr<TJobItem> WaitForJob(const std::shared_ptr<THyperVServerItem>& CurrentServer,
                                         bool Showerrors, const std::shared_ptr<TJobItem>& ExistingJob,
                                         int WaitMaxSeconds);
    // The same for a host WMI job (or none), followed by a new job of Jobs that wraps it.
    std::shared_ptr<TJobItem> WaitForJob(const std::shared_ptr<THyperVServerItem>& CurrentServer,
                                         bool Showerrors, const wmi::Object& WMIJob, int WaitMaxSeconds);
    static QString StringAsPSString(const QString& ASource);  // the text and one blank
    // The monitoring script around the prepared caller lines, one element per line.
    static QStringList WrapperScript(const QString& AGUID, const QString& ARegPath,
                                     const QStringList& APrepared, bool StartAsJobs);
    // The host command line that writes the job key's script into TempFile and runs it.
    static QString ScriptCommandLine(const QString& AKey, const QString& TempFile);
    static constexpr int StartLimitMilliSec = 15000;
    // Refreshes, from FromThread, every job that is not completed and was not refreshed for
    // 5000 ms; an error for one job is ignored. The cluster thread's sweep.
    void SweepJobs(TIdleThread* FromThread);
    // Takes up the job keys found on the host as jobs (at connection): keys whose names are
    // GUIDs and that no listed job has, each first refreshed by the sweep about 20 s later.
    void TakeUpJobs(const std::shared_ptr<THyperVServerItem>& AServer);
    // The host's one-time PowerShell preparation and its follow-up (the host thread's step).
    void PrecompilePowerShell(const std::shared_ptr<THyperVServerItem>& AServer);

    // Failover-cluster operations (ClusterOperations.cpp). The four WMI operations act through the
    // cluster namespace of the host's cluster (nothing when the host belongs to none), each on
    // the calling thread; their wrappers start them on a worker and return false at once. None
    // reports success: the cluster thread's next passes show the outcome. Connection, query and
    // call errors are logged under "LiveMigrate", "QuickMigrate", "BringOnlineOffline" and
    // "DelClusterResourceGroup".
    // Live migration of the machine's resource (its name) to the destination host's node.
    bool MigrateMachine(const std::shared_ptr<THyperVServerItem>& ASourceServer,
                        const std::shared_ptr<THyperVServerItem>& ADestination, const QString& VmName);
    bool MigrateMachineInt(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& ASourceServer,
                           const std::shared_ptr<THyperVServerItem>& ADestination, const QString& VmName);
    // Quick migration: the resource group (its name) moved to the destination host's node.
    bool QuickMigrateMachine(const std::shared_ptr<THyperVServerItem>& ASourceServer,
                             const std::shared_ptr<THyperVServerItem>& ADestination,
                             const QString& VmGroupName);
    bool QuickMigrateMachineInt(wmi::Services wmiServices,
                                const std::shared_ptr<THyperVServerItem>& ASourceServer,
                                const std::shared_ptr<THyperVServerItem>& ADestination,
                                const QString& VmGroupName);
    // Brings the resource online (or takes it offline) with the provider's time-out in seconds.
    bool BringOnlineOffline(const std::shared_ptr<THyperVServerItem>& AServer, const QString& AClusterName,
                            bool Online, int ATimeOut);
    bool BringOnlineOfflineInt(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer,
                               const QString& AClusterName, bool Online, int ATimeOut);
    // Removes the resource group from the cluster.
    bool DelClusterResourceGroup(const std::shared_ptr<THyperVServerItem>& AServer,
                                 const QString& AClusterGroupName);
    bool DelClusterResourceGroupInt(wmi::Services wmiServices,
                                    const std::shared_ptr<THyperVServerItem>& AServer,
                                    const QString& AClusterGroupName);
    // Makes the machine (its display name) highly available: a RunPSCommands job on the host,
    // waited for with its progress window. True when the job completed without errors.
    bool ClusterVMInt(wmi::Services wmiServices, const std::shared_ptr<THyperVServerItem>& AServer,
                      const QString& AVMName);

    // Export and import (ExportImport.cpp): each on the calling thread; on the UI thread every
    // host call runs on a worker under WMILocatorTimeOutMilliSec while the UI thread serves events.
    // Starts the export of the machine (its id) into the folder on its host; whether it started.
    bool ExportMachineInt(const std::shared_ptr<THyperVServerItem>& AServer, const QString& VmName,
                          const QString& ADestinationPath);
    // Clears Results, then the host path of every storage allocation of the setting data (its
    // object path). Raises errors.
    void GetStorageDevices(const std::shared_ptr<THyperVServerItem>& AServer, const QString& aSettingsPath,
                           rtl::TStringList& Results);
    // Imports an exported machine as a tracked job shown in its progress window; the job.
    std::shared_ptr<TJobItem> ImportMachineInt(const std::shared_ptr<THyperVServerItem>& AServer,
                                               bool GenerateNewID, bool CreateACopy, const QString& NewVmName,
                                               const QString& AImportDirectory,
                                               const QString& AImportSnapshotDataRoot,
                                               const QString& ATargetSnapshotDataRoot,
                                               const QString& ATargetVmDataRoot,
                                               const QString& ATargetVhdDataRoot);

    // Migration with storage (Migration.cpp): moves the machine ("VMName") with its disks to
    // "DestinationHost" into "DestinationPath" ("RetainCopy" keeps the source's disk files) and
    // follows the host's migration job to its end in its progress window; the completed job, or
    // null below wmi2012.
    std::shared_ptr<TJobItem> MigrateVMInt(const std::shared_ptr<THyperVServerItem>& AServer,
                                           TVariables& Params);

    // The machine's replication settings (its Msvm_ReplicationSettingData, read by the machine
    // item) on the "GetReplicationSettings" worker, waiting up to WMILocatorTimeOutMilliSec while
    // the UI thread serves events; null when the machine has none, the read failed, or the
    // deadline passed (which marks the host offline) (ReplicationSettings.cpp).
    std::unique_ptr<TVariables> GetReplicationSettings(const std::shared_ptr<TVirtualMachineItem>& AMachine);

    // Workers: starts one, kept until it ends (and joined at the latest by the destructor).
    // The caller gets the worker's completion state only.
    std::shared_ptr<const TExecThread::State> StartWorker(const std::shared_ptr<THyperVServerItem>& AServer,
                                                          const QString& Operation);
    // The same for a worker whose argument fields the caller has filled.
    std::shared_ptr<const TExecThread::State> StartWorker(const std::shared_ptr<TExecThread>& AWorker);
    // Workers that have not finished yet. Any thread.
    int LiveWorkers();
    // A host thread of this manager: the destructor waits for every one it was told about,
    // also of hosts that left the collection. Any thread.
    void TrackThread(const std::shared_ptr<TThreadControl>& AControl);
    // How long the destructor waits for threads inside host calls before it leaves them behind.
    static constexpr int DestroyGraceMilliSec = 500;

private:
    void Construct(const QStringList& Arguments);
    // The sections of one machine summary pass (SummaryPoll.cpp), in the order the pass runs them;
    // each raises what its host calls raise. Worker threads, without the model lock.
    struct TSummaryPass;
    void ReadComputerSystemsShort(const TSummaryPass& APass);
    void ReadComputerSystems(const TSummaryPass& APass);        // section "0"
    void ReadHeartbeatsAndSettings(const TSummaryPass& APass);  // section "1"
    void ReadSettingData(const TSummaryPass& APass);            // section "2"
    // Section "3": the whole host's summaries in one call, falling back to one call per machine
    // when that call fails; the one machine asked in one call of its own.
    void ReadSummaries(wmi::Services& wmiServices, const QString& MachineName,
                       const std::shared_ptr<THyperVServerItem>& host, const QList<int>& codes,
                       const QString& passId, const QDateTime& passTime, TServerThread* FromThread,
                       TSelectedMachineThread* FromSelThread);
    struct TSummaryRead;  // what the machines of one section "3" read share
    // Every machine's summary from one call for all their setting data; false when the call failed.
    bool ReadAllSummaries(TSummaryRead& ARead);
    // One machine's summary from a call for its setting data alone.
    void ReadMachineSummary(TSummaryRead& ARead, const QString& AId, const QString& ASettingPath);
    // The elements read for one machine into the model: a machine new to the model is filled first
    // and published in one step, a known one updated.
    void StoreMachineSummary(TSummaryRead& ARead, const QString& AId,
                             const std::vector<wmi::Object>& AElements);
    // The model's item of the machine the pass reads, null when the model has none; under the model
    // lock. A pass that walked the host's machines once looks there first.
    std::shared_ptr<TVirtualMachineItem> PassMachine(const TSummaryRead& ARead, const QString& AId);
    // A machine whose summary could not be read: skipped (a new one waits for a later pass) and
    // logged once until it reads again. AVM is the model's item, null for a new machine.
    void SummaryNotRead(TSummaryRead& ARead, const QString& AId,
                        const std::shared_ptr<TVirtualMachineItem>& AVM, const QString& AMessage);
    bool ApplySummary(wmi::Services& wmiServices, const std::shared_ptr<THyperVServerItem>& host,
                      const std::shared_ptr<TVirtualMachineItem>& vm, const wmi::Object& summary,
                      const QSet<int>& listed, bool servicePack, const QString& passId,
                      const QDateTime& passTime, TServerThread* FromThread,
                      TSelectedMachineThread* FromSelThread,
                      const std::function<void(const QString&)>& failed);
    void RemoveVanishedMachines(const TSummaryPass& APass);  // model only, under the model lock it takes

    // The management service and its summary method's in-parameter class, kept for each connection
    // that asked (by its session) so that later passes on it ask neither again; dropped when a call
    // on the service fails. Only their data is kept: objects would hold the connection open after
    // its owner let it go. An entry whose connection is gone is pruned at the next look.
    struct TKeptService {
        std::weak_ptr<wmi::ProviderSession> Session;  // not owned
        std::shared_ptr<const wmi::ObjectData> Service, InClass;
    };
    // The kept entry of the connection, asked of the host (without the lock) when there is none.
    // Any thread; raises what the host's answers raise.
    TKeptService KeptSummaryService(const wmi::Services& AServices);
    void DropSummaryService(const TKeptService& AKept);  // only that entry, not a newer one; any thread
    std::mutex FKeptServicesMutex;                       // guards FKeptServices; never held across a WMI call
    std::vector<TKeptService> FKeptServices;
    void PruneWorkers();
    // The runner's start (ExecutePSScript up to its wait for the script): the job, the script file
    // the process writes, and whether a process runs it.
    std::shared_ptr<TJobItem> StartPSScript(const std::shared_ptr<THyperVServerItem>& AServer,
                                            QStringList& ScriptSource,
                                            const std::shared_ptr<TJobItem>& ExistingJob, bool StartAsJobs,
                                            QString& TempFile, bool& Running);
    void DeleteScriptFile(const std::shared_ptr<THyperVServerItem>& AServer, const QString& TempFile);
    // Starts the worker and waits up to Waitime for it, serving UI events on the UI thread; its
    // state when it finished in time. A wait of 0 or less returns at once. A passed deadline marks
    // the host offline and, with a Title, logs the time-out under it; the worker finishes on its own.
    // Superseded, when given, ends the wait early without a time-out (null state, host untouched).
    std::shared_ptr<const TExecThread::State> RunWorker(const std::shared_ptr<THyperVServerItem>& AServer,
                                                        const std::shared_ptr<TExecThread>& AWorker,
                                                        int Waitime, const QString& Title,
                                                        const std::function<bool()>& Superseded = {});
    std::atomic<bool> FActive{false};
    std::atomic<bool> FDestroying{false};  // events are no longer delivered
    // False once the destructor has begun; held by every wait on a worker, so a wait whose window
    // destroyed this manager meanwhile (a nested event loop) touches nothing of it afterwards.
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
    std::weak_ptr<TVirtualMachineItem> FCurrentMachine;  // not owned
    std::atomic<std::uint64_t> FSelections{0};  // counts DOSelectMachine calls: a wait sees it was superseded
    std::mutex FWorkersMutex;
    std::vector<std::shared_ptr<TExecThread>> FWorkers;
    std::vector<std::shared_ptr<TThreadControl>> FHostThreads;
};
