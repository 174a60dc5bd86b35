// serverMain inside this test program, as the app runs it: on a thread of its own, reached
// through restartServer and stopped through the stop order.
#include "tests/server/e2e/E2eSupport.h"

#include "server/http/HttpServer.h"
#include "server/program/ServerMain.h"
#include "server/runtime/Paths.h"
#include "server/runtime/ServerEventManager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

using namespace vorn::server;
using namespace vorn::test;
using namespace std::chrono_literals;

namespace {

class StartupWaiter : public IServerEventSink {
public:
    StartupWaiter() { ServerEventManager::GetSingleton()->subscribe("vorn.event.server.startup", this); }
    ~StartupWaiter() override { ServerEventManager::GetSingleton()->unsubscribe("vorn.event.server.startup", this); }
    void onServerStartup() override {
        std::lock_guard<std::mutex> guard(lock_);
        started_ = true;
        condition_.notify_all();
    }
    bool wait(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> guard(lock_);
        return condition_.wait_for(guard, timeout, [this] { return started_; });
    }

private:
    std::mutex lock_;
    std::condition_variable condition_;
    bool started_ = false;
};

}  // namespace

TEST(ServerRestart, ReopensTheListenerOnTheSamePortAndDoesNothingWithoutAServer) {
    // A root of its own, set here: a suite that ran before in this process may have pointed the
    // server at a folder it has removed since.
    TempDir dataRoot{"vorn-restart"};
    setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", dataRoot.path.c_str(), 1);
    setResourcesDirectory(VORN_SERVER_RESOURCES_DIR);
    setServerPort("0");
    restartServer();  // before serverMain: no server, nothing happens

    StartupWaiter startup;
    std::future<bool> result = std::async(std::launch::async, [] { return serverMain(); });
    ASSERT_TRUE(startup.wait(20s));
    ASSERT_NE(HttpServer::instance(), nullptr);
    int port = HttpServer::instance()->boundPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(httpGet(port, "/identity").status, 200);

    restartServer();
    EXPECT_EQ(HttpServer::instance()->boundPort(), port);
    EXPECT_EQ(httpGet(port, "/identity").status, 200);
    EXPECT_EQ(httpGet(port, "/library/sections").status, 200);

    requestServerStop();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(HttpServer::instance(), nullptr);
    restartServer();  // after serverMain: the server is gone, nothing happens
    EXPECT_EQ(httpGet(port, "/identity", 2s).status, 0);
    setResourcesDirectory("");
}
