#pragma once
// Requests for one thing that overlap (a screen's load and a reload another part asked for) may
// be answered in any order. Numbering them as they start tells an answer older than one already
// taken, which must not take back what the newer one brought.

#include <algorithm>
#include <cstdint>

class VNKAnswerOrder {
public:
    // The number of a request that starts now.
    uint64_t start() { return ++started_; }
    // Whether the answer to that request is older than one already taken.
    bool isOlder(uint64_t request) const { return request < newestTaken_; }
    void take(uint64_t request) { newestTaken_ = std::max(newestTaken_, request); }

private:
    uint64_t started_ = 0;
    uint64_t newestTaken_ = 0;
};
