// The screens by view model and the view models by definition, in a container of the two app
// assemblies and a few stand-in kit definitions that record what they were asked for; and the
// side menu's entries over a real server's answer.

#include "app/browse/VNBrowseStubs.h"
#include "app/detail/VNDetailStubs.h"
#include "app/firstrun/VNNewFirstRunCoordinator.h"
#include "app/home/VNHomeStubs.h"
#include "app/livetv/VNLiveTVStubs.h"
#include "app/menu/VNNavigationMenuItemViewModels.h"
#include "app/menu/VNNavigationMenuViewModel.h"
#include "app/music/VNMusicStubs.h"
#include "app/photos/VNPhotoStubs.h"
#include "app/player/VNPlayerScreenStubs.h"
#include "app/services/VNAnnouncementsViewModel.h"
#include "app/services/VNContentSourceList.h"
#include "app/shell/VNAppAssemblies.h"
#include "app/signin/VNFriendsStubs.h"
#include "app/sync/VNSyncStubs.h"
#include "platform/runtime/Idioms.h"
#include "tests/app/services/LoopbackDevices.h"
#include "tests/app/services/ServicesSandbox.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using platform::di::Arguments;
using platform::di::Container;
using platform::di::Instance;
using platform::di::Scope;
using platform::foundation::Value;
using platform::runtime::ObjectPtr;

namespace screen_wiring {

// What a stand-in kit definition was resolved with.
class Made : public platform::runtime::Object {
    VN_CLASS(Made, Object)
    Made(std::string key, Arguments arguments) : key(std::move(key)), arguments(std::move(arguments)) {}
    // The definition it was resolved under, so a test can tell which of two similar storage scopes
    // a view model asked for.
    std::string key;
    // The runtime arguments exactly as the container handed them over, for example the storage
    // group.
    Arguments arguments;
};

// Supplies under the kit's keys the collaborators that the app assemblies look up by name. A key
// spelled differently here would leave those definitions without their collaborator.
class StandInKit : public platform::di::Assembly {
public:
    std::string assemblyName() const override { return "StandInKit"; }
    void registerDefinitions(platform::di::Registry& r) override {
        // Prototype scope makes a new object at each resolve. The tests depend on it when they
        // compare two view models' collaborators and expect different ones.
        for (const char* key : {"storageControllerInCurrentUserScopeWithGroup:", "storageControllerInAllUsersScopeWithGroup:",
                                "searchController", "playlistListControllerWithContentSource:", "channelListControllerForContentSource:",
                                "mediaSubscriptionControllerForMetadata:", "mediaSubscriptionControllerForMediaSubscription:"}) {
            // The lambda outlives this loop, so it captures its own string, which then becomes the
            // key of the object it makes.
            std::string name = key;
            r.define<Made>(key).scope(Scope::Prototype).initializerWithArguments([name](Container&, const Arguments& a) {
                return std::make_shared<Made>(name, a);
            });
        }
        // One object per container for these, as they stand for state that the screens share. They
        // take no runtime arguments, so an empty list is recorded.
        for (const char* key : {"selectedTabStore", "toastNotificationManager", "serverManager"}) {
            std::string name = key;
            r.define<Made>(key).scope(Scope::Singleton).initializer([name](Container&) {
                return std::make_shared<Made>(name, Arguments{});
            });
        }
    }
};

// Each call gives a new container, so singletons made in one test are not seen by another.
std::shared_ptr<Container> wiring() {
    return Container::create(
        {std::make_shared<VNViewControllerAssembly>(), std::make_shared<VNViewModelAssembly>(), std::make_shared<StandInKit>()});
}

template <class T>
ObjectPtr stub() {
    // Makes a view model with no recorded arguments, since the dispatch looks at the class alone.
    // It is returned as the base pointer so that stub<T> itself fits the factory column of the
    // table below.
    return vn::make<T>(std::vector<Instance>{});
}

// Wraps an object as a Value, the form in which the container takes runtime arguments.
Value boxed(const ObjectPtr& object) { return Value(object); }

// A view model of a class below a listed one: the dispatch matches classes exactly.
class VNSpecialBrowseViewModel : public VNBrowseViewModel {
    // Gives the subclass a class name of its own, the one that the log line about a missing screen
    // must show.
    VN_CLASS(VNSpecialBrowseViewModel, VNBrowseViewModel)
    using VNBrowseViewModel::VNBrowseViewModel;
};

}  // namespace screen_wiring

