/*
 * Builds the address and the storage of the keychain items that two programs share. The name and
 * access group are put together from settings in the main bundle, and the storage is a file
 * backend made on first use in the shared container. A process-wide mutex guards the pointer to
 * that backend, while UnitLock works between processes, by flock on a file of its own.
 */
#include "app/widgetdata/VNExtensionSharedKeychain.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/SandboxPaths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

using platform::foundation::Bundle;

namespace {

std::mutex gBackendMutex;
std::shared_ptr<platform::security::KeychainBackend> gBackend;

// Gives nothing when there is no main bundle or the setting is not a string, so each caller picks
// its own fallback.
std::optional<std::string> bundleText(const std::string& key) {
    auto bundle = Bundle::mainBundle();
    if (!bundle) return std::nullopt;
    auto value = bundle->objectForInfoDictionaryKey(key);
    if (!value.isString()) return std::nullopt;
    return value.stringValue();
}

}  // namespace

std::optional<std::string> VNExtensionSharedKeychain::URIScheme() { return bundleText("VornExtensionURLScheme"); }

std::string VNExtensionSharedKeychain::appIdPrefix() { return bundleText("VornAppIdPrefix").value_or(""); }

std::string VNExtensionSharedKeychain::keychainName() { return "extension-" + URIScheme().value_or(""); }

std::string VNExtensionSharedKeychain::keychainAccessGroup() { return appIdPrefix() + "com.vornapp.vorn.ext"; }

std::string VNExtensionSharedKeychain::sharedContainerDirectory() {
    // A variable set to empty text counts as unset.
    const char* container = std::getenv("VORN_SHARED_CONTAINER");
    if (container && *container) return platform::foundation::SandboxPaths::absoluteFromLaunchDirectory(container);
    return platform::foundation::SandboxPaths::root() + "/Shared";
}

std::shared_ptr<platform::security::KeychainBackend> VNExtensionSharedKeychain::backend() {
    std::lock_guard lock(gBackendMutex);
    // Made under the mutex, so two first callers share one backend. The container is looked up
    // only here: a later change of the variable has no effect until setBackend(nullptr) makes the
    // next call build anew.
    if (!gBackend) gBackend = std::make_shared<platform::security::FileKeychainBackend>(sharedContainerDirectory() + "/keychain");
    return gBackend;
}

void VNExtensionSharedKeychain::setBackend(std::shared_ptr<platform::security::KeychainBackend> backend) {
    std::lock_guard lock(gBackendMutex);
    gBackend = std::move(backend);
}

platform::security::Keychain VNExtensionSharedKeychain::keychain() {
    return platform::security::Keychain(keychainName(), keychainAccessGroup(), backend());
}

bool VNExtensionSharedKeychain::flagForKey(const platform::security::Keychain& keychain, const std::string& key) {
    auto text = keychain.stringForKey(key);
    return text && *text == "YES";
}

VNExtensionSharedKeychain::UnitLock::UnitLock(bool exclusive) {
    std::string directory;
    // An installed file backend may live in another folder, and the lock has to sit beside the
    // file it guards.
    if (auto file = std::dynamic_pointer_cast<platform::security::FileKeychainBackend>(backend())) {
        directory = file->directory();
    } else {
        directory = sharedContainerDirectory() + "/keychain";
    }
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    // The lock needs its own file because the keychain file is replaced by rename: a flock on that
    // one would stay with the old inode.
    fd_ = ::open((directory + "/widget-items.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;  // without the lock each item is still whole
    // flock waits, and a signal can cut the wait short with EINTR, hence the retry. Every UnitLock
    // opens the file anew, so a thread that asks for an exclusive one while holding another waits
    // for itself forever.
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
}

VNExtensionSharedKeychain::UnitLock::~UnitLock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}
