// A simulated computer's event logs through the WMI layer: the log files with their figures, the
// records newest first with UTC times and the event code from the identifier, a full log
// overwriting its oldest records, records arriving on the scaled clock, and the Security log's
// refusal.
#include "SimTest.h"

#include "hostsim/EventLogs.h"

#include "platform/wmi/ValueText.h"

namespace {

using hostsim::EventLogs;
using simtest::FailureOf;

// The clock stands still after SetUp, so scheduled records arrive only when a test calls
// AdvanceClock. Tests write through Logs(), straight into the simulated computer, and read back
// through Cim, so both ends of the WMI layer are checked against each other.
class EventLogsTest : public simtest::SimTest {
protected:
    // The base SetUp has to run first, as World is used right after it. System is added before
    // Security, and the first test expects the log files back in that order.
    void SetUp() override {
        SimTest::SetUp();
        FreezeClock();
        Host = World->AddComputer(simtest::HostInfo("HV1", "10.1.0.5", true));
        Logs().AddLog("System");
        Logs().AddLog("Security");
        Cim = Connect(".");
    }
    EventLogs& Logs() { return EventLogs::Of(*Host); }
    // Gives back the new record's number. Numbers start at 1 in a log, and 0 means that no such
    // log exists.
    quint32 Add(const QString& log, quint8 type, quint32 identifier = 7036) {
        hostsim::EventRecord r;
        r.EventType = type;
        r.EventIdentifier = identifier;
        r.Message = QStringLiteral("record");
        return Logs().AddRecord(log, r);
    }
    // One text per row, in row order, so a test can compare order and content in a single check.
    // Numbers become text too, which is why expected record numbers are written as "5" and not 5.
    QStringList Column(const QString& query, const QString& property) {
        QStringList values;
        for (const wmi::Object& o : Cim.ExecQuery(query)) values << wmi::CimValueAsText(o.Value(property));
        return values;
    }
    // Returns the first match, or an empty object that tests false when no log has the name. Check
    // it with ASSERT_TRUE before reading its figures where a missing log is possible.
    wmi::Object LogFile(const QString& name) {
        for (const wmi::Object& o : Cim.ExecQuery(
                 QStringLiteral("SELECT * FROM Win32_NTEventlogFile WHERE LogfileName = '%1'").arg(name)))
            return o;
        return {};
    }

    std::shared_ptr<hostsim::Computer> Host;
    wmi::Services Cim;
};

TEST_F(EventLogsTest, RecordsComeNewestFirstWithTheirFieldsAndTheLogCountsThem) {
    hostsim::EventRecord r;
    r.EventType = hostsim::evtype::Warning;
    // The event code is the low 16 bits of the identifier: 0x80000024 gives 0x24, or 36. The top
    // bit is set so that the test also covers identifiers that don't fit a signed 32-bit number.
    r.EventIdentifier = 0x80000024;
    r.SourceName = QStringLiteral("Time-Service");
    r.InsertionStrings = {QStringLiteral("a"), QStringLiteral("b")};
    // This moment is 30 seconds before European clocks went back in 2023, so a detour through
    // local time could shift it there. The 250 ms check that fractions survive.
    r.TimeGenerated = QDateTime(QDate(2023, 10, 29), QTime(0, 59, 30, 250), Qt::UTC);
    EXPECT_EQ(Logs().AddRecord("System", r), 1u);
    EXPECT_EQ(Add("System", hostsim::evtype::Error), 2u);
    // The unknown log takes nothing and is not created: the list of log files at the end of this
    // test still has two names.
    EXPECT_EQ(Logs().AddRecord("NoSuchLog", r), 0u);

    const auto rows = Cim.ExecQuery("SELECT * FROM Win32_NTLogEvent WHERE Logfile = 'System'").All();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Value("RecordNumber").ToInt64(), 2);
    const wmi::Object& older = rows[1];
    EXPECT_EQ(older.Value("EventCode").ToInt64(), 0x24);
    // A uint32 beyond 2^31 arrives negative, as the platform hands it over.
    EXPECT_EQ(static_cast<quint32>(older.Value("EventIdentifier").ToInt64()), 0x80000024u);
    EXPECT_EQ(older.Value("Type").ToString(), "Warning");
    EXPECT_EQ(wmi::CimValueAsText(older.Value("InsertionStrings")), "a|b");
    // A CIM date-time carries microseconds and the offset from UTC in minutes, so 250 ms reads
    // .250000 and UTC reads -000.
    EXPECT_EQ(older.Value("TimeGenerated").ToString(), "20231029005930.250000-000");
    EXPECT_EQ(older.Value("ComputerName").ToString(), "HV1");

