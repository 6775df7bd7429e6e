// Reading the "virtualization" section of a fixture's computer entry (format in hostsim/README.md).
// Every member is checked: an unknown one or one of the wrong type fails with its place.
#include "hostsim/virt/Virtualization.h"

#include "hostsim/World.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

namespace hostsim::virt {

namespace {

// Wraps one JSON object. Each getter notes its key in FAsked and Done compares the object with
// those notes, so a caller must ask for a member on every path where it is legal, and call Done
// after the last read.
class Reader {
public:
    // FPlace is set before the check, because Fail puts it in the message. Null, a list or a plain
    // value in place of an object fails here, so the getters can rely on FObject.
    Reader(const QJsonValue& value, const QString& place) : FPlace(place) {
        if (!value.isObject()) Fail(QStringLiteral("not an object"));
        FObject = value.toObject();
    }
    // Fails on every member that no reader asked for.
    void Done() const {
        // Keys are matched exactly, case included: "Name" is unknown where "name" was asked for.
        // The first unknown member throws.
        for (auto it = FObject.begin(); it != FObject.end(); ++it)
            if (!FAsked.contains(it.key()))
                throw WorldError(QStringLiteral("%1: unknown member").arg(Place(it.key())));
    }
    // The key is noted even when the member is absent, since asking is what makes it known to
    // Done. A member set to null counts as absent, so the getters answer it with their fallback.
    bool Has(const QString& key) {
        FAsked.insert(key);
        return FObject.contains(key) && !FObject.value(key).isNull();
    }
    // Joins places into a path: "name" inside "machines[2]" becomes "machines[2].name". At the
    // root, where FPlace is empty, it stays "name".
    QString Place(const QString& key) const {
        return FPlace.isEmpty() ? key : FPlace + QLatin1Char('.') + key;
    }
    // Unlike the typed getters this keeps null apart from absence: an absent member comes back as
    // an undefined value, for which isNull() is false. ReadMachine's nullable helper depends on
    // that difference.
    QJsonValue Raw(const QString& key) {
        FAsked.insert(key);
        return FObject.value(key);
    }

