// A machine's devices (its resource settings) as one flat collection whose tree lives in the
// items' Parent and Path texts, with the lookups the settings window and the device operations
// walk it by. Owned by the machine item; callers hold the model lock (RefreshIt aside).
#pragma once

#include "model/ModelTypes.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

class THyperVDeviceItem {
public:
    THyperVDeviceItem();

    QString Address, AddressOnParent;
    QString AllocationUnits, AutomaticAllocation, AutomaticDeallocation, MappingBehavior, PoolID;
    int ConsumerVisibility = 0;
    QString Caption, Description, ElementName;
    QString StaticMacAddress;
    QString Connection;
    QString HostResource;
    QString HostExtentName, HostExtentNameFormat, HostExtentNameNameSpace, HostExtentStartingAddress;
    QString InstanceID;
    QString OtherResourceType;
    QString Parent;
    int ResourceType = 0;
    QString ResourceSubType;
    QString VirtualSystemIdentifiers;
    QString Path;
    int VirtualQuantity = 0, Weight = 0, Limit = 0, Reservation = 0;
    TWMIVersionType wmiVersion = wmi2008;
    QDateTime LastPoll;  // the read that last saw the device

    // Parent after its first "=", runs of backslashes reduced to one, without its last character.
    QString ParentAsStrippedString() const;
    // The Name key of the switch a network adapter is connected to.
    QString ConnectionAsSwitchName() const;
    // The Name key of the switch port in Connection.
    QString ConnectionAsSwitchPortName() const;
};

// The StartFomIndex protocol: start at 0 and, after each hit, call again with the returned index
// plus one; the walk ends with null (the index then stays as it was).
class THyperVDeviceCollection {
public:
    bool Updating = false;                         // a device pass is refilling the collection
    std::shared_ptr<THyperVDeviceItem> LastAdded;  // the item of the last Add or Insert

    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<THyperVDeviceItem> Items(int Index) const;
    std::shared_ptr<THyperVDeviceItem> Add(TWMIVersionType AwmiVersion);
    std::shared_ptr<THyperVDeviceItem> Insert(int Index, TWMIVersionType AwmiVersion);
    void Delete(int Index);
    void Clear() {
        FItems.clear();
        LastAdded.reset();
    }
    int IndexOf(const THyperVDeviceItem* AItem) const;

    std::shared_ptr<THyperVDeviceItem> GetNew(int& StartFomIndex) const;
    std::shared_ptr<THyperVDeviceItem> ItemByInstanceID(const QString& AVMName, bool ExactMatch) const;
    std::shared_ptr<THyperVDeviceItem> ItemByElementName(const QString& AVMName, bool ExactMatch) const;
    std::shared_ptr<THyperVDeviceItem> ItemByElementNameAndResSubType(const QString& AVMName,
                                                                      const QString& ResSubType) const;
    std::shared_ptr<THyperVDeviceItem> ItemByParent(const QString& ParentID, bool ExactMatch) const;
    std::shared_ptr<THyperVDeviceItem> ItemByInstanceIDAndParent(const QString& InstanceID,
                                                                 const QString& ParentID,
                                                                 bool ExactMatch) const;
    std::shared_ptr<THyperVDeviceItem> ItemByResourceSubType(const QString& AResourceSubType,
                                                             int& StartFomIndex) const;
    int ItemIndexByResourceSubType(const THyperVDeviceItem* AItem) const;
    std::shared_ptr<THyperVDeviceItem> ItemByResourceSubTypeAndparent(const QString& AResourceSubType,
                                                                      const QString& AParent,
                                                                      int& StartFomIndex) const;
    std::shared_ptr<THyperVDeviceItem> ItemByResourceSubTypeAndParentAsPath(const QString& AResourceSubType,
                                                                            const QString& AParentPath,
                                                                            int& StartFomIndex) const;
    std::shared_ptr<THyperVDeviceItem> GetChild(const THyperVDeviceItem* AParent, int& StartFomIndex,
                                                const QString& AResourceSubType) const;
    std::shared_ptr<THyperVDeviceItem> GetParent(const THyperVDeviceItem* AItem) const;

    // Reads the machine's devices and processor settings again and returns LastAdded. With
    // WaitForNew it reads again every 100 ms until LastAdded is set or 15 s have passed (null
    // then); callers that add a device clear LastAdded first. Its sleeps serve hand-overs; on the
    // UI thread each read runs on a worker under the manager's deadline, whose passing raises
    // here. Any thread, without the model lock.
    std::shared_ptr<THyperVDeviceItem> RefreshIt(const std::shared_ptr<TVirtualMachineItem>& AMachine,
                                                 bool WaitForNew);
    static constexpr int RefreshWaitMilliSec = 15000;

private:
    template <class Pred>
    std::shared_ptr<THyperVDeviceItem> Walk(int& StartFomIndex, Pred pred) const;
    std::vector<std::shared_ptr<THyperVDeviceItem>> FItems;
};

// One setting data object of a machine: the realized configuration or a snapshot.
class TVirtualSystemSettingDataItem {
public:
    QString Caption, Description, ElementName, InstanceID, SystemName, CreationTime, VirtualSystemType, Notes;
    QString BIOSNumLock, BIOSGUID, BIOSSerialNumber, BaseBoardSerialNumber, ChassisSerialNumber,
        ChassisAssetTag;
    QString BootOrder;
    QString Parent;  // contains the parent's InstanceID; "NULL" for a root
    QString ConfigurationID;
    int SettingType = 0;  // 3 the realized configuration, 5 a snapshot
    TWMIVersionType wmiVersion = wmi2008;
    QDateTime LastPoll;
};

// The snapshot tree: a root's Parent is "NULL"; a setting's children are the items whose Parent
// contains its InstanceID.
class TVirtualSystemSettingDataCollection {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<TVirtualSystemSettingDataItem> Items(int Index) const;
    std::shared_ptr<TVirtualSystemSettingDataItem> Add(TWMIVersionType AwmiVersion);
    std::shared_ptr<TVirtualSystemSettingDataItem> Insert(int Index, TWMIVersionType AwmiVersion);
    void Delete(int Index);
    void Clear() { FItems.clear(); }
    std::shared_ptr<TVirtualSystemSettingDataItem> ItemByInstanceID(const QString& AInstanceID,
                                                                    int& SIndex) const;
    std::shared_ptr<TVirtualSystemSettingDataItem> ItemByParent(const QString& AInstanceID,
                                                                int& SIndex) const;

private:
    std::vector<std::shared_ptr<TVirtualSystemSettingDataItem>> FItems;
};
