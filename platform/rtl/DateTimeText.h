// Date-time texts in the runtime's manner: the user's regional formats in the runtime's pattern
// letters, FormatDateTime, DateTimeToStr and friends, and the reading back of what they wrote.
//
// Pattern letters (case does not matter): d, dd (day), ddd, dddd (short/long day name), ddddd
// (ShortDateFormat), dddddd (LongDateFormat); m, mm (month), mmm, mmmm (short/long month name);
// yy, yyyy (year); h, hh (hour); n, nn (minute; m or mm right after an hour token is the minute
// too); s, ss (second); z, zzz (millisecond); t (ShortTimeFormat), tt (LongTimeFormat); c
// (ShortDateFormat, then a blank and LongTimeFormat unless hours, minutes and seconds are all
// zero: exactly midnight, as far as the shown time goes); am/pm
// and a/p (written in the pattern's own case) and ampm (TimeAMString/TimePMString), any of which
// after an hour token switches that hour to the 12-hour clock; '/' the DateSeparator; ':' the
// TimeSeparator; text in '...' or "..." as it stands; any other character as it stands.
//
// An invalid QDateTime stands for the runtime's zero date-time, 30.12.1899 00:00, and a text with
// a time alone reads back on that date.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>
#include <functional>

namespace rtl {

struct TFormatSettings {
    QChar DateSeparator = u'.';
    QChar TimeSeparator = u':';
    QChar DecimalSeparator = u'.';  // between seconds and milliseconds when reading a time
    QString ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    QString LongDateFormat = QStringLiteral("dddd, d mmmm yyyy");
    QString ShortTimeFormat = QStringLiteral("hh:nn");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    QStringList ShortMonthNames;  // 12, January first
    QStringList LongMonthNames;
    QStringList ShortDayNames;  // 7, Sunday first
    QStringList LongDayNames;
    // A two-digit year read back lies within this many years before the current year and the
    // rest of the century after it; 0 puts it in the current century.
    int TwoDigitYearCenturyWindow = 50;

    // The fixed formats above with English names.
    static TFormatSettings Defaults();
    // The locale's short date and long and short time formats in the runtime's letters, with
    // '/' and ':' standing for its separators. A two-digit year becomes a four-digit one, so that
    // stored texts read back unambiguously; a short date with names or other parts that cannot be
    // read back numerically falls back to Defaults()'s.
    static TFormatSettings FromLocale(const QLocale& locale);
};

// The process-wide settings: FromLocale(QLocale::system()) until set. Any thread.
TFormatSettings FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

// The date that completes a date text without a year and fixes the century of a two-digit one.
// QDate::currentDate() until set; the programs set it to the scaled clock's date, tests to a
// fixed date. Any thread.
void SetTodaySource(std::function<QDate()> source);

QString FormatDateTime(const QString& format, const QDateTime& value);
QString FormatDateTime(const QString& format, const QDateTime& value, const TFormatSettings& settings);

// ShortDateFormat and LongTimeFormat (the time left out at midnight, see c above), ShortDateFormat
// alone, LongTimeFormat alone.
QString DateTimeToStr(const QDateTime& value);
QString DateTimeToStr(const QDateTime& value, const TFormatSettings& settings);
QString DateToStr(const QDate& value);
QString DateToStr(const QDate& value, const TFormatSettings& settings);
QString TimeToStr(const QTime& value);
QString TimeToStr(const QTime& value, const TFormatSettings& settings);

// Reads a date, optionally followed by a time, or a time alone. The date is two or three numbers
// in ShortDateFormat's order of day, month and year, separated by DateSeparator (or the literal
// separator ShortDateFormat itself uses); two numbers take the current year. The time is hours,
// then optionally minutes, seconds and milliseconds (after DecimalSeparator), separated by
// TimeSeparator (or LongTimeFormat's literal separator), with an optional AM/PM text before or after.
// Blanks around the parts are skipped; anything else makes the text invalid. The result is local time.
bool TryStrToDateTime(const QString& text, QDateTime& value);
bool TryStrToDateTime(const QString& text, QDateTime& value, const TFormatSettings& settings);
QDateTime StrToDateTimeDef(const QString& text, const QDateTime& def);
QDateTime StrToDateTimeDef(const QString& text, const QDateTime& def, const TFormatSettings& settings);
bool TryStrToDate(const QString& text, QDate& value, const TFormatSettings& settings);
bool TryStrToTime(const QString& text, QTime& value, const TFormatSettings& settings);

}  // namespace rtl
