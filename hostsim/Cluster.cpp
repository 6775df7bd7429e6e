// One simulated failover cluster's data.
#include "hostsim/Cluster.h"

namespace hostsim {

QString Cluster::Name() const {
    std::scoped_lock lock(FMutex);
    return FData.Name;
}

ClusterData Cluster::Data() const {
    std::scoped_lock lock(FMutex);
    return FData;
}

void Cluster::Update(const std::function<void(ClusterData&)>& change) {
    std::scoped_lock lock(FMutex);
    change(FData);
}

bool Cluster::Answers(const QString& server) const {
    std::scoped_lock lock(FMutex);
    const QString s = server.trimmed();
    if (s.compare(FData.Name, Qt::CaseInsensitive) == 0) return true;
    if (!FData.Domain.isEmpty() &&
        s.compare(FData.Name + QLatin1Char('.') + FData.Domain, Qt::CaseInsensitive) == 0)
        return true;
    for (const auto& a : FData.Aliases)
        if (s.compare(a, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace hostsim
