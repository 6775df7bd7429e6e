// A cluster's connection (Connect on the "CluConnect" worker, ConnectInt), its ping, and the pass
// over its member hosts and the owners of its active resources.
#include "model/THyperVClusterItem.h"

#include "manager/TKessavar.h"
#include "model/ClusterCalls.h"
#include "model/EngineInternal.h"
#include "model/TExecThread.h"
#include "model/THyperVServerItem.h"

#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Wait.h"

namespace {

using engine::ModelLockOf;

// What the connection reads of the cluster's root\CIMV2.
struct TConnectRead {
    // Stays false when the adapter query gives no row; the version is then not asked for, and
    // ConnectInt takes the cluster offline.
    bool AdapterRows = false;
    QString Suffix;  // empty when no row gave one
    // Overwritten by each adapter row, so with several rows the last one's name stays.
    QString HostName;
    // A failed version query comes back as data and not as an exception, so that the suffix and
    // host name read before it still reach the model.
    bool OsFailed = false;
    QString OsError;
    QString Version;
};

// What one member pass reads: the node names, the owners of the active resources, and the errors
// to log once the model has taken what was read.
struct TMembersRead {
    // Node names as the cluster gives them, not yet checked; NodeRefusal judges them when they are
    // matched.
    QStringList Nodes;
    QStringList NodeErrors;
    bool OwnersRead = false;  // the owner query was reached: its result replaces the list
    // Resource name to the name of the node that runs it.
    std::map<QString, QString> Owners;
    QStringList OwnerErrors;
    // Set when the connection or a whole query failed, as opposed to a single row; the fields
    // filled before that point keep what they got.
    bool Failed = false;
    QString Failure;
};

// Touches nothing of the model, so it can run on a worker that outlives its caller's wait.
// Failures are caught at two levels: a bad row adds one error text and the loop goes on, while a
// failed connection or query ends the reading and sets Failed. If the owner query fails, for
// instance, Nodes still holds the names read before it.
TMembersRead ReadMembers(const engine::TClusterConnectionData& c) {
    TMembersRead r;
    try {
        const wmi::Services cluster = engine::ConnectCluster(c, QLatin1String(engine::kMSClusterNamespace));
        const wmi::ObjectSet nodes = cluster.ExecQuery(QStringLiteral("SELECT Name FROM MSCluster_Node"),
                                                       QStringLiteral("WQL"), engine::kQueryFlags);
        for (const wmi::Object& row : nodes) {
            try {
                r.Nodes << engine::TextOf(row, QStringLiteral("Name"));
            } catch (const std::exception& e) {
                r.NodeErrors << engine::ErrorMessage(e);
            }
        }
        r.OwnersRead = true;
        const wmi::ObjectSet owners =
            cluster.ExecQuery(QStringLiteral("SELECT * FROM MSCluster_NodeToActiveResource"),
                              QStringLiteral("WQL"), engine::kQueryFlags);
        for (const wmi::Object& row : owners) {
            try {
                // Both ends of the association are object paths, and only the name in them is
                // wanted: a path ending in Name="VM1" gives VM1. A path that names nothing raises,
                // which costs this row alone.
                const QString resource =
                    engine::ObjectPathName(engine::TextOf(row, QStringLiteral("PartComponent")));
                const QString node =
                    engine::ObjectPathName(engine::TextOf(row, QStringLiteral("GroupComponent")));
                // Should a resource come in two rows, the later row's node stays.
                r.Owners[resource] = node;
            } catch (const std::exception& e) {
                r.OwnerErrors << engine::ErrorMessage(e);
            }
        }
    } catch (const std::exception& e) {
        r.Failed = true;
        r.Failure = engine::ErrorMessage(e);
    }
    return r;
}

// The reason a node cannot become a host, or "" when it can.
QString NodeRefusal(const QString& node, const QString& suffix) {
    // The node is tested first, so a bad node name is reported as such even when the suffix is bad
    // too. "HV1" passes, while "-HV1" and "HV1.lab" do not, the latter because a label has no dot.
    if (!engine::IsDnsLabel(node)) return QStringLiteral("not a valid node name: \"") + node + u'"';
    // No suffix is fine, as the host name is then the node name alone. The suffix is shared by the
    // whole pass, so a bad one refuses every node.
    if (!suffix.isEmpty() && !engine::IsDnsSuffix(suffix))
        return QStringLiteral("not a valid DNS suffix: \"") + suffix + QStringLiteral("\" (node \"") + node +
               QStringLiteral("\")");
    return {};
}

}  // namespace

