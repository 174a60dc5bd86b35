#pragma once
// The app's delegate on the kit's: names the app's assemblies, runs the app's launch in a fixed
// order around the kit's own (the base class's launch is one of its steps), keeps the app-wide
// services for the life of the process and routes the platform's entry points to them. Every
// service comes from the container; the delegate only orders and routes.

#include "app/shell/VNCrashReportingManager.h"
#include "app/shell/VNNetworkLogManager.h"
#include "kit/core/VNKAppDelegate.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKRemoteConfigurationManager;

class VNAppDelegate : public VNKAppDelegate {
    VN_CLASS(VNAppDelegate, VNKAppDelegate)

    VNAppDelegate() = default;

    // The app's five assemblies, after the kit's.
    std::vector<std::shared_ptr<platform::di::Assembly>> applicationAssemblies() override;

    bool applicationDidFinishLaunchingWithOptions(platform::foundation::Application& application,
                                                  const platform::foundation::Dictionary& options) override;
    void applicationWillEnterForeground(platform::foundation::Application& application) override;
    void applicationWillTerminate(platform::foundation::Application& application) override;
    bool applicationOpenURLOptions(platform::foundation::Application& application, const std::string& url,
                                   const platform::foundation::Dictionary& options) override;
    // A home-screen quick action of that type; the completion (when given) learns whether it was handled.
    void applicationPerformActionForShortcutItem(platform::foundation::Application& application, const std::string& type,
                                                 std::function<void(bool)> completion);
    // The platform's push callbacks, each handed as it comes to the remote-notification manager.
    // The older payload callback has no completion handler.
    void applicationDidRegisterUserNotificationSettings(platform::foundation::Application& application,
                                                        const platform::foundation::Dictionary& settings);
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(platform::foundation::Application& application,
                                                                     const platform::foundation::Data& token);
    void applicationDidFailToRegisterForRemoteNotificationsWithError(platform::foundation::Application& application,
                                                                     const std::string& error);
    void applicationDidReceiveRemoteNotification(platform::foundation::Application& application,
                                                 const platform::foundation::Dictionary& payload);
    void applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        platform::foundation::Application& application, const platform::foundation::Dictionary& payload,
        std::function<void(platform::foundation::BackgroundFetchResult)> completion);
    void applicationHandleActionWithIdentifierForRemoteNotificationCompletionHandler(platform::foundation::Application& application,
                                                                                     const std::string& identifier,
                                                                                     const platform::foundation::Dictionary& payload,
                                                                                     std::function<void()> completion);
    // Whether launch step 2 adds the console sink (a program whose standard output carries data
    // turns it off).
    static void setConsoleLoggingEnabled(bool enabled);
    static bool consoleLoggingEnabled();
    // The status bar is about to take the given frame: the window follows in 0.25 s, ease-in.
    void applicationWillChangeStatusBarFrame(platform::foundation::Application& application, platform::ui::Rect frame);
    // Portrait only (2) for the external screen's window; all four (30) otherwise.
    uint64_t applicationSupportedInterfaceOrientationsForWindow(platform::foundation::Application& application,
                                                                const std::shared_ptr<platform::ui::Window>& window);

    // The account service (device type 3) gets the push device token, when there is one.
    std::optional<platform::foundation::Dictionary> headersForHTTPRequestSerializer(const VNKHTTPRequestSerializer& serializer) override;
    std::shared_ptr<VNKSafeDictionary> defaultPropertiesForMetricsEngine(VNKMetricsEngine& engine) override;

    // The app's settings tree (VNSettings) for every settings participant.
    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override;

    void performSync();
    platform::ui::Rect windowFrameForStatusBarFrame(platform::ui::Rect statusBarFrame) const;

    // The launch steps, in their order.
    void setupLogging();
    void setupRemoteConfigurationManagerInBackgroundMode(bool background);
    void setupCrashReporting();
    void setupWindow();
    void setupAppearance();
    void scheduleKeyboardPreload();
    void setupAppBadgeManager();
    void setupRemoteNotifications();
    void setupCameraUpload();
    void setupPlayerCoordinator();
    void setupPlayerManager();
    void setupCloudEventPresenter();
    void setupExternalScreenManager();
    void setupDeepLinkManager();
    void setupFederatedAuthManager();

    const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
    const std::shared_ptr<VNNetworkLogManager>& networkLogManager() const { return networkLogManager_; }
    const std::shared_ptr<VNCrashReportingManager>& crashReportingManager() const { return crashReportingManager_; }
    const std::shared_ptr<VNKRemoteConfigurationManager>& remoteConfigurationManager() const { return remoteConfigurationManager_; }
    // The services kept by key (badge, push, player coordinator, cloud events, external screen,
    // deep links, federated sign-in), null where the container has none.
    platform::di::Instance service(const std::string& key) const;
    // The current status-bar frame (the platform keeps none of its own).
    platform::ui::Rect statusBarFrame() const { return statusBarFrame_; }
    // The push device token of the remote-notification manager, once it has one.
    virtual std::optional<std::string> remoteNotificationDeviceToken() const;
    // The first-run setting ("firstRun.complete").
    virtual bool firstRunComplete();
    // The crash reporter's directory of reports.
    static std::string crashReportsDirectory();

    // Whether an injected bundle's path names a test bundle (path extension "xctest").
    static bool isTestBundlePath(const std::string& path);
    // The XCInjectBundle environment value, read once at launch.
    virtual std::optional<std::string> injectedBundlePath() const;
    // The sinks launch step 2 added to the logging framework, in their order.
    const std::vector<std::shared_ptr<platform::log::LogSink>>& addedLogSinks() const { return addedLogSinks_; }
    // The launch answered YES without running (a test host).
    bool launchedAsTestHost() const { return launchedAsTestHost_; }

private:
    platform::di::Instance fetch(const std::string& key);
    void keep(const std::string& key);

    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<VNKRemoteConfigurationManager> remoteConfigurationManager_;
    std::shared_ptr<VNCrashReportingManager> crashReportingManager_;
    std::shared_ptr<VNNetworkLogManager> networkLogManager_;
    std::shared_ptr<platform::runtime::Object> cameraUploadDataSource_;
    // The request serializers ask for the push token from the kit's queues, also while the
    // launch is still keeping services.
    mutable std::mutex servicesMutex_;
    std::vector<std::pair<std::string, platform::di::Instance>> services_;
    std::vector<std::shared_ptr<platform::log::LogSink>> addedLogSinks_;
    platform::ui::Rect statusBarFrame_{{0, 0}, {0, 20}};
    bool launchedAsTestHost_ = false;
};
