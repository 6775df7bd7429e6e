// Loading a world from its JSON fixture (format in hostsim/README.md). Every error names the file
// and the place in it, so a broken fixture says what to mend.
#include "hostsim/EventLogs.h"
#include "hostsim/Faults.h"
#include "hostsim/Modules.h"
#include "hostsim/World.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace hostsim {

namespace {

// Turns a JSON fixture into a filled World, throwing a WorldError at the first thing it cannot
// accept. FromFile, FromEnvironment and Demo lead through FromJson to World::Load, which reads the
// computers before the clusters because a cluster's nodes must already be in the world. A Reader
// holds the source name and the current place, such as computers[0].os, and is passed down with
// each JSON object so that its typed getters can report errors there. LoadComputer adds a computer
// from its basic data, fills in its accounts, files, registry, faults and logs, and runs the
// registered modules last.
class Reader {
public:
    Reader(QString source, QString where) : FSource(std::move(source)), FWhere(std::move(where)) {}

    // Declared noreturn because callers such as Int and the module catch block end on this call.
    // The three texts go into one arg call, so a percent sign in a fixture value is not taken for
    // a placeholder. An empty place, as at the root, leaves out its colon too.
    [[noreturn]] void Fail(const QString& what) const {
        throw WorldError(
            QStringLiteral("%1: %2%3")
                .arg(FSource, FWhere.isEmpty() ? QString() : FWhere + QStringLiteral(": "), what));
    }
    // Returns a new Reader and leaves this one unchanged, so one Reader can serve many members.
    // From the root, At("computers").Index(0).At("os") builds computers[0].os; the empty place at
    // the root adds no leading dot.
    Reader At(const QString& member) const {
        return Reader(FSource, FWhere.isEmpty() ? member : FWhere + QLatin1Char('.') + member);
    }
    Reader Index(int i) const { return Reader(FSource, FWhere + QStringLiteral("[%1]").arg(i)); }
    const QString& Source() const { return FSource; }
    const QString& Where() const { return FWhere; }

