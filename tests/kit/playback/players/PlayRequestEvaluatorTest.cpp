/*
 * Checks how a request to play a library item, or a content controller's list, is turned into the
 * request that fills a queue. Tests build model objects from XML, tie them to a fake source and
 * let an evaluator answer through a completion handler; the source's features, the item's type and
 * its container then decide between a URI request, a playlist request, a queue held on the device,
 * or an error. The fixture's source answers at once, so a result can be read as soon as the
 * evaluate call returns. Source and delegate are shared by the evaluations within one test, so
 * feature changes and delegate counts carry over from one to the next. The last test covers the
 * media selection options on their own.
 */
#include "kit/content/VNKContentController.h"
#include "kit/content/VNKLibraryManager.h"
#include "kit/content/VNKPlaylistModels.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKContentContainers.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/players/VNKMetadataPlayRequestEvaluator.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeServer.h"

#include <gtest/gtest.h>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace vorn::test {
namespace {

// Counts accumulate over the evaluations that share this delegate, so a test expects a total or
// compares with an earlier snapshot.
struct RecordingEvaluatorDelegate : VNKPlayRequestEvaluatorDelegate {
    void playRequestEvaluatorWillBeginEvaluation(VNKPlayRequestEvaluator&) override { ++begins; }
    void playRequestEvaluatorDidEndEvaluationWithPlayRequestError(VNKPlayRequestEvaluator&, const std::shared_ptr<VNKPlayRequest>&,
                                                                  const platform::ErrorPtr&) override {
        ++ends;
    }
    int begins = 0, ends = 0;
};

// The call count tells a handler that never ran from one that ran with a null request, which the
// two pointers alone cannot do.
struct Evaluation {
    int calls = 0;
    std::shared_ptr<VNKPlayRequest> request;
    platform::ErrorPtr error;
};

class PlayRequestEvaluatorTest : public ::testing::Test {
protected:
    // The member initializers below have already run when this body starts, so the source exists
    // here. A test that swaps in another source has to set both properties again, because they
    // belong to the object and not to the fixture.
    PlayRequestEvaluatorTest() {
        source->answersAtOnce = true;
        source->features = {VNKContentSourceFeaturePlayQueues};
    }

    // A list of the given class built from XML, stamped as if it came from the source.
    template <class C = VNKContainer>
    std::shared_ptr<C> list(const std::string& xml, std::optional<std::string> path = std::nullopt) {
        // The container takes whatever source the fixture holds at this moment, so a test that
        // changes the source must do so before it builds its lists.
        auto container = VNKModel::modelWithXMLString<C>(xml);
        container->setContentSource(source);
        container->setPath(path);
        container->updateParentReferencesForAllChildObjects();
        return container;
    }
    // Needs a container with at least one child, since front() on an empty list is undefined; a
    // first child that is not metadata gives null.
    static std::shared_ptr<VNKMetadata> first(const std::shared_ptr<VNKContainer>& container) {
        return std::dynamic_pointer_cast<VNKMetadata>(container->allChildren().front());
    }
    // Without an explicit item the request starts at the container's first child.
    std::shared_ptr<VNKMetadataPlayRequest> requestFor(const std::shared_ptr<VNKContainer>& container,
                                                       std::shared_ptr<VNKMetadata> item = nullptr) {
        return vn::make<VNKMetadataPlayRequest>(source, container, item ? item : first(container), nullptr);
    }
    Evaluation evaluate(const std::shared_ptr<VNKMetadataPlayRequest>& request) {
        // Held in the fixture, so the evaluator outlives this call until the next evaluation
        // replaces it. The trailer count is read through the fixture when the lambda runs, not
        // when it is created.
        evaluator = vn::make<VNKMetadataPlayRequestEvaluator>(libraries, request, [this] { return trailers; });
        // Set before evaluation starts, as the begin callback would otherwise go uncounted.
        evaluator->setDelegate(delegate);
        Evaluation out;
        // The handler writes to a local by reference, which holds only while the answer comes
        // before this function returns. A source that answers later would need storage that
        // outlives the call.
        evaluator->evaluateWithCompletionHandler([&out](const std::shared_ptr<VNKPlayRequest>& request, const platform::ErrorPtr& error) {
            out.request = request;
            out.error = error;
            ++out.calls;
        });
        return out;
    }

