/*
 * Checks how an object taking part in a feature gets the assistant that does the feature's work.
 * The first operation that needs one asks for it: a provider for the object's kind comes first,
 * then a general one, then the default, and the object keeps what it gets. The fixture's default
 * provider counts its requests, and the log capture holds the reported failures. The later tests
 * go through two features from the participant's side: notifications, whose observations end with
 * the participant, and scheduler properties, which must be configured before they are read.
 */
#include "kit/Foundation/NSNotificationCenterAssistant.h"
#include "kit/Foundation/VNKFeatureAssistant.h"
#include "kit/Foundation/VNKSchedulingAssistant.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

using platform::foundation::Notification;
using vorn::test::LogCapture;

namespace {

// Takes part in two features, so a test can tell one assistant per feature from one per object.
class TwoFeatureParticipant : public platform::runtime::Object, public NSNotificationCenterParticipant, public VNKSchedulingParticipant {
    VN_CLASS(TwoFeatureParticipant, Object)
};

// Adds nothing of its own. It exists as a second class, for providers bound to a kind and for the
// hook that runs per class.
class TwoFeatureSubclass : public TwoFeatureParticipant {
    VN_CLASS(TwoFeatureSubclass, TwoFeatureParticipant)
};

// Posts by itself: its assistant must never be made for that.
class SelfPostingParticipant : public platform::runtime::Object, public NSNotificationCenterParticipant {
    VN_CLASS(SelfPostingParticipant, Object)
    void postNotificationWithName(const std::string& name) override { posted.push_back(name); }
    std::vector<std::string> posted;
};

// Kept outside the class and the fixture because the hook is static and has no instance to record
// into.
int configuredClasses = 0;
std::vector<std::string> configuredClassNames;

class CountingAssistant : public VNKFeatureAssistant {
    VN_CLASS(CountingAssistant, VNKFeatureAssistant)
    using VNKFeatureAssistant::VNKFeatureAssistant;
    // Receives the participant's class and not an object, so what it does applies to a whole class
    // at once.
    static void configureParticipantClass(const VNKParticipantClass& cls) {
        ++configuredClasses;
        configuredClassNames.push_back(cls.name);
    }
};

class BadlyNamedHelper : public VNKFeatureAssistant {
    // The name lacks the expected suffix on purpose; registering the class must be enough to have
    // that reported.
    VN_CLASS(BadlyNamedHelper, VNKFeatureAssistant)
    using VNKFeatureAssistant::VNKFeatureAssistant;
};

struct FeatureAssistantTest : ::testing::Test {
    ScopedFeatureAssistantProvider features;
    LogCapture log;
};

TEST_F(FeatureAssistantTest, OneAssistantPerFeatureOwnedByTheParticipant) {
    auto participant = vn::make<TwoFeatureParticipant>();
    participant->postNotificationWithName("First");
    participant->postNotificationWithName("Second");
    auto scheduler = participant->mainThreadScheduler();
    EXPECT_TRUE(scheduler);
    // Asking again gives the same scheduler, not a new one.
    EXPECT_EQ(participant->mainThreadScheduler(), scheduler);

    auto assistants = participant->assistants();
    ASSERT_EQ(assistants.size(), 2u);
    // Two posts and two scheduler reads make four operations, but just one request for each
    // feature.
    EXPECT_EQ(features.provider->requests.load(), 2);
    auto notifications = participant->assistantOfKind<NSNotificationCenterAssistant>();
    EXPECT_EQ(notifications->participant(), participant);

    std::weak_ptr<VNKFeatureAssistant> weakAssistant = notifications;
    // The test's own strong pointers must go before the participant does, or the weak pointer
    // could not expire.
    notifications.reset();
    assistants.clear();
    participant.reset();
    // This also shows that the assistant's way back to its participant does not keep the
    // participant alive; otherwise the two would hold each other.
    EXPECT_TRUE(weakAssistant.expired());
}

TEST_F(FeatureAssistantTest, ProvidersAreAskedByKindThenGeneralThenDefault) {
    const auto& kind = VNKFeatureAssistant::assistantClass<NSNotificationCenterAssistant>();
    std::vector<std::string> asked;
    VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(kind, [&](const VNKParticipantPtr& p) {
        asked.push_back("general");
        return std::make_shared<NSNotificationCenterAssistant>(p);
    });
    // Registered for the subclass alone, so an instance of the base class must still get the
    // general provider.
    VNKFeatureAssistant::provideAssistantsToParticipantsOfKindUsingBlock<TwoFeatureSubclass>(kind, [&](const VNKParticipantPtr& p) {
        asked.push_back("subclass kind");
        return std::make_shared<NSNotificationCenterAssistant>(p);
    });
    vn::make<TwoFeatureParticipant>()->postNotificationWithName("N");
    vn::make<TwoFeatureSubclass>()->postNotificationWithName("N");
    EXPECT_EQ(asked, (std::vector<std::string>{"general", "subclass kind"}));
    // Both objects were served by registered blocks, so the default provider was not asked at all.
    EXPECT_EQ(features.provider->requests.load(), 0);

    // A kind provider answering nil falls through to the general one.
    VNKFeatureAssistant::provideAssistantsToParticipantsOfKindUsingBlock<TwoFeatureSubclass>(kind, [&](const VNKParticipantPtr&) {
        asked.push_back("nil kind");
        return VNKFeatureAssistantPtr();
    });
    vn::make<TwoFeatureSubclass>()->postNotificationWithName("N");
    // The subclass now goes to the newer kind block, which answers nil, and then to the general
    // one. The earlier kind block is not asked again.
    EXPECT_EQ(asked, (std::vector<std::string>{"general", "subclass kind", "nil kind", "general"}));
}

TEST_F(FeatureAssistantTest, WithoutAProviderTheOperationFailsAndTheNextOneRetries) {
    // Drops the provider the fixture put in place, so nothing is left to ask.
    VNKFeatureAssistant::resetProviders();
    auto participant = vn::make<TwoFeatureParticipant>();
    EXPECT_FALSE(participant->mainThreadScheduler());
    EXPECT_EQ(log.count("Couldn't create assistant with class VNKSchedulingAssistant for participant <TwoFeatureParticipant"), 1u);
    // The failure leaves no entry behind, and that is why the same participant succeeds below once
    // a provider is set.
    EXPECT_TRUE(participant->assistants().empty());

    VNKFeatureAssistant::setDefaultProvider(features.provider);
    EXPECT_TRUE(participant->mainThreadScheduler());
}

TEST_F(FeatureAssistantTest, AClassAnsweringAnOperationItselfNeverMakesTheAssistant) {
    auto participant = vn::make<SelfPostingParticipant>();
    participant->postNotificationWithName("Mine");
    EXPECT_EQ(participant->posted, std::vector<std::string>{"Mine"});
    // Asking whether an assistant exists must not create one either; the request count of 0 below
    // covers both calls.
    EXPECT_FALSE(participant->hasAssistantOfKind(VNKFeatureAssistant::assistantClass<NSNotificationCenterAssistant>()));
    EXPECT_EQ(features.provider->requests.load(), 0);
}

TEST_F(FeatureAssistantTest, TheClassHookRunsOncePerParticipantClass) {
    const auto& kind = VNKFeatureAssistant::assistantClass<CountingAssistant>();
    VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
        kind, [](const VNKParticipantPtr& p) { return std::make_shared<CountingAssistant>(p); });
    auto first = vn::make<TwoFeatureParticipant>();
    auto second = vn::make<TwoFeatureParticipant>();
    auto sub = vn::make<TwoFeatureSubclass>();
    // The casts bring all three pointers to one type, which the braced list needs in order to be
    // deduced.
    for (auto* p : {static_cast<TwoFeatureParticipant*>(first.get()), second.get(), static_cast<TwoFeatureParticipant*>(sub.get())}) {
        EXPECT_TRUE(p->assistantOfKind(kind));
        // Asked twice on purpose: the second request finds the assistant already there and must
        // not run the hook again.
        EXPECT_TRUE(p->assistantOfKind(kind));
    }
    // Six requests from three objects run the hook twice, once for each class. The subclass counts
    // as a class of its own although it inherits the participation.
    EXPECT_EQ(configuredClasses, 2);
    EXPECT_EQ(configuredClassNames, (std::vector<std::string>{"TwoFeatureParticipant", "TwoFeatureSubclass"}));

