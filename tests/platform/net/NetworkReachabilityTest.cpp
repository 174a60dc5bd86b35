#include "platform/net/NetworkInterfaces.h"
#include "platform/net/NetworkReachability.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::net::NetworkReachability;

TEST(NetworkReachability, LoopbackHostsAreToldApartWithoutALookup) {
    struct Case {
        const char* host;
        bool loopback;
    } cases[] = {{"localhost", true},  {"LOCALHOST", true},          {"api.localhost", true},
                 {"127.0.0.1", true},  {"127.8.9.10", true},         {"::1", true},
                 {"[::1]", true},      {"accounts.vorn.tv", false},  {"10.0.0.1", false},
                 {"128.0.0.1", false}, {"localhost.vorn.tv", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(NetworkReachability::isLoopbackHost(c.host), c.loopback) << c.host;
}

// Unknown until started; the first evaluation and every change reach the handler on the main
// queue; a loopback host is reachable even with no network at all.
TEST(NetworkReachability, FollowsTheInterfacesAndReportsEachChangeOnTheMainQueue) {
    std::atomic<bool> network{false};
    NetworkReachability remote("accounts.vorn.test", std::chrono::milliseconds(10), [&] { return network.load(); });
    std::vector<int64_t> heard;
    std::atomic<bool> offMain{false};
    remote.setStatusChangeHandler([&](NetworkReachability::Status status) {
        if (!platform::runtime::Runtime::isMainThread()) offMain = true;
        heard.push_back(status);
    });
    EXPECT_EQ(remote.status(), NetworkReachability::Unknown);
    remote.startMonitoring();
    EXPECT_EQ(remote.status(), NetworkReachability::NotReachable) << "known as soon as monitoring starts";
    network = true;
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return heard.size() == 2; }));
    network = false;
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return heard.size() == 3; }));
    remote.stopMonitoring();
    network = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(vorn::test::drainMainQueue());
    EXPECT_EQ(heard, (std::vector<int64_t>{0, 2, 0}));
    EXPECT_FALSE(offMain.load());

    NetworkReachability local("127.0.0.1", std::chrono::milliseconds(10), [] { return false; });
    local.startMonitoring();
    EXPECT_EQ(local.status(), NetworkReachability::ReachableViaWiFi);
}

// Every machine has its loopback interface: it is listed up, as loopback, with its address in
// numeric form, and an interface's IPv6 link-local address is told apart.
TEST(NetworkReachability, TheSystemsInterfacesAreListedWithTheirAddresses) {
    auto interfaces = platform::net::networkInterfaceAddresses();
    ASSERT_TRUE(interfaces);
    bool loopback = false;
    for (const auto& interface : *interfaces) {
        if (interface.family == AF_INET && interface.address == "127.0.0.1") {
            loopback = true;
            EXPECT_TRUE(interface.up) << interface.name;
            EXPECT_TRUE(interface.loopback) << interface.name;
        }
        if (interface.family == AF_INET6) {
            EXPECT_EQ(interface.linkLocal, interface.address.rfind("fe80:", 0) == 0) << interface.address;
        }
        if (interface.family == 0) {
            EXPECT_TRUE(interface.address.empty()) << interface.name;
        }
    }
    EXPECT_TRUE(loopback);
}
