#pragma once
// One cast receiver as the app steers it: connects to the device, launches or joins the
// receiver application, owns the two channels and the command queue, and reports the receiver's
// state to its delegate on every status and every second while media plays. The receiver
// fetches media itself, with the server dictionary it is handed; the app only sends commands.
// Main thread only.

#include "kit/remote/cast/VNKCastChannels.h"
#include "kit/remote/cast/VNKCastCommandQueue.h"
#include "kit/remote/cast/VNKVornCastState.h"
#include "platform/cast/CastDevice.h"
#include "platform/cast/DeviceManager.h"
#include "platform/dispatch/RunLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKAccount;
class VNKDevice;
class VNKMediaSelectionOptions;
class VNKMetadata;
class VNKPlaybackOptions;
class VNKPlayQueue;
class VNKVornCastController;

inline const std::string VNKVornCastControllerErrorDomain = "VNKVornCastControllerError";
constexpr int64_t VNKVornCastControllerErrorLaunchRefused = 1;
// The receiver kept closing the session cleanly as soon as it was made again.
constexpr int64_t VNKVornCastControllerErrorKeepsClosing = 2;

// Every method is optional.
class VNKVornCastControllerDelegate {
public:
    virtual ~VNKVornCastControllerDelegate() = default;
    virtual void vornCastControllerWillConnect(VNKVornCastController&) {}
    virtual void vornCastControllerDidConnect(VNKVornCastController&) {}
    virtual void vornCastControllerDidFailToConnectWithError(VNKVornCastController&, const platform::ErrorPtr&) {}
    virtual void vornCastControllerDidDisconnectWithError(VNKVornCastController&, const platform::ErrorPtr&) {}
    virtual void vornCastControllerDidFailToLoadMediaWithError(VNKVornCastController&, const platform::ErrorPtr&, int64_t /*contentType*/) {
    }
    virtual void vornCastControllerDidUpdateWithState(VNKVornCastController&, const std::shared_ptr<VNKVornCastState>&) {}
};

