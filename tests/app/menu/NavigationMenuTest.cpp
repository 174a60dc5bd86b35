// The side menu: its entries' texts, the model's sections and taps, the screen's loading footer,
// bands, search bar and sign-in, and the presenter's edge pan, release decisions and overlay.

#include "app/actions/VNContextMenuStubs.h"
#include "app/firstrun/VNNewFirstRunCoordinator.h"
#include "app/home/VNHomeStubs.h"
#include "app/menu/VNNavigationMenuItemViewModels.h"
#include "app/menu/VNNavigationMenuViewController.h"
#include "app/menu/VNNavigationMenuViewModel.h"
#include "app/photos/VNCameraUploadStubs.h"
#include "app/photos/VNScreenEdgeSwipePrevention.h"
#include "app/settings/VNSettingsStubs.h"
#include "app/shell/VNAppAssemblies.h"
#include "app/shell/VNNavigationMenuPresenter.h"
#include "app/ui-kit/VNAlertView.h"
#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNImageViews.h"
#include "app/ui-kit/VNProgressViews.h"
#include "app/ui-kit/VNViewUtilities.h"
#include "kit/accounts/VNKAccountFactory.h"
#include "kit/accounts/VNKFriendManager.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/images/VNKImageViewAdditions.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKLibrary.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/sync/VNKSyncController.h"
#include "platform/base/Clock.h"
#include "platform/device/Device.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/Accessibility.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/kitfakes/FakeServer.h"

#include <gtest/gtest.h>

using platform::di::Arguments;
using platform::di::Container;
using platform::di::Instance;
using platform::foundation::Value;
using namespace platform::ui;

namespace navigation_menu_test {

// The server has no base URL, and its descriptor carries the same identifier and the name "Living
// Room" whatever the type, so the device type is all that varies between tests. Two servers made
// here cannot be told apart by name.
std::shared_ptr<FakeServer> serverOfType(VNKDeviceType type) {
    auto server = FakeServer::withBaseURL(std::nullopt);
    server->descriptor_ = std::make_shared<VNKDeviceDescriptor>("s", "Living Room", VNKDeviceKind::Server, type);
    return server;
}

// Sets the title and kind alone. A test that cares which server a library belongs to has to give
// it a content source itself, as the subtitle test does.
std::shared_ptr<VNKLibrary> library(const std::string& title, VNKMetadataType type) {
    auto made = VNKLibrary::create();
    made->setTitle(title);
    made->setType(type);
    return made;
}

// The view-model assembly as the menu's child provider.
std::shared_ptr<Container> children() { return Container::create({std::make_shared<VNViewModelAssembly>()}); }

// The lambda holds its own reference to the container, so the provider stays usable after the
// caller's pointer goes. A key the container has no definition for gives an empty Instance instead
// of being looked up.
VNNavigationMenuViewModel::ChildProvider providerOver(const std::shared_ptr<Container>& c) {
    return [c](const std::string& key, const Arguments& a) { return c->hasDefinition(key) ? c->instance(key, a) : Instance(); };
}

// Writes each callback down as one string in a single list, so a test can compare the order of
// different callbacks as well as how often each came. Several content updates would show as
// repeated "content" entries.
class RecordingMenuDelegate : public VNNavigationMenuViewModelDelegate {
public:
    void navigationMenuViewModelDidUpdateContentInformation(VNNavigationMenuViewModel&) override { messages.push_back("content"); }
    void navigationMenuViewModelWantsToPerformSyncAction(VNNavigationMenuViewModel&) override { messages.push_back("sync"); }
    void navigationMenuViewModelWantsToPerformSettingsAction(VNNavigationMenuViewModel&) override { messages.push_back("settings"); }
    void navigationMenuViewModelWantsToPerformHomeAction(VNNavigationMenuViewModel&) override { messages.push_back("home"); }
    void navigationMenuViewModelWantsToPerformActionForLibrary(VNNavigationMenuViewModel&, const std::shared_ptr<VNKLibrary>& l) override {
        messages.push_back("library:" + l->title().value_or(""));
    }
    // The list grows until a test clears it, so a test that checks one step has to clear what
    // earlier steps left behind.
    std::vector<std::string> messages;
};

// Gives one inner list per section, in the model's order, so a position in the result is also the
// section's index.
std::vector<std::vector<std::string>> titles(const VNNavigationMenuViewModel& model) {
    std::vector<std::vector<std::string>> all;
    for (const auto& section : model.sectionViewModels()) {
        // The section's list is added before its items are read, so a section without items still
        // shows up as an empty list and the sections after it keep their numbers.
        all.emplace_back();
        for (const auto& item : section->itemViewModels()) all.back().push_back(item->title());
    }
    return all;
}

}  // namespace navigation_menu_test

using namespace navigation_menu_test;

TEST(NavigationMenuItems, FixedEntriesHaveTheirTitlesGlyphsAndNoSubtitle) {
    struct Case {
        // Held by the base type, so title, glyph and subtitle are read through the interface the
        // menu's rows share and not through the concrete classes.
        std::shared_ptr<VNNavigationMenuItemViewModel> item;
        std::string title;
        std::string glyph;
    };
    // An action that does nothing: these items are read and not tapped.
    auto none = [] {};
    // The order matters after the loop, where index 7 has to be the sync entry and index 8 the
    // friends entry; a row put in before them shifts both. The two Channels rows differ by the
    // server's type alone: an embedded server turns the title into "Camera Roll", and the glyph
    // stays.
    const std::vector<Case> cases = {
        {std::make_shared<VNNavigationMenuGoBackToYourContentItemViewModel>(none), "Go back to your content", "\uF842"},
        {std::make_shared<VNNavigationMenuHomeItemViewModel>(none), "Home", "\uF770"},
        {std::make_shared<VNNavigationMenuSettingsItemViewModel>(none), "Settings", "\uF827"},
        {std::make_shared<VNNavigationMenuPlaylistsItemViewModel>(none), "Playlists", "\uF793"},
        {std::make_shared<VNNavigationMenuRecordingScheduleItemViewModel>(none), "Recording Schedule", "\uF838"},
        {std::make_shared<VNNavigationMenuChannelsItemViewModel>(serverOfType(VNKDeviceType::Embedded), none), "Camera Roll", "\uF765"},
        {std::make_shared<VNNavigationMenuChannelsItemViewModel>(serverOfType(VNKDeviceType::Standard), none), "Channels", "\uF765"},
        {std::make_shared<VNNavigationMenuSyncItemViewModel>(std::make_shared<VNKSyncController>(), none), "Sync", "\uF825"},
        {std::make_shared<VNNavigationMenuFriendsItemViewModel>(nullptr, none), "Friends", "\uF826"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.title);
        EXPECT_EQ(k.item->title(), k.title);
        EXPECT_EQ(k.item->iconCharacter(), k.glyph);
        // The subtitle is an optional, and it has to be empty here, not an empty string. The
        // friends entry has a null manager and the sync entry a fresh controller, so neither has
        // anything to report.
        EXPECT_FALSE(k.item->subtitle()) << "idle sync, no requests: no subtitle";
    }
    // The friends badge style holds with or without requests; an idle sync is plain.
    EXPECT_EQ(cases[8].item->subtitleStyle(), VNNavigationMenuItemSubtitleStyle::Highlighted);
    EXPECT_EQ(cases[7].item->subtitleStyle(), VNNavigationMenuItemSubtitleStyle::Plain);
}

