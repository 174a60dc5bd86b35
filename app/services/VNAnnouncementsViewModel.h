#pragma once
// The announcements as the app shows them: one view model per announcement (its texts, its image
// on the account service, whether it is read and where its link goes) and the list of them, which
// follows the manager's list and tells its screen when it changed. Read state lives with the
// manager; marking an announcement read here changes the local flag at once and asks the account
// service to follow.

#include "app/ui-kit/VNViewModel.h"
#include "kit/accounts/VNKAnnouncementsManager.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKCloudDevice;
class VNKImageRequest;

class VNAnnouncementViewModel : public VNViewModel {
    VN_CLASS(VNAnnouncementViewModel, VNViewModel)

    VNAnnouncementViewModel(std::shared_ptr<VNKAnnouncementsManager> announcementsManager, VNKAnnouncementPtr announcement,
                            std::shared_ptr<VNKCloudDevice> device)
        : announcementsManager_(std::move(announcementsManager)), announcement_(std::move(announcement)), device_(std::move(device)) {}

    const std::shared_ptr<VNKAnnouncementsManager>& announcementsManager() const { return announcementsManager_; }
    const VNKAnnouncementPtr& announcement() const { return announcement_; }
    const std::shared_ptr<VNKCloudDevice>& device() const { return device_; }

    std::optional<std::string> title() const override;
    // The date in the device's locale, full style, no time.
    std::optional<std::string> subtitle() const;
    std::optional<std::string> detail() const;
    // None without an image path.
    std::shared_ptr<VNKImageRequest> imageRequest() const;
    bool isRead() const { return announcement_ && announcement_->isRead(); }
    bool canOpen() const { return announcement_ && announcement_->url && !announcement_->url->empty(); }

    void markAsRead();
    void open();

private:
    std::shared_ptr<VNKAnnouncementsManager> announcementsManager_;
    VNKAnnouncementPtr announcement_;
    std::shared_ptr<VNKCloudDevice> device_;
};

class VNAnnouncementsViewModel : public VNViewModel {
    VN_CLASS(VNAnnouncementsViewModel, VNViewModel)

    // Makes the view model of one announcement (the app's view-model assembly).
    using AnnouncementViewModelProvider = std::function<std::shared_ptr<VNAnnouncementViewModel>(const VNKAnnouncementPtr&)>;

    VNAnnouncementsViewModel(std::shared_ptr<VNKAnnouncementsManager> announcementsManager,
                             AnnouncementViewModelProvider viewModelProvider);
    // Make it with vn::make: copies the manager's list and follows its updates.
    void init() override;

    const std::shared_ptr<VNKAnnouncementsManager>& announcementsManager() const { return announcementsManager_; }
    const std::vector<VNKAnnouncementPtr>& announcements() const { return announcements_; }

    std::optional<std::string> title() const override;
    void updateAnnouncementsIfNeeded();
    uint64_t numberOfAnnouncements() const { return announcements_.size(); }
    // Null (and an assertion logged) past the end of the list.
    VNKAnnouncementPtr announcementAtIndex(uint64_t index) const;
    // Null (and an assertion logged) for no announcement.
    std::shared_ptr<VNAnnouncementViewModel> viewModelForAnnouncement(const VNKAnnouncementPtr& announcement) const;

private:
    std::shared_ptr<VNKAnnouncementsManager> announcementsManager_;
    AnnouncementViewModelProvider viewModelProvider_;
    std::vector<VNKAnnouncementPtr> announcements_;
};
