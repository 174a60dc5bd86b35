#pragma once
// A storage factory over a temporary Application Support folder, with a fake account manager
// and controller to sign in and out, its own notification centre, and the log captured.

#include "kit/storage/VNKDiskStorage.h"
#include "kit/storage/provider/VNKStorageFactory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeAccountManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class StorageTest : public ::testing::Test {
protected:
    StorageTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-storage-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        platform::foundation::SandboxPaths::setRoot(root);
        base = platform::foundation::SandboxPaths::applicationSupportDirectory();
        factory =
            std::make_shared<VNKStorageFactory>(platform::foundation::FileManager::defaultManager(),
                                                platform::foundation::UserDefaults::userDefaultsWithPath(root + "/defaults.json"), center);
        factory->setAccountController(controller);
    }
    ~StorageTest() override {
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
    bool exists(const std::string& relative) const { return std::filesystem::exists(base + "/" + relative); }
    void writeFile(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(base + "/" + relative).parent_path());
        std::ofstream(base + "/" + relative, std::ios::binary) << bytes;
    }
    std::string readFile(const std::string& relative) const {
        std::ifstream in(base + "/" + relative, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string root;
    std::string base;
    vorn::test::LogCapture log;
    std::shared_ptr<platform::foundation::NotificationCenter> center = platform::foundation::NotificationCenter::create();
    std::shared_ptr<FakeAccountManager> manager = std::make_shared<FakeAccountManager>();
    std::shared_ptr<FakeAccountController> controller = vn::make<FakeAccountController>(manager);
    std::shared_ptr<VNKStorageFactory> factory;
};
