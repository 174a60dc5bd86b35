#pragma once
// Push notifications: the app's own permission prompt ahead of the system's, the device token,
// and the dispatch of payloads to the handlers registered at launch (first match wins, in the
// order of registration). Main thread only.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline const std::string VNRemoteNotificationsAlreadyShownKey = "kRemoteNotificationsAlreadyShown";
inline const std::string VNRemoteNotificationsAcceptedKey = "kRemoteNotificationsAccepted";
inline const std::string VNRemoteNotificationsNotNowKey = "kRemoteNotificationsNotNow";
inline const std::string VNRemoteNotificationDeviceTokenKey = "RemoteNotificationDeviceToken";

using VNFetchCompletion = std::function<void(platform::foundation::BackgroundFetchResult)>;

class VNRemoteNotificationHandler {
public:
    using MatchBlock = std::function<bool(const platform::foundation::Dictionary& payload)>;
    using ActionBlock = std::function<void(const platform::foundation::Dictionary& payload, VNFetchCompletion completion)>;
    VNRemoteNotificationHandler(MatchBlock match, ActionBlock action) : matchBlock(std::move(match)), actionBlock(std::move(action)) {}
    const MatchBlock matchBlock;
    const ActionBlock actionBlock;
};

struct VNAlertButton {
    std::string title;
    std::string accessibilityTitle;
    std::function<void()> action;
};

// What the manager asks of the app and the platform.
class VNRemoteNotificationEnvironment {
public:
    virtual ~VNRemoteNotificationEnvironment() = default;
    // The signed-in user's settings (the prompt's three flags) and the device-wide token.
    virtual bool userBool(const std::string& key) const = 0;
    virtual void setUserBool(bool value, const std::string& key) = 0;
    virtual std::optional<std::string> deviceString(const std::string& key) const = 0;
    virtual void setDeviceString(const std::string& value, const std::string& key) = 0;

    virtual bool hasFirstRunBeenShown() const = 0;
    virtual bool showingUserListForAuthentication() const = 0;
    virtual bool hasSignedInAccount() const = 0;

    virtual bool isRegisteredForRemoteNotifications() const = 0;
    // Badge, sound and alert, no categories.
    virtual void registerUserNotificationSettings() = 0;
    virtual void registerForRemoteNotifications() = 0;
    // One of the app's own alerts; each button closes it.
    virtual void showAlert(const std::string& title, const std::string& message, const std::vector<VNAlertButton>& buttons) = 0;
};

// Every payload key read below, with its nesting.
std::optional<std::string> VNRemoteNotificationLocKey(const platform::foundation::Dictionary& payload);

class VNRemoteNotificationManager : public platform::runtime::Object {
    VN_CLASS(VNRemoteNotificationManager, Object)

    static std::shared_ptr<VNRemoteNotificationManager> create(std::shared_ptr<VNRemoteNotificationEnvironment> environment);
    explicit VNRemoteNotificationManager(std::shared_ptr<VNRemoteNotificationEnvironment> environment)
        : environment_(std::move(environment)) {}

    void migrateSettings();
    void askForNotificationsIfNeeded();
    // The account controller's report of a sign-in.
    void accountControllerDidSignIn();
    void checkRemoteNotificationsAlreadyAccepted();
    void registerForRemoteNotificationsIfAuthorized();
    // Both blocks are required; a missing one is reported and nothing is added.
    void handleNotificationsMatchingWithBlock(VNRemoteNotificationHandler::MatchBlock match,
                                              VNRemoteNotificationHandler::ActionBlock action);

    std::optional<std::string> deviceToken();
    void setDeviceToken(const std::string& token);
    // Every byte as two lowercase hexadecimal digits, in order (a 32-byte token: 64 digits).
    static std::string hexadecimalToken(const platform::foundation::Data& token);

    // The platform's callbacks.
    void didRegisterUserNotificationSettings();
    void didRegisterForRemoteNotificationsWithDeviceToken(const platform::foundation::Data& token);
    void didFailToRegisterForRemoteNotificationsWithError(const std::string& error);
    void didReceiveRemoteNotificationFetchCompletionHandler(const platform::foundation::Dictionary& payload, VNFetchCompletion completion);
    void handleActionWithIdentifierForRemoteNotificationCompletionHandler(const std::string& identifier,
                                                                          const platform::foundation::Dictionary& payload,
                                                                          std::function<void()> completion);

    bool pendingNotificationDisplay() const { return pendingNotificationDisplay_; }
    size_t handlerCount() const { return handlers_.size(); }

    void init() override;

private:
    void showPrompt();

    std::shared_ptr<VNRemoteNotificationEnvironment> environment_;
    std::vector<std::shared_ptr<VNRemoteNotificationHandler>> handlers_;
    // Read by request serializers on the kit's queues, written on the main thread.
    std::mutex deviceTokenMutex_;
    std::optional<std::string> deviceToken_;
    bool pendingNotificationDisplay_ = false;
    platform::foundation::NotificationToken dismissObservation_;
};

// Opens what a cloud event names: a recommended item, or the friends list.
class VNCloudEventActions {
public:
    virtual ~VNCloudEventActions() = default;
    virtual void presentRecommendationWithURLString(const std::string& URLString) = 0;
    virtual void presentFriendsList() = 0;
};

class VNCloudEventPresenter : public platform::runtime::Object {
    VN_CLASS(VNCloudEventPresenter, Object)

    static std::shared_ptr<VNCloudEventPresenter> create(std::shared_ptr<VNRemoteNotificationManager> manager,
                                                         std::shared_ptr<VNCloudEventActions> actions);
    VNCloudEventPresenter(std::shared_ptr<VNRemoteNotificationManager> manager, std::shared_ptr<VNCloudEventActions> actions)
        : remoteNotificationManager_(std::move(manager)), actions_(std::move(actions)) {}

    void configureNotificationHandlers();
    void init() override { configureNotificationHandlers(); }

private:
    std::shared_ptr<VNRemoteNotificationManager> remoteNotificationManager_;
    std::shared_ptr<VNCloudEventActions> actions_;
};

// The payloads that start a sync (the app delegate's handler, registered first).
bool VNRemoteNotificationIsSyncPayload(const platform::foundation::Dictionary& payload);
