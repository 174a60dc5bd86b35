/*
 * Runs the app's launch as a numbered sequence, then passes the platform's callbacks on to the
 * services that sequence set up. Steps resolve objects from the container through fetch; those
 * needed later are stored by keep and read back by service, from a list under one mutex. Logging
 * comes first so later steps can log, and the base class's launch runs between crash reporting and
 * the window. A key without a definition gives an empty instance, so steps and callbacks test what
 * they get and go on without it. Sync is requested after launch, on return to the foreground and
 * by a matching push.
 */
#include "app/shell/VNAppDelegate.h"

#include "app/links/VNDeepLinkManager.h"
#include "app/links/VNRemoteNotificationManager.h"
#include "app/services/VNDeviceServices.h"
#include "app/services/VNMetadataViewOffsetCoordinator.h"
#include "app/shell/VNAppAssemblies.h"
#include "app/shell/VNAppSettings.h"
#include "app/shell/VNAppViewController.h"
#include "app/shell/VNModalNavigationControllers.h"
#include "app/shell/VNSyncing.h"
#include "app/ui-kit/VNAppearance.h"
#include "app/ui-kit/VNFonts.h"
#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/accounts/VNKManagerAccountController.h"
#include "kit/config/VNKRemoteConfiguration.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/network/VNKConnection.h"
#include "kit/network/VNKHTTPRequestSerializer.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/sync/VNKSyncController.h"
#include "platform/av/AudioSession.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/log/CrashReporter.h"
#include "platform/log/LogFacility.h"
#include "platform/log/LogSinks.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/View.h"

#include <atomic>
#include <cstdlib>
#include <strings.h>

using platform::di::Instance;
using platform::foundation::Application;
using platform::foundation::ApplicationState;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::ui::Rect;

namespace {

// Each orientation is one bit of the mask: portrait alone is 2, and all four together are 2 + 4 +
// 8 + 16 = 30.
constexpr uint64_t kOrientationMaskPortrait = 2;
constexpr uint64_t kOrientationMaskAll = 30;
// Seconds between the end of launch and the first sync.
constexpr double kLaunchSyncDelay = 15;
// Read when launch step 2 adds the sinks, so a program that wants no console output must clear it
// before the launch. Changing it later neither adds nor removes a sink.
std::atomic<bool> gConsoleLogging{true};

// Looks only at the part after the last slash, so a dot in a directory name doesn't count:
// "Some.dir/AppTests.xctest" has the extension "xctest", while "Some.xctest/AppTests" has none.
// The comparison is case-sensitive and the extension is given without its dot.
bool hasPathExtension(const std::string& path, const std::string& extension) {
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    // A dot at position 0 marks a hidden file, not an extension, so ".xctest" doesn't match.
    return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == extension;
}

// The bundle setting, which the environment may override for a test run.
std::optional<std::string> bundleURLScheme(const char* bundleKey, const char* environmentName, const char* fallback) {
    // The order is environment, then bundle setting, then fallback. An environment variable that
    // is set but empty counts as unset.
    const char* value = std::getenv(environmentName);
    if (value && *value) return std::string(value);
    auto setting = platform::foundation::Bundle::mainBundle()->objectForInfoDictionaryKey(bundleKey);
    // A bundle entry that is missing or isn't a string gives the fallback.
    return setting.isString() ? setting.stringValue() : std::string(fallback);
}

}  // namespace

std::vector<std::shared_ptr<platform::di::Assembly>> VNAppDelegate::applicationAssemblies() { return VNVornAssembly::allAssemblies(); }

// Also empty when there is no container yet. The definition is looked up before the instance is
// asked for, so callers can use optional services freely and test the result of as<>().
Instance VNAppDelegate::fetch(const std::string& key) {
    auto& c = factory();
    // A definition whose owner has not landed yet is absent rather than an error.
    return c && c->hasDefinition(key) ? c->instance(key) : Instance();
}

// Resolves before taking the lock: building a service may run code that calls service(), and the
// mutex isn't recursive, so holding it here could deadlock. An empty instance is stored as well,
// which service() then returns just as it does for an unknown key.
void VNAppDelegate::keep(const std::string& key) {
    auto instance = fetch(key);
    std::lock_guard lock(servicesMutex_);
    services_.emplace_back(key, std::move(instance));
}

// Returns a copy, so the caller uses the service after the lock is released. The first entry for a
// key wins; keeping the same key again would not replace it.
Instance VNAppDelegate::service(const std::string& key) const {
    std::lock_guard lock(servicesMutex_);
    for (const auto& [name, instance] : services_) {
        if (name == key) return instance;
    }
    return {};
}

