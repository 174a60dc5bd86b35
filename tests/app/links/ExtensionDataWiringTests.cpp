/*
 * Checks when the now-playing record shared through the keychain is removed: when the app's
 * factory creates the manager, and when the app announces that it terminates. Each test first
 * makes sure a record exists, then triggers one of these events and looks at both the keychain and
 * the manager's own copy. The server entries beside the record must survive a launch.
 */
#include "app/links/VNKitLinkEnvironments.h"
#include "app/widgetdata/VNExtensionDataManager.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "tests/app/widgetdata/WidgetDataTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Offers no user and no server, and drops the state callback, so the manager gets no server
// changes to react to.
class NoKitEnvironment : public VNExtensionDataEnvironment {
public:
    bool automaticallySignIn() const override { return true; }
    std::optional<VNExtensionHomeUser> activeHomeUser() const override { return std::nullopt; }
    std::optional<VNExtensionServerState> selectedServer() const override { return std::nullopt; }
    void observeSelectedServerState(std::function<void()>) override {}
};

using ExtensionDataAcrossRuns = SharedContainerTest;

}  // namespace

// A run killed while music played never hears its player stop: what it shared stays in the
// keychain, and the next launch is the first chance to put the widget right.
TEST_F(ExtensionDataAcrossRuns, ANowPlayingRecordLeftByAKilledRunIsGoneOnceTheAppLaunches) {
    {
        // The block lets go of this manager without posting the terminate notification, which is
        // what a killed run looks like to the next one.
        auto earlierRun = std::make_shared<VNExtensionDataManager>(std::make_shared<NoKitEnvironment>());
        earlierRun->saveNowPlayingToKeychain(2, VNExtensionAudioItem{"Song", "Album", "/library/metadata/7/thumb/1"});
    }
    auto shared = keychain();
    shared.setStringForKey("Den", VNExtensionKeychainServerNameKey);
    shared.setStringForKey("token-Den", VNExtensionKeychainServerTokenKey);
    shared.setStringForKey("http://127.0.0.1:32400", VNExtensionKeychainServerURLKey);
    shared.setStringForKey("music", VNExtensionKeychainLastMediaTypeKey);
    // Without this check the test could pass because no record was ever written.
    ASSERT_TRUE(shared.dataForKey(VNExtensionKeychainNowPlayingInfoKey));

    // Creation alone must do the cleaning, as no other call follows, and it must work with all
    // four arguments null.
    auto manager = VNMakeExtensionDataManager(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(manager);

    EXPECT_EQ(shared.dataForKey(VNExtensionKeychainNowPlayingInfoKey), std::nullopt);
    EXPECT_EQ(manager->lastSavedNowPlayingInfo(), nullptr);
    // The rest still names the server the widget should show, until the app's own events rewrite it.
    EXPECT_EQ(shared.stringForKey(VNExtensionKeychainServerNameKey), "Den");
    EXPECT_EQ(shared.stringForKey(VNExtensionKeychainServerTokenKey), "token-Den");
    EXPECT_EQ(shared.stringForKey(VNExtensionKeychainServerURLKey), "http://127.0.0.1:32400");
    EXPECT_EQ(shared.stringForKey(VNExtensionKeychainLastMediaTypeKey), "music");
}

TEST_F(ExtensionDataAcrossRuns, TheNowPlayingRecordGoesWhenTheAppTerminates) {
    auto manager = VNMakeExtensionDataManager(nullptr, nullptr, nullptr, nullptr);
    // Saved after creation, because creating the manager removes a record that is already there.
    manager->saveNowPlayingToKeychain(2, VNExtensionAudioItem{"Song", "Album", "/library/metadata/7/thumb/1"});
    ASSERT_TRUE(keychain().dataForKey(VNExtensionKeychainNowPlayingInfoKey));

    platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationWillTerminateNotification);

    EXPECT_EQ(keychain().dataForKey(VNExtensionKeychainNowPlayingInfoKey), std::nullopt);
    EXPECT_EQ(manager->lastSavedNowPlayingInfo(), nullptr);
}
