#pragma once
// The app's one toast service. Normal toasts show one at a time, each for 4 seconds after it has
// arrived, in request order; sticky toasts show one at a time until tapped or dismissed by
// identifier. A normal toast always wins: while one shows no sticky toast shows, and a sticky
// toast on screen is taken off and comes back afterwards with its identifier and completion.
// Owners of full-screen views can hold sticky toasts back and release them. An entry stays in
// its queue while on screen and leaves once its dismissal has finished. Main thread only.

#include "app/ui-kit/VNToastNotificationView.h"
#include "kit/config/VNKRemoteFeatureManager.h"
#include "platform/base/Object.h"
#include "platform/ui/View.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

constexpr double VNToastNotificationNormalDuration = 4.0;

class VNToastQueueObject : public platform::runtime::Object {
    VN_CLASS(VNToastQueueObject, Object)

    // A new UUID.
    VNToastQueueObject();
    const std::string& identifier() const { return identifier_; }
    std::optional<std::string> text;
    int64_t style = 0;
    platform::ui::ViewPtr view;
    std::function<void()> completionBlock;
    // Taken out of its queue by identifier: its post-dismiss step must not remove another entry.
    bool removed = false;

private:
    std::string identifier_;
};

using VNToastQueueObjectPtr = std::shared_ptr<VNToastQueueObject>;

class VNToastNotificationManager : public platform::runtime::Object, public VNKRemoteFeatureManagerParticipant {
    VN_CLASS(VNToastNotificationManager, Object)

    static std::shared_ptr<VNToastNotificationManager> create();

    // Normal toasts (style 1) above the key window or a view.
    void showWithText(const std::optional<std::string>& text);
    void showWithTextInView(const std::optional<std::string>& text, const platform::ui::ViewPtr& view);
    void showWithTextInViewCompletion(const std::optional<std::string>& text, const platform::ui::ViewPtr& view,
                                      std::function<void()> completion);
    // Sticky toasts; the answer is the new entry's identifier.
    std::string showStickyWithTextStyleCompletion(const std::optional<std::string>& text, int64_t style, std::function<void()> completion);
    std::string showStickyWithTextStyleInViewCompletion(const std::optional<std::string>& text, int64_t style,
                                                        const platform::ui::ViewPtr& view, std::function<void()> completion);
    // Takes the entry off screen or out of the queue; its completion never runs.
    void dismissStickyToastWithIdentifier(const std::optional<std::string>& identifier);
    void hideStickyToasts();
    void showStickyToasts();
    void showNextToast();
    void showNextStickyToast();

    const std::deque<VNToastQueueObjectPtr>& toastQueue() const { return toastQueue_; }
    const std::deque<VNToastQueueObjectPtr>& stickyToastQueue() const { return stickyToastQueue_; }
    bool toastShowing() const { return toastShowing_; }
    bool stickyToastShowing() const { return stickyToastShowing_; }
    bool stickyToastsHidden() const { return stickyToastsHidden_; }
    const std::shared_ptr<VNToastNotificationViewController>& stickyToastNotificationViewController() const {
        return stickyToastNotificationViewController_;
    }
    // The controller of the normal toast on screen, if any.
    const std::shared_ptr<VNToastNotificationViewController>& toastNotificationViewController() const {
        return toastNotificationViewController_;
    }

    // Canned toasts: each a normal toast above the key window.
    void showForMetadataWithTitlePlayingNext(const std::string& title, bool playingNext);
    void showForNowPlayingWithMetadataWithTitle(const std::string& title);
    void showForClearedPlayQueue();
    void showForAddedMetadataToPlaylistWithTitle(const std::string& title);
    void showForAddedMetadataToPhotoAlbumWithTitle(const std::string& title);
    void showForClearedPlaylistWithTitle(const std::string& title);
    void showForNewPlaylistWithTitle(const std::string& title);
    void showForNewPhotoAlbumWithTitle(const std::string& title);
    void showForNewSmartPlaylistWithTitle(const std::string& title);
    void showForDeletedPlaylistWithTitle(const std::string& title);
    void showForNewPhotoLibraryWithTitle(const std::string& title);
    void showForAddedURLToWatchLater(const platform::runtime::ObjectPtr& object);
    void showForAddingVideoToWatchLater();
    void showForAddedVideoToWatchLater();
    void showForSendingRecommendations();
    void showForSentRecommendations();
    void showForAddingSyncItemWithTitle(const std::string& title);
    void showForSyncDidBegin();
    void showForSyncDidEnd();
    void showForDeletedAllSyncContent();
    void showForAddingFriend();
    void showForSubscriptionCreated();
    void showForSubscriptionModified();
    void showForSubscriptionDeleted();
    void showForRecordingFailedWithTitle(const std::string& title);

private:
    std::deque<VNToastQueueObjectPtr> toastQueue_;
    std::deque<VNToastQueueObjectPtr> stickyToastQueue_;
    bool toastShowing_ = false;
    bool stickyToastShowing_ = false;
    bool stickyToastsHidden_ = false;
    std::shared_ptr<VNToastNotificationViewController> stickyToastNotificationViewController_;
    std::shared_ptr<VNToastNotificationViewController> toastNotificationViewController_;
};