    const wmi::Object file = LogFile("System");
    ASSERT_TRUE(file);
    EXPECT_EQ(file.Value("NumberOfRecords").ToInt64(), 2);
    // The size is worked out from the record count, not from the message lengths: an empty file
    // plus two fixed-size records here.
    EXPECT_EQ(file.Value("FileSize").ToInt64(), EventLogs::kEmptyFileSize + 2 * EventLogs::kRecordBytes);
    EXPECT_EQ(file.Value("MaxFileSize").ToInt64(), EventLogs::kDefaultMaxFileSize);
    EXPECT_EQ(Column("SELECT LogfileName FROM Win32_NTEventlogFile", "LogfileName"),
              (QStringList{"System", "Security"}));
}

TEST_F(EventLogsTest, AFullLogKeepsItsCountWhileNewRecordsOverwriteTheOldest) {
    for (int i = 0; i < 3; ++i) Add("System", hostsim::evtype::Information);
    // From here on a new record pushes out the oldest. Records 1 to 3 are in the log, then 4 and 5
    // replace 1 and 2, which leaves 5, 4, 3. The count stays at 3, but numbering goes on and does
    // not start again.
    Logs().MakeFull("System");
    Add("System", hostsim::evtype::Error);
    Add("System", hostsim::evtype::Error);
    const wmi::Object file = LogFile("System");
    EXPECT_EQ(file.Value("NumberOfRecords").ToInt64(), 3);
    EXPECT_GE(file.Value("FileSize").ToInt64(), file.Value("MaxFileSize").ToInt64());
    EXPECT_EQ(Column("SELECT RecordNumber FROM Win32_NTLogEvent WHERE Logfile = 'System'", "RecordNumber"),
              (QStringList{"5", "4", "3"}));
}

TEST_F(EventLogsTest, RecordsArriveOnTheScaledClock) {
    // One record is due per 1000 ms, with the types taken in the order listed. Setting this up
    // adds nothing by itself, as the empty result below shows.
    Logs().SetArrivals("System", 1000, {hostsim::evtype::Error, hostsim::evtype::Information});
    EXPECT_TRUE(Column("SELECT * FROM Win32_NTLogEvent", "RecordNumber").isEmpty());
    // Arrivals fall due at 1000 and 2000 ms, so 2500 ms bring two: Error (1), then Information
    // (3). Newest first, that reads 3, 1.
    AdvanceClock(2500);
    EXPECT_EQ(Column("SELECT * FROM Win32_NTLogEvent WHERE Logfile = 'System'", "EventType"),
              (QStringList{"3", "1"}));
    // The clock is now at 3500 ms and the third arrival, at 3000, is due. The half interval left
    // over from the first step was not lost. Reading the log file's figures is enough to bring the
    // count up to date.
    AdvanceClock(1000);
    EXPECT_EQ(LogFile("System").Value("NumberOfRecords").ToInt64(), 3);
}

