#include "ShellTest.h"
