/*
 * Drives a timeline controller against a scripted media server and checks what it shows, requests,
 * logs and reports. A cluster answer gives one section per span; a section shows placeholders
 * until a range is asked for, and then a controller of its own loads the span's list page by page.
 * What those span controllers report reaches the recording delegate with the timeline as its
 * sender. The fixture scripts the cluster, loads a timeline and pumps until work ends, so a test
 * scripts its answers first, loads, and then waits before it checks. The placeholder cap is static
 * state shared by all tests, so the tests that lower it also raise it again.
 */
#include "kit/content/VNKLibraryBrowseController.h"
#include "kit/content/VNKTimelineContentController.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKLibrary.h"
#include "tests/kit/content/ContentTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

// The bare path, without a query: answers are scripted and requests are looked up by it, while
// clusterZoomLevel=1 is found in the request's separate query.
const std::string kClusterPath = "/library/sections/5/cluster";
// Matched against the captured log, so it has to equal the logged condition character for
// character, or the counts of it fall to zero.
const std::string kSectionAssertion = "section >= 0 && section < self.sectionDirectories.count";

// Records what the timeline reports. The fixture shares one instance among all timelines of a
// test, so its counts add up; tests compare with an earlier value or assign a new TimelineDelegate
// to it, which clears the counts and keeps the object's address.
struct TimelineDelegate : VNKTimelineContentControllerDelegate {
    struct Load {
        int64_t section;
        VNKRange range;
        bool operator==(const Load&) const = default;
    };
    void contentControllerDidLoadContentInSectionRange(VNKContentController& sender, int64_t section, VNKRange range) override {
        senders.push_back(&sender);
        loads.push_back({section, range});
    }
    void contentControllerDidStopLoadingContentWithError(VNKContentController& sender, const platform::ErrorPtr& error) override {
        senders.push_back(&sender);
        errors.push_back(error);
    }
    void contentControllerDidFinishLoadingSectionData(VNKContentController& sender) override {
        senders.push_back(&sender);
        ++sectionData;
    }
    // Begins and cancels are counted without noting a sender, so an unchanged senders list says
    // nothing about them and tests check these counters separately.
    void contentControllerWillBeginLoadingContent(VNKContentController&) override { ++begins; }
    void contentControllerDidCancelLoadingContent(VNKContentController&) override { ++cancels; }
    std::vector<Load> loads;
    std::vector<platform::ErrorPtr> errors;
    // Kept for comparing addresses, not for use: an entry does not keep its controller alive.
    std::vector<VNKContentController*> senders;
    int sectionData = 0, begins = 0, cancels = 0;
};

struct Span {
    std::string fastKey;
    // 64 bits wide because one test announces 5,000,000,000 photos, more than 32 bits can hold.
    uint64_t size;
};