using namespace screen_wiring;

TEST(ScreenDispatch, EveryListedViewModelClassGetsItsOwnScreenBuiltForIt) {
    auto c = wiring();
    struct Case {
        std::function<ObjectPtr()> viewModel;
        const char* screen;
    };
    // Holds factories instead of objects, so each view model is made in its own turn. Some rows
    // share a screen: airing info and settings both lead to VNMediaSubscriptionViewController, and
    // the photo timeline to the library's browse screen.
    const std::vector<Case> cases = {
        {[] { return vn::make<VNAnnouncementsViewModel>(nullptr, nullptr); }, "VNAnnouncementsViewController"},
        {stub<VNBrowseViewModel>, "VNBrowseViewController"},
        {stub<VNChannelsViewModel>, "VNChannelsViewController"},
        {stub<VNContentSectionBrowseViewModel>, "VNContentSectionBrowseViewController"},
        {stub<VNContentSectionViewModel>, "VNTabbedContentViewController"},
        {stub<VNContentSourceBrowseViewModel>, "VNContentSourceBrowseViewController"},
        {stub<VNContentSourceViewModel>, "VNContentSourceViewController"},
        {stub<VNContentSourceInlinePlayerStyleViewModel>, "VNContentSourceInlinePlayerStyleViewController"},
        {stub<VNDiscoverViewModel>, "VNDiscoverViewController"},
        {stub<VNFriendsViewModel>, "VNFriendsViewController"},
        {stub<VNHomeViewModel>, "VNHomeViewController"},
        {stub<VNHomeBrowseViewModel>, "VNHomeBrowseViewController"},
        {stub<VNHomeDiscoverViewModel>, "VNHomeDiscoverViewController"},
        {stub<VNHomeContentViewModel>, "VNHomeContentViewController"},
        {stub<VNLibraryBrowseViewModel>, "VNLibraryBrowseViewController"},
        {stub<VNMediaSubscriptionAiringInfoViewModel>, "VNMediaSubscriptionViewController"},
        {stub<VNMediaSubscriptionSettingsViewModel>, "VNMediaSubscriptionViewController"},
        {stub<VNPhotoTimelineViewModel>, "VNLibraryBrowseViewController"},
        {stub<VNLibraryViewModel>, "VNLibraryViewController"},
        {stub<VNPlaylistListViewModel>, "VNPlaylistListViewController"},
        {stub<VNSyncListViewModel>, "VNSyncListViewController"},
        {stub<VNRecordingSectionsViewModel>, "VNRecordingSectionsViewController"},
        {stub<VNRecordingScheduleViewModel>, "VNRecordingScheduleViewController"},
        {stub<VNRecordingPriorityViewModel>, "VNRecordingPriorityViewController"},
    };
    // Ties the table to the dispatch. A row added there without a case here fails at once instead
    // of going untested.
    ASSERT_EQ(cases.size(), VNViewControllerDispatchRows().size());
    for (const auto& k : cases) {
        auto viewModel = k.viewModel();
        SCOPED_TRACE(viewModel->className());
        auto first = c->get<platform::ui::ViewController>("viewControllerForViewModel:", {boxed(viewModel)});
        auto second = c->get<platform::ui::ViewController>("viewControllerForViewModel:", {boxed(viewModel)});
        ASSERT_TRUE(first && second);
        // Compares the class name instead of casting, because a cast would also accept a subclass
        // of the expected screen.
        EXPECT_STREQ(first->className(), k.screen);
        EXPECT_NE(first, second) << "every call builds a new screen";
        // The stub screens were made for this very view model.
        if (auto recorded = std::dynamic_pointer_cast<platform::di::RecordedArguments>(first)) {
            // Looks through all the arguments, since the view model need not be at the same
            // position in every screen's initializer. Screens that do not record their arguments
            // skip this check.
            bool holdsIt = false;
            for (const auto& argument : recorded->initializerArguments())
                holdsIt = holdsIt || argument.as<platform::runtime::Object>() == viewModel;
            EXPECT_TRUE(holdsIt);
        }
    }
}

