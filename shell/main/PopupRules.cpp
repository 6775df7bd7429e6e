#include "shell/main/PopupRules.h"
