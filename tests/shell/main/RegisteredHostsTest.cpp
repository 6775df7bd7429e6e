// The registered hosts and clusters between the settings store and plain records: which entries a
// read yields, and what a write replaces, keeps from the store and leaves out.
#include "shell/main/RegisteredHostsFile.h"

#include "model/THyperVServerItem.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace shell;

// Reads must use the same key as the write before them, or the passwords would not come back as
// they were.
const QString kKey = QStringLiteral("TestBaseKey");

// Writes one numbered entry straight into the store, bypassing the code under test. It does not
// touch Count, so each caller sets the count itself, and cases can make the two disagree. For i =
// 1 the base path is RegisteredServers\Server1\, and the name, user, description and flag are
// placed below it.
void Entry(TJvAppXMLFileStorage& s, int i, const QString& name,
           const QString& autoConnect = QStringLiteral("0")) {
    const QString base = QStringLiteral("RegisteredServers\\Server%1\\").arg(i);
    s.WriteString(base + QStringLiteral("ServerNameOrIP"), name);
    s.WriteString(base + QStringLiteral("UserName"), QStringLiteral("admin"));
    s.WriteString(base + QStringLiteral("Description"), name + QStringLiteral(" desc"));
    s.WriteString(base + QStringLiteral("AutoConnect"), autoConnect);
}

// The port differs from both the default and the values stored by the cases, so a record's port
// that slipped into the file would be noticed.
RegisteredHost Host(const QString& name, bool temporary = false) {
    RegisteredHost h;
    h.ServerNameOrIP = name;
    h.UserName = QStringLiteral("admin");
    h.Password = QStringLiteral("pw");
    h.Description = name + QStringLiteral(" desc");
    h.RDPPort = QStringLiteral("9999");  // never written for a registered host
    h.Temporary = temporary;
    return h;
}

RegisteredCluster Cluster(const QString& name, bool temporary = false) {
    // Filled by position, so the order must follow the fields of RegisteredCluster. The literal
    // true is AutoConnect, which the tests later find stored as "1".
    return {name,     QStringLiteral("cadmin"), QStringLiteral("cpw"), name + QStringLiteral(" desc"), true,
            temporary};
}

// Each expected path with its text, or nullopt where the write must leave no element.
using Expected = std::vector<std::pair<const char*, std::optional<const char*>>>;

struct WriteCase {
    const char* Name;
    // May be null, in which case the write starts from an empty store.
    std::function<void(TJvAppXMLFileStorage&)> Before;  // the store as the file had it
    std::vector<RegisteredHost> Hosts;
    std::vector<RegisteredCluster> Clusters;
    // Only the paths listed here are checked; anything else in the store goes unnoticed.
    Expected After;
};
// Makes GoogleTest print the case's name in failures instead of the bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.Name;
}

class WriteRegisteredEntries : public testing::TestWithParam<WriteCase> {};

