#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servers/VNKServerComponents.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

using platform::foundation::Dictionary;
using platform::foundation::NotificationCenter;
using platform::foundation::Value;
using platform::foundation::XMLElement;

namespace {

std::optional<std::string> activityOptionalString(const Value& value) {
    if (value.isNilOrNull()) return std::nullopt;
    return value.stringValue();
}

Dictionary activityDictionaryValue(const Value& value) {
    auto dictionary = value.dictionary();
    return dictionary ? *dictionary : Dictionary();
}

Dictionary activityAttributesOf(const XMLElement& element) {
    Dictionary out;
    for (auto& [name, text] : element.attributes()) out.setObjectForKey(Value(text), name);
    return out;
}

// A poll answer's "Activity" element in the form an event carries: its attributes, with the
// attributes of its first "Context" and "Response" children as dictionaries.
Dictionary activityInfoFromElement(const XMLElement& element) {
    Dictionary info = activityAttributesOf(element);
    // The numbers and flags of the answer's text, as an event carries them.
    for (const char* key : {"progress", "userID"}) {
        auto text = info.objectForKey(key).stringValue();
        char* end = nullptr;
        long long number = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
        info.setObjectForKey(Value(int64_t(number)), key);
    }
    auto cancellable = info.objectForKey("cancellable").stringValue();
    info.setObjectForKey(Value(cancellable == "1" || cancellable == "true"), "cancellable");
    for (const char* child : {"Context", "Response"}) {
        auto found = element.elementsForName(child);
        if (!found.empty()) info.setObjectForKey(Value(activityAttributesOf(found.front())), child);
    }
    return info;
}

void activityOnMain(std::function<void()> job) { platform::dispatch::DispatchQueue::main()->async(std::move(job)); }

}  // namespace

// MARK: VNKActivity

VNKActivity::VNKActivity(std::weak_ptr<VNKActivityManager> manager, std::string UUID, std::string type, bool cancellable)
    : manager_(std::move(manager)), UUID_(std::move(UUID)), cancellable_(cancellable), type_(std::move(type)) {}

std::shared_ptr<VNKActivity> VNKActivity::initWithActivityManagerInfoDictionary(const std::shared_ptr<VNKActivityManager>& manager,
                                                                                const Dictionary& info) {
    auto activity = vn::make<VNKActivity>(manager, info.objectForKey("uuid").stringValue(), info.objectForKey("type").stringValue(),
                                          info.objectForKey("cancellable").boolValue());
    activity->updateWithInfoDictionary(info);
    activity->didStart();
    return activity;
}

std::string VNKActivity::type() const {
    std::lock_guard g(mutex_);
    return type_;
}
void VNKActivity::setType(std::string type) {
    std::lock_guard g(mutex_);
    type_ = std::move(type);
}
std::optional<std::string> VNKActivity::title() const {
    std::lock_guard g(mutex_);
    return title_;
}
std::optional<std::string> VNKActivity::subtitle() const {
    std::lock_guard g(mutex_);
    return subtitle_;
}
Dictionary VNKActivity::contextInfo() const {
    std::lock_guard g(mutex_);
    return contextInfo_;
}
Dictionary VNKActivity::responseInfo() const {
    std::lock_guard g(mutex_);
    return responseInfo_;
}
int64_t VNKActivity::progressCompletedUnitCount() const {
    std::lock_guard g(mutex_);
    return completed_;
}
bool VNKActivity::hasStarted() const {
    std::lock_guard g(mutex_);
    return started_;
}
bool VNKActivity::hasEnded() const {
    std::lock_guard g(mutex_);
    return ended_;
}

void VNKActivity::updateWithInfoDictionary(const Dictionary& info) {
    auto context = activityDictionaryValue(info.objectForKey("Context"));
    auto response = activityDictionaryValue(info.objectForKey("Response"));
    auto subtitle = activityOptionalString(info.objectForKey("subtitle"));
    auto title = activityOptionalString(info.objectForKey("title"));
    int64_t completed = info.objectForKey("progress").intValue();
    bool progressMoved = false;
    {
        std::lock_guard g(mutex_);
        if (!(contextInfo_ == context)) contextInfo_ = std::move(context);
        if (!(responseInfo_ == response)) responseInfo_ = std::move(response);
        if (subtitle_ != subtitle) subtitle_ = std::move(subtitle);
        if (title_ != title) title_ = std::move(title);
        progressMoved = completed_ != completed;
    }
    if (progressMoved) {
        willChangeValueForKey("progress");
        {
            std::lock_guard g(mutex_);
            completed_ = completed;
        }
        didChangeValueForKey("progress");
    }
    didUpdateInformation();
}

