#include "EngineTest.h"
