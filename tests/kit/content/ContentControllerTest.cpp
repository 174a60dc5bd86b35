/*
 * Tests the paged list controllers for paths, hubs and directories against a scripted media
 * server. A test scripts the answers, loads through a controller, and compares the requests the
 * server recorded with the container, the key index and the counts of a recording delegate. Loads
 * end asynchronously, so the tests pump until a count or state is reached before they look. Pages
 * hold 50 items, and the scripted lists give the item at index n the rating key 1000 + n, so that
 * a key tells its position. One delegate serves all controllers of a test, so its counts run on
 * from one to the next.
 */
#include "kit/content/VNKPathBrowseController.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKLibrary.h"
#include "tests/kit/content/ContentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace vorn::test {
namespace {

class ContentControllerTest : public ContentTest {
protected:
    // The path may carry a query. The delegate is set before the controller is returned, so no
    // load goes uncounted.
    std::shared_ptr<VNKPathBrowseController> browse(const std::string& path) {
        auto controller = vn::make<VNKPathBrowseController>(source, path);
        controller->setDelegate(delegate);
        return controller;
    }
    // Waits for the end of one load, not for all the items: a list of 1000 still has 950
    // placeholders afterwards. Finishes are compared with the count before, because earlier loads
    // have already raised it. False means that the wait ran out.
    bool loadFully(const std::shared_ptr<VNKContentController>& controller) {
        const int before = delegate->finishes;
        controller->loadContent();
        return pumpUntil([&] { return delegate->finishes > before && !controller->isLoadingContent(); });
    }
    // The paging headers of the requests of a path, as "start/size".
    std::vector<std::string> pages(const std::string& path) const {
        std::vector<std::string> out;
        // A missing header shows as "-", so a request without paging would read "-/-".
        for (auto& request : requestsFor(path))
            out.push_back(request.header("X-Vorn-Container-Start").value_or("-") + "/" +
                          request.header("X-Vorn-Container-Size").value_or("-"));
        return out;
    }
    std::shared_ptr<RecordingContentDelegate> delegate = std::make_shared<RecordingContentDelegate>();
};

TEST_F(ContentControllerTest, TheFirstPageMakesPlaceholdersAndAScrolledRangeFillsItsPage) {
    media.scriptPagedList("/list", 1000);
    auto controller = browse("/list");
    ASSERT_TRUE(loadFully(controller));
    ASSERT_TRUE(controller->container());
    EXPECT_EQ(controller->numberOfItemsInAllSections(), 1000u);
    // 1000 announced less the 50 of the first page.
    EXPECT_EQ(placeholders(*controller->container()), 950u);
    EXPECT_EQ(delegate->loaded, std::vector<VNKRange>({{0, 50}}));
    EXPECT_EQ(pages("/list"), std::vector<std::string>({"0/50"}));
    EXPECT_TRUE(controller->loaded());

    // Location and length: the items 120 to 129, which lie in the page from 100 to 149.
    controller->loadMetadataForPlaceholdersInSectionRange(0, {120, 10});
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes == 2; }));
    EXPECT_EQ(pages("/list"), std::vector<std::string>({"0/50", "100/50"})) << "the range is widened to its page";
    // "_" marks a placeholder. Index 99 lies between the two loaded pages and must still be one.
    EXPECT_EQ(ratingKeys(*controller->container(), 99, 3), std::vector<std::string>({"_", "1100", "1101"}));
    EXPECT_EQ(ratingKeys(*controller->container(), 149, 2), std::vector<std::string>({"1149", "_"}));
    // Maps an item's key to its index in the whole list, not to its place within the page.
    EXPECT_EQ(controller->keys().at("/library/metadata/1120"), 120u);
    EXPECT_EQ(delegate->loaded.back(), (VNKRange{100, 50}));

    controller->loadMetadataForPlaceholdersInSectionRange(0, {110, 20});
    EXPECT_FALSE(controller->isLoadingContent()) << "a range without placeholders asks nothing";
}

