#include "kit/accounts/VNKFriendManager.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/network/VNKReachabilityManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Runtime.h"

#include <algorithm>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

std::string friendListPath(int key) {
    static const char* const paths[] = {"/vns/friends/all", "/vns/friends/requested", "/vns/friends/requests"};
    return paths[key];
}

const char* friendListKey(int key) {
    static const char* const keys[] = {"confirmedFriends", "unconfirmedFriends", "friendRequests"};
    return keys[key];
}

bool friendTitleLess(const std::shared_ptr<VNKUser>& a, const std::shared_ptr<VNKUser>& b) {
    const std::string left = a && a->title ? *a->title : std::string();
    const std::string right = b && b->title ? *b->title : std::string();
    return vnk_caselessLess(left, right);
}

bool friendListContains(const VNKFriendManager::OptUsers& list, const std::shared_ptr<VNKUser>& user) {
    if (!list || !user) return false;
    return std::any_of(list->begin(), list->end(), [&](const auto& entry) { return entry && entry->isEqual(*user); });
}

VNKFriendManager::Users friendListWithout(const VNKFriendManager::OptUsers& list, const std::shared_ptr<VNKUser>& user) {
    VNKFriendManager::Users users;
    if (!list) return users;
    for (const auto& entry : *list)
        if (!(entry && user && entry->isEqual(*user))) users.push_back(entry);
    return users;
}

// A success that is no media container is no list at all: callers must not read it as "no friends".
ErrorPtr friendListUnreadableError() {
    return platform::Error::make(VNKDeviceErrorDomain, 2,
                                 Dictionary{{platform::LocalizedDescriptionKey, Value(std::string("The friends list could not be read"))}});
}

// An action's answer carries nothing the lists need: the service agreed when its status says so.
// A 2xx whose body is unreadable as XML did what was asked (an empty one already passes as such);
// reported as a failure, the change would be undone and, say, a removed friend would come back.
ErrorPtr friendActionError(const VNKNetworkTaskPtr& task, const ErrorPtr& error) {
    if (!error || !task || error->domain() != platform::foundation::XMLErrorDomain) return error;
    auto response = task->response();
    if (response && response->statusCode >= 200 && response->statusCode < 300) return nullptr;
    return error;
}

}  // namespace

std::shared_ptr<VNKFriendManager> VNKFriendManager::create(std::shared_ptr<VNKSignedInAccountManager> accountManager,
                                                           std::shared_ptr<VNKCloudDevice> cloud,
                                                           std::shared_ptr<VNKReachabilityManager> reachabilityManager) {
    return vn::make<VNKFriendManager>(std::move(accountManager), std::move(cloud), std::move(reachabilityManager));
}

VNKFriendManager::VNKFriendManager(std::shared_ptr<VNKSignedInAccountManager> accountManager, std::shared_ptr<VNKCloudDevice> cloud,
                                   std::shared_ptr<VNKReachabilityManager> reachabilityManager)
    : accountManager_(std::move(accountManager)),
      cloud_(std::move(cloud)),
      contentSource_(cloud_ ? cloud_->defaultContentSource() : nullptr),
      reachabilityManager_(std::move(reachabilityManager)) {}

void VNKFriendManager::init() {
    std::weak_ptr<VNKFriendManager> weak = self();
    if (accountManager_) {
        accountObservation_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            VNKAccountManagerDidChangeAccount, accountManager_.get(), [weak](const auto&) {
                if (auto self = weak.lock()) self->accountDidChange();
            });
    }
    if (reachabilityManager_) {
        reachabilityObservation_ = reachabilityManager_->addObserverForKeyPath("state", platform::runtime::KeyValueObservingOptionNew,
                                                                               [weak](const auto&, const auto&, const auto&) {
                                                                                   if (auto self = weak.lock())
                                                                                       self->reachabilityDidChange();
                                                                               });
    }
}

void VNKFriendManager::accountDidChange() {
    ++accountGeneration_;
    if (auto account = accountManager_->account()) {
        const bool heldByAnother = listsAccount_ && *listsAccount_ != account->iden;
        if (heldByAnother && (confirmedFriends_ || unconfirmedFriends_ || friendRequests_)) {
            performUpdateWithBlock([this] {
                setList(ListKey::Confirmed, std::nullopt);
                setList(ListKey::Unconfirmed, std::nullopt);
                setList(ListKey::Requests, std::nullopt);
            });
        }
        return updateWithCompletionHandler(nullptr);
    }
    performUpdateWithBlock([this] {
        setList(ListKey::Confirmed, std::nullopt);
        setList(ListKey::Unconfirmed, std::nullopt);
        setList(ListKey::Requests, std::nullopt);
    });
}

void VNKFriendManager::reachabilityDidChange() {
    if (reachabilityManager_->isOffline() || !accountManager_ || !accountManager_->account()) return;
    // A restricted member cannot see friends, so there is nothing to ask the service for.
    auto active = accountManager_->activeHomeUser();
    if (active && active->restricted) return;
    updateWithCompletionHandler(nullptr);
}

