// The console window.
#include <gtest/gtest.h>
