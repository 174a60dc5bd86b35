#include "kit/accounts/VNKSignedInAccountManager.h"

#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/accounts/VNKCloudMetadataReader.h"
#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKModel.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/storage/VNKKeyedArchiver.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <set>

using platform::ErrorPtr;
using platform::foundation::Array;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

constexpr double kAccountRefreshInterval = 3600;
constexpr double kPINPollInterval = 3;

platform::foundation::XMLDocument accountDocumentOf(const VNKResponseObject& object) {
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(object);
    return xml ? xml->document : platform::foundation::XMLDocument{};
}

ErrorPtr accountUnavailableError() {
    const std::string text = "We are really sorry, but we are currently unable to complete this request";
    return platform::Error::make(VNKDeviceErrorDomain, 2, Dictionary{{platform::LocalizedDescriptionKey, Value(text)}});
}

}  // namespace

std::shared_ptr<VNKSignedInAccountManager> VNKSignedInAccountManager::create(std::shared_ptr<VNKAccountFactory> accountFactory,
                                                                             std::shared_ptr<VNKStorageController> storageController,
                                                                             std::shared_ptr<VNKTokenManager> tokenManager,
                                                                             std::shared_ptr<VNKMetricsEventProvider> metrics) {
    VNKAccount::registerArchiveClass();
    auto manager = std::make_shared<VNKSignedInAccountManager>(std::move(accountFactory), std::move(storageController),
                                                               std::move(tokenManager), std::move(metrics));
    manager->init();
    return manager;
}

VNKSignedInAccountManager::VNKSignedInAccountManager(std::shared_ptr<VNKAccountFactory> accountFactory,
                                                     std::shared_ptr<VNKStorageController> storageController,
                                                     std::shared_ptr<VNKTokenManager> tokenManager,
                                                     std::shared_ptr<VNKMetricsEventProvider> metrics)
    : accountFactory_(std::move(accountFactory)),
      storageController_(std::move(storageController)),
      tokenManager_(std::move(tokenManager)),
      metrics_(std::move(metrics)) {}

VNKSignedInAccountManager::~VNKSignedInAccountManager() {
    if (refreshAccountDataTimer_) refreshAccountDataTimer_->invalidate();
    if (pinTimer_) pinTimer_->invalidate();
}

void VNKSignedInAccountManager::init() {
    if (tokenManager_) tokenManager_->setAccountManager(self());
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    observations_.push_back(center->addObserver(VNKCloudUnauthorizedRequestNotification, nullptr, [weak](const auto& notification) {
        if (auto self = weak.lock()) self->handleUnauthorizedNotification(notification);
    }));
    observations_.push_back(center->addObserver(platform::foundation::ApplicationDidBecomeActiveNotification, nullptr, [weak](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        self->refreshAccountData(nullptr);
        self->scheduleAccountDataAutorefresh();
    }));
    observations_.push_back(
        center->addObserver(platform::foundation::ApplicationWillResignActiveNotification, nullptr, [weak](const auto&) {
            if (auto self = weak.lock()) self->stopAccountDataAutorefresh();
        }));
    loadAccountManagerData();
}

platform::ErrorPtr VNKSignedInAccountManager::unusableAnswerError() { return accountUnavailableError(); }

platform::ErrorPtr VNKSignedInAccountManager::accountError(VNKAccountErrorCode code) {
    return platform::Error::make(VNKAccountErrorDomain, static_cast<int64_t>(code));
}

void VNKSignedInAccountManager::post(const std::string& name, Dictionary userInfo) {
    platform::foundation::NotificationCenter::defaultCenter()->post(name, shared_from_this(), std::move(userInfo));
}

void VNKSignedInAccountManager::setAccount(std::shared_ptr<VNKAccount> account) {
    if (auto d = delegate()) d->accountManagerWillChangeAccount(*this);
    post(VNKAccountManagerWillChangeAccount);
    // Observers of "account" (the side menu's top area among them) hear of every change.
    willChangeValueForKey("account");
    {
        std::lock_guard g(accountLock_);
        account_ = std::move(account);
    }
    didChangeValueForKey("account");
    if (auto d = delegate()) d->accountManagerDidChangeAccount(*this);
    post(VNKAccountManagerDidChangeAccount);
}

std::shared_ptr<VNKUser> VNKSignedInAccountManager::activeHomeUser() const {
    if (!account_ || !homeUsers_) return nullptr;
    for (const auto& user : *homeUsers_)
        if (user && user->iden == account_->iden) return user;
    VN_LOG_WARNING("Active home user not found");
    return nullptr;
}

