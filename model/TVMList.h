// The machines of one host or one cluster, a name list of the model: it points to machines that
// the manager's collection owns and never owns them; every entry is weak and checked at each use.
// Callers hold the model lock.
#pragma once

#include "model/ModelTypes.h"
#include "model/TWeakNameList.h"

#include <QString>
#include <memory>
#include <vector>

class TVMList : public TWeakNameList<TVirtualMachineItem> {
public:
    std::weak_ptr<THyperVServerItem> MyServerItem;    // the host of a host's list; not owned
    std::weak_ptr<THyperVClusterItem> MyClusterItem;  // the cluster of a cluster's list; not owned

    // Drops entries whose machine is gone, no longer in its manager's collection, or no longer
    // of this list's host or cluster; then the number left.
    int Count();
    // Items(Index), null out of range; Strings(Index), the name it was listed under; IndexOf.
    std::shared_ptr<TVirtualMachineItem> ItemByName(const QString& AName);     // current Name, ignoring case
    std::shared_ptr<TVirtualMachineItem> ItemByStrName(const QString& AName);  // listed name, ignoring case
    // Lists the machine under its current Name; a host's list also makes itself the machine's host.
    void Add(const std::shared_ptr<TVirtualMachineItem>& aVM);
    // A host's list: a new machine of this host made through the manager's collection.
    std::shared_ptr<TVirtualMachineItem> Add(TWMIVersionType AwmiVersion);
    void Insert(int Index, const std::shared_ptr<TVirtualMachineItem>& aVM);
    // Removes the entry; a host's list also clears the machine's host link.
    void Delete(int Index);
    // Removes the entry of that machine when listed (no link of the machine changes).
    void Remove(const TVirtualMachineItem* AItem);

private:
    bool Keeps(const Entry& e) const;
};
