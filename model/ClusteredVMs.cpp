// A cluster's clustered resources: the resource-list route (clusters of wmi2012 and later), the
// registry route (older ones), the state refresh, and the cluster registry's strings.
//
// Each pass reads the cluster into locals (no lock held), then matches, stamps, links and sweeps
// under the model lock in one step, and logs afterwards.
#include "model/THyperVClusterItem.h"

#include "manager/TKessavar.h"
#include "model/ClusterCalls.h"
#include "model/EngineInternal.h"
#include "model/THyperVServerItem.h"
#include "model/TVirtualMachineItem.h"

#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"

#include <optional>
#include <set>
#include <unordered_map>

namespace {

using engine::ModelLockOf;

// Compared with ==, so case counts. ResourceQuery writes the same text out inside its query, and
// the two must stay alike.
const QString kVirtualMachine = QStringLiteral("Virtual Machine");

// The type test is part of the query, so resources of other kinds are not sent at all. The
// properties go into the text as they are and come only from constants in the code.
QString ResourceQuery(const QString& properties) {
    return QStringLiteral("Select ") + properties +
           QStringLiteral(" From MSCluster_Resource WHERE Type = \"Virtual Machine\"");
}

// "True" in any case is true; an empty text or any other word is false.
bool BoolOf(const QString& text) {
    return rtl::SameText(text, QStringLiteral("True"));
}

int IntOf(const QString& text) {
    return static_cast<int>(engine::Int64Of(text));
}

// StdRegProv over one connection: the provider's class and each method's in-parameter class are
// asked once per pass, not once per value.
class TRegistryReader {
public:
    // Connects at once, so a failed connection raises here and not at the first value. FProvider
    // is got through FRegistry, which therefore has to be declared, and so initialised, before it.
    explicit TRegistryReader(const engine::TClusterConnectionData& c)
        : FRegistry(engine::ConnectClusterRegistry(c)), FProvider(FRegistry.Get(kProvider)) {}
    // A result that is no array gives an empty list, so a key without subkeys needs no special
    // case at the caller.
    QStringList SubKeys(const QString& key) {
        const wmi::Object out = Call(QStringLiteral("EnumKey"), key, {});
        const wmi::Variant v = Out(out, QStringLiteral("sNames"));
        return v.IsArray() ? v.ToStringList() : QStringList();
    }
    // An absent value reads like an empty one, as ""; only a failed call raises.
    QString Str(const QString& key, const QString& value) {
        const wmi::Variant v =
            Out(Call(QStringLiteral("GetStringValue"), key, value), QStringLiteral("sValue"));
        return v.IsEmptyOrNull() ? QString() : v.ToString();
    }
    // 0 stands for an absent value as well as for a stored 0.
    int DWord(const QString& key, const QString& value) {
        const wmi::Variant v =
            Out(Call(QStringLiteral("GetDWORDValue"), key, value), QStringLiteral("uValue"));
        return v.IsEmptyOrNull() ? 0 : static_cast<int>(v.ToInt64());
    }
    // Gives the strings of a multi-string value in their stored order, or an empty list when there
    // is none.
    QStringList Multi(const QString& key, const QString& value) {
        const wmi::Variant v =
            Out(Call(QStringLiteral("GetMultiStringValue"), key, value), QStringLiteral("sValue"));
        return v.IsArray() ? v.ToStringList() : QStringList();
    }

private:
    static inline const QString kProvider = QStringLiteral("StdRegProv");
    // Fills a fresh instance of the method's in-parameter class and runs the method. No root key
    // is set, so StdRegProv uses its default, HKEY_LOCAL_MACHINE, and the key paths here are
    // relative to that.
    wmi::Object Call(const QString& method, const QString& key, const QString& value) {
        auto it = FInClasses.find(method);
        // Only the first call of a method fetches its parameter class. Reading 200 names thus
        // costs 200 GetStringValue calls, but one fetch of the class.
        if (it == FInClasses.end())
            it = FInClasses.emplace(method, FProvider.Methods_(method).InParameters()).first;
        wmi::Object in = it->second.SpawnInstance_();
        in.SetValue(QStringLiteral("sSubKeyName"), key);
        // EnumKey has no sValueName parameter, so an empty value name is left out and not set.
        if (!value.isEmpty()) in.SetValue(QStringLiteral("sValueName"), value);
        return FRegistry.ExecMethod(kProvider, method, in);
    }
    // A missing result object or property becomes an empty Variant, which the readers above turn
    // into "", 0 or an empty list.
    static wmi::Variant Out(const wmi::Object& out, const QString& name) {
        if (out.IsNull() || !out.HasProperty(name)) return {};
        return out.Value(name);
    }
    wmi::Services FRegistry;
    wmi::Object FProvider;
    std::map<QString, wmi::Object> FInClasses;
};

// The id goes into the path unchecked; callers in this code test it with IsGuidText first.
QString ResourceKey(const QString& id) {
    return QStringLiteral("Cluster\\Resources\\") + id;
}

// The resource list's rows.
struct TResourceRow {
    QString Id, Name, OwnerGroup, OwnerNode, Type;
    bool CoreResource = false;
    int State = 0;
};
struct TResourcesRead {
    std::vector<TResourceRow> Rows;
    QStringList Unread;  // names of rows that failed after their name: kept as they were
    QStringList RowErrors;
};

// Raises when the connection or the query fails, so the caller then changes nothing in the model.
// A row that fails costs only itself.
TResourcesRead ReadResources(const engine::TClusterConnectionData& c) {
    TResourcesRead r;
    const wmi::Services cluster = engine::ConnectCluster(c, QLatin1String(engine::kMSClusterNamespace));
    const wmi::ObjectSet rows = cluster.ExecQuery(
        ResourceQuery(QStringLiteral("CoreResource,Id,Name,OwnerGroup,OwnerNode,Type, State")),
        QStringLiteral("WQL"), engine::kQueryFlags);
    for (const wmi::Object& row : rows) {
        TResourceRow x;
        // Tells whether a failing row got as far as its name. If so, the name goes to Unread and
        // the sweep spares that resource; without a name there is nothing to match it by.
        bool named = false;
        try {
            x.Name = engine::TextOf(row, QStringLiteral("Name"));
            named = true;
            x.Id = engine::TextOf(row, QStringLiteral("Id"));
            x.OwnerGroup = engine::TextOf(row, QStringLiteral("OwnerGroup"));
            x.OwnerNode = engine::TextOf(row, QStringLiteral("OwnerNode"));
            x.Type = engine::TextOf(row, QStringLiteral("Type"));
            x.CoreResource = BoolOf(engine::TextOf(row, QStringLiteral("CoreResource")));
            x.State = IntOf(engine::TextOf(row, QStringLiteral("State")));
            // Reached only when every property was read, so Rows holds no half-filled entry.
            r.Rows.push_back(x);
        } catch (const std::exception& e) {
            if (named) r.Unread << x.Name;
            r.RowErrors << engine::ErrorMessage(e);
        }
    }
    return r;
}

// The registry's groups with their resources.
struct TRegResource {
    // VmID is filled only for resources of the virtual machine type.
    QString Id, Name, Type, VmID;
};
struct TRegGroup {
    QString Id, Name;
    int GroupType = 0;
    // Tells a group that holds nothing from one whose list could not be read; both have an empty
    // Contains.
    bool ContainsRead = false;
    QStringList Contains;
    std::vector<TRegResource> Resources;
};

// Goes from the groups key to each group's Contains list and from there to the name and type of
// each resource, all over one connection. Only a failure to read Contains is forgiven; any other
// one raises and gives up the whole result, so the model is not changed from half a registry.
std::vector<TRegGroup> ReadRegistryGroups(const engine::TClusterConnectionData& c, QStringList& skipped) {
    TRegistryReader reg(c);
    std::vector<TRegGroup> groups;
    for (const QString& id : reg.SubKeys(QStringLiteral("Cluster\\Groups"))) {
        // The id is about to become part of a key path, so anything but a GUID is set aside and
        // reported through skipped.
        if (!engine::IsGuidText(id)) {
            skipped << id;
            continue;
        }
        TRegGroup g;
        g.Id = id;
        const QString key = QStringLiteral("Cluster\\Groups\\") + id;
        g.Name = reg.Str(key, QStringLiteral("Name"));
        g.GroupType = reg.DWord(key, QStringLiteral("GroupType"));
        try {
            for (const QString& entry : reg.Multi(key, QStringLiteral("Contains")))
                g.Contains << rtl::Trim(entry);
            // Set after the loop, so it is true only when the whole list was taken over.
            g.ContainsRead = true;
        } catch (const std::exception&) {
            // Drops entries taken before the failure; the loop below then finds no resources for
            // this group.
            g.Contains.clear();
        }
        for (const QString& rid : g.Contains) {
            // Entries of Contains are data from a value, not names of existing keys, so they are
            // tested like the group ids before they enter a path.
            if (!engine::IsGuidText(rid)) {
                skipped << rid;
                continue;
            }
            TRegResource res;
            res.Id = rid;
            res.Name = reg.Str(ResourceKey(rid), QStringLiteral("Name"));
            res.Type = reg.Str(ResourceKey(rid), QStringLiteral("Type"));
            if (res.Type == kVirtualMachine)
                res.VmID = reg.Str(ResourceKey(rid) + QStringLiteral("\\Parameters"), QStringLiteral("VmID"));
            g.Resources.push_back(res);
        }
        groups.push_back(std::move(g));
    }
    return groups;
}

// A machine whose resource left the cluster is no longer clustered.
void Unlink(TVirtualMachineItem& vm, const std::shared_ptr<THyperVClusterItem>& cluster) {
    // A machine that has since been tied to another cluster keeps that link.
    if (vm.HyperVCluster() != cluster) return;
    vm.SetHyperVCluster(nullptr);
    vm.ClusterName.clear();
    vm.ClusterOwnerGroup.clear();
    vm.ClusterID.clear();
}

// Removes the resources and groups the pass did not see, unlinking the machines of the resources
// that go unless a resource that stays links them. Under the model lock.
void Sweep(THyperVClusterItem& cluster, const std::set<const TClusteredResourceItem*>& seenResources,
           const std::set<const TClusterGroupItem*>& seenGroups) {
    const std::shared_ptr<THyperVClusterItem> self = cluster.shared_from_this();
    // The machines of all staying resources are collected before anything is deleted. When a
    // resource is renamed from "VM1" to "VM2", for example, the old item goes while the new one
    // links the same machine; without this set the machine would lose its cluster.
    std::set<const TVirtualMachineItem*> kept;
    auto& resources = cluster.ClusteredResources;
    for (int i = 0; i < resources.Count(); ++i)
        if (seenResources.count(resources.Items(i).get()))
            if (auto vm = resources.Items(i)->VM()) kept.insert(vm.get());
    // Backwards, so that a deletion does not move items not yet visited.
    for (int i = resources.Count() - 1; i >= 0; --i) {
        const auto res = resources.Items(i);
        if (seenResources.count(res.get())) continue;
        if (auto vm = res->VM(); vm && !kept.count(vm.get())) Unlink(*vm, self);
        resources.Delete(i);
    }
    for (int i = cluster.ClusterGroups.Count() - 1; i >= 0; --i)
        if (!seenGroups.count(cluster.ClusterGroups.Items(i).get())) cluster.ClusterGroups.Delete(i);
}

// The owner of a resource by its name, ignoring case as the name lookups do.
QString OwnerOf(const std::map<QString, QString>& owners, const QString& name) {
    // The exact name is looked up first, which is quick; only when it is missing are all entries
    // compared without case.
    if (auto it = owners.find(name); it != owners.end()) return it->second;
    for (const auto& [resource, node] : owners)
        if (rtl::SameText(resource, name)) return node;
    return {};
}

// A pass's look-up of a collection's items by name or id, ignoring case as the collection's own
// look-ups do (the first item of a key wins): a pass over hundreds of resources looks each one up
// once or twice, and a walk of the collection per look-up would make the pass quadratic. Items
// the pass adds are entered as it adds them. Under the model lock, for the length of one step.
template <class Item>
class TItemIndex {
public:
    // The key is a pointer to a member, so one class serves look-ups by Name and by Id.
    TItemIndex(const TClusterItemCollection<Item>& items, QString Item::*key) : FKey(key) {
        for (int i = 0; i < items.Count(); ++i) Add(items.Items(i));
    }
    // Finds an item under the key it had when it was entered. Should a pass change that key beyond
    // its case, the index would not follow.
    std::shared_ptr<Item> Find(const QString& key) const {
        const auto it = FItems.find(key.toCaseFolded());
        return it == FItems.end() ? nullptr : it->second;
    }
    // The key must be set on the item before this call. emplace leaves an existing entry alone,
    // which is what makes the first item of a key win.
    void Add(const std::shared_ptr<Item>& item) { FItems.emplace(((*item).*FKey).toCaseFolded(), item); }

private:
    QString Item::*FKey;
    std::unordered_map<QString, std::shared_ptr<Item>> FItems;
};

// A log line kept back while the model lock is held and written after its release.
struct TLogLine {
    QString Title;
    TLogSeverity Severity;
    QString Text;
};

}  // namespace

