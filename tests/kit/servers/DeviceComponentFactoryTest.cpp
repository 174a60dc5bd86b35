/*
 * Checks what the component factory builds from device and connection descriptors, and how the
 * servers built that way run their managers, send requests through their content source, answer
 * tokens and post models. The tests work through the fixture's components_ and, where requests
 * matter, read them back from a FakeMediaServer. The fixture's servers_ list keeps servers alive
 * between steps, so a test that wants a server gone has to clear it as well as drop its own
 * pointer.
 */
#include "kit/Foundation/VNKVersion.h"
#include "kit/network/VNKXMLSerializable.h"
#include "kit/servers/VNKTokenManager.h"
#include "platform/security/Keychain.h"
#include "tests/kit/servers/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace vorn::test;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Goes through the runtime Object base to reach the class name. A null device, or one that is no
// Object, gives "(none)" instead of null, so a mismatch prints readable text.
const char* classOf(const std::shared_ptr<VNKDeviceBase>& device) {
    auto object = std::dynamic_pointer_cast<platform::runtime::Object>(device);
    return object ? object->className() : "(none)";
}

// Parsing turns the escaped ampersand in the title into a plain one, so posting this body shows
// whether it is escaped again when written out.
struct PlaylistBody : VNKXMLSerializable {
    platform::foundation::XMLElement XMLElement() const override {
        return platform::foundation::XMLDocument::documentWithXMLString(R"(<Playlist title="Road &amp; Rain"><Track id="4"/></Playlist>)")
            .rootElement();
    }
};

}  // namespace

// Each row names a device kind, a device type and a connection kind, with the classes to expect. A
// null expectation means that the factory must refuse, by returning null and logging it once.
TEST_F(ServerTest, TheFactoryBuildsEveryDeviceKindWithItsConnectionsAndManagers) {
    struct Case {
        VNKDeviceKind kind;
        VNKDeviceType type;
        VNKConnectionKind connectionKind;
        const char* expectedDevice;  // nullptr: no device
        int64_t expectedOptions;
        const char* expectedConnection;  // nullptr: no connection
    };
    // Expected for the embedded server and for both remote players; the other servers expect 0, no
    // options at all.
    const int64_t insecure = VNKConnectionSelectionOptionAllowInsecure;
    const Case cases[] = {
        {VNKDeviceKind::Server, VNKDeviceType::Standard, VNKConnectionKind::Vorn, "VNKServerDevice", 0, "VNKVornServerConnection"},
        {VNKDeviceKind::Server, VNKDeviceType::CloudSynced, VNKConnectionKind::Vorn, "VNKServerDevice", 0, "VNKVornServerConnection"},
        {VNKDeviceKind::Server, VNKDeviceType::CloudService, VNKConnectionKind::Vorn, "VNKServerDevice", 0, "VNKVornCloudConnection"},
        {VNKDeviceKind::Server, VNKDeviceType::Embedded, VNKConnectionKind::Vorn, "VNKServerDevice", insecure,
         "VNKVornEmbeddedServerConnection"},
        {VNKDeviceKind::Server, VNKDeviceType::Standard, VNKConnectionKind::GoogleCast, "VNKServerDevice", 0, nullptr},
        {VNKDeviceKind::Player, VNKDeviceType::Standard, VNKConnectionKind::Vorn, "VNKRemotePlayerStandIn", insecure,
         "VNKVornPlayerConnectionStandIn"},
        {VNKDeviceKind::Player, VNKDeviceType::Standard, VNKConnectionKind::GoogleCast, "VNKRemotePlayerStandIn", insecure,
         "VNKCastPlayerConnectionStandIn"},
        {VNKDeviceKind::Player, VNKDeviceType::Embedded, VNKConnectionKind::Vorn, nullptr, 0, nullptr},
    };
    // The log keeps growing over all rows, so each refusal is compared with a running total. The
    // Google Cast connection to a server makes refusedConnections 1, and the embedded player in
    // the last row makes refusedDevices 1.
    size_t refusedDevices = 0, refusedConnections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.kind)) + "/" + std::to_string(int(c.type)) + "/" + std::to_string(int(c.connectionKind)));
        auto device = components_->deviceWithDescriptor(std::make_shared<VNKDeviceDescriptor>("d", "Den", c.kind, c.type));
        if (!c.expectedDevice) {
            EXPECT_FALSE(device);
            EXPECT_EQ(log.count("Unable to create device for descriptor"), ++refusedDevices);
            // Without a device there is nothing to attach a connection to, so the rest of the row
            // is skipped.
            continue;
        }
        ASSERT_TRUE(device);
        EXPECT_STREQ(classOf(device), c.expectedDevice);
        EXPECT_EQ(device->connectionManager()->selectionOptions(), c.expectedOptions);

        auto descriptor = VNKConnectionDescriptor::create(c.connectionKind, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                                          VNKConnectionAvailability::Any, "127.0.0.1", 9, std::nullopt, false);
        auto connection = components_->connectionWithDescriptorForDevice(descriptor, device);
        // EXPECT_STREQ takes two null pointers as equal, so this line also covers the row whose
        // connection is refused.
        EXPECT_STREQ(connection ? connection->className() : nullptr, c.expectedConnection);
        if (!c.expectedConnection) {
            EXPECT_EQ(log.count("Unable to create connection for descriptor"), ++refusedConnections);
        }
        if (connection) {
            EXPECT_EQ(connection->device(), device);
        }

        auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
        // Remote players end here; the remaining checks concern what only a server carries.
        if (!server) continue;
        // The three managers share one base type, so one loop can check them. They must exist and
        // know their server from the start but stay inactive, because nothing has put the server
        // to use yet.
        for (auto manager : std::initializer_list<std::shared_ptr<VNKServerActivatableManager>>{
                 server->activityManager(), server->mediaProviderManager(), server->mediaSubscriptionScheduleActivation()}) {
            ASSERT_TRUE(manager);
            EXPECT_EQ(manager->server(), server);
            EXPECT_FALSE(manager->isActive());
        }
        auto source = server->defaultContentSource();
        ASSERT_TRUE(source);
        EXPECT_EQ(source->server(), server);
        EXPECT_NE(server->defaultContentSource(), source) << "a new content source at every call";
    }
    EXPECT_EQ(log.count("Server manager is not set yet"), 1u) << "the cast connection was made before the server manager was set";

    FakeMediaServer media(std::nullopt, "server-1");
    auto vorn = std::dynamic_pointer_cast<VNKVornConnection>(serverFor(media)->connectionManager()->allConnections().at(0));
    // Two calls for the same connection must give separate session managers with separate
    // serializers, so that settings made on one do not show up in the other.
    auto first = components_->HTTPSessionManagerForConnection(vorn);
    auto second = components_->HTTPSessionManagerForConnection(vorn);
    EXPECT_NE(first, second);
    EXPECT_NE(first->requestSerializer(), second->requestSerializer());
}

