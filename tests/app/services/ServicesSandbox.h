#pragma once
// A sandbox for the services' stored state: a temporary Application Support folder with its own
// storage factory, fake accounts to sign in and out, the app settings over it and a manual clock.

#include "kit/Foundation/DataAdditions.h"
#include "kit/Settings/VNKAppSettings.h"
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
#include <string>

// The kit's schedulers (the debouncers') come from the feature assistants: installed before the
// storage sandbox is made and removed after it is gone.
struct ServicesFeatureAssistants {
    ScopedFeatureAssistantProvider features;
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