bool VNAppDelegate::isTestBundlePath(const std::string& path) { return hasPathExtension(path, "xctest"); }

std::optional<std::string> VNAppDelegate::injectedBundlePath() const {
    const char* bundle = std::getenv("XCInjectBundle");
    return bundle ? std::optional<std::string>(bundle) : std::nullopt;
}

std::string VNAppDelegate::crashReportsDirectory() { return platform::foundation::SandboxPaths::libraryDirectory() + "/CrashReports"; }

bool VNAppDelegate::applicationDidFinishLaunchingWithOptions(Application& application, const Dictionary& options) {
    // 1. A test host runs nothing of the app.
    if (auto bundle = injectedBundlePath(); bundle && isTestBundlePath(*bundle)) {
        // Nothing has been set up at this point, so in a test host the window stays null and the
        // service list empty, and callbacks that look for a service take their no-service branch.
        launchedAsTestHost_ = true;
        return true;
    }
    // Must stay ahead of the other steps: messages logged before the sinks are added would not
    // reach them.
    setupLogging();  // 2
    // Read once, so steps 3 and 5 act on the same state.
    const bool background = application.applicationState() == ApplicationState::Background;
    setupRemoteConfigurationManagerInBackgroundMode(background);  // 3
    // 4. Other apps' audio keeps playing until the app plays its own; a refusal changes nothing.
    platform::av::AudioSession::sharedInstance()->setCategory(platform::av::AudioSessionCategoryAmbient);
    if (background) VN_LOG_DEBUG("Application is launching in the background.");                  // 5
    application.setMinimumBackgroundFetchInterval(Application::kBackgroundFetchIntervalMinimum);  // 6
    setupCrashReporting();                                                                        // 7
    VNKAppDelegate::applicationDidFinishLaunchingWithOptions(application, options);               // 8
    // Depends on step 7 for the crash manager and is placed after the base launch of step 8.
    // Without a crash manager, app controller or account manager the link is skipped and the
    // launch goes on.
    if (crashReportingManager_ && appController()) {                                              // 9
        auto accountManager = fetch("accountManager").as<VNKSignedInAccountManager>();
        if (accountManager) crashReportingManager_->setAccountController(VNKManagerAccountController::create(accountManager));
    }
    setupWindow();                 // 10
    setupAppearance();             // 11
    scheduleKeyboardPreload();     // 12
    setupAppBadgeManager();        // 13
    setupRemoteNotifications();    // 14
    setupCameraUpload();           // 15
    setupPlayerCoordinator();      // 16
    setupPlayerManager();          // 17
    setupCloudEventPresenter();    // 18
    setupExternalScreenManager();  // 19
    setupDeepLinkManager();        // 20
    setupFederatedAuthManager();   // 21
    // 22. The federated sign-in providers take the launch options when they land.
    std::weak_ptr<VNAppDelegate> weak = std::static_pointer_cast<VNAppDelegate>(shared_from_this());
    // The block holds the delegate weakly, so a pending sync doesn't by itself keep it alive; if
    // it is gone after the 15 seconds, nothing happens.
    platform::dispatch::RunLoop::main().performAfterDelay(shared_from_this(), "performSync", kLaunchSyncDelay, [weak] {  // 23
        if (auto self = weak.lock()) self->performSync();
    });
    // 24. The external screen manager starts monitoring when it lands.
    if (window_) window_->makeKeyAndVisible();  // 25
    // The launch reports success even when optional services were absent.
    return true;
}

// Adds the sinks in the order of the key list and remembers them in that order for
// addedLogSinks(). A key that has no definition, or whose object isn't a log sink, is passed over.
void VNAppDelegate::setupLogging() {
    // The program's main sets it before any thread starts; this covers other hosts.
    if (!std::getenv("XcodeColors")) setenv("XcodeColors", "YES", 0);
    auto& facility = platform::log::LogFacility::shared();
    for (const char* key : {"aslLogger", "ttyLogger", "crashReportingLogger", "fileLogger"}) {
        if (std::string(key) == "ttyLogger" && !consoleLoggingEnabled()) continue;
        if (auto sink = fetch(key).as<platform::log::LogSink>()) {
            facility.addSink(sink);
            addedLogSinks_.push_back(sink);
        }
    }
    networkLogManager_ = fetch("networkLogManager").as<VNNetworkLogManager>();
}

// The container decides whether there is a manager; without one the member stays null and nothing
// is started.
void VNAppDelegate::setupRemoteConfigurationManagerInBackgroundMode(bool background) {
    // The container's component of that class, once the remote configuration's owner registers it.
    remoteConfigurationManager_ = fetch("remoteConfigurationManager").as<VNKRemoteConfigurationManager>();
    if (remoteConfigurationManager_) remoteConfigurationManager_->startInBackground(background);
}

