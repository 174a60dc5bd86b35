#pragma once
// Feature assistants: a class takes part in a feature (notifications, schedulers, message
// forwarding, settings, metrics, remote features) by deriving from the feature's participant
// mixin. The mixin's operations are virtual; their default bodies hand the call to the
// participant's assistant of that feature, made on first use, owned by the participant and
// holding it weakly. A class that overrides an operation answers it itself and never makes the
// assistant.
//
// Assistants come, in this order, from the providers recorded for participants of a kind
// (a participant class and its subclasses), from the general provider of the assistant class,
// and from the default provider (the dependency container).

#include "platform/base/Object.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

class VNKFeatureAssistant;
using VNKFeatureAssistantPtr = std::shared_ptr<VNKFeatureAssistant>;
using VNKParticipantPtr = std::shared_ptr<platform::runtime::Object>;
using VNKFeatureAssistantProviderBlock = std::function<VNKFeatureAssistantPtr(const VNKParticipantPtr&)>;

// A participant class as the configuration hook sees it.
struct VNKParticipantClass {
    std::type_index type;
    std::string name;
};

// An assistant class: its identity, name and class-level configuration hook.
struct VNKAssistantClass {
    std::type_index type;
    std::string name;
    std::function<void(const VNKParticipantClass&)> configureParticipantClass;
};

class VNKFeatureAssistantProvider {
public:
    virtual ~VNKFeatureAssistantProvider() = default;
    virtual VNKFeatureAssistantPtr featureAssistantOfKindForParticipant(const VNKAssistantClass& kind,
                                                                        const VNKParticipantPtr& participant) = 0;
};

class VNKFeatureAssistant : public platform::runtime::Object {
    VN_CLASS(VNKFeatureAssistant, Object)

    // initWithParticipant:
    explicit VNKFeatureAssistant(const VNKParticipantPtr& participant) : participant_(participant) {}
    // Null once the participant is gone.
    VNKParticipantPtr participant() const { return participant_.lock(); }

    // The class-level hook, run once per participant class before its first assistant of this
    // kind. Assistant classes that need it declare their own static of this name.
    static void configureParticipantClass(const VNKParticipantClass&) {}

    // The descriptor of assistant class A, registered on first use.
    template <class A>
    static const VNKAssistantClass& assistantClass() {
        static const VNKAssistantClass& registered =
            registerAssistantClass(VNKAssistantClass{typeid(A), A::staticClassName(), &A::configureParticipantClass});
        return registered;
    }

    static void setDefaultProvider(std::shared_ptr<VNKFeatureAssistantProvider> provider);
    static std::shared_ptr<VNKFeatureAssistantProvider> defaultProvider();
    static void provideAssistantsToParticipantsUsingBlock(const VNKAssistantClass& kind, VNKFeatureAssistantProviderBlock block);
    template <class Participant>
    static void provideAssistantsToParticipantsOfKindUsingBlock(const VNKAssistantClass& kind, VNKFeatureAssistantProviderBlock block) {
        provideAssistantsToParticipantsOfKind(
            typeid(Participant), [](const platform::runtime::Object& p) { return dynamic_cast<const Participant*>(&p) != nullptr; }, kind,
            std::move(block));
    }
    // A new assistant of the kind for the participant; null (with an assertion) when no provider makes one.
    static VNKFeatureAssistantPtr assistantForParticipant(const VNKAssistantClass& kind, const VNKParticipantPtr& participant);
    // The assistant class (by name) whose feature declares the operation, if any.
    static std::optional<std::string> assistantClassForSelector(const std::string& selector);
    // Forgets every provider (tests).
    static void resetProviders();

    // Runs the kind's configuration hook for the participant's class unless it ran already.
    static void configureParticipantClassOnce(const VNKAssistantClass& kind, const platform::runtime::Object& participant);

private:
    static const VNKAssistantClass& registerAssistantClass(VNKAssistantClass kind);
    static void provideAssistantsToParticipantsOfKind(std::type_index participantType,
                                                      std::function<bool(const platform::runtime::Object&)> isKind,
                                                      const VNKAssistantClass& kind, VNKFeatureAssistantProviderBlock block);

    std::weak_ptr<platform::runtime::Object> participant_;
};

// The side every participant mixin shares: the participant's table of assistants. A participant
// must be owned by a shared_ptr before its first feature operation (send them from init()).
class VNKFeatureParticipant {
public:
    virtual ~VNKFeatureParticipant() = default;

    // The participant's assistant of the kind, made on first request; null when none can be made
    // (the next request tries again).
    VNKFeatureAssistantPtr assistantOfKind(const VNKAssistantClass& kind);
    template <class A>
    std::shared_ptr<A> assistantOfKind() {
        return std::dynamic_pointer_cast<A>(assistantOfKind(VNKFeatureAssistant::assistantClass<A>()));
    }
    // The assistants made so far.
    std::vector<VNKFeatureAssistantPtr> assistants() const;
    bool hasAssistantOfKind(const VNKAssistantClass& kind) const;

protected:
    VNKFeatureParticipant() = default;
    VNKFeatureParticipant(const VNKFeatureParticipant&) = delete;
    VNKFeatureParticipant& operator=(const VNKFeatureParticipant&) = delete;

    // The participant as the root object (null when the class does not derive from it).
    platform::runtime::Object* participantObject() const {
        return dynamic_cast<platform::runtime::Object*>(const_cast<VNKFeatureParticipant*>(this));
    }
    VNKParticipantPtr participantPtr() const;

private:
    mutable std::mutex assistantsMutex_;
    std::map<std::type_index, VNKFeatureAssistantPtr> assistants_;
};
