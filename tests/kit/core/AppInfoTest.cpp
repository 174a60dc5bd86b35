/*
 * Checks how the app describes itself to servers, both in the header dictionaries it builds and in
 * the requests a fake server receives. A settings map feeds a reader on the app info, the app info
 * feeds the request sources, and a serializer puts the outcome on each request sent by
 * sendThrough(). Device facts come from process-wide platform objects, so a test changes those
 * first and then creates a new app info to see the effect.
 */
#include "kit/Foundation/VNKAppInfo.h"
#include "kit/core/VNKAppRequestSources.h"
#include "kit/device/VNKHardwareInfo.h"
#include "kit/network/VNKHTTPSessionManager.h"
#include "kit/network/VNKVornConnection.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

#include <map>

using namespace vorn::test;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Connections whose serializers take the app's own identity, token and user sources.
struct AppSourcesConnectionFactory : VNKHTTPSessionManagerProvider, VNKHTTPRequestSerializerProvider {
    // The parameter hides the member of the same name, so the initializer moves the argument into
    // the member.
    explicit AppSourcesConnectionFactory(std::shared_ptr<VNKHTTPRequestSerializerSources> sources) : sources(std::move(sources)) {}
    // Each connection gets its own serializer, but all of them share one set of sources and so
    // report the same identity.
    VNKHTTPRequestSerializerPtr HTTPRequestSerializerForConnection(const std::shared_ptr<VNKVornConnection>& connection) override {
        return std::make_shared<VNKHTTPRequestSerializer>(sources, connection);
    }
    VNKHTTPSessionManagerPtr HTTPSessionManagerForConnection(const std::shared_ptr<VNKVornConnection>& connection) override {
        // The session manager gets a serializer from the method above, so its requests carry the
        // app's headers as well.
        return std::make_shared<VNKHTTPSessionManager>(connection, HTTPRequestSerializerForConnection(connection), nullptr,
                                                       platform::net::URLSessionConfiguration::ephemeralSessionConfiguration());
    }
    std::shared_ptr<VNKHTTPRequestSerializerSources> sources;
};

class AppInfoTest : public testing::Test {
protected:
    // The order matters: the phone profile is applied first, then the cached model is dropped, and
    // only then is the app info made. Otherwise a model cached by an earlier test could end up in
    // the headers.
    void SetUp() override {
        platform::device::DeviceProfile::phone().apply();
        vnk_resetDeviceModelCache();
        info = VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-1", std::string("Vorn"), std::string("8.0"));
        // Looks the key up in the map on every call, so a change to the map counts from the next
        // request without a new app info. A key that is not in the map gives an empty Value, which
        // is distinct from a stored false.
        info->setSettingReader([this](const std::string& keyPath) {
            auto it = settings.find(keyPath);
            return it == settings.end() ? Value() : Value(it->second);
        });
    }

    // Builds a new connection from whatever info points to at the time, sends one request and
    // returns it as the server saw it. A test can therefore swap info and call this again.
    RecordedRequest sendThrough(FakeMediaServer& server) {
        auto factory = std::make_shared<AppSourcesConnectionFactory>(std::make_shared<VNKAppRequestSources>(info, nullptr, nullptr));
        auto connection = VNKVornConnection::create<VNKVornServerConnection>(factory, std::make_shared<TestReachability>(),
                                                                             std::make_shared<TestDevice>("server-1"),
                                                                             vornDescriptor("127.0.0.1", server.port()));
        platform::ErrorPtr error;
        auto request = connection->requestWithMethod("GET", "/library/sections", nullptr, &error);
        EXPECT_TRUE(request.has_value());
        // The server keeps its requests across calls, so the check is for one more than before,
        // and the last entry is the one just sent.
        auto before = server.requests().size();
        auto outcome =
            runTask([&](VNKConnectionCompletion completion) { return connection->dataTaskWithRequest(*request, queue, completion); });
        EXPECT_FALSE(outcome.error);
        auto seen = server.requests();
        EXPECT_EQ(seen.size(), before + 1);
        return seen.back();
    }

    std::shared_ptr<VNKAppInfo> info;
    std::map<std::string, bool> settings;
    platform::dispatch::DispatchQueuePtr queue = platform::dispatch::DispatchQueue::createSerial("app info test");
};

}  // namespace

