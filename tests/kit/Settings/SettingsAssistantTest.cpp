/*
 * Tests participants that get a settings controller by declaring a settings property. The fixture
 * registers a block that builds a settings assistant for a participant from one shared assembly;
 * the tests then read, write and observe through the participant itself. The participant classes
 * differ in what they declare: a protocol of their own, an inherited one, none, or a property that
 * isn't dynamic. Because the controllers share the assembly's store, a value written by one
 * participant can be read by another.
 */
#include "kit/Settings/VNKSettingsAssistant.h"
#include "tests/kit/Settings/AppSettingsStandIn.h"
#include "tests/kit/Settings/SettingsTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

using platform::foundation::Value;

namespace {

class AppParticipant : public platform::runtime::Object, public VNKSettingsParticipant {
public:
    VN_CLASS(AppParticipant, Object)
    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override {
        return VNKSettingsPropertyWithProtocol(VNSettings::protocol());
    }
};

// Inherits its superclass's declaration.
class InheritingParticipant : public AppParticipant {
public:
    VN_CLASS(InheritingParticipant, AppParticipant)
};

class PlaybackParticipant : public AppParticipant {
public:
    VN_CLASS(PlaybackParticipant, AppParticipant)
    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override {
        return VNKSettingsPropertyWithProtocol(VNKPlaybackSettings::protocol());
    }
};

// Overrides no declaration, so no protocol can be chosen for it: settings() comes back null.
class UndeclaredParticipant : public platform::runtime::Object, public VNKSettingsParticipant {
public:
    VN_CLASS(UndeclaredParticipant, Object)
};

class StaticParticipant : public platform::runtime::Object, public VNKSettingsParticipant {
public:
    VN_CLASS(StaticParticipant, Object)
    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override {
        // Written out by hand because the attribute string must lack the D that marks a dynamic
        // property. It has only the type, R for read-only and N for nonatomic.
        return platform::runtime::Property{"settings", "T@\"<VNKMetricsSettings>\",R,N"};
    }
};

// Reports its own setting changes.
class MetricsParticipant : public AppParticipant, public VNKSettingsMetricsEventProvider {
public:
    VN_CLASS(MetricsParticipant, AppParticipant)
    void submitMetricsEventWithNameInteractionProperties(const std::string& name, bool interaction,
                                                         const std::shared_ptr<VNKSafeDictionary>& properties) override {
        // The plain dictionary is taken out of its wrapper so that recorded events compare by
        // content.
        events.push_back({name, interaction, properties->proxiedDictionary()});
    }
    struct Event {
        std::string name;
        bool interaction;
        platform::foundation::Dictionary properties;
        // Lets a test compare the whole list of events at once, order and properties included.
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
};

class SettingsAssistantTest : public SettingsTest {
protected:
    SettingsAssistantTest() {
        writeKitDefaults({{"LogVerbose", Value(false)}});
        // Only logging.verbose gets a metrics name. The last test relies on playback.trailerCount
        // having none.
        requirements->metricsNames = {{"logging.verbose", "verboseLogging"}};
        assembly = vn::make<VNKSettingComponentAssembly>(std::make_shared<TestAccountComponents>(manager), provider, requirements);
        // The block holds the assembly weakly, so registering it doesn't prolong the assembly's
        // life. Once the fixture has let go, lock() gives null.
        std::weak_ptr<VNKSettingComponentAssembly> weak = assembly;
        VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
            VNKFeatureAssistant::assistantClass<VNKSettingsAssistant>(),
            [weak](const VNKParticipantPtr& participant) { return VNKSettingsAssistant::initWithParticipant(participant, weak.lock()); });
    }
    template <class T>
    std::shared_ptr<T> participant() {
        return vn::make<T>();
    }

