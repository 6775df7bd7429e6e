// A host's disk drives, volumes and their links, CD/DVD drives, logical processors and files, read
// from simulated hosts.
#include "EngineTest.h"

#include "hostsim/Computer.h"
#include "hostsim/Repository.h"

using namespace enginetest;

namespace {

// The 64-bit type matters: 10 * GiB doesn't fit in 32 bits.
constexpr quint64 GiB = 1ull << 30;

// Half of the volume is free, and its name comes from the drive letter, so C: becomes C-data. A
// disk index of -1 gives a volume that lies on no disk and so gets no link.
hostsim::Volume Volume(const QString& drive, quint64 size, int disk, int partition,
                       const QString& serial = {}) {
    hostsim::Volume v;
    v.DeviceID = drive;
    v.VolumeName = drive.left(1) + QStringLiteral("-data");
    v.SizeBytes = size;
    v.FreeBytes = size / 2;
    v.DiskIndex = disk;
    v.PartitionIndex = partition;
    v.VolumeSerialNumber = serial;
    return v;
}

// Only index and model are set. The other fields keep the simulator's defaults, and the size of
// 500, the SCSI interface and the 512-byte sectors checked below come from those.
hostsim::DiskDrive Disk(int index, const QString& model) {
    hostsim::DiskDrive d;
    d.Index = index;
    d.Model = model;
    return d;
}

}  // namespace

// Fixture with two disks, three volumes and one connected host. The tests change the simulated
// computer through Pc, have the manager read it again and then look at the lists kept in Host.
// Changes on Pc show there only after such a read.
class HostInventory : public EngineTest {
protected:
    void SetUp() override {
        // An override replaces the base SetUp, so it has to be called here, before the host is
        // added.
        EngineTest::SetUp();
        Pc = AddHost("HV1", "10.0.14393");
        Pc->UpdateInfo([](hostsim::ComputerInfo& i) {
            i.Disks = {Disk(0, "System Disk"), Disk(1, "Data Disk")};
            // The product is formed before the division, so D: has exactly 1.75 GiB. Z: has disk
            // index -1 and stays without a physical disk.
            i.Volumes = {Volume("C:", 3 * GiB, 0, 1), Volume("D:", 7 * GiB / 4, 1, 0),
                         Volume("Z:", 10 * GiB, -1, 0)};
            i.Processors = 2;
            i.CoresPerProcessor = 4;
            i.ThreadsPerCore = 2;
        });
        Host = Connected("HV1");
    }
    // Takes the model lock just for the lookup. The shared pointer keeps the item alive after the
    // lock is released, even if a later read drops it from the list. Tests that hold the lock
    // themselves ask the collection directly.
    std::shared_ptr<TServerLogicalDisksItem> VolumeOn(const QString& drive) {
        std::scoped_lock lock(Kessavar().ModelLock);
        return Host->ServerLogicalDisksCollection.ItemByDeviceID(drive);
    }
    std::shared_ptr<hostsim::Computer> Pc;
    std::shared_ptr<THyperVServerItem> Host;
};

TEST_F(HostInventory, DisksVolumesAndTheirLinks) {
    Kessavar().GetServerDisks(Host, false);
    // The lock is taken only after GetServerDisks has returned, and is then held while the lists
    // are read.
    std::scoped_lock lock(Kessavar().ModelLock);
    ASSERT_EQ(Host->ServerPhysicalDisksCollection.Count(), 2);
    ASSERT_EQ(Host->ServerLogicalDisksCollection.Count(), 3);
    auto c = Host->ServerLogicalDisksCollection.ItemByDeviceID("C:");
    auto d = Host->ServerLogicalDisksCollection.ItemByDeviceID("D:");
    ASSERT_TRUE(c && d);
    EXPECT_EQ(c->Size, 3.0);  // GiB, not rounded
    EXPECT_EQ(d->Size, 1.75);
    EXPECT_EQ(c->FreeSpace, 1.5);
    EXPECT_EQ(c->VolumeName, "C-data");
    EXPECT_EQ(c->FileSystem, "NTFS");
    EXPECT_EQ(c->DriveType, 3);
    EXPECT_EQ(c->DiskIndex, 0);
    EXPECT_EQ(c->PartitionIndex, 1);
    // A volume refers to its disk weakly and doesn't keep it alive, so the link must be locked
    // before use. The assertion stops the test before the next line would dereference a null
    // pointer.
    ASSERT_TRUE(c->PhysicalDisk.lock());
    EXPECT_EQ(c->PhysicalDisk.lock()->Model, "System Disk");
    EXPECT_EQ(d->PhysicalDisk.lock()->Model, "Data Disk");
    EXPECT_EQ(d->PhysicalDiskPNPDeviceID, d->PhysicalDisk.lock()->PNPDeviceID);
    EXPECT_TRUE(Host->ServerLogicalDisksCollection.ItemByDeviceID("Z:")->PhysicalDisk.expired());
    auto system = Host->ServerPhysicalDisksCollection.ItemByDiskIndex(0);
    EXPECT_EQ(system->Size, 500.0);
    EXPECT_EQ(system->InterfaceType, "SCSI");
    EXPECT_EQ(system->MediaLoaded, "True");
    EXPECT_EQ(system->BytesPerSector, 512.0);
    EXPECT_EQ(system->DeviceID, "\\\\.\\PHYSICALDRIVE0");
}