std::shared_ptr<VNKCloudDevice> VNKSignedInAccountManager::cloud() const {
    VNK_ASSERT(cloud_ != nullptr, "Cloud property is not set yet");
    return cloud_;
}

void VNKSignedInAccountManager::setCloud(std::shared_ptr<VNKCloudDevice> cloud) {
    cloud_ = std::move(cloud);
    // The cloud sits below the model; it is handed here once at launch, so it learns here how its
    // metadata answers are read.
    if (cloud_) cloud_->setMetadataReader(&VNKFirstMetadataItemOfContainer);
}

void VNKSignedInAccountManager::submitMetricsEvent(const std::string& name, const std::optional<std::string>& mode) {
    // Without a provider of its own the manager counts as every metrics participant does.
    VNKMetricsEventProvider& provider = metrics_ ? *metrics_ : static_cast<VNKMetricsParticipant&>(*this);
    auto properties = VNKMutableSafeDictionary::create();
    if (mode) properties->setObjectForKey(Value(*mode), "mode");
    if (auto event = provider.metricsEventWithNameInteractionProperties(name, true, properties)) event->submit();
}

void VNKSignedInAccountManager::loadAccountManagerData() {
    if (auto reader = storageController_ ? storageController_->keyedUnarchiverWithName(VNKAccountManagerArchiveName) : nullptr) {
        Value members = reader->decodeObjectForKey("homeUsers");
        if (auto list = members.array()) {
            std::vector<std::shared_ptr<VNKUser>> users;
            for (const auto& user : *list)
                if (auto decoded = user.objectAs<VNKUser>()) users.push_back(decoded);
            homeUsers_ = std::move(users);
        }
        primaryUserID_ = reader->decodeIntegerForKey("primaryUserID");
        setAccount(reader->decodeObjectForKey("account").objectAs<VNKAccount>());
        reader->finishDecoding();
    }
    if (account_) return;
    VN_LOG_WARNING("Unable to deserialize accout data");
    homeUsers_.reset();
    primaryUserID_ = 0;
    saveAccountManagerData();
}

bool VNKSignedInAccountManager::saveAccountManagerData() {
    auto writer = storageController_ ? storageController_->keyedArchiverWithName(VNKAccountManagerArchiveName) : nullptr;
    if (!writer) return false;
    writer->encodeObjectForKey(account_ ? Value(account_) : Value(), "account");
    if (homeUsers_) {
        Array users;
        for (const auto& user : *homeUsers_) users.push_back(Value(user));
        writer->encodeObjectForKey(Value(std::move(users)), "homeUsers");
    }
    writer->encodeIntegerForKey(primaryUserID_, "primaryUserID");
    return writer->finishEncoding();
}

void VNKSignedInAccountManager::removeCurrentAccount() {
    if (!account_) return;
    removeAccountTokensOfSignIn();
    ++signInSession_;
    homeUsers_.reset();
    primaryUserID_ = 0;
    setAccount(nullptr);
    if (saveAccountManagerData() || !storageController_) return;
    // An archive that could not be written again (a full disk) still holds the account, and the
    // next launch would sign it in again without its token. Without an archive it starts signed
    // out, and removing a file needs no room.
    auto left = storageController_->keyedUnarchiverWithName(VNKAccountManagerArchiveName);
    if (left && !left->decodeObjectForKey("account").isNil())
        storageController_->writeDataWithName(std::nullopt, VNKAccountManagerArchiveName);
}

void VNKSignedInAccountManager::removeAccountTokensOfSignIn() {
    if (!tokenManager_ || !account_) return;
    // The current account's token goes while it is still current: the keychain items are named after it.
    tokenManager_->setTokenForAccount(std::nullopt);
    // A member switched away from keeps its token under its own name, and nothing reads it again:
    // switching back brings a new one. Left there, the home's tokens would outlast the sign-out.
    std::set<int64_t> others;
    if (primaryUserID_ != 0) others.insert(primaryUserID_);
    if (homeUsers_)
        for (const auto& user : *homeUsers_)
            if (user && user->iden != 0) others.insert(user->iden);
    others.erase(account_->iden);
    for (int64_t iden : others) tokenManager_->removeTokenForAccountWithIdentifier(iden);
}

