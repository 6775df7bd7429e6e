// Date-time texts: formatting with the runtime's pattern letters, the process-wide settings taken
// from the user's locale, and the reading back of the texts written with them.
#include "platform/rtl/DateTimeText.h"

#include <mutex>
#include <optional>

namespace rtl {

namespace {

const QDate kZeroDate(1899, 12, 30);

struct Global {
    std::mutex Lock;
    std::optional<TFormatSettings> Settings;
    std::function<QDate()> Today;
};

Global& TheGlobal() {
    static Global g;
    return g;
}

QDate Today() {
    std::function<QDate()> source;
    {
        std::scoped_lock lock(TheGlobal().Lock);
        source = TheGlobal().Today;
    }
    return source ? source() : QDate::currentDate();
}

char16_t Lower(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
}

bool IsAsciiLetter(QChar c) {
    const char16_t u = Lower(c);
    return u >= u'a' && u <= u'z';
}

QString Pad(int value, int width) {
    return QString::number(value).rightJustified(width, u'0');
}

// The length of the run of the letter at f[i], ignoring case.
int RunLength(const QString& f, qsizetype i) {
    qsizetype j = i + 1;
    while (j < f.size() && Lower(f[j]) == Lower(f[i])) ++j;
    return int(j - i);
}

bool HasAt(const QString& f, qsizetype i, QLatin1StringView word) {
    return QStringView(f).mid(i, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// The length of the am/pm token at f[i] ("am/pm", "ampm" or "a/p"), 0 when none.
int AmPmLength(const QString& f, qsizetype i) {
    if (HasAt(f, i, QLatin1StringView("am/pm"))) return 5;
    if (HasAt(f, i, QLatin1StringView("ampm"))) return 4;
    if (HasAt(f, i, QLatin1StringView("a/p"))) return 3;
    return 0;
}

// Whether an am/pm token follows, outside quoted text: it puts an hour on the 12-hour clock.
bool TwelveHourAhead(const QString& f, qsizetype from) {
    for (qsizetype i = from; i < f.size(); ++i) {
        if (f[i] == u'\'' || f[i] == u'"') {
            const qsizetype close = f.indexOf(f[i], i + 1);
            if (close < 0) return false;
            i = close;
        } else if (AmPmLength(f, i) > 0) {
            return true;
        }
    }
    return false;
}

QString NameAt(const QStringList& names, int index, const QString& fallback) {
    return index < names.size() ? names[index] : fallback;
}

void Append(QString& out, const QString& f, const QDate& d, const QTime& t, const TFormatSettings& fs,
            int depth) {
    // Nested formats (c, ddddd, t...) name other formats; a format naming itself stops here.
    if (depth > 2) return;
    const QLocale c = QLocale::c();
    char16_t last = 0;
    qsizetype i = 0;
    while (i < f.size()) {
        const QChar ch = f[i];
        if (ch == u'\'' || ch == u'"') {
            qsizetype close = f.indexOf(ch, i + 1);
            if (close < 0) close = f.size();
            out += QStringView(f).mid(i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        if (const int len = AmPmLength(f, i)) {
            const bool pm = t.hour() >= 12;
            if (len == 5)
                out += QStringView(f).mid(pm ? i + 3 : i, 2);
            else if (len == 3)
                out += f[pm ? i + 2 : i];
            else
                out += pm ? fs.TimePMString : fs.TimeAMString;
            i += len;
            last = u'a';
            continue;
        }
        const char16_t token = Lower(ch);
        const int k = IsAsciiLetter(ch) ? RunLength(f, i) : 1;
        switch (token) {
            case u'd':
                if (k == 1)
                    out += QString::number(d.day());
                else if (k == 2)
                    out += Pad(d.day(), 2);
                else if (k == 3)
                    out += NameAt(fs.ShortDayNames, d.dayOfWeek() % 7,
                                  c.dayName(d.dayOfWeek(), QLocale::ShortFormat));
                else if (k == 4)
                    out += NameAt(fs.LongDayNames, d.dayOfWeek() % 7, c.dayName(d.dayOfWeek()));
                else if (k == 5)
                    Append(out, fs.ShortDateFormat, d, t, fs, depth + 1);
                else
                    Append(out, fs.LongDateFormat, d, t, fs, depth + 1);
                break;
            case u'm':
                if (last == u'h' && k <= 2) {
                    out += k == 1 ? QString::number(t.minute()) : Pad(t.minute(), 2);
                    i += k;
                    last = u'n';
                    continue;
                }
                if (k == 1)
                    out += QString::number(d.month());
                else if (k == 2)
                    out += Pad(d.month(), 2);
                else if (k == 3)
                    out += NameAt(fs.ShortMonthNames, d.month() - 1,
                                  c.monthName(d.month(), QLocale::ShortFormat));
                else
                    out += NameAt(fs.LongMonthNames, d.month() - 1, c.monthName(d.month()));
                break;
            case u'y':
                out += k <= 2 ? Pad(d.year() % 100, 2) : Pad(d.year(), 4);
                break;
            case u'h': {
                int hour = t.hour();
                if (TwelveHourAhead(f, i + k)) {
                    hour %= 12;
                    if (hour == 0) hour = 12;
                }
                out += k == 1 ? QString::number(hour) : Pad(hour, 2);
                break;
            }
            case u'n':
                out += k == 1 ? QString::number(t.minute()) : Pad(t.minute(), 2);
                break;
            case u's':
                out += k == 1 ? QString::number(t.second()) : Pad(t.second(), 2);
                break;
            case u'z':
                out += k <= 2 ? QString::number(t.msec()) : Pad(t.msec(), 3);
                break;
            case u't':
                Append(out, k == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, d, t, fs, depth + 1);
                break;
            case u'c':
                Append(out, fs.ShortDateFormat, d, t, fs, depth + 1);
                // Midnight means no time part; the milliseconds do not count, as they are not shown.
                if (t.hour() != 0 || t.minute() != 0 || t.second() != 0) {
                    out += u' ';
                    Append(out, fs.LongTimeFormat, d, t, fs, depth + 1);
                }
                break;
            default:
                // A literal leaves the last token as it was: "hh:mm" still means minutes.
                if (ch == u'/')
                    out += fs.DateSeparator;
                else if (ch == u':')
                    out += fs.TimeSeparator;
                else
                    out += QStringView(f).mid(i, k);
                i += k;
                continue;
        }
        i += k;
        last = token;
    }
}

// ---- reading back ---------------------------------------------------------------------------

// The first literal separator a format writes itself, other than the placeholder: "dd.mm.yyyy"
// has '.', so a text it wrote reads back whatever DateSeparator says.
QChar LiteralSeparator(const QString& f, QChar placeholder) {
    for (qsizetype i = 0; i < f.size(); ++i) {
        const QChar ch = f[i];
        if (ch == u'\'' || ch == u'"') {
            const qsizetype close = f.indexOf(ch, i + 1);
            if (close < 0) break;
            i = close;
        } else if (!IsAsciiLetter(ch) && ch != u' ' && ch != placeholder) {
            return ch;
        }
    }
    return {};
}

enum class DateOrder { MDY, DMY, YMD };

DateOrder OrderOf(const QString& f) {
    for (qsizetype i = 0; i < f.size(); ++i) {
        const QChar ch = f[i];
        if (ch == u'\'' || ch == u'"') {
            const qsizetype close = f.indexOf(ch, i + 1);
            if (close < 0) break;
            i = close;
            continue;
        }
        switch (Lower(ch)) {
            case u'y':
                return DateOrder::YMD;
            case u'm':
                return DateOrder::MDY;
            case u'd':
                return DateOrder::DMY;
            default:
                break;
        }
    }
    return DateOrder::MDY;
}

class Scanner {
public:
    explicit Scanner(const QString& text) : S(text) {}

    void Blanks() {
        while (P < S.size() && S[P] == u' ') ++P;
    }
    bool AtEnd() {
        Blanks();
        return P >= S.size();
    }
    // Up to the digits that make the number reach 1000 (at most four of them).
    bool Number(int& value, int& length) {
        Blanks();
        const qsizetype start = P;
        int n = 0;
        while (P < S.size() && S[P] >= u'0' && S[P] <= u'9' && n < 1000)
            n = n * 10 + (S[P++].unicode() - u'0');
        if (P == start) return false;
        value = n;
        length = int(P - start);
        return true;
    }
    bool Char(QChar a, QChar b = {}) {
        Blanks();
        if (P < S.size() && (S[P] == a || (!b.isNull() && S[P] == b))) {
            ++P;
            return true;
        }
        return false;
    }
    bool Word(const QString& word) {
        Blanks();
        if (word.isEmpty() || QStringView(S).mid(P, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        P += word.size();
        return true;
    }

private:
    const QString& S;
    qsizetype P = 0;
};

bool ScanDate(Scanner& sc, QDate& date, const TFormatSettings& fs) {
    const QChar sep = fs.DateSeparator;
    const QChar alt = LiteralSeparator(fs.ShortDateFormat, u'/');
    int n1, l1, n2, l2, n3 = 0, l3 = 0;
    if (!sc.Number(n1, l1) || !sc.Char(sep, alt) || !sc.Number(n2, l2)) return false;
    const DateOrder order = OrderOf(fs.ShortDateFormat);
    int y, m, d;
    if (sc.Char(sep, alt)) {
        if (!sc.Number(n3, l3)) return false;
        int yearLength = l3;
        if (order == DateOrder::YMD) {
            y = n1;
            yearLength = l1;
            m = n2;
            d = n3;
        } else {
            y = n3;
            m = order == DateOrder::MDY ? n1 : n2;
            d = order == DateOrder::MDY ? n2 : n1;
        }
        if (yearLength <= 2) {
            const int centuryBase = Today().year() - fs.TwoDigitYearCenturyWindow;
            y += centuryBase / 100 * 100;
            if (fs.TwoDigitYearCenturyWindow > 0 && y < centuryBase) y += 100;
        }
    } else {
        y = Today().year();
        m = order == DateOrder::DMY ? n2 : n1;
        d = order == DateOrder::DMY ? n1 : n2;
    }
    sc.Char(sep, alt);  // a format may end with its separator ("yyyy. mm. dd.")
    if (y < 1 || y > 9999 || !QDate::isValid(y, m, d)) return false;
    date = QDate(y, m, d);
    return true;
}

bool ScanTime(Scanner& sc, QTime& time, const TFormatSettings& fs) {
    const QChar sep = fs.TimeSeparator;
    const QChar alt = LiteralSeparator(fs.LongTimeFormat, u':');
    auto scanAmPm = [&](int& baseHour) {
        if (sc.Word(fs.TimeAMString) || sc.Word(QStringLiteral("AM")))
            baseHour = 0;
        else if (sc.Word(fs.TimePMString) || sc.Word(QStringLiteral("PM")))
            baseHour = 12;
    };
    int baseHour = -1;
    scanAmPm(baseHour);
    int hour, minute = 0, second = 0, msec = 0, length;
    if (!sc.Number(hour, length)) return false;
    if (sc.Char(sep, alt)) {
        if (!sc.Number(minute, length)) return false;
        if (sc.Char(sep, alt)) {
            if (!sc.Number(second, length)) return false;
            if (sc.Char(fs.DecimalSeparator) && !sc.Number(msec, length)) return false;
        }
    }
    if (baseHour < 0) scanAmPm(baseHour);
    if (baseHour >= 0) {
        if (hour == 0 || hour > 12) return false;
        hour = hour % 12 + baseHour;
    }
    if (!QTime::isValid(hour, minute, second, msec)) return false;
    time = QTime(hour, minute, second, msec);
    return true;
}

// ---- settings from the locale ---------------------------------------------------------------

enum class PatternKind { ShortDate, LongDate, Time };

// A Qt date or time pattern in the runtime's letters. For a short date or a time the one
// separator it uses becomes sep and is written as the '/' or ':' placeholder. Empty when the
// pattern holds something the kind cannot carry: names or unknown letters, or, in a short date or
// a time, quoted text or a second kind of separator (a pattern like "H時mm分ss秒" could not be read
// back).
QString FromQtPattern(const QString& qt, PatternKind kind, QChar& sep) {
    QString out;
    const QChar placeholder = kind == PatternKind::Time ? u':' : u'/';
    sep = {};
    auto literal = [&](QChar ch) {
        if (ch == u'"')
            out += QStringLiteral("'\"'");
        else if (ch == u'/' || ch == u':' || ch == u'\'' || IsAsciiLetter(ch))
            out += u'"' + QString(ch) + u'"';
        else
            out += ch;
    };
    for (qsizetype i = 0; i < qt.size();) {
        const QChar ch = qt[i];
        if (ch == u'\'' && kind != PatternKind::LongDate) return {};
        if (ch == u'\'') {
            // Qt's quoted text; '' stands for one quote, inside quotes or out.
            if (i + 1 < qt.size() && qt[i + 1] == u'\'') {
                literal(ch);
                i += 2;
                continue;
            }
            qsizetype j = i + 1;
            for (; j < qt.size(); ++j) {
                if (qt[j] != u'\'') {
                    literal(qt[j]);
                } else if (j + 1 < qt.size() && qt[j + 1] == u'\'') {
                    literal(qt[j]);
                    ++j;
                } else {
                    break;
                }
            }
            i = j + 1;
            continue;
        }
        if (!IsAsciiLetter(ch)) {
            if (kind == PatternKind::LongDate || ch == u' ') {
                literal(ch);
            } else if (sep.isNull() || ch == sep) {
                sep = ch;
                out += placeholder;
            } else {
                return {};
            }
            ++i;
            continue;
        }
        qsizetype k = i + 1;
        while (k < qt.size() && qt[k] == ch) ++k;  // Qt's letters are case-sensitive
        const int n = int(k - i);
        const char16_t letter = ch.unicode();
        const bool names = kind == PatternKind::LongDate;
        if (kind != PatternKind::Time && letter == u'd' && (n <= 2 || names))
            out += QString(qMin(n, 4), u'd');
        else if (kind != PatternKind::Time && letter == u'M' && (n <= 2 || names))
            out += QString(qMin(n, 4), u'm');
        else if (kind != PatternKind::Time && letter == u'y')
            out += QStringLiteral("yyyy");
        else if (kind == PatternKind::Time && (letter == u'h' || letter == u'H') && n <= 2)
            out += QString(n, u'h');
        else if (kind == PatternKind::Time && letter == u'm' && n <= 2)
            out += QString(n, u'n');
        else if (kind == PatternKind::Time && letter == u's' && n <= 2)
            out += QString(n, u's');
        else if (kind == PatternKind::Time && letter == u'z')
            out += n >= 3 ? QStringLiteral("zzz") : QStringLiteral("z");
        else if (kind == PatternKind::Time && (letter == u'A' || letter == u'a')) {
            out += QStringLiteral("ampm");
            if (k < qt.size() && (qt[k] == u'P' || qt[k] == u'p')) ++k;
        } else if (kind == PatternKind::Time && letter == u't') {
            // The time zone: not part of the runtime's times.
        } else {
            return {};
        }
        i = k;
    }
    return out.trimmed();
}

}  // namespace

TFormatSettings TFormatSettings::Defaults() {
    TFormatSettings fs;
    const QLocale c = QLocale::c();
    for (int m = 1; m <= 12; ++m) {
        fs.ShortMonthNames << c.monthName(m, QLocale::ShortFormat);
        fs.LongMonthNames << c.monthName(m, QLocale::LongFormat);
    }
    for (int d : {7, 1, 2, 3, 4, 5, 6}) {
        fs.ShortDayNames << c.dayName(d, QLocale::ShortFormat);
        fs.LongDayNames << c.dayName(d, QLocale::LongFormat);
    }
    return fs;
}

TFormatSettings TFormatSettings::FromLocale(const QLocale& locale) {
    TFormatSettings fs = Defaults();
    QChar sep;
    if (QString f = FromQtPattern(locale.dateFormat(QLocale::ShortFormat), PatternKind::ShortDate, sep);
        !f.isEmpty() && !sep.isNull()) {
        fs.ShortDateFormat = f;
        fs.DateSeparator = sep;
    }
    if (QString f = FromQtPattern(locale.dateFormat(QLocale::LongFormat), PatternKind::LongDate, sep);
        !f.isEmpty())
        fs.LongDateFormat = f;
    QChar timeSep;
    if (QString f = FromQtPattern(locale.timeFormat(QLocale::LongFormat), PatternKind::Time, timeSep);
        !f.isEmpty() && !timeSep.isNull()) {
        fs.LongTimeFormat = f;
        fs.TimeSeparator = timeSep;
        if (QString s = FromQtPattern(locale.timeFormat(QLocale::ShortFormat), PatternKind::Time, sep);
            !s.isEmpty() && sep == timeSep)
            fs.ShortTimeFormat = s;
    }
    if (!locale.amText().isEmpty()) fs.TimeAMString = locale.amText();
    if (!locale.pmText().isEmpty()) fs.TimePMString = locale.pmText();
    if (const QString point = locale.decimalPoint(); point.size() == 1) fs.DecimalSeparator = point[0];
    fs.ShortMonthNames.clear();
    fs.LongMonthNames.clear();
    fs.ShortDayNames.clear();
    fs.LongDayNames.clear();
    for (int m = 1; m <= 12; ++m) {
        fs.ShortMonthNames << locale.monthName(m, QLocale::ShortFormat);
        fs.LongMonthNames << locale.monthName(m, QLocale::LongFormat);
    }
    for (int d : {7, 1, 2, 3, 4, 5, 6}) {
        fs.ShortDayNames << locale.dayName(d, QLocale::ShortFormat);
        fs.LongDayNames << locale.dayName(d, QLocale::LongFormat);
    }
    return fs;
}

TFormatSettings FormatSettings() {
    std::scoped_lock lock(TheGlobal().Lock);
    if (!TheGlobal().Settings) TheGlobal().Settings = TFormatSettings::FromLocale(QLocale::system());
    return *TheGlobal().Settings;
}

void SetFormatSettings(const TFormatSettings& settings) {
    std::scoped_lock lock(TheGlobal().Lock);
    TheGlobal().Settings = settings;
}

void SetTodaySource(std::function<QDate()> source) {
    std::scoped_lock lock(TheGlobal().Lock);
    TheGlobal().Today = std::move(source);
}

QString FormatDateTime(const QString& format, const QDateTime& value, const TFormatSettings& settings) {
    QString out;
    if (value.isValid())
        Append(out, format, value.date(), value.time(), settings, 0);
    else
        Append(out, format, kZeroDate, QTime(0, 0), settings, 0);
    return out;
}

QString FormatDateTime(const QString& format, const QDateTime& value) {
    return FormatDateTime(format, value, FormatSettings());
}

QString DateTimeToStr(const QDateTime& value, const TFormatSettings& settings) {
    return FormatDateTime(QStringLiteral("c"), value, settings);
}
QString DateTimeToStr(const QDateTime& value) {
    return DateTimeToStr(value, FormatSettings());
}

QString DateToStr(const QDate& value, const TFormatSettings& settings) {
    return FormatDateTime(settings.ShortDateFormat,
                          QDateTime(value.isValid() ? value : kZeroDate, QTime(0, 0)), settings);
}
QString DateToStr(const QDate& value) {
    return DateToStr(value, FormatSettings());
}

QString TimeToStr(const QTime& value, const TFormatSettings& settings) {
    return FormatDateTime(settings.LongTimeFormat,
                          QDateTime(kZeroDate, value.isValid() ? value : QTime(0, 0)), settings);
}
QString TimeToStr(const QTime& value) {
    return TimeToStr(value, FormatSettings());
}

bool TryStrToDate(const QString& text, QDate& value, const TFormatSettings& settings) {
    Scanner sc(text);
    QDate d;
    if (!ScanDate(sc, d, settings) || !sc.AtEnd()) return false;
    value = d;
    return true;
}

bool TryStrToTime(const QString& text, QTime& value, const TFormatSettings& settings) {
    Scanner sc(text);
    QTime t;
    if (!ScanTime(sc, t, settings) || !sc.AtEnd()) return false;
    value = t;
    return true;
}

bool TryStrToDateTime(const QString& text, QDateTime& value, const TFormatSettings& settings) {
    Scanner sc(text);
    QDate d;
    QTime t(0, 0);
    if (ScanDate(sc, d, settings) && (sc.AtEnd() || (ScanTime(sc, t, settings) && sc.AtEnd()))) {
        value = QDateTime(d, t);
        return true;
    }
    if (TryStrToTime(text, t, settings)) {
        value = QDateTime(kZeroDate, t);
        return true;
    }
    return false;
}

bool TryStrToDateTime(const QString& text, QDateTime& value) {
    return TryStrToDateTime(text, value, FormatSettings());
}

QDateTime StrToDateTimeDef(const QString& text, const QDateTime& def, const TFormatSettings& settings) {
    QDateTime v;
    return TryStrToDateTime(text, v, settings) ? v : def;
}

QDateTime StrToDateTimeDef(const QString& text, const QDateTime& def) {
    return StrToDateTimeDef(text, def, FormatSettings());
}

}  // namespace rtl
