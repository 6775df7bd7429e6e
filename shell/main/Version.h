// The program's version, set by the build from the project version.
#pragma once

#include <QString>

namespace shell {

// The four numbers of the program's version joined with "." ("0.1.0.0").
QString FileVersion();

}  // namespace shell