TEST_F(ContentControllerTest, EachPageAndEachReloadIsOneChangeOfTheContainer) {
    media.scriptPagedList("/list", 1000);
    auto controller = browse("/list");
    ASSERT_TRUE(loadFully(controller));
    // Observed from after the first load, so the change that brought the first page is not
    // counted.
    int changes = 0;
    auto token = controller->addObserverForKeyPath("container", platform::runtime::KeyValueObservingOptionNew,
                                                   [&](const auto&, const std::string&, const Dictionary&) { ++changes; });
    // The range covers the pages 100 to 149 and 150 to 199. That makes two requests and two
    // changes of the container, but a single finish for the delegate.
    controller->loadMetadataForPlaceholdersInSectionRange(0, {100, 100});
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes == 2; }));
    EXPECT_EQ(changes, 2) << "two pages";
    // Index 99 is still a placeholder here. It is held to compare the object itself later, since
    // an equal replacement would look the same.
    auto kept = controller->container()->allChildren()[99];

    controller->reloadMetadataInSectionRange(0, {100, 3});
    // Read without pumping: the three items become placeholders within the call, before any
    // answer. Index 103 was loaded earlier and stays as it is.
    EXPECT_EQ(changes, 3) << "the placeholders are one change";
    EXPECT_EQ(ratingKeys(*controller->container(), 99, 5), std::vector<std::string>({"_", "_", "_", "_", "1103"}));
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes == 3; }));
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(pages("/list"), std::vector<std::string>({"0/50", "100/50", "150/50", "100/3"})) << "only the reloaded run is asked for";
    EXPECT_EQ(ratingKeys(*controller->container(), 99, 5), std::vector<std::string>({"_", "1100", "1101", "1102", "1103"}));
    EXPECT_EQ(controller->container()->allChildren()[99], kept) << "children outside the range stay the same objects";
    EXPECT_EQ(controller->numberOfItemsInAllSections(), 1000u);
    // An item put in place of a placeholder has to be linked to the container as its parent too.
    EXPECT_EQ(controller->container()->allChildren()[101]->parent(), controller->container());
}

TEST_F(ContentControllerTest, RangeRequestsWhileAPageLoadsWidenTheWishOrMoveIt) {
    media.scriptPagedList("/list", 1000, 1, "", std::nullopt, 1);
    auto controller = browse("/list");
    ASSERT_TRUE(loadFully(controller));
    controller->loadMetadataForPlaceholdersInSectionRange(0, {120, 10});
    ASSERT_TRUE(controller->isLoadingContent());
    // Kept to tell later whether the running request was replaced or left to go on.
    auto firstPage = controller->currentTask();
    struct Case {
        VNKRange asked;
        VNKRange wished;
    };
    // The running wish is {100, 50}. Asking for 130 to 169 needs the pages from 100 to 199, so it
    // grows to {100, 100}. 140 to 144 already lies inside and changes nothing. 500 to 509 is apart
    // from it, so the wish moves to {500, 50} instead of covering the gap.
    for (const Case& c : {Case{{130, 40}, {100, 100}}, Case{{140, 5}, {100, 100}}, Case{{500, 10}, {500, 50}}}) {
        controller->loadMetadataForPlaceholdersInSectionRange(0, c.asked);
        EXPECT_EQ(controller->currentlyLoadingRange(), c.wished) << c.asked.description();
    }
    EXPECT_NE(controller->currentTask(), firstPage) << "a wish elsewhere cancels the running page";
    EXPECT_EQ(delegate->cancels, 0) << "moving the wish is not a cancel for the delegate";
    // The cancelled page may have been on its way already, and reach the server after the new one.
    ASSERT_TRUE(pumpUntil([&] {
        const auto asked = pages("/list");
        return std::find(asked.begin(), asked.end(), "500/50") != asked.end();
    }));
    // Unlike the moved wish, an explicit cancel is reported to the delegate, once.
    controller->cancelLoadingContent();
    EXPECT_EQ(delegate->cancels, 1);
    EXPECT_EQ(placeholders(*controller->container()), 950u) << "answers of cancelled pages never land";
}