TEST_F(AppInfoTest, EveryRequestCarriesThePhonesIdentityAndFollowsTheSettingsAtTheNextRequest) {
    FakeMediaServer server;
    auto seen = sendThrough(server);
    // The model is sent without its family name: "9,3" goes in one header and "iPhone" in another.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"X-Vorn-Client-Identifier", "client-1"},
        {"X-Vorn-Platform", "iOS"},
        {"X-Vorn-Client-Platform", "iOS"},
        {"X-Vorn-Platform-Version", "16.1"},
        {"X-Vorn-Device", "iPhone"},
        {"X-Vorn-Device-Vendor", "Apple"},
        {"X-Vorn-Model", "9,3"},
        {"X-Vorn-Product", "Vorn"},
        {"X-Vorn-Version", "8.0"},
        {"X-Vorn-Sync-Version", "2"},
        {"X-Vorn-Device-Screen-Resolution", "750x1334"},
        {"X-Vorn-Device-Screen-Density", "2"},
        {"X-Vorn-Provides", "client,controller,sync-target"},
        {"X-Vorn-Supported-Commands", "abort,changeQuality"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(seen.header(name), value) << name;
    // The device name travels in the query, as servers read it.
    EXPECT_NE(seen.query.find("X-Vorn-Device-Name=Vorn%20Phone"), std::string::npos) << seen.query;

    // The three base roles are always sent. Remote control adds "player,pubsub-player", and
    // sharing then adds "server" at the end.
    settings["localPlayer.allowRemoteControl"] = true;
    EXPECT_EQ(sendThrough(server).header("X-Vorn-Provides"), "client,controller,sync-target,player,pubsub-player");
    settings["localServer.shareSyncedContent"] = true;
    EXPECT_EQ(sendThrough(server).header("X-Vorn-Provides"), "client,controller,sync-target,player,pubsub-player,server");
    settings["localPlayer.allowRemoteControl"] = false;
    settings["localServer.shareSyncedContent"] = false;
    // With the other two settings off again, sharing local assets is enough by itself to add
    // "server", and the player roles are gone.
    settings["localServer.shareLocalAssets"] = true;
    EXPECT_EQ(sendThrough(server).header("X-Vorn-Provides"), "client,controller,sync-target,server");
}

TEST_F(AppInfoTest, DeviceFactsFollowTheProfile) {
    platform::device::DeviceProfile::pad().apply();
    // SetUp has already run with the phone profile, so the cached model must be dropped again
    // before the app info for the pad is made.
    vnk_resetDeviceModelCache();
    auto pad = VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-2", std::string("Vorn"), std::string("8.0"));
    auto headers = pad->HTTPHeaderDictionary();
    EXPECT_EQ(headers.objectForKey("X-Vorn-Device").stringValue(), "iPad");
    EXPECT_EQ(headers.objectForKey("X-Vorn-Model").stringValue(), "7,5");
    EXPECT_EQ(headers.objectForKey("X-Vorn-Device-Screen-Resolution").stringValue(), "1536x2048");

    // A scale that is not whole is truncated; a model outside the three families has no device.
    platform::device::Screen::mainScreen()->setScale(2.6);
    platform::device::Device::currentDevice()->setModel("AppleTV");
    auto other = VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-3", std::string("Vorn"), std::string("8.0"));
    headers = other->HTTPHeaderDictionary();
    EXPECT_EQ(headers.objectForKey("X-Vorn-Device-Screen-Density").stringValue(), "2");
    // The header must be missing altogether, not present with an empty value.
    EXPECT_FALSE(headers.contains("X-Vorn-Device"));
}

TEST_F(AppInfoTest, AdvertisingHeadersFollowTracking) {
    auto ads = platform::device::AdvertisingIdentifierManager::sharedManager();
    // The identifier is the same in both halves of the test and only the tracking flag changes.
    // With tracking off, the count of 1 shows that the identifier is held back although it is set.
    ads->setAdvertising(false, "6D92078A-8246-4BA4-AE5B-76104861E7DC");
    auto off = info->advertisingHTTPHeaderDictionary();
    EXPECT_EQ(off.count(), 1u);
    EXPECT_EQ(off.objectForKey("X-Vorn-Advertising-DoNotTrack").stringValue(), "1");
    ads->setAdvertising(true, "6D92078A-8246-4BA4-AE5B-76104861E7DC");
    auto on = info->advertisingHTTPHeaderDictionary();
    EXPECT_EQ(on.objectForKey("X-Vorn-Advertising-DoNotTrack").stringValue(), "0");
    EXPECT_EQ(on.objectForKey("X-Vorn-Advertising-Identifier").stringValue(), "6D92078A-8246-4BA4-AE5B-76104861E7DC");
}

TEST_F(AppInfoTest, WithoutAProductNameTheAssertionIsLoggedAndNoProductHeaderIsSent) {
    auto bundle = platform::foundation::Bundle::mainBundle();
    ASSERT_TRUE(bundle);
    // The version is given and the product name left out, so the missing name is the only thing to
    // complain about. The main bundle is shared by the whole process.
    bundle->setInfoDictionary(Dictionary{{"CFBundleShortVersionString", "8.0"}});
    // Has to exist before currentAppInfo() is called, or the message would go by uncaught.
    vorn::test::LogCapture log;
    auto current = VNKAppInfo::currentAppInfo();
    EXPECT_EQ(log.count("VNKProductName must be present in Info.plist when using [VNKAppInfo currentAppInfo]."), 1u);
    auto headers = current->HTTPHeaderDictionary();
    EXPECT_FALSE(headers.contains("X-Vorn-Product"));
    EXPECT_EQ(headers.objectForKey("X-Vorn-Version").stringValue(), "8.0");
    // Nor does any request carry one.
    info = current;
    FakeMediaServer server;
    auto seen = sendThrough(server);
    EXPECT_FALSE(seen.hasHeader("X-Vorn-Product"));
    EXPECT_EQ(seen.header("X-Vorn-Version"), "8.0");

    bundle->setInfoDictionary(Dictionary{{"VNKProductName", "Vorn"}, {"CFBundleShortVersionString", "8.1"}});
    EXPECT_EQ(VNKAppInfo::currentAppInfo()->HTTPHeaderDictionary().objectForKey("X-Vorn-Product").stringValue(), "Vorn");
    // The bundle now says 8.1 and has a name, yet the earlier object still reports 8.0 and (null):
    // the values are taken when the app info is made and do not follow the bundle afterwards.
    EXPECT_NE(current->description().find("productName=(null) productVersion=8.0 device=iPhone model=9,3 platform=iOS"), std::string::npos)
        << current->description();
}