    // An absent member and an explicit null both give the fallback, here and in the other getters,
    // so a fixture can write null to keep a default. A value of the wrong type is an error and
    // never falls back.
    QString Str(const QJsonObject& o, const char* key, const QString& fallback = {}) const {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return fallback;
        if (!v.isString()) At(QLatin1String(key)).Fail(QStringLiteral("not a text"));
        return v.toString();
    }
    bool Bool(const QJsonObject& o, const char* key, bool fallback) const {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return fallback;
        if (!v.isBool()) At(QLatin1String(key)).Fail(QStringLiteral("not true or false"));
        return v.toBool();
    }
    // A JSON number, or a decimal text for values beyond a double's exact range.
    qint64 Int(const QJsonObject& o, const char* key, qint64 fallback) const {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return fallback;
        if (v.isDouble()) {
            const double d = v.toDouble();
            // The round trip through qint64 drops any fraction: 1.5 becomes 1, which differs from
            // 1.5 and is refused, while 3.0 passes as 3.
            if (d != static_cast<double>(static_cast<qint64>(d)))
                At(QLatin1String(key)).Fail(QStringLiteral("not a whole number"));
            return static_cast<qint64>(d);
        }
        // A text that is not a complete decimal number falls through to the same error as a
        // boolean, a list or an object.
        if (v.isString()) {
            bool ok = false;
            const qint64 n = v.toString().toLongLong(&ok);
            if (ok) return n;
        }
        At(QLatin1String(key)).Fail(QStringLiteral("not a number"));
    }
    QStringList Strings(const QJsonObject& o, const char* key) const {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return {};
        if (!v.isArray()) At(QLatin1String(key)).Fail(QStringLiteral("not a list of texts"));
        QStringList list;
        const QJsonArray a = v.toArray();
        for (int i = 0; i < a.size(); ++i) {
            if (!a[i].isString()) At(QLatin1String(key)).Index(i).Fail(QStringLiteral("not a text"));
            list << a[i].toString();
        }
        return list;
    }
    // An absent section comes back as an empty object, so LoadOs, LoadHardware and LoadFaults run
    // without a special case and keep the defaults.
    QJsonObject Obj(const QJsonObject& o, const char* key) const {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return {};
        if (!v.isObject()) At(QLatin1String(key)).Fail(QStringLiteral("not an object"));
        return v.toObject();
    }
    QJsonArray Arr(const QJsonObject& o, const char* key) const {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return {};
        if (!v.isArray()) At(QLatin1String(key)).Fail(QStringLiteral("not a list"));
        return v.toArray();
    }
    // Entry i of a list, read by that entry's own reader (its place already ends in "[i]").
    QJsonObject Item(const QJsonArray& a, int i) const {
        if (!a[i].isObject()) Fail(QStringLiteral("not an object"));
        return a[i].toObject();
    }
    QDateTime Time(const QJsonObject& o, const char* key) const {
        const QString text = Str(o, key);
        // Absent, null and empty texts all give an invalid QDateTime rather than an error, so a
        // caller with a default of its own must test isValid, as LoadOs does.
        if (text.isEmpty()) return {};
        QDateTime t = QDateTime::fromString(text, Qt::ISODate);
        if (!t.isValid())
            At(QLatin1String(key)).Fail(QStringLiteral("not a date-time (\"2024-03-01T06:30:00\")"));
        // A text without an offset is already read as local time. One with an offset is converted
        // here, so 06:30:00Z becomes 08:30 on a machine two hours ahead of UTC.
        return t.toLocalTime();
    }
    void OnlyMembers(const QJsonObject& o, std::initializer_list<const char*> known) const {
        for (auto it = o.begin(); it != o.end(); ++it) {
            // Members starting with an underscore, and "comment", are free for notes in the
            // fixture. The other names are compared with case, so "Name" is refused where "name"
            // is known; this catches a misspelt member that would otherwise silently leave its
            // default in place.
            if (it.key().startsWith(QLatin1Char('_')) || it.key() == QLatin1String("comment")) continue;
            bool found = false;
            for (const char* k : known) found = found || it.key() == QLatin1String(k);
            if (!found) At(it.key()).Fail(QStringLiteral("unknown member"));
        }
    }
    // Each object of the list member `key`, with its own reader, once it is known to hold only
    // the known members.
    template <class Each>
    void ForEachItem(const QJsonObject& o, const char* key, std::initializer_list<const char*> known,
                     Each each) const {
        const QJsonArray a = Arr(o, key);
        // Each entry is checked and handed over before the next is looked at, so the callback has
        // already acted on entries 0 and 1 when entry 2 throws.
        for (int i = 0; i < a.size(); ++i) {
            const Reader ir = At(QLatin1String(key)).Index(i);
            const QJsonObject item = ir.Item(a, i);
            ir.OnlyMembers(item, known);
            each(ir, item);
        }
    }

private:
    QString FSource, FWhere;
};

// A platform code: a JSON number, a decimal text or a "0x..." text (0x80041003).
quint32 Code(const Reader& r, const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    // Only the 0x form is handled here, since Int reads decimal text alone. "0x80041003" loses its
    // prefix and parses in base 16 to 2147749891; a bare "0x" or more than 32 bits of digits makes
    // toUInt fail.
    if (v.isString() && v.toString().startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        bool ok = false;
        const quint32 n = v.toString().mid(2).toUInt(&ok, 16);
        if (!ok) r.At(QLatin1String(key)).Fail(QStringLiteral("not a code"));
        return n;
    }
    const qint64 n = r.Int(o, key, 0);
    // Int returns 64 bits so that the range can be tested before narrowing. Negative numbers are
    // refused, so a code must be given in its unsigned form.
    if (n < 0 || n > 0xFFFFFFFFll) r.At(QLatin1String(key)).Fail(QStringLiteral("not a code"));
    return static_cast<quint32>(n);
}

// The faults of one scope (the whole computer, a class, or a method of a class).
void LoadScopedFaults(const Reader& r, const QJsonObject& o, const FaultScope& scope, bool method,
                      Faults& faults) {
    // Zero, the fallback, and negative delays set nothing, so a scope without "slowMs" is left
    // untouched.
    if (const qint64 slow = r.Int(o, "slowMs", 0); slow > 0) faults.SetSlow(slow, scope);
    if (r.Bool(o, "hang", false)) faults.SetHang(scope);
    // Presence decides, not the value: "error": 0 still calls SetError, with code 0. The same goes
    // for "result" and "jobError" below.
    if (o.contains(QLatin1String("error")))
        faults.SetError(scope, Code(r, o, "error"), r.Str(o, "errorText"));
    if (!method) return;
    if (o.contains(QLatin1String("result"))) faults.SetMethodResult(scope, Code(r, o, "result"));
    if (o.contains(QLatin1String("jobError"))) {
        const quint32 code = Code(r, o, "jobError");
        // Tested before the cast to 16 bits, which would otherwise wrap: 70000 would become 4464.
        if (code > 0xFFFF)
            r.At(QStringLiteral("jobError")).Fail(QStringLiteral("not a job error code (0 to 65535)"));
        faults.SetJobError(scope, static_cast<quint16>(code), r.Str(o, "jobErrorText"));
    }
}

// Runs the same scoped loader at three levels: an empty scope for the whole computer, a scope with
// only a class, and one with a method. The member lists given here decide what each level may
// contain, so an "error" directly under "faults" is refused as unknown before LoadScopedFaults
// looks for it.
void LoadFaults(const Reader& r, const QJsonObject& faults, Faults& into) {
    r.OnlyMembers(faults, {"slowMs", "hang", "refuseNamespaces", "classes", "methods"});
    LoadScopedFaults(r, faults, {}, false, into);
    for (const QString& ns : r.Strings(faults, "refuseNamespaces")) into.RefuseNamespace(ns);
    r.ForEachItem(faults, "classes", {"class", "slowMs", "hang", "error", "errorText"},
                  [&](const Reader& cr, const QJsonObject& entry) {
                      const QString cls = cr.Str(entry, "class");
                      if (cls.isEmpty()) cr.Fail(QStringLiteral("\"class\" is missing"));
                      LoadScopedFaults(cr, entry, {cls, {}}, false, into);
                  });
    r.ForEachItem(
        faults, "methods",
        {"class", "method", "slowMs", "hang", "error", "errorText", "result", "jobError", "jobErrorText"},
        [&](const Reader& mr, const QJsonObject& entry) {
            const QString method = mr.Str(entry, "method");
            if (method.isEmpty()) mr.Fail(QStringLiteral("\"method\" is missing"));
            // Only the method is required in such an entry; without "class" the scope is built
            // with an empty class name.
            LoadScopedFaults(mr, entry, {mr.Str(entry, "class"), method}, true, into);
        });
}

// Each getter receives the field's present value as its fallback, so a fixture needs to state only
// what differs from the defaults of ComputerInfo.
void LoadOs(const Reader& r, const QJsonObject& os, ComputerInfo& info) {
    r.OnlyMembers(os, {"caption", "version", "architecture", "servicePack", "bootTime", "systemDrive"});
    info.OsCaption = r.Str(os, "caption", info.OsCaption);
    info.OsVersion = r.Str(os, "version", info.OsVersion);
    info.OsArchitecture = r.Str(os, "architecture", info.OsArchitecture);
    info.ServicePackMajor = static_cast<int>(r.Int(os, "servicePack", info.ServicePackMajor));
    info.SystemDrive = r.Str(os, "systemDrive", info.SystemDrive);
    // Time takes no fallback, so an absent boot time arrives as invalid and must not overwrite the
    // default.
    if (auto t = r.Time(os, "bootTime"); t.isValid()) info.BootTime = t;
}

void LoadHardware(const Reader& r, const QJsonObject& hw, ComputerInfo& info) {
    r.OnlyMembers(hw, {"manufacturer", "model", "memoryMB", "processors", "coresPerProcessor",
                       "threadsPerCore", "processorName", "loadPercent"});
    info.Manufacturer = r.Str(hw, "manufacturer", info.Manufacturer);
    info.Model = r.Str(hw, "model", info.Model);
    // The fixture counts in megabytes and ComputerInfo in bytes; the shifts by 20 convert both
    // ways. 8192 becomes 8589934592 bytes, and a default passes through the same conversion,
    // rounded down to a whole megabyte.
    const qint64 mb = r.Int(hw, "memoryMB", static_cast<qint64>(info.MemoryBytes >> 20));
    if (mb <= 0) r.At(QStringLiteral("memoryMB")).Fail(QStringLiteral("must be positive"));
    info.MemoryBytes = static_cast<quint64>(mb) << 20;
    info.Processors = static_cast<int>(r.Int(hw, "processors", info.Processors));
    info.CoresPerProcessor = static_cast<int>(r.Int(hw, "coresPerProcessor", info.CoresPerProcessor));
    info.ThreadsPerCore = static_cast<int>(r.Int(hw, "threadsPerCore", info.ThreadsPerCore));
    // Tests the merged values, defaults included, and reports against the hardware section as a
    // whole because any of the three may be at fault.
    if (info.Processors < 1 || info.CoresPerProcessor < 1 || info.ThreadsPerCore < 1)
        r.Fail(QStringLiteral("processors, cores and threads must be at least 1"));
    info.ProcessorName = r.Str(hw, "processorName", info.ProcessorName);
    info.BaseLoadPercent = static_cast<int>(r.Int(hw, "loadPercent", info.BaseLoadPercent));
}

NetworkAdapter LoadAdapter(const Reader& r, const QJsonObject& a, int index) {
    r.OnlyMembers(a, {"index", "description", "mac", "ip", "subnet", "gateway", "dnsDomain", "searchOrder",
                      "dnsServers", "ipEnabled", "enabled"});
    NetworkAdapter n;
    // The caller passes the position in the list plus one, so the first adapter without an "index"
    // gets 1. Nothing here compares indexes between adapters.
    n.Index = static_cast<int>(r.Int(a, "index", index));
    n.Description = r.Str(a, "description", n.Description);
    n.MACAddress = r.Str(a, "mac");
    n.IPAddress = r.Strings(a, "ip");
    n.IPSubnet = r.Strings(a, "subnet");
    n.DefaultIPGateway = r.Strings(a, "gateway");
    n.DNSDomain = r.Str(a, "dnsDomain");
    // Strings returns an empty list for both an absent member and an empty list, so the difference
    // has to be made here: absent or null leaves the field as NetworkAdapter built it, while []
    // assigns an empty list.
    if (a.contains(QLatin1String("searchOrder")) && !a.value(QLatin1String("searchOrder")).isNull())
        n.DNSDomainSuffixSearchOrder = r.Strings(a, "searchOrder");
    n.DNSServerSearchOrder = r.Strings(a, "dnsServers");
    n.IPEnabled = r.Bool(a, "ipEnabled", true);
    n.Enabled = r.Bool(a, "enabled", true);
    return n;
}

void LoadRegistry(const Reader& r, const QJsonArray& keys, Computer& computer) {
    static const std::pair<const char*, int> types[] = {
        {"REG_SZ", reg::REG_SZ},       {"REG_EXPAND_SZ", reg::REG_EXPAND_SZ}, {"REG_BINARY", reg::REG_BINARY},
        {"REG_DWORD", reg::REG_DWORD}, {"REG_MULTI_SZ", reg::REG_MULTI_SZ},   {"REG_QWORD", reg::REG_QWORD}};
    for (int i = 0; i < keys.size(); ++i) {
        // The reader passed in already stands at "registry", so an entry needs only its index,
        // giving a place such as computers[0].registry[2].
        const Reader kr = r.Index(i);
        const QJsonObject k = kr.Item(keys, i);
        kr.OnlyMembers(k, {"key", "values"});
        const QString path = kr.Str(k, "key");
        quint32 hive = 0;
        QString subKey;
        if (!reg::SplitKeyPath(path, hive, subKey))
            kr.At(QStringLiteral("key"))
                .Fail(QStringLiteral("not a registry key (\"HKLM\\\\SOFTWARE\\\\...\")"));
        // Created before its values are read, so an entry without "values" still makes the key.
        computer.GetRegistry().CreateKey(hive, subKey);
        kr.ForEachItem(k, "values", {"name", "type", "data"}, [&](const Reader& vr, const QJsonObject& v) {
            const QString typeName = vr.Str(v, "type", QStringLiteral("REG_SZ"));
            // Minus one marks a name not found in the table. The comparison ignores case, so
            // "reg_dword" works, and a value without "type" is a REG_SZ.
            int type = -1;
            for (const auto& [n, t] : types)
                if (typeName.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) type = t;
            if (type < 0)
                vr.At(QStringLiteral("type")).Fail(QStringLiteral("unknown value type \"%1\"").arg(typeName));
            wmi::Variant data;
            switch (type) {
                case reg::REG_MULTI_SZ:
                    data = wmi::Variant::Strings(vr.Strings(v, "data"));
                    break;
                case reg::REG_DWORD:
                case reg::REG_QWORD:
                    // Both integer types go through Int, so a QWORD too large for an exact JSON
                    // number can be written as decimal text.
                    data = vr.Int(v, "data", 0);
                    break;
                case reg::REG_BINARY: {
                    QByteArray bytes;
                    const QJsonArray a = vr.Arr(v, "data");
                    // Binary data is a list of numbers, one for each byte: [1, 255] gives the two
                    // bytes 01 and FF.
                    for (const auto& b : a) bytes.append(static_cast<char>(b.toInt()));
                    data = wmi::Variant::Bytes(bytes);
                    break;
                }
                default:
                    data = vr.Str(v, "data");
                    break;
            }
            // A value without "name" is stored under an empty name, which in the Windows registry
            // is the key's default value.
            computer.GetRegistry().SetValue(hive, subKey, vr.Str(v, "name"), type, data);
        });
    }
}

// "eventLogs": each log with its records (oldest first) and the records that arrive later.
void LoadEventLogs(const Reader& r, const QJsonObject& c, Computer& computer) {
    // The reader here stands at the computer itself, not at "eventLogs", because ForEachItem adds
    // the list's name to the place.
    EventLogs& logs = EventLogs::Of(computer);
    r.ForEachItem(
        c, "eventLogs", {"name", "maxFileSize", "arrivalMs", "types", "records"},
        [&](const Reader& lr, const QJsonObject& l) {
            const QString name = lr.Str(l, "name");
            if (name.trimmed().isEmpty()) lr.Fail(QStringLiteral("\"name\" is missing"));
            const qint64 max = lr.Int(l, "maxFileSize", static_cast<qint64>(EventLogs::kDefaultMaxFileSize));
            if (max < 0) lr.At(QStringLiteral("maxFileSize")).Fail(QStringLiteral("must not be negative"));
            // The log is added before its records and arrivals, since AddRecord and SetArrivals
            // refer to it by name.
            logs.AddLog(name, static_cast<quint64>(max));
            // Shared by the records and the "types" list. The place comes in as a parameter so
            // that each use reports its own position, and the range is tested before the value is
            // narrowed to 8 bits.
            auto eventType = [](const Reader& at, qint64 type) {
                if (type < 0 || type > 5) at.Fail(QStringLiteral("not an event type (0 to 5)"));
                return static_cast<quint8>(type);
            };
            lr.ForEachItem(l, "records", {"type", "source", "eventId", "message", "time"},
                           [&](const Reader& er, const QJsonObject& e) {
                               EventRecord record;
                               record.EventType =
                                   eventType(er.At(QStringLiteral("type")), er.Int(e, "type", 3));
                               record.SourceName = er.Str(e, "source", record.SourceName);
                               record.EventIdentifier = static_cast<quint32>(er.Int(e, "eventId", 0));
                               record.Message = er.Str(e, "message");
                               record.TimeGenerated = er.Time(e, "time");
                               logs.AddRecord(name, record);
                           });
            std::vector<quint8> types;
            const QJsonArray list = lr.Arr(l, "types");
            // An entry that is not a whole number turns into -1 and so fails the range test, which
            // spares a separate type check.
            for (int i = 0; i < list.size(); ++i)
                types.push_back(eventType(lr.At(QStringLiteral("types")).Index(i), list[i].toInt(-1)));
            const qint64 arrival = lr.Int(l, "arrivalMs", 0);
            if (arrival < 0) lr.At(QStringLiteral("arrivalMs")).Fail(QStringLiteral("must not be negative"));
            // Zero, also the fallback, leaves the log without arrivals; "types" has been checked
            // by then even if it goes unused.
            if (arrival > 0) logs.SetArrivals(name, arrival, types);
        });
}

void LoadComputer(World& world, const Reader& r, const QJsonObject& c) {
    static const char* core[] = {
        "name",        "domain",   "workgroup", "aliases",  "local",    "reachable",   "trustsConsoleUser",
        "consoleUser", "accounts", "os",        "hardware", "adapters", "directories", "files",
        "registry",    "faults",   "eventLogs"};
    for (auto it = c.begin(); it != c.end(); ++it) {
        const QString key = it.key();
        if (key.startsWith(QLatin1Char('_')) || key == QLatin1String("comment")) continue;
        bool known = false;
        for (const char* k : core) known = known || key == QLatin1String(k);
        // A member passes if it is a core name, has a registered module, or belongs to a known
        // module that is not registered in this program. Module names ignore case, while core
        // names do not.
        if (!known && !FindNamespaceModule(key) && !IsKnownModuleSection(key))
            r.At(key).Fail(QStringLiteral("unknown member"));
    }
    ComputerInfo info;
    info.Name = r.Str(c, "name");
    if (info.Name.trimmed().isEmpty()) r.Fail(QStringLiteral("\"name\" is missing"));
    info.Domain = r.Str(c, "domain");
    info.Workgroup = r.Str(c, "workgroup", info.Workgroup);
    info.Aliases = r.Strings(c, "aliases");
    info.Local = r.Bool(c, "local", false);
    info.Reachable = r.Bool(c, "reachable", true);
    info.TrustsConsoleUser = r.Bool(c, "trustsConsoleUser", false);
    info.ConsoleUser = r.Str(c, "consoleUser", info.ConsoleUser);
    LoadOs(r.At(QStringLiteral("os")), r.Obj(c, "os"), info);
    LoadHardware(r.At(QStringLiteral("hardware")), r.Obj(c, "hardware"), info);
    const QJsonArray adapters = r.Arr(c, "adapters");
    for (int i = 0; i < adapters.size(); ++i) {
        const Reader ar = r.At(QStringLiteral("adapters")).Index(i);
        info.Adapters.push_back(LoadAdapter(ar, ar.Item(adapters, i), i + 1));
    }
    // Looked up before AddComputer, while a match can only be a computer that was there earlier.
    if (world.ComputerNamed(info.Name))
        r.At(QStringLiteral("name")).Fail(QStringLiteral("\"%1\" is listed twice").arg(info.Name));
    // Everything up to here only fills info, so an error in the basic data leaves no half-built
    // computer in the world. The steps below work on the computer that is now part of it.
    auto computer = world.AddComputer(info);

    r.ForEachItem(c, "accounts", {"user", "password"}, [&](const Reader& ar, const QJsonObject& a) {
        const QString user = ar.Str(a, "user");
        if (user.isEmpty()) ar.Fail(QStringLiteral("\"user\" is missing"));
        computer->AddAccount(user, ar.Str(a, "password"));
    });
    for (const QString& d : r.Strings(c, "directories")) computer->Files().AddDirectory(d);
    r.ForEachItem(
        c, "files", {"path", "size", "created", "modified", "readOnly", "hidden"},
        [&](const Reader& fr, const QJsonObject& f) {
            FileEntry e;
            e.Path = fr.Str(f, "path");
            // The length test comes first so that index 1 exists. "C:\a" passes, while "C:" is too
            // short and a network path has no colon in second place.
            if (e.Path.size() < 3 || e.Path[1] != QLatin1Char(':'))
                fr.At(QStringLiteral("path")).Fail(QStringLiteral("not a full path (\"C:\\\\...\")"));
            const qint64 size = fr.Int(f, "size", 0);
            if (size < 0) fr.At(QStringLiteral("size")).Fail(QStringLiteral("must not be negative"));
            e.Size = static_cast<quint64>(size);
            e.Created = fr.Time(f, "created");
            e.Modified = fr.Time(f, "modified");
            e.ReadOnly = fr.Bool(f, "readOnly", false);
            e.Hidden = fr.Bool(f, "hidden", false);
            computer->Files().AddFile(e);
        });
    LoadRegistry(r.At(QStringLiteral("registry")), r.Arr(c, "registry"), *computer);

    LoadFaults(r.At(QStringLiteral("faults")), r.Obj(c, "faults"), computer->GetFaults());
    LoadEventLogs(r, c, *computer);

    // Modules come last so that they find the computer with its files, registry, faults and logs
    // already loaded. The loop passes over the core members too, which normally have no module and
    // are skipped.
    for (auto it = c.begin(); it != c.end(); ++it) {
        // The lookup returns a copy made under the registry's lock, so the module runs with the
        // lock released and may use the registry itself.
        NamespaceModule module = FindNamespaceModule(it.key());
        if (!module) {
            // A module this program does not link: its section is kept aside, unread.
            if (IsKnownModuleSection(it.key()))
                computer->SetAttachment(QStringLiteral("fixture:") + it.key(),
                                        std::make_shared<QJsonValue>(it.value()));
            continue;
        }
        try {
            module(*computer, it.value());
        } catch (const WorldError& e) {
            // The module's message is relative to its section, or starts with the section's name.
            const QString message = e.Message();
            // A message "virtualization.x: bad" from computers[0] becomes
            // "computers[0].virtualization.x: bad", without naming the section twice. A plain
            // "bad" goes through Fail below and becomes "computers[0].virtualization: bad".
            if (message.startsWith(it.key() + QLatin1Char('.')) ||
                message.startsWith(it.key() + QLatin1Char('[')))
                throw WorldError(QStringLiteral("%1: %2.%3").arg(r.Source(), r.Where(), message));
            r.At(it.key()).Fail(message);
        }
    }
}

// A group's or resource's id: a GUID text (it names a key of the cluster hive), kept in lower case.
QString ClusterId(const Reader& r, const QJsonObject& o) {
    const QString id = r.Str(o, "id");
    // The id is optional; an empty one is returned as it is, without the GUID check.
    if (id.isEmpty()) return id;
    const QUuid uuid(id);
    // isNull covers both a text that does not parse and the all-zero GUID. The lengths admit the
    // plain form of 36 characters and the form of 38 with braces; both leave here as the same
    // plain lower-case text.
    if (uuid.isNull() || (id.size() != 36 && id.size() != 38))
        r.At(QStringLiteral("id")).Fail(QStringLiteral("\"%1\" is not a GUID").arg(id));
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

void LoadCluster(World& world, const Reader& r, const QJsonObject& c) {
    r.OnlyMembers(c, {"name", "domain", "aliases", "nodes", "groups", "resources", "sharedVolumes"});
    ClusterData d;
    d.Name = r.Str(c, "name");
    if (d.Name.trimmed().isEmpty()) r.Fail(QStringLiteral("\"name\" is missing"));
    d.Domain = r.Str(c, "domain");
    d.Aliases = r.Strings(c, "aliases");
    d.Nodes = r.Strings(c, "nodes");
    // Each node is checked by its own index, so the error points at the entry, for example
    // clusters[0].nodes[1].
    for (int i = 0; i < d.Nodes.size(); ++i)
        if (!world.ComputerNamed(d.Nodes[i]))
            r.At(QStringLiteral("nodes"))
                .Index(i)
                .Fail(QStringLiteral("no computer \"%1\" in the world").arg(d.Nodes[i]));
    // Groups are read before resources because a resource looks up its group in d, whatever order
    // the fixture lists them in.
    r.ForEachItem(c, "groups", {"name", "id", "owner", "state", "type", "preferredOwners"},
                  [&](const Reader& gr, const QJsonObject& g) {
                      ClusterGroup group;
                      group.Name = gr.Str(g, "name");
                      group.Id = ClusterId(gr, g);
                      // Without "owner" the first node owns the group; value(0) gives an empty
                      // text when the cluster has no nodes, where indexing would not be allowed.
                      group.OwnerNode = gr.Str(g, "owner", d.Nodes.value(0));
                      group.State = static_cast<int>(gr.Int(g, "state", 0));
                      group.GroupType = static_cast<int>(gr.Int(g, "type", 0));
                      group.PreferredOwners = gr.Strings(g, "preferredOwners");
                      d.Groups.push_back(group);
                  });
    r.ForEachItem(c, "resources",
                  {"name", "id", "type", "group", "owner", "state", "coreResource", "private"},
                  [&](const Reader& rr, const QJsonObject& o) {
                      ClusterResource res;
                      res.Name = rr.Str(o, "name");
                      res.Id = ClusterId(rr, o);
                      res.CoreResource = rr.Bool(o, "coreResource", false);
                      res.Type = rr.Str(o, "type");
                      res.OwnerGroup = rr.Str(o, "group");
                      // A resource may have no group, but a group it names must exist.
                      if (!res.OwnerGroup.isEmpty() && !d.FindGroup(res.OwnerGroup))
                          rr.At(QStringLiteral("group"))
                              .Fail(QStringLiteral("no group \"%1\" in the cluster").arg(res.OwnerGroup));
                      // A resource runs where its group does unless it says otherwise.
                      const ClusterGroup* group = d.FindGroup(res.OwnerGroup);
                      // The fallback goes from the group's owner to the first node. With nodes N1
                      // and N2 and a group owned by N2, a resource without "owner" gets N2;
                      // without a group it gets N1.
                      res.OwnerNode = rr.Str(o, "owner", group ? group->OwnerNode : d.Nodes.value(0));
                      res.State = static_cast<int>(rr.Int(o, "state", 2));
                      res.PrivateProperties = rr.Obj(o, "private");
                      d.Resources.push_back(res);
                  });
    d.SharedVolumes = r.Strings(c, "sharedVolumes");
    // Added only once complete, so an error anywhere in the cluster's entry keeps it out of the
    // world.
    world.AddCluster(d);
}

}  // namespace

// Adds to whatever this world already holds, so a computer name from an earlier load counts as
// listed twice. If it throws, the computers added before the error stay in the world.
void World::Load(const QJsonObject& fixture, const QString& sourceName) {
    const Reader r(sourceName, {});
    r.OnlyMembers(fixture, {"computers", "clusters"});
    const QJsonArray computers = r.Arr(fixture, "computers");
    for (int i = 0; i < computers.size(); ++i) {
        const Reader cr = r.At(QStringLiteral("computers")).Index(i);
        LoadComputer(*this, cr, cr.Item(computers, i));
    }
    const QJsonArray clusters = r.Arr(fixture, "clusters");
    for (int i = 0; i < clusters.size(); ++i) {
        const Reader cr = r.At(QStringLiteral("clusters")).Index(i);
        LoadCluster(*this, cr, cr.Item(clusters, i));
    }
}

std::shared_ptr<World> World::FromJson(const QByteArray& json, const QString& sourceName) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        const int line = static_cast<int>(json.left(error.offset).count('\n')) + 1;
        throw WorldError(
            QStringLiteral("%1: line %2: %3").arg(sourceName).arg(line).arg(error.errorString()));
    }
    if (!doc.isObject())
        throw WorldError(QStringLiteral("%1: the fixture is not a JSON object").arg(sourceName));
    auto world = Create();
    // If Load throws, the new world is released with this pointer, so a caller gets a complete
    // world or an exception.
    world->Load(doc.object(), sourceName);
    return world;
}

std::shared_ptr<World> World::FromFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw WorldError(QStringLiteral("%1: cannot be read (%2)").arg(fileName, file.errorString()));
    return FromJson(file.readAll(), fileName);
}

std::shared_ptr<World> World::Demo() {
    // The built-in fixture takes the same path as a file, so its errors read the same, with "demo
    // world" in place of the file name.
    return FromJson(DemoJson(), QStringLiteral("demo world"));
}

std::shared_ptr<World> World::FromEnvironment() {
    const QString file = qEnvironmentVariable("ORRIN_SIM_WORLD");
    // An unset variable and an empty one both select the demo world. A file that is named but
    // cannot be read is an error and does not fall back to it.
    return file.isEmpty() ? Demo() : FromFile(file);
}

}  // namespace hostsim
