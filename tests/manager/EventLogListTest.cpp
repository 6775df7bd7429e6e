// A host item's event-log list against a simulated host: the logs read, the type filters over
// every combination, the page of newest records kept over several updates (also for a full log),
// a failed or hanging fetch, the connections' security, and the records' local times in two zones
// across a change of daylight-saving time.
#include "EngineTest.h"

#include "hostsim/EventLogs.h"
#include "hostsim/Faults.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <set>
#include <thread>

namespace enginetest {
namespace {

using hostsim::EventLogs;

// Fixture for one simulated host, HV1, with the logs System and Application, and the manager's
// item for it. A test adds records through Logs(), drives the item's list by hand with GetAllLogs
// and UpdateEventLogValues, and checks what the list then holds.
class EventLogList : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Pc = AddHost(QStringLiteral("HV1"), QStringLiteral("10.0.14393"));
        Logs().AddLog(QStringLiteral("System"));
        Logs().AddLog(QStringLiteral("Application"));
        Host = AddServer(QStringLiteral("HV1"));
        auto lock = List().Lock();
        List().Computer = QStringLiteral("HV1");
        List().User = QStringLiteral("admin");
        List().Pass = QStringLiteral("secret");
    }
    EventLogs& Logs() { return EventLogs::Of(*Pc); }
    TqxWMIEventLogList& List() { return Host->EventLogList; }
    // The simulated host numbers a log's records itself, from 1 upwards in the order added; the
    // expected numbers in the tests rest on that.
    void AddRecords(const QString& log, int count, quint8 type = hostsim::evtype::Error) {
        for (int i = 0; i < count; ++i) {
            hostsim::EventRecord r;
            r.EventType = type;
            Logs().AddRecord(log, r);
        }
    }
    // The log's item, read from the host and watched.
    std::shared_ptr<TqxWMIEventLogsItem> Watch(const QString& log) {
        // The host is read before the lock is taken, as in the tests below. The log's item must
        // exist before DoMonitor can be set; an unknown name gives the caller a null pointer.
        List().GetAllLogs(false);
        auto lock = List().Lock();
        auto item = List().EventLogs.GetItemByLogName(log);
        if (item) item->DoMonitor = true;
        return item;
    }
    // Copies the numbers under the lock, so that a caller can compare them while a worker changes
    // the list. The order is the list's own.
    std::vector<double> Numbers(const std::shared_ptr<TqxWMIEventLogsItem>& item) {
        auto lock = List().Lock();
        std::vector<double> numbers;
        for (int i = 0; i < item->EventLogRecords.Count(); ++i)
            numbers.push_back(item->EventLogRecords.Items(i)->RecordNumber);
        return numbers;
    }
    // Keeps the fetches of records. The query for the logs themselves names Win32_NTEventlogFile,
    // which does not contain this text, so a pass that only looks at the counts adds nothing here.
    std::vector<hostsim::Record> RecordQueries() {
        std::vector<hostsim::Record> queries;
        for (const auto& q : World->GetRecorder().Queries())
            if (q.Text.contains(QStringLiteral("Win32_NTLogEvent"))) queries.push_back(q);
        return queries;
    }

    std::shared_ptr<hostsim::Computer> Pc;
    std::shared_ptr<THyperVServerItem> Host;
};

TEST_F(EventLogList, TheHostItemsListReadsTheHostsLogsAndTheirData) {
    EXPECT_EQ(List().PageSize, 20);
    EXPECT_EQ(List().UpdateIntervall, 30000);
    AddRecords(QStringLiteral("System"), 2);
    List().GetAllLogs(false);
    List().GetAllLogs(false);  // a second read replaces the data, adding no item
    auto lock = List().Lock();
    ASSERT_EQ(List().EventLogs.Count(), 2);
    const auto system = List().EventLogs.GetItemByLogName(QStringLiteral("System"));
    ASSERT_TRUE(system);
    EXPECT_EQ(system->GetDisplayName(), QStringLiteral("System"));
    EXPECT_EQ(system->EventLogData->NumberOfRecords, QStringLiteral("2"));
    EXPECT_EQ(system->EventLogData->Sources, QStringLiteral("Service Control Manager"));
    EXPECT_EQ(system->EventLogData->Drive, QStringLiteral("c:"));
    EXPECT_FALSE(List().EventLogs.GetItemByLogName(QStringLiteral("system")));  // names match exactly
}

