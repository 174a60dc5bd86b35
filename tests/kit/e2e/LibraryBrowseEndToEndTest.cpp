// A library section of the real program browsed through the library browse controller: the sort
// comes from the server's own list, and what the kit shows is compared with the server's answer
// to the same plain request.

#include "kit/content/VNKChannelsAndTags.h"
#include "kit/content/VNKLibraryBrowseController.h"
#include "kit/content/VNKLibraryFolderControllers.h"
#include "kit/content/VNKLibraryManager.h"
#include "kit/content/VNKPlaylistContentController.h"
#include "kit/content/VNKPlaylistListController.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/storage/VNKStorageController.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/e2e/LibraryEndToEndSupport.h"
#include "tests/support/LibraryServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::test {
namespace {

// Starts a real server for each test and builds the kit's side by hand: a device, a connection to
// the server's port, a content source, storage and a library manager. The tests drive
// `controller_` or a controller of their own, wait with `pumpUntil`, and compare the result with
// what `raw` gets for a similar request.
class LibraryBrowseEndToEnd : public ServerTest {
protected:
    // The steps depend on one another: the server must be up before it can give its identifier,
    // the identifier names both the token and the device, and the content source is taken from the
    // device once it has a connection.
    void SetUp() override {
        ASSERT_TRUE(server.waitUntilStarted());
        // `at` throws when the server gave no identifier, which stops the setup here instead of
        // letting it go on with an empty name.
        const std::string identifier = raw("/", "/MediaContainer/@machineIdentifier").at(0);
        // Filed under the server's own identifier, and before the device with that identifier is
        // created.
        sources_->tokens[identifier] = "server-token-1";
        auto device = components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>(identifier, "Den", VNKDeviceKind::Server, VNKDeviceType::Standard));
        device_ = std::dynamic_pointer_cast<VNKServerDevice>(device);
        ASSERT_TRUE(device_);
        // The connection is supplied directly, to the loopback address and the port this fixture's
        // server was given, so nothing has to be discovered.
        device_->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", port, false));
        servers_.push_back(device_);
        source_ = device_->defaultContentSource();
        storage_ = VNKStorageController::initWithStorageProvider(factory, std::string("Library Controller Configuration"),
                                                                 VNKStorageScopeCurrentUser, center);
    }
    void TearDown() override {
        // Releases the user before what it uses: the controller first, then the source, then the
        // device the source came from.
        controller_.reset();
        source_.reset();
        device_.reset();
        servers_.clear();
    }
    // Asks the server without going through the kit and picks values out of the XML in document
    // order. This gives the tests an expected result that the kit's own code has not touched.
    std::vector<std::string> raw(const std::string& target, const std::string& xpath) {
        return XmlAnswer(server.get(target).body).values(xpath);
    }
    std::shared_ptr<VNKLibrary> films() { return libraryWithKey(LibraryContent::kFilms); }
    // Refreshes the manager's libraries first and then looks the key up among them. The handler
    // takes any answer, a failure included, so the caller must check the result for null.
    std::shared_ptr<VNKLibrary> libraryWithKey(int key) {
        bool done = false;
        manager_->refreshLibrariesForContentSource(source_, [&](auto&&, auto&&) { done = true; });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return manager_->libraryWithKeyFromContentSource(std::to_string(key), *source_);
    }
    // The values the filter sheet offers for one category of the controller's lists.
    std::vector<std::shared_ptr<VNKFilter>> valuesOf(const std::string& name) {
        // Works on the lists `controller_` has already loaded, so the filters and sorts must have
        // arrived before this is called.
        std::shared_ptr<VNKFilterCategory> category;
        for (auto& each : controller_->filterCategories())
            if (each->name == name) category = each;
        EXPECT_TRUE(category) << "the server offers a " << name << " filter";
        if (!category) return {};
        // The values are asked for at the level the controller is browsing, since the same
        // category may have other values for shows than for seasons.
        auto values = vn::make<VNKFilterController>(source_, category, VNKMetadataType(controller_->metadataType()));
        bool done = false;
        values->loadFiltersWithCompletionHandler([&](const platform::ErrorPtr&) { done = true; });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        // No values at all becomes an empty list, over which the caller's loop simply does
        // nothing.
        return values->filters().value_or(std::vector<std::shared_ptr<VNKFilter>>{});
    }
    // Leaves the controller with its lists loaded and the title sort chosen, but does not ask for
    // content; the tests that use it call `loadContent` themselves. The controller is also kept in
    // `controller_`, where `shownKeys` and `valuesOf` expect it.
    std::shared_ptr<VNKLibraryBrowseController> browseFilms() {
        auto library = films();
        EXPECT_TRUE(library);
        controller_ = vn::make<VNKLibraryBrowseController>(library, storage_, nullptr);
        controller_->setDelegate(delegate_);
        bool loaded = false;
        controller_->loadFiltersAndSortsWithCompletionHandler([&] { loaded = true; });
        EXPECT_TRUE(pumpUntil([&] { return loaded; }));
        // By title, ascending: the order the first-character index counts in.
        for (auto& entry : controller_->sorts())
            if (auto sort = std::dynamic_pointer_cast<VNKSort>(entry); sort && sort->key() == "titleSort") {
                // The direction is fixed before the sort becomes current, so the order does not
                // hang on the server's default.
                sort->setDirection(VNKSortDirection::Ascending);
                controller_->setCurrentSort(sort);
            }
        EXPECT_TRUE(controller_->currentSort() && controller_->currentSort()->key() == "titleSort");
        return controller_;
    }
    // Writes straight into the database of the running server, which is why the connection is one
    // that waits for locks. A failed ASSERT in here ends this function only; the calling test
    // carries on with the failure recorded.
    void changeLibrary(const std::string& sql) {
        sqlite3* db = LibraryFixture::openWaitingForLocks(server.fixture().file());
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        // Closed before the result is checked, because the ASSERT may return early and would leave
        // the connection open.
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << sql;
    }
    // Waits for a full list: every placeholder loaded.
    std::vector<std::string> shownKeys() {
        // First waits for a container with no load running, because the number of children is
        // needed to ask for the whole range.
        EXPECT_TRUE(pumpUntil([&] { return controller_->container() && !controller_->isLoadingContent(); }));
        auto container = controller_->container();
        if (!container) return {};
        // The range is a start and a length. A list may arrive with placeholders for the items
        // beyond what has been loaded, and this asks for those.
        controller_->loadMetadataForPlaceholdersInSectionRange(0, {0, container->numberOfChildren()});
        std::vector<std::string> keys;
        EXPECT_TRUE(pumpUntil([&] {
            // The predicate runs many times, so the keys are built anew on each pass; otherwise
            // the passes would pile up in one list. The last pass is what the function returns.
            keys.clear();
            for (auto& child : controller_->container()->allChildren()) {
                auto item = std::dynamic_pointer_cast<VNKMetadata>(child);
                // "_" stands for a slot with no loaded item yet. One of them is enough to keep the
                // wait going, so a successful wait returns real rating keys in list order.
                keys.push_back(!item || item->isPlaceholder() ? "_" : item->ratingKey.value_or(""));
            }
            return !controller_->isLoadingContent() && std::find(keys.begin(), keys.end(), "_") == keys.end();
        }));
        return keys;
    }