// Starts one attempt on a worker and waits for its end while serving events. The result tells only
// whether the attempt is over: ssUnknown when it ended in time, ssConnecting when it still runs.
// How it ended is in Status. Without a manager nothing is started.
TServerStatusType THyperVClusterItem::Connect(int WaitTime) {
    // -1 stands for 15 seconds; 0 starts the attempt and returns without waiting.
    const int wait = WaitTime == -1 ? 15000 : WaitTime;
    TKessavar* manager = MyBrackwell;
    if (!manager) return Status;
    // Taken before the waits below, since events served there may destroy the manager. The flag is
    // shared and can still be read afterwards, the manager cannot.
    const std::shared_ptr<const std::atomic<bool>> alive = manager->AliveFlag();
    if (FConnecting.load()) {
        // An attempt runs already (an earlier Connect, the search): its outcome is what the caller
        // waits for, so no second one is started.
        if (wait <= 0) return ssConnecting;
        // The wait also ends when the manager goes. That is no end of the attempt, so the next
        // line answers ssConnecting for it, just as for a passed wait.
        const bool ended = ui::WaitUntil([&] { return !FConnecting.load() || !alive->load(); }, wait, 100,
                                         ui::WaitMode::ProcessAll);
        return ended && alive->load() ? ssUnknown : ssConnecting;
    }
    auto worker = std::make_shared<TExecThread>(manager, nullptr, QStringLiteral("CluConnect"));
    // The worker shares ownership of this item, so the item cannot vanish under a running attempt.
    worker->Cluster = shared_from_this();
    // Set before the worker starts: afterwards it could overwrite a state that the attempt itself
    // has already set.
    Status = ssConnecting;
    // The state is shared with the worker, so Finished can be read below even if the manager went
    // during the wait.
    const std::shared_ptr<const TExecThread::State> state = manager->StartWorker(worker);
    worker.reset();  // the manager keeps it until it ends
    if (wait > 0)
        ui::WaitUntil([&] { return state->Finished.load() || !alive->load(); }, wait, 100,
                      ui::WaitMode::ProcessAll);
    return state->Finished.load() ? ssUnknown : ssConnecting;
}

// A passed deadline or another std::exception counts as no answer. TManagerGone is no
// std::exception and goes through to the caller, so ConnectInt can end its whole attempt on it; a
// caller without a handler for it uses PingCluster.
bool THyperVClusterItem::Ping() {
    TKessavar* manager = MyBrackwell;
    const engine::TClusterConnectionData c = engine::ClusterConnectionData(*this);
    bool unCrypted = false;
    if (manager) {
        // Copied under the lock, because the call below may run on a worker and must not reach
        // into the manager. Without a manager it stays false and the ping runs at once on this
        // thread.
        auto lock = ModelLockOf(manager);
        unCrypted = manager->UnCryptedConnection;
    }
    try {
        return engine::ClusterCall(manager, [c, unCrypted] {
            wmi::Locator locator;
            engine::PrepareHostLocator(locator, unCrypted);
            return engine::PingAnswers(locator, c.Name, nullptr);
        });
    } catch (const std::exception&) {
        return false;
    }
}

// Ping for callers that do not handle TManagerGone: a manager that went during the ping reads as
// no answer.
bool THyperVClusterItem::PingCluster() {
    try {
        return Ping();
    } catch (const engine::TManagerGone&) {
        return false;
    }
}

