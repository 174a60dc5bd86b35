#pragma once
// The usage events of the app's prompts: "client:view" when one is shown, "client:click" with the
// user's "action" when it is answered, each with the prompt's own properties (its "page" first).

#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/metrics/VNKMetricsEvent.h"

#include <initializer_list>
#include <string>
#include <utility>

inline void VNSubmitPromptMetricsEvent(VNKMetricsParticipant& participant, const std::string& name, bool interaction,
                                       std::initializer_list<std::pair<std::string, platform::foundation::Value>> properties) {
    auto dictionary = VNKMutableSafeDictionary::create();
    for (const auto& [key, value] : properties) dictionary->setObjectForKey(value, key);
    // No metrics engine (a participant nobody configured) makes no event.
    if (auto event = participant.metricsEventWithNameInteractionProperties(name, interaction, dictionary->copy())) event->submit();
}