    // Declared before `server`, since members are initialised in the order of their declaration
    // and the server takes this port.
    int port = closedPort();
    LibraryServer server{VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, port};
    std::shared_ptr<VNKServerDevice> device_;
    std::shared_ptr<VNKServerContentSource> source_;
    std::shared_ptr<VNKStorageController> storage_;
    // Shared by the library lookups and by the URI generators that the playlist tests create.
    std::shared_ptr<VNKLibraryManager> manager_ = vn::make<VNKLibraryManager>();
    std::shared_ptr<VNKLibraryBrowseController> controller_;
    // Set as the delegate of the browse and folder controllers in these tests.
    std::shared_ptr<RecordingContentDelegate> delegate_ = std::make_shared<RecordingContentDelegate>();
};

TEST_F(LibraryBrowseEndToEnd, ASortFromTheServersListComesBackInTheServersOrderAndTheIndexAddsUp) {
    auto library = films();
    ASSERT_TRUE(library);
    controller_ = vn::make<VNKLibraryBrowseController>(library, storage_, nullptr);
    controller_->setDelegate(delegate_);
    bool loaded = false;
    controller_->loadFiltersAndSortsWithCompletionHandler([&] { loaded = true; });
    ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    // Takes the first sort that is not by title: once `other` is set, the condition in the loop no
    // longer holds.
    std::shared_ptr<VNKSort> other;
    for (auto& entry : controller_->sorts())
        if (auto sort = std::dynamic_pointer_cast<VNKSort>(entry); sort && sort->key() != "titleSort" && !other) other = sort;
    ASSERT_TRUE(other) << "the server offers more than the title sort";

    const std::string base = "/library/sections/" + std::to_string(LibraryContent::kFilms);
    // The server's default direction decides which of the two keys goes first.
    auto sortText = [&] {
        // Reads the direction when it is called, so the same lambda gives the server's text for
        // both the first order and the flipped one.
        return other->direction() == VNKSortDirection::Descending ? other->descKey().value_or("") : other->key().value_or("");
    };
    controller_->setCurrentSort(other);
    auto expected = raw(base + "/all?type=1&sourceType=1&sort=" + sortText(), "/MediaContainer/*/@ratingKey");
    // With fewer than two items both directions would look the same, and the flip below could not
    // be told from no change.
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(shownKeys(), expected);

    // Changes the sort object the controller already holds, without calling `setCurrentSort`
    // again. The controller has to notice the change by itself and reload.
    other->setDirection(other->direction() == VNKSortDirection::Descending ? VNKSortDirection::Ascending : VNKSortDirection::Descending);
    auto flipped = raw(base + "/all?type=1&sourceType=1&sort=" + sortText(), "/MediaContainer/*/@ratingKey");
    // Guards the next check: if both orders were equal, a controller that ignored the flip would
    // pass it.
    EXPECT_NE(flipped, expected);
    EXPECT_EQ(shownKeys(), flipped) << "flipping the sort reloads";

    // The server gives the number of items under each first character, while the kit gives the
    // offset at which each begins. An offset must therefore equal the sum of the sizes before it:
    // sizes 1, 3 and 1 call for offsets 0, 1 and 4.
    const auto sizes = raw(base + "/firstCharacter?type=1", "/MediaContainer/Directory/@size");
    auto sections = controller_->sectionIndexes();
    ASSERT_TRUE(sections);
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(sections->size(), sizes.size());
    int64_t offset = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ((*sections)[i]->offset, offset) << i;
        offset += std::stoll(sizes[i]);
    }
}

