// A host's event logs and the newest records of the logs the user watches, read from the host's
// root\CIMV2 when asked (no timer, no thread of its own). Made and freed by the host item.
#pragma once

class TqxWMIEventLogList {
public:
};
