// root\CIMV2's storage classes of a simulated computer: disk drives, their partitions, volumes and
// the links between them, CD/DVD drives. Computed from the computer's data when read.
#include "hostsim/Cimv2Detail.h"

#include "hostsim/Computer.h"

#include "platform/wmi/Error.h"

namespace hostsim::cimv2 {

namespace {

// Holds copies, so StorageOf can fill in missing values without changing the computer's own data.
struct Storage {
    std::vector<DiskDrive> Disks;
    std::vector<Volume> Volumes;
};

// The common source for the disk, partition, volume and link rows, which must agree on defaults
// and made-up ids. Nothing is kept between reads, so each made-up value has to follow from the
// data alone; a random one would change with every query.
Storage StorageOf(const ComputerInfo& i) {
    Storage s{i.Disks, i.Volumes};
    // The default disk and volume come as a pair, and only when the computer lists neither. A
    // computer with disks but no volumes keeps exactly that, and its volume list stays empty.
    if (s.Disks.empty() && s.Volumes.empty()) {
        s.Disks.push_back(DiskDrive());
        s.Volumes.push_back(Volume());
    }
    for (DiskDrive& d : s.Disks) {
        // The index is padded to eight digits: disk 3 gets 600224800000003. Disks with different
        // indexes therefore get different serial numbers.
        if (d.SerialNumber.isEmpty())
            d.SerialNumber = QStringLiteral("6002248%1").arg(d.Index, 8, 10, QLatin1Char('0'));
        // The zeros here are fixed text, not padding: disk 3 ends in 0000003, disk 12 in 00000012.
        if (d.PNPDeviceID.isEmpty())
            d.PNPDeviceID = QStringLiteral("SCSI\\DISK&VEN_CONTOSO&PROD_VIRTUAL_DISK\\000000%1").arg(d.Index);
    }
    // Hashes the upper-case drive name, so "c:" and "C:" get the same serial, and writes the low
    // 32 bits as eight upper-case hex digits: 255 would read 000000FF. No seed is passed to qHash,
    // so repeated reads agree.
    for (Volume& v : s.Volumes)
        if (v.VolumeSerialNumber.isEmpty())
            v.VolumeSerialNumber =
                QStringLiteral("%1")
                    .arg(qHash(v.DeviceID.toUpper()) & 0xFFFFFFFFu, 8, 16, QLatin1Char('0'))
                    .toUpper();
    return s;
}

// The one place that spells a partition's id. PartitionRows uses it as the key and
// LogicalDiskToPartitionRows inside its paths, so the links work only while both call this.
QString PartitionId(int disk, int partition) {
    return QStringLiteral("Disk #%1, Partition #%2").arg(disk).arg(partition);
}

}  // namespace

std::vector<wmi::ObjectData> DiskDriveRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    const ComputerInfo i = host->Info();
    std::vector<wmi::ObjectData> rows;
    // Ranging over a member of the temporary is sound, because binding to a data member keeps the
    // whole Storage alive for the loop. An accessor function returning a reference would not do so
    // before C++23.
    for (const DiskDrive& d : StorageOf(i).Disks) {
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        // The geometry the platform reports: 255 heads, 63 sectors per track, 512-byte sectors.
        const quint64 cylinders = d.SizeBytes / (255ull * 63 * 512);
        SetValue(o, "DeviceID", QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(d.Index));
        SetValue(o, "Name", QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(d.Index));
        SetValue(o, "Caption", d.Model);
        SetValue(o, "Description", QStringLiteral("Disk drive"));
        SetValue(o, "Model", d.Model);
        SetValue(o, "Manufacturer", d.Manufacturer);
        SetValue(o, "InterfaceType", d.InterfaceType);
        SetValue(o, "FirmwareRevision", d.FirmwareRevision);
        SetValue(o, "MediaLoaded", true);
        SetValue(o, "MediaType", QStringLiteral("Fixed hard disk media"));
        SetValue(o, "PNPDeviceID", d.PNPDeviceID);
        SetValue(o, "SerialNumber", d.SerialNumber);
        // Follows from the serial number, made up or given, and is masked to 31 bits so that it is
        // never negative.
        SetValue(o, "Signature", static_cast<qint64>(qHash(d.SerialNumber) & 0x7FFFFFFF));
        SetValue(o, "Status", QStringLiteral("OK"));
        SetValue(o, "Index", d.Index);
        // PartitionRows makes its rows from this same number, so the count shown here matches
        // them.
        SetValue(o, "Partitions", d.Partitions);
        SetValue(o, "SCSIBus", d.ScsiBus);
        SetValue(o, "SCSIPort", d.ScsiPort);
        SetValue(o, "SCSITargetId", d.ScsiTargetId);
        SetValue(o, "SCSILogicalUnit", d.ScsiLogicalUnit);
        SetValue(o, "BytesPerSector", 512);
        SetValue(o, "SectorsPerTrack", 63);
        SetValue(o, "TracksPerCylinder", 255);
        SetValue(o, "TotalHeads", 255);
        // Whole cylinders only, 8225280 bytes each, so the geometry falls a little short of the
        // disk. For 10 GiB: 1305 cylinders, 332775 tracks and 20964825 sectors, or 10733990400
        // bytes, while Size below stays the exact 10737418240.
        SetValue(o, "TotalCylinders", static_cast<qint64>(cylinders));
        SetValue(o, "TotalTracks", static_cast<qint64>(cylinders * 255));
        SetValue(o, "TotalSectors", static_cast<qint64>(cylinders * 255 * 63));
        SetValue(o, "Size", static_cast<qint64>(d.SizeBytes));
        SetDeviceKeys(o, QStringLiteral("Win32_DiskDrive"), *host);
        rows.push_back(std::move(o));
    }
    return rows;
}

