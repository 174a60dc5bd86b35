#include "tests/kit/model/MetadataTestSupport.h"

#include "kit/model/VNKMetadata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <thread>

using platform::foundation::Value;
using namespace metadata_test;

namespace {

// One load of the show fixture: keys under "/<prefix>/", items from the given server.
struct WatchLoad {
    VNKContainerPtr container;
    VNKMetadataPtr show, season, episode1, episode2, movie;
};

WatchLoad watchLoad(const std::string& prefix, const std::string& server) {
    std::string text = fixtureText("show_seasons.xml");
    for (size_t at = text.find("/P/"); at != std::string::npos; at = text.find("/P/", at)) text.replace(at, 3, "/" + prefix + "/");
    WatchLoad l;
    l.container = containerFromText(text, sourceOnServer(server));
    auto items = l.container->childrenOfKind<VNKMetadata>();
    l.show = items.at(0);
    l.season = items.at(1);
    l.episode1 = items.at(2);
    l.episode2 = items.at(3);
    l.movie = items.at(4);
    return l;
}

struct WatchChangeCounter {
    std::atomic<int> count{0};
    platform::runtime::ObservationToken token;
    WatchChangeCounter(const VNKMetadataPtr& item, const std::string& key) {
        token = item->addObserverForKeyPath(key, platform::runtime::KeyValueObservingOptionNew,
                                            [this](const auto&, const auto&, const auto&) { ++count; });
    }
};

}  // namespace

TEST(WatchState, MarkingAnEpisodeWatchedReachesItsCopiesSeasonsAndShow) {
    auto a = watchLoad("ws1", "server-1");
    auto b = watchLoad("ws1", "server-1");  // a second live copy of everything

    a.episode1->setViewCount(1);
    EXPECT_EQ(b.episode1->viewCount(), 1);
    EXPECT_EQ(a.season->viewedLeafCount(), 2);
    EXPECT_EQ(b.season->viewedLeafCount(), 2);
    EXPECT_EQ(a.show->viewedLeafCount(), 4);
    EXPECT_EQ(b.show->viewedLeafCount(), 4);

    // Watching it again does not count the episode twice.
    a.episode1->setViewCount(2);
    EXPECT_EQ(b.episode1->viewCount(), 2);
    EXPECT_EQ(a.season->viewedLeafCount(), 2);
    EXPECT_EQ(a.show->viewedLeafCount(), 4);

    a.episode1->setViewCount(0);
    EXPECT_EQ(b.episode1->viewCount(), 0);
    EXPECT_EQ(b.season->viewedLeafCount(), 1);
    EXPECT_EQ(b.show->viewedLeafCount(), 3);

    // Without sync only the item itself changes.
    a.episode1->setViewCountSync(5, false);
    EXPECT_EQ(b.episode1->viewCount(), 0);
    EXPECT_EQ(a.season->viewedLeafCount(), 1);
}

TEST(WatchState, SeasonCountsStayWithinTheirLeafCount) {
    auto a = watchLoad("ws2", "server-1");
    a.season->setViewedLeafCountSync(5, false);  // already all watched
    a.episode1->setViewCount(1);
    EXPECT_EQ(a.season->viewedLeafCount(), 5);
    a.season->setViewedLeafCountSync(0, false);
    a.episode1->setViewCountSync(1, false);
    a.episode1->setViewCount(0);
    EXPECT_EQ(a.season->viewedLeafCount(), 0);
}

TEST(WatchState, SeasonAndShowChangesReachTheirEpisodesSeasonsAndShow) {
    auto a = watchLoad("ws3", "server-1");
    WatchChangeCounter episodeChanges(a.episode2, "viewCount");

    // Season fully watched: its live episodes become watched, the show rises by the difference (capped).
    a.season->setViewedLeafCount(5);
    EXPECT_EQ(a.episode1->viewCount(), 1);
    EXPECT_EQ(a.episode2->viewCount(), 1);
    EXPECT_EQ(episodeChanges.count, 0);  // it already was 1
    EXPECT_EQ(a.show->viewedLeafCount(), 7);
    a.show->setViewedLeafCountSync(9, false);
    a.season->setViewedLeafCount(4);
    a.season->setViewedLeafCount(5);
    EXPECT_EQ(a.show->viewedLeafCount(), 9);
    a.season->setViewedLeafCountSync(0, false);
    a.show->setViewedLeafCountSync(9, false);
    a.season->setViewedLeafCount(5);
    EXPECT_EQ(a.show->viewedLeafCount(), 10);  // 9 + 5 capped at the show's leaf count

    // Show unwatched: the seasons drop to 0 but the episodes are left alone.
    a.show->setViewedLeafCount(0);
    EXPECT_EQ(a.season->viewedLeafCount(), 0);
    EXPECT_EQ(a.episode1->viewCount(), 1);
    a.show->setViewedLeafCount(10);
    EXPECT_EQ(a.season->viewedLeafCount(), 5);
}

