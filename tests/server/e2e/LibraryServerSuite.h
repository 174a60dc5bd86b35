#pragma once
// One real program over the fixture library per test suite: starting it costs about a second,
// so the tests of a suite share it. Each suite names itself, so each gets its own server.
#include <gtest/gtest.h>

#include "tests/server/e2e/E2eSupport.h"
#include "tests/support/LibraryServer.h"

namespace vorn::test {

template <typename Suite>
class LibraryServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new LibraryServer(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, closedPort());
        started_ = server_->waitUntilStarted();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_) << server_->process().log(); }

    static inline LibraryServer* server_ = nullptr;
    static inline bool started_ = false;
};

}  // namespace vorn::test