void VNKFriendManager::post(const std::string& name) {
    platform::foundation::NotificationCenter::defaultCenter()->post(name, shared_from_this());
}

void VNKFriendManager::performUpdateWithBlock(const std::function<void()>& block) {
    post(VNKFriendManagerWillUpdate);
    if (block) block();
    post(VNKFriendManagerDidUpdate);
}

void VNKFriendManager::setList(ListKey key, OptUsers users) {
    if (key == ListKey::Requests) {
        friendRequests_ = std::move(users);
        return;
    }
    const std::string name = friendListKey(int(key));
    willChangeValueForKey(name);
    (key == ListKey::Confirmed ? confirmedFriends_ : unconfirmedFriends_) = std::move(users);
    allFriends_.reset();
    didChangeValueForKey(name);
}

void VNKFriendManager::setFriendRequestsForTesting(OptUsers requests) {
    performUpdateWithBlock([this, &requests] { setList(ListKey::Requests, std::move(requests)); });
}

const VNKFriendManager::Users& VNKFriendManager::allFriends() {
    if (!allFriends_) {
        Users all;
        if (confirmedFriends_) all.insert(all.end(), confirmedFriends_->begin(), confirmedFriends_->end());
        if (unconfirmedFriends_) all.insert(all.end(), unconfirmedFriends_->begin(), unconfirmedFriends_->end());
        allFriends_ = sortedUserArray(std::move(all));
    }
    return *allFriends_;
}

VNKFriendManager::Users VNKFriendManager::recommendableFriends() const {
    Users users;
    if (!confirmedFriends_) return users;
    for (const auto& user : *confirmedFriends_) {
        if (!user || !user->recommendationsPlaylistID) continue;
        if (!VNKIsEmpty(Value(*user->recommendationsPlaylistID))) users.push_back(user);
    }
    return users;
}

VNKFriendManager::Users VNKFriendManager::sortedUserArray(Users users) {
    std::stable_sort(users.begin(), users.end(), friendTitleLess);
    return users;
}

void VNKFriendManager::updateList(ListKey key, ErrorCompletion completion) {
    std::weak_ptr<VNKFriendManager> weak = self();
    contentSource_->containerWithPath(friendListPath(int(key)), std::nullopt,
                                      [weak, key, completion, generation = accountGeneration_, version = supersedeLoadsOfList(key)](
                                          const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& failure) {
                                          auto self = weak.lock();
                                          if (!self) return;
                                          // Asked for by the account before: a signed-out device would show that user's friends.
                                          // Overtaken by a newer load or by the user's own change: it would bring back the
                                          // older list.
                                          if (generation != self->accountGeneration_ || version != self->listVersions_[int(key)]) {
                                              if (completion) completion(failure);
                                              return;
                                          }
                                          auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(object);
                                          bool container = xml && xml->document && xml->document.rootElement().name() == "MediaContainer";
                                          ErrorPtr error = failure ? failure : (container ? nullptr : friendListUnreadableError());
                                          if (error) {
                                              self->setList(key, std::nullopt);
                                          } else {
                                              Users users;
                                              for (const auto& element : xml->document.rootElement().childElements())
                                                  if (element.name() == "User")
                                                      if (auto user = VNKModel::createWithXMLElement<VNKUser>(element))
                                                          users.push_back(user);
                                              self->setList(key, sortedUserArray(std::move(users)));
                                          }
                                          if (completion) completion(error);
                                      });
}

void VNKFriendManager::updateWithCompletionHandler(ErrorCompletion completion) {
    if (!accountManager_ || !accountManager_->account()) {
        if (completion) completion(nullptr);
        return;
    }
    listsAccount_ = accountManager_->account()->iden;
    post(VNKFriendManagerWillUpdate);
    struct Group {
        int pending = 3;
        ErrorPtr error;
    };
    auto group = std::make_shared<Group>();
    std::weak_ptr<VNKFriendManager> weak = self();
    auto leave = [weak, group, completion](const ErrorPtr& error) {
        if (error) group->error = error;
        if (--group->pending > 0) return;
        platform::dispatch::DispatchQueue::main()->async([weak, group, completion] {
            if (auto self = weak.lock()) self->post(VNKFriendManagerDidUpdate);
            if (completion) completion(group->error);
        });
    };
    updateList(ListKey::Confirmed, leave);
    updateList(ListKey::Unconfirmed, leave);
    updateList(ListKey::Requests, leave);
}

