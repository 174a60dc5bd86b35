#pragma once
// The access tokens of the signed-in account, kept in the keychain: the account's own token
// (also the account service's) and, per device, a persistent and a transient token. Every item
// lives under a service named after the current account, so switching accounts switches the
// whole set. Token values are secrets: nothing here logs them.

#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "platform/security/Keychain.h"

#include <memory>
#include <optional>
#include <string>

inline const std::string VNKTokenManagerAccountTokenKey = "AuthenticationToken";

class VNKTokenManager : public platform::runtime::Object {
public:
    VN_CLASS(VNKTokenManager, Object)

    // No backend: the keychain's process-wide one.
    explicit VNKTokenManager(std::string appIdentifier, std::shared_ptr<platform::security::KeychainBackend> backend = nullptr);

    const std::string& appIdentifier() const { return appIdentifier_; }
    std::shared_ptr<VNKAccountManager> accountManager() const { return accountManager_.lock(); }
    void setAccountManager(const std::shared_ptr<VNKAccountManager>& accountManager) { accountManager_ = accountManager; }

    std::optional<std::string> tokenForAccount() const;
    // Nothing deletes the item. False (with the keychain's error) when the keychain could not take
    // the change.
    bool setTokenForAccount(const std::optional<std::string>& token, platform::ErrorPtr* outError = nullptr);
    // Deletes the account token kept for the account with this identifier, current or not.
    bool removeTokenForAccountWithIdentifier(int64_t iden);
    // Keeps the token of the account with this identifier, current or not (yet).
    bool setTokenForAccountWithIdentifier(int64_t iden, const std::string& token, platform::ErrorPtr* outError = nullptr);

    // The account service's descriptor answers the account token, transient or not.
    std::optional<std::string> tokenForDeviceWithDescriptorTransient(const VNKDeviceDescriptorPtr& descriptor, bool transient) const;
    // Nothing deletes only the variant asked for. False when the keychain could not take the change.
    bool setTokenForDeviceWithDescriptorTransient(const std::optional<std::string>& token, const VNKDeviceDescriptorPtr& descriptor,
                                                  bool transient);

    std::string keychainKeyForDeviceWithDescriptorTransient(const VNKDeviceDescriptorPtr& descriptor, bool transient) const;
    // "<app identifier> (<account iden>)", 0 without an account; computed at every call.
    std::string serviceName() const;
    platform::security::Keychain keychain() const;

private:
    std::string serviceNameForAccountIdentifier(int64_t iden) const;

    const std::string appIdentifier_;
    const std::shared_ptr<platform::security::KeychainBackend> backend_;
    std::weak_ptr<VNKAccountManager> accountManager_;
};
