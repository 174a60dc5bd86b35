#pragma once
// The account service's announcements for the signed-in user: fetched at most once an hour while
// the app is in use and at once after an account change, counted while unread, and marked read
// or unread one at a time at the service. Main thread only.

#include "kit/Foundation/NSNotificationCenterAssistant.h"
#include "kit/model/VNKModel.h"
#include "kit/servers/VNKCloudDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKSignedInAccountManager;
class VNKUser;

inline const std::string VNKAnnouncementsManagerDidUpdateAnnouncementsNotification =
    "VNKAnnouncementsManagerDidUpdateAnnouncementsNotification";
inline const std::string VNKAnnouncementsManagerDidUpdateNumberOfUnreadAnnouncementsNotification =
    "VNKAnnouncementsManagerDidUpdateNumberOfUnreadAnnouncementsNotification";

class VNKAnnouncement : public VNKModel {
    VNK_MODEL(VNKAnnouncement, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Announcement"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    std::string description() const override;

    std::optional<std::string> iden, title, content, imageURL, url;
    uint64_t style = 0;  // 1 for "priority"
    std::optional<platform::foundation::Date> expireDate;
    std::optional<platform::foundation::Date> date;  // shown from then on
    bool read = false;
    bool isRead() const { return read; }
};
using VNKAnnouncementPtr = std::shared_ptr<VNKAnnouncement>;

class VNKAnnouncementsManager : public platform::runtime::Object, public NSNotificationCenterParticipant {
    VN_CLASS(VNKAnnouncementsManager, Object)
    // The active home member, or nothing when there is none.
    using ActiveMemberSource = std::function<std::shared_ptr<VNKUser>()>;
    using MarkCompletion = std::function<void(const platform::ErrorPtr& error)>;

    static constexpr double kStaleAfterSeconds = 3600;

    static std::shared_ptr<VNKAnnouncementsManager> create(std::shared_ptr<VNKCloudDevice> cloud,
                                                           std::shared_ptr<VNKSignedInAccountManager> accountManager);
    // The account manager's part is only the active member, so it arrives as a source.
    static std::shared_ptr<VNKAnnouncementsManager> create(std::shared_ptr<VNKCloudDevice> cloud, ActiveMemberSource activeMember);
    VNKAnnouncementsManager(std::shared_ptr<VNKCloudDevice> cloud, ActiveMemberSource activeMember);

    const std::shared_ptr<VNKCloudDevice>& cloud() const { return cloud_; }
    const std::vector<VNKAnnouncementPtr>& announcements() const { return announcements_; }
    void setAnnouncements(std::vector<VNKAnnouncementPtr> announcements);
    bool isFetchingAnnouncements() const { return fetchingAnnouncements_; }
    const std::optional<platform::foundation::Date>& lastAnnouncementFetch() const { return lastAnnouncementFetch_; }
    // Managed members never see announcements.
    bool canAccessAnnouncements() const;
    uint64_t numberOfUnreadAnnouncements() const;

    void updateAnnouncementsIfNeeded();
    void markAnnouncementAsReadCompletionHandler(const VNKAnnouncementPtr& announcement, bool read, MarkCompletion completion);

private:
    void observe();
    void post(const std::string& name);

    const std::shared_ptr<VNKCloudDevice> cloud_;
    const ActiveMemberSource activeMember_;
    std::vector<VNKAnnouncementPtr> announcements_;
    bool fetchingAnnouncements_ = false;
    std::optional<platform::foundation::Date> lastAnnouncementFetch_;
    // Moves on at every change of account, so a list asked for by the account before is not
    // taken for the next one's.
    uint64_t accountGeneration_ = 0;
};
