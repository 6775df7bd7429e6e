// The console window's start of its machine.
#include "console/TrdpnForm.h"

bool TrdpnForm::StartVMExecute() {
    return false;
}