// gtest builds a new fixture for each test, so the delegate starts out empty every time.
class PhotoTimelineTest : public ContentTest {
protected:
    // The cluster answer: one span per entry, a month apart from January 2020 on.
    void scriptCluster(const std::vector<Span>& spans) {
        std::string body = R"(<MediaContainer key="/library/sections/5" title1="Photos" clusterZoomLevel="1">)";
        int64_t startsAt = 1577836800;
        // Each span lasts 2678400 seconds, which is 31 days, and ends one second before the next
        // begins: span 0 runs from 1577836800 to 1580515199. The fastKey is pasted in unescaped,
        // so it must hold no characters that are special in XML.
        for (size_t i = 0; i < spans.size(); ++i, startsAt += 2678400)
            body += "<Directory id=\"span-" + std::to_string(i) + "\" size=\"" + std::to_string(spans[i].size) + "\" startsAt=\"" +
                    std::to_string(startsAt) + "\" endsAt=\"" + std::to_string(startsAt + 2678399) + "\" avgAR=\"1.5\" fastKey=\"" +
                    spans[i].fastKey + "\"/>";
        media.script(kClusterPath, ScriptedAnswer(200, body + "</MediaContainer>"));
    }
    std::shared_ptr<VNKTimelineContentController> loadedTimeline() {
        auto made = vn::make<VNKTimelineContentController>(source, kClusterPath + "?clusterZoomLevel=1");
        made->setDelegate(delegate);
        // The delegate may already have counted an earlier timeline of the same test, so the check
        // is for exactly one more report, not for a total of one.
        const int before = delegate->sectionData;
        made->loadContent();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
        // method has one to return.
        EXPECT_TRUE(pumpUntil([&] { return !made->isLoadingContent(); }));
        EXPECT_EQ(delegate->sectionData, before + 1);
        return made;
    }
    // The paging headers of the requests of a path, as "start/size".
    std::vector<std::string> pages(const std::string& path) const {
        std::vector<std::string> out;
        // A missing header becomes "-", so a request without paging shows up as "-/-" and fails
        // the comparison instead of dropping out of the list.
        for (auto& request : requestsFor(path))
            out.push_back(request.header("X-Vorn-Container-Start").value_or("-") + "/" +
                          request.header("X-Vorn-Container-Size").value_or("-"));
        return out;
    }
    // Counts loaded photos. No content counts as 0, and so does an item that is null or no
    // VNKMetadata; a section of 120 with two pages of 50 loaded gives 100.
    static size_t realItems(const std::optional<std::vector<VNKContentController::ModelPtr>>& content) {
        size_t n = 0;
        for (auto& item : content.value_or(std::vector<VNKContentController::ModelPtr>())) {
            auto metadata = std::dynamic_pointer_cast<VNKMetadata>(item);
            n += metadata && !metadata->isPlaceholder();
        }
        return n;
    }
    // Waits until both signs of work are gone: the loading flag of every span controller and the
    // timeline's own list of loading controllers. Returns what pumpUntil returns, so callers
    // assert on it before they look at results.
    bool settled(const VNKTimelineContentController& timeline) {
        return pumpUntil([&] {
            for (auto& [key, controller] : timeline.directoryKeyToContentProviderMap())
                if (controller->isLoadingContent()) return false;
            return timeline.loadingControllers().empty();
        });
    }

    std::shared_ptr<TimelineDelegate> delegate = std::make_shared<TimelineDelegate>();
};

TEST_F(PhotoTimelineTest, EachSpanIsASectionOfPlaceholdersUntilItsPhotosLoad) {
    LogCapture log;
    scriptCluster({{"/spans/a", 120}, {"/spans/b", 0}, {"/spans/c", 35}});
    auto timeline = vn::make<VNKTimelineContentController>(source, kClusterPath + "?clusterZoomLevel=1");
    // Before the first load an index of 0 is out of range too, yet it gets an empty answer without
    // the assertion being logged.
    EXPECT_EQ(timeline->numberOfSections(), 0);
    EXPECT_FALSE(timeline->contentInSection(0));
    EXPECT_FALSE(timeline->timelineDirectoryForSection(0));
    EXPECT_TRUE(timeline->needsUpdate());
    EXPECT_EQ(log.count(kSectionAssertion), 0u) << "no sections yet is no fault";

    timeline = loadedTimeline();
    EXPECT_EQ(delegate->begins, 0);
    ASSERT_EQ(requestsFor(kClusterPath).size(), 1u);
    EXPECT_NE(requestsFor(kClusterPath)[0].query.find("clusterZoomLevel=1"), std::string::npos);
    EXPECT_FALSE(timeline->needsUpdate());
    // The zoom level, title and key below come from the attributes that scriptCluster puts on the
    // MediaContainer element.
    EXPECT_EQ(timeline->container(), timeline->parentContainer());
    EXPECT_EQ(timeline->clusterZoomLevel(), "1");
    EXPECT_EQ(timeline->rootTitle(), "Photos");
    EXPECT_EQ(timeline->containerKey(), "/library/sections/5");

    ASSERT_EQ(timeline->numberOfSections(), 3);
    // 120 + 0 + 35: the count comes from the sizes in the cluster answer, before any photo is
    // loaded.
    EXPECT_EQ(timeline->numberOfItemsInAllSections(), 155u);
    auto first = timeline->timelineDirectoryForSection(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->key, "span-0") << "a span answers its id as its key";
    ASSERT_TRUE(first->startsAt && first->endsAt);
    EXPECT_EQ(first->startsAt->timeIntervalSince1970(), 1577836800);
    EXPECT_EQ(first->endsAt->timeIntervalSince1970(), 1580515199);
    EXPECT_EQ(first->avgAR, 1.5);

    for (auto [section, count] : {std::pair<int64_t, size_t>{0, 120}, {1, 0}, {2, 35}}) {
        auto content = timeline->contentInSection(section);
        ASSERT_TRUE(content) << section;
        ASSERT_EQ(content->size(), count) << section;
        // An empty span still has a section, and its content is present but empty, so front() must
        // not be called on it.
        if (count == 0) continue;
        auto placeholder = std::dynamic_pointer_cast<VNKMetadata>(content->front());
        ASSERT_TRUE(placeholder && placeholder->isPlaceholder());
        EXPECT_EQ(int64_t(placeholder->type()), 13);
        EXPECT_EQ(placeholder->parent(), timeline->parentContainer());
        // These compare pointers: all 120 entries refer to the same object, and a second call
        // returns that object again.
        EXPECT_EQ(content->back(), content->front()) << "one placeholder stands for the whole span";
        EXPECT_EQ(timeline->contentInSection(section)->front(), placeholder) << "made once";
        EXPECT_FALSE(timeline->isAnyMetadataLoadedInSection(section));
    }
    EXPECT_TRUE(requestsFor("/spans/a").empty()) << "showing placeholders loads nothing";

    EXPECT_FALSE(timeline->contentInSection(3));
    EXPECT_FALSE(timeline->timelineDirectoryForSection(-1));
    timeline->loadMetadataForPlaceholdersInSectionRange(7, {0, 10});
    // One for each of the three calls above, with sections 3, -1 and 7 where 0 to 2 exist. The
    // capture runs from the start of the test, so the total also shows that the valid calls before
    // them logged none.
    EXPECT_EQ(log.count(kSectionAssertion), 3u);
}

