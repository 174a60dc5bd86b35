/*
 * Tells the user when playback goes through a relay, at intervals set by a back-off. The monitor
 * hears a playback start, has its provider build a notice for the selected server and remembers
 * that notice weakly while it is open. The notice then checks the connection and the back-off, and
 * either completes at once or hands an alert model to its shower. Each way of closing the alert
 * ends in close(), which records the annoyance, reports the click and runs the completion that
 * lets the monitor show another notice.
 */
#include "app/services/VNRelayNotice.h"

#include "app/services/VNAnnoyanceCalculator.h"
#include "app/services/VNPromptMetrics.h"
#include "app/ui-kit/VNAppearance.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKDevice.h"

using platform::foundation::Value;

VNRelayPlaybackAlert::VNRelayPlaybackAlert(std::shared_ptr<VNKStorageController> storageController, std::shared_ptr<VNKDevice> server,
                                           AlertShower shower)
    : storageController_(std::move(storageController)), server_(std::move(server)), shower_(std::move(shower)) {
    // Without a shower from the caller the alert goes to a real alert controller; passing one
    // replaces the display and leaves the rest of the logic as it is.
    if (!shower_) shower_ = [](const VNAlertViewModelPtr& model) { vn::make<VNAlertViewController>(model)->showAlert(); };
}

std::string VNRelayPlaybackAlert::helpURL() { return std::string("https://support.vorn.tv") + helpPath; }

void VNRelayPlaybackAlert::showIfNeededWithCompletion(std::function<void()> completion) {
    auto connection = server_ ? server_->connectionDescriptor() : nullptr;
    // A missing server or connection is treated like a direct one: no alert, and the completion
    // still runs.
    if (!connection || connection->method() != VNKConnectionMethod::Relayed) {
        if (completion) completion();
        return;
    }
    // Context and sequence must match those in close(), because the annoyance recorded there is
    // what this check reads back.
    auto calculator = vn::make<VNAnnoyanceCalculator>(storageController_, std::string(annoyanceContext),
                                                      VNAnnoyanceCalculator::VNAnnoyanceCalculatorSequenceTiered);
    if (!calculator->shouldAnnoyUser()) {
        if (completion) completion();
        return;
    }
    // The notice keeps itself alive until its alert has closed.
    auto self = std::static_pointer_cast<VNRelayPlaybackAlert>(shared_from_this());
    auto model = vn::make<VNAlertViewModel>();
    model->setAlertTitle(VNLocalizedString("Relay alert title", "Indirect Playback"));
    model->setMainText(VNLocalizedString("Relay alert main text",
                                         "You are not connected directly to this server so streaming quality may be limited. You may be "
                                         "able to connect directly by changing your home network settings."));
    auto learn = vn::make<VNAlertViewButtonModel>();
    learn->setTitle(VNLocalizedString("Relay alert learn more button", "Learn more"));
    learn->setAccessibilityTitle(std::string("learnMore"));
    learn->actionBlock = [self, completion](const auto&, const auto&) {
        // Closing comes first, so the back-off is recorded and the completion has run before the
        // help page opens.
        self->close(true, completion);
        vn_presentURL(helpURL());
    };
    auto dismiss = vn::make<VNAlertViewButtonModel>();
    dismiss->setTitle(VNLocalizedString("Relay alert don't show me this again button", "Got it!"));
    dismiss->setAccessibilityTitle(std::string("dismiss"));
    dismiss->actionBlock = [self, completion](const auto&, const auto&) { self->close(false, completion); };
    model->setButtonModels({learn, dismiss});
    // Cancelling the alert counts as "Got it!": it is reported as "dismiss" and feeds the
    // back-off.
    model->cancelBlock = [self, completion] { self->close(false, completion); };
    shower_(model);
    VNSubmitPromptMetricsEvent(*this, "client:view", false, {{"page", Value("relayNotification")}, {"mode", Value("modal")}});
}

void VNRelayPlaybackAlert::close(bool learnMore, const std::function<void()>& completion) {
    // The buttons and the cancel block can both end up here for one alert; the first call wins, so
    // the annoyance, the click event and the completion happen once.
    if (closed_) return;
    closed_ = true;
    vn::make<VNAnnoyanceCalculator>(storageController_, std::string(annoyanceContext),
                                    VNAnnoyanceCalculator::VNAnnoyanceCalculatorSequenceTiered)
        ->annoyedUserNow();
    VNSubmitPromptMetricsEvent(
        *this, "client:click", true,
        {{"page", Value("relayNotification")}, {"mode", Value("modal")}, {"action", Value(learnMore ? "learn" : "dismiss")}});
    if (completion) completion();
}

void VNRelayMonitor::init() {
    Object::init();
    // The observer holds the monitor weakly, otherwise the notification centre would keep it alive
    // through its own subscription.
    std::weak_ptr<VNRelayMonitor> weak = std::static_pointer_cast<VNRelayMonitor>(shared_from_this());
    token_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(VNKPlayerDidStartPlaying, nullptr, [weak](const auto&) {
        if (auto self = weak.lock()) self->handlePlayerNotification();
    });
}

void VNRelayMonitor::handlePlayerNotification() {
    // The back-off counts a notice once it has closed: until then every playback start (each track
    // of an album) would stack another alert over the open one. An alert torn down without closing
    // releases its notice, which ends the wait as well.
    if (!provider_ || !serverManager_ || openNotice_.lock()) return;
    // A selected source that is not a VNKDevice becomes null here, and the notice then completes
    // without showing anything.
    auto server = std::dynamic_pointer_cast<VNKDevice>(serverManager_->selectedDevice());
    auto alert = provider_(server);
    if (!alert) return;
    // Set before the call below, since the completion may run inside it and its reset has to come
    // after this assignment.
    openNotice_ = alert;
    std::weak_ptr<VNRelayMonitor> weak = std::static_pointer_cast<VNRelayMonitor>(shared_from_this());
    alert->showIfNeededWithCompletion([weak] {
        if (auto self = weak.lock()) self->openNotice_.reset();
    });
}
