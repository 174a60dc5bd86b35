#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

const std::string kLocalAuthenticationUserIDKey = "LocalAuthenticationUserID";

// The service judged the PIN and said no, or, without the service, the stored hash did.
bool pinRefused(const ErrorPtr& error) {
    if (!error) return false;
    if (error->domain() == VNKHTTPResponseErrorDomain) return error->code() >= 400 && error->code() < 500;
    return error->domain() == VNKAccountErrorDomain && error->code() == int64_t(VNKAccountErrorCode::PINMismatch);
}

}  // namespace

bool VNKSignedInAccountManager::canSwitchUser() const { return cloud_ && cloud_->state() == VNKDeviceState::Online; }

bool VNKSignedInAccountManager::validateOfflinePINForCurrentUser(const std::optional<std::string>& pin) const {
    auto token = tokenManager_ ? tokenManager_->tokenForAccount() : std::nullopt;
    if (!pin || !token || !account_ || !account_->hashedPIN) return false;
    return vnk_sha256(*pin + *token) == *account_->hashedPIN;
}

void VNKSignedInAccountManager::completeWithOfflinePINCheck(const std::optional<std::string>& pin,
                                                            const ErrorCompletion& completion) const {
    if (!completion) return;
    completion(validateOfflinePINForCurrentUser(pin) ? nullptr : accountError(VNKAccountErrorCode::PINMismatch));
}

void VNKSignedInAccountManager::switchToUserWithIDPIN(int64_t iden, const std::optional<std::string>& pin, ErrorCompletion completion) {
    bool current = account_ && account_->iden == iden;
    if (!canSwitchUser()) {
        if (current) return completeWithOfflinePINCheck(pin, completion);
        VNK_ASSERT(false, "Can't switch users while offline");
        if (completion) completion(accountError(VNKAccountErrorCode::Offline));
        return;
    }
    auto active = activeHomeUser();
    int64_t remembered = active ? active->iden : -1;
    std::optional<Dictionary> parameters;
    if (pin) parameters = Dictionary{{"pin", Value(*pin)}};
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    const bool signedIn = account_ != nullptr;
    const uint64_t session = signInSession_;
    cloud_->POST("/api/home/users/" + std::to_string(iden) + "/switch", std::move(parameters),
                 [weak, iden, current, remembered, pin, signedIn, session, completion](
                     const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& error) {
                     auto self = weak.lock();
                     if (!self) return;
                     // A sign-out while the switch was out outranks it: the answer would sign the
                     // member in on a device its user has just signed out of, or put a member of
                     // the old account's home in place of an account signed in since.
                     if ((signedIn && !self->account_) || session != self->signInSession_) {
                         if (completion) completion(accountError(VNKAccountErrorCode::NotSignedIn));
                         return;
                     }
                     if (error) {
                         // The stored hash stands in for a service that could not be asked; a PIN the
                         // service judged and refused (changed on another device since the hash was
                         // stored) stays refused.
                         const bool refused = pinRefused(error);
                         if (current && !refused) return self->completeWithOfflinePINCheck(pin, completion);
                         if (completion) completion(error);
                         return;
                     }
                     // An answer that makes no account switched nobody: reported as such, and
                     // not announced as a switch.
                     auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(object);
                     if (!xml || !xml->document || !self->accountFactory_ ||
                         !self->accountFactory_->accountWithXMLElement(xml->document.rootElement())) {
                         if (completion) completion(unusableAnswerError());
                         return;
                     }
                     // Announced only once the answer is sure to replace the account: a switch that
                     // fails (its token not kept) switched nobody.
                     std::weak_ptr<VNKSignedInAccountManager> announcing = self;
                     auto announce = [announcing, iden, remembered] {
                         auto self = announcing.lock();
                         if (!self || iden == remembered) return;
                         self->submitMetricsEvent("client:switchuser", std::nullopt);
                         self->post(VNKAccountManagerDidSwitchUser);
                     };
                     self->setAccountWithResponse(
                         object, nullptr,
                         [completion](const auto&, const ErrorPtr& failure) {
                             if (completion) completion(failure);
                         },
                         false, announce);
                 });
}