void VNKSignedInAccountManager::setAccountWithResponse(const VNKResponseObject& responseObject, const ErrorPtr& error,
                                                       AccountCompletion completion) {
    setAccountWithResponse(responseObject, error, std::move(completion), false);
}

void VNKSignedInAccountManager::setAccountWithResponse(const VNKResponseObject& responseObject, const ErrorPtr& error,
                                                       AccountCompletion completion, bool signsIn, const std::function<void()>& applying) {
    auto complete = [&completion](const std::shared_ptr<VNKAccount>& account, const ErrorPtr& failure) {
        if (completion) completion(account, failure);
    };
    if (error) return complete(nullptr, error);
    auto document = accountDocumentOf(responseObject);
    if (!document) return complete(nullptr, accountUnavailableError());
    auto root = document.rootElement();
    auto account = accountFactory_ ? accountFactory_->accountWithXMLElement(root) : nullptr;
    if (!account) {
        VN_LOG_ERROR("Unable to create account object from " + root.XMLString());
        return complete(account_, nullptr);
    }
    // A sign-up or a code sign-in keeps the account before it until its answer arrives; the account
    // it brings in is then no member switched to: neither per-user data nor the home's members may
    // stay the old one's.
    const bool anotherAccount = !account_ || account_->iden != account->iden;
    if (signsIn && anotherAccount) {
        // Nor its token (nor its home's), which nothing reads any more and which would stay in the
        // keychain until that account signed in again, as at a sign-out.
        if (account_) removeAccountTokensOfSignIn();
        homeUsers_.reset();
        ++signInSession_;
    }
    auto token = root.attributeForName("authenticationToken");
    if (!token) token = root.attributeForName("authToken");
    ErrorPtr tokenError;
    bool tokenKept = true;
    // The token is in place before anyone hears of the account: the holders ask the service for its
    // servers, friends and events at once, and those requests, built on other threads, would
    // otherwise go out with no token, or with the one the member held before.
    if (token && tokenManager_) tokenKept = tokenManager_->setTokenForAccountWithIdentifier(account->iden, *token, &tokenError);
    auto tokenNotKept = [&] {
        VN_LOG_ERROR("Unable to store the token of account " + std::to_string(account->iden) + ": " +
                     (tokenError ? tokenError->description() : std::string("(null)")));
        complete(nullptr, tokenError ? tokenError : accountUnavailableError());
    };
    // Put in place without the token it came with, a member switched to would ask with none, or
    // with one it held before; the member before it still has its own.
    if (!tokenKept && anotherAccount && !signsIn) return tokenNotKept();
    if (primaryUserID_ == 0 || (signsIn && anotherAccount)) primaryUserID_ = account->iden;
    if (applying) applying();
    if (!anotherAccount) {
        post(VNKAccountManagerWillUpdateAccountNotification);
        // Log lines, token look-ups and the sync engine read the account on other threads
        // without the lock: the update goes into a new object that then takes the old one's
        // place, so no reader sees a field while it is written.
        auto updated = VNKAccountUpdatedWithXMLElement(*account_, root);
        // Observers of "account" show its name and avatar, which an update may change as well.
        willChangeValueForKey("account");
        {
            std::lock_guard g(accountLock_);
            account_ = std::move(updated);
        }
        didChangeValueForKey("account");
        post(VNKAccountManagerDidUpdateAccountNotification);
    } else {
        VN_LOG_INFO("Activating account for user '" + account->username.value_or("") + "' (" + std::to_string(account->iden) + ")");
        setAccount(account);
    }
    saveAccountManagerData();
    // Without its token the account answers nothing: every request would go unsigned, so the
    // answer is no success (a sign-in then ends signed out).
    if (!tokenKept) return tokenNotKept();
    if (homeUsers_) return complete(account, nullptr);
    loadHomeUsers([completion](const ErrorPtr& loadError) {
        if (completion) completion(nullptr, loadError);
    });
}

std::optional<int64_t> VNKSignedInAccountManager::answerAccountIdentifier(const VNKResponseObject& responseObject,
                                                                          const ErrorPtr& error) const {
    auto document = error ? platform::foundation::XMLDocument{} : accountDocumentOf(responseObject);
    auto account = document && accountFactory_ ? accountFactory_->accountWithXMLElement(document.rootElement()) : nullptr;
    return account ? std::optional<int64_t>(account->iden) : std::nullopt;
}