// Runs the same cycle with live TV switched off and on. The activity manager is expected to work
// both times, the media provider and subscription schedule managers only in the second pass.
TEST_F(ServerTest, ManagersWorkWhileTheServerIsInUseAndItsCapabilitiesAllowThem) {
    for (bool liveTV : {false, true}) {
        // A static switch that applies to all servers, so it is set before this pass builds its
        // own and turned off again after the loop for the tests that follow.
        VNKServerDevice::setLiveTVFeatureEnabled(liveTV);
        FakeMediaServer media(std::nullopt, "server-1");
        auto server = serverFor(media);
        // Written straight into the server's info before it is started. The next line confirms
        // that activities are supported with this version, which the expected state of the
        // activity manager rests on.
        server->info()->setObjectForKeyedSubscript(Value(VNKVersion::versionWithString("1.40.0.0")), "version");
        ASSERT_TRUE(server->supportsActivities());
        server->startActivity();
        // The group switches its managers one after another: wait for all of them.
        EXPECT_TRUE(pumpUntil([&] {
            return server->isActive() && server->activityManager()->isActive() && server->mediaProviderManager()->isActive() == liveTV &&
                   server->mediaSubscriptionScheduleActivation()->isActive() == liveTV;
        })) << liveTV;
        // The wait above only says that some manager is in the wrong state; these two checks name
        // it, since a failed EXPECT_TRUE lets the test go on.
        EXPECT_EQ(server->mediaProviderManager()->isActive(), liveTV);
        EXPECT_EQ(server->mediaSubscriptionScheduleActivation()->isActive(), liveTV);
        EXPECT_FALSE(server->activityWithUUID("u1")) << "no activity is known";
        server->stopActivity();
        // Drops this pass's server while its media server is still running, so the next pass
        // starts with a new one.
        servers_.clear();
    }
    VNKServerDevice::setLiveTVFeatureEnabled(false);
}

