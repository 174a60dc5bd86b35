/*
 * Runs the browse, folder, info and hub controllers against a scripted media server and checks the
 * requests they send, the state they keep and what they archive. The fixture scripts four sections
 * and hands out controllers that share one storage, one sync fake and one recording delegate. A
 * browse test usually takes a controller from browse(), loads its filters and sorts, sets a
 * choice, loads the content and then reads the recorded requests. Answers come back
 * asynchronously, so tests pump until a flag or counter moves. Configuration is written on a save
 * queue, which has to be flushed before the storage is read.
 */
#include "kit/content/VNKDiscoverController.h"
#include "kit/content/VNKLibraryBrowseController.h"
#include "kit/content/VNKLibraryFolderControllers.h"
#include "kit/content/VNKLibraryManager.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/storage/VNKStorageController.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/support/kitfakes/FakeSyncController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace vorn::test {
namespace {

// The uuid is what a library's configuration is stored under, while the key goes into request
// paths. The last uuid holds path separators on purpose, for the check on configuration names.
const char* kBrowseSections = R"(<MediaContainer size="4">)"
                              R"(<Directory key="3" uuid="u-films" title="Films" type="movie"/>)"
                              R"(<Directory key="2" uuid="u-shows" title="Shows" type="show"/>)"
                              R"(<Directory key="5" uuid="u-music" title="Music" type="artist"/>)"
                              R"(<Directory key="7" uuid="../../etc" title="Albums" type="photo"/>)"
                              R"(</MediaContainer>)";

// Every section and type gets this same list, so a different default sort comes from the
// controller's choice and not from the answer. Movies and tracks default to titleSort, episodes to
// the entry with the compound show key.
const char* kBrowseSorts =
    R"(<MediaContainer size="3">)"
    R"(<Directory defaultDirection="asc" key="titleSort" descKey="titleSort:desc" title="Title"/>)"
    R"(<Directory defaultDirection="asc" key="addedAt" descKey="addedAt:desc" title="Date Added"/>)"
    R"(<Directory defaultDirection="asc" key="show.titleSort,season.index,episode.index" descKey="show.titleSort:desc" title="Show"/>)"
    R"(</MediaContainer>)";

// Each entry takes a different way through the controller: unwatched has its own switch and is
// left out of the lists, genre becomes a category, hdr becomes a ready filter, and odd, which has
// no filterType, ends up in neither list.
const char* kBrowseFilters =
    R"(<MediaContainer size="4">)"
    R"(<Directory type="filter" filter="unwatched" filterType="boolean" key="/library/sections/3/unwatched" title="Unwatched"/>)"
    R"(<Directory type="filter" filter="genre" filterType="string" key="/library/sections/3/genre" title="Genre"/>)"
    R"(<Directory type="filter" filter="hdr" filterType="boolean" key="/library/sections/3/hdr" title="HDR"/>)"
    R"(<Directory type="filter" filter="odd" key="/library/sections/3/odd" title="Odd"/>)"
    R"(</MediaContainer>)";

class LibraryBrowseTest : public ContentTest {
protected:
    LibraryBrowseTest() {
        media.script("/library/sections", ScriptedAnswer(200, kBrowseSections));
        for (const char* key : {"3", "2", "5", "7"}) {
            const std::string base = std::string("/library/sections/") + key;
            // With 120 items and pages of 50, one page never covers the whole list, so a total of
            // 120 must come from the container's size and not from the items received.
            media.scriptPagedList(base + "/all", 120);
            media.script(base + "/sorts", ScriptedAnswer(200, kBrowseSorts));
            media.script(base + "/filters", ScriptedAnswer(200, kBrowseFilters));
            // Sizes 3, 5 and 2 give the offsets 0, 0+3=3 and 3+5=8.
            media.script(base + "/firstCharacter", ScriptedAnswer(200, R"(<MediaContainer size="3">)"
                                                                       R"(<Directory size="3" title="A"/><Directory size="5" title="B"/>)"
                                                                       R"(<Directory size="2" title="C"/></MediaContainer>)"));
        }
        // One storage serves all controllers of a test, so a controller made later reads what an
        // earlier one archived. Its scope is the signed-in user, so the same name leads to another
        // archive after signIn().
        storage = VNKStorageController::initWithStorageProvider(factory, std::string("Library Controller Configuration"),
                                                                VNKStorageScopeCurrentUser, center);
    }
    // The body runs before members and the base class are torn down, so the fixture's references
    // to the controllers go while storage, sync, delegate and the media server still exist.
    ~LibraryBrowseTest() override { controllers.clear(); }

