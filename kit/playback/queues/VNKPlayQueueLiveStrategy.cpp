#include "kit/playback/queues/VNKPlayQueueLiveStrategy.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/content/VNKMediaSubscriptions.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKLiveTVModels.h"
#include "kit/model/VNKRecordingSchedule.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/base/MainThread.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace {

std::mutex& makerMutex() {
    static std::mutex mutex;
    return mutex;
}

VNKPlayQueueLiveStrategy::ConflictResolverMaker& installedMaker() {
    static VNKPlayQueueLiveStrategy::ConflictResolverMaker maker;
    return maker;
}

// A flag as a server's context may carry it: a boolean, a number, or text read the way the
// platform reads a text's truth ("1", "true", "YES").
bool flagValue(const platform::foundation::Value& value) {
    if (value.type() != platform::foundation::Value::Type::String) return value.boolValue();
    for (char c : value.stringValue()) {
        if (c == ' ' || c == '\t' || c == '+' || c == '0') continue;
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

// Tuning the channel a queue already plays answers with the subscription it plays, so a new
// strategy can take over one its predecessor still holds: the holders are counted by server and
// subscription key, and only the last one to go deletes it on the server.
// Never destroyed: a queue that a long-lived object keeps may let its strategy go at exit.
std::mutex& holdersMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<std::string, int>& subscriptionHolders() {
    static auto* holders = new std::map<std::string, int>;
    return *holders;
}

void holdSubscription(const std::string& holderKey) {
    if (holderKey.empty()) return;
    std::lock_guard lock(holdersMutex());
    ++subscriptionHolders()[holderKey];
}

// True when no strategy holds the subscription any more.
bool releaseSubscription(const std::string& holderKey) {
    if (holderKey.empty()) return true;
    std::lock_guard lock(holdersMutex());
    auto& holders = subscriptionHolders();
    auto found = holders.find(holderKey);
    if (found == holders.end()) return true;
    if (--found->second > 0) return false;
    holders.erase(found);
    return true;
}

// Kept as it was when taken: the server may be gone by the time the strategy lets go.
std::string subscriptionHolderKey(const std::shared_ptr<VNKContentSource>& contentSource,
                                  const std::shared_ptr<VNKMediaSubscriptionModel>& subscription) {
    if (!subscription || !subscription->key) return {};
    auto server = contentSource ? contentSource->server() : nullptr;
    return std::to_string(reinterpret_cast<uintptr_t>(server.get())) + " " + *subscription->key;
}

bool isSubscriptionHeld(const std::string& holderKey) {
    if (holderKey.empty()) return false;
    std::lock_guard lock(holdersMutex());
    return subscriptionHolders().count(holderKey) > 0;
}

bool sameTimelineItem(const VNKMetadataPtr& a, const VNKMetadataPtr& b) {
    if (!a || !b) return false;
    return a == b || a->isEqual(*b);
}

}  // namespace

void VNKPlayQueueLiveStrategy::setConflictResolverMaker(ConflictResolverMaker maker) {
    std::lock_guard lock(makerMutex());
    installedMaker() = std::move(maker);
}

VNKPlayQueueLiveStrategy::VNKPlayQueueLiveStrategy(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKDVRModel> DVR,
                                                   std::string channelIdentifier,
                                                   std::shared_ptr<VNKMediaSubscriptionModel> mediaSubscription,
                                                   std::shared_ptr<VNKMediaSelectionOptions> mediaSelectionOptions)
    : contentSource_(std::move(contentSource)),
      DVR_(std::move(DVR)),
      channelIdentifier_(std::move(channelIdentifier)),
      mediaSelectionOptions_(std::move(mediaSelectionOptions)) {
    auto operation = mediaSubscription ? mediaSubscription->grabOperation() : nullptr;
    auto airing = operation ? operation->metadata() : nullptr;
    container_ = VNKPlayQueueContainer::create();
    container_->setContentSource(contentSource_);
    if (airing) {
        currentObject_ = VNKModel::createWithModel<VNKPlayQueueMetadata>(*airing);
        container_->setPath(currentObject_->key);
        container_->setChildren(std::vector<VNKModelPtr>{currentObject_});
        currentObject_->setParent(container_);
    }
    setMediaSubscription(std::move(mediaSubscription));
}

void VNKPlayQueueLiveStrategy::init() {
    Object::init();
    configureActivity();
    configureObservation();
}

VNKPlayQueueLiveStrategy::~VNKPlayQueueLiveStrategy() {
    if (!mediaSubscription_ || !releaseSubscription(heldSubscription_)) return;
    // Fire and forget: the controller keeps itself alive until the answer.
    VNKMediaSubscriptionController::initWithSubscription(mediaSubscription_)->deleteSubscriptionWithCompletionHandler(nullptr);
}

void VNKPlayQueueLiveStrategy::deleteSubscriptionUnlessHeld(const std::shared_ptr<VNKContentSource>& contentSource,
                                                            const std::shared_ptr<VNKMediaSubscriptionModel>& subscription) {
    if (!subscription || !subscription->key || isSubscriptionHeld(subscriptionHolderKey(contentSource, subscription))) return;
    VNKMediaSubscriptionController::initWithSubscription(subscription)->deleteSubscriptionWithCompletionHandler(nullptr);
}

void VNKPlayQueueLiveStrategy::configureActivity() {
    auto parent = std::dynamic_pointer_cast<VNKContainer>(mediaSubscriptionParent_);
    auto UUID = parent ? parent->activityUUID() : std::nullopt;
    std::shared_ptr<VNKActivity> activity;
    if (!UUID) {
        VNK_ASSERT(false, "Couldn't get activity UUID");
    } else {
        auto server = std::dynamic_pointer_cast<VNKServerDevice>(contentSource_ ? contentSource_->server() : nullptr);
        // Listened for before the look-up, so that a beginning in between is not missed.
        if (server) awaitActivity(*server, *UUID);
        activity = server ? std::dynamic_pointer_cast<VNKActivity>(server->activityWithUUID(*UUID)) : nullptr;
        VNK_ASSERT(activity != nullptr, "Couldn't get activity");
    }
    activityController_ = vn::make<VNKActivityController>(activity);
    activityController_->setDelegate(std::static_pointer_cast<VNKActivityControllerDelegate>(self()));
}

void VNKPlayQueueLiveStrategy::awaitActivity(VNKServerDevice& server, const std::string& UUID) {
    std::weak_ptr<VNKPlayQueueLiveStrategy> weak = self();
    activityBeginObservation_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKServerActivityDidBegin, &server, [weak, UUID](const platform::foundation::Notification& n) {
            auto activity = n.userInfo.objectForKey("activity").objectAs<VNKActivity>();
            if (!activity || activity->UUID() != UUID) return;
            // Begun on the activity manager's queue; the strategy's state is the main thread's.
            platform::dispatch::DispatchQueue::main()->async([weak, activity] {
                if (auto me = weak.lock()) me->attachActivity(activity);
            });
        });
}

