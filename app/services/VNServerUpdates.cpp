/*
 * Offers updates for the user's own selected server and follows the chosen one to its result. A
 * trigger asks the server to check, reads its status and, if a release is waiting and the moment
 * suits, passes an offer to the delegate; the answer leads to a download, an install, a
 * postponement or a skip. Downloads, "tonight" and "skip" are followed by polling, while an
 * install is judged later from a stored record of the versions. updatingServer_ holds back further
 * offers while one is open or in progress, and timerGeneration_ makes outdated timers and answers
 * harmless. The presenter at the end turns the delegate calls into toasts and alerts.
 */
#include "app/services/VNServerUpdates.h"

#include "app/services/VNAnnoyanceCalculator.h"
#include "app/services/VNPromptMetrics.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNToastNotificationManager.h"
#include "kit/Foundation/VNKContentSource.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/servers/VNKServer.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/storage/VNKKeyValueStore.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

using platform::foundation::Date;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

using SourcePtr = std::shared_ptr<VNKContentSource>;

// An unset hook counts as false, so a missing firstRunComplete or tutorialsComplete holds back the
// offers, while a missing playerIsPlaying does not.
bool call(const std::function<bool()>& f) { return f && f(); }

// Only the signed-in user's own servers are offered updates; the owner can change (another
// account signs in) while a check is out.
bool isOwnedServerSource(const SourcePtr& source) {
    return source && source->type() == VNKContentSourceTypeServer && source->server() && source->server()->owned();
}

// Replaces the first "%@" only: "Version %@" with "1.2" finds the mark at 8, keeps the 8
// characters before it and gives "Version 1.2". A translation without the mark is returned
// unchanged.
std::string format(const std::string& pattern, const std::string& value) {
    auto at = pattern.find("%@");
    return at == std::string::npos ? pattern : pattern.substr(0, at) + value + pattern.substr(at + 2);
}

}  // namespace

VNServerUpdatesManager::VNServerUpdatesManager(std::shared_ptr<VNKStorageController> storageController,
                                               VNServerUpdatesEnvironment environment,
                                               std::weak_ptr<VNServerUpdatesManagerPresentationDelegate> delegate)
    : storageController_(std::move(storageController)), environment_(std::move(environment)), delegate_(std::move(delegate)) {}

void VNServerUpdatesManager::init() {
    Object::init();
    // Without a storage controller the store stays null, and the methods that save or judge an
    // install record return early.
    if (storageController_) keyValueStore_ = storageController_->keyValueStoreWithName(storeName);
}

VNServerUpdatesManager::~VNServerUpdatesManager() { ++timerGeneration_; }

void VNServerUpdatesManager::resetToastsAndCheckForUpdatesOfSelectedContentSource() {
    resetToastsAndCheckForUpdates(environment_.selectedContentSource ? environment_.selectedContentSource() : nullptr);
}

// The old toast goes first: dismissing an unanswered offer makes the presenter call
// offerWithdrawn(), which clears updatingServer_. In the other order askToUpdate() could still
// find the flag set and drop the new offer.
void VNServerUpdatesManager::resetToastsAndCheckForUpdates(const SourcePtr& source) {
    if (auto delegate = delegate_.lock()) delegate->dismissStickyNotification();
    checkForUpdates(source);
}

// Runs in two steps: the PUT makes the server look for a release without downloading it
// ("download" is 0), then checkStatus() reads what it found. The answer to the PUT is ignored, so
// the status is read even when that request fails.
void VNServerUpdatesManager::checkForUpdates(const SourcePtr& source) {
    if (!isOwnedServerSource(source)) return;
    // Both callbacks hold the manager weakly, so an answer that arrives after its end is dropped.
    std::weak_ptr<VNServerUpdatesManager> weak = me();
    Dictionary parameters{{"download", Value(0)}};
    source->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "PUT", "/updater/check", &parameters, nullptr, [weak, source](const auto&, const auto&, const auto&) {
            auto self = weak.lock();
            if (!self) return;
            self->checkStatus(source, [weak, source](const VNServerReleasePtr& release, bool autoUpdateable) {
                auto self = weak.lock();
                if (!self || !release) return;
                // Only these three states lead to an offer; a release without a state becomes an
                // empty string and is passed over.
                const std::string state = release->state.value_or("");
                if (state == "available" || state == "downloaded" || state == "notify") self->askToUpdate(source, release, autoUpdateable);
            });
        });
}