TEST_F(LibraryBrowseEndToEnd, AFilterTakenFromTheServersListsShowsTheServersSubset) {
    browseFilms();
    controller_->loadContent();
    std::shared_ptr<VNKFilterCategory> genre;
    // The category is searched by name among what the server offers, and its key is then the path
    // that lists its values.
    for (auto& category : controller_->filterCategories())
        if (category->name == "genre") genre = category;
    ASSERT_TRUE(genre && genre->key) << "the server offers a genre filter";
    const std::string base = "/library/sections/" + std::to_string(LibraryContent::kFilms);
    const auto all = raw(base + "/all?type=1", "/MediaContainer/*/@ratingKey");
    const auto keys = raw(*genre->key, "/MediaContainer/Directory/@key");
    const auto titles = raw(*genre->key, "/MediaContainer/Directory/@title");
    // Keys and titles come from two separate queries and are paired by index, so a value lacking
    // one of them would shift the pairs.
    ASSERT_EQ(keys.size(), titles.size());
    // A genre that some films have and others do not, so the subset shows.
    std::vector<std::string> expected;
    // The count of keys serves as "none chosen yet". The loop stops as soon as `chosen` differs
    // from it, which also leaves `expected` holding the answer for the chosen genre.
    size_t chosen = keys.size();
    for (size_t i = 0; i < keys.size() && chosen == keys.size(); ++i) {
        // The title sort is asked for because `browseFilms` made it current, and the comparison
        // below includes the order.
        expected = raw(base + "/all?type=1&sort=titleSort&genre=" + keys[i], "/MediaContainer/*/@ratingKey");
        // A genre with no films, or with all of them, is passed over. With the whole section as
        // the answer, a filter that had no effect would go unnoticed.
        if (!expected.empty() && expected.size() < all.size()) chosen = i;
    }
    ASSERT_LT(chosen, keys.size());
    controller_->setCurrentFilter(VNKFilter::createWithCategoryNameKeyTitle(genre->name, keys[chosen], titles[chosen]));
    EXPECT_EQ(shownKeys(), expected);
    // Null means no filter.
    controller_->setCurrentFilter(nullptr);
    EXPECT_EQ(shownKeys().size(), all.size()) << "clearing the filter reloads the whole section";
}

