// The screens by view model and the view models by definition. Screens and view models whose
// owners have not built them yet are stubs that keep their initializer's arguments, in order, so
// the wiring below is what the real classes will receive.

#include "app/browse/VNBrowseStubs.h"
#include "app/detail/VNDetailStubs.h"
#include "app/firstrun/VNNewFirstRunCoordinator.h"
#include "app/home/VNHomeStubs.h"
#include "app/livetv/VNLiveTVStubs.h"
#include "app/menu/VNNavigationMenuItemViewModels.h"
#include "app/menu/VNNavigationMenuViewController.h"
#include "app/menu/VNNavigationMenuViewModel.h"
#include "app/music/VNMusicStubs.h"
#include "app/photos/VNPhotoStubs.h"
#include "app/player/VNPlayerScreenStubs.h"
#include "app/services/VNAnnouncementsViewModel.h"
#include "app/services/VNContentSourceList.h"
#include "app/shell/VNAnnouncementsViewController.h"
#include "app/shell/VNAppAssemblies.h"
#include "app/signin/VNFriendsStubs.h"
#include "app/sync/VNSyncStubs.h"
#include "kit/accounts/VNKAnnouncementsManager.h"
#include "kit/accounts/VNKFriendManager.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/content/VNKContentSection.h"
#include "kit/model/VNKLibrary.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKServer.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/storage/VNKKeyValueStore.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKSyncController.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

using platform::di::Arguments;
using platform::di::Container;
using platform::di::Instance;
using platform::di::Registry;
using platform::di::Scope;
using platform::foundation::Value;

