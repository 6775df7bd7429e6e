// Synthetic keys through XTest.
#include "platform/local/KeyInput.h"

namespace x11 {

bool SendCtrlAltDel() {
    return false;
}

}  // namespace x11
