// A host's event logs and their newest records: the reads run with no lock held (on the UI thread
// on a worker under the manager's deadline) and hand back plain values, which are then stored
// under the list's lock.
#include "model/TqxWMIEventLogList.h"

#include "manager/TKessavar.h"
#include "model/EngineInternal.h"
#include "model/THyperVServerItem.h"

#include "platform/wmi/DateTime.h"
#include "platform/wmi/ValueText.h"
#include "platform/wmi/Wmi.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

namespace {

using DataField = QString TqxWMIEventLogsItemData::*;
// Pairs a WMI property name with a pointer to the QString member that keeps it, so SetByName can
// store a value through one loop instead of a branch for each property.
struct DataProperty {
    const char* Name;
    DataField Field;
};
// Every property of Win32_NTEventlogFile the data keeps.
constexpr DataProperty kDataProperties[] = {
    {"AccessMask", &TqxWMIEventLogsItemData::AccessMask},
    {"Archive", &TqxWMIEventLogsItemData::Archive},
    {"Caption", &TqxWMIEventLogsItemData::Caption},
    {"Compressed", &TqxWMIEventLogsItemData::Compressed},
    {"CompressionMethod", &TqxWMIEventLogsItemData::CompressionMethod},
    {"CreationClassName", &TqxWMIEventLogsItemData::CreationClassName},
    {"CreationDate", &TqxWMIEventLogsItemData::CreationDate},
    {"CSName", &TqxWMIEventLogsItemData::CSName},
    {"Description", &TqxWMIEventLogsItemData::Description},
    {"Drive", &TqxWMIEventLogsItemData::Drive},
    {"EightDotThreeFileName", &TqxWMIEventLogsItemData::EightDotThreeFileName},
    {"Encrypted", &TqxWMIEventLogsItemData::Encrypted},
    {"EncryptionMethod", &TqxWMIEventLogsItemData::EncryptionMethod},
    {"Extension", &TqxWMIEventLogsItemData::Extension},
    {"FileName", &TqxWMIEventLogsItemData::FileName},
    {"FileSize", &TqxWMIEventLogsItemData::FileSize},
    {"FileType", &TqxWMIEventLogsItemData::FileType},
    {"FSCreationClassName", &TqxWMIEventLogsItemData::FSCreationClassName},
    {"FSName", &TqxWMIEventLogsItemData::FSName},
    {"Hidden", &TqxWMIEventLogsItemData::Hidden},
    {"InstallDate", &TqxWMIEventLogsItemData::InstallDate},
    {"InUseCount", &TqxWMIEventLogsItemData::InUseCount},
    {"LastAccessed", &TqxWMIEventLogsItemData::LastAccessed},
    {"LastModified", &TqxWMIEventLogsItemData::LastModified},
    {"LogfileName", &TqxWMIEventLogsItemData::LogfileName},
    {"Manufacturer", &TqxWMIEventLogsItemData::Manufacturer},
    {"MaxFileSize", &TqxWMIEventLogsItemData::MaxFileSize},
    {"Name", &TqxWMIEventLogsItemData::Name},
    {"NumberOfRecords", &TqxWMIEventLogsItemData::NumberOfRecords},
    {"OverwriteOutDated", &TqxWMIEventLogsItemData::OverwriteOutDated},
    {"OverWritePolicy", &TqxWMIEventLogsItemData::OverWritePolicy},
    {"Path", &TqxWMIEventLogsItemData::Path},
    {"Readable", &TqxWMIEventLogsItemData::Readable},
    {"Sources", &TqxWMIEventLogsItemData::Sources},
    {"Status", &TqxWMIEventLogsItemData::Status},
    {"System", &TqxWMIEventLogsItemData::System},
    {"Version", &TqxWMIEventLogsItemData::Version},
    {"Writeable", &TqxWMIEventLogsItemData::Writeable},
};

// Where a connection goes and whose security it takes; copied, so that a worker left behind
// after a passed deadline owns all it uses.
struct TTarget {
    QString Computer, NameSpace, User, Pass;
    // Weak, so a worker left behind does not keep a removed host alive; ConnectTo locks it only to
    // read the connection settings.
    std::weak_ptr<THyperVServerItem> Server;
};

// Packet privacy unless the owning host is registered for an unencrypted connection, read anew
// at each connection; impersonation.
wmi::Services ConnectTo(const TTarget& t, qint32 flags) {
    // Stays false when the host is gone, so such a connection is not made unencrypted.
    bool unCrypted = false;
    if (auto host = t.Server.lock()) unCrypted = host->ConnectionData().UnCryptedConnection;
    wmi::Locator locator;
    engine::PrepareHostLocator(locator, unCrypted);
    return locator.ConnectServer(t.Computer, t.NameSpace, t.User, t.Pass, {}, {}, flags);
}

// Runs fn as one host call of the list's host (under the manager's deadline on the UI thread);
// a list without a host calls at once.
template <class F>
auto ListHostCall(const std::weak_ptr<THyperVServerItem>& server, F fn) -> decltype(fn()) {
    // The pointer in this condition holds the host until the call returns.
    if (auto host = server.lock()) return engine::HostCall(host, std::move(fn));
    return fn();
}

// A property that is absent, empty or null gives 0, so an object with fewer properties still
// yields a record. The number goes through text, since WMI hands 64-bit integers to automation
// clients as strings.
qint64 Int64Value(const wmi::Object& o, const char* name) {
    const QString n = QLatin1String(name);
    if (!o.HasProperty(n)) return 0;
    const wmi::Variant v = o.Value(n);
    if (v.IsEmptyOrNull()) return 0;
    return engine::Int64Of(wmi::CimValueAsText(v));
}

QString TextValue(const wmi::Object& o, const char* name) {
    const QString n = QLatin1String(name);
    return o.HasProperty(n) ? wmi::CimValueAsText(o.Value(n)) : QString();
}

// The record's times are UTC on the host: read so, shown in local time by the rules of its date.
QDateTime LocalTimeValue(const wmi::Object& o, const char* name) {
    return wmi::CimDateTimeToLocal(TextValue(o, name), 0);
}

// Builds a plain value with no tie to the WMI object, so it can leave the worker and be stored
// once the connection is gone. Missing numbers become 0 and missing texts empty.
TqxWMIEventLogRecordItem RecordOf(const wmi::Object& o) {
    TqxWMIEventLogRecordItem r;
    r.Category = Int64Value(o, "Category");
    r.CategoryString = TextValue(o, "CategoryString");
    r.ComputerName = TextValue(o, "ComputerName");
    r.EventCode = Int64Value(o, "EventCode");
    r.EventIdentifier = Int64Value(o, "EventIdentifier");
    r.EventType = Int64Value(o, "EventType");
    r.InsertionStrings = TextValue(o, "InsertionStrings");
    r.Logfile = TextValue(o, "Logfile");
    r.AMessage = TextValue(o, "Message");
    // A double holds whole numbers exactly up to 2^53, so record numbers in that range still
    // compare exactly when duplicates are sought.
    r.RecordNumber = static_cast<double>(Int64Value(o, "RecordNumber"));
    r.SourceName = TextValue(o, "SourceName");
    r.TimeGenerated = LocalTimeValue(o, "TimeGenerated");
    r.TimeWritten = LocalTimeValue(o, "TimeWritten");
    r.AType = TextValue(o, "Type");
    r.User = TextValue(o, "User");
    return r;
}

// What a pass plans for one watched log, copied under the list's lock.
struct TFetchPlan {
    // Shared, so the log stays alive between planning and storing, while the list's lock is free.
    std::shared_ptr<TqxWMIEventLogsItem> Item;
    QString Query;
    // True when the log already holds numbered records, so that only higher numbers are asked for.
    bool Incremental = false;
    // The count seen while planning, not at the fetch; it becomes LastRecordCount once the rows
    // are stored.
    qint64 RecordCount = 0;
};

// Turns the setting into a usable row limit: 0.5 gives 1, 25.9 gives 25, and values from INT_MAX
// up give INT_MAX, because casting a double beyond the int range is undefined.
int EffectivePageSize(double pageSize) {
    if (!(pageSize >= 1)) return 1;  // also NaN
    return pageSize >= INT_MAX ? INT_MAX : static_cast<int>(pageSize);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

QString TqxWMIEventLogRecordItem::GetEventTypeAsString() const {
    // TypeFilter uses the same numbers 1 to 5, so a change to one has to be matched in the other.
    switch (EventType) {
        case 1:
            return QStringLiteral("Error");
        case 2:
            return QStringLiteral("Warning");
        case 3:
            return QStringLiteral("Information");
        case 4:
            return QStringLiteral("Security Audit Success");
        case 5:
            return QStringLiteral("Security Audit Failure");
        default:
            return {};
    }
}

std::shared_ptr<TqxWMIEventLogRecordItem> TqxWMIEventLogRecords::Items(int Index) const {
    return Index >= 0 && Index < Count() ? FItems[Index] : nullptr;
}

std::shared_ptr<TqxWMIEventLogRecordItem> TqxWMIEventLogRecords::Add() {
    return Insert(Count());
}

std::shared_ptr<TqxWMIEventLogRecordItem> TqxWMIEventLogRecords::Insert(int Index) {
    auto item = std::make_shared<TqxWMIEventLogRecordItem>();
    // The index is clamped to 0..Count, so one past the end appends. The new item is listed while
    // still empty and the caller fills it in place, as UpdateEventLogValues does by assigning a
    // row.
    FItems.insert(FItems.begin() + std::clamp(Index, 0, Count()), item);
    return item;
}

void TqxWMIEventLogRecords::Delete(int Index) {
    if (Index >= 0 && Index < Count()) FItems.erase(FItems.begin() + Index);
}

// Compares exactly, with AName as given against the whole table first and then with an A in front.
// A name found in neither round changes nothing and gives false, which ReadLogs ignores, so
// properties the table lacks are skipped.
bool TqxWMIEventLogsItemData::SetByName(const QString& AName, const QString& AValue) {
    for (const QString& name : {AName, QLatin1Char('A') + AName})
        for (const auto& p : kDataProperties)
            if (name == QLatin1String(p.Name)) {
                this->*(p.Field) = AValue;
                return true;
            }
    return false;
}

// Starts with an empty data object, so that UpdateEventLogValues can dereference EventLogData for
// a log not read yet.
TqxWMIEventLogsItem::TqxWMIEventLogsItem() : EventLogData(std::make_unique<TqxWMIEventLogsItemData>()) {}

// The name the host reported wins; FLogName covers an item whose data holds none. GetItemByLogName
// matches on this result, so either can tie an item to a log.
QString TqxWMIEventLogsItem::LogName() const {
    if (EventLogData && !EventLogData->LogfileName.isEmpty()) return EventLogData->LogfileName;
    return FLogName;
}

// Builds the tail of a WHERE clause: with errors and warnings ticked it is " AND (EventType = 1 OR
// EventType = 2)". The brackets keep the ORs from widening the log name condition. Nothing ticked
// gives an empty text, which the caller takes as no query at all.
QString TqxWMIEventLogsItem::TypeFilter() const {
    const std::pair<bool, int> types[] = {
        {ShowError, 1}, {ShowWarning, 2}, {ShowInformation, 3}, {SecuritySuccess, 4}, {SecurityFailure, 5}};
    QStringList ticked;
    for (const auto& [shown, type] : types)
        if (shown) ticked << QStringLiteral("EventType = %1").arg(type);
    if (ticked.isEmpty()) return {};
    return QStringLiteral(" AND (") + ticked.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

std::shared_ptr<TqxWMIEventLogsItem> TqxWMIEventLogs::Items(int Index) const {
    return Index >= 0 && Index < Count() ? FItems[Index] : nullptr;
}

std::shared_ptr<TqxWMIEventLogsItem> TqxWMIEventLogs::Add() {
    return Insert(Count());
}

std::shared_ptr<TqxWMIEventLogsItem> TqxWMIEventLogs::Insert(int Index) {
    auto item = std::make_shared<TqxWMIEventLogsItem>();
    FItems.insert(FItems.begin() + std::clamp(Index, 0, Count()), item);
    return item;
}

std::shared_ptr<TqxWMIEventLogsItem> TqxWMIEventLogs::GetItemByLogName(const QString& ALogName) const {
    for (const auto& item : FItems)
        if (item->LogName() == ALogName) return item;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

void TqxWMIEventLogList::SetServerItem(const std::weak_ptr<THyperVServerItem>& AServer) {
    // A running fetch keeps the server it copied; the change counts from the next time a target is
    // copied.
    auto lock = Lock();
    FServer = AServer;
}

// Drops the answer of ReadLogs, so a lost host shows only as logs that were not refreshed.
void TqxWMIEventLogList::GetAllLogs(bool) {
    ReadLogs();
}

// Copies the target under the lock, queries without it and stores under it again. False means the
// host call itself failed; a failed connection or query inside it gives a shorter, perhaps empty,
// list and still true. Logs missing from the answer keep their item and old data.
bool TqxWMIEventLogList::ReadLogs() {
    TTarget target;
    {
        auto lock = Lock();
        target = {Computer, NameSpace, User, Pass, FServer};
    }
    std::vector<TqxWMIEventLogsItemData> read;
    try {
        // The lambda captures the target by value and fills its own vector, so a worker that
        // outlasts the deadline touches nothing of this list or of this stack frame.
        read = ListHostCall(target.Server, [target] {
            std::vector<TqxWMIEventLogsItemData> logs;
            try {
                const wmi::Services services = ConnectTo(target, 0);
                const wmi::ObjectSet set =
                    services.ExecQuery(QStringLiteral("SELECT * FROM Win32_NTEventlogFile"),
                                       QStringLiteral("WQL"), engine::kQueryFlags);
                for (const wmi::Object& o : set) {
                    TqxWMIEventLogsItemData data;
                    for (const wmi::Property& p : o.Properties_().All()) {
                        try {
                            data.SetByName(p.Name(), wmi::CimValueAsText(p));
                        } catch (const wmi::Error&) {
                            // One unreadable property leaves the others.
                        }
                    }
                    logs.push_back(std::move(data));
                }
            } catch (const wmi::Error&) {
                // The logs read until the failure stay.
            }
            return logs;
        });
    } catch (const wmi::Error&) {
        return false;  // the deadline passed: the host counts as lost
    }
    auto lock = Lock();
    for (auto& data : read) {
        // Matching by name keeps the item, and with it the ticked types, the records and
        // LastRecordCount; only the data object is replaced.
        auto item = EventLogs.GetItemByLogName(data.LogfileName);
        if (!item) {
            item = EventLogs.Add();
            item->SetLogName(data.LogfileName);
        }
        // Comes last, because the move empties data, whose LogfileName is needed above. A property
        // missing from this read ends up empty instead of keeping its old text.
        item->EventLogData = std::make_unique<TqxWMIEventLogsItemData>(std::move(data));
    }
    return true;
}

// Refreshes the log data, plans a query for each monitored log that may have news, then fetches
// and stores log by log. The lock is taken for planning and again for each store, and released
// during the host calls. True means that at least one fetch was tried, even if it failed; false
// covers a lost host as well as nothing to fetch.
bool TqxWMIEventLogList::UpdateEventLogValues(bool) {
    // A host lost at its deadline is not asked again in this pass: each fetch would wait as long.
    if (!ReadLogs()) return false;
    TTarget target;
    int pageSize = 1;
    std::vector<TFetchPlan> plans;
    bool fetched = false;
    {
        auto lock = Lock();
        target = {Computer, NameSpace, User, Pass, FServer};
        pageSize = EffectivePageSize(PageSize);
        for (int i = 0; i < EventLogs.Count(); ++i) {
            const auto item = EventLogs.Items(i);
            const QString name = item->LogName();
            if (name.isEmpty() || !item->DoMonitor) continue;
            const TqxWMIEventLogsItemData& data = *item->EventLogData;
            const qint64 count = engine::Int64Of(data.NumberOfRecords);
            const qint64 maxSize = engine::Int64Of(data.MaxFileSize);
            // A full log overwrites its oldest records: its count stays while new ones arrive.
            const bool full = maxSize > 0 && engine::Int64Of(data.FileSize) >= maxSize;
            // With a last count of 500, a count of 500 means nothing new and 503 leads to a fetch;
            // a full log is asked either way.
            if (static_cast<double>(count) == item->LastRecordCount && !full) continue;
            const QString filter = item->TypeFilter();
            if (filter.isEmpty()) continue;  // nothing ticked: nothing to ask for
            // The highest number held is the mark for an incremental query; it stays 0 for a log
            // without records, which makes this a first fetch.
            double highest = 0;
            for (int r = 0; r < item->EventLogRecords.Count(); ++r)
                highest = std::max(highest, item->EventLogRecords.Items(r)->RecordNumber);
            TFetchPlan plan;
            plan.Item = item;
            plan.RecordCount = count;
            plan.Incremental = highest > 0;
            // Inside single quotes the quote needs its escape as well as the backslash.
            const QString literal =
                TKessavar::StringAsWQLString(name).replace(QLatin1Char('\''), QStringLiteral("\\'"));
            plan.Query = QStringLiteral("SELECT * FROM Win32_NTLogEvent Where Logfile = '") + literal +
                         QLatin1Char('\'');
            // With 1200 as the highest number held this adds " AND (Recordnumber > 1200)"; the
            // cast to an integer keeps a decimal point or exponent out of the query.
            if (plan.Incremental)
                plan.Query +=
                    QStringLiteral(" AND (Recordnumber > %1)").arg(static_cast<qint64>(std::floor(highest)));
            plan.Query += filter;
            plans.push_back(std::move(plan));
        }
    }
    for (const TFetchPlan& plan : plans) {
        fetched = true;
        std::vector<TqxWMIEventLogRecordItem> rows;
        try {
            // A first fetch takes the host's newest page; an incremental one every new record.
            const int limit = plan.Incremental ? INT_MAX : pageSize;
            rows = ListHostCall(target.Server, [target, query = plan.Query, limit] {
                // The flag bounds the wait for a host that does not answer the connection;
                // ReadLogs passes 0 and connects without it.
                const wmi::Services services = ConnectTo(target, wmi::wbemConnectFlagUseMaxWait);
                std::vector<TqxWMIEventLogRecordItem> taken;
                for (const wmi::Object& o :
                     services.ExecQuery(query, QStringLiteral("WQL"), engine::kQueryFlags)) {
                    // Tested before a row is taken, so a limit of 50 keeps 50 rows and leaves the
                    // loop when the 51st arrives.
                    if (static_cast<int>(taken.size()) >= limit) break;
                    taken.push_back(RecordOf(o));
                }
                return taken;
            });
        } catch (const wmi::Error&) {
            continue;  // nothing added and the count kept, so the next pass asks again
        }
        // Newest first, the order the stored records have; the inserts below rely on it.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.RecordNumber > b.RecordNumber; });
        auto lock = Lock();
        TqxWMIEventLogRecords& records = plan.Item->EventLogRecords;
        // The lock was free since planning, so the stored records are looked at again. The set
        // also filters a number that comes twice in one answer.
        std::set<double> held;
        for (int r = 0; r < records.Count(); ++r) held.insert(records.Items(r)->RecordNumber);
        // Counts the rows put in front: with 10 and 9 held, new rows 12 and 11 go to places 0 and
        // 1 and give 12, 11, 10, 9. A page size of 3 then drops 9 from the end.
        int at = 0;
        for (auto& row : rows) {
            if (!held.insert(row.RecordNumber).second) continue;  // stored by a pass that ran meanwhile
            *(plan.Incremental ? records.Insert(at++) : records.Add()) = std::move(row);
        }
        while (records.Count() > pageSize) records.Delete(records.Count() - 1);
        plan.Item->LastQuery = plan.Query;
        // Records that arrived after the count was read make the next count differ and cause one
        // more query, which may find nothing new.
        plan.Item->LastRecordCount = static_cast<double>(plan.RecordCount);
    }
    return fetched;
}