// Up to three calls go to the cluster: the resource rows, the machine ids still missing, and at
// the end the state refresh. The model is changed between the last two, in one locked step.
// Returns the count of VMList, or 0 when the pass was skipped or failed before that step.
int THyperVClusterItem::GetClusteredVMs() {
    // The choice stands before the entry because both routes use the same busy flag: called with
    // the flag already held, the registry route would wait for this very pass and then skip.
    if (ServerVersion() < wmi2012) return GetClusteredVMsREG();
    const std::shared_ptr<THyperVClusterItem> self = shared_from_this();
    TKessavar* manager = MyBrackwell;
    try {
        engine::TReaderEntry entry(GettingClusteredVMs, manager);
        if (!entry.Entered() || !manager) return 0;
        const QString title = QStringLiteral("Get Clustered VMs 2012");
        const bool debug = manager->DebugMode;
        if (debug)
            manager->Log(title, TLogSeverity::Information,
                         QStringLiteral("Getting ClusteredVMs... (MEM:") + TKessavar::MemText() + u')');
        int count = 0;
        try {
            const engine::TClusterConnectionData c = engine::ClusterConnectionData(*this);
            const TResourcesRead read = engine::ClusterCall(manager, [c] { return ReadResources(c); });

            // A machine's id is read from the registry once per resource; an id that is no GUID
            // never goes into a key path.
            QStringList ids;
            {
                // Held only to find out which ids are missing, and released before the registry is
                // asked, since a slow cluster would otherwise block everyone who needs the model.
                auto lock = ModelLockOf(manager);
                const TItemIndex<TClusteredResourceItem> byName(ClusteredResources,
                                                                &TClusteredResourceItem::Name);
                for (const TResourceRow& row : read.Rows) {
                    const auto res = byName.Find(row.Name);
                    // Only resources that are new or still lack their VMName are asked for.
                    if ((!res || res->VMName.isEmpty()) && engine::IsGuidText(row.Id)) ids << row.Id;
                }
            }
            std::map<QString, QString> vmIds;
            // With nothing missing no registry connection is opened, which is the usual case once
            // all resources are known.
            if (!ids.isEmpty()) {
                try {
                    // The ids are taken over only if all were read. On a failure vmIds stays
                    // empty, the pass goes on without them, and resources still lacking a VMName
                    // are asked for again next time.
                    vmIds = engine::ClusterCall(manager, [c, ids] {
                        std::map<QString, QString> found;
                        TRegistryReader reg(c);
                        for (const QString& id : ids)
                            found[id] = reg.Str(ResourceKey(id) + QStringLiteral("\\Parameters"),
                                                QStringLiteral("VmID"));
                        return found;
                    });
                } catch (const std::exception& e) {
                    manager->Log(QStringLiteral("Get RegString"), TLogSeverity::Error,
                                 engine::ErrorMessage(e));
                }
            }

            {
                auto lock = ModelLockOf(manager);
                std::set<const TClusteredResourceItem*> seen;
                // Built anew and not kept from the first lock, because the collection may have
                // changed while the registry was read.
                TItemIndex<TClusteredResourceItem> byName(ClusteredResources, &TClusteredResourceItem::Name);
                // Marking these as seen is all that happens to them: they keep their old values
                // and the sweep leaves them in place.
                for (const QString& name : read.Unread)
                    if (auto res = byName.Find(name)) seen.insert(res.get());
                for (const TResourceRow& row : read.Rows) {
                    std::shared_ptr<TClusteredResourceItem> res = byName.Find(row.Name);
                    if (!res) {
                        res = ClusteredResources.Add();
                        // Set before the item enters the index, which files it under this name; a
                        // second row of the same name then finds it and adds no other.
                        res->Name = row.Name;
                        byName.Add(res);
                    }
                    res->Id = row.Id;
                    res->OwnerGroup = row.OwnerGroup;
                    res->OwnerNode = row.OwnerNode;
                    seen.insert(res.get());
                    res->CoreResource = row.CoreResource;
                    // For a known resource this takes over a name that changed only in case, since
                    // the look-up ignores case.
                    res->Name = row.Name;
                    res->rType = row.Type;
                    res->State = row.State;
                    // Filled once and then kept; a later pass does not ask for the id again.
                    if (res->VMName.isEmpty())
                        if (auto it = vmIds.find(row.Id); it != vmIds.end()) res->VMName = it->second;
                    // The owner node is looked up among the cluster's members, so
                    // GetClusterMembers must have listed them. When none matches, the resource
                    // keeps the host and machine of an earlier pass.
                    const auto host = ServerList.ItemByClusterSrvName(row.OwnerNode);
                    if (!host) continue;
                    res->SetHost(host);
                    if (res->rType != kVirtualMachine) continue;
                    // VMName holds the VmID from the registry, not a display name, and the host's
                    // machines are looked up by it. After a move from HV1 to HV2, host is HV2 and
                    // the machine comes from HV2's list.
                    const auto vm = res->VMName.isEmpty() ? nullptr : host->VMList.ItemByName(res->VMName);
                    // Also called with null: a resource whose machine is not on its owner's list
                    // loses its old link and does not go on pointing at the former host's machine.
                    res->SetVM(vm);
                    if (!vm) continue;
                    vm->SetHyperVCluster(self);
                    vm->ClusterName = res->Name;
                    vm->ClusterID = res->Id;
                    vm->ClusterOwnerGroup = res->OwnerGroup;
                }
                // Runs after all rows are linked, because it spares machines that a staying
                // resource links. This route fills no groups, so the empty set removes any that
                // are there.
                Sweep(*this, seen, {});
                count = VMList.Count();
            }
            for (const QString& e : read.RowErrors)
                manager->Log(title, TLogSeverity::Error,
                             QStringLiteral("Getting ClusteredVMs (ClusteredResource): ") + e);
            // Uses a busy flag of its own, so calling it while this pass still holds
            // GettingClusteredVMs does not make it wait for itself.
            GetClusteredVMData();
            if (debug)
                manager->Log(
                    title, TLogSeverity::Information,
                    QStringLiteral("Getting ClusteredVMs finished! (MEM:") + TKessavar::MemText() + u')');
        } catch (const std::exception& e) {
            // The manager can still be used here: had it gone during a cluster call on the UI
            // thread, ClusterCall would have raised TManagerGone, which this handler does not
            // catch.
            manager->Log(title, TLogSeverity::Error, QStringLiteral("Error: ") + engine::ErrorMessage(e));
        }
        return count;
    } catch (const engine::TManagerGone&) {
        return 0;
    }
}

