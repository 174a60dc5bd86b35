#pragma once
// Settings for participants. A class takes part by deriving from VNKSettingsParticipant and
// declaring its "settings" property with exactly one settings protocol; a subclass's
// declaration replaces its superclass's. Its assistant, made on the first settings message,
// asks the provider for a settings controller of that protocol and answers every settings
// message with it, so each participant has a controller of its own whose observations last as
// long as the participant. Changes made through that controller to a key path with a metrics
// name are reported as "client:setting" events.

#include "kit/Foundation/VNKFeatureAssistant.h"
#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/Settings/VNKSettingComponentAssembly.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKSettingsAssistant;

// Where a participant's setting changes go as usage-metrics events.
class VNKSettingsMetricsEventProvider {
public:
    virtual ~VNKSettingsMetricsEventProvider() = default;
    virtual void submitMetricsEventWithNameInteractionProperties(const std::string& name, bool interaction,
                                                                 const std::shared_ptr<VNKSafeDictionary>& properties) = 0;
};

inline const std::string VNKSettingsMetricsEventName = "client:setting";

// The "settings" property of a participant typed with the protocol: read-only and dynamic.
platform::runtime::Property VNKSettingsPropertyWithProtocol(VNKProtocol protocol);

class VNKSettingsParticipant : public virtual VNKFeatureParticipant, public VNKSettingsObservation, public VNKSettingsKeyPaths {
public:
    // The class's declaration of "settings"; nothing when the class (and its bases) declare none.
    virtual std::optional<platform::runtime::Property> settingsPropertyDeclaration() const { return std::nullopt; }
    // Optional: nothing means the participant offers no event provider of its own.
    virtual std::optional<std::shared_ptr<VNKSettingsMetricsEventProvider>> metricsEventProvider() { return std::nullopt; }

    virtual std::shared_ptr<VNKSettingsController> settings();
    template <class View>
    View settingsAs() {
        auto controller = settings();
        return controller ? controller->settings<View>() : View();
    }

    void observeSettingWithKeyPath(const std::string& keyPath, VNKSettingsObservingOptions options,
                                   VNKSettingObservationBlock block) override;
    void observeSettingsWithKeyPaths(const std::vector<std::string>& keyPaths, VNKSettingsObservingOptions options,
                                     VNKSettingsObservationBlock block) override;
    platform::foundation::Value objectForSettingWithKeyPath(const std::string& keyPath) override;
    void setObjectForSettingWithKeyPath(const platform::foundation::Value& object, const std::string& keyPath) override;

private:
    std::shared_ptr<VNKSettingsAssistant> settingsAssistant();
};

class VNKSettingsAssistant : public VNKFeatureAssistant {
    VN_CLASS(VNKSettingsAssistant, VNKFeatureAssistant)

    static std::shared_ptr<VNKSettingsAssistant> initWithParticipant(const VNKParticipantPtr& participant,
                                                                     const std::shared_ptr<VNKSettingsControllerProvider>& provider);
    explicit VNKSettingsAssistant(const VNKParticipantPtr& participant) : VNKFeatureAssistant(participant) {}

    void configureSettingsControllerWithProvider(const std::shared_ptr<VNKSettingsControllerProvider>& provider);
    void configureSettingsMetrics();

    const std::shared_ptr<VNKSettingsController>& settings() const { return settingsController_; }
    const std::shared_ptr<VNKSettingsController>& settingsController() const { return settingsController_; }
    std::shared_ptr<VNKSettingsMetricsEventProvider> metricsEventProvider() const;

private:
    std::shared_ptr<VNKSettingsController> settingsController_;
};
