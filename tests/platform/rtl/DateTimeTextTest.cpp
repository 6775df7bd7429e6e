// Date-time texts: the pattern letters, the time left out at midnight, reading texts back, the
// formats taken from locales, and the process-wide settings.
#include "platform/rtl/DateTimeText.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using rtl::TFormatSettings;

QDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

std::string Text(const QDateTime& v) {
    return v.isValid() ? v.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString() : "invalid";
}

// Each test starts from the fixed defaults and a fixed "today", and leaves the process as it was.
class DateTimeText : public testing::Test {
protected:
    void SetUp() override {
        Saved = rtl::FormatSettings();
        rtl::SetFormatSettings(TFormatSettings::Defaults());
        rtl::SetTodaySource([] { return QDate(2025, 6, 15); });
    }
    void TearDown() override {
        rtl::SetFormatSettings(Saved);
        rtl::SetTodaySource(nullptr);
    }
    TFormatSettings Saved;
};

// ---- formatting ------------------------------------------------------------------------------

struct FormatCase {
    const char* Name;
    const char* Pattern;
    QDateTime Value;
    const char* Expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.Name;
}

class FormatDateTimeTable : public DateTimeText, public testing::WithParamInterface<FormatCase> {};

TEST_P(FormatDateTimeTable, WritesTheRuntimesLetters) {
    const auto& c = GetParam();
    EXPECT_EQ(rtl::FormatDateTime(QString::fromUtf8(c.Pattern), c.Value).toStdString(), c.Expected);
}

