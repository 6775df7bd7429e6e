// The main view's registered hosts and clusters: the choice of the settings file, their load into
// the model (and the connection of the auto-connect ones) and their save back through
// RegisteredHostsFile.h, and the credentials that serve one run only.
#include "shell/main/TorrinMainF.h"

#include "shell/main/RegisteredHostsFile.h"
#include "shell/settings/SettingsFileChoice.h"

#include "platform/rtl/Text.h"

#include <algorithm>

using namespace shell;

namespace {

QString RawArgValue(const QStringList& args, const QString& name) {
    for (const QString& a : args) {
        const qsizetype eq = a.indexOf(u'=');
        if (eq > 0 && rtl::AnsiSameText(a.left(eq), name)) return a.mid(eq + 1);
    }
    return {};
}

}  // namespace

void TorrinMainF::ChooseSettingsFile() {
    {
        std::vector<std::shared_ptr<THyperVServerItem>> gone;
        {
            std::scoped_lock lock(Kessavar1->ModelLock);
            gone = Kessavar1->HyperVServerCollection.TakeAll();
        }
        gone.clear();  // outside the lock: each host waits for its thread
    }
    const QStringList& args = Kessavar1->InputArgsStr;
    const QString central =
        settings::CentralSettingsFile(RawArgValue(args, QStringLiteral("CentralSettings")));
    if (!central.isEmpty()) {
        Guard("Settings", [&] { SettingsXML.SetFileName(central); });
        LoadServers(false, false);
        std::scoped_lock lock(Kessavar1->ModelLock);
        for (const auto& h : Hosts()) h->Temporary = true;
        for (const auto& c : Clusters()) c->Temporary = true;
    }
    Guard("Settings", [&] {
        SettingsXML.SetFileName(
            settings::UserSettingsFile(RawArgValue(args, QStringLiteral("SettingsFile"))));
    });
    LoadServers(true, true);
}

void TorrinMainF::UseCredentialsForThisRun(const std::shared_ptr<THyperVServerItem>& AServer,
                                           const QStringList& Items) {
    if (!AServer || Items.size() < 2) return;
    std::scoped_lock lock(Kessavar1->ModelLock);
    std::erase_if(FStoredCredentials, [](const TStoredCredentials& c) { return c.Host.expired(); });
    const bool kept = std::any_of(FStoredCredentials.begin(), FStoredCredentials.end(),
                                  [&](const TStoredCredentials& c) { return c.Host.lock() == AServer; });
    if (!kept && !AServer->Temporary)
        FStoredCredentials.push_back({AServer, AServer->UserName, AServer->Password});
    AServer->UserName = Items[1];
    if (Items.size() >= 3) AServer->Password = Items[2];
}

void TorrinMainF::LoadServers(bool Append, bool IncludeLocal) {
    TKessavar& k = *Kessavar1;
    try {
        // A file that cannot be read loads nothing but the local host (with its defaults); the
        // outer window tells the user, and nothing is written to the file in this run.
        const bool readable = Guard("LoadServers", [&] { SettingsXML.Reload(); });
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
                const RegisteredHost entry = ReadLocalHost(SettingsXML, Key, readable);
                std::scoped_lock lock(k.ModelLock);
                local->Description = entry.Description.isEmpty()
                                         ? local->CSName + QStringLiteral(" [LocalHost]")
                                         : entry.Description;
                local->RDPPort = entry.RDPPort;
                local->RDPUserName = entry.RDPUserName;
                local->RDPPassword = entry.RDPPassword;
                ApplyEventLogSettings(entry, local->EventLogList);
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
        for (const RegisteredHost& entry :
             readable ? ReadRegisteredHosts(SettingsXML, Key) : std::vector<RegisteredHost>{}) {
            std::scoped_lock lock(k.ModelLock);
            auto host = k.HyperVServerCollection.Add(false);
            host->UserName = entry.UserName;
            host->Password = entry.Password;
            host->AutoConnect = entry.AutoConnect;
            host->ServerNameOrIP = entry.ServerNameOrIP;
            host->Description = entry.Description;
            host->RDPPort = entry.RDPPort;
            ApplyEventLogSettings(entry, host->EventLogList);
        }
        if (!Append) {
            std::scoped_lock lock(k.ModelLock);
            k.HyperVClusterCollection.Clear();
        }
        for (const RegisteredCluster& entry :
             readable ? ReadRegisteredClusters(SettingsXML, Key) : std::vector<RegisteredCluster>{}) {
            std::scoped_lock lock(k.ModelLock);
            auto cluster = k.HyperVClusterCollection.Add();
            cluster->ClusterNameOrIP = entry.ClusterNameOrIP;
            cluster->UserName = entry.UserName;
            cluster->Password = entry.Password;
            cluster->AutoConnect = entry.AutoConnect;
            cluster->Description = entry.Description;
        }
        // Auto-connect entries are started, not waited for: hosts, then clusters, each in
        // collection order; one failing does not keep the others from starting.
        for (const auto& host : Hosts())
            Guard("LoadServers", [&] {
                if (host->AutoConnect && host->Status != ssConnected) host->Connect(0);
            });
        for (const auto& cluster : Clusters())
            Guard("LoadServers", [&] {
                bool autoConnect = false;
                {
                    std::scoped_lock lock(k.ModelLock);
                    autoConnect = cluster->AutoConnect;
                }
                if (autoConnect && cluster->Status != ssConnected) cluster->Connect(0);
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
            LogError(QStringLiteral("SaveServers"),
                     QStringLiteral("The settings file %1 is not written: it could not be read")
                         .arg(SettingsXML.FullFileName()));
            return;
        }
        SettingsXML.Reload();

        std::erase_if(FStoredCredentials, [](const TStoredCredentials& c) { return c.Host.expired(); });
        std::vector<RegisteredHost> hosts;
        std::vector<RegisteredCluster> clusters;
        {
            std::scoped_lock lock(k.ModelLock);
            for (int i = 0; i < k.HyperVServerCollection.Count(); ++i) {
                auto h = k.HyperVServerCollection.Items(i);
                RegisteredHost entry{h->ServerNameOrIP, h->UserName,    h->Password,
                                     h->Description,    h->AutoConnect, h->RDPPort,
                                     h->RDPUserName,    h->RDPPassword, h->Temporary};
                // Credentials given for this run only: the file keeps the ones they replaced.
                for (const TStoredCredentials& c : FStoredCredentials)
                    if (c.Host.lock() == h) {
                        entry.UserName = c.UserName;
                        entry.Password = c.Password;
                    }
                hosts.push_back(std::move(entry));
            }
            for (int i = 0; i < k.HyperVClusterCollection.Count(); ++i) {
                auto c = k.HyperVClusterCollection.Items(i);
                clusters.push_back({c->ClusterNameOrIP, c->UserName, c->Password, c->Description,
                                    c->AutoConnect, c->Temporary});
            }
        }
        WriteRegistered(SettingsXML, Key, hosts, clusters);
        SettingsXML.Flush();
    });
}