    // The libraries are fetched on the first call and kept, so later calls with the same key
    // return the same object without a request. Returns null for an unknown key or when the
    // refresh brought no container.
    std::shared_ptr<VNKLibrary> library(const std::string& key) {
        if (!libraries) {
            bool done = false;
            manager->refreshLibrariesForContentSource(
                source, [&](const std::shared_ptr<VNKLibrariesContainer>& container, const platform::ErrorPtr&) {
                    libraries = container;
                    done = true;
                });
            EXPECT_TRUE(pumpUntil([&] { return done; }));
        }
        // The expectation above does not stop the test, so a refresh that failed or never answered
        // still gets here.
        if (!libraries) return nullptr;
        for (auto& found : libraries->libraries())
            if (found->key == key) return found;
        return nullptr;
    }
    // The controller type can be swapped for the folder variant, which takes the same arguments.
    // All controllers report to the one delegate, so its counters add up across every controller
    // of a test.
    template <class Controller = VNKLibraryBrowseController>
    std::shared_ptr<Controller> browse(const std::string& key) {
        auto controller = vn::make<Controller>(library(key), storage, sync);
        controller->setDelegate(delegate);
        // Keeps the controller alive until the end of the test, even when the caller's pointer
        // goes out of scope earlier.
        controllers.push_back(controller);
        return controller;
    }
    // Returns false only when the handler is not called in time. Failed lists also call it, so a
    // true result says nothing about what was loaded. Call it again after changing the metadata
    // type, because the lists are requested per type.
    bool loadFiltersAndSorts(const std::shared_ptr<VNKLibraryBrowseController>& controller) {
        bool done = false;
        controller->loadFiltersAndSortsWithCompletionHandler([&] { done = true; });
        return pumpUntil([&] { return done; });
    }
    bool load(const std::shared_ptr<VNKContentController>& controller) {
        // Compares with the count from before the call, so the helper also works for a second load
        // or after another controller has finished one.
        const int finishes = delegate->finishes;
        controller->loadContent();
        return pumpUntil([&] { return delegate->finishes > finishes; });
    }
    // An empty block run synchronously waits behind the saves already queued, so the storage can
    // be read afterwards. This relies on the save queue running its blocks in order.
    void flush(const std::shared_ptr<VNKLibraryBrowseController>& controller) {
        controller->saveQueue()->sync([] {});
    }
    // Returns the controller's own entry, not a copy, so tests can compare pointers and change the
    // direction on the live object. Entries of another kind are skipped, since sorts() may hold
    // them; null means no sort has that key.
    static std::shared_ptr<VNKSort> sortWithKey(const VNKLibraryBrowseController& controller, const std::string& key) {
        for (auto& entry : controller.sorts())
            if (auto sort = std::dynamic_pointer_cast<VNKSort>(entry); sort && sort->key() == key) return sort;
        return nullptr;
    }
    // Gives nullopt both when nothing is stored under the name and when the stored value is not a
    // dictionary. It reads for the user signed in at the time of the call.
    std::optional<Dictionary> stored(const std::string& name) {
        auto value = storage->unarchiveObjectWithName(name);
        if (auto dictionary = value.dictionary()) return *dictionary;
        return std::nullopt;
    }

    std::shared_ptr<VNKLibraryManager> manager = vn::make<VNKLibraryManager>();
    // Null until library() is first called.
    std::shared_ptr<VNKLibrariesContainer> libraries;
    std::shared_ptr<VNKStorageController> storage;
    std::shared_ptr<FakeSyncController> sync = std::make_shared<FakeSyncController>();
    std::shared_ptr<RecordingContentDelegate> delegate = std::make_shared<RecordingContentDelegate>();
    std::vector<std::shared_ptr<VNKContentController>> controllers;
};

TEST_F(LibraryBrowseTest, TheFirstPageOfAMovieSectionCarriesTheChosenSortTypeAndUnwatchedSwitch) {
    auto controller = browse("3");
    ASSERT_TRUE(loadFiltersAndSorts(controller));
    EXPECT_EQ(requestsFor("/library/sections/3/sorts").size(), 1u);
    EXPECT_EQ(requestsFor("/library/sections/3/filters").size(), 1u);
    EXPECT_TRUE(requestQueryOf(requestsFor("/library/sections/3/sorts").front()).empty()) << "the default type sends no type";
    // Before any choice is made the current sort is the default object itself, so the changes
    // below really move away from it.
    ASSERT_EQ(controller->currentSort(), controller->defaultSort());
    // Outside this block a change to the sort starts a reload by itself. Inside it, the explicit
    // load below is the one that carries both changes, and front() is its first page.
    controller->withoutConfigurationChanges([&] {
        controller->setCurrentSort(sortWithKey(*controller, "addedAt"));
        controller->setIncludeUnwatchedContentOnly(true);
    });
    ASSERT_TRUE(load(controller));
    auto request = requestsFor("/library/sections/3/all").front();
    // The whole map is compared, so an unexpected parameter fails too. sourceType appears here
    // because the choice departs from the defaults; the plain and the flipped default sort in the
    // table test are sent without it.
    EXPECT_EQ(requestQueryOf(request),
              (std::map<std::string, std::string>{
                  {"sort", "addedAt"}, {"type", "1"}, {"excludeFields", "summary"}, {"sourceType", "1"}, {"unwatched", "1"}}));
    // The page is asked for in headers, not in the query: start 0 and size 50 out of the 120
    // scripted items.
    EXPECT_EQ(request.header("X-Vorn-Container-Start"), "0");
    EXPECT_EQ(request.header("X-Vorn-Container-Size"), "50");

    // The index came first, with the same query, and its offsets add up the sizes before each.
    auto index = requestsFor("/library/sections/3/firstCharacter");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(requestQueryOf(index.front()), requestQueryOf(request));
    auto indexes = controller->sectionIndexes();
    ASSERT_TRUE(indexes);
    std::vector<int64_t> offsets;
    for (auto& section : *indexes) offsets.push_back(section->offset);
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 3, 8}));
    // The total comes from the list, not from the index, whose sizes add up to only 10.
    EXPECT_EQ(controller->numberOfItemsInAllSections(), 120u);
}

// The index is the server's word on sizes: a negative one or sizes adding past the largest number
// must not give the scrubber offsets that go backwards or below zero.
TEST_F(LibraryBrowseTest, AHostileFirstCharacterIndexGivesNoNegativeOrWrappedOffsets) {
    // Replaces the fixture's index for this section, so it has to be scripted before the load that
    // reads it.
    media.script("/library/sections/3/firstCharacter",
                 ScriptedAnswer(200, R"(<MediaContainer size="5"><Directory size="-5" title="A"/>)"
                                     R"(<Directory size="9223372036854775807" title="B"/><Directory size="9223372036854775807" title="C"/>)"
                                     R"(<Directory size="4" title="D"/><Directory size="1" title="E"/></MediaContainer>)"));
    auto controller = browse("3");
    ASSERT_TRUE(loadFiltersAndSorts(controller));
    ASSERT_TRUE(load(controller));
    auto indexes = controller->sectionIndexes();
    ASSERT_TRUE(indexes);
    std::vector<int64_t> offsets, sizes;
    for (auto& section : *indexes) {
        offsets.push_back(section->offset);
        sizes.push_back(section->size);
    }
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The size of A, -5, counts as 0, so B also starts at 0. B then ends at kMax, where C starts;
    // adding C's size would overflow, so the sum stays at kMax, and D and E start there as well.
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 0, kMax, kMax, kMax}));
    // Only the negative size is changed. The two huge ones fit the type and are kept; it is their
    // sum that has to be capped.
    EXPECT_EQ(sizes, (std::vector<int64_t>{0, kMax, kMax, 4, 1}));
}

