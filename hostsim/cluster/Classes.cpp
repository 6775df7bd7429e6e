// The classes of root\MSCluster, each computed from the cluster's data when it is read, so they
// always follow it: the nodes, the resources, the groups and which node hosts each online resource.
#include "hostsim/cluster/ClusterModule.h"
#include "hostsim/cluster/Detail.h"

#include "hostsim/Computer.h"
#include "hostsim/Repository.h"
#include "hostsim/World.h"

#include <QJsonValue>

namespace hostsim::cluster {

namespace {

using wmi::CimType;

// Builds the rows of the cluster's WMI classes on request. DefineClasses ties each class to its
// row function; that function takes the data through DataOf and fills new instances made by the
// request's namespace. Nodes, resources and groups are narrowed by AskedName and Wanted, while the
// association joins resources to nodes by object paths. Without a host or a cluster there are no
// rows. Nothing is kept between calls.
const ClusterData* DataOf(const InstanceRequest& r, ClusterData& holder) {
    if (!r.Host) return nullptr;
    auto cluster = ClusterOf(*r.Host);
    if (!cluster) return nullptr;
    // The data goes into the caller's holder, so the returned pointer does not depend on the local
    // cluster handle. It is valid only as long as holder is.
    holder = cluster->Data();
    return &holder;
}

// The name a Get by path or the WHERE asks for; null when any is wanted.
const QString* AskedName(const InstanceRequest& r, QString& holder) {
    // A key from the path wins over the WHERE. An empty key name is a path that gives just the
    // value, and with Name as the only key it means the same.
    for (const auto& [name, value] : r.Keys)
        if (name.isEmpty() || name.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) {
            holder = value;
            return &holder;
        }
    return r.RequiredText(QStringLiteral("Name"));
}

// A null asked lets every name through; otherwise case is ignored.
bool Wanted(const QString* asked, const QString& name) {
    return !asked || asked->compare(name, Qt::CaseInsensitive) == 0;
}

QString PathOf(const Computer& host, const char* cls, const QString& name) {
    // The four-argument arg fills all places in one pass, so a "%1" inside a resource name is not
    // replaced.
    return QStringLiteral("\\\\%1\\%2:%3.Name=%4")
        .arg(host.PathName(), QLatin1String(NamespaceName), QLatin1String(cls), wmi::QuotePathValue(name));
}

// Builds the embedded object from the JSON members, taking each type from the JSON value, as no
// class definition lists these properties here.
std::shared_ptr<const wmi::ObjectData> PrivateProperties(const QJsonObject& props) {
    auto o = std::make_shared<wmi::ObjectData>();
    o->ClassName = QStringLiteral("MSCluster_Property");
    for (auto it = props.begin(); it != props.end(); ++it) {
        wmi::PropertyData p;
        p.Name = it.key();
        p.Origin = o->ClassName;
        const QJsonValue v = it.value();
        if (v.isBool()) {
            p.Type = CimType::Boolean;
            p.Value = v.toBool();
        } else if (v.isDouble()) {
            p.Type = CimType::UInt32;
            // JSON has a single number kind, so the cast drops any fraction: 2.7 becomes 2.
            p.Value = static_cast<qint64>(v.toDouble());
        } else {
            p.Type = CimType::String;
            // Anything but a string gives an empty text here, such as null, an array or an object.
            p.Value = v.toString();
        }
        o->Properties.push_back(std::move(p));
    }
    return o;
}

std::vector<wmi::ObjectData> NodeRows(const InstanceRequest& r) {
    std::vector<wmi::ObjectData> out;
    ClusterData holder;
    const ClusterData* d = DataOf(r, holder);
    if (!d) return out;
    QString askedHolder;
    const QString* asked = AskedName(r, askedHolder);
    auto world = r.Host->GetWorld();
    // Goes by index because the Id is the node's position from 1. Skipped nodes still count, so
    // asking for the second node alone gives Id "2".
    for (int i = 0; i < d->Nodes.size(); ++i) {
        const QString& node = d->Nodes[i];
        if (!Wanted(asked, node)) continue;
        auto computer = world ? world->ComputerNamed(node) : nullptr;
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        SetValue(o, "Name", node);
        SetValue(o, "Id", QString::number(i + 1));
        // A node counts as down when there is no world, no computer of that name, or one that is
        // not reachable.
        SetValue(o, "State", computer && computer->Reachable() ? 0 : 1);  // 0 up, 1 down
        out.push_back(std::move(o));
    }
    return out;
}

std::vector<wmi::ObjectData> ResourceRows(const InstanceRequest& r) {
    std::vector<wmi::ObjectData> out;
    ClusterData holder;
    const ClusterData* d = DataOf(r, holder);
    if (!d) return out;
    QString askedHolder;
    const QString* asked = AskedName(r, askedHolder);
    for (const ClusterResource& res : d->Resources) {
        // Filtering comes before NewInstance, so a Get by name builds only the matching rows.
        if (!Wanted(asked, res.Name)) continue;
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        SetValue(o, "Name", res.Name);
        SetValue(o, "Id", res.Id);
        SetValue(o, "Type", res.Type);
        SetValue(o, "State", res.State);
        SetValue(o, "OwnerGroup", res.OwnerGroup);
        SetValue(o, "OwnerNode", res.OwnerNode);
        SetValue(o, "CoreResource", res.CoreResource);
        // The private properties travel as one embedded object, matching the Object declaration in
        // DefineClasses.
        SetValue(o, "PrivateProperties", wmi::Variant(PrivateProperties(res.PrivateProperties)));
        out.push_back(std::move(o));
    }
    return out;
}

// Follows the same steps as ResourceRows, over the groups.
std::vector<wmi::ObjectData> GroupRows(const InstanceRequest& r) {
    std::vector<wmi::ObjectData> out;
    ClusterData holder;
    const ClusterData* d = DataOf(r, holder);
    if (!d) return out;
    QString askedHolder;
    const QString* asked = AskedName(r, askedHolder);
    for (const ClusterGroup& g : d->Groups) {
        if (!Wanted(asked, g.Name)) continue;
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        SetValue(o, "Name", g.Name);
        SetValue(o, "Id", g.Id);
        SetValue(o, "GroupType", g.GroupType);
        SetValue(o, "State", g.State);
        SetValue(o, "OwnerNode", g.OwnerNode);
        out.push_back(std::move(o));
    }
    return out;
}

// One row per online resource: the node that hosts it and the resource.
std::vector<wmi::ObjectData> ActiveResourceRows(const InstanceRequest& r) {
    // No name is asked for here: the class has no Name, so every online resource is considered.
    std::vector<wmi::ObjectData> out;
    ClusterData holder;
    const ClusterData* d = DataOf(r, holder);
    if (!d) return out;
    for (const ClusterResource& res : d->Resources) {
        if (res.State != clustate::ResourceOnline) continue;
        const QString node = d->NodeNamed(res.OwnerNode);
        // Without a node the GroupComponent path would name nothing, so the resource gets no row.
        if (node.isEmpty()) continue;
        wmi::ObjectData o = r.Space->NewInstance(r.ClassName);
        SetValue(o, "GroupComponent", PathOf(*r.Host, "MSCluster_Node", node));
        SetValue(o, "PartComponent", PathOf(*r.Host, "MSCluster_Resource", res.Name));
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace

// The property names declared here must match those the row functions pass to SetValue. osLevel
// affects only the methods of the group class.
void DefineClasses(Namespace& space, int osLevel) {
    space.DefineClass(ClassDef("MSCluster_Node")
                          .Key("Name")
                          .Property("Id")
                          .Property("State", CimType::UInt32)
                          .Dynamic(NodeRows));

    ClassDef resource("MSCluster_Resource");
    resource.Key("Name")
        .Property("Id")
        .Property("Type")
        .Property("State", CimType::UInt32)
        .Property("OwnerGroup")
        .Property("OwnerNode")
        .Property("CoreResource", CimType::Boolean)
        .Object("PrivateProperties", QStringLiteral("MSCluster_Property"))
        .Dynamic(ResourceRows);
    // Methods have to be added before the definition is moved into the namespace on the next line.
    AddResourceMethods(resource);
    space.DefineClass(std::move(resource));

    ClassDef group("MSCluster_ResourceGroup");
    group.Key("Name")
        .Property("Id")
        .Property("GroupType", CimType::UInt32)
        .Property("State", CimType::UInt32)
        .Property("OwnerNode")
        .Dynamic(GroupRows);
    AddGroupMethods(group, osLevel);
    space.DefineClass(std::move(group));

    // Both references name classes defined above, and ActiveResourceRows fills them with paths
    // that use the Name key of those classes.
    space.DefineClass(ClassDef("MSCluster_NodeToActiveResource")
                          .Reference("GroupComponent", "MSCluster_Node", true)
                          .Reference("PartComponent", "MSCluster_Resource", true)
                          .Association()
                          .Dynamic(ActiveResourceRows));
}

}  // namespace hostsim::cluster
