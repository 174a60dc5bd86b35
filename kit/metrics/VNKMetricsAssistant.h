#pragma once
// Metrics for participants. A class that derives from VNKMetricsParticipant builds its events
// through its own metrics assistant, which lays the participant's standing properties under
// each event, hands it to the right provider (the participant's own, its nearest participant
// view-controller ancestor's assistant, or the engine) and checks the required properties of
// the four standard kinds. Nothing here submits: callers submit the event they get.
//
// View controllers that derive from VNKViewControllerMetricsParticipant report "client:view"
// each time they appear (not when they come back because a screen above them is dismissed),
// and controls report their click action on every tap (VNKMetricsUIAdditions.h).

#include "kit/Foundation/VNKFeatureAssistant.h"
#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/model/VNKValueTransformers.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::ui {
class ViewController;
}

class VNKMetricsAssistant;

// Posted on the default centre, object nil, user info { "page": page } whenever a view event
// with a page is built.
inline const std::string VNKMetricsAssistantViewedPageNotification = "VNKMetricsAssistantViewedPageNotification";
// Posted by screens just before they start a playback of their own accord (not on a tap).
inline const std::string VNKMetricsAssistantStartingAnAutomaticPlaybackNotification =
    "VNKMetricsAssistantStartingAnAutomaticPlaybackNotification";

class VNKMetricsParticipant : public virtual VNKFeatureParticipant, public VNKMetricsEventProvider {
public:
    // The first participant installs the view-controller and control hooks, so screens report
    // from their first appearance on.
    VNKMetricsParticipant();

    // Optional: nothing means not implemented (an implemented method may still answer null).
    virtual std::optional<std::shared_ptr<VNKImmutableSafeDictionary>> metricsEventProperties() { return std::nullopt; }
    virtual std::optional<std::shared_ptr<VNKMetricsEventProvider>> metricsEventProvider() { return std::nullopt; }

    // The additions, answered by the participant's assistant (null when none can be made).
    std::shared_ptr<VNKMetricsEvent> metricsEventWithNameInteractionProperties(
        const std::string& name, bool interaction, const std::shared_ptr<VNKSafeDictionary>& properties) override;
    std::shared_ptr<VNKMetricsEvent> metricsClickEventWithAction(const platform::foundation::Value& action);
    std::shared_ptr<VNKMetricsEvent> metricsClickEventWithActionForMetadataType(const platform::foundation::Value& action,
                                                                                VNKMetadataType type);
    std::shared_ptr<VNKMetricsEvent> metricsClickEventWithActionForMetadataTypeString(const platform::foundation::Value& action,
                                                                                      const platform::foundation::Value& type);
    std::shared_ptr<VNKMetricsEvent> metricsClickEventWithProperties(const std::shared_ptr<VNKSafeDictionary>& properties);
    std::shared_ptr<VNKMetricsEvent> metricsSearchEventWithProperties(const std::shared_ptr<VNKSafeDictionary>& properties);
    std::shared_ptr<VNKMetricsEvent> metricsSettingEventWithProperties(const std::shared_ptr<VNKSafeDictionary>& properties);
    std::shared_ptr<VNKMetricsEvent> metricsViewEventWithProperties(const std::shared_ptr<VNKSafeDictionary>& properties);

    std::shared_ptr<VNKMetricsAssistant> metricsAssistant();
};

class VNKViewControllerMetricsParticipant : public VNKMetricsParticipant {
public:
    // Optional: not implemented counts as false.
    virtual std::optional<bool> shouldSubmitMetricsEventForViewDidAppear() { return std::nullopt; }
};

class VNKMetricsAssistant : public VNKFeatureAssistant, public VNKMetricsEventProvider {
    VN_CLASS(VNKMetricsAssistant, VNKFeatureAssistant)

    // initWithParticipant:metricsEngine:
    VNKMetricsAssistant(const VNKParticipantPtr& participant, std::shared_ptr<VNKMetricsEngine> metricsEngine);

    const std::shared_ptr<VNKMetricsEngine>& metricsEngine() const { return metricsEngine_; }
    std::shared_ptr<VNKMetricsEventProvider> metricsEventProvider() const;
    std::shared_ptr<VNKImmutableSafeDictionary> metricsEventProperties() const;

    std::shared_ptr<VNKMetricsEvent> metricsEventWithNameInteractionProperties(
        const std::string& name, bool interaction, const std::shared_ptr<VNKSafeDictionary>& properties) override;
    std::shared_ptr<VNKMetricsEvent> metricsClickEventWithAction(const platform::foundation::Value& action);
    std::shared_ptr<VNKMetricsEvent> metricsClickEventWithActionForMetadataType(const platform::foundation::Value& action,
                                                                                VNKMetadataType type);
    std::shared_ptr<VNKMetricsEvent> metricsClickEventWithActionForMetadataTypeString(const platform::foundation::Value& action,
                                                                                      const platform::foundation::Value& type);
    std::shared_ptr<VNKMetricsEvent> metricsClickEventWithProperties(const std::shared_ptr<VNKSafeDictionary>& properties);
    std::shared_ptr<VNKMetricsEvent> metricsSearchEventWithProperties(const std::shared_ptr<VNKSafeDictionary>& properties);
    std::shared_ptr<VNKMetricsEvent> metricsSettingEventWithProperties(const std::shared_ptr<VNKSafeDictionary>& properties);
    std::shared_ptr<VNKMetricsEvent> metricsViewEventWithProperties(const std::shared_ptr<VNKSafeDictionary>& properties);

    // Once per participant view-controller class: a class that takes part in metrics must say
    // whether it reports its appearance (logged otherwise). The appearance and view-load hooks
    // are installed for the process on first use.
    static void configureParticipantViewControllerClass(const platform::ui::ViewController& controller);

private:
    const std::shared_ptr<VNKMetricsEngine> metricsEngine_;
};

// Installs, once for the process, the view-controller hooks: a loaded controller's view gets
// the controller's event provider, and a participant that asks for it reports its appearance.
void VNKInstallMetricsViewControllerHooks();