void VNKActivity::cancel() {
    VNK_ASSERT(isCancellable(), "Activity must be cancellable");
    if (auto owner = manager()) owner->cancelActivity(std::static_pointer_cast<VNKActivity>(shared_from_this()));
}

std::string VNKActivity::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    // The units are the server's percentage: going through the fraction would cut 29 to 28, and
    // a number past any percentage would not fit back into an integer.
    int64_t percent = progressCompletedUnitCount();
    return "<" + std::string(className()) + ": " + address + "> uuid=" + UUID_ + " type=" + type() + " title=\"" +
           title().value_or("(null)") + "\" subtitle=\"" + subtitle().value_or("(null)") + "\" progress=" + std::to_string(percent) + "%";
}

Value VNKActivity::valueForKey(const std::string& key) const {
    if (key == "progress") return Value(fractionCompleted());
    return Object::valueForKey(key);
}

void VNKActivity::didStart() {
    {
        std::lock_guard g(mutex_);
        started_ = true;
    }
    VN_LOG_VERBOSE("Activity started: " + description());
}

void VNKActivity::didUpdateInformation() {
    if (!hasStarted()) return;
    VN_LOG_VERBOSE("Activity updated: " + description());
    NotificationCenter::defaultCenter()->post(VNKActivityDidUpdateInformation, shared_from_this());
}

void VNKActivity::didEnd() {
    VNK_ASSERT(!hasEnded(), "Activity has already ended.");
    VN_LOG_VERBOSE("Activity ended: " + description());
    {
        std::lock_guard g(mutex_);
        ended_ = true;
    }
    NotificationCenter::defaultCenter()->post(VNKActivityDidEnd, shared_from_this());
}

// MARK: VNKActivityManager

void VNKActivityManager::init() {
    VNKServerActivatableManager::init();
    std::weak_ptr<VNKActivityManager> weak = self();
    auto server = this->server();
    if (server) {
        server->observeEventOwnerWithBlock("ActivityNotification", *this, [weak](const Dictionary& notification) {
            if (auto manager = weak.lock()) manager->handleActivityNotification(notification);
        });
        routeObservation_ =
            server->addObserverForKeyPath("connectionRoute", platform::runtime::KeyValueObservingOptionNew,
                                          [weak](const platform::runtime::ObjectPtr&, const std::string&, const Dictionary&) {
                                              auto manager = weak.lock();
                                              auto device = manager ? manager->server() : nullptr;
                                              if (device && device->connectionRoute() != VNKConnectionRoute::Unknown) manager->update();
                                          });
    }
    foregroundObservation_ = NotificationCenter::defaultCenter()->addObserver(
        platform::foundation::ApplicationWillEnterForegroundNotification, nullptr, [weak](const platform::foundation::Notification&) {
            if (auto manager = weak.lock()) manager->update();
        });
    // The timer belongs to the main run loop, whichever thread makes the manager.
    auto startTimer = [weak] {
        auto manager = weak.lock();
        if (!manager) return;
        auto timer = platform::dispatch::Timer::scheduledTimer(kPollInterval, true, [weak](platform::dispatch::Timer&) {
            if (auto owner = weak.lock()) owner->update();
        });
        std::lock_guard g(manager->timerMutex_);
        manager->timer_ = std::move(timer);
    };
    if (platform::dispatch::RunLoop::main().isCurrent()) {
        startTimer();
    } else {
        platform::dispatch::RunLoop::main().perform(startTimer);
    }
}

VNKActivityManager::~VNKActivityManager() {
    std::lock_guard g(timerMutex_);
    if (timer_) timer_->invalidate();
}

std::shared_ptr<platform::dispatch::Timer> VNKActivityManager::timer() const {
    std::lock_guard g(timerMutex_);
    return timer_;
}

