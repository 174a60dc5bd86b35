/*
 * Follows the audio session's route and interruptions and turns them into an AirPlay flag, with a
 * notification each time it flips, and into pausing and resuming music. Both objects subscribe in
 * init, which calls shared_from_this, so a shared_ptr must own them by then. Their session
 * callbacks hop to the main queue before touching state. In the listener, the start of an
 * interruption records the player's state and pauses, the end reads that record to decide on
 * resuming, and a route change in between may alter it. The two objects share no state with each
 * other.
 */
#include "kit/playback/players/VNKAirPlayManager.h"

#include "kit/playback/queues/VNKPlayer.h"
#include "platform/av/AudioSession.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <set>

using platform::av::AudioSession;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;

namespace {

// Looks at the first output only. A null route and a route without outputs both give an empty
// string, so the route handler can compare and log the result without checks of its own.
std::string firstOutputPortType(const std::shared_ptr<platform::av::AudioSessionRouteDescription>& route) {
    if (!route || route->outputs().empty()) return "";
    return route->outputs().front()->portType();
}

}  // namespace

// MARK: VNKAirPlayManager

void VNKAirPlayManager::init() {
    // The flag starts out false, so this first check posts only if AirPlay is already in use.
    // Whoever wants that announcement has to be subscribed before init runs.
    updateAirPlayConnectedState();
    // The callback holds the manager weakly, since a strong reference would let the subscription
    // keep its own owner alive.
    std::weak_ptr<VNKAirPlayManager> weakSelf = std::static_pointer_cast<VNKAirPlayManager>(shared_from_this());
    routeChangeObserver_ = NotificationCenter::defaultCenter()->addObserver(
        platform::av::AudioSessionRouteChangeNotification, nullptr, [weakSelf](const Notification& notification) {
            if (auto self = weakSelf.lock()) self->handleAudioSessionRouteChangeNotification(notification);
        });
}

// One AirPlay port among several outputs is enough, whatever its position. With no current route
// the answer is false.
bool VNKAirPlayManager::isAudioSessionUsingAirplayOutputRoute() const {
    auto route = AudioSession::sharedInstance()->currentRoute();
    if (!route) return false;
    return std::any_of(route->outputs().begin(), route->outputs().end(),
                       [](const auto& port) { return port->portType() == platform::av::AudioSessionPortAirPlay; });
}

void VNKAirPlayManager::updateAirPlayConnectedState() { setAirPlayConnected(isAudioSessionUsingAirplayOutputRoute()); }

void VNKAirPlayManager::setAirPlayConnected(bool connected) {
    if (connected == airPlayConnected_) return;
    // Stored before posting, so an observer that asks isAirPlayConnected during the notification
    // gets the new value. Setting true, true, false posts one connect and one disconnect.
    airPlayConnected_ = connected;
    NotificationCenter::defaultCenter()->post(
        connected ? VNKAirPlayManagerDidConnectAirPlayNotification : VNKAirPlayManagerDidDisconnectAirPlayNotification, shared_from_this());
}

void VNKAirPlayManager::handleAudioSessionRouteChangeNotification(const Notification&) {
    std::weak_ptr<VNKAirPlayManager> weakSelf = std::static_pointer_cast<VNKAirPlayManager>(shared_from_this());
    // The route is read when this block runs, not taken from the notification, so after several
    // quick changes the flag settles on the latest route.
    platform::dispatch::DispatchQueue::main()->async([weakSelf] {
        if (auto self = weakSelf.lock()) self->updateAirPlayConnectedState();
    });
}

// MARK: VNKInterruptionListener

void VNKInterruptionListener::init() {
    std::weak_ptr<VNKInterruptionListener> weakSelf = std::static_pointer_cast<VNKInterruptionListener>(shared_from_this());
    auto session = AudioSession::sharedInstance();
    auto center = NotificationCenter::defaultCenter();
    // Passing the session as the sender limits this to its own notices. The notification is copied
    // into the queued block because the handler needs its user info later.
    interruptionObserver_ = center->addObserver(platform::av::AudioSessionInterruptionNotification, session.get(),
                                                [weakSelf](const Notification& notification) {
                                                    platform::dispatch::DispatchQueue::main()->async([weakSelf, notification] {
                                                        if (auto self = weakSelf.lock())
                                                            self->handleSessionInterruptionNotification(notification);
                                                    });
                                                });
    routeChangeObserver_ =
        center->addObserver(platform::av::AudioSessionRouteChangeNotification, session.get(), [weakSelf](const Notification& notification) {
            platform::dispatch::DispatchQueue::main()->async([weakSelf, notification] {
                if (auto self = weakSelf.lock()) self->handleSessionRouteChangeNotification(notification);
            });
        });
}

