#include "kit/Foundation/VNKMessageForwardingAssistant.h"

#include "platform/base/Object.h"

using platform::runtime::ClassRegistry;
using platform::runtime::Object;
using platform::runtime::ProtocolInfo;

void VNKMessageForwardingAssistant::forwardMessagesWithSelectorToObject(const std::string& selector, std::shared_ptr<Object> object) {
    std::lock_guard g(m_);
    if (!object) {
        selectorMap_.erase(selector);
        return;
    }
    selectorMap_[selector] = std::move(object);
}

void VNKMessageForwardingAssistant::forwardProtocol(const ProtocolInfo* protocol, const std::shared_ptr<Object>& object, int depth) {
    if (!protocol || depth > 64) return;
    for (auto& method : protocol->requiredInstanceMethods) forwardMessagesWithSelectorToObject(method.name, object);
    for (auto& method : protocol->optionalInstanceMethods) forwardMessagesWithSelectorToObject(method.name, object);
    for (auto& refined : protocol->refined) forwardProtocol(ClassRegistry::protocolNamed(refined), object, depth + 1);
}

void VNKMessageForwardingAssistant::forwardMessagesForProtocolToObject(const ProtocolInfo* protocol, std::shared_ptr<Object> object) {
    forwardProtocol(protocol, object, 0);
}

void VNKMessageForwardingAssistant::stopForwardingMessagesWithSelector(const std::string& selector) {
    std::lock_guard g(m_);
    selectorMap_.erase(selector);
}

void VNKMessageForwardingAssistant::stopForwardingMessagesForProtocol(const ProtocolInfo* protocol) {
    if (!protocol) return;
    for (auto& method : protocol->requiredInstanceMethods) stopForwardingMessagesWithSelector(method.name);
    for (auto& method : protocol->optionalInstanceMethods) stopForwardingMessagesWithSelector(method.name);
}

std::map<std::string, std::shared_ptr<Object>> VNKMessageForwardingAssistant::selectorMap() const {
    std::lock_guard g(m_);
    return selectorMap_;
}

std::shared_ptr<Object> VNKMessageForwardingAssistant::targetForSelector(const std::string& selector) const {
    std::lock_guard g(m_);
    auto it = selectorMap_.find(selector);
    return it == selectorMap_.end() ? nullptr : it->second;
}

bool VNKMessageForwardingParticipant::forwardingRespondsToSelector(const std::string& selector) {
    if (auto target = forwardingTargetForSelector(selector); target && platform::runtime::respondsToSelector(*target, selector))
        return true;
    auto* self = participantObject();
    return self && platform::runtime::respondsToSelector(*self, selector);
}

std::optional<platform::foundation::Value> VNKMessageForwardingParticipant::forwardingValueForKey(const std::string& key) {
    auto target = forwardingTargetForSelector(key);
    if (!target) return std::nullopt;
    return target->valueForKey(key);
}
