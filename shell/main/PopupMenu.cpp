// The popup menu's preparation each time it opens.
#include "shell/main/TorrinMainF.h"

void TorrinMainF::PopupMenu1Popup() {}
