// One virtual machine of one host, as the polls last saw it, and the manager's collection of all
// machines. The collection owns its items; every other link (the machine's host and cluster, the
// name lists, the selection) is weak and checked at each use. The classes hold no locks: callers
// hold their manager's model lock (TKessavar::ModelLock) for every access.
#pragma once

#include "model/ModelTypes.h"
#include "model/THyperVDeviceItem.h"
#include "model/TThumbnail.h"
#include "model/TVariables.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

class TVirtualMachineItem : public std::enable_shared_from_this<TVirtualMachineItem> {
public:
    TVirtualMachineItem() = default;
    TVirtualMachineItem(const TVirtualMachineItem&) = delete;
    TVirtualMachineItem& operator=(const TVirtualMachineItem&) = delete;

    // Links.
    std::shared_ptr<THyperVServerItem> Host() const { return FHost.lock(); }  // null once gone
    // Leaves the old host's list, stores the new host and joins its list.
    void SetHost(const std::shared_ptr<THyperVServerItem>& Value);
    // The cluster while it still lists the machine; a cluster that no longer does is forgotten.
    std::shared_ptr<THyperVClusterItem> HyperVCluster();
    void SetHyperVCluster(const std::shared_ptr<THyperVClusterItem>& Value);
    // Whether the machine is still an item of a manager's machine collection.
    const TVirtualMachineCollection* Collection() const { return FCollection; }

    THyperVDeviceCollection HyperVDeviceCollection;                          // owned
    TVirtualSystemSettingDataCollection VirtualSystemSettingDataCollection;  // owned
    TThumbnail FThumb;                                                       // owned
    TKessavar* MyBrackwell = nullptr;                                        // the owning manager; not owned
    void* Data = nullptr;  // the main tree's node; not owned, UI thread only
    TWMIVersionType wmiVersion = wmi2008;
    QString MachineWmiPath, VMSettingsWMIPath;

    // Computer system.
    QString Caption, CreationClassName, Dedicated, Description, ElementName, IdentifyingDescriptions,
        InstallDate, Name, NameFormat, OtherDedicatedDescriptions, OperationalStatus, OtherEnabledState,
        OtherIdentifyingInfo, PowerManagementCapabilities, PrimaryOwnerContact, PrimaryOwnerName, Roles,
        Status, StatusDescriptions, TimeOfLastConfigurationChange, TimeOfLastStateChange;
    int EnabledDefault = 0, EnabledState = 0, HealthState = 0, ProcessID = 0, RequestedState = 0,
        ResetCapability = 0;

    // Replication.
    int ReplicationHealth = 0, ReplicationMode = 0, ReplicationState = 0, FailedOverReplicationType = 0;
    QDateTime LastApplicationConsistentReplicationTime, LastReplicationTime;
    QString Replica, ReplicaMaster;

    // Realized setting data.
    QString BaseBoardSerialNumber, BIOSGUID, BIOSNumLock, BIOSSerialNumber, BootOrder, ChassisAssetTag,
        ChassisSerialNumber, CreationTime, InstanceID, Notes, Parent, SystemName,
        AdditionalRecoveryInformation, AllowFullSCSICommandSet, AutomaticStartupActionDelay, DebugChannelId,
        ExternalDataRoot, ScopeOfResidence, SnapshotDataRoot, Version;
    int SettingType = 0, VirtualSystemType = 0, AutomaticRecoveryAction = 0, AutomaticShutdownAction = 0,
        AutomaticStartupAction = 0;
    bool SecureBootEnabled = false;
    QString VirtualSystemSubType() const { return FVirtualSystemSubType; }
    // Stores a changed subtype and derives VMGeneration: 2 when it holds "SubType:2", else 1.
    void SetVirtualSystemSubType(const QString& Value);
    int VMGeneration() const { return FVMGeneration; }  // 0 until a subtype is stored

    // Heartbeat and summary information.
    int Heartbeat = 0;
    QString StatusDescriptionsHB;
    qint64 Uptime = 0;   // milliseconds
    double CPULoad = 0;  // percent
    double OnTimeMilliSec = 0;
    QString ProcessorLoadHistory, GuestOperatingSystem, SnapShots, AsynchronousTasks, AvailableMemoryBuffer,
        MemoryAvailable;
    double Memory = 0;     // megabytes in use
    QString ConcreteJobs;  // comma text of the machine's job lines
    QString LatestJob;     // the first of them
    int DefaultState = 0;