// The registry holds groups, resources and machine ids, but this route takes the owner nodes from
// CurrentOwners, as the last member pass left them. The whole registry part is read in one call,
// then matched by id in one locked step. Returns the count of VMList, or 0 when the pass was
// skipped or failed before that.
int THyperVClusterItem::GetClusteredVMsREG() {
    const std::shared_ptr<THyperVClusterItem> self = shared_from_this();
    TKessavar* manager = MyBrackwell;
    try {
        engine::TReaderEntry entry(GettingClusteredVMs, manager);
        if (!entry.Entered() || !manager) return 0;
        const QString title = QStringLiteral("Clustered VMs");
        const bool debug = manager->DebugMode;
        if (debug)
            manager->Log(title, TLogSeverity::Information,
                         QStringLiteral("Getting ClusteredVMs (Reg)... (MEM:") + TKessavar::MemText() + u')');
        int count = 0;
        try {
            const engine::TClusterConnectionData c = engine::ClusterConnectionData(*this);
            // The skipped ids are collected in a list inside the call and returned with the
            // groups, since the call may outlive this frame and must not hold a reference into it.
            const auto [groups, skipped] = engine::ClusterCall(manager, [c] {
                QStringList s;
                auto g = ReadRegistryGroups(c, s);
                return std::make_pair(std::move(g), s);
            });

            // Warnings arise while the lock is held, so they are gathered here and logged after it
            // is released.
            std::vector<TLogLine> lines;
            if (debug)
                for (const QString& id : skipped)
                    lines.push_back(
                        {title, TLogSeverity::Warning, QStringLiteral("Not a cluster id: ") + id});
            {
                auto lock = ModelLockOf(manager);
                std::set<const TClusteredResourceItem*> seenResources;
                std::set<const TClusterGroupItem*> seenGroups;
                QString ownersText;  // the owner list as the warnings show it, made once
                const auto owners = [&] {
                    // Null means not made yet. Once made, the text ends in "..." and is never
                    // null, so a pass with many warnings joins the owner list only once, and one
                    // without warnings not at all.
                    if (ownersText.isNull()) {
                        rtl::TStringList list;
                        for (const auto& [resource, node] : CurrentOwners) list.Add(resource + u'=' + node);
                        ownersText = list.CommaText().left(manager->LogRowSize) + QStringLiteral("...");
                    }
                    return ownersText;
                };
                const auto warn = [&](const QString& text) {
                    if (debug) lines.push_back({title, TLogSeverity::Warning, text});
                };
                // Matched by id and not by name, so a renamed group or resource keeps its item and
                // its links.
                TItemIndex<TClusterGroupItem> groupsById(ClusterGroups, &TClusterGroupItem::Id);
                TItemIndex<TClusteredResourceItem> byId(ClusteredResources, &TClusteredResourceItem::Id);
                for (const TRegGroup& g : groups) {
                    std::shared_ptr<TClusterGroupItem> group = groupsById.Find(g.Id);
                    if (!group) {
                        group = ClusterGroups.Add();
                        group->Id = g.Id;
                        groupsById.Add(group);
                    }
                    // Marked before Contains is looked at, so a group whose list could not be read
                    // is not swept either.
                    seenGroups.insert(group.get());
                    group->Name = g.Name;
                    group->GroupType = g.GroupType;
                    if (!g.ContainsRead) {
                        // What the group held stays: an unread list is no empty group.
                        for (const QString& rid : group->Contains)
                            if (auto res = byId.Find(rid)) seenResources.insert(res.get());
                        continue;
                    }
                    group->Contains = g.Contains;
                    for (const TRegResource& r : g.Resources) {
                        std::shared_ptr<TClusteredResourceItem> res = byId.Find(r.Id);
                        if (!res) {
                            res = ClusteredResources.Add();
                            res->Id = r.Id;
                            byId.Add(res);
                        }
                        seenResources.insert(res.get());
                        res->Name = r.Name;
                        res->OwnerGroup = group->Name;
                        res->rType = r.Type;
                        // With CurrentOwners holding "vm1" on HV1, a resource named "VM1" gets
                        // HV1, as case is ignored when no exact entry exists. A resource without
                        // an entry gets an empty owner and, if it is a machine, no host below.
                        res->OwnerNode = OwnerOf(CurrentOwners, res->Name);
                        if (res->OwnerNode.isEmpty())
                            warn(QStringLiteral("OwnerNode is NULL, Group name:") + res->Name +
                                 QStringLiteral(", Ownerlist:") + owners());
                        // Resources of other types are listed with their group and owner, but get
                        // no host or machine here.
                        if (res->rType != kVirtualMachine) continue;
                        // Taken over on every pass, unlike in the resource-list route, because the
                        // id was read along with the rest anyway.
                        res->VMName = r.VmID;
                        const auto host = res->OwnerNode.isEmpty()
                                              ? nullptr
                                              : ServerList.ItemByClusterSrvName(res->OwnerNode);
                        // Without a host the resource stays listed, with whatever host and machine
                        // an earlier pass gave it.
                        if (!host) {
                            warn(QStringLiteral("Host not found, OwnerNode:") + res->OwnerNode);
                            continue;
                        }
                        res->SetHost(host);
                        const auto vm =
                            res->VMName.isEmpty() ? nullptr : host->VMList.ItemByName(res->VMName);
                        // Called with null as well, so that a machine missing on the present owner
                        // does not leave a link to the former one.
                        res->SetVM(vm);
                        if (!vm) {
                            warn(QStringLiteral("VM not found on host:") + host->ServerNameOrIP +
                                 QStringLiteral(" with status:") + ServerStatusToString(host->Status));
                            continue;
                        }
                        vm->ClusterName = res->Name;
                        vm->ClusterOwnerGroup = group->Name;
                        vm->SetHyperVCluster(self);
                    }
                }
                // Must follow the loop: only then are both sets complete, and a resource or group
                // missing from them is deleted.
                Sweep(*this, seenResources, seenGroups);
                count = VMList.Count();
            }
            for (const TLogLine& l : lines) manager->Log(l.Title, l.Severity, l.Text);
            // The registry rows carry no state, so State and CoreResource come only from this
            // call.
            GetClusteredVMData();
            if (debug)
                manager->Log(title, TLogSeverity::Information,
                             QStringLiteral("Getting ClusteredVMs (Reg) finished (MEM:") +
                                 TKessavar::MemText() + u')');
        } catch (const std::exception& e) {
            manager->Log(title, TLogSeverity::Error,
                         QStringLiteral("Getting ClusteredVMs (Reg): ") + engine::ErrorMessage(e));
        }
        return count;
    } catch (const engine::TManagerGone&) {
        return 0;
    }
}

