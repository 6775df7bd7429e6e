// CIM date-times: the text's own offset, the local zone's rules for each date, wildcards, intervals.
#include "platform/wmi/DateTime.h"
#include "tests/platform/wmi/WmiTestUtil.h"

#include <ctime>

using namespace wmi;
using wmitest::ErrorCode;

namespace {

// Runs each test in Central European time (DST from 2023-03-26 01:00 UTC to 2023-10-29 01:00 UTC),
// given as a rule so that no zone database is needed, and restores the zone afterwards.
class CentralEurope : public testing::Test {
protected:
    void SetUp() override {
        // An unset TZ and an empty one are different settings, and qgetenv returns an empty array
        // for both, so whether it was set is kept apart from its value.
        FHad = qEnvironmentVariableIsSet("TZ");
        FOld = qgetenv("TZ");
        // POSIX counts offsets westward, so CET-1 is one hour east of UTC. M3.5.0 is the last
        // Sunday of March, at 02:00 when no hour is given; M10.5.0/3 is the last Sunday of October
        // at 03:00 summer time, which is 01:00 UTC.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // Makes the C library read TZ again; conversions could otherwise go on using the zone
        // loaded earlier.
        tzset();
    }
    void TearDown() override {
        if (FHad)
            qputenv("TZ", FOld);
        else
            qunsetenv("TZ");
        tzset();
    }
    static QDateTime Utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    }
    static QString LocalText(const QDateTime& t) { return t.toString("yyyy-MM-dd HH:mm:ss.zzz"); }

private:
    bool FHad = false;
    QByteArray FOld;
};

struct InstantCase {
    const char* Name;
    QString Text;
    QDateTime Utc;
    QString Local;    // the local clock
    int LocalOffset;  // seconds east of UTC on that date
};
void PrintTo(const InstantCase& c, std::ostream* os) {
    *os << c.Name;
}

class Instants : public CentralEurope, public testing::WithParamInterface<InstantCase> {};

TEST_P(Instants, HonourTheTextsOffsetAndTheDatesRules) {
    const auto& c = GetParam();
    const DateTime d(c.Text);
    EXPECT_EQ(d.GetVarDate(false), c.Utc);
    const QDateTime local = d.GetVarDate(true);
    // QDateTime equality compares instants whatever the zone, so the clock and the offset need the
    // separate checks below.
    EXPECT_EQ(local, c.Utc);  // the same instant
    EXPECT_EQ(LocalText(local), c.Local);
    EXPECT_EQ(local.offsetFromUtc(), c.LocalOffset);
    EXPECT_EQ(CimDateTimeToLocal(c.Text), local);
    EXPECT_EQ(LocalText(CimDateTimeToLocal(c.Text)), c.Local);
}