// The data holds just a number of partitions for each disk, so the rows are made by counting: 2
// gives partitions 0 and 1, and 0 gives none.
std::vector<wmi::ObjectData> PartitionRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    const Storage st = StorageOf(host->Info());
    std::vector<wmi::ObjectData> rows;
    for (const DiskDrive& d : st.Disks) {
        for (int p = 0; p < d.Partitions; ++p) {
            wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
            SetValue(o, "DeviceID", PartitionId(d.Index, p));
            SetValue(o, "Name", PartitionId(d.Index, p));
            SetValue(o, "Caption", PartitionId(d.Index, p));
            SetValue(o, "DiskIndex", d.Index);
            SetValue(o, "Index", p);
            SetValue(o, "Type", QStringLiteral("GPT: Basic Data"));
            SetDeviceKeys(o, QStringLiteral("Win32_DiskPartition"), *host);
            rows.push_back(std::move(o));
        }
    }
    return rows;
}

std::vector<wmi::ObjectData> LogicalDiskRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    const Storage st = StorageOf(host->Info());
    std::vector<wmi::ObjectData> rows;
    for (const Volume& v : st.Volumes) {
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        // 3 is the platform's drive type for a local fixed disk. Any other type is described as
        // removable, gets media type 0 instead of 12, and shows no quotas or compression.
        const bool fixed = v.DriveType == 3;
        SetValue(o, "DeviceID", v.DeviceID);
        SetValue(o, "Name", v.DeviceID);
        SetValue(o, "Caption", v.DeviceID);
        SetValue(o, "Description",
                 fixed ? QStringLiteral("Local Fixed Disk") : QStringLiteral("Removable Disk"));
        SetValue(o, "DriveType", v.DriveType);
        SetValue(o, "MediaType", fixed ? 12 : 0);
        SetValue(o, "FileSystem", v.FileSystem);
        SetValue(o, "VolumeName", v.VolumeName);
        // A serial of "-" marks a volume that shows none. An empty one cannot say that, since
        // StorageOf has already replaced it with a derived number.
        if (v.VolumeSerialNumber != QLatin1String("-"))
            SetValue(o, "VolumeSerialNumber", v.VolumeSerialNumber);
        SetValue(o, "Size", static_cast<qint64>(v.SizeBytes));
        SetValue(o, "FreeSpace", static_cast<qint64>(v.FreeBytes));
        SetValue(o, "Compressed", false);
        SetValue(o, "SupportsDiskQuotas", fixed);
        SetValue(o, "SupportsFileBasedCompression", fixed);
        SetDeviceKeys(o, QStringLiteral("Win32_LogicalDisk"), *host);
        rows.push_back(std::move(o));
    }
    return rows;
}

