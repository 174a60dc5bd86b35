#pragma once
// The kit's application delegate. Its construction builds the dependency-injection container from
// the kit's assemblies and the app's; its launch wires the managers the container leaves apart,
// creates the shared response cache, registers the local web server's request handlers, binds the
// per-player helpers to the local player, follows the verbose-logging setting and starts the
// application controller. It logs the application's lifecycle and passes background URL-session
// events, background fetches and remote-control events to the objects that handle them.
//
// The app subclasses it: it answers applicationAssemblies and calls the kit's launch in the
// middle of its own.

#include "kit/Settings/VNKSettingsAssistant.h"
#include "kit/Settings/VNKSettingsProtocols.h"
#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/core/VNKAppController.h"
#include "kit/network/VNKHTTPRequestSerializer.h"
#include "platform/av/RemoteControlEvent.h"
#include "platform/di/Container.h"
#include "platform/foundation/Application.h"

#include <memory>
#include <vector>

inline const std::string VNKImageCacheName = "Vorn";

class VNKAppDelegate : public platform::runtime::Object,
                       public platform::foundation::ApplicationDelegate,
                       public VNKHTTPRequestSerializerDelegate,
                       public VNKAccountControllerDelegate,
                       public VNKAppControllerDelegate,
                       public VNKSettingsParticipant,
                       public platform::av::RemoteControlEventReceiver,
                       public VNKRemoteFeatureManagerParticipant {
    VN_CLASS(VNKAppDelegate, Object)

    VNKAppDelegate() = default;
    // Builds the container (make the delegate with vn::make so this runs).
    void init() override;

    // The kit's assemblies, in container order (the thirteen of the kit).
    virtual std::vector<std::shared_ptr<platform::di::Assembly>> kitAssemblies();
    // The app's assemblies; the kit's delegate has none.
    virtual std::vector<std::shared_ptr<platform::di::Assembly>> applicationAssemblies() { return {}; }

    const std::shared_ptr<platform::di::Container>& factory() const { return factory_; }
    const std::shared_ptr<VNKAppController>& appController() const { return appController_; }
    const std::shared_ptr<VNKAccountController>& accountController() const { return accountController_; }
    const std::shared_ptr<platform::runtime::Object>& interruptionListener() const { return interruptionListener_; }
    const std::shared_ptr<platform::runtime::Object>& nowPlayingManager() const { return nowPlayingManager_; }
    const std::shared_ptr<VNKRemoteControlEventResponder>& remoteControlEventResponder() const { return remoteControlEventResponder_; }

    // ApplicationDelegate
    bool applicationDidFinishLaunchingWithOptions(platform::foundation::Application& application,
                                                  const platform::foundation::Dictionary& options) override;
    void applicationWillResignActive(platform::foundation::Application& application) override;
    void applicationDidEnterBackground(platform::foundation::Application& application) override;
    void applicationWillEnterForeground(platform::foundation::Application& application) override;
    void applicationDidBecomeActive(platform::foundation::Application& application) override;
    void applicationWillTerminate(platform::foundation::Application& application) override;
    bool applicationOpenURLOptions(platform::foundation::Application& application, const std::string& url,
                                   const platform::foundation::Dictionary& options) override;
    void applicationHandleEventsForBackgroundURLSession(platform::foundation::Application& application, const std::string& identifier,
                                                        std::function<void()> completion) override;
    void applicationPerformFetchWithCompletionHandler(platform::foundation::Application& application,
                                                      std::function<void(platform::foundation::BackgroundFetchResult)> completion) override;
    // The responder callback of remote-control events: handed on unchanged to the responder.
    void remoteControlReceivedWithEvent(const platform::av::RemoteControlEvent& event) override;

    // The delegate reads the whole settings tree ("logging.verbose" among it).
    std::optional<platform::runtime::Property> settingsPropertyDeclaration() const override {
        return VNKSettingsPropertyWithProtocol(VNKSettings::protocol());
    }

    // VNKAppControllerDelegate: the experiments name the remote features enabled for this user,
    // as the remote-feature assistant knows them.
    std::shared_ptr<VNKSafeDictionary> currentExperimentsForMetricsEngine(VNKMetricsEngine& engine) override;

protected:
    // Adds the six request handlers to the local web server, in an order that lets later ones
    // take precedence.
    void configureWebRequestHandlers();
    void logVerbosely(bool verbose);
    void logDeviceInfo();
    // The servers and their provider lists read the account's rollout flags as plain switches
    // (their floor is below the feature flags); these follow the enabled features from launch on.
    void applyRolloutFlags();
    // The camera upload stops while the local player plays and resumes once it paused or stopped.
    void watchPlayerForCameraUpload(const std::shared_ptr<platform::runtime::Object>& localPlayer);

private:
    std::shared_ptr<VNKAppDelegate> self() { return std::static_pointer_cast<VNKAppDelegate>(shared_from_this()); }

    std::shared_ptr<platform::di::Container> factory_;
    std::shared_ptr<VNKAppController> appController_;
    std::shared_ptr<VNKAccountController> accountController_;
    std::shared_ptr<platform::runtime::Object> interruptionListener_;
    std::shared_ptr<platform::runtime::Object> nowPlayingManager_;
    std::shared_ptr<VNKRemoteControlEventResponder> remoteControlEventResponder_;
    std::shared_ptr<VNKRemoteFeatureManager> remoteFeatureManager_;
};
