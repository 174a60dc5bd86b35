/*
 * Builds the side menu's entries and works out the line of text under some of them. The
 * constructors read title, glyph and image from the object they are given and pass them to the
 * shared base, which keeps them unchanged. The subtitle and style methods instead ask the held
 * manager or controller on every call, so they keep no result and need no observer. Missing
 * objects are tolerated throughout: a null library, section or source gives an entry with an empty
 * title, and a null service gives no subtitle.
 */
#include "app/menu/VNNavigationMenuItemViewModels.h"

#include "app/ui-kit/VNTextFormatting.h"
#include "kit/accounts/VNKFriendManager.h"
#include "kit/content/VNKContentSection.h"
#include "kit/images/VNKImageRequest.h"
#include "kit/model/VNKLibrary.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/servers/VNKServer.h"
#include "kit/sync/VNKSyncController.h"
#include "kit/sync/VNKSyncListEntry.h"

namespace {

// A null server and a server without a descriptor both count as not embedded. The channels entry
// then takes its ordinary title, and a library entry shows no origin.
bool isEmbedded(const std::shared_ptr<VNKServer>& server) {
    auto descriptor = server ? server->descriptor() : nullptr;
    return descriptor && descriptor->type() == VNKDeviceType::Embedded;
}

}  // namespace

// The other entries end up here, directly or through the header's three-argument form, which
// passes a null image request. An empty action is allowed, because performSelectAction tests it
// before the call.
VNNavigationMenuItemViewModel::VNNavigationMenuItemViewModel(std::string title, std::optional<std::string> iconCharacter,
                                                             std::shared_ptr<VNKImageRequest> iconImageRequest, SelectAction selectAction)
    : title_(std::move(title)),
      iconCharacter_(std::move(iconCharacter)),
      iconImageRequest_(std::move(iconImageRequest)),
      selectAction_(std::move(selectAction)) {}

// The glyph is a private-use code point, so it draws as an icon only in a font that defines it.
// The title is looked up once, at construction, and a change of language needs a new entry.
VNNavigationMenuGoBackToYourContentItemViewModel::VNNavigationMenuGoBackToYourContentItemViewModel(SelectAction selectAction)
    : VNNavigationMenuItemViewModel(VNLocalizedString("Go back to your content button in library picker", "Go back to your content"),
                                    "\uF842", std::move(selectAction)) {}

VNNavigationMenuHomeItemViewModel::VNNavigationMenuHomeItemViewModel(SelectAction selectAction)
    : VNNavigationMenuItemViewModel(VNLocalizedString("Home button in library picker", "Home"), "\uF770", std::move(selectAction)) {}

VNNavigationMenuSettingsItemViewModel::VNNavigationMenuSettingsItemViewModel(SelectAction selectAction)
    : VNNavigationMenuItemViewModel(VNLocalizedString("Settings button in library picker", "Settings"), "\uF827", std::move(selectAction)) {
}

VNNavigationMenuPlaylistsItemViewModel::VNNavigationMenuPlaylistsItemViewModel(SelectAction selectAction)
    : VNNavigationMenuItemViewModel(VNLocalizedString("Playlists button in library picker", "Playlists"), "\uF793",
                                    std::move(selectAction)) {}

VNNavigationMenuRecordingScheduleItemViewModel::VNNavigationMenuRecordingScheduleItemViewModel(SelectAction selectAction)
    : VNNavigationMenuItemViewModel(VNLocalizedString("Recording Schedule item title in navigation menu", "Recording Schedule"), "\uF838",
                                    std::move(selectAction)) {}

// The manager may be null: the entry still shows its title and runs its action, and just has no
// subtitle.
VNNavigationMenuFriendsItemViewModel::VNNavigationMenuFriendsItemViewModel(std::shared_ptr<VNKFriendManager> friendManager,
                                                                           SelectAction selectAction)
    : VNNavigationMenuItemViewModel(VNLocalizedString("Friends button in library picker", "Friends"), "\uF826", std::move(selectAction)),
      friendManager_(std::move(friendManager)) {}

std::optional<std::string> VNNavigationMenuFriendsItemViewModel::subtitle() const {
    if (!friendManager_) return std::nullopt;
    const auto& requests = friendManager_->friendRequests();
    // No list at all and an empty list are treated alike, so the row never reads "0 pending".
    if (!requests || requests->empty()) return std::nullopt;
    auto format = VNLocalizedString("Subtitle for friends button in library picker when in there are pending requests", "%@ pending");
    // Three waiting requests put 3 in the place of "%@". The count goes in as a double, which
    // holds any realistic list size exactly.
    return VNStringWithNumber(format, double(requests->size()), true);
}

