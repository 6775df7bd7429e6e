// One simulated failover cluster's data.
#include "hostsim/Cluster.h"

#include <QUuid>

namespace hostsim {

namespace {

bool Same(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Fills empty ids only. Once derived, an id is no longer empty, so a group or resource renamed
// later keeps the id of its first name.
void AssignIds(ClusterData& d) {
    for (ClusterGroup& g : d.Groups)
        if (g.Id.isEmpty()) g.Id = DerivedClusterId(d.Name, QStringLiteral("group"), g.Name);
    for (ClusterResource& r : d.Resources)
        if (r.Id.isEmpty()) r.Id = DerivedClusterId(d.Name, QStringLiteral("resource"), r.Name);
}

// Searches all names before any id, so a name wins over an equal id that stands earlier in the
// list. The pointer is good until the vector next grows or shrinks.
template <class T>
T* FindIn(std::vector<T>& items, const QString& nameOrId) {
    for (T& item : items)
        if (Same(item.Name, nameOrId)) return &item;
    for (T& item : items)
        if (Same(item.Id, nameOrId)) return &item;
    return nullptr;
}

}  // namespace

QString DerivedClusterId(const QString& cluster, const QString& kind, const QString& name) {
    // A fixed namespace GUID of our own, so that the ids differ from other derived GUIDs.
    static const QUuid space(QStringLiteral("{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b}"));
    // Group VM1 of cluster CL1 hashes the text cl1/group/vm1; the kind keeps a resource of the
    // same name from getting the same id.
    return QUuid::createUuidV5(
               space, cluster.toLower() + QLatin1Char('/') + kind + QLatin1Char('/') + name.toLower())
        .toString(QUuid::WithoutBraces)
        .toLower();
}

ClusterGroup* ClusterData::FindGroup(const QString& nameOrId) {
    return FindIn(Groups, nameOrId);
}

ClusterResource* ClusterData::FindResource(const QString& nameOrId) {
    return FindIn(Resources, nameOrId);
}

const ClusterGroup* ClusterData::FindGroup(const QString& nameOrId) const {
    // The cast is sound because the search itself changes nothing.
    return const_cast<ClusterData*>(this)->FindGroup(nameOrId);
}

const ClusterResource* ClusterData::FindResource(const QString& nameOrId) const {
    return const_cast<ClusterData*>(this)->FindResource(nameOrId);
}

QString ClusterData::NodeNamed(const QString& name) const {
    for (const QString& n : Nodes)
        if (Same(n, name)) return n;
    return {};
}

Cluster::Cluster(ClusterData data) : FData(std::move(data)) {
    AssignIds(FData);
}

QString Cluster::Name() const {
    std::scoped_lock lock(FMutex);
    return FData.Name;
}

ClusterData Cluster::Data() const {
    std::scoped_lock lock(FMutex);
    return FData;
}

void Cluster::Update(const std::function<void(ClusterData&)>& change) {
    {
        std::scoped_lock lock(FMutex);
        change(FData);
        // Under the same lock as the change, so no reader sees an empty id.
        AssignIds(FData);
    }
    std::vector<std::function<void()>> observers;
    {
        // The list is copied so that an observer may itself call Subscribe without a deadlock; the
        // newcomer first runs at the next Update.
        std::scoped_lock lock(FObserversMutex);
        observers = FObservers;
    }
    for (const auto& o : observers) o();
}

void Cluster::Subscribe(std::function<void()> observer) {
    std::scoped_lock lock(FObserversMutex);
    FObservers.push_back(std::move(observer));
}

bool Cluster::Answers(const QString& server) const {
    std::scoped_lock lock(FMutex);
    const QString s = server.trimmed();
    if (Same(s, FData.Name)) return true;
    // The test for a domain keeps "CL1." from matching a cluster that has none.
    if (!FData.Domain.isEmpty() && Same(s, FData.Name + QLatin1Char('.') + FData.Domain)) return true;
    for (const auto& a : FData.Aliases)
        if (Same(s, a)) return true;
    return false;
}

}  // namespace hostsim