// Each case prepares a store, writes its records over it and then checks single paths. The store
// holds old and new state together, so the cases can tell apart what came from the records, what
// was kept and what was removed.
TEST_P(WriteRegisteredEntries, ReplacesTheListsAndKeepsWhatTheRecordsDoNotCarry) {
    const WriteCase& c = GetParam();
    TJvAppXMLFileStorage s;
    if (c.Before) c.Before(s);
    WriteRegistered(s, kKey, c.Hosts, c.Clusters);
    for (const auto& [path, text] : c.After) {
        const QString p = QString::fromLatin1(path);
        if (text)
            EXPECT_EQ(s.ReadString(p, QStringLiteral("<none>")).toStdString(), *text) << path;
        else
            EXPECT_FALSE(s.PathExists(p)) << path << " holds " << s.ReadString(p).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRegisteredEntries,
    testing::Values(
        WriteCase{"KeptKeysFollowTheirHostByNameInAnyCase",
                  [](TJvAppXMLFileStorage& s) {
                      Entry(s, 0, QStringLiteral("other"));
                      // The host sits in slot 1 as "Hv1" and is written back as "hV1" into slot 0.
                      // Its three extra keys must move along with it, so they are matched by name
                      // without regard to case, not by slot. The port also shows that the stored
                      // 3390 wins over the 9999 in the record.
                      Entry(s, 1, QStringLiteral("Hv1"));
                      s.WriteString(QStringLiteral("RegisteredServers\\Server1\\RDPPort"),
                                    QStringLiteral("3390"));
                      s.WriteString(QStringLiteral("RegisteredServers\\Server1\\EvLogUpdateIntervall"),
                                    QStringLiteral("30"));
                      s.WriteString(QStringLiteral("RegisteredServers\\Server1\\EvLogPageSize"),
                                    QStringLiteral("50"));
                      s.WriteInteger(QStringLiteral("RegisteredServers\\Count"), 2);
                  },
                  {Host(QStringLiteral("hV1"))},
                  {},
                  {{"RegisteredServers\\Count", "1"},
                   {"RegisteredServers\\Server0\\ServerNameOrIP", "hV1"},
                   {"RegisteredServers\\Server0\\RDPPort", "3390"},
                   {"RegisteredServers\\Server0\\EvLogUpdateIntervall", "30"},
                   {"RegisteredServers\\Server0\\EvLogPageSize", "50"},
                   {"RegisteredServers\\Server1", std::nullopt}}},
        WriteCase{"TemporaryEntriesAreNotWritten",
                  nullptr,
                  {Host(QStringLiteral("central1"), true), Host(QStringLiteral("hv2"))},
                  {Cluster(QStringLiteral("ccentral"), true), Cluster(QStringLiteral("clu1"))},
                  {{"RegisteredServers\\Count", "1"},
                   {"RegisteredServers\\Server0\\ServerNameOrIP", "hv2"},
                   {"RegisteredServers\\Server1", std::nullopt},
                   {"RegisteredClusters\\Count", "1"},
                   {"RegisteredClusters\\Cluster0\\ClusterNameOrIP", "clu1"},
                   {"RegisteredClusters\\Cluster0\\AutoConnect", "1"},
                   {"RegisteredClusters\\Cluster1", std::nullopt}}},
        WriteCase{"HostileNameStaysAValueNeverAPath",
                  nullptr,
                  {Host(QStringLiteral("Server1\\Password")), Host(QStringLiteral("<a b=\"'&'\">$(x);"))},
                  {},
                  {{"RegisteredServers\\Count", "2"},
                   {"RegisteredServers\\Server0\\ServerNameOrIP", "Server1\\Password"},
                   {"RegisteredServers\\Server1\\ServerNameOrIP", "<a b=\"'&'\">$(x);"},
                   {"RegisteredServers\\Server1\\Description", "<a b=\"'&'\">$(x); desc"},
                   {"RegisteredServers\\Server2", std::nullopt}}},
        WriteCase{"LocalEntryKeptWholeWithoutTheLocalHost",
                  [](TJvAppXMLFileStorage& s) {
                      // No record in this case stands for the local host, so its stored entry must
                      // survive unchanged. Nothing may be added either: RDPUser was not stored and
                      // has to stay absent.
                      s.WriteString(QStringLiteral("RegisteredServers\\LocalHost\\Description"),
                                    QStringLiteral("my desk"));
                      s.WriteString(QStringLiteral("RegisteredServers\\LocalHost\\RDPPort"),
                                    QStringLiteral("2200"));
                      s.WriteString(QStringLiteral("RegisteredServers\\LocalHost\\EvLogPageSize"),
                                    QStringLiteral("10"));
                  },
                  {Host(QStringLiteral("hv1"))},
                  {},
                  {{"RegisteredServers\\LocalHost\\Description", "my desk"},
                   {"RegisteredServers\\LocalHost\\RDPPort", "2200"},
                   {"RegisteredServers\\LocalHost\\EvLogPageSize", "10"},
                   {"RegisteredServers\\LocalHost\\RDPUser", std::nullopt},
                   {"RegisteredServers\\Server0\\ServerNameOrIP", "hv1"}}},
        WriteCase{"LocalHostInAnyCaseIsTheLocalEntryAndKeepsItsEventLogKeys",
                  [](TJvAppXMLFileStorage& s) {
                      // Two sources meet in one entry: the description is replaced by the record's
                      // "new", while the event log interval of 15 stays as the file had it.
                      s.WriteString(QStringLiteral("RegisteredServers\\LocalHost\\Description"),
                                    QStringLiteral("old"));
                      s.WriteString(QStringLiteral("RegisteredServers\\LocalHost\\EvLogUpdateIntervall"),
                                    QStringLiteral("15"));
                  },
                  {[] {
                      // Marked temporary on purpose. Other temporary hosts are left out of the
                      // file, but the local host is written all the same, to its own LocalHost
                      // entry and not to a numbered one.
                      RegisteredHost h = Host(QStringLiteral("localhost"), true);
                      h.Description = QStringLiteral("new");
                      // For the local host the record's port is written, unlike for the numbered
                      // hosts, whose port stays the file's.
                      h.RDPPort = QStringLiteral("2201");
                      h.RDPUserName = QStringLiteral("me");
                      return h;
                  }()},
                  {Cluster(QStringLiteral("LOCALHOST"))},
                  {{"RegisteredServers\\LocalHost\\Description", "new"},
                   {"RegisteredServers\\LocalHost\\RDPPort", "2201"},
                   {"RegisteredServers\\LocalHost\\RDPUser", "me"},
                   {"RegisteredServers\\LocalHost\\EvLogUpdateIntervall", "15"},
                   {"RegisteredServers\\Count", std::nullopt},
                   {"RegisteredServers\\Server0", std::nullopt},
                   {"RegisteredClusters\\LocalHost\\Description", "LOCALHOST desc"},
                   {"RegisteredClusters\\Cluster0", std::nullopt}}},
        WriteCase{"AnEntryNoLongerRegisteredLeavesNothing",
                  [](TJvAppXMLFileStorage& s) {
                      // With no records at all, even the stored extra keys and the counts must go.
                      // For the clusters the whole RegisteredClusters element disappears.
                      Entry(s, 0, QStringLiteral("gone"));
                      s.WriteString(QStringLiteral("RegisteredServers\\Server0\\EvLogPageSize"),
                                    QStringLiteral("50"));
                      s.WriteInteger(QStringLiteral("RegisteredServers\\Count"), 1);
                      s.WriteString(QStringLiteral("RegisteredClusters\\Cluster0\\ClusterNameOrIP"),
                                    QStringLiteral("cgone"));
                      s.WriteInteger(QStringLiteral("RegisteredClusters\\Count"), 1);
                  },
                  {},
                  {},
                  {{"RegisteredServers\\Count", std::nullopt},
                   {"RegisteredServers\\Server0", std::nullopt},
                   {"RegisteredClusters", std::nullopt}}}),
    [](const auto& i) { return std::string(i.param.Name); });

// A full round trip through one store, with a backslash in the host name, which separates the
// parts of a path, and with quotes, markup and a line break in other values. Both the writing and
// the reading side have to treat them as plain text.
TEST(RegisteredEntries, WrittenRecordsReadBackTheSame) {
    TJvAppXMLFileStorage s;
    RegisteredHost hostile = Host(QStringLiteral("Server1\\Password"));
    hostile.Password = QStringLiteral("p'\"$(x);\nq");
    hostile.AutoConnect = true;
    RegisteredCluster cluster = Cluster(QStringLiteral("clu<&>"));
    cluster.Password = QStringLiteral("c'\"w");
    WriteRegistered(s, kKey, {hostile, Host(QStringLiteral("hv2"))}, {cluster});

    // The scrambled text is not the password, and each entry's scrambling is its own.
    EXPECT_NE(s.ReadString(QStringLiteral("RegisteredServers\\Server0\\Password")), hostile.Password);
    // "pw" is the password that the Host helper gives to hv2.
    EXPECT_NE(s.ReadString(QStringLiteral("RegisteredServers\\Server1\\Password")), QStringLiteral("pw"));

    const auto hosts = ReadRegisteredHosts(s, kKey);
    // Fatal, because the lines below index into the list and would read past its end if entries
    // were missing.
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].ServerNameOrIP, hostile.ServerNameOrIP);
    EXPECT_EQ(hosts[0].UserName, hostile.UserName);
    EXPECT_EQ(hosts[0].Password, hostile.Password);
    EXPECT_EQ(hosts[0].Description, hostile.Description);
    EXPECT_TRUE(hosts[0].AutoConnect);
    // The helper's 9999 was not written and the store was empty, so the default applies.
    EXPECT_EQ(hosts[0].RDPPort, QStringLiteral("2179"));  // the record's own port is not the file's
    EXPECT_EQ(hosts[1].ServerNameOrIP, QStringLiteral("hv2"));
    EXPECT_FALSE(hosts[1].AutoConnect);
    const auto clusters = ReadRegisteredClusters(s, kKey);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].ClusterNameOrIP, cluster.ClusterNameOrIP);
    EXPECT_EQ(clusters[0].Password, cluster.Password);
    EXPECT_EQ(clusters[0].Description, cluster.Description);
    EXPECT_TRUE(clusters[0].AutoConnect);
}

