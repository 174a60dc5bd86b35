/*
 * Steers one receiver by turning the callbacks of a device manager and a media channel into events
 * for the delegate, and playback requests into queued messages. Connecting goes from the device to
 * its application and ends in launchResultWithError, which makes fresh channels, resumes the queue
 * and tells the delegate. A loss pauses the queue, and then either the session is quietly made
 * again or the delegate is told. The flags for loading, suspension and leaving, and the kept load
 * error, carry what one callback learned to the next, so the order in which they are set matters.
 * init has to run before connect or a command, since it makes the device manager and the queue.
 */
#include "kit/remote/cast/VNKVornCastController.h"

#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/remote/cast/VNKCastPlayerUtils.h"
#include "kit/remote/controller/VNKRemotePlayer.h"
#include "kit/servers/VNKServer.h"
#include "platform/cast/CastError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <cmath>
#include <limits>
#include <utility>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

// A session that closes cleanly is made again without a word, but only this often in this many
// seconds: a receiver that closes every session it is given would be retried for good.
constexpr int kQuietRecoveriesPerWindow = 3;
constexpr double kQuietRecoveryWindowSeconds = 60;

// A clean close is reported with a null error, so the log lines need a text for that too.
std::string describe(const ErrorPtr& error) { return error ? error->description() : std::string("(null)"); }

}  // namespace

std::shared_ptr<VNKVornCastController> VNKVornCastController::initWithDevice(platform::cast::DevicePtr device) {
    return vn::make<VNKVornCastController>(std::move(device));
}

VNKVornCastController::VNKVornCastController(platform::cast::DevicePtr device) : device_(std::move(device)) {}

VNKVornCastController::~VNKVornCastController() {
    // The timer repeats until it is invalidated. Its block holds the controller weakly, so a
    // running timer does not keep the controller from getting here.
    if (updateTimer_) updateTimer_->invalidate();
}

// Kept apart from the constructor because self() relies on shared_from_this, which works once a
// shared_ptr owns the object.
void VNKVornCastController::init() {
    deviceManager_ = platform::cast::DeviceManager::create(device_, VNKCastPlayerUtils::clientPackageName());
    deviceManager_->setDelegate(std::static_pointer_cast<platform::cast::DeviceManagerDelegate>(self()));
    deviceManager_->setReconnectTimeout(25);
    commandQueue_ = vn::make<VNKCastCommandQueue>();
    // The queue starts out paused: there are no channels to send on until launchResultWithError
    // has made them and resumes it.
    commandQueue_->pause();
}

platform::cast::DevicePtr VNKVornCastController::castDevice() const { return deviceManager_ ? deviceManager_->device() : device_; }

std::string VNKVornCastController::deviceName() const {
    auto device = castDevice();
    return device ? device->friendlyName() : std::string("(null)");
}

// MARK: State

int64_t VNKVornCastController::castPlayerState() const {
    // This is the receiver's own state number, 0 while there is no channel or no status yet.
    // playerState translates it, and handleCurrentStatus tests it untranslated.
    auto status = mediaControlChannel_ ? mediaControlChannel_->mediaStatus() : nullptr;
    return status ? int64_t(status->playerState) : 0;
}

uint64_t VNKVornCastController::playerState() const {
    const uint64_t state = VNKCastPlayerUtils::playerStateFromCastPlayerState(castPlayerState());
    // During a load the status may still be about the item before, so 2, 3 and 4 are all told as
    // 4. States 0 and 1 pass unchanged: a translated 2 becomes 4, a translated 1 stays 1.
    if (loadingMedia_ && (state == 2 || state == 3 || state == 4)) return 4;
    return state;
}

double VNKVornCastController::duration() const { return mediaControlChannel_ ? mediaControlChannel_->duration() : 0; }

double VNKVornCastController::approximateCurrentTime() const {
    const uint64_t state = playerState();
    // With nothing playing, or a load under way, the channel's clock would speak of an earlier
    // item, so the position is 0.
    if (state == 0 || state == 1 || loadingMedia_ || !mediaControlChannel_) return 0;
    return mediaControlChannel_->approximateCurrentTime();
}

bool VNKVornCastController::shouldShowMetadataDetails() const {
    // The loading flag has to be tested on its own, since playerState lets 0 and 1 through even
    // during a load. Details sent then would compete with the item being loaded.
    const uint64_t state = VNKCastPlayerUtils::playerStateFromCastPlayerState(castPlayerState());
    return !loadingMedia_ && (state == 0 || state == 1);
}