    // The fallback stands in for an absent or null member only. An empty text that is present
    // comes back empty, so callers that need a value test for emptiness themselves.
    QString Text(const QString& key, const QString& fallback = {}) {
        if (!Has(key)) return fallback;
        const QJsonValue v = FObject.value(key);
        if (!v.isString()) Fail(key, QStringLiteral("not a text"));
        return v.toString();
    }
    // There is no conversion: 0, 1 or "true" in quotes fails.
    bool Bool(const QString& key, bool fallback) {
        if (!Has(key)) return fallback;
        const QJsonValue v = FObject.value(key);
        if (!v.isBool()) Fail(key, QStringLiteral("not true or false"));
        return v.toBool();
    }
    // Keeps "not given" apart from false. The fallback handed to Bool is never used, because Has
    // has already said yes.
    std::optional<bool> OptBool(const QString& key) {
        if (!Has(key)) return std::nullopt;
        return Bool(key, false);
    }
    // Takes a JSON number or a text of decimal digits. The text form lets a fixture give values
    // above 2^53 exactly, which a double cannot. The fallback is returned without the range check,
    // so a caller may pass one that lies outside min and max.
    qint64 Number(const QString& key, qint64 fallback, qint64 min = 0,
                  qint64 max = std::numeric_limits<qint64>::max()) {
        if (!Has(key)) return fallback;
        const QJsonValue v = FObject.value(key);
        qint64 n = 0;
        bool ok = false;
        if (v.isDouble()) {
            const double d = v.toDouble();
            // The trip to an integer and back shows whether there is a fraction: 2.5 becomes 2,
            // which differs from 2.5, so it fails; 2.0 passes.
            ok = d == static_cast<double>(static_cast<qint64>(d));
            n = static_cast<qint64>(d);
        } else if (v.isString()) {
            // Blanks around the digits are allowed, so " 42 " reads as 42, while "4k" or an empty
            // text leaves ok false.
            n = v.toString().trimmed().toLongLong(&ok);
        }
        if (!ok) Fail(key, QStringLiteral("not a number"));
        if (n < min || n > max) Fail(key, QStringLiteral("out of range"));
        return n;
    }
    // An absent member gives an invalid QDateTime, which is how "no time" looks to the code that
    // uses the result. A text that is present must parse as an ISO date-time, or reading fails.
    QDateTime Time(const QString& key) {
        if (!Has(key)) return {};
        const QDateTime t = QDateTime::fromString(Text(key), Qt::ISODate);
        if (!t.isValid()) Fail(key, QStringLiteral("not a date-time"));
        return t;
    }
    QStringList Texts(const QString& key) {
        QStringList list;
        if (!Has(key)) return list;
        const QJsonValue v = FObject.value(key);
        if (!v.isArray()) Fail(key, QStringLiteral("not a list"));
        const QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) {
            // The error names the element, as in "tags[1]: not a text". A null element fails too;
            // it is not skipped as a null member would be.
            if (!a[i].isString())
                throw WorldError(QStringLiteral("%1[%2]: not a text").arg(Place(key)).arg(i));
            list << a[i].toString();
        }
        return list;
    }
    // The elements of a list member, each with its place ("...machines[2]").
    std::vector<std::pair<QJsonValue, QString>> List(const QString& key) {
        // An absent list gives no items, so callers loop over the result without a test. The
        // elements are not checked here: the Reader built on each one rejects what is not an
        // object, using the place stored beside it.
        std::vector<std::pair<QJsonValue, QString>> items;
        if (!Has(key)) return items;
        const QJsonValue v = FObject.value(key);
        if (!v.isArray()) Fail(key, QStringLiteral("not a list"));
        const QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i)
            items.emplace_back(a[i], QStringLiteral("%1[%2]").arg(Place(key)).arg(i));
        return items;
    }
    // Since this never returns, callers may go on after the check as if it had passed, for example
    // by dereferencing an optional they have just tested.
    [[noreturn]] void Fail(const QString& key, const QString& why) const {
        throw WorldError(QStringLiteral("%1: %2").arg(Place(key), why));
    }
    // For errors about the object itself. At the root there is no place to name, so the reason
    // stands alone.
    [[noreturn]] void Fail(const QString& why) const {
        throw WorldError(FPlace.isEmpty() ? why : QStringLiteral("%1: %2").arg(FPlace, why));
    }

private:
    // Path of this object within the section, such as "machines[0].disks[1]"; empty for the
    // section itself.
    QString FPlace;
    QJsonObject FObject;
    // Keys asked for so far, whether or not the object has them.
    QSet<QString> FAsked;
};