// Counts a server gives at the ends of their range move with a watch change as far as they can
// go, not round past the end to the other side.
TEST(WatchState, CountsAtTheEndsOfTheirRangeDoNotWrap) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        int64_t showLeaves, showWatched, seasonLeaves, seasonWatched;
        bool markSeason;  // else the first episode is marked watched
        int64_t showAfter;
    } cases[] = {
        {"a fully watched show of the most episodes gains one", most, most, 5, 1, false, most},
        {"a season below zero marked fully watched", 10, 3, most, -1, true, 10},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = watchLoad("ws-range" + std::to_string(round++), "server-1");
        a.show->leafCount = c.showLeaves;
        a.show->setViewedLeafCountSync(c.showWatched, false);
        a.season->leafCount = c.seasonLeaves;
        a.season->setViewedLeafCountSync(c.seasonWatched, false);
        if (c.markSeason) {
            a.season->setViewedLeafCount(c.seasonLeaves);
        } else {
            a.episode1->setViewCount(1);
        }
        EXPECT_EQ(a.show->viewedLeafCount(), c.showAfter);
        EXPECT_EQ(a.show->viewState(), VNKViewState::Viewed);
    }
}

TEST(WatchState, OtherServersCopiesAndUnchangedValuesAreLeftAlone) {
    auto mine = watchLoad("ws4", "server-1");
    auto theirs = watchLoad("ws4", "server-2");
    auto copy = std::static_pointer_cast<VNKMetadata>(mine.episode1->copy());
    WatchChangeCounter changes(mine.episode1, "viewCount");

    mine.episode1->setViewCount(0);  // unchanged
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(mine.season->viewedLeafCount(), 1);

    mine.episode1->setValueForKey(Value(int64_t(1)), "viewCount");
    EXPECT_EQ(changes.count, 1);  // one notice, also through key-value coding
    EXPECT_EQ(theirs.episode1->viewCount(), 0);
    EXPECT_EQ(theirs.season->viewedLeafCount(), 1);
    EXPECT_EQ(copy->viewCount(), 0);  // copies are not pooled

    // A copy still reaches the pooled items of its key.
    copy->setUserRating(8);
    EXPECT_DOUBLE_EQ(mine.episode1->userRating(), 8);
    EXPECT_DOUBLE_EQ(theirs.episode1->userRating(), 0);

    mine.movie->setUserRating(9);
    auto again = watchLoad("ws4", "server-1");
    mine.movie->setUserRating(3);
    EXPECT_DOUBLE_EQ(again.movie->userRating(), 3);
}

// A children list asked with options is still the list of that item; any other query may name
// another item and stays.
TEST(WatchState, PoolKeysDropTheOptionsOfAChildrenList) {
    const std::pair<const char*, const char*> cases[] = {
        {"/library/metadata/11/children?unwatched=1", "/library/metadata/11"},
        {"/library/metadata/11/children", "/library/metadata/11"},
        {"/library/metadata/32", "/library/metadata/32"},
        {"/provider/clip?url=a", "/provider/clip?url=a"},
    };
    for (const auto& [key, pooled] : cases) {
        auto item = vn::make<VNKMetadata>();
        item->key = key;
        item->parentKey = key;
        EXPECT_EQ(VNKMetadata::objectPoolKeyForMetadata(*item), pooled) << key;
        EXPECT_EQ(VNKMetadata::objectPoolParentKeyForMetadata(*item), pooled) << key;
    }
}

