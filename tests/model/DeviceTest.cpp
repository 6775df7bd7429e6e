// The device tree lookups, the start-index protocol, the snapshot tree and the host disk lookups.
#include "model/THyperVDeviceItem.h"
#include "model/TServerDisks.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <ostream>

// Checks how device, snapshot and host-disk items are found in their collections, using
// hand-filled items and no provider. Tests fill a collection through Add, set the text fields a
// provider would supply, then compare what a lookup returns by pointer or by id. Several lookups
// take a start index by reference and move it to the match, so a caller steps past the match and
// calls again until it gets null. The device tests share one seven-item tree whose order of
// creation fixes the positions they use. PrintTo sits outside the anonymous namespace so that
// GoogleTest finds it beside QString and prints readable text in failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The value starts after the equals sign, each run of backslashes shrinks to one, and the last
// character goes, which is normally the closing quote. The opening quote stays, so k="v" gives "v
// with a quote only in front. Without an equals sign, or with nothing after it, the result is
// empty.
TEST(StrippedParent, ReducesBackslashRunsAndDropsTheLastCharacter) {
    // The raw literals hold their backslashes as written: the four between AB and CD are four real
    // characters, and one is expected back.
    const std::pair<const char*, const char*> rows[] = {
        {R"(\\HV1\root\virtualization\v2:Msvm_ResourceAllocationSettingData.InstanceID="Microsoft:AB\\\\CD\\\\EF")",
         R"("Microsoft:AB\CD\EF)"},
        {R"(x="a\\\\b")", R"("a\b)"},
        {"no equals sign", ""},
        {"ends with=", ""},
        {"k=\"v\"", "\"v"},
    };
    for (const auto& [parent, stripped] : rows) {
        THyperVDeviceItem d;
        d.Parent = QString::fromLatin1(parent);
        EXPECT_EQ(d.ParentAsStrippedString(), QString::fromLatin1(stripped)) << parent;
    }
}

// The older generation takes the switch name from Connection, the newer one from HostResource.
// Each item carries WRONG in the field it must not read, so a mix-up shows as a wrong name and not
// as an empty one.
TEST(SwitchNames, EachGenerationReadsItsOwnField) {
    THyperVDeviceItem v1;
    v1.wmiVersion = wmi2008R2sp1;
    v1.Connection =
        R"(\\HV1\root\virtualization:Msvm_SwitchPort.CreationClassName="Msvm_SwitchPort",Name="PORT-1",SystemCreationClassName="Msvm_VirtualSwitch",SystemName="SW-1")";
    v1.HostResource = R"(Msvm_VirtualEthernetSwitch.CreationClassName="x",Name="WRONG")";
    EXPECT_EQ(v1.ConnectionAsSwitchName(), "SW-1");
    EXPECT_EQ(v1.ConnectionAsSwitchPortName(), "PORT-1");
    v1.Connection = R"(Msvm_SwitchPort.Name="PORT-1")";
    EXPECT_EQ(v1.ConnectionAsSwitchName(), "");  // no ",SystemName=" marker

    THyperVDeviceItem v2;
    v2.wmiVersion = wmi2012R2;
    v2.Connection = R"(x,SystemName="WRONG")";
    v2.HostResource =
        R"(\\HV1\root\virtualization\v2:Msvm_VirtualEthernetSwitch.CreationClassName="Msvm_VirtualEthernetSwitch",Name="SW-2")";
    EXPECT_EQ(v2.ConnectionAsSwitchName(), "SW-2");
}

