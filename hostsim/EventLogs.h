// A computer's event logs (`EventLogs::Of(computer)`): named logs with their records, newest
// first, which root\CIMV2 serves as Win32_NTEventlogFile and Win32_NTLogEvent
// (Cimv2EventLogs.cpp). Each record adds kRecordBytes to its log's file; a log whose next record
// would pass its MaxFileSize overwrites its oldest records, so a full log keeps its record count
// while its newest records change. Records may also arrive on their own on the scaled clock.
// Any thread: the store has a lock of its own, never held while calling out.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace hostsim {

class Computer;

namespace evtype {
constexpr quint8 Success = 0;
constexpr quint8 Error = 1;
constexpr quint8 Warning = 2;
constexpr quint8 Information = 3;
constexpr quint8 AuditSuccess = 4;
constexpr quint8 AuditFailure = 5;
}  // namespace evtype

struct EventRecord {
    quint32 RecordNumber = 0;  // given by the log when the record is added
    quint8 EventType = evtype::Information;
    quint32 EventIdentifier = 0;  // EventCode is its low 16 bits
    QString SourceName = QStringLiteral("Service Control Manager");
    QString Message;
    QStringList InsertionStrings;
    quint16 Category = 0;
    QString CategoryString;   // empty: null
    QString User;             // empty: null
    QDateTime TimeGenerated;  // invalid: the scaled clock's now when added
    QDateTime TimeWritten;    // invalid: TimeGenerated
};

struct EventLogInfo {
    QString Name;      // LogfileName: "Application", "System", "Security"
    QString FileName;  // the log file's path
    quint64 MaxFileSize = 0;
    quint64 FileSize = 0;
    quint32 NumberOfRecords = 0;
    QStringList Sources;
};

class EventLogs {
public:
    static constexpr quint64 kEmptyFileSize = 69632;  // a log without records
    static constexpr quint64 kRecordBytes = 1024;     // what each record adds to its file
    static constexpr quint64 kDefaultMaxFileSize = 20ull << 20;

    explicit EventLogs(QString computerName) : FComputerName(std::move(computerName)) {}
    // The computer's store, made on first use.
    static EventLogs& Of(Computer& host);

    // A log already there keeps its records and takes the new maximum.
    void AddLog(const QString& name, quint64 maxFileSize = kDefaultMaxFileSize);
    // Adds the record as the log's newest and returns its number (1, 2, ...; never reused);
    // 0 for a log the computer does not have.
    quint32 AddRecord(const QString& log, EventRecord record);
    // The log's maximum becomes its present file size: from now on each record overwrites the oldest.
    void MakeFull(const QString& log);
    // From now on a record arrives every intervalMs of scaled time (0 stops), cycling through
    // the types given with texts of the log's sources.
    void SetArrivals(const QString& log, std::int64_t intervalMs, std::vector<quint8> types);

    std::vector<EventLogInfo> Logs();
    std::optional<EventLogInfo> Log(const QString& name);
    std::vector<EventRecord> Records(const QString& log);  // newest first
    QString ComputerName() const { return FComputerName; }

private:
    struct LogData {
        EventLogInfo Info;
        std::deque<EventRecord> Records;  // newest first
        quint32 NextNumber = 1;
        std::int64_t ArrivalMs = 0;
        std::int64_t NextArrival = 0;  // scaled ms since the epoch
        std::vector<quint8> ArrivalTypes;
        quint64 Arrived = 0;
    };
    LogData* Find(const QString& name);
    quint32 Append(LogData& log, EventRecord record);
    void CatchUp();  // the records that arrived by now

    const QString FComputerName;
    std::mutex FMutex;
    std::vector<LogData> FLogs;
};

}  // namespace hostsim
