/*
 * Drives a content section's browse controller against a scripted media server and checks the list
 * requests it sends, the choices it stores and the state it ends in. A test scripts answers,
 * creates a controller with browse() and lets loadPivots() fetch the pivots, which in turn start
 * the list load. The delegate's counters are shared by the controllers of one test, so a count has
 * to be read before the action that moves it. Storage is shared in the same way, which is how a
 * second controller finds what the first one saved.
 */
#include "kit/content/VNKContentSection.h"
#include "kit/content/VNKContentSectionBrowseController.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/servers/VNKServerComponents.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "tests/kit/content/ContentTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace vorn::test {
namespace {

// The single Directory becomes the section that browse() opens; its key is the path the pivots are
// requested from.
const char* kProvider = R"(<MediaProvider identifier="tv.vorn.providers.epg.local" title="Live TV" protocols="livetv,stream">
  <Feature type="content"><Directory key="/tv/guide" title="On Now"/></Feature></MediaProvider>)";

// The two pivots differ on purpose. The first key carries its own query, which reads
// type=4&unwatched=1 once the XML entity is resolved, and has one string and one boolean filter.
// The second has no query and no filters, so whatever is left over from the first shows up in its
// requests. In both, titleSort is marked as the default.
const char* kPivots = R"(<MediaContainer size="2">)"
                      R"(<Type key="/tv/guide/all?type=4&amp;unwatched=1" type="4" title="Episodes">)"
                      R"(<Filter filter="genre" filterType="string" key="/tv/genre" title="Genre"/>)"
                      R"(<Filter filter="hdr" filterType="boolean" key="/tv/hdr" title="HDR"/>)"
                      R"(<Sort default="" key="titleSort" descKey="titleSort:desc" title="Title"/>)"
                      R"(<Sort key="addedAt" descKey="addedAt:desc" title="Added"/></Type>)"
                      R"(<Type key="/tv/guide/tracks" type="10" title="Tracks">)"
                      R"(<Sort default="" key="titleSort" descKey="titleSort:desc" title="Title"/>)"
                      R"(<Sort key="addedAt" descKey="addedAt:desc" title="Added"/></Type>)"
                      R"(</MediaContainer>)";

class ContentSectionBrowseTest : public ContentTest {
protected:
    ContentSectionBrowseTest() {
        // Lists are scripted by path alone: the query in the first pivot's key plays no part in
        // finding the answer, so the 30 items come back whatever sort or filter is sent.
        media.script("/tv/guide", ScriptedAnswer(200, kPivots));
        media.scriptPagedList("/tv/guide/all", 30);
        media.scriptPagedList("/tv/guide/tracks", 12);
        storage = VNKStorageController::initWithStorageProvider(factory, std::string("Library Controller Configuration"),
                                                                VNKStorageScopeCurrentUser, center);
        provider = vn::make<VNKMediaProviderContentSource>(VNKModel::modelWithXMLString<VNKMediaProviderModel>(kProvider), server);
    }
    // Lets go of the controllers first, while the delegate, the storage, the provider and the
    // server they were built on still exist.
    ~ContentSectionBrowseTest() override { controllers.clear(); }

    // Controllers made here share one storage and one delegate, and stay alive until the fixture
    // ends, even when the test's own pointer goes out of scope earlier.
    std::shared_ptr<VNKContentSectionBrowseController> browse() {
        EXPECT_FALSE(provider->sections().empty());
        auto controller = vn::make<VNKContentSectionBrowseController>(provider->sections().front(), storage);
        controller->setDelegate(delegate);
        controllers.push_back(controller);
        return controller;
    }
    // Loads the pivots and waits for the list load they start.
    bool loadPivots(const std::shared_ptr<VNKContentSectionBrowseController>& controller) {
        bool done = false;
        // Read before the load starts, so that only finishes caused by this call count.
        const int finishes = delegate->finishes;
        controller->loadFiltersAndSortsWithCompletionHandler([&] { done = true; });
        // The list may be asked more than once on the way: all of it has to be over.
        return pumpUntil([&] {
            // A finish is demanded only if the pivots did load: after a failed pivot load no list
            // load follows, and waiting for one would run into the timeout.
            return done && (!controller->filtersAndSortsLoaded() || delegate->finishes > finishes) && !controller->isLoadingContent();
        });
    }
    // The caller passes the finish count it read before starting the load. Read afterwards, it
    // could already include the finish being waited for.
    bool waitForLoad(int finishes) {
        return pumpUntil([&] { return delegate->finishes > finishes; });
    }
    std::optional<Dictionary> stored(const std::shared_ptr<VNKContentSectionBrowseController>& controller) {
        // The empty block runs behind the saves already queued, so the read below sees their
        // result.
        controller->saveQueue()->sync([] {});
        auto value = storage->unarchiveObjectWithName(controller->configurationFileName());
        if (auto dictionary = value.dictionary()) return *dictionary;
        return std::nullopt;
    }
    // Returns the controller's own sort object, not a copy, so tests can compare by pointer and
    // turn its direction. The result is null if no sort has that key.
    static std::shared_ptr<VNKSort> sortWithKey(const VNKContentSectionBrowseController& controller, const std::string& key) {
        for (auto& entry : controller.sorts())
            if (auto sort = std::dynamic_pointer_cast<VNKSort>(entry); sort && sort->key() == key) return sort;
        return nullptr;
    }

