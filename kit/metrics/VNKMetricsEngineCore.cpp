/*
 * Collects submitted metrics events, keeps those the mode table allows and posts them in batches
 * to the collector. The pending list, mode table, timer state and erasure counter belong to the
 * serial queue_: public methods post work to it and underscore-prefixed ones run on it, except
 * that init() touches the state directly. An event is captured on the caller's thread, turned into
 * its wire form on the queue and sent after a quiet delay. Batches that fail for a passing reason
 * return to the front of the list. The list and the table are archived, so a later run can pick
 * them up.
 */
#include "kit/metrics/VNKMetricsEngineCore.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/config/VNKResponseDocument.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/servers/VNKCloud.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"
#include "platform/transfer/HttpTransfer.h"

#include <atomic>
#include <condition_variable>
#include <future>

using platform::foundation::Array;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

const char* const kPendingEventsArchive = "pendingEvents";
const char* const kEventModesArchive = "eventModes";

// The comparison is exact, so "Off" or an empty text gives Disabled, not Local. The two differ
// later: Disabled entries are left out of the table, while Local ones are kept and recognised but
// not sent.
int64_t modeFromStatusText(const std::string& text) {
    if (text == "off") return VNKMetricsEventModeLocal;
    if (text == "anonymous") return VNKMetricsEventModeAnonymous;
    if (text == "identifiable") return VNKMetricsEventModeIdentifiable;
    return VNKMetricsEventModeDisabled;
}

const char* modeWord(int64_t mode) {
    switch (mode) {
        case VNKMetricsEventModeLocal: return "off";
        case VNKMetricsEventModeAnonymous: return "anonymous";
        case VNKMetricsEventModeIdentifiable: return "identifiable";
        default: return "invalid";
    }
}

// A refusal that no retry can cure: sending the same batch again would block every later one.
bool isPermanentRejection(long status) { return status >= 400 && status < 500 && status != 408 && status != 429; }

// Atomic because the queue reads it while setModeAnswerTimeoutForTesting may write it from another
// thread. It is kept as a plain count: 120 seconds are 120000 milliseconds.
std::atomic<std::chrono::milliseconds::rep> modeAnswerTimeoutMilliseconds{std::chrono::milliseconds(std::chrono::seconds(120)).count()};

}  // namespace

// Construction stops at storing the collaborators and making the queue. The rest needs
// shared_from_this(), which works once a shared_ptr owns the engine, so the owner has to call
// init() afterwards.
VNKDefaultMetricsEngine::VNKDefaultMetricsEngine(VNKMetricsEngineCollaborators collaborators)
    : collaborators_(std::move(collaborators)), queue_(platform::dispatch::DispatchQueue::createSerial("VNKMetricsEngine")) {}

VNKDefaultMetricsEngine::~VNKDefaultMetricsEngine() = default;