struct ReadCase {
    const char* Name;
    // Called without a null check, so every case must supply a function. A plain function pointer
    // is enough, as the lambdas capture nothing.
    void (*Before)(TJvAppXMLFileStorage&);
    // Lists what the read should yield, so a slot that is skipped has no line here.
    std::vector<std::pair<const char*, bool>> Hosts;  // name and AutoConnect, in order
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.Name;
}

class ReadRegisteredEntries : public testing::TestWithParam<ReadCase> {};

// Count sets how many slots are looked at, and a slot without an entry is passed over. Without a
// Count nothing is read, even if entries are present.
TEST_P(ReadRegisteredEntries, YieldsTheNumberedEntriesThatExist) {
    const ReadCase& c = GetParam();
    TJvAppXMLFileStorage s;
    c.Before(s);
    const auto hosts = ReadRegisteredHosts(s, kKey);
    // Fatal, since the loop uses the same index for both lists.
    ASSERT_EQ(hosts.size(), c.Hosts.size());
    for (size_t i = 0; i < hosts.size(); ++i) {
        EXPECT_EQ(hosts[i].ServerNameOrIP.toStdString(), c.Hosts[i].first);
        EXPECT_EQ(hosts[i].AutoConnect, c.Hosts[i].second) << c.Hosts[i].first;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRegisteredEntries,
    testing::Values(
        ReadCase{"NoCountNoEntries", [](TJvAppXMLFileStorage& s) { Entry(s, 0, QStringLiteral("hv0")); }, {}},
        ReadCase{"MissingEntrySkipped",
                 [](TJvAppXMLFileStorage& s) {
                     // Slots 0 and 2 exist and Count is 3. The read yields two hosts in slot
                     // order, with no blank record for slot 1.
                     Entry(s, 0, QStringLiteral("hv0"));
                     Entry(s, 2, QStringLiteral("hv2"));
                     s.WriteInteger(QStringLiteral("RegisteredServers\\Count"), 3);
                 },
                 {{"hv0", false}, {"hv2", false}}},
        ReadCase{"EntriesPastTheCountIgnored",
                 [](TJvAppXMLFileStorage& s) {
                     // Slot 1 is filled but lies beyond the count of 1, so hv1 must not appear.
                     Entry(s, 0, QStringLiteral("hv0"));
                     Entry(s, 1, QStringLiteral("hv1"));
                     s.WriteInteger(QStringLiteral("RegisteredServers\\Count"), 1);
                 },
                 {{"hv0", false}}},
        // A flag is on when the low eight bits of its number are not 0; text that is no number is off.
        ReadCase{"AutoConnectByItsLowEightBits",
                 [](TJvAppXMLFileStorage& s) {
                     Entry(s, 0, QStringLiteral("one"), QStringLiteral("1"));
                     // 256 is 0x100: its low eight bits are 0, so the flag is off. 257 is 0x101:
                     // the lowest bit remains and the flag is on.
                     Entry(s, 1, QStringLiteral("n256"), QStringLiteral("256"));
                     Entry(s, 2, QStringLiteral("n257"), QStringLiteral("257"));
                     Entry(s, 3, QStringLiteral("text"), QStringLiteral("yes"));
                     s.WriteInteger(QStringLiteral("RegisteredServers\\Count"), 4);
                 },
                 {{"one", true}, {"n256", false}, {"n257", true}, {"text", false}}}),
    [](const auto& i) { return std::string(i.param.Name); });

// Three entries differ only in their port: not stored, stored without text, and stored as 3390.
// The first two must both end up with the default, so an element that exists but holds no text
// counts as missing.
TEST(RegisteredEntries, ConsolePortDefaultsWhenMissingOrEmpty) {
    TJvAppXMLFileStorage s;
    Entry(s, 0, QStringLiteral("missing"));
    Entry(s, 1, QStringLiteral("empty"));
    s.WriteString(QStringLiteral("RegisteredServers\\Server1\\RDPPort"), QString());
    Entry(s, 2, QStringLiteral("own"));
    s.WriteString(QStringLiteral("RegisteredServers\\Server2\\RDPPort"), QStringLiteral("3390"));
    s.WriteInteger(QStringLiteral("RegisteredServers\\Count"), 3);
    const auto hosts = ReadRegisteredHosts(s, kKey);
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0].RDPPort, QStringLiteral("2179"));
    EXPECT_EQ(hosts[1].RDPPort, QStringLiteral("2179"));
    EXPECT_EQ(hosts[2].RDPPort, QStringLiteral("3390"));
}