void VNKVornCastController::setLoadingMedia(bool loading) {
    // Several callbacks clear the flag without knowing whether it was set; this return spares the
    // delegate an update when nothing changed.
    if (loadingMedia_ == loading) return;
    // The flag is set before the update goes out because playerState, read while the state is
    // built, depends on it.
    loadingMedia_ = loading;
    sendStateUpdate();
}

void VNKVornCastController::sendStateUpdate() {
    auto status = mediaControlChannel_ ? mediaControlChannel_->mediaStatus() : nullptr;
    const Dictionary* customData = status ? status->customData.dictionary() : nullptr;
    auto state = vn::make<VNKVornCastState>(playerState(), deviceManager_ ? deviceManager_->deviceVolume() : 0,
                                            customData ? *customData : Dictionary());
    if (auto d = delegate()) d->vornCastControllerDidUpdateWithState(*this, state);
}

void VNKVornCastController::handleCurrentStatus() {
    // The untranslated state 2 ends the loading even if the answer to the LOAD is still to come.
    // It is also the one state that keeps the timer running; any other stops it and sends a single
    // update.
    if (castPlayerState() == 2) {
        setLoadingMedia(false);
        // Each further status in this state replaces the timer, so the next tick comes a second
        // after the latest status. Without invalidating the old one, two would tick side by side.
        if (updateTimer_) updateTimer_->invalidate();
        std::weak_ptr<VNKVornCastController> weak = self();
        updateTimer_ = platform::dispatch::Timer::scheduledTimer(1.0, true, [weak](platform::dispatch::Timer&) {
            if (auto controller = weak.lock()) controller->sendStateUpdate();
        });
    } else {
        if (updateTimer_) updateTimer_->invalidate();
        updateTimer_ = nullptr;
    }
    // setLoadingMedia may just have sent an update, but it is silent when the flag did not change,
    // so the status still needs one of its own.
    sendStateUpdate();
}

// The last status of a receiver that is gone for good says nothing of what it does now.
void VNKVornCastController::stopUpdateTimer() {
    if (updateTimer_) updateTimer_->invalidate();
    updateTimer_ = nullptr;
}

// MARK: Connection

void VNKVornCastController::connect() {
    VNK_ASSERT_MAIN_THREAD();
    // When the device is connected already, the delegate hears nothing and the flags below stay as
    // they are.
    if (deviceManager_->connectionState() == platform::cast::ConnectionState::Connected) return;
    VN_LOG_INFO("Connecting to cast device '" + deviceName() + "'");
    connectionSuspended_ = false;
    // Left set from an earlier disconnect, this would make the next loss look like leaving: no
    // quiet reconnect, and a cut-off load dropped without a report.
    disconnecting_ = false;
    interruptedLoad_.reset();
    // Told before the device manager starts, so that it comes ahead of any callback the attempt
    // brings.
    if (auto d = delegate()) d->vornCastControllerWillConnect(*this);
    deviceManager_->connect();
}

void VNKVornCastController::disconnect() {
    VNK_ASSERT_MAIN_THREAD();
    VN_LOG_INFO("Disconnecting from cast device '" + deviceName() + "'");
    // Set before anything is torn down, because the steps below can bring on callbacks, such as a
    // load cut short or the device's disconnect, that read it to tell leaving from a loss.
    disconnecting_ = true;
    stopUpdateTimer();
    removeChannels();
    commandQueue_->pause();
    commandQueue_->reset();
    // Leaving keeps the receiver application running for other senders.
    deviceManager_->leaveApplication();
    // Leaving the application needs the connection, so the device is let go after it.
    deviceManager_->disconnect();
    connectionSuspended_ = false;
}

void VNKVornCastController::launchApplication() {
    platform::cast::LaunchOptions options;
    // An application that is running already is joined instead of restarted, so what it plays goes
    // on.
    options.relaunchIfRunning = false;
    // Any number but 0 means the request went out, and the device manager answers later through
    // one of its application callbacks. On 0 no answer will come, so the failure is made up here
    // and takes the same path as a reported one.
    if (deviceManager_->launchApplication(VNKCastPlayerUtils::vornCastAppID(), options) != 0) return;
    const std::string text = VNKLocalizedString("Oops! We are unable to launch Vorn on Chromecast device %@",
                                                "Error message when launching Vorn on Chromecast fails");
    launchResultWithError(
        platform::Error::make(VNKVornCastControllerErrorDomain, VNKVornCastControllerErrorLaunchRefused,
                              Dictionary{{platform::LocalizedDescriptionKey, Value(VNKStringWithFormat(text, {Value(deviceName())}))}}));
}

