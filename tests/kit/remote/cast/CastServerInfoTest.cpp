// The server dictionary the receiver application fetches media with: where the server is, how
// to reach it, what it can do, and a short-lived token only when handing it over is safe.

#include "kit/Foundation/VNKVersion.h"
#include "kit/remote/cast/VNKCastPlayerUtils.h"
#include "platform/foundation/JSON.h"
#include "tests/kit/remote/cast/CastTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

std::string json(const Dictionary& dictionary) { return platform::foundation::JSONStringWithObject(Value(dictionary)); }

TEST_F(CastServerTest, AServerOnLoopbackIsNamedByItsConnectionAndHandsOverTheTokenOfItsOwnRoute) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.script("/",
                 ScriptedAnswer(200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.2.0" transcoderVideo="1"/>)"));
    media.script("/security/token", ScriptedAnswer(200, R"(<MediaContainer size="0" token="transient-abc"/>)"));
    auto server = serverFor(media);
    ASSERT_FALSE(activate(server));
    // The facts of the server's answer are written after the activation.
    ASSERT_TRUE(pumpUntil([&] { return server->version() && server->supportsVideoTranscoding(); }));

    LogCapture log;
    auto source = server->defaultContentSource();
    auto info = offMainThread([&] { return VNKCastPlayerUtils::serverInfoWithContentSource(source); });
    EXPECT_EQ(json(info), R"({"machineIdentifier":"server-1","address":"127.0.0.1","port":)" + std::to_string(media.port()) +
                              R"(,"protocol":"http","isVerifiedHostname":false,"transcoderAudio":false,"transcoderVideo":true,)"
                              R"("version":"1.40.2.0","accessToken":"transient-abc"})");
    ASSERT_EQ(countOf(media, "/security/token"), 1u);
    EXPECT_EQ(log.count("transient-abc"), 0u) << "tokens are never logged";
    EXPECT_EQ(log.count("don't call it in main thread"), 0u);

    // On the main thread the answer could never arrive: the dictionary comes without a token.
    auto onMain = VNKCastPlayerUtils::serverInfoWithContentSource(source);
    EXPECT_EQ(log.count("This method gets the transient token synchronously, don't call it in main thread!!"), 1u);
    EXPECT_FALSE(onMain.contains("accessToken"));
    EXPECT_EQ(onMain.objectForKey("machineIdentifier").stringValue(), "server-1");
    EXPECT_EQ(log.count("Error getting transient token for "), 1u);
}

TEST_F(CastServerTest, TheTokenTravelsOverPlainHttpOnlyWithTheUsersPermission) {
    struct Case {
        const char* name;
        VNKDeviceType type;
        const char* host;
        std::optional<std::string> URI;
        int64_t attributes;
        bool permission;
        const char* expected;
        const char* assertion;  // nullptr: none
    };
    const Case cases[] = {
        {"the cloud service", VNKDeviceType::CloudService, "10.0.0.2", std::nullopt, 0, false,
         R"({"machineIdentifier":"myVorn","address":"accounts.vorn.tv","port":443,"protocol":"https","transcoderAudio":false,)"
         R"("transcoderVideo":false,"accessToken":"transient-token-7"})",
         nullptr},
        {"a verified name", VNKDeviceType::Standard, "10-0-0-2.abc.vorn.direct", "https://10-0-0-2.abc.vorn.direct:32443", 0, false,
         R"({"machineIdentifier":"srv-1","address":"10-0-0-2.abc.vorn.direct","port":32443,"protocol":"https",)"
         R"("isVerifiedHostname":true,"transcoderAudio":false,"transcoderVideo":false,"accessToken":"transient-token-7"})",
         nullptr},
        {"an unverified name with permission", VNKDeviceType::Standard, "10.0.0.2", std::nullopt, 0, true,
         R"({"machineIdentifier":"srv-2","address":"10.0.0.2","port":32443,"protocol":"http","transcoderAudio":false,)"
         R"("transcoderVideo":false,"accessToken":"transient-token-7"})",
         nullptr},
        {"an unverified name without permission", VNKDeviceType::Standard, "10.0.0.2", std::nullopt, 0, false,
         R"({"machineIdentifier":"srv-3","address":"10.0.0.2","port":32443,"protocol":"http","transcoderAudio":false,)"
         R"("transcoderVideo":false})",
         "We don't have permission to downgrade security for this server."},
        {"a server that requires secure connections", VNKDeviceType::Standard, "10.0.0.2", std::nullopt,
         VNKDeviceAttributeRequiresSecureConnections, true,
         R"({"machineIdentifier":"srv-4","address":"10.0.0.2","port":32443,"protocol":"http","transcoderAudio":false,)"
         R"("transcoderVideo":false})",
         "Cannot downgrade security for this server."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Each case its own server: a permission is remembered by the device's identifier.
        auto server = chosenServer(c.type, vornDescriptor(c.host, 32443, true, c.URI), c.attributes, "srv-" + std::to_string(&c - cases));
        if (c.permission) server->setHasPermissionToDowngradeSecurity();
        EXPECT_EQ(server->hasPermissionToDowngradeSecurity(), c.permission);
        auto source = tokenSourceFor(server);
        auto info = offMainThread([&] { return VNKCastPlayerUtils::serverInfoWithContentSource(source); });
        EXPECT_EQ(json(info), c.expected);
        EXPECT_EQ(source->tokenRequests.load(), info.contains("accessToken") ? 1 : 0) << "no token is even asked for";
        if (c.assertion) {
            EXPECT_EQ(log.count(c.assertion), 1u);
        }
        EXPECT_EQ(log.count("transient-token-7"), 0u);
    }
}

}  // namespace
}  // namespace vorn::test
