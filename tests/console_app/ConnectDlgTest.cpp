// The console program's connection dialog and command line.
#include <gtest/gtest.h>