// Every attempt to launch or join ends here, whether it was a first connection, a resumed one or a
// relaunch. A null error means that the application is joined.
void VNKVornCastController::launchResultWithError(const ErrorPtr& error) {
    if (error) {
        stopUpdateTimer();
        // No application to send to: what waits for the join failed, rather than waiting for one
        // that may come much later, or never.
        commandQueue_->pause();
        commandQueue_->failWaitingCommands();
        if (auto d = delegate()) d->vornCastControllerDidDisconnectWithError(*this, error);
        return;
    }
    // The order matters: steps that waited in the queue may run on resume, and without a channel
    // they would send nothing. The delegate is told last, so commands it fires from that call find
    // both the channels and a running queue.
    configureChannels();
    commandQueue_->resume();
    if (auto d = delegate()) d->vornCastControllerDidConnect(*this);
    // The channel is new, so it has a status here only if one came in since configureChannels. The
    // null test covers a delegate that disconnected from within the call above, which takes the
    // channels away.
    if (mediaControlChannel_ && mediaControlChannel_->hasReceivedStatus()) return handleCurrentStatus();
    // The new media channel has asked the receiver for its status and knows nothing until the
    // answer, which is handled as every status is. A state now, or a tick of the timer left from
    // before, would say that nothing plays, and a receiver that played on through a suspension
    // or a reconnect would be shown stopped and then starting again.
    stopUpdateTimer();
}

void VNKVornCastController::configureChannels() {
    // A resumed connection can get here with the channels of the earlier session still in place;
    // without this they would stay registered beside the new ones.
    removeChannels();
    mediaControlChannel_ = vn::make<VNKCastMediaControlChannel>();
    // Set before the channel is added, so that a status which comes in at once is not missed.
    mediaControlChannel_->setMediaDelegate(std::static_pointer_cast<platform::cast::MediaControlChannelDelegate>(self()));
    deviceManager_->addChannel(mediaControlChannel_);
    vornChannel_ = vn::make<VNKCastVornChannel>();
    deviceManager_->addChannel(vornChannel_);
}

void VNKVornCastController::removeChannels() {
    if (mediaControlChannel_) {
        deviceManager_->removeChannel(mediaControlChannel_);
        // Whatever the channel reports while it is being removed still arrives. After that, a
        // channel that someone else still holds, through the accessor for example, can no longer
        // reach this controller.
        mediaControlChannel_->setMediaDelegate({});
    }
    if (vornChannel_) deviceManager_->removeChannel(vornChannel_);
    // Commands that run later find null here and report that nothing was sent.
    mediaControlChannel_ = nullptr;
    vornChannel_ = nullptr;
}

// MARK: DeviceManagerDelegate

void VNKVornCastController::deviceManagerDidConnect(platform::cast::DeviceManager&) { launchApplication(); }

void VNKVornCastController::deviceManagerDidFailToConnectWithError(platform::cast::DeviceManager&, const ErrorPtr& error) {
    VN_LOG_ERROR("Chromecast device " + deviceName() + " did fail to connect with error: " + describe(error));
    // There is no quiet second try for a connection that could not be made: the waiting commands
    // fail and the delegate decides what comes next.
    stopUpdateTimer();
    commandQueue_->pause();
    commandQueue_->failWaitingCommands();
    if (auto d = delegate()) d->vornCastControllerDidFailToConnectWithError(*this, error);
}

void VNKVornCastController::reportInterruptedLoad() {
    // The slot is emptied before the delegate is called, so one load is reported at most once even
    // if the delegate calls back into the controller. When the app is leaving, the load is dropped
    // in silence.
    auto interrupted = std::exchange(interruptedLoad_, std::nullopt);
    if (!interrupted || disconnecting_) return;
    if (auto d = delegate()) d->vornCastControllerDidFailToLoadMediaWithError(*this, interrupted->first, interrupted->second);
}

