#include "app/widgetdata/VNExtensionSharedKeychain.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/SandboxPaths.h"

#include <cstdlib>
#include <mutex>

using platform::foundation::Bundle;

namespace {

std::mutex gBackendMutex;
std::shared_ptr<platform::security::KeychainBackend> gBackend;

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
    const char* container = std::getenv("VORN_SHARED_CONTAINER");
    if (container && *container) return container;
    return platform::foundation::SandboxPaths::root() + "/Shared";
}

std::shared_ptr<platform::security::KeychainBackend> VNExtensionSharedKeychain::backend() {
    std::lock_guard lock(gBackendMutex);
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
