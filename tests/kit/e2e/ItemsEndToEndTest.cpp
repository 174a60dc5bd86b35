// One item's full load and the user's actions on it, a refused playlist edit, and the play roads
// from an item or a listed section to a queue the real server keeps.

#include <filesystem>
#include <map>

#include "kit/content/VNKMetadataController.h"
#include "kit/content/VNKPathBrowseController.h"
#include "kit/content/VNKPlaylistContentController.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKStream.h"
#include "kit/playback/players/VNKMetadataPlayRequestEvaluator.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "tests/kit/e2e/LibraryEndToEndSupport.h"

namespace vorn::test {
namespace {

// Adds two helpers to the shared library fixture. `reload` fetches an item afresh, so a test reads
// what the server now holds, and `play` takes a play request through evaluation to a loaded queue.
// That queue stays in `queue_`, where a test can look at it after `play` returns.
class ItemsEndToEnd : public LibraryEndToEnd {
protected:
    // Returns the item from the load's answer, or null if the answer carried none. The error is
    // not looked at, so a failed load shows up as the null pointer the caller has to check.
    VNKMetadataPtr reload(const std::shared_ptr<VNKMetadataController>& controller) {
        // Needed before each load: the callers have just changed something on the server and want
        // the item as it stands after that change.
        controller->setNeedsUpdate();
        int calls = 0;
        VNKMetadataPtr loaded;
        controller->loadFullMetadataWithCompletionHandler(
            [&](const VNKNetworkTaskPtr&, const VNKMetadataPtr& item, const platform::ErrorPtr&) {
                loaded = item;
                ++calls;
            });
        // Waits for exactly one answer. Two answers handled before the check would make the count
        // 2, and the wait would fail instead of passing unnoticed.
        EXPECT_TRUE(pumpUntil([&] { return calls == 1; }));
        return loaded;
    }
    // Evaluates the request and loads the queue it names; the queue's current item.
    VNKMetadataPtr play(const std::shared_ptr<VNKPlayRequest>& request) {
        // Two answers have to arrive in turn here: the evaluator turns the request into one that
        // names a play queue, then the queue loads from that request's parameters. Null comes back
        // if there is no evaluator or the evaluated request is of another kind.
        auto factory = vn::make<VNKPlayRequestEvaluatorFactory>(libraries_, uris_, VNKPlayRequestEvaluatorMakers());
        auto evaluator = factory->evaluatorForPlayRequest(request);
        EXPECT_TRUE(evaluator);
        // A function that returns a value cannot use the ASSERT macros, so the failure is recorded
        // by EXPECT and the early return keeps the null pointer from being used.
        if (!evaluator) return nullptr;
        std::shared_ptr<VNKPlayRequest> evaluated;
        int calls = 0;
        evaluator->evaluateWithCompletionHandler([&](const std::shared_ptr<VNKPlayRequest>& r, const platform::ErrorPtr&) {
            evaluated = r;
            ++calls;
        });
        EXPECT_TRUE(pumpUntil([&] { return calls == 1; }));
        // The evaluation's error is ignored above. An evaluation that yields nothing leaves
        // `evaluated` null, the cast gives null too, and the failure is reported here.
        auto queueRequest = std::dynamic_pointer_cast<VNKPlayQueuePlayRequest>(evaluated);
        EXPECT_TRUE(queueRequest);
        if (!queueRequest) return nullptr;
        // Kept in the member rather than a local so that the test can ask the queue about its
        // state afterwards. A further call to `play` replaces the queue of the one before.
        queue_ = vn::make<VNKPlayQueue>(queueRequest->contentType(), nullptr, uris_);
        int loaded = 0;
        platform::ErrorPtr error;
        queue_->loadWithContentSourceParameters(source_, queueRequest->playQueueRequestParameters(),
                                                [&](const VNKPlayQueueTaskPtr&, const platform::ErrorPtr& e) {
                                                    error = e;
                                                    ++loaded;
                                                });
        EXPECT_TRUE(pumpUntil([&] { return loaded == 1; }));
        EXPECT_FALSE(error);
        return queue_->currentObject();
    }
    void TearDown() override {
        // The queue was built with the base fixture's `uris_` and loaded from its `source_`, so it
        // is let go before the base takes those down.
        queue_.reset();
        LibraryEndToEnd::TearDown();
    }
    std::shared_ptr<VNKPlayQueue> queue_;
};

TEST_F(ItemsEndToEnd, AFilmLoadsInFullAndItsViewStateRatingAndStreamsChangeOnTheServer) {
    auto films = items("/library/sections/" + std::to_string(LibraryContent::kFilms) + "/all");
    ASSERT_FALSE(films.empty());
    auto controller = VNKMetadataController::create(films.front());
    // The listed film is only the starting point; this first reload replaces it with the full
    // item, whose medias are checked below.
    auto film = reload(controller);
    ASSERT_TRUE(film);
    EXPECT_EQ(film->key, films.front()->key);
    EXPECT_FALSE(film->medias().empty());
    ASSERT_TRUE(controller->canSetViewState());

    // `waitForAnswer` hands back the error the completion handler received, so ASSERT_FALSE means
    // that the server accepted the change.
    ASSERT_FALSE(waitForAnswer([&](auto done) { controller->setViewState(VNKViewState::Viewed, done); }));
    // At least one, not exactly one: the film may have had views before this test. Marking it
    // unviewed must bring the count to exactly 0 whatever it was.
    EXPECT_GE(reload(controller)->viewCount(), 1);
    ASSERT_FALSE(waitForAnswer([&](auto done) { controller->setViewState(VNKViewState::Unviewed, done); }));
    EXPECT_EQ(reload(controller)->viewCount(), 0);
    // 7.5 has an exact binary form, so the float sent and the number read back can be compared
    // with plain equality.
    ASSERT_FALSE(waitForAnswer([&](auto done) { controller->setUserRating(7.5f, done); }));
    EXPECT_EQ(reload(controller)->userRating(), 7.5);

    // Until the account chooses, the server marks no audio stream and the first one plays.
    auto part = reload(controller)->firstPart();
    ASSERT_TRUE(part);
    const auto audio = part->streamsWithType(VNKStreamType::Audio);
    // Two streams are the minimum, because the loop below chooses the second and then the first.
    ASSERT_GE(audio.size(), 2u);
    EXPECT_TRUE(std::none_of(audio.begin(), audio.end(), [](const VNKStreamPtr& s) { return s->selected; }));
    // Reloads the item on each call, so the answer reflects the server's state and not the objects
    // in `audio`. It returns every selected id, which lets the comparison catch a second stream
    // left selected as well as a wrong one.
    auto selectedAudio = [&] {
        std::vector<int64_t> ids;
        for (auto& stream : reload(controller)->firstPart()->streamsWithType(VNKStreamType::Audio))
            if (stream->selected) ids.push_back(stream->iden);
        return ids;
    };
    // The second stream goes first, since it differs from the one that plays when nothing is
    // chosen. Going back to the first then shows that a new choice clears the earlier one: the
    // selected ids must go from {second} to {first}, with no moment at which both are listed.
    for (const int64_t chosen : {audio[1]->iden, audio[0]->iden}) {
        ASSERT_FALSE(waitForAnswer([&](auto done) { controller->selectStreamWithId(chosen, VNKStreamType::Audio, done); }));
        EXPECT_EQ(selectedAudio(), std::vector<int64_t>{chosen});
    }
}

// The unwatched lists name a show or season by a key that leads to its unwatched children
// ("...?unwatched=1"); the copy listed there is still the item the user rates or marks elsewhere.
TEST_F(ItemsEndToEnd, ARatingOrMarkReachesTheCopiesListedAmongTheUnwatched) {
    auto shows = items("/library/sections/" + std::to_string(LibraryContent::kShows) + "/unwatched");
    ASSERT_FALSE(shows.empty());
    // This very object is kept and looked at again later. It is not reloaded, so a new rating can
    // reach it only through the kit.
    auto listedShow = shows.front();
    // Checks that the key is of the kind this test is about, and also that it is present, because
    // the next request dereferences it.
    ASSERT_TRUE(listedShow->key && listedShow->key->ends_with("?unwatched=1")) << listedShow->key.value_or("");
    auto seasons = items(*listedShow->key);
    ASSERT_FALSE(seasons.empty());
    auto listedSeason = seasons.back();
    ASSERT_TRUE(listedSeason->key && listedSeason->key->ends_with("?unwatched=1")) << listedSeason->key.value_or("");

    for (const auto& listed : {listedShow, listedSeason}) {
        // The controller gets a separate copy of the item, fetched by its rating key. The listed
        // key would not do: it leads to the children, so its first entry would be a season or an
        // episode instead of the item itself.
        auto controller = VNKMetadataController::create(items("/library/metadata/" + *listed->ratingKey).front());
        ASSERT_TRUE(reload(controller));
        ASSERT_FALSE(waitForAnswer([&](auto done) { controller->setUserRating(8.f, done); }));
        // Reads the listed copy, not the one the controller was created with.
        EXPECT_EQ(listed->userRating(), 8) << *listed->key;
        // Compares pointers, so the show is rated but not marked, and the season gets both
        // changes.
        if (listed != listedSeason) continue;
        ASSERT_FALSE(waitForAnswer([&](auto done) { controller->setViewState(VNKViewState::Viewed, done); }));
        EXPECT_EQ(listed->viewState(), VNKViewState::Viewed) << *listed->key;
    }
}

TEST_F(ItemsEndToEnd, APlaylistEditTheServerRefusesIsUndoneInTheKit) {
    // Has to come before the listing below, which is expected to contain these playlists.
    giveFixturePlaylistsToTheKitsAccount(server_.fixture().file());
    auto lists = std::dynamic_pointer_cast<VNKPlaylistContentContainer>(list("/playlists"));
    ASSERT_TRUE(lists);
    std::shared_ptr<VNKPlaylist> playlist;
    for (auto& child : lists->allChildren()) {
        auto candidate = std::dynamic_pointer_cast<VNKPlaylist>(child);
        // Folders, smart playlists and empty ones are passed over. There is no break, so with
        // several matches the last one listed is used.
        if (candidate && !candidate->isFolder() && !candidate->isSmart() && candidate->leafCount > 0) playlist = candidate;
    }
    ASSERT_TRUE(playlist) << "the fixture's ordinary playlist is listed with its entries";
    auto controller = vn::make<VNKPlaylistContentController>(playlist);
    controller->loadContent();
    // Both conditions are needed: `loaded` alone could be true while a further load is still
    // running.
    ASSERT_TRUE(pumpUntil([&] { return controller->loaded() && !controller->isLoadingContent(); }));
    const auto before = controller->numberOfItemsInAllSections();
    // The test takes the entries at 0 and 1, so the playlist needs at least two.
    ASSERT_GT(before, 1u);
    auto first = std::dynamic_pointer_cast<VNKMetadata>(controller->contentInSection(0)->front());
    auto second = std::dynamic_pointer_cast<VNKMetadata>(controller->contentInSection(0)->at(1));
    // This server keeps its playlists read-only: every edit is answered with a refusal.
    EXPECT_TRUE(waitForAnswer([&](auto done) { controller->remove(first, done); }));
    EXPECT_EQ(controller->numberOfItemsInAllSections(), before);
    // Compares pointers: the undo has to put the same object back in its place, not an equal copy.
    EXPECT_EQ(controller->contentInSection(0)->front(), first);
    // A null predecessor means the top of the list. Carried out, this would swap the first two
    // entries, so both positions are checked to see the old order return.
    EXPECT_TRUE(waitForAnswer([&](auto done) { controller->moveAfter(second, nullptr, done); }));
    EXPECT_EQ(controller->contentInSection(0)->front(), first);
    EXPECT_EQ(controller->contentInSection(0)->at(1), second);
}

TEST_F(ItemsEndToEnd, PlayingAFilmAnAlbumAndAShuffledSectionStartsTheRightItem) {
    auto filmList = list("/library/sections/" + std::to_string(LibraryContent::kFilms) + "/all");
    ASSERT_TRUE(filmList && filmList->numberOfChildren() > 0);
    auto film = filmList->childrenOfKind<VNKMetadata>().front();
    // The request names both the list and the film in it, and the queue must start at that film.
    auto current = play(vn::make<VNKMetadataPlayRequest>(source_, filmList, film, nullptr));
    ASSERT_TRUE(current);
    EXPECT_EQ(current->key, film->key);

    auto albumList = list("/library/sections/" + std::to_string(LibraryContent::kMusic) + "/all?type=9");
    ASSERT_TRUE(albumList && albumList->numberOfChildren() > 0);
    auto album = albumList->childrenOfKind<VNKMetadata>().front();
    // The expected tracks come from the server directly, without the kit. The album's own key
    // leads to its tracks, in the order the album lists them.
    const auto tracks = XmlAnswer(server_.get(album->key.value_or("")).body).values("/MediaContainer/*/@key");
    ASSERT_FALSE(tracks.empty());
    current = play(vn::make<VNKMetadataPlayRequest>(source_, albumList, album, nullptr));
    ASSERT_TRUE(current);
    // An album is not itself a queue entry: playing it must make its first track current.
    EXPECT_EQ(current->key, tracks.front());

    // The third road starts from a listed section, with no item named, so the request takes a
    // loaded content controller in place of a list and an item.
    auto section = vn::make<VNKPathBrowseController>(source_, "/library/sections/" + std::to_string(LibraryContent::kFilms) + "/all");
    section->loadContent();
    ASSERT_TRUE(pumpUntil([&] { return section->loaded() && !section->isLoadingContent(); }));
    auto request = vn::make<VNKContentControllerPlayRequest>(source_, section, nullptr);
    // Set before `play`, because the evaluation and the queue's parameters are worked out from the
    // request there.
    request->setShuffle(true);
    current = play(request);
    ASSERT_TRUE(current);
    // `queue_` now holds the queue made by the latest `play`, so this asks about the shuffled
    // section and not about the film or the album.
    EXPECT_TRUE(queue_->shuffle());
    std::vector<std::string> keys;
    for (auto& item : filmList->childrenOfKind<VNKMetadata>()) keys.push_back(item->key.value_or(""));
    // The order of a shuffled queue cannot be foretold, so the current item only has to be one of
    // the section's films. The fallbacks differ on purpose: a current item without a key becomes
    // "?", which cannot match the empty text that a listed film without a key leaves in `keys`.
    EXPECT_NE(std::find(keys.begin(), keys.end(), current->key.value_or("?")), keys.end());
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// Runs the server with media deletion allowed, in a fixture of its own so that the tests above
// keep the base fixture's setup. The usual order is `browse`, `deleteFirst`, `settle`, then
// `keysOf` to see what the list has become.
class DeletingEndToEnd : public LibraryEndToEnd {
protected:
    DeletingEndToEnd() : LibraryEndToEnd(std::map<std::string, std::string>{{"allowMediaDeletion", "true"}}) {}

    std::shared_ptr<VNKPathBrowseController> browse(int section) {
        auto controller = vn::make<VNKPathBrowseController>(source_, "/library/sections/" + std::to_string(section) + "/all");
        controller->loadContent();
        EXPECT_TRUE(pumpUntil([&] { return controller->loaded() && !controller->isLoadingContent(); }));
        return controller;
    }
    // Keys in list order. A controller without a first section gives an empty result, children
    // that are not metadata are skipped, and an item without a key counts as an empty text.
    static std::vector<std::string> keysOf(const std::shared_ptr<VNKPathBrowseController>& controller) {
        std::vector<std::string> keys;
        const auto children = controller->contentInSection(0);
        if (children)
            for (auto& child : *children)
                if (auto item = std::dynamic_pointer_cast<VNKMetadata>(child)) keys.push_back(item->key.value_or(""));
        return keys;
    }
    // Deletes the first item the controller lists; the error the kit reported.
    platform::ErrorPtr deleteFirst(const std::shared_ptr<VNKPathBrowseController>& controller) {
        // The list must not be empty, since `front` has no meaning then; both uses check this
        // beforehand.
        auto item = std::dynamic_pointer_cast<VNKMetadata>(controller->contentInSection(0)->front());
        auto metadata = VNKMetadataController::create(item);
        // Expected even for the photo album, whose deletion fails. The refusal must therefore come
        // from the attempt itself and not from the kit ruling it out in advance.
        EXPECT_TRUE(metadata->canDelete());
        return waitForAnswer([&](auto done) { metadata->deleteWithCompletionHandler(done); });
    }
    // Waits out the reload a deleted item may have started.
    void settle(const std::shared_ptr<VNKPathBrowseController>& controller) {
        // If no reload was started, both conditions already hold and the wait ends at once.
        EXPECT_TRUE(pumpUntil([&] { return controller->loaded() && !controller->isLoadingContent(); }));
    }
};

}  // namespace

// A film deleted through the kit leaves the disk and the list; an album of photos, which the
// server does not delete, stays listed with its photos and the user hears that it failed.
TEST_F(DeletingEndToEnd, WhatTheServerDeletesLeavesTheListAndWhatItRefusesStays) {
    auto films = browse(LibraryContent::kFilms);
    const auto filmsBefore = keysOf(films);
    // More than one film, so that the list expected after the deletion still has something in it.
    ASSERT_GT(filmsBefore.size(), 1u);
    // Takes what follows the last slash as the film's id: "/library/metadata/12" gives "12". The
    // id then goes into the query below.
    const std::string film = filmsBefore.front().substr(filmsBefore.front().rfind('/') + 1);
    const std::string file = querySql(server_.fixture().file(),
                                      "select file from media_parts join media_items on media_items.id=media_parts.media_item_id where "
                                      "metadata_item_id=" +
                                          film);
    // Checked before the deletion, because a path that had never existed would also pass the check
    // that the file is gone.
    ASSERT_TRUE(std::filesystem::exists(file));
    // No error means that the deletion was accepted.
    EXPECT_FALSE(deleteFirst(films));
    settle(films);
    // `deleteFirst` removes the front item, so the rest must remain, in the same order.
    EXPECT_EQ(keysOf(films), std::vector<std::string>(filmsBefore.begin() + 1, filmsBefore.end()));
    EXPECT_FALSE(std::filesystem::exists(file));

    auto photos = browse(LibraryContent::kPhotos);
    const auto albums = keysOf(photos);
    ASSERT_FALSE(albums.empty());
    // Here the error is the expected result: the refusal must reach the completion handler.
    EXPECT_TRUE(deleteFirst(photos));
    settle(photos);
    EXPECT_EQ(keysOf(photos), albums);
    // Asks for the album's content again, so a deletion that had emptied the album but left it
    // listed would be noticed.
    EXPECT_EQ(items(albums.front()).size(), static_cast<size_t>(LibraryContent::kSmall.photosPerAlbum));
}

}  // namespace vorn::test
