/*
 * Drives the push notification manager through a fake environment that keeps settings in maps and
 * notes platform calls as strings in order. Payloads go to the first handler that matches, in
 * order of registration, so the order of setup in the first test is part of what it checks. The
 * token and the prompt's answers live in the environment and not just in the manager, which lets a
 * later manager or another user be simulated on the same fake. One test uses the app's own
 * environment class instead, to check that sign-ins reach the manager.
 */
#include "app/links/VNDeepLinkManager.h"
#include "app/links/VNKitLinkEnvironments.h"
#include "app/links/VNRemoteNotificationManager.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using platform::foundation::BackgroundFetchResult;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

class FakePushEnvironment : public VNRemoteNotificationEnvironment {
public:
    // Settings are stored under user plus key, such as alice/kRemoteNotificationsNotNow, so
    // changing user switches to a separate set. A key never written reads as false; the count
    // check comes first because at() throws for a missing key.
    bool userBool(const std::string& key) const override { return settings.count(user + key) && settings.at(user + key); }
    void setUserBool(bool value, const std::string& key) override { settings[user + key] = value; }
    // Device strings carry no user prefix, so they are shared by all users of the fake.
    std::optional<std::string> deviceString(const std::string& key) const override {
        auto it = device.find(key);
        return it == device.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void setDeviceString(const std::string& value, const std::string& key) override { device[key] = value; }
    bool hasFirstRunBeenShown() const override { return firstRun; }
    bool showingUserListForAuthentication() const override { return picker; }
    bool hasSignedInAccount() const override { return signedIn; }
    bool isRegisteredForRemoteNotifications() const override { return registeredWithPlatform; }
    void registerUserNotificationSettings() override { calls.push_back("settings"); }
    void registerForRemoteNotifications() override { calls.push_back("register"); }
    // The alert stays unanswered: its buttons are kept, and the test presses one by calling its
    // action.
    void showAlert(const std::string& title, const std::string&, const std::vector<VNAlertButton>& b) override {
        calls.push_back("alert:" + title);
        buttons = b;
    }

    std::string user = "alice/";
    std::map<std::string, bool> settings;
    std::map<std::string, std::string> device;
    bool firstRun = true, picker = false, signedIn = true, registeredWithPlatform = false;
    std::vector<std::string> calls;
    std::vector<VNAlertButton> buttons;
};

class Actions : public VNCloudEventActions {
public:
    void presentRecommendationWithURLString(const std::string& url) override { events.push_back("recommendation " + url); }
    void presentFriendsList() override { events.push_back("friends"); }
    std::vector<std::string> events;
};

// The url entry sits beside aps, not inside it. Taking the alert as a value lets a test pass
// either a dictionary or a plain string.
Dictionary alertPayload(Value alert) { return Dictionary{{"aps", Value(Dictionary{{"alert", alert}})}, {"url", Value("https://r/1")}}; }
Dictionary locKey(const std::string& key) { return alertPayload(Value(Dictionary{{"loc-key", Value(key)}})); }

}  // namespace

