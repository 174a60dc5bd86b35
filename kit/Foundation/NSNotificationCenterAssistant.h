/*
 * Gives a class that inherits the participant a set of short methods for observing and posting,
 * all of which end in its assistant. The shorter forms fill in defaults, one name for a list, null
 * for any sender, the participant as the poster, and call the fullest form. That form fetches the
 * assistant and does nothing when there is none. Target-and-action observations are first wrapped
 * into a block that holds the target weakly.
 */
#pragma once
// Notifications for participants: observe with a block or a target and action, post with the
// participant as sender. Every observation belongs to the participant's assistant and so ends
// when the participant goes; nothing removes one earlier.

#include "kit/Foundation/VNKFeatureAssistant.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using VNKNotificationCenterBlock = std::function<void(const platform::foundation::Notification&)>;

// Its lifetime bounds the observations: they are registered with the assistant as owner, not with
// the participant or the target.
class NSNotificationCenterAssistant : public VNKFeatureAssistant {
    VN_CLASS(NSNotificationCenterAssistant, VNKFeatureAssistant)

    explicit NSNotificationCenterAssistant(const VNKParticipantPtr& participant);

    const std::shared_ptr<platform::foundation::NotificationCenter>& notificationCenter() const { return notificationCenter_; }

    // object null: any sender. One observation per name, each with its own copy of the block.
    void observeNotificationsObjectWithBlock(const std::vector<std::string>& names, const platform::runtime::Object* object,
                                             const VNKNotificationCenterBlock& block);
    // The action reaches the target while the target lives.
    void observeNotificationsObjectWithTargetAction(const std::vector<std::string>& names, const platform::runtime::Object* object,
                                                    std::weak_ptr<void> target, VNKNotificationCenterBlock action);
    void postNotificationWithNameObjectUserInfo(const std::string& name, std::shared_ptr<platform::runtime::Object> object,
                                                platform::foundation::Dictionary userInfo);

private:
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter_;
};

// The base is virtual so that a class joining several such participants has a single
// VNKFeatureParticipant, and with it one identity for its assistants.
class NSNotificationCenterParticipant : public virtual VNKFeatureParticipant {
public:
    virtual void observeNotificationWithBlock(const std::string& name, VNKNotificationCenterBlock block) {
        observeNotificationObjectWithBlock(name, nullptr, std::move(block));
    }
    virtual void observeNotificationObjectWithBlock(const std::string& name, const platform::runtime::Object* object,
                                                    VNKNotificationCenterBlock block) {
        observeNotificationsObjectWithBlock({name}, object, std::move(block));
    }
    // The block forms above all arrive here, so one override sees each of them. The
    // target-and-action forms go to the assistant directly and pass it by.
    virtual void observeNotificationsObjectWithBlock(const std::vector<std::string>& names, const platform::runtime::Object* object,
                                                     VNKNotificationCenterBlock block) {
        // Without an assistant the request is dropped and the caller is not told.
        if (auto a = notificationAssistant()) a->observeNotificationsObjectWithBlock(names, object, block);
    }

    template <class T>
    void observeNotificationWithTargetAction(const std::string& name, const std::shared_ptr<T>& target,
                                             void (T::*action)(const platform::foundation::Notification&)) {
        observeNotificationsObjectWithTargetAction<T>({name}, nullptr, target, action);
    }
    template <class T>
    void observeNotificationObjectWithTargetAction(const std::string& name, const platform::runtime::Object* object,
                                                   const std::shared_ptr<T>& target,
                                                   void (T::*action)(const platform::foundation::Notification&)) {
        observeNotificationsObjectWithTargetAction<T>({name}, object, target, action);
    }
    // A null target is accepted but observes nothing: the weak pointer made from it counts as
    // expired, and the assistant returns before registering.
    template <class T>
    void observeNotificationsObjectWithTargetAction(const std::vector<std::string>& names, const platform::runtime::Object* object,
                                                    const std::shared_ptr<T>& target,
                                                    void (T::*action)(const platform::foundation::Notification&)) {
        // A strong pointer in the block would keep the target alive for as long as the
        // participant's assistant holds the observation.
        std::weak_ptr<T> weak = target;
        auto call = [weak, action](const platform::foundation::Notification& n) {
            // The lock keeps the target alive until the action returns, even if its last other
            // owner lets go meanwhile. Once the target is gone the observation remains, but its
            // deliveries do nothing.
            if (auto strong = weak.lock()) ((*strong).*action)(n);
        };
        // The assistant gets the target as well, only to refuse one that is already gone.
        if (auto a = notificationAssistant()) a->observeNotificationsObjectWithTargetAction(names, object, target, std::move(call));
    }

    // The participant is the sender, so observers that filter on this object receive it.
    virtual void postNotificationWithName(const std::string& name) { postNotificationWithNameObjectUserInfo(name, participantPtr(), {}); }
    // Here the caller's object is the sender and the participant is not mentioned; observers
    // filtering on the participant will not match unless it is passed in.
    virtual void postNotificationWithNameObject(const std::string& name, std::shared_ptr<platform::runtime::Object> object) {
        postNotificationWithNameObjectUserInfo(name, std::move(object), {});
    }
    virtual void postNotificationWithNameUserInfo(const std::string& name, platform::foundation::Dictionary userInfo) {
        postNotificationWithNameObjectUserInfo(name, participantPtr(), std::move(userInfo));
    }
    // Every post of this class comes through here, so overriding this one method is enough to
    // intercept or record them.
    virtual void postNotificationWithNameObjectUserInfo(const std::string& name, std::shared_ptr<platform::runtime::Object> object,
                                                        platform::foundation::Dictionary userInfo) {
        if (auto a = notificationAssistant()) a->postNotificationWithNameObjectUserInfo(name, std::move(object), std::move(userInfo));
    }

private:
    // Asked for at each use instead of being kept in a field, so the participant holds no second
    // reference to it.
    std::shared_ptr<NSNotificationCenterAssistant> notificationAssistant() { return assistantOfKind<NSNotificationCenterAssistant>(); }
};
