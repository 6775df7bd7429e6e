// The management service's summary information (only the codes asked for, only those the host's
// version knows) and the machines' console pictures.
#include "tests/hostsim/virt/VirtTest.h"

#include "hostsim/virt/Rows.h"
#include "hostsim/virt/Thumbnail.h"

#include <set>

namespace {

using namespace virttest;
using hostsim::GetValue;

// Builds simulated hosts with machines in known states, asks the management service for summary
// codes over WMI, and checks which properties come back filled and with what. The fixture's setup
// creates host HV1 with a running, a stopped and a paused machine, then opens the connection and
// keeps the ids the tests use to name setting data. Requests go through the inherited Summary
// helper, and Infos unpacks the answer into objects the assertions read by position. Parameterised
// suites repeat this over host versions and picture sizes. The last test calls the drawing code
// directly, without a host.
class VirtSummary : public VirtTest {
protected:
    void SetUp() override {
        VirtTest::SetUp();
        hostsim::virt::HostSpec spec;
        MachineSpec run = Vm("web", MachineState::Running, 2);
        run.Config.Notes = QStringLiteral("front end");
        run.Config.DynamicMemory = true;
        run.Config.MinimumMemoryMB = 1024;
        run.Config.MaximumMemoryMB = 8192;
        hostsim::virt::SnapshotSpec snap;
        snap.Name = QStringLiteral("Before update");
        // One processor is set on the snapshot so that a test can tell the snapshot's own settings
        // were read.
        snap.Processors = 1;
        run.Snapshots.push_back(snap);
        spec.Machines.push_back(run);
        spec.Machines.push_back(Vm("db", MachineState::Off, 2));
        spec.Machines.push_back(Vm("test", MachineState::Paused, 2));
        Host = AddHost("HV1", "10.0.14393", spec);
        // The host has to exist first: the connection finds it by name and logs on with the
        // account AddHost created.
        S = Virt("HV1", 2);
        // A copy, so its id and snapshots stay as they were at setup even when a test later
        // changes the machine's state in the model.
        Web = *Model(Host)->FindMachine("web");
        Db = Model(Host)->FindMachine("db")->Id;
    }
    std::shared_ptr<hostsim::Computer> Host;
    wmi::Services S;
    hostsim::virt::Machine Web;
    QString Db;
};

TEST_F(VirtSummary, HoldsOnlyTheRequestedProperties) {
    // Four codes are asked for, yet three properties may be filled: a code that adds nothing does
    // not fail the call.
    auto out = Summary(S, {SettingPath(S, Web.Id), SettingPath(S, Db)}, U32s({0, 1, 100, 500}));
    EXPECT_EQ(out.Value("ReturnValue").ToInt(), 0);
    auto infos = Infos(out);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0]->ClassName, "Msvm_SummaryInformation");
    EXPECT_EQ(GetValue(*infos[0], "Name").ToString(), Web.Id);
    EXPECT_EQ(GetValue(*infos[0], "ElementName").ToString(), "web");
    EXPECT_EQ(GetValue(*infos[0], "EnabledState").ToInt(), 2);
    EXPECT_EQ(GetValue(*infos[1], "EnabledState").ToInt(), 3);
    // Properties that were not asked for may be present on the object, but they must be null.
    for (const auto& p : infos[0]->Properties) {
        if (p.Name != "Name" && p.Name != "ElementName" && p.Name != "EnabledState") {
            EXPECT_TRUE(p.Value.IsNull()) << p.Name.toStdString();
        }
    }
}

TEST_F(VirtSummary, WithoutSettingDataEveryMachineIsDescribed) {
    // With an empty path list the helper leaves SettingData unset, which selects all machines;
    // they come in the order the host was given them.
    auto infos = Infos(Summary(S, {}, U32s({1})));
    QStringList names;
    for (const auto& i : infos) names << GetValue(*i, "ElementName").ToString();
    EXPECT_EQ(names, (QStringList{"web", "db", "test"}));
}

