#include "kit/Foundation/VNKNotificationObserver.h"

#include "platform/runtime/Assert.h"

using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::foundation::NotificationToken;

VNKNotificationObserver::VNKNotificationObserver(std::string name)
    : name_(std::move(name)), notificationCenter_(NotificationCenter::defaultCenter()) {}

VNKNotificationObserver::~VNKNotificationObserver() { stopObserving(); }

std::shared_ptr<VNKNotificationObserver> VNKNotificationObserver::initWithName(const std::string& name) {
    return std::make_shared<VNKNotificationObserver>(name);
}

VNKNotificationObserverBlock VNKNotificationObserver::block() const {
    std::lock_guard g(m_);
    return block_;
}

std::shared_ptr<NotificationCenter> VNKNotificationObserver::notificationCenter() const {
    std::lock_guard g(m_);
    return notificationCenter_;
}

void VNKNotificationObserver::setNotificationCenter(std::shared_ptr<NotificationCenter> center) {
    std::lock_guard g(m_);
    notificationCenter_ = std::move(center);
}

void VNKNotificationObserver::configureWithBlock(VNKNotificationObserverBlock block) {
    VNK_PARAMETER_ASSERT(block);
    stopObserving();
    std::weak_ptr<VNKNotificationObserver> weak = std::static_pointer_cast<VNKNotificationObserver>(weak_from_this().lock());
    VNKNotificationObserver* raw = this;
    bool shared = !weak.expired();
    std::shared_ptr<NotificationCenter> center;
    {
        std::lock_guard g(m_);
        block_ = std::move(block);
        center = notificationCenter_;
    }
    if (!center) return;
    // Weakly held: a post racing with the observer's destruction must not reach a dead object.
    auto token = center->addObserver(name_, nullptr, [weak, raw, shared](const Notification& notification) {
        if (!shared) return raw->handleNotification(notification);
        if (auto self = weak.lock()) self->handleNotification(notification);
    });
    std::lock_guard g(m_);
    token_ = std::move(token);
}

void VNKNotificationObserver::stopObserving() {
    NotificationToken token;
    VNKNotificationObserverBlock block;  // released outside the lock
    {
        std::lock_guard g(m_);
        token = std::move(token_);
        block = std::move(block_);
        block_ = nullptr;
    }
    token.invalidate();
}

bool VNKNotificationObserver::isObserving() const {
    std::lock_guard g(m_);
    return token_.isValid();
}

void VNKNotificationObserver::handleNotification(const Notification& notification) {
    auto block = this->block();
    // Configured without a block: the post is ignored.
    if (block) block(notification);
}

std::shared_ptr<VNKNotificationObserver> VNKNotificationObserverFactory::observerForName(const std::string& name) {
    return VNKNotificationObserver::initWithName(name);
}

std::shared_ptr<VNKNotificationObserver> VNKNotificationObserverFactory::observerForNameBlock(const std::string& name,
                                                                                              VNKNotificationObserverBlock block) {
    auto observer = observerForName(name);
    observer->configureWithBlock(std::move(block));
    return observer;
}

std::vector<std::shared_ptr<VNKNotificationObserver>> VNKNotificationObserverFactory::observersForNamesBlock(
    const std::vector<std::string>& names, const VNKNotificationObserverBlock& block) {
    std::vector<std::shared_ptr<VNKNotificationObserver>> observers;
    observers.reserve(names.size());
    for (auto& name : names) observers.push_back(observerForNameBlock(name, block));
    return observers;
}