// In WinterOffsetOnSummerDate, 09:30 less the text's 60 minutes is 08:30 UTC, and the date's
// summer rule then gives 10:30. The two fall-back cases lie half a second apart, yet the local
// clock goes from 02:59:59.500 back to 02:00:00. The last case keeps 123 ms of 123456
// microseconds.
INSTANTIATE_TEST_SUITE_P(
    AcrossDst, Instants,
    testing::Values(
        InstantCase{"WinterUtc", "20230325120000.000000+000",
                    QDateTime(QDate(2023, 3, 25), QTime(12, 0), Qt::UTC), "2023-03-25 13:00:00.000", 3600},
        InstantCase{"SummerUtc", "20230326120000.000000+000",
                    QDateTime(QDate(2023, 3, 26), QTime(12, 0), Qt::UTC), "2023-03-26 14:00:00.000", 7200},
        InstantCase{"WinterOffsetOnSummerDate", "20230326093000.000000+060",
                    QDateTime(QDate(2023, 3, 26), QTime(8, 30), Qt::UTC), "2023-03-26 10:30:00.000", 7200},
        InstantCase{"WestOfUtc", "20231105093000.000000-300",
                    QDateTime(QDate(2023, 11, 5), QTime(14, 30), Qt::UTC), "2023-11-05 15:30:00.000", 3600},
        InstantCase{"JustBeforeFallBack", "20231029005959.500000+000",
                    QDateTime(QDate(2023, 10, 29), QTime(0, 59, 59, 500), Qt::UTC), "2023-10-29 02:59:59.500",
                    7200},
        InstantCase{"FallBack", "20231029010000.000000+000",
                    QDateTime(QDate(2023, 10, 29), QTime(1, 0), Qt::UTC), "2023-10-29 02:00:00.000", 3600},
        InstantCase{"TextInSummerTime", "20230701120000.123456+120",
                    QDateTime(QDate(2023, 7, 1), QTime(10, 0, 0, 123), Qt::UTC), "2023-07-01 12:00:00.123",
                    7200}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(CentralEurope, SetVarDateWritesThatDatesOffset) {
    DateTime d;
    d.SetVarDate(QDateTime(QDate(2023, 7, 1), QTime(12, 0, 0, 250)));  // local time
    EXPECT_EQ(d.Value(), "20230701120000.250000+120");
    EXPECT_EQ(d.UtcOffsetMinutes(), 120);
    d.SetVarDate(QDateTime(QDate(2023, 1, 1), QTime(12, 0)));
    EXPECT_EQ(d.Value(), "20230101120000.000000+060");
    // 01:30 UTC is half an hour after the spring change, so the local clock already shows 03:30.
    d.SetVarDate(Utc(2023, 3, 26, 1, 30));  // a UTC value given as local: written in local time
    EXPECT_EQ(d.Value(), "20230326033000.000000+120");
    d.SetVarDate(Utc(2023, 3, 26, 1, 30), false);
    EXPECT_EQ(d.Value(), "20230326013000.000000+000");
    EXPECT_EQ(d.GetVarDate(), Utc(2023, 3, 26, 1, 30));
    EXPECT_EQ(ErrorCode([&] { d.SetVarDate(QDateTime()); }), codes::InvalidParameter);

    // The clocks go back at 03:00 local time that day, so 01:30 still has the summer offset and
    // occurs only once.
    EXPECT_EQ(LocalToCimDateTime(QDateTime(QDate(2023, 10, 29), QTime(1, 30))), "20231029013000.000000+120");
    EXPECT_EQ(LocalToCimDateTime(QDateTime(QDate(2023, 12, 24), QTime(18, 0))), "20231224180000.000000+060");
    // An invalid date gives an empty text here, where SetVarDate raises InvalidParameter.
    EXPECT_EQ(LocalToCimDateTime(QDateTime()), "");
}

TEST_F(CentralEurope, FixedHourOffsetReplacesTheTextsOwn) {
    const QString text = "20230326120000.000000-300";
    // The -300 in the text is ignored: 12:00 counts as UTC for 0, as UTC+2 for 2 (10:00 UTC) and
    // as UTC-5 for -5 (17:00 UTC).
    EXPECT_EQ(CimDateTimeToLocal(text, 0), Utc(2023, 3, 26, 12, 0));
    EXPECT_EQ(LocalText(CimDateTimeToLocal(text, 0)), "2023-03-26 14:00:00.000");
    EXPECT_EQ(CimDateTimeToLocal(text, 2), Utc(2023, 3, 26, 10, 0));
    EXPECT_EQ(CimDateTimeToLocal(text, -5), Utc(2023, 3, 26, 17, 0));
    EXPECT_FALSE(CimDateTimeToLocal("garbage", 0).isValid());
}

TEST_F(CentralEurope, WildcardsAndIntervalsAreTextsNotInstants) {
    // Month and day are wildcards, so the text is well formed and kept as given, but names no
    // single instant.
    DateTime wild("2023****120000.000000+060");
    EXPECT_EQ(wild.Value(), "2023****120000.000000+060");
    EXPECT_FALSE(wild.IsInterval());
    EXPECT_FALSE(wild.GetVarDate().isValid());
    EXPECT_FALSE(CimDateTimeToLocal(wild.Value()).isValid());

    // The colon in place of a sign marks an interval: 1 day, 2 hours, 3 minutes, 4 seconds and 5
    // microseconds.
    DateTime interval("00000001020304.000005:000");
    EXPECT_TRUE(interval.IsInterval());
    EXPECT_EQ(interval.UtcOffsetMinutes(), 0);
    EXPECT_FALSE(interval.GetVarDate().isValid());
    EXPECT_FALSE(CimDateTimeToLocal(interval.Value()).isValid());

    EXPECT_FALSE(CimDateTimeToLocal("20230230120000.000000+000").isValid());  // 30 February
    EXPECT_EQ(DateTime("20231105093000.000000-300").UtcOffsetMinutes(), -300);
}

class MalformedDateTime : public testing::TestWithParam<const char*> {};

TEST_P(MalformedDateTime, RaisesInvalidParameterButConvertsToInvalid) {
    // The last case starts with Arabic-Indic digits. Decoded as UTF-8 it has the usual 25
    // characters, so only a check for ASCII digits turns it down.
    const QString text = QString::fromUtf8(GetParam());
    EXPECT_EQ(ErrorCode([&] { DateTime d(text); }), codes::InvalidParameter);
    EXPECT_FALSE(CimDateTimeToLocal(text).isValid());
}

// Among the faults are a 13th month, hour 25, a wrong separator or sign, one character too many, a
// seconds field that is only half wildcard, and an interval with an offset other than 000.
INSTANTIATE_TEST_SUITE_P(Texts, MalformedDateTime,
                         testing::Values("", "2023", "20231305120000.000000+000", "20230101250000.000000+000",
                                         "20230101120000,000000+000", "20230101120000.000000x000",
                                         "20230101120000.000000+0600", "2023010112000*.000000+000",
                                         "0000000102030a.000000:000", "00000001020304.000000:001",
                                         "00000001020304.000000-**0", "٢٠٢٣0101120000.000000+000"));

}  // namespace
