#pragma once
// The theme tune of the show, season, episode or section on screen, played quietly in the
// background for the whole app. Screens hand it what they show; it downloads the tune from the
// item's server, plays it once at a volume taken from a setting (never above a quarter), fades it
// out as soon as the active player starts playing, and keeps silent unless the shared audio
// session is ambient. One per process, main thread only.

#include "kit/Settings/VNKAppSettings.h"
#include "kit/playback/coordination/VNKActivePlayerSource.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContainer;
class VNKContentController;
class VNKDataTask;
class VNKMetadata;
class VNKServer;

namespace platform::av {
class AudioPlayer;
}

class VNKThemeMusicPlayer : public platform::runtime::Object {
    VN_CLASS(VNKThemeMusicPlayer, Object)

public:
    // Bodies above this are not theme tunes; they are dropped rather than held in memory.
    static constexpr size_t kMaximumThemeBodyLength = 20u * 1024u * 1024u;
    static constexpr double kFadeStepInterval = 0.005;

    static std::shared_ptr<VNKThemeMusicPlayer> initWithPlayerManagerAppSettingsVolumeSettingKey(
        std::shared_ptr<VNKActivePlayerSource> playerManager, std::shared_ptr<VNKAppSettings> appSettings, std::string volumeSettingKey);
    VNKThemeMusicPlayer(std::shared_ptr<VNKActivePlayerSource> playerManager, std::shared_ptr<VNKAppSettings> appSettings,
                        std::string volumeSettingKey);
    void init() override;

    const std::shared_ptr<VNKActivePlayerSource>& playerManager() const { return playerManager_; }
    const std::shared_ptr<VNKAppSettings>& appSettings() const { return appSettings_; }
    const std::string& volumeSettingKey() const { return volumeSettingKey_; }
    const std::shared_ptr<VNKServer>& device() const { return device_; }
    const std::optional<std::string>& URLString() const { return URLString_; }
    const std::shared_ptr<VNKDataTask>& currentTask() const { return currentTask_; }
    const std::shared_ptr<platform::av::AudioPlayer>& player() const { return player_; }
    int64_t suspendCount() const { return suspendCount_; }

    // The item's own theme, else its season's, else its show's; with none, its container's.
    void setThemeWithMetadata(const std::shared_ptr<VNKMetadata>& metadata);
    void setThemeWithContainer(const std::shared_ptr<VNKContainer>& container);
    void setThemeWithContentController(const std::shared_ptr<VNKContentController>& contentController);
    void setThemeWithDeviceURLString(const std::shared_ptr<VNKServer>& device, const std::optional<std::string>& URLString);
    void stopTheme();
    void suspend();
    void resume();

    double volume() const;
    bool fading() const { return fadeStartDate_.has_value(); }

    void startPlaying();
    void stopPlaying();
    void fadeOutWithCompletionHandler(std::function<void()> completion);

private:
    std::weak_ptr<VNKThemeMusicPlayer> weakSelf() { return std::static_pointer_cast<VNKThemeMusicPlayer>(shared_from_this()); }
    void observeActivePlayer();
    void activePlayerStateDidChange();
    void downloadDidComplete(const std::shared_ptr<VNKDataTask>& task, const platform::foundation::Value& body,
                             const platform::ErrorPtr& error);

    const std::shared_ptr<VNKActivePlayerSource> playerManager_;
    const std::shared_ptr<VNKAppSettings> appSettings_;
    const std::string volumeSettingKey_;
    std::shared_ptr<VNKServer> device_;
    std::optional<std::string> URLString_;
    std::shared_ptr<VNKDataTask> currentTask_;
    std::shared_ptr<platform::av::AudioPlayer> player_;
    std::optional<double> fadeStartDate_;
    int64_t suspendCount_ = 0;
    // Raised by every stop for playback: a theme change's fade that was under way then must not
    // start the new theme once it ends.
    uint64_t stopsForPlayback_ = 0;
    std::weak_ptr<VNKPlayer> observedPlayer_;
    std::vector<platform::foundation::NotificationToken> activePlayerObservers_;
    platform::foundation::NotificationToken activePlayerChangeObserver_;
    std::shared_ptr<int> settingObservationOwner_ = std::make_shared<int>(0);
};