TEST(RemoteNotifications, TheFirstMatchingHandlerWinsInTheOrderSyncRecommendationFriendRequest) {
    auto environment = std::make_shared<FakePushEnvironment>();
    auto manager = VNRemoteNotificationManager::create(environment);
    std::vector<std::string> events;
    // Registered before the presenter exists, which puts sync first in line. The completion is
    // tested before use because calling an empty std::function throws.
    manager->handleNotificationsMatchingWithBlock(VNRemoteNotificationIsSyncPayload, [&](const Dictionary&, VNFetchCompletion completion) {
        events.push_back("sync");
        if (completion) completion(BackgroundFetchResult::NewData);
    });
    auto actions = std::make_shared<Actions>();
    auto presenter = VNCloudEventPresenter::create(manager, actions);
    manager->handleNotificationsMatchingWithBlock(nullptr, [](const Dictionary&, VNFetchCompletion) {});  // refused
    // One sync handler and two from the presenter make 3; the registration with a null matcher is
    // not counted.
    EXPECT_EQ(manager->handlerCount(), 3u);

    // Matches the sync handler by its action and the recommendation handler by its loc-key, so
    // just the order of registration decides.
    auto both = locKey("PN_REC");
    both.setObjectForKey(Value("syncItemCompleted"), "action");
    // An empty event means that no handler matches; the sender must then still get an answer,
    // NoData, from the manager.
    struct Case {
        Dictionary payload;
        std::optional<std::string> event;
        BackgroundFetchResult result;
    } cases[] = {
        {both, "sync", BackgroundFetchResult::NewData},
        {Dictionary{{"action", Value("syncJobProcessing")}}, "sync", BackgroundFetchResult::NewData},
        {locKey("PN_REC"), "recommendation https://r/1", BackgroundFetchResult::NewData},
        {locKey("PN_FRQ"), "friends", BackgroundFetchResult::NewData},
        {locKey("pn_rec"), std::nullopt, BackgroundFetchResult::NoData},
        {alertPayload(Value("PN_REC")), std::nullopt, BackgroundFetchResult::NoData},  // a plain-string alert
        {Dictionary{{"loc-key", Value("PN_REC")}}, std::nullopt, BackgroundFetchResult::NoData},
    };
    for (const auto& c : cases) {
        events.clear();
        actions->events.clear();
        // Collected in a list so that a completion called twice, or not at all, fails the
        // comparison.
        std::vector<BackgroundFetchResult> results;
        manager->didReceiveRemoteNotificationFetchCompletionHandler(c.payload, [&](BackgroundFetchResult r) { results.push_back(r); });
        // Handlers report to two different lists. Joined, they show two entries if a second
        // handler also ran for the same payload.
        std::vector<std::string> all = events;
        all.insert(all.end(), actions->events.begin(), actions->events.end());
        EXPECT_EQ(all, c.event ? std::vector<std::string>{*c.event} : std::vector<std::string>{}) << c.payload.description();
        EXPECT_EQ(results, std::vector<BackgroundFetchResult>{c.result}) << c.payload.description();
    }
    // Without a completion handler the action still runs.
    manager->didReceiveRemoteNotificationFetchCompletionHandler(locKey("PN_FRQ"), nullptr);
    // The last case of the loop cleared this list and matched nothing, so the entry comes from the
    // delivery without a completion handler.
    EXPECT_EQ(actions->events.back(), "friends");
}

TEST(RemoteNotifications, TheTokenIsWrittenAsLowercaseHexadecimalAndKept) {
    auto environment = std::make_shared<FakePushEnvironment>();
    auto manager = VNRemoteNotificationManager::create(environment);
    std::vector<uint8_t> bytes(32);
    // The product is cut to one byte: 29 * 9 = 261 becomes 0x05 and 30 * 9 = 270 becomes 0x0e.
    // Together with 0x00 and 0x09 these check that small bytes keep their leading zero.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 9);  // 0x00, 0x09, 0x12, ... 0xff-ish
    bytes[31] = 0xAB;
    vorn::test::LogCapture log;
    manager->didRegisterForRemoteNotificationsWithDeviceToken(platform::foundation::Data(bytes));
    const std::string expected = "0009121b242d363f48515a636c757e879099a2abb4bdc6cfd8e1eaf3fc050eab";
    // The log tells that it worked, and which token by its start alone: whoever reads the log
    // (or the remote log) could send pushes to this device with the whole of it.
    EXPECT_EQ(log.count("Successfully registered for remote notifications (token is 00091xxxxxxxxxxxxxxx)"), 1u);
    // The log shows the first 5 characters, 00091; the other 59 must not appear in it.
    EXPECT_EQ(log.count(expected.substr(5)), 0u);
    EXPECT_EQ(manager->deviceToken(), expected);
    EXPECT_EQ(expected.size(), 64u);
    EXPECT_EQ(environment->device["RemoteNotificationDeviceToken"], expected);
    // A later launch reads it back from the device-wide setting; a failure keeps it.
    auto again = VNRemoteNotificationManager::create(environment);
    again->didFailToRegisterForRemoteNotificationsWithError("offline");
    EXPECT_EQ(again->deviceToken(), expected);
    // Each byte gives two digits. Without padding the result would be 1f00a or shorter, and bytes
    // could no longer be told apart.
    EXPECT_EQ(VNRemoteNotificationManager::hexadecimalToken(platform::foundation::Data(std::vector<uint8_t>{0x01, 0xF0, 0x0A})), "01f00a");
}

