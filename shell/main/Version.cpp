#include "shell/main/Version.h"

#ifndef ORRIN_FILE_VERSION
#error "ORRIN_FILE_VERSION comes from the build"
#endif

namespace shell {

QString FileVersion() {
    return QStringLiteral(ORRIN_FILE_VERSION);
}

}  // namespace shell