TEST_F(LibraryBrowseTest, TheTypeSortAndFilterDecideWhatIsSent) {
    // The type is applied before the filters and sorts are loaded and configure runs after,
    // because configure picks from the loaded lists. The expected map is the complete query of the
    // list request.
    struct Case {
        const char* name;
        std::string key;
        int64_t type;
        std::function<void(VNKLibraryBrowseController&)> configure;
        std::map<std::string, std::string> expected;
    };
    // A flipped sort sends its descKey, so titleSort becomes titleSort:desc. A filter is sent as
    // category and key, so hdr with key 1 becomes hdr=1. Type 10 adds includeRelated, and type 14
    // drops both type and excludeFields, which leaves only the sort.
    const std::vector<Case> cases = {
        {"default sort", "3", 1, [](VNKLibraryBrowseController&) {}, {{"sort", "titleSort"}, {"type", "1"}, {"excludeFields", "summary"}}},
        {"flipped default sort is no change",
         "3",
         1,
         [](VNKLibraryBrowseController& c) { c.currentSort()->setDirection(VNKSortDirection::Descending); },
         {{"sort", "titleSort:desc"}, {"type", "1"}, {"excludeFields", "summary"}}},
        {"a filter",
         "3",
         1,
         [](VNKLibraryBrowseController& c) { c.setCurrentFilter(c.filters().front()); },
         {{"sort", "titleSort"}, {"hdr", "1"}, {"type", "1"}, {"excludeFields", "summary"}, {"sourceType", "1"}}},
        {"episodes sort by show",
         "2",
         4,
         [](VNKLibraryBrowseController&) {},
         {{"sort", "show.titleSort,season.index,episode.index"}, {"type", "4"}, {"excludeFields", "summary"}}},
        {"tracks bring related items",
         "5",
         10,
         [](VNKLibraryBrowseController&) {},
         {{"sort", "titleSort"}, {"type", "10"}, {"excludeFields", "summary"}, {"includeRelated", "1"}}},
        {"photo albums send no type",
         "7",
         14,
         [](VNKLibraryBrowseController& c) { c.setCurrentSort(sortWithKey(c, "addedAt")); },
         {{"sort", "addedAt"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = browse(c.key);
        // The type must be in place before the lists load: the sorts are requested for it and the
        // default sort depends on it.
        controller->withoutConfigurationChanges([&] { controller->setMetadataType(c.type); });
        ASSERT_TRUE(loadFiltersAndSorts(controller));
        controller->withoutConfigurationChanges([&] { c.configure(*controller); });
        ASSERT_TRUE(load(controller));
        // Several cases use section 3 and the recorded requests pile up, so the last one belongs
        // to the current case.
        EXPECT_EQ(requestQueryOf(requestsFor("/library/sections/" + c.key + "/all").back()), c.expected);
    }
}

// The sheet asks again when the user picks another type while the lists are on their way: each
// caller hears back, and only the newer lists are kept.
TEST_F(LibraryBrowseTest, AnOvertakenFilterAndSortLoadStillAnswersItsCaller) {
    auto controller = browse("2");
    int answered = 0;
    // This call asks for the section's first type. It is still unanswered when the type changes,
    // because nothing is pumped before the second call.
    controller->loadFiltersAndSortsWithCompletionHandler([&] { ++answered; });
    controller->withoutConfigurationChanges([&] { controller->setMetadataType(int64_t(VNKMetadataType::Episode)); });
    controller->loadFiltersAndSortsWithCompletionHandler([&] { ++answered; });
    ASSERT_TRUE(pumpUntil([&] { return answered == 2; })) << "answered " << answered << " of 2";
    EXPECT_TRUE(controller->filtersAndSortsLoaded());
    ASSERT_TRUE(controller->defaultSort());
    // Both answers hold the same entries, so the default that was picked tells which type the kept
    // lists belong to: episodes get the compound show key.
    EXPECT_EQ(controller->defaultSort()->key(), "show.titleSort,season.index,episode.index");
    auto sorts = requestsFor("/library/sections/2/sorts");
    // A request without a type reads as an empty string and is not counted. Only the episode
    // request is pinned to one; whether the overtaken one reached the server is left open.
    EXPECT_EQ(std::count_if(sorts.begin(), sorts.end(), [](const RecordedRequest& r) { return requestQueryOf(r)["type"] == "4"; }), 1);
}

TEST_F(LibraryBrowseTest, FiltersHideTheUnwatchedSwitchAndSortsKeepAForeignEntry) {
    // Replaces the fixture's sorts with one real sort and one video, which parses into a different
    // kind of object.
    media.script(
        "/library/sections/3/sorts",
        ScriptedAnswer(
            200, R"(<MediaContainer size="2"><Directory defaultDirection="asc" key="titleSort" descKey="titleSort:desc" title="Title"/>)"
                 R"(<Video ratingKey="1" key="/library/metadata/1" type="movie" title="stray"/></MediaContainer>)"));
    auto controller = browse("3");
    ASSERT_TRUE(loadFiltersAndSorts(controller));
    // Of the four scripted filters, the string one is the only category and hdr the only ready
    // filter.
    ASSERT_EQ(controller->filterCategories().size(), 1u);
    EXPECT_EQ(controller->filterCategories().front()->name, "genre");
    ASSERT_EQ(controller->filters().size(), 1u);
    EXPECT_EQ(controller->filters().front()->categoryName(), "hdr");
    // A boolean filter's key is the value that goes into the query, as in hdr=1.
    EXPECT_EQ(controller->filters().front()->key(), "1");
    EXPECT_EQ(controller->sorts().size(), 2u) << "an entry that is not a sort is logged and kept";
    EXPECT_TRUE(controller->filtersAndSortsLoaded());

    // The same controller loads again, so this also shows that the earlier lists are dropped and
    // not kept when the server fails.
    media.script("/library/sections/3/sorts", ScriptedAnswer(500));
    media.script("/library/sections/3/filters", ScriptedAnswer(500));
    ASSERT_TRUE(loadFiltersAndSorts(controller));
    EXPECT_TRUE(controller->filtersAndSortsLoaded()) << "failed lists come back empty and still count as loaded";
    EXPECT_TRUE(controller->sorts().empty());
    EXPECT_TRUE(controller->filters().empty());
    // With no sorts there is no default to fall back to, so callers must expect a null current
    // sort.
    EXPECT_FALSE(controller->currentSort());
}

// Each block opens a new controller on the storage the earlier blocks wrote to, so what it knows
// at the start comes from the archive. The blocks depend on their order.
TEST_F(LibraryBrowseTest, TheChoiceIsArchivedPerLibraryAndAStaleSortFallsBackToTheDefault) {
    {
        auto controller = browse("2");
        ASSERT_TRUE(loadFiltersAndSorts(controller));
        // Set outside withoutConfigurationChanges, so the choice is saved. The lists are loaded
        // again below because the sorts on hand belong to the previous type.
        controller->setMetadataType(4);
        ASSERT_TRUE(loadFiltersAndSorts(controller));
        EXPECT_EQ(requestQueryOf(requestsFor("/library/sections/2/sorts").back()), (std::map<std::string, std::string>{{"type", "4"}}));
        auto sort = sortWithKey(*controller, "addedAt");
        controller->setCurrentSort(sort);
        // The direction is changed on the sort object and not through the controller. The reload
        // and the archived value below show that the controller watches its current sort.
        sort->setDirection(VNKSortDirection::Descending);
        EXPECT_TRUE(pumpUntil([&] {
            for (auto& request : requestsFor("/library/sections/2/all"))
                if (requestQueryOf(request)["sort"] == "addedAt:desc") return true;
            return false;
        })) << "flipping the sort reloads";
        // Without this the archive could be read before the last change is written.
        flush(controller);
        // The archive is named after the section's uuid, not after its key 2.
        auto configuration = stored("u-shows");
        ASSERT_TRUE(configuration);
        EXPECT_EQ(configuration->objectForKey("metadataType").intValue(), 4);
        EXPECT_FALSE(configuration->objectForKey("includeUnwatchedOnly").boolValue());
        EXPECT_TRUE(configuration->objectForKey("sort").objectAs<VNKSort>());
    }
    {
        auto controller = browse("2");
        // The stored type is there as soon as the controller is made, before any list is
        // requested, so the first load of filters and sorts already asks for type 4.
        EXPECT_EQ(controller->metadataType(), 4);
        ASSERT_TRUE(loadFiltersAndSorts(controller));
        auto sort = controller->currentSort();
        ASSERT_TRUE(sort);
        // Compares pointers: the unarchived sort is matched by key with the entry just loaded and
        // replaced by it, while the stored direction is carried over. Keeping the unarchived
        // object would leave a current sort that is not in sorts().
        EXPECT_EQ(sort, sortWithKey(*controller, "addedAt")) << "the stored sort is the server's entry again";
        EXPECT_EQ(sort->direction(), VNKSortDirection::Descending);
        // Type 2 is the first type of a show section, so it is archived as no value at all, and a
        // reader must take nil as the first type.
        controller->setMetadataType(2);
        flush(controller);
        EXPECT_TRUE(stored("u-shows")->objectForKey("metadataType").isNil()) << "the first type is not stored";
    }
    {
        auto controller = browse("3");
        ASSERT_TRUE(loadFiltersAndSorts(controller));
        // Archives a descending addedAt for the movie section; the next script then takes that
        // sort off the server's list.
        controller->setCurrentSort(sortWithKey(*controller, "addedAt"));
        controller->currentSort()->setDirection(VNKSortDirection::Descending);
        flush(controller);
    }
    media.script(
        "/library/sections/3/sorts",
        ScriptedAnswer(
            200, R"(<MediaContainer size="1"><Directory defaultDirection="asc" key="titleSort" descKey="titleSort:desc" title="Title"/>)"
                 R"(</MediaContainer>)"));
    {
        auto controller = browse("3");
        ASSERT_TRUE(loadFiltersAndSorts(controller));
        ASSERT_TRUE(controller->defaultSort());
        EXPECT_EQ(controller->currentSort(), controller->defaultSort()) << "a sort the server no longer offers falls back";
        // The stored direction belonged to addedAt and is dropped with it, so titleSort comes back
        // in its own ascending order.
        EXPECT_EQ(controller->currentSort()->direction(), VNKSortDirection::Ascending);
    }
    // The folder configuration has its own name, and a server's UUID that is not a plain name is hashed.
    auto folders = browse<VNKLibraryByFolderController>("3");
    EXPECT_EQ(folders->configurationFileName(), "u-films.byfolder");
    auto albums = browse("7");
    // The uuid of section 7 is ../../etc; used as it is, it would lead out of the storage's
    // directory.
    EXPECT_EQ(albums->configurationFileName().size(), 40u);
    EXPECT_EQ(albums->configurationFileName().find('/'), std::string::npos);
}

TEST_F(LibraryBrowseTest, AChoiceStillBeingWrittenWhenTheUserChangesStaysWithTheUserWhoMadeIt) {
    signIn(1);
    auto controller = browse("3");
    ASSERT_TRUE(loadFiltersAndSorts(controller));
    // Empties the queue of saves started by loading, so the only save waiting behind the gate is
    // the one made below.
    flush(controller);
    // The save queue is held, as by a slow disk, until the next member is in.
    std::promise<void> gate;
    // A shared future can be copied, so the queued block holds its own and does not depend on this
    // function's locals.
    auto opened = gate.get_future().share();
    // The wait ends after ten seconds at the latest, so a test that stops early does not block the
    // save queue for good.
    controller->saveQueue()->async([opened] { opened.wait_for(std::chrono::seconds(10)); });
    // The save is queued while user 1 is signed in but cannot run before the gate opens, and by
    // then user 2 is signed in. The user must therefore be fixed when the save is queued, not when
    // it is written.
    controller->setCurrentSort(sortWithKey(*controller, "addedAt"));
    signIn(2);
    gate.set_value();
    flush(controller);
    // Reads as user 2, who is signed in now.
    EXPECT_FALSE(stored("u-films")) << "the next member's choice is not the one made before the switch";
    signIn(1);
    auto configuration = stored("u-films");
    ASSERT_TRUE(configuration) << "the choice is kept for the member who made it";
    auto sort = configuration->objectForKey("sort").objectAs<VNKSort>();
    ASSERT_TRUE(sort);
    EXPECT_EQ(sort->key(), "addedAt");
}

TEST_F(LibraryBrowseTest, SyncedOnlyReadsTheEmbeddedServersCopyAndIsResetWithoutSyncedContent) {
    auto controller = browse("3");
    ASSERT_TRUE(loadFiltersAndSorts(controller));
    // Sets a filter first, so that its removal by the synced switch can be seen.
    controller->withoutConfigurationChanges([&] { controller->setCurrentFilter(controller->filters().front()); });
    sync->syncedKeys = {"3"};
    // The embedded server knows section 3 under its own identifier, 42, and requests for synced
    // content have to use that one.
    sync->sectionIdentifiers["3"] = "42";
    EXPECT_TRUE(controller->supportsSyncedFilter());
    controller->withoutConfigurationChanges([&] { controller->setIncludeSyncedContentOnly(true); });
    // Turning on synced content drops the filter and returns to the default sort, although both
    // changes happen inside withoutConfigurationChanges.
    EXPECT_FALSE(controller->currentFilter());
    EXPECT_EQ(controller->currentSort(), controller->defaultSort());
    EXPECT_EQ(controller->pathForCurrentConfiguration(), "/library/sections/42/all");
    // The switch was set without announcing a change, so it has to be saved by hand before another
    // controller can find it.
    controller->saveConfigurationData();
    flush(controller);

    sync->syncedKeys.clear();
    auto reopened = browse("3");
    // The archive still says synced only, but the sync fake no longer lists the section, so the
    // choice is dropped while the controller is being made.
    EXPECT_FALSE(reopened->includeSyncedContentOnly()) << "nothing synced any more: the stored choice is reset";
    flush(reopened);
    // The reset is also written back, so it does not depend on the next controller finding the
    // same situation.
    EXPECT_FALSE(stored("u-films")->objectForKey("includeSyncedContentOnly").boolValue());
}

TEST_F(LibraryBrowseTest, FoldersPushAndPopWithoutARequestOnTheWayBack) {
    media.script(
        "/library/sections/3/folder",
        ScriptedAnswer(200, R"(<MediaContainer size="2"><Directory key="/library/sections/3/folder?parent=10" title="A" type="folder"/>)"
                            R"(<Directory key="/library/sections/3/folder?parent=11" title="B" type="folder"/></MediaContainer>)"));
    auto controller = browse<VNKLibraryByFolderController>("3");
    // The folder controller has no filters or sorts to fetch, so it counts as loaded from the
    // start and load() can follow directly.
    EXPECT_TRUE(controller->filtersAndSortsLoaded());
    ASSERT_TRUE(load(controller));
    EXPECT_EQ(controller->numberOfItemsInAllSections(), 2u);
    // The containers are kept to compare pointers later: going back must show the very same list
    // and not an equal one loaded again.
    auto root = controller->container();
    auto folderA = std::dynamic_pointer_cast<VNKMetadata>(root->allChildren()[0]);
    // Scripts match the path without its query, so this answer serves each folder opened from here
    // on, whatever its parent.
    media.script(
        "/library/sections/3/folder",
        ScriptedAnswer(200, R"(<MediaContainer size="1"><Directory key="/library/sections/3/folder?parent=12" title="C" type="folder"/>)"
                            R"(</MediaContainer>)"));
    int finishes = delegate->finishes;
    controller->pushFolder(folderA);
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes > finishes; }));
    EXPECT_EQ(controller->currentFolder(), folderA);
    EXPECT_EQ(controller->contentTitle(), "A");
    auto insideA = requestsFor("/library/sections/3/folder").back();
    // The folder's own key, with its parent=10, becomes the request for its content.
    EXPECT_EQ(requestQueryOf(insideA)["parent"], "10");
    auto listA = controller->container();
    auto folderC = std::dynamic_pointer_cast<VNKMetadata>(listA->allChildren()[0]);
    finishes = delegate->finishes;
    // C gets the same scripted answer as A. Only the depth of the stack matters here, not what C
    // contains.
    controller->pushFolder(folderC);
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes > finishes; }));
    EXPECT_EQ(controller->allFolders().size(), 2u);

    // Taken once both folders have finished loading, and the records are emptied, so whatever
    // shows up below comes from popFolder() alone.
    const size_t requests = media.requests().size();
    delegate->loaded.clear();
    delegate->errors.clear();
    controller->popFolder();
    // There is no pumping between the pop and these checks: the earlier list is back by the time
    // popFolder() returns.
    EXPECT_EQ(media.requests().size(), requests);
    EXPECT_EQ(controller->container(), listA);
    EXPECT_EQ(controller->currentFolder(), folderA);
    // The list of A has one item, so the range reported as loaded is {0, 1}.
    EXPECT_EQ(delegate->loaded, (std::vector<VNKRange>{{0, 1}}));
    // One entry that is null: going back reports a single finish without an error, just as a load
    // would, so the delegate needs no special case.
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_FALSE(delegate->errors.front());
    controller->popFolder();
    EXPECT_EQ(controller->container(), root);
    EXPECT_EQ(controller->numberOfItemsInAllSections(), 2u);
    controller->popFolder();  // at the root: nothing happens
    EXPECT_EQ(controller->container(), root);
}