TEST_F(HostInventory, AnErrorPartWayThroughTheLinksKeepsTheLinksReadBeforeIt) {
    // The provider gives a second link without its volume: reading it fails.
    Pc->FindNamespace("root\\CIMV2")->ExtendClass("Win32_LogicalDiskToPartition", [](hostsim::ClassDef& cls) {
        // Wraps the class's earlier source, which is captured before it is replaced. The second
        // row is the link of D:, and it loses the property that names its volume, while the first
        // row, for C:, stays whole.
        cls.Source = [source = cls.Source](const hostsim::InstanceRequest& r) {
            auto rows = source(r);
            if (rows.size() >= 2)
                std::erase_if(rows[1].Properties,
                              [](const wmi::PropertyData& p) { return p.Name == "Dependent"; });
            return rows;
        };
    });
    Kessavar().GetServerDisks(Host, false);
    std::scoped_lock lock(Kessavar().ModelLock);
    auto c = Host->ServerLogicalDisksCollection.ItemByDeviceID("C:");
    auto d = Host->ServerLogicalDisksCollection.ItemByDeviceID("D:");
    ASSERT_TRUE(c && d);
    EXPECT_EQ(c->DiskIndex, 0);
    EXPECT_EQ(c->PartitionIndex, 1);
    ASSERT_TRUE(c->PhysicalDisk.lock());
    EXPECT_EQ(c->PhysicalDisk.lock()->Model, "System Disk");
    // Reading stops at the broken link, so D: has no disk although both the volume and the disk
    // are in the lists.
    EXPECT_TRUE(d->PhysicalDisk.expired());
    EXPECT_EQ(Host->ServerLogicalDisksCollection.Count(), 3);  // the volumes were read before
}

TEST_F(HostInventory, AVolumeGoneFromTheHostLeavesTheListButItsDiskStays) {
    Kessavar().GetServerDisks(Host, false);
    Pc->UpdateInfo([](hostsim::ComputerInfo& i) {
        // D: is the second volume and the data disk the last disk, so both vanish from the host
        // together. The next read removes the volume from its list, but the disk's entry remains.
        i.Volumes.erase(i.Volumes.begin() + 1);
        i.Disks.pop_back();
    });
    Kessavar().GetServerDisks(Host, false);
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_FALSE(Host->ServerLogicalDisksCollection.ItemByDeviceID("D:"));
    EXPECT_EQ(Host->ServerLogicalDisksCollection.Count(), 2);
    EXPECT_EQ(Host->ServerPhysicalDisksCollection.Count(), 2);
}

TEST_F(HostInventory, VolumesOnlyKeepTheDisksAsTheyWereAndStillLinkThem) {
    Kessavar().GetServerDisks(Host, false);
    Pc->UpdateInfo([](hostsim::ComputerInfo& i) {
        i.Disks[0].Model = "Renamed";
        i.Volumes[0].SizeBytes = 4 * GiB;
    });
    // With true only the volumes are read again: the new size arrives, the new model name doesn't.
    // The volume is still linked to the disk item from the first read.
    Kessavar().GetServerDisks(Host, true);
    EXPECT_EQ(VolumeOn("C:")->Size, 4.0);
    EXPECT_EQ(VolumeOn("C:")->PhysicalDisk.lock()->Model, "System Disk");
}