void VNKActivityManager::setDelegate(std::weak_ptr<VNKActivityManagerDelegate> delegate) {
    std::lock_guard g(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VNKActivityManagerDelegate> VNKActivityManager::delegate() const {
    std::lock_guard g(delegateMutex_);
    return delegate_.lock();
}

void VNKActivityManager::update() {
    std::weak_ptr<VNKActivityManager> weak = self();
    scheduler()->scheduleAsync([weak] {
        if (auto manager = weak.lock()) manager->_update();
    });
}

std::vector<VNKActivityPtr> VNKActivityManager::allActivities() const {
    std::vector<VNKActivityPtr> copy;
    scheduler()->checkedScheduleSync([&] { copy = activities_; });
    return copy;
}

VNKActivityPtr VNKActivityManager::activityWithUUID(const std::string& UUID) const {
    VNKActivityPtr found;
    scheduler()->checkedScheduleSync([&] { found = find(UUID); });
    return found;
}

VNKActivityPtr VNKActivityManager::find(const std::string& UUID) const {
    for (const auto& activity : activities_)
        if (activity->UUID() == UUID) return activity;
    return nullptr;
}

void VNKActivityManager::cancelActivity(const VNKActivityPtr& activity) {
    if (!activity) return;
    std::weak_ptr<VNKActivityManager> weak = self();
    scheduler()->scheduleAsync([weak, activity] {
        auto manager = weak.lock();
        auto server = manager ? manager->server() : nullptr;
        if (!manager || !server || !manager->isActive()) return;
        std::string UUID = activity->UUID();
        manager->noteChange(UUID);
        server->DELETE("/activities/" + UUID, std::nullopt,
                       [UUID](const VNKNetworkTaskPtr&, const VNKResponseObject&, const platform::ErrorPtr& error) {
                           if (error) {
                               VN_LOG_ERROR("Error cancelling activity with UUID " + UUID + ": " + error->description());
                           } else {
                               VN_LOG_DEBUG("Cancelled activity with UUID " + UUID);
                           }
                       });
        manager->_activityDidEnd(activity);
    });
}

void VNKActivityManager::handleActivityNotification(const Dictionary& notification) {
    if (!notification.contains("Activity") || !notification.contains("event")) return;
    std::weak_ptr<VNKActivityManager> weak = self();
    scheduler()->scheduleAsync([weak, notification] {
        auto manager = weak.lock();
        if (!manager || !manager->isActive()) return;
        auto info = activityDictionaryValue(notification.objectForKey("Activity"));
        auto event = notification.objectForKey("event").stringValue();
        auto UUID = notification.objectForKey("uuid").stringValue();
        manager->noteChange(UUID);
        auto activity = manager->find(UUID);
        if (activity) activity->updateWithInfoDictionary(info);
        if (event == "started" || event == "updated") {
            if (!activity) manager->_activityDidBegin(VNKActivity::initWithActivityManagerInfoDictionary(manager, info));
        } else if (event == "ended") {
            if (activity) manager->_activityDidEnd(activity);
        }
    });
}

void VNKActivityManager::_didBecomeActive() { _update(); }

void VNKActivityManager::_willResignActive() { activities_.clear(); }

void VNKActivityManager::_update() {
    auto server = this->server();
    auto source = server && isActive() ? server->defaultContentSource() : nullptr;
    if (!source) return;
    PollTicket ticket{++pollsSent_, changeCount_};
    pollsOut_[ticket.sequence] = ticket.changesAtSend;
    std::weak_ptr<VNKActivityManager> weak = self();
    auto task = source->containerWithPath(
        "/activities", std::nullopt,
        [weak, ticket](const VNKNetworkTaskPtr&, const VNKResponseObject& responseObject, const platform::ErrorPtr& error) {
            auto manager = weak.lock();
            if (!manager) return;
            // A failed poll says nothing about the server's activities: the
            // list stays as it is until an answer arrives.
            auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(responseObject);
            std::vector<Dictionary> answer;
            if (error || !xml) {
                VN_LOG_ERROR("Error polling activities: " + (error ? error->description() : std::string("no answer")));
            } else {
                for (const auto& element : xml->document.rootElement().elementsForName("Activity"))
                    answer.push_back(activityInfoFromElement(element));
            }
            bool answered = !error && xml;
            manager->scheduler()->scheduleAsync([weak, ticket, answered, answer = std::move(answer)] {
                auto owner = weak.lock();
                if (!owner) return;
                if (answered && owner->isActive()) owner->reconcileWithPollAnswer(answer, ticket);
                owner->pollDidFinish(ticket);
            });
        });
    // No request went out (the server went away meanwhile): nothing may answer.
    if (!task) pollDidFinish(ticket);
}

void VNKActivityManager::noteChange(const std::string& UUID) {
    // Only polls still out can be older than this change.
    if (pollsOut_.empty()) return;
    changedAt_[UUID] = ++changeCount_;
}

bool VNKActivityManager::changedSince(const std::string& UUID, const PollTicket& ticket) const {
    auto found = changedAt_.find(UUID);
    return found != changedAt_.end() && found->second > ticket.changesAtSend;
}

void VNKActivityManager::pollDidFinish(PollTicket ticket) {
    pollsOut_.erase(ticket.sequence);
    // Changes no poll still out predates are of no further use.
    if (pollsOut_.empty()) {
        changedAt_.clear();
        return;
    }
    const uint64_t oldest = pollsOut_.begin()->second;
    for (auto at = changedAt_.begin(); at != changedAt_.end();) at = at->second <= oldest ? changedAt_.erase(at) : std::next(at);
}

void VNKActivityManager::reconcileWithPollAnswer(const std::vector<Dictionary>& answer, PollTicket ticket) {
    // Answers can overtake each other: one older than an answer already applied is out of date.
    if (ticket.sequence < newestReconciledPoll_) {
        VN_LOG_DEBUG("Ignoring an activity poll answer overtaken by a newer one");
        ++reconciledPolls_;
        return;
    }
    newestReconciledPoll_ = ticket.sequence;
    // An activity an event or a cancellation changed after the poll was sent is left as that
    // change left it: the answer would otherwise bring back an ended activity, end one begun
    // since or roll its progress back.
    std::set<std::string> seen;
    auto me = self();
    for (const auto& info : answer) {
        auto UUID = info.objectForKey("uuid").stringValue();
        seen.insert(UUID);
        if (changedSince(UUID, ticket)) continue;
        if (auto activity = find(UUID)) {
            activity->updateWithInfoDictionary(info);
        } else {
            _activityDidBegin(VNKActivity::initWithActivityManagerInfoDictionary(me, info));
        }
    }
    auto known = activities_;
    for (const auto& activity : known)
        if (!seen.count(activity->UUID()) && !changedSince(activity->UUID(), ticket)) _activityDidEnd(activity);
    ++reconciledPolls_;
}

void VNKActivityManager::_activityDidBegin(const VNKActivityPtr& activity) {
    if (std::find(activities_.begin(), activities_.end(), activity) != activities_.end()) return;
    activities_.push_back(activity);
    std::weak_ptr<VNKActivityManager> weak = self();
    activityOnMain([weak, activity] {
        auto manager = weak.lock();
        if (!manager) return;
        if (auto delegate = manager->delegate()) delegate->activityManagerActivityDidBegin(*manager, activity);
    });
}

void VNKActivityManager::_activityDidEnd(const VNKActivityPtr& activity) {
    auto it = std::find(activities_.begin(), activities_.end(), activity);
    if (it == activities_.end()) return;
    activities_.erase(it);
    std::weak_ptr<VNKActivityManager> weak = self();
    activityOnMain([weak, activity] {
        activity->didEnd();
        auto manager = weak.lock();
        if (!manager) return;
        if (auto delegate = manager->delegate()) delegate->activityManagerActivityDidEnd(*manager, activity);
    });
}

// MARK: VNKActivityController

void VNKActivityController::init() {
    if (!activity_) return;
    std::weak_ptr<VNKActivityController> weak = std::static_pointer_cast<VNKActivityController>(shared_from_this());
    auto center = NotificationCenter::defaultCenter();
    updateObservation_ =
        center->addObserver(VNKActivityDidUpdateInformation, activity_.get(), [weak](const platform::foundation::Notification&) {
            auto controller = weak.lock();
            auto delegate = controller ? controller->delegate() : nullptr;
            if (delegate) delegate->activityControllerActivityDidUpdateInformation(*controller);
        });
    endObservation_ = center->addObserver(VNKActivityDidEnd, activity_.get(), [weak](const platform::foundation::Notification&) {
        auto controller = weak.lock();
        auto delegate = controller ? controller->delegate() : nullptr;
        if (delegate) delegate->activityControllerActivityDidEnd(*controller);
    });
    progressObservation_ =
        activity_->addObserverForKeyPath("progress", platform::runtime::KeyValueObservingOptionNew,
                                         [weak](const platform::runtime::ObjectPtr&, const std::string&, const Dictionary&) {
                                             auto controller = weak.lock();
                                             auto delegate = controller ? controller->delegate() : nullptr;
                                             if (delegate) delegate->activityControllerActivityProgressDidChange(*controller);
                                         });
}

void VNKActivityController::setDelegate(std::weak_ptr<VNKActivityControllerDelegate> delegate) {
    std::lock_guard g(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VNKActivityControllerDelegate> VNKActivityController::delegate() const {
    std::lock_guard g(mutex_);
    return delegate_.lock();
}