TEST_F(VirtSummary, ASnapshotHasNoRunTime) {
    auto infos =
        Infos(Summary(S,
                      {S.Get(QStringLiteral("Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:%1\"")
                                 .arg(Web.Snapshots[0].Id))
                           .Path_()
                           .Path()},
                      U32s({1, 4, 100, 101})));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(GetValue(*infos[0], "ElementName").ToString(), "Before update");
    EXPECT_EQ(GetValue(*infos[0], "NumberOfProcessors").ToInt(), 1);
    // Run-time values must be null here, not zero, since zero would read as a real figure.
    EXPECT_TRUE(GetValue(*infos[0], "EnabledState").IsNull());
    EXPECT_TRUE(GetValue(*infos[0], "ProcessorLoad").IsNull());
}

TEST_F(VirtSummary, AnUnknownSettingIsAnInvalidParameter) {
    EXPECT_EQ(
        Summary(
            S,
            {"Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:00000000-0000-0000-0000-000000000000\""},
            U32s({0}))
            .Value("ReturnValue")
            .ToInt(),
        32773);
}

// The platform promises neither the order of the elements nor one per setting asked: a fault
// varies the order, the case of the names and their number.
TEST_F(VirtSummary, AFaultVariesTheElementsOrderNamesAndNumber) {
    const QStringList paths{SettingPath(S, Web.Id), SettingPath(S, Db)};
    // Each use sends a new request, so it sees whatever variation is set at that moment.
    auto names = [&] {
        QStringList n;
        for (const auto& i : Infos(Summary(S, paths, U32s({0, 1})))) n << GetValue(*i, "Name").ToString();
        return n;
    };
    // If the id had no capitals, the lower-case comparisons below would pass without the fault
    // doing anything.
    ASSERT_NE(Web.Id, Web.Id.toLower());
    const hostsim::FaultScope scope{"Msvm_VirtualSystemManagementService", "GetSummaryInformation"};
    // The first flag swaps the two elements, the second lower-cases their names, and the list
    // drops elements by id. Each call replaces the variation before it, so the effects do not add
    // up.
    Host->GetFaults().SetAnswerVariation(scope, {true, false, {}});
    EXPECT_EQ(names(), QStringList({Db, Web.Id}));
    Host->GetFaults().SetAnswerVariation(scope, {false, true, {}});
    EXPECT_EQ(names(), QStringList({Web.Id.toLower(), Db.toLower()}));
    // The id is given in lower case and still removes the machine, so the match ignores case.
    Host->GetFaults().SetAnswerVariation(scope, {false, false, {Web.Id.toLower()}});
    EXPECT_EQ(names(), QStringList({Db}));
    Host->GetFaults().Clear();
    EXPECT_EQ(names(), QStringList({Web.Id, Db}));
}

TEST_F(VirtSummary, RunTimeFiguresOfARunningMachineAndAnIdleOne) {
    auto infos = Infos(Summary(S, {SettingPath(S, Web.Id), SettingPath(S, Db)},
                               U32s({101, 102, 103, 104, 105, 106, 107, 112, 113})));
    ASSERT_EQ(infos.size(), 2u);
    const auto& web = *infos[0];
    const int load = GetValue(web, "ProcessorLoad").ToInt();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    const auto history = GetValue(web, "ProcessorLoadHistory").ToArray();
    ASSERT_EQ(history.size(), 100);
    // The newest sample comes last and must agree with the current load from the same answer.
    EXPECT_EQ(history.back().ToInt(), load);
    const qint64 memory = GetValue(web, "MemoryUsage").ToInt64();
    // Usage has to stay inside the dynamic memory limits set up for this machine, 1024 to 8192 MB.
    EXPECT_GE(memory, 1024);
    EXPECT_LE(memory, 8192);
    EXPECT_EQ(GetValue(web, "Heartbeat").ToInt(), 2);
    // Milliseconds: at least one hour, 3,600,000.
    EXPECT_GE(GetValue(web, "UpTime").ToInt64(), 3600 * 1000);
    EXPECT_EQ(GetValue(web, "GuestOperatingSystem").ToString(), "Windows Server 2016 Standard");
    EXPECT_EQ(GetValue(web, "Snapshots").ToArray().size(), 1);
    EXPECT_EQ(GetValue(*GetValue(web, "Snapshots").ToArray()[0].ToObjectData(), "ElementName").ToString(),
              "Before update");
    EXPECT_FALSE(GetValue(web, "MemoryAvailable").IsNull());
    EXPECT_EQ(GetValue(web, "AvailableMemoryBuffer").ToInt(), 20);

    const auto& db = *infos[1];
    // For a stopped machine these three figures read as 0, while the ones in the list below must
    // be null.
    EXPECT_EQ(GetValue(db, "ProcessorLoad").ToInt(), 0);
    EXPECT_EQ(GetValue(db, "MemoryUsage").ToInt64(), 0);
    EXPECT_EQ(GetValue(db, "UpTime").ToInt64(), 0);
    for (const char* none : {"ProcessorLoadHistory", "Heartbeat", "GuestOperatingSystem", "MemoryAvailable"})
        EXPECT_TRUE(GetValue(db, none).IsNull()) << none;
}