TEST_F(ContentControllerTest, APageWithoutItemsEndsTheFill) {
    // The server announces 1000 items but holds only 60 by now.
    media.scriptPagedList("/list", 60, 1, "", 1000);
    auto controller = browse("/list");
    ASSERT_TRUE(loadFully(controller));
    controller->loadMetadataForPlaceholdersInSectionRange(0, {100, 10});
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes == 2; }));
    EXPECT_FALSE(controller->isLoadingContent());
    // The placeholders from 100 on remain after an empty page. If they alone kept the fill going,
    // the same page would be asked for again and again.
    EXPECT_EQ(pages("/list"), std::vector<std::string>({"0/50", "100/50"})) << "the empty page is asked for once";
    controller->loadMetadataForPlaceholdersInSectionRange(0, {100, 10});
    ASSERT_TRUE(pumpUntil([&] { return delegate->finishes == 3; }));
    // The stop holds for one fill. The three requests are the first page and the page at 100
    // twice.
    EXPECT_EQ(pages("/list").size(), 3u) << "a new range request may ask again";
}

TEST_F(ContentControllerTest, ClampingAndPlaceholderCountsStayInBounds) {
    // The limit is static and so shared by all controllers. It is raised again after this load, so
    // that the second list below is not cut.
    VNKContentController::setMaximumNumberOfPlaceholders(100);
    media.scriptPagedList("/list", 1000);
    auto capped = browse("/list");
    ASSERT_TRUE(loadFully(capped));
    VNKContentController::setMaximumNumberOfPlaceholders(1'000'000);
    // 50 loaded items and 100 placeholders.
    EXPECT_EQ(capped->numberOfItemsInAllSections(), 150u) << "a total past the limit is cut to it";

    auto controller = browse("/list");
    ASSERT_TRUE(loadFully(controller));
    struct Case {
        VNKRange asked, clamped;
    };
    // Start and end are widened to page borders and cut at the total of 1000. {130, 40} ends at
    // 170, so it becomes 100 to 200; {990, 30} would end at 1020 and becomes 950 to 1000. A range
    // that starts at or past the end keeps its start and gets length 0.
    for (const Case& c : {Case{{120, 10}, {100, 50}}, Case{{130, 40}, {100, 100}}, Case{{990, 30}, {950, 50}}, Case{{1000, 5}, {1000, 0}},
                          Case{{5000, 1}, {5000, 0}}, Case{{0, 0}, {0, 0}}})
        EXPECT_EQ(controller->clampRange(c.asked), c.clamped) << c.asked.description();
    // Both controllers have asked for this path already, so the number of requests is compared
    // with this count.
    const size_t before = requestsFor("/list").size();
    controller->loadMetadataForPlaceholdersInSectionRange(0, {5000, 10});
    controller->setPageSize(0);
    // Without a page size there is no page to widen to, and the result is an empty range.
    EXPECT_EQ(controller->clampRange({120, 10}).length, 0u);
    controller->loadMetadataForPlaceholdersInSectionRange(0, {120, 10});
    EXPECT_FALSE(controller->isLoadingContent()) << "past the end or without a page size nothing is asked";
    EXPECT_EQ(requestsFor("/list").size(), before);
}

TEST_F(ContentControllerTest, WithoutATotalTheFirstPageIsTheWholeListAndMessagesAreReported) {
    media.script("/plain",
                 ScriptedAnswer(200, R"(<MediaContainer size="2" header="Note" message="Read me">)"
                                     R"(<Video ratingKey="1" key="/library/metadata/1"/><Video ratingKey="2" key="/library/metadata/2"/>)"
                                     R"(</MediaContainer>)"));
    auto controller = browse("/plain");
    ASSERT_TRUE(loadFully(controller));
    // The answer gives a size but no total, so the size counts as the length of the list and no
    // placeholders are made.
    EXPECT_EQ(controller->numberOfItemsInAllSections(), 2u);
    EXPECT_EQ(placeholders(*controller->container()), 0u);
    EXPECT_EQ(delegate->messages, (std::vector<std::pair<std::string, std::string>>{{"Note", "Read me"}}));
}

TEST_F(ContentControllerTest, SettingThePathWhileLoadingCancelsAndLeavesItEmpty) {
    media.scriptPagedList("/list", 1000);
    media.script("/slow", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)", "text/xml", {}, 30));
    auto controller = browse("/slow");
    controller->loadContent();
    // The load has to be under way still, or setting the path would have nothing to cancel.
    ASSERT_TRUE(controller->isLoadingContent());
    // Cancels and empties at once but starts no load: the caller has to ask for one.
    controller->setPathParameters("/list", std::nullopt);
    EXPECT_EQ(delegate->cancels, 1);
    EXPECT_FALSE(controller->isLoadingContent());
    EXPECT_FALSE(controller->container());
    EXPECT_TRUE(requestsFor("/list").empty()) << "nothing new is loaded";
}