// A machine's hardware tree: an IDE controller with a drive and its disk, a SCSI controller with
// two drives, a network adapter.
class DeviceTree : public testing::Test {
protected:
    // The order of these calls is part of the fixture: ide0 is item 0, drive0 1, disk0 2, scsi0 3,
    // dvd0 4, drive1 5 and nic0 6. Tests refer to items 5 and 6 by number, so new devices belong
    // at the end, and even those change what LastAdded points to.
    void SetUp() override {
        Ide = Add("Microsoft:Hyper-V:Emulated IDE Controller", "IDE Controller 0", "ide0", "");
        Drive = Add("Microsoft:Hyper-V:Synthetic Disk Drive", "Hard Drive", "drive0", PathOf("ide0"));
        Disk = Add("Microsoft:Hyper-V:Virtual Hard Disk", "Hard Disk Image", "disk0", PathOf("drive0"));
        Scsi = Add("Microsoft:Hyper-V:Synthetic SCSI Controller", "SCSI Controller", "scsi0", "");
        Add("Microsoft:Hyper-V:Synthetic DVD Drive", "DVD Drive", "dvd0", PathOf("scsi0"));
        Add("Microsoft:Hyper-V:Synthetic Disk Drive", "Hard Drive", "drive1", PathOf("scsi0"));
        Add("Microsoft:Hyper-V:Synthetic Ethernet Port", "Network Adapter", "nic0", "");
    }
    static QString PathOf(const QString& id) {
        // The path form a provider writes: backslashes doubled inside the quoted key.
        return QStringLiteral(
                   R"(\\HV1\root\virtualization\v2:Msvm_ResourceAllocationSettingData.InstanceID="Microsoft:VM1\\%1")")
            .arg(id);
    }
    // InstanceID holds one backslash before the id while Path and Parent hold two, so matching a
    // child to its parent has to bridge the two spellings. An empty parent makes the device a
    // root.
    std::shared_ptr<THyperVDeviceItem> Add(const QString& subType, const QString& name, const QString& id,
                                           const QString& parent) {
        auto d = Devices.Add(wmi2016);
        d->ResourceSubType = subType;
        d->ElementName = name;
        d->InstanceID = QStringLiteral("Microsoft:VM1\\") + id;
        d->Path = PathOf(id);
        d->Parent = parent;
        return d;
    }
    // Runs a lookup through a whole collection and returns the short ids it found, in order. The
    // step must move i to its match: after ide0 at 0 the search resumes at 1, finds scsi0 at 3 and
    // resumes at 4. If i stayed at 1, the next search from 2 would report scsi0 again.
    QStringList Walk(const std::function<std::shared_ptr<THyperVDeviceItem>(int&)>& step) {
        QStringList ids;
        int i = 0;
        while (auto d = step(i)) {
            // Keeps what follows the first backslash, so Microsoft:VM1\ide0 becomes ide0.
            ids << d->InstanceID.mid(d->InstanceID.indexOf(u'\\') + 1);
            ++i;
        }
        return ids;
    }
    THyperVDeviceCollection Devices;
    std::shared_ptr<THyperVDeviceItem> Ide, Drive, Disk, Scsi;
};

// Sub types match on a part of their text, and an empty filter in GetChild accepts every child.
// "Disk Drive" leaves out dvd0, whose sub type ends in "DVD Drive".
TEST_F(DeviceTree, StartIndexWalksVisitEachMatchOnce) {
    EXPECT_EQ(Walk([&](int& i) { return Devices.ItemByResourceSubType("Controller", i); }),
              QStringList({"ide0", "scsi0"}));
    EXPECT_EQ(Walk([&](int& i) { return Devices.GetChild(Scsi.get(), i, ""); }),
              QStringList({"dvd0", "drive1"}));
    EXPECT_EQ(Walk([&](int& i) { return Devices.GetChild(Scsi.get(), i, "Disk Drive"); }),
              QStringList({"drive1"}));
    // "Drive" also occurs in the sub types of dvd0 and drive1, and only the parent path keeps them
    // out.
    EXPECT_EQ(Walk([&](int& i) { return Devices.ItemByResourceSubTypeAndparent("Drive", Ide->Path, i); }),
              QStringList({"drive0"}));
    EXPECT_EQ(Walk([&](int& i) { return Devices.ItemByResourceSubTypeAndparent("Virtual", Drive->Path, i); }),
              QStringList({"disk0"}));
}

TEST_F(DeviceTree, AStartIndexBeyondTheEndFindsNothingAndStays) {
    int i = 50;
    EXPECT_EQ(Devices.ItemByResourceSubType("Controller", i), nullptr);
    EXPECT_EQ(i, 50);
}

TEST_F(DeviceTree, ParentsAndRanks) {
    EXPECT_EQ(Devices.GetParent(Disk.get()), Drive);
    EXPECT_EQ(Devices.GetParent(Drive.get()), Ide);
    EXPECT_EQ(Devices.GetParent(Ide.get()), nullptr);
    // The rank counts from zero among items of the same sub type: drive0 has rank 0 and drive1, at
    // position 5, has rank 1.
    EXPECT_EQ(Devices.ItemIndexByResourceSubType(Devices.Items(5).get()), 1);  // the second disk drive
    // The argument has a single backslash where the stored Parent has two, and it is only a part
    // of that path; the lookup with false still finds the disk.
    EXPECT_EQ(Devices.ItemByParent("Microsoft:VM1\\drive0", false), Disk);
    EXPECT_EQ(Devices.ItemByInstanceIDAndParent("disk0", "drive0", false), Disk);
}

