// The computer's event logs (Win32_NTEventlogFile) and their records (Win32_NTLogEvent), computed
// from its store (EventLogs.h) each time they are read. Records come newest first with UTC times;
// the Security log's records need a privilege no connection can ask for, so a query of that log
// answers "Access denied" and a query of every log leaves them out.
#include "hostsim/Cimv2Detail.h"

#include "hostsim/CimSchema.h"
#include "hostsim/Computer.h"
#include "hostsim/EventLogs.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/DateTime.h"
#include "platform/wmi/Error.h"

#include <algorithm>

namespace hostsim {

namespace {

// Key under which a computer carries its single EventLogs store. EventLogs::Of finds or creates
// the store there, and both row functions reach it that way, so records added by one caller show
// up in every later query of the same computer.
const QString kAttachment = QStringLiteral("eventlogs");

// Log names, key names and file paths are compared without regard to case, so "security" and
// "Security" mean the same log throughout.
bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The texts a log's arriving records take, by log: a source and a message per type.
struct ArrivalText {
    const char* Source;
    // The full 32-bit identifier. LogEventRows also reports its low 16 bits as EventCode.
    quint32 EventIdentifier;
    const char* Message;
};
// Picks the text for the n-th arrival of a log. The application and system tables share one
// layout: entry 1 for errors, 2 for warnings, 0 and 3 in turn for the rest, by whether n is even
// or odd. With the types Error and Information in rotation, Information falls on odd n and so
// takes entry 3 each time.
ArrivalText ArrivalFor(const QString& log, quint8 type, quint64 n) {
    static const ArrivalText system[] = {
        {"Service Control Manager", 7036, "The Windows Update service entered the running state."},
        {"Microsoft-Windows-Hyper-V-VMMS", 0xC00037D3, "The virtual machine could not be started."},
        {"Microsoft-Windows-Time-Service", 0x80000024,
         "The time service has not synchronized the system time."},
        {"Microsoft-Windows-Kernel-General", 16, "The access history in hive was cleared."},
    };
    static const ArrivalText application[] = {
        {"Application Error", 0xC00003E8, "Faulting application name: backup.exe."},
        {"MsiInstaller", 0x80000402, "The installation of the update needs a restart."},
        {"VSS", 8224, "The VSS service is shutting down due to idle timeout."},
        {"SecurityCenter", 1073741839, "The Windows Security Center service has started."},
    };
    static const ArrivalText security[] = {
        {"Microsoft-Windows-Security-Auditing", 4624, "An account was successfully logged on."},
        {"Microsoft-Windows-Security-Auditing", 4625, "An account failed to log on."},
    };
    // Must come before the switch: the security table has two entries, and the indexes 2 and 3
    // used below would run past its end.
    if (SameName(log, QStringLiteral("Security"))) return security[type == evtype::AuditFailure ? 1 : 0];
    // A log that is neither Security nor Application gets the system texts.
    const auto& table = SameName(log, QStringLiteral("Application")) ? application : system;
    switch (type) {
        case evtype::Error:
            return table[1];
        case evtype::Warning:
            return table[2];
        default:
            return table[n % 2 == 0 ? 0 : 3];
    }
}

// CIM date-time text in UTC, as the platform writes the records' times.
QString UtcText(const QDateTime& t) {
    // Qt gives three digits of milliseconds; the appended zeros fill the fraction to six digits
    // and "-000" is the UTC offset. Half past noon UTC plus 250 ms ends in "123000.250000-000".
    return t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss.zzz")) + QStringLiteral("000-000");
}

// The default branch serves the success type and also any value outside the known ones, so a
// record always gets a text.
QString TypeText(quint8 type) {
    switch (type) {
        case evtype::Error:
            return QStringLiteral("Error");
        case evtype::Warning:
            return QStringLiteral("Warning");
        case evtype::Information:
            return QStringLiteral("Information");
        case evtype::AuditSuccess:
            return QStringLiteral("Security Audit Success");
        case evtype::AuditFailure:
            return QStringLiteral("Security Audit Failure");
        default:
            return QStringLiteral("Success");
    }
}

}  // namespace

// The host's lock covers both the look-up and the creation, so two first callers cannot each make
// a store and lose the other's records. The returned reference relies on the attachment for its
// lifetime, so a caller has to keep the computer alive while using it.
EventLogs& EventLogs::Of(Computer& host) {
    auto lock = host.Lock();
    auto store = host.AttachmentAs<EventLogs>(kAttachment);
    if (!store) {
        store = std::make_shared<EventLogs>(host.PathName());
        host.SetAttachment(kAttachment, store);
    }
    return *store;
}

// Callers hold FMutex, and use the pointer only while they do: it points into FLogs, which AddLog
// can extend once the mutex is free. Null means no such log.
EventLogs::LogData* EventLogs::Find(const QString& name) {
    for (auto& log : FLogs)
        if (SameName(log.Info.Name, name)) return &log;
    return nullptr;
}

// Adding a name that exists changes only its size limit; records, numbering and the first spelling
// of the name stay. A lower limit drops nothing here, the trimming happens at the next Append.
void EventLogs::AddLog(const QString& name, quint64 maxFileSize) {
    std::scoped_lock lock(FMutex);
    if (LogData* log = Find(name)) {
        log->Info.MaxFileSize = maxFileSize;
        return;
    }
    LogData log;
    log.Info.Name = name;
    // The path has to begin with a two-character drive, because LogFileRows replaces exactly those
    // two characters with the computer's system drive.
    log.Info.FileName = QStringLiteral("c:\\windows\\system32\\winevt\\logs\\%1.evtx").arg(name.toLower());
    log.Info.MaxFileSize = maxFileSize;
    log.Info.FileSize = kEmptyFileSize;
    FLogs.push_back(std::move(log));
}

// The single way a record enters a log, with FMutex already held. It numbers the record, completes
// its times, registers its source and trims the log. Numbers keep rising when old records are
// dropped, so a number is not handed out again because its record has gone.
quint32 EventLogs::Append(LogData& log, EventRecord record) {
    record.RecordNumber = log.NextNumber++;
    // The order matters: TimeWritten falls back to TimeGenerated, which must by then be valid and
    // in UTC.
    if (!record.TimeGenerated.isValid()) record.TimeGenerated = ui::Now();
    record.TimeGenerated = record.TimeGenerated.toUTC();
    if (!record.TimeWritten.isValid()) record.TimeWritten = record.TimeGenerated;
    if (!log.Info.Sources.contains(record.SourceName, Qt::CaseInsensitive))
        log.Info.Sources.append(record.SourceName);
    // Kept aside because the record is moved from on the next line.
    const quint32 number = record.RecordNumber;
    // Adding at the front is what makes Records return newest first. The order is that of arrival:
    // a record given an older time still goes to the front.
    log.Records.push_front(std::move(record));
    // A full log overwrites its oldest records; the newest always stays.
    auto size = [](std::size_t count) { return kEmptyFileSize + count * kRecordBytes; };
    while (log.Records.size() > 1 && size(log.Records.size()) > log.Info.MaxFileSize) log.Records.pop_back();
    log.Info.NumberOfRecords = static_cast<quint32>(log.Records.size());
    // With a limit of kEmptyFileSize plus two records, a third record exceeds it, one is dropped,
    // and the size equals the limit again. If the limit is too small for even one record, the
    // newest stays and the size reported is that of one record, above MaxFileSize.
    log.Info.FileSize = std::min<quint64>(size(log.Records.size()), std::max(log.Info.MaxFileSize, size(1)));
    return number;
}

// Arrivals already due are entered first, so they get lower numbers than this record and stand
// behind it. Returns 0 when the log does not exist.
quint32 EventLogs::AddRecord(const QString& name, EventRecord record) {
    std::scoped_lock lock(FMutex);
    CatchUp();
    LogData* log = Find(name);
    return log ? Append(*log, std::move(record)) : 0;
}

void EventLogs::MakeFull(const QString& name) {
    std::scoped_lock lock(FMutex);
    CatchUp();
    // With the limit at the present size, each further record pushes out the oldest: a log of five
    // records stays at five. An empty log still takes one record, which the next one then
    // replaces.
    if (LogData* log = Find(name)) log->Info.MaxFileSize = log->Info.FileSize;
}

// Arrivals due under the old schedule are entered before it is overwritten. An interval of zero or
// less stops the arrivals.
void EventLogs::SetArrivals(const QString& name, std::int64_t intervalMs, std::vector<quint8> types) {
    std::scoped_lock lock(FMutex);
    CatchUp();
    LogData* log = Find(name);
    if (!log) return;
    log->ArrivalMs = std::max<std::int64_t>(0, intervalMs);
    // The list must not be empty, since CatchUp takes a remainder by its size.
    log->ArrivalTypes = types.empty() ? std::vector<quint8>{evtype::Information} : std::move(types);
    // The first arrival comes one whole interval from now. Arrived is not reset, so the rotation
    // of types continues from the count so far.
    log->NextArrival = ui::NowMSecsSinceEpoch() + log->ArrivalMs;
}

// Enters the arrivals that have fallen due since the last call, with FMutex held by the caller.
// The readers, AddRecord, MakeFull and SetArrivals call it before they touch a log, so records
// seem to arrive on their own as the clock moves.
void EventLogs::CatchUp() {
    // A clock moved far ahead at once (a test's AdvanceClock, a long pause) brings a bounded
    // burst, not one record per interval of all that time.
    constexpr int kMaxBurst = 200;
    const std::int64_t now = ui::NowMSecsSinceEpoch();
    for (auto& log : FLogs) {
        // Without this, an interval of zero would leave NextArrival standing still, and each call
        // could add a full burst.
        if (log.ArrivalMs <= 0) continue;
        int burst = 0;
        while (log.NextArrival <= now) {
            // With an interval of one second and a clock moved on by an hour, 3600 arrivals are
            // due: the earliest 200 are entered, the others are skipped, and the next comes one
            // second from now.
            if (++burst > kMaxBurst) {
                log.NextArrival = now + log.ArrivalMs;
                break;
            }
            // The types take turns: with three of them, the arrival with Arrived at 4 takes index
            // 1.
            const quint8 type = log.ArrivalTypes[log.Arrived % log.ArrivalTypes.size()];
            const ArrivalText text = ArrivalFor(log.Info.Name, type, log.Arrived);
            EventRecord r;
            r.EventType = type;
            r.SourceName = QLatin1String(text.Source);
            r.EventIdentifier = text.EventIdentifier;
            r.Message = QLatin1String(text.Message);
            // The time is when the arrival was due, not when it was noticed, so records entered
            // together still lie one interval apart.
            r.TimeGenerated = QDateTime::fromMSecsSinceEpoch(log.NextArrival, Qt::UTC);
            ++log.Arrived;
            // AddRecord would not do here, as it calls CatchUp itself.
            Append(log, std::move(r));
            log.NextArrival += log.ArrivalMs;
        }
    }
}

// Returns copies, so callers can go through them without holding the mutex.
std::vector<EventLogInfo> EventLogs::Logs() {
    std::scoped_lock lock(FMutex);
    CatchUp();
    std::vector<EventLogInfo> result;
    for (const auto& log : FLogs) result.push_back(log.Info);
    return result;
}

std::optional<EventLogInfo> EventLogs::Log(const QString& name) {
    std::scoped_lock lock(FMutex);
    CatchUp();
    const LogData* log = Find(name);
    return log ? std::optional(log->Info) : std::nullopt;
}

// An unknown log and a log without records both give an empty list.
std::vector<EventRecord> EventLogs::Records(const QString& name) {
    std::scoped_lock lock(FMutex);
    CatchUp();
    const LogData* log = Find(name);
    if (!log) return {};
    return {log->Records.begin(), log->Records.end()};
}

namespace cimv2 {

namespace {

using wmi::CimType;

std::vector<wmi::ObjectData> LogFileRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    EventLogs& store = EventLogs::Of(*host);
    const QString* asked = r.RequiredText(QStringLiteral("LogfileName"));
    const QString drive = host->Info().SystemDrive.toLower();
    std::vector<wmi::ObjectData> rows;
    for (const EventLogInfo& log : store.Logs()) {
        if (asked && !SameName(*asked, log.Name)) continue;
        const QString file = QString(log.FileName).replace(0, 2, drive);
        // Without keys this is true and the log is listed; otherwise every key value given must
        // equal the file's path.
        const bool named = std::all_of(r.Keys.begin(), r.Keys.end(),
                                       [&](const auto& key) { return SameName(key.second, file); });
        if (named) {
            wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
            SetValue(o, "Name", file);
            SetValue(o, "Caption", file);
            SetValue(o, "Description", file);
            SetValue(o, "LogfileName", log.Name);
            SetValue(o, "FileSize", static_cast<qint64>(log.FileSize));
            SetValue(o, "MaxFileSize", static_cast<qint64>(log.MaxFileSize));
            SetValue(o, "NumberOfRecords", static_cast<qint64>(log.NumberOfRecords));
            // Matches Append, which drops the oldest records once the limit is passed.
            SetValue(o, "OverWritePolicy", QStringLiteral("WhenNeeded"));
            SetValue(o, "OverwriteOutDated", 0);
            SetValue(o, "Sources", wmi::Variant::Strings(log.Sources));
            SetValue(o, "CreationClassName", QStringLiteral("Win32_NTEventlogFile"));
            SetValue(o, "CSCreationClassName", QStringLiteral("Win32_ComputerSystem"));
            SetValue(o, "CSName", host->PathName());
            // Drive, Path, FileName and Extension are the parts of the full path in Name, so the
            // folder text below has to stay in step with the one in AddLog.
            SetValue(o, "Drive", drive);
            SetValue(o, "Path", QStringLiteral("\\windows\\system32\\winevt\\logs\\"));
            SetValue(o, "FileName", log.Name.toLower());
            SetValue(o, "Extension", QStringLiteral("evtx"));
            SetValue(o, "FileType", QStringLiteral("Event Log"));
            SetValue(o, "EightDotThreeFileName", file);
            SetValue(o, "FSCreationClassName", QStringLiteral("Win32_FileSystem"));
            SetValue(o, "FSName", QStringLiteral("NTFS"));
            SetValue(o, "AccessMask", 18809343);
            SetValue(o, "Archive", true);
            SetValue(o, "Compressed", false);
            SetValue(o, "Encrypted", false);
            SetValue(o, "Hidden", false);
            SetValue(o, "Readable", true);
            SetValue(o, "Writeable", true);
            SetValue(o, "System", false);
            SetValue(o, "Status", QStringLiteral("OK"));
            rows.push_back(std::move(o));
        }
    }
    return rows;
}

std::vector<wmi::ObjectData> LogEventRows(const InstanceRequest& r) {
    auto host = HostOf(r);
    EventLogs& store = EventLogs::Of(*host);
    const QString* asked = r.RequiredText(QStringLiteral("Logfile"));
    // A log named in the instance's key takes precedence over the one in the query's condition.
    // The pointer stays valid because it refers into the request's own keys.
    for (const auto& [key, value] : r.Keys)
        if (SameName(key, QStringLiteral("Logfile"))) asked = &value;
    // Has to come before the loop, which passes over the Security log and would answer with an
    // empty result instead of an error.
    if (asked && SameName(*asked, QStringLiteral("Security"))) throw wmi::Error(wmi::codes::AccessDeniedWbem);
    std::vector<wmi::ObjectData> rows;
    for (const EventLogInfo& log : store.Logs()) {
        if (SameName(log.Name, QStringLiteral("Security"))) continue;
        if (asked && !SameName(*asked, log.Name)) continue;
        for (const EventRecord& e : store.Records(log.Name)) {
            wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
            SetValue(o, "Logfile", log.Name);
            SetValue(o, "RecordNumber", static_cast<qint64>(e.RecordNumber));
            SetValue(o, "EventType", static_cast<qint64>(e.EventType));
            SetValue(o, "Type", TypeText(e.EventType));
            SetValue(o, "EventIdentifier", static_cast<qint64>(e.EventIdentifier));
            // The low 16 bits of the identifier: 0xC00037D3 gives 0x37D3, which is 14291.
            SetValue(o, "EventCode", static_cast<qint64>(e.EventIdentifier & 0xFFFF));
            SetValue(o, "SourceName", e.SourceName);
            SetValue(o, "ComputerName", store.ComputerName());
            SetValue(o, "Category", static_cast<qint64>(e.Category));
            // Empty optional texts are not set at all, rather than set to an empty string.
            if (!e.CategoryString.isEmpty()) SetValue(o, "CategoryString", e.CategoryString);
            if (!e.Message.isEmpty()) SetValue(o, "Message", e.Message);
            if (!e.InsertionStrings.isEmpty())
                SetValue(o, "InsertionStrings", wmi::Variant::Strings(e.InsertionStrings));
            if (!e.User.isEmpty()) SetValue(o, "User", e.User);
            SetValue(o, "TimeGenerated", UtcText(e.TimeGenerated));
            SetValue(o, "TimeWritten", UtcText(e.TimeWritten));
            rows.push_back(std::move(o));
        }
    }
    return rows;
}

}  // namespace

// Ties each class to the function that computes its rows on request. The event log file class
// derives from CIM_DataFile, so only the properties particular to logs are declared here.
void DefineEventLogClasses(Namespace& s) {
    s.DefineClass(ClassDef("Win32_NTEventlogFile", "CIM_DataFile")
                      .Property("LogfileName")
                      .Property("MaxFileSize", CimType::UInt32)
                      .Property("NumberOfRecords", CimType::UInt32)
                      .Property("OverwriteOutDated", CimType::UInt32)
                      .Property("OverWritePolicy")
                      .Array("Sources")
                      .Dynamic(LogFileRows));
    // Logfile and RecordNumber form the key together, because each log counts its records by
    // itself and the same number can occur in several logs.
    s.DefineClass(ClassDef("Win32_NTLogEvent")
                      .Property("Category", CimType::UInt16)
                      .Property("CategoryString")
                      .Property("ComputerName")
                      .Array("Data", CimType::UInt8)
                      .Property("EventCode", CimType::UInt16)
                      .Property("EventIdentifier", CimType::UInt32)
                      .Property("EventType", CimType::UInt8)
                      .Array("InsertionStrings")
                      .Key("Logfile")
                      .Property("Message")
                      .Key("RecordNumber", CimType::UInt32)
                      .Property("SourceName")
                      .Property("TimeGenerated", CimType::DateTime)
                      .Property("TimeWritten", CimType::DateTime)
                      .Property("Type")
                      .Property("User")
                      .Dynamic(LogEventRows));
}

}  // namespace cimv2
}  // namespace hostsim