TEST_F(PhotoTimelineTest, SpanCountsFromTheServerAreCappedLikeTotals) {
    LogCapture log;
    VNKContentController::setMaximumNumberOfPlaceholders(100);
    scriptCluster({{"/spans/a", 5'000'000'000}, {"/spans/b", 40}});
    auto timeline = loadedTimeline();
    // Raised before the checks on purpose: the sizes below are still 100, so the count is cut when
    // the answer is taken in and not when it is read.
    VNKContentController::setMaximumNumberOfPlaceholders(1'000'000);
    EXPECT_EQ(timeline->timelineDirectoryForSection(0)->size, 100u);
    EXPECT_EQ(timeline->contentInSection(0)->size(), 100u);
    // 100 for the capped span plus 40 for the one under the cap.
    EXPECT_EQ(timeline->numberOfItemsInAllSections(), 140u);
    EXPECT_EQ(log.count("The server announced 5000000000 photos in /spans/a"), 1u);
}

// Scrolling through many full spans of a hostile answer must not keep every span's placeholders:
// what the spans hold together stays within the same cap, and a span shown again makes its own anew.
TEST_F(PhotoTimelineTest, ThePlaceholdersHeldAcrossSpansStayWithinTheCap) {
    // Restores the limit in a destructor because the ASSERTs below can leave the test early, and a
    // cap of 100 would then carry over into later tests.
    struct Cap {
        Cap() { VNKContentController::setMaximumNumberOfPlaceholders(100); }
        ~Cap() { VNKContentController::setMaximumNumberOfPlaceholders(1'000'000); }
    } cap;
    std::vector<Span> spans;
    for (int i = 0; i < 30; ++i) spans.push_back({"/spans/" + std::to_string(i), 100});
    scriptCluster(spans);
    auto timeline = loadedTimeline();
    // Adds up the placeholders that the span controllers hold at this moment; a controller without
    // any counts as 0.
    auto held = [&] {
        size_t total = 0;
        for (auto& [key, controller] : timeline->directoryKeyToContentProviderMap())
            total += controller->placeholderContent() ? controller->placeholderContent()->size() : 0;
        return total;
    };
    // Each span fills the cap of 100 by itself, so showing section 1 has to release the
    // placeholders of section 0; holding both would make 200.
    for (int64_t section = 0; section < 30; ++section) {
        ASSERT_EQ(timeline->contentInSection(section)->size(), 100u) << section;
        EXPECT_LE(held(), 100u) << "after section " << section;
    }
    // 30 spans of 100. The cap limits each span's count and the placeholders held together, but
    // not this sum.
    EXPECT_EQ(timeline->numberOfItemsInAllSections(), 3000u) << "the spans keep their counts";
    auto again = timeline->contentInSection(0);
    ASSERT_EQ(again->size(), 100u);
    auto placeholder = std::dynamic_pointer_cast<VNKMetadata>(again->front());
    ASSERT_TRUE(placeholder && placeholder->isPlaceholder());
    EXPECT_EQ(timeline->contentInSection(0)->front(), placeholder) << "made once while it is held";
    EXPECT_TRUE(requestsFor("/spans/0").empty()) << "showing placeholders loads nothing";
}

TEST_F(PhotoTimelineTest, ARangeOfAnUnloadedSpanLoadsItsFirstPageAndThenTheRange) {
    // Spans listed under a library section, where a plain browse would also ask for an index.
    const std::string a = "/library/sections/5/spans/a", b = "/library/sections/5/spans/b";
    scriptCluster({{a, 120}, {b, 120}});
    media.scriptPagedList(a, 120);
    media.scriptPagedList(b, 120);
    auto timeline = loadedTimeline();
    struct Case {
        int64_t section;
        VNKRange asked;
        std::string path;
        std::vector<std::string> pages;
        std::vector<TimelineDelegate::Load> loads;
    };
    // A page is 50 items. Item 60 lies in the second page, so asking for {60, 10} loads "0/50" and
    // then "50/50", each reported as a range of location and length. Asking for {0, 10} is met by
    // the first page alone.
    for (const Case& c :
         {Case{0, {60, 10}, a, {"0/50", "50/50"}, {{0, {0, 50}}, {0, {50, 50}}}}, Case{1, {0, 10}, b, {"0/50"}, {{1, {0, 50}}}}}) {
        // Only the loads are cleared between the cases; the senders pile up so that the loop at
        // the end covers both spans.
        delegate->loads.clear();
        timeline->loadMetadataForPlaceholdersInSectionRange(c.section, c.asked);
        timeline->loadMetadataForPlaceholdersInSectionRange(c.section, c.asked);
        ASSERT_EQ(timeline->loadingControllers().size(), 1u) << c.path;
        // The range asked for is kept under the span's path until the first page is in. A range
        // that starts at 0 needs no second step, so nothing is kept for it.
        EXPECT_EQ(timeline->controllerKeyToAfterLoadRangeLoadMapping().count(c.path), c.asked.location ? 1u : 0u) << c.path;
        ASSERT_TRUE(settled(*timeline));
        EXPECT_EQ(pages(c.path), c.pages) << "a second ask while the first page loads adds nothing";
        EXPECT_NE(requestsFor(c.path)[0].query.find("clusterZoomLevel=1"), std::string::npos);
        EXPECT_EQ(delegate->loads, c.loads) << c.path;
        EXPECT_TRUE(timeline->controllerKeyToAfterLoadRangeLoadMapping().empty());
        EXPECT_TRUE(timeline->isAnyMetadataLoadedInSection(c.section));
        auto content = timeline->contentInSection(c.section);
        // Loaded photos take the place of placeholders, so the section stays at 120 rows, with 100
        // real ones in the first case and 50 in the second.
        ASSERT_EQ(content->size(), 120u);
        EXPECT_EQ(realItems(content), c.pages.size() * 50);
        auto asked = std::dynamic_pointer_cast<VNKMetadata>((*content)[c.asked.location]);
        // Item 60 must carry the key "1060", which shows that the second page landed at its own
        // offset.
        EXPECT_EQ(asked->ratingKey, std::to_string(1000 + c.asked.location));
    }
    for (auto* sender : delegate->senders) EXPECT_EQ(sender, timeline.get());
    EXPECT_EQ(requestsFor("/library/sections/5/firstCharacter").size(), 0u) << "a span has no first-character index";
}

TEST_F(PhotoTimelineTest, ASpanTakesTheCountItsListAnswers) {
    // The cluster always announces 120 photos for the first span; held is how many its list really
    // has.
    struct Case {
        size_t held;
        int64_t sections;
        uint64_t firstSize;
        int sectionDataAfter;
        size_t loadReports;
    };
    // With 118 the span shrinks and the section data is reported once more; with 120 nothing
    // changes, so only the load is reported. With 0 the span is removed and two sections stay, so
    // section 0 is then the old /spans/b, and the expected size of 0 is that span's.
    for (const Case& c : {Case{118, 3, 118, 1, 1}, Case{120, 3, 120, 0, 1}, Case{0, 2, 0, 1, 0}}) {
        media.clearRequests();
        scriptCluster({{"/spans/a", 120}, {"/spans/b", 0}, {"/spans/c", 35}});
        media.scriptPagedList("/spans/a", c.held);
        *delegate = TimelineDelegate();
        auto timeline = loadedTimeline();
        const int before = delegate->sectionData;
        timeline->loadMetadataForPlaceholdersInSectionRange(0, {0, 10});
        ASSERT_TRUE(settled(*timeline));
        EXPECT_EQ(timeline->numberOfSections(), c.sections) << c.held;
        EXPECT_EQ(timeline->timelineDirectoryForSection(0)->size, c.firstSize) << c.held;
        EXPECT_EQ(delegate->sectionData - before, c.sectionDataAfter) << c.held;
        EXPECT_EQ(delegate->loads.size(), c.loadReports) << "an emptied span is no section to report: " << c.held;
        if (c.held) {
            EXPECT_EQ(timeline->contentInSection(0)->size(), c.held);
        }
    }
}

TEST_F(PhotoTimelineTest, PastTwentySpanLoadsOnlyTheNewestTenPagesWorthGoOn) {
    struct Case {
        uint64_t spanSize;
        size_t cancelled;
    };
    // All 21 loads exceed the limit of twenty. Spans of 60 ask for a full page of 50 each, and ten
    // pages make 500 items, so the newest 10 go on and 11 are cancelled. Spans of 20 come to 420
    // items together, which is less than 500, so none is cancelled.
    for (const Case& c : {Case{60, 11}, Case{20, 0}}) {
        std::vector<Span> spans;
        for (int i = 0; i < 21; ++i) {
            // The span size is part of the path, which keeps the answers and requests of the two
            // cases apart.
            spans.push_back({"/spans/" + std::to_string(c.spanSize) + "-" + std::to_string(i), c.spanSize});
            media.scriptPagedList(spans.back().fastKey, c.spanSize);
        }
        scriptCluster(spans);
        *delegate = TimelineDelegate();
        auto timeline = loadedTimeline();
        std::vector<std::shared_ptr<VNKTimelineDirectoryContentController>> controllers;
        // Nothing is pumped in this loop, so the loads it starts are still under way when the
        // checks below look at them.
        for (int64_t section = 0; section < 21; ++section) {
            timeline->loadMetadataForPlaceholdersInSectionRange(section, {0, 10});
            controllers.push_back(timeline->controllerForDirectory(timeline->timelineDirectoryForSection(section)));
        }
        EXPECT_EQ(timeline->loadingControllers().size(), 21 - c.cancelled) << c.spanSize;
        for (size_t i = 0; i < controllers.size(); ++i)
            EXPECT_EQ(controllers[i]->isLoadingContent(), i >= c.cancelled) << c.spanSize << " span " << i;
        // Copied into vectors to compare element by element, so the order counts as well as the
        // membership.
        EXPECT_EQ(std::vector(timeline->loadingControllers().begin(), timeline->loadingControllers().end()),
                  std::vector(controllers.begin() + ptrdiff_t(c.cancelled), controllers.end()))
            << "the newest stay, oldest first";

        ASSERT_TRUE(settled(*timeline));
        for (size_t i = 0; i < controllers.size(); ++i)
            EXPECT_EQ(timeline->isAnyMetadataLoadedInSection(int64_t(i)), i >= c.cancelled) << c.spanSize << " span " << i;
        EXPECT_EQ(delegate->cancels, 0) << "a cancelled span load is not the screen's business";
        EXPECT_TRUE(delegate->errors.empty());
        EXPECT_EQ(timeline->numberOfSections(), 21) << "cancelled spans keep their sections";

        // A cancelled span loads again when the screen comes back to it.
        if (c.cancelled) {
            timeline->loadMetadataForPlaceholdersInSectionRange(0, {0, 10});
            ASSERT_TRUE(settled(*timeline));
            EXPECT_TRUE(timeline->isAnyMetadataLoadedInSection(0));
        }
    }
}

TEST_F(PhotoTimelineTest, ANewClusterAnswerCancelsAndDetachesTheOldSpanControllers) {
    LogCapture log;
    scriptCluster({{"/spans/a", 120}, {"/spans/b", 60}});
    // The span's list is slow enough to still be loading when the new answer comes.
    media.script("/spans/a", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 10));
    auto timeline = loadedTimeline();
    timeline->loadMetadataForPlaceholdersInSectionRange(0, {60, 10});
    // Waits until the server has seen the request, so that the new answer interrupts a load that
    // is really under way.
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/spans/a").size() == 1; }));
    // This reference keeps the old controller alive after the timeline lets go of it. It can still
    // be questioned below, and its address cannot be reused, so the later comparison with the new
    // controller is sound.
    auto old = timeline->loadingControllers().front();
    ASSERT_TRUE(old->isLoadingContent());

    // The sections are gone as soon as loadContent returns, before anything is pumped, so a caller
    // must expect zero sections during a reload.
    timeline->loadContent();
    EXPECT_EQ(timeline->numberOfSections(), 0) << "the sections go while the new answer loads";
    ASSERT_TRUE(pumpUntil([&] { return !timeline->isLoadingContent(); }));
    EXPECT_FALSE(old->isLoadingContent()) << "its load is cancelled";
    EXPECT_FALSE(old->delegate()) << "and it reports to no one";
    EXPECT_TRUE(timeline->loadingControllers().empty());
    EXPECT_EQ(timeline->numberOfSections(), 2);
    auto fresh = timeline->controllerForDirectory(timeline->timelineDirectoryForSection(0));
    EXPECT_NE(fresh, old) << "a span of the new answer gets a new controller";

    // A report of the old controller (one already on its way) changes nothing and reaches no one.
    const auto before = delegate->senders.size();
    // Calls the timeline directly, as a late report would. Both answers describe the same span
    // with the same id and path, so a match by key alone would credit the report to the new span.
    timeline->contentControllerDidLoadContentInSectionRange(*old, 0, {0, 50});
    timeline->contentControllerDidStopLoadingContentWithError(*old, platform::Error::make("test", 1));
    timeline->contentControllerDidFinishLoadingContent(*old);
    EXPECT_EQ(delegate->senders.size(), before);
    EXPECT_EQ(timeline->numberOfSections(), 2);
    EXPECT_EQ(timeline->contentInSection(0)->size(), 120u);
    EXPECT_EQ(log.count("Assertion failure"), 0u);
    EXPECT_EQ(delegate->cancels, 0);
}

TEST_F(PhotoTimelineTest, AFailedSpanLoadKeepsTheSpanAndItsPlaceholders) {
    scriptCluster({{"/spans/a", 120}, {"/spans/b", 60}});
    media.script("/spans/a", ScriptedAnswer(500, "", "text/plain"));
    auto timeline = loadedTimeline();
    const int sectionData = delegate->sectionData;
    timeline->loadMetadataForPlaceholdersInSectionRange(0, {60, 10});
    // Unlike a failed cluster request, a failed span load is passed on to the delegate.
    ASSERT_TRUE(pumpUntil([&] { return delegate->errors.size() == 1; }));
    ASSERT_TRUE(settled(*timeline));
    EXPECT_EQ(delegate->senders.back(), timeline.get()) << "the error comes from the timeline";
    EXPECT_EQ(timeline->numberOfSections(), 2);
    EXPECT_EQ(timeline->timelineDirectoryForSection(0)->size, 120u);
    auto content = timeline->contentInSection(0);
    ASSERT_EQ(content->size(), 120u);
    EXPECT_EQ(realItems(content), 0u);
    EXPECT_EQ(delegate->sectionData, sectionData);
    EXPECT_EQ(pages("/spans/a"), std::vector<std::string>({"0/50"})) << "the failed first page asks for no range after it";

    // Asked again, the span tries again.
    media.scriptPagedList("/spans/a", 120);
    timeline->loadMetadataForPlaceholdersInSectionRange(0, {60, 10});
    ASSERT_TRUE(settled(*timeline));
    // The retry starts over with the first page and then takes the page that holds item 60: 2 × 50
    // photos, with 20 placeholders left.
    EXPECT_EQ(realItems(timeline->contentInSection(0)), 100u);
}

TEST_F(PhotoTimelineTest, CancellingStopsEverySpanLoadButTheSectionsStay) {
    scriptCluster({{"/spans/a", 120}, {"/spans/b", 60}});
    media.script("/spans/a", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 10));
    media.script("/spans/b", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 10));
    auto timeline = loadedTimeline();
    timeline->loadMetadataForPlaceholdersInSectionRange(0, {0, 10});
    timeline->loadMetadataForPlaceholdersInSectionRange(1, {0, 10});
    // A copy of the list, since cancelling empties the timeline's own and the controllers are
    // still needed for the check after it.
    auto loading = timeline->loadingControllers();
    ASSERT_EQ(loading.size(), 2u);
    timeline->cancelLoadingContent();
    EXPECT_TRUE(timeline->loadingControllers().empty());
    for (auto& controller : loading) EXPECT_FALSE(controller->isLoadingContent());
    EXPECT_EQ(timeline->numberOfSections(), 2);
    EXPECT_EQ(timeline->contentInSection(1)->size(), 60u);
}