// The completion gets a null release when the request fails or the answer is another kind of
// container, so callers must test it. The second argument is true only with a release and an
// autoUpdateVersion above 0. With a null source the completion is not called at all.
void VNServerUpdatesManager::checkStatus(const SourcePtr& source, std::function<void(const VNServerReleasePtr&, bool)> completion) {
    if (!source) return;
    source->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "GET", "/updater/status", nullptr, nullptr, [completion](const auto&, const std::shared_ptr<VNKContainer>& container, const auto&) {
            auto updates = std::dynamic_pointer_cast<VNKVornMediaServerUpdatesContainer>(container);
            auto release = updates ? updates->serverRelease() : nullptr;
            if (completion) completion(release, release && updates->autoUpdateVersion > 0);
        });
}

// True only if the source is still the selected one, compared by identifier, and nothing else has
// the user's attention: first run and tutorials are done, nothing plays or is paused, and the user
// picker is closed. It is asked again after each wait, since all of this can change while a
// request is out.
bool VNServerUpdatesManager::shouldNotifyUser(const SourcePtr& source) {
    auto selected = environment_.selectedContentSource ? environment_.selectedContentSource() : nullptr;
    if (!source || !selected || selected->identifier() != source->identifier()) return false;
    return call(environment_.firstRunComplete) && !call(environment_.playerIsPlaying) && !call(environment_.playerIsPaused) &&
           !call(environment_.userPickerShown) && call(environment_.tutorialsComplete);
}

void VNServerUpdatesManager::askToUpdate(const SourcePtr& source, const VNServerReleasePtr& release, bool autoUpdateable) {
    // Ownership and selection are tested again here because two requests have gone by since
    // checkForUpdates() tested the source.
    if (updatingServer_ || !isOwnedServerSource(source) || !shouldNotifyUser(source)) return;
    // The back-off is kept per server and version: server "abc" with version "1.2" uses
    // "VNServerUpdatesManager.abc.1.2", so putting off one release does not delay the offer of the
    // next.
    auto calculator = vn::make<VNAnnoyanceCalculator>(
        storageController_, "VNServerUpdatesManager." + source->identifier() + "." + release->version.value_or(""),
        VNAnnoyanceCalculator::VNAnnoyanceCalculatorSequenceTiered);
    if (!calculator->shouldAnnoyUser()) {
        VN_LOG_INFO("Skipping server update dialog because we don't want to annoy the user too often! :-)");
        return;
    }
    auto delegate = delegate_.lock();
    if (!delegate) return;
    // Set before the delegate is asked, so an answer given during that call can clear it again.
    // Until an answer, a withdrawal or a final result clears it, no other offer is made.
    updatingServer_ = true;
    std::weak_ptr<VNServerUpdatesManager> weak = me();
    auto clicked = [weak](const char* action) {
        if (auto self = weak.lock()) self->submitClickEvent(action);
    };
    // Here the server does not install by itself, so "Update Now" first starts a download and
    // pollOnce() applies the release once it is there. Only "Remind Me Later" feeds the back-off
    // in this branch.
    if (!autoUpdateable) {
        delegate->serverUpdatesManagerAskToUpdate(
            *this, source, release,
            [weak, source, clicked] {
                if (auto self = weak.lock()) self->downloadUpdate(source);
                clicked("updateNow");
            },
            [weak, calculator, clicked] {
                // The calculator is captured by itself, so the back-off is recorded even if the
                // manager has gone by the time the user answers.
                calculator->annoyedUserNow();
                clicked("remindMeLater");
                if (auto self = weak.lock()) self->updatingServer_ = false;
            });
    } else {
        // With automatic updates the server takes the choice directly through /updater/apply, with
        // no download step from here. All four answers feed the back-off.
        delegate->serverUpdatesManagerAskToAutoUpdate(
            *this, source, release,
            [weak, source, release, calculator, clicked] {
                calculator->annoyedUserNow();
                if (auto self = weak.lock()) self->applyUpdate(source, release);
                clicked("updateNow");
            },
            [weak, source, release, calculator, clicked] {
                calculator->annoyedUserNow();
                // The third argument is "tonight"; "skip" keeps its default.
                if (auto self = weak.lock()) self->applyUpdate(source, release, true);
                clicked("updateTonight");
            },
            [weak, source, release, calculator, clicked] {
                calculator->annoyedUserNow();
                // Here "tonight" is false and the fourth argument, "skip", is true.
                if (auto self = weak.lock()) self->applyUpdate(source, release, false, true);
                clicked("skipThisVersion");
            },
            [weak, calculator, clicked] {
                calculator->annoyedUserNow();
                if (auto self = weak.lock()) self->updatingServer_ = false;
                clicked("remindMeLater");
            });
    }
    // The back-off counts this offer when it is answered, not when it is shown, so one is added
    // for it: with annoysCount() at 2 the event reports 3.
    VNSubmitPromptMetricsEvent(*this, "client:view", false,
                               {{"page", Value("serverUpdateAvailable")},
                                {"type", Value("client")},
                                {"currentVersion", Value(environment_.serverVersion ? environment_.serverVersion(source) : std::string())},
                                {"updateVersion", Value(release->version.value_or(""))},
                                {"count", Value(calculator->annoysCount() + 1)}});
}

