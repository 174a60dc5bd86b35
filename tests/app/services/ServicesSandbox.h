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

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class SandboxStorageProvider : public VNKStorageControllerProvider {
public:
    SandboxStorageProvider(std::shared_ptr<VNKStorageFactory> factory, std::shared_ptr<platform::foundation::NotificationCenter> center)
        : factory_(std::move(factory)), center_(std::move(center)) {}
    std::shared_ptr<VNKStorageController> storageControllerInCurrentUserScopeWithGroup(const VNKStorageGroup& group) override {
        return VNKStorageController::initWithStorageProvider(factory_, group, VNKStorageScopeCurrentUser, center_);
    }
    std::shared_ptr<VNKStorageController> storageControllerInPrimaryUserScopeWithGroup(const VNKStorageGroup& group) override {
        return VNKStorageController::initWithStorageProvider(factory_, group, VNKStorageScopePrimaryUser, center_);
    }
    std::shared_ptr<VNKStorageController> storageControllerInAllUsersScopeWithGroup(const VNKStorageGroup& group) override {
        return VNKStorageController::initWithStorageProvider(factory_, group, VNKStorageScopeAllUsers, center_);
    }

private:
    std::shared_ptr<VNKStorageFactory> factory_;
    std::shared_ptr<platform::foundation::NotificationCenter> center_;
};

class ServicesSandbox : public ::testing::Test {
protected:
    ServicesSandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-services-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        platform::foundation::SandboxPaths::setRoot(root);
        std::filesystem::create_directories(root + "/bundle/VornKit.bundle");
        platform::foundation::Bundle::setMainBundlePath(root + "/bundle");
        vnk_resetVornKitBundle();
        factory =
            std::make_shared<VNKStorageFactory>(platform::foundation::FileManager::defaultManager(),
                                                platform::foundation::UserDefaults::userDefaultsWithPath(root + "/defaults.json"), center);
        factory->setAccountController(controller);
        provider = std::make_shared<SandboxStorageProvider>(factory, center);
    }
    ~ServicesSandbox() override {
        platform::foundation::Bundle::setMainBundlePath(std::nullopt);
        vnk_resetVornKitBundle();
        platform::foundation::SandboxPaths::setRoot(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // Signs in as the account (0: signs out), announced as the account manager does.
    void signIn(int64_t iden) {
        std::shared_ptr<VNKAccount> account;
        if (iden) {
            account = std::make_shared<VNKAccount>();
            account->iden = iden;
        }
        manager->setAccount(account);
    }
    std::shared_ptr<VNKAppSettings> makeSettings() {
        return VNKAppSettings::initWithStorageControllerProvider(provider, std::nullopt, "Settings");
    }

    std::string root;
    // The kit's schedulers (the debouncers') come from the feature assistants.
    ScopedFeatureAssistantProvider features;
    vorn::test::LogCapture log;
    std::shared_ptr<platform::foundation::NotificationCenter> center = platform::foundation::NotificationCenter::create();
    std::shared_ptr<FakeAccountManager> manager = std::make_shared<FakeAccountManager>();
    std::shared_ptr<FakeAccountController> controller = vn::make<FakeAccountController>(manager);
    std::shared_ptr<VNKStorageFactory> factory;
    std::shared_ptr<SandboxStorageProvider> provider;
};