// Observers of "currentFolder" are told while the stack changes; one that reads the folder (a
// title shown for it) gets the folder before the change and after it instead of hanging.
TEST_F(LibraryBrowseTest, AnObserverOfTheCurrentFolderMayReadItWhileTold) {
    media.script("/library/sections/3/folder",
                 ScriptedAnswer(200, R"(<MediaContainer size="1"><Directory key="/library/sections/3/folder?parent=10" title="A" )"
                                     R"(type="folder"/></MediaContainer>)"));
    auto controller = browse<VNKLibraryByFolderController>("3");
    ASSERT_TRUE(load(controller));
    auto folderA = std::dynamic_pointer_cast<VNKMetadata>(controller->container()->allChildren()[0]);
    std::vector<std::string> seen;
    // With the prior option the observer is called twice for each change, once before and once
    // after it, and the prior key in the change tells the two apart.
    auto observation = controller->addObserverForKeyPath(
        "currentFolder", platform::runtime::KeyValueObservingOptionPrior, [&](const auto&, const auto&, const auto& change) {
            const bool prior = change.objectForKey(platform::runtime::KeyValueChangeNotificationIsPriorKey).boolValue();
            auto folder = controller->currentFolder();
            // A null folder stands for the root of the library.
            seen.push_back(std::string(prior ? "before " : "after ") + (folder ? folder->title().value_or("?") : "root"));
        });
    int finishes = delegate->finishes;
    controller->pushFolder(folderA);
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes > finishes; }));
    controller->popFolder();
    // Push gives the first pair, from root to A, and pop the second, from A to root. Each reading
    // inside the observer matches the moment it is told about.
    EXPECT_EQ(seen, (std::vector<std::string>{"before root", "after A", "before A", "after root"}));
}

