#pragma once
// Schedulers for participants. A scheduling participant lists its scheduler properties (each a
// field of its own holding a serial or concurrent scheduler) and calls
// configureSchedulerProperties() from init(); its assistant fills every listed field with a new
// scheduler named "<Class>.<property> (<object name>)", so every queue carries a readable,
// unique label. The participant's fields own the schedulers.

#include "kit/Foundation/VNKFeatureAssistant.h"
#include "kit/Foundation/VNKScheduler.h"
#include "platform/runtime/Assert.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class VNKSchedulerProtocol { Serial, Concurrent };

struct VNKSchedulerProperty {
    std::string name;
    VNKSchedulerProtocol protocol;
    std::shared_ptr<VNKSerialScheduler>* serialField = nullptr;
    std::shared_ptr<VNKConcurrentScheduler>* concurrentField = nullptr;
};

// What a participant class declares: its own properties first, then its superclass's.
class VNKSchedulerPropertyList {
public:
    void serial(std::string name, std::shared_ptr<VNKSerialScheduler>& field) {
        properties_.push_back({std::move(name), VNKSchedulerProtocol::Serial, &field, nullptr});
    }
    void concurrent(std::string name, std::shared_ptr<VNKConcurrentScheduler>& field) {
        properties_.push_back({std::move(name), VNKSchedulerProtocol::Concurrent, nullptr, &field});
    }
    const std::vector<VNKSchedulerProperty>& properties() const { return properties_; }

private:
    std::vector<VNKSchedulerProperty> properties_;
};

class VNKSchedulingParticipant : public virtual VNKFeatureParticipant {
public:
    // The object name in scheduler names; the participant's address when not given.
    virtual std::optional<std::string> objectNameForSchedulers() const { return std::nullopt; }
    // A class lists its own scheduler properties, then calls its superclass's declaration.
    virtual void declareSchedulerProperties(VNKSchedulerPropertyList&) {}

    virtual void configureSchedulerProperties();
    virtual std::shared_ptr<VNKSerialScheduler> mainThreadScheduler();

protected:
    // The getter of a scheduler property: reports a read before configureSchedulerProperties().
    template <class S>
    std::shared_ptr<S> schedulerProperty(const std::shared_ptr<S>& field, const char* getterName) const {
        if (!field) reportUnconfiguredScheduler(getterName);
        return field;
    }

private:
    static void reportUnconfiguredScheduler(const char* getterName);
};

class VNKSchedulingAssistant : public VNKFeatureAssistant {
    VN_CLASS(VNKSchedulingAssistant, VNKFeatureAssistant)

    VNKSchedulingAssistant(const VNKParticipantPtr& participant, std::shared_ptr<VNKSchedulerFactory> factory);

    // Fills the participant's scheduler properties, once; later calls change nothing.
    void configureSchedulerProperties();
    std::shared_ptr<VNKSerialScheduler> mainThreadScheduler() const { return mainThreadScheduler_; }
    const std::shared_ptr<VNKSchedulerFactory>& factory() const { return factory_; }
    bool schedulersConfigured() const { return schedulersConfigured_.load(); }

    // A new scheduler of the protocol's kind from the factory.
    std::shared_ptr<VNKScheduler> schedulerForProtocolWithName(VNKSchedulerProtocol protocol, const std::string& name);
    static void eachSchedulerPropertyOfParticipant(VNKSchedulingParticipant& participant,
                                                   const std::function<void(const VNKSchedulerProperty&)>& block);

private:
    std::shared_ptr<VNKSchedulerFactory> factory_;
    std::shared_ptr<VNKSerialScheduler> mainThreadScheduler_;
    std::atomic<bool> schedulersConfigured_{false};
};