// One whole attempt on the calling thread. The order matters: the suffix must be stored before the
// members are named, the version must be known before a resource route is chosen, and the members
// must be listed before resources are tied to them. Status passes through ssConnecting and ends as
// ssConnected, ssOffline or ssNoHyperV, unless the manager goes on the way.
TServerStatusType THyperVClusterItem::ConnectInt() {
    bool expected = false;
    // Test and set in one step, so that of two threads arriving together just one goes on; the
    // other returns the present Status and changes nothing.
    if (!FConnecting.compare_exchange_strong(expected, true)) return Status;
    // Clears the flag on every way out, exceptions included; a flag left set would make each later
    // attempt return at once. It is declared after the exchange so that a caller turned away does
    // not clear the flag of the attempt that runs.
    struct Release {
        std::atomic<bool>& Flag;
        ~Release() { Flag = false; }
    } release{FConnecting};
    const std::shared_ptr<THyperVClusterItem> self = shared_from_this();  // held for the attempt
    TKessavar* manager = MyBrackwell;
    const std::shared_ptr<const std::atomic<bool>> alive = manager ? manager->AliveFlag() : nullptr;
    const bool debug = manager && manager->DebugMode;
    const auto log = [manager](const QString& title, TLogSeverity severity, const QString& text) {
        if (manager) manager->Log(title, severity, text);
    };
    // Serving events lets windows show the new state at once, but may raise TManagerGone, so this
    // is called only inside the outer try.
    const auto setStatus = [&](TServerStatusType value) {
        Status = value;
        engine::ServeEvents(alive);
    };
    // Tells a host without the namespace from one that cannot be reached: a text such as "Invalid
    // namespace" begins with "Invalid name" and gives ssNoHyperV, anything else gives ssOffline.
    const auto failed = [&](const QString& message) {
        setStatus(message.startsWith(QLatin1String("Invalid name")) ? ssNoHyperV : ssOffline);
    };

    try {
        const engine::TClusterConnectionData c = engine::ClusterConnectionData(*this);
        if (debug)
            log(QStringLiteral("Connect Cluster"), TLogSeverity::Information,
                QStringLiteral("Connecting to cluster... (MEM:") + TKessavar::MemText() + u')');
        setStatus(ssConnecting);
        // "." is this computer in WMI and needs no ping. For another name the ping comes first, so
        // that a dead host does not cost the WMI connections below.
        if (c.Name != QLatin1String(".") && !Ping()) {
            setStatus(ssOffline);
            log(QStringLiteral("Connecting cluster"), TLogSeverity::Warning,
                QStringLiteral("Cannot ping Cluster, Settting as offline"));
            return Status;
        }
        try {
            // The call gets its own copy of the connection data and hands everything back in
            // TConnectRead; the model is written only after it returned. A passed deadline arrives
            // in the catch below like any other error.
            const TConnectRead read = engine::ClusterCall(manager, [c] {
                TConnectRead r;
                // The cluster namespace must answer, though nothing is read from it here.
                engine::ConnectCluster(c, QLatin1String(engine::kMSClusterNamespace));
                const wmi::Services cimv2 = engine::ConnectCluster(c, QStringLiteral("root\\CIMV2"));
                const wmi::ObjectSet adapters = cimv2.ExecQuery(
                    QStringLiteral("SELECT DNSDomainSuffixSearchOrder,DNShostname FROM "
                                   "Win32_NetworkAdapterConfiguration WHERE DNSHostName <> NULL"),
                    QStringLiteral("WQL"), engine::kQueryFlags);
                for (const wmi::Object& row : adapters) {
                    QString suffix = engine::TextOf(row, QStringLiteral("DNSDomainSuffixSearchOrder"));
                    // Several suffixes come as one text parted by "|", and only the first counts:
                    // "corp.local|lab.local" gives "corp.local". Trimming comes after the cut, so
                    // spaces around the first one go as well.
                    if (suffix.contains(u'|')) suffix = suffix.left(suffix.indexOf(u'|'));
                    suffix = rtl::Trim(suffix);
                    // A search order that is null or empty gives no suffix; the member names are
                    // then the node names alone, never "HV1.NULL".
                    if (!suffix.isEmpty() && suffix != QLatin1String("NULL")) r.Suffix = suffix;
                    r.HostName = engine::TextOf(row, QStringLiteral("DNShostname"));
                    r.AdapterRows = true;
                }
                if (!r.AdapterRows) return r;
                // Caught here and not outside, so that the adapter results of the same call are
                // not lost with it.
                try {
                    const wmi::ObjectSet os =
                        cimv2.ExecQuery(QStringLiteral("SELECT Version FROM Win32_OperatingSystem"),
                                        QStringLiteral("WQL"), engine::kQueryFlags);
                    for (const wmi::Object& row : os)
                        r.Version = engine::TextOf(row, QStringLiteral("Version"));
                } catch (const std::exception& e) {
                    r.OsFailed = true;
                    r.OsError = engine::ErrorMessage(e);
                }
                return r;
            });
            if (!read.AdapterRows) {
                setStatus(ssOffline);
                log(QStringLiteral("Connecting Cluster"), TLogSeverity::Warning,
                    QStringLiteral(
                        "Failed to get \"Win32_NetworkAdapterConfiguration\", Settting as offline"));
                return Status;
            }
            {
                // GetClusterMembers reads the suffix under the same lock, perhaps on another
                // thread.
                auto lock = ModelLockOf(manager);
                // A read that gave no suffix leaves the one known from before.
                if (!read.Suffix.isEmpty()) DNSDomainSuffix = read.Suffix;
                DNShostname = read.HostName;
            }
            if (read.OsFailed) {
                log(QStringLiteral("Connectiong to cluster (Getting operating system)"), TLogSeverity::Error,
                    QStringLiteral("Error: ") + read.OsError);
                failed(read.OsError);
                log(QStringLiteral("Connecting Cluster"), TLogSeverity::Warning,
                    QStringLiteral("Failed to get \"Win32_OperatingSystem\", Settting as offline"));
                return Status;
            }
            // Must stand before GetClusteredVMs, which picks the resource list or the registry by
            // the server version.
            FServerVersion = ServerVersionFromOS(read.Version);

            setStatus(ssConnecting);
            // With false the members are only listed, so their connections do not hold up this
            // attempt; the cluster thread's poll, which passes true, connects them.
            GetClusterMembers(false);
            // A reader that served events may have seen a window destroy the manager.
            if (alive && !alive->load()) throw engine::TManagerGone();
            // Comes after the members, because it finds each resource's host in ServerList, and
            // the registry route also takes its owner nodes from CurrentOwners.
            GetClusteredVMs();
            // GetClusteredVMs swallows TManagerGone and returns 0. On the UI thread this call
            // raises it again, so that nothing below touches a manager that went.
            engine::ServeEvents(alive);
            // Set last: the cluster thread polls only clusters that are ssConnected, so it does
            // not start on one whose first reading is still under way.
            setStatus(ssConnected);
            if (debug)
                log(QStringLiteral("Connect Cluster"), TLogSeverity::Information,
                    QStringLiteral("Connecting to cluster finished! (MEM:") + TKessavar::MemText() + u')');
        } catch (const std::exception& e) {
            const QString message = engine::ErrorMessage(e);
            log(QStringLiteral("Connecting to cluster"), TLogSeverity::Error,
                QStringLiteral("Error: ") + message);
            failed(message);
        }
    } catch (const engine::TManagerGone&) {
        // A window destroyed the manager while this attempt served events: nothing of it is touched.
    }
    return Status;
}

