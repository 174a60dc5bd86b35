#pragma once
// Where the settings and the metrics meet: the engine follows the global "metrics.enabled"
// setting through a settings controller, and a settings participant's setting changes leave as
// metrics events through a metrics event provider (normally the participant's own metrics
// assistant). The composition root makes both.

#include "kit/Settings/VNKSettingsAssistant.h"
#include "kit/Settings/VNKSettingsController.h"
#include "kit/metrics/VNKMetricsEngineCore.h"

#include <functional>
#include <memory>

class VNKMetricsEnabledSettingsBridge : public VNKMetricsEnabledSetting {
public:
    // A controller of the kit's root settings protocol.
    explicit VNKMetricsEnabledSettingsBridge(std::shared_ptr<VNKSettingsController> settings) : settings_(std::move(settings)) {}

    bool enabled() const override;
    void observeEnabled(std::function<void(bool)> block) override;

private:
    const std::shared_ptr<VNKSettingsController> settings_;
};

class VNKSettingsMetricsEventBridge : public VNKSettingsMetricsEventProvider {
public:
    explicit VNKSettingsMetricsEventBridge(std::weak_ptr<VNKMetricsEventProvider> provider) : provider_(std::move(provider)) {}

    void submitMetricsEventWithNameInteractionProperties(const std::string& name, bool interaction,
                                                         const std::shared_ptr<VNKSafeDictionary>& properties) override;

private:
    // Weak: the provider is usually the participant's assistant, which the participant owns.
    const std::weak_ptr<VNKMetricsEventProvider> provider_;
};