// The year filter of every level a library is browsed at: its values are the years of what that
// level lists, so each value shows items and together they show every dated one.
TEST_F(LibraryBrowseEndToEnd, EveryLevelsYearFilterOffersTheYearsOfWhatItLists) {
    // Each pair is a section and the type of item it is browsed at. Shows appear twice, because
    // the same section listed at another level has other items and may offer other years.
    const struct {
        int library;
        int64_t type;
    } cases[] = {{LibraryContent::kFilms, 1}, {LibraryContent::kShows, 2}, {LibraryContent::kShows, 4}, {LibraryContent::kMusic, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE("library " + std::to_string(c.library) + ", type " + std::to_string(c.type));
        // A new controller for each case, so no filter or list is carried over from the one
        // before.
        controller_ = vn::make<VNKLibraryBrowseController>(libraryWithKey(c.library), storage_, nullptr);
        controller_->setDelegate(delegate_);
        // Set before the lists are loaded, so that the filters belong to this level and not to the
        // section's default one.
        controller_->setMetadataType(c.type);
        bool loaded = false;
        controller_->loadFiltersAndSortsWithCompletionHandler([&] { loaded = true; });
        ASSERT_TRUE(pumpUntil([&] { return loaded; }));
        const std::string all = "/library/sections/" + std::to_string(c.library) + "/all?type=" + std::to_string(c.type);
        // The query takes only items that have a year attribute. Undated ones appear under no year
        // and would make the comparison fail.
        auto dated = raw(all, "/MediaContainer/*[@year]/@ratingKey");
        ASSERT_FALSE(dated.empty());
        std::vector<std::string> shown;
        for (auto& year : valuesOf("year")) {
            // Replaces the previous year's filter, and `shownKeys` then waits for the list this
            // brings.
            controller_->setCurrentFilter(year);
            const auto keys = shownKeys();
            EXPECT_FALSE(keys.empty()) << "the year " << year->title().value_or("") << " lists nothing";
            shown.insert(shown.end(), keys.begin(), keys.end());
        }
        // The shown keys are grouped by year and the server's are not, so both are sorted before
        // they are compared. Repeats are kept: items 5 and 9 shown as 5, 5, 9 would differ from 5,
        // 9, so an item listed under two years fails the test.
        std::sort(dated.begin(), dated.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, dated);
    }
}

TEST_F(LibraryBrowseEndToEnd, EveryFirstCharacterJumpLandsOnTheFirstItemOfItsLetter) {
    // Two films renamed so that the section spans three letters.
    changeLibrary(
        "update metadata_items set title='Arrival', title_sort='Arrival' where title='Film 4';"
        "update metadata_items set title='Zenith', title_sort='Zenith' where title='Film 2';");
    // Follows the renaming, so the index and the list are both fetched with the new titles in
    // place.
    browseFilms();
    controller_->loadContent();
    // Also loads the remaining placeholders; the loop below reads the title of every child and
    // relies on each being a loaded item.
    const auto keys = shownKeys();
    std::vector<std::string> letters;
    for (auto& child : controller_->container()->allChildren())
        letters.push_back(std::dynamic_pointer_cast<VNKMetadata>(child)->title().value_or("?").substr(0, 1));
    auto sections = controller_->sectionIndexes();
    ASSERT_TRUE(sections);
    std::vector<std::string> titles;
    for (auto& section : *sections) {
        titles.push_back(section->title.value_or(""));
        // The offset is used as an index in the next line, so it is checked against the list
        // first.
        ASSERT_LT(size_t(section->offset), letters.size());
        EXPECT_EQ(letters[size_t(section->offset)], section->title.value_or("")) << "a jump to " << titles.back();
        // An item with the right letter might still be the second or third of its group, so the
        // one before must have another letter. With the letters A, F, F, Z the offset for F has to
        // be 1; at 2 the letter is right but the item before it is an F too. Offset 0 has nothing
        // before it.
        if (section->offset > 0) {
            EXPECT_NE(letters[size_t(section->offset) - 1], section->title.value_or(""));
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "F", "Z"}));
    EXPECT_EQ(keys.size(), letters.size());
}