// Refreshes State and CoreResource of resources already in the model, and neither adds, removes
// nor links any. That takes a single query, so the cluster thread can run it between its full
// polls. When the query fails the error is logged and the old values stay.
void THyperVClusterItem::GetClusteredVMData() {
    // Keeps this item alive to the end of the method, as events served during the call may drop
    // other references to it.
    const std::shared_ptr<THyperVClusterItem> self = shared_from_this();
    TKessavar* manager = MyBrackwell;
    try {
        engine::TReaderEntry entry(GettingClusteredVMData, manager);
        if (!entry.Entered() || !manager) return;
        const QString title = QStringLiteral("Clustered VM Data");
        const bool debug = manager->DebugMode;
        if (debug)
            manager->Log(title, TLogSeverity::Information,
                         QStringLiteral("Getting Clustered VM Data... (MEM:") + TKessavar::MemText() + u')');
        struct TStateRow {
            QString Name;
            int State = 0;
            bool CoreResource = false;
        };
        std::vector<TStateRow> rows;
        QStringList rowErrors;
        try {
            const engine::TClusterConnectionData c = engine::ClusterConnectionData(*this);
            // The rows come back by value together with their errors, so nothing of this frame is
            // used by a call that passed its deadline.
            std::tie(rows, rowErrors) = engine::ClusterCall(manager, [c] {
                std::pair<std::vector<TStateRow>, QStringList> r;
                const wmi::Services cluster =
                    engine::ConnectCluster(c, QLatin1String(engine::kMSClusterNamespace));
                const wmi::ObjectSet set =
                    cluster.ExecQuery(ResourceQuery(QStringLiteral("CoreResource,Name,State")),
                                      QStringLiteral("WQL"), engine::kQueryFlags);
                for (const wmi::Object& row : set) {
                    try {
                        // The three texts are read before the row is stored; if one fails, the row
                        // is left out and its resource keeps its old state.
                        r.first.push_back({engine::TextOf(row, QStringLiteral("Name")),
                                           IntOf(engine::TextOf(row, QStringLiteral("State"))),
                                           BoolOf(engine::TextOf(row, QStringLiteral("CoreResource")))});
                    } catch (const std::exception& e) {
                        r.second << engine::ErrorMessage(e);
                    }
                }
                return r;
            });
        } catch (const std::exception& e) {
            manager->Log(title, TLogSeverity::Error, engine::ErrorMessage(e));
            return;
        }
        {
            auto lock = ModelLockOf(manager);
            const TItemIndex<TClusteredResourceItem> byName(ClusteredResources,
                                                            &TClusteredResourceItem::Name);
            for (const TStateRow& row : rows) {
                const auto res = byName.Find(row.Name);
                // A resource not yet known is left for the next full pass, which also links it to
                // its host and machine.
                if (!res) continue;
                res->State = row.State;
                res->CoreResource = row.CoreResource;
            }
        }
        for (const QString& e : rowErrors)
            manager->Log(title, TLogSeverity::Error,
                         QStringLiteral("Getting Clustered VM Data (ClusteredResource): ") + e);
        if (debug)
            manager->Log(
                title, TLogSeverity::Information,
                QStringLiteral("Getting Clustered VM Data finished. (MEM:") + TKessavar::MemText() + u')');
    } catch (const engine::TManagerGone&) {
    }
}

// Reads one string value over a connection made for this call alone. An absent value, a failure
// and a manager that went all give ""; of these only the failure is logged. The key path is used
// as given, so a caller that builds it from an id has to test the id first.
QString THyperVClusterItem::GetRegStr(const QString& sSubKeyName, const QString& sValueName) {
    TKessavar* manager = MyBrackwell;
    try {
        const engine::TClusterConnectionData c = engine::ClusterConnectionData(*this);
        // The reader is created inside the call, so that connecting, often the slowest part, also
        // falls under the deadline and off the UI thread.
        return engine::ClusterCall(manager, [c, sSubKeyName, sValueName] {
            return TRegistryReader(c).Str(sSubKeyName, sValueName);
        });
    } catch (const std::exception& e) {
        if (manager)
            manager->Log(QStringLiteral("Get RegString"), TLogSeverity::Error, engine::ErrorMessage(e));
    } catch (const engine::TManagerGone&) {
    }
    return {};
}