// Reads a code given by name or by number. Any number from 0 to 65535 passes, even one that has no
// name in the table, so a caller with a closed set of values must check the result.
quint16 Code(Reader& r, const QString& key, const std::vector<std::pair<const char*, int>>& names,
             int fallback) {
    if (!r.Has(key)) return static_cast<quint16>(fallback);
    const QJsonValue v = r.Raw(key);
    if (v.isString()) {
        // Names match without regard to case. A text that matches none goes on to Number, which
        // accepts digits such as "3" and otherwise fails with "not a number".
        for (const auto& [name, code] : names)
            if (v.toString().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return static_cast<quint16>(code);
    }
    return static_cast<quint16>(r.Number(key, fallback, 0, 65535));
}

// Calls itself for the children, so the result is a tree with the same shape as the fixture.
// Places grow along the way, as in "machines[0].snapshots[1].children[0]".
SnapshotSpec ReadSnapshot(const QJsonValue& value, const QString& place) {
    Reader r(value, place);
    SnapshotSpec s;
    s.Name = r.Text(QStringLiteral("name"));
    if (s.Name.isEmpty()) r.Fail(QStringLiteral("name"), QStringLiteral("missing"));
    s.Id = r.Text(QStringLiteral("id"));
    s.Created = r.Time(QStringLiteral("created"));
    // Assigned only when given, so that otherwise the member keeps the value SnapshotSpec starts
    // with. The fallback passed to Number is therefore never used; the same holds for the
    // processors.
    if (r.Has(QStringLiteral("memoryMB")))
        s.MemoryMB = static_cast<quint64>(r.Number(QStringLiteral("memoryMB"), 0, 1));
    if (r.Has(QStringLiteral("processors")))
        s.Processors = static_cast<int>(r.Number(QStringLiteral("processors"), 1, 1, 240));
    s.Notes = r.Text(QStringLiteral("notes"));
    s.Current = r.Bool(QStringLiteral("current"), false);
    for (const auto& [child, childPlace] : r.List(QStringLiteral("children")))
        s.Children.push_back(ReadSnapshot(child, childPlace));
    r.Done();
    return s;
}

// The order of reads matters in places, because some defaults come from members read earlier: the
// memory limits from the memory size and dynamicMemory, secureBoot from the generation, staticMac
// from the address.
MachineSpec ReadMachine(const QJsonValue& value, const QString& place) {
    Reader r(value, place);
    MachineSpec m;
    m.Name = r.Text(QStringLiteral("name"));
    if (m.Name.trimmed().isEmpty()) r.Fail(QStringLiteral("name"), QStringLiteral("missing"));
    m.Id = r.Text(QStringLiteral("id"));
    if (r.Has(QStringLiteral("state"))) {
        const auto state = StateFromName(r.Text(QStringLiteral("state")));
        if (!state) r.Fail(QStringLiteral("state"), QStringLiteral("not one of off, running, paused, saved"));
        m.State = *state;
    }
    m.Generation = static_cast<int>(r.Number(QStringLiteral("generation"), 1, 1, 2));
    MachineConfig& c = m.Config;
    c.MemoryMB = static_cast<quint64>(r.Number(QStringLiteral("memoryMB"), 1024, 32));
    c.DynamicMemory = r.Bool(QStringLiteral("dynamicMemory"), false);
    // The default minimum is 512 but never above the machine's memory: 1024 MB gives 512, 256 MB
    // gives 256.
    c.MinimumMemoryMB = static_cast<quint64>(
        r.Number(QStringLiteral("minimumMemoryMB"), std::min<qint64>(512, c.MemoryMB), 32));
    // Without dynamic memory the default maximum is the memory size itself; with it, 1048576 MB,
    // which is 1 TB.
    c.MaximumMemoryMB = static_cast<quint64>(
        r.Number(QStringLiteral("maximumMemoryMB"), c.DynamicMemory ? 1048576 : c.MemoryMB, 32));
    c.MemoryBuffer = static_cast<int>(r.Number(QStringLiteral("memoryBuffer"), 20, 5, 2000));
    c.MemoryWeight = static_cast<int>(r.Number(QStringLiteral("memoryWeight"), 5000, 0, 10000));
    c.Processors = static_cast<int>(r.Number(QStringLiteral("processors"), 1, 1, 240));
    c.ProcessorReservation = static_cast<int>(r.Number(QStringLiteral("processorReservation"), 0, 0, 100000));
    c.ProcessorLimit = static_cast<int>(r.Number(QStringLiteral("processorLimit"), 100000, 0, 100000));
    c.ProcessorWeight = static_cast<int>(r.Number(QStringLiteral("processorWeight"), 100, 0, 10000));
    c.LimitProcessorFeatures = r.Bool(QStringLiteral("limitProcessorFeatures"), false);
    c.Notes = r.Text(QStringLiteral("notes"));
    c.BiosGuid = r.Text(QStringLiteral("biosGuid"));
    c.SerialNumber = r.Text(QStringLiteral("serialNumber"));
    c.AssetTag = r.Text(QStringLiteral("assetTag"));
    c.NumLock = r.Bool(QStringLiteral("numLock"), false);
    // On by default for generation 2 and off for generation 1; the fixture may override either.
    c.SecureBoot = r.Bool(QStringLiteral("secureBoot"), m.Generation == 2);
    for (const auto& [dv, dplace] : r.List(QStringLiteral("disks"))) {
        Reader d(dv, dplace);
        Disk disk;
        disk.Path = d.Text(QStringLiteral("path"));
        // The default is 40 GB, that is 42949672960 bytes. The ll suffix is needed because the
        // shifted value does not fit an int.
        disk.SizeBytes = static_cast<quint64>(d.Number(QStringLiteral("size"), 40ll << 30, 0));
        disk.Controller = d.Text(QStringLiteral("controller"));
        // -1 means that the fixture gives no number; it is accepted when written out as well. The
        // same goes for the location below.
        disk.ControllerNumber = static_cast<int>(d.Number(QStringLiteral("controllerNumber"), -1, -1, 3));
        disk.Location = static_cast<int>(d.Number(QStringLiteral("location"), -1, -1, 63));
        disk.Dvd = d.Bool(QStringLiteral("dvd"), false);
        d.Done();
        c.Disks.push_back(disk);
    }
    for (const auto& [av, aplace] : r.List(QStringLiteral("adapters"))) {
        Reader a(av, aplace);
        Adapter adapter;
        adapter.Name = a.Text(QStringLiteral("name"), adapter.Name);
        adapter.Id = a.Text(QStringLiteral("id"));
        adapter.Switch = a.Text(QStringLiteral("switch"));
        adapter.Mac = a.Text(QStringLiteral("mac"));
        // An adapter with an address in the fixture is taken as static unless the fixture says
        // otherwise, so mac has to be read first.
        adapter.StaticMac = a.Bool(QStringLiteral("staticMac"), !adapter.Mac.isEmpty());
        adapter.Legacy = a.Bool(QStringLiteral("legacy"), false);
        // A legacy adapter gets its own default name, but only if the fixture gives none. This
        // must follow the reading of both name and legacy.
        if (adapter.Legacy && !a.Has(QStringLiteral("name")))
            adapter.Name = QStringLiteral("Legacy Network Adapter");
        a.Done();
        c.Adapters.push_back(adapter);
    }
    m.GuestOs = r.Text(QStringLiteral("guestOS"));
    m.IntegrationServices = r.Bool(QStringLiteral("integrationServices"), true);
    // Both stay unset when the fixture is silent, so whoever takes the spec can tell that from an
    // explicit false.
    m.Heartbeat = r.OptBool(QStringLiteral("heartbeat"));
    m.Shutdown = r.OptBool(QStringLiteral("shutdown"));
    m.Planned = r.Bool(QStringLiteral("planned"), false);
    m.Created = r.Time(QStringLiteral("created"));
    m.UptimeSeconds = r.Number(QStringLiteral("uptimeSeconds"), 3600);
    m.DataRoot = r.Text(QStringLiteral("dataRoot"));
    for (const auto& [sv, splace] : r.List(QStringLiteral("snapshots")))
        m.Snapshots.push_back(ReadSnapshot(sv, splace));
    if (r.Has(QStringLiteral("replication"))) {
        // The nested object has its own Reader and its own notes of asked keys. The outer Done
        // sees just the member "replication", so rep.Done() below has to check what is inside.
        Reader rep(r.Raw(QStringLiteral("replication")), r.Place(QStringLiteral("replication")));
        // "replica" and "recovery" are two names for the same code, 2.
        m.Replication.Mode = Code(rep, QStringLiteral("mode"),
                                  {{"none", 0},
                                   {"primary", 1},
                                   {"replica", 2},
                                   {"recovery", 2},
                                   {"testReplica", 3},
                                   {"extended", 4}},
                                  0);
        m.Replication.State = Code(rep, QStringLiteral("state"),
                                   {{"disabled", 0},
                                    {"ready", 1},
                                    {"waitingForInitialReplication", 2},
                                    {"replicating", 3},
                                    {"syncedReplicationComplete", 4},
                                    {"recovered", 5},
                                    {"committed", 6},
                                    {"suspended", 7},
                                    {"critical", 8}},
                                   0);
        m.Replication.Health =
            Code(rep, QStringLiteral("health"),
                 {{"notApplicable", 0}, {"normal", 1}, {"warning", 2}, {"critical", 3}}, 0);
        m.Replication.FailedOverType = Code(rep, QStringLiteral("failedOverType"), {{"none", 0}}, 0);
        m.Replication.LastReplication = rep.Time(QStringLiteral("lastReplication"));
        m.Replication.LastApplicationConsistentReplication =
            rep.Time(QStringLiteral("lastApplicationConsistentReplication"));
        // Written inside the replication object, but stored on the machine itself.
        m.TestReplicaOf = rep.Text(QStringLiteral("testReplicaOf"));
        m.Replication.Partner = rep.Text(QStringLiteral("partner"));
        m.Replication.IntervalSeconds = static_cast<int>(rep.Number(QStringLiteral("intervalSeconds"), 300));
        // The relationship's settings: a number (or name), or null for a host that leaves it out.
        ReplicationSettings& v = m.Replication.Settings;
        // Three cases: null empties the setting, a value is read into it, and absence leaves the
        // default of ReplicationSettings. With "recoveryHistory": null the optional is reset, with
        // 4 it holds 4. Raw comes first because Has treats null and absence alike.
        const auto nullable = [&rep](const char* key, auto& into, const auto& read) {
            const QString k = QLatin1String(key);
            if (rep.Raw(k).isNull())
                into.reset();
            else if (rep.Has(k))
                into = read(k);
        };
        nullable("authenticationType", v.AuthenticationType, [&](const QString& k) {
            return Code(rep, k, {{"kerberos", 1}, {"certificate", 2}}, 1);
        });
        nullable("recoveryServerPort", v.RecoveryServerPort,
                 [&](const QString& k) { return static_cast<int>(rep.Number(k, 0, 0, 65535)); });
        nullable("recoveryHistory", v.RecoveryHistory,
                 [&](const QString& k) { return static_cast<quint16>(rep.Number(k, 0, 0, 65535)); });
        nullable("applicationConsistentSnapshotInterval", v.ApplicationConsistentSnapshotInterval,
                 [&](const QString& k) { return static_cast<quint16>(rep.Number(k, 0, 0, 65535)); });
        for (const auto& [pv, pplace] : rep.List(QStringLiteral("recoveryPoints"))) {
            Reader p(pv, pplace);
            RecoveryPoint point;
            point.Name = p.Text(QStringLiteral("name"));
            point.Id = p.Text(QStringLiteral("id"));
            point.Created = p.Time(QStringLiteral("created"));
            p.Done();
            m.Replication.RecoveryPoints.push_back(point);
        }
        rep.Done();
    }
    // Stored in the numbering that starts at 2, which DefineSystem also converts to. An absent
    // member gives 3, "restartIfRunning".
    m.AutomaticStartupAction = Code(r, QStringLiteral("automaticStartupAction"),
                                    {{"none", 2}, {"restartIfRunning", 3}, {"alwaysStart", 4}}, 3);
    m.AutomaticShutdownAction =
        Code(r, QStringLiteral("automaticShutdownAction"), {{"turnOff", 2}, {"save", 3}, {"shutDown", 4}}, 3);
    m.AutomaticRecoveryAction =
        Code(r, QStringLiteral("automaticRecoveryAction"), {{"none", 2}, {"restart", 3}, {"revert", 4}}, 3);
    m.AutomaticStartupDelaySeconds = r.Number(QStringLiteral("automaticStartupDelaySeconds"), 0);
    // A new member must be read above this line, or fixtures that use it fail as having an unknown
    // member.
    r.Done();
    return m;
}

}  // namespace