bool VNKSignedInAccountManager::bringsInAnotherAccount(const std::optional<int64_t>& answered) const {
    return answered && (!account_ || account_->iden != *answered);
}

void VNKSignedInAccountManager::loadHomeUsers(ErrorCompletion completion) {
    auto cloud = this->cloud();
    if (!cloud) {
        if (completion) completion(accountUnavailableError());
        return;
    }
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    std::optional<int64_t> asked = account_ ? std::optional<int64_t>(account_->iden) : std::nullopt;
    const uint64_t load = homeUsersLoads_.start();
    cloud->defaultContentSource()->containerWithPath(
        "/api/home/users", std::nullopt,
        [weak, asked, load, completion](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& error) {
            auto self = weak.lock();
            if (!self) return;
            // Members asked for by an account that has left since are not the next account's.
            if (!asked || !self->account_ || self->account_->iden != *asked) {
                if (completion) completion(nullptr);
                return;
            }
            auto document = accountDocumentOf(object);
            // Any other document (an error page served as XML) would read as a home without members, and so
            // without the restricted member who is using the device.
            if (error || !document || document.rootElement().name() != "MediaContainer") {
                if (completion) completion(error ? error : accountUnavailableError());
                return;
            }
            // A load asked for later has already brought the members: this older list would put
            // back a home as it was before that load was asked for.
            if (self->homeUsersLoads_.isOlder(load)) {
                if (completion) completion(nullptr);
                return;
            }
            self->homeUsersLoads_.take(load);
            std::vector<std::shared_ptr<VNKUser>> users;
            for (const auto& element : document.rootElement().childElements())
                if (element.name() == "User")
                    if (auto user = VNKModel::createWithXMLElement<VNKUser>(element)) users.push_back(user);
            self->homeUsers_ = std::move(users);
            self->saveAccountManagerData();
            if (completion) completion(nullptr);
        });
}

void VNKSignedInAccountManager::startSignInRequest(const std::string& path, Dictionary parameters, bool removeCurrent,
                                                   std::function<void(const VNKResponseObject&)> metrics, AccountCompletion completion) {
    auto cloud = this->cloud();
    {
        std::lock_guard g(lock_);
        if (currentTask_ || signingIn_) {
            if (completion) completion(nullptr, accountError(VNKAccountErrorCode::Busy));
            return;
        }
        // Busy from here, so a second sign-in or a sign-out fails until this one is applied.
        signingIn_ = true;
    }
    if (removeCurrent) removeCurrentAccount();
    if (auto d = delegate()) d->accountManagerWillSignIn(*this);
    post(VNKAccountManagerWillSignIn);
    if (!cloud) {
        finishSignIn(nullptr, accountUnavailableError(), completion, removeCurrent);
        return;
    }
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    auto task = cloud->POST(
        path, std::move(parameters),
        [weak, metrics, completion, removeCurrent](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& error) {
            auto self = weak.lock();
            if (!self) return;
            // An answer that makes no account (no user element with an identifier)
            // signs nobody in: not a success, also while another account is signed in.
            const auto answered = self->answerAccountIdentifier(object, error);
            // A sign-up keeps the account before it until its answer brings in another one; one
            // that fails before that (a name taken, the service down) has nobody to sign out.
            const bool leaveOnFailure = removeCurrent || self->bringsInAnotherAccount(answered);
            self->setAccountWithResponse(
                object, error,
                [weak, object, metrics, completion, answered, leaveOnFailure](const auto& account, const ErrorPtr& failure) {
                    auto self = weak.lock();
                    if (!self) return;
                    if (metrics) metrics(object);
                    self->finishSignIn(account, failure || answered ? failure : accountUnavailableError(), completion, leaveOnFailure);
                },
                true);
        });
    std::lock_guard g(lock_);
    if (signingIn_) currentTask_ = task;
}

void VNKSignedInAccountManager::signInWithUserPassword(const std::string& user, const std::string& password, AccountCompletion completion) {
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    startSignInRequest(
        "/users/sign_in.xml", Dictionary{{"user[login]", Value(user)}, {"user[password]", Value(password)}}, true,
        [weak](const VNKResponseObject&) {
            if (auto self = weak.lock()) self->submitMetricsEvent("client:signin", "password");
        },
        std::move(completion));
}

