// The FailoverClusters commands of the simulated PowerShell on a cluster's nodes:
// Add-ClusterVirtualMachineRole makes a machine of one of the nodes highly available (a group named
// after it, of type 111, holding a "Virtual Machine <name>" resource with its VmID, both owned by
// the node the machine runs on). Import-Module FailoverClusters is the engine's own.
#include "hostsim/cluster/ClusterModule.h"
#include "hostsim/cluster/Detail.h"

#include "hostsim/Computer.h"
#include "hostsim/World.h"
#include "hostsim/ps/Command.h"
#include "hostsim/virt/Virtualization.h"

namespace hostsim::cluster {

namespace {

using ps::Invocation;
using ps::ParamSpec;
using ps::ParamType;
using ps::Value;
using virt::MachineState;

// Names, resource types and VmIDs are all matched without regard to case, so an id stored in
// capitals still counts as the same machine.
bool Same(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Node holds the name as the cluster lists it, and Machine is a copy taken at lookup, so later
// changes in the node's model don't show in it.
struct Found {
    QString Node;
    virt::Machine Machine;
};

// The machine of that name (or id) on the node the command runs on, else on another node.
std::optional<Found> FindOnNodes(World& world, const Computer& here, const ClusterData& d,
                                 const QString& name) {
    // The local node goes first, so its machine wins when another node has one of the same name.
    // It comes up again through d.Nodes, which costs a second lookup but can't change the result.
    QStringList nodes{here.Name()};
    nodes << d.Nodes;
    for (const QString& node : nodes) {
        // A name the cluster doesn't list gives an empty string and is skipped. The listed
        // spelling is what later becomes OwnerNode.
        const QString listed = d.NodeNamed(node);
        auto computer = listed.isEmpty() ? nullptr : world.ComputerNamed(listed);
        auto model = computer ? virt::HostOf(*computer) : nullptr;
        if (!model) continue;
        if (auto m = model->FindMachine(name)) return Found{listed, *m};
    }
    return std::nullopt;
}

// Builds the object the command writes out. Any state other than GroupOnline reads as Offline,
// which is enough here because the handler passes only GroupOnline or GroupOffline.
Value GroupObject(const ClusterGroup& g, const QString& cluster) {
    auto o = std::make_shared<ps::PsObject>();
    o->TypeName = QStringLiteral("Microsoft.FailoverClusters.PowerShell.ClusterGroup");
    o->Set(QStringLiteral("Name"), g.Name);
    o->Set(QStringLiteral("OwnerNode"), g.OwnerNode);
    o->Set(QStringLiteral("State"),
           g.State == clustate::GroupOnline ? QStringLiteral("Online") : QStringLiteral("Offline"));
    o->Set(QStringLiteral("Cluster"), cluster);
    o->Text = g.Name;
    return Value::Object(o);
}

// Finds the machine on a copy of the cluster's data, then checks for duplicates and adds the group
// and its resource inside a single Update. The pipeline gets an object only when nothing was
// refused.
void AddClusterVirtualMachineRole(Invocation& call) {
    auto world = call.Host->GetWorld();
    auto cluster = ClusterOf(*call.Host);
    // Both pointers are dereferenced below without another check, so this relies on Fail not
    // returning.
    if (!world || !cluster)
        call.Fail(
            QStringLiteral("The cluster service is not running.  Make sure that the service is running on "
                           "all nodes in the cluster."),
            QStringLiteral("ClusterServiceNotRunning"), QStringLiteral("ConnectionError"));
    const QString name = call.Text(QStringLiteral("VirtualMachine"));
    const ClusterData d = cluster->Data();
    const auto found = FindOnNodes(*world, *call.Host, d, name);
    if (!found)
        call.Fail(QStringLiteral("There is no virtual machine named '%1' on the nodes of cluster '%2'.")
                      .arg(name, d.Name),
                  QStringLiteral("VirtualMachineNotFound"), QStringLiteral("ObjectNotFound"));
    const virt::Machine& m = found->Machine;
    // Name changes only the group's name; the resource is still named after the machine. For
    // machine web1 with Name set to Front, the group is Front and the resource is Virtual Machine
    // web1.
    const QString groupName = call.Has(QStringLiteral("Name")) ? call.Text(QStringLiteral("Name")) : m.Name;
    const QString resourceName = QStringLiteral("Virtual Machine ") + m.Name;
    // Every state except Off and Saved counts as running, so a paused or starting machine also
    // gives an online group and resource.
    const bool running = m.State != MachineState::Off && m.State != MachineState::Saved;

    ClusterGroup group;
    group.Name = groupName;
    group.OwnerNode = found->Node;
    group.GroupType = 111;
    group.State = running ? clustate::GroupOnline : clustate::GroupOffline;
    // The lambda can only leave Update by returning, so it records the reason here and the failure
    // is raised after Update is done. An empty text means the role was added.
    QString refusal;
    cluster->Update([&](ClusterData& c) {
        // The checks read c, the data being changed, and not the earlier copy d, which another
        // call may have outdated. The VmID is compared first, so a clustered machine is refused
        // even when a new group name is given.
        for (const ClusterResource& r : c.Resources)
            if (Same(r.Type, QLatin1String("Virtual Machine")) &&
                Same(r.PrivateProperties.value(QLatin1String("VmID")).toString(), m.Id)) {
                refusal = QStringLiteral("The virtual machine '%1' is already clustered (resource '%2').")
                              .arg(m.Name, r.Name);
                return;
            }
        if (c.FindGroup(groupName) || c.FindResource(resourceName)) {
            refusal = QStringLiteral("A role or resource named '%1' exists already in cluster '%2'.")
                          .arg(groupName, c.Name);
            return;
        }
        ClusterResource resource;
        resource.Name = resourceName;
        resource.Type = QStringLiteral("Virtual Machine");
        // Resources are tied to their group by name, not by id, so this must be the same text as
        // group.Name.
        resource.OwnerGroup = groupName;
        resource.OwnerNode = found->Node;
        resource.State = running ? clustate::ResourceOnline : clustate::ResourceOffline;
        resource.PrivateProperties.insert(QStringLiteral("VmID"), m.Id);
        // Both are added in the same Update, so the hive written after it never has the group
        // without its resource.
        c.Groups.push_back(group);
        c.Resources.push_back(resource);
    });
    if (!refusal.isEmpty())
        call.Fail(refusal, QStringLiteral("VirtualMachineAlreadyClustered"),
                  QStringLiteral("InvalidOperation"));
    call.Write(GroupObject(group, d.Name));
}

}  // namespace

void RegisterCmdlets() {
    ps::CommandSpec spec;
    spec.Name = QStringLiteral("Add-ClusterVirtualMachineRole");
    // The handler reads its arguments by these names, so a parameter renamed here must be renamed
    // in AddClusterVirtualMachineRole too.
    spec.Params = {ParamSpec(QStringLiteral("VirtualMachine"), ParamType::String, true, 0, false,
                             {QStringLiteral("VM")}),
                   ParamSpec(QStringLiteral("Name"), ParamType::String),
                   ParamSpec(QStringLiteral("Cluster"), ParamType::String)};
    spec.Handler = AddClusterVirtualMachineRole;
    ps::RegisterCommand(spec);
}

}  // namespace hostsim::cluster
