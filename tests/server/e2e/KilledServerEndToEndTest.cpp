// The real program killed (SIGKILL) at a random moment while clients write, then started again
// on the same data folder: it must start, keep every write it answered, show no request half
// applied, and answer its listings. The seed of the kill moments is printed; VORN_KILL_SEED
// repeats a run and VORN_KILL_ROUNDS makes it longer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/e2e/E2eSupport.h"
#include "tests/support/LibraryServer.h"

using namespace vorn::test;

// Named: the suites of this program are compiled together, and their file-local names meet.
namespace killedserver {

// Sent with the writes and the listing requests. The settings queries in checkWrites and viewCount
// read account_id=1, so this number and theirs must stay the same.
const std::string kOwner = "X-Vorn-Account-ID: 1";
const std::string kReport = "identifier=com.vornapp.plugins.library";

std::string itemUri(const std::string& id) { return "library%3A%2F%2Ffixture%2Fitem%2F%252Flibrary%252Fmetadata%252F" + id; }

// Splits at newlines. An empty line in the middle is kept, but a newline at the end adds no entry:
// "a\n\nb\n" gives "a", "" and "b", and empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline still counts; the step below then moves past the end and
        // stops the loop.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// SQLite's own check of a database file; "ok" when it holds together.
std::string integrityOf(const std::string& file) {
    sqlite3* db = nullptr;
    // Opened for writing because SQLite must be able to recover a journal that a killed process
    // left behind. Without the create flag a missing file is an error, not a new empty database
    // that would pass.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string error = db ? sqlite3_errmsg(db) : "cannot open";
        // SQLite usually hands out a handle even when the open fails, and it must still be closed;
        // closing null does nothing. The message is copied first because it belongs to the handle.
        sqlite3_close(db);
        return error;
    }
    sqlite3_busy_timeout(db, 2000);
    std::string out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
        out = sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "\n";
        // A statement left open would make sqlite3_close refuse and keep the connection.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    // A sound database answers with the one row "ok". Problems come back as their rows joined by
    // newlines, and a check that fails before its first row gives an empty string, which is not
    // "ok" either.
    return out == "ok\n" ? "ok" : out;
}

// One write a client sent, and what came back: 0 when the server died before it answered.
struct Write {
    // Selects the HTTP method in drive and the rule that checkWrites applies.
    std::string kind;
    std::string target;
    // Empty for the kinds that send no client identifier header.
    std::string client;
    long status = 0;
    std::string body;
    // What checkWrites needs to find the effect in the database; the keys depend on the kind. A
    // "queue" write has its "queue" entry only once it is acknowledged, so at("queue") needs that
    // test first.
    std::map<std::string, std::string> values;
    bool acknowledged() const { return status >= 200 && status < 300; }
};

// Holds one data folder through all the kills and restarts of a test. Writes go to the server over
// HTTP, while their effects are mostly read straight from the database file, so the server's own
// answers are not the proof of what it kept.
class KilledServer : public ::testing::Test {
protected:
    void SetUp() override {
        LibraryFixtureOptions options;
        options.scale = LibraryScale::Small;
        fixture_ = std::make_unique<LibraryFixture>(VORN_GENERATED_SEED, options);
        writeServerPreferences(fixture_->dataRoot(), {});
        // Ordered by id so that an index means the same film throughout. Indexes 0 to 2 and 3 to 5
        // are the two groups of the bulk edits, and films 0, 1 and 2 also take the scrobbles, the
        // ratings and the progress.
        films_ = lines(sql("select id from metadata_items where library_section_id=1 and metadata_type=1 order by id"));
        album_ = sql("select id from metadata_items where metadata_type=9 order by id limit 1");
        // The lowest part with at least two such streams, since the stream write has to switch
        // between two values. When there is none, part_ and audioStreams_ stay empty and drive
        // leaves that kind out.
        part_ =
            sql("select media_part_id from media_streams where stream_type_id=2 group by media_part_id having count(*)>=2 order by "
                "media_part_id limit 1");
        if (!part_.empty())
            audioStreams_ = lines(sql("select id from media_streams where stream_type_id=2 and media_part_id=" + part_ + " order by id"));
        // drive and checkWhole index up to films_[5] without a check of their own. A failed
        // assertion here keeps the test body from running.
        ASSERT_GE(films_.size(), 6u);
        ASSERT_FALSE(album_.empty());
    }