void VNKSignedInAccountManager::authenticateWithProvider(const std::string& provider, const std::string& providerToken,
                                                         const std::optional<std::string>& verifyProvider,
                                                         const std::optional<std::string>& verifyProviderToken,
                                                         const std::optional<std::string>& verifyPassword, AccountCompletion completion) {
    Dictionary parameters{{"provider", Value(provider)}, {"providerToken", Value(providerToken)}};
    if (verifyProvider && verifyProviderToken) {
        parameters.setObjectForKey(Value(*verifyProvider), "verifyProvider");
        parameters.setObjectForKey(Value(*verifyProviderToken), "verifyProviderToken");
    }
    if (verifyPassword) parameters.setObjectForKey(Value(*verifyPassword), "password");
    std::string mode = verifyProvider.value_or(provider);
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    startSignInRequest(
        "/api/v2/users/authenticate", std::move(parameters), true,
        [weak, mode](const VNKResponseObject& object) {
            auto self = weak.lock();
            if (!self) return;
            auto document = accountDocumentOf(object);
            auto created = document ? document.rootElement().attributeForName("created") : std::nullopt;
            self->submitMetricsEvent(created && vnk_model_detail::boolFromValue(Value(*created)) ? "client:signup" : "client:signin", mode);
        },
        std::move(completion));
}

void VNKSignedInAccountManager::signUpWithUsername(const std::string& username, const std::string& email, const std::string& password,
                                                   const std::string& passwordConfirmation, AccountCompletion completion) {
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    startSignInRequest(
        "/users.xml",
        Dictionary{{"username", Value(username)},
                   {"email", Value(email)},
                   {"password", Value(password)},
                   {"password_confirmation", Value(passwordConfirmation)}},
        false,
        [weak](const VNKResponseObject&) {
            if (auto self = weak.lock()) self->submitMetricsEvent("client:signup", "email");
        },
        std::move(completion));
}

void VNKSignedInAccountManager::finishSignIn(const std::shared_ptr<VNKAccount>& account, const ErrorPtr& error,
                                             const AccountCompletion& completion, bool leaveOnFailure) {
    {
        std::lock_guard g(lock_);
        currentTask_.reset();
        signingIn_ = false;
    }
    if (error) {
        if (auto d = delegate()) d->accountManagerDidFailToSignInWithError(*this, error);
        post(VNKAccountManagerDidFailToSignIn, Dictionary{{"error", Value(std::make_shared<VNKErrorBox>(error))}});
        if (leaveOnFailure) signOutAfterUserAction(false, nullptr);
        if (completion) completion(nullptr, error);
        return;
    }
    if (auto d = delegate()) d->accountManagerDidSignIn(*this);
    post(VNKAccountManagerDidSignIn);
    if (completion) completion(account, nullptr);
}

void VNKSignedInAccountManager::signOutAfterUserAction(bool userAction, ErrorCompletion completion) {
    std::lock_guard g(lock_);
    if (currentTask_ || signingIn_) {
        if (completion) completion(accountError(VNKAccountErrorCode::Busy));
        return;
    }
    if (!account_) {
        if (completion) completion(accountError(VNKAccountErrorCode::NotSignedIn));
        return;
    }
    if (userAction) submitMetricsEvent("client:signout", std::nullopt);
    if (auto d = delegate()) d->accountManagerWillSignOut(*this);
    post(VNKAccountManagerWillSignOut);
    removeCurrentAccount();
    if (auto d = delegate()) d->accountManagerDidSignOut(*this);
    post(VNKAccountManagerDidSignOut);
    if (completion) completion(nullptr);
}

void VNKSignedInAccountManager::fetchAccountData(VNKNetworkTask::CompletionHandler completion) {
    auto cloud = this->cloud();
    if (!cloud) {
        if (completion) completion(nullptr, nullptr, accountUnavailableError());
        return;
    }
    cloud->GET("/users/account", std::nullopt, std::move(completion));
}

