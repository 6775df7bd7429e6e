// The main tree's decisions, the command-line switches and the window placement, as tables.
#include "shell/main/CommandLine.h"
#include "shell/main/TreeRules.h"
#include "shell/main/WindowPlacement.h"

#include <gtest/gtest.h>

#include <ostream>

// Checks the pure functions that turn host, cluster, resource and machine records into row texts
// and picture indexes, together with switch parsing and window placement, without building a
// window. Each table test pairs a case struct with a parameterized fixture: the struct carries
// inputs and expected results, and its PrintTo makes a failing case readable in the report. The
// row tests start from one running machine and alter it, so a difference in the expected texts
// comes from the altered fields. Some tests feed a produced row back in as the previous row to pin
// which columns survive an update.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// Overloads for PrintTo are found through the argument's own namespace, so this one has to sit
// where QRect is declared. The macros open that namespace when Qt is built inside one and expand
// to nothing otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}
QT_END_NAMESPACE

namespace {

using namespace shell;

// Baseline record, returned by value so that each test may change its copy freely. The fractions
// exercise rounding to the nearest whole number: 12.5 is expected as 13%, 4095.6 as 4096 and
// 2047.4 as 2047, which plain truncation would not give for the first two.
TMachineRowData Running() {
    TMachineRowData d;
    d.ElementName = QStringLiteral("web01");
    d.StateText = QStringLiteral("Running");
    d.EnabledState = 2;
    d.CPULoad = 12.5;
    d.MemoryVirtualQuantity = 4095.6;
    d.Memory = 2047.4;
    d.UpTime = QStringLiteral("01:02:03:04");
    d.DynamicMemoryEnabled = QStringLiteral("True");
    d.GuestOperatingSystem = QStringLiteral("Windows Server 2016");
    d.StatusDescriptions = QStringLiteral("Operating normally");
    d.StatusDescriptionsHB = QStringLiteral("OK");
    return d;
}

// Change is a plain function pointer, so the table can use lambdas as long as they capture
// nothing. Null leaves the running baseline as it is.
struct MachineCase {
    const char* Name;
    void (*Change)(TMachineRowData&);
    TRowTexts Expected;  // only the columns listed in Columns are compared
};
// Without this overload GoogleTest would dump the struct's bytes as the parameter's value.
void PrintTo(const MachineCase& c, std::ostream* os) {
    *os << c.Name;
}

// Builds a sparse row: columns that are not listed stay empty strings. They still count in the
// comparison, so leaving a column out of a table entry states that it must be blank.
TRowTexts Texts(std::initializer_list<std::pair<int, const char*>> cells) {
    TRowTexts t;
    for (const auto& [c, v] : cells) t[c] = QString::fromUtf8(v);
    return t;
}

class MachineRowTexts : public testing::TestWithParam<MachineCase> {};

TEST_P(MachineRowTexts, ColumnsFollowTheState) {
    TMachineRowData d = Running();
    if (GetParam().Change) GetParam().Change(d);
    const TRowTexts got = MachineRow(d);
    // Runs over the full column range, not just the listed cells. EXPECT lets the loop go on after
    // a mismatch, so one run reports each wrong column of the case.
    for (int c = 0; c < TreeColumnCount; ++c) EXPECT_EQ(got[c], GetParam().Expected[c]) << "column " << c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MachineRowTexts,
    testing::Values(
        MachineCase{"RunningShowsItsFigures", nullptr,
                    Texts({{TreeCOL, "web01"},
                           {NameCOL, "web01"},
                           {StateCOL, "Running"},
                           {CPUCol, "13%"},
                           {MemoryCol, "4096"},
                           {MemoryUsageCOL, "2047"},
                           {UpTimeCOL, "01:02:03:04"},
                           {OperatingsystemCOL, "Windows Server 2016"},
                           {statusCOL, "Operating normally"},
                           {InfoCOL, "[OK]"},
                           {DynMemCOL, "True"}})},
        MachineCase{
            "StoppedShowsNoFiguresStatusOrHeartbeat",
            [](TMachineRowData& d) {
                // CPU load, memory, up time and heartbeat keep their running values in the record.
                // The blanks expected below therefore come from the state number, not from absent
                // data, while the state column simply follows StateText.
                d.EnabledState = 3;
                d.StateText = QStringLiteral("Stopped");
            },
            Texts({{TreeCOL, "web01"}, {NameCOL, "web01"}, {StateCOL, "Stopped"}, {DynMemCOL, "True"}})},
        MachineCase{"PausedKeepsStatusButNoHeartbeat",
                    [](TMachineRowData& d) {
                        // State 9 lies between the other two: the figures, the guest system and
                        // the heartbeat go blank as for a stopped machine, but the status
                        // description stays.
                        d.EnabledState = 9;
                        d.StateText = QStringLiteral("Paused");
                    },
                    Texts({{TreeCOL, "web01"},
                           {NameCOL, "web01"},
                           {StateCOL, "Paused"},
                           {statusCOL, "Operating normally"},
                           {DynMemCOL, "True"}})},
        MachineCase{"JobComesBeforeTheHeartbeat",
                    [](TMachineRowData& d) { d.LatestJob = QStringLiteral("Backup (50%) Running"); },
                    Texts({{TreeCOL, "web01"},
                           {NameCOL, "web01"},
                           {StateCOL, "Running"},
                           {CPUCol, "13%"},
                           {MemoryCol, "4096"},
                           {MemoryUsageCOL, "2047"},
                           {UpTimeCOL, "01:02:03:04"},
                           {OperatingsystemCOL, "Windows Server 2016"},
                           {statusCOL, "Operating normally"},
                           {InfoCOL, "[JOB: Backup (50%) Running][OK]"},
                           {DynMemCOL, "True"}})},
        MachineCase{"StoppedWithAJobShowsTheJob",
                    [](TMachineRowData& d) {
                        // The heartbeat text in the record is still OK, yet the info column must
                        // hold the job part alone. Compare the running case above, where both
                        // parts are joined as "[JOB: ...][OK]".
                        d.EnabledState = 3;
                        d.StateText = QStringLiteral("Stopped");
                        d.LatestJob = QStringLiteral("Export ERROR: disk full");
                    },
                    Texts({{TreeCOL, "web01"},
                           {NameCOL, "web01"},
                           {StateCOL, "Stopped"},
                           {InfoCOL, "[JOB: Export ERROR: disk full]"},
                           {DynMemCOL, "True"}})}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(HostRowTexts, ConnectedShowsFiguresAndALostConnectionKeepsTheMemoryText) {
    THostRowData d;
    d.Description = QStringLiteral("Lab");
    d.ServerNameOrIP = QStringLiteral("HV1");
    d.OperatingSystem = QStringLiteral("Windows Server");
    d.Status = ssConnected;
    d.ServerCPUUsage = 7;
    d.ServerMemory = 65535.5;
    d.UpTime = QStringLiteral("02:00:00:00");
    // Stands for the row as it was before the update. HostRow starts from it, so a text placed in
    // a column that it does not write must come through unchanged.
    TRowTexts old;
    old[MemoryUsageCOL] = QStringLiteral("kept");
    TRowTexts t = HostRow(d, old);
    EXPECT_EQ(t[TreeCOL], QStringLiteral("Lab (HV1)"));
    EXPECT_EQ(t[StateCOL], QStringLiteral("Connected"));
    EXPECT_EQ(t[CPUCol], QStringLiteral("7%"));
    EXPECT_EQ(t[MemoryCol], QStringLiteral("65536"));
    EXPECT_EQ(t[UpTimeCOL], QStringLiteral("02:00:00:00"));
    EXPECT_EQ(t[MemoryUsageCOL], QStringLiteral("kept")) << "a host row leaves the columns it does not write";
    EXPECT_EQ(t[InfoCOL], QString());

    // The CPU usage and up time set above remain in the record, so their blank columns after this
    // step are due to the status. The connected row goes in as the previous row, which is how the
    // memory text can be expected to outlast the connection.
    d.Status = ssOffline;
    d.ConnectError = QStringLiteral("The RPC server is unavailable.");
    t = HostRow(d, t);
    EXPECT_EQ(t[StateCOL], QStringLiteral("Offline"));
    EXPECT_EQ(t[CPUCol], QString());
    EXPECT_EQ(t[UpTimeCOL], QString());
    EXPECT_EQ(t[MemoryCol], QStringLiteral("65536"));
    EXPECT_EQ(t[InfoCOL], QStringLiteral("Error: The RPC server is unavailable."));
}

TEST(ClusterRowTexts, NameStateAndTheWordCluster) {
    // The braces fill the fields by position: description, name, status. Swapping the first two
    // would show up in the "Prod (CL1)" text.
    const TRowTexts t = ClusterRow({QStringLiteral("Prod"), QStringLiteral("CL1"), ssNoHyperV});
    EXPECT_EQ(t[TreeCOL], QStringLiteral("Prod (CL1)"));
    EXPECT_EQ(t[StateCOL], QStringLiteral("No Hyper-V"));
    EXPECT_EQ(t[OperatingsystemCOL], QStringLiteral("Cluster"));
    EXPECT_EQ(t[CPUCol], QString());
}

TEST(ResourceRowTexts, GroupAndNodeWithTheMachinesColumnsWhileLinked) {
    TResourceRowData d;
    d.OwnerGroup = QStringLiteral("web01 group");
    d.OwnerNode = QStringLiteral("HV2");
    d.State = 2;
    d.StateText = QStringLiteral("Online");
    d.Linked = true;
    d.Machine = Running();
    // An empty previous row guarantees that the machine texts found in the result were written by
    // this call.
    TRowTexts t = ResourceRow(d, {});
    // The expected texts come from MachineRow itself, so a change to its formatting needs no edit
    // here. The tree and state columns are left out of the loop because the resource row composes
    // its own, such as "Online | Running".
    TRowTexts machine = MachineRow(d.Machine);
    EXPECT_EQ(t[TreeCOL], QStringLiteral("web01 group [HV2]"));
    EXPECT_EQ(t[StateCOL], QStringLiteral("Online | Running"));
    for (int c : {NameCOL, CPUCol, MemoryCol, MemoryUsageCOL, UpTimeCOL, OperatingsystemCOL, statusCOL,
                  InfoCOL, DynMemCOL})
        EXPECT_EQ(t[c], machine[c]) << "the machine's column " << c;

    // The machine unlinked (removed or gone): the figures go, the state is the resource's alone.
    d.Linked = false;
    // Machine still holds the running figures, so Linked alone must make them disappear.
    d.State = 3;
    d.StateText = QStringLiteral("Offline");
    // The filled row is passed back in, so blank columns prove that ResourceRow clears them. That
    // differs from a host row, which leaves unwritten columns alone.
    t = ResourceRow(d, t);
    EXPECT_EQ(t[TreeCOL], QStringLiteral("web01 group [HV2]"));
    EXPECT_EQ(t[StateCOL], QStringLiteral("Offline"));
    for (int c : {CPUCol, MemoryCol, UpTimeCOL, MemoryUsageCOL, DynMemCOL, OperatingsystemCOL})
        EXPECT_EQ(t[c], QString()) << "column " << c;
}

TEST(NodeImages, ClusteredResourcePicturesByState) {
    // Pairs of resource state and picture. The numbers 0 and -1 both fall to the question mark.
    const std::pair<int, int> byState[] = {{2, imgUp},          {3, imgDown},        {4, imgFailed},
                                           {1, imgGear},        {128, imgStopwatch}, {129, imgStopwatch},
                                           {130, imgStopwatch}, {0, imgQuestion},    {-1, imgQuestion}};
    for (const auto& [state, img] : byState) EXPECT_EQ(ResourceImageIndex(state, QString()), img) << state;
    // State 2 alone gives imgUp, but a status text containing "In service" takes precedence over
    // the state.
    EXPECT_EQ(ResourceImageIndex(2, QStringLiteral("Operating normally, In service")), imgStopwatch);
    EXPECT_EQ(ResourceStateImageIndex(true), imgClusteredGear);
    EXPECT_EQ(ResourceStateImageIndex(false), imgEmpty);
}

struct ImageCase {
    int EnabledState;
    const char* Status;
    int Image;
};
// Reads the first character of Status, so the pointer must not be null; an empty string means that
// the machine is not in service.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << "state " << c.EnabledState << (*c.Status ? " in service" : "");
}
class MachineImage : public testing::TestWithParam<ImageCase> {};
TEST_P(MachineImage, ByStateAndInService) {
    EXPECT_EQ(MachineImageIndex(GetParam().EnabledState, QString::fromLatin1(GetParam().Status)),
              GetParam().Image)
        << "state " << GetParam().EnabledState;
}
// No name generator is given, so GoogleTest numbers these cases and PrintTo supplies the
// description. The last two show the service text winning over the state, whether it ends a longer
// status or stands alone: state 2 would otherwise give imgRunning and state 3 imgNone.
INSTANTIATE_TEST_SUITE_P(Table, MachineImage,
                         testing::Values(ImageCase{2, "", imgRunning}, ImageCase{3, "", imgNone},
                                         ImageCase{4, "", imgGear}, ImageCase{6, "", imgSaved},
                                         ImageCase{7, "", imgBubble}, ImageCase{8, "", imgBubble},
                                         ImageCase{9, "", imgPaused}, ImageCase{10, "", imgRefresh},
                                         ImageCase{11, "", imgRefresh}, ImageCase{32768, "", imgPaused},
                                         ImageCase{32769, "", imgSaved}, ImageCase{32770, "", imgRefresh},
                                         ImageCase{32773, "", imgGear}, ImageCase{0, "", imgGear},
                                         ImageCase{2, "Operating normally, In service", imgStopwatch},
                                         ImageCase{3, "In service", imgStopwatch}));

TEST(NodeImages, HostAndClusterStatePictures) {
    const std::pair<TServerStatusType, int> host[] = {
        {ssUnknown, imgInfo},         {ssNotConnected, imgPlugGrey},
        {ssConnecting, imgLightning}, {ssConnected, imgPlugConnected},
        {ssNoHyperV, imgWarning},     {ssOffline, imgWarning}};
    for (const auto& [s, img] : host)
        EXPECT_EQ(HostStateImageIndex(s), img) << ServerStatusToString(s).toStdString();
    // The second argument is the picture shown at present. It matters for ssNotConnected, where
    // imgLightning is kept but imgPlugConnected turns into the grey plug.
    EXPECT_EQ(ClusterStateImageIndex(ssOffline, imgPlugConnected), imgEmpty);
    EXPECT_EQ(ClusterStateImageIndex(ssNotConnected, imgLightning), imgLightning)
        << "a connecting cluster stays so";
    EXPECT_EQ(ClusterStateImageIndex(ssNotConnected, imgPlugConnected), imgPlugGrey);
    // Both flags must be true for the gear; the two mixed cases rule out a check of just one of
    // them.
    EXPECT_EQ(MachineStateImageIndex(true, true), imgClusteredGear);
    EXPECT_EQ(MachineStateImageIndex(true, false), imgEmpty);
    EXPECT_EQ(MachineStateImageIndex(false, true), imgEmpty);
}

TEST(CleanUp, UnvisitedNodesGoAndTheNoMachinesRowOnlyOnceASiblingJoins) {
    // The arguments are whether the rebuild visited the node, its picture, and the number of
    // siblings including itself, so 1 means alone. A visited node stays whatever the rest says;
    // among unvisited ones imgInfo is the exception, staying until the count reaches 2.
    EXPECT_FALSE(CleanUpRemoves(true, imgServer, 1));
    EXPECT_TRUE(CleanUpRemoves(false, imgServer, 1));
    EXPECT_TRUE(CleanUpRemoves(false, imgRefresh, 1)) << "Refreshing... lives for one rebuild";
    EXPECT_FALSE(CleanUpRemoves(false, imgInfo, 1)) << "No machines... stays while alone";
    EXPECT_TRUE(CleanUpRemoves(false, imgInfo, 2)) << "a machine row joined it";
    EXPECT_FALSE(CleanUpRemoves(true, imgInfo, 2)) << "placed now beside a stale row that goes";
}

// Kinds and Items run in parallel, one entry per expected switch, and must have equal lengths. A
// switch without items still needs its empty list, hence {{}} for Maximize as against {} where no
// switch is expected.
struct SwitchCase {
    const char* Name;
    QStringList Arguments;
    std::vector<TSwitchKind> Kinds;
    std::vector<QStringList> Items;
};
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.Name;
}
class Switches : public testing::TestWithParam<SwitchCase> {};
TEST_P(Switches, AreFoundByTheirBeginningInOrder) {
    const std::vector<TSwitch> got = ParseSwitches(GetParam().Arguments);
    // Has to be an ASSERT: the loop below indexes the expected vectors by the size of the result
    // and would run past their end on a mismatch.
    ASSERT_EQ(got.size(), GetParam().Kinds.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Kind, GetParam().Kinds[i]) << i;
        EXPECT_EQ(got[i].Items, GetParam().Items[i]) << i;
    }
}
// Blanks around a whole argument are ignored, but those inside the parentheses belong to the item,
// as in " pw". At most one closing parenthesis is dropped from the end: "hv02,admin,p(w))" becomes
// "hv02,admin,p(w)", so the password keeps its own.
INSTANTIATE_TEST_SUITE_P(
    Table, Switches,
    testing::Values(
        SwitchCase{
            "ProgramPathAndValuesAreNoSwitches", {"/usr/bin/Orrin", "Debug=2", "SettingsFile=x.xml"}, {}, {}},
        SwitchCase{"MaximizeInLowerCase", {"orrin", "  maximize "}, {TSwitchKind::Maximize}, {{}}},
        SwitchCase{"MaximizedCountsToo", {"MAXIMIZED"}, {TSwitchKind::Maximize}, {{}}},
        SwitchCase{"ConnectHostItemsUntrimmed",
                   {"CONNECTHOST(hv02,admin, pw)"},
                   {TSwitchKind::ConnectHost},
                   {{"hv02", "admin", " pw"}}},
        SwitchCase{"ClosingParenthesisOnlyWhenThere",
                   {"connecthost(hv02,admin,pw"},
                   {TSwitchKind::ConnectHost},
                   {{"hv02", "admin", "pw"}}},
        SwitchCase{"PasswordEndingInAParenthesis",
                   {"CONNECTHOST(hv02,admin,p(w))"},
                   {TSwitchKind::ConnectHost},
                   {{"hv02", "admin", "p(w)"}}},
        SwitchCase{"ConnectVmWithoutMachine", {"CONNECTVM(hv01)"}, {TSwitchKind::ConnectVM}, {{"hv01"}}},
        SwitchCase{"TwoSwitchesInTheirOrder",
                   {"CONNECTVM(hv01,Web1,true)", "CONNECTHOST(hv02)"},
                   {TSwitchKind::ConnectVM, TSwitchKind::ConnectHost},
                   {{"hv01", "Web1", "true"}, {"hv02"}}}),
    [](const auto& i) { return std::string(i.param.Name); });