    // Reads the fixture's database file directly, also while the server runs. Results are compared
    // as text throughout.
    std::string sql(const std::string& text) { return querySql(fixture_->file(), text); }

    // Each call uses the same data folder, which is what makes a new process a restart. The output
    // file is shown when a start fails.
    std::unique_ptr<ServerProcess> start(int port) {
        return std::make_unique<ServerProcess>(fixture_->dataRoot(), VORN_SERVER_RESOURCES_DIR, port, "", fixture_->root() + "/stdout.txt");
    }

    // False at the deadline, or once the process is killed (when killed is given).
    static bool waitUntilServing(ServerProcess& process, int port, const std::atomic<bool>* killed = nullptr) {
        // The log line alone is not enough: requests are tried after it until the library answers
        // too.
        if (!process.waitForLog("Started HTTP server successfully.")) return false;
        const auto deadline = std::chrono::steady_clock::now() + kServerProcessWait;
        while (std::chrono::steady_clock::now() < deadline && !(killed && *killed)) {
            const long status = requestLoopback(port, "HEAD", "/library").status;
            // Status 0 is no answer and 404 means the path is not served yet. Any other status,
            // even a refusal, counts as serving.
            if (status != 0 && status != 404) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The writes of one round, sent one after another until the server stops answering.
    void drive(int port, int round, std::vector<Write>& writes, const std::atomic<bool>& killed) {
        const std::string report = kReport;
        // The flag is looked at between requests; a request cut off by the kill ends the loop
        // through its status 0 instead.
        for (int i = 0; i < 400 && !killed; ++i) {
            // Unique over all rounds, because i stays below 1000: round 2 with i=31 gives 2031.
            // checkWrites looks up the tags of earlier rounds, so a number used twice would let
            // one write pass for another.
            const int k = round * 1000 + i;
            const std::string tag = std::to_string(k);
            Write w;
            std::vector<std::string> headers{kOwner};
            // Ten kinds take turns, and i / 10 counts the passes, so that each kind varies its own
            // target or value from pass to pass.
            switch (i % 10) {
                case 0: {
                    // Pairs one film of each bulk group: films 0 and 3, then 1 and 4, then 2 and
                    // 5.
                    const std::string a = films_[std::size_t(i / 10) % 3], b = films_[3 + std::size_t(i / 10) % 3];
                    w.kind = "tags";
                    w.values = {{"tag", "K" + tag}, {"ids", a + "," + b}};
                    w.target = "/library/metadata/" + a + "," + b + "/genre/add?tag=K" + tag;
                    break;
                }
                case 1: {
                    // Even passes edit films 0 to 2, odd passes films 3 to 5. The groups never
                    // overlap, so the three films of a group share one title after any complete
                    // edit; checkWhole relies on this.
                    const std::size_t triple = std::size_t(i / 10) % 2;
                    const std::string ids = films_[triple * 3] + "," + films_[triple * 3 + 1] + "," + films_[triple * 3 + 2];
                    w.kind = "bulk";
                    w.values = {{"tag", "B" + tag}, {"ids", ids}, {"title", "Bulk " + tag}};
                    w.target = "/library/sections/1/all?type=1&id=" + ids + "&title.value=Bulk%20" + tag + "&genre[0].tag.tag=B" + tag;
                    break;
                }
                case 2: {
                    const std::string film = films_[std::size_t(i / 10) % films_.size()];
                    w.kind = "collection";
                    w.values = {{"tag", "C" + tag}, {"ids", film}};
                    w.target = "/library/metadata/" + film + "/collection/add?tag=C" + tag;
                    break;
                }
                case 3: {
                    w.kind = "queue";
                    // Half the queues replace the one queue of a client that keeps asking for new ones.
                    w.client = (i / 10) % 2 ? "kill-replacing" : "kill-" + tag;
                    // The queue clients begin with "kill-", which is how checkWhole and
                    // checkListings find these queues.
                    w.target = "/playQueues?type=audio&uri=" + itemUri(album_);
                    break;
                }
                case 4: {
                    w.kind = "scrobble";
                    w.values = {{"film", films_[0]}};
                    w.target = "/:/scrobble?" + report + "&key=" + films_[0];
                    break;
                }
                case 5: {
                    // Runs from 1 to 10 and starts over: i=5 gives 1, i=95 gives 10, i=105 gives 1
                    // again.
                    const int rating = 1 + (i / 10) % 10;
                    w.kind = "rate";
                    w.values = {{"film", films_[1]}, {"rating", std::to_string(rating)}};
                    w.target = "/:/rate?" + report + "&key=" + films_[1] + "&rating=" + std::to_string(rating);
                    break;
                }
                case 6: {
                    // Past the least progress the server records, and never the same twice.
                    const int time = 120000 + 1000 * k;
                    w.kind = "progress";
                    w.client = "kill-player";
                    w.values = {{"film", films_[2]}, {"time", std::to_string(time)}};
                    w.target = "/:/timeline?state=playing&time=" + std::to_string(time) + "&duration=1000000000&ratingKey=" + films_[2] +
                               "&key=%2Flibrary%2Fmetadata%2F" + films_[2];
                    break;
                }
                case 7: {
                    // An item added to a queue answered earlier in this round.
                    std::string queue;
                    // Keeps the latest match. Queues of "kill-replacing" are passed over, since a
                    // later request of that client may already have replaced them.
                    for (const Write& earlier : writes)
                        if (earlier.kind == "queue" && earlier.acknowledged() && earlier.client != "kill-replacing")
                            queue = earlier.values.at("queue");
                    // Without an answered queue there is nothing to add to, and nothing is sent or
                    // recorded.
                    if (queue.empty()) continue;
                    // A queue takes at most two adds when all are answered, and the film moves on
                    // with the pass: the queue made at i=3 gets films_[0] at i=7 and films_[1] at
                    // i=17. The films differ, so checkWrites can expect exactly one row for each.
                    const std::string film = films_[std::size_t(i / 10) % films_.size()];
                    w.kind = "queueAdd";
                    w.values = {{"queue", queue}, {"film", film}};
                    w.target = "/playQueues/" + queue + "?uri=" + itemUri(film);
                    // The add is sent under the identifier of the client that made the queue.
                    for (const Write& earlier : writes)
                        if (earlier.kind == "queue" && earlier.values.count("queue") && earlier.values.at("queue") == queue)
                            w.client = earlier.client;
                    break;
                }
                case 9: {
                    w.kind = "sectionPrefs";
                    w.values = {{"value", std::to_string((i / 10) % 2)}};
                    w.target = "/library/sections/1/prefs?enableBIFGeneration=" + w.values["value"];
                    break;
                }
                case 8: {
                    // With fewer than two streams there is no change of value to observe.
                    if (audioStreams_.size() < 2) continue;
                    const std::string stream = audioStreams_[std::size_t(i / 10) % 2];
                    w.kind = "stream";
                    w.values = {{"stream", stream}};
                    w.target = "/library/parts/" + part_ + "?audioStreamID=" + stream;
                    break;
                }
            }
            if (!w.client.empty()) headers.push_back("X-Vorn-Client-Identifier: " + w.client);
            const std::string method = w.kind == "queue" ? "POST" : (w.kind == "scrobble" || w.kind == "rate") ? "GET" : "PUT";
            // Waits for the answer before the next write is sent, so the order in the list is the
            // order of sending. checkWrites depends on that to tell which value came last.
            LibraryReply reply = requestLoopback(port, method, w.target, headers);
            w.status = reply.status;
            w.body = reply.body;
            // The id is known from the answer alone; the later adds and checkWrites use it.
            if (w.kind == "queue" && w.acknowledged()) w.values["queue"] = XmlAnswer(reply.body).value("/MediaContainer/@playQueueID");
            // Unanswered writes are recorded as well: the server may have applied them before it
            // died, and the checks must allow for that.
            writes.push_back(w);
            if (reply.status == 0) return;
        }
    }

    // What a restarted server must show of the writes of the round before.
    void checkWrites(const std::vector<Write>& writes, const std::map<std::string, std::string>& viewCountBefore) {
        // Counts the items among ids that carry the tag. An item linked twice to the tag counts
        // once, so a duplicate link cannot hide a missing item.
        auto linked = [&](const std::string& tag, const std::string& ids) {
            return sql(
                "select count(distinct taggings.metadata_item_id) from taggings join tags on tags.id=taggings.tag_id where "
                "tags.tag='" +
                tag + "' and taggings.metadata_item_id in (" + ids + ")");
        };
        int scrobbles = 0, scrobblesSent = 0;
        // Goes by index because the single-value kinds must look at the writes that follow.
        for (std::size_t at = 0; at < writes.size(); ++at) {
            const Write& w = writes[at];
            SCOPED_TRACE(w.kind + " " + w.target + " answered " + std::to_string(w.status));
            if (w.kind == "tags" || w.kind == "bulk" || w.kind == "collection") {
                const std::string count = linked(w.values.at("tag"), w.values.at("ids"));
                const std::string& ids = w.values.at("ids");
                // The number of ids is the number of commas plus one: "4,9,12" gives 3.
                const std::string all = std::to_string(std::count(ids.begin(), ids.end(), ',') + 1);
                if (w.acknowledged()) {
                    EXPECT_EQ(count, all) << "an answered edit is not all there";
                } else if (w.kind == "bulk") {
                    // A tag edit of several items changes them one by one, each kept as it is done.
                    EXPECT_TRUE(count == "0" || count == all) << "one request's edit is half there: " << count << " of " << all;
                }
            } else if (w.kind == "queue" && w.acknowledged()) {
                const std::string queue = w.values.at("queue");
                // Each new queue of this client takes the place of the one before, so an answered
                // id may rightly be gone. What must hold is that the client has exactly one queue.
                if (w.client == "kill-replacing")
                    EXPECT_EQ(sql("select count(*) from play_queues where client_identifier='kill-replacing'"), "1");
                else
                    EXPECT_EQ(sql("select count(*) from play_queues where id=" + queue), "1");
            } else if (w.kind == "queueAdd" && w.acknowledged()) {
                EXPECT_EQ(sql("select count(*) from play_queue_items where play_queue_id=" + w.values.at("queue") +
                              " and metadata_item_id=" + w.values.at("film")),
                          "1");
            } else if (w.kind == "scrobble") {
                // Scrobbles add up instead of overwriting, so they are counted here and judged
                // together after the loop.
                ++scrobblesSent;
                if (w.acknowledged()) ++scrobbles;
            } else if ((w.kind == "rate" || w.kind == "progress" || w.kind == "stream" || w.kind == "sectionPrefs") && w.acknowledged()) {
                // The last answered value, or one sent after it that was applied but not answered.
                std::set<std::string> allowed;
                // Starts at the write itself, so its own value is always allowed. This works
                // because all writes of one such kind go to the same film, part or section.
                for (std::size_t later = at; later < writes.size(); ++later)
                    if (writes[later].kind == w.kind)
                        allowed.insert(writes[later].values.at(w.kind == "rate"           ? "rating"
                                                               : w.kind == "progress"     ? "time"
                                                               : w.kind == "sectionPrefs" ? "value"
                                                                                          : "stream"));
                // Just the last answered write of a kind is compared; older values were rightly
                // overwritten. With ratings 3 and 4 answered and 5 unanswered, the 3 is skipped
                // and the 4 accepts a stored 4 or 5.
                bool lastAnswered = true;
                for (std::size_t later = at + 1; later < writes.size(); ++later)
                    if (writes[later].kind == w.kind && writes[later].acknowledged()) lastAnswered = false;
                if (!lastAnswered) continue;
                std::string stored;
                // Each query returns the value in the form it was sent, for a comparison as text.
                // The rating is cast to an integer for this, and the section preference becomes
                // "1" or "0" depending on whether the stored text holds the setting with 1.
                if (w.kind == "rate")
                    stored =
                        sql("select cast(rating as integer) from metadata_item_settings where account_id=1 and guid=(select guid from "
                            "metadata_items where id=" +
                            w.values.at("film") + ")");
                else if (w.kind == "progress")
                    stored =
                        sql("select view_offset from metadata_item_settings where account_id=1 and guid=(select guid from "
                            "metadata_items where id=" +
                            w.values.at("film") + ")");
                else if (w.kind == "sectionPrefs")
                    stored = sql("select instr(user_fields, 'pr%3AenableBIFGeneration=1')>0 from library_sections where id=1");
                else
                    stored = sql("select selected_audio_stream_id from media_part_settings where account_id=1 and media_part_id=" + part_);
                EXPECT_TRUE(allowed.count(stored)) << "stored " << stored;
            }
        }
        if (scrobblesSent) {
            // Answered scrobbles must all be counted, and unanswered ones may be. From 2 views,
            // with 5 answered and 1 unanswered, the count must be 7 or 8.
            const int before = std::atoi(viewCountBefore.at("count").c_str());
            const int now = std::atoi(viewCount().c_str());
            EXPECT_GE(now, before + scrobbles);
            EXPECT_LE(now, before + scrobblesSent);
        }
    }

    std::string viewCount() {
        // Settings are found by the guid of the film, not by its id. The aggregate always yields
        // one row, and ifnull turns the null of a film without settings into 0.
        return sql(
            "select ifnull(max(view_count),0) from metadata_item_settings where account_id=1 and guid=(select guid from metadata_items "
            "where id=" +
            films_[0] + ")");
    }

    // What holds whatever moment the kill came at.
    void checkWhole() {
        // Every queue holds all its items.
        for (const std::string& row :
             lines(sql("select id||' '||total_items_count||' '||(select count(*) from play_queue_items where play_queue_id=play_queues.id)"
                       " from play_queues where client_identifier like 'kill-%'")))
            EXPECT_EQ(row.substr(row.find(' ') + 1, row.rfind(' ') - row.find(' ') - 1), row.substr(row.rfind(' ') + 1))
                << "queue " << row << " lacks items";
        // A queue with no items at all would pass the comparison above as 0 against 0, so it is
        // ruled out here.
        EXPECT_EQ(sql("select count(*) from play_queues where client_identifier like 'kill-%' and total_items_count=0"), "0");
        // A bulk edit renames all its films or none.
        for (int triple = 0; triple < 2; ++triple) {
            const std::string ids = films_[triple * 3] + "," + films_[triple * 3 + 1] + "," + films_[triple * 3 + 2];
            // Gives two numbers, the renamed films and their different titles. "0 0" is no edit
            // yet and "3 1" a complete one; "1 1" would be an edit cut short, and "3 2" a mix of
            // two edits.
            const std::string renamed =
                sql("select count(*)||' '||count(distinct title) from metadata_items where title like 'Bulk %' and id in (" + ids + ")");
            EXPECT_TRUE(renamed == "0 0" || renamed == "3 1") << "a bulk edit renamed some of its films: " << renamed;
        }
    }

    void checkListings(int port) {
        // Judged by status alone; the content of the writes is checked in the database.
        for (const std::string& target :
             {std::string("/library/sections"), std::string("/library/sections/1/all"), std::string("/library/onDeck"),
              std::string("/hubs"), "/library/metadata/" + films_[0], std::string("/library/sections/4/all")}) {
            EXPECT_EQ(requestLoopback(port, "GET", target, {kOwner}).status, 200) << target;
        }
        // Each remaining queue is asked for under the identifier stored with it.
        for (const std::string& queue : lines(sql("select id from play_queues where client_identifier like 'kill-%'"))) {
            const std::string client = sql("select client_identifier from play_queues where id=" + queue);
            EXPECT_EQ(requestLoopback(port, "GET", "/playQueues/" + queue, {kOwner, "X-Vorn-Client-Identifier: " + client}).status, 200)
                << "queue " << queue;
        }
    }

    // Must run while no server is up, as it opens the databases itself and reads the preferences
    // as the kill left them.
    void checkFiles() {
        const std::string folder = fixture_->dataRoot() + "/Vorn Media Server";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            const std::string path = entry.path().string();
            if (entry.path().extension() == ".db") {
                EXPECT_EQ(integrityOf(path), "ok") << path;
            }
        }
        // Every line whole: a kind, a blank, a key, a tab and a value.
        const std::string preferences = readWholeFile(folder + "/Preferences.dat");
        // A file cut off in the middle of a line would lack the last newline. An empty file is
        // accepted.
        EXPECT_TRUE(preferences.empty() || preferences.back() == '\n') << preferences;
        std::map<std::string, std::string> identifiers;
        for (const std::string& line : lines(preferences)) {
            // The length is tested first, so that the two characters read after it exist.
            EXPECT_TRUE(line.size() >= 3 && std::string("bids").find(line[0]) != std::string::npos && line[1] == ' ' &&
                        line.find('\t') != std::string::npos)
                << line;
            // The key lies between the blank and the tab: in "i Port\t5" the tab is at 6, so four
            // characters from position 2 give "Port".
            const std::string key = line.substr(2, line.find('\t') - 2);
            if (key.find("MachineIdentifier") != std::string::npos) identifiers[key] = line.substr(line.find('\t') + 1);
        }
        // The server stays the same server to its clients.
        for (const auto& [key, value] : identifiers) {
            // The first value seen becomes the reference for the following rounds.
            if (!identifiers_.count(key)) identifiers_[key] = value;
            EXPECT_EQ(value, identifiers_[key]) << key;
        }
    }

    std::unique_ptr<LibraryFixture> fixture_;
    std::vector<std::string> films_;
    std::string album_, part_;
    std::vector<std::string> audioStreams_;
    // Filled by checkFiles and kept across the rounds, so that a restart that makes a new identity
    // is noticed.
    std::map<std::string, std::string> identifiers_;
};

}  // namespace killedserver

