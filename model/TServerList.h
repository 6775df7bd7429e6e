// The member hosts of one cluster, a name list of the model: it points to hosts that the manager's
// collection owns and never owns them; every entry is weak and checked at each use. Callers hold
// the model lock.
#pragma once

#include "model/ModelTypes.h"
#include "model/TWeakNameList.h"

#include <QString>
#include <memory>

class TServerList : public TWeakNameList<THyperVServerItem> {
public:
    std::weak_ptr<THyperVClusterItem> MyClusterItem;  // not owned

    // Drops entries whose host is gone and hands each remaining host the list's cluster
    // (a host keeps the first cluster it was given); then the number left.
    int Count();
    // Items(Index), Strings(Index) and IndexOf as in every name list.
    std::shared_ptr<THyperVServerItem> ItemByName(const QString& AName);            // ServerNameOrIP
    std::shared_ptr<THyperVServerItem> ItemByClusterSrvName(const QString& AName);  // the listed node name
    void Add(const QString& AServerName, const std::shared_ptr<THyperVServerItem>& AServer);
    void Insert(int Index, const std::shared_ptr<THyperVServerItem>& AServer);
    void Delete(int Index);
};