class VNKVornCastController : public platform::runtime::Object,
                              public platform::cast::DeviceManagerDelegate,
                              public platform::cast::MediaControlChannelDelegate {
    VN_CLASS(VNKVornCastController, Object)

    using Completion = std::function<void(const platform::ErrorPtr& error)>;

    static std::shared_ptr<VNKVornCastController> initWithDevice(platform::cast::DevicePtr device);
    explicit VNKVornCastController(platform::cast::DevicePtr device);
    ~VNKVornCastController() override;

    std::shared_ptr<VNKVornCastControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKVornCastControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::shared_ptr<platform::cast::DeviceManager>& deviceManager() const { return deviceManager_; }
    const std::shared_ptr<VNKCastMediaControlChannel>& mediaControlChannel() const { return mediaControlChannel_; }
    const std::shared_ptr<VNKCastVornChannel>& vornChannel() const { return vornChannel_; }
    const std::shared_ptr<VNKCastCommandQueue>& commandQueue() const { return commandQueue_; }
    bool hasUpdateTimer() const { return updateTimer_ && updateTimer_->isValid(); }
    bool loadingMedia() const { return loadingMedia_; }
    bool connectionSuspended() const { return connectionSuspended_; }
    bool disconnecting() const { return disconnecting_; }
    int64_t currentlyLoadingMediaContentType() const { return currentlyLoadingMediaContentType_; }

    platform::cast::DevicePtr castDevice() const;
    uint64_t playerState() const;
    double duration() const;
    double approximateCurrentTime() const;
    bool shouldShowMetadataDetails() const;

    void connect();
    void disconnect();

    // MARK: Commands (each returns at once; the completion says whether the message went out)
    void pauseWithCompletionHandler(Completion completion);
    void resumeWithCompletionHandler(Completion completion);
    void stopWithCompletionHandler(Completion completion);
    void skipNextWithCompletionHandler(Completion completion);
    void skipPreviousWithCompletionHandler(Completion completion);
    void refreshPlayQueueWithCompletionHandler(Completion completion);
    // The item's key.
    void skipToCompletionHandler(const std::string& key, Completion completion);
    // Stream type 2 is the audio stream, 3 the subtitles; any other fails.
    void selectStreamWithIDTypeCompletionHandler(int64_t streamID, int64_t streamType, Completion completion);
    void setQualityWithBitrateCompletionHandler(int64_t bitrate, Completion completion);
    // 0 to 100.
    void setVolumeWithCompletionHandler(uint64_t volume, Completion completion);
    void seekToWithCompletionHandler(double seconds, Completion completion);
    // Drops the commands still waiting (they complete without error, unsent) and loads the item.
    void loadMetadata(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKPlayQueue>& playQueue,
                      const std::shared_ptr<VNKDevice>& device, const platform::foundation::Dictionary& serverInfo,
                      const platform::foundation::Dictionary* primaryServerInfo, const std::shared_ptr<VNKAccount>& account,
                      const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                      const std::shared_ptr<VNKMediaSelectionOptions>& mediaSelectionOptions, Completion completion);
    // Nothing at all (not even the completion) unless the receiver plays nothing.
    void showDetailsForMetadata(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKDevice>& device,
                                const platform::foundation::Dictionary& serverInfo,
                                const platform::foundation::Dictionary* primaryServerInfo, const std::shared_ptr<VNKAccount>& account,
                                Completion completion);

    // The custom data of a LOAD, in the order the receiver application reads it.
    static platform::foundation::Dictionary loadCustomData(
        const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKPlayQueue>& playQueue,
        const std::shared_ptr<VNKDevice>& device, const platform::foundation::Dictionary& serverInfo,
        const platform::foundation::Dictionary* primaryServerInfo, const std::shared_ptr<VNKAccount>& account,
        const std::shared_ptr<VNKPlaybackOptions>& playbackOptions, const std::shared_ptr<VNKMediaSelectionOptions>& mediaSelectionOptions);
    // 0 for music; otherwise the view offset in whole seconds.
    static int64_t loadOffsetForMetadata(const std::shared_ptr<VNKMetadata>& metadata);

    // MARK: DeviceManagerDelegate
    void deviceManagerDidConnect(platform::cast::DeviceManager&) override;
    void deviceManagerDidFailToConnectWithError(platform::cast::DeviceManager&, const platform::ErrorPtr& error) override;
    void deviceManagerDidDisconnectWithError(platform::cast::DeviceManager&, const platform::ErrorPtr& error) override;
    void deviceManagerDidSuspendConnectionWithReason(platform::cast::DeviceManager&, int reason) override;
    void deviceManagerDidResumeConnection(platform::cast::DeviceManager&, bool rejoinedApplication) override;
    void deviceManagerDidConnectToCastApplication(platform::cast::DeviceManager&, const platform::cast::ApplicationMetadata&,
                                                  const std::string& sessionID, bool launchedApplication) override;
    void deviceManagerDidFailToConnectToApplicationWithError(platform::cast::DeviceManager&, const platform::ErrorPtr& error) override;
    void deviceManagerDidDisconnectFromApplicationWithError(platform::cast::DeviceManager&, const platform::ErrorPtr& error) override;

    // MARK: MediaControlChannelDelegate
    void mediaControlChannelDidCompleteLoadWithSessionID(platform::cast::MediaControlChannel&, int64_t sessionID) override;
    void mediaControlChannelDidFailToLoadMediaWithError(platform::cast::MediaControlChannel&, const platform::ErrorPtr& error) override;
    void mediaControlChannelDidUpdateStatus(platform::cast::MediaControlChannel&) override;
    void mediaControlChannelDidUpdateMetadata(platform::cast::MediaControlChannel&) override;

    void init() override;

private:
    std::shared_ptr<VNKVornCastController> self() { return std::static_pointer_cast<VNKVornCastController>(shared_from_this()); }
    // The send step of a command: runs with the controller if it still exists, else sends nothing.
    VNKCastCommandQueueCommand::CommandBlock withController(std::function<int64_t(VNKVornCastController&)> step);
    void fireCustomCommand(const std::string& tag, std::function<bool(VNKCastVornChannel&)> send, Completion completion);
    void launchApplication();
    void launchResultWithError(const platform::ErrorPtr& error);
    void configureChannels();
    void removeChannels();
    void handleCurrentStatus();
    void stopUpdateTimer();
    void sendStateUpdate();
    void setLoadingMedia(bool loading);
    void reportInterruptedLoad();
    bool mayRecoverQuietly();
    platform::ErrorPtr keepsClosingError() const;
    std::string deviceName() const;
    int64_t castPlayerState() const;

    platform::cast::DevicePtr device_;
    std::weak_ptr<VNKVornCastControllerDelegate> delegate_;
    std::shared_ptr<platform::cast::DeviceManager> deviceManager_;
    std::shared_ptr<VNKCastMediaControlChannel> mediaControlChannel_;
    std::shared_ptr<VNKCastVornChannel> vornChannel_;
    std::shared_ptr<VNKCastCommandQueue> commandQueue_;
    std::shared_ptr<platform::dispatch::Timer> updateTimer_;
    bool loadingMedia_ = false;
    bool connectionSuspended_ = false;
    bool disconnecting_ = false;
    int64_t currentlyLoadingMediaContentType_ = 0;
    // A LOAD whose answer the lost connection cut off, with its content type, until the device
    // manager tells how the connection went.
    std::optional<std::pair<platform::ErrorPtr, int64_t>> interruptedLoad_;
    // The quiet reconnects and relaunches made since the start of the current window.
    int quietRecoveries_ = 0;
    double quietRecoveryWindowStart_ = 0;
};
