// A search typed in the app, run against the real program over the fixture library: the provider
// the search controller picks for this server, the sections its results land in (tracks and
// people only come from the further searches the first answer names), and a found song played.

#include "kit/content/VNKSearchProviders.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/players/VNKMetadataPlayRequestEvaluator.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "tests/kit/e2e/LibraryEndToEndSupport.h"

#include <map>
#include <set>

namespace vorn::test {
namespace {

// Runs one typed search at a time through a provider and gathers the results by section. The
// fixture attaches a counting delegate, pumps until the provider reports one end, then reads the
// sections. One test writes a title full of symbols into the server's database and searches for
// pieces of it. The other carries a found track through a play request, its evaluator and a play
// queue, waiting for each callback before it uses the result.
struct SearchEnds : VNKSearchProviderDelegate {
    void searchProviderDidEndSearchWithStringWasCancelled(VNKSearchProvider&, const std::string&, bool) override { ++ends; }
    int ends = 0;
};

class SearchEndToEnd : public LibraryEndToEnd {
protected:
    // The items found, by section identifier; the search has ended, followed searches included.
    // The provider stays, as the search screen's does: its results hold the answers they came in.
    std::map<std::string, std::vector<VNKMetadataPtr>> search(const std::string& text) {
        // A reference to the member, so the assignment below keeps the new provider after the
        // return and drops the fixture's hold on the one from an earlier search.
        auto& provider = provider_;
        if (serverDevice_->supportsHubSearch())
            provider = vn::make<VNKHubSearchProvider>(source_);
        else
            provider = vn::make<VNKLegacySearchProvider>(source_);
        auto ends = std::make_shared<SearchEnds>();
        // Set before the search begins, so that an end reported early is counted too.
        provider->setDelegate(ends);
        provider->beginSearchWithString(text);
        // EXPECT and not ASSERT, since an ASSERT cannot return from a function with a result;
        // after a timeout the sections found so far are still gathered.
        EXPECT_TRUE(pumpUntil([&] { return ends->ends == 1; })) << text;
        std::map<std::string, std::vector<VNKMetadataPtr>> found;
        for (auto& section : provider->sections())
            for (auto& result : section->results())
                for (auto& item : result->metadata()) found[section->identifier().value_or("")].push_back(item);
        return found;
    }
    static std::set<std::string> titles(const std::vector<VNKMetadataPtr>& items) {
        std::set<std::string> out;
        for (auto& item : items) out.insert(item->title().value_or(""));
        return out;
    }
    void TearDown() override {
        provider_.reset();
        LibraryEndToEnd::TearDown();
    }
    std::shared_ptr<VNKContentSourceSearchProvider> provider_;
};

TEST_F(SearchEndToEnd, FilmsTracksAndPeopleLandInTheirSectionsAsTyped) {
    // In a query string a bare & starts a new parameter, # ends the query and + can be read as a
    // space, so these titles are found only if the typed text is escaped. The text holds no single
    // quote, because it is pasted into a quoted SQL literal.
    const std::string symbols = "Tom & Jerry + C++ #1?";
    sqlite3* db = LibraryFixture::openWaitingForLocks(server_.fixture().file());
    const std::string rename = "update metadata_items set title='" + symbols + "', title_sort='" + symbols + "' where title='Film 2'";
    // The result is kept and checked after the close, as a failed ASSERT leaves the test at once.
    const int rc = sqlite3_exec(db, rename.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);

    struct Case {
        const char* typed;
        const char* section;
        std::string title;
    };
    const Case cases[] = {
        {"film 1", "movies", "Film 1"},     {"track 1", "tracks", "Track 1"}, {"director 1", "people", "Director 1"},
        {"Tom & Jerry", "movies", symbols}, {"C++", "movies", symbols},       {"#1?", "movies", symbols},
    };
    for (const Case& c : cases) {
        auto found = search(c.typed);
        // A section that did not come is created empty by the lookup, so it fails here as a
        // missing title. Other results beside the expected one are allowed.
        EXPECT_TRUE(titles(found[c.section]).count(c.title)) << '"' << c.typed << "\" in " << c.section;
    }
}

TEST_F(SearchEndToEnd, AFoundSongPlaysItsAlbumFromThatSong) {
    VNKMetadataPtr track;
    auto found = search("track 2");
    for (auto& item : found["tracks"])
        if (item->parentTitle() == std::string("Artist 1 Album 2")) track = item;
    ASSERT_TRUE(track);
    auto request = vn::make<VNKMetadataPlayRequest>(source_, std::dynamic_pointer_cast<VNKContainer>(track->container()), track, nullptr);
    auto factory = vn::make<VNKPlayRequestEvaluatorFactory>(libraries_, uris_, VNKPlayRequestEvaluatorMakers());
    auto evaluator = factory->evaluatorForPlayRequest(request);
    ASSERT_TRUE(evaluator);
    std::shared_ptr<VNKPlayRequest> evaluated;
    int calls = 0;
    // The error is not looked at: without a play queue request the cast below gives null and the
    // test stops there.
    evaluator->evaluateWithCompletionHandler([&](const std::shared_ptr<VNKPlayRequest>& r, const platform::ErrorPtr&) {
        evaluated = r;
        ++calls;
    });
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    auto queueRequest = std::dynamic_pointer_cast<VNKPlayQueuePlayRequest>(evaluated);
    ASSERT_TRUE(queueRequest);
    auto queue = vn::make<VNKPlayQueue>(queueRequest->contentType(), nullptr, uris_);
    int loaded = 0;
    platform::ErrorPtr error;
    queue->loadWithContentSourceParameters(source_, queueRequest->playQueueRequestParameters(),
                                           [&](const VNKPlayQueueTaskPtr&, const platform::ErrorPtr& e) {
                                               error = e;
                                               ++loaded;
                                           });
    ASSERT_TRUE(pumpUntil([&] { return loaded == 1; }));
    // The description is read only when the assertion fails, that is, when there is an error to
    // read.
    ASSERT_FALSE(error) << error->description();
    ASSERT_TRUE(queue->currentObject());
    EXPECT_EQ(queue->currentObject()->key, track->key);
    // The expected length comes from the server's own list of the album's children, one key for
    // each.
    const auto albumTracks = XmlAnswer(server_.get("/library/metadata/" + track->parentRatingKey.value_or("") + "/children").body)
                                 .values("/MediaContainer/*/@key");
    EXPECT_EQ(queue->totalCount(), int64_t(albumTracks.size())) << "the whole album, not the song alone";
}

}  // namespace
}  // namespace vorn::test
