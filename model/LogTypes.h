// The log's severities and its record: what the model and the manager write to the manager's log.
#pragma once

#include <QString>

enum class TLogSeverity { Error = 0, Warning = 1, Information = 2 };

struct TLogRecord {
    // Local date and time in the regional short-date and long-time form when the record is made;
    // a record read back keeps the text of its file as it was, whatever form it has.
    QString Time;
    QString Title;
    TLogSeverity Severity = TLogSeverity::Information;
    QString Text;
    bool operator==(const TLogRecord&) const = default;
};