TEST_F(EventLogList, EveryFilterCombinationSelectsExactlyTheTickedTypes) {
    // Two records of each type from 0 to 5 make 12. No flag stands for type 0, so its two records
    // must not turn up under any mask.
    for (quint8 type = 0; type <= 5; ++type) AddRecords(QStringLiteral("System"), 2, type);
    auto item = Watch(QStringLiteral("System"));
    ASSERT_TRUE(item);
    // Mask 5 is binary 00101: ShowError and ShowInformation are set, types 1 and 3 are ticked, and
    // 4 of the 12 records are expected.
    for (int mask = 0; mask < 32; ++mask) {
        std::set<qint64> ticked;
        {
            auto lock = List().Lock();
            // The order matters: the flag at index n has to be the one for event type n + 1, the
            // number put into the ticked set below.
            bool* flags[] = {&item->ShowError, &item->ShowWarning, &item->ShowInformation,
                             &item->SecuritySuccess, &item->SecurityFailure};
            for (int bit = 0; bit < 5; ++bit) {
                *flags[bit] = (mask >> bit) & 1;
                if (*flags[bit]) ticked.insert(bit + 1);
            }
            // Records left from the mask before would spoil the comparison, and with the count
            // still at 12 the pass would take the log as unchanged and ask nothing. No real count
            // equals -1.
            item->EventLogRecords.Clear();
            item->LastRecordCount = -1;
        }
        const bool fetched = List().UpdateEventLogValues(false);
        auto lock = List().Lock();
        std::set<qint64> seen;
        for (int i = 0; i < item->EventLogRecords.Count(); ++i)
            seen.insert(item->EventLogRecords.Items(i)->EventType);
        EXPECT_EQ(seen, ticked) << "mask " << mask << ": " << item->LastQuery.toStdString();
        EXPECT_EQ(item->EventLogRecords.Count(), 2 * static_cast<int>(ticked.size())) << "mask " << mask;
        // Nothing ticked asks nothing and leaves the count for the next pass.
        EXPECT_EQ(fetched, mask != 0) << "mask " << mask;
        // 12 is the count of the whole log, not of the records fetched, because the next pass
        // compares it with the host's count.
        EXPECT_EQ(item->LastRecordCount, mask == 0 ? -1 : 12) << "mask " << mask;
    }
}

TEST_F(EventLogList, UpdatesKeepThePageOfNewestRecordsWithoutDuplicates) {
    {
        auto lock = List().Lock();
        List().PageSize = 3;
    }
    AddRecords(QStringLiteral("System"), 5);
    auto item = Watch(QStringLiteral("System"));
    ASSERT_TRUE(item);
    EXPECT_TRUE(List().UpdateEventLogValues(false));
    EXPECT_EQ(Numbers(item), (std::vector<double>{5, 4, 3}));

    // The list holds 5, 4, 3 and the host adds 6 and 7. Only numbers above the highest one held
    // are asked for; the new ones go in front, and 4 and 3 drop off the end.
    AddRecords(QStringLiteral("System"), 2);
    EXPECT_TRUE(List().UpdateEventLogValues(false));
    EXPECT_EQ(Numbers(item), (std::vector<double>{7, 6, 5}));
    EXPECT_TRUE(RecordQueries().back().Text.contains(QStringLiteral("(Recordnumber > 5)")));

    World->GetRecorder().Clear();
    EXPECT_FALSE(List().UpdateEventLogValues(false));  // an unchanged count is not queried
    EXPECT_TRUE(RecordQueries().empty());

    // A full log keeps its count while new records overwrite its oldest: it is fetched anyway.
    Logs().MakeFull(QStringLiteral("System"));
    // Records 8 and 9 replace the oldest two, so the count stays at 7, the same as last seen.
    // Comparing counts alone would miss them.
    AddRecords(QStringLiteral("System"), 2);
    ASSERT_EQ(Logs().Log(QStringLiteral("System"))->NumberOfRecords, 7u);
    EXPECT_TRUE(List().UpdateEventLogValues(false));
    EXPECT_EQ(Numbers(item), (std::vector<double>{9, 8, 7}));
    // More new records than the page holds: of 10 to 13 the newest three stay, and none of 9, 8, 7
    // is left.
    AddRecords(QStringLiteral("System"), 4);
    EXPECT_TRUE(List().UpdateEventLogValues(false));
    EXPECT_EQ(Numbers(item), (std::vector<double>{13, 12, 11}));

    // A page size below 1 keeps one record.
    {
        auto lock = List().Lock();
        List().PageSize = 0;
    }
    AddRecords(QStringLiteral("System"), 1);
    List().UpdateEventLogValues(false);
    EXPECT_EQ(Numbers(item), (std::vector<double>{14}));
}

