// The home screen's hubs as the kit loads them from the real server: what a playback or a
// watched mark changes on a refresh, and a hub opened in full from its "more", past one page.

#include "kit/content/VNKDiscoverController.h"
#include "kit/content/VNKMetadataController.h"
#include "kit/content/VNKPathBrowseController.h"
#include "kit/model/VNKHub.h"
#include "kit/playback/players/VNKMetadataPlayRequestEvaluator.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "tests/kit/e2e/LibraryEndToEndSupport.h"

#include <set>

namespace vorn::test {
namespace {

// Counts the two delegate callbacks of a discover controller and does nothing else with them. The
// error passed to the failure callback is dropped, so a test that needs it takes it from the
// completion handler of the load.
struct RecordingDiscoverDelegate : VNKDiscoverControllerDelegate {
    int updated = 0, failed = 0;
    void discoverControllerDidUpdateHubs(VNKDiscoverController&) override { ++updated; }
    void discoverControllerDidFailToUpdateHubsWithError(VNKDiscoverController&, const platform::ErrorPtr&) override { ++failed; }
};

// Runs a home controller against the server of the base fixture. The tests change state with
// direct requests to that server, then call load or update on home_ and read the hubs through the
// helpers below, which give plain strings that outlive a replaced hub.
class HomeHubsEndToEnd : public LibraryEndToEnd {
protected:
    // The base SetUp has to run first, because home_ is built on the source_ that the base fixture
    // provides.
    void SetUp() override {
        LibraryEndToEnd::SetUp();
        home_ = vn::make<VNKHomeDiscoverController>(source_);
        home_->setDelegate(delegate_);
    }
    // The reverse of SetUp: the controller is released while the server and source it was built on
    // still stand.
    void TearDown() override {
        home_.reset();
        LibraryEndToEnd::TearDown();
    }
    // Keeps the order of the home and any duplicates. A hub without an identifier becomes "?", so
    // the list has one entry per hub and two such hubs would count as a repeat in the uniqueness
    // checks.
    std::vector<std::string> identifiers() const {
        std::vector<std::string> out;
        for (auto& hub : home_->hubs()) out.push_back(hub->hubIdentifier.value_or("?"));
        return out;
    }
    // Returns the first match only, so it cannot reveal a second hub with the same identifier; the
    // tests count identifiers() for that. A hub without an identifier never matches a name, and no
    // match gives null, which keysOf accepts.
    VNKHubPtr hub(const std::string& identifier) const {
        for (auto& hub : home_->hubs())
            if (hub->hubIdentifier == identifier) return hub;
        return nullptr;
    }
    // A null hub gives an empty list, so a hub absent from the home shows up as a failed
    // comparison and not as a crash. Order and duplicates are kept for the callers that check
    // size.
    std::vector<std::string> keysOf(const VNKHubPtr& hub) const {
        std::vector<std::string> out;
        if (!hub) return out;
        for (auto& item : hub->childrenOfKind<VNKMetadata>()) out.push_back(item->ratingKey.value_or("?"));
        return out;
    }
    // Reports a playing position in milliseconds straight to the server, so 600000 is ten minutes
    // in. The request bypasses home_, whose hubs are expected to show it after the next load or
    // update.
    void progress(const std::string& ratingKey, int64_t ms) {
        EXPECT_EQ(server_
                      .get("/:/progress?identifier=com.vornapp.plugins.library&key=" + ratingKey + "&time=" + std::to_string(ms) +
                           "&state=playing")
                      .status,
                  200);
    }

