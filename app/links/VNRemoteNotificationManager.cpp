/*
 * Decides when to show the permission prompt, keeps the device token, and routes each received
 * payload to the first registered handler that accepts it. The prompt is driven by flags kept in
 * the environment: a request that comes too early is held in a pending flag and tried again on a
 * sign-in or when the user list is dismissed. Accepting the prompt leads on to platform
 * registration, whose token callback stores the token as hex text. The cloud event presenter plugs
 * into the same dispatch by adding two handlers, so its place among the handlers depends on when
 * it is created.
 */
#include "app/links/VNRemoteNotificationManager.h"

#include "app/links/VNDeepLinkManager.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

using platform::foundation::BackgroundFetchResult;
using platform::foundation::Dictionary;

namespace {

// The line comes in as an argument because __LINE__ expanded here would name this helper rather
// than the check that failed.
void handlerParameterAssertion(const char* condition, int line) {
    VN_LOG_ERROR(std::string("Assertion failure in ") + "handleNotificationsMatchingWithBlock" + ", " + __FILE__ + ":" +
                 std::to_string(line) + ". Reason: 'Invalid parameter not satisfying: " + condition + "'");
}

}  // namespace

// Reads aps, then alert, then loc-key: {"aps":{"alert":{"loc-key":"PN_REC"}}} gives "PN_REC". A
// missing level, or an alert that is plain text instead of a dictionary, gives nullopt.
std::optional<std::string> VNRemoteNotificationLocKey(const Dictionary& payload) {
    const auto* aps = payload.objectForKey("aps").dictionary();
    if (!aps) return std::nullopt;
    const auto* alert = aps->objectForKey("alert").dictionary();
    if (!alert) return std::nullopt;
    auto key = alert->objectForKey("loc-key");
    if (!key.isString()) return std::nullopt;
    return key.stringValue();
}

std::shared_ptr<VNRemoteNotificationManager> VNRemoteNotificationManager::create(
    std::shared_ptr<VNRemoteNotificationEnvironment> environment) {
    return vn::make<VNRemoteNotificationManager>(std::move(environment));
}

// This work can't move to the constructor: shared_from_this needs a shared_ptr that already owns
// the object.
void VNRemoteNotificationManager::init() {
    migrateSettings();
    std::weak_ptr<VNRemoteNotificationManager> weak = std::static_pointer_cast<VNRemoteNotificationManager>(shared_from_this());
    dismissObservation_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNUserListViewControllerPresenterDidDismissUserList, nullptr, [weak](const auto&) {
            auto self = weak.lock();
            // Dismissals come whether or not a prompt is waiting, so only a request held back
            // earlier is tried again.
            if (self && self->pendingNotificationDisplay_) self->askForNotificationsIfNeeded();
        });
}

// An answer already on record, either way, implies the prompt was seen, so the user isn't asked
// again.
void VNRemoteNotificationManager::migrateSettings() {
    if (environment_->userBool(VNRemoteNotificationsAcceptedKey) || environment_->userBool(VNRemoteNotificationsNotNowKey)) {
        environment_->setUserBool(true, VNRemoteNotificationsAlreadyShownKey);
    }
}

// Shows the prompt only once the first run is over, no user list is up and an account is signed
// in. Otherwise it just remembers the request.
void VNRemoteNotificationManager::askForNotificationsIfNeeded() {
    if (environment_->userBool(VNRemoteNotificationsAlreadyShownKey)) return;
    if (environment_->hasFirstRunBeenShown() && !environment_->showingUserListForAuthentication() && environment_->hasSignedInAccount()) {
        showPrompt();
        // Set as soon as the alert is requested, whichever button is pressed later. It also stops
        // repeats, since the pending flag is not cleared after the prompt is shown.
        environment_->setUserBool(true, VNRemoteNotificationsAlreadyShownKey);
        return;
    }
    pendingNotificationDisplay_ = true;
}