// The activity may begin after the tune answer, or again as a new object when the server's
// activities are listed anew (they are dropped while the server is inactive).
void VNKPlayQueueLiveStrategy::attachActivity(const VNKActivityPtr& activity) {
    if (activityController_ && activityController_->activity() == activity) return;
    activityController_ = vn::make<VNKActivityController>(activity);
    activityController_->setDelegate(std::static_pointer_cast<VNKActivityControllerDelegate>(self()));
    // Conflicts it reported before it was watched are taken up as well.
    activityControllerActivityDidUpdateInformation(*activityController_);
}

void VNKPlayQueueLiveStrategy::configureObservation() {
    auto source = std::dynamic_pointer_cast<VNKServerContentSource>(contentSource_);
    if (!source) return;
    std::weak_ptr<VNKPlayQueueLiveStrategy> weak = self();
    source->observeAiringStartedOrStoppedEventWithOwner(*this, [weak] {
        if (auto me = weak.lock()) me->refreshWithCompletionHandler(nullptr);
    });
}

void VNKPlayQueueLiveStrategy::setMediaSubscription(std::shared_ptr<VNKMediaSubscriptionModel> subscription) {
    std::string holderKey = subscriptionHolderKey(contentSource_, subscription);
    holdSubscription(holderKey);
    releaseSubscription(heldSubscription_);
    heldSubscription_ = std::move(holderKey);
    mediaSubscription_ = std::move(subscription);
    mediaSubscriptionParent_ = mediaSubscription_ ? mediaSubscription_->parent() : nullptr;
    notifyDidUpdate();
}

void VNKPlayQueueLiveStrategy::notifyDidUpdate() {
    if (auto queue = playQueue()) queue->notifyDidUpdate();
}

VNKPlayQueueTaskPtr VNKPlayQueueLiveStrategy::refreshWithCompletionHandler(VNKPlayQueueCompletion completion) {
    auto source = std::dynamic_pointer_cast<VNKServerContentSource>(contentSource_);
    if (!source || !DVR_) return done(completion);
    std::weak_ptr<VNKPlayQueueLiveStrategy> weak = self();
    const uint64_t sent = retunes_.start();
    return source->tuneChannelOnDVRWithIdentifier(
        DVR_->key.value_or(""), channelIdentifier_,
        [weak, completion, sent](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& tuned, const platform::ErrorPtr& error) {
            auto me = weak.lock();
            // Airings that stop and start together send re-tunes side by side, and the server may
            // answer them in any order: an answer older than the one applied would bring back
            // the state from before the change.
            if (me && !error && tuned && !me->retunes_.isOlder(sent)) {
                auto subscriptions = tuned->childrenOfKind<VNKMediaSubscriptionModel>();
                if (!subscriptions.empty()) {
                    me->retunes_.take(sent);
                    me->setMediaSubscription(subscriptions.front());
                    me->notifyDidUpdate();
                }
            }
            // A failed re-tune keeps the subscription it had.
            if (completion) completion(nullptr, nullptr);
        });
}