    // No participant is involved here: looking up the class is what triggers the naming report.
    VNKFeatureAssistant::assistantClass<BadlyNamedHelper>();
    EXPECT_EQ(log.count("Assistant class BadlyNamedHelper should be named with the 'Assistant' suffix."), 1u);
}

TEST_F(FeatureAssistantTest, EveryFeatureOperationNamesItsAssistant) {
    // Selectors are written in full with their colons, each paired with the class name expected to
    // answer it. The pairs cover features this document's participants don't otherwise use.
    const std::pair<const char*, const char*> cases[] = {
        {"observeNotifications:object:withTarget:action:", "NSNotificationCenterAssistant"},
        {"postNotificationWithName:object:userInfo:", "NSNotificationCenterAssistant"},
        {"configureSchedulerProperties", "VNKSchedulingAssistant"},
        {"stopForwardingMessagesForProtocol:", "VNKMessageForwardingAssistant"},
        {"metricsEventWithName:interaction:properties:", "VNKMetricsAssistant"},
        {"setObject:forSettingWithKeyPath:", "VNKSettingsAssistant"},
        {"isPhotosEditAlbumsEnabled", "VNKRemoteFeatureManagerAssistant"},
    };
    for (auto [selector, assistant] : cases) EXPECT_EQ(VNKFeatureAssistant::assistantClassForSelector(selector), assistant) << selector;
    // A selector that belongs to no feature gives no class name at all, not some default.
    EXPECT_EQ(VNKFeatureAssistant::assistantClassForSelector("description"), std::nullopt);
}