void VNKSignedInAccountManager::refreshAccountData(ErrorCompletion completion) {
    if (!account_) {
        if (completion) completion(nullptr);
        return;
    }
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    int64_t asked = account_->iden;
    const uint64_t session = signInSession_;
    const uint64_t refresh = ++accountRefreshes_;
    auto askedToken = tokenManager_ ? tokenManager_->tokenForAccount() : std::nullopt;
    fetchAccountData(
        [weak, asked, session, refresh, askedToken, completion](const auto&, const VNKResponseObject& object, const ErrorPtr& error) {
            auto self = weak.lock();
            if (!self) return;
            // The answer describes the member who asked, with the token it was asked with: after a
            // sign-out or a switch to another member it would bring that member back, and after the
            // same member came back (signed in again, or switched away and back) it would put the
            // older token back in place of the one that member holds now. After a later refresh
            // (the app became active again) it is an older picture of the account than that one's.
            auto currentToken = self->tokenManager_ ? self->tokenManager_->tokenForAccount() : std::nullopt;
            if (!self->account_ || self->account_->iden != asked || session != self->signInSession_ || currentToken != askedToken ||
                refresh != self->accountRefreshes_) {
                if (completion) completion(nullptr);
                return;
            }
            self->setAccountWithResponse(object, error, [weak, completion](const auto&, const ErrorPtr& failure) {
                auto self = weak.lock();
                if (!self) return;
                if (failure) {
                    if (completion) completion(failure);
                    return;
                }
                self->loadHomeUsers(completion);
            });
        });
}

void VNKSignedInAccountManager::validateAuthenticationToken(std::function<void(bool)> completion) {
    VN_LOG_DEBUG("Validating auth token");
    if (!account_) {
        VN_LOG_DEBUG("Auth token validation failed (no account)");
        if (completion) completion(false);
        return;
    }
    fetchAccountData([completion](const VNKNetworkTaskPtr&, const VNKResponseObject&, const ErrorPtr& error) {
        bool invalid = false;
        if (error && error->domain() == VNKHTTPResponseErrorDomain && error->code() == 422) {
            Value reason = error->userInfo().objectForKey(VNKLocalizedFailureReasonErrorKey);
            invalid = reason.string() && *reason.string() == "Invalid token";
        }
        VN_LOG_DEBUG(invalid ? "Auth token validation failed (token is invalid)" : "Auth token validation succeeded");
        if (completion) completion(!invalid);
    });
}

void VNKSignedInAccountManager::handleUnauthorizedNotification(const platform::foundation::Notification& notification) {
    auto request = notification.userInfo.objectForKey(VNKCloudBadResponseRequestNotificationUserInfoKey);
    auto box = notification.userInfo.objectForKey(VNKCloudBadResponseErrorNotificationUserInfoKey).objectAs<VNKErrorBox>();
    std::string URL;
    if (auto shown = request.dictionary()) {
        Value text = shown->objectForKey(VNKURLRequestURLKey);
        if (text.string()) URL = *text.string();
    }
    std::string reason = box && box->error ? box->error->description() : std::string("(null)");
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    auto validatedToken = tokenManager_ ? tokenManager_->tokenForAccount() : std::nullopt;
    // One check of a token at a time: the check is a request to the account service too, and its
    // own 401 would start the next check, and so on without end.
    if (validatingToken_ && *validatingToken_ == validatedToken) return;
    validatingToken_ = validatedToken;
    validateAuthenticationToken([weak, URL, reason, validatedToken](bool valid) {
        auto self = weak.lock();
        if (!self) return;
        if (self->validatingToken_ && *self->validatingToken_ == validatedToken) self->validatingToken_.reset();
        if (valid) return;
        // The token judged is the one of the account then signed in; an account signed in or
        // switched to since has a token of its own, which nobody has found wanting.
        if (validatedToken && self->tokenManager_ && self->tokenManager_->tokenForAccount() != validatedToken) return;
        VN_LOG_WARNING("Signing out after error response from cloud request " + URL + ": " + reason);
        self->signOutAfterUserAction(false, nullptr);
    });
}

void VNKSignedInAccountManager::scheduleAccountDataAutorefresh() {
    stopAccountDataAutorefresh();
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    refreshAccountDataTimer_ = platform::dispatch::Timer::scheduledTimer(kAccountRefreshInterval, true, [weak](platform::dispatch::Timer&) {
        if (auto self = weak.lock()) self->refreshAccountData(nullptr);
    });
}

void VNKSignedInAccountManager::stopAccountDataAutorefresh() {
    if (refreshAccountDataTimer_) refreshAccountDataTimer_->invalidate();
    refreshAccountDataTimer_.reset();
}

namespace {

std::optional<std::string> accountChildText(const platform::foundation::XMLElement& root, const std::string& name) {
    for (const auto& child : root.elementsForName(name)) return child.stringValue();
    return std::nullopt;
}

}  // namespace

