// The skip limit of station queues on the manual clock, and post-play suggestions loaded from a
// fake media server.

#include "kit/model/VNKHub.h"
#include "kit/playback/engines/VNKPostPlayController.h"
#include "kit/playback/engines/VNKSkipNextCountLimiter.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/queues/StubQueueStrategy.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

// A queue with that identifier and, when given, the station's "stationSkipsPerHour" text.
std::shared_ptr<VNKPlayQueue> stationQueue(std::optional<std::string> iden, std::optional<std::string> skipsPerHour) {
    // The strategy's container is parsed from XML, so the limit reaches the limiter as a server's
    // attribute text. With "3" the container is <MediaContainer stationSkipsPerHour="3"/>; with no
    // value the attribute is left out altogether, which is a different input from "0".
    auto queue = vn::make<VNKPlayQueue>(VNKContentTypeAudio, nullptr, nullptr);
    auto strategy = std::make_shared<StubQueueStrategy>();
    strategy->id = std::move(iden);
    const std::string attribute = skipsPerHour ? " stationSkipsPerHour=\"" + *skipsPerHour + "\"" : "";
    strategy->containerValue = VNKModel::modelWithXMLString<VNKPlayQueueContainer>("<MediaContainer" + attribute + "/>");
    queue->setStrategy(strategy);
    return queue;
}

// The order of the members matters: they are built from top to bottom, so the manual clock is
// already in force when the limiter is made, and it stays in force until the limiter is destroyed.
class SkipLimitTest : public ::testing::Test {
protected:
    // Moving the clock only makes timers due; draining the main run loop lets them run before the
    // next expectation reads the count.
    void advance(double seconds) {
        clock->advance(seconds);
        platform::dispatch::RunLoop::main().drain();
    }
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<VNKSkipNextCountLimiter> limiter = vn::make<VNKSkipNextCountLimiter>();
};

TEST_F(SkipLimitTest, QueuesWithoutAStationLimitNeverLimit) {
    struct Case {
        std::string name;
        std::optional<std::string> skips;
    };
    for (const auto& c : std::vector<Case>{{"no limit given", std::nullopt}, {"a limit of 0", "0"}}) {
        SCOPED_TRACE(c.name);
        limiter->updateWithPlayQueue(stationQueue("7", c.skips));
        EXPECT_FALSE(limiter->hasLimit());
        // Without a limit a skip isn't recorded at all, so the count stays 0 instead of growing
        // unused.
        limiter->registerSkipNext();
        EXPECT_EQ(limiter->skipCount(), 0u);
        EXPECT_FALSE(limiter->hasReachedLimit());
    }
}

// Each skip expires on its own, one hour after it was made, rather than all of them together at a
// fixed hour. The first skip is made at 0 s and the next two at 600 s, so the count goes from 3 to
// 2 at 3600 s and to 0 at 4200 s.
TEST_F(SkipLimitTest, EachSkipCountsForExactlyOneHour) {
    limiter->updateWithPlayQueue(stationQueue("7", "3"));
    ASSERT_EQ(limiter->limitCount(), 3u);
    limiter->registerSkipNext();
    advance(600);
    limiter->registerSkipNext();
    limiter->registerSkipNext();
    EXPECT_TRUE(limiter->hasReachedLimit());
    // This fourth skip must leave no trace: had it been counted, the first expiry would leave 3
    // skips, and the limit would still be reached.
    limiter->registerSkipNext();
    EXPECT_EQ(limiter->skipCount(), 3u) << "a skip past the limit is not counted";

    // The clock stands at 600 s, so this brings it to 3599.5 s, half a second before the first
    // skip expires.
    advance(3000 - 0.5);
    EXPECT_TRUE(limiter->hasReachedLimit()) << "freed before the first skip's hour was over";
    advance(0.5);
    EXPECT_FALSE(limiter->hasReachedLimit());
    EXPECT_EQ(limiter->skipCount(), 2u);
    advance(600);
    EXPECT_EQ(limiter->skipCount(), 0u);
}