// The instantiated table reports as "Table/Switches", so these plain tests can share the name
// without mixing fixtures in one suite. The " true" case follows from items being untrimmed: a
// blank after the comma means no full screen.
TEST(Switches, FullScreenOnlyForAThirdItemOneOrTrue) {
    EXPECT_TRUE(FullScreenRequested({"hv01", "Web1", "true"}));
    EXPECT_TRUE(FullScreenRequested({"hv01", "Web1", "1"}));
    EXPECT_FALSE(FullScreenRequested({"hv01", "Web1", "yes"}));
    EXPECT_FALSE(FullScreenRequested({"hv01", "Web1"}));
    EXPECT_FALSE(FullScreenRequested({"hv01", "Web1", " true"}));
}

TEST(Switches, SplitArgsKeepsEmptyPieces) {
    // Two commas in a row and a trailing one each yield an empty piece, so positions keep their
    // meaning. An empty input gives a list of one empty string, not an empty list.
    EXPECT_EQ(SplitArgs(QStringLiteral("a,,b,")), (QStringList{"a", "", "b", ""}));
    EXPECT_EQ(SplitArgs(QString()), QStringList{QString()});
}

struct PlaceCase {
    const char* Name;
    QRect Stored;
    QList<QRect> Screens;
    QRect Expected;
};
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.Name;
}
class Placement : public testing::TestWithParam<PlaceCase> {};
TEST_P(Placement, IsUsableAndOnAScreen) {
    // The minimum size of 480 by 320 is fixed for the whole table, and the expected rectangles
    // rely on it.
    EXPECT_EQ(UsableWindowGeometry(GetParam().Stored, GetParam().Screens, QSize(480, 320)),
              GetParam().Expected);
}
// The second screen begins exactly where the first ends and covers x from 1920 up to, but not
// including, 3200.
const QRect kMain(0, 0, 1920, 1080), kRight(1920, 0, 1280, 1024);
// A window is moved just far enough to fit its screen. With the second screen gone, x becomes 1920
// - 800 = 1120; with it present, 3200 - 800 = 2400. Width and height are corrected separately, so
// a zero width becomes 480 while the height stays 562. With no screens, only the minimum size
// applies and the position is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, Placement,
    testing::Values(
        PlaceCase{"FitsAsStored", QRect(100, 50, 884, 562), {kMain}, QRect(100, 50, 884, 562)},
        PlaceCase{"ZeroWidthGetsTheMinimum", QRect(100, 50, 0, 562), {kMain}, QRect(100, 50, 480, 562)},
        PlaceCase{"OnAScreenThatHasGone", QRect(2500, 100, 800, 600), {kMain}, QRect(1120, 100, 800, 600)},
        PlaceCase{"StaysOnTheSecondScreenPulledInside",
                  QRect(2500, 100, 800, 600),
                  {kMain, kRight},
                  QRect(2400, 100, 800, 600)},
        PlaceCase{"LargerThanTheScreen", QRect(-50, -50, 4000, 3000), {kMain}, QRect(0, 0, 1920, 1080)},
        PlaceCase{"TitleBarAboveTheScreen", QRect(100, -400, 800, 600), {kMain}, QRect(100, 0, 800, 600)},
        PlaceCase{"NoScreensKnown", QRect(10, 10, 0, 0), {}, QRect(10, 10, 480, 320)}),
    [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
