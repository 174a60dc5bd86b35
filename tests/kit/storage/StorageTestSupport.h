/*
 * Gives the storage tests direct access to the files beneath the storage, so they can plant
 * damaged or old entries and look at raw results without going through the code they check.
 */
#pragma once
// The storage sandbox as a test fixture, with files read and written below its Application
// Support folder.

#include "kit/storage/VNKDiskStorage.h"
#include "kit/storage/provider/VNKStorageFactory.h"
#include "platform/base/FileContents.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeAccountManager.h"
#include "tests/support/kitfakes/StorageSandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class StorageTest : public ::testing::Test, protected StorageSandbox {
protected:
    // The sandbox is a base class and is complete before this body runs, so the folder is asked
    // for only once it stands.
    StorageTest() : StorageSandbox("vorn-storage") { base = platform::foundation::SandboxPaths::applicationSupportDirectory(); }

    bool exists(const std::string& relative) const { return std::filesystem::exists(base + "/" + relative); }
    void writeFile(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(base + "/" + relative).parent_path());
        std::ofstream(base + "/" + relative, std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, so use exists to tell it from an empty one.
    std::string readFile(const std::string& relative) const {
        return platform::readFileContents(base + "/" + relative).value_or(std::string());
    }

    std::string base;
};