void VNServerUpdatesManager::submitClickEvent(const std::string& action) {
    VNSubmitPromptMetricsEvent(*this, "client:click", true, {{"page", Value("serverUpdateAvailable")}, {"action", Value(action)}});
}

// Sends the same request as checkForUpdates(), but with "download" set to 1. Polling starts
// whatever the answer was, and the later status tells how the download went.
void VNServerUpdatesManager::downloadUpdate(const SourcePtr& source) {
    std::weak_ptr<VNServerUpdatesManager> weak = me();
    Dictionary parameters{{"download", Value(1)}};
    source->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "PUT", "/updater/check", &parameters, nullptr, [weak, source](const auto&, const auto&, const auto&) {
            auto self = weak.lock();
            if (!self) return;
            // Only the message depends on the moment being right; the polling is scheduled either
            // way, and pollOnce() makes the same test before it acts.
            if (self->shouldNotifyUser(source))
                if (auto delegate = self->delegate_.lock()) delegate->serverUpdatesManagerWillDownloadUpdate(*self);
            self->scheduleCheckForDownloadedUpdate(source);
        });
}

// Arms one timer for one status request; pollOnce() calls this again for as long as it has to
// wait. Each timer carries its generation: one armed as 5 does nothing if a stop or a newer
// schedule has moved timerGeneration_ to 6 by the time it fires. That way at most one chain of
// polls stays live.
void VNServerUpdatesManager::scheduleCheckForDownloadedUpdate(const SourcePtr& source) {
    stopStatusAutoRefresh();
    const uint64_t generation = ++timerGeneration_;
    timerArmed_ = generation;
    std::weak_ptr<VNServerUpdatesManager> weak = me();
    platform::dispatch::dispatchAfter(statusPollInterval, platform::dispatch::DispatchQueue::main(), [weak, source, generation] {
        auto self = weak.lock();
        if (self && self->timerGeneration_ == generation) self->pollOnce(source, generation);
    });
}