void VNKDefaultMetricsEngine::init() {
    auto self = std::static_pointer_cast<VNKDefaultMetricsEngine>(shared_from_this());
    if (collaborators_.accountController) collaborators_.accountController->setDelegate(self);
    if (collaborators_.storageController) {
        // The unarchived values are held while read: their lists live only as long as they do.
        const Value pending = collaborators_.storageController->unarchiveObjectWithName(kPendingEventsArchive);
        // This writes the member from the calling thread and not on queue_, so init() has to come
        // before the first submission.
        if (auto stored = pending.array()) pendingEvents_ = *stored;
        const Value modes = collaborators_.storageController->unarchiveObjectWithName(kEventModesArchive);
        if (auto stored = modes.dictionary()) {
            // The stored modes apply until an update succeeds, so events can be judged even while
            // the cloud cannot be reached.
            for (const auto& [name, mode] : *stored) eventModes_[name] = mode.intValue();
        }
        // Metrics switched off while a run was ending may not have reached the queue that erases
        // the stored list: events gathered before the switch would leave once they are on again.
        if (!enabled() && !pendingEvents_.empty()) {
            pendingEvents_.clear();
            _savePendingEvents();
        }
    }
    std::weak_ptr<VNKDefaultMetricsEngine> weak = self;
    vnk_observeNotificationWithBlock(*this, platform::foundation::ApplicationWillEnterForegroundNotification, [weak](const auto&) {
        if (auto engine = weak.lock()) engine->updateEventModes();
    });
    vnk_observeNotificationWithBlock(*this, VNKReachabilityManagerDidBecomeOnlineNotification, [weak](const auto&) {
        if (auto engine = weak.lock()) engine->submitPendingEvents();
    });
    // Accepted events wait in memory for their batch; an app that leaves before it goes (within
    // the quiet time, or offline) would take them along. The next run sends what is stored.
    vnk_observeNotificationWithBlock(*this, platform::foundation::ApplicationDidEnterBackgroundNotification, [weak](const auto&) {
        if (auto engine = weak.lock()) engine->queue_->async([engine] { engine->_savePendingEvents(); });
    });
    vnk_observeNotificationWithBlock(*this, platform::foundation::ApplicationWillTerminateNotification, [weak](const auto&) {
        if (auto engine = weak.lock()) engine->savePendingEventsBeforeExit();
    });
    if (collaborators_.settings) {
        collaborators_.settings->observeEnabled([weak](bool enabled) {
            auto engine = weak.lock();
            if (!engine) return;
            if (enabled) {
                VN_LOG_DEBUG("Metrics enabled");
                return;
            }
            // Erasing takes its turn behind work already queued. Raising erasures_ marks batches
            // that are being sent as erased too, and saving the emptied list overwrites the stored
            // copy.
            engine->queue_->async([engine] {
                engine->_invalidateSubmitTimer();
                ++engine->erasures_;
                engine->pendingEvents_.clear();
                engine->_savePendingEvents();
                VN_LOG_DEBUG("Metrics disabled");
            });
        });
    }
    updateEventModes();
    // Sends what the previous run stored, after the mode update queued above. This block carries
    // no timer generation, so newly arriving events do not postpone it.
    platform::dispatch::dispatchAfter(VNKMetricsSubmitDelay, queue_, [weak] {
        if (auto engine = weak.lock()) engine->_submitPendingEvents();
    });
}

// One identifier serves the whole process. A stored one is reused; a missing, non-string or empty
// one is replaced by a new UUID, which is stored for later runs. Removing the key during a run
// changes nothing until the next start.
std::string VNKDefaultMetricsEngine::anonymousDeviceIdentifier() {
    static std::once_flag once;
    static std::string identifier;
    std::call_once(once, [] {
        auto defaults = platform::foundation::UserDefaults::standardUserDefaults();
        auto stored = defaults->objectForKey(VNKMetricsAnonymousDeviceIdentifierKey);
        if (stored.string() && !stored.string()->empty()) {
            identifier = *stored.string();
            return;
        }
        identifier = VNKNewUUIDString();
        defaults->setObjectForKey(identifier, VNKMetricsAnonymousDeviceIdentifierKey);
        defaults->synchronize();
    });
    return identifier;
}

// localPlayer_ takes precedence over the collaborator's provider. The chosen one is copied under
// the lock and called after its release, so a slow provider does not hold delegateLock_.
VNKMetricsDisplayState VNKDefaultMetricsEngine::displayState() const {
    VNKMetricsDisplayStateProvider localPlayer;
    {
        std::lock_guard lock(delegateLock_);
        localPlayer = localPlayer_ ? localPlayer_ : collaborators_.localPlayer;
    }
    return localPlayer ? localPlayer() : VNKMetricsDisplayState{};
}

std::string VNKDefaultMetricsEngine::currentDisplayStatus() const { return VNKMetricsDisplayStatusText(displayState()); }

// Gathers on the calling thread what depends on the moment of the call, such as defaults, device
// status, account and experiments, so that later changes do not alter an event already waiting in
// the queue.
void VNKDefaultMetricsEngine::submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) {
    if (!event || !enabled()) return;
    auto delegate = this->delegate();
    auto defaults = delegate ? delegate->defaultPropertiesForMetricsEngine(*this) : nullptr;
    auto properties = defaults ? defaults->mutableCopy() : VNKMutableSafeDictionary::create();
    // Added second, so the event's own values win: defaults {page: home, lang: en} and an event
    // with {page: list} give {page: list, lang: en}.
    if (event->properties()) properties->addEntriesFromDictionary(*event->properties());
    auto status = collaborators_.hardwareInfo
                      ? VNKMetricsDeviceStatus(*collaborators_.hardwareInfo, collaborators_.reachabilityManager.get(), displayState())
                      : VNKMutableSafeDictionary::create()->copy();
    auto account = collaborators_.accountController ? collaborators_.accountController->account() : nullptr;
    auto experiments = delegate ? delegate->currentExperimentsForMetricsEngine(*this) : nullptr;
    auto submission =
        std::make_shared<VNKMetricsSubmission>(event->eventName(), event->isInteraction(), properties->copy(), account ? account->iden : 0,
                                               status, experiments ? experiments->copy() : nullptr);
    auto self = std::static_pointer_cast<VNKDefaultMetricsEngine>(shared_from_this());
    queue_->async([self, submission] { self->_submit(submission); });
}