    std::shared_ptr<VNKStorageController> storage;
    std::shared_ptr<VNKMediaProviderContentSource> provider;
    std::shared_ptr<RecordingContentDelegate> delegate = std::make_shared<RecordingContentDelegate>();
    std::vector<std::shared_ptr<VNKContentController>> controllers;
};

TEST_F(ContentSectionBrowseTest, ThePivotKeySortAndFilterMakeTheRequest) {
    auto controller = browse();
    EXPECT_FALSE(controller->needsUpdate()) << "nothing to load before the pivots";
    ASSERT_TRUE(loadPivots(controller));
    ASSERT_TRUE(controller->filtersAndSortsLoaded());
    ASSERT_EQ(controller->pivots().size(), 2u);
    EXPECT_EQ(controller->currentPivot(), controller->pivots().front());
    EXPECT_EQ(controller->currentSort(), controller->defaultSort());
    EXPECT_EQ(controller->metadataType(), 4);
    // The boolean hdr filter lands in filters() and the string genre filter in filterCategories(),
    // hence one of each.
    ASSERT_EQ(controller->filters().size(), 1u);
    ASSERT_EQ(controller->filterCategories().size(), 1u);

    struct Case {
        const char* name;
        // The cases run in order on the same controller, so each one starts from the choices the
        // previous one left.
        std::function<void(VNKContentSectionBrowseController&)> configure;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"the default sort sends no source type",
         [](VNKContentSectionBrowseController&) {},
         {{"sort", "titleSort"}, {"type", "4"}, {"unwatched", "1"}, {"excludeFields", "summary"}}},
        {"another sort adds it",
         [](VNKContentSectionBrowseController& c) { c.setCurrentSort(sortWithKey(c, "addedAt")); },
         {{"sort", "addedAt"}, {"type", "4"}, {"unwatched", "1"}, {"excludeFields", "summary"}, {"sourceType", "4"}}},
        {"a filter adds it too",
         [](VNKContentSectionBrowseController& c) {
             // Undoes the addedAt choice of the case before. With no sort chosen the request goes
             // back to titleSort, so the filter alone accounts for sourceType here.
             c.setCurrentSort(nullptr);
             c.setCurrentFilter(c.filters().front());
         },
         {{"sort", "titleSort"}, {"hdr", "1"}, {"type", "4"}, {"unwatched", "1"}, {"excludeFields", "summary"}, {"sourceType", "4"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The choices are made without acting on them, and the load is then started by hand, after
        // the finish count is read.
        controller->withoutConfigurationChanges([&] { c.configure(*controller); });
        const int finishes = delegate->finishes;
        controller->loadContent();
        ASSERT_TRUE(waitForLoad(finishes));
        auto requests = requestsFor("/tv/guide/all");
        ASSERT_FALSE(requests.empty());
        // Earlier loads are recorded under the same path, so the newest request is the one to
        // check. Comparing the whole map also catches an entry that should not be there.
        EXPECT_EQ(requestQueryOf(requests.back()), c.expected);
    }
    EXPECT_EQ(controller->numberOfItemsInAllSections(), 30u);
}

TEST_F(ContentSectionBrowseTest, APivotChoiceResetsTheSortAndAFlipReloadsAndBothAreStored) {
    auto controller = browse();
    ASSERT_TRUE(loadPivots(controller));
    auto added = sortWithKey(*controller, "addedAt");
    // Gives the pivot change something to undo: a filter that the second pivot does not offer, and
    // a default sort turned to descending.
    controller->withoutConfigurationChanges([&] { controller->setCurrentFilter(controller->filters().front()); });
    controller->defaultSort()->setDirection(VNKSortDirection::Descending);

    int finishes = delegate->finishes;
    controller->setCurrentPivot(controller->pivots().back());
    ASSERT_TRUE(waitForLoad(finishes));
    auto tracks = requestsFor("/tv/guide/tracks");
    // Nothing has asked for this path before, so the count covers just the load started by the
    // pivot change.
    ASSERT_EQ(tracks.size(), 1u) << "one reload";
    // The type and unwatched entries came from the first pivot's key and are gone with it, as is
    // hdr. There is no sourceType because the default sort is back in use.
    EXPECT_EQ(requestQueryOf(tracks.front()),
              (std::map<std::string, std::string>{{"sort", "titleSort"}, {"excludeFields", "summary"}, {"includeRelated", "1"}}));
    EXPECT_FALSE(controller->currentFilter());
    ASSERT_EQ(controller->currentSort(), controller->defaultSort());
    EXPECT_EQ(controller->currentSort()->direction(), VNKSortDirection::Ascending);
    EXPECT_EQ(controller->currentPivotKey(), "/tv/guide/tracks");
    auto saved = stored(controller);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->objectForKey("currentPivotKey").stringValue(), "/tv/guide/tracks");
    EXPECT_EQ(saved->objectForKey("currentPivotMetadataType").intValue(), 10);
    EXPECT_EQ(saved->objectForKey("currentPivotTitle").stringValue(), "Tracks");
    EXPECT_TRUE(saved->objectForKey("currentFilter").isNilOrNull()) << "a missing value is absent";

    finishes = delegate->finishes;
    // The direction is changed on the sort object itself, not through the controller, which still
    // has to notice it, reload and save.
    controller->currentSort()->setDirection(VNKSortDirection::Descending);
    ASSERT_TRUE(waitForLoad(finishes));
    // Descending order sends the sort's descKey, here titleSort:desc, in place of its key.
    EXPECT_EQ(requestQueryOf(requestsFor("/tv/guide/tracks").back()).at("sort"), "titleSort:desc");
    saved = stored(controller);
    ASSERT_TRUE(saved);
    // The sort is archived as an object, so its direction is stored along with it.
    auto sort = saved->objectForKey("currentSort").objectAs<VNKSort>();
    ASSERT_TRUE(sort);
    EXPECT_EQ(sort->direction(), VNKSortDirection::Descending);
    EXPECT_NE(added, nullptr);
}

TEST_F(ContentSectionBrowseTest, ANewControllerRestoresTheChoiceAndFallsBackWhenThePivotIsGone) {
    {
        auto controller = browse();
        ASSERT_TRUE(loadPivots(controller));
        controller->setCurrentPivot(controller->pivots().back());
        controller->setCurrentSort(sortWithKey(*controller, "addedAt"));
        controller->currentSort()->setDirection(VNKSortDirection::Descending);
        // Besides checking that something was saved, this waits for the save queue, so the next
        // controller finds the finished configuration.
        ASSERT_TRUE(stored(controller));
        // Its loads share the delegate and the server with the next controller: one still under
        // way would end that one's wait early, or reach the server after its request.
        ASSERT_TRUE(pumpUntil([&] { return !controller->isLoadingContent(); }));
    }
    auto restored = browse();
    EXPECT_EQ(restored->currentPivotKey(), "/tv/guide/tracks") << "known before the pivots load";
    EXPECT_EQ(restored->metadataType(), 10);
    ASSERT_TRUE(loadPivots(restored));
    EXPECT_EQ(restored->currentPivot(), restored->pivots().back());
    // A pointer comparison: the stored sort has to be matched to the one the loaded pivot lists,
    // with the stored direction carried over to it.
    ASSERT_EQ(restored->currentSort(), sortWithKey(*restored, "addedAt")) << "the pivot's own sort object";
    EXPECT_EQ(restored->currentSort()->direction(), VNKSortDirection::Descending);
    EXPECT_EQ(requestQueryOf(requestsFor("/tv/guide/tracks").back()).at("sort"), "addedAt:desc");

    // The server no longer offers that pivot: the first one with its default sort, ascending.
    media.script(
        "/tv/guide",
        ScriptedAnswer(200, R"(<MediaContainer size="1"><Type key="/tv/guide/all" type="4" title="Episodes">)"
                            R"(<Sort default="" key="titleSort" descKey="titleSort:desc" title="Title"/></Type></MediaContainer>)"));
    // The stored choice still names /tv/guide/tracks with addedAt descending, and neither the key
    // nor the direction may survive the fallback.
    auto fallback = browse();
    ASSERT_TRUE(loadPivots(fallback));
    EXPECT_EQ(fallback->currentPivot(), fallback->pivots().front());
    ASSERT_EQ(fallback->currentSort(), fallback->defaultSort());
    EXPECT_EQ(fallback->currentSort()->direction(), VNKSortDirection::Ascending);
}

TEST_F(ContentSectionBrowseTest, AFailedPivotLoadChangesNothingAndStillCompletes) {
    media.script("/tv/guide", ScriptedAnswer(500));
    auto controller = browse();
    bool done = false;
    controller->loadFiltersAndSortsWithCompletionHandler([&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_FALSE(controller->filtersAndSortsLoaded());
    EXPECT_FALSE(controller->currentPivot());
    EXPECT_FALSE(controller->infoController()->pivots());
    // Without a pivot there is no list key, so a failed pivot load must not lead to a list
    // request.
    EXPECT_TRUE(requestsFor("/tv/guide/all").empty());
}

// The views are asked for again while the first answer is on its way: that answer, arriving
// last, lists the section as it was and must not replace the newer views.
TEST_F(ContentSectionBrowseTest, AnOvertakenPivotLoadLeavesTheNewerPivots) {
    // Atomic because the responder raises it while the test's wait reads it, possibly from
    // different threads.
    std::atomic<int> asked{0};
    media.scriptResponder("/tv/guide", [&asked](const RecordedRequest&) {
        // The second request is answered at once with two pivots, the first one late with a single
        // pivot, so the count at the end tells which answer was kept.
        if (++asked > 1) return ScriptedAnswer(200, kPivots);
        return ScriptedAnswer(200,
                              R"(<MediaContainer size="1"><Type key="/tv/guide/all" type="4" title="Episodes">)"
                              R"(<Sort default="" key="titleSort" descKey="titleSort:desc" title="Title"/></Type></MediaContainer>)",
                              "text/xml", {}, 1.0);
    });
    auto controller = browse();
    int done = 0;
    controller->loadFiltersAndSortsWithCompletionHandler([&] { ++done; });
    // The second load may start only when the first request has reached the responder; otherwise
    // the two could swap answers.
    ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
    controller->loadFiltersAndSortsWithCompletionHandler([&] { ++done; });
    // Both completions have to run, including that of the overtaken load.
    ASSERT_TRUE(pumpUntil([&] { return done == 2 && !controller->isLoadingContent(); }));
    ASSERT_TRUE(controller->infoController()->pivots());
    EXPECT_EQ(controller->infoController()->pivots()->size(), 2u);
    EXPECT_EQ(controller->pivots().size(), 2u);
    EXPECT_TRUE(controller->filtersAndSortsLoaded());
}

// A section that offers no views has no list to load: its source's root is not shown instead.
TEST_F(ContentSectionBrowseTest, ASectionWithoutPivotsListsNothing) {
    media.script("/tv/guide", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)"));
    auto controller = browse();
    const size_t before = media.requests().size();
    // As the pivots count as loaded, this wait also needs a finish from the delegate: the
    // controller reports one although there is no list to fetch.
    ASSERT_TRUE(loadPivots(controller));
    EXPECT_TRUE(controller->filtersAndSortsLoaded());
    EXPECT_FALSE(controller->currentPivot());
    // List pages, whatever their path, carry the paging headers.
    std::vector<std::string> pages;
    auto requests = media.requests();
    for (size_t i = before; i < requests.size(); ++i)
        if (requests[i].header("X-Vorn-Container-Start")) pages.push_back(requests[i].path);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(pages.empty()) << pages.front();
    EXPECT_EQ(controller->numberOfItemsInAllSections(), 0u);
    EXPECT_TRUE(delegate->errors.empty());
}

TEST_F(ContentSectionBrowseTest, AnAiringChangeReloadsOnlyAListWithItems) {
    auto controller = browse();
    // The app's return to the foreground serves as the trigger for the reload.
    auto post = [] {
        platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationWillEnterForegroundNotification);
    };
    post();
    EXPECT_FALSE(controller->isLoadingContent()) << "an empty list stays as it is";
    EXPECT_EQ(delegate->begins, 0);

    ASSERT_TRUE(loadPivots(controller));
    // Counted by the delegate: a list load the pivots cancelled may still reach the server later.
    const size_t before = requestsFor("/tv/guide/all").size();
    // Both counts are read after the pivots' loads have settled, so the single begin checked below
    // belongs to the notification.
    const int finishes = delegate->finishes, begins = delegate->begins;
    post();
    ASSERT_TRUE(waitForLoad(finishes));
    EXPECT_EQ(delegate->begins, begins + 1) << "one reload";
    EXPECT_GT(requestsFor("/tv/guide/all").size(), before);
}

}  // namespace
}  // namespace vorn::test
