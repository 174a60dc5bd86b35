#pragma once
// One named-notification observation as an object: it observes while configured with a block
// and stops when told to or destroyed, so an owner can keep it in a field and replace or drop it.

#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using VNKNotificationObserverBlock = std::function<void(const platform::foundation::Notification&)>;

class VNKNotificationObserver : public platform::runtime::Object {
    VN_CLASS(VNKNotificationObserver, Object)

    // Does not observe until configured. Observes the default centre.
    static std::shared_ptr<VNKNotificationObserver> initWithName(const std::string& name);
    explicit VNKNotificationObserver(std::string name);
    ~VNKNotificationObserver() override;

    const std::string& name() const { return name_; }
    VNKNotificationObserverBlock block() const;
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter() const;
    void setNotificationCenter(std::shared_ptr<platform::foundation::NotificationCenter> center);

    // Replaces any current observation: from now on each post of the name, from any sender,
    // calls the block on the posting thread.
    void configureWithBlock(VNKNotificationObserverBlock block);
    void stopObserving();
    bool isObserving() const;

private:
    void handleNotification(const platform::foundation::Notification& notification);

    const std::string name_;
    mutable std::mutex m_;
    VNKNotificationObserverBlock block_;
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter_;
    platform::foundation::NotificationToken token_;
};

class VNKNotificationObserverFactory : public platform::runtime::Object {
    VN_CLASS(VNKNotificationObserverFactory, Object)

    virtual std::shared_ptr<VNKNotificationObserver> observerForName(const std::string& name);
    virtual std::shared_ptr<VNKNotificationObserver> observerForNameBlock(const std::string& name, VNKNotificationObserverBlock block);
    virtual std::vector<std::shared_ptr<VNKNotificationObserver>> observersForNamesBlock(const std::vector<std::string>& names,
                                                                                         const VNKNotificationObserverBlock& block);
};