// Counts as well as answers, so it may be asked just once for each loss. Device and application
// losses share the count. With clean closes at 0, 10, 20 and 30 seconds the first three get true
// and the fourth, counted as 4, gets false; one at 60 seconds opens a new window and gets true
// again.
bool VNKVornCastController::mayRecoverQuietly() {
    const double now = platform::foundation::Date::now().timeIntervalSince1970();
    // The time is the wall clock, which can be set back. Without the last test the difference
    // would be negative, and the old window would last until the clock had caught up.
    if (quietRecoveries_ == 0 || now - quietRecoveryWindowStart_ >= kQuietRecoveryWindowSeconds || now < quietRecoveryWindowStart_) {
        quietRecoveries_ = 0;
        quietRecoveryWindowStart_ = now;
    }
    return ++quietRecoveries_ <= kQuietRecoveriesPerWindow;
}

// Also writes the log line that says the session is given up, so it is called just where that has
// been decided.
ErrorPtr VNKVornCastController::keepsClosingError() const {
    VN_LOG_ERROR("Chromecast device " + deviceName() + " keeps closing the session; giving up after " +
                 std::to_string(kQuietRecoveriesPerWindow) + " attempts");
    return platform::Error::make(
        VNKVornCastControllerErrorDomain, VNKVornCastControllerErrorKeepsClosing,
        Dictionary{{platform::LocalizedDescriptionKey, Value("The cast device " + deviceName() + " keeps closing the connection")}});
}

void VNKVornCastController::deviceManagerDidDisconnectWithError(platform::cast::DeviceManager&, const ErrorPtr& reported) {
    VN_LOG_INFO("Chromecast device " + deviceName() + " did disconnect with error: " + describe(reported));
    setLoadingMedia(false);
    // mayRecoverQuietly comes last so that a reported error or a wanted disconnect uses up none of
    // the attempts. A clean close within the limit leaves error null and goes on to the reconnect
    // below; one past the limit gets an error here and is told to the delegate.
    const ErrorPtr error = reported || disconnecting_ || mayRecoverQuietly() ? reported : keepsClosingError();
    if (error || disconnecting_) {
        // The connection will not be made again, so a load that was kept back now counts as
        // failed, and is told before the disconnect. When the app is leaving this says nothing.
        reportInterruptedLoad();
        stopUpdateTimer();
        commandQueue_->pause();
        // Leaving gives the waiting commands up; losing the receiver makes them fail.
        if (error && !disconnecting_) {
            commandQueue_->failWaitingCommands();
        } else {
            commandQueue_->reset();
        }
        // After a wanted disconnect the error may be null.
        if (auto d = delegate()) d->vornCastControllerDidDisconnectWithError(*this, error);
        return;
    }
    // Nobody asked for it: try again quietly, as a network blip should go unnoticed. A LOAD it cut
    // off is found playing, or not, once the receiver is joined again.
    if (std::exchange(interruptedLoad_, std::nullopt))
        VN_LOG_DEBUG("The load was cut short by a connection that is made again; its outcome is the receiver's next status");
    // Paused but not emptied: the waiting commands are kept for the next session, and
    // launchResultWithError resumes them.
    commandQueue_->pause();
    std::weak_ptr<VNKVornCastController> weak = self();
    // The reconnect waits for a later turn of the main queue, so the device manager can finish
    // this callback before it is asked to connect again.
    platform::dispatch::DispatchQueue::main()->async([weak] {
        // The app may have left in the meantime, so the flag is read again. This goes to the
        // device manager directly, not through connect, so the delegate is not told that a
        // connection is about to be made.
        if (auto controller = weak.lock(); controller && !controller->disconnecting_) controller->deviceManager_->connect();
    });
}

void VNKVornCastController::deviceManagerDidSuspendConnectionWithReason(platform::cast::DeviceManager&, int reason) {
    // Remembered for a load failure that follows: an interrupted request is then ignored instead
    // of reported.
    connectionSuspended_ = true;
    VN_LOG_INFO("Chromecast device " + deviceName() + " did suspend connection with reason: " +
                (reason == platform::cast::ConnectionSuspendReasonNetworkError ? "Network Error" : "App Backgrounded"));
    // Channels, timer and waiting commands all outlive the suspension; what becomes of them is
    // settled when the connection resumes or is lost.
    commandQueue_->pause();
}

