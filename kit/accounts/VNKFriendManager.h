#pragma once
// The signed-in account's friends, as three lists the account service keeps: confirmed friends,
// requests this user sent and requests other users sent to this user. Actions change the lists at
// once so the screens follow the tap, and put them back when the service refuses. The lists live
// in memory only and are reloaded when the account changes or the network comes back. Everything
// runs on the main thread.

#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/servers/VNKCloudDevice.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKUser;
class VNKReachabilityManager;

// Posted around every change of the lists, with the manager as object.
inline const std::string VNKFriendManagerWillUpdate = "VNKFriendManagerWillUpdate";
inline const std::string VNKFriendManagerDidUpdate = "VNKFriendManagerDidUpdate";

class VNKFriendManager : public platform::runtime::Object {
public:
    VN_CLASS(VNKFriendManager, Object)
    using Users = std::vector<std::shared_ptr<VNKUser>>;
    using OptUsers = std::optional<Users>;
    using ErrorCompletion = std::function<void(const platform::ErrorPtr&)>;

    static std::shared_ptr<VNKFriendManager> create(std::shared_ptr<VNKSignedInAccountManager> accountManager,
                                                    std::shared_ptr<VNKCloudDevice> cloud,
                                                    std::shared_ptr<VNKReachabilityManager> reachabilityManager);
    VNKFriendManager(std::shared_ptr<VNKSignedInAccountManager> accountManager, std::shared_ptr<VNKCloudDevice> cloud,
                     std::shared_ptr<VNKReachabilityManager> reachabilityManager);

    // Reloads the three lists; the error is the last one a list reported.
    void updateWithCompletionHandler(ErrorCompletion completion);
    void addFriendWithUsernameOrEmail(const std::string& usernameOrEmail, ErrorCompletion completion);
    void removeFriend(const std::shared_ptr<VNKUser>& user, ErrorCompletion completion);
    void cancelFriendRequestSentToUser(const std::shared_ptr<VNKUser>& user, ErrorCompletion completion);
    void acceptFriendRequestReceivedFromUser(const std::shared_ptr<VNKUser>& user, ErrorCompletion completion);
    void rejectFriendRequestReceivedFromUser(const std::shared_ptr<VNKUser>& user, ErrorCompletion completion);

    // The account service's default content source, taken from the cloud when the manager is made.
    const std::shared_ptr<VNKCloudContentSource>& contentSource() const { return contentSource_; }

    // Every list is in title order (case-insensitive); nothing until loaded or after a failed load.
    const OptUsers& confirmedFriends() const { return confirmedFriends_; }
    const OptUsers& unconfirmedFriends() const { return unconfirmedFriends_; }
    const OptUsers& friendRequests() const { return friendRequests_; }
    // Confirmed and unconfirmed friends together.
    const Users& allFriends();
    // The confirmed friends who have a recommendations playlist.
    Users recommendableFriends() const;

    static Users sortedUserArray(Users users);

    // For tests of the screens that show the lists: sets the incoming requests as a load would,
    // with the will- and did-update notifications around the change, without the account service.
    void setFriendRequestsForTesting(OptUsers requests);

    // Starts following the account and the network; vn::make calls it.
    void init() override;

private:
    enum class ListKey { Confirmed, Unconfirmed, Requests };

    std::shared_ptr<VNKFriendManager> self() { return std::static_pointer_cast<VNKFriendManager>(shared_from_this()); }
    void post(const std::string& name);
    void performUpdateWithBlock(const std::function<void()>& block);
    void setList(ListKey key, OptUsers users);
    uint64_t supersedeLoadsOfList(ListKey key) { return ++listVersions_[int(key)]; }
    void updateList(ListKey key, ErrorCompletion completion);
    void respondToFriendRequest(const std::shared_ptr<VNKUser>& user, const std::string& method, ErrorCompletion completion);
    void performActionWithHTTPMethod(const std::string& method, const std::string& path, ErrorCompletion completion);
    void accountDidChange();
    void reachabilityDidChange();

    const std::shared_ptr<VNKSignedInAccountManager> accountManager_;
    const std::shared_ptr<VNKCloudDevice> cloud_;
    // Loads the lists; the actions go to the cloud itself.
    const std::shared_ptr<VNKCloudContentSource> contentSource_;
    const std::shared_ptr<VNKReachabilityManager> reachabilityManager_;
    OptUsers confirmedFriends_, unconfirmedFriends_, friendRequests_;
    std::optional<Users> allFriends_;
    // Moves on at every change of account: answers and undos of the account before belong to
    // nobody on screen now.
    uint64_t accountGeneration_ = 0;
    // The account whose lists were last asked for: another account's must not stand for the
    // next one's while its own are on their way (or, offline, for good).
    std::optional<int64_t> listsAccount_;
    // Per list, moves on at every load asked for and every action that changes it: an answer to
    // an earlier load is older than what the list now shows.
    uint64_t listVersions_[3] = {};
    platform::foundation::NotificationToken accountObservation_;
    platform::runtime::ObservationToken reachabilityObservation_;
};
