// The manager's tracked jobs. The tracked-job model fills this in; here it holds nothing yet.
// Owned by the manager; callers hold its model lock.
#pragma once

class TJobCollection {
public:
    int Count() const { return 0; }
};