void VNKVornCastController::deviceManagerDidResumeConnection(platform::cast::DeviceManager&, bool rejoinedApplication) {
    connectionSuspended_ = false;
    VN_LOG_INFO("Chromecast device " + deviceName() + " did resume connection (rejoined application? " + yesNo(rejoinedApplication) + ")");
    // Rejoined, the application counts as launched and gets new channels. Otherwise it has to be
    // launched first, and the queue stays paused until that is answered.
    if (rejoinedApplication) {
        launchResultWithError(nullptr);
    } else {
        launchApplication();
    }
}

void VNKVornCastController::deviceManagerDidConnectToCastApplication(platform::cast::DeviceManager&,
                                                                     const platform::cast::ApplicationMetadata&, const std::string&, bool) {
    // An application that was joined and one that was just started are treated alike; the
    // session's ID and the launch flag are not used.
    launchResultWithError(nullptr);
}

void VNKVornCastController::deviceManagerDidFailToConnectToApplicationWithError(platform::cast::DeviceManager&, const ErrorPtr& error) {
    VN_LOG_ERROR("Chromecast device " + deviceName() + " did fail to connect to application with error: " + describe(error));
    commandQueue_->pause();
    launchResultWithError(error);
}

void VNKVornCastController::deviceManagerDidDisconnectFromApplicationWithError(platform::cast::DeviceManager&, const ErrorPtr& reported) {
    // Read once, before the delegate is called below, so that every decision here rests on the
    // same answer.
    const bool deviceConnected = deviceManager_->connectionState() == platform::cast::ConnectionState::Connected;
    VN_LOG_INFO("Chromecast device " + deviceName() + " did disconnect from application (device still connected? " +
                yesNo(deviceConnected) + ") with error: " + describe(reported));
    // With the device gone as well, the loss is left to the device's own disconnect callback.
    // Counting it here too would spend two attempts on one loss.
    const ErrorPtr error = reported || disconnecting_ || !deviceConnected || mayRecoverQuietly() ? reported : keepsClosingError();
    // The application went with the item it was loading.
    reportInterruptedLoad();
    setLoadingMedia(false);
    commandQueue_->pause();
    if (error && !disconnecting_) {
        commandQueue_->failWaitingCommands();
    } else {
        // A clean loss of the application gives the waiting commands up even though it is launched
        // again below, unlike a quiet reconnect of the device, which keeps them.
        commandQueue_->reset();
    }
    if (error) {
        // The queue has been settled above; what this adds is to stop the timer and tell the
        // delegate.
        launchResultWithError(error);
        return;
    }
    // With a clean close, the application is launched again if the device is still there and
    // nobody asked to leave.
    if (disconnecting_ || !deviceConnected) return;
    std::weak_ptr<VNKVornCastController> weak = self();
    // As with the reconnect, the launch waits until this callback is over and is dropped if the
    // app has left by then.
    platform::dispatch::DispatchQueue::main()->async([weak] {
        if (auto controller = weak.lock(); controller && !controller->disconnecting_) controller->launchApplication();
    });
}

// MARK: MediaControlChannelDelegate

void VNKVornCastController::mediaControlChannelDidCompleteLoadWithSessionID(platform::cast::MediaControlChannel&, int64_t) {
    setLoadingMedia(false);
    currentlyLoadingMediaContentType_ = 0;
}

void VNKVornCastController::mediaControlChannelDidFailToLoadMediaWithError(platform::cast::MediaControlChannel&, const ErrorPtr& error) {
    // The loading state ends here whatever the reason, even in the cases below that keep the error
    // from the delegate.
    setLoadingMedia(false);
    VN_LOG_ERROR("Cast media control channel did fail to load media with error: " + describe(error));
    // The cast library may fail the LOAD before it tells of the suspension itself.
    const bool suspended = connectionSuspended_ || deviceManager_->isSuspended();
    // The branches are tried in order. An interrupted request during a suspension is ignored; any
    // failure while leaving is ignored; an interrupted request with the application gone is kept
    // for reportInterruptedLoad; all else goes to the delegate. A failure with another code during
    // a suspension is therefore still reported, unless the app is leaving.
    if (suspended && error && error->code() == platform::cast::CastErrorRequestInterrupted) {
        VN_LOG_DEBUG("This may be a load media error because the connection was just suspended, so we ignore it and pray for the best");
    } else if (disconnecting_) {
        // The app left the receiver before it answered: the item was given up, nothing failed.
        VN_LOG_DEBUG("The load was cut short by leaving the cast device; nobody waits for it");
    } else if (error && error->code() == platform::cast::CastErrorRequestInterrupted && !deviceManager_->isConnectedToApp()) {
        // The receiver may well have the item: whether it failed depends on how the connection
        // went, which the device manager tells next.
        interruptedLoad_ = std::make_pair(error, currentlyLoadingMediaContentType_);
    } else if (auto d = delegate()) {
        d->vornCastControllerDidFailToLoadMediaWithError(*this, error, currentlyLoadingMediaContentType_);
    }
    // Cleared last, since the branches above still hand the type on.
    currentlyLoadingMediaContentType_ = 0;
}