TEST_F(EventLogList, AFailedFetchAddsNothingAndIsRetried) {
    AddRecords(QStringLiteral("System"), 2);
    auto item = Watch(QStringLiteral("System"));
    ASSERT_TRUE(List().UpdateEventLogValues(false));
    AddRecords(QStringLiteral("System"), 2);
    // Only queries that name the record class fail. The logs can still be read, so the pass sees
    // the count rise from 2 to 4 and tries to fetch; its result is true although the fetch fails.
    Pc->GetFaults().SetError({QStringLiteral("Win32_NTLogEvent"), QString()}, wmi::codes::Failed);
    EXPECT_TRUE(List().UpdateEventLogValues(false));
    EXPECT_EQ(Numbers(item), (std::vector<double>{2, 1}));
    {
        auto lock = List().Lock();
        // Had the count moved on to 4, the next pass would take the log as unchanged and not ask
        // for records 3 and 4.
        EXPECT_EQ(item->LastRecordCount, 2);
    }
    Pc->GetFaults().Clear();
    World->GetRecorder().Clear();
    EXPECT_TRUE(List().UpdateEventLogValues(false));
    EXPECT_EQ(Numbers(item), (std::vector<double>{4, 3, 2, 1}));
    ASSERT_EQ(RecordQueries().size(), 1u);
    EXPECT_TRUE(RecordQueries()[0].Text.contains(QStringLiteral("(Recordnumber > 2)")));
}

TEST_F(EventLogList, AHangingHostEndsAtTheManagersDeadlineAsALostConnection) {
    AddRecords(QStringLiteral("System"), 2);
    auto item = Watch(QStringLiteral("System"));
    // A short deadline keeps the test quick. The limit of 6000 below leaves room for a slow
    // machine and still shows that the hang was cut off.
    Kessavar().WMILocatorTimeOutMilliSec = 2000;
    Host->Status = ssConnected;
    Pc->GetFaults().SetHang({QStringLiteral("Win32_NTLogEvent"), QString()});
    const std::int64_t start = ui::TickCount();
    EXPECT_TRUE(List().UpdateEventLogValues(false));
    EXPECT_LT(ui::TickCount() - start, 6000);
    EXPECT_EQ(Host->Status.load(), ssOffline);
    EXPECT_TRUE(Numbers(item).empty());
    // The wait that follows matters for the second half: an answer recorded only after the Clear
    // below would make the check for no record queries fail.
    Pc->GetFaults().Release();
    // The released query ends on its own; it is recorded once answered.
    ASSERT_TRUE(WaitFor([&] { return !RecordQueries().empty(); }));

    // Lost while its logs are read, the host is not asked for records in that pass.
    Pc->GetFaults().SetHang({QStringLiteral("Win32_NTEventlogFile"), QString()});
    World->GetRecorder().Clear();
    // The hang now hits the read of the logs, which comes before the fetch, so the result is false
    // where the pass above gave true.
    EXPECT_FALSE(List().UpdateEventLogValues(false));
    EXPECT_TRUE(RecordQueries().empty());
    World->ReleaseAll();
}

