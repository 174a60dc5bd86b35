#pragma once
// Shared helpers of the program tests: a private data root for the whole program and a seeded
// resources folder.
#include <string>

#include "tests/support/ServerTestSupport.h"

namespace vorn::test {

// A resources folder holding a library seed: the generated one when it exists, otherwise one
// built from the base schema below dir.
std::string seededResources(const std::string& dir);

}  // namespace vorn::test
