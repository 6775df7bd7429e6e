// Export and import of machines: the first generation's management-service methods, the second's
// PowerShell command line and trial import followed by an import script job.
#include "manager/TKessavar.h"

bool TKessavar::ExportMachineInt(const std::shared_ptr<THyperVServerItem>&, const QString&, const QString&) {
    return false;
}

void TKessavar::GetStorageDevices(const std::shared_ptr<THyperVServerItem>&, const QString&,
                                  rtl::TStringList& Results) {
    Results.Clear();
}

std::shared_ptr<TJobItem> TKessavar::ImportMachineInt(const std::shared_ptr<THyperVServerItem>&, bool, bool,
                                                      const QString&, const QString&, const QString&,
                                                      const QString&, const QString&, const QString&) {
    return nullptr;
}