TEST_F(EventLogList, AWorkerMayDriveTheListWhileTheWindowReadsIt) {
    {
        auto lock = List().Lock();
        List().PageSize = 5;
    }
    // New records arrive on their own from here on, so the worker has something to fetch while the
    // loop below reads.
    Logs().SetArrivals(QStringLiteral("System"), 50, {hostsim::evtype::Error, hostsim::evtype::Warning});
    auto item = Watch(QStringLiteral("System"));
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 30; ++i) {
            List().UpdateEventLogValues(false);
            ui::Sleep(60);
        }
        done = true;
    });
    // The loop uses EXPECT and not ASSERT: a failed ASSERT would leave the test with the worker
    // still running, and destroying a joinable std::thread ends the program.
    while (!done) {
        const std::vector<double> numbers = Numbers(item);
        EXPECT_LE(numbers.size(), 5u);
        // Read backwards, the numbers have to rise. Equal neighbours pass is_sorted, so the set on
        // the next line is needed to find duplicates.
        EXPECT_TRUE(std::is_sorted(numbers.rbegin(), numbers.rend())) << "newest first";
        EXPECT_EQ(std::set<double>(numbers.begin(), numbers.end()).size(), numbers.size()) << "no duplicates";
        ui::ProcessMessages();
    }
    worker.join();
    EXPECT_EQ(Numbers(item).size(), 5u);
}

TEST_F(EventLogList, ConnectionsFollowTheHostsEncryptionAtEachConnection) {
    AddRecords(QStringLiteral("System"), 1);
    Watch(QStringLiteral("System"));
    // Watch has already connected to read the logs; dropping that leaves the two updates alone in
    // the count below.
    World->GetRecorder().Clear();
    List().UpdateEventLogValues(false);
    {
        std::scoped_lock lock(Kessavar().ModelLock);
        Host->UnCryptedConnection = true;
    }
    // Without a new record the second update would find the count unchanged and skip the fetch,
    // giving three connections rather than four.
    AddRecords(QStringLiteral("System"), 1);
    List().UpdateEventLogValues(false);
    std::vector<hostsim::Record> connections;
    for (const auto& c : World->GetRecorder().Connections())
        if (c.Server == QStringLiteral("HV1")) connections.push_back(c);
    ASSERT_EQ(connections.size(), 4u);  // the logs, then the records, per update
    // The first pair belongs to the update before UnCryptedConnection was set, the second to the
    // one after it. Within a pair only the records' connection carries the wait flag.
    const int levels[] = {6, 6, 0, 0};
    const qint32 flags[] = {0, wmi::wbemConnectFlagUseMaxWait, 0, wmi::wbemConnectFlagUseMaxWait};
    for (std::size_t i = 0; i < connections.size(); ++i) {
        EXPECT_EQ(connections[i].AuthenticationLevel, levels[i]) << i;
        EXPECT_EQ(connections[i].ImpersonationLevel, 3) << i;
        EXPECT_EQ(connections[i].Flags, flags[i]) << i;
    }
}

TEST_F(EventLogList, ALogNameWithQuotesAndBackslashesStaysOneLiteral) {
    // Put into the query as it is, the first quote would end the literal, the OR would let other
    // logs match, and the last backslash would escape the closing quote. The three System records
    // would then show up.
    const QString name = QStringLiteral("Ops' OR Logfile <> 'x\\");
    Logs().AddLog(name);
    AddRecords(name, 1);
    AddRecords(QStringLiteral("System"), 3);
    auto item = Watch(name);
    ASSERT_TRUE(item);
    EXPECT_TRUE(List().UpdateEventLogValues(false));
    EXPECT_EQ(Numbers(item), (std::vector<double>{1}));
    ASSERT_FALSE(RecordQueries().empty());
    EXPECT_EQ(RecordQueries().back().ErrorCode, 0u);
}

