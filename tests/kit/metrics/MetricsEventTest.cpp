#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/metrics/VNKMetricsWireFormat.h"
#include "kit/network/VNKReachabilityManager.h"
#include "platform/base/Clock.h"
#include "platform/foundation/JSON.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

class CountingEngine : public VNKMetricsEngine {
public:
    std::atomic<int> received{0};
    void submitEvent(const std::shared_ptr<VNKMetricsEvent>&) override { ++received; }
};

std::shared_ptr<VNKImmutableSafeDictionary> safe(Dictionary d) {
    return VNKImmutableSafeDictionary::initWithProxiedDictionary(std::move(d));
}

TEST(MetricsEvent, SingleSubmissionEventReachesTheEngineOnceUnderARace) {
    for (bool multiple : {true, false}) {
        auto engine = std::make_shared<CountingEngine>();
        auto event = engine->metricsEventWithNameInteractionProperties("client:view", true, nullptr);
        event->setAllowsMultipleSubmissions(multiple);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([&] { event->submit(); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(engine->received.load(), multiple ? 8 : 1);
        EXPECT_TRUE(event->isSubmitted());
    }
}

TEST(MetricsEvent, PlainDictionaryPropertiesAreLoggedButKept) {
    vorn::test::LogCapture log;
    auto engine = std::make_shared<CountingEngine>();
    auto plain = VNKMutableSafeDictionary::initWithProxiedDictionary(Dictionary{{"page", "home"}});
    auto event = engine->metricsEventWithNameInteractionProperties("client:view", false, plain);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->properties()->objectForKey("page"), Value("home"));
    EXPECT_EQ(log.count("Invalid parameter not satisfying: !properties || [properties isKindOfClass:[VNKImmutableSafeDictionary class]]"),
              1u);
}

TEST(MetricsEvent, FactoryLaysEventPropertiesOverDefaults) {
    auto engine = std::make_shared<CountingEngine>();
    auto factory = engine->metricsEventFactoryWithDefaultProperties(safe({{"firstRun", true}, {"page", "default"}}));
    auto event = factory->metricsEventWithNameInteractionProperties("client:click", true, safe({{"page", "settings"}}));
    EXPECT_EQ(event->metricsEngine(), engine);
    auto plain = event->properties()->unsafeDictionary();
    EXPECT_EQ(plain, (Dictionary{{"firstRun", true}, {"page", "settings"}}));
}

class FakeReachability : public VNKReachabilityManager {
public:
    int64_t link = VNKReachabilityLinkTypeWiFi;
    bool offline = false;
    int64_t linkType() const override { return link; }
    bool isOffline() const override { return offline; }
};

class WireFormat : public ::testing::Test {
protected:
    std::shared_ptr<platform::device::Device> device = std::make_shared<platform::device::Device>();
    std::shared_ptr<platform::device::Screen> screen = std::make_shared<platform::device::Screen>();
    std::shared_ptr<VNKHardwareInfo> hardware =
        VNKHardwareInfo::initWithDeviceScreenWatchConnectivitySessionProvider(device, screen, nullptr);
    platform::dispatch::ScopedClock clock{
        std::make_shared<platform::dispatch::ManualClock>(std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000900)))};
    FakeReachability reachability;

    VNKMetricsWireIdentity identity(int64_t mode) {
        VNKMetricsWireIdentity id;
        id.mode = mode;
        id.anonymousDeviceIdentifier = "anon-1";
        id.clientIdentifier = "client-1";
        id.appInfo = std::make_shared<VNKAppInfo>("Vorn", "7.2", "iOS", "16.1");
        id.hardwareInfo = hardware;
        id.extraContext = safe({{"session", "s1"}, {"campaign", "overridden"}});
        return id;
    }
};

