/*
 * Turns a list of names into one observation each, with the assistant itself as the owner that
 * holds them. Observing goes through the functions of ObjectObserving, which ask for the default
 * center themselves, while posting uses the center kept since construction.
 */
#include "kit/Foundation/NSNotificationCenterAssistant.h"

#include "kit/Foundation/ObjectObserving.h"

NSNotificationCenterAssistant::NSNotificationCenterAssistant(const VNKParticipantPtr& participant)
    : VNKFeatureAssistant(participant), notificationCenter_(platform::foundation::NotificationCenter::defaultCenter()) {}

void NSNotificationCenterAssistant::observeNotificationsObjectWithBlock(const std::vector<std::string>& names,
                                                                        const platform::runtime::Object* object,
                                                                        const VNKNotificationCenterBlock& block) {
    // An empty block is turned away here, since calling an empty std::function on delivery would
    // throw.
    if (!block) return;
    for (auto& name : names) vnk_observeNotificationObjectWithBlock(*this, name, object, block);
}

void NSNotificationCenterAssistant::observeNotificationsObjectWithTargetAction(const std::vector<std::string>& names,
                                                                               const platform::runtime::Object* object,
                                                                               std::weak_ptr<void> target,
                                                                               VNKNotificationCenterBlock action) {
    // The target is only tested, neither stored nor handed on. The action has to hold it weakly
    // and check it at each delivery, as the participant's template does.
    if (!action || target.expired()) return;
    for (auto& name : names) vnk_observeNotificationObjectWithBlock(*this, name, object, action);
}

void NSNotificationCenterAssistant::postNotificationWithNameObjectUserInfo(const std::string& name,
                                                                           std::shared_ptr<platform::runtime::Object> object,
                                                                           platform::foundation::Dictionary userInfo) {
    notificationCenter_->post(name, std::move(object), std::move(userInfo));
}