// Both reads use the same filled store and differ only in the last argument, which says whether
// the file was read. Falling back to the defaults can therefore only come from that argument.
TEST(RegisteredEntries, LocalHostEntryReadOnlyFromAFileThatWasRead) {
    TJvAppXMLFileStorage s;
    // "." stands for the local host, so the write places this record in the LocalHost entry, where
    // ReadLocalHost looks for it.
    RegisteredHost local = Host(QStringLiteral("."));
    local.Description = QStringLiteral("my desk");
    local.RDPPort = QStringLiteral("2200");
    local.RDPUserName = QStringLiteral("me");
    local.RDPPassword = QStringLiteral("se'cret");
    WriteRegistered(s, kKey, {local}, {});

    const RegisteredHost read = ReadLocalHost(s, kKey, true);
    EXPECT_EQ(read.Description, local.Description);
    EXPECT_EQ(read.RDPPort, local.RDPPort);
    EXPECT_EQ(read.RDPUserName, local.RDPUserName);
    EXPECT_EQ(read.RDPPassword, local.RDPPassword);

    // The remains of a file that could not be read are not trusted: the defaults serve.
    const RegisteredHost unread = ReadLocalHost(s, kKey, false);
    EXPECT_EQ(unread.Description, QString());
    EXPECT_EQ(unread.RDPPort, QStringLiteral("2179"));
    EXPECT_EQ(unread.RDPUserName, QString());
    EXPECT_EQ(unread.RDPPassword, QString());
}