    // Processor and memory settings.
    int CPUCount = 0, CPUWeight = 0, CPUReservation = 0, CPULimit = 0;
    QString DynamicMemoryEnabled;
    double MemoryLimit = 0, MemoryReservation = 0;
    // Below 1 with a host: the host's memory settings are read first, on the calling thread
    // (a WMI call: never with the model lock held).
    double MemoryVirtualQuantity();
    void SetMemoryVirtualQuantity(double Value) { FMemoryVirtualQuantity = Value; }
    // The figure as last read, without reading it from the host: what the tree shows. Under the
    // model lock.
    double StoredMemoryVirtualQuantity() const { return FMemoryVirtualQuantity; }

    // Kept by the polls.
    QDateTime LastUpdate;
    QString LastUpdateGUID;
    QDateTime LastFocusPoll;
    QDateTime LastGotDevices;
    bool IsFocused = false;
    bool GotProcessorInformation = false, GotMachineInfo = false, GotMemInfo = false, GotDevices = false;
    QString ClusterID, ClusterOwnerGroup, ClusterName;
    bool SummaryFailed = false;  // its last summary could not be read (logged once until it reads again)

    // Texts.
    QString EnabledStateAsString() const;  // "" without a host, "Host offline" unless it is connected
    QString HeartBeatAsString() const { return HeartBeatText(Heartbeat); }
    QString ReplicationHealthAsString() const { return ReplicationHealthText(ReplicationHealth); }
    QString ReplicationModeAsString() const { return ReplicationModeText(ReplicationMode); }
    QString ReplicationStateAsString() const { return ReplicationStateText(ReplicationState); }
    QString BootOrderAsString() const { return BootOrderText(BootOrder); }
    QString UpTimeAsString() const { return UpTimeText(Uptime); }

    // The machine's replication settings from its host, on the calling thread (WMI: no model lock
    // held). Never null: a failed query, a machine without replication settings (no first object)
    // and a machine without a host all raise wmi::Error.
    std::unique_ptr<TVariables> GetReplicationSettings();
    // Raises the manager's OnGotMachineDevices for this machine; UI thread.
    void OnGotMachineDevicesSync();

private:
    friend class TVMList;
    friend class TVirtualMachineCollection;
    std::weak_ptr<THyperVServerItem> FHost;            // not owned
    std::weak_ptr<THyperVClusterItem> FHyperVCluster;  // not owned
    TVirtualMachineCollection* FCollection = nullptr;  // set while the machine is in the collection
    QString FVirtualSystemSubType;
    int FVMGeneration = 0;
    double FMemoryVirtualQuantity = 0;
};

// Every machine of every host of one manager; owns them.
class TVirtualMachineCollection {
public:
    TKessavar* MyBrackwell = nullptr;            // not owned
    std::weak_ptr<TVirtualMachineItem> NewItem;  // made by the last Add or Insert

    TVirtualMachineCollection() = default;
    TVirtualMachineCollection(const TVirtualMachineCollection&) = delete;
    TVirtualMachineCollection& operator=(const TVirtualMachineCollection&) = delete;
    ~TVirtualMachineCollection();

    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<TVirtualMachineItem> Items(int Index) const;
    // A new machine of that host (listed in its VMList at once), stamped with the generation.
    std::shared_ptr<TVirtualMachineItem> Add(const std::shared_ptr<THyperVServerItem>& AServer,
                                             TWMIVersionType AwmiVersion);
    std::shared_ptr<TVirtualMachineItem> Insert(int Index, const std::shared_ptr<THyperVServerItem>& AServer,
                                                TWMIVersionType AwmiVersion);
    // Takes a machine made and filled outside any collection and lists it with that host, in one
    // step under the model lock, so that no reader sees it before it is whole.
    void Adopt(const std::shared_ptr<TVirtualMachineItem>& AItem,
               const std::shared_ptr<THyperVServerItem>& AServer);
    // Removes the machine from the model: out of its host's and cluster's lists, no longer the
    // manager's selection, and released by the collection (a thread that still works on it keeps
    // it alive until that work ends).
    void Delete(int Index);
    void Clear();
    std::shared_ptr<TVirtualMachineItem> ItemByName(const std::shared_ptr<THyperVServerItem>& AServer,
                                                    const QString& AName) const;
    std::shared_ptr<TVirtualMachineItem> ItemByElementName(const std::shared_ptr<THyperVServerItem>& AServer,
                                                           const QString& AName) const;
    int IndexOf(const TVirtualMachineItem* AItem) const;
    int IndexOf(const std::shared_ptr<TVirtualMachineItem>& AItem) const { return IndexOf(AItem.get()); }

private:
    std::vector<std::shared_ptr<TVirtualMachineItem>> FItems;
};
