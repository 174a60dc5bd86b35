#pragma once
// Bundles: a folder with an information dictionary ("Info.json"), resources looked up by name and
// type, and string tables ("strings/<language>/<table>.json") for localized texts.
// The main bundle is the app's resources folder: set by the app or a test, else the folder named
// by VORN_RESOURCES_DIR, else "resources" beside the executable.

#include "platform/base/Value.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::foundation {

class Bundle {
public:
    static std::shared_ptr<Bundle> mainBundle();
    static void setMainBundlePath(const std::optional<std::string>& path);
    // Null when no folder exists at the path.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    const std::string& bundlePath() const { return path_; }
    // Read once from "Info.json"; empty when the file is missing or unreadable.
    Dictionary infoDictionary() const;
    // Replaces the information dictionary (tests and the app's build-time values).
    void setInfoDictionary(Dictionary info);
    Value objectForInfoDictionaryKey(const std::string& key) const;
    std::optional<std::string> bundleIdentifier() const;

    std::optional<std::string> pathForResourceOfType(const std::string& name, const std::string& type) const;

    // The text of `key` in the table (default "Localizable") for the current locale's language,
    // else for "en"; else `value` when it is not empty, else the key.
    std::string localizedStringForKeyValueTable(const std::string& key, const std::string& value, const std::string& table = "") const;

    explicit Bundle(std::string path) : path_(std::move(path)) {}

private:
    std::optional<std::string> lookUp(const std::string& language, const std::string& table, const std::string& key) const;

    std::string path_;
    mutable std::mutex m_;
    mutable std::optional<Dictionary> info_;
    mutable std::map<std::string, std::optional<Dictionary>> tables_;  // "<language>/<table>"
};

}  // namespace platform::foundation