// One item is kept through every step while the manager's requests change under it, so the
// subtitle has to be worked out from the manager at each read and not stored when the item is
// made.
TEST(NavigationMenuItems, FriendsShowHowManyRequestsArePending) {
    auto friends = VNKFriendManager::create(nullptr, nullptr, nullptr);
    auto item = std::make_shared<VNNavigationMenuFriendsItemViewModel>(friends, [] {});
    struct Case {
        size_t requests;
        std::optional<std::string> subtitle;
    };
    EXPECT_FALSE(item->subtitle()) << "not loaded yet";
    // Zero comes last on purpose: the item has just shown "12 pending", so the empty subtitle
    // proves that the text goes away again and does not turn into "0 pending".
    for (Case c : {Case{1, "1 pending"}, Case{12, "12 pending"}, Case{0, std::nullopt}}) {
        SCOPED_TRACE(c.requests);
        VNKFriendManager::Users users;
        // Blank users are enough, since the subtitle depends on how many there are and not on who
        // they are.
        for (size_t i = 0; i < c.requests; ++i) users.push_back(vn::make<VNKUser>());
        friends->setFriendRequestsForTesting(users);
        EXPECT_EQ(item->subtitle(), c.subtitle);
    }
}

namespace navigation_menu_test {

// A sync controller in whatever state a test needs.
class SyncState : public VNKSyncController {
public:
    // The answers come straight from the public fields, so a test can set or change the state at
    // any time, also after an item has been built on this controller.
    bool isDownloading() const override { return downloading; }
    bool isTranscoding() const override { return transcoding; }
    bool hasErrors() const override { return errors; }
    // Ignores which library is asked about and gives the same origin for each, so a test has to
    // vary the library's own content source to see when the item asks at all.
    std::shared_ptr<VNKServer> serverForSyncLibrary(const VNKLibrary&) const override { return origin; }
    bool downloading = false, transcoding = false, errors = false;
    std::shared_ptr<VNKServer> origin;
};

}  // namespace navigation_menu_test

TEST(NavigationMenuItems, ALibraryShowsItsKindsGlyphAndOnlyASyncedLibraryNamesItsOriginServer) {
    auto none = [] {};
    // With a null sync controller the item still has to give its title and glyph, since both come
    // from the library.
    auto movies = std::make_shared<VNNavigationMenuLibraryItemViewModel>(nullptr, library("Movies", VNKMetadataType(1)), none);
    EXPECT_EQ(movies->title(), "Movies");
    EXPECT_TRUE(movies->iconCharacter());
    // The number is cast to the kind's type without matching a kind that has a glyph, which stands
    // for a library of a kind the menu does not know.
    auto odd = std::make_shared<VNNavigationMenuLibraryItemViewModel>(nullptr, library("Odd", VNKMetadataType(99)), none);
    EXPECT_FALSE(odd->iconCharacter()) << "a kind without a glyph shows no icon";

    auto origin = serverOfType(VNKDeviceType::Standard);
    auto sync = std::make_shared<SyncState>();
    // The origin is set for both libraries below, so the standard one has no subtitle because of
    // its server's type and not because the controller had no answer.
    sync->origin = origin;
    auto standard = library("Shows", VNKMetadataType(2));
    standard->setContentSource(FakeContentSource::serverLibrary(origin));
    EXPECT_FALSE(std::make_shared<VNNavigationMenuLibraryItemViewModel>(sync, standard, none)->subtitle())
        << "a library of a standard server has no subtitle";
    // Same title and kind as the library above; what differs is that its content source sits on an
    // embedded server. That alone makes the item name an origin.
    auto synced = library("Shows", VNKMetadataType(2));
    synced->setContentSource(FakeContentSource::serverLibrary(serverOfType(VNKDeviceType::Embedded)));
    EXPECT_EQ(std::make_shared<VNNavigationMenuLibraryItemViewModel>(sync, synced, none)->subtitle(), "Living Room")
        << "a synced library names the server it came from";
    // The embedded server is also called "Living Room", so this step settles where the name comes
    // from: with the controller's answer gone the subtitle is empty, although the library's own
    // server still has that name.
    sync->origin = nullptr;
    EXPECT_FALSE(std::make_shared<VNNavigationMenuLibraryItemViewModel>(sync, synced, none)->subtitle())
        << "a library the sync engine cannot place names no server";
}

// First match wins: in progress (even with errors, then on the error badge), else "Error".
TEST(NavigationMenuItems, SyncShowsProgressBeforeErrorsAndTheErrorBadgeWheneverThereAreErrors) {
    // Text and style are listed apart because they follow different rules. With downloading and
    // errors both set, the text is "In progress" while the style is Error, so neither can be
    // derived from the other.
    struct Case {
        bool downloading, transcoding, errors;
        std::optional<std::string> subtitle;
        VNNavigationMenuItemSubtitleStyle style;
    };
    using Style = VNNavigationMenuItemSubtitleStyle;
    const Case cases[] = {{false, false, false, std::nullopt, Style::Plain},
                          {true, false, false, "In progress", Style::Plain},
                          {false, true, false, "In progress", Style::Plain},
                          {false, false, true, "Error", Style::Error},
                          {true, false, true, "In progress", Style::Error}};
    for (const auto& c : cases) {
        // The trace reads as three digits in the order downloading, transcoding, errors: "101" is
        // a download with errors, the last row.
        SCOPED_TRACE(std::to_string(c.downloading) + std::to_string(c.transcoding) + std::to_string(c.errors));
        auto state = std::make_shared<SyncState>();
        state->downloading = c.downloading;
        state->transcoding = c.transcoding;
        state->errors = c.errors;
        auto item = std::make_shared<VNNavigationMenuSyncItemViewModel>(state, [] {});
        EXPECT_EQ(item->subtitle(), c.subtitle);
        EXPECT_EQ(item->subtitleStyle(), c.style);
    }
}

TEST(NavigationMenuModel, WithoutASelectionTheServerLayoutFollowsTheLibrariesHandedIn) {
    auto c = children();
    // Null services stand for no account, no sync and no selected server, so what the model shows
    // comes from its fixed entries and from the libraries handed in later.
    auto model = vn::make<VNNavigationMenuViewModel>(nullptr, nullptr, nullptr, nullptr, nullptr, providerOver(c), nullptr);
    auto delegate = std::make_shared<RecordingMenuDelegate>();
    model->setDelegate(delegate);
    EXPECT_FALSE(model->isMediaProvider());
    // Before the first list arrives the model counts as loading. This is a different state from
    // having an empty list, which is checked further down.
    EXPECT_TRUE(model->isLoadingLibraries());
    EXPECT_FALSE(model->isSearchEnabled());
    // Friends are not loaded: manage holds Sync and Settings; no Playlists or Channels offline.
    EXPECT_EQ(titles(*model), (std::vector<std::vector<std::string>>{{"Sync", "Settings"}, {"Home"}}));

    // One shared list is kept and set more than once, so the second call hands in the very same
    // object and must not produce another "content" message.
    auto libraries = std::make_shared<VNNavigationMenuViewModel::Libraries>(
        VNNavigationMenuViewModel::Libraries{library("Movies", VNKMetadataType(1)), library("Music", VNKMetadataType(8))});
    model->setLibraries(libraries);
    model->setLibraries(libraries);
    EXPECT_EQ(delegate->messages, (std::vector<std::string>{"content"})) << "the same list twice changes nothing";
    EXPECT_FALSE(model->isLoadingLibraries());
    // The server section is the last one. Home stays first in it and the libraries follow in the
    // order they were handed in, without sorting.
    EXPECT_EQ(titles(*model).back(), (std::vector<std::string>{"Home", "Movies", "Music"}));

    // A pointer to an empty list, not a null pointer: loading is over and there was nothing to
    // show, so the section falls back to Home alone.
    model->setLibraries(std::make_shared<VNNavigationMenuViewModel::Libraries>());
    EXPECT_FALSE(model->isLoadingLibraries()) << "an empty list is not loading";
    EXPECT_EQ(titles(*model).back(), (std::vector<std::string>{"Home"}));

    // The model has sections 0 and 1, so 2 is one past the end. Paths out of range have to answer
    // zero or an empty item, for a section that does not exist as well as for row 5 of the two-row
    // manage section.
    EXPECT_EQ(model->numberOfItemsInSection(2), 0u);
    EXPECT_FALSE(model->itemAtIndexPath(0, 2));
    EXPECT_FALSE(model->itemAtIndexPath(5, 0));

    delegate->messages.clear();
    model->setLibraries(libraries);
    // Putting the libraries back reports "content" again. It is dropped here so that the list
    // below holds nothing but the taps.
    delegate->messages.clear();
    // With the libraries back, section 1 reads Home, Movies, Music, so row 2 is Music. The pairs
    // tap Sync, Settings, Home and Music in that order, and each tap has to reach the delegate
    // once.
    for (auto [section, row] : std::vector<std::pair<size_t, size_t>>{{0, 0}, {0, 1}, {1, 0}, {1, 2}})
        model->itemAtIndexPath(section, row)->performSelectAction();
    EXPECT_EQ(delegate->messages, (std::vector<std::string>{"sync", "settings", "home", "library:Music"}));
    // Offline, Playlists and Channels have nothing to open.
    EXPECT_FALSE(model->playlistListViewModel());
    EXPECT_FALSE(model->channelsViewModel());
}