TEST_F(ContentControllerTest, AControllerLetGoEmptiesItsListAtOnceAndItsItemsAreFreed) {
    // A long list is freed on a worker, a short one where the controller ends: both end up freed.
    for (size_t total : {1200u, 60u}) {
        media.scriptPagedList("/list", total, 1, "", total);
        auto controller = browse("/list");
        ASSERT_TRUE(loadFully(controller));
        // Asks for the whole list, so that real items fill it and not placeholders: 23 more pages
        // for 1200 items, one more for 60.
        controller->loadMetadataForPlaceholdersInSectionRange(0, {0, total});
        ASSERT_TRUE(pumpUntil([&] { return !controller->isLoadingContent() && placeholders(*controller->container()) == 0; }));
        // Held past the end of the controller, to show that the controller empties the list and
        // does not merely let go of it.
        auto container = controller->container();
        // Weak pointers, so that the test itself does not keep the items alive.
        std::weak_ptr<VNKModel> first = container->allChildren().front(), last = container->allChildren().back();
        // This is the last reference, so the controller ends here.
        controller.reset();
        // The list must be empty as soon as the controller is gone, while the items may be freed a
        // little later, which is why the next check pumps.
        EXPECT_EQ(container->numberOfChildren(), 0u) << total;
        EXPECT_TRUE(pumpUntil([&] { return first.expired() && last.expired(); })) << total;
    }
}

TEST_F(ContentControllerTest, ADeletedItemReloadsALoadedListOrLeavesAHubInPlace) {
    media.scriptPagedList("/list", 3);
    auto controller = browse("/list");
    ASSERT_TRUE(loadFully(controller));
    auto deleted = std::dynamic_pointer_cast<VNKMetadata>(controller->container()->allChildren()[1]);
    ASSERT_TRUE(deleted);
    // Announces a deletion with no sender and the item in the user info, which is where the
    // controllers find it.
    auto post = [](const std::shared_ptr<VNKMetadata>& item) {
        platform::foundation::NotificationCenter::defaultCenter()->post(
            VNKMetadataControllerDidDeleteMetadata, nullptr,
            Dictionary{{VNKMetadataControllerDidDeleteMetadataNotificationMetadataKey, Value(item)}});
    };
    post(deleted);
    // The second request is the reload that the deletion sets off.
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/list").size() == 2 && !controller->isLoadingContent(); }))
        << "a loaded list loads again";

    media.script("/hubs",
                 ScriptedAnswer(
                     200, R"(<MediaContainer size="1"><Hub key="/hubs/home/recentlyAdded" type="movie" size="3">)"
                          R"(<Video ratingKey="1000" key="/library/metadata/1000"/><Video ratingKey="1001" key="/library/metadata/1001"/>)"
                          R"(<Video ratingKey="1002" key="/library/metadata/1002"/></Hub></MediaContainer>)"));
    ContainerAnswer hubs;
    source->containerWithPathCompletionHandler("/hubs", collect(hubs));
    ASSERT_TRUE(pumpUntil([&] { return hubs.calls == 1; }));
    // The hub's three items came inside the hubs answer, so its controller has something to show
    // before it loads.
    auto hub = hubs.container->childrenOfKind<VNKHub>().front();
    auto hubController = vn::make<VNKHubController>(hub);
    EXPECT_EQ(hubController->numberOfItemsInAllSections(), 3u) << "the hub's items show before any request";
    EXPECT_FALSE(hubController->URIWithGenerator(VNKURIGenerator(nullptr))) << "a hub without a hub key has no URI";
    post(std::dynamic_pointer_cast<VNKMetadata>(hub->allChildren()[1]));
    // Asks for three keys and gets two: the list has shrunk by the deleted item and no placeholder
    // takes its place.
    EXPECT_EQ(ratingKeys(*hubController->container(), 0, 3), std::vector<std::string>({"1000", "1002"}));
    // The item moved from index 2 to 1, and the key index has to follow, or a lookup by key would
    // point past the end.
    EXPECT_EQ(hubController->keys().at("/library/metadata/1002"), 1u);
    EXPECT_FALSE(hubController->keys().count("/library/metadata/1001"));
}

