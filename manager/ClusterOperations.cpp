// The failover-cluster operations: live and quick migration, online and offline, removal of a
// resource group through the cluster namespace; adding a machine to its cluster through PowerShell.
#include "manager/TKessavar.h"

bool TKessavar::MigrateMachine(const std::shared_ptr<THyperVServerItem>&,
                               const std::shared_ptr<THyperVServerItem>&, const QString&) {
    return false;
}
bool TKessavar::MigrateMachineInt(wmi::Services, const std::shared_ptr<THyperVServerItem>&,
                                  const std::shared_ptr<THyperVServerItem>&, const QString&) {
    return false;
}
bool TKessavar::QuickMigrateMachine(const std::shared_ptr<THyperVServerItem>&,
                                    const std::shared_ptr<THyperVServerItem>&, const QString&) {
    return false;
}
bool TKessavar::QuickMigrateMachineInt(wmi::Services, const std::shared_ptr<THyperVServerItem>&,
                                       const std::shared_ptr<THyperVServerItem>&, const QString&) {
    return false;
}
bool TKessavar::BringOnlineOffline(const std::shared_ptr<THyperVServerItem>&, const QString&, bool, int) {
    return false;
}
bool TKessavar::BringOnlineOfflineInt(wmi::Services, const std::shared_ptr<THyperVServerItem>&,
                                      const QString&, bool, int) {
    return false;
}
bool TKessavar::DelClusterResourceGroup(const std::shared_ptr<THyperVServerItem>&, const QString&) {
    return false;
}
bool TKessavar::DelClusterResourceGroupInt(wmi::Services, const std::shared_ptr<THyperVServerItem>&,
                                           const QString&) {
    return false;
}
bool TKessavar::ClusterVMInt(wmi::Services, const std::shared_ptr<THyperVServerItem>&, const QString&) {
    return false;
}