namespace navigation_menu_test {

// A menu screen over a model without a server. The members are initialised in the order they are
// declared, and each one needs those above it: the model takes the container and the screen takes
// the model, so they cannot be reordered freely.
struct MenuScreen {
    std::shared_ptr<Container> c = children();
    std::shared_ptr<VNNavigationMenuViewModel> model =
        vn::make<VNNavigationMenuViewModel>(nullptr, nullptr, nullptr, nullptr, nullptr, providerOver(c), nullptr);
    // Filled by the screen's first closure, which captures this object's address. The struct must
    // therefore stay where it was built; in a copy the closure would still write to the first
    // object.
    std::vector<uint64_t> firstRunSequences;
    std::shared_ptr<VNFirstRunCoordinatorViewModel> firstRunViewModel;
    std::shared_ptr<VNNavigationMenuViewController> screen = vn::make<VNNavigationMenuViewController>(
        model, nullptr, nullptr,
        [this](uint64_t sequence) -> platform::runtime::ObjectPtr {
            firstRunSequences.push_back(sequence);
            // The view model is kept in the struct as well as returned, so a test can look at what
            // the screen was given even if the screen lets go of it.
            firstRunViewModel =
                c->get<VNFirstRunCoordinatorViewModel>("firstRunCoordinatorViewModelForSequence:", {Value(int64_t(sequence))});
            return firstRunViewModel;
        },
        [](const platform::runtime::ObjectPtr&, const std::shared_ptr<NavigationController>&) -> platform::runtime::ObjectPtr {
            return nullptr;
        });
};

}  // namespace navigation_menu_test

// Goes through the screen's states in order: loading, loaded with nothing, then told about the
// server. The search bar checks come last because the bar is still at full opacity before that
// report.
TEST(NavigationMenuScreen, ShowsTheLoadingFooterBandsAndADisabledSearchBarForNoServer) {
    MenuScreen m;
    auto view = m.screen->view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->accessibilityIdentifier(), "navMenu");
    EXPECT_EQ(m.screen->librariesLoadingView()->frame().size.height, 40);
    EXPECT_TRUE(m.screen->spinner()->isAnimating());
    auto& table = *m.screen->tableView();
    // The height belongs to the gap above a section, so the first section has none and the second
    // gets a band of 4 points between itself and the manage entries.
    EXPECT_EQ(m.screen->tableViewHeightForHeaderInSection(table, 0), 0.0);
    EXPECT_EQ(m.screen->tableViewHeightForHeaderInSection(table, 1), 4.0);
    EXPECT_EQ(table.numberOfSections(), 2);

    // Even an empty list ends the loading: the footer folds to height 0 and the spinner stops, as
    // no more rows are expected.
    m.screen->updateWithLibraries(std::make_shared<VNNavigationMenuViewModel::Libraries>());
    EXPECT_EQ(m.screen->librariesLoadingView()->frame().size.height, 0);
    EXPECT_FALSE(m.screen->spinner()->isAnimating());

    // The bar keeps full opacity until the first server report, then follows the server.
    EXPECT_EQ(m.screen->searchBarContainerView()->alpha(), 1.0);
    // Called directly, as the model would call its delegate. The model has no server, so the bar
    // dims to 0.2 and takes no touches.
    m.screen->navigationMenuViewModelDidUpdateActiveServerInformation(*m.model);
    EXPECT_FALSE(m.screen->searchBarEnabled());
    EXPECT_FLOAT_EQ(float(m.screen->searchBarContainerView()->alpha()), 0.2f);
    EXPECT_FALSE(m.screen->searchBarContainerView()->isUserInteractionEnabled());
    // Starting a search from code has to respect the disabled bar too. If it did not, the menu
    // would count as searching and could no longer be dismissed by a gesture.
    m.screen->startSearch();
    EXPECT_FALSE(m.screen->isSearching());
    EXPECT_TRUE(m.screen->allowsDismissalByGesture());
}

namespace navigation_menu_test {

// A content source with a name and its own icon. The icon is a server path and not a full address,
// and the test expects the same string to reach the image presenter.
class ProviderWithIcon : public FakeContentSource {
public:
    std::optional<std::string> name() const override { return "Podcasts"; }
    std::optional<std::string> iconURLString() const override { return "/icons/podcasts.png"; }
};

}  // namespace navigation_menu_test

// A provider's row shows the provider's own image in place of the glyph; a row reused for a
// fixed entry drops that image and shows its glyph again.
TEST(NavigationMenuScreen, ARowWithAnImageRequestLoadsItInPlaceOfTheGlyph) {
    // One cell is used for both steps, as a table reuses its rows. The second step can only fail
    // if something of the first is left in the cell.
    auto cell = vn::make<VNNavigationMenuTableViewCell>();
    auto image = cell->iconImageView();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->superview(), cell->contentView());
    EXPECT_EQ(vn_deviceImageTranscodedSize(*image), 1);

    auto provider = std::make_shared<VNNavigationMenuContentSourceItemViewModel>(std::make_shared<ProviderWithIcon>(), [] {});
    cell->setViewModel(provider);
    EXPECT_TRUE(cell->iconLabel()->isHidden());
    // The presenter attached to the image view shows that a load was asked for. The test reads its
    // address and does not wait for a picture to arrive.
    auto presenter = vnk_imagePresenter(*image);
    ASSERT_TRUE(presenter) << "the provider's image was never asked for";
    EXPECT_EQ(presenter->URLString(), "/icons/podcasts.png");
    ASSERT_TRUE(vnk_postProcessImageBlock(*image)) << "loaded images take the secondary text colour";

    cell->setViewModel(std::make_shared<VNNavigationMenuHomeItemViewModel>([] {}));
    EXPECT_FALSE(cell->iconLabel()->isHidden());
    // The request has to go along with the picture. If it stayed attached to the image view, the
    // Home row would still be tied to the provider's icon.
    EXPECT_FALSE(vnk_imagePresenter(*image));
    EXPECT_FALSE(image->image());
}

// A hairline in the highlighted background colour sets the search bar apart from the list, above
// the bar's own views.
TEST(NavigationMenuScreen, AHairlineRunsAlongTheBottomOfTheSearchBarArea) {
    MenuScreen m;
    // The frame is set by hand so that the widths and the bottom edge below have a real size to be
    // compared with.
    m.screen->view()->setFrame({0, 0, 400, 700});
    auto area = m.screen->searchBarContainerView();
    ASSERT_FALSE(area->subviews().empty());
    // The last subview is drawn on top, so taking the back one checks the stacking order too: if
    // the search bar's header were added after the line, it would be found here instead.
    auto line = area->subviews().back();
    ASSERT_NE(line, m.screen->searchBarHeaderView()) << "no border over the search bar";
    ASSERT_TRUE(line->backgroundColor());
    EXPECT_TRUE(line->backgroundColor()->isEqual(*VNColorBackgroundHighlighted()));
    const auto frame = line->frame();
    EXPECT_EQ(frame.origin.x, 0);
    EXPECT_EQ(frame.size.width, area->bounds().size.width);
    EXPECT_EQ(frame.maxY(), area->bounds().size.height);
    // The thickness is checked as a range because a hairline depends on the screen's scale; at two
    // pixels to the point it would be 0.5. Zero would be invisible and more than 1 is no hairline.
    EXPECT_GT(frame.size.height, 0);
    EXPECT_LE(frame.size.height, 1);
}