    std::shared_ptr<FakeContentSource> source = FakeContentSource::serverLibrary();
    std::shared_ptr<VNKLibraryManager> libraries = vn::make<VNKLibraryManager>();
    std::shared_ptr<RecordingEvaluatorDelegate> delegate = std::make_shared<RecordingEvaluatorDelegate>();
    std::shared_ptr<VNKMetadataPlayRequestEvaluator> evaluator;
    // Comes back as the extras prefix count of a movie played from the start; the other rows of
    // the type table expect 0.
    uint64_t trailers = 2;
};

std::string section(const std::string& children, const std::string& attributes = "") {
    return R"(<MediaContainer librarySectionUUID="S" identifier="com.vornapp.plugins.library" )" + attributes + ">" + children +
           "</MediaContainer>";
}

// Every library type of a server that builds queues, as the URI request the server gets.
TEST_F(PlayRequestEvaluatorTest, LibraryItemsBecomeURIRequestsShapedByTheirType) {
    // The key is the item to start at inside the queue and stays empty when the URI alone says
    // what to play. A track of album 123, for instance, gives the album's directory as URI and
    // "/library/metadata/124" as key.
    struct Case {
        std::string name, item;
        int64_t startType;
        std::string URI;
        std::optional<std::string> key;
        bool continuous, recursive;
        int64_t extras, contentType;
    } cases[] = {
        {"movie from the start", R"(<Video type="movie" key="/library/metadata/1" ratingKey="1"/>)", 0,
         "library://S/item/%2Flibrary%2Fmetadata%2F1", std::nullopt, false, false, 2, 1},
        {"movie resumed", R"(<Video type="movie" key="/library/metadata/1" ratingKey="1" viewOffset="5000"/>)", 1,
         "library://S/item/%2Flibrary%2Fmetadata%2F1", std::nullopt, false, false, 0, 1},
        {"album", R"(<Directory type="album" key="/library/metadata/123/children" ratingKey="123"/>)", 0,
         "library://S/directory/%2Flibrary%2Fmetadata%2F123", std::nullopt, false, false, 0, 2},
        {"track of an album", R"(<Track type="track" key="/library/metadata/124" ratingKey="124" parentKey="/library/metadata/123"/>)", 0,
         "library://S/directory/%2Flibrary%2Fmetadata%2F123", "/library/metadata/124", false, false, 0, 2},
        {"episode", R"(<Video type="episode" key="/library/metadata/7" ratingKey="7"/>)", 0, "library://S/item/%2Flibrary%2Fmetadata%2F7",
         std::nullopt, true, false, 0, 1},
        {"photo with a parent", R"(<Photo type="photo" key="/library/metadata/9" ratingKey="9" parentKey="/library/metadata/8"/>)", 0,
         "library://S/directory/%2Flibrary%2Fmetadata%2F8%2Fchildren", "/library/metadata/9", false, true, 0, 3},
        {"photo alone", R"(<Photo type="photo" key="/library/metadata/9" ratingKey="9"/>)", 0, "library://S/item/%2Flibrary%2Fmetadata%2F9",
         "/library/metadata/9", false, true, 0, 3},
        {"photo album", R"(<Directory type="photoalbum" key="/library/metadata/8/children" ratingKey="8"/>)", 0,
         "library://S/directory/%2Flibrary%2Fmetadata%2F8%2Fchildren", std::nullopt, false, true, 0, 3},
    };
    for (const auto& c : cases) {
        // A new list and request for each row keep one row's start type from reaching the next.
        auto request = requestFor(list(section(c.item)));
        request->setStartType(c.startType);
        auto result = evaluate(request);
        ASSERT_EQ(result.calls, 1) << c.name;
        auto uri = std::dynamic_pointer_cast<VNKPlayQueueURIPlayRequest>(result.request);
        ASSERT_TRUE(uri) << c.name;
        // The key is percent-encoded into one path segment, so "/" becomes "%2F". An album's key
        // loses its "/children" ending, while a photo album keeps it and a photo's parent key
        // gains it: "/library/metadata/8" ends as "%2F8%2Fchildren".
        EXPECT_EQ(uri->URI(), c.URI) << c.name;
        EXPECT_EQ(uri->key(), c.key) << c.name;
        EXPECT_EQ(uri->continuous(), c.continuous) << c.name;
        EXPECT_EQ(uri->recursive(), c.recursive) << c.name;
        EXPECT_EQ(uri->extrasPrefixCount(), c.extras) << c.name;
        EXPECT_EQ(uri->contentType(), c.contentType) << c.name;
    }
    // One begin and one end for each of the eight rows, all reported to the same delegate.
    EXPECT_EQ(delegate->begins, 8);
    EXPECT_EQ(delegate->ends, 8);
}

TEST_F(PlayRequestEvaluatorTest, PhotosFollowTheirHubOrListAndAListKeyOverridesThePath) {
    // The parent key is a decoy here: in a plain section list it would lead to the directory of
    // item 8, yet none of the three containers below may use it.
    const std::string photo = R"(<Photo type="photo" key="/library/metadata/9" ratingKey="9" parentKey="/library/metadata/8"/>)";
    auto hub = list<VNKHub>(R"(<Hub hubKey="/hubs/photos/1" librarySectionUUID="S">)" + photo + "</Hub>");
    // With no hub key to point at, the URI falls back to the photo's own key, still in the
    // directory form and not the item form.
    auto synthetic = list<VNKHub>(R"(<Hub librarySectionUUID="S">)" + photo + "</Hub>");
    auto listed = list(section(photo), std::string("/library/sections/4/all"));
    // Parameters join the path as a query before encoding, so "/library/sections/4/all?type=13"
    // ends in "all%3Ftype%3D13".
    listed->setParameters(Dictionary{{"type", Value("13")}});
    struct Case {
        std::string name;
        std::shared_ptr<VNKContainer> container;
        // Holds the whole expected URI, as it is compared for equality.
        std::string prefix;
    } cases[] = {
        {"hub key", hub, "library://S/directory/%2Fhubs%2Fphotos%2F1"},
        {"synthetic hub key", synthetic, "library://S/directory/%2Flibrary%2Fmetadata%2F9"},
        {"list path and parameters", listed, "library://S/directory/%2Flibrary%2Fsections%2F4%2Fall%3Ftype%3D13"},
    };
    for (const auto& c : cases) {
        auto result = evaluate(requestFor(c.container));
        auto uri = std::dynamic_pointer_cast<VNKPlayQueueURIPlayRequest>(result.request);
        ASSERT_TRUE(uri) << c.name;
        EXPECT_EQ(uri->URI(), c.prefix) << c.name;
    }

    auto request = requestFor(list(section(R"(<Video type="movie" key="/library/metadata/1" ratingKey="1"/>)")));
    // The controller's key replaces the movie's own in the URI, but the form stays "item", because
    // that follows from the movie type.
    request->setContentControllerContainerKey("/library/sections/1/all");
    auto uri = std::dynamic_pointer_cast<VNKPlayQueueURIPlayRequest>(evaluate(request).request);
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->URI(), "library://S/item/%2Flibrary%2Fsections%2F1%2Fall");
}

