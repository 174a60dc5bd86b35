// Timeline reports from a player over loopback HTTP, the library marks they leave and the
// now-playing sessions and history they feed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/http/HttpRequest.h"
#include "server/http/NotificationStreams.h"
#include "server/timeline/NowPlayingRequestHandler.h"
#include "server/timeline/TimelineRequestHandler.h"
#include "tests/server/http/NotificationListener.h"
#include "tests/server/http/SocketTestSupport.h"
#include "tests/server/library/ViewingTestSupport.h"

namespace vorn::test {
namespace {

using server::NowPlayingRequestHandler;
using server::TimelineRequestHandler;

constexpr const char* kSettingOf =
    "select ifnull(view_count, 0), ifnull(view_offset, 'NULL'), ifnull(skip_count, 0) "
    "from metadata_item_settings where account_id=1 and guid=";

class Timeline : public ViewingLibraryTest {
protected:
    void SetUp() override {
        ViewingLibraryTest::SetUp();
        nowPlaying = std::make_shared<NowPlayingRequestHandler>();
        makeTimeline(TimelineRequestHandler::kDefaultMaxStates);
        ASSERT_TRUE(server.start());
        server->addHandler(timeline);
        server->addHandler(nowPlaying);
        server->addFilter(&allowAll);
        server.run();
    }
    void TearDown() override {
        server.stop();
        ViewingLibraryTest::TearDown();
    }

    void makeTimeline(std::size_t maxStates) {
        timeline = std::make_shared<TimelineRequestHandler>(nowPlaying, maxStates);
        timeline->setPlayQueueUpdate([this](server::HttpRequest& request) { queueMoves.push_back(request.getParameter("ratingKey")); });
    }

    Response send(const std::string& target, const std::string& headers = "") {
        Client client(server.port());
        client.send(get(target, headers));
        auto response = client.read();
        return response ? *response : Response{};
    }

    // A report of account 1 from the client; query holds the parameters after "?".
    int report(const std::string& client, const std::string& query, const std::string& extraHeaders = "") {
        return send("/:/timeline?" + query, "X-Vorn-Client-Identifier: " + client + "\r\nX-Vorn-Account-ID: 1\r\n" + extraHeaders).status;
    }

    std::string setting(int id) { return query(std::string(kSettingOf) + "'g" + std::to_string(id) + "'"); }

    AllowAll allowAll;
    LoopbackServer server;
    std::shared_ptr<NowPlayingRequestHandler> nowPlaying;
    std::shared_ptr<TimelineRequestHandler> timeline;
    std::vector<std::string> queueMoves;
};

TEST_F(Timeline, BadReportsAnswer400AndRecordNothing) {
    struct Case {
        const char* name;
        std::string headers;
        std::string query;
    };
    const std::string id = "X-Vorn-Client-Identifier: c\r\n";
    const std::vector<Case> cases = {
        {"no client identifier", "", "state=playing&time=100000&duration=600000&ratingKey=1"},
        {"no state", id, "time=100000&duration=600000&ratingKey=1"},
        // A missing or unreadable length reads as 0, which lies below any position.
        {"no duration", id, "state=playing&time=100000&ratingKey=1"},
        {"duration not a number", id, "state=playing&time=100000&duration=long&ratingKey=1"},
        {"duration below time", id, "state=playing&time=5000&duration=4000&ratingKey=1"},
        {"duration past 32 bits", id, "state=playing&time=100000&duration=99999999999&ratingKey=1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send("/:/timeline?" + c.query, c.headers + "X-Vorn-Account-ID: 1\r\n").status, 400) << c.name;
    }
    EXPECT_EQ(timeline->timelineStateCount(), 0u);
    EXPECT_EQ(nowPlaying->sessionCount(), 0u);
    EXPECT_EQ(setting(1), "");
    EXPECT_EQ(countLogs(0, "Missing X-Vorn-Client-Identifier header"), 1u);
    EXPECT_EQ(countLogs(2, "Time value greater than duration"), 4u);
    EXPECT_EQ(countLogs(2, "Missing state parameter"), 1u);
}

TEST_F(Timeline, ProgressThenPlayedOnceAcrossNinetyPercent) {
    const std::string item = "&duration=600000&ratingKey=1&guid=g1&key=/library/metadata/1";
    ASSERT_EQ(report("c", "state=playing&time=480000" + item), 200);
    EXPECT_EQ(setting(1), "0|480000|0");
    ASSERT_EQ(report("c", "state=playing&time=570000" + item), 200);
    EXPECT_EQ(setting(1).substr(0, 2), "1|");
    ASSERT_EQ(report("c", "state=playing&time=582000" + item), 200);
    EXPECT_EQ(setting(1).substr(0, 2), "1|");
    EXPECT_EQ(query("select count(*) from metadata_item_views where guid='g1' and account_id=1"), "1");

    // A report exactly at the mark is past it, and the one after it is no second play.
    ASSERT_EQ(report("f", "state=playing&time=540000&duration=600000&ratingKey=22"), 200);
    ASSERT_EQ(report("f", "state=playing&time=550000&duration=600000&ratingKey=22"), 200);
    EXPECT_EQ(setting(22).substr(0, 2), "1|");

    // Up to the minimum progress time, and with no length, nothing is recorded.
    ASSERT_EQ(report("d", "state=playing&time=30000&duration=600000&ratingKey=2"), 200);
    ASSERT_EQ(report("d", "state=playing&time=60000&duration=600000&ratingKey=2"), 200);
    ASSERT_EQ(report("e", "state=playing&time=0&duration=0&ratingKey=3"), 200);
    EXPECT_EQ(setting(2), "");
    EXPECT_EQ(setting(3), "");
}

// A play the library could not take (another program held it locked past every retry) answers
// 500, and the next report past the mark records it: the client is not left with a play lost.
TEST_F(Timeline, APlayTheLockedLibraryRefusedIsRecordedByTheNextReport) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(libraryPath().c_str(), &other), SQLITE_OK);
    auto run = [other](const char* sql) { return sqlite3_exec(other, sql, nullptr, nullptr, nullptr); };

