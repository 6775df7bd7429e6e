// The image management service on both generations: what it tells of fixed, dynamic and
// differencing disk files, its codes for a missing file and a file that is no disk, and merges
// inside and outside a disk's parent chain.
#include "tests/hostsim/virt/VirtTest.h"

#include "platform/wmi/CimXml.h"

namespace {

using namespace virttest;
using hostsim::virt::VirtualDisk;

// Name ends up in the test names, Os sets the host's version, and Gen selects the service as well
// as the method and property names used below.
struct ImageCase {
    const char* Name;
    const char* Os;
    int Gen;
};
// GoogleTest finds this by its name and the argument's type and uses it in messages. Without it a
// case would be printed as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.Name;
}

class VirtImages : public VirtTest, public testing::WithParamInterface<ImageCase> {
protected:
    // base (fixed) ← mid ← top, a dynamic disk attached to web, and a text file.
    void SetUp() override {
        VirtTest::SetUp();
        const ImageCase& c = GetParam();
        // The first generation works with .vhd files, the second with .vhdx. The names below are
        // all built from this one extension.
        const QString ext = c.Gen == 1 ? ".vhd" : ".vhdx";
        Base = "C:\\VMs\\base" + ext;
        // mid(1) drops the dot so that an a can go in front: .vhd gives mid.avhd and .vhdx gives
        // mid.avhdx, the extensions of differencing disks.
        Mid = "C:\\VMs\\mid.a" + ext.mid(1);
        Top = "C:\\VMs\\top.a" + ext.mid(1);
        Attached = "C:\\VMs\\web" + ext;
        hostsim::virt::HostSpec spec;
        const auto vhd = [](const QString& path, quint16 type, quint64 size, const QString& parent) {
            VirtualDisk d;
            d.Path = path;
            d.Type = type;
            d.MaxInternalSize = size;
            d.ParentPath = parent;
            return d;
        };
        // Each differencing disk names its parent by path. Their size is given as 0, so a size
        // reported for them has to come from the base at the end of the chain.
        spec.VirtualDisks = {vhd(Base, VirtualDisk::Fixed, 1ull << 30, {}),
                             vhd(Mid, VirtualDisk::Differencing, 0, Base),
                             vhd(Top, VirtualDisk::Differencing, 0, Mid)};
        MachineSpec m;
        m.Name = QStringLiteral("web");
        hostsim::virt::Disk disk;
        // This disk is not listed in VirtualDisks. It is known through the machine alone, and the
        // tests expect it to be reported as dynamic.
        disk.Path = Attached;
        disk.SizeBytes = 20ull << 30;
        m.Config.Disks.push_back(disk);
        m.State = MachineState::Running;
        spec.Machines.push_back(m);
        Host = AddHost("HV1", c.Os, spec);
        // Gives the tests a file that exists but is no disk, which gets another code than a
        // missing file.
        Host->Files().AddFile("C:\\VMs\\notes.txt", 100);
        S = Virt("HV1", c.Gen);
    }
    // Takes the service's path from a query, as the method is called on an instance and not on the
    // class.
    wmi::Object Call(const QString& method, const std::vector<std::pair<QString, QString>>& args) {
        auto in = InParams(S, "Msvm_ImageManagementService", method);
        for (const auto& [name, value] : args) in.SetValue(name, value);
        const QString service = S.ExecQuery("SELECT * FROM Msvm_ImageManagementService")[0].Path_().Path();
        return S.ExecMethod(service, method, in);
    }
    // The disk's information as the embedded instance holds it.
    std::shared_ptr<wmi::ObjectData> Info(const QString& path, int* code = nullptr) {
        // The generations offer the same information under different method and result names, so
        // both have to be switched together.
        const bool v1 = GetParam().Gen == 1;
        const wmi::Object out =
            Call(v1 ? "GetVirtualHardDiskInfo" : "GetVirtualHardDiskSettingData", {{"Path", path}});
        if (code) *code = out.Value("ReturnValue").ToInt();
        const wmi::Variant text = out.Value(v1 ? "Info" : "SettingData");
        // On failure there is no text to parse and the result is null. The code was stored before
        // this line, so a caller can still read why.
        return text.IsEmptyOrNull() ? nullptr : wmi::cimxml::ParseInstance(text.ToString());
    }
    int Merge(const QString& source, const QString& destination) {
        return Call("MergeVirtualHardDisk", {{"SourcePath", source}, {"DestinationPath", destination}})
            .Value("ReturnValue")
            .ToInt();
    }
    // Gives every property as text, so numbers and booleans are compared as strings. The object
    // must not be null.
    static QString Prop(const std::shared_ptr<wmi::ObjectData>& o, const char* name) {
        return hostsim::GetValue(*o, QLatin1String(name)).ToString();
    }

