/*
 * Gives a test its own main bundle with default lists, and a settings store over fake storage. A
 * test writes its lists as property list XML before it makes a store, so that the store can find
 * them. The fixture redirects the process-wide main bundle when it is built and restores it when
 * destroyed.
 */
#pragma once
// The settings store over the storage test's temporary folder and fake accounts, with default
// lists written per test into a main bundle of its own.

#include "kit/Foundation/DataAdditions.h"
#include "kit/Settings/VNKAppSettings.h"
#include "platform/foundation/Bundle.h"
#include "tests/kit/storage/StorageTestSupport.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

// A property list of Boolean and integer entries.
inline std::string settingsPropertyList(const std::map<std::string, platform::foundation::Value>& entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (auto& [key, value] : entries) {
        xml += "<key>" + key + "</key>";
        // Booleans and strings have elements of their own. What is neither is written through
        // intValue as an integer.
        if (value.isBool())
            xml += value.boolValue() ? "<true/>" : "<false/>";
        else if (value.isString())
            xml += "<string>" + *value.string() + "</string>";
        else
            xml += "<integer>" + std::to_string(value.intValue()) + "</integer>";
        xml += "\n";
    }
    return xml + "</dict>\n</plist>\n";
}

class SettingsTest : public StorageTest {
protected:
    SettingsTest() {
        bundle = root + "/bundle";
        // The folder must exist before a list is written, because an output file stream doesn't
        // create directories.
        std::filesystem::create_directories(bundle + "/VornKit.bundle");
        platform::foundation::Bundle::setMainBundlePath(bundle);
        vnk_resetVornKitBundle();
    }
    ~SettingsTest() override {
        // The bundle path is global to the process, so leaving it set would point later tests at
        // this one's temporary folder.
        platform::foundation::Bundle::setMainBundlePath(std::nullopt);
        vnk_resetVornKitBundle();
    }
    void writeKitDefaults(const std::map<std::string, platform::foundation::Value>& entries) {
        // The temporary stream closes at the end of the statement, so the list is complete on disk
        // on return. A second call replaces the first list.
        std::ofstream(bundle + "/VornKit.bundle/DefaultAppSettings.plist") << settingsPropertyList(entries);
    }
    void writeAppDefaults(const std::map<std::string, platform::foundation::Value>& entries) {
        std::ofstream(bundle + "/VNKDefaultAppSettings.plist") << settingsPropertyList(entries);
    }
    std::shared_ptr<VNKAppSettings> makeSettings() {
        return VNKAppSettings::initWithStorageControllerProvider(provider, std::nullopt, "Settings");
    }

    std::string bundle;
    // The factory and the center belong to the base class, which is constructed before this
    // member.
    std::shared_ptr<TestStorageControllerProvider> provider = std::make_shared<TestStorageControllerProvider>(factory, center);
};

// Records (old, new) pairs as text, "nil" for no value.
struct ChangeLog {
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::vector<std::string> changes;
    VNKAppSettingsObserverBlock block() {
        // The block captures this object's address, so the log must stay where it is and outlive
        // the block's use.
        return [this](const platform::foundation::Value& old, const platform::foundation::Value& now) {
            changes.push_back(text(old) + "->" + text(now));
        };
    }
    static std::string text(const platform::foundation::Value& v) { return v ? v.description() : "nil"; }
};