TEST_F(PhotoTimelineTest, CancellingTheClusterRequestLeavesNoSectionsToArriveLater) {
    scriptCluster({{"/spans/a", 120}, {"/spans/b", 60}});
    // The answer is held back so that the cancel surely falls between the request and its answer.
    media.holdAnswers(kClusterPath);
    auto timeline = vn::make<VNKTimelineContentController>(source, kClusterPath + "?clusterZoomLevel=1");
    timeline->setDelegate(delegate);
    timeline->loadContent();
    ASSERT_TRUE(pumpUntil([&] { return requestsFor(kClusterPath).size() == 1; }));
    timeline->cancelLoadingContent();
    EXPECT_FALSE(timeline->isLoadingContent());
    media.releaseAnswers(kClusterPath);
    // A request sent after the release answers after the released cluster answer.
    ContainerAnswer probe;
    source->containerWithPathCompletionHandler("/probe", collect(probe));
    ASSERT_TRUE(pumpUntil([&] { return probe.calls == 1; }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(timeline->numberOfSections(), 0);
    EXPECT_EQ(delegate->sectionData, 0);
}

TEST_F(PhotoTimelineTest, AFailedClusterRequestIsLoggedAndLeavesNoSections) {
    LogCapture log;
    media.script(kClusterPath, ScriptedAnswer(500, "", "text/plain"));
    auto timeline = vn::make<VNKTimelineContentController>(source, kClusterPath + "?clusterZoomLevel=1");
    timeline->setDelegate(delegate);
    timeline->loadContent();
    ASSERT_TRUE(pumpUntil([&] { return !timeline->isLoadingContent(); }));
    EXPECT_EQ(timeline->numberOfSections(), 0);
    // The timeline still counts as out of date after the failure, just as before its first load.
    EXPECT_TRUE(timeline->needsUpdate());
    EXPECT_TRUE(delegate->senders.empty()) << "the screen is not told";
    EXPECT_EQ(log.count("Error fetching timeline sections at path " + kClusterPath + "?clusterZoomLevel=1. "), 1u);
}

TEST_F(PhotoTimelineTest, ALibraryNamesTheClusterPathAndStandsForTheTimelineInSync) {
    auto library = VNKLibrary::create();
    library->key = "5";
    library->uuid = "abc-123";
    library->setContainerPath("/library/sections");
    // Built from the container path, the library's key and the cluster suffix.
    EXPECT_EQ(VNKTimelineContentController::clusterPathForLibrary(*library), "/library/sections/5/cluster?clusterZoomLevel=1");
    EXPECT_FALSE(VNKTimelineContentController::clusterPathForLibrary(*VNKLibrary::create())) << "no key, no path";

    scriptCluster({{"/spans/a", 10}});
    auto timeline = loadedTimeline();
    // Without a library controller the timeline stands for itself in sync; once one is set, that
    // controller takes its place.
    EXPECT_EQ(timeline->contentControllerForSync(), timeline.get());
    EXPECT_FALSE(timeline->URIWithGenerator(VNKURIGenerator(nullptr))) << "without a library";
    timeline->setLibrary(library);
    auto browse = vn::make<VNKLibraryBrowseController>(library);
    timeline->setLibraryController(browse);
    EXPECT_EQ(timeline->contentControllerForSync(), browse.get());
    // The URI names the library section, "/library/sections/5", and not the cluster path that the
    // timeline loads from.
    EXPECT_EQ(timeline->URIWithGenerator(VNKURIGenerator(nullptr)),
              VNKURIGenerator::URIForLibraryPathParams(*library, "/library/sections/5", std::nullopt));
}

}  // namespace
}  // namespace vorn::test