    // Declared before home_, so it is also destroyed after it when the fixture goes away.
    std::shared_ptr<RecordingDiscoverDelegate> delegate_ = std::make_shared<RecordingDiscoverDelegate>();
    std::shared_ptr<VNKHomeDiscoverController> home_;
};

TEST_F(HomeHubsEndToEnd, AFilmInProgressJoinsContinueWatchingOnceAndLeavesItWhenWatched) {
    // The home is loaded before anything is played, so the update further down refreshes a home
    // that already has its hubs.
    ASSERT_FALSE(waitForAnswer([&](auto done) { home_->loadWithCompletionHandler(done); }));

    auto films = items("/library/sections/" + std::to_string(LibraryContent::kFilms) + "/all");
    ASSERT_GE(films.size(), 2u);
    // Three reports for two films: the first film is reported again at a later position, which
    // must move its entry and not add another.
    progress(*films[0]->ratingKey, 600000);
    progress(*films[1]->ratingKey, 700000);
    progress(*films[0]->ratingKey, 650000);

    ASSERT_FALSE(waitForAnswer([&](auto done) { home_->updateWithCompletionHandler(done); }));
    // Both reports land within one second: the server's order between them is not fixed.
    auto shown = keysOf(hub("home.continue"));
    // The set ignores order but also hides repeats, so the size is checked as well: keys A, B, A
    // would equal the expected set and fail only on the count of 3.
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), (std::set<std::string>{*films[0]->ratingKey, *films[1]->ratingKey}));
    EXPECT_EQ(shown.size(), 2u);
    auto ids = identifiers();
    // A set drops repeats, so equal sizes mean that every identifier occurs once.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "no hub is shown twice";
    EXPECT_EQ(ids.front(), "home.continue");

    // The watched mark goes through the item's own controller here, unlike the progress reports,
    // which are sent as bare requests.
    auto controller = VNKMetadataController::create(films[0]);
    // As the item's screen does before it offers the watched mark.
    {
        int calls = 0;
        controller->loadFullMetadataWithCompletionHandler([&](auto&&, auto&&, auto&&) { ++calls; });
        // Waiting for the callback also keeps calls alive until it has been counted, since the
        // lambda holds it by reference.
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    }
    ASSERT_FALSE(waitForAnswer([&](auto done) { controller->setViewState(VNKViewState::Viewed, done); }));
    ASSERT_FALSE(waitForAnswer([&](auto done) { home_->updateWithCompletionHandler(done); }));
    // With one film left there is no order to be unsure of, so the exact list can be compared.
    EXPECT_EQ(keysOf(hub("home.continue")), (std::vector<std::string>{*films[1]->ratingKey}));