void VNKVornCastController::mediaControlChannelDidUpdateStatus(platform::cast::MediaControlChannel&) { handleCurrentStatus(); }

// New metadata says nothing about whether the item plays, so the timer and the loading flag are
// left alone.
void VNKVornCastController::mediaControlChannelDidUpdateMetadata(platform::cast::MediaControlChannel&) { sendStateUpdate(); }

// MARK: Commands

VNKCastCommandQueueCommand::CommandBlock VNKVornCastController::withController(std::function<int64_t(VNKVornCastController&)> step) {
    // The controller owns the queue and the queue holds the block, so a strong pointer here would
    // keep the controller alive for as long as the command waits.
    std::weak_ptr<VNKVornCastController> weak = self();
    return [weak, step = std::move(step)]() -> int64_t {
        auto controller = weak.lock();
        // 0 is what the steps also return when nothing was sent; any other number means that the
        // message went out.
        return controller ? step(*controller) : 0;
    };
}

void VNKVornCastController::fireCustomCommand(const std::string& tag, std::function<bool(VNKCastVornChannel&)> send,
                                              Completion completion) {
    // The channel is looked up when the step runs, not when the command is fired, because a
    // reconnect in between replaces it. The channel answers with a bool, so 1 stands for sent.
    commandQueue_->fireCommandWithTag(tag, withController([send = std::move(send)](VNKVornCastController& c) -> int64_t {
                                          return c.vornChannel_ && send(*c.vornChannel_) ? 1 : 0;
                                      }),
                                      std::move(completion));
}

// Pause, resume, stop, the skips and the stream and quality choices all go over the vorn channel.
// Seeking uses the media channel, and the volume goes to the device manager.
void VNKVornCastController::pauseWithCompletionHandler(Completion completion) {
    fireCustomCommand(
        "pause", [](VNKCastVornChannel& c) { return c.pause(); }, std::move(completion));
}
void VNKVornCastController::resumeWithCompletionHandler(Completion completion) {
    fireCustomCommand(
        "resume", [](VNKCastVornChannel& c) { return c.play(); }, std::move(completion));
}
void VNKVornCastController::stopWithCompletionHandler(Completion completion) {
    fireCustomCommand(
        "stop", [](VNKCastVornChannel& c) { return c.stop(); }, std::move(completion));
}
void VNKVornCastController::skipNextWithCompletionHandler(Completion completion) {
    fireCustomCommand(
        "skipNext", [](VNKCastVornChannel& c) { return c.skipNext(); }, std::move(completion));
}
void VNKVornCastController::skipPreviousWithCompletionHandler(Completion completion) {
    fireCustomCommand(
        "skipPrevious", [](VNKCastVornChannel& c) { return c.skipPrevious(); }, std::move(completion));
}
void VNKVornCastController::refreshPlayQueueWithCompletionHandler(Completion completion) {
    fireCustomCommand(
        "refreshPlayQueue", [](VNKCastVornChannel& c) { return c.refreshPlayQueue(); }, std::move(completion));
}
void VNKVornCastController::skipToCompletionHandler(const std::string& key, Completion completion) {
    // The key is copied into the step, as the caller's string may be gone by the time the command
    // runs.
    fireCustomCommand(
        "skipTo", [key](VNKCastVornChannel& c) { return c.skipTo(key); }, std::move(completion));
}

void VNKVornCastController::selectStreamWithIDTypeCompletionHandler(int64_t streamID, int64_t streamType, Completion completion) {
    fireCustomCommand(
        "setStream",
        [streamID, streamType](VNKCastVornChannel& c) {
            if (streamType == 2) return c.setStreamWithIDType(streamID, "audio");
            if (streamType == 3) return c.setStreamWithIDType(streamID, "subtitles");
            // An unknown type is turned down when the command runs, not when it is fired, so it
            // ends like any other message that could not be sent.
            return false;
        },
        std::move(completion));
}

