#include "kit/Foundation/ObjectAdditions.h"
#include "kit/Foundation/ObjectDebounce.h"
#include "kit/Foundation/ObjectObserving.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using platform::foundation::Dictionary;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::foundation::Value;
using platform::runtime::Object;
using platform::runtime::ObjectPtr;

namespace {

class Playable {
public:
    virtual ~Playable() = default;
};

class Item : public Object, public Playable {
    VN_CLASS(Item, Object)

    void setTitle(std::string title) {
        willChangeValueForKey("title");
        title_ = std::move(title);
        didChangeValueForKey("title");
    }
    Value valueForKey(const std::string& key) const override { return key == "title" ? Value(title_) : Object::valueForKey(key); }

    void titleChanged(const ObjectPtr&, const Dictionary& change) { seenTitles.push_back(change.objectForKey("new").stringValue()); }
    void onPing(const Notification&) { ++pings; }
    void save() { ++saves; }

    std::vector<std::string> seenTitles;
    int pings = 0;
    int saves = 0;

private:
    std::string title_;
};

class Movie : public Item {
    VN_CLASS(Movie, Item)
};

class Unrelated : public Object {
    VN_CLASS(Unrelated, Object)
};

}  // namespace

using vorn::test::LogCapture;

TEST(ObjectAdditions, CheckedCastByClassAndProtocol) {
    std::shared_ptr<Object> movie = std::make_shared<Movie>();
    EXPECT_EQ(vnk_as<Item>(movie), movie);
    EXPECT_EQ(vnk_as<Unrelated>(movie), nullptr);
    EXPECT_NE(vnk_as<Playable>(movie), nullptr);
    EXPECT_EQ(vnk_as<Item>(std::shared_ptr<Object>()), nullptr);
}

TEST(ObjectAdditions, NonNullFiltersOnlyTheNullMarker) {
    EXPECT_TRUE(vnk_nonNull(Value::null()).isNil());
    EXPECT_EQ(vnk_nonNull(Value("")), Value(""));
    EXPECT_EQ(vnk_nonNull(Value(0)), Value(0));
}

TEST(ObjectAdditions, UsageSetKeepsHelpersAliveUntilTheUseEnds) {
    auto user = std::make_shared<Item>();
    std::weak_ptr<Unrelated> helperWeak;
    {
        auto helper = std::make_shared<Unrelated>();
        helperWeak = helper;
        vnk_beginUsage(*user, helper);
    }
    EXPECT_FALSE(helperWeak.expired());
    EXPECT_EQ(vnk_usage(*user)->count(), 1u);
    vnk_endUsage(*user, helperWeak.lock());
    EXPECT_TRUE(helperWeak.expired());

    LogCapture capture;
    vnk_beginUsage(*user, nullptr);
    vnk_endUsage(*user, nullptr);
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: obj"), 2u);
    EXPECT_EQ(vnk_usage(*user)->count(), 0u);
}

TEST(ObjectAdditions, CopyWithMutationLeavesTheReceiverUnchanged) {
    const Dictionary original{{"a", 1}};
    auto edited = vnk_copyWithMutation(original, [](Dictionary& d) { d.setObjectForKey(2, "b"); });
    EXPECT_EQ(original.count(), 1u);
    EXPECT_EQ(edited.objectForKey("b"), Value(2));
}

TEST(ObjectAdditions, SubclassResponsibilityThrowsWithTheClassAndSelector) {
    Movie movie;
    try {
        vnk_subclassResponsibility(movie, "reload");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "[Movie reload] should be overridden by subclass");
    }
    EXPECT_THROW(vnk_subclassResponsibility(movie, nullptr), std::invalid_argument);
    try {
        vnk_subclassResponsibility(movie, nullptr);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "[Movie (null)] should be overridden by subclass");
    }
}

TEST(ObjectObserving, NotificationObservationsEndWithTheirOwner) {
    auto center = NotificationCenter::defaultCenter();
    auto sender = std::make_shared<Unrelated>();
    auto target = std::make_shared<Item>();
    int calls = 0;
    size_t before = center->observerCount();
    {
        auto owner = std::make_shared<Item>();
        vnk_observeNotificationWithBlock(*owner, "VNKTestA", [&](const Notification&) { ++calls; });
        vnk_observeNotificationObjectWithBlock(*owner, "VNKTestA", sender.get(), [&](const Notification&) { calls += 10; });
        vnk_observeNotificationsObjectWithBlock(*owner, {"VNKTestB", "VNKTestC"}, nullptr, [&](const Notification&) { calls += 100; });
        vnk_observeNotificationWithTargetAction(*owner, "VNKTestA", target, &Item::onPing);
        center->post("VNKTestA", sender);
        center->post("VNKTestA");
        center->post("VNKTestB");
        center->post("VNKTestC");
        EXPECT_EQ(calls, 1 + 10 + 1 + 100 + 100);
        EXPECT_EQ(target->pings, 2);
    }
    center->post("VNKTestA", sender);
    center->post("VNKTestB");
    EXPECT_EQ(calls, 212);
    EXPECT_EQ(center->observerCount(), before);
}

