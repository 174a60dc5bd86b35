/*
 * Hands code under test real assistants through the provider hook, choosing the class by the
 * requested kind and building a new one for each request. The scoped struct installs such a
 * provider for its lifetime and exposes it, so a test can read the count or swap the scheduler
 * factory.
 */
#pragma once
// The features assembly's stand-in for kit tests: makes the notification-centre, scheduling and
// message-forwarding assistants (scheduling on the dispatch-queue scheduler factory) and counts
// what it was asked. Install it for a test with ScopedFeatureAssistantProvider.

#include "kit/Foundation/NSNotificationCenterAssistant.h"
#include "kit/Foundation/VNKGCDScheduler.h"
#include "kit/Foundation/VNKMessageForwardingAssistant.h"
#include "kit/Foundation/VNKSchedulingAssistant.h"

#include <atomic>
#include <memory>

class FakeFeatureAssistantProvider : public VNKFeatureAssistantProvider {
public:
    VNKFeatureAssistantPtr featureAssistantOfKindForParticipant(const VNKAssistantClass& kind,
                                                                const VNKParticipantPtr& participant) override {
        // Counted before the kind is looked at, so requests that end in null are included.
        ++requests;
        // Matches the exact type: a class derived from one of these three falls through to null.
        if (kind.type == typeid(NSNotificationCenterAssistant)) return std::make_shared<NSNotificationCenterAssistant>(participant);
        if (kind.type == typeid(VNKSchedulingAssistant)) return std::make_shared<VNKSchedulingAssistant>(participant, schedulerFactory);
        if (kind.type == typeid(VNKMessageForwardingAssistant)) return std::make_shared<VNKMessageForwardingAssistant>(participant);
        return nullptr;
    }

    // Read at each scheduling request, so a replacement affects only assistants made afterwards.
    std::shared_ptr<VNKSchedulerFactory> schedulerFactory = std::make_shared<VNKGCDSchedulerFactory>();
    std::atomic<int> requests{0};
};

struct ScopedFeatureAssistantProvider {
    std::shared_ptr<FakeFeatureAssistantProvider> provider = std::make_shared<FakeFeatureAssistantProvider>();
    ScopedFeatureAssistantProvider() {
        // Earlier providers are cleared before this one becomes the default. The destructor clears
        // again and does not put earlier ones back, so scopes must not be nested.
        VNKFeatureAssistant::resetProviders();
        VNKFeatureAssistant::setDefaultProvider(provider);
    }
    ~ScopedFeatureAssistantProvider() { VNKFeatureAssistant::resetProviders(); }
    ScopedFeatureAssistantProvider(const ScopedFeatureAssistantProvider&) = delete;
    ScopedFeatureAssistantProvider& operator=(const ScopedFeatureAssistantProvider&) = delete;
};
