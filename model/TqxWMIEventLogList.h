// A host's event logs and the newest records of the logs the user watches, read from the host's
// root\CIMV2 when asked (no timer, no thread of its own). Made and freed by the host item; filled
// and read by the host settings window.
//
// Threads: any thread. The list's settings, logs and records are guarded by the list's own lock
// (Lock()), which a reader holds while it walks them; GetAllLogs and UpdateEventLogValues take it
// only to plan and to store, never across a host call. On the UI thread each host call runs on a
// worker under the manager's deadline while the UI thread serves events; a passed deadline counts
// as a lost connection (the host is marked offline and the call adds nothing).
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class THyperVServerItem;

// One record of a log (Win32_NTLogEvent).
class TqxWMIEventLogRecordItem {
public:
    qint64 Category = 0;
    QString CategoryString;
    QString ComputerName;
    qint64 EventCode = 0;
    qint64 EventIdentifier = 0;
    qint64 EventType = 0;
    QString InsertionStrings;  // the elements joined with "|"
    QString Logfile;
    QString AMessage;
    double RecordNumber = 0;
    QString SourceName;
    QDateTime TimeGenerated;  // local time
    QDateTime TimeWritten;    // local time
    QString AType;
    QString User;

    // "Error", "Warning", "Information", "Security Audit Success", "Security Audit Failure" for
    // the types 1 to 5; empty for any other.
    QString GetEventTypeAsString() const;
};

// A log's fetched records; index 0 is the newest.
class TqxWMIEventLogRecords {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<TqxWMIEventLogRecordItem> Items(int Index) const;  // null out of range
    std::shared_ptr<TqxWMIEventLogRecordItem> GetItem(int Index) const { return Items(Index); }
    std::shared_ptr<TqxWMIEventLogRecordItem> Add();
    std::shared_ptr<TqxWMIEventLogRecordItem> Insert(int Index);  // clamped to 0..Count
    void Delete(int Index);
    void Clear() { FItems.clear(); }

private:
    std::vector<std::shared_ptr<TqxWMIEventLogRecordItem>> FItems;
};

// A log's properties (Win32_NTEventlogFile) as value texts, as last read.
class TqxWMIEventLogsItemData {
public:
    QString AccessMask, Archive, Caption, Compressed, CompressionMethod, CreationClassName, CreationDate,
        CSName, Description, Drive, EightDotThreeFileName, Encrypted, EncryptionMethod, Extension, FileName,
        FileSize, FileType, FSCreationClassName, FSName, Hidden, InstallDate, InUseCount, LastAccessed,
        LastModified, LogfileName, Manufacturer, Name, OverwriteOutDated, OverWritePolicy, Path, Readable,
        Sources, Status, System, Version, Writeable;
    QString MaxFileSize = QStringLiteral("0");
    QString NumberOfRecords = QStringLiteral("0");

    // Stores the text in the property of that name, else of "A" followed by it (names as the
    // class writes them); false, and nothing kept, when there is neither.
    bool SetByName(const QString& AName, const QString& AValue);
};

// One event log: its type filters, whether it is watched, its records and its data.
class TqxWMIEventLogsItem {
public:
    TqxWMIEventLogsItem();

    // The data's LogfileName when it has one, else the name given.
    QString LogName() const;
    void SetLogName(const QString& Value) { FLogName = Value; }
    QString GetDisplayName() const { return LogName(); }

    bool ShowError = true;                                  // EventType 1
    bool ShowWarning = true;                                // EventType 2
    bool ShowInformation = false;                           // EventType 3
    bool SecuritySuccess = false;                           // EventType 4
    bool SecurityFailure = true;                            // EventType 5
    bool DoMonitor = false;                                 // fetched by UpdateEventLogValues
    TqxWMIEventLogRecords EventLogRecords;                  // owned
    std::unique_ptr<TqxWMIEventLogsItemData> EventLogData;  // owned; replaced by each GetAllLogs
    QString LastQuery;                                      // the last record fetch's WQL
    // The log's record count at its last successful fetch; the window sets -1 to force one.
    double LastRecordCount = 0;

    // " AND (EventType = 1 OR ...)" over the ticked types; empty when none is ticked.
    QString TypeFilter() const;

private:
    QString FLogName;
};

// The host's logs; items are never removed.
class TqxWMIEventLogs {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    std::shared_ptr<TqxWMIEventLogsItem> Items(int Index) const;  // null out of range
    std::shared_ptr<TqxWMIEventLogsItem> GetItem(int Index) const { return Items(Index); }
    std::shared_ptr<TqxWMIEventLogsItem> Add();
    std::shared_ptr<TqxWMIEventLogsItem> Insert(int Index);  // clamped to 0..Count
    // The first item whose LogName equals ALogName exactly (case-sensitive); null when none.
    std::shared_ptr<TqxWMIEventLogsItem> GetItemByLogName(const QString& ALogName) const;

private:
    std::vector<std::shared_ptr<TqxWMIEventLogsItem>> FItems;
};

class TqxWMIEventLogList {
public:
    TqxWMIEventLogList() = default;
    TqxWMIEventLogList(const TqxWMIEventLogList&) = delete;
    TqxWMIEventLogList& operator=(const TqxWMIEventLogList&) = delete;

    QString Computer = QStringLiteral(".");
    QString NameSpace = QStringLiteral("root\\CIMV2");
    QString User, Pass;
    double PageSize = 50;  // most records kept per log; below 1 counts as 1
    double CurrentPage = 1;
    int UpdateIntervall = 10000;  // ms; stored for the window, the list does not act on it
    TqxWMIEventLogs EventLogs;    // owned
    // Set by the host settings window, which calls it itself after each refresh.
    std::function<void(TqxWMIEventLogList& AEventLogList)> OnDataUpdate;

    // The host item whose UnCryptedConnection each connection reads (not owned; weak).
    void SetServerItem(const std::weak_ptr<THyperVServerItem>& AServer);

    // The guard of everything above; held by readers while they walk logs and records.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(FLock); }

    // Reads the host's logs into EventLogs (the argument has no effect). Errors end the reading
    // silently; the logs read until then stay.
    void GetAllLogs(bool Update);
    // GetAllLogs, then the new records of every watched log whose record count changed (or that
    // is full); true when at least one log was queried (the argument has no effect). A host lost
    // at the deadline of GetAllLogs is not asked for records in that pass.
    bool UpdateEventLogValues(bool ResetCounters);

private:
    // GetAllLogs; false when the host call passed its deadline.
    bool ReadLogs();
    std::weak_ptr<THyperVServerItem> FServer;
    mutable std::recursive_mutex FLock;
};
