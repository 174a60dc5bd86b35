// Play queues the real program keeps: created from the library URIs the kit makes for a film,
// an album and a show, paged, edited and cleared, each result checked in the kit and by reading
// the queue back from the server.

#include "kit/model/VNKHub.h"
#include "kit/model/VNKLibrary.h"
#include "kit/playback/players/VNKMetadataPlayRequestEvaluator.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "tests/kit/e2e/LibraryEndToEndSupport.h"
#include "tests/kit/e2e/PlayQueueEndToEndSupport.h"

#include <algorithm>
#include <set>

namespace vorn::test {
namespace {

class PlayQueueEndToEnd : public LibraryEndToEnd {
protected:
    using LibraryEndToEnd::LibraryEndToEnd;
    void TearDown() override {
        queue_.reset();
        LibraryEndToEnd::TearDown();
    }

    platform::ErrorPtr run(const std::function<void(VNKPlayQueueCompletion)>& call) { return runPlayQueueCall(call); }
    // Creates a queue from the kit's URI of the item.
    void createFrom(const VNKMetadataPtr& item, int64_t type, bool shuffle = false) {
        auto URI = uris_->URIForMetadata(*item);
        ASSERT_TRUE(URI) << item->description();
        auto request = vn::make<VNKPlayQueueURIPlayRequest>(source_, type, URI, nullptr);
        request->setShuffle(shuffle);
        queue_ = vn::make<VNKPlayQueue>(type, nullptr, uris_);
        ASSERT_FALSE(
            run([&](auto done) { queue_->loadWithContentSourceParameters(source_, request->playQueueRequestParameters(), done); }));
    }
    // The entry identifiers the server lists for the queue, and those the kit holds.
    std::vector<std::string> serverIDs(const std::string& query = "") {
        return XmlAnswer(server_.get("/playQueues/" + queue_->iden().value_or("") + query).body)
            .values("/MediaContainer/*/@playQueueItemID");
    }
    std::vector<std::string> kitIDs() const {
        std::vector<std::string> out;
        for (auto& entry : queue_->allObjects()) out.push_back(entry->playQueueItemID().value_or("?"));
        return out;
    }