// With true, the whole text must match in exact case; with false, the tail of an instance id is
// enough. The lookup by name and sub type ignores case and accepts part of the sub type.
TEST_F(DeviceTree, NameLookupsFollowTheirCaseRules) {
    EXPECT_EQ(Devices.ItemByElementName("network adapter", true), nullptr);
    EXPECT_EQ(Devices.ItemByElementName("Network Adapter", true), Devices.Items(6));
    EXPECT_EQ(Devices.ItemByElementNameAndResSubType("network adapter", "ethernet port"), Devices.Items(6));
    EXPECT_EQ(Devices.ItemByInstanceID("Microsoft:VM1\\disk0", true), Disk);
    EXPECT_EQ(Devices.ItemByInstanceID("disk0", false), Disk);
    EXPECT_EQ(Devices.ItemByInstanceID("disk0", true), nullptr);
    EXPECT_EQ(Devices.LastAdded, Devices.Items(6));
    // Item 6 is the adapter, the last one added. Removing it leaves LastAdded null; it does not
    // fall back to drive1.
    Devices.Delete(6);
    EXPECT_EQ(Devices.LastAdded, nullptr);
}

TEST(SnapshotTree, RootsAndChildrenByParent) {
    TVirtualSystemSettingDataCollection s;
    auto add = [&](const char* id, const char* parent, int type) {
        auto item = s.Add(wmi2016);
        item->InstanceID = QString::fromLatin1(id);
        item->Parent = QString::fromLatin1(parent);
        item->SettingType = type;
    };
    // A root is marked by the text NULL, not by an empty parent. The others name their parent
    // inside a quoted path, while ItemByParent is given the bare id.
    add("Microsoft:S1", "NULL", 5);
    add("Microsoft:S2", R"(Msvm_VirtualSystemSettingData.InstanceID="Microsoft:S1")", 5);
    add("Microsoft:VM", R"(Msvm_VirtualSystemSettingData.InstanceID="Microsoft:S2")", 3);
    add("Microsoft:S9", R"(Msvm_VirtualSystemSettingData.InstanceID="Microsoft:GONE")", 5);

    // The tree drawn from the root never reaches the orphan.
    QStringList drawn;
    // Each level has its own i, so the nested walk does not disturb the position of the level
    // above. The function captures itself by reference and must therefore outlive every call. A
    // parent is listed before its children: S1, S2, then VM.
    std::function<void(const QString&)> children = [&](const QString& id) {
        int i = 0;
        while (auto c = s.ItemByParent(id, i)) {
            drawn << c->InstanceID;
            children(c->InstanceID);
            ++i;
        }
    };
    int i = 0;
    auto root = s.ItemByParent("NULL", i);
    ASSERT_NE(root, nullptr);
    drawn << root->InstanceID;
    children(root->InstanceID);
    EXPECT_EQ(drawn, QStringList({"Microsoft:S1", "Microsoft:S2", "Microsoft:VM"}));
    int from = 0;
    EXPECT_EQ(s.ItemByInstanceID("microsoft:s1", from), nullptr);  // exact comparison
}

TEST(HostDisks, LookupsCompareExactly) {
    TServerPhysicalDisksCollection drives;
    auto d0 = drives.Add();
    d0->DIndex = 0;
    d0->PNPDeviceID = "SCSI\\DISK&VEN_0";
    drives.Add()->DIndex = 1;
    EXPECT_EQ(drives.ItemByDiskIndex(0), d0);
    EXPECT_EQ(drives.ItemByPNPDeviceID("scsi\\disk&ven_0"), nullptr);
    TServerLogicalDisksCollection volumes;
    auto c = volumes.Add();
    c->DeviceID = "C:";
    // The volume refers to its drive through a pointer that must be locked before use, so the link
    // alone does not keep the drive alive; the collection and d0 do that here.
    c->PhysicalDisk = d0;
    EXPECT_EQ(volumes.ItemByDeviceID("C:"), c);
    EXPECT_EQ(volumes.ItemByDeviceID("c:"), nullptr);
    EXPECT_EQ(c->PhysicalDisk.lock(), d0);
}

}  // namespace