    const std::string item = "&duration=600000&ratingKey=1&guid=g1&key=/library/metadata/1";
    ASSERT_EQ(report("c", "state=playing&time=480000" + item), 200);
    ASSERT_EQ(run("BEGIN IMMEDIATE"), SQLITE_OK);
    EXPECT_EQ(report("c", "state=playing&time=570000" + item), 500);
    ASSERT_EQ(run("COMMIT"), SQLITE_OK);
    EXPECT_EQ(setting(1).substr(0, 2), "0|");
    ASSERT_EQ(report("c", "state=playing&time=576000" + item), 200);
    EXPECT_EQ(setting(1).substr(0, 2), "1|");

    // The same when the refused report was the first of a next item.
    ASSERT_EQ(report("c", "state=playing&ratingKey=2&guid=g2&time=30000&duration=600000"), 200);
    ASSERT_EQ(run("BEGIN IMMEDIATE"), SQLITE_OK);
    EXPECT_EQ(report("c", "state=playing&ratingKey=3&guid=g3&time=58000&duration=60000"), 500);
    ASSERT_EQ(run("COMMIT"), SQLITE_OK);
    ASSERT_EQ(report("c", "state=playing&ratingKey=3&guid=g3&time=59000&duration=60000"), 200);
    EXPECT_EQ(setting(3).substr(0, 2), "1|");
    EXPECT_EQ(query("select count(*) from metadata_item_views where guid='g3' and account_id=1"), "1");
    sqlite3_close(other);
}

// The position of the item played before says nothing of the next one: a next item first
// reported past 90 % of its length (a short clip, a resumed film) is marked played too.
TEST_F(Timeline, AnItemFirstReportedPastNinetyPercentIsMarkedPlayedAfterAnother) {
    ASSERT_EQ(report("c", "state=playing&ratingKey=1&guid=g1&time=570000&duration=600000"), 200);
    ASSERT_EQ(setting(1).substr(0, 2), "1|");
    ASSERT_EQ(report("c", "state=playing&ratingKey=3&guid=g3&time=58000&duration=60000"), 200);
    EXPECT_EQ(setting(3).substr(0, 2), "1|");
    // Staying on it past the mark marks it no second time.
    ASSERT_EQ(report("c", "state=playing&ratingKey=3&guid=g3&time=59000&duration=60000"), 200);
    EXPECT_EQ(query("select count(*) from metadata_item_views where guid='g3' and account_id=1"), "1");
}

// A player starting the next item reports it buffering at 0 before its first position: the
// position kept from the item before is no position of this one, and must not stand in for it.
TEST_F(Timeline, ANextItemFirstReportedAtZeroIsStillMarkedPlayedAtItsEnd) {
    ASSERT_EQ(report("c", "state=playing&ratingKey=1&guid=g1&time=3420000&duration=3600000"), 200);
    ASSERT_EQ(setting(1).substr(0, 2), "1|");
    ASSERT_EQ(report("c", "state=buffering&ratingKey=3&guid=g3&time=0&duration=60000"), 200);
    EXPECT_EQ(timeline->timelineState("c_Video")->time, 0);
    ASSERT_EQ(report("c", "state=playing&ratingKey=3&guid=g3&time=58000&duration=60000"), 200);
    EXPECT_EQ(setting(3).substr(0, 2), "1|");

    // Nor does it count as a short start of the next item when the player moves on again.
    ASSERT_EQ(report("d", "state=playing&ratingKey=1&guid=g1&time=10000&duration=3600000"), 200);
    ASSERT_EQ(report("d", "state=buffering&ratingKey=2&guid=g2&time=0&duration=3600000"), 200);
    ASSERT_EQ(report("d", "state=playing&ratingKey=3&guid=g3&time=1000&duration=60000"), 200);
    EXPECT_EQ(setting(2), "");
}

TEST_F(Timeline, MovingOnAfterAShortStartOfALongItemMarksItSkipped) {
    struct Case {
        int time;
        int duration;
        bool skipped;
    };
    const std::vector<Case> cases = {{2000, 40001, true},   {20000, 40001, true},  {10000, 1800000, true}, {1999, 40001, false},
                                     {20001, 40001, false}, {10000, 40000, false}, {25000, 1800000, false}};
    int expectedSkips = 0;
    int n = 0;
    for (const Case& c : cases) {
        const std::string client = "client" + std::to_string(n++);
        ASSERT_EQ(
            report(client, "state=playing&ratingKey=1&guid=g1&time=" + std::to_string(c.time) + "&duration=" + std::to_string(c.duration)),
            200);
        ASSERT_EQ(report(client, "state=playing&ratingKey=2&guid=g2&time=0&duration=600000"), 200);
        if (c.skipped) ++expectedSkips;
        const std::string skips = expectedSkips == 0 ? "" : "0|NULL|" + std::to_string(expectedSkips);
        EXPECT_EQ(setting(1), skips) << c.time << "/" << c.duration;
    }
}

TEST_F(Timeline, SessionKeysAndStoredTimes) {
    ASSERT_EQ(report("c", "state=playing&time=50000&duration=600000&ratingKey=42"), 200);
    ASSERT_EQ(report("c", "state=paused&time=0&duration=600000&ratingKey=42"), 200);
    auto track = timeline->timelineState("c_Track");
    ASSERT_TRUE(track);
    EXPECT_EQ(track->time, 50000);
    EXPECT_EQ(track->state, 1);
    ASSERT_EQ(report("c", "state=playing&time=0&duration=600000&ratingKey=42"), 200);
    EXPECT_EQ(timeline->timelineState("c_Track")->time, 0);

    // A rating key that names no item keeps the bare client identifier.
    ASSERT_EQ(report("c", "state=playing&time=0&duration=600000&ratingKey=999"), 200);
    EXPECT_TRUE(timeline->timelineState("c"));
    EXPECT_EQ(timeline->timelineStateCount(), 2u);
}

TEST_F(Timeline, OfflineReportsUpdateTheLibraryOnly) {
    ASSERT_EQ(report("c", "state=playing&time=480000&duration=600000&ratingKey=1&offline=1"), 200);
    EXPECT_EQ(setting(1), "0|480000|0");
    EXPECT_EQ(nowPlaying->sessionCount(), 0u);
    EXPECT_TRUE(queueMoves.empty());
}

// What a device replays once back online was played before what it plays now: the replay
// neither marks the item playing now skipped nor takes its place as the client's position.
TEST_F(Timeline, ReplayedReportsLeaveTheItemPlayingNowAlone) {
    const std::string now = "duration=1800000&ratingKey=2&guid=g2";
    const std::string replayed = "duration=600000&ratingKey=1&guid=g1&offline=1";
    ASSERT_EQ(report("c", "state=playing&time=10000&" + now), 200);
    ASSERT_EQ(report("c", "state=playing&time=480000&" + replayed), 200);
    ASSERT_EQ(report("c", "state=stopped&time=582000&" + replayed), 200);
    EXPECT_EQ(setting(1).substr(0, 2), "1|") << "the replay still counts its play";
    EXPECT_EQ(setting(2), "");
    ASSERT_EQ(report("c", "state=playing&time=15000&" + now), 200);
    EXPECT_EQ(setting(2), "");
    EXPECT_EQ(queueMoves, std::vector<std::string>{"2"});
}

// A film finished offline is told to the library only once the device is back, after it was
// started again elsewhere: the play counts, and the later viewing's position stays to resume.
TEST_F(Timeline, APlayReplayedLateCountsAndKeepsThePositionOfALaterViewing) {
    const long long now = static_cast<long long>(std::time(nullptr));
    const std::string finished = "state=stopped&time=582000&duration=600000&offline=1&updatedAt=" + std::to_string(now - 3600);
    ASSERT_EQ(report("other", "state=playing&time=180000&duration=600000&ratingKey=1"), 200);
    ASSERT_EQ(report("c", finished + "&ratingKey=1"), 200);
    EXPECT_EQ(setting(1), "1|180000|0");

    // The device's own earlier progress, replayed before the play, ends with it.
    ASSERT_EQ(report("d", "state=playing&time=300000&duration=600000&offline=1&ratingKey=2&updatedAt=" + std::to_string(now - 7200)), 200);
    ASSERT_EQ(report("d", finished + "&ratingKey=2"), 200);
    EXPECT_EQ(setting(2), "1|NULL|0");
}

// Two phones of one account, both offline: one finished the film, the other started it again an
// hour later and stopped at 3 min. Whichever phone is back first, the play counts once and the
// later viewing's position is the one to resume from.
TEST_F(Timeline, APlayAndALaterViewingReplayedInEitherOrderEndTheSame) {
    const long long now = static_cast<long long>(std::time(nullptr));
    auto finished = [&](int id) {
        return report("a", "state=stopped&time=582000&duration=600000&offline=1&ratingKey=" + std::to_string(id) +
                               "&updatedAt=" + std::to_string(now - 7200));
    };
    auto laterViewing = [&](int id) {
        return report("b", "state=stopped&time=180000&duration=600000&offline=1&ratingKey=" + std::to_string(id) +
                               "&updatedAt=" + std::to_string(now - 3600));
    };
    ASSERT_EQ(laterViewing(1), 200);
    ASSERT_EQ(finished(1), 200);
    ASSERT_EQ(finished(2), 200);
    ASSERT_EQ(laterViewing(2), 200);
    EXPECT_EQ(setting(1), "1|180000|0");
    EXPECT_EQ(setting(2), "1|180000|0");
    const std::string lastViewed = "select last_viewed_at from metadata_item_settings where guid=";
    EXPECT_EQ(query(lastViewed + "'g2'"), query(lastViewed + "'g1'")) << "the later viewing is the last one either way";

    // A play replayed with nothing later keeps the time it was made at, so that a position of
    // the same flight made after it is still taken.
    ASSERT_EQ(finished(3), 200);
    ASSERT_EQ(report("c", "state=playing&time=120000&duration=600000&offline=1&ratingKey=3&updatedAt=" + std::to_string(now - 5400)), 200);
    EXPECT_EQ(setting(3), "1|120000|0");
}

// A device back online replays what it played offline in one go, each report stamped with its
// own time: the newest position is the one to resume from, whatever order the replays come in,
// and a viewing or an unplay since then still stands against them.
TEST_F(Timeline, ReplayedReportsKeepTheNewestOfflinePosition) {
    const long long now = static_cast<long long>(std::time(nullptr));
    auto replay = [&](int id, const std::string& state, int time, long long secondsAgo) {
        return report("d", "state=" + state + "&time=" + std::to_string(time) + "&duration=600000&offline=1&ratingKey=" +
                               std::to_string(id) + "&updatedAt=" + std::to_string(now - secondsAgo));
    };
    // Played to 2 min, stopped at 5 min, played on to 7 min later the same flight.
    ASSERT_EQ(replay(1, "playing", 120000, 3600), 200);
    ASSERT_EQ(replay(1, "stopped", 300000, 3000), 200);
    ASSERT_EQ(replay(1, "playing", 420000, 1200), 200);
    EXPECT_EQ(setting(1), "0|420000|0");
    ASSERT_EQ(replay(1, "playing", 90000, 5000), 200);
    EXPECT_EQ(setting(1), "0|420000|0") << "an older replay arriving late";

    // Watched elsewhere since the flight: the replays are older and change nothing.
    ASSERT_EQ(report("other", "state=playing&time=90000&duration=600000&ratingKey=2"), 200);
    ASSERT_EQ(replay(2, "playing", 240000, 600), 200);
    EXPECT_EQ(setting(2), "0|90000|0");

    // A device whose clock runs a day ahead: its viewing counts as made now, not tomorrow, so a
    // report made after it still follows it.
    ASSERT_EQ(replay(42, "playing", 120000, -86400), 200);
    ASSERT_EQ(replay(42, "playing", 180000, -5), 200);
    EXPECT_EQ(setting(42), "0|180000|0");

    // Marked unplayed since the flight: no replayed position brings it back.
    {
        server::Database db;
        server::MetadataItem::markUnplayed(db, 3, 1);
    }
    ASSERT_EQ(replay(3, "playing", 240000, 600), 200);
    EXPECT_EQ(setting(3), "0|NULL|0");
}

// An episode's replayed progress is told to its season and show as well, unless another episode
// of theirs was watched since: that stays their last viewing.
TEST_F(Timeline, AReplayedEpisodeNeverTakesItsShowsLastViewingBack) {
    const long long now = static_cast<long long>(std::time(nullptr));
    const std::string lastViewed = "select guid, last_viewed_at from metadata_item_settings where guid in ('g20','g21') order by guid";
    ASSERT_EQ(report("other", "state=playing&time=120000&duration=600000&ratingKey=23"), 200);
    const std::string live = query(lastViewed);
    ASSERT_NE(live.find("g21|"), std::string::npos) << live;

    ASSERT_EQ(report("d", "state=playing&time=240000&duration=600000&offline=1&ratingKey=22&updatedAt=" + std::to_string(now - 3600)), 200);
    EXPECT_EQ(setting(22), "0|240000|0");
    EXPECT_EQ(query(lastViewed), live);

    // A season nobody watched since takes the replay's time.
    ASSERT_EQ(report("d", "state=playing&time=240000&duration=600000&offline=1&ratingKey=26&updatedAt=" + std::to_string(now - 3600)), 200);
    const std::string season = query("select last_viewed_at from metadata_item_settings where guid='g25'");
    EXPECT_EQ(season, query("select last_viewed_at from metadata_item_settings where guid='g26'"));
    EXPECT_NE(season, "");
}

TEST_F(Timeline, PlayQueueMovesOnlyWhenTheItemChanges) {
    ASSERT_EQ(report("c", "state=playing&time=1000&duration=600000&ratingKey=1&guid=g1"), 200);
    ASSERT_EQ(report("c", "state=playing&time=2000&duration=600000&ratingKey=1&guid=g1&key=other"), 200);
    ASSERT_EQ(report("c", "state=playing&time=1000&duration=600000&ratingKey=2&guid=g2"), 200);
    EXPECT_EQ(queueMoves, (std::vector<std::string>{"1", "2"}));
}

TEST_F(Timeline, StateTableDropsTheClientReportedLongestAgo) {
    TimelineRequestHandler bounded(nowPlaying, 2);
    auto reportFrom = [&](const std::string& client) {
        server::HttpRequest request;
        request.method = "GET";
        request.uri = "/:/timeline";
        request.headers = {{"X-Vorn-Client-Identifier", client}};
        request.parameters = {{"state", "playing"}, {"time", "0"}, {"duration", "0"}};
        return bounded.handle(request)->status;
    };
    for (const char* client : {"a", "b", "a", "c"}) ASSERT_EQ(reportFrom(client), 200) << client;
    EXPECT_EQ(bounded.timelineStateCount(), 2u);
    EXPECT_TRUE(bounded.timelineState("a"));
    EXPECT_FALSE(bounded.timelineState("b"));
    EXPECT_TRUE(bounded.timelineState("c"));
}

TEST_F(Timeline, AMissingOrUnreadablePositionOrLengthReadsAsZero) {
    ASSERT_EQ(report("c", "state=playing&time=50000&duration=600000&ratingKey=42"), 200);
    for (const char* time : {"", "&time=1e5", "&time=-5"}) {
        ASSERT_EQ(report("c", std::string("state=paused&duration=600000&ratingKey=42") + time), 200) << time;
        EXPECT_EQ(timeline->timelineState("c_Track")->time, 50000) << time;
    }
    ASSERT_EQ(report("c", "state=playing&duration=600000&ratingKey=42"), 200);
    EXPECT_EQ(timeline->timelineState("c_Track")->time, 0);

    // A player that only says it stopped ends its session at once.
    ASSERT_EQ(report("d", "state=playing&time=1000&duration=600000&ratingKey=42"), 200);
    ASSERT_EQ(nowPlaying->sessionCount(), 2u);
    ASSERT_EQ(report("d", "state=stopped&ratingKey=42"), 200);
    EXPECT_FALSE(nowPlaying->sessionCopy("d_Track"));
    EXPECT_EQ(setting(42), "");
}

TEST_F(Timeline, ReportsCreateUpdateAndEndNowPlayingSessions) {
    const std::string device = "X-Vorn-Device-Name: Lounge\r\nX-Vorn-Platform: Phone\r\nX-Vorn-Username: ann\r\n";
    EXPECT_EQ(send("/status/sessions").body.find("<Video"), std::string::npos);

    ASSERT_EQ(report("c", "state=playing&time=1000&duration=600000&ratingKey=1&guid=g1&key=/library/metadata/1", device), 200);
    ASSERT_EQ(report("d", "state=playing&time=1000&duration=600000&ratingKey=42&key=/library/metadata/42"), 200);
    ASSERT_EQ(report("c", "state=paused&time=2000&duration=600000&ratingKey=1&guid=g1&key=/library/metadata/1", device), 200);
    auto first = nowPlaying->sessionCopy("c_Video");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sessionNumber, 1);
    EXPECT_EQ(nowPlaying->sessionCopy("d_Track")->sessionNumber, 2);
    EXPECT_EQ(first->player->property("state"), "paused");
    EXPECT_EQ(first->player->property("title"), "Lounge");
    EXPECT_EQ(first->user->property("title"), "ann");
    EXPECT_EQ(first->time, 2000);

