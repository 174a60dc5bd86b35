/*
 * Swaps a file keychain into the process-wide VNExtensionSharedKeychain before each test and takes
 * it out afterwards, so tests on this fixture start without each other's entries. The settings put
 * into the main bundle are not reset by TearDown. A subclass that overrides SetUp or TearDown has
 * to call the one here.
 */
#pragma once
// A private shared container per test: the bundle settings both programs carry and a file
// keychain in a temporary folder.

#include "app/widgetdata/VNExtensionSharedKeychain.h"
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

class SharedContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::foundation::Bundle::mainBundle()->setInfoDictionary({{"VornExtensionURLScheme", platform::foundation::Value("vornext")},
                                                                       {"VornAppIdPrefix", platform::foundation::Value("TEAM.")}});
        directory_ = std::filesystem::temp_directory_path() / ("vorn-widgetdata-" + std::to_string(::getpid()) + "-" +
                                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before TearDown may have left a folder under the same process id and
        // test name.
        std::filesystem::remove_all(directory_);
        VNExtensionSharedKeychain::setBackend(std::make_shared<platform::security::FileKeychainBackend>(keychainDirectory()));
    }
    void TearDown() override {
        // The backend is dropped first, so the shared keychain no longer points at the folder
        // being deleted.
        VNExtensionSharedKeychain::setBackend(nullptr);
        std::filesystem::remove_all(directory_);
    }
    std::string keychainDirectory() const { return (directory_ / "keychain").string(); }
    platform::security::Keychain keychain() const { return VNExtensionSharedKeychain::keychain(); }

    std::filesystem::path directory_;
};
