#pragma once
// The one owner of the signed-in account: password sign-in, sign-out, refresh (at activation and
// hourly while active), token validation after the account service answers 401, the home
// members, and the "AccountManager" archive. The account token lives only in the token manager's
// keychain items; the archive keeps the account (with its PIN hash), the members and the primary
// user. Everything runs on the main thread.

#include "kit/Foundation/VNKAnswerOrder.h"
#include "kit/accounts/VNKAccountFactory.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKTokenManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class VNKStorageController;
class VNKUser;
class VNKMetricsEventProvider;

inline const std::string VNKAccountErrorDomain = "VNKAccountError";
inline const std::string VNKAccountManagerWillSignIn = "VNKAccountManagerWillSignIn";
inline const std::string VNKAccountManagerDidSignIn = "VNKAccountManagerDidSignIn";
inline const std::string VNKAccountManagerDidFailToSignIn = "VNKAccountManagerDidFailToSignIn";
inline const std::string VNKAccountManagerWillSignOut = "VNKAccountManagerWillSignOut";
inline const std::string VNKAccountManagerDidSignOut = "VNKAccountManagerDidSignOut";
inline const std::string VNKAccountManagerWillUpdateAccountNotification = "VNKAccountManagerWillUpdateAccountNotification";
inline const std::string VNKAccountManagerDidUpdateAccountNotification = "VNKAccountManagerDidUpdateAccountNotification";
inline const std::string VNKAccountManagerDidSwitchUser = "VNKAccountManagerDidSwitchUser";
inline const std::string VNKAccountManagerArchiveName = "AccountManager";

enum class VNKAccountErrorCode : int64_t {
    Busy = 1,
    NotSignedIn = 2,
    PINChallengeCancelled = 3,
    PINNotStored = 4,
    PINMismatch = 5,
    Offline = 6
};

class VNKSignedInAccountManager;

// The platform's owner authentication guarding one stored PIN. Without one (Linux has no
// biometric authenticator) biometric unlocking is unavailable and no PIN is ever stored.
class VNKLocalAuthenticator {
public:
    virtual ~VNKLocalAuthenticator() = default;
    virtual bool canEvaluateBiometricPolicy(platform::ErrorPtr* error) = 0;
    // Each blocks while the system shows its prompt; a refused authentication reads nothing.
    virtual std::optional<std::string> readProtectedPIN(const std::string& prompt) = 0;
    virtual bool storeProtectedPIN(const std::string& pin, const std::string& prompt) = 0;
    virtual bool removeProtectedPIN() = 0;
};

enum class VNKLocalAuthenticationState : int64_t { Unavailable = 1, Available = 2, EnabledForCurrentUser = 3, EnabledForOtherUser = 4 };

// Every call is optional.
class VNKAccountManagerDelegate {
public:
    virtual ~VNKAccountManagerDelegate() = default;
    virtual void accountManagerDidFailToSignInWithError(VNKSignedInAccountManager&, const platform::ErrorPtr&) {}
    virtual void accountManagerDidChangeAccount(VNKSignedInAccountManager&) {}
    virtual void accountManagerDidSignIn(VNKSignedInAccountManager&) {}
    virtual void accountManagerDidSignOut(VNKSignedInAccountManager&) {}
    virtual void accountManagerWillChangeAccount(VNKSignedInAccountManager&) {}
    virtual void accountManagerWillSignIn(VNKSignedInAccountManager&) {}
    virtual void accountManagerWillSignOut(VNKSignedInAccountManager&) {}
};

class VNKSignedInAccountManager : public VNKAccountManager, public VNKMetricsParticipant {
public:
    VN_CLASS(VNKSignedInAccountManager, VNKAccountManager)
    using AccountCompletion = std::function<void(const std::shared_ptr<VNKAccount>&, const platform::ErrorPtr&)>;
    using ErrorCompletion = std::function<void(const platform::ErrorPtr&)>;

    static std::shared_ptr<VNKSignedInAccountManager> create(std::shared_ptr<VNKAccountFactory> accountFactory,
                                                             std::shared_ptr<VNKStorageController> storageController,
                                                             std::shared_ptr<VNKTokenManager> tokenManager,
                                                             std::shared_ptr<VNKMetricsEventProvider> metrics = nullptr);
    VNKSignedInAccountManager(std::shared_ptr<VNKAccountFactory> accountFactory, std::shared_ptr<VNKStorageController> storageController,
                              std::shared_ptr<VNKTokenManager> tokenManager, std::shared_ptr<VNKMetricsEventProvider> metrics);
    ~VNKSignedInAccountManager() override;