void VNKSignedInAccountManager::switchToUserWithPINAuthenticationForID(int64_t iden, PINChallengeHandler handler,
                                                                       ErrorCompletion completion) {
    if (!handler) {
        if (completion) completion(accountError(VNKAccountErrorCode::PINChallengeCancelled));
        return;
    }
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    handler([weak, iden, completion](const std::optional<std::string>& pin) {
        auto self = weak.lock();
        if (!self) return;
        if (!pin) {
            if (completion) completion(accountError(VNKAccountErrorCode::PINChallengeCancelled));
            return;
        }
        self->switchToUserWithIDPIN(iden, pin, completion);
    });
}

void VNKSignedInAccountManager::switchToUserWithIDPINChallengeHandler(int64_t iden, PINChallengeHandler handler,
                                                                      ErrorCompletion completion) {
    if (iden == localAuthenticationUserID()) {
        VN_LOG_VERBOSE("User " + std::to_string(iden) + " has local authentication enabled - getting PIN.");
        if (auto pin = PINUsingLocalAuthentication()) {
            VN_LOG_VERBOSE("Local authentication for " + std::to_string(iden) + " succeeded - switching now.");
            std::weak_ptr<VNKSignedInAccountManager> weak = self();
            switchToUserWithIDPIN(iden, pin, [weak, iden, handler, completion](const ErrorPtr& error) {
                auto self = weak.lock();
                // The kept PIN is only a copy: once the member has changed it elsewhere, the service
                // (or the hash it sent since) refuses it, and only the member can tell the new one.
                if (self && pinRefused(error)) {
                    VN_LOG_VERBOSE("Stored PIN for " + std::to_string(iden) + " was refused - requesting PIN.");
                    return self->switchToUserWithPINAuthenticationForID(iden, handler, completion);
                }
                if (completion) completion(error);
            });
            return;
        }
        VN_LOG_VERBOSE("Local authentication for " + std::to_string(iden) + " failed - requesting PIN.");
    } else {
        VN_LOG_VERBOSE("User has protection - requesting PIN");
    }
    switchToUserWithPINAuthenticationForID(iden, std::move(handler), std::move(completion));
}

void VNKSignedInAccountManager::switchToUser(const std::shared_ptr<VNKUser>& user, PINChallengeHandler handler,
                                             ErrorCompletion completion) {
    if (!user) return;
    if (user->hasPIN) return switchToUserWithIDPINChallengeHandler(user->iden, std::move(handler), std::move(completion));
    VN_LOG_VERBOSE("User " + user->username.value_or("") + " has no PIN protection - switching now.");
    switchToUserWithIDPIN(user->iden, std::nullopt, std::move(completion));
}

void VNKSignedInAccountManager::authenticateCurrentUser(PINChallengeHandler handler, std::function<void(bool)> completion) {
    auto done = [completion](const ErrorPtr& error) {
        if (completion) completion(error == nullptr);
    };
    if (!account_ || !account_->hashedPIN) {
        if (completion) completion(true);
        return;
    }
    int64_t iden = account_->iden;
    if (canSwitchUser()) return switchToUserWithIDPINChallengeHandler(iden, std::move(handler), done);
    if (localAuthenticationState() == VNKLocalAuthenticationState::EnabledForCurrentUser) {
        if (validateOfflinePINForCurrentUser(PINUsingLocalAuthentication())) {
            if (completion) completion(true);
            return;
        }
    }
    switchToUserWithPINAuthenticationForID(iden, std::move(handler), done);
}

platform::security::Keychain VNKSignedInAccountManager::plainKeychain() const {
    return platform::security::Keychain(tokenManager_ ? tokenManager_->appIdentifier() : std::string(), "", keychainBackend_);
}

