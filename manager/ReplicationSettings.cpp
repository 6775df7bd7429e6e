// A machine's replication settings for a caller that waits with a deadline.
#include "manager/TKessavar.h"

std::unique_ptr<TVariables> TKessavar::GetReplicationSettings(const std::shared_ptr<TVirtualMachineItem>&) {
    return nullptr;
}