// Joins each volume to its partition by object paths made from the volume's own indexes. They are
// not checked against the disks, so the data must name a partition that PartitionRows yields, or
// the path leads to no instance.
std::vector<wmi::ObjectData> LogicalDiskToPartitionRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    const Storage st = StorageOf(host->Info());
    // For a computer whose path name is HOST1 this is \\HOST1\root\cimv2: and the class and key
    // follow it.
    const QString prefix = QStringLiteral("\\\\") + host->PathName() + QStringLiteral("\\root\\cimv2:");
    std::vector<wmi::ObjectData> rows;
    for (const Volume& v : st.Volumes) {
        // A negative disk index means that the volume lies on no listed disk: it still has its
        // LogicalDiskRows row, but no link.
        if (v.DiskIndex < 0) continue;
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        SetValue(o, "Antecedent",
                 prefix + QStringLiteral("Win32_DiskPartition.DeviceID=\"") +
                     PartitionId(v.DiskIndex, v.PartitionIndex) + u'"');
        SetValue(o, "Dependent",
                 prefix + QStringLiteral("Win32_LogicalDisk.DeviceID=\"") + v.DeviceID + u'"');
        SetValue(o, "StartingAddress", static_cast<qint64>(1ull << 20));
        // The last byte, counted in: a 1 GiB volume runs from 1048576 to 1074790399, so end -
        // start + 1 is the volume's size again.
        SetValue(o, "EndingAddress", static_cast<qint64>(v.SizeBytes + (1ull << 20) - 1));
        rows.push_back(std::move(o));
    }
    return rows;
}

// Reads the drives straight from the computer's data, without the defaults of StorageOf: no drives
// listed means no rows.
std::vector<wmi::ObjectData> CdromRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    const ComputerInfo i = host->Info();
    std::vector<wmi::ObjectData> rows;
    int n = 0;
    for (const CdromDrive& c : i.CdromDrives) {
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        const QString id = c.DeviceID.isEmpty()
                               ? QStringLiteral("SCSI\\CDROM&VEN_MSFT&PROD_VIRTUAL_DVD-ROM\\000000%1").arg(n)
                               : c.DeviceID;
        SetValue(o, "DeviceID", id);
        SetValue(o, "PNPDeviceID", id);
        SetValue(o, "Drive", c.Drive);
        SetValue(o, "Id", c.Drive);
        SetValue(o, "Name", c.Name);
        SetValue(o, "Caption", c.Name);
        SetValue(o, "Description", QStringLiteral("CD-ROM Drive"));
        SetValue(o, "MediaType", QStringLiteral("DVD-ROM"));
        SetValue(o, "MediaLoaded", c.MediaLoaded);
        // Without a disc the property stays unset, even if the data holds a volume name.
        if (c.MediaLoaded) SetValue(o, "VolumeName", c.VolumeName);
        SetValue(o, "Status", QStringLiteral("OK"));
        SetDeviceKeys(o, QStringLiteral("Win32_CDROMDrive"), *host);
        rows.push_back(std::move(o));
        // Counts the drives with an id of their own too, so a made-up id tells the drive's
        // position: the second drive ends in 0000001 whether or not the first needed one.
        ++n;
    }
    return rows;
}

}  // namespace hostsim::cimv2