using killedserver::KilledServer;
using killedserver::Write;

TEST_F(KilledServer, StartsAgainWithEveryAnsweredWriteAndNoneHalfDone) {
    const char* seedText = std::getenv("VORN_KILL_SEED");
    const char* roundsText = std::getenv("VORN_KILL_ROUNDS");
    // A fixed sequence by default (one that found half-made play queues), so that a run differs
    // from the last only by timing; VORN_KILL_SEED asks for another.
    const unsigned seed = seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : 3u;
    // Text that is not a number gives 0: no kills then, just the last start with its checks.
    const int rounds = roundsText ? std::atoi(roundsText) : 4;
    std::printf("kill seed %u, %d rounds\n", seed, rounds);
    // Flushed at once, so that the seed is on record even if the test program itself dies later.
    std::fflush(stdout);
    RecordProperty("kill_seed", std::to_string(seed));
    std::mt19937 random(seed);
    // Every write of every round: what was answered in any round must still be there at the end.
    std::vector<Write> allWrites;
    // Taken before the first server starts, since the scrobbles of all rounds are counted from
    // here.
    const std::map<std::string, std::string> before{{"count", viewCount()}};
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        const int port = closedPort();
        // Every other round the kill may come while the program is still starting.
        const bool duringStart = round % 2 == 1;
        // Half of those come within what the start itself takes.
        const int delay = int(random() % (!duringStart ? 400u : round % 4 == 1 ? 150u : 1500u));
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + " kill after " + std::to_string(delay) + " ms" +
                     (duringStart ? " from the start" : " of writes"));
        std::unique_ptr<ServerProcess> process = start(port);
        // Counted from the launch of the process. Rounds that kill during the writes set it again
        // below.
        auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
        if (!duringStart) {
            ASSERT_TRUE(waitUntilServing(*process, port)) << process->log() << readWholeFile(fixture_->root() + "/stdout.txt");
            // Checks the writes of all earlier rounds before this round sends its own, so nothing
            // changes the database under the queries. Rounds killed during the start skip this,
            // and their predecessors' writes wait for the next full start.
            checkWrites(allWrites, before);
            checkWhole();
            checkListings(port);
            // Starts the delay anew, so that the time spent on starting and checking does not use
            // it up.
            killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
        }
        std::vector<Write> writes;
        std::atomic<bool> killed{false};
        // Sends from a second thread so that the kill can fall in the middle of a request. It
        // works on this round's locals by reference and must be joined before they are read or
        // destroyed.
        std::thread driver([&] {
            if (duringStart && !waitUntilServing(*process, port, &killed)) return;
            drive(port, round, writes, killed);
        });
        std::this_thread::sleep_until(killAt);
        process->signal(SIGKILL);
        // Set after the signal: set before it, the driver could stop between two requests, and the
        // kill would find an idle server.
        killed = true;
        // Joined before the list is read, because the driver writes to it without a lock.
        driver.join();
        // The process must be gone before its files are opened.
        process->waitForExit();
        checkFiles();
        std::size_t answered = 0;
        for (const Write& w : writes) {
            answered += w.acknowledged();
            // A write refused or failed is no write the checks can hold the server to.
            EXPECT_TRUE(w.status == 0 || w.acknowledged()) << w.kind << " " << w.target << " answered " << w.status;
        }
        std::printf("round %d: killed after %d ms%s, %zu writes sent, %zu answered\n", round, delay, duringStart ? " from the start" : "",
                    writes.size(), answered);
        std::fflush(stdout);
        // Appended in round order, so that a later position still means a later write across
        // rounds.
        allWrites.insert(allWrites.end(), writes.begin(), writes.end());
    }
    if (HasFailure()) return;
    // One more start, without a kill, because the writes of the last round have not been checked
    // yet. With the default four rounds this is the first check for rounds 2 and 3.
    const int port = closedPort();
    std::unique_ptr<ServerProcess> process = start(port);
    ASSERT_TRUE(waitUntilServing(*process, port)) << process->log() << readWholeFile(fixture_->root() + "/stdout.txt");
    checkWrites(allWrites, before);
    checkWhole();
    checkListings(port);
    // After all the kills, an orderly stop must still end with exit code 0.
    process->signal(SIGTERM);
    EXPECT_EQ(process->waitForExit(), 0);
}
