/*
 * Exercises error descriptions, notification delivery and key-value observation by counting calls
 * in locals that the observer blocks capture by reference. A registration lasts as long as its
 * token, so tokens are held in named locals and ended by invalidation, by a move into a shorter
 * scope or by going out of scope. The observation tests use Box, which announces a change without
 * storing a value, and weak pointers that show whether a controller keeps the object alive.
 */
#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyValueObserving.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Idioms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform::foundation;

TEST(Error, DescriptionFallsBackToDomainAndCode) {
    auto plain = platform::Error::make("VNKTestDomain", 7);
    EXPECT_EQ(plain->localizedDescription(), "The operation couldn\u2019t be completed. (VNKTestDomain error 7.)");
    // A description in the user info wins over the domain-and-code text, and the last argument
    // comes back as the underlying error.
    auto described = platform::Error::make("D", 1, {{platform::LocalizedDescriptionKey, "Server unreachable"}}, plain);
    EXPECT_EQ(described->localizedDescription(), "Server unreachable");
    EXPECT_EQ(described->underlyingError(), plain);
}

TEST(NotificationCenter, FiltersByNameAndSenderAndStopsWithItsToken) {
    auto center = NotificationCenter::create();
    auto sender = vn::make<platform::runtime::Object>();
    auto other = vn::make<platform::runtime::Object>();
    int any = 0, fromSender = 0, everything = 0;
    auto t1 = center->addObserver("N", nullptr, [&](const Notification&) { ++any; });
    auto t2 = center->addObserver("N", sender.get(), [&](const Notification& n) {
        EXPECT_EQ(n.userInfo.objectForKey("k"), Value(1));
        ++fromSender;
    });
    auto t3 = center->addObserver("", nullptr, [&](const Notification&) { ++everything; });
    // Both "N" posts reach t1, giving 2; only the first has the sender t2 asked for, giving 1; t3
    // also hears "M", giving 3.
    center->post("N", sender, {{"k", 1}});
    center->post("N", other, {{"k", 1}});
    center->post("M");
    EXPECT_EQ(any, 2);
    EXPECT_EQ(fromSender, 1);
    EXPECT_EQ(everything, 3);
    // Two ways to end an observation: an explicit call, and destruction of the token that t2's
    // registration was moved into. The next post must therefore leave both counts as they were.
    t1.invalidate();
    { auto moved = std::move(t2); }
    center->post("N", sender, {{"k", 1}});
    EXPECT_EQ(any, 2);
    EXPECT_EQ(fromSender, 1);
}

// An observation of one sender outlives it: a later sender the allocator places where the first
// one was is another object, and its notifications must not reach that observer.
TEST(NotificationCenter, ASenderThatDiedPassesNoneOfItsSuccessorsNotificationsOn) {
    auto center = NotificationCenter::create();
    auto sender = vn::make<platform::runtime::Object>();
    int heard = 0;
    auto token = center->addObserver("N", sender.get(), [&](const Notification&) { ++heard; });
    center->post("N", sender);
    ASSERT_EQ(heard, 1);
    sender.reset();
    // Many short-lived senders give the allocator repeated chances to reuse the freed address.
    // Matching on the address alone would then push heard past 1.
    for (int i = 0; i < 64; ++i) center->post("N", vn::make<platform::runtime::Object>());
    EXPECT_EQ(heard, 1);
}

TEST(NotificationCenter, AnObserverRemovedDuringAPostIsNotCalledLater) {
    auto center = NotificationCenter::create();
    // Declared ahead of first because that block captures it by reference; the real token is
    // assigned below, before anything is posted.
    NotificationToken second;
    int secondCalls = 0;
    auto first = center->addObserver("N", nullptr, [&](const Notification&) { second.invalidate(); });
    second = center->addObserver("N", nullptr, [&](const Notification&) { ++secondCalls; });
    center->post("N");
    // Holds only if observers run in the order they were added, and if the post checks again
    // before each call instead of trusting a list taken at its start.
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(center->observerCount(), 1u);
}

namespace {
class Box : public platform::runtime::Object {
    VN_CLASS(Box, Object)
    void touch() {
        // The will/did pair alone makes observers of "v" fire.
        willChangeValueForKey("v");
        didChangeValueForKey("v");
    }
};
}  // namespace

TEST(ObservationController, RetainingFormKeepsTheObjectAliveNonRetainingDoesNot) {
    int calls = 0;
    auto block = [&](const platform::runtime::ObjectPtr&, const Dictionary&) { ++calls; };
    std::weak_ptr<Box> retainedWeak, unretainedWeak;
    ObservationController retaining(true), nonRetaining(false);
    {
        auto retained = vn::make<Box>();
        auto unretained = vn::make<Box>();
        retainedWeak = retained;
        unretainedWeak = unretained;
        retaining.observe(retained, {"v"}, 0, block);
        nonRetaining.observe(unretained, {"v"}, 0, block);
        unretained->touch();
    }
    EXPECT_TRUE(unretainedWeak.expired());
    ASSERT_FALSE(retainedWeak.expired());
    // The temporary from lock() dies at the semicolon, so the test itself never prolongs the
    // object's life. This call and the one on unretained make the 2 expected below.
    retainedWeak.lock()->touch();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(nonRetaining.observationCount(), 0u);
    retaining.unobserveAll(retainedWeak.lock().get());
    EXPECT_TRUE(retainedWeak.expired());
}

// An observer may stop observing from the notification its observation starts with (it wanted
// the value once): it hears nothing after, and the retaining form lets the object go.
TEST(ObservationController, AnObservationStoppedFromItsInitialNotificationEnds) {
    for (bool retains : {false, true}) {
        SCOPED_TRACE(retains ? "retaining" : "non-retaining");
        ObservationController controller(retains);
        auto box = vn::make<Box>();
        std::weak_ptr<Box> weak = box;
        int calls = 0;
        // The initial option runs the block inside observe(), so unobserve() is called while the
        // registration is still being made.
        controller.observe(box, {"v"}, platform::runtime::KeyValueObservingOptionInitial,
                           [&](const platform::runtime::ObjectPtr& object, const Dictionary&) {
                               ++calls;
                               controller.unobserve(object.get(), "v");
                           });
        EXPECT_EQ(calls, 1);
        box->touch();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(controller.observationCount(), 0u);
        // Both the controller and the object keep a count, and neither may hold on to the stopped
        // observation.
        EXPECT_EQ(box->observationCount(), 0u);
        box.reset();
        EXPECT_TRUE(weak.expired());
    }
}

TEST(NotificationCenter, PostsFromManyThreadsWhileObserversComeAndGo) {
    auto center = NotificationCenter::create();
    std::atomic<int> received{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p) {
        posters.emplace_back([&] {
            for (int i = 0; i < 2000 && !stop.load(); ++i) center->post("N");
        });
    }
    for (int i = 0; i < 300; ++i) {
        // The token dies at the end of each pass, so 300 observers are added and removed while
        // posts are running. How many posts they hear depends on timing, so received is not
        // checked.
        auto token = center->addObserver("N", nullptr, [&](const Notification&) { received++; });
    }
    stop = true;
    // The threads use center and stop by reference and must finish before those locals go away.
    for (auto& t : posters) t.join();
    EXPECT_EQ(center->observerCount(), 0u);
}