TEST_F(ContentControllerTest, ALibraryListAsksForItsFirstCharacterIndexFirst) {
    media.script("/library/sections/1/firstCharacter",
                 ScriptedAnswer(200, R"(<MediaContainer size="3"><Directory title="A" size="3"/><Directory title="B" size="2"/>)"
                                     R"(<Directory title="C" size="5"/></MediaContainer>)"));
    media.scriptPagedList("/library/sections/1/all", 10);
    auto controller = browse("/library/sections/1/all?type=1");
    ASSERT_TRUE(loadFully(controller));
    auto requests = media.requests();
    // The server in use polls its activities meanwhile.
    std::erase_if(requests, [](const RecordedRequest& r) { return r.path == "/activities"; });
    ASSERT_GE(requests.size(), 2u);
    // The last request but one is the index and the last is the list. This holds because ten items
    // fit into one page, so the list takes a single request.
    EXPECT_EQ(requests[requests.size() - 2].path, "/library/sections/1/firstCharacter");
    EXPECT_NE(requests[requests.size() - 2].query.find("type=1"), std::string::npos) << "the index keeps the list's query";
    EXPECT_EQ(requests.back().path, "/library/sections/1/all");
    auto sections = controller->sectionIndexes();
    ASSERT_TRUE(sections);
    std::vector<int64_t> offsets;
    for (auto& section : *sections) offsets.push_back(section->offset);
    // Each offset is the sum of the sizes before it: 0, then 3, then 3 + 2 = 5.
    EXPECT_EQ(offsets, std::vector<int64_t>({0, 3, 5}));

    // A list with a sort of its own and a path outside the library lists offer no index.
    for (const char* path : {"/library/sections/1/all?sort=titleSort", "/hubs/home"}) {
        EXPECT_FALSE(browse(path)->supportsSectionIndexes()) << path;
    }
}

TEST_F(ContentControllerTest, AHostileFirstCharacterIndexGivesNoNegativeOrWrappedOffsets) {
    // The sizes are the largest 64-bit value, a negative one, the largest again and 2, so that
    // plain addition would step back or overflow.
    media.script("/library/sections/1/firstCharacter",
                 ScriptedAnswer(200, R"(<MediaContainer size="4"><Directory title="A" size="9223372036854775807"/>)"
                                     R"(<Directory title="B" size="-3"/><Directory title="C" size="9223372036854775807"/>)"
                                     R"(<Directory title="D" size="2"/></MediaContainer>)"));
    media.scriptPagedList("/library/sections/1/all", 10);
    auto controller = browse("/library/sections/1/all?type=1");
    ASSERT_TRUE(loadFully(controller));
    auto sections = controller->sectionIndexes();
    ASSERT_TRUE(sections);
    std::vector<int64_t> offsets;
    for (auto& section : *sections) offsets.push_back(section->offset);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // A starts at 0 and B at the maximum. B's -3 counts as 0, so C starts there too. Adding C's
    // size would overflow, which is undefined for signed integers, so the sum stays at the maximum
    // for D.
    EXPECT_EQ(offsets, std::vector<int64_t>({0, kMax, kMax, kMax}));
    EXPECT_EQ(sections->at(1)->size, 0) << "a negative size counts as none";
}

TEST_F(ContentControllerTest, CancellingWhileTheIndexIsAskedForLoadsNoList) {
    // Holding the answer keeps the load at its first step: the index has been asked for, the list
    // not yet.
    media.holdAnswers("/library/sections/1/firstCharacter");
    media.scriptPagedList("/library/sections/1/all", 10);
    auto controller = browse("/library/sections/1/all");
    controller->loadContent();
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/library/sections/1/firstCharacter").size() == 1; }));
    controller->cancelLoadingContent();
    EXPECT_EQ(delegate->cancels, 1) << "the load under way was the index request";
    media.releaseAnswers("/library/sections/1/firstCharacter");
    // A request sent after the release answers after the released index.
    ContainerAnswer probe;
    source->containerWithPathCompletionHandler("/probe", collect(probe));
    ASSERT_TRUE(pumpUntil([&] { return probe.calls == 1; }));
    // Runs what the released answer may have queued for the main thread. Without this the checks
    // below could pass just because nothing had happened yet.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_TRUE(requestsFor("/library/sections/1/all").empty()) << "a cancelled load asks for no list";
    EXPECT_FALSE(controller->container());
    // A cancelled load is reported as a cancel and not as a finish as well.
    EXPECT_EQ(delegate->finishes, 0);
}