// The spinner ends the list, under its last row, and scrolls with it; it never covers an entry.
TEST(NavigationMenuScreen, TheLoadingFooterSitsBelowTheLastRowInsideTheTable) {
    MenuScreen m;
    m.screen->view()->setFrame({0, 0, 400, 700});
    auto table = m.screen->tableView();
    auto footer = m.screen->librariesLoadingView();
    // Worked out anew at each call, since adding a library moves the end of the last section. A
    // value stored before the update would put the expected footer one row too high.
    auto rowsEnd = [&] {
        auto last = table->numberOfSections() - 1;
        return table->rectForSection(last).maxY();
    };
    m.screen->navigationMenuViewModelDidUpdateContentInformation(*m.model);
    EXPECT_EQ(footer->superview(), table);
    // The footer starts exactly where the last section ends and adds its 40 points to the content
    // height, so it can be scrolled to and hides no row.
    EXPECT_EQ(footer->frame(), (Rect{0, rowsEnd(), 400, 40}));
    EXPECT_EQ(table->contentSize().height, rowsEnd() + 40);
    // Centred in the 400 by 40 footer, in the footer's own coordinates: (400 - 20) / 2 = 190
    // across and (40 - 20) / 2 = 10 down.
    EXPECT_EQ(m.screen->spinner()->frame(), (Rect{190, 10, 20, 20}));

    auto libraries =
        std::make_shared<VNNavigationMenuViewModel::Libraries>(VNNavigationMenuViewModel::Libraries{library("Movies", VNKMetadataType(1))});
    m.screen->updateWithLibraries(libraries);
    // Once the libraries are in, the footer moves below the new row and has no height, so the
    // table's content ends with its last row.
    EXPECT_EQ(footer->frame(), (Rect{0, rowsEnd(), 400, 0}));
    EXPECT_EQ(table->contentSize().height, rowsEnd());
}

// The sign-in row opens the account flow: the flow's navigation stack, which keeps its
// coordinator, is what the menu presents, once the flow has a screen to show in it (here a
// stand-in for the sign-in screen); a stack without one would cover the app with an empty
// screen nobody can close.
TEST(NavigationMenuScreen, SignInPresentsTheAccountFlowsNavigationStack) {
    for (const bool flowHasAScreen : {true, false}) {
        SCOPED_TRACE(flowHasAScreen ? "a sign-in screen" : "no screen yet");
        // This one lends its model and container only. The screen under test is built below,
        // because it needs a second closure that really makes a coordinator.
        MenuScreen m;
        // Weak on purpose: the test must not keep the coordinator alive itself, or it could not
        // tell whether the presented stack does.
        std::weak_ptr<VNNewFirstRunCoordinator> made;
        auto screen = vn::make<VNNavigationMenuViewController>(
            m.model, nullptr, nullptr,
            [&](uint64_t sequence) -> platform::runtime::ObjectPtr {
                return m.c->get<VNFirstRunCoordinatorViewModel>("firstRunCoordinatorViewModelForSequence:", {Value(int64_t(sequence))});
            },
            [&](const platform::runtime::ObjectPtr& viewModel,
                const std::shared_ptr<NavigationController>& navigation) -> platform::runtime::ObjectPtr {
                auto coordinator =
                    vn::make<VNNewFirstRunCoordinator>(std::dynamic_pointer_cast<VNFirstRunCoordinatorViewModel>(viewModel), navigation);
                // Pushed without animation, while the coordinator is being made, so the stack
                // already has its screen when the menu decides whether to present it.
                if (flowHasAScreen) navigation->pushViewController(vn::make<ViewController>(), false);
                made = coordinator;
                return coordinator;
            });
        // The screen is the root of a visible window, so that presenting from it works as in the
        // running app and the result can be read from presentedViewController.
        auto window = vn::make<Window>();
        window->setFrame({0, 0, 375, 667});
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        ASSERT_TRUE(screen->view() && screen->activeUserView());
        screen->navigationMenuActiveUserViewDidTapSignInButton(*screen->activeUserView());
        // The cast gives null both when nothing was presented and when something other than a
        // navigation stack was, so one pointer serves the two cases of the loop.
        auto flow = std::dynamic_pointer_cast<NavigationController>(screen->presentedViewController());
        if (!flowHasAScreen) {
            EXPECT_FALSE(flow) << "an empty stack covers the app with nothing to close it";
            continue;
        }
        ASSERT_TRUE(flow) << "nothing opened: the flow's stack was gone before it could be presented";
        EXPECT_EQ(vn_firstRunCoordinator(*flow), made.lock());
        // Needed beside the comparison above: had the coordinator been released, both sides could
        // be null and still compare equal.
        ASSERT_TRUE(made.lock());
        EXPECT_TRUE(made.lock()->viewModel()->shouldDismissAfterSigningIn());
    }
}

// Signing in from the menu, or signing out in settings, changes the top area at once: the user
// in place of the sign-in row, and back.
TEST(NavigationMenuScreen, TheTopAreaFollowsSigningInAndOut) {
    // The account manager is the one thing changed after the view has its model. The test does not
    // touch the model or the view again, so each change has to travel from the manager through the
    // model to the view by itself.
    auto accounts = VNKSignedInAccountManager::create(std::make_shared<VNKDefaultAccountFactory>(), nullptr, nullptr);
    auto model = vn::make<VNNavigationMenuActiveUserViewModel>(accounts, nullptr);
    auto view = vn::make<VNNavigationMenuActiveUserView>();
    view->setViewModel(model);
    EXPECT_FALSE(view->signInView()->isHidden());
    accounts->setAccount(std::make_shared<VNKAccount>());
    EXPECT_TRUE(view->signInView()->isHidden()) << "signed in, the sign-in row still shows";
    EXPECT_FALSE(view->activeUserView()->isHidden());
    accounts->setAccount(nullptr);
    EXPECT_FALSE(view->signInView()->isHidden()) << "signed out, the old user still shows";
    // Both halves are checked after each change, since showing one without hiding the other would
    // leave the user and the sign-in row on top of each other.
    EXPECT_TRUE(view->activeUserView()->isHidden());
}

TEST(NavigationMenuScreen, SignedOutItShowsSignInWhichAsksForTheAccountSequenceThatDismissesItself) {
    MenuScreen m;
    // Asking for the view loads it; the active-user view read in the next line is part of it.
    m.screen->view();
    auto user = m.screen->activeUserView();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->signInLabel()->text(), "Sign In");
    EXPECT_FALSE(user->signInView()->isHidden());
    EXPECT_TRUE(user->activeUserView()->isHidden());
    // A finger on the sign-in row, as the user taps it.
    platform::ui::UiHarness harness;
    // A view has one parent, so this takes the user view out of the menu screen and into the
    // harness's window, where touches are delivered to it.
    harness.window()->addSubview(user);
    user->setFrame({{0, 0}, {320, 60}});
    // Both frames get the same 320 by 60 area, so a tap on the row has a real surface to hit.
    user->signInView()->setFrame({{0, 0}, {320, 60}});
    harness.pump();
    harness.touches().tap(user->signInView());
    // Exactly one request, for sequence 1. The screen's other closure returns null in this struct,
    // so the test ends with the request and no flow is opened.
    EXPECT_EQ(m.firstRunSequences, (std::vector<uint64_t>{1}));
    ASSERT_TRUE(m.firstRunViewModel);
    EXPECT_TRUE(m.firstRunViewModel->shouldDismissAfterSigningIn());
}