TEST(ScreenDispatch, AnUnlistedClassASubclassOrNothingHasNoScreenAndIsLogged) {
    auto c = wiring();
    struct Case {
        Value viewModel;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {boxed(stub<VNSearchViewModel>()), "No screen for view model of class VNSearchViewModel"},
        {boxed(vn::make<VNSpecialBrowseViewModel>(std::vector<Instance>{})), "No screen for view model of class VNSpecialBrowseViewModel"},
        {Value(), "No screen for view model of class (null)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.logged);
        // A new capture for each case, so the count of 1 belongs to this lookup alone.
        vorn::test::LogCapture log;
        // A refused view model gives an empty instance and a log line, so callers have to check
        // the result before they use it.
        EXPECT_FALSE(c->instance("viewControllerForViewModel:", {k.viewModel}));
        EXPECT_EQ(log.count(k.logged), 1u);
    }
    vorn::test::LogCapture log;
    // An empty argument list is handled like a nil view model, with the same log line, and nothing
    // reads past the end of the list.
    EXPECT_FALSE(c->instance("viewControllerForViewModel:", {}));
    EXPECT_EQ(log.count("No screen for view model of class (null)"), 1u);
}

TEST(ScreenDispatch, TheProviderHubAnswersTheDispatchAndSeasonScreensShareOneStoreDefinition) {
    auto c = wiring();
    // The hub answers from the container it is given, so the same dispatch is reached here through
    // a typed method instead of a key.
    AppProviderHub hub(c);
    auto viewModel = stub<VNHomeContentViewModel>();
    auto screen = hub.viewControllerForViewModel(viewModel);
    ASSERT_TRUE(screen);
    EXPECT_STREQ(screen->className(), "VNHomeContentViewController");
    // A singleton store means that two season screens from one container get the same one and so
    // agree on the view mode.
    EXPECT_EQ(c->scopeOf("seasonEpisodesViewModeStore"), Scope::Singleton);
    EXPECT_EQ(c->scopeOf("viewControllerForRecordingSectionsViewModel:"), Scope::ObjectGraph);
    // The season screen takes the store, then its five runtime arguments in order, numbers boxed.
    const std::string key = "seasonInfoViewControllerWithViewModels:initialIndex:contentController:serverManager:settingsViewModelFactory:";
    // The key has five parts and takes five arguments in that order. Nil ones still have to be
    // passed, or those after them would move to the wrong place.
    auto season =
        c->get<VNSeasonInfoViewController>(key, {Value(platform::foundation::Array{}), Value(int64_t(3)), Value(), Value(), Value()});
    ASSERT_TRUE(season);
    ASSERT_EQ(season->initializerArguments().size(), 8u);
    // Slot 0 is the store, so the view models land in slot 1 and the initial index in slot 2. The
    // number arrives as a Value holding 3, not as an object.
    auto index = season->initializerArgument<Value>(2);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->intValue(), 3);
}

