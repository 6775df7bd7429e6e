// A host's external network adapters with their IP configuration.
#include "manager/TKessavar.h"

bool TKessavar::EnumerateNWCards(const std::shared_ptr<THyperVServerItem>&, TNWAdapterList& ResultStr, bool,
                                 bool) {
    ResultStr.clear();
    return false;
}