std::vector<VNKMetadataPtr> VNKPlayQueueLiveStrategy::timelineMetadata() const {
    return mediaSubscription_ ? mediaSubscription_->timelineMetadata() : std::vector<VNKMetadataPtr>();
}

VNKMetadataPtr VNKPlayQueueLiveStrategy::currentTimelineMetadata() const {
    return mediaSubscription_ ? mediaSubscription_->timelineMetadataWithCurrentTimeOffset(timelineOffset_) : nullptr;
}

std::vector<VNKMetadataPtr> VNKPlayQueueLiveStrategy::alsoAiringMetadata() const {
    return mediaSubscription_ ? mediaSubscription_->alsoAiringMetadata() : std::vector<VNKMetadataPtr>();
}

void VNKPlayQueueLiveStrategy::setTimelineOffset(double offset) {
    auto before = currentTimelineMetadata();
    timelineOffset_ = offset;
    auto after = currentTimelineMetadata();
    if (!after || !sameTimelineItem(before, after)) notifyDidUpdate();
}

// MARK: Conflicts

void VNKPlayQueueLiveStrategy::activityControllerActivityDidUpdateInformation(VNKActivityController& controller) {
    auto activity = controller.activity();
    if (!activity || !flagValue(activity->contextInfo().objectForKey("conflicts"))) return;
    // Activity updates come on the activity manager's queue, but the strategy lives on the main
    // thread with its queue: its flags and re-tunes (whose numbering orders the answers) are
    // touched there only.
    std::weak_ptr<VNKPlayQueueLiveStrategy> weak = self();
    auto takeUp = [weak] {
        auto me = weak.lock();
        if (!me || me->currentlyHandlingConflicts_ || me->didIgnoreConflicts_) return;
        me->handleConflicts();
    };
    if (platform::runtime::MainThread::isCurrent()) return takeUp();
    platform::dispatch::DispatchQueue::main()->async(std::move(takeUp));
}

void VNKPlayQueueLiveStrategy::handleConflicts() {
    currentlyHandlingConflicts_ = true;
    VN_LOG_INFO("Conflicts detected during playback - refreshing subscription.");
    std::weak_ptr<VNKPlayQueueLiveStrategy> weak = self();
    std::weak_ptr<VNKMediaSubscriptionModel> asked = mediaSubscription_;
    refreshWithCompletionHandler([weak, asked](const VNKPlayQueueTaskPtr&, const platform::ErrorPtr&) {
        auto me = weak.lock();
        if (!me) return;
        // Without a newer answer the operations at hand are those of an earlier tune, which had
        // no conflict or one already settled: a screen of them would offer nothing true to
        // cancel, and ignoring it would silence every later report. The next report tries again.
        if (me->mediaSubscription_ == asked.lock()) {
            VN_LOG_ERROR("The re-tune for the conflicts reported during playback brought no subscription; they are not presented");
            me->currentlyHandlingConflicts_ = false;
            return;
        }
        auto operation = me->mediaSubscription_ ? me->mediaSubscription_->grabOperation() : nullptr;
        auto operations = operation ? operation->conflictingOperations() : std::nullopt;
        // The operations themselves, so a log shows which recordings hold the tuners.
        std::string described = operations ? "(" : "(null)";
        if (operations) {
            for (size_t i = 0; i < operations->size(); ++i) described += (i ? ", " : "") + (*operations)[i]->description();
            described += ")";
        }
        VN_LOG_DEBUG("Conflicting operations: " + described);
        ConflictResolverMaker maker;
        {
            std::lock_guard lock(makerMutex());
            maker = installedMaker();
        }
        std::weak_ptr<VNKPlayQueueLiveStrategy> weakAgain = me;
        auto resolver = maker ? maker(me->contentSource_, operations.value_or(std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>{}),
                                      [weakAgain](bool resolved) {
                                          auto strategy = weakAgain.lock();
                                          if (!strategy) return;
                                          strategy->currentlyHandlingConflicts_ = false;
                                          strategy->didIgnoreConflicts_ = !resolved;
                                      })
                              : nullptr;
        auto handler = me->mediaSelectionOptions_ ? me->mediaSelectionOptions_->liveChannelPlaybackConflictHandler() : nullptr;
        if (handler) return handler->handleLiveChannelPlaybackConflictWithResolver(resolver);
        // Nobody to show the conflict: it counts as ignored, as when the user dismisses it, or the
        // strategy would stay busy with it and hear no later report.
        VN_LOG_INFO("No one to resolve the tuner conflict during playback: it is ignored");
        me->currentlyHandlingConflicts_ = false;
        me->didIgnoreConflicts_ = true;
    });
}