// Builds the whole spec or throws WorldError at the first bad member; a half-read spec never
// reaches the caller.
HostSpec ParseHostSpec(const QJsonValue& section) {
    // Places are relative to the section: the loader puts the computer's place before them.
    Reader r(section, QString());
    HostSpec spec;
    if (r.Has(QStringLiteral("services"))) {
        Reader s(r.Raw(QStringLiteral("services")), r.Place(QStringLiteral("services")));
        ServiceSettings& v = spec.Services;
        // The fallback is the member's current value, so an absent entry keeps the default that
        // ServiceSettings sets. Many of the reads below follow this pattern.
        v.DefaultExternalDataRoot =
            s.Text(QStringLiteral("defaultExternalDataRoot"), v.DefaultExternalDataRoot);
        v.DefaultVirtualHardDiskPath =
            s.Text(QStringLiteral("defaultVirtualHardDiskPath"), v.DefaultVirtualHardDiskPath);
        v.MinimumMacAddress = s.Text(QStringLiteral("minimumMacAddress"), v.MinimumMacAddress);
        v.MaximumMacAddress = s.Text(QStringLiteral("maximumMacAddress"), v.MaximumMacAddress);
        v.NumaSpanning = s.Bool(QStringLiteral("numaSpanning"), v.NumaSpanning);
        v.EnhancedSessionMode = s.Bool(QStringLiteral("enhancedSessionMode"), v.EnhancedSessionMode);
        if (s.Has(QStringLiteral("migration"))) {
            Reader m(s.Raw(QStringLiteral("migration")), s.Place(QStringLiteral("migration")));
            v.MigrationEnabled = m.Bool(QStringLiteral("enabled"), v.MigrationEnabled);
            v.MaximumActiveMigrations = static_cast<int>(
                m.Number(QStringLiteral("maximumActive"), v.MaximumActiveMigrations, 0, 512));
            v.MaximumActiveStorageMigrations = static_cast<int>(
                m.Number(QStringLiteral("maximumActiveStorage"), v.MaximumActiveStorageMigrations, 0, 512));
            v.MigrationAuthenticationType =
                static_cast<int>(m.Number(QStringLiteral("authenticationType"), 0, 0, 1));
            v.MigrationCompression = m.Bool(QStringLiteral("compression"), v.MigrationCompression);
            v.MigrationSmbTransport = m.Bool(QStringLiteral("smbTransport"), v.MigrationSmbTransport);
            for (const auto& [nv, nplace] : m.List(QStringLiteral("networks"))) {
                Reader n(nv, nplace);
                MigrationNetwork net;
                net.Subnet = n.Text(QStringLiteral("subnet"), net.Subnet);
                net.PrefixLength =
                    static_cast<int>(n.Number(QStringLiteral("prefixLength"), net.PrefixLength, 0, 128));
                net.Metric = static_cast<int>(n.Number(QStringLiteral("metric"), net.Metric, 0));
                net.Tags = n.Texts(QStringLiteral("tags"));
                n.Done();
                v.MigrationNetworks.push_back(net);
            }
            m.Done();
        }
        if (s.Has(QStringLiteral("replication"))) {
            Reader p(s.Raw(QStringLiteral("replication")), s.Place(QStringLiteral("replication")));
            v.RecoveryServerEnabled =
                p.Bool(QStringLiteral("recoveryServerEnabled"), v.RecoveryServerEnabled);
            v.AllowedAuthenticationType = static_cast<int>(
                p.Number(QStringLiteral("allowedAuthenticationType"), v.AllowedAuthenticationType, 0, 3));
            v.HttpPort = static_cast<int>(p.Number(QStringLiteral("httpPort"), v.HttpPort, 0, 65535));
            v.HttpsPort = static_cast<int>(p.Number(QStringLiteral("httpsPort"), v.HttpsPort, 0, 65535));
            v.DefaultStorageLocation = p.Text(QStringLiteral("defaultStorageLocation"));
            v.MonitoringInterval =
                static_cast<int>(p.Number(QStringLiteral("monitoringInterval"), v.MonitoringInterval, 0));
            v.MonitoringStartTime = p.Time(QStringLiteral("monitoringStartTime"));
            v.CertificateThumbPrint = p.Text(QStringLiteral("certificateThumbPrint"));
            for (const auto& [av, aplace] : p.List(QStringLiteral("authorizations"))) {
                Reader a(av, aplace);
                ReplicationAuthorization auth;
                auth.PrimaryHost = a.Text(QStringLiteral("primaryHost"), auth.PrimaryHost);
                auth.TrustGroup = a.Text(QStringLiteral("trustGroup"), auth.TrustGroup);
                auth.StorageLocation = a.Text(QStringLiteral("storageLocation"));
                a.Done();
                v.Authorizations.push_back(auth);
            }
            p.Done();
        }
        s.Done();
    }
    for (const auto& [sv, splace] : r.List(QStringLiteral("switches"))) {
        Reader s(sv, splace);
        Switch sw;
        sw.Name = s.Text(QStringLiteral("name"));
        if (sw.Name.isEmpty()) s.Fail(QStringLiteral("name"), QStringLiteral("missing"));
        sw.Id = s.Text(QStringLiteral("id"));
        // Lower-cased on reading, because the comparisons below respect case: "External" is
        // accepted and stored as "external".
        sw.Type = s.Text(QStringLiteral("type"), sw.Type).toLower();
        if (sw.Type != QLatin1String("external") && sw.Type != QLatin1String("internal") &&
            sw.Type != QLatin1String("private"))
            s.Fail(QStringLiteral("type"), QStringLiteral("not one of external, internal, private"));
        sw.Adapter = s.Text(QStringLiteral("adapter"));
        // Needs the type, so it comes after the type has been read and checked.
        if (!sw.Adapter.isEmpty() && !sw.IsExternal())
            s.Fail(QStringLiteral("adapter"), QStringLiteral("only an external switch has one"));
        // Giving this member at all is an error for an internal or private switch, even with the
        // value false: the optional then holds a value and the test is entered. When absent, the
        // Switch default stays.
        if (const auto share = s.OptBool(QStringLiteral("shareWithHost"))) {
            if (!sw.IsExternal())
                s.Fail(QStringLiteral("shareWithHost"), QStringLiteral("only an external switch has one"));
            sw.ShareWithHost = *share;
        }
        s.Done();
        spec.Switches.push_back(sw);
    }
    for (const auto& [dv, dplace] : r.List(QStringLiteral("vhd"))) {
        Reader d(dv, dplace);
        VirtualDisk disk;
        disk.Path = d.Text(QStringLiteral("path"));
        if (disk.Path.isEmpty()) d.Fail(QStringLiteral("path"), QStringLiteral("missing"));
        disk.Type = Code(d, QStringLiteral("type"),
                         {{"fixed", VirtualDisk::Fixed},
                          {"dynamic", VirtualDisk::Dynamic},
                          {"differencing", VirtualDisk::Differencing}},
                         VirtualDisk::Dynamic);
        // Code lets any number up to 65535 through, so a type such as 9 is caught here. The test
        // relies on Fixed being the lowest and Differencing the highest of the three values.
        if (disk.Type < VirtualDisk::Fixed || disk.Type > VirtualDisk::Differencing)
            d.Fail(QStringLiteral("type"), QStringLiteral("not one of fixed, dynamic, differencing"));
        // A differencing disk without a size gets 0, the other types 40 GB. The type must be known
        // before this line.
        disk.MaxInternalSize = static_cast<quint64>(
            d.Number(QStringLiteral("size"), disk.Type == VirtualDisk::Differencing ? 0 : 40ll << 30, 0));
        disk.FileSize = static_cast<quint64>(d.Number(QStringLiteral("fileSize"), 0, 0));
        disk.ParentPath = d.Text(QStringLiteral("parent"));
        // True when exactly one of the two holds: a differencing disk without a parent, or a
        // parent on another type. The message then depends on which of them it is.
        if ((disk.Type == VirtualDisk::Differencing) != !disk.ParentPath.isEmpty())
            d.Fail(QStringLiteral("parent"), disk.ParentPath.isEmpty()
                                                 ? QStringLiteral("missing for a differencing disk")
                                                 : QStringLiteral("only a differencing disk has one"));
        d.Done();
        spec.VirtualDisks.push_back(disk);
    }
    // The elements carry places such as "machines[2]", so an error deep inside a machine still
    // names the full path within the section.
    for (const auto& [mv, mplace] : r.List(QStringLiteral("machines")))
        spec.Machines.push_back(ReadMachine(mv, mplace));
    r.Done();
    return spec;
}

}  // namespace hostsim::virt
