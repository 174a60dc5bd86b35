#pragma once
// Message forwarding for participants: a participant answers chosen messages (or every message
// of a protocol and of the protocols it refines) from another object. The participant's class
// asks forwardingTargetForSelector() in the operations it hands on; key-value reads of a
// forwarded name reach the target too. Targets are held strongly until their entries go.

#include "kit/Foundation/VNKFeatureAssistant.h"
#include "platform/runtime/ClassRegistry.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VNKMessageForwardingAssistant : public VNKFeatureAssistant {
    VN_CLASS(VNKMessageForwardingAssistant, VNKFeatureAssistant)

    explicit VNKMessageForwardingAssistant(const VNKParticipantPtr& participant) : VNKFeatureAssistant(participant) {}

    // A null object stops forwarding the selector; a second target replaces the first.
    void forwardMessagesWithSelectorToObject(const std::string& selector, std::shared_ptr<platform::runtime::Object> object);
    // Every instance method of the protocol (required, then optional), then of each protocol it
    // refines, recursively.
    void forwardMessagesForProtocolToObject(const platform::runtime::ProtocolInfo* protocol,
                                            std::shared_ptr<platform::runtime::Object> object);
    void stopForwardingMessagesWithSelector(const std::string& selector);
    // Only the protocol's own methods: the refined protocols' entries stay.
    void stopForwardingMessagesForProtocol(const platform::runtime::ProtocolInfo* protocol);

    std::map<std::string, std::shared_ptr<platform::runtime::Object>> selectorMap() const;
    std::shared_ptr<platform::runtime::Object> targetForSelector(const std::string& selector) const;

private:
    void forwardProtocol(const platform::runtime::ProtocolInfo* protocol, const std::shared_ptr<platform::runtime::Object>& object,
                         int depth);

    mutable std::mutex m_;
    std::map<std::string, std::shared_ptr<platform::runtime::Object>> selectorMap_;
};

class VNKMessageForwardingParticipant : public virtual VNKFeatureParticipant {
public:
    virtual void forwardMessagesWithSelectorToObject(const std::string& selector, std::shared_ptr<platform::runtime::Object> object) {
        if (auto a = forwardingAssistant()) a->forwardMessagesWithSelectorToObject(selector, std::move(object));
    }
    virtual void forwardMessagesForProtocolToObject(const platform::runtime::ProtocolInfo* protocol,
                                                    std::shared_ptr<platform::runtime::Object> object) {
        if (auto a = forwardingAssistant()) a->forwardMessagesForProtocolToObject(protocol, std::move(object));
    }
    virtual void stopForwardingMessagesWithSelector(const std::string& selector) {
        if (auto a = forwardingAssistant()) a->stopForwardingMessagesWithSelector(selector);
    }
    virtual void stopForwardingMessagesForProtocol(const platform::runtime::ProtocolInfo* protocol) {
        if (auto a = forwardingAssistant()) a->stopForwardingMessagesForProtocol(protocol);
    }

    // The object the selector is forwarded to, or null.
    std::shared_ptr<platform::runtime::Object> forwardingTargetForSelector(const std::string& selector) {
        auto a = forwardingAssistant();
        return a ? a->targetForSelector(selector) : nullptr;
    }
    template <class T>
    std::shared_ptr<T> forwardingTargetForSelector(const std::string& selector) {
        return std::dynamic_pointer_cast<T>(forwardingTargetForSelector(selector));
    }
    // A mapped target that answers the selector, else the participant's own class.
    bool forwardingRespondsToSelector(const std::string& selector);
    // The target's value for a forwarded key; nothing when the key is not forwarded.
    std::optional<platform::foundation::Value> forwardingValueForKey(const std::string& key);

private:
    std::shared_ptr<VNKMessageForwardingAssistant> forwardingAssistant() { return assistantOfKind<VNKMessageForwardingAssistant>(); }
};
