#pragma once
// The app's kit objects as the link, push and widget-data services see them: the selected server
// and its connection, the signed-in home user, the settings, and the local audio player.

#include "app/links/VNDeepLinkManager.h"
#include "app/links/VNRemoteNotificationManager.h"
#include "app/widgetdata/VNExtensionDataManager.h"
#include "kit/servers/VNKAccountManager.h"

#include <functional>
#include <memory>
#include <vector>

class VNKServerManager;
class VNKSignedInAccountManager;
class VNKAppSettings;
class VNKLocalPlayer;
class VNFirstRunStorage;
class VNKDeviceSelectionMonitor;

// Deep links over the server manager and the first-run storage. The user picker and the item
// presenters are reached through the hooks, which the app sets once those objects exist.
class VNKitDeepLinkEnvironment : public VNDeepLinkEnvironment {
public:
    VNKitDeepLinkEnvironment(std::shared_ptr<VNKServerManager> serverManager, std::shared_ptr<VNFirstRunStorage> firstRunStorage);
    ~VNKitDeepLinkEnvironment() override;

    bool hasFirstRunBeenShown() const override;
    bool showingUserListForAuthentication() const override { return showingUserList ? showingUserList() : false; }
    std::shared_ptr<VNDeepLinkServer> selectedServer() const override;
    std::shared_ptr<VNDeepLinkServer> serverWithIdentifier(const std::string& identifier) const override;
    bool selectingPreferredServer() const override;
    void presentMetadata(const platform::runtime::ObjectPtr& metadata) override;
    void playMetadata(const platform::runtime::ObjectPtr& metadata) override;
    void setShortcutItems(const std::vector<VNShortcutItem>& items) override { shortcutItems_ = items; }
    const std::vector<VNShortcutItem>& shortcutItems() const { return shortcutItems_; }

    // Starts reporting the selection and the selected server's state to the manager.
    void monitorSelectionFor(const std::shared_ptr<VNDeepLinkManager>& manager);

    std::function<bool()> showingUserList;
    std::function<void(const platform::runtime::ObjectPtr&)> presentHandler;
    std::function<void(const platform::runtime::ObjectPtr&)> playHandler;

private:
    struct Monitor;
    std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNFirstRunStorage> firstRunStorage_;
    std::vector<VNShortcutItem> shortcutItems_;
    std::shared_ptr<Monitor> monitor_;
};

// The widget-data writer's view of the kit, and the triggers that make it write.
class VNKitExtensionDataEnvironment : public VNExtensionDataEnvironment {
public:
    VNKitExtensionDataEnvironment(std::shared_ptr<VNKServerManager> serverManager,
                                  std::shared_ptr<VNKSignedInAccountManager> accountManager, std::shared_ptr<VNKAppSettings> appSettings);
    ~VNKitExtensionDataEnvironment() override;

    bool automaticallySignIn() const override;
    std::optional<VNExtensionHomeUser> activeHomeUser() const override;
    std::optional<VNExtensionServerState> selectedServer() const override;
    void observeSelectedServerState(std::function<void()> onChange) override;

private:
    friend std::shared_ptr<VNExtensionDataManager> VNMakeExtensionDataManager(std::shared_ptr<VNKServerManager>,
                                                                              std::shared_ptr<VNKSignedInAccountManager>,
                                                                              std::shared_ptr<VNKLocalPlayer>,
                                                                              std::shared_ptr<VNKAppSettings>);
    struct Triggers;
    std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNKSignedInAccountManager> accountManager_;
    std::shared_ptr<VNKAppSettings> appSettings_;
    std::shared_ptr<Triggers> triggers_;
};

// The app's one writer: created at launch, writing only when the kit's events say so.
std::shared_ptr<VNExtensionDataManager> VNMakeExtensionDataManager(std::shared_ptr<VNKServerManager> serverManager,
                                                                   std::shared_ptr<VNKSignedInAccountManager> accountManager,
                                                                   std::shared_ptr<VNKLocalPlayer> localPlayer,
                                                                   std::shared_ptr<VNKAppSettings> appSettings);

// Push notifications over the app's settings, the first-run storage and the signed-in account.
// The platform's registration is recorded here (this platform has no push service); a token can
// be handed in by whoever stands for the platform.
class VNKitRemoteNotificationEnvironment : public VNRemoteNotificationEnvironment {
public:
    VNKitRemoteNotificationEnvironment(std::shared_ptr<VNKAppSettings> appSettings, std::shared_ptr<VNFirstRunStorage> firstRunStorage,
                                       std::shared_ptr<VNKSignedInAccountManager> accountManager);
    bool userBool(const std::string& key) const override;
    void setUserBool(bool value, const std::string& key) override;
    std::optional<std::string> deviceString(const std::string& key) const override;
    void setDeviceString(const std::string& value, const std::string& key) override;
    bool hasFirstRunBeenShown() const override;
    bool showingUserListForAuthentication() const override { return showingUserList ? showingUserList() : false; }
    bool hasSignedInAccount() const override;
    bool isRegisteredForRemoteNotifications() const override { return registered_; }
    void registerUserNotificationSettings() override { settingsRegistered_ = true; }
    void registerForRemoteNotifications() override { registered_ = true; }
    void showAlert(const std::string& title, const std::string& message, const std::vector<VNAlertButton>& buttons) override;
    // The manager hears of every sign-in through this account controller: a prompt held back
    // until someone signed in is shown then.
    void forwardSignInsOf(const std::shared_ptr<VNKAccountController>& accountController,
                          const std::shared_ptr<VNRemoteNotificationManager>& manager);

    std::function<bool()> showingUserList;

private:
    struct SignInForwarder : VNKAccountControllerDelegate {
        std::weak_ptr<VNRemoteNotificationManager> manager;
        void accountControllerDidSignIn(VNKAccountController&) override;
    };

    std::shared_ptr<VNKAppSettings> appSettings_;
    std::shared_ptr<VNFirstRunStorage> firstRunStorage_;
    std::shared_ptr<VNKSignedInAccountManager> accountManager_;
    std::shared_ptr<VNKAccountController> accountController_;
    std::shared_ptr<SignInForwarder> signInForwarder_;
    bool settingsRegistered_ = false;
    bool registered_ = false;
};

// Opens what a cloud event names through hooks the app sets once the recommendation loader and
// the friends screen are reachable; until then the event is logged and nothing opens.
class VNCloudEventHooks : public VNCloudEventActions {
public:
    void presentRecommendationWithURLString(const std::string& URLString) override;
    void presentFriendsList() override;
    std::function<void(const std::string&)> recommendationHandler;
    std::function<void()> friendsListHandler;
};
