/*
 * Plays a theme tune for the chosen item and gives way when the active player starts. The setTheme
 * methods reduce their argument to a device and URL, and a change leads to startPlaying(), which
 * fades out the current tune, requests the new one and leaves playing it to downloadDidComplete().
 * stopPlaying() comes from the active player's notifications and cancels both the download and a
 * restart waiting behind a fade. At most one download is current, and its task pointer tells a
 * valid answer from an outdated one.
 */
#include "kit/playback/coordination/VNKThemeMusicPlayer.h"

#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/content/VNKContentController.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/servers/VNKDeviceManager.h"
#include "kit/servers/VNKServer.h"
#include "platform/av/AudioPlayer.h"
#include "platform/av/AudioSession.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <cctype>
#include <cmath>

using platform::foundation::NotificationCenter;
using platform::foundation::Value;

namespace {

bool isBlank(const std::optional<std::string>& text) {
    // Missing, empty and all-space text all count as blank. The lambda takes unsigned char because
    // isspace() is undefined for negative char values.
    return !text || std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); });
}

// Monotonic time, so changing the system clock cannot make a fade jump.
double secondsNow() { return std::chrono::duration<double>(platform::dispatch::Clock::shared()->monotonic().time_since_epoch()).count(); }

}  // namespace

std::shared_ptr<VNKThemeMusicPlayer> VNKThemeMusicPlayer::initWithPlayerManagerAppSettingsVolumeSettingKey(
    std::shared_ptr<VNKActivePlayerSource> playerManager, std::shared_ptr<VNKAppSettings> appSettings, std::string volumeSettingKey) {
    return vn::make<VNKThemeMusicPlayer>(std::move(playerManager), std::move(appSettings), std::move(volumeSettingKey));
}

VNKThemeMusicPlayer::VNKThemeMusicPlayer(std::shared_ptr<VNKActivePlayerSource> playerManager, std::shared_ptr<VNKAppSettings> appSettings,
                                         std::string volumeSettingKey)
    : playerManager_(std::move(playerManager)), appSettings_(std::move(appSettings)), volumeSettingKey_(std::move(volumeSettingKey)) {}

void VNKThemeMusicPlayer::init() {
    Object::init();
    auto weak = weakSelf();
    if (appSettings_) {
        appSettings_->observeKey(volumeSettingKey_, settingObservationOwner_, [weak](const Value&, const Value&) {
            auto self = weak.lock();
            // A fade computes each step from volume() itself, so setting the full volume here
            // would make the tune jump up in the middle of it.
            if (!self || self->fading() || !self->player_) return;
            self->player_->setVolume(float(self->volume()));
        });
    }
    if (playerManager_) {
        activePlayerChangeObserver_ = NotificationCenter::defaultCenter()->addObserver(
            VNKDeviceManagerSelectedDeviceDidChange, playerManager_->activePlayerChangeSender(), [weak](const auto&) {
                if (auto self = weak.lock()) self->observeActivePlayer();
            });
    }
    // The notification reports changes, so the player active at the start has to be picked up
    // here.
    observeActivePlayer();
}

void VNKThemeMusicPlayer::observeActivePlayer() {
    // The old player's observers go first; otherwise playback on a player no longer active could
    // stop the theme.
    activePlayerObservers_.clear();
    auto player = playerManager_ ? playerManager_->activePlayer() : nullptr;
    observedPlayer_ = player;
    if (!player) return;
    auto weak = weakSelf();
    auto center = NotificationCenter::defaultCenter();
    activePlayerObservers_.push_back(center->addObserver(VNKPlayerDidStartPlaying, player.get(), [weak](const auto&) {
        if (auto self = weak.lock()) self->stopPlaying();
    }));
    activePlayerObservers_.push_back(center->addObserver(VNKPlayerStateDidChange, player.get(), [weak](const auto&) {
        if (auto self = weak.lock()) self->activePlayerStateDidChange();
    }));
}

void VNKThemeMusicPlayer::activePlayerStateDidChange() {
    auto player = observedPlayer_.lock();
    if (!player) return;
    if (player->stateWithContentType(VNKContentTypeAudio) == VNKPlayerState::Playing ||
        player->stateWithContentType(VNKContentTypeVideo) == VNKPlayerState::Playing)
        stopPlaying();
}

// MARK: Themes

void VNKThemeMusicPlayer::setThemeWithMetadata(const std::shared_ptr<VNKMetadata>& metadata) {
    // The item's own theme wins, then the parent's, then the grandparent's; the container is asked
    // when none is set.
    std::optional<std::string> path;
    if (metadata) {
        if (metadata->theme)
            path = metadata->theme;
        else if (metadata->parentTheme)
            path = metadata->parentTheme;
        else if (metadata->grandparentTheme)
            path = metadata->grandparentTheme;
    }
    if (path) {
        setThemeWithDeviceURLString(metadata->device(), metadata->URLStringWithRelativePath(*path));
        return;
    }
    setThemeWithContainer(metadata ? std::dynamic_pointer_cast<VNKContainer>(metadata->container()) : nullptr);
}

void VNKThemeMusicPlayer::setThemeWithContainer(const std::shared_ptr<VNKContainer>& container) {
    std::optional<std::string> URLString;
    if (container && container->theme()) URLString = container->URLStringWithRelativePath(*container->theme());
    setThemeWithDeviceURLString(container ? container->device() : nullptr, URLString);
}

void VNKThemeMusicPlayer::setThemeWithContentController(const std::shared_ptr<VNKContentController>& contentController) {
    if (!contentController) {
        setThemeWithDeviceURLString(nullptr, std::nullopt);
        return;
    }
    setThemeWithDeviceURLString(contentController->device(), contentController->theme());
}

