// The main view's registered hosts and clusters: the choice of the settings file, their load into
// the model and their save back, the clusters' AutoConnect flags and the credentials that serve
// one run only.
#include "shell/main/TorrinMainF.h"

#include "shell/settings/PasswordScrambling.h"
#include "shell/settings/SettingsFileChoice.h"

#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"

#include <algorithm>
#include <map>

namespace {

QString RawArgValue(const QStringList& args, const QString& name) {
    for (const QString& a : args) {
        const qsizetype eq = a.indexOf(u'=');
        if (eq > 0 && rtl::AnsiSameText(a.left(eq), name)) return a.mid(eq + 1);
    }
    return {};
}

bool IsLocalName(const QString& name) {
    return name == QLatin1String(".") || rtl::SameText(name, QStringLiteral("LOCALHOST"));
}

// A flag stored as a number: any value whose low eight bits are not 0 is on; text that is no
// number is 0.
bool StoredFlag(const TJvAppXMLFileStorage& s, const QString& path) {
    int v = 0;
    if (!rtl::TryStrToInt(s.ReadString(path), v)) v = 0;
    return (v & 0xFF) != 0;
}

const QString kServers = QStringLiteral("RegisteredServers\\");
const QString kClusters = QStringLiteral("RegisteredClusters\\");
const QString kLocal = QStringLiteral("RegisteredServers\\LocalHost\\");
const QString kLocalRdpPasswordEntry = QStringLiteral("RegisteredServers\\LocalHost\\RDPPassword");
// The keys of a host entry that the save never writes; kept from the file as they were.
const QStringList kKeptHostKeys{QStringLiteral("RDPPort"), QStringLiteral("EvLogUpdateIntervall"),
                                QStringLiteral("EvLogPageSize")};
const QStringList kLocalKeys{QStringLiteral("Description"), QStringLiteral("RDPPort"), QStringLiteral("RDPUser"),
                             QStringLiteral("RDPPassword"), QStringLiteral("EvLogUpdateIntervall"),
                             QStringLiteral("EvLogPageSize")};

}  // namespace

void TorrinMainF::ChooseSettingsFile() {
    {
        std::vector<std::shared_ptr<THyperVServerItem>> gone;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            gone = Kessavar1->HyperVServerCollection.TakeAll();
        }
        gone.clear();   // outside the lock: each host waits for its thread
    }
    const QStringList& args = Kessavar1->InputArgsStr;
    const QString central = settings::CentralSettingsFile(RawArgValue(args, QStringLiteral("CentralSettings")));
    if (!central.isEmpty()) {
        Guard("Settings", [&] { SettingsXML.SetFileName(central); });
        LoadServers(false, false);
        std::scoped_lock lock(Kessavar1->ModelLock);
        for (const auto& h : Hosts()) h->Temporary = true;
        for (const auto& c : Clusters()) c->Temporary = true;
    }
    Guard("Settings", [&] {
        SettingsXML.SetFileName(settings::UserSettingsFile(RawArgValue(args, QStringLiteral("SettingsFile"))));
    });
    LoadServers(true, true);
}

bool TorrinMainF::ClusterAutoConnect(const std::shared_ptr<THyperVClusterItem>& ACluster) const {
    for (const TClusterFlag& f : FClusterFlags)
        if (f.Cluster.lock() == ACluster) return f.AutoConnect;
    return false;
}

void TorrinMainF::SetClusterAutoConnect(const std::shared_ptr<THyperVClusterItem>& ACluster, bool Value) {
    std::erase_if(FClusterFlags, [](const TClusterFlag& f) { return f.Cluster.expired(); });
    for (TClusterFlag& f : FClusterFlags)
        if (f.Cluster.lock() == ACluster) {
            f.AutoConnect = Value;
            return;
        }
    FClusterFlags.push_back({ACluster, Value});
}