// Reads nodes and owners without the lock, brings ServerList and CurrentOwners in line under it,
// then logs and, when DoConnect is set, connects members. Returns how many members the list holds
// afterwards, or 0 when the pass was skipped or the manager went.
int THyperVClusterItem::GetClusterMembers(bool DoConnect) {
    const std::shared_ptr<THyperVClusterItem> self = shared_from_this();
    TKessavar* manager = MyBrackwell;
    try {
        engine::TReaderEntry entry(GettingClusterMembers, manager);
        if (!entry.Entered() || !manager) return 0;
        const QString title = QStringLiteral("Get Cluster Members");
        const bool debug = manager->DebugMode;
        if (debug)
            manager->Log(title, TLogSeverity::Information,
                         QStringLiteral("Getting clustermembers... (MEM:") + TKessavar::MemText() + u')');
        // Taken once before the reading, so that every host seen in this pass carries the same
        // stamp.
        const QDateTime passStart = ui::Now();
        const engine::TClusterConnectionData c = engine::ClusterConnectionData(*this);
        TMembersRead read;
        try {
            read = engine::ClusterCall(manager, [c] { return ReadMembers(c); });
        } catch (const std::exception& e) {
            // Errors of the call itself, such as a passed deadline, are put in the same form as
            // those ReadMembers reports, so one place below logs both.
            read.Failed = true;
            read.Failure = engine::ErrorMessage(e);
        }

        // Matched, stamped and swept in one step, so that no other pass sees half of it.
        QStringList refused;
        // A copy of the list made under the lock, so that connecting, which can take long, runs
        // without it.
        std::vector<std::shared_ptr<THyperVServerItem>> members;
        QString ownersText;
        {
            auto lock = ModelLockOf(manager);
            const QString suffix = DNSDomainSuffix;
            std::vector<std::shared_ptr<THyperVServerItem>> seen;
            for (const QString& node : read.Nodes) {
                const QString refusal = NodeRefusal(node, suffix);
                if (!refusal.isEmpty()) {
                    refused << refusal;
                    continue;
                }
                // Node "HV1" with suffix "corp.local" becomes "HV1.corp.local"; without a suffix
                // it stays "HV1".
                const QString fullName = suffix.isEmpty() ? node : node + u'.' + suffix;
                // A host already known by this name is used again, so it keeps its state and
                // machines; a new one is added only when none is found.
                std::shared_ptr<THyperVServerItem> host =
                    manager->HyperVServerCollection.ItemByName(self, fullName);
                if (!host) host = manager->HyperVServerCollection.Add(false);
                seen.push_back(host);
                // The test keeps a host that is already a member from being listed twice.
                if (ServerList.IndexOf(host) < 0) ServerList.Add(node, host);
                host->Temporary = true;
                host->ServerNameOrIP = fullName;
                // Written on every pass, so a change of the cluster's user or password reaches its
                // members with the next one.
                host->UserName = UserName;
                host->Password = Password;
                host->SetHVCluster(self);
                host->CSName = node;
                host->GenUpdateTime = passStart;
            }
            if (read.OwnersRead) CurrentOwners.swap(read.Owners);
            // Runs from the end, so that a deletion does not shift the entries still to be looked
            // at.
            for (int i = ServerList.Count() - 1; i >= 0; --i)
                if (std::find(seen.begin(), seen.end(), ServerList.Items(i)) == seen.end())
                    ServerList.Delete(i);
            for (int i = 0; i < ServerList.Count(); ++i) members.push_back(ServerList.Items(i));
            // The text is made here because CurrentOwners may only be read under the lock; it is
            // logged once the lock is released.
            if (debug && read.OwnersRead) {
                rtl::TStringList list;
                for (const auto& [resource, node] : CurrentOwners) list.Add(resource + u'=' + node);
                ownersText = list.CommaText();
            }
        }

        for (const QString& e : read.NodeErrors + refused)
            manager->Log(title, TLogSeverity::Error, QStringLiteral("Getting clustermembers (Nodes): ") + e);
        for (const QString& e : read.OwnerErrors)
            manager->Log(title, TLogSeverity::Error,
                         QStringLiteral("Getting clustermembers (Node-ActiveResource): ") + e);
        if (debug && read.OwnersRead)
            manager->Log(QStringLiteral("Current Owners"), TLogSeverity::Information,
                         ownersText.left(manager->LogRowSize) + QStringLiteral("...") +
                             QStringLiteral(" (MEM:") + TKessavar::MemText() + u')');
        if (read.Failed) {
            manager->Log(title, TLogSeverity::Error,
                         QStringLiteral("Getting clustermembers: ") + read.Failure);
        } else if (DoConnect) {
            // Members are connected one after another on this thread; a failure is that member's.
            const std::atomic<bool>* stop = engine::ThreadStop();
            for (const auto& host : members) {
                // Asked before each member, as one connection can take long: a stop then waits for
                // the present member at most, not for the rest.
                if (manager->Destroying() || (stop && stop->load())) break;
                // Only members that were never tried, or were set back to that state, are
                // connected here; one that is offline or already connecting is left alone.
                if (!host || host->Status != ssNotConnected) continue;
                try {
                    host->ConnectInt();
                } catch (const std::exception&) {
                }
            }
        }
        if (debug)
            manager->Log(
                title, TLogSeverity::Information,
                QStringLiteral("Getting clustermembers finished! (MEM:") + TKessavar::MemText() + u')');
        return static_cast<int>(members.size());
    } catch (const engine::TManagerGone&) {
        return 0;
    }
}