TEST_F(VirtSummary, TheLoadIsTheSameForTheSameMomentAndMachine) {
    // The load is computed from the id and the second alone, so repeated requests within a test
    // can be compared.
    EXPECT_EQ(hostsim::virt::rows::LoadAt(Web.Id, 1234), hostsim::virt::rows::LoadAt(Web.Id, 1234));
    std::set<int> loads;
    for (int second = 0; second < 100; ++second) loads.insert(hostsim::virt::rows::LoadAt(Web.Id, second));
    EXPECT_GT(loads.size(), 5u);  // it varies over time
}

struct CodeCase {
    const char* Name;
    const char* Os;
    int Gen;
    // Sets the machine's dynamic memory as well as the expected outcome.
    bool Knows110To113;
};
// GoogleTest finds this through the parameter's namespace and uses it to show the case name in
// failure messages.
void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << c.Name;
}

// Derives from VirtTest directly, because each case needs a host of its own version instead of the
// fixed one VirtSummary sets up.
class VirtSummaryCodes : public VirtTest, public testing::WithParamInterface<CodeCase> {};

TEST_P(VirtSummaryCodes, StatusAndMemoryCodesComeWithServicePack1) {
    const CodeCase& c = GetParam();
    hostsim::virt::HostSpec spec;
    MachineSpec vm = Vm("vm", MachineState::Running);
    vm.Config.DynamicMemory = c.Knows110To113;
    spec.Machines.push_back(vm);
    auto host = AddHost("HV1", c.Os, spec);
    auto s = Virt("HV1", c.Gen);
    auto infos = Infos(Summary(s, {}, U32s({110, 111, 112, 113})));
    ASSERT_EQ(infos.size(), 1u);
    // One comparison checks both directions: filled where the codes are known, null where they are
    // not.
    for (const char* p :
         {"OperationalStatus", "StatusDescriptions", "MemoryAvailable", "AvailableMemoryBuffer"})
        EXPECT_EQ(!GetValue(*infos[0], p).IsNull(), c.Knows110To113) << p;
    // value(0) yields a default value for an empty array, so the older hosts read 0 here without
    // an index error.
    EXPECT_EQ(GetValue(*infos[0], "OperationalStatus").ToArray().value(0).ToInt(), c.Knows110To113 ? 2 : 0);
}

// Builds 7600 and 7601 sit on either side of the boundary: same generation, different answer.
INSTANTIATE_TEST_SUITE_P(Versions, VirtSummaryCodes,
                         testing::Values(CodeCase{"Server2008", "6.0.6002", 1, false},
                                         CodeCase{"Server2008R2", "6.1.7600", 1, false},
                                         CodeCase{"Server2008R2SP1", "6.1.7601", 1, true},
                                         CodeCase{"Server2012V1", "6.2.9200", 1, true},
                                         CodeCase{"Server2016", "10.0.14393", 2, true}),
                         [](const auto& i) { return std::string(i.param.Name); });

struct PictureCase {
    int Code, Width, Height;
};
void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << "code " << c.Code;
}

// Inherits the running and the stopped machine, so each size is checked against both.
class VirtThumbnails : public VirtSummary, public testing::WithParamInterface<PictureCase> {};

