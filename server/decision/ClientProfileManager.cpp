/*
 * Turns the client values of a request into a profile loaded from an XML file. An explicit name is
 * tried first, then names built from platform, version, device and model, from most to least
 * specific. Both routes end in getProfileByName, which picks a file, and loadProfileFile, which
 * reads it or takes it from the cache and follows redirects by calling getProfileByName again. One
 * visited set travels through that recursion to bound it. The cache is the only state that changes
 * after construction, and cacheMutex_ guards it.
 */
#include "server/decision/ClientProfileManager.h"

#include <vector>

#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/decision/ClientProfileReader.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

// Lookups append the file name directly, so the slash must be there. An empty directory stays
// empty rather than becoming "/", the file system root.
std::string profileDirectoryWithSlash(std::string directory) {
    if (!directory.empty() && directory.back() != '/') directory += '/';
    return directory;
}

}  // namespace

ClientProfileManager& ClientProfileManager::GetSingleton() {
    static ClientProfileManager manager(getApplicationSupportPath("Profiles"), getResourcePath("Profiles"));
    return manager;
}

ClientProfileManager::ClientProfileManager(std::string userDirectory, std::string resourceDirectory)
    : userDirectory_(profileDirectoryWithSlash(std::move(userDirectory))),
      resourceDirectory_(profileDirectoryWithSlash(std::move(resourceDirectory))) {}

// With no slash and no ".." a name cannot leave the profile directory. "a.b" passes, while "a..b"
// is refused although it is no parent path.
bool ClientProfileManager::isSafeProfileName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name) {
        // The comma is no path character, and the hardware model the app sends ("8,1") holds one.
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '_' ||
                          c == '+' || c == '-' || c == ',';
        if (!safe) return false;
    }
    return true;
}

std::size_t ClientProfileManager::cachedCount() {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    return cache_.size();
}

// The name and the device values are the client's, decoded from its query: they are logged
// escaped, so that a line break in one cannot start a line of its own.
ClientProfilePtr ClientProfileManager::getProfileForRequest(const HttpRequest& request) {
    const std::string name = request.getParameter("X-Vorn-Client-Profile-Name");
    if (!name.empty()) {
        if (ClientProfilePtr profile = getProfileByName(name)) return profile;
        logMessage(LOG_LEVEL_ERROR, "Unable to find client profile %s, falling back to traditional profile detection",
                   loggableRequestText(name).c_str());
    }
    return getProfileForDevice(request.getParameter("X-Vorn-Platform"), request.getParameter("X-Vorn-Platform-Version"),
                               request.getParameter("X-Vorn-Device"), request.getParameter("X-Vorn-Model"));
}

// Returns the first combination that loads. With platform "A", version "2", device "B" and no
// model, the names tried are "A-2-B", "A-B", "A-2", "A" and "B".
ClientProfilePtr ClientProfileManager::getProfileForDevice(const std::string& platform, const std::string& platformVersion,
                                                           const std::string& device, const std::string& model) {
    const std::vector<std::vector<const std::string*>> tries = {{&platform, &platformVersion, &device, &model},
                                                                {&platform, &platformVersion, &device},
                                                                {&platform, &device, &model},
                                                                {&platform, &device},
                                                                {&platform, &platformVersion},
                                                                {&platform},
                                                                {&device}};
    for (const auto& values : tries) {
        std::string name;
        bool complete = true;
        for (const std::string* value : values) {
            if (value->empty()) complete = false;
            name += (name.empty() ? "" : "-") + *value;
        }
        // A combination with a missing part is skipped, since its name would have a stray dash or
        // repeat a shorter combination.
        if (!complete) continue;
        if (ClientProfilePtr profile = getProfileByName(name)) return profile;
    }
    logMessage(LOG_LEVEL_ERROR, "Unable to find client profile for device; platform=%s, platformVersion=%s, device=%s, model=%s",
               loggableRequestText(platform).c_str(), loggableRequestText(platformVersion).c_str(), loggableRequestText(device).c_str(),
               loggableRequestText(model).c_str());
    return nullptr;
}

ClientProfilePtr ClientProfileManager::getProfileByName(const std::string& name) {
    std::set<std::string> visited;
    return getProfileByName(name, visited);
}

ClientProfilePtr ClientProfileManager::getProfileByName(const std::string& name, std::set<std::string>& visited) {
    if (!isSafeProfileName(name)) {
        logMessage(LOG_LEVEL_WARN, "Refusing client profile name %s", loggableRequestText(name).c_str());
        return nullptr;
    }
    const std::string file = name + ".xml";
    // An existing user file hides the shipped one of the same name even when it fails to load: the
    // result is then null, with no second attempt.
    if (fileExists(userDirectory_ + file)) return loadProfileFile(userDirectory_ + file, visited);
    if (fileExists(resourceDirectory_ + file)) return loadProfileFile(resourceDirectory_ + file, visited);
    return nullptr;
}

ClientProfilePtr ClientProfileManager::loadProfileFile(const std::string& path) {
    std::set<std::string> visited;
    return loadProfileFile(path, visited);
}

// Both overloads share the cache, keyed by path as given. Failed reads are not stored, so the next
// call tries the file again.
ClientProfilePtr ClientProfileManager::loadProfileFile(const std::string& path, std::set<std::string>& visited) {
    ClientProfilePtr profile;
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        for (const auto& [cachedPath, cached] : cache_)
            if (cachedPath == path) profile = cached;
    }
    if (!profile) {
        // Read outside the lock: two threads may read the same file at once, the later insert wins.
        ClientProfileReader reader(path);
        if (!reader.read()) {
            logMessage(LOG_LEVEL_ERROR, "Unable to read client profile file: %s", path.c_str());
            return nullptr;
        }
        if (reader.profiles().size() != 1) {
            logMessage(LOG_LEVEL_ERROR, "Client profile cannot contain %d profiles", static_cast<int>(reader.profiles().size()));
            return nullptr;
        }
        profile = reader.profiles().front();
        std::lock_guard<std::mutex> lock(cacheMutex_);
        // Dropping an entry another thread added meanwhile keeps each path unique. Hits do not
        // reorder the list, so the entry evicted is the one inserted longest ago, not the least
        // recently used.
        cache_.remove_if([&](const auto& entry) { return entry.first == path; });
        cache_.emplace_front(path, profile);
        if (cache_.size() > kCacheCapacity) cache_.pop_back();
    }
    // The cache holds the redirecting profile itself, so redirects are resolved anew on each call.
    // The lock is released by here, which the recursion below needs because std::mutex is not
    // recursive.
    if (profile->redirect.empty()) return profile;
    visited.insert(path);
    // Only redirecting files are counted: eight redirects may be followed, and a ninth redirecting
    // file in the chain gives null.
    if (static_cast<int>(visited.size()) > kMaxRedirects) {
        logMessage(LOG_LEVEL_ERROR, "Client profile %s redirects too often", profile->name.c_str());
        return nullptr;
    }
    const std::string target = profile->redirect + ".xml";
    // Both directories are checked because the target's location is not yet known. A user file
    // therefore cannot redirect to the shipped file of its own name: that counts as a loop.
    if (visited.count(userDirectory_ + target) || visited.count(resourceDirectory_ + target)) {
        logMessage(LOG_LEVEL_ERROR, "Client profile %s redirects in a loop", profile->name.c_str());
        return nullptr;
    }
    return getProfileByName(profile->redirect, visited);
}

}  // namespace vorn::server
