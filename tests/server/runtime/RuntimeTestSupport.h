#pragma once
// Shared helpers of the runtime tests: a private data root for the whole program.
#include <string>

#include "tests/support/ServerTestSupport.h"

namespace vorn::test {

// The data root every in-process test of this program uses (set before any test runs).
const std::string& dataRoot();

}  // namespace vorn::test
