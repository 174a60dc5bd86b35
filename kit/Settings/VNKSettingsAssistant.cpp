/*
 * Gives participants access to their settings and reports setting changes as metrics events. A
 * participant's calls go to its assistant and on to the settings controller the assistant holds.
 * That controller is made for the protocol named in the participant's settings property
 * declaration, and the assistant then observes it to submit events.
 */
#include "kit/Settings/VNKSettingsAssistant.h"

#include "platform/runtime/Idioms.h"

using platform::foundation::Value;

// Builds a property attribute string in the Objective-C runtime's form. A protocol named
// VNKSettings gives T@"<VNKSettings>",R,D,N: an object of that protocol, read-only, dynamic and
// nonatomic. The D is what the isDynamic() check during assistant setup looks for.
platform::runtime::Property VNKSettingsPropertyWithProtocol(VNKProtocol protocol) {
    return platform::runtime::Property{"settings", "T@\"<" + (protocol ? protocol->name : std::string()) + ">\",R,D,N"};
}

// ---- participant

std::shared_ptr<VNKSettingsAssistant> VNKSettingsParticipant::settingsAssistant() { return assistantOfKind<VNKSettingsAssistant>(); }

std::shared_ptr<VNKSettingsController> VNKSettingsParticipant::settings() {
    auto assistant = settingsAssistant();
    return assistant ? assistant->settings() : nullptr;
}

// Without a controller the block is dropped and is never called.
void VNKSettingsParticipant::observeSettingWithKeyPath(const std::string& keyPath, VNKSettingsObservingOptions options,
                                                       VNKSettingObservationBlock block) {
    if (auto controller = settings()) controller->observeSettingWithKeyPath(keyPath, options, std::move(block));
}

void VNKSettingsParticipant::observeSettingsWithKeyPaths(const std::vector<std::string>& keyPaths, VNKSettingsObservingOptions options,
                                                         VNKSettingsObservationBlock block) {
    if (auto controller = settings()) controller->observeSettingsWithKeyPaths(keyPaths, options, std::move(block));
}

// An empty Value also stands for a missing controller, so the result alone does not tell the two
// cases apart.
Value VNKSettingsParticipant::objectForSettingWithKeyPath(const std::string& keyPath) {
    auto controller = settings();
    return controller ? controller->objectForSettingWithKeyPath(keyPath) : Value();
}

void VNKSettingsParticipant::setObjectForSettingWithKeyPath(const Value& object, const std::string& keyPath) {
    if (auto controller = settings()) controller->setObjectForSettingWithKeyPath(object, keyPath);
}

// ---- assistant

std::shared_ptr<VNKSettingsAssistant> VNKSettingsAssistant::initWithParticipant(
    const VNKParticipantPtr& participant, const std::shared_ptr<VNKSettingsControllerProvider>& provider) {
    // The assistant must already be owned by a shared_ptr when metrics are configured, since that
    // step calls shared_from_this(); this is why setup is not done in a constructor. The
    // controller comes first because metrics observe it.
    auto assistant = std::make_shared<VNKSettingsAssistant>(participant);
    assistant->configureSettingsControllerWithProvider(provider);
    assistant->configureSettingsMetrics();
    return assistant;
}

void VNKSettingsAssistant::configureSettingsControllerWithProvider(const std::shared_ptr<VNKSettingsControllerProvider>& provider) {
    auto participant = std::dynamic_pointer_cast<VNKSettingsParticipant>(this->participant());
    auto declaration = participant ? participant->settingsPropertyDeclaration() : std::nullopt;
    if (declaration) {
        VNKRuntimeProperty property(&*declaration);
        std::string className = this->participant()->className();
        const auto& protocols = property.objectProtocols();
        bool single = protocols && protocols->size() == 1;
        // The count is tested first, so front() is not reached on a missing or empty list.
        if (!single || !platform::runtime::ClassRegistry::protocolConformsToProtocol(protocols->front(), VNKSettingsProtocol())) {
            VNK_ASSERT(false, "Settings property in " + className + " must conform to a single settings protocol.");
        }
        if (!property.isDynamic()) VNK_ASSERT(false, "Settings property in " + className + " is not dynamic.");
        VNKProtocol protocol = protocols && !protocols->empty() ? protocols->front() : nullptr;
        if (provider && protocol) settingsController_ = provider->settingsControllerWithProtocol(protocol);
    }
    // Also reached when the participant declares no settings property or the provider is null, as
    // no controller is requested then.
    if (!settingsController_) VNK_ASSERT(false, "Unable to create settings controller");
}

void VNKSettingsAssistant::configureSettingsMetrics() {
    if (!settingsController_) return;
    // The assistant owns the controller, and the controller is handed this block. Weak pointers
    // keep the block from holding either of them alive in a cycle.
    std::weak_ptr<VNKSettingsAssistant> weak = std::static_pointer_cast<VNKSettingsAssistant>(shared_from_this());
    std::weak_ptr<VNKSettingsController> weakController = settingsController_;
    settingsController_->observeAllSettingsWithOptions(
        VNKSettingsObservingOptionOwnChanges, [weak, weakController](const std::string& keyPath, const Value&, const Value& now) {
            auto self = weak.lock();
            auto controller = weakController.lock();
            auto provider = self ? self->metricsEventProvider() : nullptr;
            // Covers an assistant that has gone away too, because its provider is then null.
            if (!provider || !controller) return;
            auto name = controller->metricsSettingNameForAbsoluteKeyPath(keyPath);
            // Only settings with a metrics name are reported; a change to any other is ignored.
            if (!name) return;
            auto properties = VNKMutableSafeDictionary::create();
            properties->setObjectForKey(Value(*name), "setting");
            // An empty new value is sent as an explicit null.
            properties->setObjectForKey(now ? now : Value::null(), "value");
            provider->submitMetricsEventWithNameInteractionProperties(VNKSettingsMetricsEventName, true, properties->copy());
        });
}

std::shared_ptr<VNKSettingsMetricsEventProvider> VNKSettingsAssistant::metricsEventProvider() const {
    auto participant = std::dynamic_pointer_cast<VNKSettingsParticipant>(this->participant());
    if (!participant) return nullptr;
    // An optional that holds a null provider still counts as an answer: null is returned and no
    // events are submitted. Only an absent optional leads to the fallback below.
    if (auto offered = participant->metricsEventProvider()) return *offered;
    // A participant that is itself a provider reports through itself.
    return std::dynamic_pointer_cast<VNKSettingsMetricsEventProvider>(this->participant());
}