void VNKThemeMusicPlayer::setThemeWithDeviceURLString(const std::shared_ptr<VNKServer>& device,
                                                      const std::optional<std::string>& URLString) {
    // Moving to an item with the same theme must not restart the tune.
    if (device == device_ && URLString == URLString_) return;
    device_ = device;
    URLString_ = URLString;
    // If startPlaying() began the fade under way, its completion calls startPlaying() again and
    // reads the device and URL stored above.
    if (!fading()) startPlaying();
}

// A null item ends up as no device and no URL, so startPlaying() fades out the tune and finds
// nothing to start.
void VNKThemeMusicPlayer::stopTheme() { setThemeWithMetadata(nullptr); }

void VNKThemeMusicPlayer::suspend() { ++suspendCount_; }

void VNKThemeMusicPlayer::resume() {
    // Suspensions nest: after two calls of suspend() the first resume() goes from 2 to 1 and
    // starts nothing, the second goes from 1 to 0 and starts the theme.
    if (suspendCount_-- == 1) startPlaying();
}

double VNKThemeMusicPlayer::volume() const {
    double v = appSettings_ ? appSettings_->doubleForKey(volumeSettingKey_) : 0;
    // Needed because the curve does not reach zero: for 0 it would give exp(-4) * 0.25, about
    // 0.005. For 100 it gives 0.25 and for 50 exp(-2) * 0.25, about 0.034.
    if (v == 0) return 0;
    return std::clamp(std::exp(4 * v / 100 - 4), 0.0, 1.0) * 0.25;
}

// MARK: Playing

void VNKThemeMusicPlayer::startPlaying() {
    if (auto task = std::move(currentTask_)) {
        // Cleared before cancel(), so that a completion called during it no longer matches and is
        // ignored.
        currentTask_ = nullptr;
        task->cancel();
    }
    if (player_) {
        auto weak = weakSelf();
        // The counter is captured now: if stopPlaying() raises it from 3 to 4 during the fade, the
        // completion sees a difference and does not start the theme.
        fadeOutWithCompletionHandler([weak, stops = stopsForPlayback_] {
            if (auto self = weak.lock(); self && self->stopsForPlayback_ == stops) self->startPlaying();
        });
        return;
    }
    if (!device_ || isBlank(URLString_) || volume() == 0 || suspendCount_ > 0) return;
    if (platform::av::AudioSession::sharedInstance()->category() != platform::av::AudioSessionCategoryAmbient) return;
    auto weak = weakSelf();
    currentTask_ = device_->dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(
        "GET", *URLString_, nullptr, nullptr, [weak](const VNKDataTaskPtr& task, const Value& body, const platform::ErrorPtr& error) {
            if (auto self = weak.lock()) self->downloadDidComplete(task, body, error);
        });
}

void VNKThemeMusicPlayer::downloadDidComplete(const std::shared_ptr<VNKDataTask>& task, const Value& body,
                                              const platform::ErrorPtr& error) {
    if (!task || task != currentTask_) return;
    currentTask_ = nullptr;
    if (error) {
        VN_LOG_ERROR(VNKStringWithFormat("Error fetching %@ from %@: %@",
                                         {Value(URLString_.value_or("")), Value(device_ ? device_->description() : std::string("(null)")),
                                          Value(error->description())}));
        return;
    }
    const auto* data = body.data();
    if (!data) return;
    if (data->length() > kMaximumThemeBodyLength) {
        VN_LOG_ERROR(VNKStringWithFormat("Dropping theme music of %@ bytes from %@: larger than a theme tune",
                                         {Value(int64_t(data->length())), Value(URLString_.value_or(""))}));
        return;
    }
    // The answer comes a while after the request: what kept a theme from starting then (a
    // suspension, an audio session that is no longer ambient) keeps this one from starting now.
    if (suspendCount_ > 0 || platform::av::AudioSession::sharedInstance()->category() != platform::av::AudioSessionCategoryAmbient) return;
    auto player = platform::av::AudioPlayer::initWithData(*data);
    if (!player) return;
    player_ = player;
    player_->setVolume(float(volume()));
    player_->play();
}

void VNKThemeMusicPlayer::stopPlaying() {
    // A theme still on its way would start over the playback that stops the theme.
    if (auto task = std::move(currentTask_)) {
        currentTask_ = nullptr;
        task->cancel();
    }
    // Tells a restart waiting behind a fade that playback has taken over.
    ++stopsForPlayback_;
    fadeOutWithCompletionHandler(nullptr);
}

void VNKThemeMusicPlayer::fadeOutWithCompletionHandler(std::function<void()> completion) {
    if (player_ && player_->volume() > 0.005) {
        // Kept from the first step on, so each later step, or a second caller, continues the same
        // curve.
        if (!fadeStartDate_) fadeStartDate_ = secondsNow();
        double t = secondsNow() - *fadeStartDate_;
        // Falls from 0.94 at the start to about 0.46 after 0.1 seconds and reaches 0 after about
        // 0.43. The 0.06 makes it hit zero, where the power alone would just approach it.
        double factor = std::clamp(std::pow(2.0, -9.5 * t) - 0.06, 0.0, 1.0);
        player_->setVolume(float(volume() * factor));
        auto weak = weakSelf();
        platform::dispatch::dispatchAfter(kFadeStepInterval, platform::dispatch::DispatchQueue::main(),
                                          [weak, completion = std::move(completion)]() mutable {
                                              if (auto self = weak.lock()) self->fadeOutWithCompletionHandler(std::move(completion));
                                          });
        return;
    }
    // Reached at once when no tune is playing. Player and start time are cleared before the
    // completion runs, because startPlaying() would otherwise see a player and fade again.
    fadeStartDate_.reset();
    if (player_) player_->stop();
    player_ = nullptr;
    if (completion) completion();
}