void VNServerUpdatesManager::pollOnce(const SourcePtr& source, uint64_t generation) {
    std::weak_ptr<VNServerUpdatesManager> weak = me();
    checkStatus(source, [weak, source, generation](const VNServerReleasePtr& release, bool autoUpdateable) {
        auto self = weak.lock();
        // Tested a second time because polling may have been stopped or restarted while the status
        // request was out.
        if (!self || self->timerGeneration_ != generation) return;
        auto keepPolling = [&] { self->scheduleCheckForDownloadedUpdate(source); };
        // No release may just mean a failed request, for instance while the server is busy, so it
        // is asked again and not taken as a result.
        if (!release) return keepPolling();
        auto delegate = self->delegate_.lock();
        // If playback has started or another server was selected, the polling ends quietly, and
        // clearing the updating mark lets a later check make the offer again.
        if (!self->shouldNotifyUser(source)) {
            self->stopPollingWithoutVerdict();
            return;
        }
        const std::string state = release->state.value_or("");
        // The server's verdict ends the update: a download that ends in it has no install to wait
        // for, and left marked as updating no server would be offered an update again.
        auto endWithVerdict = [&] {
            self->stopStatusAutoRefresh();
            self->updatingServer_ = false;
        };
        // Second half of "Update Now" for a server that does not install by itself. Polling stops
        // before the install is sent, so no second poll can send it again; updatingServer_ stays
        // set until the install request is answered. An auto-updating server in this state goes on
        // being polled, for example until it reports "tonight" or "skipped".
        if (state == "downloaded" && !autoUpdateable) {
            self->stopStatusAutoRefresh();
            self->applyUpdate(source, release);
        } else if (state == "error") {
            endWithVerdict();
            if (delegate) delegate->serverUpdatesManagerDidFailUpdate(*self, source);
        } else if (state == "skipped") {
            endWithVerdict();
            if (delegate) delegate->serverUpdatesManagerDidSkipUpdate(*self);
        } else if (state == "tonight") {
            endWithVerdict();
            if (delegate) delegate->serverUpdatesManagerDidScheduleUpdateForTonight(*self);
        } else {
            // Any other state, such as "available", is not a result yet, so another timer is
            // armed.
            keepPolling();
        }
    });
}

// A pending timer cannot be cancelled, so it is outdated instead: the new generation stops both
// the timer and a status answer still on its way, as each compares the number it was given.
void VNServerUpdatesManager::stopStatusAutoRefresh() {
    if (isPollingStatus()) ++timerGeneration_;
}

// Called by the presenter when its toast is removed unanswered, so that the next check can make an
// offer.
void VNServerUpdatesManager::offerWithdrawn() { updatingServer_ = false; }

void VNServerUpdatesManager::stopPollingWithoutVerdict() {
    // Read before stopping, because the stop changes the answer. The flag is cleared only if a
    // poll was running; an offer still open on screen keeps it, and no second one is stacked on
    // top.
    const bool wasPolling = isPollingStatus();
    stopStatusAutoRefresh();
    // Nothing is in progress any more, so a later check may offer the update again.
    if (wasPolling) updatingServer_ = false;
}