void VNAppDelegate::setupCrashReporting() {
    auto reporter = platform::log::CrashReporter::shared();
    // The identifier is set before the reporter starts, so it is already in place when reporting
    // begins.
    reporter->setUserIdentifier(VNKUniqueClientIdentifier());
    // May be null; step 9 checks it before attaching the account controller. The reporter below
    // starts either way.
    crashReportingManager_ = fetch("crashReportingManager").as<VNCrashReportingManager>();
    reporter->startWithAnalytics(crashReportsDirectory());
}

// Moves the window down by the status bar's extra height and shortens it by the same amount, so
// its bottom edge stays at the bottom of the screen. With a default height of 20, a bar of 40 on a
// screen 667 high gives d = 20: the window starts at y = 20 and is 647 high. At the default height
// the window fills the screen.
Rect VNAppDelegate::windowFrameForStatusBarFrame(Rect statusBarFrame) const {
    auto bounds = platform::device::Screen::mainScreen()->bounds();
    const double d = statusBarFrame.size.height - VNMeasures::defaultStatusBarHeight();
    return Rect{{0, d}, {bounds.width, bounds.height - d}};
}

void VNAppDelegate::setupWindow() {
    VNInstallModalStackMakers();
    // Uses the last frame reported by applicationWillChangeStatusBarFrame, or the initial height
    // of 20 if none has come.
    window_ = platform::ui::View::createWithFrame<platform::ui::Window>(windowFrameForStatusBarFrame(statusBarFrame_));
    auto& c = factory();
    // The root is resolved by type, not by key. Without a container or a registered root the
    // window still exists, just without a root view controller.
    if (auto root = c ? c->getByType<VNAppViewController>() : nullptr) window_->setRootViewController(root);
}

void VNAppDelegate::setupAppearance() { VNAppearanceManager::setUpCustomAppearance(); }

// Makes a throwaway text field take and give up the keyboard focus, so the keyboard's loading cost
// is paid here and not at the user's first tap. It is queued on the main run loop to keep that
// cost out of the launch call itself.
void VNAppDelegate::scheduleKeyboardPreload() {
    std::weak_ptr<platform::ui::Window> weakWindow = window_;
    platform::dispatch::RunLoop::main().perform([weakWindow] {
        auto window = weakWindow.lock();
        if (!window) return;
        auto field = platform::ui::View::createWithFrame<platform::ui::TextField>(Rect{});
        // The field has to be in the window before it can take focus, and it gives the focus up
        // before it is removed, so nothing is left behind.
        window->addSubview(field);
        field->becomeFirstResponder();
        field->resignFirstResponder();
        field->removeFromSuperview();
    });
}

// Keeping the manager is the whole step: the service list holds it for the rest of the process.
void VNAppDelegate::setupAppBadgeManager() { keep("appBadgeManager"); }
// Keeps the manager first, because the push callbacks find it through service(). The sync handler
// is installed before registration is checked or requested, so it is in place for the first
// payload.
void VNAppDelegate::setupRemoteNotifications() {
    keep("remoteNotificationManager");
    auto manager = service("remoteNotificationManager").as<VNRemoteNotificationManager>();
    if (!manager) return;
    std::weak_ptr<VNAppDelegate> weak = std::static_pointer_cast<VNAppDelegate>(shared_from_this());
    // The manager stores this block and the delegate keeps the manager, so a strong reference to
    // the delegate here could form a cycle.
    manager->handleNotificationsMatchingWithBlock(VNRemoteNotificationIsSyncPayload,
                                                  [weak](const Dictionary&, VNFetchCompletion completion) {
                                                      VN_LOG_INFO("Starting sync in response to a remote notification");
                                                      if (auto self = weak.lock()) {
                                                          if (auto sync = self->fetch("syncController").as<VNKSyncController>())
                                                              sync->sync();
                                                      }
                                                      // Runs whether or not the delegate and the sync
                                                      // controller were there, because the system waits
                                                      // for the completion of a background fetch.
                                                      if (completion) completion(platform::foundation::BackgroundFetchResult::NewData);
                                                  });
    manager->checkRemoteNotificationsAlreadyAccepted();
    manager->registerForRemoteNotificationsIfAuthorized();
}
// The camera-upload data source is made here once the camera-upload engine's data source lands.
void VNAppDelegate::setupCameraUpload() {}
void VNAppDelegate::setupPlayerCoordinator() { keep("playerCoordinator"); }
// The player coordinator becomes the player manager's delegate when it lands.
void VNAppDelegate::setupPlayerManager() {}
void VNAppDelegate::setupCloudEventPresenter() { keep("cloudEventPresenter"); }
// The play-queue hook at the end is installed even when there is no external screen manager.
void VNAppDelegate::setupExternalScreenManager() {
    keep("externalScreenManager");
    if (auto external = service("externalScreenManager").as<VNExternalScreenManager>()) external->startMonitoring();
    // Play-queue items built from now on carry their resume position to the item's screens.
    VNMetadataViewOffsetCoordinator::swizzlePlayQueueMetadatas();
}
void VNAppDelegate::setupDeepLinkManager() { keep("deepLinkManager"); }
void VNAppDelegate::setupFederatedAuthManager() { keep("federatedAuthManager"); }

