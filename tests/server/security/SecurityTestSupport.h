#pragma once
// Shared helpers of the security tests: a private data root per test and log capture.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace security_test {

// A fresh empty folder below the system temporary directory, removed at destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
};

// Points the data root at a fresh folder and drops the process-wide preference store, so
// each test starts as a new installation.
class FreshInstall : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    TempDir root;
};

// Collects what logMessage produces while alive.
struct CapturedLog {
    CapturedLog();
    ~CapturedLog();
    std::vector<std::pair<int, std::string>> lines();
    int countContaining(const std::string& text);

    std::mutex m;
    std::vector<std::pair<int, std::string>> captured;
};

std::string readWholeFile(const std::string& path);
std::string fromHex(const std::string& hex);

} // namespace security_test