// A name that is not in the table counts as Disabled. Disabled and Local events end here; the
// others become wire objects carrying their mode's identity and wait in pendingEvents_.
void VNKDefaultMetricsEngine::_submit(const std::shared_ptr<VNKMetricsSubmission>& submission) {
    // The submitter read the setting on its own thread: metrics may have been switched off (and
    // the list erased) since, and an event kept now would leave once they are on again.
    if (!enabled()) return;
    auto found = eventModes_.find(submission->eventName());
    int64_t mode = found == eventModes_.end() ? VNKMetricsEventModeDisabled : found->second;
    if (mode == VNKMetricsEventModeDisabled) {
        VN_LOG_DEBUG("Attempting to submit unknown metrics event: " + submission->eventName());
        return;
    }
    if (mode == VNKMetricsEventModeLocal) {
        VN_LOG_DEBUG("Not submitting disabled metrics event " + submission->eventName());
        return;
    }
    auto delegate = this->delegate();
    VNKMetricsWireIdentity identity;
    identity.mode = mode;
    identity.anonymousDeviceIdentifier = anonymousDeviceIdentifier();
    identity.clientIdentifier = collaborators_.clientIdentifier;
    identity.appInfo = collaborators_.appInfo;
    identity.hardwareInfo = collaborators_.hardwareInfo;
    identity.campaign = delegate ? delegate->currentCampaignForMetricsEngine(*this) : nullptr;
    identity.extraContext = delegate ? delegate->extraContextInfoForMetricsEngine(*this) : nullptr;
    Dictionary wire = VNKMetricsWireObject(*submission, identity);
    VN_LOG_DEBUG(std::string("Generated ") + modeWord(mode) + " metrics event " + submission->eventName() + " " +
                 (submission->properties() ? submission->properties()->description() : "{}"));
    pendingEvents_.emplace_back(std::move(wire));
    _trimPendingEvents();
    _scheduleSubmitTimer();
}

// Each call restarts the delay, so a steady stream of events goes out after a pause. Offline, no
// timer is armed: the events stay in the list and the online notification submits them.
void VNKDefaultMetricsEngine::_scheduleSubmitTimer() {
    _invalidateSubmitTimer();
    if ((collaborators_.reachabilityManager && collaborators_.reachabilityManager->isOffline()) || !enabled()) return;
    // Read after the invalidation above, which raised it. Say it became 5: a further event raises
    // it to 6, and the block that still holds 5 finds a mismatch and does nothing.
    uint64_t generation = timerGeneration_;
    timerArmed_ = true;
    std::weak_ptr<VNKDefaultMetricsEngine> weak = std::static_pointer_cast<VNKDefaultMetricsEngine>(shared_from_this());
    // The timer fires on the main run loop and hops back to the queue, where a newer arming or
    // a cancellation since then has changed the generation.
    platform::dispatch::dispatchAfter(VNKMetricsSubmitDelay, platform::dispatch::DispatchQueue::main(), [weak, generation] {
        auto engine = weak.lock();
        if (!engine) return;
        engine->queue_->async([engine, generation] {
            if (generation == engine->timerGeneration_ && engine->timerArmed_) engine->_submitPendingEvents();
        });
    });
}

// Keeps the newest events: with three more than the limit, excess is 3 and the first three go. The
// size test comes first because the subtraction is unsigned and would wrap for a shorter list.
void VNKDefaultMetricsEngine::_trimPendingEvents() {
    if (pendingEvents_.size() > VNKMetricsPendingEventLimit) {
        size_t excess = pendingEvents_.size() - VNKMetricsPendingEventLimit;
        pendingEvents_.erase(pendingEvents_.begin(), pendingEvents_.begin() + ptrdiff_t(excess));
        VN_LOG_WARNING("Dropped " + std::to_string(excess) + " oldest pending metrics events");
    }
}

void VNKDefaultMetricsEngine::_invalidateSubmitTimer() {
    ++timerGeneration_;
    timerArmed_ = false;
}

