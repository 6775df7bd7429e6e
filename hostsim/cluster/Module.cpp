// The cluster module's wiring: every node of a cluster gets root\MSCluster and the cluster hive,
// and after every change of the cluster's data the hive of each node is written again (and a node
// added since gets the namespace, a node removed loses both).
#include "hostsim/cluster/ClusterModule.h"
#include "hostsim/cluster/Detail.h"

#include "hostsim/Computer.h"
#include "hostsim/World.h"
#include "hostsim/virt/Virtualization.h"

#include "platform/wmi/Error.h"

#include <mutex>

namespace hostsim::cluster {

namespace {

// Never destroyed: a call left behind by its caller may still look a node's cluster up at exit.
const QString& MembershipKey = *new QString(QStringLiteral("cluster"));

struct Membership {
    std::weak_ptr<Cluster> Of;
    std::shared_ptr<Claims> Busy;
};

// One per cluster, shared by its observer: serialises the writes of the hive, so that the last
// write always carries the latest data, and remembers which computers were given the namespace.
struct Sync {
    std::weak_ptr<World> TheWorld;
    std::weak_ptr<Cluster> TheCluster;
    std::mutex Mutex;
    QStringList Served;
    std::shared_ptr<Claims> Busy = std::make_shared<Claims>();

    void Run() {
        auto world = TheWorld.lock();
        auto cluster = TheCluster.lock();
        if (!world || !cluster) return;
        std::scoped_lock lock(Mutex);
        const ClusterData data = cluster->Data();
        for (const QString& node : data.Nodes) {
            auto computer = world->ComputerNamed(node);
            if (!computer) continue;
            computer->SetAttachment(MembershipKey, std::make_shared<Membership>(Membership{cluster, Busy}));
            if (!computer->FindNamespace(QLatin1String(NamespaceName)))
                DefineClasses(*computer->AddNamespace(QLatin1String(NamespaceName)), computer->OsLevel());
            WriteHive(*computer, data);
            if (!Served.contains(computer->Name(), Qt::CaseInsensitive)) Served << computer->Name();
        }
        for (const QString& name : QStringList(Served)) {
            if (!data.NodeNamed(name).isEmpty()) continue;
            Served.removeAll(name);
            auto computer = world->ComputerNamed(name);
            if (!computer || ClusterOf(*computer) != cluster) continue;
            computer->RemoveNamespace(QLatin1String(NamespaceName));
            computer->SetAttachment(MembershipKey, nullptr);
            ClearHive(*computer);
        }
    }
};

QString MachineNameOf(const ClusterResource& r) {
    static const QString prefix = QStringLiteral("Virtual Machine ");
    if (!r.OwnerGroup.isEmpty()) return r.OwnerGroup;
    return r.Name.startsWith(prefix, Qt::CaseInsensitive) ? r.Name.mid(prefix.size()) : r.Name;
}

// A machine's resource without a VmID names the machine of its group's name, run by its owner node
// (else by any node). Looked up outside the cluster's lock, which is never held while a computer's
// is taken.
void ResolveMachineIds(World& world, Cluster& cluster) {
    const ClusterData d = cluster.Data();
    std::vector<std::pair<QString, QString>> found;  // resource id, machine id
    for (const ClusterResource& r : d.Resources) {
        if (r.Type.compare(QLatin1String("Virtual Machine"), Qt::CaseInsensitive) != 0 ||
            r.PrivateProperties.contains(QLatin1String("VmID")))
            continue;
        QStringList candidates{r.OwnerNode};
        candidates << d.Nodes;
        for (const QString& node : candidates) {
            auto computer = world.ComputerNamed(node);
            auto model = computer ? virt::HostOf(*computer) : nullptr;
            auto machine = model ? model->FindMachine(MachineNameOf(r)) : std::nullopt;
            if (!machine) continue;
            found.emplace_back(r.Id, machine->Id);
            break;
        }
    }
    if (found.empty()) return;
    cluster.Update([&](ClusterData& data) {
        for (const auto& [resource, machine] : found)
            if (ClusterResource* r = data.FindResource(resource))
                r->PrivateProperties.insert(QStringLiteral("VmID"), machine);
    });
}

}  // namespace

void Attach(World& world, const std::shared_ptr<Cluster>& cluster) {
    static std::once_flag once;
    std::call_once(once, RegisterCmdlets);
    ResolveMachineIds(world, *cluster);
    auto sync = std::make_shared<Sync>();
    sync->TheWorld = world.weak_from_this();
    sync->TheCluster = cluster;
    cluster->Subscribe([sync] { sync->Run(); });
    sync->Run();
}

std::shared_ptr<Cluster> ClusterOf(const Computer& computer) {
    auto m = computer.AttachmentAs<Membership>(MembershipKey);
    return m ? m->Of.lock() : nullptr;
}

std::shared_ptr<Claims> ClaimsOf(const Computer& computer) {
    auto m = computer.AttachmentAs<Membership>(MembershipKey);
    return m ? m->Busy : nullptr;
}

bool Claims::TryClaim(const QStringList& ids) {
    std::scoped_lock lock(FMutex);
    for (const QString& id : ids)
        if (FIds.contains(id.toLower())) return false;
    for (const QString& id : ids) FIds.insert(id.toLower());
    return true;
}

void Claims::Release(const QStringList& ids) {
    std::scoped_lock lock(FMutex);
    for (const QString& id : ids) FIds.remove(id.toLower());
}

bool RefusesAuthenticationLevel(const QString& nameSpace, int level) {
    return NormalizeNamespace(nameSpace).compare(QLatin1String(NamespaceName), Qt::CaseInsensitive) == 0 &&
           level < 6;
}

void Fail(quint32 win32Code) {
    QString text;
    switch (win32Code) {
        case win32::InvalidState:
            text = QStringLiteral(
                "The group or resource is not in the correct state to perform the "
                "requested operation.");
            break;
        case win32::NodeNotFound:
            text = QStringLiteral("The cluster node was not found.");
            break;
        case win32::NodeDown:
            text = QStringLiteral("The cluster node is down.");
            break;
        case win32::ResourceNotFound:
            text = QStringLiteral("The cluster resource could not be found.");
            break;
        case win32::GroupNotFound:
            text = QStringLiteral("The cluster group could not be found.");
            break;
        case win32::InvalidFunction:
            text = QStringLiteral("Incorrect function.");
            break;
        case win32::InvalidParameter:
            text = QStringLiteral("The parameter is incorrect.");
            break;
        default:
            text = QStringLiteral("Error %1").arg(win32Code);
    }
    throw wmi::Error(0x80070000u | (win32Code & 0xFFFFu), text);
}

}  // namespace hostsim::cluster
