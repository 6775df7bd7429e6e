// The registered hosts and clusters as the settings file holds them: reading and writing the
// entries of RegisteredServers and RegisteredClusters.
#include "shell/main/RegisteredHostsFile.h"

#include "shell/settings/PasswordScrambling.h"

#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"

#include <cmath>
#include <map>

namespace shell {

namespace {

// Turns the settings store's entries into plain records and back. Both lists share one layout: a
// Count and children numbered from 0, with the local host under a fixed entry outside the
// numbering. Reading walks the numbers through ForEachEntry and ReadEntry. Writing first collects
// the values that the records do not supply, then deletes the old trees and numbers the entries
// afresh. Store paths and password names must be built alike on both sides, or what was saved is
// not found again.
bool IsLocalName(const QString& name) {
    return name == QLatin1String(".") || rtl::SameText(name, QStringLiteral("LOCALHOST"));
}

// A flag stored as a number: any value whose low eight bits are not 0 is on; text that is no
// number is 0.
bool StoredFlag(const TJvAppXMLFileStorage& s, const QString& path) {
    int v = 0;
    if (!rtl::TryStrToInt(s.ReadString(path), v)) v = 0;
    // So 1, 257 and -1 are on, while 0 and 256 are off.
    return (v & 0xFF) != 0;
}

const QString kServers = QStringLiteral("RegisteredServers\\");
const QString kClusters = QStringLiteral("RegisteredClusters\\");
const QString kLocal = QStringLiteral("RegisteredServers\\LocalHost\\");
// Serves as the name under which the local console password is scrambled and unscrambled; both
// directions must pass the same text.
const QString kLocalRdpPasswordEntry = QStringLiteral("RegisteredServers\\LocalHost\\RDPPassword");
const QString kDefaultRdpPort = QStringLiteral("2179");
// The keys of a host entry that the save never writes; kept from the file as they were.
const QStringList kKeptHostKeys{QStringLiteral("RDPPort"), QStringLiteral("EvLogUpdateIntervall"),
                                QStringLiteral("EvLogPageSize")};
// What WriteRegistered rescues from the local host's entry before deleting it; a key missing here
// and not written from the record is lost on save.
const QStringList kLocalKeys{QStringLiteral("Description"),
                             QStringLiteral("RDPPort"),
                             QStringLiteral("RDPUser"),
                             QStringLiteral("RDPPassword"),
                             QStringLiteral("EvLogUpdateIntervall"),
                             QStringLiteral("EvLogPageSize")};

// Reads each numbered entry of a list ("Server0".."Server<Count-1>") that exists, in order.
template <class Read>
void ForEachEntry(const TJvAppXMLFileStorage& s, const QString& list, const QString& entry, Read read) {
    // Entries numbered at or above Count are ignored. With a Count of 3 and no Server1, read gets
    // Server0 and Server2.
    const int count =
        s.PathExists(list + QStringLiteral("Count")) ? s.ReadInteger(list + QStringLiteral("Count"), 0) : 0;
    for (int i = 0; i < count; ++i) {
        const QString base = list + entry.arg(i);
        if (s.PathExists(base)) read(base);
    }
}

// The fields every host and cluster entry has, in the file's order; the password scrambled under
// the entry's name.
void WriteEntry(TJvAppXMLFileStorage& s, const QString& Key, const QString& base, const QString& nameKey,
                const QString& name, const QString& user, const QString& password, const QString& description,
                bool autoConnect) {
    // Here base already ends with a separator and nameKey has none; ReadEntry takes them the other
    // way round.
    s.WriteString(base + nameKey, name);
    s.WriteString(base + QStringLiteral("UserName"), user);
    s.WriteString(base + QStringLiteral("Password"), settings::ScramblePassword(Key, name, password));
    s.WriteString(base + QStringLiteral("Description"), description);
    s.WriteString(base + QStringLiteral("AutoConnect"),
                  autoConnect ? QStringLiteral("1") : QStringLiteral("0"));
}

// The same fields read back from the entry at base (its path without a trailing separator).
void ReadEntry(const TJvAppXMLFileStorage& s, const QString& Key, const QString& base, const QString& nameKey,
               QString& name, QString& user, QString& password, QString& description, bool& autoConnect) {
    // The name has to be read before the password, which is unscrambled under it.
    name = s.ReadString(base + nameKey);
    user = s.ReadString(base + QStringLiteral("\\UserName"));
    password = settings::UnscramblePassword(Key, name, s.ReadString(base + QStringLiteral("\\Password")));
    description = s.ReadString(base + QStringLiteral("\\Description"));
    autoConnect = StoredFlag(s, base + QStringLiteral("\\AutoConnect"));
}

// The port stays text and is not checked for being a number; only an empty one is replaced.
QString PortOrDefault(const QString& port) {
    return port.isEmpty() ? kDefaultRdpPort : port;
}

int IntervalOrDefault(const QString& text) {
    int v = 0;
    // A number that parses is taken as it is, so "5000" gives 5000 and "abc" gives 30000.
    return rtl::TryStrToInt(text, v) ? v : 30000;
}

// A page of no records, or of a negative or endless number, makes no sense: the default serves.
double PageSizeOrDefault(const QString& text) {
    double v = 0;
    // NaN fails the v > 0 test and infinity the isfinite test. "50" gives 50, while "0" and "-5"
    // give 20.
    return rtl::TryStrToFloat(text, v) && v > 0 && std::isfinite(v) ? v : 20;
}

// The event-log settings of the entry whose keys start with prefix.
void ReadEventLogSettings(const TJvAppXMLFileStorage& s, const QString& prefix, RegisteredHost& h) {
    // The prefix must end with a separator, since the keys are appended directly.
    h.EvLogUpdateIntervall = IntervalOrDefault(s.ReadString(prefix + QStringLiteral("EvLogUpdateIntervall")));
    h.EvLogPageSize = PageSizeOrDefault(s.ReadString(prefix + QStringLiteral("EvLogPageSize")));
}

}  // namespace

std::vector<RegisteredHost> ReadRegisteredHosts(const TJvAppXMLFileStorage& s, const QString& Key) {
    std::vector<RegisteredHost> out;
    ForEachEntry(s, kServers, QStringLiteral("Server%1"), [&](const QString& base) {
        RegisteredHost h;
        ReadEntry(s, Key, base, QStringLiteral("\\ServerNameOrIP"), h.ServerNameOrIP, h.UserName, h.Password,
                  h.Description, h.AutoConnect);
        // The fallback covers a missing key, PortOrDefault a key stored with empty text.
        // RDPUserName and RDPPassword stay empty in these records.
        h.RDPPort = PortOrDefault(s.ReadString(base + QStringLiteral("\\RDPPort"), kDefaultRdpPort));
        ReadEventLogSettings(s, base + QLatin1Char('\\'), h);
        out.push_back(std::move(h));
    });
    return out;
}

std::vector<RegisteredCluster> ReadRegisteredClusters(const TJvAppXMLFileStorage& s, const QString& Key) {
    std::vector<RegisteredCluster> out;
    ForEachEntry(s, kClusters, QStringLiteral("Cluster%1"), [&](const QString& base) {
        RegisteredCluster c;
        ReadEntry(s, Key, base, QStringLiteral("\\ClusterNameOrIP"), c.ClusterNameOrIP, c.UserName,
                  c.Password, c.Description, c.AutoConnect);
        out.push_back(std::move(c));
    });
    return out;
}

RegisteredHost ReadLocalHost(const TJvAppXMLFileStorage& s, const QString& Key, bool FileRead) {
    // With FileRead false the store is never touched, so remains of a partly read document cannot
    // leak into the record.
    const auto stored = [&](const QString& key, const QString& fallback = QString()) {
        return FileRead ? s.ReadString(kLocal + key, fallback) : fallback;
    };
    RegisteredHost h;
    h.ServerNameOrIP = QStringLiteral(".");
    h.Description = stored(QStringLiteral("Description"));
    h.RDPPort = PortOrDefault(stored(QStringLiteral("RDPPort"), kDefaultRdpPort));
    h.RDPUserName = stored(QStringLiteral("RDPUser"));
    h.RDPPassword =
        settings::UnscramblePassword(Key, kLocalRdpPasswordEntry, stored(QStringLiteral("RDPPassword")));
    // When skipped, the record keeps its initial values of 30000 and 20.
    if (FileRead) ReadEventLogSettings(s, kLocal, h);
    h.Temporary = true;
    return h;
}

// The store must hold the file's current content on entry, because the kept values come from it;
// SaveServers reloads just before calling this.
void WriteRegistered(TJvAppXMLFileStorage& s, const QString& Key, const std::vector<RegisteredHost>& Hosts,
                     const std::vector<RegisteredCluster>& Clusters) {
    // What the save does not write itself is carried over from the file: a host's console port
    // and event-log settings, and the local host's entry when the local host is not here this time.
    std::map<QString, std::map<QString, QString>> kept;
    const int oldCount = s.ReadInteger(kServers + QStringLiteral("Count"), 0);
    for (int i = 0; i < oldCount; ++i) {
        const QString base = kServers + QStringLiteral("Server%1\\").arg(i);
        if (!s.PathExists(base + QStringLiteral("ServerNameOrIP"))) continue;
        // Names differing only in case share one slot, and a later entry overwrites the values of
        // an earlier one key by key.
        auto& values = kept[s.ReadString(base + QStringLiteral("ServerNameOrIP")).toUpper()];
        // Only keys really stored are kept, so a default is not turned into a stored value.
        for (const QString& key : kKeptHostKeys)
            if (s.ValueStored(base + key)) values[key] = s.ReadString(base + key);
    }
    // Values are copied raw: the password stays scrambled and goes back unchanged.
    std::map<QString, QString> keptLocal;
    for (const QString& key : kLocalKeys)
        if (s.ValueStored(kLocal + key)) keptLocal[key] = s.ReadString(kLocal + key);

    // Must follow the collecting above. Deleting whole trees also removes surplus entries: when
    // five hosts become three, no Server3 or Server4 remains.
    if (s.PathExists(QStringLiteral("RegisteredServers"))) {
        s.WriteString(QStringLiteral("RegisteredServers"), QString());
        s.DeleteSubTree(QStringLiteral("RegisteredServers"));
    }
    if (s.PathExists(QStringLiteral("RegisteredClusters")))
        s.DeleteSubTree(QStringLiteral("RegisteredClusters"));

    bool localWritten = false;
    // Counts written entries only, so numbers have no gaps: ".", "A", a temporary "B" and "C" give
    // A as Server0, C as Server1 and a Count of 2.
    int n = 0;
    for (const RegisteredHost& h : Hosts) {
        // Tested before Temporary, because LoadServers marks the local host temporary and its
        // entry must still be written.
        if (IsLocalName(h.ServerNameOrIP)) {
            s.WriteString(kLocal + QStringLiteral("Description"), h.Description);
            s.WriteString(kLocal + QStringLiteral("RDPPort"), h.RDPPort);
            s.WriteString(kLocal + QStringLiteral("RDPUser"), h.RDPUserName);
            s.WriteString(kLocal + QStringLiteral("RDPPassword"),
                          settings::ScramblePassword(Key, kLocalRdpPasswordEntry, h.RDPPassword));
            localWritten = true;
            continue;
        }
        if (h.Temporary) continue;
        const QString base = kServers + QStringLiteral("Server%1\\").arg(n);
        WriteEntry(s, Key, base, QStringLiteral("ServerNameOrIP"), h.ServerNameOrIP, h.UserName, h.Password,
                   h.Description, h.AutoConnect);
        // A new or renamed host finds nothing here and gets none of these keys; the record's own
        // RDPPort is not written.
        const auto old = kept.find(h.ServerNameOrIP.toUpper());
        if (old != kept.end())
            for (const auto& [key, value] : old->second) s.WriteString(base + key, value);
        // Updated with each entry, so an empty list leaves no Count, which ForEachEntry reads as
        // 0.
        s.WriteInteger(kServers + QStringLiteral("Count"), n + 1);
        ++n;
    }
    for (const auto& [key, value] : keptLocal) {
        const bool written = key == QLatin1String("Description") || key == QLatin1String("RDPPort") ||
                             key == QLatin1String("RDPUser") || key == QLatin1String("RDPPassword");
        // The two event-log keys always go back. The other four do so only when no local host was
        // written, or the old values would overwrite the new ones.
        if (!localWritten || !written) s.WriteString(kLocal + key, value);
    }
    n = 0;
    for (const RegisteredCluster& c : Clusters) {
        // A local name takes no number and stores its description only.
        if (IsLocalName(c.ClusterNameOrIP)) {
            s.WriteString(kClusters + QStringLiteral("LocalHost\\Description"), c.Description);
            continue;
        }
        if (c.Temporary) continue;
        const QString base = kClusters + QStringLiteral("Cluster%1\\").arg(n);
        WriteEntry(s, Key, base, QStringLiteral("ClusterNameOrIP"), c.ClusterNameOrIP, c.UserName, c.Password,
                   c.Description, c.AutoConnect);
        s.WriteInteger(kClusters + QStringLiteral("Count"), n + 1);
        ++n;
    }
}

void ApplyEventLogSettings(const RegisteredHost& Entry, TqxWMIEventLogList& List) {
    // Held until return, so both settings change under one lock. LoadServers calls this with the
    // model lock held, which makes the order model lock first, then list lock.
    auto lock = List.Lock();
    List.UpdateIntervall = Entry.EvLogUpdateIntervall;
    List.PageSize = Entry.EvLogPageSize;
}

}  // namespace shell
