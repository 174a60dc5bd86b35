#include "Paths.h"

#include "Log.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {
const char* const kProductName = "Vorn Media Server";

std::string joined(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::mutex& resourcesMutex() {
    static std::mutex m;
    return m;
}
std::string& resourcesOverride() {
    static std::string path;
    return path;
}
} // namespace

std::string getApplicationSupportDirectory() {
    if (const char* v = std::getenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR"); v && *v)
        return withSlash(joined(v, kProductName));
    const char* home = std::getenv("HOME");
    std::string path = withSlash(home ? home : "");
    for (const char* level : {"Library/", "Application Support/", "Vorn Media Server/"}) {
        path += level;
        ensureDirectoryExists(path);
    }
    return path;
}

std::string getApplicationSupportPath(const std::string& relative) {
    std::string root = getApplicationSupportDirectory();
    ensureDirectoryExists(root);
    std::string path = root + relative;
    ensureDirectoryExists(path);
    return path;
}

std::string getDatabasesDirectory() {
    std::string path = getApplicationSupportDirectory();
    ensureDirectoryExists(path);
    for (const char* level : {"Plug-in Support/", "Databases/"}) {
        path += level;
        ensureDirectoryExists(path);
    }
    return path;
}

std::string getLogsDirectory() {
    std::string path;
    if (const char* v = std::getenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR"); v && *v)
        path = joined(joined(v, kProductName), "Logs");
    else
        path = joined(joined(std::getenv("HOME") ? std::getenv("HOME") : "", "Library"), "Logs");
    fs::create_directories(path);
    return withSlash(path);
}

std::string getCacheDirectory() {
    std::string path;
    if (const char* v = std::getenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR"); v && *v)
        path = joined(joined(v, kProductName), "Cache");
    else
        path = joined(joined(joined(std::getenv("HOME") ? std::getenv("HOME") : "", "Library"), "Caches"),
                      "VornMediaServer");
    fs::create_directories(path);
    return withSlash(path);
}

void setResourcesDirectoryForTests(const std::string& path) {
    std::lock_guard<std::mutex> lock(resourcesMutex());
    resourcesOverride() = path;
}

std::string getResourcesPath() {
    std::lock_guard<std::mutex> lock(resourcesMutex());
    if (!resourcesOverride().empty()) return withSlash(resourcesOverride());
    if (const char* v = std::getenv("VORN_MEDIA_SERVER_RESOURCES_DIR"); v && *v) return withSlash(v);
    return withSlash(VORN_DEFAULT_RESOURCES_DIR);
}

std::string getResourcePath(const std::string& relative) {
    std::string dir = getResourcesPath();
    dir.pop_back();
    return dir + "/" + relative;
}

bool ensureDirectoryExists(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return true;
    try {
        if (!fs::create_directory(path)) {
            logMessage(LOG_LEVEL_ERROR, "Couldn't create directory: %s", path.c_str());
            return false;
        }
    } catch (const std::exception&) {
        logMessage(LOG_LEVEL_WARN, "WARNING: Couldn't create directory %s", path.c_str());
        return false;
    }
    return true;
}

bool createDirectory(const std::string& path, bool quiet) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        if (!quiet) logMessage(LOG_LEVEL_ERROR, "Error creating directory %s: %s", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    bool exists = fs::exists(path, ec);
    if (ec) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't check for the existence of file %s: %s", path.c_str(), ec.message().c_str());
        return false;
    }
    return exists;
}
