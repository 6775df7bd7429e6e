// A host's virtual switch ports; filled by the switch discovery, empty until then.
// Owned by the host item; callers hold the manager's model lock.
#pragma once

class THyperVNWSwitchPortCollection {
public:
    int Count() const { return 0; }
};
