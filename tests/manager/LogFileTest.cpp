// The log: records, trimming, the file form and reading it back.
#include "EngineTest.h"

#include <QFile>

using namespace enginetest;

namespace {

// Covers the characters that could be taken for structure. A ">" in a title is written twice, so a
// single one ends it; the text is written as it stands. The third text looks like a record's
// start, but it does not begin a line and so stays text.
TEST(LogFileForm, RecordsRoundTripThroughTheirFileForm) {
    TLogFile log;
    log.SetActive(true);
    // With a limit of 0 nothing is trimmed here, and all three records reach the text.
    log.SetSizeLimit(0);
    log.Add("Get > Set", TLogSeverity::Error, "first line\r\nsecond [x] line\nthird>line");
    log.Add(">>", TLogSeverity::Warning, "");
    log.Add("Plain", TLogSeverity::Information, "[01.01.2024 10:00:00]Error>not>a record");
    QString text;
    for (const auto& r : log.Records()) text += TLogFile::RecordText(r);
    EXPECT_TRUE(text.contains("]Error>Get >> Set>first line\r\n"));
    // Six signs in a row: one after the severity, four for the title ">>" with each sign doubled,
    // and one that ends the title. The empty text follows.
    EXPECT_TRUE(text.contains("]Warning>>>>>>"));
    const auto back = TLogFile::ParseText(text);
    EXPECT_EQ(back, log.Records());
}

// A line before the first record belongs to none and is dropped. In "A>>B>text>more" the double
// sign is read as part of the title, the next single one ends it, and later ones belong to the
// text.
TEST(LogFileForm, LinesBeforeTheFirstRecordAndSeveritiesOnLoad) {
    const auto records = TLogFile::ParseText(
        "stray line\r\n[02.03.2024 08:00:00]Warning>A>>B>text>more\r\n[02.03.2024 "
        "08:00:01]Information>T>\r\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Title, "A>B");
    EXPECT_EQ(records[0].Text, "text>more");
    EXPECT_EQ(records[0].Severity, TLogSeverity::Warning);
    EXPECT_EQ(records[1].Text, "");
}

// A record starts on a line that begins "[", holds "]", then exactly a severity name and ">";
// what stands between the brackets is kept as written, so a log written under other date formats
// reads back whole, with its continuation lines, and writes back unchanged.
TEST(LogFileForm, ALogOfAnotherDateFormatReadsBackWithEveryRecord) {
    // Six lines give four records. "Errors" is not exactly a severity name, so its line continues
    // the record above, as does the indented one. The line break that ends a record is not part of
    // its text, but those inside it are.
    const QString text = QStringLiteral(
        "[2024-03-02 08:00:00]Error>Connecting>first line\r\n"
        "  continued\r\n"
        "[x]Errors>no record: another word\r\n"
        "[3/2/2024 8:00:01 AM]Warning>Polling>text\r\n"
        "[]Information>Empty time>\r\n"
        "[mardi 2 mars 2024 08:00]Information>T>last\r\n");
    const auto records = TLogFile::ParseText(text);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].Time, "2024-03-02 08:00:00");
    EXPECT_EQ(records[0].Severity, TLogSeverity::Error);
    EXPECT_EQ(records[0].Text, "first line\r\n  continued\r\n[x]Errors>no record: another word");
    EXPECT_EQ(records[1].Time, "3/2/2024 8:00:01 AM");
    EXPECT_EQ(records[1].Title, "Polling");
    EXPECT_EQ(records[2].Time, "");
    EXPECT_EQ(records[3].Time, "mardi 2 mars 2024 08:00");
    EXPECT_EQ(records[3].Text, "last");
    QString written;
    for (const auto& r : records) written += TLogFile::RecordText(r);
    EXPECT_EQ(written, text);
}

// With a limit of twice a record's size plus one, two records stay one short and three pass it, so
// three of the five are kept.
TEST(LogFileForm, TrimmingKeepsTheShortestRunOfNewestRecordsReachingTheLimit) {
    TLogFile log;
    log.SetActive(true);
    log.SetSizeLimit(1000000);
    log.Add("T", TLogSeverity::Error, "0123456789");
    // Measured on a written record, because the size includes the time, severity and title and not
    // only the ten characters of text.
    const int one = TLogFile::RecordText(log.Records()[0]).size();
    log.Clear();
    log.SetSizeLimit(one * 2 + 1);  // two records fall short of it, the third reaches it
    for (int i = 0; i < 5; ++i) log.Add("T", TLogSeverity::Error, "0123456789");
    EXPECT_EQ(log.Count(), 3);
    // Raising the limit brings nothing back: the count goes from three to four by the new record
    // alone.
    log.SetSizeLimit(one * 10);
    log.Add("T", TLogSeverity::Error, "0123456789");
    EXPECT_EQ(log.Count(), 4);  // below the limit: never trimmed
}

// The first record is an error, which the threshold would let through, so its absence is due to
// the inactive log. Once active, errors and warnings pass and information is dropped.
TEST(LogFileForm, ThresholdAndInactivity) {
    TLogFile log;
    log.SetThreshold(TLogSeverity::Warning);
    log.Add("T", TLogSeverity::Error, "inactive");
    EXPECT_EQ(log.Count(), 0);
    log.SetActive(true);
    log.Add("T", TLogSeverity::Error, "e");
    log.Add("T", TLogSeverity::Warning, "w");
    log.Add("T", TLogSeverity::Information, "i");
    EXPECT_EQ(log.Count(), 2);
}

class ManagerLog : public EngineTest {};

// The first manager must be destroyed before the second is made: its destruction writes the file
// that the second one reads. The second runs without debug mode and drops new information records,
// but keeps the one it loaded, so the threshold does not apply to what is read back.
TEST_F(ManagerLog, AManagerContinuesTheLogOfTheFileAndTheLastSaveWins) {
    {
        TKessavar first(nullptr, {"orrin", "Debug=2"});
        first.Log("Event > Handler", TLogSeverity::Information, "line one\r\nline [two]");
        first.Log("Other", TLogSeverity::Error, "");
    }  // saved in debug mode
    ASSERT_TRUE(QFile::exists(Folder.filePath("Stellwick-log.txt")));
    TKessavar second(nullptr, {"orrin"});
    auto records = second.LogFile.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Title, "Event > Handler");
    EXPECT_EQ(records[0].Text, "line one\r\nline [two]");
    EXPECT_EQ(records[1].Severity, TLogSeverity::Error);
    second.Log("Third", TLogSeverity::Information, "dropped: errors only");
    EXPECT_EQ(second.LogFile.Count(), 2);
}

// Each record is longer than its 40 characters of text, so eight of them are sure to reach 300 and
// the count stays below ten, while the total may not fall under the limit.
TEST_F(ManagerLog, TheLogSizeItemTrimsTheLog) {
    TKessavar m(nullptr, {"orrin", "Debug=2", "LogSize=300"});
    for (int i = 0; i < 50; ++i) m.Log("Title", TLogSeverity::Error, QString(40, QChar('x')));
    int total = 0;
    for (const auto& r : m.LogFile.Records()) total += TLogFile::RecordText(r).size();
    EXPECT_GE(total, 300);
    EXPECT_LT(m.LogFile.Count(), 10);
    EXPECT_TRUE(m.LogFile.Save());
}

}  // namespace