    // Only sessions whose item is known are listed, with their user and player.
    auto item = std::make_shared<server::MediaObject>();
    item->setAttribute("title", "Heat");
    nowPlaying->setSessionItem("c_Video", item);
    const std::string listed = send("/status/sessions").body;
    EXPECT_NE(listed.find("title=\"Heat\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("<Player"), std::string::npos);
    EXPECT_NE(listed.find("machineIdentifier=\"c\""), std::string::npos);
    EXPECT_EQ(listed.find("machineIdentifier=\"d\""), std::string::npos);

    ASSERT_EQ(report("c", "state=stopped&time=2000&duration=600000&ratingKey=1&guid=g1&key=/library/metadata/1", device), 200);
    ASSERT_EQ(report("d", "state=stopped&time=2000&duration=600000&ratingKey=42&key=/library/metadata/42"), 200);
    EXPECT_EQ(nowPlaying->sessionCount(), 0u);
}

// Answers items under "/slow/" once the gate opens, counting the loads that reach it.
class SlowItems : public server::VornRequestHandler {
public:
    server::HttpReplyPtr handle(server::HttpRequest& request) override {
        {
            std::unique_lock lock(mutex);
            ++entered;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
        }
        const std::string title = request.pathComponents.empty() ? std::string() : request.pathComponents.back();
        return server::HttpReply::create(200, "<MediaContainer><Video title=\"" + title + "\"/></MediaContainer>", "text/xml");
    }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/slow"); }
    std::string getIdentifier() const override { return "slow"; }

    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool open = false;
};

// A client whose reports move from item to item faster than its items load gets one load at a
// time, and the item it reported last is the one its session shows.
TEST_F(Timeline, ItemLoadsOfASessionRunOneAtATimeAndEndWithItsLastItem) {
    auto slow = std::make_shared<SlowItems>();
    server->addHandler(slow);
    constexpr int kReports = 12;
    for (int i = 1; i <= kReports; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(report("f", "state=playing&time=0&duration=0&guid=g" + n + "&key=/slow/" + n), 200);
    }
    {
        std::unique_lock lock(slow->mutex);
        ASSERT_TRUE(slow->changed.wait_for(lock, std::chrono::seconds(20), [&] { return slow->entered >= 1; }));
        // Nothing else may start while the first load waits; a second one would come at once.
        EXPECT_FALSE(slow->changed.wait_for(lock, std::chrono::seconds(1), [&] { return slow->entered >= 2; }));
        slow->open = true;
        slow->changed.notify_all();
    }
    std::shared_ptr<server::PlayStatus> session;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        session = nowPlaying->sessionCopy("f");
        if (session && session->item) break;
        std::this_thread::yield();
    }
    ASSERT_TRUE(session && session->item);
    EXPECT_NE(send("/status/sessions").body.find("title=\"" + std::to_string(kReports) + "\""), std::string::npos);
    std::lock_guard lock(slow->mutex);
    EXPECT_LE(slow->entered, 2);
}

TEST_F(Timeline, IdleSessionsAreSweptAfterThreeMinutes) {
    ASSERT_EQ(report("quiet", "state=playing&time=0&duration=0"), 200);
    ASSERT_EQ(report("busy", "state=playing&time=0&duration=0"), 200);
    // Sessions are stamped in whole wall-clock seconds, so the two reports may land in different
    // seconds: each boundary is taken from the session it applies to.
    const int64_t first = nowPlaying->sessionCopy("quiet")->lastUpdate;
    const int64_t last = nowPlaying->sessionCopy("busy")->lastUpdate;
    ASSERT_LE(first, last);
    nowPlaying->sweepIdleSessions(first + 180);
    EXPECT_EQ(nowPlaying->sessionCount(), 2u);
    nowPlaying->sweepIdleSessions(last + 181);
    EXPECT_EQ(nowPlaying->sessionCount(), 0u);
    EXPECT_EQ(countLogs(3, "[Now] Removing idle session for device quiet."), 1u);
}

// A flood of devices fills the session table; the one that makes room for the next ends as
// an idle one does, so whoever follows the notifications does not show it playing for good.
TEST_F(Timeline, ASessionDroppedToMakeRoomIsHeardToStop) {
    server->addHandler(std::make_shared<server::WebSocketRequestHandler>());
    boost::asio::io_context io;
    Listener owner(io, server.port(), 1);
    server::HttpRequest request;
    request.accountId = 1;
    request.parameters = {{"state", "playing"}};
    server::PlayerTimelineState report;
    report.state = 2;
    constexpr std::size_t kReports = NowPlayingRequestHandler::kMaxSessions + 1;
    auto deviceOf = [](std::size_t i) { return "device" + std::to_string(i); };
    for (std::size_t i = 0; i < kReports; ++i) {
        report.sessionKey = report.clientIdentifier = deviceOf(i);
        report.ratingKey = std::to_string(i);
        nowPlaying->updateSession(request, report);
    }
    ASSERT_EQ(nowPlaying->sessionCount(), NowPlayingRequestHandler::kMaxSessions);
    std::string dropped;
    for (std::size_t i = 0; i < kReports; ++i)
        if (!nowPlaying->sessionCopy(deviceOf(i))) dropped = std::to_string(i);
    ASSERT_FALSE(dropped.empty());

    // Read up to the last device's start, which is announced last.
    const std::string last = "\"ratingKey\":\"" + std::to_string(kReports - 1) + "\"";
    std::vector<std::string> stopped;
    for (std::size_t read = 0; read < kReports + 8; ++read) {
        const std::optional<std::string> message = owner.next();
        if (!message) break;
        if (message->find("\"state\":\"stopped\"") != std::string::npos) stopped.push_back(*message);
        if (message->find(last) != std::string::npos) break;
    }
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_NE(stopped[0].find("\"ratingKey\":\"" + dropped + "\""), std::string::npos) << stopped[0];
    owner.ws().close(boost::beast::websocket::close_code::normal);
}

TEST_F(Timeline, HistoryListsEveryAccountWithItsUserOrOneAccount) {
    exec(
        "insert into metadata_item_views (account_id, guid, metadata_type, library_section_id, title, viewed_at) values "
        "(1,'g1',1,1,'Heat','2020-01-01 10:00:00'),(5,'g2',1,1,'Ran','2020-01-02 10:00:00'),"
        "(5,'g42',10,3,'Track','2020-01-03 10:00:00')");
    const std::string all = send("/status/sessions/history/all").body;
    EXPECT_NE(all.find("<User id=\"1\""), std::string::npos) << all;
    EXPECT_NE(all.find("<User id=\"5\""), std::string::npos);
    EXPECT_LT(all.find("title=\"Track\""), all.find("title=\"Ran\""));

    const std::string one = send("/status/sessions/history/all?accountID=5&sectionID=1").body;
    EXPECT_NE(one.find("title=\"Ran\""), std::string::npos) << one;
    EXPECT_EQ(one.find("title=\"Heat\""), std::string::npos);
    EXPECT_EQ(one.find("title=\"Track\""), std::string::npos);
    EXPECT_EQ(one.find("<User"), std::string::npos);

    // A value that is not a number takes the default: every account.
    EXPECT_NE(send("/status/sessions/history/all?accountID=five").body.find("<User id=\"1\""), std::string::npos);
    // Section 0 is every section, as a missing one is.
    EXPECT_NE(send("/status/sessions/history/all?accountID=5&sectionID=0").body.find("title=\"Track\""), std::string::npos);
}

TEST_F(Timeline, HistoryLinksTheItemsStillThereAndCountsBackFromNow) {
    exec(
        "insert into metadata_items (id, guid, library_section_id, metadata_type, title, updated_at) values "
        "(77,'g7',1,1,'Heat','2020-01-01 10:00:00')");
    exec(
        "insert into metadata_item_views (account_id, guid, metadata_type, library_section_id, title, viewed_at) values "
        "(1,'g7',1,1,'Heat',datetime('now','localtime','-7200 seconds')),"
        "(1,'g8',1,1,'Gone',datetime('now','localtime','-3600 seconds')),"
        "(1,'g9',1,1,'Old',datetime('now','localtime','-172800 seconds'))");
    const std::string all = send("/status/sessions/history/all?accountID=1").body;
    EXPECT_NE(all.find("key=\"/library/metadata/77\""), std::string::npos) << all;
    EXPECT_NE(all.find("thumb=\"/library/metadata/77/thumb/"), std::string::npos);
    // Only the item still there is linked; the others keep their titles.
    size_t keys = 0;
    for (size_t at = all.find(" key=\""); at != std::string::npos; at = all.find(" key=\"", at + 1)) ++keys;
    EXPECT_EQ(keys, 1u);
    // Newest first without a time bound.
    EXPECT_LT(all.find("title=\"Gone\""), all.find("title=\"Heat\""));
    EXPECT_LT(all.find("title=\"Heat\""), all.find("title=\"Old\""));

    // The last day only, oldest first.
    const std::string day = send("/status/sessions/history/all?accountID=1&startTime=-86400").body;
    EXPECT_EQ(day.find("title=\"Old\""), std::string::npos) << day;
    ASSERT_NE(day.find("title=\"Gone\""), std::string::npos);
    EXPECT_LT(day.find("title=\"Heat\""), day.find("title=\"Gone\""));
}

// Bounds are seconds since the epoch, which pass 32 bits in 2038; a bound the history cannot
// take whole must not fall away and list everything, nor one past the year 9999 either.
TEST_F(Timeline, HistoryTimeBoundsPast2038AndAtOneSecond) {
    exec(
        "insert into metadata_item_views (account_id, guid, metadata_type, library_section_id, title, viewed_at) values "
        "(1,'g1',1,1,'Now','2020-01-01 10:00:00'),(1,'g2',1,1,'Later','2040-06-01 10:00:00')");
    auto localSeconds = [](int year, int month, int day, int hour) {
        std::tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_isdst = -1;
        return std::to_string(static_cast<long long>(std::mktime(&local)));
    };
    const std::string now = localSeconds(2020, 1, 1, 10);
    const std::string in2039 = localSeconds(2039, 1, 1, 0);
    const std::string pastYear9999 = "300000000000";
    struct Case {
        std::string query;
        std::string titles;
    };
    const std::vector<Case> cases = {
        {"", "Later;Now;"},
        {"startTime=" + in2039, "Later;"},
        {"endTime=" + in2039, "Now;"},
        {"startTime=" + now + "&endTime=" + now, "Now;"},
        {"startTime=" + pastYear9999, ""},
        {"endTime=" + pastYear9999, "Now;Later;"},
        // Past 64 bits a bound is no number, as any other text is.
        {"startTime=99999999999999999999", "Later;Now;"},
    };
    for (const Case& c : cases) {
        const std::string body = send("/status/sessions/history/all?accountID=1&" + c.query).body;
        std::string titles;
        for (size_t at = body.find(" title=\""); at != std::string::npos; at = body.find(" title=\"", at + 1)) {
            const size_t from = at + 8;
            titles += body.substr(from, body.find('"', from) - from) + ";";
        }
        EXPECT_EQ(titles, c.titles) << c.query << "\n" << body;
    }
}

// Access rules that refuse full access to every token.
class LimitedToken : public server::RequestAccessFilter {
public:
    bool allowsSection(const HeaderMap&, int) override { return true; }
    bool isSuperToken(const HeaderMap&) override { return false; }
};

TEST_F(Timeline, TokensWithoutFullAccessAreTurnedAway) {
    server::HttpRequest request;
    request.method = "GET";
    request.uri = "/status/sessions";
    request.headerMap["X-Vorn-Token"] = "t";
    request.headerMap["X-Vorn-Client-Identifier"] = "c";
    request.parameters = {{"state", "playing"}, {"time", "0"}, {"duration", "0"}};
    request.accessFilter = std::make_shared<LimitedToken>();
    EXPECT_EQ(nowPlaying->handle(request)->status, 403);
    request.uri = "/status/sessions/history/all";
    EXPECT_EQ(nowPlaying->handle(request)->status, 403);

    request.uri = "/:/timeline";
    request.accountId = 1;
    EXPECT_EQ(timeline->handle(request)->status, 200);
    EXPECT_EQ(timeline->timelineStateCount(), 0u);
}

// A device may report for one account and then for another (a user switch): what the first
// account played marks nothing for the second, which plays from a state of its own.
TEST_F(Timeline, AnotherAccountOnTheSameClientStartsAfresh) {
    auto reportAs = [&](int account, const std::string& query) {
        return send("/:/timeline?" + query, "X-Vorn-Client-Identifier: c\r\nX-Vorn-Account-ID: " + std::to_string(account) + "\r\n").status;
    };
    // Account 2 stops early in a long film; account 1 then plays another one.
    ASSERT_EQ(reportAs(2, "state=playing&ratingKey=1&guid=g1&time=10000&duration=1800000"), 200);
    ASSERT_EQ(reportAs(1, "state=playing&ratingKey=2&guid=g2&time=0&duration=600000"), 200);
    EXPECT_EQ(setting(1), "");
    // Account 2 passes 90 % of a film, and then account 1 reports the same film past 90 % too.
    ASSERT_EQ(reportAs(2, "state=playing&ratingKey=3&guid=g3&time=570000&duration=600000"), 200);
    ASSERT_EQ(reportAs(1, "state=playing&ratingKey=3&guid=g3&time=575000&duration=600000"), 200);
    EXPECT_EQ(setting(3).substr(0, 2), "1|");
    EXPECT_EQ(query("select count(*) from metadata_item_settings where account_id=2 and guid='g3' and view_count=1"), "1");
    EXPECT_EQ(queueMoves, (std::vector<std::string>{"1", "2", "3", "3"}));
}

// After a user switch on a device its plays are another account's: the session names that
// account and its user, and shows the item as that account sees it once loaded again.
TEST_F(Timeline, AnotherAccountOnTheSameClientHasASessionOfItsOwn) {
    auto reportAs = [&](int account, const std::string& user) {
        return send(
                   "/:/timeline?state=playing&time=5000&duration=600000&ratingKey=1&guid=g1&key=/library/metadata/1",
                   "X-Vorn-Client-Identifier: c\r\nX-Vorn-Account-ID: " + std::to_string(account) + "\r\nX-Vorn-Username: " + user + "\r\n")
            .status;
    };
    ASSERT_EQ(reportAs(1, "ann"), 200);
    nowPlaying->setSessionItem("c_Video", std::make_shared<server::MediaObject>());
    ASSERT_EQ(reportAs(2, "bob"), 200);
    auto session = nowPlaying->sessionCopy("c_Video");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user->property("title"), "bob");
    EXPECT_EQ(session->user->property("id"), "2");
    EXPECT_EQ(session->sessionNumber, 2);
    EXPECT_FALSE(session->item);
    EXPECT_EQ(nowPlaying->sessionCount(), 1u);

