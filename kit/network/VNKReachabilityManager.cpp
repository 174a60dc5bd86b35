#include "kit/network/VNKReachabilityManager.h"

#include "platform/base/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Assert.h"

#include <utility>

using platform::dispatch::Clock;

VNKReachabilityManager::VNKReachabilityManager(std::shared_ptr<VNKNetworkReachabilitySource> source) : source_(std::move(source)) {
    if (source_) previousStatus_ = source_->networkReachabilityStatus();
}

VNKReachabilityManager::~VNKReachabilityManager() {
    if (source_) source_->setReachabilityStatusChangeBlock(nullptr);
}

void VNKReachabilityManager::init() {
    if (!source_) return;
    std::weak_ptr<VNKReachabilityManager> weak = std::static_pointer_cast<VNKReachabilityManager>(shared_from_this());
    source_->setReachabilityStatusChangeBlock([weak](int64_t status) {
        if (auto self = weak.lock()) self->statusDidChange(status);
    });
    source_->startMonitoring();
}

int64_t VNKReachabilityManager::currentStatus() const {
    return source_ ? source_->networkReachabilityStatus() : int64_t(VNKNetworkReachabilityStatusUnknown);
}

int64_t VNKReachabilityManager::state() const {
    int64_t status = currentStatus();
    return isStatusReachable(status) ? status : 0;
}

int64_t VNKReachabilityManager::linkType() const {
    switch (state()) {
        case 2: return VNKReachabilityLinkTypeWiFi;
        case 1: return VNKReachabilityLinkTypeCellular;
        default: return VNKReachabilityLinkTypeNone;
    }
}

int64_t VNKReachabilityManager::previousNetworkReachabilityStatus() const {
    std::lock_guard g(mutex_);
    return previousStatus_;
}

platform::foundation::Value VNKReachabilityManager::valueForKey(const std::string& key) const {
    if (key == "state") return platform::foundation::Value(state());
    return Object::valueForKey(key);
}

void VNKReachabilityManager::handleNetworkReachabilityChangeFromStatusToStatus(int64_t from, int64_t to) {
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    if (isStatusReachable(from) && !isStatusReachable(to))
        center->post(VNKReachabilityManagerDidBecomeOfflineNotification, shared_from_this());
    if (!isStatusReachable(from) && isStatusReachable(to))
        center->post(VNKReachabilityManagerDidBecomeOnlineNotification, shared_from_this());
}

void VNKReachabilityManager::statusDidChange(int64_t status) {
    // The change heard is what is kept, not the source's status of now: the source moves on before
    // its handler runs, so a flip it has already made is heard next and, measured against the
    // status of now, would read as no change at all (online posted last while offline).
    int64_t previous = VNKNetworkReachabilityStatusUnknown;
    {
        std::lock_guard g(mutex_);
        previous = std::exchange(previousStatus_, status);
    }
    willChangeValueForKey("state");
    didChangeValueForKey("state");
    // The first evaluation after start is not a change the user made, so it posts nothing.
    if (previous != VNKNetworkReachabilityStatusUnknown) handleNetworkReachabilityChangeFromStatusToStatus(previous, status);
    std::lock_guard g(mutex_);
    initializationCondition_.notify_all();
}

void VNKReachabilityManager::waitForInitializationWithTimeout(double timeout) {
    // Without a source no evaluation ever comes: there is nothing to wait for.
    if (!source_) return;
    VNK_ASSERT(timeout >= 0, "timeout >= 0.");
    VNK_ASSERT(!platform::runtime::Runtime::isMainThread(), "This method should NOT be called on the main thread.");
    auto clock = Clock::shared();
    const auto deadline = clock->monotonic() + Clock::duration(timeout);
    // A manual clock's advance must end the wait as a real deadline would.
    uint64_t wake = Clock::addWakeHandler([this] {
        std::lock_guard g(mutex_);
        initializationCondition_.notify_all();
    });
    {
        std::unique_lock lk(mutex_);
        while (currentStatus() == VNKNetworkReachabilityStatusUnknown && clock->monotonic() < deadline) {
            if (auto real = clock->realDeadlineFor(deadline)) {
                initializationCondition_.wait_until(lk, *real);
            } else {
                initializationCondition_.wait(lk);
            }
        }
    }
    Clock::removeWakeHandler(wake);
}