namespace {

// Where an initializer argument comes from, as a row names it:
//   "@container"        the container as provider
//   "@nil"              nothing
//   "@argN"             the request's runtime argument N, passed unchanged (numbers stay boxed)
//   "=text"             the constant text
//   "key"               the definition of that key (nil while a kit key has not landed)
//   "key(a, b)"         that definition resolved with the given arguments, each "@argN", "@nil"
//                       or "=text"
Value runtimeValue(const std::string& source, const Arguments& arguments) {
    // Calling rfind with position 0 tests for a prefix. The digits after it are the index, so
    // "@arg3" reads the fourth runtime argument. A request with fewer arguments yields an empty
    // value instead of a read past the end. The digits are required, since stoul throws without
    // them.
    if (source.rfind("@arg", 0) == 0) {
        size_t index = size_t(std::stoul(source.substr(4)));
        return index < arguments.size() ? arguments[index] : Value();
    }
    // The rest of the text is taken as it stands, so "=Library Controller Configuration" yields
    // those three words without the equals sign.
    if (source.rfind("=", 0) == 0) return Value(source.substr(1));
    // Whatever is left becomes an empty value. This is how "@nil" works between parentheses, and
    // it also means that a key or "@container" written there arrives as nil, because nested
    // sources are not looked up in the container.
    return Value();
}

// Objects are handed over as themselves and nil becomes an empty instance. Plain values such as
// numbers and strings are wrapped in a shared Value, because an Instance carries an object: a
// runtime argument of 3 reaches the initializer as a Value holding 3.
Instance instanceOf(const Value& value) {
    if (auto object = value.object()) return Instance::of(object);
    if (value.isNilOrNull()) return {};
    return Instance::of(std::make_shared<Value>(value));
}

// Resolves one source of a row. The order of the tests matters: "@container" and "@nil" have to be
// caught before the general test for a leading "@", which would turn both into nil.
Instance argument(Container& c, const std::string& source, const Arguments& arguments) {
    // Makes a new hub each time, so a row that names the container twice gets two separate ones.
    // The hub receives a weak reference, so the argument itself does not keep the container alive.
    if (source == "@container") return Instance::of(vn::make<AppProviderHub>(c.weak_from_this()));
    if (source == "@nil") return {};
    // Constant text is handled before the search for a parenthesis, so at this level it may
    // contain parentheses and commas freely.
    if (source[0] == '@' || source[0] == '=') return instanceOf(runtimeValue(source, arguments));
    auto open = source.find('(');
    // A plain key is resolved without arguments. If nobody has registered it, the slot is empty
    // and the object is still built.
    if (open == std::string::npos) return c.hasDefinition(source) ? c.instance(source) : Instance();
    const std::string key = source.substr(0, open);
    // The same rule holds for a key with arguments: an unregistered one gives an empty slot, and
    // its arguments are not even read.
    if (!c.hasDefinition(key)) return {};
    Arguments given;
    // Cuts out the text between the parentheses. The length drops two characters, the opening and
    // the closing one, so the closing parenthesis has to be the last character of the source.
    std::string inner = source.substr(open + 1, source.size() - open - 2);
    size_t start = 0;
    // Splits at commas and leaves through the break after the last part. Empty text still makes
    // one pass, so "key()" resolves with a single nil argument, not with none; a trailing comma
    // likewise adds a nil.
    while (start <= inner.size()) {
        size_t comma = inner.find(',', start);
        // For "@arg0, =x" the parts are "@arg0" and " =x". Leading spaces are removed because the
        // prefix tests would miss the second part otherwise; trailing ones stay. A constant inside
        // parentheses cannot contain a comma, as it would be split here.
        std::string part = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        given.push_back(runtimeValue(part, arguments));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // The definition receives plain values, unlike a row's initializer, which receives instances.
    return c.instance(key, given);
}

// Gives one instance per source, in the same order. Sources that resolve to nothing still take
// their place, so later arguments do not shift.
std::vector<Instance> argumentsOf(Container& c, const std::vector<std::string>& sources, const Arguments& arguments) {
    std::vector<Instance> values;
    values.reserve(sources.size());
    for (const auto& source : sources) values.push_back(argument(c, source, arguments));
    return values;
}

using Maker = Instance (*)(std::vector<Instance>);
// Fits any class that is built from a list of instances. Each instantiation has the same
// signature, so classes of different types can stand in one table as plain function pointers.
template <class T>
Instance make(std::vector<Instance> arguments) {
    return Instance::of(vn::make<T>(std::move(arguments)));
}

// One definition as data: the key it is requested by, the class name registered with it, the
// function that builds the object and the sources of its initializer arguments. A row without a
// scope is a Prototype.
struct Row {
    std::string key;
    std::string className;
    Maker maker;
    std::vector<std::string> arguments;
    Scope scope = Scope::Prototype;
};

// Takes the class name and the maker from the same T, so the two cannot disagree within a row.
template <class T>
Row row(std::string key, std::vector<std::string> arguments, Scope scope = Scope::Prototype) {
    return {std::move(key), T::staticClassName(), &make<T>, std::move(arguments), scope};
}

// Registers each row as a definition of the base Object type, since one loop serves many classes.
// Sources are resolved on request and not here, so a row may name a key that is registered later
// or by another assembly.
void defineRows(Registry& r, const std::vector<Row>& rows) {
    for (const auto& each : rows) {
        r.define<platform::runtime::Object>(each.key, each.className)
            .scope(each.scope)
            .initializerWithArguments([each](Container& c, const Arguments& arguments) {
                // The row was captured by copy: this runs long after the table passed to
                // defineRows, a temporary at both call sites, has been destroyed.
                return each.maker(argumentsOf(c, each.arguments, arguments)).as<platform::runtime::Object>();
            });
    }
}

const std::string VM = "@arg0";  // the view model, a screen definition's runtime argument
const std::string C = "@container";

}  // namespace

// Maps the class name of a view model to the key of the definition that builds its screen. Several
// models may share a screen: airing info and settings both open the media subscription screen, and
// the photo timeline opens the library browse screen. Both columns are plain strings that the
// compiler does not check, so renaming a key has to be done here and at its definition. The table
// is built on the first call and then shared.
const std::vector<std::pair<std::string, std::string>>& VNViewControllerDispatchRows() {
    static const std::vector<std::pair<std::string, std::string>> rows = {
        {"VNAnnouncementsViewModel", "viewControllerForAnnouncementsViewModel:"},
        {"VNBrowseViewModel", "viewControllerForBrowseViewModel:"},
        {"VNChannelsViewModel", "viewControllerForChannelsViewModel:"},
        {"VNContentSectionBrowseViewModel", "viewControllerForContentSectionBrowseViewModel:"},
        {"VNContentSectionViewModel", "viewControllerForContentSectionViewModel:"},
        {"VNContentSourceBrowseViewModel", "viewControllerForContentSourceBrowseViewModel:"},
        {"VNContentSourceViewModel", "viewControllerForContentSourceViewModel:"},
        {"VNContentSourceInlinePlayerStyleViewModel", "viewControllerForContentSourceInlinePlayerViewModel:"},
        {"VNDiscoverViewModel", "viewControllerForDiscoverViewModel:"},
        {"VNFriendsViewModel", "viewControllerForFriendsViewModel:"},
        {"VNHomeViewModel", "viewControllerForHomeViewModel:"},
        {"VNHomeBrowseViewModel", "viewControllerForHomeBrowseViewModel:"},
        {"VNHomeDiscoverViewModel", "viewControllerForHomeDiscoverViewModel:"},
        {"VNHomeContentViewModel", "viewControllerForHomeContentViewModel:"},
        {"VNLibraryBrowseViewModel", "viewControllerForLibraryBrowseViewModel:"},
        {"VNMediaSubscriptionAiringInfoViewModel", "viewControllerForMediaSubscriptionViewModel:"},
        {"VNMediaSubscriptionSettingsViewModel", "viewControllerForMediaSubscriptionViewModel:"},
        {"VNPhotoTimelineViewModel", "viewControllerForLibraryBrowseViewModel:"},
        {"VNLibraryViewModel", "viewControllerForLibraryViewModel:"},
        {"VNPlaylistListViewModel", "viewControllerForPlaylistListViewModel:"},
        {"VNSyncListViewModel", "viewControllerForSyncListViewModel:"},
        {"VNRecordingSectionsViewModel", "viewControllerForRecordingSectionsViewModel:"},
        {"VNRecordingScheduleViewModel", "viewControllerForRecordingScheduleViewModel:"},
        {"VNRecordingPriorityViewModel", "viewControllerForRecordingPriorityViewModel:"},
    };
    return rows;
}

// Registers the general request for a screen by view model together with the specific definitions
// it leads to. Some of these are missing from the dispatch table, such as the season info and
// player screens, and are reached by their own key.
void VNViewControllerAssembly::registerDefinitions(Registry& r) {
    r.defineClassOption("viewControllerForViewModel:", 0, VNViewControllerDispatchRows(), [](const Value& viewModel) {
        auto object = viewModel.object();
        // Puts the model's class name in place of "%@", or "(null)" if the value holds no object.
        // The format has to contain that placeholder, because replace throws when find comes back
        // with npos.
        std::string reason = VNNoScreenForViewModelFormat;
        reason.replace(reason.find("%@"), 2, object ? object->className() : "(null)");
        platform::runtime::assertionFailure(__func__, __FILE__, __LINE__, reason);
    });
    // This screen has a typed constructor, so it cannot be a row and checks its own argument. A
    // request without a suitable view model gives null instead of a screen with nothing to show.
    r.define<VNAnnouncementsViewController>("viewControllerForAnnouncementsViewModel:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& arguments) -> std::shared_ptr<VNAnnouncementsViewController> {
            auto viewModel = arguments.empty() ? nullptr : arguments[0].objectAs<VNAnnouncementsViewModel>();
            return viewModel ? vn::make<VNAnnouncementsViewController>(viewModel) : nullptr;
        });
    // The key is used twice, as a source in the season info row and for the store's own definition
    // after the table. Registering the store later does no harm, as the row looks it up on
    // request.
    const std::string STORE = "seasonEpisodesViewModeStore";
    // Each list follows the order of the screen's initializer, and the view model is not always
    // first: the home screen takes it fourth and the media subscription screen third. The season
    // info screen takes five runtime arguments, which land behind the store and before two
    // container hubs, eight in all. Changing the order of a list changes what the screen receives
    // without an error at compile time.
    defineRows(
        r,
        {
            row<VNBrowseViewController>("viewControllerForBrowseViewModel:", {VM, C, C}),
            row<VNChannelsViewController>("viewControllerForChannelsViewModel:", {VM}),
            row<VNContentSectionBrowseViewController>("viewControllerForContentSectionBrowseViewModel:", {VM, C, C}),
            row<VNTabbedContentViewController>("viewControllerForContentSectionViewModel:", {VM, C}),
            row<VNContentSourceBrowseViewController>("viewControllerForContentSourceBrowseViewModel:", {VM, C, "viewModelPresenter"}),
            row<VNContentSourceViewController>("viewControllerForContentSourceViewModel:", {VM, C}),
            row<VNContentSourceInlinePlayerStyleViewController>("viewControllerForContentSourceInlinePlayerViewModel:",
                                                                {VM, C, "playerManager", "airPlayManager"}),
            row<VNDiscoverViewController>("viewControllerForDiscoverViewModel:", {VM}),
            row<VNFriendsViewController>("viewControllerForFriendsViewModel:", {VM, "toastNotificationManager"}),
            row<VNHomeViewController>("viewControllerForHomeViewModel:", {C, C, "tutorialViewManager", VM}),
            row<VNHomeBrowseViewController>("viewControllerForHomeBrowseViewModel:", {VM, "viewModelPresenter", "appStoreRatingsManager"}),
            row<VNHomeDiscoverViewController>("viewControllerForHomeDiscoverViewModel:",
                                              {VM, "addToWatchLaterHelper", "appStoreRatingsManager"}),
            row<VNHomeContentViewController>("viewControllerForHomeContentViewModel:", {VM, C}),
            row<VNLibraryBrowseViewController>("viewControllerForLibraryBrowseViewModel:", {VM, C, C, C, C}),
            row<VNMediaSubscriptionViewController>("viewControllerForMediaSubscriptionViewModel:", {C, C, VM}),
            row<VNMediaSubscriptionAiringInfoViewController>("viewControllerForMediaSubscriptionAiringInfoViewModel:", {VM}),
            row<VNMediaSubscriptionSettingsViewController>("viewControllerForMediaSubscriptionSettingsViewModel:",
                                                           {"toastNotificationManager", VM}),
            row<VNLibraryViewController>("viewControllerForLibraryViewModel:", {VM, C}),
            row<VNPlaylistListViewController>("viewControllerForPlaylistListViewModel:", {VM, C, C, C}),
            row<VNSyncListViewController>("viewControllerForSyncListViewModel:", {VM, "appSettings"}),
            row<VNRecordingSectionsViewController>("viewControllerForRecordingSectionsViewModel:", {C, VM}, Scope::ObjectGraph),
            row<VNRecordingScheduleViewController>("viewControllerForRecordingScheduleViewModel:", {C, VM}, Scope::ObjectGraph),
            row<VNRecordingPriorityViewController>("viewControllerForRecordingPriorityViewModel:", {"toastNotificationManager", C, VM}),
            row<VNSeasonInfoViewController>(
                "seasonInfoViewControllerWithViewModels:initialIndex:contentController:serverManager:settingsViewModelFactory:",
                {STORE, "@arg0", "@arg1", "@arg2", "@arg3", "@arg4", C, C}),
            row<VNPlayerViewController>("playerViewController", {"screenLockManager"}),
        });
    // One store for every season screen, so the view mode chosen on one is where the next starts.
    r.define<VNKKeyValueStore>(STORE).scope(Scope::Singleton).initializer([](Container& c) -> std::shared_ptr<VNKKeyValueStore> {
        const std::string storage = "storageControllerInCurrentUserScopeWithGroup:";
        // The storage definition expects a group argument, and the single empty Value passes nil
        // for it. If the definition is not registered or yields nothing, the store is null too.
        auto controller = c.hasDefinition(storage) ? c.get<VNKStorageController>(storage, {Value()}) : nullptr;
        if (!controller) return nullptr;
        return VNKKeyValueStore::initWithStorageController(controller, "Season Episodes View Mode");
    });
}

