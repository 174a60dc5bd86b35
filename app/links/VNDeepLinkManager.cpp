#include "app/links/VNDeepLinkManager.h"

#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/servers/VNKDeviceManager.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

using platform::foundation::NotificationCenter;

namespace {

constexpr int64_t kLinkServerOnline = 3;

// A link's window is a span of this run, so it is measured on the monotonic clock: a wall clock
// corrected while a link waits (network time soon after a cold start) would stretch it to hours,
// opening the item long after the user asked, or end it at once.
double linkClockNow() { return platform::dispatch::Clock::seconds(platform::dispatch::Clock::shared()->monotonic().time_since_epoch()); }

void checkLinkMainThread(const char* function) {
    if (!platform::dispatch::RunLoop::main().isCurrent()) VN_LOG_ERROR(std::string("Main thread assertion failed in ") + function);
}

}  // namespace

std::shared_ptr<VNDeepLinkManager> VNDeepLinkManager::create(std::shared_ptr<VNDeepLinkEnvironment> environment) {
    return vn::make<VNDeepLinkManager>(std::move(environment));
}

void VNDeepLinkManager::init() {
    activeServer_ = environment_->selectedServer();
    std::weak_ptr<VNDeepLinkManager> weak = std::static_pointer_cast<VNDeepLinkManager>(shared_from_this());
    auto center = NotificationCenter::defaultCenter();
    observations_.push_back(center->addObserver(VNUserListViewControllerPresenterDidDismissUserList, nullptr, [weak](const auto&) {
        if (auto self = weak.lock()) {
            self->executePendingShortcutIfReady();
            self->executePendingDeepLinkIfReady();
        }
    }));
    observations_.push_back(
        center->addObserver(platform::foundation::ApplicationDidEnterBackgroundNotification, nullptr, [weak](const auto&) {
            if (auto self = weak.lock()) self->configureAvailableShortcuts();
        }));
    observations_.push_back(center->addObserver(VNKDeviceManagerDidAddDevice, nullptr, [weak](const auto&) {
        if (auto self = weak.lock()) self->executePendingDeepLinkIfReady();
    }));
    configureAvailableShortcuts();
}

bool VNDeepLinkManager::shouldIgnoreAllShortcuts() const { return !environment_->hasFirstRunBeenShown() || !activeServer_; }

bool VNDeepLinkManager::shouldDropIncomingRequest() const {
    if (!shouldIgnoreAllShortcuts()) return false;
    // A tap in the widget or on the home screen that starts the app arrives before the launch has
    // selected the server again: dropped then, it would open the app and nothing else.
    return !environment_->hasFirstRunBeenShown() || !environment_->selectingPreferredServer();
}

bool VNDeepLinkManager::isReadyToExecuteShortcut() const {
    if (environment_->showingUserListForAuthentication()) return false;
    return activeServer_ && activeServer_->state() == kLinkServerOnline;
}

void VNDeepLinkManager::post(const std::string& name) { NotificationCenter::defaultCenter()->post(name, shared_from_this()); }

void VNDeepLinkManager::handleOpenExtensionURL(const std::string& URLString) {
    if (shouldDropIncomingRequest()) return;
    receiveLink(VNDeepLink::parseExtensionDeepLink(URLString));
}

void VNDeepLinkManager::handleOpenThirdPartyURL(const std::string& URLString) {
    if (shouldDropIncomingRequest()) return;
    receiveLink(VNDeepLink::parseThirdPartyDeepLink(URLString));
}

void VNDeepLinkManager::receiveLink(std::shared_ptr<VNDeepLink> link) {
    ++linksReceived_;
    setPendingDeepLink(std::move(link));
    executePendingDeepLinkIfReady();
}

void VNDeepLinkManager::setPendingDeepLink(std::shared_ptr<VNDeepLink> link) {
    pendingDeepLink_ = std::move(link);
    pendingDeepLinkTimeout_.reset();
    if (pendingDeepLink_) pendingDeepLinkTimeout_ = linkClockNow() + kPendingDeepLinkTimeout;
}

