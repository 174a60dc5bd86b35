#pragma once

#include "kit/playback/queues/VNKPlayQueue.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace vorn::test {

// Runs one call of a play queue to its completion on the main run loop; its error.
inline platform::ErrorPtr runPlayQueueCall(const std::function<void(VNKPlayQueueCompletion)>& call) {
    int calls = 0;
    platform::ErrorPtr result;
    call([&](const VNKPlayQueueTaskPtr&, const platform::ErrorPtr& error) {
        result = error;
        ++calls;
    });
    EXPECT_TRUE(pumpUntil([&] { return calls == 1; }));
    return result;
}

}  // namespace vorn::test