void VNKSignedInAccountManager::signInWithPINHandler(PINCodeHandler pinHandler, std::function<void(bool, const ErrorPtr&)> completion) {
    auto cloud = this->cloud();
    if (!cloud) return;
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    cloud->POST("/pins.xml", std::nullopt,
                [weak, pinHandler, completion](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& error) {
                    auto self = weak.lock();
                    if (!self) return;
                    if (error) {
                        if (pinHandler) pinHandler(std::nullopt, error);
                        return;
                    }
                    auto document = accountDocumentOf(object);
                    if (!document) {
                        VN_LOG_ERROR("The code sign-in answer is not an XML document");
                        // No code to show and nothing to poll: the code screen must not wait for one.
                        if (pinHandler) pinHandler(std::nullopt, accountUnavailableError());
                        return;
                    }
                    auto root = document.rootElement();
                    auto code = accountChildText(root, "code");
                    auto identifier = accountChildText(root, "id").value_or("");
                    if (code && !code->empty() && pinHandler) pinHandler(code, nullptr);
                    self->pollPIN(identifier, completion);
                });
}

void VNKSignedInAccountManager::pollPIN(const std::string& identifier, std::function<void(bool, const ErrorPtr&)> completion) {
    if (pinTimer_) pinTimer_->invalidate();
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    std::string path = "/pins/" + identifier + ".xml";
    pinTimer_ =
        platform::dispatch::Timer::scheduledTimer(kPINPollInterval, true, [weak, path, completion](platform::dispatch::Timer& timer) {
            auto self = weak.lock();
            auto cloud = self ? self->cloud_ : nullptr;
            if (!cloud) return;
            VN_LOG_DEBUG("Fetching " + path);
            std::weak_ptr<platform::dispatch::Timer> polling = timer.shared_from_this();
            cloud->GET(path, std::nullopt,
                       [weak, polling, completion](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& error) {
                           auto self = weak.lock();
                           auto timer = polling.lock();
                           if (!self || !timer || !timer->isValid()) return;
                           if (error) {
                               VN_LOG_ERROR("Error from pin fetch endpoint");
                               timer->invalidate();
                               if (completion) completion(false, error);
                               return;
                           }
                           auto document = accountDocumentOf(object);
                           auto token = document ? accountChildText(document.rootElement(), "auth_token") : std::nullopt;
                           if (!token || token->empty()) return;
                           timer->invalidate();
                           // Signed in only once the token's account is in place: a failed
                           // fetch with it leaves nobody signed in and the token unkept.
                           self->refreshAccountDataWithTokenReporting(*token, [weak, completion](const ErrorPtr& failure) {
                               auto self = weak.lock();
                               if (!self) return;
                               if (failure) {
                                   if (completion) completion(false, failure);
                                   return;
                               }
                               self->submitMetricsEvent("client:signin", "code");
                               if (completion) completion(true, nullptr);
                           });
                       });
        });
}

void VNKSignedInAccountManager::refreshAccountDataWithToken(const std::string& token, std::function<void()> completion) {
    refreshAccountDataWithTokenReporting(token, [completion](const ErrorPtr&) {
        if (completion) completion();
    });
}

void VNKSignedInAccountManager::refreshAccountDataWithTokenReporting(const std::string& token, ErrorCompletion completion) {
    auto cloud = this->cloud();
    if (!cloud) return;
    std::weak_ptr<VNKSignedInAccountManager> weak = self();
    cloud->GET("/users/account", Dictionary{{"X-Vorn-Token", Value(token)}},
               [weak, completion](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& error) {
                   auto self = weak.lock();
                   if (!self) return;
                   const auto answered = self->answerAccountIdentifier(object, error);
                   const bool bringsIn = self->bringsInAnotherAccount(answered);
                   self->setAccountWithResponse(
                       object, error,
                       [weak, completion, answered, bringsIn](const auto&, const ErrorPtr& failure) {
                           auto self = weak.lock();
                           if (!self) return;
                           ErrorPtr applied = failure || answered ? failure : accountUnavailableError();
                           // An account that came in but cannot be used (its token not kept, its
                           // members not loaded) leaves again, as after a failed password sign-in:
                           // the caller hears of a failure, so nobody may stay signed in by it.
                           if (applied && bringsIn && self->account_ && self->account_->iden == *answered) {
                               self->signOutAfterUserAction(false, nullptr);
                               if (completion) completion(applied);
                               return;
                           }
                           self->loadHomeUsers([completion, applied](const ErrorPtr&) {
                               if (completion) completion(applied);
                           });
                       },
                       true);
               });
}