TEST(ObjectObserving, RetainingKeyPathObservationKeepsTheObjectUntilUnobservedOrObserverGone) {
    auto observer = std::make_shared<Item>();
    std::weak_ptr<Item> observedWeak;
    {
        auto observed = std::make_shared<Item>();
        observedWeak = observed;
        vnk_observeKeyPathObjectOptionsAction(*observer, "title", observed, platform::runtime::KeyValueObservingOptionNew,
                                              &Item::titleChanged);
    }
    ASSERT_FALSE(observedWeak.expired());
    observedWeak.lock()->setTitle("Alien");
    EXPECT_EQ(observer->seenTitles, (std::vector<std::string>{"Alien"}));
    vnk_unobserveKeyPathObject(*observer, "title", observedWeak.lock().get());
    EXPECT_TRUE(observedWeak.expired());

    // Dropping the observer ends the observation and releases the observed object.
    auto observed = std::make_shared<Item>();
    observedWeak = observed;
    vnk_observeKeyPathObjectOptionsBlock(*observer, "title", observed, 0, [](auto&&...) {});
    observed.reset();
    EXPECT_FALSE(observedWeak.expired());
    observer.reset();
    EXPECT_TRUE(observedWeak.expired());
}

TEST(ObjectObserving, NonRetainingObservationLetsTheObjectGo) {
    auto observer = std::make_shared<Item>();
    int calls = 0;
    std::weak_ptr<Item> observedWeak;
    {
        auto observed = std::make_shared<Item>();
        observedWeak = observed;
        vnk_observeKeyPathNotRetainingObjectOptionsBlock(*observer, "title", observed, 0, [&](auto&&...) { ++calls; });
        observed->setTitle("x");
    }
    EXPECT_TRUE(observedWeak.expired());
    EXPECT_EQ(calls, 1);
    vnk_unobserveAllKeyPathsOfUnretainedObjects(*observer);
    EXPECT_EQ(vnk_nonRetainingObservationController(*observer).observationCount(), 0u);
}

TEST(ObjectObserving, ObservingItselfThroughTheRetainingFormWarnsButObservesWithoutLeaking) {
    LogCapture capture;
    std::weak_ptr<Item> weak;
    int calls = 0;
    {
        auto item = std::make_shared<Item>();
        weak = item;
        vnk_observeKeyPathsObjectOptionsBlock(*item, {"title"}, item, 0, [&](auto&&...) { ++calls; });
        item->setTitle("self");
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(capture.count("Reason: 'This might cause retain cycle. Use non retaining methods like "
                            "vnk_observeKeyPath:notRetainingObject:* instead'"),
              1u);
}

TEST(ObjectDebounce, TwoCallsInsideTheDelayPerformOnceAfterTheLast) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    auto& loop = platform::dispatch::RunLoop::main();
    auto item = std::make_shared<Item>();
    std::weak_ptr<Item> weak = item;

    vnk_debounceDelay(item, "save", &Item::save, 0.5);
    clock->advance(0.1);
    loop.drain();
    vnk_debounceDelay(item, "save", &Item::save, 0.5);
    item.reset();
    EXPECT_FALSE(weak.expired());  // the run loop holds it until the perform

    clock->advance(0.45);  // 0.55 after the first call, 0.45 after the second
    loop.drain();
    EXPECT_EQ(weak.lock()->saves, 0);
    clock->advance(0.05);
    loop.drain();
    EXPECT_TRUE(weak.expired());  // performed once, then released
}

TEST(ObjectDebounce, PerformsOnceWithTheReceiverObservedAlive) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    auto& loop = platform::dispatch::RunLoop::main();
    auto item = std::make_shared<Item>();
    vnk_debounceDelay(item, "save", &Item::save, 0.5);
    clock->advance(0.1);
    vnk_debounceDelay(item, "save", &Item::save, 0.5);
    clock->advance(0.5);
    loop.drain();
    clock->advance(5);
    loop.drain();
    EXPECT_EQ(item->saves, 1);
}