TEST_F(LibraryBrowseTest, GoingBackBeforeAnOpenedFolderAskedForItsListLoadsNothingLater) {
    media.script(
        "/library/sections/3/folder",
        ScriptedAnswer(200, R"(<MediaContainer size="2"><Directory key="/library/sections/3/folder?parent=10" title="A" type="folder"/>)"
                            R"(<Directory key="/library/sections/3/folder?parent=11" title="B" type="folder"/></MediaContainer>)"));
    auto controller = browse<VNKLibraryByFolderController>("3");
    ASSERT_TRUE(load(controller));
    auto root = controller->container();
    const size_t listed = requestsFor("/library/sections/3/folder").size();
    // A load asks for the index first and for the list only after the index has answered. Holding
    // the index stops the opened folder's load between these two steps.
    media.holdAnswers("/library/sections/3/firstCharacter");
    const size_t indexes = requestsFor("/library/sections/3/firstCharacter").size();
    controller->pushFolder(std::dynamic_pointer_cast<VNKMetadata>(root->allChildren()[0]));
    // Waits until the index request has really been sent; popping any earlier would test a load
    // that had not started.
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/library/sections/3/firstCharacter").size() > indexes; }));
    const int cancels = delegate->cancels;
    controller->popFolder();
    EXPECT_EQ(delegate->cancels, cancels + 1) << "the opened folder's load, still at its index, is cancelled";
    media.releaseAnswers("/library/sections/3/firstCharacter");
    // A request sent after the release answers after the released index.
    ContainerAnswer probe;
    source->containerWithPathCompletionHandler("/probe", collect(probe));
    ASSERT_TRUE(pumpUntil([&] { return probe.calls == 1; }));
    // Runs what the released index may have posted to the main queue, so a late list request would
    // already be recorded when the count is checked.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(requestsFor("/library/sections/3/folder").size(), listed) << "the folder left behind asks for no list";
    EXPECT_EQ(controller->container(), root) << "the list shown on the way back stays";
    EXPECT_FALSE(controller->currentFolder());
}

