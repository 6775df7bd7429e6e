// The cluster hive of a node's registry: HKLM\Cluster\Groups\<group id> (Name, GroupType,
// Contains: the ids of the group's resources) and HKLM\Cluster\Resources\<resource id> (Name,
// Type, Parameters with the private properties, VmID for a machine's resource), written again
// from the cluster's data after every change.
#include "hostsim/cluster/Detail.h"

#include "hostsim/Computer.h"

#include <QJsonValue>
#include <QSet>

namespace hostsim::cluster {

namespace {

constexpr quint32 HKLM = reg::HKEY_LOCAL_MACHINE;
// All three paths are relative to HKLM. Groups and Resources must stay below Root, because
// ClearHive removes only the Root tree.
const QString Root = QStringLiteral("Cluster");
const QString Groups = QStringLiteral("Cluster\\Groups");
const QString Resources = QStringLiteral("Cluster\\Resources");

// Works from the leaves up: the child names are collected first, each child's tree is deleted, and
// the key itself goes last, when it has no subkeys left.
void DeleteTree(Registry& registry, const QString& key) {
    QStringList children;
    registry.EnumKey(HKLM, key, children);
    for (const QString& child : children) DeleteTree(registry, key + QLatin1Char('\\') + child);
    registry.DeleteKey(HKLM, key);
}

// Removes the subkeys of parent whose names are not listed.
void Prune(Registry& registry, const QString& parent, const QSet<QString>& keep) {
    // The names in keep must be lower case, as WriteHive builds them. An id added with capitals
    // would never match, and its key would be deleted with everything below it.
    QStringList names;
    registry.EnumKey(HKLM, parent, names);
    for (const QString& name : names)
        if (!keep.contains(name.toLower())) DeleteTree(registry, parent + QLatin1Char('\\') + name);
}

void WriteString(Registry& registry, const QString& key, const QString& name, const QString& value) {
    registry.SetValue(HKLM, key, name, reg::REG_SZ, value);
}

}  // namespace

void WriteHive(Computer& computer, const ClusterData& data) {
    auto lock = computer.Lock();  // one change for the readers
    Registry& registry = computer.GetRegistry();
    registry.CreateKey(HKLM, Groups);
    registry.CreateKey(HKLM, Resources);
    // Root is not created by a call of its own; this relies on it existing once Groups has been
    // created beneath it.
    WriteString(registry, Root, QStringLiteral("ClusterName"), data.Name);

    QSet<QString> groupIds, resourceIds;
    for (const ClusterGroup& g : data.Groups) groupIds.insert(g.Id.toLower());
    for (const ClusterResource& r : data.Resources) resourceIds.insert(r.Id.toLower());
    // Only keys of vanished ids are removed. Those that stay are updated in place below, not
    // deleted and built again.
    Prune(registry, Groups, groupIds);
    Prune(registry, Resources, resourceIds);

    for (const ClusterGroup& g : data.Groups) {
        const QString key = Groups + QLatin1Char('\\') + g.Id;
        registry.CreateKey(HKLM, key);
        WriteString(registry, key, QStringLiteral("Name"), g.Name);
        // The cast through quint32 keeps the number within the unsigned 32-bit range of a
        // REG_DWORD: 111 stays 111, while -1 would become 4294967295.
        registry.SetValue(HKLM, key, QStringLiteral("GroupType"), reg::REG_DWORD,
                          static_cast<qint64>(static_cast<quint32>(g.GroupType)));
        // Membership comes from each resource's OwnerGroup name, compared without case. A group
        // with no resources still gets the value, as an empty list.
        QStringList contains;
        for (const ClusterResource& r : data.Resources)
            if (r.OwnerGroup.compare(g.Name, Qt::CaseInsensitive) == 0) contains << r.Id;
        registry.SetValue(HKLM, key, QStringLiteral("Contains"), reg::REG_MULTI_SZ,
                          wmi::Variant::Strings(contains));
    }
    for (const ClusterResource& r : data.Resources) {
        const QString key = Resources + QLatin1Char('\\') + r.Id;
        const QString parameters = key + QStringLiteral("\\Parameters");
        registry.CreateKey(HKLM, parameters);
        WriteString(registry, key, QStringLiteral("Name"), r.Name);
        WriteString(registry, key, QStringLiteral("Type"), r.Type);
        // Values whose property is gone are deleted before the current ones are written. The names
        // are gathered into a list first, so deleting doesn't disturb the loop.
        std::vector<RegistryValue> present;
        registry.EnumValues(HKLM, parameters, present);
        for (const RegistryValue& v : present)
            if (!r.PrivateProperties.contains(v.Name)) registry.DeleteValue(HKLM, parameters, v.Name);
        for (auto it = r.PrivateProperties.begin(); it != r.PrivateProperties.end(); ++it) {
            const QJsonValue v = it.value();
            // Numbers and booleans become REG_DWORD: true is stored as 1, and a fraction such as
            // 2.9 is cut to 2. Everything else is stored as text, and a null, array or object
            // gives an empty string.
            if (v.isDouble() || v.isBool())
                registry.SetValue(HKLM, parameters, it.key(), reg::REG_DWORD,
                                  static_cast<qint64>(v.isBool() ? v.toBool() : v.toDouble()));
            else
                WriteString(registry, parameters, it.key(), v.toString());
        }
    }
}

// Takes the same lock as WriteHive and holds it through the whole recursive delete, so the tree is
// not seen half removed by code that locks the computer.
void ClearHive(Computer& computer) {
    auto lock = computer.Lock();
    DeleteTree(computer.GetRegistry(), Root);
}

}  // namespace hostsim::cluster