// Sends the user's choice to the server: with neither flag it installs now, otherwise it postpones
// or skips the release. If both flags are set the assertion reports it and "tonight" wins.
void VNServerUpdatesManager::applyUpdate(const SourcePtr& source, const VNServerReleasePtr& release, bool tonight, bool skip) {
    if (tonight && skip) {
        VNK_ASSERT(false, "You can't skip AND mark it for tonight");
        skip = false;
    }
    Dictionary parameters;
    if (tonight)
        parameters.setObjectForKey(Value(1), "tonight");
    else if (skip)
        parameters.setObjectForKey(Value(1), "skip");
    std::weak_ptr<VNServerUpdatesManager> weak = me();
    source->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "PUT", "/updater/apply", parameters.empty() ? nullptr : &parameters, nullptr,
        [weak, source, release, tonight, skip](const std::shared_ptr<VNKNetworkTask>& task, const auto&, const platform::ErrorPtr& error) {
            auto self = weak.lock();
            if (!self) return;
            self->updatingServer_ = false;
            auto delegate = self->delegate_.lock();
            // The server accepts with an empty answer, which is no container: its status decides.
            auto response = task ? task->response() : std::nullopt;
            // The status decides whenever there is a response: 204 is accepted and 500 is refused,
            // whatever the error says. Without a response, the absence of an error counts as
            // accepted.
            const bool accepted = response ? response->statusCode >= 200 && response->statusCode < 300 : !error;
            // A refused choice is told as a failure. An install leaves no record to misjudge after a
            // restart; a refused "tonight" or "skip" changed nothing on the server, so polling for
            // its confirmation would go on every 5 s for a verdict that never comes.
            if (!accepted) {
                if (delegate) delegate->serverUpdatesManagerDidFailUpdate(*self, source);
                return;
            }
            // Acceptance of these two is not announced yet; polling waits for the server to report
            // "tonight" or "skipped", and pollOnce() then tells the delegate.
            if (tonight || skip) return self->scheduleCheckForDownloadedUpdate(source);
            if (delegate) delegate->serverUpdatesManagerWillApplyUpdate(*self);
            // The record is written only for an accepted install, whose outcome is judged by
            // checkForPreviousUpdatesForContentSource().
            self->storeServerUpdate(source, release);
        });
}

// One record per server: unlike the back-off key it has no version, so a new install replaces the
// record of the one before.
std::string VNServerUpdatesManager::storageKeyForContentSource(const VNKContentSource& source) {
    return "VNServerUpdatesManager." + source.identifier();
}

// Stores the version running now next to the one being installed, with the time, so that a later
// look at the server's version shows which of the two it runs.
void VNServerUpdatesManager::storeServerUpdate(const SourcePtr& source, const VNServerReleasePtr& release) {
    if (!keyValueStore_ || !source || !release) return;
    Dictionary item{{"currentVersion", Value(environment_.serverVersion ? environment_.serverVersion(source) : std::string())},
                    {"updateVersion", Value(release->version.value_or(""))},
                    {"lastDate", Value(Date::now())}};
    keyValueStore_->setObjectForKey(item, storageKeyForContentSource(*source));
    keyValueStore_->synchronize();
}

// Judges an earlier install by the version the server now reports. With a record from 1.0 to 1.1,
// finding 1.0 is told as a failure and 1.1 as a success; a third version such as 1.2 gets no
// message. The record is then removed, so one install is reported once. If the moment is wrong the
// method returns first and keeps the record for a later trigger.
void VNServerUpdatesManager::checkForPreviousUpdatesForContentSource(const SourcePtr& source) {
    if (!keyValueStore_ || !shouldNotifyUser(source)) return;
    const std::string key = storageKeyForContentSource(*source);
    Value stored = keyValueStore_->objectForKey(key);
    const Dictionary* item = stored.dictionary();
    if (!item) return;
    Value last = item->objectForKey("lastDate");
    const Date* lastDate = last.date();
    // A record older than verdictWindow no longer says anything useful about the install and leads
    // to no message.
    if (!lastDate || Date::now().timeIntervalSinceDate(*lastDate) > verdictWindow) return;
    const std::string version = environment_.serverVersion ? environment_.serverVersion(source) : std::string();
    if (auto delegate = delegate_.lock()) {
        if (version == item->objectForKey("currentVersion").stringValue())
            delegate->serverUpdatesManagerDidFailUpdate(*this, source);
        else if (version == item->objectForKey("updateVersion").stringValue())
            delegate->serverUpdatesManagerDidUpdate(*this, source);
    }
    keyValueStore_->removeObjectForKey(key);
    keyValueStore_->synchronize();
}