TEST_F(PlayRequestEvaluatorTest, RefusedTypesEndWithCodeMinusOneAndNoRequest) {
    // Each refusal must still call the handler exactly once, so that a caller waiting for an
    // answer gets one.
    for (const char* type : {"person", "mixed", "folder", "station", "tag"}) {
        auto result = evaluate(requestFor(list(section(std::string(R"(<Directory key="/x/1" ratingKey="1" type=")") + type + "\"/>"))));
        ASSERT_EQ(result.calls, 1) << type;
        EXPECT_FALSE(result.request) << type;
        ASSERT_TRUE(result.error) << type;
        EXPECT_EQ(result.error->domain(), "VNKMetadataPlayRequestEvaluator");
        EXPECT_EQ(result.error->code(), -1);
        EXPECT_EQ(result.error->localizedDescription(), "This type of metadata is not supported for VNKMetadataPlayRequest");
    }
}

TEST_F(PlayRequestEvaluatorTest, PlaylistsAndTheirEntriesBecomePlaylistRequests) {
    auto lists = list<VNKPlaylistContentContainer>(
        R"(<MediaContainer><Playlist type="playlist" ratingKey="31" key="/playlists/31/items" playlistType="audio"/></MediaContainer>)");
    auto playlist = evaluate(requestFor(lists));
    auto whole = std::dynamic_pointer_cast<VNKPlayQueuePlaylistPlayRequest>(playlist.request);
    ASSERT_TRUE(whole);
    // For a playlist chosen as a whole, the ID is the rating key of the item itself, and no start
    // key is set.
    EXPECT_EQ(whole->playlistID(), "31");
    EXPECT_EQ(whole->contentType(), VNKContentTypeAudio);
    EXPECT_FALSE(whole->key());

    // Here the playlist is the container: ID 31 and the video type come from it, while the movie's
    // rating key 5 must not be taken for the playlist's ID.
    auto entries = list<VNKPlaylistContentContainer>(
        R"(<MediaContainer ratingKey="31" playlistType="video"><Video type="movie" key="/library/metadata/5" ratingKey="5" playlistItemID="77"/></MediaContainer>)");
    auto request = requestFor(entries);
    request->setShuffle(true);
    auto entry = std::dynamic_pointer_cast<VNKPlayQueuePlaylistPlayRequest>(evaluate(request).request);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->playlistID(), "31");
    EXPECT_EQ(entry->contentType(), VNKContentTypeVideo);
    EXPECT_EQ(entry->key(), "/library/metadata/5");
    EXPECT_TRUE(entry->shuffle());
}

