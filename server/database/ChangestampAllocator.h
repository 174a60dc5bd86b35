#pragma once
// Hands out the process-wide, strictly increasing changestamps that rows followed by sync
// carry in changed_at. Seeded at start-up from the largest stamp already stored.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::server {

class ChangestampAllocator {
public:
    static ChangestampAllocator* GetSingleton();

    void initialize();
    void seedFromTable(const std::string& table, int columnCount, const std::vector<std::string>& columns);
    // The next changestamp, or -1 while the counter was never seeded.
    int64_t allocate();

    // Back to unseeded, for tests that seed more than once in one process.
    void resetForTests();

private:
    ChangestampAllocator() = default;

    int64_t counter_ = -1;
    std::mutex mutex_;
};

}  // namespace vorn::server
