/*
 * Checks how metrics events are built from the object that asks for them and how they reach an
 * engine. Setup gives participants an assistant bound to a collecting engine. A builder call
 * merges the caller's properties with those of the participant and its ancestors, checks the
 * required keys and returns an event, which a separate submit sends. Appearing screens and touched
 * controls take the same path but submit without a call from the test. A view event also
 * broadcasts its page while it is being built.
 */
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/metrics/VNKMetricsEventNames.h"
#include "kit/metrics/VNKMetricsUIAdditions.h"
#include "kit/metrics/VNKViewControllerModalDismissal.h"
#include "platform/base/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::ui::Control;
using platform::ui::ControlEventTouchUpInside;

namespace {

class CollectingEngine : public VNKMetricsEngine {
public:
    std::vector<std::pair<std::string, Dictionary>> events;
    void submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) override {
        events.emplace_back(event->eventName(), event->properties() ? event->properties()->unsafeDictionary() : Dictionary{});
    }
};

std::shared_ptr<VNKImmutableSafeDictionary> props(std::initializer_list<std::pair<std::string, Value>> entries) {
    auto d = VNKMutableSafeDictionary::create();
    for (const auto& [k, v] : entries) d->setObjectForKey(v, k);
    return d->copy();
}

// A screen with standing properties that may or may not say whether it reports appearing.
class Screen : public platform::ui::ViewController, public VNKViewControllerMetricsParticipant {
    VN_CLASS(Screen, ViewController)
    std::shared_ptr<VNKImmutableSafeDictionary> standing;
    // Has three states: unset means the screen gives no answer, which is treated as not reporting.
    std::optional<bool> reportsAppearance;
    std::optional<std::shared_ptr<VNKImmutableSafeDictionary>> metricsEventProperties() override { return standing; }
    std::optional<bool> shouldSubmitMetricsEventForViewDidAppear() override { return reportsAppearance; }
};
class DetailScreen : public Screen {
    VN_CLASS(DetailScreen, Screen)
};
// Takes part in metrics but is no view-controller participant.
class PlainMetricsScreen : public platform::ui::ViewController, public VNKMetricsParticipant {
    VN_CLASS(PlainMetricsScreen, ViewController)
};
class Model : public platform::runtime::Object, public VNKMetricsParticipant {
    VN_CLASS(Model, Object)
    std::optional<std::shared_ptr<VNKMetricsEventProvider>> ownProvider;
    // Unset leaves the search for a provider to the assistant. A set value is taken as it is, even
    // when the pointer in it is null, so the two kinds of empty differ.
    std::optional<std::shared_ptr<VNKMetricsEventProvider>> metricsEventProvider() override { return ownProvider; }
};

class MetricsAssistant : public ::testing::Test {
protected:
    ScopedFeatureAssistantProvider features;
    std::shared_ptr<CollectingEngine> engine = std::make_shared<CollectingEngine>();
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    // Takes the clock above, so it must be declared after it: members are initialised in
    // declaration order.
    platform::dispatch::ScopedClock scoped{clock};

    void SetUp() override {
        VNKValueTransformers::registerAll();
        // The block captures the fixture, so the assistants it makes submit to this test's engine.
        // It must not run after the fixture is gone.
        VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
            VNKFeatureAssistant::assistantClass<VNKMetricsAssistant>(),
            [this](const VNKParticipantPtr& participant) { return std::make_shared<VNKMetricsAssistant>(participant, engine); });
    }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& e : engine->events) all.push_back(e.first);
        return all;
    }
    // Returns a marker text for a missing or non-string value, so a failed check shows a readable
    // difference and null is not dereferenced.
    static std::string text(const Dictionary& d, const std::string& key) {
        const Value* v = d.find(key);
        return v && v->string() ? *v->string() : std::string("<none>");
    }
};

TEST_F(MetricsAssistant, NearestParticipantWinsAndAncestorsFillMissingKeys) {
    auto home = std::make_shared<Screen>();
    home->standing = props({{"page", Value("home")}, {"section", Value("movies")}});
    auto row = std::make_shared<Screen>();
    row->standing = props({{"page", Value("row")}});
    auto cell = std::make_shared<platform::ui::ViewController>();  // no participant: relays to its parent
    auto inner = std::make_shared<Screen>();
    home->addChildViewController(row);
    row->addChildViewController(cell);
    cell->addChildViewController(inner);

    // The chain upwards is inner, cell, row, home. The page passed in this call beats those of row
    // and home, while section is found only at home, three steps up.
    inner->metricsClickEventWithProperties(props({{"action", Value("play")}, {"page", Value("inner")}}))->submit();
    row->metricsClickEventWithAction(Value("more"))->submit();

    ASSERT_EQ(names(), (std::vector<std::string>{"client:click", "client:click"}));
    const auto& fromInner = engine->events[0].second;
    EXPECT_EQ(text(fromInner, "page"), "inner");
    EXPECT_EQ(text(fromInner, "section"), "movies");
    EXPECT_EQ(text(fromInner, "action"), "play");
    const auto& fromRow = engine->events[1].second;
    EXPECT_EQ(text(fromRow, "page"), "row");
    EXPECT_EQ(text(fromRow, "section"), "movies");
}

