#pragma once
// The signed-in account as the foundation and model code see it: who is signed in, the home's
// primary user, and the will/did-change announcements around every change of account (sign-in,
// sign-out and home-user switches all assign it). The account manager and its controller
// implement these; storage, settings and metrics follow the announcements.

#include "platform/base/Object.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchiver.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline const std::string VNKAccountManagerWillChangeAccount = "VNKAccountManagerWillChangeAccount";
inline const std::string VNKAccountManagerDidChangeAccount = "VNKAccountManagerDidChangeAccount";

class VNKContentProviderReference;

// The account service's record of a user. Accounts compare by iden only. The token is never
// here: the token manager keeps it in the keychain. Archived inside the account manager's
// archive, without the content providers.
class VNKAccount : public platform::runtime::Object, public platform::foundation::Coding {
public:
    VN_CLASS(VNKAccount, Object)
    int64_t iden = 0;
    std::optional<std::string> username;
    std::optional<std::string> email, thumb, queueEmail, queueUid, cloudSyncDevice;
    // Lower-case hex SHA-256 of the PIN followed by the token; nothing without a PIN.
    std::optional<std::string> hashedPIN;
    bool belongsToHome = false;
    std::vector<std::string> roles;
    std::vector<std::shared_ptr<VNKContentProviderReference>> contentProviders;

    bool hasRole(const std::string& role) const;
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    // Missing keys give nothing, 0 or false.
    static std::shared_ptr<VNKAccount> decodeWithCoder(platform::foundation::KeyedUnarchiver& coder);
    // Lets archives rebuild accounts; idempotent.
    static void registerArchiveClass();
};

class VNKAccountManager : public platform::runtime::Object {
public:
    VN_CLASS(VNKAccountManager, Object)
    virtual std::shared_ptr<VNKAccount> account() const = 0;
    virtual int64_t primaryUserID() const = 0;
    // Posts VNKAccountManagerWillChangeAccount before and VNKAccountManagerDidChangeAccount after
    // every assignment, with the manager as object.
    virtual void setAccount(std::shared_ptr<VNKAccount> account) = 0;
};

class VNKAccountController;

// Every call is optional: a delegate overrides the ones it cares about.
class VNKAccountControllerDelegate {
public:
    virtual ~VNKAccountControllerDelegate() = default;
    virtual void accountControllerDidFailToSignInWithError(VNKAccountController&, const platform::ErrorPtr&) {}
    virtual void accountControllerDidChangeAccount(VNKAccountController&) {}
    virtual void accountControllerDidUpdateAccount(VNKAccountController&) {}
    virtual void accountControllerDidSignIn(VNKAccountController&) {}
    virtual void accountControllerDidSignOut(VNKAccountController&) {}
    virtual void accountControllerWillChangeAccount(VNKAccountController&) {}
    virtual void accountControllerWillSignIn(VNKAccountController&) {}
    virtual void accountControllerWillSignOut(VNKAccountController&) {}
};

// The facade over the account manager that forwards its announcements to one weak delegate.
class VNKAccountController : public platform::runtime::Object {
public:
    VN_CLASS(VNKAccountController, Object)
    virtual std::shared_ptr<VNKAccount> account() const = 0;
    virtual std::shared_ptr<VNKAccountManager> accountManager() const = 0;
    // Read on the main thread with each of the manager's events, set by a holder on its own
    // thread (a server on its device manager's queue).
    std::shared_ptr<VNKAccountControllerDelegate> delegate() const {
        std::lock_guard lock(delegateMutex_);
        return delegate_.lock();
    }
    void setDelegate(const std::shared_ptr<VNKAccountControllerDelegate>& delegate) {
        std::lock_guard lock(delegateMutex_);
        delegate_ = delegate;
    }

private:
    mutable std::mutex delegateMutex_;
    std::weak_ptr<VNKAccountControllerDelegate> delegate_;
};