    std::shared_ptr<hostsim::Computer> Host;
    wmi::Services S;
    QString Base, Mid, Top, Attached;
};

// The expected types are 2 for fixed, 3 for dynamic and 4 for differencing.
TEST_P(VirtImages, TellsTheTypeSizeAndParentOfEachDisk) {
    const bool v1 = GetParam().Gen == 1;
    const auto base = Info(Base);
    ASSERT_TRUE(base);
    EXPECT_EQ(Prop(base, "Type"), "2");
    EXPECT_EQ(Prop(base, "MaxInternalSize"), QString::number(1ull << 30));
    EXPECT_EQ(Prop(base, "ParentPath"), "");
    const auto top = Info(Top);
    EXPECT_EQ(Prop(top, "Type"), "4");
    EXPECT_EQ(Prop(top, "ParentPath"), Mid);
    EXPECT_EQ(Prop(top, "MaxInternalSize"), QString::number(1ull << 30));  // the chain's
    const auto attached = Info(Attached);
    EXPECT_EQ(Prop(attached, "Type"), "3");
    EXPECT_EQ(Prop(attached, "MaxInternalSize"), QString::number(20ull << 30));
    if (v1) {
        // A fixed VHD file is its data followed by a 512-byte footer: 1,073,741,824 + 512 =
        // 1,073,742,336 bytes.
        EXPECT_EQ(Prop(base, "FileSize"), QString::number((1ull << 30) + 512));
        EXPECT_EQ(Prop(attached, "InUse"), "True");
        EXPECT_EQ(Prop(base, "InUse"), "False");
    } else {
        EXPECT_EQ(Prop(top, "Format"), "3");
        EXPECT_EQ(Prop(top, "Path"), Top);
    }
    int code = 0;
    EXPECT_FALSE(Info("C:\\VMs\\missing.vhd", &code));
    EXPECT_EQ(code, 32779);
    EXPECT_FALSE(Info("C:\\VMs\\notes.txt", &code));
    EXPECT_EQ(code, 32768);
}

// The refusals come first because they must leave the chain as it was for the merge of mid into
// base. That merge changes the chain, and the checks after it rely on the change.
TEST_P(VirtImages, MergesIntoADiskOfTheParentChainOnly) {
    EXPECT_EQ(Merge(Top, "C:\\VMs\\missing.vhd"), 32779);
    EXPECT_EQ(Merge(Mid, Top), 32773);       // a child is no destination
    EXPECT_EQ(Merge(Top, Attached), 32773);  // nor another chain
    EXPECT_EQ(Merge(Top, Top), 32773);
    ASSERT_EQ(Merge(Mid, Base), 4096);
    // mid is merged away: its file stays but is no disk; top now hangs on base.
    int code = 0;
    EXPECT_FALSE(Info(Mid, &code));
    EXPECT_EQ(code, 32768);
    EXPECT_TRUE(Host->Files().Exists(Mid));
    // The chain top, mid, base has become top, base, so the child of the merged disk was given a
    // new parent.
    EXPECT_EQ(Prop(Info(Top), "ParentPath"), Base);
    // Refused although the file still exists, since mid is no longer among the parents of top.
    EXPECT_EQ(Merge(Top, Mid), 32773);
}

// Puts top in place of the running machine's own disk. The merge is then refused with 32775
// although base is a valid destination, and the unchanged parent shows that nothing was done.
TEST_P(VirtImages, AChainWithAnAttachedDiskCannotBeMerged) {
    Model(Host)->Update("web", [&](hostsim::virt::Machine& m) { m.Config.Disks[0].Path = Top; });
    EXPECT_EQ(Merge(Top, Base), 32775);
    EXPECT_EQ(Prop(Info(Top), "ParentPath"), Mid);
}

INSTANTIATE_TEST_SUITE_P(Generations, VirtImages,
                         testing::Values(ImageCase{"V1", "6.1.7601", 1}, ImageCase{"V2", "10.0.14393", 2}),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