TEST(ViewModelDefinitions, RowsPassTheirArgumentsAndMakeFreshCollaborators) {
    auto c = wiring();
    // Two search view models, each with its own search controller.
    auto search1 = c->get<VNSearchViewModel>("searchViewModel");
    // Resolved again under the same key: both the view model and the controller in its slot 0 must
    // be new, or one search would show in the other.
    auto search2 = c->get<VNSearchViewModel>("searchViewModel");
    ASSERT_TRUE(search1 && search2);
    EXPECT_NE(search1, search2);
    EXPECT_NE(search1->initializerArgument<Made>(0), search2->initializerArgument<Made>(0));

    // The three-argument home content passes nil for the last three controllers.
    auto source = vn::make<Made>("source", Arguments{});
    auto discover = vn::make<Made>("discover", Arguments{});
    auto libraries = vn::make<Made>("libraries", Arguments{});
    // The three arguments must reach slots 2, 3 and 4 of nine in the order given. As all three are
    // of one class here, a swapped pair would go unnoticed without the checks by identity.
    auto home = c->get<VNHomeContentViewModel>("homeContentViewModelWithContentSource:discoverController:libraryListController:",
                                               {boxed(source), boxed(discover), boxed(libraries)});
    ASSERT_TRUE(home);
    ASSERT_EQ(home->initializerArguments().size(), 9u);
    EXPECT_EQ(home->initializerArgument<Made>(2), source);
    EXPECT_EQ(home->initializerArgument<Made>(3), discover);
    EXPECT_EQ(home->initializerArgument<Made>(4), libraries);
    // The slots are there but hold nothing. A slot that was left out instead would already fail
    // the size check above.
    for (size_t i : {6u, 7u, 8u}) EXPECT_FALSE(home->initializerArguments()[i]) << i;

    // Storage scopes and groups as each view model needs them.
    auto library = c->get<VNLibraryViewModel>("libraryViewModelForLibrary:", {boxed(source)});
    ASSERT_TRUE(library);
    auto storage = library->initializerArgument<Made>(1);
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->key, "storageControllerInCurrentUserScopeWithGroup:");
    // The group name is the storage controller's own runtime argument, so this looks one level
    // further down: from the view model to its collaborator to what that was made with.
    EXPECT_EQ(storage->arguments.at(0).stringValue(), "Library Controller Configuration");
    auto section = c->get<VNContentSectionViewModel>("contentSectionViewModelForContentSection:", {boxed(source)});
    ASSERT_TRUE(section);
    // The content section names no group. The nil is passed on as an argument, so at(0) finds an
    // entry instead of throwing.
    EXPECT_TRUE(section->initializerArgument<Made>(1)->arguments.at(0).isNil());
    // The trailing underscore is needed because inline is a keyword. This view model stores for
    // all users, unlike the library above, whose storage belongs to the current user.
    auto inline_ = c->get<VNContentSourceInlinePlayerStyleViewModel>("inlinePlayerViewModelWithContentSourceViewModel:", {boxed(source)});
    ASSERT_TRUE(inline_);
    EXPECT_EQ(inline_->initializerArgument<Made>(3)->key, "storageControllerInAllUsersScopeWithGroup:");

    // Two settings view models for one item hold two subscription controllers.
    auto settings1 = c->get<VNMediaSubscriptionSettingsViewModel>("mediaSubscriptionSettingsViewModelForMetadata:", {boxed(source)});
    auto settings2 = c->get<VNMediaSubscriptionSettingsViewModel>("mediaSubscriptionSettingsViewModelForMetadata:", {boxed(source)});
    ASSERT_TRUE(settings1 && settings2);
    // With a shared controller, edits made in one settings screen would turn up in the other,
    // although both are about the same item.
    EXPECT_NE(settings1->initializerArgument<Made>(0), settings2->initializerArgument<Made>(0));
    // The item given to the view model's definition is passed on to the subscription controller's,
    // as the same object.
    EXPECT_EQ(settings1->initializerArgument<Made>(0)->arguments.at(0).object(), source);

    // The first run's view model takes its sequence.
    auto firstRun = c->get<VNFirstRunCoordinatorViewModel>("firstRunCoordinatorViewModelForSequence:", {Value(int64_t(1))});
    // The sequence travels as a plain integer and comes out as the enumerator: 1 is Account.
    ASSERT_TRUE(firstRun);
    EXPECT_EQ(firstRun->sequence(), VNFirstRunCoordinatorViewModelSequence::Account);
}

TEST(ViewModelDefinitions, AMenuEntryKeepsItsOwnCopyOfTheSelectAction) {
    auto c = wiring();
    int runs = 0;
    // The action is boxed as a shared pointer, since a Value holds objects. It counts in a local
    // variable that outlives the entry, so the reference is good when the action runs.
    auto action = std::make_shared<VNNavigationMenuSelectAction>([&runs] { ++runs; });
    auto entry = c->get<VNNavigationMenuHomeItemViewModel>("homeNavigationMenuItemViewModelWithSelectAction:", {boxed(action)});
    ASSERT_TRUE(entry);
    // Gives up the test's own reference before the action is used. An entry that had merely
    // borrowed it would now have nothing to run.
    action.reset();
    entry->performSelectAction();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(entry->title(), "Home");
}

// The home screen's entry for the selected source comes from the view models by definition, in
// the style it asks for; with nothing selected it says so.
TEST(ViewModelDefinitions, TheSelectedSourceEntryComesInTheStyleAsked) {
    auto c = wiring();
    ASSERT_TRUE(c->hasDefinition("contentSourceEntryViewModelWithStyle:"));
    // The style is passed as an integer: 1 is the compact form and 0 the row, and the view model
    // gives the same number back.
    auto compact = c->get<VNContentSourceEntryViewModel>("contentSourceEntryViewModelWithStyle:", {Value(int64_t(1))});
    auto row = c->get<VNContentSourceEntryViewModel>("contentSourceEntryViewModelWithStyle:", {Value(int64_t(0))});
    ASSERT_TRUE(compact && row);
    // Both come from one definition, so a shared object would have to carry two styles at once.
    EXPECT_NE(compact, row);
    EXPECT_EQ(compact->style(), 1u);
    EXPECT_EQ(row->style(), 0u);
    EXPECT_EQ(compact->title(), "No server");
    EXPECT_EQ(compact->subtitle(), "Tap to select");
    // The compact style asks for a single line even when it shows the texts for no selection.
    EXPECT_TRUE(compact->shouldApplySingleLineLayout());
}