TEST_F(EventLogsTest, TheSecurityLogsRecordsAreRefusedAndLeftOutOfAQueryOfAllLogs) {
    Add("Security", hostsim::evtype::AuditFailure, 4625);
    Add("System", hostsim::evtype::Information);
    EXPECT_EQ(FailureOf([&] {
                  // The rows are read to the end inside the lambda, so the refusal is caught
                  // whether it comes from the call or from fetching a row.
                  Cim.ExecQuery("SELECT * FROM Win32_NTLogEvent WHERE Logfile = 'Security'").All();
              }).Code,
              wmi::codes::AccessDeniedWbem);
    // Without a filter on the log there is no error: the Security record is just missing from the
    // rows. The log file's own figures still count it.
    EXPECT_EQ(Column("SELECT * FROM Win32_NTLogEvent", "Logfile"), QStringList{"System"});
    EXPECT_EQ(LogFile("Security").Value("NumberOfRecords").ToInt64(), 1);
}

TEST_F(EventLogsTest, FaultsOfTheRecordsClassFailItsQueries) {
    Add("System", hostsim::evtype::Information);
    // An empty method name makes the fault apply to the class as a whole. The log file class is
    // outside this scope and goes on answering.
    Host->GetFaults().SetError({"Win32_NTLogEvent", {}}, wmi::codes::Failed);
    EXPECT_EQ(FailureOf([&] { Cim.ExecQuery("SELECT * FROM Win32_NTLogEvent").All(); }).Code,
              wmi::codes::Failed);
    EXPECT_TRUE(LogFile("System"));
}

// A fixture's "eventLogs" section, and the demo world's hosts whose records keep arriving.
class EventLogFixture : public simtest::SimTest {};

TEST_F(EventLogFixture, LoadsTheLogsTheirRecordsAndArrivals) {
    FreezeClock();
    auto world = hostsim::World::FromJson(R"({"computers": [{"name": "HV1", "eventLogs": [
        {"name": "System", "maxFileSize": 80000, "arrivalMs": 1000, "types": [1, 4],
         "records": [{"type": 2, "source": "Disk", "eventId": 11, "message": "bad block",
                      "time": "2026-12-01T06:30:00Z"}]}]}]})",
                                          QStringLiteral("test"));
    // This world is never installed, so the test reads the logs directly and not through a WMI
    // connection.
    EventLogs& logs = EventLogs::Of(*world->ComputerNamed("HV1"));
    const auto records = logs.Records("System");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].SourceName, "Disk");
    EXPECT_EQ(records[0].EventType, hostsim::evtype::Warning);
    EXPECT_EQ(records[0].TimeGenerated, QDateTime(QDate(2026, 12, 1), QTime(6, 30), Qt::UTC));
    EXPECT_EQ(logs.Log("System")->MaxFileSize, 80000u);
    // Two arrivals fall due, type 1 at 1000 ms and type 4 at 2000 ms. Index 0 is the newest, hence
    // type 4, AuditSuccess.
    AdvanceClock(2000);
    EXPECT_EQ(logs.Records("System")[0].EventType, hostsim::evtype::AuditSuccess);

    try {
        hostsim::World::FromJson(R"({"computers": [{"name": "HV1", "eventLogs": [
            {"name": "System", "records": [{"type": 9}]}]}]})",
                                 QStringLiteral("bad"));
        ADD_FAILURE() << "an event type of 9 loaded";
    } catch (const hostsim::WorldError& e) {
        // The message has to lead to the exact entry in the fixture, so the path with its indexes
        // is checked, not just the fact that loading failed.
        EXPECT_TRUE(e.Message().contains("eventLogs[0].records[0].type")) << e.Message().toStdString();
    }
}

TEST_F(EventLogFixture, TheDemoWorldsHostsLogsGrowOverTime) {
    FreezeClock();
    auto world = hostsim::World::Demo();
    for (const char* name : {"HV01", "HV02", "HVC01", "HVC02"}) {
        EventLogs& logs = EventLogs::Of(*world->ComputerNamed(name));
        // The count is copied before the clock moves and is read afresh for each host, because the
        // minutes of earlier turns in this loop have passed for the later hosts as well.
        const quint32 before = logs.Log("System")->NumberOfRecords;
        EXPECT_GT(before, 0u) << name;
        AdvanceClock(60000);
        EXPECT_GT(logs.Log("System")->NumberOfRecords, before) << name;
        EXPECT_TRUE(logs.Log("Application")) << name;
    }
}

}  // namespace