// ---- notifications

struct NotificationParticipantTest : FeatureAssistantTest {
    std::shared_ptr<platform::foundation::NotificationCenter> center = platform::foundation::NotificationCenter::defaultCenter();
};

TEST_F(NotificationParticipantTest, ObservationsFilterBySenderAndEndWithTheParticipant) {
    auto participant = vn::make<TwoFeatureParticipant>();
    auto sender = std::make_shared<platform::runtime::Object>();
    auto other = std::make_shared<platform::runtime::Object>();
    std::vector<std::string> seen;
    participant->observeNotificationWithBlock("Any", [&](const Notification& n) { seen.push_back("any:" + n.name); });
    // The sender given here is a filter: posts of this name from other objects must not reach the
    // block.
    participant->observeNotificationObjectWithBlock("FromSender", sender.get(),
                                                    [&](const Notification& n) { seen.push_back("sender:" + n.name); });
    // One block serves three names, and the null sender lets posts from anywhere through.
    participant->observeNotificationsObjectWithBlock({"A", "B", "C"}, nullptr,
                                                     [&](const Notification& n) { seen.push_back("abc:" + n.name); });

    center->post("Any", other);
    // This post has the right name but the wrong sender, so the expected list holds a single
    // "sender:" entry.
    center->post("FromSender", other);
    center->post("FromSender", sender);
    for (auto* name : {"A", "B", "C"}) center->post(name);
    EXPECT_EQ(seen, (std::vector<std::string>{"any:Any", "sender:FromSender", "abc:A", "abc:B", "abc:C"}));

    // No observation is removed by hand. Letting go of the participant must end all five
    // registrations, so the posts below stay unheard.
    participant.reset();
    seen.clear();
    for (auto* name : {"Any", "A"}) center->post(name);
    center->post("FromSender", sender);
    EXPECT_TRUE(seen.empty());
}

struct NotificationTarget : platform::runtime::Object {
    // Matches the shape of an action: it is passed as a member pointer and called on the target.
    void received(const Notification& n) { names.push_back(n.name); }
    std::vector<std::string> names;
};

TEST_F(NotificationParticipantTest, TargetActionReachesTheTargetWhileItLives) {
    auto participant = vn::make<TwoFeatureParticipant>();
    auto target = std::make_shared<NotificationTarget>();
    participant->observeNotificationWithTargetAction("Ping", target, &NotificationTarget::received);
    // The same pair is registered again to show that repeats are not merged; one post then arrives
    // twice.
    participant->observeNotificationWithTargetAction("Ping", target, &NotificationTarget::received);
    center->post("Ping");
    EXPECT_EQ(target->names, (std::vector<std::string>{"Ping", "Ping"}));  // observing twice fires twice
    std::weak_ptr<NotificationTarget> weak = target;
    // The test drops the one strong pointer it holds. The expired weak pointer below shows that
    // observing does not keep the target alive, and the post in between must cope with a target
    // that is gone.
    target.reset();
    center->post("Ping");
    EXPECT_TRUE(weak.expired());
}

TEST_F(NotificationParticipantTest, PostsCarryTheParticipantUnlessGivenAnObject) {
    auto participant = vn::make<TwoFeatureParticipant>();
    auto other = std::make_shared<platform::runtime::Object>();
    // Keeps copies, so the sender and user info of each post can be compared after delivery.
    std::vector<Notification> posts;
    auto token = center->addObserver("", nullptr, [&](const Notification& n) { posts.push_back(n); });
    participant->postNotificationWithName("Plain");
    participant->postNotificationWithNameUserInfo("WithInfo", {{"k", 1}});
    participant->postNotificationWithNameObject("Other", other);
    ASSERT_EQ(posts.size(), 3u);
    // A post without an object carries the participant as its sender, with or without user info.
    // Naming an object puts that object in its place.
    EXPECT_EQ(posts[0].object, participant);
    EXPECT_EQ(posts[1].object, participant);
    EXPECT_EQ(posts[1].userInfo.objectForKey("k").intValue(), 1);
    EXPECT_EQ(posts[2].object, other);
}

// ---- schedulers