namespace screen_wiring {

// The side menu's model over a real server on loopback, its root answer as the test gives it.
class MenuOverServerTest : public ServicesSandbox {
protected:
    // Builds the menu for a server as if the user had selected its default content source. The
    // container has the view model assembly and nothing else, so the lookup handed to the menu
    // first asks whether a key is defined and answers with an empty instance if not. The lambda
    // holds the container by shared pointer, which keeps it alive as long as the menu can call it.
    std::shared_ptr<VNNavigationMenuViewModel> menuOver(const std::shared_ptr<VNKServerDevice>& server) {
        auto monitor = std::make_shared<SelectedSourceMonitor>(server->defaultContentSource());
        auto c = platform::di::Container::create({std::make_shared<VNViewModelAssembly>()});
        return vn::make<VNNavigationMenuViewModel>(
            monitor, nullptr, nullptr, nullptr, nullptr,
            [c](const std::string& key, const Arguments& a) { return c->hasDefinition(key) ? c->instance(key, a) : Instance(); }, nullptr);
    }
    // Always reports the source it was made with, so the menu has a selection without a selection
    // controller behind it.
    struct SelectedSourceMonitor : VNKContentSourceSelectionMonitor {
        explicit SelectedSourceMonitor(std::shared_ptr<VNKServerContentSource> source)
            : VNKContentSourceSelectionMonitor(nullptr), source(std::move(source)) {}
        std::shared_ptr<VNKServerContentSource> selectedContentSource() const override { return source; }
        // In the constructor's initializer the parameter hides this member of the same name: the
        // name outside the parentheses is the member, the one inside is the parameter.
        std::shared_ptr<VNKServerContentSource> source;
    };
    // Uses the sandbox's factory, center and root, which are inherited and therefore ready before
    // this member is initialised.
    vorn::test::LoopbackDevices devices{
        VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center), root};
};

}  // namespace screen_wiring

// A reachable server lists Playlists always and Channels only when it lets the user reach them.
TEST_F(MenuOverServerTest, ChannelsAreListedOnlyForAServerThatAllowsChannelAccess) {
    for (const bool allows : {false, true}) {
        SCOPED_TRACE(allows);
        vorn::test::FakeMediaServer media{std::nullopt, allows ? "allows-channels" : "no-channels"};
        // The root answer is scripted before the server is added, because its first contact
        // already reads it. The identifier is the fake server's own, and the two cases differ in
        // allowChannelAccess, "0" and then "1".
        media.script("/", {200, std::string("<MediaContainer size=\"0\" machineIdentifier=\"") + media.machineIdentifier() +
                                    "\" version=\"1.40.0.0\" allowChannelAccess=\"" + (allows ? "1" : "0") + "\"/>"});
        auto server = devices.server(media, "Den");
        ASSERT_TRUE(server);
        // Waits for the server to come online, as the menu must be built over one that has been
        // reached and whose answer is known.
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return server->state() == VNKDeviceState::Online; }));
        // Asserts the setting before the menu is built, so an answer that was not read is reported
        // as such and not as a wrong list of titles. The attribute allowChannelAccess is found
        // under the key allowsChannelAccess.
        ASSERT_EQ(server->info()->objectForKeyedSubscript("allowsChannelAccess").boolValue(), allows) << "the root answer was read";
        auto model = menuOver(server);
        // An empty set of libraries leaves the section with its fixed entries, so the titles can
        // be compared as a whole.
        model->setLibraries(std::make_shared<VNNavigationMenuViewModel::Libraries>());
        // The fixed entries are in the last section. Comparing the full list checks their order
        // too: Home, then Playlists, then Channels where allowed.
        auto library = model->sectionViewModels().back()->itemViewModels();
        std::vector<std::string> titles;
        for (const auto& item : library) titles.push_back(item->title());
        EXPECT_EQ(titles,
                  allows ? (std::vector<std::string>{"Home", "Playlists", "Channels"}) : (std::vector<std::string>{"Home", "Playlists"}));
    }
}
