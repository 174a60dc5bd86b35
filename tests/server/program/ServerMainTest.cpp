#include "tests/server/program/ProgramTestSupport.h"

#include "server/program/ServerMain.h"
#include "server/runtime/Paths.h"

#include "tests/support/LoopbackPort.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

using namespace vorn::server;
using namespace vorn::test;

// A stop ordered while no server runs is kept for the next serverMain.
TEST(ServerMain, StopOrderedBeforeTheRunSkipsItAndStillTearsDown) {
    TempDir dir;
    setResourcesDirectory(vorn::test::seededResources(dir.path));
    CapturedLog log;
    setServerPort("0");
    requestServerStop();
    EXPECT_TRUE(serverMain());
    setResourcesDirectory("");
    EXPECT_EQ(getProductName(), "Vorn Media Server");
    EXPECT_EQ(log.count("Vorn Media Server v0.9.12.9.1-d80948a -    - build: ios-arm64 macosx"), 1);
    EXPECT_EQ(log.count("Started HTTP server successfully."), 1);
    EXPECT_EQ(log.count("Starting HTTP server."), 0);
    EXPECT_EQ(log.count("Running server..."), 0);
    // The later handlers are skipped, and with them the network-services stop.
    EXPECT_EQ(log.count("Creating NetworkServices singleton."), 0);
    EXPECT_EQ(log.count("Database: Shutting down."), 1);
    EXPECT_FALSE(isShuttingDown());
}

// Another program on the port: the start is logged as failed and the server still runs until a
// stop is ordered. (The program and the app check the port before they run it.)
TEST(ServerMain, ATakenPortIsLoggedAndTheServerStillRunsUntilAStop) {
    TempDir dir;
    setResourcesDirectory(vorn::test::seededResources(dir.path));
    CapturedLog log;
    uint16_t taken = 0;
    const int holder = loopbackListener(taken, 4);
    ASSERT_GE(holder, 0);
    setServerPort(std::to_string(taken));
    bool result = false;
    std::thread runner([&result] { result = serverMain(); });
    EXPECT_TRUE(log.waitFor("Waiting for server condition to be signaled.", std::chrono::seconds(20)));
    requestServerStop();
    runner.join();
    setServerPort("0");
    setResourcesDirectory("");
    ::close(holder);
    EXPECT_TRUE(result);
    EXPECT_EQ(log.countContaining("Couldn't start server: bind"), 2);
    EXPECT_EQ(log.count("Started HTTP server failed."), 1);
    EXPECT_EQ(log.count("Server stopped."), 1);
}