// Counts successful updates only. A failed update does not call it, so the test finds that out
// from the log.
struct LibraryInfoDelegate : VNKLibraryInfoControllerDelegate {
    void libraryInfoControllerDidUpdate(VNKLibraryInfoController&) override { ++updates; }
    int updates = 0;
};

TEST_F(LibraryBrowseTest, TheInfoControllerFindsTheFolderEntryAndKeepsItsAnswerOnFailure) {
    media.script("/library/sections/3", ScriptedAnswer(200, R"(<MediaContainer size="2"><Directory key="all" title="All"/>)"
                                                            R"(<Directory key="folder" title="By Folder"/></MediaContainer>)"));
    auto info = vn::make<VNKLibraryInfoController>(library("3"));
    auto infoDelegate = std::make_shared<LibraryInfoDelegate>();
    info->setDelegate(infoDelegate);
    info->update();
    ASSERT_TRUE(pumpUntil([&] { return infoDelegate->updates == 1; }));
    EXPECT_TRUE(info->allowsFolderBrowsing());
    media.script("/library/sections/3", ScriptedAnswer(500));
    // The log line is the only sign that the second update has ended, so the test waits for it
    // before checking that nothing changed.
    LogCapture log;
    info->update();
    ASSERT_TRUE(pumpUntil([&] { return log.count("Error updating library info for") == 1; }));
    EXPECT_EQ(infoDelegate->updates, 1);
    EXPECT_TRUE(info->allowsFolderBrowsing());
}

// Keeps the three notifications apart: a full load announces its start and then reports either
// updated hubs or a failure, while a refresh skips the start.
struct BrowseHubsDelegate : VNKDiscoverControllerDelegate {
    void discoverControllerDidUpdateHubs(VNKDiscoverController&) override { ++updates; }
    void discoverControllerDidFailToUpdateHubsWithError(VNKDiscoverController&, const platform::ErrorPtr&) override { ++failures; }
    void discoverControllerWillUpdateHubs(VNKDiscoverController&) override { ++begins; }
    int updates = 0, failures = 0, begins = 0;
};

