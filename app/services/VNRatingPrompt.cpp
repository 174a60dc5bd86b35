/*
 * Counts videos watched for over a minute and, once enough days and videos have passed, asks the
 * user to rate the app. The listener turns player callbacks into a stored usage count; the manager
 * switches the listener on in init(), compares the count and a stored reference date with the
 * caller's minimums, and builds the alert. The two share their state through the app settings.
 * Either final answer, rating or declining, is stored as a flag that stops later prompts.
 */
#include "app/services/VNRatingPrompt.h"

#include "app/ui-kit/VNTextFormatting.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "platform/foundation/TimeZone.h"
#include "platform/ui/SystemServices.h"

#include <chrono>
#include <cmath>

using platform::foundation::Date;

namespace {

// Whole days from one moment to another as the calendar counts them: the same wall-clock time n
// days on. Across a daylight-saving change a day is 23 or 25 hours, so dividing by 86400 seconds
// would make the waiting period an hour short or long.
int64_t calendarDaysBetween(const Date& from, const Date& to) {
    // Rounding down makes a reference date even slightly in the future, as after the clock is set
    // back, give a negative result: one hour ahead yields -1, which fails a minimum of zero or
    // more.
    const double estimate = std::floor(to.timeIntervalSinceDate(from) / 86400.0);
    if (estimate < 0) return int64_t(estimate);
    const platform::foundation::Calendar calendar;
    const auto start = calendar.componentsFromDate(from);
    const std::chrono::sys_days startDay{std::chrono::year{start.year} / std::chrono::month{unsigned(start.month)} /
                                         std::chrono::day{unsigned(start.day)}};
    auto daysOn = [&](int64_t days) {
        // Adding to a day count and converting back rolls over month ends, so January 30 plus 3
        // days is February 2. The time of day stays that of the start.
        const std::chrono::year_month_day day{startDay + std::chrono::days(days)};
        auto components = start;
        components.year = int(day.year());
        components.month = int(unsigned(day.month()));
        components.day = int(unsigned(day.day()));
        return calendar.dateFromComponents(components);
    };
    // From noon to noon over a 23-hour day the estimate is 0, but daysOn(1) has been reached, so
    // the result is 1. After 24 hours of a 25-hour day the estimate is 1, but daysOn(1) is still
    // an hour off, so the result is 0.
    int64_t days = int64_t(estimate);
    // The zone's offset moves by an hour or so at most between the two, so the estimate is at most
    // one day off.
    if (!(to < daysOn(days + 1))) return days + 1;
    if (days > 0 && to < daysOn(days)) return days - 1;
    return days;
}

}  // namespace

VNVideoUsageListener::VNVideoUsageListener(std::shared_ptr<VNKPlayer> player, std::shared_ptr<VNKAppSettings> appSettings)
    : player_(std::move(player)), appSettings_(std::move(appSettings)) {}

// Without a player there is no controller, and enabling or disabling then changes just the
// listener's own fields.
void VNVideoUsageListener::init() {
    Object::init();
    if (player_) playerController_ = VNKPlayerController::initWithPlayerContentType(player_, 1);
}

void VNVideoUsageListener::enableVideoMonitoring() {
    monitoring_ = true;
    if (playerController_) playerController_->setDelegate(std::static_pointer_cast<VNVideoUsageListener>(shared_from_this()));
}

// Clears the running measurement too, so a video in progress at this moment is not counted later.
void VNVideoUsageListener::disableVideoMonitoring() {
    monitoring_ = false;
    startedPlayingDate_.reset();
    playingTime_ = 0;
    if (playerController_) playerController_->setDelegate({});
}

// Time from an earlier video is dropped here, so a stop that comes before any progress call counts
// nothing.
void VNVideoUsageListener::playerControllerDidStartPlaying(VNKPlayerController&, const std::shared_ptr<VNKMetadata>&) {
    playingTime_ = 0;
    startedPlayingDate_ = Date::now();
}

// Measures clock time since the start, not the position in the video. Progress with no start date
// is ignored.
void VNVideoUsageListener::playerControllerProgressDidChange(VNKPlayerController&) {
    if (startedPlayingDate_) playingTime_ = Date::now().timeIntervalSinceDate(*startedPlayingDate_);
}

void VNVideoUsageListener::playerControllerDidStopPlayingReasonContinuing(VNKPlayerController&, const std::shared_ptr<VNKMetadata>&,
                                                                          int64_t, bool) {
    // Taken before the reset below. The time is the one noted at the last progress call, and the
    // limit is exclusive: 60 seconds does not count, 65 raises the stored count by one.
    const bool watched = playingTime_ > 60;
    // The video is over: a later stop without a start of its own (a next video stopped while it
    // still loads) must not count this one's time again.
    playingTime_ = 0;
    startedPlayingDate_.reset();
    if (watched && appSettings_)
        appSettings_->setIntegerForKey(appSettings_->integerForKey(VNRatingUsageCountKey, false) + 1, VNRatingUsageCountKey, false);
}