// Sends one request that succeeds and one that fails with 404 through the same source, then asks
// once more after the server is gone. In all three cases the caller must get a task and exactly
// one callback.
TEST_F(ServerTest, TheContentSourceAsksItsServerWithoutCaching) {
    FakeMediaServer media(std::nullopt, "server-1");
    media.script("/library/sections", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)"));
    media.script("/missing", ScriptedAnswer(404));
    auto server = serverFor(media);
    auto source = server->defaultContentSource();
    struct Case {
        const char* path;
        bool expectContainer;
        int64_t expectedError;
    };
    for (const Case& c : {Case{"/library/sections", true, 0}, Case{"/missing", false, 404}}) {
        std::atomic<int> calls{0};
        VNKResponseObject container;
        platform::ErrorPtr failure;
        auto task =
            source->containerWithPath(c.path, Dictionary{{"includeMeta", true}, {"type", int64_t(8)}},
                                      [&](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const platform::ErrorPtr& error) {
                                          container = object;
                                          failure = error;
                                          // Counted last: the waiting side reads the container and
                                          // the error as soon as it sees 1, so both have to be
                                          // written by then.
                                          ++calls;
                                      });
        ASSERT_TRUE(task);
        ASSERT_TRUE(pumpUntil([&] { return calls.load() == 1; })) << c.path;
        EXPECT_EQ(container != nullptr, c.expectContainer) << c.path;
        // A missing error counts as 0, and the HTTP status is expected as the error's code, so
        // /missing gives 404.
        EXPECT_EQ(failure ? failure->code() : 0, c.expectedError) << c.path;
        auto request = requestsWithoutPolls(media).back();
        EXPECT_EQ(request.method, "GET");
        // Parameters travel in the query: true is written as 1 and the integer 8 as 8. Searching
        // for each one leaves room for other parameters and for any order.
        EXPECT_NE(request.query.find("includeMeta=1"), std::string::npos) << request.query;
        EXPECT_NE(request.query.find("type=8"), std::string::npos) << request.query;
    }
    std::weak_ptr<VNKServerDevice> weakServer = server;
    // The local pointer and servers_ both own the server, so both must let go. The source is still
    // held here, and the wait below therefore also shows that it does not keep its server alive.
    server.reset();
    servers_.clear();
    // The answers' last hand-overs may still hold the server on its queues for a moment: a request
    // made meanwhile is still the server's own.
    ASSERT_TRUE(pumpUntil([&] { return weakServer.expired(); }));
    // The server is gone: the caller still hears back, once, as from a server without a connection.
    int goneCalls = 0;
    platform::ErrorPtr goneError;
    EXPECT_TRUE(source->containerWithPath("/library/sections", std::nullopt,
                                          [&](const VNKNetworkTaskPtr&, const VNKResponseObject&, const platform::ErrorPtr& error) {
                                              goneError = error;
                                              ++goneCalls;
                                          }));
    ASSERT_TRUE(pumpUntil([&] { return goneCalls == 1; }));
    // Gives a second callback the chance to arrive before the count is checked again.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(goneCalls, 1);
    ASSERT_TRUE(goneError);
    EXPECT_EQ(goneError->domain(), "Vorn");
    EXPECT_EQ(goneError->code(), 999);
}

// The server content source answers the token its factory's token manager keeps for the server:
// the transient one while the server is reached over a transient connection.
TEST_F(ServerTest, TheContentSourcesTokenIsTheServersFromTheTokenManager) {
    FakeMediaServer media(std::nullopt, "server-1");
    EXPECT_FALSE(serverFor(media)->defaultContentSource()->token()) << "no token manager: no token";

    // The in-memory backend keeps the test's tokens out of the system keychain.
    auto tokens = vn::make<VNKTokenManager>("tv.vorn.test", std::make_shared<platform::security::InMemoryKeychainBackend>());
    components_->setTokenManager(tokens);
    struct Case {
        VNKConnectionSource connectionSource;
        const char* expected;
    };
    for (const Case& c : {Case{VNKConnectionSource::Discovered, "stored"}, Case{VNKConnectionSource::Transient, "transient"}}) {
        // Both rows use the same identifier, so the server of the previous row is dropped before
        // the next one is built.
        servers_.clear();
        auto device = components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>("server-1", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard));
        auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
        ASSERT_TRUE(server);
        servers_.push_back(server);
        // Both tokens are stored in each row, so only the source of the connection can decide
        // which one is answered.
        tokens->setTokenForDeviceWithDescriptorTransient("stored", server->deviceDescriptor(), false);
        tokens->setTokenForDeviceWithDescriptorTransient("transient", server->deviceDescriptor(), true);
        server->connectionManager()->addConnectionWithDescriptor(
            vornDescriptor("127.0.0.1", media.port(), false, std::nullopt, c.connectionSource));
        // The token depends on the connection in use, so the server has to be activated before its
        // source is asked.
        ASSERT_FALSE(activate(server));
        auto source = std::dynamic_pointer_cast<VNKServerContentSource>(server->defaultContentSource());
        ASSERT_TRUE(source);
        EXPECT_EQ(source->tokenManager(), tokens);
        EXPECT_EQ(source->token(), std::optional<std::string>(c.expected)) << c.expected;
    }
}

// The path already carries a query of its own, which must be split off: the recorded path is
// /playlists alone, and the model goes into the body.
TEST_F(ServerTest, AModelPostSendsTheModelsXMLAsItsOnlyPayload) {
    FakeMediaServer media(std::nullopt, "server-1");
    auto server = serverFor(media);
    TaskAnswer answer;
    server->POSTModel("/playlists?uri=x", PlaylistBody(), into(answer));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
    auto post = requestsWithoutPolls(media).back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/playlists");
    // Searched for instead of compared whole, because the XML declaration checked on the next line
    // is part of the body too. The ampersand must be escaped again.
    EXPECT_NE(post.body.find(R"(<Playlist title="Road &amp; Rain"><Track id="4"/></Playlist>)"), std::string::npos) << post.body;
    EXPECT_NE(post.body.find("encoding=\"utf-8\""), std::string::npos);
    // The model's attributes must not be repeated as request parameters.
    EXPECT_EQ(post.query.find("title"), std::string::npos);
}