TEST_F(WireFormat, AnonymousAndIdentifiableObjects) {
    device->setIdentifierForVendor("ABCD-VENDOR");
    device->setModel("iPhone");
    device->setBattery(2, 0.457f);
    auto status = VNKMetricsDeviceStatus(*hardware, &reachability, {});
    auto submission = VNKMetricsSubmission("client:view", true, safe({{"page", "home"}, {"pane", Value::null()}}), 42, status,
                                           safe({{"enabled_features", platform::foundation::Array{Value("f1")}}}));

    auto anonymous = VNKMetricsWireObject(submission, identity(VNKMetricsEventModeAnonymous));
    EXPECT_EQ(anonymous.objectForKey("timestamp"), Value(int64_t(1700000000)));
    EXPECT_EQ(anonymous.objectForKey("deviceIdentifier"), Value("anon-1"));
    EXPECT_FALSE(anonymous.contains("userId"));
    auto context = *anonymous.objectForKey("context").dictionary();
    EXPECT_FALSE(context.contains("advertisingId"));
    EXPECT_EQ(context.objectForKey("campaign"), Value("overridden"));  // extra context comes last
    EXPECT_EQ(context.objectForKey("session"), Value("s1"));
    EXPECT_EQ(context.objectForKey("deviceStatus"), Value(Dictionary{{"linkType", "wifi"},
                                                                     {"display", "device"},
                                                                     {"power", "charging"},
                                                                     {"batteryLevel", int64_t(45)},
                                                                     {"orientation", "portrait"}}));
    auto deviceObject = *context.objectForKey("device").dictionary();
    EXPECT_EQ(deviceObject.objectForKey("device"), Value("iPhone"));
    EXPECT_EQ(deviceObject.objectForKey("screenResolution"), Value("750x1334"));
    EXPECT_EQ(deviceObject.objectForKey("version"), Value("7.2"));
    auto json = platform::foundation::JSONStringWithObject(Value(anonymous));
    EXPECT_NE(json.find("\"pane\":null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"experiments\":{\"enabled_features\":[\"f1\"]}"), std::string::npos) << json;

    auto identifiable = VNKMetricsWireObject(submission, identity(VNKMetricsEventModeIdentifiable));
    EXPECT_EQ(identifiable.objectForKey("userId"), Value(int64_t(42)));
    EXPECT_EQ(identifiable.objectForKey("deviceIdentifier"), Value("client-1"));
    EXPECT_EQ(identifiable.objectForKey("context").dictionary()->objectForKey("advertisingId"), Value("ABCD-VENDOR"));
}

TEST_F(WireFormat, NoPropertiesSendAnEmptyObject) {
    VNKMetricsSubmission submission("client:start", false, nullptr, 0, VNKMetricsDeviceStatus(*hardware, nullptr, {}), nullptr);
    auto json = platform::foundation::JSONStringWithObject(Value(VNKMetricsWireObject(submission, identity(VNKMetricsEventModeAnonymous))));
    EXPECT_NE(json.find("\"properties\":{}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"experiments\":{}"), std::string::npos) << json;
}

TEST_F(WireFormat, DeviceStatusTexts) {
    struct Case {
        int64_t link;
        bool offline;
        VNKMetricsDisplayState display;
        int64_t orientation;
        const char *linkText, *displayText, *orientationText;
    } cases[] = {{0, false, {true, true}, 5, "wired", "airplay", "landscape"},
                 {2, false, {true, false}, 2, "cellular", "hdmi", "portrait"},
                 {-1, true, {false, true}, 0, "offline", "device", "landscape"},
                 {-1, false, {}, 6, "unknown", "device", "landscape"}};
    for (const auto& c : cases) {
        reachability.link = c.link;
        reachability.offline = c.offline;
        vnk_setOrientationWithInterfaceOrientation(*device, c.orientation);
        auto status = VNKMetricsDeviceStatus(*hardware, &reachability, c.display);
        EXPECT_EQ(status->objectForKey("linkType"), Value(c.linkText));
        EXPECT_EQ(status->objectForKey("display"), Value(c.displayText));
        EXPECT_EQ(status->objectForKey("orientation"), Value(c.orientationText));
    }
}

TEST_F(WireFormat, BatteryLevelIsTheWholePercentTheDeviceShows) {
    const struct {
        float level;
        int64_t percent;
    } cases[] = {{0.29f, 29}, {0.01f, 1}, {0.35f, 35}, {0.53f, 53}, {0.999f, 99}, {1.0f, 100}, {0.0f, 0}, {-1.0f, -100}};
    for (const auto& c : cases) {
        device->setBattery(1, c.level);
        EXPECT_EQ(VNKMetricsDeviceStatus(*hardware, nullptr, {})->objectForKey("batteryLevel"), Value(c.percent)) << c.level;
    }
}

TEST_F(WireFormat, UnknownBatteryAndWatch) {
    device->setBattery(0, -1.0f);
    auto session = std::make_shared<platform::device::WatchSession>();
    struct Provider : VNKWatchConnectivitySessionProvider {
        std::shared_ptr<platform::device::WatchSession> s;
        std::shared_ptr<platform::device::WatchSession> watchConnectivitySession() override { return s; }
    };
    auto provider = std::make_shared<Provider>();
    provider->s = session;
    auto info = VNKHardwareInfo::initWithDeviceScreenWatchConnectivitySessionProvider(device, screen, provider);
    EXPECT_FALSE(VNKMetricsDeviceStatus(*info, nullptr, {})->unsafeDictionary().contains("watchConnected"));
    session->completeActivation(true);
    auto status = VNKMetricsDeviceStatus(*info, nullptr, {});
    EXPECT_EQ(status->objectForKey("batteryLevel"), Value(int64_t(-100)));
    EXPECT_EQ(status->objectForKey("power"), Value("unknown"));
    EXPECT_EQ(status->objectForKey("watchConnected"), Value("watchOS"));
}

}  // namespace
