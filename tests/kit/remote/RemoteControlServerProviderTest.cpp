// The server a controller names: the account service by its reserved identifiers, else a
// transient server made from what was named, and an end with none when none can be made.

#include "kit/device/VNKDeviceFunctions.h"
#include "kit/remote/VNKRemoteControlRouter.h"
#include "kit/servermanager/VNKTransientServerFactory.h"
#include "tests/support/kitfakes/FakeServer.h"

#include "platform/runtime/Idioms.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

// Makes nothing and records what it was asked for.
struct RefusingTransients : VNKTransientServerProvider {
    // The completion runs before this method returns, which lets the test inspect its local
    // results straight after the call.
    void transientServerWithIdentifierNameHostURIPortSecureTokenCompletionHandler(
        const std::string& identifier, const std::optional<std::string>& name, const std::string& host, const std::string& URI,
        int64_t port, bool secure, const std::optional<std::string>& token, ServerCompletion completion) override {
        asked.push_back(identifier + " " + name.value_or("") + " " + host + " " + URI + " " + std::to_string(port) +
                        (secure ? " secure" : "") + (token ? " token" : ""));
        completion(nullptr);
    }
    std::vector<std::string> asked;
};

TEST(RemoteControlServerProvider, NamesTheAccountServiceOrATransientServerAndEndsWithNoneWhenNoneIsMade) {
    auto cloud = FakeServer::withBaseURL("https://accounts.vorn.test", "cloud");
    auto transients = std::make_shared<RefusingTransients>();
    auto provider = vn::make<VNKRemoteControlServerProvider>(nullptr, cloud, transients);
    const std::string direct = "10-0-0-5.abcdef" + VNKConnectionDomainSuffix;
    struct Case {
        std::string identifier, address, protocol;
        std::optional<std::string> token;
        bool cloud;
        std::string asked;
    };
    // An empty last column means the transient provider must not be asked at all, which holds for
    // both reserved identifiers, with or without a token.
    const Case cases[] = {
        {"node", "x", "https", std::nullopt, true, ""},
        {"myVorn", "x", "https", "t", true, ""},
        {"abc", "192.168.1.9", "http", std::nullopt, false, "abc transient-server-abc 192.168.1.9  32400"},
        {"abc", direct, "https", "t", false, "abc transient-server-abc 10.0.0.5 https://" + direct + ":32400 32400 secure token"},
        {"abc", direct, "http", std::nullopt, false, "abc transient-server-abc " + direct + "  32400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier + " " + c.address + " " + c.protocol);
        // The recorder is shared by all rows, so it is emptied before each one to keep earlier
        // requests out of the comparison.
        transients->asked.clear();
        int calls = 0;
        std::shared_ptr<VNKServer> found;
        provider->serverWithIdentifierAddressPortProtocolTokenCompletionHandler(c.identifier, c.address, 32400, c.protocol, c.token,
                                                                                [&](const std::shared_ptr<VNKServer>& server) {
                                                                                    ++calls;
                                                                                    found = server;
                                                                                });
        // The count catches both a completion that never runs and one that runs twice, which the
        // found pointer alone could not show.
        EXPECT_EQ(calls, 1);
        // Pointer equality requires the very account object that was passed in, not an equal copy.
        // In the transient rows null is right because the fake makes no server.
        EXPECT_EQ(found, c.cloud ? std::static_pointer_cast<VNKServer>(cloud) : nullptr);
        EXPECT_EQ(transients->asked, c.asked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.asked});
    }
}

}  // namespace
}  // namespace vorn::test