TEST_F(LibraryBrowseTest, HomeHubsLoadWithTheirOptionsAndATransientRefreshReplacesOneHubInPlace) {
    media.script(
        "/hubs",
        ScriptedAnswer(
            200, R"(<MediaContainer size="3">)"
                 R"(<Hub hubIdentifier="h1" title="One" size="1"><Video ratingKey="1" key="/library/metadata/1" type="movie"/></Hub>)"
                 R"(<Hub hubIdentifier="h2" title="Two" size="0"></Hub>)"
                 R"(<Hub hubIdentifier="h3" title="Three" size="1"><Video ratingKey="3" key="/library/metadata/3" type="movie"/></Hub>)"
                 R"(</MediaContainer>)"));
    auto home = vn::make<VNKHomeDiscoverController>(source);
    auto hubsDelegate = std::make_shared<BrowseHubsDelegate>();
    home->setDelegate(hubsDelegate);
    home->setOptions(5);
    home->load();
    ASSERT_TRUE(pumpUntil([&] { return hubsDelegate->updates == 1; }));
    EXPECT_EQ(requestQueryOf(requestsFor("/hubs").back()),
              (std::map<std::string, std::string>{{"count", "50"}, {"excludeMusic", "1"}, {"excludePhotos", "1"}}));
    ASSERT_EQ(home->hubs().size(), 2u) << "an empty hub stays in the container but is not shown";
    // hubs() leaves out the empty h2, so h3 is at index 1 here but at index 2 among the
    // container's children.
    auto third = home->hubs()[1];

    // The refresh answer holds one hub the controller knows, h3, and one it does not, stranger.
    media.script(
        "/hubs",
        ScriptedAnswer(
            200,
            R"(<MediaContainer size="2">)"
            R"(<Hub hubIdentifier="h3" title="Three again" size="1"><Video ratingKey="9" key="/library/metadata/9" type="movie"/></Hub>)"
            R"(<Hub hubIdentifier="stranger" title="New" size="1"><Video ratingKey="8" key="/library/metadata/8" type="movie"/></Hub>)"
            R"(</MediaContainer>)"));
    bool done = false;
    home->updateWithCompletionHandler([&](const platform::ErrorPtr&) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(requestQueryOf(requestsFor("/hubs").back())["onlyTransient"], "1");
    auto all = home->hubsContainer()->childrenOfKind<VNKHub>();
    // Still three: h3 took the place of its predecessor at index 2, and the unknown hub was not
    // added. The refresh leaves h1 alone although the answer does not mention it.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->hubIdentifier, "h1");
    EXPECT_EQ(all[2]->title, "Three again");
    // The hub is a new object, not the old one updated, so a pointer kept from before the refresh
    // is out of date. The new one gets the old one's parent, so it belongs to the same container.
    EXPECT_NE(all[2], third);
    EXPECT_EQ(all[2]->parent(), third->parent());
    EXPECT_EQ(hubsDelegate->begins, 1) << "a refresh does not announce itself";

    media.script("/hubs", ScriptedAnswer(500));
    home->load();
    ASSERT_TRUE(pumpUntil([&] { return hubsDelegate->failures == 1; }));
    EXPECT_EQ(home->hubsContainer()->childrenOfKind<VNKHub>().size(), 3u) << "a failed load keeps the hubs";
}

// Airing changes and coming back to the foreground each reload a section's hubs; a slow answer of
// an earlier reload must not replace what a later one brought.
TEST_F(LibraryBrowseTest, AnOvertakenHubsLoadDoesNotReplaceTheLaterOnesHubs) {
    // The media server keeps the responder beyond the test body, so the counter is shared and not
    // a local captured by reference. It is atomic because requests may be answered on another
    // thread.
    auto asked = std::make_shared<std::atomic<int>>(0);
    media.scriptResponder("/hubs", [asked](const RecordedRequest&) {
        // The first request is answered with a delay and the following ones at once, so the
        // answers arrive in the opposite order of the requests.
        if (++*asked == 1)
            return ScriptedAnswer(200,
                                  R"(<MediaContainer size="1"><Hub hubIdentifier="before" title="Before" size="1">)"
                                  R"(<Video ratingKey="1" key="/library/metadata/1" type="movie"/></Hub></MediaContainer>)",
                                  "text/xml", {}, 1.0);
        return ScriptedAnswer(200, R"(<MediaContainer size="1"><Hub hubIdentifier="now" title="Now" size="1">)"
                                   R"(<Video ratingKey="2" key="/library/metadata/2" type="movie"/></Hub></MediaContainer>)");
    });
    auto home = vn::make<VNKHomeDiscoverController>(source);
    auto hubsDelegate = std::make_shared<BrowseHubsDelegate>();
    home->setDelegate(hubsDelegate);
    int answered = 0;
    home->loadWithCompletionHandler([&](const platform::ErrorPtr&) { ++answered; });
    // The second load may start only when the server has counted the first; otherwise the delay
    // could fall on the wrong one.
    ASSERT_TRUE(pumpUntil([&] { return *asked == 1; }));
    home->loadWithCompletionHandler([&](const platform::ErrorPtr&) { ++answered; });
    ASSERT_TRUE(pumpUntil([&] { return answered == 2; })) << "every load answers its caller";
    ASSERT_EQ(home->hubs().size(), 1u);
    EXPECT_EQ(home->hubs().front()->hubIdentifier, "now");
    // The overtaken load answers its caller but tells the delegate nothing, so the screen is
    // updated once.
    EXPECT_EQ(hubsDelegate->updates, 1);
    EXPECT_FALSE(home->isLoadingHubs());
}

// A full load and a transient refresh may run together: the screen shows loading until both have
// answered, and a refresh asked for the hubs a later full load has since replaced does not put its
// older hubs into the new list.
TEST_F(LibraryBrowseTest, ARefreshOverlappingAFullLoadKeepsLoadingAndTheNewerHubs) {
    // Chooses which kind of request is slow: false delays full loads, true delays refreshes. The
    // test flips it halfway to cover both orders of arrival.
    auto slowRefresh = std::make_shared<std::atomic<bool>>(false);
    media.scriptResponder("/hubs", [slowRefresh](const RecordedRequest& request) {
        const bool refresh = request.query.find("onlyTransient=1") != std::string::npos;
        const std::string title = refresh ? "Refreshed" : "Loaded";
        // The delay applies when both flags agree. At first slowRefresh is false, so a full load
        // (false == false) waits and a refresh (true == false) does not.
        return ScriptedAnswer(200,
                              R"(<MediaContainer size="1"><Hub hubIdentifier="h1" title=")" + title +
                                  R"(" size="1"><Video ratingKey="1" key="/library/metadata/1" type="movie"/></Hub></MediaContainer>)",
                              "text/xml", {}, refresh == slowRefresh->load() ? 1.0 : 0.0);
    });
    auto home = vn::make<VNKHomeDiscoverController>(source);
    auto hubsDelegate = std::make_shared<BrowseHubsDelegate>();
    home->setDelegate(hubsDelegate);
    home->load();
    ASSERT_TRUE(pumpUntil([&] { return hubsDelegate->updates == 1; }));

    // First half: the load is slow and the refresh quick. The refresh ending first must not switch
    // off the loading state the load still needs.
    int loaded = 0, refreshed = 0;
    home->loadWithCompletionHandler([&](const platform::ErrorPtr&) { ++loaded; });
    home->updateWithCompletionHandler([&](const platform::ErrorPtr&) { ++refreshed; });
    ASSERT_TRUE(pumpUntil([&] { return refreshed == 1; }));
    EXPECT_EQ(loaded, 0) << "the full load was meant to be still running";
    EXPECT_TRUE(home->isLoadingHubs()) << "the full load is still running";
    ASSERT_TRUE(pumpUntil([&] { return loaded == 1; }));
    EXPECT_FALSE(home->isLoadingHubs());

    // Second half: the refresh is now the slow one. It is asked for first, so its hubs are older
    // than those of the load that follows it.
    slowRefresh->store(true);
    home->updateWithCompletionHandler([&](const platform::ErrorPtr&) { ++refreshed; });
    home->loadWithCompletionHandler([&](const platform::ErrorPtr&) { ++loaded; });
    ASSERT_TRUE(pumpUntil([&] { return refreshed == 2; }));
    // The load had answered before the refresh did, so the refresh came last and had its chance to
    // replace the newer hubs.
    EXPECT_EQ(loaded, 2);
    ASSERT_EQ(home->hubs().size(), 1u);
    EXPECT_EQ(home->hubs().front()->title, "Loaded") << "the refresh's older hub replaced the newer one";
    EXPECT_FALSE(home->isLoadingHubs());
}

