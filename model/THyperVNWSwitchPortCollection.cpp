#include "model/THyperVNWSwitchPortCollection.h"
