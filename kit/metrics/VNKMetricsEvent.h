#pragma once
// One usage-metrics event as callers build and submit it, the factory that adds default
// properties, and the submission the engine makes of it (the event plus what was true of the
// device at that moment).

#include "kit/Foundation/VNKSafeDictionary.h"
#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class VNKMetricsEvent;
class VNKMetricsEventFactory;

class VNKMetricsEventProvider {
public:
    virtual ~VNKMetricsEventProvider() = default;
    virtual std::shared_ptr<VNKMetricsEvent> metricsEventWithNameInteractionProperties(
        const std::string& name, bool interaction, const std::shared_ptr<VNKSafeDictionary>& properties) = 0;
};

// The receiving end of events; every provider chain ends at one.
class VNKMetricsEngine : public platform::runtime::Object, public VNKMetricsEventProvider {
    VN_CLASS(VNKMetricsEngine, Object)

    // Returns at once; the engine judges and sends the event on its own queue.
    virtual void submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) = 0;

    std::shared_ptr<VNKMetricsEvent> metricsEventWithNameInteractionProperties(
        const std::string& name, bool interaction, const std::shared_ptr<VNKSafeDictionary>& properties) override;
    std::shared_ptr<VNKMetricsEventFactory> metricsEventFactoryWithDefaultProperties(
        std::shared_ptr<VNKImmutableSafeDictionary> defaultProperties);
};

class VNKMetricsEvent : public platform::runtime::Object {
    VN_CLASS(VNKMetricsEvent, Object)

    // Properties must be immutable safe dictionaries (or nothing); anything else is logged as a
    // programming error and kept.
    static std::shared_ptr<VNKMetricsEvent> initWithMetricsEngineEventNameInteractionProperties(
        std::shared_ptr<VNKMetricsEngine> engine, std::string eventName, bool interaction, std::shared_ptr<VNKSafeDictionary> properties);

    const std::string& eventName() const { return eventName_; }
    const std::shared_ptr<VNKMetricsEngine>& metricsEngine() const { return metricsEngine_; }
    bool isInteraction() const { return interaction_; }
    const std::shared_ptr<VNKSafeDictionary>& properties() const { return properties_; }
    bool allowsMultipleSubmissions() const;
    void setAllowsMultipleSubmissions(bool allows);

    // Hands the event to its engine; a single-submission event goes at most once, also when
    // submit races on several threads.
    void submit();
    bool isSubmitted() const;

    std::string description() const override;

    VNKMetricsEvent(std::shared_ptr<VNKMetricsEngine> engine, std::string eventName, bool interaction,
                    std::shared_ptr<VNKSafeDictionary> properties)
        : eventName_(std::move(eventName)),
          metricsEngine_(std::move(engine)),
          interaction_(interaction),
          properties_(std::move(properties)) {}

private:
    const std::string eventName_;
    const std::shared_ptr<VNKMetricsEngine> metricsEngine_;
    const bool interaction_;
    const std::shared_ptr<VNKSafeDictionary> properties_;
    mutable std::mutex m_;
    bool allowsMultipleSubmissions_ = true;
    bool submitted_ = false;
};

class VNKMetricsEventFactory : public platform::runtime::Object, public VNKMetricsEventProvider {
    VN_CLASS(VNKMetricsEventFactory, Object)

    VNKMetricsEventFactory(std::shared_ptr<VNKMetricsEventProvider> provider, std::shared_ptr<VNKImmutableSafeDictionary> defaults)
        : defaultProperties_(std::move(defaults)), eventProvider_(std::move(provider)) {}

    // The given properties laid over the defaults.
    std::shared_ptr<VNKMetricsEvent> metricsEventWithNameInteractionProperties(
        const std::string& name, bool interaction, const std::shared_ptr<VNKSafeDictionary>& properties) override;

    const std::shared_ptr<VNKImmutableSafeDictionary>& defaultProperties() const { return defaultProperties_; }
    const std::shared_ptr<VNKMetricsEventProvider>& eventProvider() const { return eventProvider_; }

private:
    const std::shared_ptr<VNKImmutableSafeDictionary> defaultProperties_;
    const std::shared_ptr<VNKMetricsEventProvider> eventProvider_;
};

class VNKMetricsSubmission : public platform::runtime::Object {
    VN_CLASS(VNKMetricsSubmission, Object)

    // The timestamp is taken now, from the shared clock.
    VNKMetricsSubmission(std::string eventName, bool interaction, std::shared_ptr<VNKImmutableSafeDictionary> properties, int64_t userID,
                         std::shared_ptr<VNKImmutableSafeDictionary> deviceStatus, std::shared_ptr<VNKImmutableSafeDictionary> experiments);

    int64_t timestamp() const { return timestamp_; }
    const std::shared_ptr<VNKImmutableSafeDictionary>& deviceStatus() const { return deviceStatus_; }
    const std::shared_ptr<VNKImmutableSafeDictionary>& experiments() const { return experiments_; }
    const std::string& eventName() const { return eventName_; }
    const std::shared_ptr<VNKImmutableSafeDictionary>& properties() const { return properties_; }
    bool interaction() const { return interaction_; }
    int64_t userID() const { return userID_; }

private:
    const int64_t timestamp_;
    const std::shared_ptr<VNKImmutableSafeDictionary> deviceStatus_;
    const std::shared_ptr<VNKImmutableSafeDictionary> experiments_;
    const std::string eventName_;
    const std::shared_ptr<VNKImmutableSafeDictionary> properties_;
    const bool interaction_;
    const int64_t userID_;
};
