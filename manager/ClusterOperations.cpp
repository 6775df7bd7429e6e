// The failover-cluster operations: live and quick migration, online and offline, removal of a
// resource group through the cluster namespace; adding a machine to its cluster through PowerShell.
#include "manager/PSLiterals.h"
#include "manager/TKessavar.h"
#include "model/ClusterCalls.h"
#include "model/EngineInternal.h"

#include "platform/ui/Clock.h"

#include <functional>
#include <optional>

namespace {

const QString kLiveMigrate = QStringLiteral("LiveMigrate");
const QString kQuickMigrate = QStringLiteral("QuickMigrate");
const QString kBringOnlineOffline = QStringLiteral("BringOnlineOffline");
const QString kDelClusterResourceGroup = QStringLiteral("DelClusterResourceGroup");

// The live migration's control code: move a running virtual-machine resource to the node named
// in the input buffer.
constexpr int kLiveMigrateControlCode = 0x1600004;
// The quick migration's time-out, in seconds.
constexpr int kQuickMigrateTimeOut = 360;
// The pauses around each live-migration request, in milliseconds.
constexpr int kBeforeControlMilliSec = 500;
constexpr int kAfterControlMilliSec = 1500;

QString ErrorText(const std::exception& e) {
    if (const auto* w = dynamic_cast<const wmi::Error*>(&e)) return w->Message();
    return QString::fromUtf8(e.what());
}

// Where the cluster of a host is reached, copied under the model lock; none when the host
// belongs to no cluster.
std::optional<engine::TClusterConnectionData> ClusterOf(TKessavar& manager,
                                                        const std::shared_ptr<THyperVServerItem>& AServer) {
    if (!AServer) return std::nullopt;
    std::scoped_lock lock(manager.ModelLock);
    const std::shared_ptr<THyperVClusterItem> cluster = AServer->HyperVCluster();
    if (!cluster) return std::nullopt;
    return engine::ClusterConnectionData(*cluster);
}

// The node name of a destination host (its computer name as the host reported it).
QString NodeOf(TKessavar& manager, const std::shared_ptr<THyperVServerItem>& ADestination) {
    std::scoped_lock lock(manager.ModelLock);
    return ADestination ? ADestination->CSName : QString();
}

// A node name as the provider's input buffer: UTF-16 little-endian, no terminating zero.
QByteArray NodeNameBuffer(const QString& ANode) {
    QByteArray bytes;
    bytes.reserve(ANode.size() * 2);
    for (const QChar c : ANode) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The four operations share one frame: the host's cluster (none: nothing), one connection, one
// query for the named object, and the action on every object it yields. A failed connection or
// query ends the operation, a failed action goes on with the next object; each failure is one
// record under the operation's title. None reports success: the cluster thread's passes show it.

namespace {

// Runs act on every row of the query "<AQuery>"<escaped name>"" on the host's cluster; act returns
// false to end the walk (a manager being destroyed).
void ForEachClusterObject(TKessavar& manager, wmi::Services wmiServices,
                          const std::shared_ptr<THyperVServerItem>& AServer, const QString& ATitle,
                          const QString& AQuery, const QString& AName,
                          const std::function<bool(const wmi::Object&)>& act) {
    const std::optional<engine::TClusterConnectionData> cluster = ClusterOf(manager, AServer);
    if (!cluster) return;
    wmi::ObjectSet objects;
    try {
        // Packet privacy always, whatever the host's mark for an unencrypted connection says: the
        // cluster namespace refuses anything less.
        if (wmiServices.IsNull())
            wmiServices = engine::ConnectCluster(*cluster, QString::fromLatin1(engine::kMSClusterNamespace));
        objects = wmiServices.ExecQuery(AQuery + u'"' + TKessavar::StringAsWQLString(AName) + u'"',
                                        QStringLiteral("WQL"), wmi::wbemFlagForwardOnly);
    } catch (const std::exception& e) {
        manager.Log(ATitle, TLogSeverity::Error, ErrorText(e));
        return;
    }
    // The walk of a forward-only set may itself fail (the provider's enumeration); that ends the
    // operation like a failed query.
    try {
        for (const wmi::Object& object : objects) {
            bool goOn = true;
            try {
                goOn = act(object);
            } catch (const std::exception& e) {
                manager.Log(ATitle, TLogSeverity::Error, ErrorText(e));
            }
            if (!goOn) return;
        }
    } catch (const std::exception& e) {
        manager.Log(ATitle, TLogSeverity::Error, ErrorText(e));
    }
}

}  // namespace

bool TKessavar::MigrateMachineInt(wmi::Services wmiServices,
                                  const std::shared_ptr<THyperVServerItem>& ASourceServer,
                                  const std::shared_ptr<THyperVServerItem>& ADestination,
                                  const QString& VmName) {
    const QString node = NodeOf(*this, ADestination);
    ForEachClusterObject(*this, std::move(wmiServices), ASourceServer, kLiveMigrate,
                         QStringLiteral("Select * from MSCluster_Resource WHERE Name="), VmName,
                         [&](const wmi::Object& resource) {
                             const wmi::Variant input = wmi::Variant::Bytes(NodeNameBuffer(node));
                             // The pauses give the provider time between requests; a manager being destroyed
                             // ends them and the walk.
                             if (!ui::SleepUnless(kBeforeControlMilliSec, FDestroying)) return false;
                             const QString method = QStringLiteral("ExecuteResourceControl");
                             wmi::Object in = resource.Methods_(method).InParameters().SpawnInstance_();
                             in.SetValue(QStringLiteral("ControlCode"),
                                         wmi::Variant(kLiveMigrateControlCode));
                             in.SetValue(QStringLiteral("InputBuffer"), input);
                             resource.ExecMethod_(method, in);  // the output buffer is not read
                             return ui::SleepUnless(kAfterControlMilliSec, FDestroying);
                         });
    return false;
}

bool TKessavar::QuickMigrateMachineInt(wmi::Services wmiServices,
                                       const std::shared_ptr<THyperVServerItem>& ASourceServer,
                                       const std::shared_ptr<THyperVServerItem>& ADestination,
                                       const QString& VmGroupName) {
    const QString node = NodeOf(*this, ADestination);
    ForEachClusterObject(*this, std::move(wmiServices), ASourceServer, kQuickMigrate,
                         QStringLiteral("Select * from MSCluster_ResourceGroup WHERE Name="), VmGroupName,
                         [&](const wmi::Object& group) {
                             const QString method = QStringLiteral("MoveToNewNode");
                             wmi::Object in = group.Methods_(method).InParameters().SpawnInstance_();
                             in.SetValue(QStringLiteral("NodeName"), wmi::Variant(node));
                             in.SetValue(QStringLiteral("TimeOut"), wmi::Variant(kQuickMigrateTimeOut));
                             group.ExecMethod_(method, in);
                             return !Destroying();
                         });
    return false;
}

bool TKessavar::BringOnlineOfflineInt(wmi::Services wmiServices,
                                      const std::shared_ptr<THyperVServerItem>& AServer,
                                      const QString& AClusterName, bool Online, int ATimeOut) {
    ForEachClusterObject(*this, std::move(wmiServices), AServer, kBringOnlineOffline,
                         QStringLiteral("Select * from MSCluster_Resource WHERE Name="), AClusterName,
                         [&](const wmi::Object& resource) {
                             const QString method =
                                 Online ? QStringLiteral("BringOnline") : QStringLiteral("TakeOffline");
                             wmi::Object in = resource.Methods_(method).InParameters().SpawnInstance_();
                             in.SetValue(QStringLiteral("TimeOut"), wmi::Variant(ATimeOut));
                             resource.ExecMethod_(method, in);
                             return !Destroying();
                         });
    return false;
}

bool TKessavar::DelClusterResourceGroupInt(wmi::Services wmiServices,
                                           const std::shared_ptr<THyperVServerItem>& AServer,
                                           const QString& AClusterGroupName) {
    ForEachClusterObject(*this, std::move(wmiServices), AServer, kDelClusterResourceGroup,
                         QStringLiteral("Select * from MSCluster_ResourceGroup WHERE Name="),
                         AClusterGroupName, [&](const wmi::Object& group) {
                             group.ExecMethod_(QStringLiteral("DestroyGroup"));
                             return !Destroying();
                         });
    return false;
}

// ---------------------------------------------------------------------------------------------
// Wrappers: each starts its operation on a worker the manager keeps (and joins or leaves behind
// when it goes) and returns at once; the worker runs whatever the host's connection state, since
// the cluster, not the host, carries the command out.

namespace {

std::shared_ptr<TExecThread> ClusterWorker(TKessavar* manager,
                                           const std::shared_ptr<THyperVServerItem>& AServer,
                                           const QString& AOperation, const QString& AName) {
    auto worker = std::make_shared<TExecThread>(manager, AServer, AOperation);
    worker->NewSValue = AName;
    worker->SkipConnectionTest = true;
    return worker;
}

}  // namespace

bool TKessavar::MigrateMachine(const std::shared_ptr<THyperVServerItem>& ASourceServer,
                               const std::shared_ptr<THyperVServerItem>& ADestination,
                               const QString& VmName) {
    auto worker = ClusterWorker(this, ASourceServer, QStringLiteral("MigrateMachine"), VmName);
    worker->DestServer = ADestination;
    StartWorker(worker);
    return false;
}

bool TKessavar::QuickMigrateMachine(const std::shared_ptr<THyperVServerItem>& ASourceServer,
                                    const std::shared_ptr<THyperVServerItem>& ADestination,
                                    const QString& VmGroupName) {
    auto worker = ClusterWorker(this, ASourceServer, QStringLiteral("QuickMigrateMachine"), VmGroupName);
    worker->DestServer = ADestination;
    StartWorker(worker);
    return false;
}

bool TKessavar::BringOnlineOffline(const std::shared_ptr<THyperVServerItem>& AServer,
                                   const QString& AClusterName, bool Online, int ATimeOut) {
    auto worker = ClusterWorker(this, AServer, QStringLiteral("BringOnlineOffline"), AClusterName);
    worker->ClearOld = Online;
    worker->NewState = ATimeOut;
    StartWorker(worker);
    return false;
}

bool TKessavar::DelClusterResourceGroup(const std::shared_ptr<THyperVServerItem>& AServer,
                                        const QString& AClusterGroupName) {
    StartWorker(ClusterWorker(this, AServer, QStringLiteral("DelClusterResourceGroup"), AClusterGroupName));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Adding a machine to the cluster: a two-line job on the host, waited for with its progress
// window; the job route logs and shows the script's errors.

bool TKessavar::ClusterVMInt(wmi::Services, const std::shared_ptr<THyperVServerItem>& AServer,
                             const QString& AVMName) {
    const QString header = QStringLiteral("Add VM to Cluster");
    // The job route's literal keeps every quote of the name as the name's own character (a double
    // quote as [char]34), so the name cannot end its quotes and still names the machine.
    const std::optional<QString> name = pstext::JobLiteral(AVMName);
    if (!name) {
        Log(header, TLogSeverity::Error, QStringLiteral("The machine name cannot be passed to PowerShell"));
        return false;
    }
    const std::shared_ptr<TJobItem> job =
        RunPSCommands(AServer,
                      QStringLiteral("Import-Module FailoverClusters\r\n"
                                     "Add-ClusterVirtualMachineRole -VirtualMachine ") +
                          *name,
                      true, true, header, QStringLiteral("Adding to cluster"), true, false, QString(), false);
    if (!job) return false;
    auto lock = job->Lock();
    return job->Completed && job->Errors.isEmpty();
}