// Subscribes to the events after which an offer held back earlier may be due. The manager must
// already be owned by a shared_ptr, since me() is used for the delegate and the observers. Call it
// once: tokens_ is only added to, so a second call would make each event act twice. A null player
// leaves out the playback trigger.
void VNServerUpdatesManager::followTriggers(std::shared_ptr<VNKContentSourceSelectionMonitor> monitor,
                                            const platform::runtime::Object* player) {
    monitor_ = std::move(monitor);
    if (monitor_) monitor_->setDelegate(me());
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    std::weak_ptr<VNServerUpdatesManager> weak = me();
    for (const char* name : {"VNFirstRunStorageFirstRunFinished", "VNUserListViewControllerPresenterDidDismissUserList",
                             "VNTutorialViewManagerDidShowAllTutorials"}) {
        tokens_.push_back(center->addObserver(name, nullptr, [weak](const auto&) {
            auto self = weak.lock();
            if (!self) return;
            // The result of an earlier install is told before the new check, which may bring up
            // another offer.
            self->checkForPreviousUpdatesForContentSource(
                self->environment_.selectedContentSource ? self->environment_.selectedContentSource() : nullptr);
            self->resetToastsAndCheckForUpdatesOfSelectedContentSource();
        }));
    }
    // Another account owns other servers (and a sign-in makes this one's server the user's own):
    // every change of the account asks again.
    for (const auto& name : {VNKAccountManagerDidChangeAccount, VNKAccountManagerDidUpdateAccountNotification, VNKAccountManagerDidSignIn,
                             VNKAccountManagerDidSignOut}) {
        tokens_.push_back(center->addObserver(name, nullptr, [weak](const auto&) {
            if (auto self = weak.lock()) self->resetToastsAndCheckForUpdatesOfSelectedContentSource();
        }));
    }
    if (player) {
        tokens_.push_back(center->addObserver("VNKPlayerStateDidChange", player, [weak](const auto&) {
            auto self = weak.lock();
            // Playing and paused both block offers in shouldNotifyUser(), so a new check is
            // worthwhile only once the player is in neither state.
            if (self && !call(self->environment_.playerIsPlaying) && !call(self->environment_.playerIsPaused))
                self->resetToastsAndCheckForUpdatesOfSelectedContentSource();
        }));
    }
}

void VNServerUpdatesManager::contentSourceSelectionMonitorSelectedContentSourceDidChange(VNKContentSourceSelectionMonitor&,
                                                                                         const ContentSourcePtr& from,
                                                                                         const ContentSourcePtr& to) {
    // Selecting the same server again must not withdraw its toast. The second comparison tells no
    // source from a source with an empty identifier, which the first would see as equal.
    if ((from ? from->identifier() : "") == (to ? to->identifier() : "") && bool(from) == bool(to)) return;
    resetToastsAndCheckForUpdates(to);
}

void VNServerUpdatesManager::contentSourceSelectionMonitorSelectedContentSourceStateDidChange(VNKContentSourceSelectionMonitor&,
                                                                                              const ContentSourcePtr& source,
                                                                                              const ServerPtr&, VNKDeviceState state) {
    selectedContentSourceStateDidChange(source, int64_t(state));
}

// State 3 is the one that starts a check, after the record of an earlier install has been judged.
// In any other state the server is not polled further, and a poll under way is given up without a
// result.
void VNServerUpdatesManager::selectedContentSourceStateDidChange(const SourcePtr& source, int64_t state) {
    if (state == 3) {
        checkForPreviousUpdatesForContentSource(source);
        resetToastsAndCheckForUpdates(source);
    } else {
        stopPollingWithoutVerdict();
    }
}

VNServerUpdatesManagerPresenter::VNServerUpdatesManagerPresenter(std::shared_ptr<VNToastNotificationManager> toasts, AlertShower shower)
    : toasts_(std::move(toasts)), shower_(std::move(shower)) {
    // As a default the model is shown in a real alert controller; a caller can pass its own shower
    // to take the model instead.
    if (!shower_) shower_ = [](const VNAlertViewModelPtr& model) { vn::make<VNAlertViewController>(model)->showAlert(); };
}