    std::shared_ptr<VNKPlayQueue> queue_;
};

TEST_F(PlayQueueEndToEnd, AFilmAnAlbumAndAShuffledShowBecomeQueuesTheServerKeeps) {
    auto films = items("/library/sections/" + std::to_string(LibraryContent::kFilms) + "/all");
    ASSERT_FALSE(films.empty());
    createFrom(films.front(), VNKContentTypeVideo);
    ASSERT_EQ(queue_->allObjects().size(), 1u);
    EXPECT_EQ(queue_->currentObject()->key, films.front()->key);
    EXPECT_EQ(kitIDs(), serverIDs());

    auto albums = items("/library/sections/" + std::to_string(LibraryContent::kMusic) + "/all?type=9");
    ASSERT_FALSE(albums.empty());
    createFrom(albums.front(), VNKContentTypeAudio);
    const auto tracks = XmlAnswer(server_.get(albums.front()->key.value_or("")).body).values("/MediaContainer/*/@ratingKey");
    ASSERT_FALSE(tracks.empty());
    EXPECT_EQ(queue_->totalCount(), int64_t(tracks.size()));
    EXPECT_EQ(kitIDs(), serverIDs());

    auto shows = items("/library/sections/" + std::to_string(LibraryContent::kShows) + "/all");
    ASSERT_FALSE(shows.empty());
    createFrom(shows.front(), VNKContentTypeVideo, true);
    EXPECT_TRUE(queue_->shuffle());
    EXPECT_GT(queue_->totalCount(), 1);
    EXPECT_EQ(kitIDs(), serverIDs());
}

TEST_F(PlayQueueEndToEnd, EditsShowInTheKitAndOnTheServer) {
    auto shows = items("/library/sections/" + std::to_string(LibraryContent::kShows) + "/all");
    ASSERT_FALSE(shows.empty());
    createFrom(shows.front(), VNKContentTypeVideo);
    auto entries = queue_->allObjects();
    ASSERT_GE(entries.size(), 3u);

    // The last entry moves to the front.
    ASSERT_FALSE(run([&](auto done) { queue_->moveAfterCompletionHandler(entries.back(), nullptr, done); }));
    EXPECT_EQ(kitIDs().front(), entries.back()->playQueueItemID());
    EXPECT_EQ(kitIDs(), serverIDs());

    // An entry is removed.
    auto removed = queue_->allObjects().at(1);
    ASSERT_FALSE(run([&](auto done) { queue_->removeCompletionHandler(removed, done); }));
    EXPECT_EQ(queue_->indexOfMetadataWithPlayQueueItemID(*removed->playQueueItemID()), platform::NotFound);
    EXPECT_EQ(kitIDs(), serverIDs());
    EXPECT_EQ(queue_->totalCount(), int64_t(entries.size() - 1));

    // Paging both ways from either edge of a window that holds everything adds nothing.
    ASSERT_FALSE(run([&](auto done) { queue_->loadNextPageWithCompletionHandler(done); }));
    ASSERT_FALSE(run([&](auto done) { queue_->loadPreviousPageWithCompletionHandler(done); }));
    EXPECT_EQ(kitIDs(), serverIDs());
    EXPECT_FALSE(queue_->hasNextPage());
    EXPECT_FALSE(queue_->hasPreviousPage());

    // Clearing leaves what the server keeps; a server that keeps nothing answers an empty queue,
    // which the kit reports and the server's own listing confirms.
    auto error = run([&](auto done) { queue_->clearWithCompletionHandler(done); });
    if (error) {
        EXPECT_EQ(error->code(), 1);
        EXPECT_TRUE(serverIDs().empty());
    } else {
        EXPECT_EQ(kitIDs(), serverIDs());
        EXPECT_LT(queue_->allObjects().size(), entries.size());
    }
}

// The server fills a queue anew to shuffle or unshuffle it, under new entry identifiers: the
// entry playing stays the queue's current one, now under its new identifier.
TEST_F(PlayQueueEndToEnd, ShufflingKeepsTheEntryThatPlays) {
    auto shows = items("/library/sections/" + std::to_string(LibraryContent::kShows) + "/all");
    ASSERT_FALSE(shows.empty());
    createFrom(shows.front(), VNKContentTypeVideo);
    ASSERT_GE(queue_->allObjects().size(), 3u);
    auto playing = queue_->allObjects().at(1);
    ASSERT_FALSE(run([&](auto done) { queue_->setCurrentObjectWithCompletionHandler(playing, done); }));
    ASSERT_TRUE(queue_->currentObject());
    const auto key = playing->key;

    for (bool shuffle : {true, false}) {
        ASSERT_FALSE(run([&](auto done) { queue_->setShuffleWithCompletionHandler(shuffle, done); })) << shuffle;
        EXPECT_EQ(queue_->shuffle(), shuffle);
        EXPECT_EQ(kitIDs(), serverIDs()) << shuffle;
        ASSERT_TRUE(queue_->currentObject()) << shuffle;
        EXPECT_EQ(queue_->currentObject()->key, key) << shuffle;
        EXPECT_NE(queue_->currentIndex(), platform::NotFound) << shuffle;
    }
}

// A hub of the newest photos lists an album together with the photos just added to it. A photo
// picked there plays the hub's photos, each once, starting at the one picked.
TEST_F(PlayQueueEndToEnd, APhotoPickedFromAHubOfAnAlbumAndItsPhotosShowsEachPhotoOnce) {
    auto hubs = list("/hubs/sections/" + std::to_string(LibraryContent::kPhotos));
    ASSERT_TRUE(hubs);
    VNKHubPtr recent;
    for (auto& hub : hubs->childrenOfKind<VNKHub>())
        if (hub->hubIdentifier == "photo.recent") recent = hub;
    ASSERT_TRUE(recent);
    VNKMetadataPtr album, picked;
    for (auto& item : recent->childrenOfKind<VNKMetadata>()) {
        if (item->type() == VNKMetadataType::PhotoAlbum) album = item;
        if (item->type() == VNKMetadataType::Photo && !picked) picked = item;
    }
    ASSERT_TRUE(album && picked) << "the hub shows an album and a photo of it";
    std::set<std::string> photos;
    for (auto& photo : items(album->key.value_or(""))) photos.insert(photo->key.value_or("?"));
    ASSERT_TRUE(photos.count(picked->key.value_or(""))) << "the photo picked is in the album";

    auto evaluator = vn::make<VNKMetadataPlayRequestEvaluator>(
        libraries_, vn::make<VNKMetadataPlayRequest>(source_, recent, picked, nullptr), [] { return uint64_t(0); });
    std::shared_ptr<VNKPlayRequest> evaluated;
    evaluator->evaluateWithCompletionHandler(
        [&](const std::shared_ptr<VNKPlayRequest>& request, const platform::ErrorPtr&) { evaluated = request; });
    ASSERT_TRUE(pumpUntil([&] { return evaluated != nullptr; }));
    auto request = std::dynamic_pointer_cast<VNKPlayQueueURIPlayRequest>(evaluated);
    ASSERT_TRUE(request);
    queue_ = vn::make<VNKPlayQueue>(request->contentType(), nullptr, uris_);
    ASSERT_FALSE(run([&](auto done) { queue_->loadWithContentSourceParameters(source_, request->playQueueRequestParameters(), done); }));

    std::multiset<std::string> queued;
    for (auto& entry : queue_->allObjects()) queued.insert(entry->key.value_or("?"));
    EXPECT_EQ(queued, std::multiset<std::string>(photos.begin(), photos.end()));
    EXPECT_EQ(queue_->totalCount(), int64_t(photos.size()));
    ASSERT_TRUE(queue_->currentObject());
    EXPECT_EQ(queue_->currentObject()->key, picked->key);
    EXPECT_EQ(kitIDs(), serverIDs());
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// A section of more films than one window holds.
LibraryFixtureOptions manyFilms() {
    LibraryFixtureOptions options;
    options.items = 60;
    return options;
}

class LongPlayQueueEndToEnd : public PlayQueueEndToEnd {
protected:
    LongPlayQueueEndToEnd() : PlayQueueEndToEnd(manyFilms()) {}

    // A queue of the whole section, skipped to its 31st entry, which no report has told the
    // server of: the entry that plays.
    VNKPlayQueueMetadataPtr createSkippedFarIn() {
        auto library = libraries_->libraryWithKeyFromContentSource(std::to_string(manyFilms().sectionID), *source_);
        EXPECT_TRUE(library && library->uuid);
        if (!library || !library->uuid) return nullptr;
        const std::string URI = VNKURIGenerator::URIWithLibraryUUIDTypePathParameters(
            *library->uuid, 1, "/library/sections/" + std::to_string(manyFilms().sectionID) + "/all", std::nullopt);
        auto request = vn::make<VNKPlayQueueURIPlayRequest>(source_, VNKContentTypeVideo, URI, nullptr);
        queue_ = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, uris_);
        EXPECT_FALSE(
            run([&](auto done) { queue_->loadWithContentSourceParameters(source_, request->playQueueRequestParameters(), done); }));
        EXPECT_EQ(queue_->totalCount(), 60);
        EXPECT_FALSE(run([&](auto done) { queue_->loadNextPageWithCompletionHandler(done); }));
        if (queue_->allObjects().size() <= 30u) return nullptr;
        auto playing = queue_->allObjects().at(30);
        EXPECT_FALSE(run([&](auto done) { queue_->setCurrentObjectWithCompletionHandler(playing, done); }));
        return playing;
    }
    // The entry that plays is current, in a window that is a run of the server's order, so next
    // and previous follow that order.
    void expectPlaying(const VNKPlayQueueMetadataPtr& playing, const std::string& step) {
        ASSERT_TRUE(queue_->currentObject()) << step;
        EXPECT_EQ(queue_->currentObject()->key, playing->key) << step;
        EXPECT_NE(queue_->currentIndex(), platform::NotFound) << step;
        const auto order = serverIDs("?window=100");
        const auto window = kitIDs();
        EXPECT_NE(std::search(order.begin(), order.end(), window.begin(), window.end()), order.end()) << step;
    }
};

// The server hears of a skip only from the player's next report; a shuffle sent before it is
// built around the entry the server still takes as current, and its window may hold nothing of
// the entry that plays. That entry stays current, with the entries that follow it.
TEST_F(LongPlayQueueEndToEnd, AShuffleSentBeforeTheServerHeardOfASkipKeepsTheEntryThatPlays) {
    auto playing = createSkippedFarIn();
    ASSERT_TRUE(playing);
    for (bool shuffle : {true, false}) {
        ASSERT_FALSE(run([&](auto done) { queue_->setShuffleWithCompletionHandler(shuffle, done); })) << shuffle;
        EXPECT_EQ(queue_->shuffle(), shuffle);
        expectPlaying(playing, shuffle ? "shuffle" : "unshuffle");
    }
}

// An edit is answered around that same entry, under the identifiers the queue already has.
TEST_F(LongPlayQueueEndToEnd, AnEditSentBeforeTheServerHeardOfASkipKeepsTheEntryThatPlays) {
    auto playing = createSkippedFarIn();
    ASSERT_TRUE(playing);
    auto films = items("/library/sections/" + std::to_string(manyFilms().sectionID) + "/all");
    ASSERT_FALSE(films.empty());
    auto entries = queue_->allObjects();
    ASSERT_FALSE(run([&](auto done) { queue_->moveAfterCompletionHandler(entries.at(2), entries.at(3), done); }));
    expectPlaying(playing, "move");
    ASSERT_FALSE(run([&](auto done) { queue_->removeCompletionHandler(queue_->allObjects().front(), done); }));
    expectPlaying(playing, "remove");
    ASSERT_FALSE(run([&](auto done) { queue_->addPlayNextCompletionHandler(films.front(), false, done); }));
    expectPlaying(playing, "add");
}

// Turning repeat on refreshes the queue only to tell the server: the server's selection in that
// answer is the entry it last heard of, not one to go back to.
TEST_F(LongPlayQueueEndToEnd, TurningRepeatOnRightAfterASkipKeepsTheEntryThatPlays) {
    auto playing = createSkippedFarIn();
    ASSERT_TRUE(playing);
    ASSERT_FALSE(run([&](auto done) { queue_->setRepeatNotifyingServerWithCompletionHandler(VNKPlayQueueRepeatModeAll, true, done); }));
    EXPECT_EQ(queue_->repeat(), VNKPlayQueueRepeatModeAll);
    expectPlaying(playing, "repeat");
}

}  // namespace
}  // namespace vorn::test