const QDateTime kTuesday = DT(2024, 3, 5, 7, 8, 9, 12);

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDateTimeTable,
    testing::Values(FormatCase{"DateAndTime", "dd.mm.yyyy hh:nn:ss", kTuesday, "05.03.2024 07:08:09"},
                    FormatCase{"UnpaddedWithSeparators", "d/m/yy h:n:s", kTuesday, "5.3.24 7:8:9"},
                    FormatCase{"MinuteAfterHour", "hh:mm", kTuesday, "07:08"},
                    FormatCase{"MinuteAfterHourAcrossLiteral", "h' h 'm", kTuesday, "7 h 8"},
                    FormatCase{"MonthOtherwise", "mm", kTuesday, "03"},
                    FormatCase{"Milliseconds", "z zzz", kTuesday, "12 012"},
                    FormatCase{"QuotedLiterals", "'dd' \"mm\" dd", kTuesday, "dd mm 05"},
                    FormatCase{"UnterminatedQuote", "dd 'mm", kTuesday, "05 mm"},
                    FormatCase{"LiteralLetters", "yyyy-mm-dd\"T\"hh:nn xqw", kTuesday,
                               "2024-03-05T07:08 xqw"},
                    FormatCase{"UpperCaseLetters", "DD.MM.YYYY HH:NN", kTuesday, "05.03.2024 07:08"},
                    FormatCase{"Names", "ddd dddd mmm mmmm", kTuesday, "Tue Tuesday Mar March"},
                    FormatCase{"NestedFormats", "ddddd|t|tt", kTuesday, "05.03.2024|07:08|07:08:09"},
                    FormatCase{"LongDate", "dddddd", kTuesday, "Tuesday, 5 March 2024"},
                    FormatCase{"C", "c", kTuesday, "05.03.2024 07:08:09"},
                    FormatCase{"PmLowerCase", "h:nn am/pm", DT(2024, 3, 5, 19, 30), "7:30 pm"},
                    FormatCase{"MidnightIsTwelveAm", "h:nn AM/PM", DT(2024, 3, 5, 0, 15), "12:15 AM"},
                    FormatCase{"NoonIsTwelveP", "h a/p", DT(2024, 3, 5, 12, 0), "12 p"},
                    FormatCase{"AmPmStrings", "hh ampm", DT(2024, 3, 5, 13, 0), "01 PM"},
                    FormatCase{"TwentyFourHoursWithoutAmPm", "hh", DT(2024, 3, 5, 13, 0), "13"},
                    FormatCase{"AmPmAlone", "ampm", DT(2024, 3, 5, 9, 0), "AM"},
                    FormatCase{"InvalidIsZeroDate", "dd.mm.yyyy hh:nn", QDateTime(), "30.12.1899 00:00"}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(DateTimeText, FormatsNamingThemselvesStop) {
    TFormatSettings fs = TFormatSettings::Defaults();
    fs.ShortDateFormat = QStringLiteral("dd ddddd");
    EXPECT_EQ(rtl::FormatDateTime(QStringLiteral("ddddd"), kTuesday, fs), QStringLiteral("05 05 "));
}

struct MidnightCase {
    const char* Name;
    QDateTime Value;
    const char* Expected;
};

void PrintTo(const MidnightCase& c, std::ostream* os) {
    *os << c.Name;
}

class DateTimeToStrMidnight : public DateTimeText, public testing::WithParamInterface<MidnightCase> {};

TEST_P(DateTimeToStrMidnight, LeavesOutAZeroTime) {
    EXPECT_EQ(rtl::DateTimeToStr(GetParam().Value).toStdString(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeToStrMidnight,
    testing::Values(MidnightCase{"Midnight", DT(2024, 3, 5), "05.03.2024"},
                    // The milliseconds are not shown, so they do not make a time.
                    MidnightCase{"MidnightAndMilliseconds", DT(2024, 3, 5, 0, 0, 0, 500), "05.03.2024"},
                    MidnightCase{"OneSecondPast", DT(2024, 3, 5, 0, 0, 1), "05.03.2024 00:00:01"},
                    MidnightCase{"Noon", DT(2024, 3, 5, 12), "05.03.2024 12:00:00"},
                    MidnightCase{"Invalid", QDateTime(), "30.12.1899"}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(DateTimeText, DateAndTimeAlone) {
    EXPECT_EQ(rtl::DateToStr(QDate(2024, 3, 5)), QStringLiteral("05.03.2024"));
    EXPECT_EQ(rtl::TimeToStr(QTime(0, 0)), QStringLiteral("00:00:00"));
    EXPECT_EQ(rtl::TimeToStr(QTime(23, 59, 58, 999)), QStringLiteral("23:59:58"));
}

// ---- reading back ----------------------------------------------------------------------------

struct ReadCase {
    const char* Name;
    const char* Text;
    QDateTime Expected;  // invalid: the text is refused
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.Name;
}

class StrToDateTimeTable : public DateTimeText, public testing::WithParamInterface<ReadCase> {};

TEST_P(StrToDateTimeTable, ReadsDefaultSettings) {
    const auto& c = GetParam();
    const QDateTime def = DT(2000, 1, 1, 1, 1, 1);
    const QDateTime read = rtl::StrToDateTimeDef(QString::fromUtf8(c.Text), def);
    EXPECT_EQ(Text(read), Text(c.Expected.isValid() ? c.Expected : def));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrToDateTimeTable,
    testing::Values(
        ReadCase{"DateAndTime", "05.03.2024 07:08:09", DT(2024, 3, 5, 7, 8, 9)},
        ReadCase{"DateOnly", "05.03.2024", DT(2024, 3, 5)},
        ReadCase{"Unpadded", "5.3.2024 7:8", DT(2024, 3, 5, 7, 8)},
        ReadCase{"BlanksAroundParts", " 05 . 03 . 2024  07 : 08 ", DT(2024, 3, 5, 7, 8)},
        ReadCase{"Milliseconds", "05.03.2024 07:08:09.250", DT(2024, 3, 5, 7, 8, 9, 250)},
        ReadCase{"NoYearIsThisYear", "05.03", DT(2025, 3, 5)},
        ReadCase{"TwoDigitYearRecent", "05.03.24", DT(2024, 3, 5)},
        ReadCase{"TwoDigitYearWindowStart", "05.03.75", DT(1975, 3, 5)},
        ReadCase{"TwoDigitYearBeforeWindow", "05.03.74", DT(2074, 3, 5)},
        ReadCase{"TimeOnlyIsOnZeroDate", "07:08:09", DT(1899, 12, 30, 7, 8, 9)},
        ReadCase{"BareNumberIsAnHour", "5", DT(1899, 12, 30, 5)},
        ReadCase{"PmAfter", "7:08 PM", DT(1899, 12, 30, 19, 8)},
        ReadCase{"PmBefore", "pm 7:08", DT(1899, 12, 30, 19, 8)},
        ReadCase{"TwelveAm", "05.03.2024 12:00 AM", DT(2024, 3, 5, 0, 0)},
        ReadCase{"TwelvePm", "12:00 pm", DT(1899, 12, 30, 12, 0)},
        ReadCase{"ThirteenPm", "13:00 PM", QDateTime()}, ReadCase{"ZeroAm", "0:30 AM", QDateTime()},
        ReadCase{"NoSuchDay", "31.02.2024", QDateTime()}, ReadCase{"NoSuchMonth", "05.13.2024", QDateTime()},
        ReadCase{"YearZero", "05.03.0000", QDateTime()}, ReadCase{"Hour24", "05.03.2024 24:00", QDateTime()},
        ReadCase{"Minute60", "05.03.2024 07:60", QDateTime()},
        ReadCase{"TrailingLetter", "05.03.2024x", QDateTime()},
        ReadCase{"TrailingWord", "05.03.2024 07:08:09 junk", QDateTime()},
        ReadCase{"WrongSeparator", "05/03/2024", QDateTime()}, ReadCase{"Empty", "", QDateTime()}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(DateTimeText, ZeroWindowPutsTwoDigitYearsInThisCentury) {
    TFormatSettings fs = TFormatSettings::Defaults();
    fs.TwoDigitYearCenturyWindow = 0;
    EXPECT_EQ(Text(rtl::StrToDateTimeDef(QStringLiteral("05.03.75"), QDateTime(), fs)), Text(DT(2075, 3, 5)));
}

// ---- round trips under various settings ------------------------------------------------------

struct SettingsCase {
    const char* Name;
    std::function<TFormatSettings()> Make;
    bool KeepsMilliseconds;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.Name;
}

class RoundTrip : public DateTimeText, public testing::WithParamInterface<SettingsCase> {};

// The log is read back: whatever DateTimeToStr wrote, StrToDateTimeDef returns, to the second.
TEST_P(RoundTrip, DateTimeToStrReadsBack) {
    const TFormatSettings fs = GetParam().Make();
    for (const QDateTime& v :
         {DT(2024, 2, 29, 23, 59, 59), DT(2024, 3, 5), DT(2024, 3, 5, 0, 0, 1), DT(2024, 3, 5, 12, 0, 0),
          DT(2024, 3, 5, 0, 30, 0), DT(1999, 12, 31, 13, 5, 7), DT(1900, 1, 1, 1, 2, 3),
          DT(9999, 12, 31, 23, 59, 59), DT(2024, 7, 1, 10, 11, 12, 500)}) {
        const QString text = rtl::DateTimeToStr(v, fs);
        QDateTime expected = v;
        if (!GetParam().KeepsMilliseconds)
            expected.setTime(QTime(v.time().hour(), v.time().minute(), v.time().second()));
        EXPECT_EQ(Text(rtl::StrToDateTimeDef(text, QDateTime(), fs)), Text(expected)) << text.toStdString();
    }
}

TFormatSettings Custom(const char* date, QChar dateSep, const char* time) {
    TFormatSettings fs = TFormatSettings::Defaults();
    fs.ShortDateFormat = QString::fromUtf8(date);
    fs.DateSeparator = dateSep;
    fs.LongTimeFormat = QString::fromUtf8(time);
    return fs;
}

TFormatSettings Locale(const char* name) {
    return TFormatSettings::FromLocale(QLocale(QString::fromUtf8(name)));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RoundTrip,
    testing::Values(
        SettingsCase{"Defaults", [] { return TFormatSettings::Defaults(); }, false},
        SettingsCase{"UsTwelveHour", [] { return Custom("m/d/yyyy", u'/', "h:nn:ss ampm"); }, false},
        SettingsCase{"IsoLiteralDash", [] { return Custom("yyyy-mm-dd", u'/', "hh:nn:ss"); }, false},
        SettingsCase{"Milliseconds", [] { return Custom("dd/mm/yyyy", u'.', "hh:nn:ss.zzz"); }, true},
        SettingsCase{"German", [] { return Locale("de_DE"); }, false},
        SettingsCase{"AmericanEnglish", [] { return Locale("en_US"); }, false},
        SettingsCase{"BritishEnglish", [] { return Locale("en_GB"); }, false},
        SettingsCase{"Japanese", [] { return Locale("ja_JP"); }, false},
        SettingsCase{"Hungarian", [] { return Locale("hu_HU"); }, false},
        SettingsCase{"Korean", [] { return Locale("ko_KR"); }, false},
        SettingsCase{"Arabic", [] { return Locale("ar_EG"); }, false},
        SettingsCase{"Persian", [] { return Locale("fa_IR"); }, false},
        SettingsCase{"CLocale", [] { return TFormatSettings::FromLocale(QLocale::c()); }, false}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---- formats from locales --------------------------------------------------------------------

struct LocaleCase {
    const char* Name;
    const char* Locale;
    const char* Date;  // 5 March 2024
    const char* Time;  // 19:08:09
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
    *os << c.Name;
}

class FromLocale : public DateTimeText, public testing::WithParamInterface<LocaleCase> {};

TEST_P(FromLocale, WritesTheLocalesNumericForms) {
    const auto& c = GetParam();
    const TFormatSettings fs = TFormatSettings::FromLocale(QLocale(QString::fromUtf8(c.Locale)));
    EXPECT_EQ(rtl::DateToStr(QDate(2024, 3, 5), fs).toStdString(), c.Date)
        << fs.ShortDateFormat.toStdString();
    EXPECT_EQ(rtl::TimeToStr(QTime(19, 8, 9), fs).toStdString(), c.Time) << fs.LongTimeFormat.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Locales, FromLocale,
    testing::Values(LocaleCase{"German", "de_DE", "05.03.2024", "19:08:09"},
                    // Two-digit years become four-digit ones.
                    LocaleCase{"AmericanEnglish", "en_US", "3/5/2024", "7:08:09 PM"},
                    LocaleCase{"BritishEnglish", "en_GB", "05/03/2024", "19:08:09"},
                    LocaleCase{"HungarianTrailingSeparator", "hu_HU", "2024. 03. 05.", "19:08:09"},
                    // A time with several kinds of separators falls back to the default time.
                    LocaleCase{"JapaneseTime", "ja_JP", "2024/03/05", "19:08:09"},
                    // A date with month names falls back to the default date.
                    LocaleCase{"CLocaleMonthNames", "C", "05.03.2024", "19:08:09"}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---- the process-wide settings ---------------------------------------------------------------

TEST_F(DateTimeText, ProcessWideSettingsServeTheShortForms) {
    rtl::SetFormatSettings(Custom("yyyy-mm-dd", u'-', "hh:nn"));
    EXPECT_EQ(rtl::DateTimeToStr(DT(2024, 3, 5, 7, 8, 9)), QStringLiteral("2024-03-05 07:08"));
    EXPECT_EQ(Text(rtl::StrToDateTimeDef(QStringLiteral("2024-03-05 07:08"), QDateTime())),
              Text(DT(2024, 3, 5, 7, 8)));
    const QDateTime def = DT(2000, 1, 1);
    EXPECT_EQ(rtl::StrToDateTimeDef(QStringLiteral("05.03.2024"), def), def);  // no longer this format
    QDateTime untouched = def;
    EXPECT_FALSE(rtl::TryStrToDateTime(QStringLiteral("junk"), untouched));
    EXPECT_EQ(untouched, def);
}

TEST_F(DateTimeText, DateAndTimeReadAlone) {
    const TFormatSettings fs = TFormatSettings::Defaults();
    QDate d;
    EXPECT_TRUE(rtl::TryStrToDate(QStringLiteral("29.02.2024"), d, fs));
    EXPECT_EQ(d, QDate(2024, 2, 29));
    EXPECT_FALSE(rtl::TryStrToDate(QStringLiteral("29.02.2024 10:00"), d, fs));
    QTime t;
    EXPECT_TRUE(rtl::TryStrToTime(QStringLiteral("10:00:01"), t, fs));
    EXPECT_EQ(t, QTime(10, 0, 1));
    EXPECT_FALSE(rtl::TryStrToTime(QStringLiteral("29.02.2024"), t, fs));
}

}  // namespace