// Builds what both kinds of offer share; the callers add the buttons. A missing name or version
// leaves an empty string in the text.
std::shared_ptr<VNServerUpdateAlertViewModel> VNServerUpdatesManagerPresenter::updateAlertViewModel(const SourcePtr& source,
                                                                                                    const VNServerReleasePtr& release,
                                                                                                    VNUpdateBlock dismiss) {
    auto model = vn::make<VNServerUpdateAlertViewModel>(release);
    model->setAlertTitle(VNLocalizedString("Vorn Media Server Update prompt title.", "Vorn Media Server Update Available"));
    model->setMainText(format(VNLocalizedString("Vorn Media Server Update available message.", "A server update is available for %@."),
                              source && source->name() ? *source->name() : std::string()));
    model->setSecondaryText(format(VNLocalizedString("Vorn media server version format.", "Version %@"),
                                   release ? release->readableVersion().value_or("") : std::string()));
    model->buttonLayout = VNAlertViewButtonLayout::VNAlertViewButtonLayoutVertical;
    // Closing the alert without a button runs the same block as "Remind Me Later", so the manager
    // gets an answer and does not stay marked as updating.
    model->cancelBlock = std::move(dismiss);
    return model;
}

namespace {
// Adapts a block without arguments to the button's two-argument action; an empty block makes a
// button that does nothing of its own.
VNAlertViewButtonModelPtr alertButton(const std::string& context, const std::string& title, const std::string& accessibility,
                                      VNUpdateBlock block) {
    auto button = vn::make<VNAlertViewButtonModel>();
    button->setTitle(VNLocalizedString(context, title));
    button->setAccessibilityTitle(accessibility);
    button->actionBlock = [block](const auto&, const auto&) {
        if (block) block();
    };
    return button;
}
}  // namespace

// An offer starts as a sticky toast, and the alert opens only when the toast's callback runs.
// While one toast stands, a further offer is ignored.
void VNServerUpdatesManagerPresenter::offer(VNServerUpdatesManager& manager, std::function<void()> openAlert) {
    if (stickyToastIdentifier_ || !toasts_) return;
    // Kept so that dismissStickyNotification() can report the withdrawal; held weakly, so the
    // presenter does not keep the manager alive.
    offeringManager_ = std::static_pointer_cast<VNServerUpdatesManager>(manager.shared_from_this());
    std::weak_ptr<VNServerUpdatesManagerPresenter> weak = std::static_pointer_cast<VNServerUpdatesManagerPresenter>(shared_from_this());
    stickyToastIdentifier_ = toasts_->showStickyWithTextStyleCompletion(
        VNLocalizedString("Server update available notification text.", "A server update is available"), 0, [weak, openAlert] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before the alert opens: from here on dismissStickyNotification() finds no
            // toast and cannot withdraw an offer the user is already looking at.
            self->stickyToastIdentifier_.reset();
            openAlert();
        });
}

void VNServerUpdatesManagerPresenter::serverUpdatesManagerAskToUpdate(VNServerUpdatesManager& manager, const SourcePtr& source,
                                                                      const VNServerReleasePtr& release, VNUpdateBlock update,
                                                                      VNUpdateBlock dismiss) {
    std::weak_ptr<VNServerUpdatesManagerPresenter> weak = std::static_pointer_cast<VNServerUpdatesManagerPresenter>(shared_from_this());
    // The alert model is built when the toast is answered, not now, so the blocks and the release
    // are captured until then.
    offer(manager, [weak, source, release, update, dismiss] {
        auto self = weak.lock();
        if (!self) return;
        auto model = self->updateAlertViewModel(source, release, dismiss);
        model->setButtonModels({alertButton("Update available update now button title", "Update Now", "updateNow", update),
                                alertButton("Update available alert remind me later button", "Remind Me Later", "remindLater", dismiss)});
        self->shower_(model);
    });
}