namespace navigation_menu_test {

// Turns each metrics event into one line of name, action and page, so a test compares plain
// strings. An event without properties, or with a value that is not a string, shows "-" in that
// place instead of being left out.
class CollectingEngine : public VNKMetricsEngine {
public:
    void submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) override {
        auto properties = event->properties() ? event->properties()->unsafeDictionary() : platform::foundation::Dictionary{};
        auto text = [&](const std::string& key) {
            const Value* v = properties.find(key);
            return v && v->string() ? *v->string() : std::string("-");
        };
        // For the search this gives "client:click searchInput sidebar"; an event without an action
        // or page would end in " - -".
        events.push_back(event->eventName() + " " + text("action") + " " + text("page"));
    }
    std::vector<std::string> events;
};

}  // namespace navigation_menu_test

// Typing in the bar begins the search: a "searchInput" click of the sidebar, the top area and the
// camera-upload strip slide up over 0.25 s under a new search screen whose model gets the text,
// and the menu cannot be swiped away. Cancel ends it, clears the bar and drops the screen; the
// next search gets a new one.
TEST(NavigationMenuScreen, TypingInTheBarSlidesTheTopAreaUpUnderANewSearchScreenAndCancelTakesItDown) {
    // Time moves only when the test advances this clock. It is installed before the screen is
    // built, so the quarter-second slide can be stopped and finished at chosen moments.
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped{clock};
    ScopedFeatureAssistantProvider features;
    auto engine = std::make_shared<CollectingEngine>();
    // The assistant has to be on offer before the menu screen is made and the search begins, or
    // the click would reach no engine and the list of events would stay empty.
    VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
        VNKFeatureAssistant::assistantClass<VNKMetricsAssistant>(),
        [engine](const VNKParticipantPtr& participant) { return std::make_shared<VNKMetricsAssistant>(participant, engine); });
    MenuScreen m;
    m.screen->view();
    auto bar = m.screen->searchController()->searchBar();
    auto header = m.screen->searchBarHeaderView();
    ASSERT_TRUE(bar && header);
    EXPECT_TRUE(header->cancelButton()->isHidden()) << "the bar alone until a search begins";
    // The log is shared by the whole process. Clearing it here makes sure that the last record
    // below belongs to this search and not to the screen's setup.
    AnimationLog::clear();
    bar->beginEditing();
    EXPECT_TRUE(m.screen->isSearching());
    EXPECT_EQ(engine->events, (std::vector<std::string>{"client:click searchInput sidebar"}));
    EXPECT_FALSE(m.screen->allowsDismissalByGesture());
    // The container moves up by exactly what it has to hide. With a top area of 60 and a strip of
    // 40, say, the offset would be -100. Reading the heights from the views keeps the check right
    // if their sizes change.
    EXPECT_EQ(m.screen->containerViewTopOffset(),
              -(m.screen->topContainerView()->frame().size.height + m.screen->cameraUploadStatusView()->frame().size.height));
    EXPECT_FALSE(header->cancelButton()->isHidden());
    auto search = m.screen->searchViewController();
    ASSERT_TRUE(search);
    EXPECT_EQ(search->parentViewController().get(), m.screen.get());
    auto records = AnimationLog::records();
    ASSERT_FALSE(records.empty());
    EXPECT_DOUBLE_EQ(records.back().duration, 0.25);
    EXPECT_EQ(records.back().options, 0u);
    // 0.3 s is past the end of the 0.25 s slide. Advancing the clock makes the end due, and
    // pumping then lets the work queued for it run.
    clock->advance(0.3);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return search->view()->alpha() == 1.0; }));
    // Typed in two pieces, so the model has to receive the bar's whole text, "mat", and not just
    // the last piece.
    bar->typeText("ma");
    bar->typeText("t");
    auto model = std::dynamic_pointer_cast<VNSearchViewModel>(m.screen->currentSearchViewModel());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->searchText(), "mat");

    // The state changes at once: the search is off, the menu can be swiped away again and the
    // offset is back at 0. Taking down the screen and clearing the bar wait for the animation,
    // hence the clock step that follows.
    header->cancel();
    EXPECT_FALSE(m.screen->searchController()->isActive());
    EXPECT_FALSE(m.screen->isSearching());
    EXPECT_TRUE(m.screen->allowsDismissalByGesture());
    EXPECT_EQ(m.screen->containerViewTopOffset(), 0);
    clock->advance(0.3);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return !m.screen->searchViewController(); }));
    EXPECT_FALSE(bar->text()) << "the bar is cleared once the search screen has gone";
    EXPECT_FALSE(search->parentViewController());
    bar->beginEditing();
    // The test still holds the old screen, so its address cannot have been reused. A different
    // pointer therefore means a new screen.
    EXPECT_NE(m.screen->searchViewController(), search);
    // Leaving the screen ends the search too.
    m.screen->viewDidDisappear(false);
    EXPECT_FALSE(m.screen->searchController()->isActive());
    EXPECT_FALSE(m.screen->isSearching());
}

// Cancel and at once tap the bar again: the old search screen fades out while the new one shows.
// The end of the fade takes down the old screen only; the new search keeps its screen, its model
// and what was typed.
TEST(NavigationMenuScreen, ASearchBegunWhileThePreviousOneFadesOutKeepsItsScreenAndText) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped{clock};
    MenuScreen m;
    m.screen->view();
    auto bar = m.screen->searchController()->searchBar();
    bar->beginEditing();
    auto first = m.screen->searchViewController();
    ASSERT_TRUE(first);
    // Lets the first opening finish completely, so the fade started by the cancel below is the
    // only thing of the first search still under way.
    clock->advance(0.3);
    vorn::test::drainMainQueue();

    // The clock does not move between the cancel and the next edit, so the second search begins
    // while the first screen's fade is still pending.
    m.screen->searchBarHeaderView()->cancel();
    bar->beginEditing();
    auto second = m.screen->searchViewController();
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    // Read before the fade ends, to be compared with the model afterwards. A cleanup that cleared
    // the current model would show as a difference.
    auto model = m.screen->currentSearchViewModel();
    bar->typeText("ab");
    clock->advance(0.3);
    // Waits for either screen to leave. If the wrong one were removed, the wait would still end
    // and the checks below would say which, instead of the test running into a timeout.
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return !first->parentViewController() || !second->parentViewController(); }));

    EXPECT_TRUE(m.screen->isSearching());
    EXPECT_EQ(m.screen->searchViewController(), second);
    EXPECT_EQ(second->parentViewController().get(), m.screen.get());
    EXPECT_FALSE(first->parentViewController()) << "the faded-out screen stays over the table";
    // One child means the second search screen alone, so the first has been detached from the menu
    // as well as hidden.
    EXPECT_EQ(m.screen->childViewControllers().size(), 1u);
    EXPECT_EQ(m.screen->currentSearchViewModel(), model);
    EXPECT_EQ(bar->text(), "ab");
}

