/*
 * Serves a resource folder: its information dictionary, the paths of its resources and its
 * localized texts. JSON files are parsed at first use and the outcome is kept in the bundle under
 * its own mutex. The main bundle is one shared object, built on demand under a separate mutex from
 * the path set beforehand or the default one. Text lookups go through the table cache, first for
 * the locale's language, then for English, then to the caller's fallback.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Locale.h"
#include "platform/log/LogFacility.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::foundation {

namespace {
// Guards both slots below; take it before touching either.
std::mutex mainMutex;
std::shared_ptr<Bundle>& mainSlot() {
    static std::shared_ptr<Bundle> slot;
    return slot;
}
std::optional<std::string>& mainPathSlot() {
    static std::optional<std::string> slot;
    return slot;
}

std::string defaultMainPath() {
    std::error_code ec;
    // Taken against the directory the program started in: the app later moves into its
    // Application Support folder, where a relative path names nothing.
    if (const char* env = std::getenv("VORN_RESOURCES_DIR"); env && *env) {
        auto absolute = std::filesystem::absolute(env, ec);
        return ec ? std::string(env) : absolute.lexically_normal().string();
    }
    // The link names the running executable, so /opt/x/app gives /opt/x/resources whatever the
    // working directory is.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return (exe.parent_path() / "resources").string();
    return "resources";
}

// A file that cannot be opened gives nothing silently, since a bundle may lack it; one that opens
// but holds no dictionary is logged as well.
std::optional<Dictionary> readJSONDictionary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    Value v = JSONObjectWithString(buffer.str());
    if (!v.isDictionary()) {
        VN_LOG_ERROR("Unreadable bundle file " + path);
        return std::nullopt;
    }
    return *v.dictionary();
}
}  // namespace

std::shared_ptr<Bundle> Bundle::mainBundle() {
    std::lock_guard g(mainMutex);
    auto& slot = mainSlot();
    if (!slot) slot = std::make_shared<Bundle>(mainPathSlot().value_or(defaultMainPath()));
    return slot;
}

void Bundle::setMainBundlePath(const std::optional<std::string>& path) {
    std::lock_guard g(mainMutex);
    mainPathSlot() = path;
    // The next mainBundle() call builds a bundle for the new path. Callers still holding the old
    // pointer keep the old bundle and its caches.
    mainSlot().reset();
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
    bool isDirectory = false;
    if (!FileManager::defaultManager()->fileExistsAtPath(path, &isDirectory) || !isDirectory) return nullptr;
    return std::make_shared<Bundle>(path);
}

Dictionary Bundle::infoDictionary() const {
    std::lock_guard g(m_);
    // A failed read is stored as an empty dictionary, so the file is not tried again.
    if (!info_) info_ = readJSONDictionary(path_ + "/Info.json").value_or(Dictionary{});
    return *info_;
}

void Bundle::setInfoDictionary(Dictionary info) {
    std::lock_guard g(m_);
    info_ = std::move(info);
}

// infoDictionary() takes m_ itself, so this must not be called with m_ held.
Value Bundle::objectForInfoDictionaryKey(const std::string& key) const { return infoDictionary().objectForKey(key); }

std::optional<std::string> Bundle::bundleIdentifier() const {
    Value v = objectForInfoDictionaryKey("CFBundleIdentifier");
    if (auto s = v.string()) return *s;
    return std::nullopt;
}

std::optional<std::string> Bundle::pathForResourceOfType(const std::string& name, const std::string& type) const {
    // The name must be a single path component; a slash or ".." would lead out of the bundle's own
    // folder level.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    std::string path = path_ + "/" + name + (type.empty() ? "" : "." + type);
    if (!FileManager::defaultManager()->fileExistsAtPath(path)) return std::nullopt;
    return path;
}

std::optional<std::string> Bundle::lookUp(const std::string& language, const std::string& table, const std::string& key) const {
    std::string id = language + "/" + table;
    std::lock_guard g(m_);
    auto it = tables_.find(id);
    // A table that could not be read is cached as nothing, so it is looked for and logged once per
    // bundle. The id "en/Localizable" reads strings/en/Localizable.json.
    if (it == tables_.end()) it = tables_.emplace(id, readJSONDictionary(path_ + "/strings/" + id + ".json")).first;
    if (!it->second) return std::nullopt;
    Value text = it->second->objectForKey(key);
    if (auto s = text.string()) return *s;
    return std::nullopt;
}

std::string Bundle::localizedStringForKeyValueTable(const std::string& key, const std::string& value, const std::string& table) const {
    std::string name = table.empty() ? "Localizable" : table;
    std::string language = Locale::current().languageCode();
    // The language becomes a folder name in lookUp, so a code with a slash or a dot is replaced by
    // English.
    if (language.empty() || language.find('/') != std::string::npos || language.find('.') != std::string::npos) language = "en";
    if (auto text = lookUp(language, name, key)) return *text;
    if (language != "en")
        if (auto text = lookUp("en", name, key)) return *text;
    return value.empty() ? key : value;
}

}  // namespace platform::foundation