TEST_F(LibraryBrowseEndToEnd, AFolderOpensWithTheServersListAndClosesBackToItsParent) {
    auto library = films();
    ASSERT_TRUE(library);
    auto folders = vn::make<VNKLibraryByFolderController>(library, storage_, nullptr);
    folders->setDelegate(delegate_);
    // Waits until the controller is idle, then returns the keys of what it holds. It is called
    // again after a push and a pop, so it takes the container afresh each time.
    auto shown = [&] {
        std::vector<std::string> keys;
        EXPECT_TRUE(pumpUntil([&] { return folders->loaded() && !folders->isLoadingContent(); }));
        if (auto container = folders->container())
            for (auto& child : container->allChildren()) {
                auto item = std::dynamic_pointer_cast<VNKMetadata>(child);
                keys.push_back(item ? item->key.value_or("") : "?");
            }
        return keys;
    };
    folders->loadContent();
    const std::string base = "/library/sections/" + std::to_string(LibraryContent::kFilms);
    const auto top = raw(base + "/folder", "/MediaContainer/*/@key");
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(shown(), top);
    std::shared_ptr<VNKMetadata> folder;
    // Looks through the loaded list for an item of the folder type; with several folders the last
    // one is used.
    for (auto& child : folders->container()->allChildren())
        if (auto item = std::dynamic_pointer_cast<VNKMetadata>(child); item && item->type() == VNKMetadataType::Folder) folder = item;
    ASSERT_TRUE(folder) << "the section holds a folder";
    // Kept so that the list shown after closing the folder can be recognised as this same object.
    auto parentList = folders->container();

    folders->pushFolder(folder);
    // The folder's key is the path of its content, so the server can be asked directly for what
    // the kit should now show.
    const auto inside = raw(folder->key.value_or(""), "/MediaContainer/*/@key");
    ASSERT_FALSE(inside.empty());
    EXPECT_EQ(shown(), inside);
    EXPECT_EQ(folders->currentFolder(), folder);

    folders->popFolder();
    // Checked straight after `popFolder`, without pumping: the return to the parent must be
    // complete when the call returns. A list fetched again would be a different object and would
    // fail the comparison with `parentList`.
    EXPECT_FALSE(folders->currentFolder());
    EXPECT_EQ(folders->container(), parentList) << "the parent's list comes back from memory";
    EXPECT_EQ(shown(), top);
}

