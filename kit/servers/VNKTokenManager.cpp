/*
 * Composes keychain service names and item keys, and reads, stores or deletes tokens under them.
 * The keychain object is built anew at each use from the account current at that moment, so no
 * token or service name is cached here. The methods that take an account identifier bypass the
 * account manager and name that account's service directly. Device tokens share the service with
 * the account token and are told apart by a key made from the descriptor.
 */
#include "kit/servers/VNKTokenManager.h"

#include "platform/runtime/Assert.h"

VNKTokenManager::VNKTokenManager(std::string appIdentifier, std::shared_ptr<platform::security::KeychainBackend> backend)
    : appIdentifier_(std::move(appIdentifier)), backend_(std::move(backend)) {}

// The manager is held weakly, so a released manager counts the same as no account: for the app
// identifier "App" the name is then "App (0)", and for an account with iden 42 it is "App (42)".
std::string VNKTokenManager::serviceName() const {
    int64_t iden = 0;
    if (auto manager = accountManager()) {
        if (auto account = manager->account()) iden = account->iden;
    }
    return serviceNameForAccountIdentifier(iden);
}

std::string VNKTokenManager::serviceNameForAccountIdentifier(int64_t iden) const {
    return appIdentifier_ + " (" + std::to_string(iden) + ")";
}

platform::security::Keychain VNKTokenManager::keychain() const { return platform::security::Keychain(serviceName(), "", backend_); }

std::optional<std::string> VNKTokenManager::tokenForAccount() const { return keychain().stringForKey(VNKTokenManagerAccountTokenKey); }

// Only an absent token deletes; an empty string is still a value and goes to the keychain as one.
bool VNKTokenManager::setTokenForAccount(const std::optional<std::string>& token, platform::ErrorPtr* outError) {
    auto items = keychain();
    if (token) return items.setStringForKey(*token, VNKTokenManagerAccountTokenKey, outError);
    return items.removeItemForKey(VNKTokenManagerAccountTokenKey, outError);
}

bool VNKTokenManager::removeTokenForAccountWithIdentifier(int64_t iden) {
    return platform::security::Keychain(serviceNameForAccountIdentifier(iden), "", backend_)
        .removeItemForKey(VNKTokenManagerAccountTokenKey);
}

// Uses the same service name that serviceName() builds once this account is current, which is how
// tokenForAccount() then finds the token.
bool VNKTokenManager::setTokenForAccountWithIdentifier(int64_t iden, const std::string& token, platform::ErrorPtr* outError) {
    return platform::security::Keychain(serviceNameForAccountIdentifier(iden), "", backend_)
        .setStringForKey(token, VNKTokenManagerAccountTokenKey, outError);
}

// For kind text "K" and identifier "abc" the persistent key is "K:abc" and the transient one
// "transient_K:abc". Stored items are found by this exact text, so changing the format orphans
// tokens already kept.
std::string VNKTokenManager::keychainKeyForDeviceWithDescriptorTransient(const VNKDeviceDescriptorPtr& descriptor, bool transient) const {
    VNK_PARAMETER_ASSERT(descriptor);
    if (!descriptor) return "";
    VNK_PARAMETER_ASSERT_TEXT(descriptor->kind() != VNKDeviceKind::Unknown, "descriptor.kind != VNKDeviceKindUnknown");
    VNK_PARAMETER_ASSERT_TEXT(descriptor->identifier(), "descriptor.identifier");
    std::string key = VNKStringFromDeviceKind(descriptor->kind()).value_or("(null)") + ":" + descriptor->identifier().value_or("(null)");
    return transient ? "transient_" + key : key;
}

std::optional<std::string> VNKTokenManager::tokenForDeviceWithDescriptorTransient(const VNKDeviceDescriptorPtr& descriptor,
                                                                                  bool transient) const {
    VNK_PARAMETER_ASSERT(descriptor);
    if (!descriptor) return std::nullopt;
    // Both kind and type must match. The test comes before the key is built, so this descriptor is
    // not held to the identifier assertion.
    if (descriptor->kind() == VNKDeviceKind::Server && descriptor->type() == VNKDeviceType::CloudService) return tokenForAccount();
    return keychain().stringForKey(keychainKeyForDeviceWithDescriptorTransient(descriptor, transient));
}

bool VNKTokenManager::setTokenForDeviceWithDescriptorTransient(const std::optional<std::string>& token,
                                                               const VNKDeviceDescriptorPtr& descriptor, bool transient) {
    VNK_PARAMETER_ASSERT(descriptor);
    if (!descriptor) return false;
    auto key = keychainKeyForDeviceWithDescriptorTransient(descriptor, transient);
    auto items = keychain();
    if (token) return items.setStringForKey(*token, key);
    return items.removeItemForKey(key);
}
