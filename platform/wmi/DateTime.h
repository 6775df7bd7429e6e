// CIM date-times (the scripting API's SWbemDateTime): "yyyymmddHHMMSS.mmmmmmsUUU", where sUUU is
// the offset from UTC in minutes; and the value utilities that convert them to local time.
#pragma once

#include <QDateTime>
#include <QString>

namespace wmi {

class DateTime {
public:
    DateTime() = default;
    explicit DateTime(const QString& value) { SetValue(value); }
    void SetValue(const QString& value);  // raises "Invalid parameter" for a malformed text
    QString Value() const;
    bool IsInterval() const;  // "ddddddddHHMMSS.mmmmmm:000"
    int UtcOffsetMinutes() const;
    // The point in time, in local time by the local zone's rules for that date (local = true), or as
    // UTC. The text's own offset is honoured.
    QDateTime GetVarDate(bool local = true) const;
    void SetVarDate(const QDateTime& value, bool local = true);  // writes the value's offset
private:
    QString FValue;
};

// The CIM date-time text as local time: the text's own UTC offset honoured and the local zone's
// rules for that date applied. An invalid QDateTime for a text that is not a date-time.
QDateTime CimDateTimeToLocal(const QString& cimText);
// The same with the text's offset replaced by a fixed offset in hours (0 reads the text as UTC).
QDateTime CimDateTimeToLocal(const QString& cimText, int hourOffset);
// A local date-time as CIM text with the local zone's offset for that date.
QString LocalToCimDateTime(const QDateTime& local);

}  // namespace wmi
