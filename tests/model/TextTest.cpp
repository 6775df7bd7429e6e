// The model's text conversions and the API generation table.
#include "model/ModelTypes.h"
#include "model/TThumbnail.h"

#include <gtest/gtest.h>

#include <QString>
#include <ostream>

// Checks the functions that turn codes, durations and job data into display text, the choice of
// API generation from an OS version, and the pixel buffer of a thumbnail. Many tests walk a table
// of inputs and expected results, including inputs that reach a fallback. The checks are EXPECTs
// that print the input, so a failing row is named and the rows after it still run. The tests share
// no state.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// One OS version with the two results derived from it: the generation, and the WMI namespace that
// follows from that generation.
struct VersionCase {
    const char* Version;
    TWMIVersionType Expected;
    const char* Namespace;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.Version;
}

class GenerationTable : public testing::TestWithParam<VersionCase> {};

TEST_P(GenerationTable, ChoosesGenerationAndNamespace) {
    const auto& c = GetParam();
    const TWMIVersionType v = ServerVersionFromOS(QString::fromLatin1(c.Version));
    EXPECT_EQ(v, c.Expected) << c.Version;
    // Uses the generation just computed, not the expected one, so the two functions are checked as
    // a chain.
    EXPECT_EQ(VirtualizationNamespace(v), QString::fromLatin1(c.Namespace));
}

// The namespace gains its v2 part from wmi2012 on. Version and build both matter: 6.1.7600 and
// 6.1.7601 give different generations, while both 10.0 builds give wmi2016. Versions that match
// nothing, such as 5.2.3790, 11.0.1 or an empty text, fall back to wmi2008.
INSTANTIATE_TEST_SUITE_P(Versions, GenerationTable,
                         testing::Values(VersionCase{"6.0.6001", wmi2008, "root\\virtualization"},
                                         VersionCase{"6.1.7600", wmi2008R2, "root\\virtualization"},
                                         VersionCase{"6.1.7601", wmi2008R2sp1, "root\\virtualization"},
                                         VersionCase{"6.2.9200", wmi2012, "root\\virtualization\\v2"},
                                         VersionCase{"6.3.9600", wmi2012R2, "root\\virtualization\\v2"},
                                         VersionCase{"10.0.14393", wmi2016, "root\\virtualization\\v2"},
                                         VersionCase{"10.0.17763", wmi2016, "root\\virtualization\\v2"},
                                         VersionCase{"5.2.3790", wmi2008, "root\\virtualization"},
                                         VersionCase{"", wmi2008, "root\\virtualization"},
                                         // The first "1" decides, not a later "0".
                                         VersionCase{"6.1.7000", wmi2008R2, "root\\virtualization"},
                                         VersionCase{"11.0.1", wmi2008, "root\\virtualization"}));

TEST(StatusText, EveryStatusAndAnOutOfRangeValue) {
    // The last row casts a number to the enum to reach the fallback, which gives the same text as
    // ssUnknown.
    const std::pair<TServerStatusType, const char*> rows[] = {{ssUnknown, "Unknown"},
                                                              {ssNotConnected, "Not Connected"},
                                                              {ssConnecting, "Connecting"},
                                                              {ssConnected, "Connected"},
                                                              {ssNoHyperV, "No Hyper-V"},
                                                              {ssOffline, "Offline"},
                                                              {static_cast<TServerStatusType>(9), "Unknown"}};
    for (const auto& [status, text] : rows)
        EXPECT_EQ(ServerStatusToString(status), QString::fromLatin1(text)) << int(status);
}

// Several states have a code in each numbering, so two codes share one text: 32768 and 9 are both
// "Paused". A code without a text, such as 7 or -1, comes back as its decimal digits, while 0 has
// the text "Unknown" of its own.
TEST(EnabledStateTextTable, FirstAndSecondGenerationCodesSideBySide) {
    const std::pair<int, const char*> rows[] = {{2, "Running"},
                                                {3, "Stopped"},
                                                {32768, "Paused"},
                                                {9, "Paused"},
                                                {32769, "Suspended"},
                                                {6, "Suspended"},
                                                {32770, "Starting..."},
                                                {10, "Starting..."},
                                                {32771, "Snappshotting..."},
                                                {32772, "Migrating..."},
                                                {32773, "Saving..."},
                                                {32774, "Stopping..."},
                                                {4, "Stopping..."},
                                                {32775, "Deleted"},
                                                {32776, "Pausing..."},
                                                {1, "Other"},
                                                {0, "Unknown"},
                                                {7, "7"},
                                                {-1, "-1"}};
    for (const auto& [code, text] : rows)
        EXPECT_EQ(EnabledStateText(code), QString::fromLatin1(text)) << code;
}

