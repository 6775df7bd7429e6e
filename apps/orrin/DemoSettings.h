// The demo's first settings file: on the built-in demo world, when no settings file exists yet,
// the program folder gets one that registers the demo world's other hosts (the older-generation
// host and the unreachable one) for automatic connection, as a user would have registered them.
#pragma once

#include <QStringList>

namespace orrinapp {

// Does nothing when ORRIN_SIM_WORLD names a world, or when the settings file the program would
// use already exists.
void SeedDemoSettings(const QStringList& Arguments);

}  // namespace orrinapp
