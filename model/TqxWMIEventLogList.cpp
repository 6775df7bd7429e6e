#include "model/TqxWMIEventLogList.h"