TEST_F(MetricsAssistant, RequiredPropertiesAreCheckedAndTheEventStillReturned) {
    auto model = std::make_shared<Model>();
    vorn::test::LogCapture log;
    struct Case {
        std::function<std::shared_ptr<VNKMetricsEvent>()> build;
        std::string name;
        std::vector<std::string> missing;
    };
    // One assertion is expected for each missing key, so the setting event, which has just a page,
    // gives two. A page that is present but null counts as missing, as the search case shows.
    std::vector<Case> cases = {
        {[&] { return model->metricsClickEventWithAction(Value("play")); }, "client:click", {"Page"}},
        {[&] {
             return model->metricsSearchEventWithProperties(props({{"page", Value::null()}}));
         },
         "client:search",
         {"Page"}},
        {[&] {
             return model->metricsSettingEventWithProperties(props({{"page", Value("s")}}));
         },
         "client:setting",
         {"Setting", "Value"}},
        {[&] { return model->metricsClickEventWithActionForMetadataType(Value("open"), VNKMetadataType::Unknown); },
         "client:click",
         {"Page"}},
    };
    for (const auto& c : cases) {
        // The log keeps growing across the cases, so the failures of one case are the difference
        // between two counts.
        size_t before = log.count("Assertion failure");
        auto event = c.build();
        ASSERT_TRUE(event) << c.name;
        EXPECT_EQ(event->eventName(), c.name);
        EXPECT_TRUE(event->isInteraction());
        EXPECT_EQ(log.count("Assertion failure") - before, c.missing.size()) << c.name;
        // At least one, not exactly one: this count covers earlier cases too, and Page is missing
        // in three of them.
        for (const auto& key : c.missing)
            EXPECT_GE(log.count("[event.properties[VNKMetricsEventProperty" + key + "] vnk_nonNull]"), 1u) << c.name;
    }
    auto typed = model->metricsClickEventWithActionForMetadataType(Value("open"), VNKMetadataType::Unknown);
    EXPECT_EQ(typed->properties()->objectForKey("type").stringValue(), "unknown");
    EXPECT_TRUE(engine->events.empty());  // building never submits
}

TEST_F(MetricsAssistant, OwnProviderIsUsedEvenWhenItIsNull) {
    auto model = std::make_shared<Model>();
    // The optional now holds a null pointer, which is not the same as being unset: the builder
    // returns null and does not fall back to the assistant's engine.
    model->ownProvider = std::shared_ptr<VNKMetricsEventProvider>();
    EXPECT_EQ(model->metricsClickEventWithAction(Value("x")), nullptr);

    auto other = std::make_shared<CollectingEngine>();
    model->ownProvider = other;
    model->metricsViewEventWithProperties(props({{"page", Value("p")}}))->submit();
    EXPECT_EQ(other->events.size(), 1u);
    EXPECT_TRUE(engine->events.empty());
}

TEST_F(MetricsAssistant, ViewEventsBroadcastTheirPageOnlyWhenTheyHaveOne) {
    auto model = std::make_shared<Model>();
    std::vector<std::string> pages;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKMetricsAssistantViewedPageNotification, nullptr,
        [&](const platform::foundation::Notification& n) { pages.push_back(n.userInfo.objectForKey("page").stringValue()); });
    vorn::test::LogCapture log;
    // Not submitted: the broadcast already happens while the event is being built.
    model->metricsViewEventWithProperties(props({{"page", Value("library")}}));
    // Without a page there is nothing to broadcast; the missing key is logged instead.
    model->metricsViewEventWithProperties(nullptr);
    EXPECT_EQ(pages, std::vector<std::string>{"library"});
    EXPECT_EQ(log.count("[event.properties[VNKMetricsEventPropertyPage] vnk_nonNull]"), 1u);
}