    // VNKAccountManager
    std::shared_ptr<VNKAccount> account() const override {
        std::lock_guard g(accountLock_);
        return account_;
    }
    int64_t primaryUserID() const override { return primaryUserID_; }
    void setAccount(std::shared_ptr<VNKAccount> account) override;

    const std::optional<std::vector<std::shared_ptr<VNKUser>>>& homeUsers() const { return homeUsers_; }
    std::shared_ptr<VNKUser> activeHomeUser() const;
    std::shared_ptr<VNKCloudDevice> cloud() const;
    void setCloud(std::shared_ptr<VNKCloudDevice> cloud);
    std::shared_ptr<VNKAccountManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKAccountManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<VNKTokenManager>& tokenManager() const { return tokenManager_; }
    bool refreshTimerRunning() const { return refreshAccountDataTimer_ && refreshAccountDataTimer_->isValid(); }

    void signInWithUserPassword(const std::string& user, const std::string& password, AccountCompletion completion);
    // A federated identity; the verifying provider (or the account password) links an existing account.
    void authenticateWithProvider(const std::string& provider, const std::string& providerToken,
                                  const std::optional<std::string>& verifyProvider, const std::optional<std::string>& verifyProviderToken,
                                  const std::optional<std::string>& verifyPassword, AccountCompletion completion);
    void signUpWithUsername(const std::string& username, const std::string& email, const std::string& password,
                            const std::string& passwordConfirmation, AccountCompletion completion);
    // Linking with a code typed on another device: the handler gets the code (or the error of
    // the first request); the completion runs once the code's token has signed the account in,
    // or with the error of a poll or of signing in with the code's token.
    using PINCodeHandler = std::function<void(const std::optional<std::string>& code, const platform::ErrorPtr& error)>;
    void signInWithPINHandler(PINCodeHandler pinHandler, std::function<void(bool, const platform::ErrorPtr&)> completion);
    void refreshAccountDataWithToken(const std::string& token, std::function<void()> completion);
    void signOutAfterUserAction(bool userAction, ErrorCompletion completion);
    void refreshAccountData(ErrorCompletion completion);
    void refreshHomeUsers(ErrorCompletion completion) { refreshAccountData(std::move(completion)); }
    void fetchAccountData(VNKNetworkTask::CompletionHandler completion);
    void validateAuthenticationToken(std::function<void(bool)> completion);
    void loadHomeUsers(ErrorCompletion completion);
    void setAccountWithResponse(const VNKResponseObject& responseObject, const platform::ErrorPtr& error, AccountCompletion completion);
    void removeCurrentAccount();
    void scheduleAccountDataAutorefresh();
    void stopAccountDataAutorefresh();
    bool saveAccountManagerData();

    static platform::ErrorPtr accountError(VNKAccountErrorCode code);
    // The device error of an answer the manager cannot use ("unable to complete this request").
    static platform::ErrorPtr unusableAnswerError();

