// A host's virtual switches; filled by the switch discovery, empty until then.
// Owned by the host item; callers hold the manager's model lock.
#pragma once

class THyperVNWSwitchCollection {
public:
    int Count() const { return 0; }
};
