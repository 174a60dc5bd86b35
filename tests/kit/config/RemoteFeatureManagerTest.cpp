/*
 * Drives the feature manager with a cloud fake that answers with whatever the test set, and with
 * storage from the fixture, where signIn chooses the account. Tests hand it XML feature lists or
 * errors, then compare the enabled list, the announcements and what another manager over a new
 * storage controller reads back. A second fake keeps the completions instead, so a test decides
 * when and in which order answers arrive, also across a change of account.
 */
#include "kit/config/VNKRemoteFeatureManager.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Idioms.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeAnsweringCloud.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

using platform::foundation::Value;

namespace {

// Adds nothing of its own: the flags asked for below come from the participant base.
class Participant : public platform::runtime::Object, public VNKRemoteFeatureManagerParticipant {
    VN_CLASS(Participant, Object)
};

class RemoteFeatures : public StorageTest {
protected:
    std::shared_ptr<FakeAnsweringCloud> cloud = std::make_shared<FakeAnsweringCloud>();
    std::shared_ptr<VNKStorageController> storage;
    std::shared_ptr<VNKRemoteFeatureManager> manager;
    RemoteFeatures() {
        // Signing in comes first, so the storage controller for the current user is made while
        // account 7 is signed in.
        signIn(7);
        storage = VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
        manager = vn::make<VNKRemoteFeatureManager>(cloud, storage);
    }
    // Builds a features document with one feature element per uuid, in the order given. The uuids
    // go into the attribute unescaped, so they must hold no quotes or other XML special
    // characters.
    std::string features(std::initializer_list<const char*> uuids) {
        std::string xml = "<features>";
        for (const char* u : uuids) xml += std::string("<feature uuid=\"") + u + "\"/>";
        return xml + "</features>";
    }
};

TEST_F(RemoteFeatures, ListIsReadKeptPerAccountAndAnnouncedOnChange) {
    int changes = 0;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(VNKRemoteFeatureManagerDidChangeNotification,
                                                                                        manager.get(), [&](const auto&) { ++changes; });
    cloud->answer = Value(features({VNKFeatureUUIDLiveTV.c_str(), "other"}));
    manager->updateEnabledFeaturesIfNeeded();
    EXPECT_EQ(cloud->paths, std::vector<std::string>{"/api/v2/features"});
    EXPECT_EQ(manager->enabledFeatureUUIDs(), (std::vector<std::string>{VNKFeatureUUIDLiveTV, "other"}));
    // Read without pumping: the answer and its announcement are expected within the update call.
    EXPECT_EQ(changes, 1);
    manager->updateEnabledFeaturesIfNeeded();  // same list: stored, not announced
    EXPECT_EQ(changes, 1);

    // Without a cloud this manager cannot ask for anything, so its list must come from storage.
    auto again = vn::make<VNKRemoteFeatureManager>(
        nullptr, VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
    EXPECT_TRUE(again->hasEnabledFeatureWithUUID(VNKFeatureUUIDLiveTV));

    // Set before the sign-in, because the change of account sends a request at once and account 8
    // must get no list from it.
    cloud->error = platform::Error::make("Net", 1);
    signIn(8);  // another account has its own (empty) list
    EXPECT_TRUE(manager->enabledFeatureUUIDs().empty());
    EXPECT_EQ(cloud->paths.size(), 3u);  // loading the new account's data asks again
}

// Keeps each completion until the test hands it its answer, as a slow account service would.
class DeferringCloud : public FakeAnsweringCloud {
public:
    VN_CLASS(DeferringCloud, FakeAnsweringCloud)
    std::shared_ptr<VNKNetworkTask> GETParametersCompletionHandler(const std::string& path, const platform::foundation::Dictionary*,
                                                                   Completion completion) override {
        paths.push_back(path);
        waiting.push_back(std::move(completion));
        // There is no task to hand out, so the manager has to work without one.
        return nullptr;
    }
    // Kept in the order of the requests and never removed, so an index stays the number of its
    // request for the whole test.
    std::vector<Completion> waiting;
};

TEST_F(RemoteFeatures, AnAnswerAskedForAnotherAccountIsNotKept) {
    auto slow = std::make_shared<DeferringCloud>();
    auto local = vn::make<VNKRemoteFeatureManager>(slow, storage);
    local->updateEnabledFeaturesIfNeeded();
    ASSERT_EQ(slow->waiting.size(), 1u);
    signIn(0);  // signed out while account 7's answer is under way
    // Copied before it is called: a request made from within the completion would append to the
    // vector and could move the stored function while it runs.
    auto late = slow->waiting.front();
    late(nullptr, Value(features({VNKFeatureUUIDLiveTV.c_str()})), nullptr);
    EXPECT_TRUE(local->enabledFeatureUUIDs().empty());
    auto signedOut = vn::make<VNKRemoteFeatureManager>(
        nullptr, VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
    // Looks in storage through a new manager, since a late answer could be dropped from memory and
    // still be written under the wrong user.
    EXPECT_FALSE(signedOut->hasEnabledFeatureWithUUID(VNKFeatureUUIDLiveTV));  // nothing stored for the signed-out user

    slow->waiting.back()(nullptr, Value(features({"mine"})), nullptr);  // the answer asked for now still counts
    EXPECT_EQ(local->enabledFeatureUUIDs(), std::vector<std::string>{"mine"});
}

TEST_F(RemoteFeatures, AnEarlierRequestAnsweringLastDoesNotReplaceANewerList) {
    auto slow = std::make_shared<DeferringCloud>();
    auto local = vn::make<VNKRemoteFeatureManager>(slow, storage);
    local->updateEnabledFeaturesIfNeeded();  // the launch
    local->updateEnabledFeaturesIfNeeded();  // a return to the foreground while the first is under way
    ASSERT_EQ(slow->waiting.size(), 2u);
    // Index 1 is the later request. Its answer lands first, and the older one after it must change
    // neither the list nor the stored copy.
    slow->waiting[1](nullptr, Value(features({"new"})), nullptr);
    slow->waiting[0](nullptr, Value(features({"old"})), nullptr);
    EXPECT_EQ(local->enabledFeatureUUIDs(), std::vector<std::string>{"new"});
    EXPECT_EQ(local->unarchiveStoredData(), std::vector<std::string>{"new"});

    // An earlier request still counts when the later one failed.
    local->updateEnabledFeaturesIfNeeded();
    local->updateEnabledFeaturesIfNeeded();
    // The second pair of requests has indexes 2 and 3. What makes an older answer outdated is a
    // newer list that was kept, not merely a newer request, so after the failure of 3 the answer
    // to 2 is taken.
    slow->waiting[3](nullptr, Value(), platform::Error::make("Net", 1));
    slow->waiting[2](nullptr, Value(features({"later"})), nullptr);
    EXPECT_EQ(local->enabledFeatureUUIDs(), std::vector<std::string>{"later"});
}

TEST_F(RemoteFeatures, UnusableAnswersKeepTheList) {
    cloud->answer = Value(features({"a"}));
    manager->updateEnabledFeaturesIfNeeded();
    // One case each for a failed request, a text that is not XML and a value that is not text at
    // all.
    struct Case {
        Value answer;
        platform::ErrorPtr error;
        const char* logged;
    } cases[] = {{Value(), platform::Error::make("Net", 1), "Couldn't update features: "},
                 {Value("not xml <"), nullptr, "Couldn't update features because the response is not a valid XML"},
                 {Value(int64_t(3)), nullptr, "Couldn't update features because the response is not a valid XML"}};
    for (const auto& c : cases) {
        cloud->answer = c.answer;
        cloud->error = c.error;
        manager->updateEnabledFeaturesIfNeeded();
        EXPECT_EQ(manager->enabledFeatureUUIDs(), std::vector<std::string>{"a"}) << c.logged;
        EXPECT_GE(log.count(c.logged), 1u) << c.logged;
    }
    // The error of the first case is cleared again, so that the answer below counts. A valid
    // document without features is a real answer and empties the list, unlike the unusable ones
    // above.
    cloud->error = nullptr;
    cloud->answer = Value("<features/>");
    manager->updateEnabledFeaturesIfNeeded();
    EXPECT_TRUE(manager->enabledFeatureUUIDs().empty());
}

TEST_F(RemoteFeatures, ParticipantFlagsCompareExactly) {
    ScopedFeatureAssistantProvider features;
    // Each participant gets an assistant tied to this test's manager, so the flags follow the list
    // set below.
    VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
        VNKFeatureAssistant::assistantClass<VNKRemoteFeatureManagerAssistant>(),
        [this](const VNKParticipantPtr& p) { return std::make_shared<VNKRemoteFeatureManagerAssistant>(p, manager); });
    auto participant = std::make_shared<Participant>();
    std::string upper = VNKFeatureUUIDPhotosV5;
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Sets the list without the cloud. The photos uuid differs from the real one in case alone, so
    // its flag must stay off, while the news uuid by itself turns on both its own flag and the one
    // for any provider.
    manager->setEnabledFeatureUUIDs({VNKFeatureUUIDNewsMediaProvider, upper});
    EXPECT_TRUE(participant->isNewsMediaProviderEnabled());
    EXPECT_TRUE(participant->isAnyVornTVMediaProviderEnabled());
    EXPECT_FALSE(participant->isPodcastsMediaProviderEnabled());
    EXPECT_FALSE(participant->isPhotosV5Enabled());
}

TEST_F(RemoteFeatures, LaunchAndForegroundAskAgain) {
    cloud->answer = Value("<features/>");
    // Hides the fixture's center of the same name: the lifecycle notifications go to the default
    // center.
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    center->post({VNKApplicationDidFinishLaunchingNotification, nullptr, {}});
    center->post({platform::foundation::ApplicationWillEnterForegroundNotification, nullptr, {}});
    // One request per notification; creating the manager in the fixture must not have sent one.
    EXPECT_EQ(cloud->paths.size(), 2u);
}

}  // namespace
