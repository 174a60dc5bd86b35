#pragma once
// Hostile inputs make the client's code log on purpose; under the fuzzer the log would only slow
// it down. Called first in an entry point, it silences the log once per process.
#include "platform/log/LogFacility.h"

namespace vorn::fuzz {

inline void quietLog() {
    static const bool quiet = [] {
        platform::log::LogFacility::shared().setLevelMask(0);
        return true;
    }();
    (void)quiet;
}

}  // namespace vorn::fuzz
