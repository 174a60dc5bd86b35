/*
 * Builds events, submits them, and records what was true at submission in a separate object. A
 * factory merges its defaults into the properties and passes the request up the provider chain
 * until an engine creates the event, so the finished event points straight at the engine and
 * submit() bypasses the chain. Name, interaction flag and properties are const; the submitted
 * state and the multiple-submission setting share one mutex per event.
 */
#include "kit/metrics/VNKMetricsEvent.h"

#include "platform/runtime/Assert.h"

#include <cmath>
#include <cstdio>

// The engine must already be owned by a shared_ptr, since shared_from_this() needs an existing
// owner. The event keeps that pointer, so a held event keeps its engine alive.
std::shared_ptr<VNKMetricsEvent> VNKMetricsEngine::metricsEventWithNameInteractionProperties(
    const std::string& name, bool interaction, const std::shared_ptr<VNKSafeDictionary>& properties) {
    return VNKMetricsEvent::initWithMetricsEngineEventNameInteractionProperties(
        std::static_pointer_cast<VNKMetricsEngine>(shared_from_this()), name, interaction, properties);
}

std::shared_ptr<VNKMetricsEventFactory> VNKMetricsEngine::metricsEventFactoryWithDefaultProperties(
    std::shared_ptr<VNKImmutableSafeDictionary> defaultProperties) {
    return std::make_shared<VNKMetricsEventFactory>(std::static_pointer_cast<VNKMetricsEngine>(shared_from_this()),
                                                    std::move(defaultProperties));
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsEvent::initWithMetricsEngineEventNameInteractionProperties(
    std::shared_ptr<VNKMetricsEngine> engine, std::string eventName, bool interaction, std::shared_ptr<VNKSafeDictionary> properties) {
    VNK_PARAMETER_ASSERT_TEXT(!properties || properties->isKindOfClassNamed("VNKImmutableSafeDictionary"),
                              "!properties || [properties isKindOfClass:[VNKImmutableSafeDictionary class]]");
    return std::make_shared<VNKMetricsEvent>(std::move(engine), std::move(eventName), interaction, std::move(properties));
}

bool VNKMetricsEvent::allowsMultipleSubmissions() const {
    std::lock_guard g(m_);
    return allowsMultipleSubmissions_;
}

void VNKMetricsEvent::setAllowsMultipleSubmissions(bool allows) {
    std::lock_guard g(m_);
    allowsMultipleSubmissions_ = allows;
}

void VNKMetricsEvent::submit() {
    // Held across submitEvent() so that a second thread waits and then sees submitted_ as true.
    // The mutex is not recursive: during submitEvent() an engine must not call submit(),
    // isSubmitted(), description() or the multiple-submission accessors of this event on the same
    // thread.
    std::lock_guard g(m_);
    if (submitted_ && !allowsMultipleSubmissions_) return;
    if (metricsEngine_) metricsEngine_->submitEvent(std::static_pointer_cast<VNKMetricsEvent>(shared_from_this()));
    // Set without an engine too, so the flag tells that submit() ran, not that anything received
    // the event.
    submitted_ = true;
}

bool VNKMetricsEvent::isSubmitted() const {
    std::lock_guard g(m_);
    return submitted_;
}

std::string VNKMetricsEvent::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<") + className() + ":" + address + " eventName=" + eventName_ + " interaction=" + (interaction_ ? "1" : "0") +
           " allowsMultipleSubmissions=" + (allowsMultipleSubmissions() ? "1" : "0") +
           " properties=" + (properties_ ? properties_->description() : "(null)") + ">";
}

std::shared_ptr<VNKMetricsEvent> VNKMetricsEventFactory::metricsEventWithNameInteractionProperties(
    const std::string& name, bool interaction, const std::shared_ptr<VNKSafeDictionary>& properties) {
    // Defaults {page: home, pane: left} with given {page: search} yield {page: search, pane:
    // left}. The result becomes the given properties of the next provider, so in a chain the
    // factory nearest the caller wins.
    std::shared_ptr<VNKSafeDictionary> merged = defaultProperties_;
    // copy() yields the immutable kind that event creation checks for.
    if (!merged) merged = VNKMutableSafeDictionary::create()->copy();
    if (properties) merged = merged->copyWithMutation([&](VNKMutableSafeDictionary& m) { m.addEntriesFromDictionary(*properties); });
    return eventProvider_ ? eventProvider_->metricsEventWithNameInteractionProperties(name, interaction, merged) : nullptr;
}

// The fraction of a second is dropped: 1700000000.9 is stored as 1700000000, so two submissions
// within one second can share a timestamp.
VNKMetricsSubmission::VNKMetricsSubmission(std::string eventName, bool interaction, std::shared_ptr<VNKImmutableSafeDictionary> properties,
                                           int64_t userID, std::shared_ptr<VNKImmutableSafeDictionary> deviceStatus,
                                           std::shared_ptr<VNKImmutableSafeDictionary> experiments)
    : timestamp_(int64_t(std::trunc(platform::foundation::Date::now().timeIntervalSince1970()))),
      deviceStatus_(std::move(deviceStatus)),
      experiments_(std::move(experiments)),
      eventName_(std::move(eventName)),
      properties_(std::move(properties)),
      interaction_(interaction),
      userID_(userID) {}