TEST(RemoteNotifications, ThePromptWaitsForFirstRunPickerAndSignInAndShowsOncePerUser) {
    auto environment = std::make_shared<FakePushEnvironment>();
    environment->firstRun = false;
    auto manager = VNRemoteNotificationManager::create(environment);
    manager->askForNotificationsIfNeeded();
    EXPECT_TRUE(environment->calls.empty());
    // The request is remembered, so the later signals can show the prompt without anyone asking
    // again.
    EXPECT_TRUE(manager->pendingNotificationDisplay());

    environment->firstRun = true;
    environment->picker = true;
    // The first run is done but the picker still counts as showing, so this signal must not bring
    // up the prompt.
    platform::foundation::NotificationCenter::defaultCenter()->post(VNUserListViewControllerPresenterDidDismissUserList);
    EXPECT_TRUE(environment->calls.empty());
    environment->picker = false;
    // With the picker gone, the missing account is the one thing left that holds the prompt back.
    environment->signedIn = false;
    manager->accountControllerDidSignIn();
    EXPECT_TRUE(environment->calls.empty());
    environment->signedIn = true;
    manager->accountControllerDidSignIn();
    EXPECT_EQ(environment->calls, std::vector<std::string>{"alert:Enable notifications"});
    EXPECT_TRUE(environment->userBool("kRemoteNotificationsAlreadyShown"));  // before any answer
    ASSERT_EQ(environment->buttons.size(), 2u);
    EXPECT_EQ(environment->buttons[0].accessibilityTitle, "notNow");
    // Registration starts when the button is pressed, not when the alert is shown, and the
    // settings are registered before the device.
    environment->buttons[1].action();  // Authorize
    EXPECT_EQ(environment->calls, (std::vector<std::string>{"alert:Enable notifications", "settings", "register"}));

    manager->askForNotificationsIfNeeded();
    EXPECT_EQ(environment->calls.size(), 3u);
    // The flag is now looked up under bob/, where nothing is stored, so it reads as false. The
    // fourth call is a new alert.
    environment->user = "bob/";  // another user is asked again
    manager->askForNotificationsIfNeeded();
    EXPECT_EQ(environment->calls.size(), 4u);
}

// In the app the manager hears of sign-ins through its own account controller: a prompt held
// back for want of an account shows once someone signed in.
TEST(RemoteNotifications, TheAppsEnvironmentHandsEverySignInToTheManager) {
    // Replaces just the answers the test has to control; the forwarding of sign-ins is inherited
    // from the app's class and is what is being tested.
    struct Environment : VNKitRemoteNotificationEnvironment {
        Environment() : VNKitRemoteNotificationEnvironment(nullptr, nullptr, nullptr) {}
        bool hasFirstRunBeenShown() const override { return true; }
        bool hasSignedInAccount() const override { return signedIn; }
        void showAlert(const std::string& title, const std::string&, const std::vector<VNAlertButton>&) override {
            alerts.push_back(title);
        }
        bool signedIn = false;
        std::vector<std::string> alerts;
    };
    // It has no account to offer, so whether someone is signed in comes from the environment's
    // flag alone.
    struct Controller : VNKAccountController {
        std::shared_ptr<VNKAccount> account() const override { return nullptr; }
        std::shared_ptr<VNKAccountManager> accountManager() const override { return nullptr; }
    };
    auto environment = std::make_shared<Environment>();
    auto manager = VNRemoteNotificationManager::create(environment);
    auto controller = std::make_shared<Controller>();
    environment->forwardSignInsOf(controller, manager);
    manager->askForNotificationsIfNeeded();
    EXPECT_TRUE(manager->pendingNotificationDisplay());
    // Set before the delegate is called, because the manager hears of the sign-in through that
    // call and the prompt needs an account by then.
    environment->signedIn = true;
    // Forwarding works by installing a delegate on the controller; the check stops the test before
    // a null one is used.
    ASSERT_TRUE(controller->delegate());
    controller->delegate()->accountControllerDidSignIn(*controller);
    EXPECT_EQ(environment->alerts, std::vector<std::string>{"Enable notifications"});
}

TEST(RemoteNotifications, EarlierAnswersAndPlatformRegistrationsCount) {
    auto environment = std::make_shared<FakePushEnvironment>();
    // Written before the manager exists, because its creation turns an earlier refusal into the
    // already-shown flag.
    environment->setUserBool(true, "kRemoteNotificationsNotNow");
    auto manager = VNRemoteNotificationManager::create(environment);
    EXPECT_TRUE(environment->userBool("kRemoteNotificationsAlreadyShown"));
    manager->askForNotificationsIfNeeded();
    EXPECT_TRUE(environment->calls.empty());

    // Turned on in the system settings without the prompt: accepted, and registered at launch.
    environment->registeredWithPlatform = true;
    // The check comes first so that the platform's registration counts as acceptance before
    // registering is attempted.
    manager->checkRemoteNotificationsAlreadyAccepted();
    manager->registerForRemoteNotificationsIfAuthorized();
    // No alert entry appears in the list, so registration went ahead without asking the user.
    EXPECT_EQ(environment->calls, (std::vector<std::string>{"settings", "register"}));
}