void VNRemoteNotificationManager::showPrompt() {
    std::weak_ptr<VNRemoteNotificationManager> weak = std::static_pointer_cast<VNRemoteNotificationManager>(shared_from_this());
    std::vector<VNAlertButton> buttons = {
        {VNKLocalizedString("Not now", "Not now button in Remote Notifications Manager popup"), "notNow",
         [weak] {
             if (auto self = weak.lock()) self->environment_->setUserBool(true, VNRemoteNotificationsNotNowKey);
         }},
        {VNKLocalizedString("Authorize", "Authorize button in Remote Notifications Manager popup"), "authorize",
         [weak] {
             auto self = weak.lock();
             if (!self) return;
             // Must come before the next call, which reads this flag and returns without
             // registering when it is false.
             self->environment_->setUserBool(true, VNRemoteNotificationsAcceptedKey);
             self->registerForRemoteNotificationsIfAuthorized();
         }},
    };
    environment_->showAlert(VNKLocalizedString("Enable notifications", "Popup title in Remote Notifications Manager"),
                            VNKLocalizedString("Vorn can send you notifications to keep you up to date when it's not running, for example "
                                               "when Sync jobs complete or when friends recommend media",
                                               "Popup text in Remote Notifications Manager"),
                            buttons);
}

void VNRemoteNotificationManager::accountControllerDidSignIn() {
    if (pendingNotificationDisplay_) askForNotificationsIfNeeded();
}

// Brings the flag in line with a registration the platform already holds. It never clears the flag
// when the platform reports none.
void VNRemoteNotificationManager::checkRemoteNotificationsAlreadyAccepted() {
    if (!environment_->userBool(VNRemoteNotificationsAcceptedKey) && environment_->isRegisteredForRemoteNotifications()) {
        environment_->setUserBool(true, VNRemoteNotificationsAcceptedKey);
    }
}

void VNRemoteNotificationManager::registerForRemoteNotificationsIfAuthorized() {
    if (!environment_->userBool(VNRemoteNotificationsAcceptedKey)) return;
    environment_->registerUserNotificationSettings();
    environment_->registerForRemoteNotifications();
}

// The action is checked first, so when both blocks are missing only "actionBlock" is reported.
void VNRemoteNotificationManager::handleNotificationsMatchingWithBlock(VNRemoteNotificationHandler::MatchBlock match,
                                                                       VNRemoteNotificationHandler::ActionBlock action) {
    if (!action) return handlerParameterAssertion("actionBlock", __LINE__);
    if (!match) return handlerParameterAssertion("matchBlock", __LINE__);
    handlers_.push_back(std::make_shared<VNRemoteNotificationHandler>(std::move(match), std::move(action)));
}

// Returns the cached token, or loads it from the device settings on first use. The lock is not
// held during that load. If nothing is stored the cache stays empty, and the next call looks
// again.
std::optional<std::string> VNRemoteNotificationManager::deviceToken() {
    {
        std::lock_guard lock(deviceTokenMutex_);
        if (deviceToken_) return deviceToken_;
    }
    auto stored = environment_->deviceString(VNRemoteNotificationDeviceTokenKey);
    std::lock_guard lock(deviceTokenMutex_);
    // Checked again because setDeviceToken may have run while the lock was free; its newer token
    // must win over the value just read.
    if (!deviceToken_) deviceToken_ = std::move(stored);
    return deviceToken_;
}

void VNRemoteNotificationManager::setDeviceToken(const std::string& token) {
    {
        std::lock_guard lock(deviceTokenMutex_);
        deviceToken_ = token;
    }
    environment_->setDeviceString(token, VNRemoteNotificationDeviceTokenKey);
}