// Records' times are UTC on the host and shown in the zone of the console for their own date.
struct ZoneCase {
    const char* Name;
    const char* Rule;  // a POSIX zone rule, so that no zone database is needed
    QDateTime Utc;
    const char* Local;
    int Offset;  // seconds east of UTC then
};
// With PrintTo, googletest names a failing case by its Name instead of printing the struct's raw
// bytes.
void PrintTo(const ZoneCase& c, std::ostream* os) {
    *os << c.Name;
}
QDateTime Utc(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, 250), Qt::UTC);
}

class EventLogTimes : public EventLogList, public testing::WithParamInterface<ZoneCase> {
protected:
    void SetUp() override {
        // Whether TZ was set is kept apart from its value, so that TearDown can remove a variable
        // that was not there instead of leaving an empty one.
        FHad = qEnvironmentVariableIsSet("TZ");
        FOld = qgetenv("TZ");
        // The zone is set before the base class builds anything, and tzset makes the C library
        // take it over.
        qputenv("TZ", GetParam().Rule);
        tzset();
        EventLogList::SetUp();
    }
    void TearDown() override {
        // The base goes first, while its zone still holds; TZ is then restored for later tests in
        // the same process.
        EventLogList::TearDown();
        if (FHad)
            qputenv("TZ", FOld);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool FHad = false;
    QByteArray FOld;
};

TEST_P(EventLogTimes, ConvertToLocalTimeByTheRulesOfTheirDate) {
    const auto& c = GetParam();
    hostsim::EventRecord r;
    r.EventType = hostsim::evtype::Error;
    r.TimeGenerated = c.Utc;
    r.TimeWritten = c.Utc.addSecs(1);
    Logs().AddRecord(QStringLiteral("System"), r);
    auto item = Watch(QStringLiteral("System"));
    ASSERT_TRUE(List().UpdateEventLogValues(false));
    auto lock = List().Lock();
    ASSERT_EQ(item->EventLogRecords.Count(), 1);
    const auto record = item->EventLogRecords.Items(0);
    // This compares instants, whatever the zone; the text and the offset below check the local
    // time. In the repeated hour the clock alone is ambiguous: at 02:00:30 the offset of 3600, not
    // 7200, tells that winter time is meant.
    EXPECT_EQ(record->TimeGenerated, c.Utc);
    EXPECT_EQ(record->TimeGenerated.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
              QLatin1String(c.Local));
    EXPECT_EQ(record->TimeGenerated.offsetFromUtc(), c.Offset);
    EXPECT_EQ(record->TimeWritten, c.Utc.addSecs(1));
}

// Central Europe leaves summer time on 2023-10-29 at 01:00 UTC, the US East on 2023-11-05 at 06:00 UTC.
INSTANTIATE_TEST_SUITE_P(
    Zones, EventLogTimes,
    testing::Values(ZoneCase{"CentralEuropeSummer", "CET-1CEST,M3.5.0,M10.5.0/3",
                             Utc(2023, 10, 29, 0, 59, 30), "2023-10-29 02:59:30.250", 7200},
                    ZoneCase{"CentralEuropeWinter", "CET-1CEST,M3.5.0,M10.5.0/3", Utc(2023, 10, 29, 1, 0, 30),
                             "2023-10-29 02:00:30.250", 3600},
                    ZoneCase{"UsEastSummer", "EST5EDT,M3.2.0,M11.1.0", Utc(2023, 11, 5, 5, 59, 30),
                             "2023-11-05 01:59:30.250", -4 * 3600},
                    ZoneCase{"UsEastWinter", "EST5EDT,M3.2.0,M11.1.0", Utc(2023, 11, 5, 6, 0, 30),
                             "2023-11-05 01:00:30.250", -5 * 3600}),
    [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace enginetest