// The home screen refreshes its transient hubs on every return to it: a refresh that answers late
// must not bring back what a later refresh has already replaced.
TEST_F(LibraryBrowseTest, AnOvertakenRefreshDoesNotReplaceTheLaterRefreshsHubs) {
    auto refreshes = std::make_shared<std::atomic<int>>(0);
    media.scriptResponder("/hubs", [refreshes](const RecordedRequest& request) {
        const bool refresh = request.query.find("onlyTransient=1") != std::string::npos;
        // Numbers the refreshes only: 0 is a full load, 1 the first refresh, which is delayed, and
        // 2 the next one, answered at once.
        const int n = refresh ? ++*refreshes : 0;
        const std::string title = n == 0 ? "Loaded" : n == 1 ? "Earlier" : "Later";
        return ScriptedAnswer(200,
                              R"(<MediaContainer size="1"><Hub hubIdentifier="h1" title=")" + title +
                                  R"(" size="1"><Video ratingKey="1" key="/library/metadata/1" type="movie"/></Hub></MediaContainer>)",
                              "text/xml", {}, n == 1 ? 1.0 : 0.0);
    });
    auto home = vn::make<VNKHomeDiscoverController>(source);
    auto hubsDelegate = std::make_shared<BrowseHubsDelegate>();
    home->setDelegate(hubsDelegate);
    home->load();
    ASSERT_TRUE(pumpUntil([&] { return hubsDelegate->updates == 1; }));

    std::vector<std::string> seen;
    // Records the title on show at the moment each caller is answered, which reveals an older hub
    // even if it were replaced again later.
    auto note = [&](const platform::ErrorPtr&) { seen.push_back(home->hubs().front()->title.value_or("?")); };
    home->updateWithCompletionHandler(note);
    // Makes sure the first refresh is the one numbered 1, and so the slow one, before the second
    // is sent.
    ASSERT_TRUE(pumpUntil([&] { return *refreshes == 1; }));
    home->updateWithCompletionHandler(note);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; })) << "every refresh answers its caller";
    // Neither caller ever sees Earlier: by the time either of them hears back, the later refresh's
    // hub is in place.
    EXPECT_EQ(seen, (std::vector<std::string>{"Later", "Later"}));
    ASSERT_EQ(home->hubs().size(), 1u);
    EXPECT_EQ(home->hubs().front()->title, "Later");
    EXPECT_FALSE(home->isLoadingHubs());
}

TEST_F(LibraryBrowseTest, ALibrarysHubsComeFromTheHubsPathOrItsHubKey) {
    auto films = library("3");
    auto discover = vn::make<VNKLibraryDiscoverController>(nullptr, films);
    EXPECT_EQ(discover->hubsPath(), "/hubs/sections/3");
    EXPECT_EQ(discover->hubsParameters().objectForKey("includeTrailers").intValue(), 1);
    // Works on a copy, because library() returns the fixture's shared object and the films
    // variable is used again below.
    auto keyless = std::dynamic_pointer_cast<VNKLibrary>(films->copy());
    // The path is built from the key when there is one; without it the library's hubKey is used as
    // it stands.
    keyless->key.reset();
    keyless->hubKey = "/hubs/custom";
    EXPECT_EQ(vn::make<VNKLibraryDiscoverController>(nullptr, keyless)->hubsPath(), "/hubs/custom");
    bool done = false;
    platform::ErrorPtr error;
    auto base = vn::make<VNKLibraryDiscoverController>(nullptr, films);
    // Nothing is pumped before the checks: the handler is called before
    // updateWithCompletionHandler() returns. Callers must therefore be ready for a completion that
    // runs inside their own call.
    base->updateWithCompletionHandler([&](const platform::ErrorPtr& e) {
        error = e;
        done = true;
    });
    EXPECT_TRUE(done) << "no transient hubs: answered at once";
    EXPECT_FALSE(error);
}

}  // namespace
}  // namespace vorn::test
