#include "model/THyperVNWSwitchCollection.h"
