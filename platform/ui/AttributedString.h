#pragma once
// Text with attributes over ranges of it, the ranges counted in UTF-16 units as the platform's.

#include "platform/base/Value.h"

#include <cstddef>
#include <string>
#include <vector>

namespace platform::ui {

struct AttributedRun {
    size_t location = 0;
    size_t length = 0;
    foundation::Dictionary attributes;
};

struct AttributedString {
    std::string string;
    std::vector<AttributedRun> runs;
};

}  // namespace platform::ui