    // Declared before the other members, so it is in place when the constructor registers its
    // block and is destroyed after the assembly.
    ScopedFeatureAssistantProvider features;
    std::shared_ptr<TestAppRequirements> requirements = std::make_shared<TestAppRequirements>();
    std::shared_ptr<VNKSettingComponentAssembly> assembly;
};

TEST_F(SettingsAssistantTest, TheMostDerivedDeclarationChoosesTheProtocol) {
    struct Case {
        std::shared_ptr<VNKSettingsParticipant> participant;
        VNKProtocol protocol;
    };
    // InheritingParticipant has no override, so the virtual call ends in AppParticipant and gives
    // VNSettings. PlaybackParticipant overrides the same method, and its answer wins over the
    // inherited one.
    for (auto& c :
         {Case{participant<AppParticipant>(), VNSettings::protocol()}, Case{participant<InheritingParticipant>(), VNSettings::protocol()},
          Case{participant<PlaybackParticipant>(), VNKPlaybackSettings::protocol()}}) {
        auto controller = c.participant->settings();
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->protocol(), c.protocol);
        EXPECT_EQ(c.participant->settings(), controller);  // kept for the participant's life
    }
    EXPECT_EQ(log.count("Assertion failure"), 0u);
}

TEST_F(SettingsAssistantTest, BadDeclarationsAreLoggedAndMissingOnesLeaveTheParticipantInert) {
    auto undeclared = participant<UndeclaredParticipant>();
    EXPECT_FALSE(undeclared->settings());
    // Without a controller the write has nowhere to go. It must return normally, and the read
    // after it gives an empty Value.
    undeclared->setObjectForSettingWithKeyPath(Value(true), "logging.verbose");
    EXPECT_EQ(undeclared->objectForSettingWithKeyPath("logging.verbose"), Value());
    // A lower bound, because the three calls above may each log the message.
    EXPECT_GE(log.count("Unable to create settings controller"), 1u);

    auto notDynamic = participant<StaticParticipant>();
    EXPECT_TRUE(notDynamic->settings());  // still served
    // A property that isn't dynamic costs one log line naming the class, but the controller is
    // still made.
    EXPECT_EQ(log.count("Settings property in StaticParticipant is not dynamic."), 1u);
}

TEST_F(SettingsAssistantTest, EachParticipantHasItsOwnControllerAndHearsOthersByOptions) {
    auto first = participant<AppParticipant>();
    auto second = participant<AppParticipant>();
    ASSERT_NE(first->settings(), second->settings());
    std::vector<std::string> heard;
    second->observeSettingWithKeyPath("logging.verbose", 0, [&](const Value&, const Value&) { heard.push_back("default"); });
    // Only changes made through second's own controller would reach this block. The write below
    // goes through first, so "own" must stay out of the list.
    second->observeSettingWithKeyPath("logging.verbose", VNKSettingsObservingOptionOwnChanges,
                                      [&](const Value&, const Value&) { heard.push_back("own"); });
    std::shared_ptr<platform::runtime::Object> poster;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(VNKSettingsControllerDidChangeSettingNotification,
                                                                                        nullptr, [&](const auto& n) { poster = n.object; });
    first->setObjectForSettingWithKeyPath(Value(true), "logging.verbose");
    EXPECT_EQ(heard, (std::vector<std::string>{"default"}));
    // The notification's object is the controller that made the change, which is how listeners
    // tell one participant's change from another's.
    EXPECT_EQ(poster, first->settings());
    EXPECT_TRUE(second->settingsAs<VNSettings>().logging().verbose());
}

TEST_F(SettingsAssistantTest, NamedSettingChangesAreReportedByTheParticipantThatMadeThem) {
    auto reporter = participant<MetricsParticipant>();
    auto bystander = participant<AppParticipant>();
    reporter->settingsAs<VNSettings>().logging().setVerbose(true);
    // An empty Value clears the stored setting. The event then carries an explicit null as its
    // value, not the default false that reads fall back to.
    reporter->setObjectForSettingWithKeyPath(Value(), "logging.verbose");
    reporter->setObjectForSettingWithKeyPath(Value(5), "playback.trailerCount");  // no metrics name
    bystander->setObjectForSettingWithKeyPath(Value(true), "logging.verbose");
    using Event = MetricsParticipant::Event;
    // Four writes give two events: the one without a metrics name is skipped, and the bystander's
    // change isn't credited to the reporter.
    EXPECT_EQ(reporter->events,
              (std::vector<Event>{Event{"client:setting", true, {{"setting", Value("verboseLogging")}, {"value", Value(true)}}},
                                  Event{"client:setting", true, {{"setting", Value("verboseLogging")}, {"value", Value::null()}}}}));
}

}  // namespace