TEST_P(VirtThumbnails, ComeInTheRequestedSizeAndNotWhenOff) {
    const PictureCase& c = GetParam();
    auto infos = Infos(Summary(S, {SettingPath(S, Web.Id), SettingPath(S, Db)}, U32s({c.Code})));
    ASSERT_EQ(infos.size(), 2u);
    const QByteArray image = GetValue(*infos[0], "ThumbnailImage").ToBytes();
    // Two bytes per pixel: 80 by 60 gives 9600 bytes.
    EXPECT_EQ(image.size(), c.Width * c.Height * 2);
    EXPECT_EQ(GetValue(*infos[0], "ThumbnailImageWidth").ToInt(), c.Width);
    // Drawing has to be repeatable: the same name, state and size must give identical bytes.
    EXPECT_EQ(image, hostsim::virt::DrawThumbnail("web", "Running", c.Width, c.Height));
    EXPECT_TRUE(GetValue(*infos[1], "ThumbnailImage").IsNull());
}

INSTANTIATE_TEST_SUITE_P(Sizes, VirtThumbnails,
                         testing::Values(PictureCase{5, 80, 60}, PictureCase{6, 160, 120},
                                         PictureCase{7, 320, 240}),
                         [](const auto& i) { return "Code" + std::to_string(i.param.Code); });

TEST_F(VirtSummary, APausedMachineShowsItsLastPicture) {
    // Taken before the state changes, as the reference for the paused picture.
    const QByteArray running =
        GetValue(*Infos(Summary(S, {SettingPath(S, Web.Id)}, U32s({5})))[0], "ThumbnailImage").ToBytes();
    Model(Host)->SetState("web", MachineState::Paused);
    const QByteArray paused =
        GetValue(*Infos(Summary(S, {SettingPath(S, Web.Id)}, U32s({5})))[0], "ThumbnailImage").ToBytes();
    EXPECT_EQ(paused, running);
    // Saving differs from pausing: the picture is gone, and the property is null.
    Model(Host)->SetState("web", MachineState::Saved);
    EXPECT_TRUE(
        GetValue(*Infos(Summary(S, {SettingPath(S, Web.Id)}, U32s({5})))[0], "ThumbnailImage").IsNull());
}

TEST_F(VirtSummary, ThumbnailMethodDrawsAnySizeOfARunningMachine) {
    auto call = [&](const QString& id, int w, int h) {
        auto in = InParams(S, "Msvm_VirtualSystemManagementService", "GetVirtualSystemThumbnailImage");
        // The target is named by its setting data path, not by the path of its computer system
        // object.
        in.SetValue("TargetSystem", SettingPath(S, id));
        in.SetValue("WidthPixels", w);
        in.SetValue("HeightPixels", h);
        return S.ExecMethod(ServicePath(S), "GetVirtualSystemThumbnailImage", in);
    };
    auto out = call(Web.Id, 200, 150);
    EXPECT_EQ(out.Value("ReturnValue").ToInt(), 0);
    // 200 by 150 is none of the sizes the summary codes offer; it needs 60,000 bytes.
    EXPECT_EQ(out.Value("ImageData").ToBytes().size(), 200 * 150 * 2);
    // A stopped machine is refused for its state, a zero width as an invalid parameter.
    EXPECT_EQ(call(Db, 200, 150).Value("ReturnValue").ToInt(), 32775);
    EXPECT_EQ(call(Web.Id, 0, 150).Value("ReturnValue").ToInt(), 32773);
}

TEST(VirtPicture, BandColourSaysTheStateAndTextIsDrawn) {
    const QByteArray running = hostsim::virt::DrawThumbnail("web", "Running", 80, 60);
    const QByteArray starting = hostsim::virt::DrawThumbnail("web", "Starting", 80, 60);
    // Name and size are equal, so a different corner pixel can come only from the state.
    EXPECT_NE(hostsim::virt::PixelAt(running, 80, 0, 0), hostsim::virt::PixelAt(starting, 80, 0, 0));
    // Low byte first: the band's first pixel as two bytes.
    const quint16 band = hostsim::virt::PixelAt(running, 80, 0, 0);
    EXPECT_EQ(static_cast<quint8>(running[0]), band & 0xFF);
    EXPECT_NE(running, hostsim::virt::DrawThumbnail("db", "Running", 80, 60));  // the name shows
    int white = 0;
    // Starts at row 8 to leave out the top rows, where the state's colour is, so the white pixels
    // counted belong to the text. Each match adds 1.
    for (int y = 8; y < 60; ++y)
        for (int x = 0; x < 80; ++x) white += hostsim::virt::PixelAt(running, 80, x, y) == 0xFFFF;
    EXPECT_GT(white, 20);
}

}  // namespace
