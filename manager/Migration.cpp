// A machine moved with its storage to another host, followed to its end as a tracked job.
#include "manager/TKessavar.h"

std::shared_ptr<TJobItem> TKessavar::MigrateVMInt(const std::shared_ptr<THyperVServerItem>&, TVariables&) {
    return nullptr;
}