void TorrinMainF::UseCredentialsForThisRun(const std::shared_ptr<THyperVServerItem>& AServer, const QStringList& Items) {
    if (!AServer || Items.size() < 2) return;
    std::scoped_lock lock(Kessavar1->ModelLock);
    std::erase_if(FStoredCredentials, [](const TStoredCredentials& c) { return c.Host.expired(); });
    const bool kept = std::any_of(FStoredCredentials.begin(), FStoredCredentials.end(),
                                  [&](const TStoredCredentials& c) { return c.Host.lock() == AServer; });
    if (!kept && !AServer->Temporary) FStoredCredentials.push_back({AServer, AServer->UserName, AServer->Password});
    AServer->UserName = Items[1];
    if (Items.size() >= 3) AServer->Password = Items[2];
}

void TorrinMainF::LoadServers(bool Append, bool IncludeLocal) {
    TKessavar& k = *Kessavar1;
    try {
        // A file that cannot be read loads nothing but the local host (with its defaults); the
        // outer window tells the user, and nothing is written to the file in this run.
        const bool readable = Guard("LoadServers", [&] { SettingsXML.Reload(); });
        const auto stored = [&](const QString& path, const QString& fallback = QString()) {
            return readable ? SettingsXML.ReadString(path, fallback) : fallback;
        };
        const int hostCount = readable && SettingsXML.PathExists(kServers + QStringLiteral("Count"))
                                  ? SettingsXML.ReadInteger(kServers + QStringLiteral("Count"), 0)
                                  : 0;
        if (!Append) {
            std::vector<std::shared_ptr<THyperVServerItem>> gone;
            {
                std::scoped_lock lock(k.ModelLock);
                gone = k.HyperVServerCollection.TakeAll();
            }
        }
        if (IncludeLocal) {
            std::shared_ptr<THyperVServerItem> local;
            {
                std::scoped_lock lock(k.ModelLock);
                local = k.HyperVServerCollection.Add(false);
                local->Temporary = true;
                local->ServerNameOrIP = QStringLiteral(".");
                local->Description = QStringLiteral("LocalHost");
            }
            local->Connect(-1);
            if (local->Status == ssConnected) {
                std::scoped_lock lock(k.ModelLock);
                QString description = stored(kLocal + QStringLiteral("Description"));
                if (description.isEmpty()) description = local->CSName + QStringLiteral(" [LocalHost]");
                local->Description = description;
                QString port = stored(kLocal + QStringLiteral("RDPPort"), QStringLiteral("2179"));
                local->RDPPort = port.isEmpty() ? QStringLiteral("2179") : port;
                local->RDPUserName = stored(kLocal + QStringLiteral("RDPUser"));
                local->RDPPassword =
                    settings::UnscramblePassword(Key, kLocalRdpPasswordEntry, stored(kLocal + QStringLiteral("RDPPassword")));
            } else {
                // A local computer without the virtualization service or without access has no entry.
                std::shared_ptr<THyperVServerItem> gone;
                {
                    std::scoped_lock lock(k.ModelLock);
                    const int at = k.HyperVServerCollection.IndexOf(local);
                    if (at >= 0) gone = k.HyperVServerCollection.Extract(at);
                }
                local.reset();
                gone.reset();
            }
        }
        for (int i = 0; i < hostCount; ++i) {
            const QString base = kServers + QStringLiteral("Server%1").arg(i);
            if (!SettingsXML.PathExists(base)) continue;
            const QString name = SettingsXML.ReadString(base + QStringLiteral("\\ServerNameOrIP"));
            std::scoped_lock lock(k.ModelLock);
            auto host = k.HyperVServerCollection.Add(false);
            host->UserName = SettingsXML.ReadString(base + QStringLiteral("\\UserName"));
            host->Password = settings::UnscramblePassword(Key, name, SettingsXML.ReadString(base + QStringLiteral("\\Password")));
            host->AutoConnect = StoredFlag(SettingsXML, base + QStringLiteral("\\AutoConnect"));
            host->ServerNameOrIP = name;
            host->Description = SettingsXML.ReadString(base + QStringLiteral("\\Description"));
            const QString port = SettingsXML.ReadString(base + QStringLiteral("\\RDPPort"), QStringLiteral("2179"));
            host->RDPPort = port.isEmpty() ? QStringLiteral("2179") : port;
        }
        const int clusterCount = readable && SettingsXML.PathExists(kClusters + QStringLiteral("Count"))
                                     ? SettingsXML.ReadInteger(kClusters + QStringLiteral("Count"), 0)
                                     : 0;
        if (!Append) {
            std::scoped_lock lock(k.ModelLock);
            k.HyperVClusterCollection.Clear();
        }
        for (int i = 0; i < clusterCount; ++i) {
            const QString base = kClusters + QStringLiteral("Cluster%1").arg(i);
            if (!SettingsXML.PathExists(base)) continue;
            const QString name = SettingsXML.ReadString(base + QStringLiteral("\\ClusterNameOrIP"));
            std::shared_ptr<THyperVClusterItem> cluster;
            {
                std::scoped_lock lock(k.ModelLock);
                cluster = k.HyperVClusterCollection.Add();
                cluster->ClusterNameOrIP = name;
                cluster->UserName = SettingsXML.ReadString(base + QStringLiteral("\\UserName"));
                cluster->Password =
                    settings::UnscramblePassword(Key, name, SettingsXML.ReadString(base + QStringLiteral("\\Password")));
                cluster->Description = SettingsXML.ReadString(base + QStringLiteral("\\Description"));
            }
            SetClusterAutoConnect(cluster, StoredFlag(SettingsXML, base + QStringLiteral("\\AutoConnect")));
        }
        // Auto-connect entries are started, not waited for; hosts in collection order. Clusters
        // are connected by the cluster model, which is not part of the engine yet.
        for (const auto& host : Hosts())
            Guard("LoadServers", [&] {
                if (host->AutoConnect && host->Status != ssConnected) host->Connect(0);
            });
        RefreshTree();
        const auto hosts = Hosts();
        if (!hosts.empty()) SetCServer(hosts.front());
    } catch (const std::exception& e) {
        // What was loaded until then stays.
        LogError(QStringLiteral("LoadServers"), QString::fromUtf8(e.what()));
    }
}