// Replaces the whole stored list, also with an empty one, which is how sent or erased events leave
// the archive. Without a storage controller, pending events last no longer than the process.
void VNKDefaultMetricsEngine::_savePendingEvents() {
    if (collaborators_.storageController)
        collaborators_.storageController->archiveObjectWithName(Value(pendingEvents_), kPendingEventsArchive);
}

void VNKDefaultMetricsEngine::_saveEventModes() {
    if (!collaborators_.storageController) return;
    Dictionary table;
    for (const auto& [name, mode] : eventModes_) table.setObjectForKey(mode, name);
    collaborators_.storageController->archiveObjectWithName(Value(std::move(table)), kEventModesArchive);
}

// Must not be called from queue_: the task would stand behind its own caller and the wait would
// run out.
void VNKDefaultMetricsEngine::savePendingEventsBeforeExit() {
    // The process ends once the notification returns. The wait is bounded: the queue may be
    // holding for a mode answer that the main thread, waiting here, would deliver.
    auto done = std::make_shared<std::promise<void>>();
    auto saved = done->get_future();
    auto self = std::static_pointer_cast<VNKDefaultMetricsEngine>(shared_from_this());
    // The promise is shared with the task because the task may still run after the wait has given
    // up and this call has returned.
    queue_->async([self, done] {
        self->_savePendingEvents();
        done->set_value();
    });
    if (saved.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
        VN_LOG_WARNING("Pending metrics events could not be stored before the app ended");
}

void VNKDefaultMetricsEngine::submitPendingEvents() {
    auto self = std::static_pointer_cast<VNKDefaultMetricsEngine>(shared_from_this());
    queue_->async([self] { self->_submitPendingEvents(); });
}

void VNKDefaultMetricsEngine::_submitPendingEvents() {
    _invalidateSubmitTimer();
    if (!enabled()) return;
    if (pendingEvents_.empty()) {
        VN_LOG_INFO("No events to submit");
        return;
    }
    if (collaborators_.reachabilityManager && collaborators_.reachabilityManager->isOffline()) {
        VN_LOG_INFO("Device offline - not submitting events.");
        return;
    }
    // The batch leaves the list before it is sent, so events arriving meanwhile start a new one.
    // clear() gives the moved-from list a defined empty state, and saving it keeps the next run
    // from sending the same batch again.
    Array batch = std::move(pendingEvents_);
    pendingEvents_.clear();
    _savePendingEvents();

    platform::transfer::HttpRequest request;
    request.method = "POST";
    request.url = collaborators_.collectorBaseURL + VNKMetricsCollectPath;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = VNKMetricsBatchBody(batch);
    auto self = std::static_pointer_cast<VNKDefaultMetricsEngine>(shared_from_this());
    // performHttpRequest returns its response directly and would hold up the serial queue, so it
    // runs on a global one. The erasure count is captured here, on queue_, for the comparison in
    // _putBack.
    platform::dispatch::DispatchQueue::global()->async(
        [self, request = std::move(request), batch = std::move(batch), erasure = erasures_]() mutable {
            auto response = platform::transfer::performHttpRequest(request);
            // There are three outcomes: a 200 ends the batch, a permanent refusal such as 404
            // drops it, and a passing failure such as 429, 503 or a transport error sends it back
            // to the list.
            if (response.transportError.empty() && response.statusCode == 200) {
                VN_LOG_INFO("Submitted " + std::to_string(batch.size()) + " events");
                return;
            }
            VN_LOG_ERROR("Error received during submission: " + std::to_string(response.statusCode) + " " + response.transportError);
            if (response.transportError.empty() && isPermanentRejection(response.statusCode)) {
                VN_LOG_ERROR("Dropped a metrics batch of " + std::to_string(batch.size()) + " events the collector refused");
                return;
            }
            self->queue_->async([self, batch = std::move(batch), erasure]() mutable { self->_putBack(std::move(batch), erasure); });
        });
}

void VNKDefaultMetricsEngine::_putBack(Array batch, uint64_t erasure) {
    // Switching metrics off while the batch was under way erased it with the rest: putting it
    // back would send it after all once metrics are on again.
    if (erasure != erasures_) {
        VN_LOG_INFO("Dropped a failed metrics batch of " + std::to_string(batch.size()) + " events: metrics were switched off");
        return;
    }
    // The returned events are older, so they go in front: batch [a, b] and list [c] become [a, b,
    // c], and trimming starts at a. No timer is armed here; the next event, online notification or
    // start sends them.
    batch.insert(batch.end(), pendingEvents_.begin(), pendingEvents_.end());
    pendingEvents_ = std::move(batch);
    _trimPendingEvents();
    _savePendingEvents();
}

void VNKDefaultMetricsEngine::updateEventModes() {
    auto self = std::static_pointer_cast<VNKDefaultMetricsEngine>(shared_from_this());
    queue_->async([self] { self->_updateEventModes(); });
}

// Waits on the serial queue for the answer, so events submitted meanwhile are judged by the new
// table, but other queued work waits as well. A missing cloud, a failed request or an unreadable
// document returns early and keeps the current table.
void VNKDefaultMetricsEngine::_updateEventModes() {
    VN_LOG_DEBUG("Updating metrics configuration");
    if (!collaborators_.cloud) return;
    struct Answer {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        Value response;
    };
    auto answer = std::make_shared<Answer>();
    collaborators_.cloud->GETParametersCompletionHandler(
        "/api/v2/user/privacy", nullptr,
        [answer](const std::shared_ptr<VNKNetworkTask>&, const Value& response, const platform::ErrorPtr&) {
            std::lock_guard g(answer->m);
            answer->response = response;
            answer->done = true;
            answer->cv.notify_all();
        });
    Value response;
    {
        // The request's own time-out ends it sooner; this only keeps a lost completion from
        // holding the queue for ever. A completion that comes after all still writes the answer:
        // it is taken here, under the lock, or not at all.
        std::unique_lock lock(answer->m);
        // The predicate covers an answer that arrived before the wait began as well as wake-ups
        // without one. After a time-out, done is false and response keeps its default value.
        answer->cv.wait_for(lock, std::chrono::milliseconds(modeAnswerTimeoutMilliseconds.load()), [&] { return answer->done; });
        if (answer->done) response = answer->response;
    }
    auto document = VNKXMLDocumentFromResponseObject(response);
    if (!document) {
        // A failed request hands over nothing: it reads "(null)", as every missing object does in our lines.
        static const char* const typeNames[] = {"(null)",   "NSNull", "NSNumber", "NSNumber", "NSNumber",     "NSNumber",
                                                "NSString", "NSData", "NSDate",   "NSArray",  "NSDictionary", "NSObject"};
        // The name table is indexed by the value's type number, so its order has to follow that of
        // the Value types.
        VN_LOG_ERROR(std::string("Unexpected response when updating metrics configuration (received ") +
                     typeNames[size_t(response.type())] + ")");
        return;
    }
    platform::ErrorPtr error;
    auto nodes = document.rootElement().nodesForXPath("metrics/metric", &error);
    if (error) {
        VN_LOG_ERROR("Unable to parse response when updating metrics events: " + error->description());
        return;
    }
    std::map<std::string, int64_t> table;
    for (const auto& node : nodes) {
        if (!node.isElement()) continue;
        auto element = node.asElement();
        int64_t mode = modeFromStatusText(element.attributeForName("status").value_or(""));
        // Entries with an unknown status are left out, which _submit treats like Disabled. If an
        // event is listed twice, the later entry with a known status stays.
        if (mode != VNKMetricsEventModeDisabled) table[element.attributeForName("event").value_or("")] = mode;
    }
    VN_LOG_DEBUG("Updated metrics configuration: " + std::to_string(table.size()) + " known events");
    // The table is replaced as a whole, so an event that the new answer no longer lists stops
    // being sent.
    eventModes_ = std::move(table);
    _saveEventModes();
}

void VNKDefaultMetricsEngine::setModeAnswerTimeoutForTesting(std::chrono::milliseconds bound) {
    modeAnswerTimeoutMilliseconds = bound.count();
}

// Copies on the queue, so the caller sees the list between two tasks. Called from queue_ it would
// wait for itself, and during a mode update it blocks until that ends. The getters below work
// alike.
Array VNKDefaultMetricsEngine::pendingEvents() const {
    Array copy;
    queue_->sync([&] { copy = pendingEvents_; });
    return copy;
}

std::map<std::string, int64_t> VNKDefaultMetricsEngine::eventModes() const {
    std::map<std::string, int64_t> copy;
    queue_->sync([&] { copy = eventModes_; });
    return copy;
}

bool VNKDefaultMetricsEngine::isSubmitTimerArmed() const {
    bool armed = false;
    queue_->sync([&] { armed = timerArmed_; });
    return armed;
}