class SchedulingBase : public platform::runtime::Object, public VNKSchedulingParticipant {
    VN_CLASS(SchedulingBase, Object)
    void init() override { configureSchedulerProperties(); }
    // Pairs each property name with the slot that configuring fills. The name also becomes part of
    // the scheduler's own name. init reaches an override of this method in a subclass, which a
    // constructor of the base could not do.
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override {
        list.serial("scheduler", scheduler_);
        list.concurrent("workers", workers_);
    }
    // Reads go through schedulerProperty so that a slot still empty is reported under the given
    // name instead of passing unnoticed.
    std::shared_ptr<VNKSerialScheduler> scheduler() const { return schedulerProperty(scheduler_, "scheduler"); }
    std::shared_ptr<VNKConcurrentScheduler> workers() const { return schedulerProperty(workers_, "workers"); }

private:
    std::shared_ptr<VNKSerialScheduler> scheduler_;
    std::shared_ptr<VNKConcurrentScheduler> workers_;
};

class NamedSchedulingSubclass : public SchedulingBase {
    VN_CLASS(NamedSchedulingSubclass, SchedulingBase)
    std::optional<std::string> objectNameForSchedulers() const override { return "device-1"; }
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override {
        list.serial("diskScheduler", disk_);
        // Needed to list the inherited slots as well; without this call scheduler and workers
        // would stay empty in the subclass.
        SchedulingBase::declareSchedulerProperties(list);
    }
    std::shared_ptr<VNKSerialScheduler> disk_;
};

class UnconfiguredScheduling : public platform::runtime::Object, public VNKSchedulingParticipant {
    // Unlike SchedulingBase it does not configure itself in init, which leaves a gap in which the
    // test can read too early.
    VN_CLASS(UnconfiguredScheduling, Object)
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override { list.serial("scheduler", scheduler_); }
    std::shared_ptr<VNKSerialScheduler> scheduler() const { return schedulerProperty(scheduler_, "scheduler"); }
    std::shared_ptr<VNKSerialScheduler> scheduler_;
};

class NoSchedulerProperties : public platform::runtime::Object, public VNKSchedulingParticipant {
    // Declares no slots, to show that configuring with nothing to fill still completes.
    VN_CLASS(NoSchedulerProperties, Object)
};

TEST_F(FeatureAssistantTest, SchedulerPropertiesAreFilledOnceAndNamedAfterTheParticipant) {
    auto sub = vn::make<NamedSchedulingSubclass>();
    // The name is built from the actual class, the property and the object name in brackets. The
    // inherited properties below carry the subclass's name too.
    EXPECT_EQ(sub->disk_->name(), "NamedSchedulingSubclass.diskScheduler (device-1)");
    EXPECT_EQ(sub->scheduler()->name(), "NamedSchedulingSubclass.scheduler (device-1)");
    EXPECT_EQ(sub->workers()->name(), "NamedSchedulingSubclass.workers (device-1)");
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKGCDScheduler>(sub->workers()));

    auto first = vn::make<SchedulingBase>();
    auto second = vn::make<SchedulingBase>();
    char address[32];
    // With no object name given, the address takes its place in the brackets, so the test prints
    // it in the same %p form.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(first.get()));
    EXPECT_EQ(first->scheduler()->name(), "SchedulingBase.scheduler (" + std::string(address) + ")");
    // Schedulers belong to one object and are not shared between objects of the same class.
    EXPECT_NE(first->scheduler(), second->scheduler());
    auto kept = first->scheduler();
    // Configuring again must leave a filled slot alone; work already queued on the old scheduler
    // would otherwise run beside work on a new one.
    first->configureSchedulerProperties();
    EXPECT_EQ(first->scheduler(), kept);

    auto bare = vn::make<NoSchedulerProperties>();
    bare->configureSchedulerProperties();
    auto assistant = bare->assistantOfKind<VNKSchedulingAssistant>();
    ASSERT_TRUE(assistant);
    // The assistant notes that configuring took place even though there was no slot to fill.
    EXPECT_TRUE(assistant->schedulersConfigured());
}

TEST_F(FeatureAssistantTest, ReadingASchedulerBeforeConfiguringReportsIt) {
    auto participant = vn::make<UnconfiguredScheduling>();
    // Reading early gives a null scheduler and one report that names the property.
    EXPECT_FALSE(participant->scheduler());
    EXPECT_EQ(log.count("scheduler is unavailable. You must invoke [self configureSchedulerProperties] during initialization."), 1u);
    // The early read does no lasting harm: configuring afterwards fills the slot, and the same
    // getter then works.
    participant->configureSchedulerProperties();
    EXPECT_TRUE(participant->scheduler());
}

}  // namespace