void TorrinMainF::SaveServers() {
    // Guarded as a whole, so a failure here never costs the window options saved after it.
    Guard("SaveServers", [&] {
        TKessavar& k = *Kessavar1;
        // A file that could not be read is left as it is for the whole run: the user was told, and
        // the remains of a partly read document must not replace it.
        if (SettingsXML.ReloadFailed()) {
            LogError(QStringLiteral("SaveServers"), QStringLiteral("The settings file %1 is not written: it could not be read")
                                                        .arg(SettingsXML.FullFileName()));
            return;
        }
        SettingsXML.Reload();

        // What the save does not write itself is carried over from the file: a host's console port
        // and event-log settings, and the local host's entry when the local host is not here this time.
        std::map<QString, std::map<QString, QString>> kept;
        const int oldCount = SettingsXML.ReadInteger(kServers + QStringLiteral("Count"), 0);
        for (int i = 0; i < oldCount; ++i) {
            const QString base = kServers + QStringLiteral("Server%1\\").arg(i);
            if (!SettingsXML.PathExists(base + QStringLiteral("ServerNameOrIP"))) continue;
            auto& values = kept[SettingsXML.ReadString(base + QStringLiteral("ServerNameOrIP")).toUpper()];
            for (const QString& key : kKeptHostKeys)
                if (SettingsXML.ValueStored(base + key)) values[key] = SettingsXML.ReadString(base + key);
        }
        std::map<QString, QString> keptLocal;
        for (const QString& key : kLocalKeys)
            if (SettingsXML.ValueStored(kLocal + key)) keptLocal[key] = SettingsXML.ReadString(kLocal + key);

        if (SettingsXML.PathExists(QStringLiteral("RegisteredServers"))) {
            SettingsXML.WriteString(QStringLiteral("RegisteredServers"), QString());
            SettingsXML.DeleteSubTree(QStringLiteral("RegisteredServers"));
        }
        if (SettingsXML.PathExists(QStringLiteral("RegisteredClusters"))) SettingsXML.DeleteSubTree(QStringLiteral("RegisteredClusters"));

        std::erase_if(FStoredCredentials, [](const TStoredCredentials& c) { return c.Host.expired(); });
        bool localWritten = false;
        {
            std::scoped_lock lock(k.ModelLock);
            int n = 0;
            for (int i = 0; i < k.HyperVServerCollection.Count(); ++i) {
                auto h = k.HyperVServerCollection.Items(i);
                if (IsLocalName(h->ServerNameOrIP)) {
                    SettingsXML.WriteString(kLocal + QStringLiteral("Description"), h->Description);
                    SettingsXML.WriteString(kLocal + QStringLiteral("RDPPort"), h->RDPPort);
                    SettingsXML.WriteString(kLocal + QStringLiteral("RDPUser"), h->RDPUserName);
                    SettingsXML.WriteString(kLocal + QStringLiteral("RDPPassword"),
                                            settings::ScramblePassword(Key, kLocalRdpPasswordEntry, h->RDPPassword));
                    localWritten = true;
                    continue;
                }
                if (h->Temporary) continue;
                QString user = h->UserName, password = h->Password;
                for (const TStoredCredentials& c : FStoredCredentials)
                    if (c.Host.lock() == h) {
                        user = c.UserName;
                        password = c.Password;
                    }
                const QString base = kServers + QStringLiteral("Server%1\\").arg(n);
                SettingsXML.WriteString(base + QStringLiteral("ServerNameOrIP"), h->ServerNameOrIP);
                SettingsXML.WriteString(base + QStringLiteral("UserName"), user);
                SettingsXML.WriteString(base + QStringLiteral("Password"), settings::ScramblePassword(Key, h->ServerNameOrIP, password));
                SettingsXML.WriteString(base + QStringLiteral("Description"), h->Description);
                SettingsXML.WriteString(base + QStringLiteral("AutoConnect"), h->AutoConnect ? QStringLiteral("1") : QStringLiteral("0"));
                const auto old = kept.find(h->ServerNameOrIP.toUpper());
                if (old != kept.end())
                    for (const auto& [key, value] : old->second) SettingsXML.WriteString(base + key, value);
                SettingsXML.WriteInteger(kServers + QStringLiteral("Count"), n + 1);
                ++n;
            }
            for (const auto& [key, value] : keptLocal) {
                const bool written = key == QLatin1String("Description") || key == QLatin1String("RDPPort") ||
                                     key == QLatin1String("RDPUser") || key == QLatin1String("RDPPassword");
                if (!localWritten || !written) SettingsXML.WriteString(kLocal + key, value);
            }
            n = 0;
            for (int i = 0; i < k.HyperVClusterCollection.Count(); ++i) {
                auto c = k.HyperVClusterCollection.Items(i);
                if (IsLocalName(c->ClusterNameOrIP)) {
                    SettingsXML.WriteString(kClusters + QStringLiteral("LocalHost\\Description"), c->Description);
                    continue;
                }
                if (c->Temporary) continue;
                const QString base = kClusters + QStringLiteral("Cluster%1\\").arg(n);
                SettingsXML.WriteString(base + QStringLiteral("ClusterNameOrIP"), c->ClusterNameOrIP);
                SettingsXML.WriteString(base + QStringLiteral("UserName"), c->UserName);
                SettingsXML.WriteString(base + QStringLiteral("Password"), settings::ScramblePassword(Key, c->ClusterNameOrIP, c->Password));
                SettingsXML.WriteString(base + QStringLiteral("Description"), c->Description);
                SettingsXML.WriteString(base + QStringLiteral("AutoConnect"), ClusterAutoConnect(c) ? QStringLiteral("1") : QStringLiteral("0"));
                SettingsXML.WriteInteger(kClusters + QStringLiteral("Count"), n + 1);
                ++n;
            }
        }
        SettingsXML.Flush();
    });
}
