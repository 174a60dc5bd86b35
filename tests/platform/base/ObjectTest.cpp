#include "platform/base/Object.h"
#include "platform/runtime/Idioms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform::runtime;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

class Counter : public Object {
    VN_CLASS(Counter, Object)

    void setCount(int64_t count) {
        willChangeValueForKey("count");
        count_ = count;
        didChangeValueForKey("count");
    }
    Value valueForKey(const std::string& key) const override { return key == "count" ? Value(count_.load()) : Object::valueForKey(key); }
    void init() override { initialised = true; }
    bool initialised = false;

private:
    std::atomic<int64_t> count_{0};
};

class SpecialCounter : public Counter {
    VN_CLASS(SpecialCounter, Counter)
};

}  // namespace

TEST(Object, ClassNamesFollowTheHierarchy) {
    auto special = vn::make<SpecialCounter>();
    EXPECT_STREQ(special->className(), "SpecialCounter");
    EXPECT_TRUE(special->isKindOfClassNamed("Counter"));
    EXPECT_TRUE(special->isKindOfClassNamed("Object"));
    EXPECT_FALSE(special->isMemberOfClassNamed("Counter"));
    EXPECT_TRUE(special->initialised);  // vn::make ran init()
    EXPECT_EQ(special->description().rfind("<SpecialCounter: 0x", 0), 0u);
    std::shared_ptr<Object> asObject = special;
    EXPECT_EQ(vn::as<Counter>(asObject), special);
    EXPECT_EQ(vn::as<Counter>(std::shared_ptr<Object>(vn::make<Object>())), nullptr);
    std::shared_ptr<Counter> none;
    EXPECT_EQ(vn::valueOr(none, &Counter::valueForKey, Value(7), std::string("count")), Value(7));
}

TEST(Object, AssociatedValuesAreMadeOnceAndDieWithTheirObject) {
    static const char key = 0;
    std::weak_ptr<int> weakValue;
    int calls = 0;
    {
        auto object = vn::make<Object>();
        auto provider = std::function<std::shared_ptr<int>()>([&] {
            ++calls;
            return std::make_shared<int>(42);
        });
        auto first = object->associatedValueOr<int>(&key, provider);
        auto second = object->associatedValueOr<int>(&key, provider);
        EXPECT_EQ(first, second);
        EXPECT_EQ(calls, 1);
        weakValue = first;
    }
    EXPECT_TRUE(weakValue.expired());

    // A provider answering nothing is asked again next time.
    auto object = vn::make<Object>();
    int nullCalls = 0;
    auto nothing = std::function<std::shared_ptr<int>()>([&] {
        ++nullCalls;
        return std::shared_ptr<int>();
    });
    EXPECT_EQ(object->associatedValueOr<int>(&key, nothing), nullptr);
    EXPECT_EQ(object->associatedValueOr<int>(&key, nothing), nullptr);
    EXPECT_EQ(nullCalls, 2);
}

TEST(Object, AssociatedValueIsMadeOnceUnderConcurrentFirstUse) {
    static const char key = 0;
    auto object = vn::make<Object>();
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            object->associatedValueOr<int>(&key, std::function<std::shared_ptr<int>()>([&] {
                calls++;
                return std::make_shared<int>(1);
            }));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1);
}

TEST(KeyValueObserving, ChangesCarryTheRequestedValuesAndPriorNotices) {
    auto counter = vn::make<Counter>();
    counter->setCount(1);
    std::vector<Dictionary> changes;
    auto token = counter->addObserverForKeyPath(
        "count", KeyValueObservingOptionNew | KeyValueObservingOptionOld | KeyValueObservingOptionPrior | KeyValueObservingOptionInitial,
        [&](const ObjectPtr& object, const std::string& key, const Dictionary& change) {
            EXPECT_EQ(object, counter);
            EXPECT_EQ(key, "count");
            changes.push_back(change);
        });
    counter->setCount(2);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].objectForKey("new"), Value(1));  // initial
    EXPECT_EQ(changes[1].objectForKey("notificationIsPrior"), Value(true));
    EXPECT_EQ(changes[1].objectForKey("old"), Value(1));
    EXPECT_TRUE(changes[1].objectForKey("new").isNil());
    EXPECT_EQ(changes[2].objectForKey("old"), Value(1));
    EXPECT_EQ(changes[2].objectForKey("new"), Value(2));
    EXPECT_EQ(changes[2].objectForKey("kind"), Value(1));

    token.invalidate();
    counter->setCount(3);
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(counter->observationCount(), 0u);
}

TEST(KeyValueObserving, TokenOutlivingItsObjectIsHarmless) {
    ObservationToken token;
    {
        auto counter = vn::make<Counter>();
        token = counter->addObserverForKeyPath("count", 0, [](auto&&...) {});
        EXPECT_TRUE(token.isValid());
    }
    EXPECT_FALSE(token.isValid());
    token.invalidate();
}

TEST(KeyValueObserving, ConcurrentChangesAndObserverTurnoverAreSafe) {
    auto counter = vn::make<Counter>();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> notices{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 2000 && !stop.load(); ++i) counter->setCount(w * 10000 + i);
        });
    }
    for (int i = 0; i < 300; ++i) {
        auto token =
            counter->addObserverForKeyPath("count", KeyValueObservingOptionNew | KeyValueObservingOptionOld, [&](auto&&...) { notices++; });
        if (i % 2) token.invalidate();
    }
    stop = true;
    for (auto& t : writers) t.join();
    EXPECT_EQ(counter->observationCount(), 0u);
}