TEST_F(HostInventory, VolumesWithoutASerialNumberShareOneItem) {
    Pc->UpdateInfo([](hostsim::ComputerInfo& i) {
        // Both volumes have the serial number "-", which is stored as NULL. Items are matched by
        // serial number, so F: is written over the item made for E:, and a single entry with the
        // later drive letter is left.
        i.Volumes = {Volume("E:", GiB, 0, 1, "-"), Volume("F:", 2 * GiB, 1, 0, "-")};
    });
    Kessavar().GetServerDisks(Host, false);
    std::scoped_lock lock(Kessavar().ModelLock);
    ASSERT_EQ(Host->ServerLogicalDisksCollection.Count(), 1);
    EXPECT_EQ(Host->ServerLogicalDisksCollection.Items(0)->DeviceID, "F:");
    EXPECT_EQ(Host->ServerLogicalDisksCollection.Items(0)->VolumeSerialNumber, "NULL");
}

TEST_F(HostInventory, AFailedVolumeQueryEmptiesTheVolumes) {
    // The first read fills the list with three volumes, so the zero below shows that the failure
    // emptied it. The disks have a query of their own and keep their two entries.
    Kessavar().GetServerDisks(Host, false);
    Pc->GetFaults().SetError({"Win32_LogicalDisk", ""}, wmi::codes::Failed);
    Kessavar().GetServerDisks(Host, false);
    std::scoped_lock lock(Kessavar().ModelLock);
    EXPECT_EQ(Host->ServerLogicalDisksCollection.Count(), 0);
    EXPECT_EQ(Host->ServerPhysicalDisksCollection.Count(), 2);
}

TEST_F(HostInventory, ProcessorsDvdDrivesAndFiles) {
    Pc->UpdateInfo([](hostsim::ComputerInfo& i) {
        hostsim::CdromDrive a, b, c;
        // The first and the third drive share the letter D:. The list is keyed by letter, so the
        // third replaces the value of the first in its place and the order stays D:, E:.
        a.Drive = "D:";
        a.DeviceID = "IDE\\CDROM\\1";
        b.Drive = "E:";
        b.DeviceID = "IDE\\CDROM\\2";
        c.Drive = "D:";
        c.DeviceID = "IDE\\CDROM\\3";
        i.CdromDrives = {a, b, c};
    });
    Pc->Files().AddFile("C:\\VMs\\a \"b\"\\disk1.vhdx", GiB);
    auto& m = Kessavar();
    // 2 processors with 4 cores of 2 threads each make 16.
    EXPECT_EQ(m.GetNrOfHostLogicalProcessors(Host), 16);

    rtl::TStringList dvd;
    // An entry from before the call must be gone afterwards, as the list is cleared and not added
    // to.
    dvd.Add("stale=1");
    m.EnumeratePhysicalDVD(Host, dvd);
    EXPECT_EQ(dvd.ToStringList(), QStringList({"D:=IDE\\CDROM\\3", "E:=IDE\\CDROM\\2"}));

    EXPECT_TRUE(m.FileExistsInt(Host, "C:\\VMs\\a \"b\"\\disk1.vhdx"));
    EXPECT_FALSE(m.FileExistsInt(Host, "C:\\VMs\\a \"b\""));  // a folder is no file
    EXPECT_FALSE(m.FileExistsInt(Host, "C:\\VMs\\missing.vhdx"));
    const auto queries = World->GetRecorder().Queries();
    // A backslash is an escape character in WQL, so each one in the path is doubled in the query;
    // the C++ literal doubles them once more.
    EXPECT_EQ(queries.back().Text,
              "SELECT Name FROM CIM_DataFile WHERE Name  = \"C:\\\\VMs\\\\missing.vhdx\"");
}

TEST_F(HostInventory, AHostThatIsNotConnectedIsLeftAlone) {
    Kessavar().GetServerDisks(Host, false);
    // Only the status is changed, and the simulated computer can still be reached. So it is the
    // check of the status that holds the calls back, as the empty recorder shows.
    Host->Status = ssOffline;
    Pc->UpdateInfo([](hostsim::ComputerInfo& i) { i.Volumes.clear(); });
    World->GetRecorder().Clear();
    auto& m = Kessavar();
    m.GetServerDisks(Host, false);
    rtl::TStringList dvd;
    dvd.Add("kept=1");
    m.EnumeratePhysicalDVD(Host, dvd);
    EXPECT_EQ(m.GetNrOfHostLogicalProcessors(Host), 0);
    EXPECT_FALSE(m.FileExistsInt(Host, "C:\\pagefile.sys"));
    // Unlike on a connected host, the caller's list isn't even cleared. In the same way the three
    // volumes stay, although the host now has none.
    EXPECT_EQ(dvd.Count(), 1);
    EXPECT_TRUE(World->GetRecorder().All().empty());
    std::scoped_lock lock(m.ModelLock);
    EXPECT_EQ(Host->ServerLogicalDisksCollection.Count(), 3);
}