void VNKVornCastController::setQualityWithBitrateCompletionHandler(int64_t bitrate, Completion completion) {
    fireCustomCommand(
        "setQuality", [bitrate](VNKCastVornChannel& c) { return c.setQualityWithBitrate(bitrate); }, std::move(completion));
}

void VNKVornCastController::setVolumeWithCompletionHandler(uint64_t volume, Completion completion) {
    commandQueue_->fireCommandWithTag("setVolume", withController([volume](VNKVornCastController& c) {
                                          // The device manager takes a fraction: 35 goes out as
                                          // 0.35. The value is not limited here, so the caller has
                                          // to keep to the range.
                                          return c.deviceManager_->setVolume(float(double(volume) / 100.0));
                                      }),
                                      std::move(completion));
}

void VNKVornCastController::seekToWithCompletionHandler(double seconds, Completion completion) {
    commandQueue_->fireCommandWithTag("seekTo", withController([seconds](VNKVornCastController& c) -> int64_t {
                                          return c.mediaControlChannel_ ? c.mediaControlChannel_->seekToTimeInterval(seconds) : 0;
                                      }),
                                      std::move(completion));
}

int64_t VNKVornCastController::loadOffsetForMetadata(const std::shared_ptr<VNKMetadata>& metadata) {
    if (!metadata || metadata->contentType() == VNKContentTypeAudio) return 0;
    // The offset is the server's text read as a number: "nan" is no position, and one past the
    // range of whole seconds asks for the last of them rather than a wrapped number.
    const double seconds = std::floor(metadata->viewOffset);
    // Has to come before the range tests: comparisons with NaN are false, so it would pass both
    // and reach the cast.
    if (std::isnan(seconds)) return 0;
    // Converting a double outside the range of int64_t is undefined in C++, so the limits, a
    // little inside that range, are tested before the cast. Infinities end here or on the next
    // line.
    if (seconds >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (seconds <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return int64_t(seconds);
}

Dictionary VNKVornCastController::loadCustomData(const std::shared_ptr<VNKMetadata>& metadata,
                                                 const std::shared_ptr<VNKPlayQueue>& playQueue, const std::shared_ptr<VNKDevice>& device,
                                                 const Dictionary& serverInfo, const Dictionary* primaryServerInfo,
                                                 const std::shared_ptr<VNKAccount>& account,
                                                 const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                                                 const std::shared_ptr<VNKMediaSelectionOptions>& mediaSelectionOptions) {
    // Without a device the route is 0, and the choices below are made for that route.
    const int64_t route = device ? int64_t(device->connectionRoute()) : 0;
    const int64_t contentType = metadata ? metadata->contentType() : 0;
    Dictionary data;
    data.setObjectForKey(Value(serverInfo), "server");
    data.setObjectForKey(Value(VNKCastPlayerUtils::userInfoWithAccount(account)), "user");
    data.setObjectForKey(Value(playbackOptions ? playbackOptions->audioBoost() : int64_t(0)), "audioBoost");
    // Without playback options the receiver is told false for both direct modes and 0 for the
    // boost, so these keys are present in every LOAD. The optional keys further down are left out
    // when there is nothing to say.
    data.setObjectForKey(Value(playbackOptions && playbackOptions->directPlayForConnectionRoute(route)), "directPlay");
    data.setObjectForKey(Value(playbackOptions && playbackOptions->directStreamForConnectionRoute(route)), "directStream");
    data.setObjectForKey(Value(loadOffsetForMetadata(metadata)), "offset");
    if (primaryServerInfo) data.setObjectForKey(Value(*primaryServerInfo), "primaryServer");
    if (auto containerKey = VNKRemotePlayerUtils::containerKeyForMetadataInPlayQueue(metadata, playQueue))
        data.setObjectForKey(Value(*containerKey), "containerKey");
    // The bitrate comes from a different setting for audio and for video; any other content type
    // gets none.
    if (contentType == VNKContentTypeAudio && playbackOptions) {
        data.setObjectForKey(Value(playbackOptions->audioBitrateForConnectionRoute(route)), "bitrate");
    } else if (contentType == VNKContentTypeVideo && playbackOptions) {
        // The cast gives null for a device that is not a server, and for no device at all.
        auto quality = playbackOptions->videoEncodingQualityForConnectionRouteInServer(route, std::dynamic_pointer_cast<VNKServer>(device));
        if (quality) {
            data.setObjectForKey(Value(int64_t(quality->maxBitRate())), "bitrate");
            data.setObjectForKey(Value(int64_t(quality->quality())), "quality");
            data.setObjectForKey(Value(VNKMediaEncodingQuality::stringFromResolution(quality->resolution())), "resolution");
        }
        // Does not depend on the quality, so it is sent even when none was found.
        data.setObjectForKey(Value(playbackOptions->subtitleSize()), "subtitleSize");
    }
    if (mediaSelectionOptions && mediaSelectionOptions->mediaPreference() == 2)
        data.setObjectForKey(Value(int64_t(mediaSelectionOptions->preferredMediaIndex())), "mediaIndex");
    return data;
}

void VNKVornCastController::loadMetadata(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKPlayQueue>& playQueue,
                                         const std::shared_ptr<VNKDevice>& device, const Dictionary& serverInfo,
                                         const Dictionary* primaryServerInfo, const std::shared_ptr<VNKAccount>& account,
                                         const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                                         const std::shared_ptr<VNKMediaSelectionOptions>& mediaSelectionOptions, Completion completion) {
    // Whatever waits was meant for what plays now; the new item replaces it.
    commandQueue_->reset();
    // The step may run long after this call has returned, so the dictionary behind the caller's
    // pointer is copied.
    std::optional<Dictionary> primary = primaryServerInfo ? std::optional<Dictionary>(*primaryServerInfo) : std::nullopt;
    // Captures by value, and calls just static helpers besides the controller it is handed, so it
    // does not hold on to this.
    auto step = [=](VNKVornCastController& c) -> int64_t {
        if (!c.mediaControlChannel_) return 0;
        // Set before the LOAD goes out, so that an answer or a status which comes at once finds
        // the flag set and can clear it.
        c.setLoadingMedia(true);
        const int64_t offset = loadOffsetForMetadata(metadata);
        // Built when the command runs, so the offset and the options are those of that moment, not
        // of the call.
        Dictionary customData = loadCustomData(metadata, playQueue, device, serverInfo, primary ? &*primary : nullptr, account,
                                               playbackOptions, mediaSelectionOptions);
        const int64_t contentType = metadata ? metadata->contentType() : 0;
        c.currentlyLoadingMediaContentType_ = contentType;
        platform::cast::MediaInformation media(metadata && metadata->key ? *metadata->key : std::string(),
                                               platform::cast::MediaStreamType::Buffered,
                                               VNKCastPlayerUtils::castContentTypeForContentType(contentType),
                                               std::make_shared<platform::cast::MediaMetadata>(platform::cast::MediaMetadataType::Generic),
                                               metadata ? metadata->duration : 0, Value(std::move(customData)));
        // Playback starts by itself, at the same offset that the custom data carries.
        const int64_t request = c.mediaControlChannel_->loadMedia(media, true, double(offset));
        // Never sent, it gets no answer that would end the loading: the receiver would be shown
        // buffering, and refused details, until it happened to play something.
        if (request == 0) {
            c.currentlyLoadingMediaContentType_ = 0;
            c.setLoadingMedia(false);
        }
        return request;
    };
    commandQueue_->fireCommandWithTag("loadMedia", withController(std::move(step)), std::move(completion));
}

void VNKVornCastController::showDetailsForMetadata(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKDevice>& device,
                                                   const Dictionary& serverInfo, const Dictionary* primaryServerInfo,
                                                   const std::shared_ptr<VNKAccount>& account, Completion completion) {
    if (!shouldShowMetadataDetails()) return;
    std::optional<Dictionary> primary = primaryServerInfo ? std::optional<Dictionary>(*primaryServerInfo) : std::nullopt;
    // Taken at the time of the call, unlike the user of a LOAD, which is read when the command
    // runs.
    const Dictionary user = VNKCastPlayerUtils::userInfoWithAccount(account);
    commandQueue_->fireCommandWithTag(
        "showDetails", withController([=](VNKVornCastController& c) -> int64_t {
            // Tested again because the command may have waited, and an item may have started
            // loading or playing since. This time the command ends as unsent instead of being
            // skipped without a word.
            if (!c.shouldShowMetadataDetails() || !c.vornChannel_) return 0;
            return c.vornChannel_->showDetailsForMetadata(metadata, device, serverInfo, primary ? &*primary : nullptr, user) ? 1 : 0;
        }),
        std::move(completion));
}