    // Reports of the same account go on in the same session.
    ASSERT_EQ(reportAs(2, "bob"), 200);
    EXPECT_EQ(nowPlaying->sessionCopy("c_Video")->sessionNumber, 2);
}

// Access rules of a shared account that sees the music section only.
class MusicOnly : public server::RequestAccessFilter {
public:
    bool allowsSection(const HeaderMap&, int sectionId) override { return sectionId == 3; }
    bool isSuperToken(const HeaderMap&) override { return false; }
};

TEST_F(Timeline, ReportsOfItemsTheAccountMayNotSeeMarkNothing) {
    auto reportOf = [&](const std::string& ratingKey, int time, int duration) {
        server::HttpRequest request;
        request.method = "GET";
        request.uri = "/:/timeline";
        request.headers = {{"X-Vorn-Token", "t"}, {"X-Vorn-Client-Identifier", "c"}};
        request.headerMap = {request.headers.begin(), request.headers.end()};
        request.accountId = 2;
        request.accessFilter = std::make_shared<MusicOnly>();
        request.parameters = {{"state", "playing"},
                              {"ratingKey", ratingKey},
                              {"guid", "g" + ratingKey},
                              {"time", std::to_string(time)},
                              {"duration", std::to_string(duration)}};
        return timeline->handle(request)->status;
    };
    // Progress, then played, on a film of a section the account does not see; then a short
    // start of another such film, left for a third.
    ASSERT_EQ(reportOf("1", 480000, 600000), 200);
    ASSERT_EQ(reportOf("1", 570000, 600000), 200);
    ASSERT_EQ(reportOf("2", 10000, 1800000), 200);
    ASSERT_EQ(reportOf("3", 0, 600000), 200);
    EXPECT_EQ(query("select count(*) from metadata_item_settings where account_id=2"), "0");
    EXPECT_EQ(query("select count(*) from metadata_item_views where account_id=2"), "0");
    // The track lies in the section it sees.
    ASSERT_EQ(reportOf("42", 480000, 600000), 200);
    EXPECT_EQ(query("select view_offset from metadata_item_settings where account_id=2 and guid='g42'"), "480000");
}

}  // namespace
}  // namespace vorn::test
