// CIM date-times and intervals, and their conversion to and from local time.
#include "platform/wmi/DateTime.h"

#include "platform/wmi/Error.h"

namespace wmi {

namespace {

// The fields of a text in either form; Wildcard when some field is '*' (unknown).
struct Fields {
    bool Interval = false;
    bool Wildcard = false;
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Micro = 0, Offset = 0;
};

// A field of `length` characters at `pos`: false when it mixes digits and other characters.
// A field of '*' only (allowed when `wild`) reads as -1.
bool Field(const QString& t, int pos, int length, bool wild, int& value) {
    int stars = 0;
    value = 0;
    for (int i = pos; i < pos + length; ++i) {
        const QChar c = t.at(i);
        if (c == QLatin1Char('*') && wild)
            ++stars;
        else if (c.isDigit() && c.unicode() < 128)
            value = value * 10 + (c.unicode() - '0');
        else
            return false;
    }
    if (stars == length) value = -1;
    return stars == 0 || stars == length;
}

bool InRange(int value, int low, int high) {
    return value == -1 || (value >= low && value <= high);
}

bool Parse(const QString& t, Fields& f) {
    if (t.size() != 25 || t.at(14) != QLatin1Char('.')) return false;
    const QChar sign = t.at(21);
    f.Interval = sign == QLatin1Char(':');
    if (!f.Interval && sign != QLatin1Char('+') && sign != QLatin1Char('-')) return false;
    const bool wild = !f.Interval;
    int days = 0;
    bool ok = f.Interval ? Field(t, 0, 8, false, days)
                         : Field(t, 0, 4, wild, f.Year) && Field(t, 4, 2, wild, f.Month) &&
                               Field(t, 6, 2, wild, f.Day);
    ok = ok && Field(t, 8, 2, wild, f.Hour) && Field(t, 10, 2, wild, f.Minute) &&
         Field(t, 12, 2, wild, f.Second) && Field(t, 15, 6, wild, f.Micro) && Field(t, 22, 3, wild, f.Offset);
    if (!ok) return false;
    if (f.Interval) {
        f.Day = days;
        if (f.Offset != 0) return false;  // an interval always ends in ":000"
    } else {
        f.Wildcard = t.contains(QLatin1Char('*'));
        if (!InRange(f.Month, 1, 12) || !InRange(f.Day, 1, 31)) return false;
        if (sign == QLatin1Char('-') && f.Offset > 0) f.Offset = -f.Offset;
    }
    return InRange(f.Hour, 0, 23) && InRange(f.Minute, 0, 59) && InRange(f.Second, 0, 60);
}

// The date-time fields as if they were UTC; invalid for intervals, wildcards and impossible dates.
QDateTime FieldsAsUtc(const QString& text, Fields& f) {
    if (!Parse(text, f) || f.Interval || f.Wildcard) return QDateTime();
    const QDate date(f.Year, f.Month, f.Day);
    const QTime time(f.Hour, f.Minute, std::min(f.Second, 59), f.Micro / 1000);
    if (!date.isValid() || !time.isValid()) return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

}  // namespace

void DateTime::SetValue(const QString& value) {
    Fields f;
    if (!Parse(value, f)) throw Error(codes::InvalidParameter);
    FValue = value;
}

QString DateTime::Value() const {
    return FValue;
}

bool DateTime::IsInterval() const {
    return FValue.size() == 25 && FValue.at(21) == QLatin1Char(':');
}

int DateTime::UtcOffsetMinutes() const {
    Fields f;
    if (!Parse(FValue, f) || f.Interval || f.Offset == -1) return 0;
    return f.Offset;
}

QDateTime DateTime::GetVarDate(bool local) const {
    Fields f;
    const QDateTime fields = FieldsAsUtc(FValue, f);
    if (!fields.isValid()) return QDateTime();
    const QDateTime utc = fields.addSecs(-60LL * f.Offset);
    return local ? utc.toLocalTime() : utc;
}

void DateTime::SetVarDate(const QDateTime& value, bool local) {
    if (!value.isValid()) throw Error(codes::InvalidParameter);
    // Whole minutes only: the fields are written from the instant plus that offset, so the text
    // still denotes exactly the instant given even in a zone whose offset has seconds.
    const int offset = local ? value.toLocalTime().offsetFromUtc() / 60 : 0;
    const QDateTime fields = value.toUTC().addSecs(60LL * offset);
    const QDate d = fields.date();
    const QTime t = fields.time();
    if (d.year() < 0 || d.year() > 9999) throw Error(codes::InvalidParameter);
    FValue = QStringLiteral("%1%2%3%4%5%6.%7%8%9")
                 .arg(d.year(), 4, 10, QLatin1Char('0'))
                 .arg(d.month(), 2, 10, QLatin1Char('0'))
                 .arg(d.day(), 2, 10, QLatin1Char('0'))
                 .arg(t.hour(), 2, 10, QLatin1Char('0'))
                 .arg(t.minute(), 2, 10, QLatin1Char('0'))
                 .arg(t.second(), 2, 10, QLatin1Char('0'))
                 .arg(t.msec() * 1000, 6, 10, QLatin1Char('0'))
                 .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                 .arg(std::abs(offset), 3, 10, QLatin1Char('0'));
}

QDateTime CimDateTimeToLocal(const QString& cimText) {
    Fields f;
    const QDateTime fields = FieldsAsUtc(cimText, f);
    return fields.isValid() ? fields.addSecs(-60LL * f.Offset).toLocalTime() : QDateTime();
}

QDateTime CimDateTimeToLocal(const QString& cimText, int hourOffset) {
    Fields f;
    const QDateTime fields = FieldsAsUtc(cimText, f);
    return fields.isValid() ? fields.addSecs(-3600LL * hourOffset).toLocalTime() : QDateTime();
}

QString LocalToCimDateTime(const QDateTime& local) {
    if (!local.isValid()) return QString();
    DateTime d;
    d.SetVarDate(local, true);
    return d.Value();
}

}  // namespace wmi