// Looks the controller up on each call and doesn't keep it in the service list; without one the
// call only logs.
void VNAppDelegate::performSync() {
    VN_LOG_DEBUG("Syncing in response to application launch or foreground event");
    if (auto sync = fetch("syncController").as<VNKSyncController>()) sync->sync();
}

// Syncs at once, without the delay used after launch.
void VNAppDelegate::applicationWillEnterForeground(Application& application) {
    VNKAppDelegate::applicationWillEnterForeground(application);
    performSync();
}

// Flushes the logging framework before the file sink, so messages still held by the framework can
// reach the file's buffer before that is written out. The crash reporter stops last.
void VNAppDelegate::applicationWillTerminate(Application& application) {
    VNKAppDelegate::applicationWillTerminate(application);
    // The process ends without unwinding: what the file sink buffers goes out now.
    platform::log::LogFacility::shared().flush();
    // Termination can come when the container is missing or not loaded, so this is checked before
    // a sink is resolved from it.
    if (factory() && factory()->isLoaded()) {
        if (auto file = fetch("fileLogger").as<platform::log::FormattingLogSink>()) file->flush();
    }
    platform::log::CrashReporter::shared()->stop();
}

bool VNAppDelegate::applicationOpenURLOptions(Application& application, const std::string& url, const Dictionary& options) {
    auto colon = url.find(':');
    const std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    // Schemes know no case: the system hands "VORN://..." to the app as readily as "vorn://...".
    auto isScheme = [&](const std::optional<std::string>& ours) { return ours && strcasecmp(scheme.c_str(), ours->c_str()) == 0; };
    auto links = service("deepLinkManager").as<VNDeepLinkManager>();
    if (isScheme(bundleURLScheme("VornExtensionURLScheme", "VORN_EXTENSION_URL_SCHEME", "vornextension"))) {
        if (links) links->handleOpenExtensionURL(url);
        // The URL counts as handled because the scheme is the app's own, even when no deep link
        // manager is there to act on it.
        return true;
    }
    if (isScheme(bundleURLScheme("VornExternalURLScheme", "VORN_EXTERNAL_URL_SCHEME", "vorn"))) {
        if (links) links->handleOpenThirdPartyURL(url);
        return true;
    }
    return VNKAppDelegate::applicationOpenURLOptions(application, url, options);
}

// The flag is atomic, so it can be set and read from different threads.
void VNAppDelegate::setConsoleLoggingEnabled(bool enabled) { gConsoleLogging.store(enabled); }
bool VNAppDelegate::consoleLoggingEnabled() { return gConsoleLogging.load(); }

void VNAppDelegate::applicationPerformActionForShortcutItem(Application&, const std::string& type, std::function<void(bool)> completion) {
    // The completion is moved into the manager, which then has to answer it. The line after this
    // branch answers false only when there is no manager, so it isn't called from both places.
    if (auto links = service("deepLinkManager").as<VNDeepLinkManager>())
        return links->handleShortcutCompletionHandler(type, std::move(completion));
    if (completion) completion(false);
}

void VNAppDelegate::applicationDidRegisterUserNotificationSettings(Application&, const Dictionary&) {
    if (auto manager = service("remoteNotificationManager").as<VNRemoteNotificationManager>())
        manager->didRegisterUserNotificationSettings();
}

void VNAppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application&, const platform::foundation::Data& token) {
    if (auto manager = service("remoteNotificationManager").as<VNRemoteNotificationManager>())
        manager->didRegisterForRemoteNotificationsWithDeviceToken(token);
}

void VNAppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(Application&, const std::string& error) {
    if (auto manager = service("remoteNotificationManager").as<VNRemoteNotificationManager>())
        manager->didFailToRegisterForRemoteNotificationsWithError(error);
}

