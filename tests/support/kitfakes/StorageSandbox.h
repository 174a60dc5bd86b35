#pragma once
// The kit's stored state in a sandbox: a storage factory over a temporary Application Support
// folder, fake accounts to sign in and out, its own notification centre and the log captured; and
// the storage controllers by scope and group straight from that factory.

#include "kit/storage/VNKStorageController.h"
#include "kit/storage/provider/VNKStorageFactory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeAccountManager.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class StorageSandbox {
public:
    // The folder is made below the system's temporary folder, named "<prefix>-XXXXXX".
    explicit StorageSandbox(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        root = ::mkdtemp(pattern.data());
        platform::foundation::SandboxPaths::setRoot(root);
        factory =
            std::make_shared<VNKStorageFactory>(platform::foundation::FileManager::defaultManager(),
                                                platform::foundation::UserDefaults::userDefaultsWithPath(root + "/defaults.json"), center);
        factory->setAccountController(controller);
    }
    ~StorageSandbox() {
        platform::foundation::SandboxPaths::setRoot(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    StorageSandbox(const StorageSandbox&) = delete;
    StorageSandbox& operator=(const StorageSandbox&) = delete;

    // Signs in as the account (0: signs out), announced as the account manager does.
    void signIn(int64_t iden) {
        std::shared_ptr<VNKAccount> account;
        if (iden) {
            account = std::make_shared<VNKAccount>();
            account->iden = iden;
        }
        manager->setAccount(account);
    }

    std::string root;
    vorn::test::LogCapture log;
    std::shared_ptr<platform::foundation::NotificationCenter> center = platform::foundation::NotificationCenter::create();
    std::shared_ptr<FakeAccountManager> manager = std::make_shared<FakeAccountManager>();
    std::shared_ptr<FakeAccountController> controller = vn::make<FakeAccountController>(manager);
    std::shared_ptr<VNKStorageFactory> factory;
};

class TestStorageControllerProvider : public VNKStorageControllerProvider {
public:
    TestStorageControllerProvider(std::shared_ptr<VNKStorageFactory> factory,
                                  std::shared_ptr<platform::foundation::NotificationCenter> center)
        : factory_(std::move(factory)), center_(std::move(center)) {}
    std::shared_ptr<VNKStorageController> storageControllerInCurrentUserScopeWithGroup(const VNKStorageGroup& group) override {
        return make(group, VNKStorageScopeCurrentUser);
    }
    std::shared_ptr<VNKStorageController> storageControllerInPrimaryUserScopeWithGroup(const VNKStorageGroup& group) override {
        return make(group, VNKStorageScopePrimaryUser);
    }
    std::shared_ptr<VNKStorageController> storageControllerInAllUsersScopeWithGroup(const VNKStorageGroup& group) override {
        return make(group, VNKStorageScopeAllUsers);
    }

private:
    std::shared_ptr<VNKStorageController> make(const VNKStorageGroup& group, VNKStorageScope scope) {
        return VNKStorageController::initWithStorageProvider(factory_, group, scope, center_);
    }
    std::shared_ptr<VNKStorageFactory> factory_;
    std::shared_ptr<platform::foundation::NotificationCenter> center_;
};
