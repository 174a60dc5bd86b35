#pragma once
// Asks now and then for a rating in the store: only once 3 days have passed since the reference
// date (first launch, or the last "Remind me later") and the user has watched 7 videos for more
// than a minute each. Rated or declined for good, it never asks again and stops counting.

#include "app/ui-kit/VNAlertView.h"
#include "kit/playback/engines/VNKPlayerController.h"
#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <functional>
#include <memory>
#include <optional>

class VNKAppSettings;
class VNKPlayer;

inline const std::string VNRatingReferenceDateKey = "kApplicationRatingReferenceDate";
inline const std::string VNRatingUsageCountKey = "kApplicationUsageCount";
inline const std::string VNRatingAlreadyRatedKey = "kApplicationAlreadyRated";
inline const std::string VNRatingUserWontRateKey = "kUserWontRate";

// Counts videos watched for more than 60 seconds of wall-clock time (pauses included).
class VNVideoUsageListener : public platform::runtime::Object, public VNKPlayerControllerDelegate {
    VN_CLASS(VNVideoUsageListener, Object)

    VNVideoUsageListener(std::shared_ptr<VNKPlayer> player, std::shared_ptr<VNKAppSettings> appSettings);
    void init() override;

    void enableVideoMonitoring();
    void disableVideoMonitoring();
    bool isMonitoring() const { return monitoring_; }
    const std::shared_ptr<VNKPlayerController>& playerController() const { return playerController_; }

    void playerControllerDidStartPlaying(VNKPlayerController&, const std::shared_ptr<VNKMetadata>&) override;
    void playerControllerProgressDidChange(VNKPlayerController&) override;
    void playerControllerDidStopPlayingReasonContinuing(VNKPlayerController&, const std::shared_ptr<VNKMetadata>&, int64_t, bool) override;

private:
    std::shared_ptr<VNKPlayer> player_;
    std::shared_ptr<VNKAppSettings> appSettings_;
    std::shared_ptr<VNKPlayerController> playerController_;
    std::optional<platform::foundation::Date> startedPlayingDate_;
    double playingTime_ = 0;
    bool monitoring_ = false;
};

class VNAppStoreRatingsManager : public platform::runtime::Object {
    VN_CLASS(VNAppStoreRatingsManager, Object)

    using AlertShower = std::function<void(const VNAlertViewModelPtr&)>;
    using URLOpener = std::function<void(const std::string&)>;

    VNAppStoreRatingsManager(std::shared_ptr<VNKAppSettings> appSettings, std::shared_ptr<VNVideoUsageListener> usageListener,
                             AlertShower shower = nullptr, URLOpener opener = nullptr);
    void init() override;

    static std::string reviewPageURL();
    void showRatingsPopupIfNeeded() { showRatingsPopupWithMinimumDaysMinimumUsage(3, 7); }
    void showRatingsPopupWithMinimumDaysMinimumUsage(int64_t minimumDays, int64_t minimumUsage);
    void rateOnAppStore();

private:
    std::shared_ptr<VNKAppSettings> appSettings_;
    std::shared_ptr<VNVideoUsageListener> usageListener_;
    AlertShower shower_;
    URLOpener opener_;
};
