#include "kit/assembly/VNKMetricsSettingsBridges.h"

#include "kit/Settings/VNKSettingsProtocols.h"

namespace {
const std::string kMetricsEnabledKeyPath = "metrics.enabled";
}

bool VNKMetricsEnabledSettingsBridge::enabled() const {
    return settings_ && settings_->objectForSettingWithKeyPath(kMetricsEnabledKeyPath).boolValue();
}

void VNKMetricsEnabledSettingsBridge::observeEnabled(std::function<void(bool)> block) {
    if (!settings_ || !block) return;
    // Every change counts, whichever controller made it: the engine must stop (and erase what it
    // holds) as soon as the user turns metrics off anywhere.
    settings_->observeSettingWithKeyPath(
        kMetricsEnabledKeyPath, VNKSettingsObservingOptionOwnChanges | VNKSettingsObservingOptionOtherChanges,
        [block](const platform::foundation::Value&, const platform::foundation::Value& now) { block(now.boolValue()); });
}

void VNKSettingsMetricsEventBridge::submitMetricsEventWithNameInteractionProperties(const std::string& name, bool interaction,
                                                                                    const std::shared_ptr<VNKSafeDictionary>& properties) {
    auto provider = provider_.lock();
    if (!provider) return;
    if (auto event = provider->metricsEventWithNameInteractionProperties(name, interaction, properties)) event->submit();
}