void VNAppDelegate::applicationDidReceiveRemoteNotification(Application& application, const Dictionary& payload) {
    // Passes a null completion, so code further along must test it before calling it.
    applicationDidReceiveRemoteNotificationFetchCompletionHandler(application, payload, nullptr);
}

void VNAppDelegate::applicationDidReceiveRemoteNotificationFetchCompletionHandler(
    Application&, const Dictionary& payload, std::function<void(platform::foundation::BackgroundFetchResult)> completion) {
    // Hands the completion over together with the payload; the NoData answer below is reached only
    // without a manager.
    if (auto manager = service("remoteNotificationManager").as<VNRemoteNotificationManager>())
        return manager->didReceiveRemoteNotificationFetchCompletionHandler(payload, std::move(completion));
    // Nobody to take the payload: the system still hears that the fetch is over.
    if (completion) completion(platform::foundation::BackgroundFetchResult::NoData);
}

void VNAppDelegate::applicationHandleActionWithIdentifierForRemoteNotificationCompletionHandler(Application&, const std::string& identifier,
                                                                                                const Dictionary& payload,
                                                                                                std::function<void()> completion) {
    if (auto manager = service("remoteNotificationManager").as<VNRemoteNotificationManager>())
        return manager->handleActionWithIdentifierForRemoteNotificationCompletionHandler(identifier, payload, std::move(completion));
    // Without a manager the action is dropped, but the system still gets its completion.
    if (completion) completion();
}

void VNAppDelegate::applicationWillChangeStatusBarFrame(Application&, Rect frame) {
    // Stored before the window check, so a change that arrives before setupWindow still shapes the
    // window's first frame.
    statusBarFrame_ = frame;
    if (!window_) return;
    // The animation block captures this copy, which keeps the window alive until the block is done
    // with it.
    auto window = window_;
    const Rect target = windowFrameForStatusBarFrame(frame);
    platform::ui::View::animateWithDuration(
        0.25, 0, platform::ui::ViewAnimationOptionCurveEaseIn, [window, target] { window->setFrame(target); }, nullptr);
}

uint64_t VNAppDelegate::applicationSupportedInterfaceOrientationsForWindow(Application&,
                                                                           const std::shared_ptr<platform::ui::Window>& window) {
    // The external screen's window is the one portrait-only window.
    auto manager = service("externalScreenManager").as<VNExternalScreenManager>();
    auto external = manager ? manager->window() : nullptr;
    // Both pointers are tested before they are compared, since two null windows would be equal and
    // would wrongly give portrait only.
    return window && external && window == external ? kOrientationMaskPortrait : kOrientationMaskAll;
}

// Returns nullopt, meaning no extra header, unless there is a push token and the serializer's
// connection leads to a device of type 3. Other device types never get the token from here. It can
// run on the kit's queues during launch, which is why the token is read through the locked service
// list.
std::optional<Dictionary> VNAppDelegate::headersForHTTPRequestSerializer(const VNKHTTPRequestSerializer& serializer) {
    auto token = remoteNotificationDeviceToken();
    if (!token) return std::nullopt;
    auto connection = serializer.connection();
    auto device = connection ? connection->device() : nullptr;
    if (!device || device->connectionDeviceType() != 3) return std::nullopt;
    return Dictionary{{"X-Vorn-Device-Notification-Token", Value(*token)}};
}

// Empty both when there is no manager and when the manager has no token yet.
std::optional<std::string> VNAppDelegate::remoteNotificationDeviceToken() const {
    auto manager = service("remoteNotificationManager").as<VNRemoteNotificationManager>();
    return manager ? manager->deviceToken() : std::nullopt;
}

std::optional<platform::runtime::Property> VNAppDelegate::settingsPropertyDeclaration() const {
    return VNKSettingsPropertyWithProtocol(VNSettings::protocol());
}

bool VNAppDelegate::firstRunComplete() { return objectForSettingWithKeyPath(VNSettingKeyPathFirstRunComplete).boolValue(); }

std::shared_ptr<VNKSafeDictionary> VNAppDelegate::defaultPropertiesForMetricsEngine(VNKMetricsEngine& engine) {
    // The base class may return null, in which case the properties start empty. Otherwise they are
    // changed in a mutable copy, leaving the base's dictionary as it was.
    auto base = VNKAppDelegate::defaultPropertiesForMetricsEngine(engine);
    auto properties = base ? base->mutableCopy() : VNKMutableSafeDictionary::create();
    // The key is added only until the first run is complete; after that it is left out, not set to
    // false.
    if (!firstRunComplete()) properties->setObjectForKey(Value(true), "firstRun");
    return properties->copy();
}