TEST_F(PlayRequestEvaluatorTest, WithoutQueueGenerationItemsQueueOnTheDeviceAndDirectoriesAreExpanded) {
    // With no features the source cannot build queues, so the evaluator has to produce a queue
    // kept on the device.
    source->features.clear();
    auto movies = list(section(
        R"(<Video type="movie" key="/library/metadata/1" ratingKey="1"/><Video type="movie" key="/library/metadata/2" ratingKey="2"/>)"));
    auto plain = std::dynamic_pointer_cast<VNKVirtualPlayQueuePlayRequest>(evaluate(requestFor(movies, first(movies))).request);
    ASSERT_TRUE(plain);
    // Compares pointers: the request must carry the very list it was made from, not a copy.
    EXPECT_EQ(plain->container(), movies);
    EXPECT_EQ(plain->metadata(), first(movies));

    // This is the answer the source gives when the album's children are requested; the queue then
    // starts at its track, not at the album.
    source->scriptedContainer = list(section(R"(<Track type="track" key="/library/metadata/124" ratingKey="124"/>)"));
    auto albums = list(section(R"(<Directory type="album" key="/library/metadata/123/children" ratingKey="123"/>)"));
    auto expanded = std::dynamic_pointer_cast<VNKVirtualPlayQueuePlayRequest>(evaluate(requestFor(albums)).request);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(source->requests.back().path, "/library/metadata/123/children");
    EXPECT_EQ(expanded->metadata()->key, "/library/metadata/124");

    // The scripted container is still set, so this also shows that the error wins over it and
    // reaches the handler with its own code.
    source->scriptedError = platform::Error::make("VNKDeviceError", 2);
    auto failed = evaluate(requestFor(albums));
    EXPECT_FALSE(failed.request);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), 2);
}