void VNServerUpdatesManagerPresenter::serverUpdatesManagerAskToAutoUpdate(VNServerUpdatesManager& manager, const SourcePtr& source,
                                                                          const VNServerReleasePtr& release, VNUpdateBlock updateNow,
                                                                          VNUpdateBlock updateTonight, VNUpdateBlock skipVersion,
                                                                          VNUpdateBlock dismiss) {
    std::weak_ptr<VNServerUpdatesManagerPresenter> weak = std::static_pointer_cast<VNServerUpdatesManagerPresenter>(shared_from_this());
    // Takes the same path as the manual offer, but with four answers; the dismiss block is reached
    // by cancelling the alert.
    offer(manager, [weak, source, release, updateNow, updateTonight, skipVersion, dismiss] {
        auto self = weak.lock();
        if (!self) return;
        auto model = self->updateAlertViewModel(source, release, dismiss);
        model->setButtonModels(
            {alertButton("Update available update now button title", "Update Now", "updateNow", updateNow),
             alertButton("Update available update tonight button title", "Update Tonight", "updateTonight", updateTonight),
             alertButton("Update available skip this version button title", "Skip This Version", "skipVersion", skipVersion)});
        self->shower_(model);
    });
}

void VNServerUpdatesManagerPresenter::serverUpdatesManagerWillDownloadUpdate(VNServerUpdatesManager&) {
    if (toasts_) toasts_->showWithText(VNLocalizedString("Downloading server update notification text.", "Downloading server update"));
}

void VNServerUpdatesManagerPresenter::serverUpdatesManagerWillApplyUpdate(VNServerUpdatesManager&) {
    // The toast's identifier is not kept, so dismissStickyNotification() leaves this toast alone
    // and it does not block a later offer.
    if (toasts_)
        toasts_->showStickyWithTextStyleCompletion(VNLocalizedString("Updating server version notification text.",
                                                                     "Updating server version, the server will restart automatically."),
                                                   1, [] {});
}

// Serves three cases: a refused request, an "error" status while polling, and a server found on
// its old version after an install. A server without a descriptor gives an empty name.
void VNServerUpdatesManagerPresenter::serverUpdatesManagerDidFailUpdate(VNServerUpdatesManager&, const SourcePtr& source) {
    auto server = source ? source->server() : nullptr;
    if (toasts_)
        toasts_->showWithText(format(VNLocalizedString("Error updating server notification text. To be formated with the server name",
                                                       "Something went wrong updating %@"),
                                     server && server->descriptor() ? server->descriptor()->name().value_or("") : std::string()));
}

// Reached from the stored record only, once the server reports the version that was being
// installed.
void VNServerUpdatesManagerPresenter::serverUpdatesManagerDidUpdate(VNServerUpdatesManager&, const SourcePtr& source) {
    auto server = source ? source->server() : nullptr;
    if (toasts_)
        toasts_->showWithText(
            format(VNLocalizedString("Server update notification text, to be formated with the server name.", " %@ updated successfully"),
                   server && server->descriptor() ? server->descriptor()->name().value_or("") : std::string()));
}

// Shown when polling reads "skipped" from the server, not at the moment the user chooses it.
void VNServerUpdatesManagerPresenter::serverUpdatesManagerDidSkipUpdate(VNServerUpdatesManager&) {
    if (toasts_) toasts_->showWithText(VNLocalizedString("Server update skipped notification text.", "Server update skipped"));
}

void VNServerUpdatesManagerPresenter::serverUpdatesManagerDidScheduleUpdateForTonight(VNServerUpdatesManager&) {
    if (toasts_)
        toasts_->showWithText(
            VNLocalizedString("Server update scheduled for tonight notification text.", "Server update scheduled for tonight"));
}

// The manager calls this before each renewed check. With no toast standing it returns early and
// leaves the manager's updating mark alone, so an open alert or a running download is not
// disturbed.
void VNServerUpdatesManagerPresenter::dismissStickyNotification() {
    if (!stickyToastIdentifier_) return;
    if (toasts_) toasts_->dismissStickyToastWithIdentifier(stickyToastIdentifier_);
    stickyToastIdentifier_.reset();
    // The offer's toast is gone unanswered: without word of it the manager would wait for an answer
    // that never comes and offer nothing again.
    if (auto manager = offeringManager_.lock()) manager->offerWithdrawn();
}
