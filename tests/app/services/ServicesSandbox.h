#pragma once
// A sandbox for the services' stored state: a temporary Application Support folder with its own
// storage factory, fake accounts to sign in and out, the app settings over it and a manual clock.

#include "kit/Foundation/DataAdditions.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/storage/provider/VNKStorageFactory.h"
#include "platform/base/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeAccountManager.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/kitfakes/StorageSandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The usage events the services submit, each as "name [interaction] key=value ..." in key order.
class CollectingMetricsEngine : public VNKMetricsEngine {
public:
    void submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) override {
        std::string text = event->eventName() + (event->isInteraction() ? " [interaction]" : "");
        std::map<std::string, std::string> sorted;
        if (event->properties()) {
            for (const auto& [key, value] : event->properties()->unsafeDictionary())
                sorted[key] = value.string() ? *value.string() : std::to_string(value.intValue());
        }
        for (const auto& [key, value] : sorted) text += " " + key + "=" + value;
        events.push_back(text);
    }
    std::vector<std::string> events;
};

// The kit's schedulers (the debouncers') and the metrics come from the feature assistants:
// installed before the storage sandbox is made and removed after it is gone.
struct ServicesFeatureAssistants {
    ScopedFeatureAssistantProvider features;
    std::shared_ptr<CollectingMetricsEngine> metrics = std::make_shared<CollectingMetricsEngine>();
    ServicesFeatureAssistants() {
        VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
            VNKFeatureAssistant::assistantClass<VNKMetricsAssistant>(), [engine = metrics](const VNKParticipantPtr& participant) {
                return std::make_shared<VNKMetricsAssistant>(participant, engine);
            });
    }
};

class ServicesSandbox : public ::testing::Test, protected ServicesFeatureAssistants, protected StorageSandbox {
protected:
    ServicesSandbox() : StorageSandbox("vorn-services") {
        std::filesystem::create_directories(root + "/bundle/VornKit.bundle");
        platform::foundation::Bundle::setMainBundlePath(root + "/bundle");
        vnk_resetVornKitBundle();
        provider = std::make_shared<TestStorageControllerProvider>(factory, center);
    }
    ~ServicesSandbox() override {
        platform::foundation::Bundle::setMainBundlePath(std::nullopt);
        vnk_resetVornKitBundle();
    }
    std::shared_ptr<VNKAppSettings> makeSettings() {
        return VNKAppSettings::initWithStorageControllerProvider(provider, std::nullopt, "Settings");
    }

    std::shared_ptr<TestStorageControllerProvider> provider;
};