    // Home members. A PIN callback takes the PIN, or nothing when the user cancelled.
    using PINCallback = std::function<void(const std::optional<std::string>&)>;
    using PINChallengeHandler = std::function<void(PINCallback)>;
    bool canSwitchUser() const;
    void switchToUser(const std::shared_ptr<VNKUser>& user, PINChallengeHandler handler, ErrorCompletion completion);
    void switchToUserWithIDPINChallengeHandler(int64_t iden, PINChallengeHandler handler, ErrorCompletion completion);
    void switchToUserWithPINAuthenticationForID(int64_t iden, PINChallengeHandler handler, ErrorCompletion completion);
    void switchToUserWithIDPIN(int64_t iden, const std::optional<std::string>& pin, ErrorCompletion completion);
    void authenticateCurrentUser(PINChallengeHandler handler, std::function<void(bool)> completion);
    bool validateOfflinePINForCurrentUser(const std::optional<std::string>& pin) const;
    VNKLocalAuthenticationState localAuthenticationState() const;
    int64_t localAuthenticationUserID() const;
    std::optional<std::string> localAuthenticationUsername() const;
    void setPINUsingLocalAuthentication(const std::optional<std::string>& pin, ErrorCompletion completion);
    bool removePINUsingLocalAuthentication();
    std::optional<std::string> PINUsingLocalAuthentication();
    void setLocalAuthenticator(std::shared_ptr<VNKLocalAuthenticator> authenticator) { localAuthenticator_ = std::move(authenticator); }
    // Where the biometric member's identifier is kept; nothing: the keychain's process-wide store.
    void setKeychainBackend(std::shared_ptr<platform::security::KeychainBackend> backend) { keychainBackend_ = std::move(backend); }

private:
    std::shared_ptr<VNKSignedInAccountManager> self() { return std::static_pointer_cast<VNKSignedInAccountManager>(shared_from_this()); }
    void init() override;
    void loadAccountManagerData();
    void startSignInRequest(const std::string& path, platform::foundation::Dictionary parameters, bool removeCurrent,
                            std::function<void(const VNKResponseObject&)> metrics, AccountCompletion completion);
    void pollPIN(const std::string& identifier, std::function<void(bool, const platform::ErrorPtr&)> completion);
    // setAccountWithResponse for an answer that signs an account in (rather than a refresh or a
    // switch to a home member): an account other than the current one becomes the primary user.
    // A switch to another member (neither signing in nor a refresh of the member) keeps the member
    // before it when the keychain cannot take the new member's token; `applying` runs once the
    // answer is sure to be applied, before the account is replaced or updated.
    void setAccountWithResponse(const VNKResponseObject& responseObject, const platform::ErrorPtr& error, AccountCompletion completion,
                                bool signsIn, const std::function<void()>& applying = nullptr);
    // The identifier of the account applying the answer would bring in; nothing when it fails or
    // finds no user.
    std::optional<int64_t> answerAccountIdentifier(const VNKResponseObject& responseObject, const platform::ErrorPtr& error) const;
    // Whether the account an answer names is another than the one signed in now.
    bool bringsInAnotherAccount(const std::optional<int64_t>& answered) const;
    // refreshAccountDataWithToken that also tells how applying the answer went.
    void refreshAccountDataWithTokenReporting(const std::string& token, ErrorCompletion completion);
    // Without leaveOnFailure a failure signs nobody out: the request kept the account before it and
    // brought in none.
    void finishSignIn(const std::shared_ptr<VNKAccount>& account, const platform::ErrorPtr& error, const AccountCompletion& completion,
                      bool leaveOnFailure);
    void post(const std::string& name, platform::foundation::Dictionary userInfo = {});
    void submitMetricsEvent(const std::string& name, const std::optional<std::string>& mode);
    void handleUnauthorizedNotification(const platform::foundation::Notification& notification);
    void completeWithOfflinePINCheck(const std::optional<std::string>& pin, const ErrorCompletion& completion) const;
    // The current account's token and those the members of its home kept from switches, the
    // primary user's among them; while the account is still current.
    void removeAccountTokensOfSignIn();
    platform::security::Keychain plainKeychain() const;

    const std::shared_ptr<VNKAccountFactory> accountFactory_;
    const std::shared_ptr<VNKStorageController> storageController_;
    const std::shared_ptr<VNKTokenManager> tokenManager_;
    const std::shared_ptr<VNKMetricsEventProvider> metrics_;
    std::weak_ptr<VNKAccountManagerDelegate> delegate_;
    std::shared_ptr<VNKCloudDevice> cloud_;
    // Changed on the main thread only, where it is read directly; other threads (the sync
    // engine's queues, asking whose data they hold) read it through account().
    std::shared_ptr<VNKAccount> account_;
    mutable std::mutex accountLock_;
    std::optional<std::vector<std::shared_ptr<VNKUser>>> homeUsers_;
    VNKAnswerOrder homeUsersLoads_;
    int64_t primaryUserID_ = 0;
    // Moves on whenever the signed-in account goes or another one signs in (not at a switch to a
    // home member), so late answers can tell they were asked for by an account no longer here.
    uint64_t signInSession_ = 0;
    // Counts account refreshes: only the latest one's answer is applied.
    uint64_t accountRefreshes_ = 0;
    // Held across a sign-out's reports and completions, and a refusal's completion: recursive, so
    // what they start (the next sign-in or sign-out) runs instead of waiting on this thread.
    std::recursive_mutex lock_;
    VNKNetworkTaskPtr currentTask_;
    bool signingIn_ = false;
    std::shared_ptr<platform::dispatch::Timer> refreshAccountDataTimer_;
    std::shared_ptr<platform::dispatch::Timer> pinTimer_;
    // The account token (or its absence) whose check after a 401 is under way.
    std::optional<std::optional<std::string>> validatingToken_;
    std::vector<platform::foundation::NotificationToken> observations_;
    std::shared_ptr<VNKLocalAuthenticator> localAuthenticator_;
    std::shared_ptr<platform::security::KeychainBackend> keychainBackend_;
};