VNNavigationMenuSyncItemViewModel::VNNavigationMenuSyncItemViewModel(std::shared_ptr<VNKSyncController> syncController,
                                                                     SelectAction selectAction)
    : VNNavigationMenuItemViewModel(VNLocalizedString("Sync button in library picker", "Sync"), "\uF825", std::move(selectAction)),
      syncController_(std::move(syncController)) {}

std::optional<std::string> VNNavigationMenuSyncItemViewModel::subtitle() const {
    if (!syncController_) return std::nullopt;
    // Progress is tested before errors and hides them in the text. A controller that is
    // downloading and also has errors gives "In progress" here, while subtitleStyle still answers
    // Error.
    if (syncController_->isDownloading() || syncController_->isTranscoding())
        return VNLocalizedString("Subtitle for sync button in library picker when in progress", "In progress");
    if (syncController_->hasErrors())
        return VNLocalizedString("Subtitle for sync button in library picker when in there are errors", "Error");
    return std::nullopt;
}

// Looks at errors alone, apart from the text chosen by subtitle(). A null controller gives Plain,
// which matches the absent subtitle.
VNNavigationMenuItemSubtitleStyle VNNavigationMenuSyncItemViewModel::subtitleStyle() const {
    return syncController_ && syncController_->hasErrors() ? VNNavigationMenuItemSubtitleStyle::Error
                                                           : VNNavigationMenuItemSubtitleStyle::Plain;
}

// The server is read once for the title and not kept, so a descriptor that changes later does not
// rename this entry.
VNNavigationMenuChannelsItemViewModel::VNNavigationMenuChannelsItemViewModel(const std::shared_ptr<VNKServer>& server,
                                                                             SelectAction selectAction)
    : VNNavigationMenuItemViewModel(VNCameraRollOrChannelsTitle(isEmbedded(server)), "\uF765", std::move(selectAction)) {}

// The base is initialised before the members, so title and type are read from the library while
// the parameter still holds it; the move into library_ comes after. A library without a title gets
// an empty one.
VNNavigationMenuLibraryItemViewModel::VNNavigationMenuLibraryItemViewModel(std::shared_ptr<VNKSyncController> syncController,
                                                                           std::shared_ptr<VNKLibrary> library, SelectAction selectAction)
    : VNNavigationMenuItemViewModel(library ? library->title().value_or("") : "",
                                    library ? VNIconSymbolForLibraryType(int64_t(library->type())) : std::nullopt, std::move(selectAction)),
      syncController_(std::move(syncController)),
      library_(std::move(library)) {}

std::optional<std::string> VNNavigationMenuLibraryItemViewModel::subtitle() const {
    // Only a library on the embedded server has an origin to name, and finding it takes the sync
    // controller. If one of these is missing, the row stays without a subtitle.
    if (!library_ || !isEmbedded(library_->device()) || !syncController_) return std::nullopt;
    // The library's own device is the embedded server here, so the name has to come from the
    // server the controller has on record for it. An unknown origin, or one without a descriptor
    // or name, gives no subtitle.
    auto origin = syncController_->serverForSyncLibrary(*library_);
    auto descriptor = origin ? origin->descriptor() : nullptr;
    return descriptor ? descriptor->name() : std::nullopt;
}

namespace {

// A null result makes the row fall back to its glyph. A section without an icon still gets a
// request, built with an empty path.
std::shared_ptr<VNKImageRequest> sectionImageRequest(const std::shared_ptr<VNKContentSection>& section) {
    if (!section) return nullptr;
    return VNKImageRequest::initWithContentSourcePath(section->contentSource(), section->icon().value_or(""));
}

}  // namespace

// Title, glyph and image request are all taken from the section before it is moved into the
// member. Both glyph and request are passed on; the row prefers the request when there is one.
VNNavigationMenuContentSectionItemViewModel::VNNavigationMenuContentSectionItemViewModel(std::shared_ptr<VNKSyncController> syncController,
                                                                                         std::shared_ptr<VNKContentSection> contentSection,
                                                                                         SelectAction selectAction)
    : VNNavigationMenuItemViewModel(contentSection ? contentSection->title().value_or("") : "",
                                    contentSection ? VNIconSymbolForLibraryType(contentSection->metadataType()) : std::nullopt,
                                    sectionImageRequest(contentSection), std::move(selectAction)),
      syncController_(std::move(syncController)),
      contentSection_(std::move(contentSection)) {}

// The glyph is the same for all sources and shows when there is no image request, as with a null
// source.
VNNavigationMenuContentSourceItemViewModel::VNNavigationMenuContentSourceItemViewModel(std::shared_ptr<VNKContentSource> contentSource,
                                                                                       SelectAction selectAction)
    : VNNavigationMenuItemViewModel(
          contentSource ? contentSource->name().value_or("") : "", "\uF837",
          contentSource ? VNKImageRequest::initWithContentSourcePath(contentSource, contentSource->iconURLString().value_or("")) : nullptr,
          std::move(selectAction)),
      contentSource_(std::move(contentSource)) {}