TEST_F(SkipLimitTest, OnlyTheSameQueueKeepsTheCount) {
    struct Case {
        std::string name;
        std::optional<std::string> first, second;
        // Skips still counted after the second queue replaces the first; two are registered in
        // between.
        uint64_t kept;
    };
    // Equal limits don't make two queues the same, and neither do two missing identifiers: without
    // an identifier nothing shows that the station is still the one skipped in, so the count
    // starts again.
    const std::vector<Case> cases = {
        {"same identifier", "7", "7", 2},
        {"another queue with the same limit", "7", "8", 0},
        {"a queue without identifier", std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        limiter->updateWithPlayQueue(stationQueue(c.first, "3"));
        limiter->registerSkipNext();
        limiter->registerSkipNext();
        limiter->updateWithPlayQueue(stationQueue(c.second, "3"));
        EXPECT_EQ(limiter->skipCount(), c.kept);
        EXPECT_EQ(limiter->limitCount(), 3u);
        // The limiter is shared by the cases. The second case begins with queue "7" again, which
        // would otherwise keep the two skips of the first case.
        limiter->clear();
    }
    // The timers of cleared skips are gone with them: nothing fires into an emptied list.
    advance(3600);
    EXPECT_EQ(limiter->skipCount(), 0u);
}

class PostPlayTest : public ContentTest {
protected:
    // Fetches item 42 through the content source, so the controller gets a parsed item together
    // with its container. Returns null when no container came; callers assert on that, since
    // gtest's fatal assertions can't be used in a function that returns a value.
    std::shared_ptr<VNKPostPlayController> controllerFor42() {
        media.script("/library/metadata/42", {200, R"(<MediaContainer size="1"><Video ratingKey="42" key="/library/metadata/42" )"
                                                   R"(type="movie" title="Forty-two"/></MediaContainer>)"});
        EXPECT_FALSE(activate(server));
        ContainerAnswer answer;
        source->containerWithPathCompletionHandler("/library/metadata/42", collect(answer));
        EXPECT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
        if (!answer.container) return nullptr;
        auto item = std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front());
        return vn::make<VNKPostPlayController>(item, answer.container);
    }
    // Loads and answers whether the completion came with an error.
    bool load(VNKPostPlayController& controller) {
        // The count tells a finished load from a pending one; the error can't, being null both
        // before the completion and after a success.
        int calls = 0;
        platform::ErrorPtr error;
        controller.loadContentWithCompletionHandler([&](const platform::ErrorPtr& e) {
            error = e;
            ++calls;
        });
        EXPECT_TRUE(pumpUntil([&] { return calls == 1; }));
        return error != nullptr;
    }
    // The size follows from the keys, so an empty list gives a hub of size 0 with no items. For
    // example, "Next" with keys 43 and 44 becomes a hub of size 2 holding two videos.
    static std::string hub(const std::string& title, bool upNext, const std::vector<std::string>& keys) {
        std::string out = R"(<Hub title=")" + title + R"(" type="movie" size=")" + std::to_string(keys.size()) + "\"" +
                          (upNext ? R"( upNext="1")" : "") + ">";
        for (const auto& key : keys) out += R"(<Video ratingKey=")" + key + R"(" key="/library/metadata/)" + key + R"(" type="movie"/>)";
        return out + "</Hub>";
    }
    static std::vector<std::string> titles(const std::vector<std::shared_ptr<VNKHub>>& hubs) {
        std::vector<std::string> out;
        // A hub without a title still takes its place in the list, so the comparison also checks
        // how many hubs there are.
        for (const auto& h : hubs) out.push_back(h->title.value_or("?"));
        return out;
    }
};

TEST_F(PostPlayTest, TheAnswersHubsGiveTheUpNextItemAndTheRelatedContent) {
    struct Case {
        std::string name, hubs;
        std::string upNextKey;  // empty: none
        std::vector<std::string> all, related;
    };
    // Empty hubs are dropped, even one marked as up next. In the first case "Empty" is therefore
    // passed over, "Next" supplies its first item, 43, and stays among all hubs but not in the
    // related content. Without an up-next hub both lists are equal.
    const std::vector<Case> cases = {
        {"empty first hub, up next second",
         hub("Empty", true, {}) + hub("Next", true, {"43", "44"}) + hub("More", false, {"50"}),
         "43",
         {"Next", "More"},
         {"More"}},
        {"no up-next hub", hub("More", false, {"50"}) + hub("Also", false, {"51"}), "", {"More", "Also"}, {"More", "Also"}},
        {"only empty hubs", hub("Empty", false, {}), "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new controller, because one that has loaded would keep the previous
        // case's hubs.
        auto controller = controllerFor42();
        ASSERT_TRUE(controller);
        media.script("/hubs/metadata/42/postplay", {200, R"(<MediaContainer size="3">)" + c.hubs + "</MediaContainer>"});
        EXPECT_FALSE(controller->contentLoaded());
        EXPECT_FALSE(load(*controller));
        EXPECT_FALSE(controller->isLoading());
        // Loaded and having content are separate: an answer with only empty hubs counts as loaded,
        // yet has no content.
        EXPECT_TRUE(controller->contentLoaded());
        EXPECT_EQ(controller->hasContent(), !c.all.empty());
        EXPECT_EQ(titles(controller->hubs()), c.all);
        EXPECT_EQ(titles(controller->relatedContent()), c.related);
        auto upNext = controller->upNextMetadata();
        // An item without a rating key gives "?", so it can't pass for the empty text that stands
        // for no item.
        EXPECT_EQ(upNext ? upNext->ratingKey.value_or("?") : "", c.upNextKey);
    }
}

TEST_F(PostPlayTest, LoadsOnceAndTriesAgainAfterAFailure) {
    auto controller = controllerFor42();
    ASSERT_TRUE(controller);
    media.script("/hubs/metadata/42/postplay", {500, ""});
    // The capture has to be in place before the load whose failure is logged.
    LogCapture log;
    EXPECT_TRUE(load(*controller));
    EXPECT_EQ(log.count("Error loading postplay info for 'Forty-two' (/library/metadata/42): "), 1u);
    EXPECT_FALSE(controller->contentLoaded());

    // The failed load left the controller unloaded, so the next one sends a new request and meets
    // this answer. The third load completes without an error and without a request, which leaves
    // two requests for three loads.
    media.script("/hubs/metadata/42/postplay", {200, R"(<MediaContainer size="1">)" + hub("More", false, {"50"}) + "</MediaContainer>"});
    EXPECT_FALSE(load(*controller));
    EXPECT_TRUE(controller->hasContent());
    EXPECT_FALSE(load(*controller));
    EXPECT_EQ(requestsFor("/hubs/metadata/42/postplay").size(), 2u) << "a loaded controller answers from memory";
}

}  // namespace
}  // namespace vorn::test