TEST_F(PlayRequestEvaluatorTest, AUniversalProviderNamesTheItemsOwnSourceAndACancelledEvaluatorStaysSilent) {
    // Replaced before any list or request is built, since both helpers read the fixture's source.
    source = FakeContentSource::mediaProvider("tv.vorn.provider.music");
    source->server_ = FakeServer::withBaseURL("http://127.0.0.1:9", "server-9");
    source->answersAtOnce = true;
    source->features = {VNKContentSourceFeaturePlayQueues, VNKContentSourceFeatureUniversalPlayQueues};
    auto albums = list(section(R"(<Directory type="album" key="/library/metadata/123/children" ratingKey="123"/>)"));
    auto uri = std::dynamic_pointer_cast<VNKPlayQueueURIPlayRequest>(evaluate(requestFor(albums)).request);
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->URI(), "server://server-9/tv.vorn.provider.music/library/metadata/123/children");

    // Built by hand because the fixture's helper evaluates at once and leaves no room to cancel
    // first.
    auto cancelled = vn::make<VNKMetadataPlayRequestEvaluator>(libraries, requestFor(albums), [] { return uint64_t(0); });
    cancelled->setDelegate(delegate);
    cancelled->cancel();
    // The evaluation above has already raised the counter, so silence means an unchanged value,
    // not zero.
    const int begins = delegate->begins;
    int calls = 0;
    cancelled->evaluateWithCompletionHandler([&](const auto&, const auto&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(delegate->begins, begins);
}

// A content controller that names its list directly.
class ListedController : public VNKContentController {
public:
    explicit ListedController(std::shared_ptr<VNKContentSource> source) : VNKContentController(std::move(source)) {}
    int64_t contentType() const override { return VNKContentTypeVideo; }
    int64_t metadataType() const override { return 1; }
    // Differs from the source URI below, so the resulting request shows which of the two methods
    // the evaluator used.
    std::optional<std::string> URIWithGenerator(const VNKURIGenerator&) const override { return "library://S/directory/%2Fall"; }
    std::optional<std::string> sourceURI() const override { return "provider://tv.vorn.provider.music/all"; }
};

TEST_F(PlayRequestEvaluatorTest, AContentControllerRequestCarriesItsListShuffleAndStartKey) {
    auto generator = vn::make<VNKURIGenerator>(libraries);
    for (bool universal : {false, true}) {
        // The first pass has no features at all and still expects a URI request: unlike for
        // library items, the feature only chooses between the two URIs.
        source->features = universal ? std::set<int64_t>{VNKContentSourceFeatureUniversalPlayQueues} : std::set<int64_t>{};
        auto request = vn::make<VNKContentControllerPlayRequest>(source, vn::make<ListedController>(source), nullptr);
        request->setShuffle(true);
        request->setKey("/library/metadata/3");
        request->setMediaSelectionOptions(VNKMediaSelectionOptions::initWithPreferredMediaIndex(1));
        auto evaluator = vn::make<VNKContentControllerPlayRequestEvaluator>(generator, request);
        // Cancelling before evaluation has no effect on this evaluator, whereas the metadata one
        // stays silent after it.
        evaluator->cancel();
        Evaluation out;
        evaluator->evaluateWithCompletionHandler([&](const std::shared_ptr<VNKPlayRequest>& r, const platform::ErrorPtr& e) {
            out.request = r;
            out.error = e;
            ++out.calls;
        });
        ASSERT_EQ(out.calls, 1) << "a cancelled content-controller evaluator still answers";
        auto uri = std::dynamic_pointer_cast<VNKPlayQueueURIPlayRequest>(out.request);
        ASSERT_TRUE(uri);
        EXPECT_EQ(uri->URI(), universal ? "provider://tv.vorn.provider.music/all" : "library://S/directory/%2Fall");
        EXPECT_TRUE(uri->shuffle());
        EXPECT_EQ(uri->key(), "/library/metadata/3");
        // The flag goes out as the number 1 in the parameters sent for the queue.
        EXPECT_EQ(uri->playQueueRequestParameters().objectForKey("shuffle").intValue(), 1);
        EXPECT_EQ(uri->mediaSelectionOptions()->preferredMediaIndex(), 1u);
    }
}

TEST(MediaSelectionOptions, PreferenceIndexAndHandlerFollowTheInitializer) {
    // Never called here; only whether the options hold a handler is checked.
    struct Handler : VNKLiveChannelPlaybackConflictHandler {
        void handleLiveChannelPlaybackConflictWithResolver(const std::shared_ptr<VNKLiveChannelPlaybackConflictResolver>&) override {}
    };
    auto handler = std::make_shared<Handler>();
    // Must exist before the table below, because the invalid index is logged while its row is
    // being built.
    LogCapture log;
    struct Case {
        std::shared_ptr<VNKMediaSelectionOptions> options;
        int64_t preference;
        uint64_t index;
        bool handler;
    } cases[] = {
        {VNKMediaSelectionOptions::initWithPreferredMediaIndex(1), 2, 1, false},
        {VNKMediaSelectionOptions::initWithMediaPreference(VNKMediaPreferenceSynced), 1, 0, false},
        {VNKMediaSelectionOptions::initWithLiveChannelPlaybackConflictHandler(handler), 0, 0, true},
        {VNKMediaSelectionOptions::initWithPreferredMediaIndex(VNKMediaSelectionOptions::NotFoundIndex), 2,
         VNKMediaSelectionOptions::NotFoundIndex, false},
    };
    for (const auto& c : cases) {
        // The initializer alone fixes the preference: 2 for an index, 1 for the synced choice and
        // 0 when only a handler is given. An invalid index still yields options with preference 2
        // and keeps the not-found value.
        EXPECT_EQ(c.options->mediaPreference(), c.preference);
        EXPECT_EQ(c.options->preferredMediaIndex(), c.index);
        EXPECT_EQ(c.options->liveChannelPlaybackConflictHandler() != nullptr, c.handler);
    }
    // Exactly one message, so the valid index 1 and the two initializers without an index log
    // nothing of the kind.
    EXPECT_EQ(log.count("Cannot initialize VNKMediaSelectionOptions: invalid mediaIndex parameter."), 1u);
}

}  // namespace
}  // namespace vorn::test