TEST(WatchState, PoolKeysDropChildrenAndThePoolKeepsNothingAlive) {
    const size_t keysBefore = VNKMetadata::numberOfPooledKeys();
    auto a = watchLoad("ws5", "server-1");
    EXPECT_GT(VNKMetadata::numberOfPooledKeys(), keysBefore);
    EXPECT_EQ(VNKMetadata::objectPoolKeyForMetadata(*a.show), "/ws5/metadata/1");
    EXPECT_EQ(VNKMetadata::objectPoolKeyForMetadata(*a.show), *a.season->parentKey);
    EXPECT_EQ(VNKMetadata::objectPoolParentKeyForMetadata(*a.episode1), "/ws5/metadata/2");

    int visited = 0;
    VNKMetadata::forObjectsMatchingKeyDeviceIdentifierPerformChanges(std::string("/ws5/metadata/1"), std::string("server-1"),
                                                                     [&](const VNKMetadataPtr&) { ++visited; });
    EXPECT_EQ(visited, 1);
    VNKMetadata::forObjectsMatchingParentKeyDeviceIdentifierPerformChanges(std::string("/ws5/metadata/2"), std::string("server-1"),
                                                                           [&](const VNKMetadataPtr&) { ++visited; });
    EXPECT_EQ(visited, 3);
    VNKMetadata::forObjectsMatchingKeyDeviceIdentifierPerformChanges(std::string("/ws5/metadata/1"), std::nullopt,
                                                                     [&](const VNKMetadataPtr&) { ++visited; });
    EXPECT_EQ(visited, 3);
    {
        ErrorLines errors;
        VNKMetadata::forObjectsMatchingKeyDeviceIdentifierPerformChanges(std::nullopt, std::string("server-1"), nullptr);
        EXPECT_TRUE(errors.contains("Invalid parameter not satisfying: key"));
    }

    std::weak_ptr<VNKMetadata> weakShow = a.show;
    a = WatchLoad{};
    EXPECT_TRUE(weakShow.expired());
    // An entry left behind would hold each item's memory (one allocation with its count).
    EXPECT_EQ(VNKMetadata::numberOfPooledKeys(), keysBefore);
    VNKMetadata::forObjectsMatchingKeyDeviceIdentifierPerformChanges(std::string("/ws5/metadata/1"), std::string("server-1"),
                                                                     [&](const VNKMetadataPtr&) { ++visited; });
    EXPECT_EQ(visited, 3);
}

TEST(WatchState, ViewStateFollowsPositionCountsAndLeaves) {
    struct Case {
        const char* xml;
        VNKViewState state;
    } cases[] = {
        {R"(<Video type="movie" duration="6000000" viewOffset="5700000"/>)", VNKViewState::Viewed},                    // 95 %
        {R"(<Video type="movie" duration="3600000" viewOffset="1800000" viewCount="3"/>)", VNKViewState::InProgress},  // 50 %, 30 min
        {R"(<Video type="movie" duration="3600000" viewOffset="45000"/>)", VNKViewState::Unviewed},
        {R"(<Video type="movie" duration="3600000" viewOffset="45000" viewCount="1"/>)", VNKViewState::Viewed},
        {R"(<Video type="movie" viewOffset="120000"/>)", VNKViewState::Viewed},  // a position but no duration
        {R"(<Directory type="season" leafCount="0" viewedLeafCount="0"/>)", VNKViewState::Viewed},
        {R"(<Directory type="season" leafCount="4" viewedLeafCount="0"/>)", VNKViewState::Unviewed},
        {R"(<Directory type="season" leafCount="4" viewedLeafCount="2"/>)", VNKViewState::InProgress},
        {R"(<Directory type="season" leafCount="4" viewedLeafCount="4"/>)", VNKViewState::Viewed},
    };
    for (const auto& c : cases) {
        auto item = VNKModel::modelWithXMLString<VNKMetadata>(c.xml);
        ASSERT_TRUE(item) << c.xml;
        EXPECT_EQ(item->viewState(), c.state) << c.xml;
    }
}

// A season list read before a new episode arrived knows one episode fewer than the detail page
// the user marks the season watched on; the list's copy then holds more watched episodes than it
// lists, which can only mean all of them.
TEST(WatchState, MoreWatchedEpisodesThanListedShowAsWatched) {
    auto list = watchLoad("ws10", "server-1");
    auto detail = watchLoad("ws10", "server-1");
    list.season->leafCount = 4;
    detail.season->setViewedLeafCount(detail.season->leafCount);
    EXPECT_EQ(list.season->viewedLeafCount(), 5);
    EXPECT_EQ(list.season->viewState(), VNKViewState::Viewed);

    struct Case {
        const char* xml;
        VNKViewState state;
    } cases[] = {
        {R"(<Directory type="show" leafCount="4" viewedLeafCount="6"/>)", VNKViewState::Viewed},
        {R"(<Directory type="show" leafCount="4" viewedLeafCount="-2"/>)", VNKViewState::Unviewed},
        {R"(<Directory type="show" leafCount="0" viewedLeafCount="-1"/>)", VNKViewState::Unviewed},
    };
    for (const auto& c : cases) {
        auto item = VNKModel::modelWithXMLString<VNKMetadata>(c.xml);
        ASSERT_TRUE(item) << c.xml;
        EXPECT_EQ(item->viewState(), c.state) << c.xml;
    }
}

TEST(WatchState, SettersOnTwoThreadsDoNotDeadlock) {
    auto a = watchLoad("ws6", "server-1");
    auto b = watchLoad("ws6", "server-1");
    WatchChangeCounter observedA(a.episode1, "viewCount");
    constexpr int rounds = 2000;
    auto run = [](VNKMetadataPtr episode, VNKMetadataPtr season) {
        for (int i = 0; i < rounds; ++i) {
            episode->setViewCount(i % 3);
            season->setUserRating(double(i % 5));
        }
    };
    auto first = std::async(std::launch::async, run, a.episode1, b.season);
    auto second = std::async(std::launch::async, run, b.episode1, a.season);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_GE(a.season->viewedLeafCount(), 0);
    EXPECT_LE(a.season->viewedLeafCount(), a.season->leafCount);
    EXPECT_GT(observedA.count, 0);
}

