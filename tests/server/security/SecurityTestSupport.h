#pragma once
// Shared helpers of the security tests: a private data root per test and log capture.
#include <gtest/gtest.h>

#include "tests/support/ServerTestSupport.h"

#include <string>

using namespace vorn::server;

namespace security_test {

using servertest::CapturedLog;
using servertest::readWholeFile;
using servertest::TempDir;

// Points the data root at a fresh folder and drops the process-wide preference store, so
// each test starts as a new installation.
class FreshInstall : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    TempDir root{"vorn-security"};
};

std::string fromHex(const std::string& hex);

} // namespace security_test
