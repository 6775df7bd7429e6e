// A host's disk drives and volumes as the host disk poll last read them. Owned by the host item;
// callers hold the model lock.
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

class TServerPhysicalDisksItem {
public:
    QString Caption, Description, DeviceID, FirmwareRevision, InterfaceType, Manufacturer, MediaLoaded,
        MediaType;
    QString Model, Name, NeedsCleaning, PNPDeviceID, SerialNumber, Signature, Status, StatusInfo;
    int DIndex = 0, NumberOfMediaSupported = 0, Partitions = 0, SCSIBus = 0, SCSILogicalUnit = 0,
        SCSIPort = 0, SCSITargetId = 0;
    double BytesPerSector = 0, MaxBlockSize = 0, MaxMediaSize = 0, MinBlockSize = 0, SectorsPerTrack = 0,
           Size = 0, TotalCylinders = 0, TotalHeads = 0, TotalSectors = 0, TotalTracks = 0,
           TracksPerCylinder = 0;
    QDateTime LastPoll;
};

class TServerLogicalDisksItem {
public:
    QString Caption, Compressed, Description, DeviceID, FileSystem, Name, SupportsDiskQuotas,
        SupportsFileBasedCompression, VolumeName, VolumeSerialNumber, PhysicalDiskPNPDeviceID;
    int DriveType = 0, MediaType = 0, DiskIndex = 0, PartitionIndex = 0;
    double FreeSpace = 0, Size = 0;
    QDateTime LastPoll;
    std::weak_ptr<TServerPhysicalDisksItem> PhysicalDisk;  // the drive that holds the volume; not owned
};

template <class Item>
class TServerDiskCollectionBase {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<Item> Items(int Index) const {
        return Index < 0 || Index >= Count() ? nullptr : FItems[static_cast<std::size_t>(Index)];
    }
    std::shared_ptr<Item> Add() { return Insert(Count()); }
    std::shared_ptr<Item> Insert(int Index) {
        auto item = std::make_shared<Item>();
        FItems.insert(FItems.begin() + qBound(0, Index, Count()), item);
        return item;
    }
    void Delete(int Index) {
        if (Index >= 0 && Index < Count()) FItems.erase(FItems.begin() + Index);
    }
    void Clear() { FItems.clear(); }

protected:
    template <class Pred>
    std::shared_ptr<Item> First(Pred pred) const {
        for (const auto& item : FItems)
            if (pred(*item)) return item;
        return nullptr;
    }
    std::vector<std::shared_ptr<Item>> FItems;
};

class TServerPhysicalDisksCollection : public TServerDiskCollectionBase<TServerPhysicalDisksItem> {
public:
    std::shared_ptr<TServerPhysicalDisksItem> ItemByPNPDeviceID(const QString& APNPDeviceID) const {
        return First([&](const TServerPhysicalDisksItem& d) { return d.PNPDeviceID == APNPDeviceID; });
    }
    std::shared_ptr<TServerPhysicalDisksItem> ItemByDiskIndex(int ADiskIndex) const {
        return First([&](const TServerPhysicalDisksItem& d) { return d.DIndex == ADiskIndex; });
    }
};

class TServerLogicalDisksCollection : public TServerDiskCollectionBase<TServerLogicalDisksItem> {
public:
    std::shared_ptr<TServerLogicalDisksItem> ItemByVolumeSerialNumber(
        const QString& AVolumeSerialNumber) const {
        return First(
            [&](const TServerLogicalDisksItem& d) { return d.VolumeSerialNumber == AVolumeSerialNumber; });
    }
    std::shared_ptr<TServerLogicalDisksItem> ItemByDeviceID(const QString& ADeviceID) const {
        return First([&](const TServerLogicalDisksItem& d) { return d.DeviceID == ADeviceID; });
    }
};