// A list loaded whole (no paging) and loaded again before its answer came: the answer of the load
// given up must neither replace the new list nor end its load.
TEST_F(ContentControllerTest, AnAnswerToAWholeListLoadGivenUpChangesNothing) {
    media.script("/list", ScriptedAnswer(200,
                                         R"(<MediaContainer size="2"><Video key="/library/metadata/1" ratingKey="1" title="A"/>)"
                                         R"(<Video key="/library/metadata/2" ratingKey="2" title="B"/></MediaContainer>)",
                                         "text/xml", {}, 0.3));
    auto controller = browse("/list");
    // The whole list is asked for at once, so there is no page range by which a late answer could
    // be told from a current one.
    controller->setPagingEnabled(false);
    controller->loadContent();
    // The first request must have reached the server before the path is scripted anew, or it would
    // get the new list of three and no old answer would be left to come late.
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/list").size() == 1; }));
    media.scriptPagedList("/list", 3);
    ASSERT_TRUE(loadFully(controller));
    ASSERT_TRUE(controller->container());
    // Three items are the new list; two would mean that the old answer had landed.
    EXPECT_EQ(controller->numberOfItemsInAllSections(), 3u);
    const int finishes = delegate->finishes;
    // Answered after the given-up load's answer was due.
    media.script("/probe", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>", "text/xml", {}, 0.5));
    ContainerAnswer probe;
    source->containerWithPathCompletionHandler("/probe", collect(probe));
    ASSERT_TRUE(pumpUntil([&] { return probe.calls == 1; }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(controller->numberOfItemsInAllSections(), 3u);
    // The old answer must not count as the end of a load either, nor be reported as an error.
    EXPECT_EQ(delegate->finishes, finishes);
    EXPECT_TRUE(delegate->errors.empty());
}

TEST_F(ContentControllerTest, DirectoriesListTheirChildrenWithTheirOwnParameters) {
    // The first item is a show marked to skip its children, the second an album without that mark,
    // so the two take different paths and parameters.
    media.script("/library/metadata/7",
                 ScriptedAnswer(200, R"(<MediaContainer size="2" librarySectionID="1" librarySectionUUID="U">)"
                                     R"(<Directory ratingKey="7" key="/library/metadata/7/children" type="show" skipChildren="1"/>)"
                                     R"(<Directory ratingKey="9" key="/library/metadata/9/children" type="album"/>)"
                                     R"(</MediaContainer>)"));
    ContainerAnswer items;
    source->containerWithPathCompletionHandler("/library/metadata/7", collect(items));
    ASSERT_TRUE(pumpUntil([&] { return items.calls == 1; }));
    auto children = items.container->allChildren();
    struct Case {
        size_t index;
        std::string path;
        bool excludeAllLeaves, includeRelated;
    };
    // The show lists its grandchildren in place of its children and asks with neither parameter;
    // the album keeps the path of its own key and sends both.
    for (const Case& c :
         {Case{0, "/library/metadata/7/grandchildren", false, false}, Case{1, "/library/metadata/9/children", true, true}}) {
        auto controller = vn::make<VNKDirectoryController>(std::dynamic_pointer_cast<VNKMetadata>(children[c.index]));
        controller->setDelegate(delegate);
        ASSERT_TRUE(loadFully(controller)) << c.path;
        // Polls are left out because one sent after the load would otherwise be taken for the
        // controller's request.
        auto request = requestsWithoutPolls(media).back();
        EXPECT_EQ(request.path, c.path);
        // Compares presence with the expected flag in both directions, so a parameter sent where
        // it does not belong fails just like a missing one.
        EXPECT_EQ(request.query.find("excludeAllLeaves=1") != std::string::npos, c.excludeAllLeaves) << request.query;
        EXPECT_EQ(request.query.find("includeRelated=1") != std::string::npos, c.includeRelated) << request.query;
    }
}

}  // namespace
}  // namespace vorn::test
