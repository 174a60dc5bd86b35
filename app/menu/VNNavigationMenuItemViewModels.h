#pragma once
// The entries of the side navigation menu. Each fixes its title, its glyph of the "symbols" font
// (or an image from a server) and the action a tap runs; the friends, sync and library entries
// work out their subtitle each time it is read, so a redraw shows the services' current state.

#include "platform/base/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKContentSection;
class VNKContentSource;
class VNKFriendManager;
class VNKImageRequest;
class VNKLibrary;
class VNKServer;
class VNKSyncController;

// Styles of an entry's subtitle.
enum class VNNavigationMenuItemSubtitleStyle : int64_t { Plain = 0, Highlighted = 1, Error = 2 };

// A tap's action as it travels through the container: the block a menu model hands an entry.
class VNNavigationMenuSelectAction : public platform::runtime::Object {
    VN_CLASS(VNNavigationMenuSelectAction, Object)
    explicit VNNavigationMenuSelectAction(std::function<void()> block) : block(std::move(block)) {}
    std::function<void()> block;
};

class VNNavigationMenuItemViewModel : public platform::runtime::Object {
    VN_CLASS(VNNavigationMenuItemViewModel, Object)
    using SelectAction = std::function<void()>;

    VNNavigationMenuItemViewModel(std::string title, std::optional<std::string> iconCharacter,
                                  std::shared_ptr<VNKImageRequest> iconImageRequest, SelectAction selectAction);
    VNNavigationMenuItemViewModel(std::string title, std::optional<std::string> iconCharacter, SelectAction selectAction)
        : VNNavigationMenuItemViewModel(std::move(title), std::move(iconCharacter), nullptr, std::move(selectAction)) {}

    const std::string& title() const { return title_; }
    // Nothing for a library kind without a glyph: the row shows no icon.
    const std::optional<std::string>& iconCharacter() const { return iconCharacter_; }
    const std::shared_ptr<VNKImageRequest>& iconImageRequest() const { return iconImageRequest_; }
    virtual std::optional<std::string> subtitle() const { return std::nullopt; }
    virtual VNNavigationMenuItemSubtitleStyle subtitleStyle() const { return VNNavigationMenuItemSubtitleStyle::Plain; }
    const SelectAction& selectAction() const { return selectAction_; }
    void performSelectAction() const {
        if (selectAction_) selectAction_();
    }

private:
    std::string title_;
    std::optional<std::string> iconCharacter_;
    std::shared_ptr<VNKImageRequest> iconImageRequest_;
    SelectAction selectAction_;
};

class VNNavigationMenuGoBackToYourContentItemViewModel : public VNNavigationMenuItemViewModel {
    VN_CLASS(VNNavigationMenuGoBackToYourContentItemViewModel, VNNavigationMenuItemViewModel)
    explicit VNNavigationMenuGoBackToYourContentItemViewModel(SelectAction selectAction);
};

class VNNavigationMenuHomeItemViewModel : public VNNavigationMenuItemViewModel {
    VN_CLASS(VNNavigationMenuHomeItemViewModel, VNNavigationMenuItemViewModel)
    explicit VNNavigationMenuHomeItemViewModel(SelectAction selectAction);
};

class VNNavigationMenuSettingsItemViewModel : public VNNavigationMenuItemViewModel {
    VN_CLASS(VNNavigationMenuSettingsItemViewModel, VNNavigationMenuItemViewModel)
    explicit VNNavigationMenuSettingsItemViewModel(SelectAction selectAction);
};

class VNNavigationMenuPlaylistsItemViewModel : public VNNavigationMenuItemViewModel {
    VN_CLASS(VNNavigationMenuPlaylistsItemViewModel, VNNavigationMenuItemViewModel)
    explicit VNNavigationMenuPlaylistsItemViewModel(SelectAction selectAction);
};

class VNNavigationMenuRecordingScheduleItemViewModel : public VNNavigationMenuItemViewModel {
    VN_CLASS(VNNavigationMenuRecordingScheduleItemViewModel, VNNavigationMenuItemViewModel)
    explicit VNNavigationMenuRecordingScheduleItemViewModel(SelectAction selectAction);
};

