/*
 * Works out the folder the program keeps its files in and the paths below it. root() takes the
 * first source that is set: the override from setRoot(), the VORN_SANDBOX variable, then a folder
 * under HOME. It is evaluated anew on each call, so the derived directories follow a changed
 * override at once.
 */
#include "platform/foundation/SandboxPaths.h"

#include "platform/foundation/Bundle.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace platform::foundation {

namespace {
// Guards the override; the launch directory is fixed after its first use and needs no lock.
std::mutex sandboxMutex;

const std::filesystem::path& sandboxLaunchDirectory() {
    static const std::filesystem::path directory = [] {
        std::error_code ec;
        auto current = std::filesystem::current_path(ec);
        // An empty path records that the directory could not be read; relative paths are then left
        // as they are.
        return ec ? std::filesystem::path() : current;
    }();
    return directory;
}
// Taken before main at the latest, ahead of any move to another folder.
[[maybe_unused]] const bool sandboxLaunchDirectoryTaken = !sandboxLaunchDirectory().empty();

std::optional<std::string>& sandboxRootOverride() {
    static std::optional<std::string> root;
    return root;
}
}  // namespace

std::string SandboxPaths::root() {
    {
        std::lock_guard g(sandboxMutex);
        // Returned as given, without being made absolute.
        if (sandboxRootOverride()) return *sandboxRootOverride();
    }
    // A variable set to empty text counts as unset.
    if (const char* sandbox = std::getenv("VORN_SANDBOX"); sandbox && *sandbox) return absoluteFromLaunchDirectory(sandbox);
    std::string home = ".";
    if (const char* value = std::getenv("HOME"); value && *value) home = value;
    auto identifier = Bundle::mainBundle() ? Bundle::mainBundle()->bundleIdentifier() : std::nullopt;
    return absoluteFromLaunchDirectory(home + "/.vorn/" + identifier.value_or("com.vornapp.vorn"));
}

std::string SandboxPaths::absoluteFromLaunchDirectory(const std::string& path) {
    std::filesystem::path given(path);
    if (given.is_absolute() || sandboxLaunchDirectory().empty()) return path;
    // Started in /srv/app, "box" gives "/srv/app/box" and "../box" gives "/srv/box".
    return (sandboxLaunchDirectory() / given).lexically_normal().string();
}

// An empty optional removes the override, so the environment decides again.
void SandboxPaths::setRoot(const std::optional<std::string>& root) {
    std::lock_guard g(sandboxMutex);
    sandboxRootOverride() = root;
}

std::string SandboxPaths::libraryDirectory() { return root() + "/Library"; }
std::string SandboxPaths::applicationSupportDirectory() { return libraryDirectory() + "/Application Support"; }
std::string SandboxPaths::preferencesDirectory() { return libraryDirectory() + "/Preferences"; }
std::string SandboxPaths::cachesDirectory() { return libraryDirectory() + "/Caches"; }
std::string SandboxPaths::temporaryDirectory() { return root() + "/tmp"; }

bool SandboxPaths::createContainerDirectories(std::string* failure) {
    bool made = true;
    for (const auto& directory : {root() + "/Documents", cachesDirectory(), preferencesDirectory(), temporaryDirectory()}) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        // Only the first failure is reported, but the loop goes on and creates the remaining
        // directories where it can.
        if (error && made && failure) *failure = directory + ": " + error.message();
        made = made && !error;
    }
    return made;
}

}  // namespace platform::foundation