// Buffering counts as playing, because music waiting for data was already under way. Music the
// user had paused before the interruption stays paused.
bool VNKInterruptionListener::shouldResumeFromState(uint64_t state) {
    return state == uint64_t(VNKPlayerState::Playing) || state == uint64_t(VNKPlayerState::Buffering);
}

// Also false without a player, which is why the handlers can use player_ unchecked after this
// test.
bool VNKInterruptionListener::musicIsTheActiveContent() const {
    return player_ && player_->bestAutomaticContentType() == VNKContentTypeAudio;
}

void VNKInterruptionListener::handleSessionInterruptionNotification(const Notification& notification) {
    const auto& userInfo = notification.userInfo;
    uint64_t type = userInfo.objectForKey(platform::av::AudioSessionInterruptionTypeKey).uintValue();
    if (!musicIsTheActiveContent()) {
        // The interruption that paused music is over even when something else plays now: kept,
        // its pause would be resumed by the end of a later interruption that never paused music.
        if (type == platform::av::AudioSessionInterruptionTypeEnded) {
            lastContentType_ = 0;
            lastPlayerState_ = 0;
        }
        return;
    }
    std::string userInfoText = platform::foundation::Value(userInfo).description();
    if (type == platform::av::AudioSessionInterruptionTypeBegan) {
        auto wasSuspended = userInfo.objectForKey(platform::av::AudioSessionInterruptionWasSuspendedKey);
        // A missing key counts as a real interruption; only an explicit true is skipped.
        if (!wasSuspended.isNilOrNull() && wasSuspended.boolValue()) {
            VN_LOG_INFO("Got delayed AVAudioSession interruption began event because app was suspended. Ignoring it… user info: " +
                        userInfoText);
            return;
        }
        VN_LOG_INFO("AVAudioSession interruption began, pausing music… user info: " + userInfoText);
        // Has to be read before the pause below. Read afterwards, it could already say Paused, and
        // the end of the interruption would then not resume.
        lastPlayerState_ = uint64_t(player_->stateWithContentType(VNKContentTypeAudio));
        lastContentType_ = VNKContentTypeAudio;
        player_->pauseWithContentTypeCompletionHandler(VNKContentTypeAudio, nullptr);
        return;
    }
    if (type != platform::av::AudioSessionInterruptionTypeEnded) return;
    VN_LOG_INFO("AVAudioSession interruption ended, user info: " + userInfoText);
    uint64_t options = userInfo.objectForKey(platform::av::AudioSessionInterruptionOptionKey).uintValue();
    // Recorded as Playing, music resumes when the system allows it; recorded as Paused, it stays
    // silent even then.
    if (options == platform::av::AudioSessionInterruptionOptionShouldResume && lastContentType_ == VNKContentTypeAudio &&
        shouldResumeFromState(lastPlayerState_)) {
        VN_LOG_INFO("Resuming music after interruption…");
        player_->resumeWithContentTypeCompletionHandler(VNKContentTypeAudio, nullptr);
    }
    // Cleared whether or not music resumed, so a later end can't act on this record.
    lastContentType_ = 0;
    lastPlayerState_ = 0;
}

void VNKInterruptionListener::handleSessionRouteChangeNotification(const Notification& notification) {
    if (!musicIsTheActiveContent()) return;
    // AirPlay is not in this set, so a move from AirPlay to the speaker doesn't pause.
    static const std::set<std::string> external{platform::av::AudioSessionPortHDMI,       platform::av::AudioSessionPortLineOut,
                                                platform::av::AudioSessionPortCarAudio,   platform::av::AudioSessionPortUSBAudio,
                                                platform::av::AudioSessionPortHeadphones, platform::av::AudioSessionPortBluetoothA2DP};
    auto previousRoute = notification.userInfo.objectForKey(platform::av::AudioSessionRouteChangePreviousRouteKey)
                             .objectAs<platform::av::AudioSessionRouteDescription>();
    std::string previous = firstOutputPortType(previousRoute);
    std::string current = firstOutputPortType(AudioSession::sharedInstance()->currentRoute());
    // Both ends of the change matter: headphones to speaker pauses, headphones to Bluetooth plays
    // on.
    if (external.count(previous) && current == platform::av::AudioSessionPortBuiltInSpeaker) {
        VN_LOG_INFO("Pausing in response to audio route change from " + previous + " to built-in speaker.");
        player_->pauseWithContentTypeCompletionHandler(VNKContentTypeAudio, nullptr);
        // An interruption under way no longer has music to resume: its end would play it out of
        // the speaker this pause is there to keep it from.
        if (lastContentType_ == VNKContentTypeAudio) lastPlayerState_ = uint64_t(VNKPlayerState::Paused);
        return;
    }
    VN_LOG_INFO("Not pausing in response to audio route change from " + previous + " to " + current + ".");
}
