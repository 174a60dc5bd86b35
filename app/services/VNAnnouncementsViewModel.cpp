/*
 * Turns announcement records into texts, an image request and a link, giving nothing where the
 * record or the field is missing. The list model copies the manager's list in init() and replaces
 * the copy at each update notification before telling its delegate. Between notifications, counts
 * and index lookups therefore work on an unchanging list.
 */
#include "app/services/VNAnnouncementsViewModel.h"

#include "app/ui-kit/VNAppearance.h"
#include "app/ui-kit/VNDateFormatters.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "kit/Foundation/ObjectObserving.h"
#include "kit/images/VNKImageRequest.h"
#include "kit/servers/VNKCloudDevice.h"
#include "platform/runtime/Assert.h"

std::optional<std::string> VNAnnouncementViewModel::title() const { return announcement_ ? announcement_->title : std::nullopt; }

std::optional<std::string> VNAnnouncementViewModel::subtitle() const {
    if (!announcement_ || !announcement_->date) return std::nullopt;
    return VNFullDateFormatter().stringFromDate(*announcement_->date);
}

std::optional<std::string> VNAnnouncementViewModel::detail() const { return announcement_ ? announcement_->content : std::nullopt; }

std::shared_ptr<VNKImageRequest> VNAnnouncementViewModel::imageRequest() const {
    if (!announcement_ || !announcement_->imageURL) return nullptr;
    // A missing device does not end the method: the image path is then passed on with a null
    // source.
    auto source = device_ ? device_->defaultContentSource() : nullptr;
    return VNKImageRequest::initWithContentSourcePath(source, *announcement_->imageURL);
}

void VNAnnouncementViewModel::markAsRead() {
    if (!announcement_) return;
    // Set on the shared record itself, with or without a manager, so the flag does not wait for
    // the account service.
    announcement_->read = true;
    if (announcementsManager_) announcementsManager_->markAnnouncementAsReadCompletionHandler(announcement_, true, nullptr);
}

void VNAnnouncementViewModel::open() {
    // canOpen() has checked that the announcement exists and that its link is present and not
    // empty, so both dereferences hold.
    if (canOpen()) vn_presentURL(*announcement_->url);
}

VNAnnouncementsViewModel::VNAnnouncementsViewModel(std::shared_ptr<VNKAnnouncementsManager> announcementsManager,
                                                   AnnouncementViewModelProvider viewModelProvider)
    : announcementsManager_(std::move(announcementsManager)), viewModelProvider_(std::move(viewModelProvider)) {}

void VNAnnouncementsViewModel::init() {
    VNViewModel::init();
    if (!announcementsManager_) return;
    announcements_ = announcementsManager_->announcements();
    std::weak_ptr<VNAnnouncementsViewModel> weak = std::static_pointer_cast<VNAnnouncementsViewModel>(shared_from_this());
    // Bound to this one manager, so an update posted by another does not refresh the list. The
    // weak capture keeps the observation from prolonging this object's life.
    vnk_observeNotificationObjectWithBlock(*this, VNKAnnouncementsManagerDidUpdateAnnouncementsNotification, announcementsManager_.get(),
                                           [weak](const auto&) {
                                               auto self = weak.lock();
                                               if (!self) return;
                                               // The manager cannot be null here, since init()
                                               // returns before observing when there is none.
                                               self->announcements_ = self->announcementsManager_->announcements();
                                               // Follows the replacement of the list, because a
                                               // delegate that reads it during the call must find
                                               // the new one.
                                               self->notifyDelegateOfUpdate();
                                           });
}

std::optional<std::string> VNAnnouncementsViewModel::title() const {
    return VNLocalizedString("Announcements screen title", "Announcements");
}

void VNAnnouncementsViewModel::updateAnnouncementsIfNeeded() {
    if (announcementsManager_) announcementsManager_->updateAnnouncementsIfNeeded();
}

VNKAnnouncementPtr VNAnnouncementsViewModel::announcementAtIndex(uint64_t index) const {
    VNK_PARAMETER_ASSERT_TEXT(index < announcements_.size(), "index < self.announcements.count");
    // Repeats the asserted condition because execution goes on after a failed assertion: index 3
    // in a list of three gives null.
    return index < announcements_.size() ? announcements_[index] : nullptr;
}

std::shared_ptr<VNAnnouncementViewModel> VNAnnouncementsViewModel::viewModelForAnnouncement(const VNKAnnouncementPtr& announcement) const {
    VNK_PARAMETER_ASSERT(announcement);
    // A missing provider also gives null, but without an assertion.
    if (!announcement || !viewModelProvider_) return nullptr;
    return viewModelProvider_(announcement);
}