void VNKFriendManager::addFriendWithUsernameOrEmail(const std::string& usernameOrEmail, ErrorCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(!usernameOrEmail.empty(), "usernameOrEmail");
    std::weak_ptr<VNKFriendManager> weak = self();
    cloud_->POST("/vns/friends", Dictionary{{"user", Value(usernameOrEmail)}},
                 [weak, completion](const VNKNetworkTaskPtr& task, const VNKResponseObject&, const ErrorPtr& failure) {
                     auto self = weak.lock();
                     if (!self) return;
                     if (auto error = friendActionError(task, failure)) {
                         if (completion) completion(error);
                         return;
                     }
                     self->post(VNKFriendManagerWillUpdate);
                     self->updateList(ListKey::Unconfirmed, [weak, completion](const ErrorPtr& reloadError) {
                         if (auto again = weak.lock()) again->post(VNKFriendManagerDidUpdate);
                         if (completion) completion(reloadError);
                     });
                 });
}

void VNKFriendManager::performActionWithHTTPMethod(const std::string& method, const std::string& path, ErrorCompletion completion) {
    cloud_->networkTaskWithMethod(method, path, std::nullopt, nullptr, false,
                                  [completion](const VNKNetworkTaskPtr& task, const VNKResponseObject&, const ErrorPtr& error) {
                                      if (completion) completion(friendActionError(task, error));
                                  });
}

void VNKFriendManager::removeFriend(const std::shared_ptr<VNKUser>& user, ErrorCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(friendListContains(confirmedFriends_, user), "[self.confirmedFriends containsObject:user]");
    auto copy = confirmedFriends_;
    performUpdateWithBlock([&] { setList(ListKey::Confirmed, friendListWithout(copy, user)); });
    supersedeLoadsOfList(ListKey::Confirmed);
    std::weak_ptr<VNKFriendManager> weak = self();
    performActionWithHTTPMethod("DELETE", "/vns/friends/" + std::to_string(user ? user->iden : 0),
                                [weak, copy, completion, generation = accountGeneration_](const ErrorPtr& error) {
                                    auto self = weak.lock();
                                    if (self && error && generation == self->accountGeneration_)
                                        self->performUpdateWithBlock([&] { self->setList(ListKey::Confirmed, copy); });
                                    if (completion) completion(error);
                                });
}

void VNKFriendManager::cancelFriendRequestSentToUser(const std::shared_ptr<VNKUser>& user, ErrorCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(friendListContains(unconfirmedFriends_, user), "[self.unconfirmedFriends containsObject:user]");
    auto copy = unconfirmedFriends_;
    performUpdateWithBlock([&] { setList(ListKey::Unconfirmed, friendListWithout(copy, user)); });
    supersedeLoadsOfList(ListKey::Unconfirmed);
    std::weak_ptr<VNKFriendManager> weak = self();
    performActionWithHTTPMethod("DELETE", "/vns/friends/requested/" + std::to_string(user ? user->iden : 0),
                                [weak, copy, completion, generation = accountGeneration_](const ErrorPtr& error) {
                                    auto self = weak.lock();
                                    if (self && error && generation == self->accountGeneration_)
                                        self->performUpdateWithBlock([&] { self->setList(ListKey::Unconfirmed, copy); });
                                    if (completion) completion(error);
                                });
}

void VNKFriendManager::acceptFriendRequestReceivedFromUser(const std::shared_ptr<VNKUser>& user, ErrorCompletion completion) {
    respondToFriendRequest(user, "PUT", completion);
}

void VNKFriendManager::rejectFriendRequestReceivedFromUser(const std::shared_ptr<VNKUser>& user, ErrorCompletion completion) {
    respondToFriendRequest(user, "DELETE", completion);
}

void VNKFriendManager::respondToFriendRequest(const std::shared_ptr<VNKUser>& user, const std::string& method, ErrorCompletion completion) {
    VNK_PARAMETER_ASSERT_TEXT(friendListContains(friendRequests_, user), "[self.friendRequests containsObject:user]");
    auto confirmed = confirmedFriends_;
    auto requests = friendRequests_;
    performUpdateWithBlock([&] {
        setList(ListKey::Requests, friendListWithout(requests, user));
        supersedeLoadsOfList(ListKey::Requests);
        if (method != "PUT") return;
        Users accepted = confirmed ? *confirmed : Users{};
        if (user) accepted.push_back(user);
        setList(ListKey::Confirmed, sortedUserArray(std::move(accepted)));
        supersedeLoadsOfList(ListKey::Confirmed);
    });
    std::weak_ptr<VNKFriendManager> weak = self();
    performActionWithHTTPMethod(method, "/vns/friends/requests/" + std::to_string(user ? user->iden : 0),
                                [weak, confirmed, requests, completion, generation = accountGeneration_](const ErrorPtr& error) {
                                    auto self = weak.lock();
                                    if (self && error && generation == self->accountGeneration_) {
                                        self->performUpdateWithBlock([&] {
                                            self->setList(ListKey::Confirmed, confirmed);
                                            self->setList(ListKey::Requests, requests);
                                        });
                                    }
                                    if (completion) completion(error);
                                });
}
