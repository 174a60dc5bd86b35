/*
 * Checks netGuardRefusal, which answers an empty string for an address it lets through and a
 * message for one it refuses. The tests set the guard's variable, build socket addresses from text
 * and look at the answer, so no connection is made.
 */
#include "platform/runtime/NetGuard.h"
#include "tests/support/ScopedEnv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using platform::runtime::netGuardRefusal;

namespace {

// Sets the guard's variable for one test and puts the previous value back.
struct LoopbackOnly : vorn::test::ScopedEnv {
    explicit LoopbackOnly(const char* value) : ScopedEnv("VORN_NET_LOOPBACK_ONLY", value) {}
};

sockaddr_storage addressOf(const std::string& text, unsigned short port) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return storage;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return storage;
}

}  // namespace

TEST(NetGuard, WhileOnOnlyLoopbackAddressesPassAndRefusalsNameTheDestination) {
    LoopbackOnly on("1");
    struct Case {
        const char* address;
        const char* refusedAs;  // nullptr: allowed
    } cases[] = {
        {"127.0.0.1", nullptr},
        {"127.255.0.2", nullptr},
        {"::1", nullptr},
        {"::ffff:127.0.0.5", nullptr},
        {"192.0.2.1", "192.0.2.1:80"},
        {"128.0.0.1", "128.0.0.1:80"},
        {"0.0.0.0", "0.0.0.0:80"},
        {"10.0.0.1", "10.0.0.1:80"},
        {"::ffff:192.0.2.1", "192.0.2.1:80"},
        {"2001:db8::1", "[2001:db8::1]:80"},
        {"::", "[::]:80"},
    };
    for (const Case& c : cases) {
        sockaddr_storage address = addressOf(c.address, 80);
        std::string refusal = netGuardRefusal(reinterpret_cast<sockaddr*>(&address));
        if (!c.refusedAs) {
            EXPECT_EQ(refusal, "") << c.address;
            continue;
        }
        // The colon added at the end closes the port: ":80:" would not match inside ":8080:". A
        // mapped address is expected in its IPv4 form.
        EXPECT_NE(refusal.find(std::string("to ") + c.refusedAs + ":"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("VORN_NET_LOOPBACK_ONLY=1"), std::string::npos) << refusal;
    }
    // With the guard on, a null address is refused, while a Unix socket, which has no network
    // destination, passes.
    EXPECT_NE(netGuardRefusal(nullptr), "");
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(netGuardRefusal(reinterpret_cast<sockaddr*>(&local)), "");
}

TEST(NetGuard, AnyOtherValueLeavesEveryAddressAlone) {
    sockaddr_storage address = addressOf("192.0.2.1", 80);
    // The cast gives the list one element type, which a bare nullptr beside string literals would
    // not. "11" shows that the whole value counts, not its first character.
    for (const char* value : {static_cast<const char*>(nullptr), "0", "", "yes", "11"}) {
        LoopbackOnly setting(value);
        EXPECT_EQ(netGuardRefusal(reinterpret_cast<sockaddr*>(&address)), "") << (value ? value : "(unset)");
    }
}