// The search screen is the menu's own, made for the search model it shows: the screens by view
// model have none for a search model, and asking them only logged a failure.
TEST(NavigationMenuScreen, ASearchOpensTheSearchScreenForItsModelWithoutAskingTheScreensByViewModel) {
    ScopedFeatureAssistantProvider features;
    auto engine = std::make_shared<CollectingEngine>();
    VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
        VNKFeatureAssistant::assistantClass<VNKMetricsAssistant>(),
        [engine](const VNKParticipantPtr& participant) { return std::make_shared<VNKMetricsAssistant>(participant, engine); });
    // Both assemblies are loaded, so asking for a screen by view model really reaches the lookup
    // that logs when it finds none. With the view models alone the log check would prove less.
    auto c = Container::create({std::make_shared<VNViewModelAssembly>(), std::make_shared<VNViewControllerAssembly>()});
    auto model = vn::make<VNNavigationMenuViewModel>(nullptr, nullptr, nullptr, nullptr, nullptr, providerOver(c), nullptr);
    auto screen = vn::make<VNNavigationMenuViewController>(
        model,
        [c](const platform::runtime::ObjectPtr& viewModel) {
            return c->get<ViewController>("viewControllerForViewModel:", {Value(viewModel)});
        },
        nullptr, nullptr, nullptr);
    screen->view();
    // Capture starts after the view has loaded, so messages from the setup do not count, only
    // those from the search.
    vorn::test::LogCapture log;
    screen->searchController()->searchBar()->beginEditing();
    ASSERT_TRUE(screen->isSearching());
    auto search = std::dynamic_pointer_cast<VNSearchViewController>(screen->searchViewController());
    ASSERT_TRUE(search);
    ASSERT_EQ(search->initializerArguments().size(), 1u);
    ASSERT_TRUE(screen->currentSearchViewModel());
    // The comparison is by identity: the search screen has to be made with the very model the menu
    // keeps as current. With an equal copy, typed text would go to one model and the screen would
    // show another.
    EXPECT_EQ(search->initializerArguments()[0].as<platform::runtime::Object>(), screen->currentSearchViewModel());
    EXPECT_EQ(log.count("No screen for view model"), 0u);
}

namespace navigation_menu_test {

// Stands where the app's root would: it answers the app-wide services the menu looks up.
class ServiceHost : public ViewController, public VNViewController {
    VN_CLASS(ServiceHost, ViewController)
    VNServicePtr contextMenuPresenter() override { return presenter; }
    VNServicePtr toastNotificationManager() override { return toasts; }
    // Kept by its own type so that the test can read the filter requests it received. The toast
    // manager below is a bare object, as it is only compared by identity.
    std::shared_ptr<VNContextMenuPresenter> presenter = vn::make<VNContextMenuPresenter>(std::vector<Instance>{});
    VNServicePtr toasts = vn::make<platform::runtime::Object>();
};

}  // namespace navigation_menu_test

// Settings open the settings root with the menu's sync controller, the camera-upload strip the
// camera-upload settings in their own flow with the app's toasts, each inside a navigation
// stack; the search's filter button asks the app's context menus for the filters of the search
// on display.
TEST(NavigationMenuScreen, SettingsTheCameraUploadStripAndTheSearchFilterReachTheAppsServices) {
    MenuScreen m;
    auto factory = vn::make<VNSettingsViewModelFactory>(std::vector<Instance>{});
    // The same factory goes to the model and to the screen, while the container is borrowed from
    // the struct above, whose own screen is not used here.
    auto model = vn::make<VNNavigationMenuViewModel>(nullptr, nullptr, nullptr, nullptr, nullptr, providerOver(m.c), factory);
    auto screen = vn::make<VNNavigationMenuViewController>(model, nullptr, factory, nullptr, nullptr);
    auto host = vn::make<ServiceHost>();
    auto window = vn::make<Window>();
    window->setRootViewController(host);
    window->makeKeyAndVisible();
    // The menu becomes a child of the host in the usual order: added as a child, its view
    // inserted, then told that the move is done. The menu finds the app's services through the
    // host, so this has to be complete before anything is tapped.
    host->addChildViewController(screen);
    host->view()->addSubview(screen->view());
    screen->didMoveToParentViewController(host);

    // A presentation started by a child may be held by the child or by the controller that
    // contains it, so both are asked. It gives null when the presented controller is not a
    // navigation stack, which makes the casts at the callers fail too.
    auto presentedRoot = [&]() -> std::shared_ptr<ViewController> {
        auto presented = screen->presentedViewController() ? screen->presentedViewController() : host->presentedViewController();
        auto navigation = std::dynamic_pointer_cast<NavigationController>(presented);
        return navigation ? navigation->topViewController() : nullptr;
    };
    screen->navigationMenuViewModelWantsToPerformSettingsAction(*model);
    auto settings = std::dynamic_pointer_cast<VNSettingsViewController>(presentedRoot());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->viewModel()->screen(), 0);
    EXPECT_EQ(settings->viewModel()->syncController(), model->syncController());
    // Dismissed on both, as either may hold the settings. Left open, they would still be what
    // presentedRoot finds in the next step.
    host->dismissViewControllerAnimated(false, nullptr);
    screen->dismissViewControllerAnimated(false, nullptr);

    // Checked first because calling an empty std::function throws, which would end the test
    // without saying what was wrong.
    ASSERT_TRUE(screen->cameraUploadStatusView()->tapHandler());
    screen->cameraUploadStatusView()->tapHandler()();
    auto cameraUpload = std::dynamic_pointer_cast<VNCameraUploadNavigationController>(presentedRoot());
    ASSERT_TRUE(cameraUpload);
    auto cameraSettings = std::dynamic_pointer_cast<VNSettingsViewModel>(cameraUpload->viewModel());
    ASSERT_TRUE(cameraSettings);
    // The number tells the two flows apart: the settings action asked for screen 0, the strip goes
    // straight to screen 5.
    EXPECT_EQ(cameraSettings->screen(), 5);
    EXPECT_EQ(cameraUpload->toastNotificationManager(), host->toasts);

    // The filter button works on the search on display, so a search has to be running and have its
    // model before the button is used.
    screen->searchController()->searchBar()->beginEditing();
    ASSERT_TRUE(screen->currentSearchViewModel());
    screen->searchBarHeaderView()->filter();
    // Comparing the whole list also checks that the context menus were asked once, with the
    // current search model and nothing else.
    EXPECT_EQ(host->presenter->searchFilterRequests(), (std::vector<platform::runtime::ObjectPtr>{screen->currentSearchViewModel()}));
    EXPECT_TRUE(screen->searchController()->isActive()) << "the filters leave the search on";
}

// Signed out, Sync explains that it needs an account; without the account service, Friends
// explains that they need the Internet. Each is an alert with one button.
TEST(NavigationMenuScreen, SyncSignedOutAndFriendsOfflineShowTheirAlerts) {
    MenuScreen m;
    auto window = vn::make<Window>();
    window->setFrame({0, 0, 375, 667});
    window->setRootViewController(m.screen);
    window->makeKeyAndVisible();
    // A std::function taken by reference, because a lambda cannot call itself by name. It visits a
    // view before its children and the children in order, so alerts are found in the order they
    // were added to the window.
    std::function<void(const ViewPtr&, std::vector<std::shared_ptr<VNAlertView>>&)> collect = [&](const ViewPtr& view, auto& found) {
        if (auto alert = std::dynamic_pointer_cast<VNAlertView>(view)) found.push_back(alert);
        for (const auto& child : view->subviews()) collect(child, found);
    };
    auto alertTexts = [&] {
        std::vector<std::shared_ptr<VNAlertView>> found;
        collect(window, found);
        std::vector<std::string> texts;
        for (const auto& alert : found) {
            const auto& model = alert->viewModel();
            texts.push_back(model->alertTitle().value_or("") + " / " + model->mainText().value_or(""));
            EXPECT_EQ(model->buttonModels().size(), 1u);
            // Button titles are title-cased by the alert's button model.
            if (!model->buttonModels().empty()) {
                EXPECT_EQ(model->buttonModels()[0]->title(), "Ok");
            }
        }
        return texts;
    };
    // The two actions follow each other with no dismissal between them, so both alerts are in the
    // window together and the expected list also fixes their order.
    m.screen->navigationMenuViewModelWantsToPerformSyncAction(*m.model);
    m.screen->navigationMenuViewModelWantsToPerformFriendsAction(*m.model);
    EXPECT_EQ(alertTexts(), (std::vector<std::string>{"Uh-oh! / Mobile Sync is not available",
                                                      "No Connection / Accessing your friends list requires an Internet connection"}));
}