// Each function has its own fallback text. For the replication state, 0 and 15 lie on either side
// of the codes 1 to 14 and both give "Disabled".
TEST(HeartbeatAndReplicationTexts, KnownCodesAndTheirFallbacks) {
    EXPECT_EQ(HeartBeatText(2), "OK");
    EXPECT_EQ(HeartBeatText(6), "Error");
    EXPECT_EQ(HeartBeatText(12), "No Contact");
    EXPECT_EQ(HeartBeatText(13), "Lost Communication");
    EXPECT_EQ(HeartBeatText(0), "N/A");
    EXPECT_EQ(ReplicationHealthText(1), "OK");
    EXPECT_EQ(ReplicationHealthText(3), "Critical");
    EXPECT_EQ(ReplicationHealthText(0), "Not applicable");
    EXPECT_EQ(ReplicationModeText(2), "Recovery");
    EXPECT_EQ(ReplicationModeText(4), "Extended replica");
    EXPECT_EQ(ReplicationModeText(5), "None");
    EXPECT_EQ(ReplicationStateText(1), "Ready for replication");
    EXPECT_EQ(ReplicationStateText(10), "Resynchronizing");
    EXPECT_EQ(ReplicationStateText(14), "Failback complete");
    EXPECT_EQ(ReplicationStateText(0), "Disabled");
    EXPECT_EQ(ReplicationStateText(15), "Disabled");
}

TEST(BootOrderTextTable, CodesBecomeNamesInCommaText) {
    // The order of the codes is kept, and a code without a name stays as it is: "5|0" becomes
    // "5,Floppy". A name containing a blank is put in double quotes, so that it still reads as one
    // entry of the comma text.
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},
        {"2", "IDE"},
        {"5|0", "5,Floppy"},
        {"1|2|3|0", "CD/DVD,IDE,\"Network (Emulated)\",Floppy"},
        // The list parser also splits at blanks and honours double quotes.
        {"1 2", "CD/DVD,IDE"},
        {"\"a b\"|3", "\"a b\",\"Network (Emulated)\""},
    };
    for (const auto& [order, text] : rows)
        EXPECT_EQ(BootOrderText(QString::fromLatin1(order)), QString::fromLatin1(text)) << order;
}

TEST(UpTimeTextTable, DaysHoursMinutesSeconds) {
    // Milliseconds in 64 bits: the 123-day row is 10,627,200,000 ms, more than 32 bits can hold.
    constexpr qint64 s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
    // Days take at least two digits and grow when needed, as in 123. Part of a second is dropped,
    // so 999 ms shows as zero, and a negative time shows as zero too. One hour, 5 minutes and 9
    // seconds is 3,909,000 ms and gives 00:01:05:09.
    const std::pair<qint64, const char*> rows[] = {
        {0, "00:00:00:00"},
        {h + 5 * m + 9 * s, "00:01:05:09"},
        {d + h + m + s, "01:01:01:01"},
        {3 * d + 4 * h + 5 * m + 6 * s, "03:04:05:06"},
        {123 * d, "123:00:00:00"},
        {999, "00:00:00:00"},
        {-5, "00:00:00:00"},
    };
    for (const auto& [ms, text] : rows) EXPECT_EQ(UpTimeText(ms), QString::fromLatin1(text)) << ms;
}

TEST(JobLineText, ErrorSummaryWinsOverProgress) {
    EXPECT_EQ(JobLine("Starting", 40, "Running", ""), "Starting (40%) Running");
    // With an error summary, both the percentage and the status are left out; only the job's name
    // and the summary remain.
    EXPECT_EQ(JobLine("Export", 100, "Completed with error", "Disk full"), "Export ERROR: Disk full");
}

TEST(Thumbnail, GreyFillAndPixelOrder) {
    TThumbnail t;
    t.SetSize(80, 60);
    t.FillGrey();
    // Two bytes for each pixel, 9600 in all.
    EXPECT_EQ(t.Bits().size(), 80 * 60 * 2);
    EXPECT_EQ(t.PixelRgb(0, 0), 0x808080u);
    EXPECT_EQ(t.PixelRgb(79, 59), 0x808080u);

    QByteArray data(80 * 60 * 2, '\0');
    data[0] = char(0x1F);                            // first pixel: pure blue, low byte first
    data[2] = char(0x00), data[3] = char(0xF8);      // second: pure red
    // Row 1 starts at byte 160, 80 pixels of two bytes each. The bytes E0 07 read as 0x07E0, the
    // six green bits.
    data[160] = char(0xE0), data[161] = char(0x07);  // first pixel of row 1: pure green
    EXPECT_TRUE(t.CopyFrom(data));
    // Each channel is shifted up and its low bits stay zero: blue 31 becomes 31 * 8 = 0xF8, not
    // 0xFF. Green has six bits, so 63 becomes 63 * 4 = 0xFC.
    EXPECT_EQ(t.PixelRgb(0, 0), 0x0000F8u);
    EXPECT_EQ(t.PixelRgb(1, 0), 0xF80000u);
    EXPECT_EQ(t.PixelRgb(0, 1), 0x00FC00u);

    // Short data: the copy stops where it ends and the rest keeps its content.
    t.FillGrey();
    // Four bytes cover pixels 0 and 1, which turn black. Pixel 2 is the first one not reached and
    // keeps its grey, and the false result tells the caller that the data was short.
    EXPECT_FALSE(t.CopyFrom(QByteArray(4, '\0')));
    EXPECT_EQ(t.Pixel(0, 0), 0);
    EXPECT_EQ(t.Pixel(2, 0), TThumbnail::Grey565);
}

}  // namespace