// Copies of one item arriving and going away on several threads at once, as list pages parsed
// on network threads do: a copy that ends while the pool is looking at it must not end inside
// the pool's lock.
TEST(WatchState, CopiesOfOneItemMadeAndDroppedOnManyThreadsNeverStall) {
    constexpr int threads = 4, rounds = 4000;
    const size_t keysBefore = VNKMetadata::numberOfPooledKeys();
    auto finished = std::make_shared<std::atomic<int>>(0);
    for (int t = 0; t < threads; ++t) {
        // Detached, so a stalled thread fails the test instead of hanging it.
        std::thread([finished] {
            for (int i = 0; i < rounds; ++i) {
                auto copy = VNKModel::modelWithXMLString<VNKMetadata>(R"(<Video type="movie" key="/ws7/metadata/1"/>)");
                if (!copy) break;
            }
            ++*finished;
        }).detach();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (*finished < threads && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (*finished < threads) {
        // The stalled thread holds the pool's lock, so every later test would stall behind it.
        std::fputs("a thread stalled in the item pool\n", stderr);
        std::abort();
    }
    EXPECT_EQ(VNKMetadata::numberOfPooledKeys(), keysBefore) << "every copy left the pool";
}

// Episodes of one season marked watched on two threads at once (the user on the main thread, a
// sync of the server's watch states on its queue): each one must count once in its season and
// show, whatever the other thread did meanwhile.
TEST(WatchState, EpisodesMarkedWatchedOnTwoThreadsEachCountOnce) {
    constexpr int perThread = 1000;
    constexpr int episodes = 2 * perThread;
    std::string text =
        "<MediaContainer>"
        "<Directory type=\"show\" key=\"/ws8/metadata/1/children\" leafCount=\"" +
        std::to_string(episodes) +
        "\" viewedLeafCount=\"0\" />"
        "<Directory type=\"season\" key=\"/ws8/metadata/2/children\" parentKey=\"/ws8/metadata/1\" leafCount=\"" +
        std::to_string(episodes) + "\" viewedLeafCount=\"0\" />";
    for (int i = 0; i < episodes; ++i)
        text += "<Video type=\"episode\" key=\"/ws8/metadata/e" + std::to_string(i) + "\" parentKey=\"/ws8/metadata/2\" />";
    text += "</MediaContainer>";
    auto container = containerFromText(text, sourceOnServer("server-1"));
    auto items = container->childrenOfKind<VNKMetadata>();
    ASSERT_EQ(items.size(), size_t(episodes + 2));
    auto mark = [&items](int first) {
        for (int i = 0; i < perThread; ++i) items.at(2 + first + i)->setViewCount(1);
    };
    auto one = std::async(std::launch::async, mark, 0);
    auto other = std::async(std::launch::async, mark, perThread);
    ASSERT_EQ(one.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(items.at(1)->viewedLeafCount(), episodes);
    EXPECT_EQ(items.at(0)->viewedLeafCount(), episodes);
}

// A list page read and stamped on a network queue while the user marks the same episode on the
// main thread: the mark visits every live copy of the episode, among them the page's own, whose
// parent and content source the network queue is still setting, and which the page hands its
// content source over to as it goes away.
TEST(WatchState, MarkingWhileAnotherQueueReadsAndDropsCopiesOfTheItem) {
    auto live = watchLoad("ws9", "server-1");
    std::string page = fixtureText("show_seasons.xml");
    for (size_t at = page.find("/P/"); at != std::string::npos; at = page.find("/P/", at)) page.replace(at, 3, "/ws9/");
    auto source = sourceOnServer("server-1");
    std::atomic<bool> done{false};
    std::atomic<int64_t> lastSeen{-1};
    auto reader = std::async(std::launch::async, [&] {
        for (int i = 0; i < 300; ++i) {
            auto container = VNKModel::modelWithXMLString<VNKContainer>(page);
            if (!container) break;
            container->setContentSource(source);
            lastSeen = container->childrenOfKind<VNKMetadata>().at(2)->viewCount();
        }
        done = true;
    });
    for (int i = 0; i < 200000 && !done; ++i) live.episode1->setViewCount(i % 2);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_GE(lastSeen.load(), 0);
    EXPECT_GE(live.season->viewedLeafCount(), 0);
    EXPECT_LE(live.season->viewedLeafCount(), live.season->leafCount);
}
