#pragma once
// Requests from outside the app (links of the widget and of other apps, the home-screen quick
// action) wait here until the app can act on them, then open or play the linked item, or open
// search. Requests before the first run or without a server are dropped; a waiting link gives up
// 30 seconds after it arrived (found at the next attempt; there is no timer). Main thread only.

#include "app/links/VNDeepLink.h"
#include "platform/base/Value.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline const std::string VNDeepLinkManagerSearchShortcutActivatedNotification = "VNDeepLinkManagerSearchShortcutActivatedNotification";
inline const std::string VNDeepLinkManagerPresentingMetadataNotification = "VNDeepLinkManagerPresentingMetadataNotification";
inline const std::string VNUserListViewControllerPresenterDidDismissUserList = "VNUserListViewControllerPresenterDidDismissUserList";
inline const std::string VNDeepLinkSearchShortcutType = "com.vornapp.search";

struct VNShortcutItem {
    std::string type;
    std::string localizedTitle;
    std::string iconName;
    bool operator==(const VNShortcutItem&) const = default;
};

// A server a link can be run against.
class VNDeepLinkServer {
public:
    virtual ~VNDeepLinkServer() = default;
    // 3: the server has an active connection.
    virtual int64_t state() const = 0;
    // The first item of the container at `path` of the server's default content source, or null
    // (failed request, empty container); the block runs once, on the main thread.
    virtual void firstMetadataAtPath(const std::string& path, std::function<void(const platform::runtime::ObjectPtr&)> completion) = 0;
};

// What the manager asks of the rest of the app.
class VNDeepLinkEnvironment {
public:
    virtual ~VNDeepLinkEnvironment() = default;
    virtual bool hasFirstRunBeenShown() const = 0;
    virtual bool showingUserListForAuthentication() const = 0;
    // The server selected in the server manager, when the selected device is one.
    virtual std::shared_ptr<VNDeepLinkServer> selectedServer() const = 0;
    virtual std::shared_ptr<VNDeepLinkServer> serverWithIdentifier(const std::string& identifier) const = 0;
    // No server is selected yet, but the one chosen earlier is being selected again (the launch
    // restores the selection a moment after the app can be handed links).
    virtual bool selectingPreferredServer() const { return false; }
    // The item's detail screen opens (deep-link app context).
    virtual void presentMetadata(const platform::runtime::ObjectPtr& metadata) = 0;
    // Playback of the item starts on the selected player, from the item's own view offset.
    virtual void playMetadata(const platform::runtime::ObjectPtr& metadata) = 0;
    // The application's dynamic home-screen shortcut items.
    virtual void setShortcutItems(const std::vector<VNShortcutItem>& items) = 0;
};

class VNDeepLinkManager : public platform::runtime::Object {
    VN_CLASS(VNDeepLinkManager, Object)

    static constexpr double kPendingDeepLinkTimeout = 30;

    static std::shared_ptr<VNDeepLinkManager> create(std::shared_ptr<VNDeepLinkEnvironment> environment);
    explicit VNDeepLinkManager(std::shared_ptr<VNDeepLinkEnvironment> environment) : environment_(std::move(environment)) {}

    void handleOpenExtensionURL(const std::string& URLString);
    void handleOpenThirdPartyURL(const std::string& URLString);
    void handleShortcutCompletionHandler(const std::string& shortcutType, std::function<void(bool)> completion);
    void configureAvailableShortcuts();
    void executePendingDeepLinkIfReady();
    void executePendingShortcutIfReady();
    void setPendingDeepLink(std::shared_ptr<VNDeepLink> link);

    bool shouldIgnoreAllShortcuts() const;
    // Whether a link or quick action that arrives now is dropped: also kept while the server
    // chosen earlier is on its way.
    bool shouldDropIncomingRequest() const;
    bool isReadyToExecuteShortcut() const;

    // The selection monitor's reports.
    void selectedDeviceDidChange(std::shared_ptr<VNDeepLinkServer> server);
    void selectedDeviceStateDidChange();

    const std::shared_ptr<VNDeepLink>& pendingDeepLink() const { return pendingDeepLink_; }
    const std::optional<std::string>& pendingShortcut() const { return pendingShortcut_; }
    const std::shared_ptr<VNDeepLinkServer>& activeServer() const { return activeServer_; }

    void init() override;

private:
    void receiveLink(std::shared_ptr<VNDeepLink> link);
    void post(const std::string& name);

    std::shared_ptr<VNDeepLinkEnvironment> environment_;
    std::shared_ptr<VNDeepLinkServer> activeServer_;
    std::optional<std::string> pendingShortcut_;
    std::shared_ptr<VNDeepLink> pendingDeepLink_;
    std::optional<double> pendingDeepLinkTimeout_;
    // Counts the links received, so that the answer for an older one is known as such.
    uint64_t linksReceived_ = 0;
    std::vector<platform::foundation::NotificationToken> observations_;
};
