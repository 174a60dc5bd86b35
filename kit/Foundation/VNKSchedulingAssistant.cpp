#include "kit/Foundation/VNKSchedulingAssistant.h"

#include <cstdio>

void VNKSchedulingParticipant::configureSchedulerProperties() {
    if (auto a = assistantOfKind<VNKSchedulingAssistant>()) a->configureSchedulerProperties();
}

std::shared_ptr<VNKSerialScheduler> VNKSchedulingParticipant::mainThreadScheduler() {
    auto a = assistantOfKind<VNKSchedulingAssistant>();
    return a ? a->mainThreadScheduler() : nullptr;
}

void VNKSchedulingParticipant::reportUnconfiguredScheduler(const char* getterName) {
    VNK_ASSERT(false,
               std::string(getterName) + " is unavailable. You must invoke [self configureSchedulerProperties] during initialization.");
}

VNKSchedulingAssistant::VNKSchedulingAssistant(const VNKParticipantPtr& participant, std::shared_ptr<VNKSchedulerFactory> factory)
    : VNKFeatureAssistant(participant), factory_(std::move(factory)) {
    if (factory_) mainThreadScheduler_ = factory_->mainThreadScheduler();
}

std::shared_ptr<VNKScheduler> VNKSchedulingAssistant::schedulerForProtocolWithName(VNKSchedulerProtocol protocol, const std::string& name) {
    if (!factory_) return nullptr;
    if (protocol == VNKSchedulerProtocol::Serial) return factory_->serialSchedulerWithName(name);
    return factory_->concurrentSchedulerWithName(name);
}

void VNKSchedulingAssistant::eachSchedulerPropertyOfParticipant(VNKSchedulingParticipant& participant,
                                                                const std::function<void(const VNKSchedulerProperty&)>& block) {
    VNKSchedulerPropertyList list;
    participant.declareSchedulerProperties(list);
    for (auto& property : list.properties()) block(property);
}

void VNKSchedulingAssistant::configureSchedulerProperties() {
    if (schedulersConfigured_.exchange(true)) return;
    auto object = participant();
    auto scheduling = std::dynamic_pointer_cast<VNKSchedulingParticipant>(object);
    if (!scheduling) return;
    std::string objectName;
    if (auto given = scheduling->objectNameForSchedulers()) {
        objectName = *given;
    } else {
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(object.get()));
        objectName = address;
    }
    eachSchedulerPropertyOfParticipant(*scheduling, [&](const VNKSchedulerProperty& property) {
        std::string name = std::string(object->className()) + "." + property.name + " (" + objectName + ")";
        auto scheduler = schedulerForProtocolWithName(property.protocol, name);
        VNK_PARAMETER_ASSERT(scheduler);
        if (property.serialField) *property.serialField = std::dynamic_pointer_cast<VNKSerialScheduler>(scheduler);
        if (property.concurrentField) *property.concurrentField = std::dynamic_pointer_cast<VNKConcurrentScheduler>(scheduler);
    });
}