namespace {

// A menu entry's definition: the select action arrives as an object holding the block, and the
// entry keeps its own copy of the block.
VNNavigationMenuItemViewModel::SelectAction selectActionOf(const Value& value) {
    // A missing argument, or an object of another class, gives an empty action, so the menu entry
    // is still created.
    auto action = value.objectAs<VNNavigationMenuSelectAction>();
    return action ? action->block : nullptr;
}

// For entries that need nothing but their select action. Those that also need a kit service or a
// model have definitions of their own further down. Being Prototype, each request makes a new
// entry with the action given to it.
template <class Item>
void defineActionItem(Registry& r, const std::string& key) {
    r.define<Item>(key).scope(Scope::Prototype).initializerWithArguments([](Container&, const Arguments& a) {
        return std::make_shared<Item>(selectActionOf(a.empty() ? Value() : a[0]));
    });
}

// Reads an argument by position without a length check at the call: with one argument given, at(a,
// 1) is an empty value, which the conversions at the call sites turn into null or a default.
Value at(const Arguments& a, size_t index) { return index < a.size() ? a[index] : Value(); }

// The typed counterpart of a plain key in a row: a service that is not registered comes back as
// null, and the caller builds its object with that null.
template <class T>
std::shared_ptr<T> kitObject(Container& c, const std::string& key) {
    return c.hasDefinition(key) ? c.get<T>(key) : nullptr;
}

}  // namespace