TEST_F(MetricsAssistant, ScreensReportAppearingExceptWhenAModalAboveThemCloses) {
    auto asks = std::make_shared<DetailScreen>();  // a subclass: one report per appearance, not two
    asks->standing = props({{"page", Value("detail")}});
    asks->reportsAppearance = true;
    auto silent = std::make_shared<Screen>();
    silent->standing = props({{"page", Value("quiet")}});

    asks->notifyViewDidAppear(true);
    silent->notifyViewDidAppear(true);
    asks->notifyViewDidAppear(false);
    // Three appearances give two events. Both come from the screen that answers true; the one that
    // leaves its answer unset sends nothing.
    EXPECT_EQ(names(), (std::vector<std::string>{"client:view", "client:view"}));

    auto modal = std::make_shared<platform::ui::ViewController>();
    asks->presentViewController(modal, true, nullptr);
    modal->dismissViewControllerAnimated(true, nullptr);
    // The screen appears again because the modal above it has closed. That is not reported as a
    // new view, so the count stays at two.
    asks->notifyViewDidAppear(true);
    EXPECT_EQ(engine->events.size(), 2u);
    EXPECT_EQ(text(engine->events[0].second, "page"), "detail");

    vorn::test::LogCapture log;
    auto plain = std::make_shared<PlainMetricsScreen>();
    // The appearance and the two events below could each raise the protocol assertion, yet it is
    // logged once, and nothing is submitted.
    plain->notifyViewDidAppear(true);
    plain->metricsEventWithNameInteractionProperties("client:view", true, nullptr);
    plain->metricsEventWithNameInteractionProperties("client:view", true, nullptr);
    EXPECT_EQ(log.count("conformsToProtocol:@protocol(VNKViewControllerMetricsParticipant)"), 1u);
    EXPECT_EQ(engine->events.size(), 2u);
}

TEST_F(MetricsAssistant, ControlsReportTheirClickActionThroughTheScreen) {
    auto screen = std::make_shared<Screen>();
    screen->standing = props({{"page", Value("player")}});
    auto container = std::make_shared<platform::ui::View>();
    auto button = std::make_shared<Control>();
    screen->view()->addSubview(container);
    // The button sits two levels below the screen's view, so the search for a provider has to pass
    // through a plain view.
    container->addSubview(button);

    button->setValueForKey(Value("pause"), VNKMetricsClickEventActionKey);  // through key-value coding
    // Setting the action again replaces pause with resume and keeps the one handler, so a touch
    // sends one event with the latest action.
    vnk_setMetricsClickEventAction(*button, Value("resume"));
    EXPECT_TRUE(vnk_autoMetricsEventHandlersAdded(*button));
    EXPECT_EQ(button->actionCount(), 1u);

    button->sendActionsForControlEvents(ControlEventTouchUpInside);
    // Touch down has no handler, so the event count stays at one.
    button->sendActionsForControlEvents(platform::ui::ControlEventTouchDown);
    ASSERT_EQ(engine->events.size(), 1u);
    EXPECT_EQ(text(engine->events[0].second, "action"), "resume");
    EXPECT_EQ(text(engine->events[0].second, "page"), "player");

    // Outside any screen: the handler finds no provider and stays quiet.
    auto loose = std::make_shared<Control>();
    vnk_setMetricsClickEventAction(*loose, Value("x"));
    loose->sendActionsForControlEvents(ControlEventTouchUpInside);
    vorn::test::LogCapture log;
    // Adds a second handler to the same control. On the next touch both run without a screen, but
    // one message is logged: the handler behind the action property stays silent and this one
    // speaks up.
    vnk_addMetricsClickEventWithAction(*loose, Value("y"));
    loose->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_EQ(log.count("No metrics event provider found"), 1u);
    EXPECT_EQ(engine->events.size(), 1u);
}

TEST_F(MetricsAssistant, ControlEventsSubmitBuiltAndFixedEvents) {
    auto screen = std::make_shared<Screen>();
    screen->standing = props({{"page", Value("settings")}});
    auto toggle = std::make_shared<Control>();
    screen->view()->addSubview(toggle);
    // Only the setting is handed over; the page comes from the screen that holds the toggle.
    vnk_addMetricsEventWithNamePropertiesForControlEvents(*toggle, "client:setting", props({{"setting", Value("quality")}}),
                                                          platform::ui::ControlEventValueChanged);
    // A finished event can be used again: it is submitted at each touch, so two touches give two
    // clicks. With no control event named, it fires on touch up inside.
    vnk_addMetricsEvent(*toggle, screen->metricsClickEventWithAction(Value("toggle")));
    toggle->sendActionsForControlEvents(platform::ui::ControlEventValueChanged);
    toggle->sendActionsForControlEvents(ControlEventTouchUpInside);
    toggle->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_EQ(names(), (std::vector<std::string>{"client:setting", "client:click", "client:click"}));
    EXPECT_EQ(text(engine->events[0].second, "page"), "settings");
    EXPECT_EQ(text(engine->events[0].second, "setting"), "quality");
}

}  // namespace