// Covers the event log settings from end to end: reading them with defaults from numbered entries
// and from the local one, handing them to a host's list, and saving without changing what the file
// holds.
TEST(RegisteredEntries, EventLogSettingsReadWithTheirDefaults) {
    struct Case {
        const char* Name;
        // The values are texts, so a case can also store something that is not a number.
        const char* Interval;  // null: not stored
        const char* PageSize;
        int ExpectedInterval;
        double ExpectedPageSize;
    } cases[] = {
        {"stored", "45000", "7", 45000, 7},       {"missing", nullptr, nullptr, 30000, 20},
        {"noNumbers", "soon", "many", 30000, 20}, {"pageOfNothing", "1000", "0", 1000, 20},
        {"negativePage", "1000", "-5", 1000, 20},
    };
    // All cases share one store and take the slots from 0 on in turn. No slot is skipped, so the
    // host read at index n belongs to case n.
    TJvAppXMLFileStorage s;
    int i = 0;
    for (const Case& c : cases) {
        Entry(s, i, QString::fromLatin1(c.Name));
        const QString base = QStringLiteral("RegisteredServers\\Server%1\\").arg(i);
        if (c.Interval)
            s.WriteString(base + QStringLiteral("EvLogUpdateIntervall"), QString::fromLatin1(c.Interval));
        if (c.PageSize)
            s.WriteString(base + QStringLiteral("EvLogPageSize"), QString::fromLatin1(c.PageSize));
        ++i;
    }
    // After the loop i equals the number of cases, which is exactly the count the reader needs.
    s.WriteInteger(QStringLiteral("RegisteredServers\\Count"), i);
    // Both local values differ from the defaults and from the numbered cases, so a mix-up between
    // entries would show.
    s.WriteString(QStringLiteral("RegisteredServers\\LocalHost\\EvLogUpdateIntervall"),
                  QStringLiteral("12000"));
    s.WriteString(QStringLiteral("RegisteredServers\\LocalHost\\EvLogPageSize"), QStringLiteral("40"));

    const auto hosts = ReadRegisteredHosts(s, kKey);
    ASSERT_EQ(hosts.size(), std::size(cases));
    for (std::size_t n = 0; n < hosts.size(); ++n) {
        // Text that is no number gives the defaults of 30000 and 20. A page size of 0 or -5 is a
        // number but not a usable size, so it also becomes 20, while the interval of 1000 beside
        // it is kept: each value falls back on its own.
        EXPECT_EQ(hosts[n].EvLogUpdateIntervall, cases[n].ExpectedInterval) << cases[n].Name;
        EXPECT_EQ(hosts[n].EvLogPageSize, cases[n].ExpectedPageSize) << cases[n].Name;
    }
    const RegisteredHost local = ReadLocalHost(s, kKey, true);
    EXPECT_EQ(local.EvLogUpdateIntervall, 12000);
    EXPECT_EQ(local.EvLogPageSize, 40);
    // The stored 12000 and 40 are still present, yet with false the defaults are returned.
    const RegisteredHost unread = ReadLocalHost(s, kKey, false);
    EXPECT_EQ(unread.EvLogUpdateIntervall, 30000);
    EXPECT_EQ(unread.EvLogPageSize, 20);

    // The values reach the host's list.
    THyperVServerItem host;
    // hosts[0] is the "stored" case, so the list has to end up with 45000 and 7, neither of which
    // is a default.
    ApplyEventLogSettings(hosts[0], host.EventLogList);
    EXPECT_EQ(host.EventLogList.UpdateIntervall, 45000);
    EXPECT_EQ(host.EventLogList.PageSize, 7);

    // The save writes neither value and keeps the file's.
    std::vector<RegisteredHost> again = hosts;
    // Differs from the stored 7, so the check below can tell whether the save took the value from
    // the record or left the file's.
    again[0].EvLogPageSize = 99;
    WriteRegistered(s, kKey, again, {});
    EXPECT_EQ(s.ReadString(QStringLiteral("RegisteredServers\\Server0\\EvLogPageSize")), QStringLiteral("7"));
    // Slot 1 is the "missing" case: its record carries the default of 20 from the read, and the
    // save must not turn that default into a stored value.
    EXPECT_FALSE(s.PathExists(QStringLiteral("RegisteredServers\\Server1\\EvLogPageSize")));
}

}  // namespace
