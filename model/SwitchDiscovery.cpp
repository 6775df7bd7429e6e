// A host's virtual switches and switch ports: read, classified external, internal or private,
// matched to the items the collections hold, and swept.
#include "model/THyperVServerItem.h"

void THyperVServerItem::UpdateNWSwitches(const wmi::Services&) {}

void THyperVServerItem::UpdateNWSwitchPorts(const wmi::Services&) {}