namespace navigation_menu_test {

// A root-like host: its view holds the menu container; the presenter works on the menu screen.
struct PresenterRig {
    explicit PresenterRig(platform::device::UserInterfaceIdiom idiom = platform::device::UserInterfaceIdiom::Phone) {
        // The members are already built when this body runs, so the idiom has to be in place
        // before the presenter is configured below; the pad's 395-point container depends on it.
        platform::device::Device::currentDevice()->setUserInterfaceIdiom(idiom);
        host->setView(vn::make<View>());
        host->view()->setFrame({0, 0, 375, 667});
        // The container starts closed: x 375 is the right edge of a host 375 wide, with no width
        // yet. It begins 64 points down, and 64 + 603 = 667 reaches the bottom.
        container->setFrame({375, 64, 0, 603});
        host->view()->addSubview(container);
        presenter->setDelegate(delegate);
        presenter->configureWithViewControllerNavigationMenuContainerView(*host, container);
    }
    // The current device is shared by the whole process, so a pad rig that did not put the phone
    // idiom back would change the tests after it.
    ~PresenterRig() { platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Phone); }
    // One gesture from its start to its release at x, moving with vx.
    void edgePan(double startX, double x, double vx, double pauseBeforeRelease = 0) {
        auto& pan = *presenter->rightEdgeGestureRecognizer();
        // Each gesture starts from a clean recognizer, so a rig can perform several in a row.
        pan.reset();
        pan.moveTo(GestureRecognizerState::Began, {startX, 300}, {0, 0}, {0, 0});
        clock->advance(0.01);
        pan.moveTo(GestureRecognizerState::Changed, {x, 300}, {x - startX, 0}, {vx, 0});
        // Only the clock moves here, not the finger. The release still reports the velocity vx, so
        // a pause can be recognised by the time since the last move alone.
        clock->advance(pauseBeforeRelease);
        pan.moveTo(GestureRecognizerState::Ended, {x, 300}, {x - startX, 0}, {vx, 0});
    }

    struct Delegate : VNNavigationMenuPresenterDelegate {
        void navigationMenuPresenterDidShow(VNNavigationMenuPresenter&) override { events.push_back("didShow"); }
        void navigationMenuPresenterDidHide(VNNavigationMenuPresenter&) override { events.push_back("didHide"); }
        std::vector<std::string> events;
    };
    // The clock and its scope come before the menu and the presenter, so both are built under the
    // manual clock. Destruction runs in reverse, so the clock also stays in place until they are
    // gone.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped{clock};
    MenuScreen menu;
    std::shared_ptr<ViewController> host = vn::make<ViewController>();
    ViewPtr container = vn::make<View>();
    std::shared_ptr<VNNavigationMenuPresenter> presenter = vn::make<VNNavigationMenuPresenter>(menu.screen, nullptr);
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

}  // namespace navigation_menu_test

TEST(NavigationMenuPresenter, ThePhoneMenuCoversTheWidthAndThePadMenuIs375Wide) {
    {
        // The inner block ends this rig before the pad rig is made, so the two scoped clocks and
        // the two idioms do not overlap.
        PresenterRig phone;
        EXPECT_EQ(phone.presenter->navigationMenuMaxX(), 375);
        // Open, the container goes 10 points past the left edge of the host. With 0 as the open
        // position a pull past it would show a gap sooner.
        EXPECT_EQ(phone.presenter->navigationMenuMinX(), -10);
        EXPECT_EQ(phone.presenter->leadingConstant(), 375) << "it starts closed";
        EXPECT_EQ(phone.menu.screen->view()->frame().size.width, 375);
    }
    PresenterRig pad(platform::device::UserInterfaceIdiom::Pad);
    EXPECT_EQ(pad.presenter->navigationMenuContainerWidth(), 395);
    // 375 - 395 + 10 = -10, the same open position as on the phone. The container is 20 points
    // wider than the 375-point menu.
    EXPECT_EQ(pad.presenter->navigationMenuMinX(), 375 - 395 + 10);
}

// A taller or wider menu (a pad's, say) keeps its table down to the bottom and across the width.
TEST(NavigationMenuScreen, TheTableFollowsTheScreensSize) {
    MenuScreen menu;
    auto view = menu.screen->view();
    view->setFrame({0, 0, 400, 960});
    auto table = menu.screen->tableView();
    auto area = table->superview();
    ASSERT_TRUE(area && area->superview());
    // The area above the table, such as the search bar, keeps its place, and the table's area
    // takes the rest: its top plus its height has to be the full 960, and the table has to fill
    // it.
    EXPECT_EQ(area->frame().origin.y + area->frame().size.height, 960);
    EXPECT_EQ(table->frame().size.height, area->frame().size.height);
    EXPECT_EQ(table->frame().size.width, 400);
}

// Every layout pass corrects the menu's position for as long as the app runs: the record of
// requests keeps the latest ones only.
TEST(NavigationMenuPresenter, TheRecordOfRequestsKeepsOnlyTheLatest) {
    PresenterRig rig;
    // Far more requests than the record may hold. The toggle that follows is then the newest and
    // has to be at the back, which shows that it is the oldest entries that are dropped.
    for (int i = 0; i < 5000; ++i) rig.presenter->correctNavigationMenuPositionAnimated(false);
    rig.presenter->toggleNavigationMenu();
    EXPECT_EQ(rig.presenter->calls.size(), VNNavigationMenuPresenter::callRecordLimit);
    EXPECT_EQ(rig.presenter->calls.back(), "toggleNavigationMenu");
}

TEST(NavigationMenuPresenter, OnlyATouchWithinTwelvePointsOfTheRightEdgeStartsTheEdgePan) {
    PresenterRig rig;
    auto& edge = *rig.presenter->rightEdgeGestureRecognizer();
    // 11 points from the edge, x = 364, is accepted, while 12 points, x = 363, is refused: the
    // limit itself no longer counts as the edge.
    Touch near{rig.host->view(), {375 - 11, 300}};
    Touch far{rig.host->view(), {375 - 12, 300}};
    EXPECT_TRUE(rig.presenter->gestureRecognizerShouldReceiveTouch(edge, near));
    EXPECT_FALSE(rig.presenter->gestureRecognizerShouldReceiveTouch(edge, far));
}

// A finger at the right edge on a swipe row or the section index belongs to them first: the
// edge pan waits and gives up once they take the drag. Under a plain drag the menu opens.
TEST(NavigationMenuPresenter, TheEdgePanWaitsForASwipeRowOrIndexScrubberThatTakesTheDrag) {
    for (bool prevents : {true, false}) {
        SCOPED_TRACE(prevents ? "a scrubber under the finger" : "a plain pan under the finger");
        PresenterRig rig;
        UiHarness harness;
        harness.window()->addSubview(rig.host->view());
        auto strip = vn::make<View>();
        // The strip covers x from 355 to 375. A finger put down at x = 370 is 5 points from the
        // edge, so it is on the strip and inside the edge pan's own zone, and both recognizers
        // compete for it.
        strip->setFrame({355, 100, 20, 400});
        rig.host->view()->addSubview(strip);
        auto scrubber = std::make_shared<PanGestureRecognizer>();
        // This flag is the only difference between the two runs. The recognizer, the strip and the
        // finger's path are the same.
        setVn_shouldPreventScreenEdgeSwipe(*scrubber, prevents);
        strip->addGestureRecognizer(scrubber);
        harness.pump();
        harness.touches().touchDown({{370, 300}});
        // Four steps of 10 points to the left, from 370 to 330, spread over time, so both pans see
        // a clear sideways drag and not a single jump.
        for (int step = 1; step <= 4; ++step) {
            harness.clock().advance(0.01);
            harness.touches().touchMove({{370.0 - 10 * step, 300}});
        }
        // The strip's pan recognises the drag in both runs. A plain one merely does not keep the
        // edge pan from opening the menu alongside it.
        EXPECT_TRUE(scrubber->hasRecognized());
        EXPECT_EQ(rig.presenter->isShowingNavigationMenu(), !prevents);
        harness.touches().touchUp();
    }
}

