#include "tests/server/program/ProgramTestSupport.h"

#include "server/program/ServerMain.h"
#include "server/runtime/Paths.h"

#include <gtest/gtest.h>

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
