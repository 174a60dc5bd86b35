#pragma once
// Shared helpers of the runtime tests: a private data root for the whole program, log
// capture, and temporary folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace runtime_test {

// The data root every in-process test of this program uses (set before any test runs).
const std::string& dataRoot();

// A fresh empty folder below the system temporary directory, removed at destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
};

// Collects what logMessage produces while alive.
struct CapturedLog {
    CapturedLog();
    ~CapturedLog();
    std::vector<std::pair<int, std::string>> lines();
    int count(const std::string& text);

    std::mutex m;
    std::vector<std::pair<int, std::string>> captured;
};

std::string readWholeFile(const std::string& path);

// A resources folder holding a library seed: the generated one when it exists, otherwise one
// built from the base schema below dir.
std::string seededResources(const std::string& dir);

} // namespace runtime_test
