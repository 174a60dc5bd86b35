#pragma once
// What the shell asks of the sync controller (the container's "syncController"): start a sync.
// The sync engine's controller adopts it when it lands; until then no sync starts.

class VNSyncing {
public:
    virtual ~VNSyncing() = default;
    virtual void sync() = 0;
};