    // A full load must agree with the refresh before it: the watched film stays away and no hub is
    // doubled.
    ASSERT_FALSE(waitForAnswer([&](auto done) { home_->loadWithCompletionHandler(done); }));
    EXPECT_EQ(keysOf(hub("home.continue")), (std::vector<std::string>{*films[1]->ratingKey}));
    ids = identifiers();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

// Fills the hubs with more than one item each, loads the home with a single item per hub, then
// opens each hub that reports more and checks that its own list is longer and free of repeats.
TEST_F(HomeHubsEndToEnd, EveryHubWithMoreOpensInFullWithoutRepeats) {
    auto films = items("/library/sections/" + std::to_string(LibraryContent::kFilms) + "/all");
    ASSERT_GE(films.size(), 2u);
    progress(*films[0]->ratingKey, 600000);
    progress(*films[1]->ratingKey, 700000);
    auto episodes = items("/library/sections/" + std::to_string(LibraryContent::kShows) + "/all?type=4");
    ASSERT_GE(episodes.size(), 8u);
    // Marks the first and the last episode. The assertion above guarantees at least eight, so
    // these are two different ones and size() - 1 cannot wrap below zero.
    for (size_t i : {size_t(0), episodes.size() - 1})
        EXPECT_EQ(server_.get("/:/scrobble?identifier=com.vornapp.plugins.library&key=" + *episodes[i]->ratingKey).status, 200);
    {
        // The dates are written into the library file the server is using, and the connection is
        // closed again before the home is loaded.
        sqlite3* db = LibraryFixture::openWaitingForLocks(server_.fixture().file());
        // Gives up to 30 items the same time, one hour ago, so that they count as recent. The
        // inner select has no order, so which rows are taken is not fixed when more than 30 match.
        EXPECT_EQ(sqlite3_exec(db,
                               "update metadata_items set added_at=datetime('now','localtime','-1 hour') where id in (select id from "
                               "metadata_items where metadata_type in (1,13,9) limit 30)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // Must come before the load. At one item per hub, a hub with two or more items has something
    // left to show behind its "more".
    home_->setHubItemCount(1);
    ASSERT_FALSE(waitForAnswer([&](auto done) { home_->loadWithCompletionHandler(done); }));
    int opened = 0;
    for (auto& shown : home_->hubs()) {
        // Continue watching has no list of its own; at most three items, it never has more at
        // the home's own count.
        if (!shown->more || !shown->key()) continue;
        // Counted so that the test cannot pass by skipping every hub; the check after the loop
        // needs at least one opened.
        ++opened;
        auto controller = vn::make<VNKHubController>(shown);
        // Before its own load the controller holds just the one item that came with the hub, which
        // makes the growth checked below meaningful.
        EXPECT_EQ(controller->numberOfItemsInAllSections(), 1u) << *shown->hubIdentifier;
        controller->loadContent();
        // Both conditions are needed: loaded() says an answer has arrived, the other that no
        // request is still running.
        ASSERT_TRUE(pumpUntil([&] { return controller->loaded() && !controller->isLoadingContent(); })) << *shown->hubIdentifier;
        auto content = controller->contentInSection(0);
        ASSERT_TRUE(content);
        EXPECT_GT(content->size(), 1u) << *shown->hubIdentifier << " " << controller->path().value_or("");
        std::set<std::string> keys;
        for (auto& model : *content) {
            if (auto item = std::dynamic_pointer_cast<VNKMetadata>(model)) {
                // insert reports false in second when the key is already there, so a repeated item
                // fails here. Missing keys all become "", so two of them also count as a repeat.
                EXPECT_TRUE(keys.insert(item->ratingKey.value_or("")).second) << *shown->hubIdentifier;
            }
        }
    }
    EXPECT_GT(opened, 0);
}

// Watches one episode, notes which one the home puts on deck, watches that one too, and expects a
// refresh to replace it within the same single hub.
TEST_F(HomeHubsEndToEnd, AWatchedEpisodeMovesOnDeckToTheNextOneOnARefresh) {
    auto shows = items("/library/sections/" + std::to_string(LibraryContent::kShows) + "/all");
    ASSERT_FALSE(shows.empty());
    auto episodes = items("/library/metadata/" + *shows.front()->ratingKey + "/allLeaves");
    ASSERT_GE(episodes.size(), 3u);
    auto watch = [&](const VNKMetadataPtr& episode) {
        EXPECT_EQ(server_.get("/:/scrobble?identifier=com.vornapp.plugins.library&key=" + *episode->ratingKey).status, 200);
    };
    watch(episodes[0]);
    ASSERT_FALSE(waitForAnswer([&](auto done) { home_->loadWithCompletionHandler(done); }));
    // Holds copies of the keys, so the refresh below cannot change what the later comparison
    // starts from.
    const auto first = keysOf(hub("home.ondeck"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first.front(), *episodes[0]->ratingKey);

    for (auto& episode : episodes) {
        // On deck gives only a key, so the episode is looked up by it. If no episode of the show
        // had that key, nothing would be watched here.
        if (episode->ratingKey == first.front()) watch(episode);
    }
    ASSERT_FALSE(waitForAnswer([&](auto done) { home_->updateWithCompletionHandler(done); }));
    // The next episode follows the air dates, which the fixture draws: only one of the show's
    // unwatched episodes stands in for it, in place of the one just watched.
    const auto onDeck = keysOf(hub("home.ondeck"));
    ASSERT_EQ(onDeck.size(), 1u);
    EXPECT_NE(onDeck.front(), *episodes[0]->ratingKey);
    EXPECT_NE(onDeck.front(), first.front());
    auto ids = identifiers();
    // hub() stops at the first match, so a second on deck hub added by the refresh would be
    // noticed only by this count.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "home.ondeck"), 1);
}

// An item stays open on its own screen while the home refreshes and reloads behind it: the row
// it came from is replaced, and with it the hub and list that told the item its server.
TEST_F(HomeHubsEndToEnd, AnItemOpenedFromARowKeepsItsServerWhenTheRowIsRefreshedAndReloaded) {
    auto shows = items("/library/sections/" + std::to_string(LibraryContent::kShows) + "/all");
    ASSERT_FALSE(shows.empty());
    auto episodes = items("/library/metadata/" + *shows.front()->ratingKey + "/allLeaves");
    ASSERT_GE(episodes.size(), 2u);
    // One watched episode is what gives the show an entry on deck, the row that the item below is
    // taken from.
    EXPECT_EQ(server_.get("/:/scrobble?identifier=com.vornapp.plugins.library&key=" + *episodes[0]->ratingKey).status, 200);

    // Held alone (as a list of neighbours holds it) and held with its controller (as its own
    // screen does, which keeps the row alive too).
    for (const bool withController : {false, true}) {
        SCOPED_TRACE(withController ? "with its controller" : "alone");
        // Each pass starts from a full load, so the second one takes its item from a new row and
        // not from one left by the first.
        ASSERT_FALSE(waitForAnswer([&](auto done) { home_->loadWithCompletionHandler(done); }));
        auto row = hub("home.ondeck");
        ASSERT_TRUE(row && !row->isEmpty());
        // The item is held by its own pointer from here on, independent of the list it was taken
        // from.
        auto item = row->childrenOfKind<VNKMetadata>().front();
        auto controller = withController ? VNKMetadataController::create(item) : nullptr;
        // Drops the test's own hold on the row. Otherwise this pointer would keep the hub alive
        // through the refresh and the checks would prove nothing.
        row.reset();
        // The starting point: the item knows its server before the row is replaced, so a later
        // mismatch comes from the refresh or the load.
        ASSERT_EQ(item->device(), source_->server());

        ASSERT_FALSE(waitForAnswer([&](auto done) { home_->updateWithCompletionHandler(done); }));
        // The row must still be on the home after the update, so the item is checked against a
        // refreshed row and not a vanished one.
        ASSERT_TRUE(hub("home.ondeck"));
        EXPECT_EQ(item->device(), source_->server()) << "after a refresh";
        ASSERT_FALSE(waitForAnswer([&](auto done) { home_->loadWithCompletionHandler(done); }));
        EXPECT_EQ(item->contentSource(), source_) << "after a full load";
        EXPECT_EQ(item->device(), source_->server()) << "after a full load";
    }
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// Sixty films, enough that the recent films hub cannot show them all and its full list needs a
// request beyond the first items.
LibraryFixtureOptions manyRecentFilms() {
    LibraryFixtureOptions options;
    options.items = 60;
    return options;
}

class LongHomeHubEndToEnd : public LibraryEndToEnd {
protected:
    LongHomeHubEndToEnd() : LibraryEndToEnd(manyRecentFilms()) {}
};

TEST_F(LongHomeHubEndToEnd, RecentlyAddedFilmsPastTheHubsCountPageInFullFromItsMore) {
    {
        sqlite3* db = LibraryFixture::openWaitingForLocks(server_.fixture().file());
        // Each film is set back by its id in minutes: id 5 was added five minutes ago, id 6 six.
        // The distinct times leave no ties, so the order by date is the same for every page.
        EXPECT_EQ(
            sqlite3_exec(db, "update metadata_items set added_at=datetime('now','localtime','-' || id || ' minutes') where metadata_type=1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    auto delegate = std::make_shared<RecordingDiscoverDelegate>();
    auto home = vn::make<VNKHomeDiscoverController>(source_);
    home->setDelegate(delegate);
    bool done = false;
    home->loadWithCompletionHandler([&](const platform::ErrorPtr&) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    VNKHubPtr films;
    for (auto& hub : home->hubs()) {
        if (hub->hubIdentifier == "home.videos.recent") films = hub;
    }
    ASSERT_TRUE(films);
    EXPECT_TRUE(films->more);
    auto controller = vn::make<VNKHubController>(films);
    controller->loadContent();
    ASSERT_TRUE(pumpUntil([&] { return controller->loaded() && !controller->isLoadingContent(); }));
    // The range is a start and a length: 50 and 10 cover positions 50 to 59, the end of the 60
    // films.
    controller->loadMetadataForPlaceholdersInSectionRange(0, {50, 10});
    ASSERT_TRUE(pumpUntil([&] {
        // Looks at the whole section and not just the requested range, so a gap anywhere in the
        // list keeps the wait going.
        return !controller->isLoadingContent() &&
               !controller->hasPlaceholdersInRangeSection({0, controller->numberOfItemsInAllSections()}, 0);
    }));
    auto content = controller->contentInSection(0);
    ASSERT_TRUE(content);
    std::set<std::string> keys;
    for (auto& model : *content) {
        auto item = std::dynamic_pointer_cast<VNKMetadata>(model);
        // An entry that is not a metadata item, such as a placeholder left unfilled, ends the test
        // here.
        ASSERT_TRUE(item);
        EXPECT_TRUE(keys.insert(item->ratingKey.value_or("")).second) << item->ratingKey.value_or("");
    }
    // Together with the repeat check this proves completeness: 60 different keys for 60 films.
    EXPECT_EQ(keys.size(), 60u);
}

TEST_F(LongHomeHubEndToEnd, ASectionHubWithMoreListsTheWholeQueryItNames) {
    // The options are built anew only to read the section id, which manyRecentFilms leaves at its
    // default, so it matches the library of the fixture.
    auto library = libraries_->libraryWithKeyFromContentSource(std::to_string(manyRecentFilms().sectionID), *source_);
    ASSERT_TRUE(library);
    auto delegate = std::make_shared<RecordingDiscoverDelegate>();
    auto discover = vn::make<VNKLibraryDiscoverController>(nullptr, library);
    discover->setDelegate(delegate);
    bool done = false;
    discover->loadWithCompletionHandler([&](const platform::ErrorPtr&) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    int opened = 0;
    for (auto& hub : discover->hubs()) {
        if (!hub->more || !hub->key()) continue;
        ++opened;
        auto controller = vn::make<VNKHubController>(hub);
        controller->loadContent();
        ASSERT_TRUE(pumpUntil([&] { return controller->loaded() && !controller->isLoadingContent(); }));
        const auto total = controller->numberOfItemsInAllSections();
        // Asks only for what the hub did not bring along: with 20 of 60 items delivered the range
        // would be {20, 40}. When the hub already holds the total there is nothing to request.
        if (total > hub->numberOfChildren())
            controller->loadMetadataForPlaceholdersInSectionRange(0, {hub->numberOfChildren(), total - hub->numberOfChildren()});
        ASSERT_TRUE(pumpUntil([&] {
            return !controller->isLoadingContent() && !controller->hasPlaceholdersInRangeSection({0, total}, 0);
        }));
        std::set<std::string> keys;
        auto listed = controller->contentInSection(0);
        ASSERT_TRUE(listed);
        for (auto& model : *listed) {
            auto item = std::dynamic_pointer_cast<VNKMetadata>(model);
            ASSERT_TRUE(item) << *hub->hubIdentifier;
            keys.insert(item->ratingKey.value_or(""));
        }
        // The same query is sent directly to the server and its Video elements are counted, so the
        // expected number comes from the answer and not from the controller under test.
        EXPECT_EQ(keys.size(), XmlAnswer(server_.get(*hub->key()).body).count("/MediaContainer/Video")) << *hub->hubIdentifier;
        // keys holds each item once, so a list longer than the set contains a repeat.
        EXPECT_EQ(keys.size(), listed->size()) << *hub->hubIdentifier;
    }
    EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace vorn::test
