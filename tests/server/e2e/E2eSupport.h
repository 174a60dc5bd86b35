#pragma once
// Helpers of the end-to-end tests: a private data root, loopback HTTP requests and the real
// vorn-media-server program as a child process.
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/LoopbackPort.h"
#include "tests/support/ServerProcessSupport.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {

struct HttpAnswer {
    int status = 0;  // 0 when no answer came
    std::string headers;
    std::string body;
};
// One request on a fresh connection to 127.0.0.1, read to the end within the deadline.
HttpAnswer httpGet(int port, const std::string& target, std::chrono::seconds deadline = std::chrono::seconds(10));

// The first column of every row the query reads from a database file, opened read-only.
std::vector<std::string> readFirstColumn(const std::string& databaseFile, const std::string& sql);

}  // namespace vorn::test