int64_t VNKSignedInAccountManager::localAuthenticationUserID() const {
    auto text = plainKeychain().stringForKey(kLocalAuthenticationUserIDKey);
    if (!text) return 0;
    try {
        return std::stoll(*text);
    } catch (...) {
        return 0;
    }
}

std::optional<std::string> VNKSignedInAccountManager::localAuthenticationUsername() const {
    int64_t iden = localAuthenticationUserID();
    if (!homeUsers_ || iden <= 0) return std::nullopt;
    for (const auto& user : *homeUsers_)
        if (user && user->iden == iden) return user->username;
    return std::nullopt;
}

VNKLocalAuthenticationState VNKSignedInAccountManager::localAuthenticationState() const {
    if (!localAuthenticator_) return VNKLocalAuthenticationState::Unavailable;
    ErrorPtr error;
    bool can = localAuthenticator_->canEvaluateBiometricPolicy(&error);
    if (error) {
        VN_LOG_ERROR("Error checking local authentication support: " + error->description());
        return VNKLocalAuthenticationState::Unavailable;
    }
    if (!can) return VNKLocalAuthenticationState::Unavailable;
    if (!plainKeychain().stringForKey(kLocalAuthenticationUserIDKey)) return VNKLocalAuthenticationState::Available;
    return account_ && localAuthenticationUserID() == account_->iden ? VNKLocalAuthenticationState::EnabledForCurrentUser
                                                                     : VNKLocalAuthenticationState::EnabledForOtherUser;
}

std::optional<std::string> VNKSignedInAccountManager::PINUsingLocalAuthentication() {
    if (localAuthenticationUserID() <= 0) VNK_ASSERT(false, "Can't retrieve PIN - no account set.");
    if (!localAuthenticator_) return std::nullopt;
    return localAuthenticator_->readProtectedPIN("Unlock Vorn for " + localAuthenticationUsername().value_or(""));
}

void VNKSignedInAccountManager::setPINUsingLocalAuthentication(const std::optional<std::string>& pin, ErrorCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(pin && pin->size() >= 4, "pin && [pin length] >= 4");
    VNK_ASSERT(localAuthenticationState() == VNKLocalAuthenticationState::Available, "Local authentication state must be available");
    if (!account_) {
        if (completion) completion(accountError(VNKAccountErrorCode::NotSignedIn));
        return;
    }
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    // The PIN is the member's who asked: a switch to another member answered while this one was
    // out (or while the members loaded after it) must not have it stored under that member's name.
    const int64_t member = account_->iden;
    const std::string username = account_->username.value_or("");
    switchToUserWithIDPIN(member, pin, [weak, pin, member, username, completion](const ErrorPtr& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            if (completion) completion(error);
            return;
        }
        // Only a real owner authenticator may guard the PIN: without one nothing is written.
        auto authenticator = self->localAuthenticator_;
        if (!authenticator || !pin || !authenticator->storeProtectedPIN(*pin, "Enable authentication for " + username)) {
            if (completion) completion(accountError(VNKAccountErrorCode::PINNotStored));
            return;
        }
        // Without the member's identifier beside it the PIN unlocks nobody: the set-up failed, and
        // the PIN does not stay behind the prompt.
        if (!self->plainKeychain().setStringForKey(std::to_string(member), kLocalAuthenticationUserIDKey)) {
            authenticator->removeProtectedPIN();
            if (completion) completion(accountError(VNKAccountErrorCode::PINNotStored));
            return;
        }
        if (completion) completion(nullptr);
    });
}

bool VNKSignedInAccountManager::removePINUsingLocalAuthentication() {
    VNK_ASSERT(localAuthenticationState() == VNKLocalAuthenticationState::EnabledForCurrentUser,
               "Local authentication must be enabled for the current user.");
    if (!localAuthenticator_ || !localAuthenticator_->removeProtectedPIN()) return false;
    return plainKeychain().removeItemForKey(kLocalAuthenticationUserIDKey);
}
