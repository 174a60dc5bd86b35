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

// The kit looks for the phone's Wi-Fi interface by name; here the host's local-network link plays
// it, so that the device's own server is published to the local network. A process held to
// loopback has no such link unless one is named.
TEST(NetworkReachability, TheLocalNetworkLinkIsListedAgainAsTheWifiInterface) {
    using platform::net::InterfaceAddress;
    auto entry = [](std::string name, bool up, bool loopback, int family, std::string address) {
        InterfaceAddress interface;
        interface.name = std::move(name);
        interface.up = interface.running = up;
        interface.loopback = loopback;
        interface.family = family;
        interface.address = std::move(address);
        return interface;
    };
    const std::vector<InterfaceAddress> host = {
        entry("lo", true, true, AF_INET, "127.0.0.1"),        entry("docker0", false, false, AF_INET, "172.17.0.1"),
        entry("eth0", true, false, AF_INET6, "fe80::1"),      entry("eth0", true, false, AF_INET, "192.0.2.7"),
        entry("wlan1", true, false, AF_INET, "198.51.100.4"),
    };
    struct Case {
        std::vector<InterfaceAddress> interfaces;
        std::string configured;
        bool loopbackOnly;
        std::vector<std::string> wifiAddresses;  // of the entries listed as "en0", in order
        size_t added;
    } cases[] = {
        {host, "", false, {"fe80::1", "192.0.2.7"}, 2},  // the first link up with IPv4, all its entries
        {host, "wlan1", false, {"198.51.100.4"}, 1},
        {host, "wlan1", true, {"198.51.100.4"}, 1},
        {host, "", true, {}, 0},
        {host, "wlan9", false, {}, 0},
        {{host[0], host[1]}, "", false, {}, 0},
        {{host[0], entry("en0", true, false, AF_INET, "203.0.113.9"), host[3]}, "", false, {"203.0.113.9"}, 0},
    };
    for (const auto& c : cases) {
        auto listed = platform::net::withWifiInterface(c.interfaces, c.configured, c.loopbackOnly);
        std::vector<std::string> wifi;
        for (const auto& interface : listed)
            if (interface.name == platform::net::kWifiInterfaceName) wifi.push_back(interface.address);
        EXPECT_EQ(wifi, c.wifiAddresses) << c.configured << " loopbackOnly=" << c.loopbackOnly;
        EXPECT_EQ(listed.size(), c.interfaces.size() + c.added);
    }
}