// Empty shower or opener arguments are replaced by defaults, which is why both are later called
// without a check.
VNAppStoreRatingsManager::VNAppStoreRatingsManager(std::shared_ptr<VNKAppSettings> appSettings,
                                                   std::shared_ptr<VNVideoUsageListener> usageListener, AlertShower shower,
                                                   URLOpener opener)
    : appSettings_(std::move(appSettings)),
      usageListener_(std::move(usageListener)),
      shower_(std::move(shower)),
      opener_(std::move(opener)) {
    if (!shower_) shower_ = [](const VNAlertViewModelPtr& model) { vn::make<VNAlertViewController>(model)->showAlert(); };
    // The application's own openURL hands a link in to the app; the store's page must leave it.
    if (!opener_) opener_ = [](const std::string& url) { platform::ui::openURLExternally(url); };
}

std::string VNAppStoreRatingsManager::reviewPageURL() { return "vorn-store://app/vorn/review"; }

void VNAppStoreRatingsManager::init() {
    Object::init();
    if (!appSettings_) return;
    // Written only when absent, so the waiting period runs on across launches instead of starting
    // again at each one.
    if (appSettings_->objectForKey(VNRatingReferenceDateKey, false).isNilOrNull())
        appSettings_->setObjectForKey(Date::now(), VNRatingReferenceDateKey, false);
    if (!appSettings_->boolForKey(VNRatingAlreadyRatedKey, false) && !appSettings_->boolForKey(VNRatingUserWontRateKey, false) &&
        usageListener_)
        usageListener_->enableVideoMonitoring();
}

// Both minimums must be met, and meeting them exactly is enough. With 10 days and 5 videos
// required, 12 days and 4 videos show nothing, while 10 days and 5 videos show the alert.
void VNAppStoreRatingsManager::showRatingsPopupWithMinimumDaysMinimumUsage(int64_t minimumDays, int64_t minimumUsage) {
    if (!appSettings_) return;
    if (appSettings_->boolForKey(VNRatingAlreadyRatedKey, false) || appSettings_->boolForKey(VNRatingUserWontRateKey, false)) return;
    auto reference = appSettings_->objectForKey(VNRatingReferenceDateKey, false);
    const Date* since = reference.date();
    // A stored value that holds no date counts as 0 days, so any positive minimum keeps the alert
    // back.
    const int64_t days = since ? calendarDaysBetween(*since, Date::now()) : 0;
    const int64_t usages = appSettings_->integerForKey(VNRatingUsageCountKey, false);
    if (usages < minimumUsage || days < minimumDays) return;

    // The alert's buttons may outlive this manager; with a weak pointer a late tap does nothing.
    // The button actions use appSettings_ unchecked because this method has already returned if it
    // is null.
    std::weak_ptr<VNAppStoreRatingsManager> weak = std::static_pointer_cast<VNAppStoreRatingsManager>(shared_from_this());
    auto model = vn::make<VNAlertViewModel>();
    model->setAlertTitle(std::string("Vorn"));
    model->setMainText(VNLocalizedString("Popup text in AppStore Rating Manager",
                                         "If you enjoy using Vorn, please take a moment to rate it. Thanks so much for your support!"));
    auto button = [](const std::string& context, const std::string& title, std::function<void()> action) {
        auto model = vn::make<VNAlertViewButtonModel>();
        model->setTitle(VNLocalizedString(context, title));
        // The action is copied into the block, since the tap comes long after this helper has
        // returned.
        model->actionBlock = [action](const auto&, const auto&) { action(); };
        return model;
    };
    model->setButtonModels({
        button("Popup Rate button in AppStore Rating Manager", "Rate",
               [weak] {
                   if (auto self = weak.lock()) self->rateOnAppStore();
               }),
        button("Popup Later button in Appstore Rating Manager", "Remind me later",
               [weak] {
                   // Only the date moves. The usage count stays, so the user is asked again once
                   // the days have passed anew.
                   if (auto self = weak.lock()) self->appSettings_->setObjectForKey(Date::now(), VNRatingReferenceDateKey, false);
               }),
        button("Popup Don't Rate button in Appstore Rating Manager", "No, thanks",
               [weak] {
                   if (auto self = weak.lock()) self->appSettings_->setBoolForKey(true, VNRatingUserWontRateKey, false);
               }),
    });
    // Showing the alert stores nothing by itself; until a button is chosen, another call can show
    // it again.
    shower_(model);
}

void VNAppStoreRatingsManager::rateOnAppStore() {
    // The flag is stored before the opener runs, because opening the page takes the user out of
    // the app.
    if (appSettings_) appSettings_->setBoolForKey(true, VNRatingAlreadyRatedKey, false);
    if (usageListener_) usageListener_->disableVideoMonitoring();
    opener_(reviewPageURL());
}