std::string VNRemoteNotificationManager::hexadecimalToken(const platform::foundation::Data& token) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(token.length() * 2);
    for (uint8_t byte : token.bytes()) {
        // High half first, so 0xA7 becomes "a7" and 0x05 keeps its leading zero as "05".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

void VNRemoteNotificationManager::didRegisterUserNotificationSettings() { VN_LOG_INFO("Registered user notification settings"); }

void VNRemoteNotificationManager::didRegisterForRemoteNotificationsWithDeviceToken(const platform::foundation::Data& token) {
    const std::string text = hexadecimalToken(token);
    setDeviceToken(text);
    // The whole token would let whoever reads the log, or the remote log, push to this device;
    // its start is enough to tell one registration from another.
    VN_LOG_INFO("Successfully registered for remote notifications (token is " + text.substr(0, 5) + "xxxxxxxxxxxxxxx)");
}

void VNRemoteNotificationManager::didFailToRegisterForRemoteNotificationsWithError(const std::string& error) {
    VN_LOG_ERROR("Failed to register for remote notifications with error: " + error);
}

void VNRemoteNotificationManager::didReceiveRemoteNotificationFetchCompletionHandler(const Dictionary& payload,
                                                                                     VNFetchCompletion completion) {
    VN_LOG_DEBUG("Remote notification received: " + payload.description());
    // Iterates over a copy because a handler may register another one while it runs, and growing
    // the vector would invalidate the loop's iterators.
    const auto handlers = handlers_;
    for (const auto& handler : handlers) {
        if (!handler->matchBlock(payload)) continue;
        // The completion now belongs to the handler, which has to call it. Moving it out inside
        // the loop is fine only because the return follows at once.
        handler->actionBlock(payload, std::move(completion));
        return;
    }
    // With no match, nobody else will answer the platform, so it is told here that there was
    // nothing to fetch.
    if (completion) completion(BackgroundFetchResult::NoData);
}

// Actions are only logged and completed; no handler is consulted.
void VNRemoteNotificationManager::handleActionWithIdentifierForRemoteNotificationCompletionHandler(const std::string& identifier,
                                                                                                   const Dictionary& payload,
                                                                                                   std::function<void()> completion) {
    VN_LOG_INFO("Handle action " + identifier + " for remote notification " + payload.description());
    if (completion) completion();
}

std::shared_ptr<VNCloudEventPresenter> VNCloudEventPresenter::create(std::shared_ptr<VNRemoteNotificationManager> manager,
                                                                     std::shared_ptr<VNCloudEventActions> actions) {
    return vn::make<VNCloudEventPresenter>(std::move(manager), std::move(actions));
}

// The manager keeps these handlers and the presenter keeps the manager, so a strong capture would
// form a cycle and neither would be freed. A payload without a loc-key compares as nullopt and
// matches neither handler.
void VNCloudEventPresenter::configureNotificationHandlers() {
    std::weak_ptr<VNCloudEventPresenter> weak = std::static_pointer_cast<VNCloudEventPresenter>(shared_from_this());
    remoteNotificationManager_->handleNotificationsMatchingWithBlock(
        [](const Dictionary& payload) { return VNRemoteNotificationLocKey(payload) == "PN_REC"; },
        [weak](const Dictionary& payload, VNFetchCompletion completion) {
            // Completed before anything opens, so the platform gets its answer even when the
            // presenter is gone or has no actions.
            if (completion) completion(BackgroundFetchResult::NewData);
            auto self = weak.lock();
            if (self && self->actions_) self->actions_->presentRecommendationWithURLString(payload.objectForKey("url").stringValue());
        });
    remoteNotificationManager_->handleNotificationsMatchingWithBlock(
        [](const Dictionary& payload) { return VNRemoteNotificationLocKey(payload) == "PN_FRQ"; },
        [weak](const Dictionary&, VNFetchCompletion completion) {
            if (completion) completion(BackgroundFetchResult::NewData);
            auto self = weak.lock();
            if (self && self->actions_) self->actions_->presentFriendsList();
        });
}

// Looks at "action" at the top level of the payload, not inside aps. A missing or non-string
// value, or any other text, gives false.
bool VNRemoteNotificationIsSyncPayload(const Dictionary& payload) {
    auto action = payload.objectForKey("action");
    return action.isString() && (action.stringValue() == "syncItemCompleted" || action.stringValue() == "syncJobProcessing");
}
