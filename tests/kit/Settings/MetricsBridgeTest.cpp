/*
 * Checks the two bridges that connect settings with metrics. In the first test a change made
 * through one settings controller has to reach a bridge built on another controller from the same
 * assembly. In the second, setting events pass through a bridge to an engine for as long as
 * something outside the bridge keeps that engine alive.
 */
#include "kit/assembly/VNKMetricsSettingsBridges.h"
#include "tests/kit/Settings/AppSettingsStandIn.h"
#include "tests/kit/Settings/SettingsTestSupport.h"

using platform::foundation::Value;

namespace {

class BridgeEngine : public VNKMetricsEngine {
public:
    std::vector<std::string> names;
    void submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) override { names.push_back(event->eventName()); }
};

class MetricsBridges : public SettingsTest {
protected:
    MetricsBridges() {
        // The default is true, so the later write of false is a real change and not a repeat of
        // the current value.
        writeKitDefaults({{"metrics.enabled", Value(true)}});
        assembly = vn::make<VNKSettingComponentAssembly>(std::make_shared<TestAccountComponents>(manager), provider,
                                                         std::make_shared<TestAppRequirements>());
    }
    std::shared_ptr<VNKSettingComponentAssembly> assembly;
};

TEST_F(MetricsBridges, TheEngineFollowsEveryChangeOfTheSetting) {
    auto engineSide = std::make_shared<VNKMetricsEnabledSettingsBridge>(assembly->settingsControllerWithProtocol(VNKSettings::protocol()));
    auto screenSide = assembly->settingsControllerWithProtocol(VNKSettings::protocol());
    EXPECT_TRUE(engineSide->enabled());
    std::vector<bool> heard;
    engineSide->observeEnabled([&](bool enabled) { heard.push_back(enabled); });
    screenSide->setObjectForSettingWithKeyPath(Value(false), "metrics.enabled");
    EXPECT_FALSE(engineSide->enabled());
    EXPECT_EQ(heard, std::vector<bool>{false});
}

TEST_F(MetricsBridges, SettingEventsLeaveThroughTheProviderWhileItLives) {
    auto engine = std::make_shared<BridgeEngine>();
    std::shared_ptr<VNKMetricsEventProvider> provider = engine;
    VNKSettingsMetricsEventBridge bridge(provider);
    auto properties = VNKMutableSafeDictionary::create();
    properties->setObjectForKey(Value("verboseLogging"), "setting");
    bridge.submitMetricsEventWithNameInteractionProperties("client:setting", true, properties->copy());
    EXPECT_EQ(engine->names, std::vector<std::string>{"client:setting"});
    // Both pointers own the same engine, so both have to be reset before it is destroyed. With
    // only one gone, the second event would still arrive.
    provider.reset();
    engine.reset();
    bridge.submitMetricsEventWithNameInteractionProperties("client:setting", true, properties->copy());  // gone: dropped quietly
}

}  // namespace