void VNDeepLinkManager::executePendingDeepLinkIfReady() {
    checkLinkMainThread("executePendingDeepLinkIfReady");
    if (!pendingDeepLink_) return;
    if (!pendingDeepLinkTimeout_ || *pendingDeepLinkTimeout_ <= linkClockNow()) {
        setPendingDeepLink(nullptr);
        return;
    }
    auto link = pendingDeepLink_;
    const double deadline = *pendingDeepLinkTimeout_;
    auto server = link->serverIdentifier ? environment_->serverWithIdentifier(*link->serverIdentifier) : activeServer_;
    if (environment_->showingUserListForAuthentication()) return;
    if (!server) return;

    // The link is consumed now, whatever its answer will be.
    setPendingDeepLink(nullptr);
    const std::string action = link->action.value_or("");
    const bool play = action == "play";
    if (action != "preplay" && !play) return;
    const std::string key = link->metadataKey.value_or("");
    if (!VNDeepLink::isAcceptedMetadataKey(key)) {
        VN_LOG_DEBUG("VNDeepLinkManager: ignoring a link to a path that is not an item");
        return;
    }
    std::weak_ptr<VNDeepLinkManager> weak = std::static_pointer_cast<VNDeepLinkManager>(shared_from_this());
    server->firstMetadataAtPath(key, [weak, play, link, deadline, received = linksReceived_](const platform::runtime::ObjectPtr& metadata) {
        auto self = weak.lock();
        // A link that came after this one is what the user asked for last: this item, loaded
        // late, must not open over it or play instead of it.
        if (!self || !metadata || received != self->linksReceived_) return;
        // The picker came up while the item loaded (a launch from the link, then a user with a
        // PIN): nothing opens past it. The link waits again, in its own window, and is loaded
        // anew once the picker closes, for whoever is then using the app.
        if (self->environment_->showingUserListForAuthentication()) {
            self->pendingDeepLink_ = link;
            self->pendingDeepLinkTimeout_ = deadline;
            return;
        }
        self->post(VNDeepLinkManagerPresentingMetadataNotification);
        if (play) {
            self->environment_->playMetadata(metadata);
        } else {
            self->environment_->presentMetadata(metadata);
        }
    });
}

void VNDeepLinkManager::configureAvailableShortcuts() {
    if (shouldIgnoreAllShortcuts()) {
        environment_->setShortcutItems({});
        return;
    }
    environment_->setShortcutItems(
        {VNShortcutItem{VNDeepLinkSearchShortcutType, VNKLocalizedString("Search", "Shortcut menu item that opens search."), "search"}});
}

void VNDeepLinkManager::handleShortcutCompletionHandler(const std::string& shortcutType, std::function<void(bool)> completion) {
    if (shouldDropIncomingRequest()) {
        if (completion) completion(false);
        return;
    }
    pendingShortcut_ = shortcutType;
    executePendingShortcutIfReady();
    if (completion) completion(true);
}

void VNDeepLinkManager::executePendingShortcutIfReady() {
    checkLinkMainThread("executePendingShortcutIfReady");
    if (!pendingShortcut_ || !isReadyToExecuteShortcut()) return;
    const bool search = *pendingShortcut_ == VNDeepLinkSearchShortcutType;
    pendingShortcut_.reset();
    if (search) post(VNDeepLinkManagerSearchShortcutActivatedNotification);
}

void VNDeepLinkManager::selectedDeviceDidChange(std::shared_ptr<VNDeepLinkServer> server) {
    activeServer_ = std::move(server);
    executePendingShortcutIfReady();
    executePendingDeepLinkIfReady();
}

void VNDeepLinkManager::selectedDeviceStateDidChange() {
    executePendingShortcutIfReady();
    executePendingDeepLinkIfReady();
}