TEST_F(LibraryBrowseEndToEnd, ThePlaylistListShowsTheAccountsPlaylistsAndUndoesEveryRefusedEdit) {
    // Changes the database before the list controller asks for the playlists.
    giveFixturePlaylistsToTheKitsAccount(server.fixture().file());
    auto lists = vn::make<VNKPlaylistListController>(vn::make<VNKURIGenerator>(manager_), source_);
    bool updated = false;
    platform::ErrorPtr failure;
    lists->updatePlaylistsIncludingPhotoAlbums(false, [&](const platform::ErrorPtr& error) {
        failure = error;
        updated = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return updated; }));
    ASSERT_FALSE(failure);
    auto titlesOf = [&] {
        std::vector<std::string> titles;
        for (auto& playlist : lists->allPlaylists()) titles.push_back(playlist->title().value_or("?"));
        return titles;
    };
    const auto expected = raw("/playlists?sort=titleSort", "/MediaContainer/Playlist/@title");
    // Pins the fixture's content. The test later waits for two refusals and therefore depends on
    // there being two playlists.
    EXPECT_EQ(expected, (std::vector<std::string>{"Playlist 1", "Playlist 2"}));
    ASSERT_EQ(titlesOf(), expected);
    EXPECT_EQ(lists->sorts().value_or(std::vector<std::shared_ptr<VNKSort>>{}).size(), 5u);

    // This server keeps playlists read-only: each edit shows at once, is refused and undone.
    auto playlist = lists->allPlaylists().front();
    // Copied as a number, because an edit may change the playlist object itself and comparing the
    // object with itself would prove nothing.
    const int64_t leafCount = playlist->leafCount;
    // Called on the spot, so `tracks` is the list of music tracks and not a function. A failed
    // request gives an empty list, which the next check reports.
    auto tracks = [&] {
        ContainerAnswer answer;
        source_->containerWithPathCompletionHandler("/library/sections/" + std::to_string(LibraryContent::kMusic) + "/all?type=10",
                                                    collect(answer));
        EXPECT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
        return answer.container ? answer.container->childrenOfKind<VNKMetadata>() : std::vector<VNKMetadataPtr>();
    }();
    ASSERT_FALSE(tracks.empty());
    // Runs one edit to its end. `start` receives the completion handler and passes it to the edit,
    // and the error that comes back is the result, so EXPECT_TRUE around a call means "was
    // refused".
    auto edit = [&](auto start) {
        bool done = false;
        platform::ErrorPtr error;
        start([&](const platform::ErrorPtr& e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return error;
    };
    EXPECT_TRUE(edit([&](auto done) { lists->deletePlaylist(playlist, done); }));
    EXPECT_EQ(titlesOf(), expected);
    EXPECT_TRUE(edit([&](auto done) { lists->add(tracks.front(), playlist, done); }));
    EXPECT_EQ(playlist->leafCount, leafCount);
    std::shared_ptr<VNKPlaylist> made;
    EXPECT_TRUE(edit([&](auto done) {
        // The handler for creating a playlist takes two arguments, so this one stores the playlist
        // and passes the error on. It captures `done` by value because the enclosing lambda has
        // returned by the time the answer arrives.
        lists->createPlaylistWithMetadata(tracks.front(), "Mine",
                                          [&, done](const std::shared_ptr<VNKPlaylist>& p, const platform::ErrorPtr& e) {
                                              made = p;
                                              done(e);
                                          });
    }));
    EXPECT_FALSE(made);
    EXPECT_EQ(titlesOf(), expected);
    // Both deleted at once: each refusal puts its playlist back in its place.
    int refusals = 0;
    // Only errors are counted. If one deletion were accepted, the count would stop at 1 and the
    // wait for 2 would fail.
    for (auto& each : lists->allPlaylists()) lists->deletePlaylist(each, [&](const platform::ErrorPtr& e) { refusals += e != nullptr; });
    // Checked before anything is pumped, so the playlists have to leave the list in the call
    // itself and not when the answer comes.
    EXPECT_TRUE(titlesOf().empty());
    ASSERT_TRUE(pumpUntil([&] { return refusals == 2; }));
    // The first playlist to return finds the other still missing, and the order must come out
    // right whichever refusal is handled first.
    EXPECT_EQ(titlesOf(), expected);
    EXPECT_EQ(raw("/playlists?sort=titleSort", "/MediaContainer/Playlist/@title"), expected) << "the server changed nothing";
}

// The entries of a playlist on this read-only server: every edit shows at once, is refused, and
// leaves the entries as loaded, in their order, however many were taken out together.
TEST_F(LibraryBrowseEndToEnd, APlaylistsEntriesComeBackInTheirOrderAfterEachRefusedEdit) {
    giveFixturePlaylistsToTheKitsAccount(server.fixture().file());
    auto lists = vn::make<VNKPlaylistListController>(vn::make<VNKURIGenerator>(manager_), source_);
    bool updated = false;
    lists->updatePlaylistsIncludingPhotoAlbums(false, [&](const platform::ErrorPtr&) { updated = true; });
    ASSERT_TRUE(pumpUntil([&] { return updated; }));
    ASSERT_FALSE(lists->allPlaylists().empty());
    // The table of edits below relies on this playlist having four entries, which is checked once
    // they are loaded.
    auto playlist = lists->allPlaylists().front();
    auto content = vn::make<VNKPlaylistContentController>(playlist);
    content->loadContent();
    ASSERT_TRUE(pumpUntil([&] { return content->container() && !content->isLoadingContent(); }));
    // Lists the ids of the entries and not of their tracks. A track may stand in the playlist
    // twice, and only the entry id tells the two apart.
    auto shown = [&] {
        std::vector<std::string> out;
        for (auto& child : content->contentInSection(0).value_or(std::vector<VNKModelPtr>{})) {
            auto listed = std::dynamic_pointer_cast<VNKPlaylistMetadata>(child);
            out.push_back(listed ? std::to_string(listed->playlistItemID) : "_");
        }
        return out;
    };
    const std::string items = "/playlists/" + playlist->ratingKey.value_or("") + "/items";
    const auto loaded = raw(items, "/MediaContainer/*/@playlistItemID");
    // The edits use the indexes 0 to 3, so exactly four entries are needed.
    ASSERT_EQ(loaded.size(), 4u);
    ASSERT_EQ(shown(), loaded);
    // Looks the entry up when the edit runs and not when the table is built, so an index refers to
    // the list as the previous edit left it.
    auto entry = [&](size_t i) { return std::dynamic_pointer_cast<VNKMetadata>(content->contentInSection(0)->at(i)); };
    using Edit = std::function<void(std::function<void(const platform::ErrorPtr&)>)>;
    // Each edit starts from the full list, because the loop checks that the one before was undone.
    // An edit calls `done` once, when its answer is in.
    const std::vector<std::pair<std::string, Edit>> edits = {
        {"move the last to the top", [&](auto done) { content->moveAfter(entry(3), nullptr, done); }},
        {"move the first after the second", [&](auto done) { content->moveAfter(entry(0), entry(1), done); }},
        {"remove one entry of a twice-listed track", [&](auto done) { content->remove(entry(0), done); }},
        {"remove the last", [&](auto done) { content->remove(entry(3), done); }},
        {"remove three",
         [&](auto done) {
             // Leaves a single entry standing between the gaps. From a, b, c, d only c remains,
             // and the undo has to put a and b before it and d after it.
             content->removeMultiple({entry(0), entry(1), entry(3)}, done);
         }},
        {"remove two neighbours",
         [&](auto done) {
             // Each of these two is next to the other, so neither can be put back merely by
             // looking for its old neighbour among the entries still listed.
             content->removeMultiple({entry(1), entry(2)}, done);
         }},
        {"clear", [&](auto done) { content->clear(done); }},
        {"remove the first and clear at once",
         [&](auto done) {
             // Two edits are under way here but the loop waits for one `done`, so it is called on
             // the second answer. The count is shared by both handlers and must outlive this
             // lambda, hence the shared pointer.
             auto answered = std::make_shared<int>(0);
             auto both = [answered, done](const platform::ErrorPtr& e) {
                 if (++*answered == 2) done(e);
             };
             content->remove(entry(0), both);
             // The clear starts while the removal is still unanswered, so it takes out three
             // entries while the fourth is already gone. Undoing both must still give all four in
             // order.
             content->clear(both);
         }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        bool done = false;
        platform::ErrorPtr error;
        edit([&](const platform::ErrorPtr& e) {
            error = e;
            done = true;
        });
        // Nothing has been pumped since the edit started, so the change must already be visible
        // when the call returns.
        EXPECT_NE(shown(), loaded) << "the edit shows at once";
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        EXPECT_TRUE(error);
        // Compares the whole list of entry ids, so an entry that came back in the wrong place
        // fails as surely as a missing one.
        EXPECT_EQ(shown(), loaded);
    }
    EXPECT_EQ(raw(items, "/MediaContainer/*/@playlistItemID"), loaded) << "the server changed nothing";
}

// A playlist longer than a page, loaded at its start and its end with the middle still to come:
// a refused edit leaves every entry and every slot still to load where it stood.
TEST_F(LibraryBrowseEndToEnd, ARefusedEditOfAPartlyLoadedPlaylistKeepsItsUnloadedEntries) {
    giveFixturePlaylistsToTheKitsAccount(server.fixture().file());
    // Long enough to leave a gap: the slots from 50 to 99 are loaded only at the end of the test.
    constexpr int kEntries = 130;
    {
        sqlite3* db = LibraryFixture::openWaitingForLocks(server.fixture().file());
        // Adds 126 rows to the 4 entries the playlist already has: the recursion counts from 1 to
        // kEntries - 4, which makes 130 in all. Every new row copies one existing entry and so
        // names the same track; the order values from 100001 up are there to place them after the
        // originals.
        const std::string more =
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(kEntries - 4) +
            ") insert into play_queue_generators (playlist_id, metadata_item_id, \"order\", created_at, updated_at) "
            "select g.playlist_id, g.metadata_item_id, 100000 + n.i, g.created_at, g.updated_at from n, (select * from "
            "play_queue_generators where playlist_id=(select id from metadata_items where title='Playlist 1') limit 1) g";
        const int rc = sqlite3_exec(db, more.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK);
    }
    auto lists = vn::make<VNKPlaylistListController>(vn::make<VNKURIGenerator>(manager_), source_);
    bool updated = false;
    lists->updatePlaylistsIncludingPhotoAlbums(false, [&](const platform::ErrorPtr&) { updated = true; });
    ASSERT_TRUE(pumpUntil([&] { return updated; }));
    std::shared_ptr<VNKPlaylist> playlist;
    // Found by its title, since the rows above were added to the playlist of this name.
    for (auto& each : lists->allPlaylists())
        if (each->title() == "Playlist 1") playlist = each;
    ASSERT_TRUE(playlist);
    auto content = vn::make<VNKPlaylistContentController>(playlist);
    content->loadContent();
    ASSERT_TRUE(pumpUntil([&] { return content->container() && !content->isLoadingContent(); }));
    // The full count must be known although a part of the entries is still to load.
    ASSERT_EQ(content->numberOfItemsInAllSections(), uint64_t(kEntries));
    // Asks for ten slots from 100 on, while the wait below covers 100 to 129, so the whole tail
    // has to be loaded before the edits begin.
    content->loadMetadataForPlaceholdersInSectionRange(0, {100, 10});
    ASSERT_TRUE(pumpUntil([&] { return !content->isLoadingContent() && !content->hasPlaceholdersInRangeSection({100, 30}, 0); }));
    // Entries not loaded yet appear as "_". Comparing two such lists therefore checks where the
    // gaps are as well as which entries are loaded.
    auto shown = [&] {
        std::vector<std::string> out;
        for (auto& child : content->contentInSection(0).value_or(std::vector<VNKModelPtr>{})) {
            auto listed = std::dynamic_pointer_cast<VNKPlaylistMetadata>(child);
            out.push_back(listed ? std::to_string(listed->playlistItemID) : "_");
        }
        return out;
    };
    const auto loaded = shown();
    // Confirms the state the test needs: a gap in the middle with loaded entries after it. Without
    // the gap the edits would repeat the previous test on a longer list.
    ASSERT_EQ(loaded[50], "_");
    ASSERT_NE(loaded[100], "_");
    auto entry = [&](size_t i) { return std::dynamic_pointer_cast<VNKMetadata>(content->contentInSection(0)->at(i)); };
    using Edit = std::function<void(std::function<void(const platform::ErrorPtr&)>)>;
    // Entry 100 is the delicate one, because the slot before it is still a placeholder: there is
    // no loaded neighbour to say where it belongs when it is put back.
    const std::vector<std::pair<std::string, Edit>> edits = {
        {"remove the first entry after the unloaded ones", [&](auto done) { content->remove(entry(100), done); }},
        {"move the first entry after the unloaded ones to the top", [&](auto done) { content->moveAfter(entry(100), nullptr, done); }},
        {"clear", [&](auto done) { content->clear(done); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        bool done = false;
        platform::ErrorPtr error;
        edit([&](const platform::ErrorPtr& e) {
            error = e;
            done = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        EXPECT_TRUE(error);
        // A slot filled, lost or moved by the undo would show here, since the "_" marks must stand
        // where they stood.
        EXPECT_EQ(shown(), loaded);
    }
    // The slots still to load fill with the entries the server has there.
    content->loadMetadataForPlaceholdersInSectionRange(0, {50, 50});
    // The request covers slots 50 to 99, the gap checked above, and the wait covers all 130, so
    // the comparison that follows meets no placeholder.
    ASSERT_TRUE(pumpUntil([&] { return !content->isLoadingContent() && !content->hasPlaceholdersInRangeSection({0, kEntries}, 0); }));
    // If the undo had shifted a slot by one, the entries loaded into the gap would repeat or miss
    // one at its edges; comparing with the server's full list shows that.
    EXPECT_EQ(shown(), raw("/playlists/" + playlist->ratingKey.value_or("") + "/items", "/MediaContainer/*/@playlistItemID"));
}

}  // namespace
}  // namespace vorn::test