TEST(NavigationMenuPresenter, AReleaseSettlesByPositionDirectionAndAPause) {
    // Range 385 from 375 (closed) to -10 (open); p is how far from open the menu sits.
    const double range = 385;
    struct Case {
        const char* name;
        double p;
        double vx;
        double pause;
        bool opens;
    };
    // Position alone decides at rest. A moving release follows its direction: p 0.4 is nearer to
    // open but closes when moving right, and p 0.6 is nearer to closed but opens when moving left.
    // After a 0.2 s pause the same velocity no longer counts, so p 0.4 opens.
    const std::vector<Case> cases = {
        {"10% open at rest closes", 0.9, 0, 0, false},           {"86% open at rest opens", 0.14, 0, 0, true},
        {"p 0.4 still moving right closes", 0.4, 300, 0, false}, {"p 0.4 after a 0.2 s pause opens", 0.4, 300, 0.2, true},
        {"p 0.6 moving left opens", 0.6, -300, 0, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PresenterRig rig;
        const double x = -10 + k.p * range;
        // The finger starts 5 points left of the closed menu's edge and stays that far ahead. For
        // p 0.4, x is -10 + 0.4 * 385 = 144; the finger goes from 370 to 139, a translation of
        // -231, and 375 - 231 puts the menu at 144.
        rig.edgePan(375 - 5, x - 5, k.vx, k.pause);
        rig.clock->advance(1.0);
        EXPECT_TRUE(vorn::test::pumpUntil([&] { return !rig.presenter->isNavigationMenuAnimating(); }));
        EXPECT_EQ(rig.presenter->isShowingNavigationMenu(), k.opens);
        // Wherever it was released, the menu has to end exactly at one of its two positions and
        // not near it.
        EXPECT_EQ(rig.presenter->leadingConstant(), k.opens ? -10 : 375);
    }
}

// The user pushes the menu away while it is still sliding in: the end of the opening must not make
// the closed menu the screen's accessibility focus, tell a did-show after the did-hide or focus
// the search field the opening was for.
TEST(NavigationMenuPresenter, AMenuPushedAwayWhileItOpensStaysClosed) {
    PresenterRig rig;
    int focused = 0;
    // Adds 1 only if the completion reports a finished opening, so a completion called with false
    // when it is interrupted does not count.
    rig.presenter->showNavigationMenuAnimated(true, [&](bool finished) { focused += finished; });
    rig.clock->advance(0.1);
    // The whole test depends on the opening still being under way at 0.1 s; if it were already
    // over, the drag would be an ordinary closing.
    ASSERT_TRUE(rig.presenter->isNavigationMenuAnimating());
    auto& pan = *rig.presenter->navigationMenuPanGestureRecognizer();
    pan.moveTo(GestureRecognizerState::Began, {100, 300}, {0, 0}, {300, 0});
    // The finger moves 350 points right, from 100 to 450, at a high speed to the right, so both
    // where it lets go and where it is heading ask for the menu to close.
    pan.moveTo(GestureRecognizerState::Changed, {450, 300}, {350, 0}, {3000, 0});
    pan.moveTo(GestureRecognizerState::Ended, {450, 300}, {350, 0}, {3000, 0});
    rig.clock->advance(1.0);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return !rig.presenter->isNavigationMenuAnimating(); }));
    EXPECT_FALSE(rig.presenter->isShowingNavigationMenu());
    EXPECT_EQ(rig.presenter->leadingConstant(), 375);
    // One did-hide and nothing before it: the opening was cut short, so no did-show may be told at
    // any point.
    EXPECT_EQ(rig.delegate->events, (std::vector<std::string>{"didHide"}));
    EXPECT_FALSE(accessibilityViewIsModal(*rig.menu.screen->view())) << "VoiceOver is held in the closed menu";
    EXPECT_EQ(rig.menu.screen->view()->alpha(), 0);
    EXPECT_EQ(focused, 0);

    // Pulled back open instead, the menu ends open with one did-show.
    rig.delegate->events.clear();
    rig.presenter->showNavigationMenuAnimated(true);
    rig.clock->advance(0.1);
    // The same recognizer ended a gesture above and has to be reset before a new one can begin.
    pan.reset();
    pan.moveTo(GestureRecognizerState::Began, {100, 300}, {0, 0}, {300, 0});
    // The drag goes 10 points right, but the finger is moving left when it lets go, so the menu
    // settles open. The did-show must then come once, from the settling, and not a second time
    // from the interrupted opening.
    pan.moveTo(GestureRecognizerState::Changed, {110, 300}, {10, 0}, {-100, 0});
    pan.moveTo(GestureRecognizerState::Ended, {110, 300}, {10, 0}, {-100, 0});
    rig.clock->advance(1.0);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return !rig.presenter->isNavigationMenuAnimating(); }));
    EXPECT_TRUE(rig.presenter->isShowingNavigationMenu());
    EXPECT_EQ(rig.delegate->events, (std::vector<std::string>{"didShow"}));
    EXPECT_TRUE(accessibilityViewIsModal(*rig.menu.screen->view()));
}

TEST(NavigationMenuPresenter, DraggingPastTheOpenPositionMovesOneTwentiethAndTheOverlayTapCloses) {
    PresenterRig rig;
    // Without animation the menu is open when the call returns, so the state and the overlay can
    // be checked without moving the clock.
    rig.presenter->showNavigationMenuAnimated(false);
    EXPECT_TRUE(rig.presenter->isShowingNavigationMenu());
    EXPECT_FLOAT_EQ(float(rig.presenter->navigationMenuOverlay()->alpha()), 0.95f);
    auto& pan = *rig.presenter->navigationMenuPanGestureRecognizer();
    pan.moveTo(GestureRecognizerState::Began, {200, 300}, {0, 0}, {-1, 0});
    pan.moveTo(GestureRecognizerState::Changed, {160, 300}, {-40, 0}, {-1, 0});
    // The open position is -10 and the finger goes 40 points further left. A twentieth of that is
    // 2, so the menu stands at -12.
    EXPECT_EQ(rig.presenter->leadingConstant(), -12) << "40 points past open move the menu 2";
    pan.moveTo(GestureRecognizerState::Ended, {160, 300}, {-40, 0}, {-1, 0});
    // The log is not cleared here, so only its last record is looked at: the spring that the
    // release has just started.
    auto records = AnimationLog::records();
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(records.back().spring);
    EXPECT_NEAR(records.back().duration, 0.2, 1e-6) << "it settles back in 0.2 s";
    EXPECT_DOUBLE_EQ(records.back().damping, 0.75);
    rig.clock->advance(1.0);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return !rig.presenter->isNavigationMenuAnimating(); }));
    EXPECT_TRUE(rig.presenter->isShowingNavigationMenu());
    EXPECT_EQ(rig.presenter->leadingConstant(), -10);

    // Drops what showing and settling the menu reported, so the list holds the closing alone.
    rig.delegate->events.clear();
    rig.presenter->overlayTapped();
    rig.clock->advance(1.0);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return !rig.presenter->isNavigationMenuAnimating(); }));
    EXPECT_FALSE(rig.presenter->isShowingNavigationMenu());
    EXPECT_EQ(rig.delegate->events, (std::vector<std::string>{"didHide"}));
    // A correction while closed still ends in a did-hide.
    rig.presenter->correctNavigationMenuPositionAnimated(false);
    EXPECT_EQ(rig.delegate->events, (std::vector<std::string>{"didHide", "didHide"}));
}
