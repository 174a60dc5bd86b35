#pragma once
// Shared helpers of the runtime tests: a private data root for the whole program, log
// capture, and temporary folders.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;

namespace runtime_test {

// The data root every in-process test of this program uses (set before any test runs).
const std::string& dataRoot();

// A fresh empty folder below the system temporary directory, removed at destruction.
struct TempDir : servertest::TempDir {
    TempDir() : servertest::TempDir("vorn-runtime") {}
};

using servertest::CapturedLog;
using servertest::readWholeFile;

// A resources folder holding a library seed: the generated one when it exists, otherwise one
// built from the base schema below dir.
std::string seededResources(const std::string& dir);

} // namespace runtime_test
