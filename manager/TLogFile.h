// The manager's log: records in memory, trimmed to a size limit, written whole to a text file
// and read back from it. Any thread: every member takes the log's own lock.
//
// File form of a record: "[" time "]" severity ">" title (each ">" doubled) ">" text CR LF, in the
// ANSI code page (Latin-1 here; other characters become "?"). A text may hold line breaks: its
// continuation lines are read back into their record.
#pragma once

#include "model/LogTypes.h"

#include <QString>
#include <mutex>
#include <vector>

class TLogFile {
public:
    static QString SeverityName(TLogSeverity s);  // "Error", "Warning", "Information"
    // The record's file form, line break included.
    static QString RecordText(const TLogRecord& r);
    // Parses a whole file's text into records.
    static std::vector<TLogRecord> ParseText(const QString& text);

    void SetActive(bool value);
    bool Active() const;
    void SetThreshold(TLogSeverity value);  // records above it (less severe) are dropped
    TLogSeverity Threshold() const;
    void SetSizeLimit(int chars);  // 0 or less: never trimmed
    int SizeLimit() const;
    // Setting the name loads the records of that file when it exists.
    void SetFileName(const QString& name);
    QString FileName() const;

    void Add(const QString& title, TLogSeverity severity, const QString& text);
    void Load();
    bool Save() const;  // false when the file cannot be written
    std::vector<TLogRecord> Records() const;
    int Count() const;
    void Clear();

private:
    void TrimLocked();
    mutable std::mutex FMutex;
    std::vector<TLogRecord> FRecords;
    bool FActive = false;
    TLogSeverity FThreshold = TLogSeverity::Information;
    int FSizeLimit = 20000;
    QString FFileName;
};