// "%@ pending" while friend requests wait, always on the highlighted badge.
class VNNavigationMenuFriendsItemViewModel : public VNNavigationMenuItemViewModel {
    VN_CLASS(VNNavigationMenuFriendsItemViewModel, VNNavigationMenuItemViewModel)
    VNNavigationMenuFriendsItemViewModel(std::shared_ptr<VNKFriendManager> friendManager, SelectAction selectAction);
    const std::shared_ptr<VNKFriendManager>& friendManager() const { return friendManager_; }
    std::optional<std::string> subtitle() const override;
    VNNavigationMenuItemSubtitleStyle subtitleStyle() const override { return VNNavigationMenuItemSubtitleStyle::Highlighted; }

private:
    std::shared_ptr<VNKFriendManager> friendManager_;
};

// "In progress" while an item downloads or transcodes, else "Error" while there are errors; the
// error badge whenever there are errors.
class VNNavigationMenuSyncItemViewModel : public VNNavigationMenuItemViewModel {
    VN_CLASS(VNNavigationMenuSyncItemViewModel, VNNavigationMenuItemViewModel)
    VNNavigationMenuSyncItemViewModel(std::shared_ptr<VNKSyncController> syncController, SelectAction selectAction);
    const std::shared_ptr<VNKSyncController>& syncController() const { return syncController_; }
    std::optional<std::string> subtitle() const override;
    VNNavigationMenuItemSubtitleStyle subtitleStyle() const override;

private:
    std::shared_ptr<VNKSyncController> syncController_;
};

// "Camera Roll" on the app's own embedded server, "Channels" elsewhere.
class VNNavigationMenuChannelsItemViewModel : public VNNavigationMenuItemViewModel {
    VN_CLASS(VNNavigationMenuChannelsItemViewModel, VNNavigationMenuItemViewModel)
    VNNavigationMenuChannelsItemViewModel(const std::shared_ptr<VNKServer>& server, SelectAction selectAction);
};

// A library of the selected server. A library held by the embedded server is synced content: its
// subtitle names the server it came from.
class VNNavigationMenuLibraryItemViewModel : public VNNavigationMenuItemViewModel {
    VN_CLASS(VNNavigationMenuLibraryItemViewModel, VNNavigationMenuItemViewModel)
    // A synced library names the server it came from, as the sync controller knows it.
    VNNavigationMenuLibraryItemViewModel(std::shared_ptr<VNKSyncController> syncController, std::shared_ptr<VNKLibrary> library,
                                         SelectAction selectAction);
    const std::shared_ptr<VNKLibrary>& library() const { return library_; }
    const std::shared_ptr<VNKSyncController>& syncController() const { return syncController_; }
    std::optional<std::string> subtitle() const override;

private:
    std::shared_ptr<VNKSyncController> syncController_;
    std::shared_ptr<VNKLibrary> library_;
};

class VNNavigationMenuContentSectionItemViewModel : public VNNavigationMenuItemViewModel {
    VN_CLASS(VNNavigationMenuContentSectionItemViewModel, VNNavigationMenuItemViewModel)
    VNNavigationMenuContentSectionItemViewModel(std::shared_ptr<VNKSyncController> syncController,
                                                std::shared_ptr<VNKContentSection> contentSection, SelectAction selectAction);
    const std::shared_ptr<VNKContentSection>& contentSection() const { return contentSection_; }

private:
    std::shared_ptr<VNKSyncController> syncController_;
    std::shared_ptr<VNKContentSection> contentSection_;
};

class VNNavigationMenuContentSourceItemViewModel : public VNNavigationMenuItemViewModel {
    VN_CLASS(VNNavigationMenuContentSourceItemViewModel, VNNavigationMenuItemViewModel)
    VNNavigationMenuContentSourceItemViewModel(std::shared_ptr<VNKContentSource> contentSource, SelectAction selectAction);
    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }

private:
    std::shared_ptr<VNKContentSource> contentSource_;
};
