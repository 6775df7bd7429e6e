// The methods of MSCluster_Resource (BringOnline, TakeOffline, ExecuteResourceControl) and
// MSCluster_ResourceGroup (MoveToNewNode, DestroyGroup), as the provider documents them: they
// return nothing, and a failure is a WMI error carrying the Win32 code. Each call runs to its end
// on the caller's thread, its pending states showing meanwhile, its steps timed from the call's
// start on the scaled clock; a group or resource
// that an operation is working on refuses a second one (5023).
#include "hostsim/cluster/ClusterModule.h"
#include "hostsim/cluster/Detail.h"

#include "hostsim/Computer.h"
#include "hostsim/Repository.h"
#include "hostsim/World.h"
#include "hostsim/virt/Virtualization.h"

#include "platform/ui/Clock.h"
#include "platform/wmi/Error.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace hostsim::cluster {

namespace {

using virt::MachineState;
using wmi::CimType;

constexpr std::int64_t kOnlineMs = 1500;     // a resource coming online or going offline
constexpr std::int64_t kMigrationMs = 3000;  // a live migration, and a quick migration's three steps together
constexpr qint64 kStartLiveMigration = 0x1600004;

// Waits until the scaled clock reaches the tick. It polls in small real steps instead of sleeping
// the difference on the scaled clock: a test that moves a stopped clock on by the exact time never
// leaves the call waiting for time that has already passed.
void WaitUntilTick(std::int64_t tick) {
    while (ui::TickCount() < tick) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool Same(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool IsMachine(const ClusterResource& r) {
    return Same(r.Type, QLatin1String("Virtual Machine"));
}

QString MachineIdOf(const ClusterResource& r) {
    return r.PrivateProperties.value(QLatin1String("VmID")).toString();
}

bool IsPending(int state) {
    return state >= 128 && state <= 130;
}

// A group's state as its resources make it.
void RecomputeGroup(ClusterData& d, const QString& group) {
    ClusterGroup* g = d.FindGroup(group);
    if (!g) return;
    int online = 0, offline = 0, failed = 0, pending = 0, all = 0;
    for (const ClusterResource& r : d.Resources) {
        if (!Same(r.OwnerGroup, g->Name)) continue;
        ++all;
        if (r.State == clustate::ResourceOnline) ++online;
        if (r.State == clustate::ResourceOffline) ++offline;
        if (r.State == clustate::ResourceFailed) ++failed;
        if (IsPending(r.State)) ++pending;
    }
    if (all == 0) return;
    if (pending)
        g->State = clustate::GroupPending;
    else if (online == all)
        g->State = clustate::GroupOnline;
    else if (online)
        g->State = clustate::GroupPartialOnline;
    else if (failed)
        g->State = clustate::GroupFailed;
    else
        g->State = clustate::GroupOffline;
}

// What a call works with: the world, the node's cluster and its claims.
struct Scope {
    std::shared_ptr<World> TheWorld;
    std::shared_ptr<Cluster> TheCluster;
    std::shared_ptr<Claims> Busy;

    std::shared_ptr<Computer> Node(const QString& name) const { return TheWorld->ComputerNamed(name); }
    std::shared_ptr<virt::VirtHost> Model(const QString& node) const {
        auto c = Node(node);
        return c ? virt::HostOf(*c) : nullptr;
    }
    void SetStates(const QStringList& resourceIds, int state) const {
        TheCluster->Update([&](ClusterData& d) {
            for (const QString& id : resourceIds)
                if (ClusterResource* r = d.FindResource(id)) {
                    r->State = state;
                    RecomputeGroup(d, r->OwnerGroup);
                }
        });
    }
    // A machine's state change as the node's model shows it: the transition now, the end later.
    void BeginMachine(const QString& node, const QString& id, MachineState transitional, MachineState target,
                      std::int64_t ms) const {
        if (auto model = Model(node))
            model->Update(id, [&](virt::Machine& m) {
                model->BeginTransition(m, transitional, target, ui::TickCount() + ms);
            });
    }
    void EndMachine(const QString& node, const QString& id, MachineState target) const {
        if (auto model = Model(node)) model->SetState(id, target);
    }
};

Scope ScopeOf(const MethodCall& call) {
    Scope s;
    s.TheWorld = call.Host->GetWorld();
    s.TheCluster = ClusterOf(*call.Host);
    s.Busy = ClaimsOf(*call.Host);
    if (!s.TheWorld || !s.TheCluster || !s.Busy) throw wmi::Error(wmi::codes::Failed);
    return s;
}

// Holds the claim on groups and resources for the length of the call.
class Claim {
public:
    Claim(std::shared_ptr<Claims> busy, QStringList ids) : FBusy(std::move(busy)), FIds(std::move(ids)) {
        if (!FBusy->TryClaim(FIds)) Fail(win32::InvalidState);
    }
    ~Claim() { FBusy->Release(FIds); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

private:
    std::shared_ptr<Claims> FBusy;
    QStringList FIds;
};

QString TargetName(const MethodCall& call) {
    return call.Target ? GetValue(*call.Target, QStringLiteral("Name")).ToString() : QString();
}

ClusterResource TargetResource(const Scope& s, const MethodCall& call) {
    const ClusterData d = s.TheCluster->Data();
    const ClusterResource* r = d.FindResource(TargetName(call));
    if (!r) Fail(win32::ResourceNotFound);
    return *r;
}

ClusterGroup TargetGroup(const Scope& s, const MethodCall& call) {
    const ClusterData d = s.TheCluster->Data();
    const ClusterGroup* g = d.FindGroup(TargetName(call));
    if (!g) Fail(win32::GroupNotFound);
    return *g;
}

// The node an operation moves to, as the cluster lists it: 5042 when it is none, 5050 when down.
QString DestinationNode(const Scope& s, const QString& asked) {
    const QString node = s.TheCluster->Data().NodeNamed(asked.trimmed());
    if (node.isEmpty()) Fail(win32::NodeNotFound);
    auto computer = s.Node(node);
    if (!computer || !computer->Reachable()) Fail(win32::NodeDown);
    return node;
}

void RequireNodeUp(const Scope& s, const QString& node) {
    auto computer = s.Node(node);
    if (!computer || !computer->Reachable()) Fail(win32::NodeDown);
}

// How long a step takes: its usual time, within the caller's TimeOut (seconds) when one is given.
std::int64_t Within(const MethodCall& call, std::int64_t usual) {
    const qint64 timeout =
        call.HasArg(QStringLiteral("TimeOut")) ? call.Arg(QStringLiteral("TimeOut")).ToInt64() : 0;
    return timeout > 0 ? std::min<std::int64_t>(usual, timeout * 1000) : usual;
}

void BringOnline(MethodCall& call) {
    const std::int64_t start = ui::TickCount();
    const Scope s = ScopeOf(call);
    const ClusterResource r = TargetResource(s, call);
    if (r.State == clustate::ResourceOnline) return;
    if (IsPending(r.State)) Fail(win32::InvalidState);
    RequireNodeUp(s, r.OwnerNode);
    Claim claim(s.Busy, {r.Id});
    const std::int64_t ms = Within(call, kOnlineMs);
    const bool machine = IsMachine(r) && !MachineIdOf(r).isEmpty();
    // The machine's transition shows before the resource's pending state, so whoever sees the one
    // sees the other.
    if (machine) {
        auto model = s.Model(r.OwnerNode);
        auto m = model ? model->FindMachine(MachineIdOf(r)) : std::nullopt;
        if (m && m->State != MachineState::Running)
            s.BeginMachine(r.OwnerNode, m->Id,
                           m->State == MachineState::Paused ? MachineState::Resuming : MachineState::Starting,
                           MachineState::Running, ms);
    }
    s.SetStates({r.Id}, clustate::ResourceOnlinePending);
    WaitUntilTick(start + ms);
    if (machine) s.EndMachine(r.OwnerNode, MachineIdOf(r), MachineState::Running);
    s.SetStates({r.Id}, clustate::ResourceOnline);
}

// A machine's resource saves its machine when taken offline: its default offline action.
void TakeOffline(MethodCall& call) {
    const std::int64_t start = ui::TickCount();
    const Scope s = ScopeOf(call);
    const ClusterResource r = TargetResource(s, call);
    if (r.State == clustate::ResourceOffline) return;
    if (IsPending(r.State)) Fail(win32::InvalidState);
    Claim claim(s.Busy, {r.Id});
    const std::int64_t ms = Within(call, kOnlineMs);
    const bool machine = IsMachine(r) && !MachineIdOf(r).isEmpty();
    bool saving = false;
    if (machine) {
        auto model = s.Model(r.OwnerNode);
        auto m = model ? model->FindMachine(MachineIdOf(r)) : std::nullopt;
        saving = m && (m->State == MachineState::Running || m->State == MachineState::Paused);
        if (saving) s.BeginMachine(r.OwnerNode, m->Id, MachineState::Saving, MachineState::Saved, ms);
    }
    s.SetStates({r.Id}, clustate::ResourceOfflinePending);
    WaitUntilTick(start + ms);
    if (saving) s.EndMachine(r.OwnerNode, MachineIdOf(r), MachineState::Saved);
    s.SetStates({r.Id}, clustate::ResourceOffline);
}

QStringList IdsOfGroup(const ClusterData& d, const ClusterGroup& g) {
    QStringList ids{g.Id};
    for (const ClusterResource& r : d.Resources)
        if (Same(r.OwnerGroup, g.Name)) ids << r.Id;
    return ids;
}

// The group and every resource in it are owned by the node from now on.
void SetOwner(const Scope& s, const QString& group, const QString& node) {
    s.TheCluster->Update([&](ClusterData& d) {
        if (ClusterGroup* g = d.FindGroup(group)) g->OwnerNode = node;
        for (ClusterResource& r : d.Resources)
            if (Same(r.OwnerGroup, group)) r.OwnerNode = node;
    });
}

void MoveOrFail(const Scope& s, const QString& from, const QString& to, const QString& machineId) {
    auto source = s.Node(from);
    auto destination = s.Node(to);
    QString reason;
    if (!source || !destination || !MoveMachine(*source, *destination, machineId, reason))
        Fail(win32::InvalidState);
}

// 0x1600004: the live migration of a running machine's resource to the node the input buffer names
// (UTF-16LE, with or without a terminating zero). The machine runs on through it; once it has moved,
// its resource and group belong to the destination.
void ExecuteResourceControl(MethodCall& call) {
    const std::int64_t start = ui::TickCount();
    const Scope s = ScopeOf(call);
    const ClusterResource r = TargetResource(s, call);
    if (call.Arg(QStringLiteral("ControlCode")).ToInt64() != kStartLiveMigration || !IsMachine(r))
        Fail(win32::InvalidFunction);
    const QByteArray input = call.Arg(QStringLiteral("InputBuffer")).ToBytes();
    if (input.size() % 2 != 0) Fail(win32::InvalidParameter);
    QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(input.constData()), input.size() / 2);
    while (name.endsWith(QChar(0))) name.chop(1);
    if (r.State != clustate::ResourceOnline) Fail(win32::InvalidState);
    const QString node = DestinationNode(s, name);
    if (Same(node, r.OwnerNode)) return;
    RequireNodeUp(s, r.OwnerNode);
    const ClusterData d = s.TheCluster->Data();
    const ClusterGroup* g = d.FindGroup(r.OwnerGroup);
    Claim claim(s.Busy, g ? IdsOfGroup(d, *g) : QStringList{r.Id});
    auto model = s.Model(r.OwnerNode);
    auto m = model ? model->FindMachine(MachineIdOf(r)) : std::nullopt;
    if (!m || m->State != MachineState::Running) Fail(win32::InvalidState);
    WaitUntilTick(start + kMigrationMs);
    RequireNodeUp(s, node);  // a destination that went down meanwhile keeps the machine where it was
    MoveOrFail(s, r.OwnerNode, node, m->Id);
    if (g)
        SetOwner(s, g->Name, node);
    else
        s.TheCluster->Update([&](ClusterData& c) {
            if (ClusterResource* x = c.FindResource(r.Id)) x->OwnerNode = node;
        });
}

// A quick migration: the group's online machines are saved, moved and restored on the node, each
// step a third of the time, all of it within TimeOut.
void MoveToNewNode(MethodCall& call) {
    const std::int64_t start = ui::TickCount();
    const Scope s = ScopeOf(call);
    const ClusterGroup g = TargetGroup(s, call);
    const QString node = DestinationNode(s, call.Arg(QStringLiteral("NodeName")).ToString());
    if (Same(node, g.OwnerNode)) return;
    const ClusterData d = s.TheCluster->Data();
    Claim claim(s.Busy, IdsOfGroup(d, g));
    const std::int64_t step = Within(call, kMigrationMs) / 3;

    QStringList online;           // resource ids that come back online on the node
    QStringList machines;         // machine ids to move
    QStringList runningMachines;  // of those, the ones that were running and are saved
    for (const ClusterResource& r : d.Resources) {
        if (!Same(r.OwnerGroup, g.Name)) continue;
        if (r.State == clustate::ResourceOnline) online << r.Id;
        if (!IsMachine(r) || MachineIdOf(r).isEmpty()) continue;
        auto model = s.Model(r.OwnerNode);
        auto m = model ? model->FindMachine(MachineIdOf(r)) : std::nullopt;
        if (!m) continue;
        machines << m->Id;
        if (m->State == MachineState::Running || m->State == MachineState::Paused) {
            runningMachines << m->Id;
            s.BeginMachine(r.OwnerNode, m->Id, MachineState::Saving, MachineState::Saved, step);
        }
    }
    s.SetStates(online, clustate::ResourceOfflinePending);
    WaitUntilTick(start + step);
    for (const QString& id : runningMachines) s.EndMachine(g.OwnerNode, id, MachineState::Saved);
    s.SetStates(online, clustate::ResourceOffline);

    for (const QString& id : machines) MoveOrFail(s, g.OwnerNode, node, id);
    SetOwner(s, g.Name, node);
    WaitUntilTick(start + 2 * step);

    for (const QString& id : runningMachines)
        s.BeginMachine(node, id, MachineState::Starting, MachineState::Running, step);
    s.SetStates(online, clustate::ResourceOnlinePending);
    WaitUntilTick(start + 3 * step);
    for (const QString& id : runningMachines) s.EndMachine(node, id, MachineState::Running);
    s.SetStates(online, clustate::ResourceOnline);
}

// Removes the group and its resources from the cluster; its machines stay on their node as they
// are, no longer clustered. Options, where the node knows it, is accepted whatever it says.
void DestroyGroup(MethodCall& call) {
    const Scope s = ScopeOf(call);
    const ClusterGroup g = TargetGroup(s, call);
    Claim claim(s.Busy, IdsOfGroup(s.TheCluster->Data(), g));
    s.TheCluster->Update([&](ClusterData& d) {
        std::erase_if(d.Resources, [&](const ClusterResource& r) { return Same(r.OwnerGroup, g.Name); });
        std::erase_if(d.Groups, [&](const ClusterGroup& x) { return Same(x.Id, g.Id); });
    });
}

}  // namespace

void AddResourceMethods(ClassDef& resource) {
    resource.Method("BringOnline", {Param("TimeOut", CimType::UInt32)}, {}, BringOnline)
        .Method("TakeOffline", {Param("TimeOut", CimType::UInt32)}, {}, TakeOffline)
        .Method("ExecuteResourceControl",
                {Param("ControlCode", CimType::SInt32), Param("InputBuffer", CimType::UInt8, true)},
                {Param("OutputBuffer", CimType::UInt8, true)}, ExecuteResourceControl);
}

void AddGroupMethods(ClassDef& group, int osLevel) {
    // The Options parameter came with 2012 (6.2).
    std::vector<wmi::PropertyData> destroyIn;
    if (osLevel >= 602) destroyIn.push_back(Param("Options", CimType::UInt32));
    group.Method("MoveToNewNode", {Param("NodeName"), Param("TimeOut", CimType::UInt32)}, {}, MoveToNewNode)
        .Method("DestroyGroup", std::move(destroyIn), {}, DestroyGroup);
}

}  // namespace hostsim::cluster