// Uses three forms of definition: written-out ones for classes with typed constructors, rows for
// those that take a list of instances, and defineActionItem for the simplest menu entries.
void VNViewModelAssembly::registerDefinitions(Registry& r) {
    r.define<VNFirstRunCoordinatorViewModel>("firstRunCoordinatorViewModelForSequence:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& arguments) {
            auto viewModel = vn::make<VNFirstRunCoordinatorViewModel>();
            // The sequence arrives as a number and is cast to the enumeration without a range
            // check. A request without arguments leaves the sequence that the view model starts
            // with.
            if (!arguments.empty()) viewModel->setSequence(VNFirstRunCoordinatorViewModelSequence(uint64_t(arguments[0].intValue())));
            return viewModel;
        });
    r.define<VNAnnouncementsViewModel>("announcementsViewModel").scope(Scope::Prototype).initializer([](Container& c) {
        // The provider is handed to the view model and may be called long after this request, so
        // it holds the container weakly. A strong reference would tie the container's lifetime to
        // that of the view model.
        std::weak_ptr<Container> weak = c.weak_from_this();
        auto provider = [weak](const VNKAnnouncementPtr& announcement) -> std::shared_ptr<VNAnnouncementViewModel> {
            auto container = weak.lock();
            // Once the container is gone no more announcement models can be made, and the caller
            // gets null.
            if (!container) return nullptr;
            // Goes through the definition registered right after this one instead of building the
            // model here, so the manager and cloud device are filled in at one place.
            return container->get<VNAnnouncementViewModel>("announcementViewModelWithAnnouncement:", {Value(announcement)});
        };
        return vn::make<VNAnnouncementsViewModel>(kitObject<VNKAnnouncementsManager>(c, "announcementsManager"), provider);
    });
    r.define<VNAnnouncementViewModel>("announcementViewModelWithAnnouncement:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& arguments) -> std::shared_ptr<VNAnnouncementViewModel> {
            // Without an announcement the result is null. A missing manager or cloud device does
            // not stop the request; the model is then built with null in that place.
            auto announcement = arguments.empty() ? nullptr : arguments[0].objectAs<VNKAnnouncement>();
            if (!announcement) return nullptr;
            return vn::make<VNAnnouncementViewModel>(kitObject<VNKAnnouncementsManager>(c, "announcementsManager"), announcement,
                                                     kitObject<VNKCloudDevice>(c, "cloud"));
        });

    // Short names for the positions of runtime arguments. A number refers to the order in the
    // request, not to the place in the row: the home view model takes its content source, argument
    // 0, as sixth initializer argument.
    const std::string A0 = "@arg0", A1 = "@arg1", A2 = "@arg2", A3 = "@arg3", A4 = "@arg4", A5 = "@arg5";
    // Resolves the user's storage with nil as its group. The library view model uses the same
    // definition with a constant text as group, and so writes its source out in full.
    const std::string USER_STORAGE = "storageControllerInCurrentUserScopeWithGroup:(@nil)";
    // Two things are easy to miss here. The home content view model has two keys for one
    // nine-argument initializer: the long key passes six runtime arguments, the short one passes
    // three and fills the last three places with "@nil". Also, a runtime argument may go to a
    // nested definition and not to the model itself: the channels model receives a list controller
    // made for the content source, and the three subscription settings keys differ only in which
    // definition makes their controller.
    defineRows(
        r, {
               // Players and playback.
               row<VNAudioPlayerViewModel>("audioPlayerViewModelWithPlayerController:", {C, A0}),
               row<VNVideoPlayerViewModel>(
                   "videoPlayerViewModelWithPlayerController:",
                   {"airPlayManager", "pictureInPictureManager", "settingsViewModelFactory", C, "accountController", A0}),
               row<VNPhotoGalleryViewModel>("photoGalleryViewModelWithPlayerController:videoPlayerViewModel:", {C, A0, A1}),
               row<VNVideoPostPlayViewModel>("videoPostPlayViewModelWithPlayerController:postPlayController:",
                                             {"videoPlaybackTimeController", "appSettings", A0, A1}),
               row<VNPlayQueueViewModel>("playQueueViewModelWithPlayerController:", {A0, C}),
               row<VNCastButtonViewModel>("castButtonViewModel", {"playerManager"}),
               // Home, sources, libraries and search.
               row<VNHomeViewModel>("homeViewModelWithContentSource:syncController:",
                                    {C, C, "serverManager", "cloud", "accountController", A0, A1}),
               row<VNHomeContentViewModel>(
                   "homeContentViewModelWithContentSource:discoverController:libraryListController:recommendationController:"
                   "watchLaterController:syncController:",
                   {C, "selectedTabStore", A0, A1, A2, "serverManager", A3, A4, A5}),
               row<VNHomeContentViewModel>("homeContentViewModelWithContentSource:discoverController:libraryListController:",
                                           {C, "selectedTabStore", A0, A1, A2, "serverManager", "@nil", "@nil", "@nil"}),
               row<VNHomeBrowseViewModel>("homeBrowseViewModelWithLibraryListController:contentSource:", {C, "serverManager", A0, A1}),
               row<VNContentSourceViewModel>("contentSourceViewModelForContentSource:", {A0, C, C, "selectedTabStore"}),
               row<VNContentSourceBrowseViewModel>("contentSourceBrowseViewModelForContentSource:", {A0, C}),
               row<VNContentSourceInlinePlayerStyleViewModel>("inlinePlayerViewModelWithContentSourceViewModel:",
                                                              {"playerCoordinator", "remoteControlRouter", "playerActionCenter",
                                                               "storageControllerInAllUsersScopeWithGroup:(@nil)", A0, C}),
               row<VNContentSectionViewModel>("contentSectionViewModelForContentSection:", {A0, USER_STORAGE, C, "selectedTabStore"}),
               row<VNContentSectionItemViewModel>("contentSectionItemViewModelForContentSection:", {A0, C}),
               row<VNContentSectionBrowseViewModel>("contentSectionBrowseViewModelForContentSectionBrowseController:",
                                                    {A0, "selectedTabStore", "liveChannelPlaybackConflictHandler"}),
               row<VNChannelsViewModel>("channelsViewModelForContentSource:",
                                        {"channelListControllerForContentSource:(@arg0)", "serverManager", "photosAuthorizationHelper"}),
               row<VNLibraryViewModel>("libraryViewModelForLibrary:",
                                       {A0, "storageControllerInCurrentUserScopeWithGroup:(=Library Controller Configuration)",
                                        "syncController", "accountController", C, "selectedTabStore"}),
               row<VNPlaylistListViewModel>("playlistListViewModelForContentSource:",
                                            {"playlistListControllerWithContentSource:(@arg0)", "syncController"}),
               row<VNSearchViewModel>("searchViewModel", {"searchController"}),
               // Live TV and recordings.
               row<VNRecordingSectionsViewModel>("recordingSectionsViewModelForContentSource:", {"selectedTabStore", C, A0}),
               row<VNRecordingScheduleViewModel>("recordingScheduleViewModelWithMediaSubscriptionScheduleController:", {C, A0},
                                                 Scope::ObjectGraph),
               row<VNRecordingPriorityViewModel>(
                   "recordingPriorityViewModelWithMediaSubscriptionListController:mediaSubscriptionScheduleController:",
                   {C, "toastNotificationManager", A0, A1}),
               row<VNRecordingPriorityCellViewModel>("recordingPriorityCellViewModelWithMediaSubscriptionModel:upcomingGrabOperations:",
                                                     {A0, A1}),
               row<VNMediaSubscriptionAiringInfoViewModel>("mediaSubscriptionAiringInfoViewModelForMediaGrabOperation:", {A0}),
               row<VNMediaSubscriptionSettingsViewModel>("mediaSubscriptionSettingsViewModelForMetadata:",
                                                         {"mediaSubscriptionControllerForMetadata:(@arg0)", C}),
               row<VNMediaSubscriptionSettingsViewModel>("mediaSubscriptionSettingsViewModelForMediaSubscription:",
                                                         {"mediaSubscriptionControllerForMediaSubscription:(@arg0)", C}),
               row<VNMediaSubscriptionSettingsViewModel>("mediaSubscriptionSettingsViewModelForMediaGrabOperation:",
                                                         {"mediaSubscriptionControllerForMediaGrabOperation:(@arg0)", C}),
               // The menu's camera-upload status.
               row<VNNavigationMenuCameraUploadStatusViewModel>("navigationMenuCameraUploadStatusViewModel",
                                                                {"accountController", "cameraUploadController", "appSettings"}),
               // Friends.
               row<VNFriendsViewModel>("friendsViewModel", {"friendManager", "cloud"}),
               row<VNFriendsRecommendationViewModel>("friendsRecommendationViewModelWithMetadata:", {"friendManager", "cloud", A0, C}),
           });

    r.define<VNNavigationMenuActiveUserViewModel>("navigationMenuActiveUserViewModel")
        .scope(Scope::Prototype)
        .initializer([](Container& c) {
            // The presenter is requested as a plain Object, so this assembly does not depend on
            // its class. Either service may be null if it is not registered.
            return vn::make<VNNavigationMenuActiveUserViewModel>(
                kitObject<VNKSignedInAccountManager>(c, "accountManager"),
                kitObject<platform::runtime::Object>(c, "userListViewControllerPresenter"));
        });
    // The selected source as one entry, for the home screen (style 1 is its compact form).
    r.define<VNContentSourceEntryViewModel>("contentSourceEntryViewModelWithStyle:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) {
            // The style is optional: a request without one, or with nil, counts as style 0.
            const Value style = at(a, 0);
            return VNMakeContentSourceEntryViewModel(kitObject<VNKServerManager>(c, "serverManager"),
                                                     style.isNilOrNull() ? 0 : style.uintValue());
        });
    // The side menu's sections and entries.
    r.define<VNNavigationMenuSectionViewModel>("navigationMenuSectionViewModelWithItemViewModels:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& a) {
            std::vector<std::shared_ptr<VNNavigationMenuItemViewModel>> items;
            // Kept in a local because at returns by value, while the loop reads the array through
            // a pointer obtained from it.
            auto given = at(a, 0);
            if (const auto* array = given.array()) {
                // Entries keep their order, and elements that are not menu items are skipped. A
                // missing argument, or one that is not an array, gives a section without entries.
                for (const auto& item : *array)
                    if (auto entry = item.objectAs<VNNavigationMenuItemViewModel>()) items.push_back(entry);
            }
            return std::make_shared<VNNavigationMenuSectionViewModel>(std::move(items));
        });
    // These five share one request form, with the select action as sole argument; the template
    // parameter decides which entry is made.
    defineActionItem<VNNavigationMenuHomeItemViewModel>(r, "homeNavigationMenuItemViewModelWithSelectAction:");
    defineActionItem<VNNavigationMenuSettingsItemViewModel>(r, "settingsNavigationMenuItemViewModelWithSelectAction:");
    defineActionItem<VNNavigationMenuRecordingScheduleItemViewModel>(r, "recordingScheduleNavigationMenuItemViewModelWithSelectAction:");
    defineActionItem<VNNavigationMenuGoBackToYourContentItemViewModel>(r,
                                                                       "goBackToYourContentNavigationMenuItemViewModelWithSelectAction:");
    defineActionItem<VNNavigationMenuPlaylistsItemViewModel>(r, "playlistsNavigationMenuItemViewModelWithSelectAction:");
    r.define<VNNavigationMenuSyncItemViewModel>("syncNavigationMenuItemViewModelWithSelectAction:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) {
            // The sync controller comes from the container and not from the request, so the action
            // is still argument 0. It is null while the controller is not registered.
            return std::make_shared<VNNavigationMenuSyncItemViewModel>(kitObject<VNKSyncController>(c, "syncController"),
                                                                       selectActionOf(at(a, 0)));
        });
    r.define<VNNavigationMenuFriendsItemViewModel>("friendsNavigationMenuItemViewModelWithSelectAction:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) {
            // Follows the sync entry's pattern with the friend manager as the service.
            return std::make_shared<VNNavigationMenuFriendsItemViewModel>(kitObject<VNKFriendManager>(c, "friendManager"),
                                                                          selectActionOf(at(a, 0)));
        });
    r.define<VNNavigationMenuChannelsItemViewModel>("channelsNavigationMenuItemViewModelForServer:withSelectAction:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& a) {
            // Here the request carries the model as well, so the action moves to argument 1.
            // Passing just a server still makes an entry, with an empty action.
            return std::make_shared<VNNavigationMenuChannelsItemViewModel>(at(a, 0).objectAs<VNKServer>(), selectActionOf(at(a, 1)));
        });
    r.define<VNNavigationMenuLibraryItemViewModel>("navigationMenuItemViewModelForLibrary:withSelectAction:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) {
            // The initializer's order differs from the request's: the service looked up here goes
            // first, then the library from argument 0 and the action from argument 1.
            return std::make_shared<VNNavigationMenuLibraryItemViewModel>(kitObject<VNKSyncController>(c, "syncController"),
                                                                          at(a, 0).objectAs<VNKLibrary>(), selectActionOf(at(a, 1)));
        });
    r.define<VNNavigationMenuContentSectionItemViewModel>("navigationMenuItemViewModelForContentSection:withSelectAction:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container& c, const Arguments& a) {
            // Same arrangement as the library entry, with a content section as the model. An
            // argument of another class becomes null and does not stop the entry from being made.
            return std::make_shared<VNNavigationMenuContentSectionItemViewModel>(
                kitObject<VNKSyncController>(c, "syncController"), at(a, 0).objectAs<VNKContentSection>(), selectActionOf(at(a, 1)));
        });
    r.define<VNNavigationMenuContentSourceItemViewModel>("navigationMenuItemViewModelForContentSource:withSelectAction:")
        .scope(Scope::Prototype)
        .initializerWithArguments([](Container&, const Arguments& a) {
            // The argument is read as a server content source and then handed on as its base type.
            // A source of a class outside that branch therefore arrives as null, even if it is a
            // content source.
            return std::make_shared<VNNavigationMenuContentSourceItemViewModel>(
                std::shared_ptr<VNKContentSource>(at(a, 0).objectAs<VNKServerContentSource>()), selectActionOf(at(a, 1)));
        });
}
