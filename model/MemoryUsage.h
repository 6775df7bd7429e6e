// The console's own memory figure, for the debug records.
#pragma once

// The working-set size in bytes of this process, truncated to 32 bits; raises std::runtime_error
// when it cannot be read.
int CurrentMemoryUsage();
