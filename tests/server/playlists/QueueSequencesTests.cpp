// Seeded random sequences of play-queue requests, sent over loopback HTTP, each answer checked
// against a small model of what the queue should hold afterwards: its rows in order, the
// selected and last-added items, the version, the count and the window around an item.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "server/Playlists/PlayQueueRequestHandler.h"
#include "tests/server/http/SocketTestSupport.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {

using namespace vorn::server;

namespace queuesequences {

// Section 1 holds the ten films the queue is made from, section 3 eight more that are only ever
// added to it.
inline std::string sequenceLibrary() {
    std::string sql =
        "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','films-uuid'),"
        "(3,'More',1,'a','more-uuid');";
    for (int id = 1; id <= 18; ++id) {
        // Numbers below ten get a leading zero in the title, so that sorting by title gives the
        // same order as sorting by id: "Film 02" comes before "Film 10", where "Film 2" would come
        // after it. The list of ids that runSequence compares the queue with relies on this.
        const std::string key = std::to_string(id);
        const int section = id <= 10 ? 1 : 3;
        sql += "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, \"index\") values (" + key +
               "," + std::to_string(section) + ",1,'g" + key + "','Film " + (id < 10 ? "0" : "") + key + "','Film " + (id < 10 ? "0" : "") +
               key + "',1);";
        sql += "insert into media_items (metadata_item_id, library_section_id, duration) values (" + key + "," + std::to_string(section) +
               ",60000);";
    }
    // Each media item gets one part. The ids are read back from the table, since the inserts above
    // leave them to the database.
    sql += "insert into media_parts (media_item_id) select id from media_items;";
    return sql;
}

// The path inside the address is percent-encoded because the whole address travels as one query
// parameter. It must name the uuid and the id that sequenceLibrary gives section 1.
constexpr const char* kSource = "library://films-uuid/directory/%2Flibrary%2Fsections%2F1%2Fall";

// Collects the attribute's value from each place it occurs in the body, joined by commas: two rows
// with playQueueItemID="4" and playQueueItemID="7" give "4,7". An attribute that does not occur
// gives an empty string, which callers use to check that a value is not sent.
inline std::string answerValues(const std::string& body, const std::string& name) {
    // The leading space and the opening quote pin the whole name, so a longer attribute that
    // merely ends or begins with it is not picked up.
    const std::string opening = " " + name + "=\"";
    std::string values;
    for (std::size_t at = body.find(opening); at != std::string::npos; at = body.find(opening, at + 1)) {
        const std::size_t from = at + opening.size();
        values += (values.empty() ? "" : ",") + body.substr(from, body.find('"', from) - from);
    }
    return values;
}

// The row is the id in play_queue_items, the item the film's metadata id. Requests and marks go by
// row; the item is what survives when the queue is filled again and its rows are read anew.
struct Entry {
    int row;
    int item;
};

// What the queue should be. Rows are the server's ids, learnt as the server writes them.
struct Model {
    std::vector<Entry> entries;
    // Both marks hold row ids, not positions, so they stay right when entries are inserted or
    // moved around them. -1 means there is none. Whenever entries change, a mark whose row goes
    // away has to be moved or cleared.
    int current = -1;
    int lastAdded = -1;
    int version = 0;
    bool shuffled = false;

    int indexOf(int row) const {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].row == row) return static_cast<int>(i);
        return -1;
    }
    bool holdsItem(int item) const {
        return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.item == item; });
    }
    // The first row and a row that is not in the queue both give -1, as their index is 0 or -1.
    int rowBefore(int row) const {
        const int at = indexOf(row);
        return at > 0 ? entries[static_cast<std::size_t>(at - 1)].row : -1;
    }
    // The check for at >= 0 matters: an unknown row has index -1, and adding one would otherwise
    // return the first entry as its successor.
    int rowAfter(int row) const {
        const int at = indexOf(row);
        return at >= 0 && at + 1 < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(at + 1)].row : -1;
    }

    // The rows a window answer lists, as "row,row,...".
    std::string window(int size, int centre, bool before, bool after, bool repeat) const {
        // A centre below 1 stands for the current row. When that is missing too, or the centre is
        // not in this queue, the window is empty.
        const int c = indexOf(centre < 1 ? current : centre);
        if (c < 0) return "";
        const int n = static_cast<int>(entries.size());
        std::vector<int> beforeSide, afterSide;
        // Each side is cut off at the queue's end. With ten entries, size 3 and the centre at
        // index 1, the before side is 0 and the after side is 2, 3, 4.
        if (before)
            for (int i = std::max(0, c - size); i < c; ++i) beforeSide.push_back(i);
        if (after)
            for (int i = c + 1; i <= std::min(n - 1, c + size); ++i) afterSide.push_back(i);
        std::vector<int> picked = beforeSide;
        // The centre itself is listed only when both sides are asked for; a one-sided window
        // leaves it out.
        if (before && after) picked.push_back(c);
        picked.insert(picked.end(), afterSide.begin(), afterSide.end());
        // Repeating fills up a short side from the other end of the queue, but only when the
        // opposite side is full. If both sides are short, or just one side was asked for, nothing
        // wraps.
        if (repeat && before && after) {
            const int beforeCount = static_cast<int>(beforeSide.size());
            const int afterCount = static_cast<int>(afterSide.size());
            if (beforeCount < size && afterCount == size) {
                const int k = size - beforeCount;
                std::vector<int> wrapped;
                // With ten entries, size 3 and the centre at index 1, two rows are lacking in
                // front, so 8 and 9 go first: 8,9,0,1,2,3,4. The lower bound just past the after
                // side keeps a short queue from listing a row twice: with six entries and the
                // centre at 0, only 4 and 5 are added, not 3.
                for (int i = std::max(afterSide.back() + 1, n - k); i < n; ++i) wrapped.push_back(i);
                picked.insert(picked.begin(), wrapped.begin(), wrapped.end());
            } else if (afterCount < size && beforeCount == size) {
                const int k = size - afterCount;
                // The mirror case: ten entries, size 3 and the centre at index 8 give 5,6,7,8,9
                // and then 0,1. Stopping at the first row of the before side avoids duplicates.
                for (int i = 0; i < std::min(k, beforeSide.front()); ++i) picked.push_back(i);
            }
        }
        std::string rows;
        for (int i : picked) rows += (rows.empty() ? "" : ",") + std::to_string(entries[static_cast<std::size_t>(i)].row);
        return rows;
    }
};

}  // namespace queuesequences

using namespace queuesequences;

// Runs the real handler behind a loopback server and compares its answers and its database rows
// with a Model. Requests go through send, except playback reports, which play hands straight to
// the same handler.
class QueueSequences : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        exec(sequenceLibrary());
        ASSERT_TRUE(server.start());
        // This is the singleton that play calls directly, so reports made there and requests sent
        // over HTTP reach the same handler.
        server->addHandler(PlayQueueRequestHandler::GetSingleton());
        server->addFilter(&allowAll);
        server.run();
    }
    // The reverse order of SetUp: the server is stopped before the base class tears down its part.
    void TearDown() override {
        server.stop();
        LibraryTest::TearDown();
    }

    // Opens a new connection for each request. If no answer can be read, a default Response comes
    // back instead, and the caller's status check has to catch it. The client identifier separates
    // the sequence's own queue ("c") from the foreign one ("other").
    Response send(const std::string& method, const std::string& target, const std::string& client = "c") {
        Client connection(server.port());
        connection.send(get(target, "X-Vorn-Client-Identifier: " + client + "\r\nX-Vorn-Account-ID: 1\r\n", method));
        auto response = connection.read();
        return response ? *response : Response{};
    }

    // The client's timeline reports that it plays the row, as a player does between requests.
    void play(int row) {
        HttpRequest timeline =
            libraryRequest("GET", "/:/timeline?state=playing&playQueueItemID=" + std::to_string(row), {{"X-Vorn-Client-Identifier", "c"}});
        // The client identifier and the account must be the ones send uses by default, so that the
        // report comes from the client whose queue is under test.
        timeline.accountId = 1;
        PlayQueueRequestHandler::GetSingleton()->updateFromTimeline(timeline);
    }

    // The queue's rows as stored, in play order.
    std::vector<Entry> storedEntries(int queueID) {
        std::vector<Entry> out;
        // The query gives one line per row with the columns split by a bar, such as "12|7" for row
        // 12 holding film 7. The order column needs its backticks because the word is an SQL
        // keyword.
        std::istringstream rows(query("select id, metadata_item_id from play_queue_items where play_queue_id=" + std::to_string(queueID) +
                                      " order by `order`"));
        for (std::string line; std::getline(rows, line);) {
            const std::size_t bar = line.find('|');
            if (bar != std::string::npos) out.push_back({std::stoi(line.substr(0, bar)), std::stoi(line.substr(bar + 1))});
        }
        return out;
    }

    // Writes entries as "row:item" pairs, for instance "12:7 13:8". The same text serves for
    // comparing two lists and for showing them when they differ.
    static std::string describe(const std::vector<Entry>& entries) {
        std::string text;
        for (const Entry& e : entries) text += (text.empty() ? "" : " ") + std::to_string(e.row) + ":" + std::to_string(e.item);
        return text;
    }

    // An empty string when the answer and the stored rows match the model, else what differs.
    std::string mismatch(const Model& model, int queueID, const Response& answer, bool withWindow) {
        // Differences are gathered rather than stopping at the first, so a failure shows the
        // stored rows and the attributes side by side.
        std::string found;
        const std::vector<Entry> stored = storedEntries(queueID);
        if (describe(stored) != describe(model.entries))
            found += " rows [" + describe(stored) + "] expected [" + describe(model.entries) + "];";
        const auto expectAttribute = [&](const std::string& name, const std::string& expected) {
            const std::string actual = answerValues(answer.body, name);
            if (actual != expected) found += " " + name + "=" + actual + " expected " + expected + ";";
        };
        expectAttribute("playQueueVersion", std::to_string(model.version));
        expectAttribute("playQueueShuffled", model.shuffled ? "1" : "0");
        // With no selected row the attribute is expected to be absent or empty, as answerValues
        // returns an empty string for both. The last-added mark and the count of an empty queue
        // are treated the same way.
        expectAttribute("playQueueSelectedItemID", model.current == -1 ? "" : std::to_string(model.current));
        expectAttribute("playQueueLastAddedItemID", model.lastAdded == -1 ? "" : std::to_string(model.lastAdded));
        expectAttribute("playQueueTotalCount", model.entries.empty() ? "" : std::to_string(model.entries.size()));
        if (model.current != -1 && !model.entries.empty())
            expectAttribute("playQueueSelectedItemOffset", std::to_string(model.indexOf(model.current)));
        // There are only 18 films and none is queued twice, so 20 rows on each side of the current
        // one cover the whole queue. With no current row the expected window is empty.
        if (withWindow) expectAttribute("playQueueItemID", model.window(20, -1, true, true, false));
        return found;
    }

    // A row of the model picked at random, or now and then one that is not the queue's.
    int pickRow(std::mt19937& random, const Model& model) {
        // Out of twelve rolls one gives the other client's row, one an id that is not in use, and
        // ten a row of the model. An empty queue also gets the unused id, which avoids taking a
        // remainder by zero.
        const int roll = static_cast<int>(random() % 12);
        if (roll == 0) return foreignRow;
        if (roll == 1 || model.entries.empty()) return 999999;
        return model.entries[random() % model.entries.size()].row;
    }

    // Each step copies the model, sends one request, applies the expected effect to the copy and
    // compares it with the answer and the stored rows. The copy becomes the model only after
    // everything matched. The ASSERT macros need a void function and leave only this one, so the
    // caller has to check for a fatal failure itself.
    void runSequence(unsigned seed, int steps) {
        // The generator's output is fixed by the C++ standard, and the choices below use plain
        // remainders instead of library distributions, so a seed yields the same rolls everywhere.
        std::mt19937 random(seed);
        // Another client's queue, whose rows must never count as this queue's.
        const Response other = send("POST", std::string("/playQueues?type=video&uri=") + kSource, "other");
        ASSERT_EQ(other.status, 200);
        foreignRow = std::stoi(answerValues(other.body, "playQueueSelectedItemID"));

        const int startItem = 1 + static_cast<int>(random() % 10);
        // Every other seed starts shuffled, its start item where the shuffle put it.
        const bool shuffledAtStart = seed % 2 == 0;
        const Response created = send("POST", std::string("/playQueues?type=video&uri=") + kSource + "&key=%2Flibrary%2Fmetadata%2F" +
                                                  std::to_string(startItem) + (shuffledAtStart ? "&shuffle=1" : ""));
        ASSERT_EQ(created.status, 200);
        const int queueID = std::stoi(answerValues(created.body, "playQueueID"));
        const std::string id = std::to_string(queueID);
        Model model;
        // The row ids are the server's to choose, so the first entries are read from the database;
        // their films are then checked against the source below.
        model.entries = storedEntries(queueID);
        // The listing's order is the films by title, so by id.
        const std::vector<int> source{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        std::vector<int> sorted;
        for (const Entry& e : model.entries) sorted.push_back(e.item);
        if (!shuffledAtStart) {
            ASSERT_EQ(sorted, source);
        }
        // A shuffled queue may hold the films in any order, so only the sorted list can be
        // compared. The ordered comparison above is for unshuffled starts.
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted, source);
        model.shuffled = shuffledAtStart;
        for (const Entry& e : model.entries)
            if (e.item == startItem) model.current = e.row;
        model.version = std::stoi(answerValues(created.body, "playQueueVersion"));
        // The fresh queue is checked before the first step, so that a wrong start is not blamed on
        // a later request.
        ASSERT_EQ(mismatch(model, queueID, created, true), "");

        std::string trail;
        for (int step = 0; step < steps; ++step) {
            Model expected = model;
            Response answer;
            bool withWindow = true;
            int expectedStatus = 200;
            std::string op;
            // Out of a hundred rolls, 22 add, 22 move, 16 remove, 16 shuffle or unshuffle, 6
            // clear, 3 report playback, 3 reset and 12 show a window.
            const int kind = static_cast<int>(random() % 100);
            if (kind < 22) {
                // Add one item, to play next or later; one already in the queue adds nothing.
                const bool next = random() % 2 == 0;
                const int item = 1 + static_cast<int>(random() % 18);
                op = std::string(next ? "next " : "later ") + std::to_string(item);
                answer = send("PUT", "/playQueues/" + id + "?next=" + (next ? "1" : "0") +
                                         "&uri=library://more-uuid/item/%2Flibrary%2Fmetadata%2F" + std::to_string(item));
                if (!expected.holdsItem(item)) {
                    // Next goes right after the current row, later after the last added one or,
                    // lacking that, after the current row. From A B with A playing, later X gives
                    // A X B, later Y gives A X Y B, and next Z gives A Z X Y B.
                    int anchor = next || expected.lastAdded == -1 ? expected.current : expected.lastAdded;
                    const std::vector<Entry> stored = storedEntries(queueID);
                    int row = -1;
                    // The new row's id is looked up by its film, which is unambiguous as no film
                    // is queued twice. If the server added nothing, the id stays -1 and the
                    // comparison of rows fails.
                    for (const Entry& e : stored)
                        if (e.item == item) row = e.row;
                    std::size_t at = expected.entries.size();
                    if (anchor != -1)
                        at = static_cast<std::size_t>(expected.indexOf(anchor) + 1);
                    else if (expected.entries.empty())
                        at = 0;
                    expected.entries.insert(expected.entries.begin() + static_cast<std::ptrdiff_t>(at), Entry{row, item});
                    // Adding to play next leaves an existing mark where it is, so later additions
                    // still go behind the earlier ones. It sets the mark only when there is none
                    // or when it sits on the current row.
                    if (!next || expected.lastAdded == -1 || expected.lastAdded == expected.current) expected.lastAdded = row;
                    ++expected.version;
                }
            } else if (kind < 44) {
                const int row = pickRow(random, expected);
                const int afterRoll = static_cast<int>(random() % 10);
                const int after = afterRoll == 0 ? -1 : afterRoll == 1 ? row : pickRow(random, expected);
                op = "move " + std::to_string(row) + " after " + std::to_string(after);
                answer = send("PUT", "/playQueues/" + id + "/items/" + std::to_string(row) + "/move?after=" + std::to_string(after));
                // -1 is a valid target and means the front of the queue. Any other target, and the
                // moved row itself, must belong to this queue, or the request is refused and
                // nothing changes.
                if (expected.indexOf(row) < 0 || (after != -1 && expected.indexOf(after) < 0)) {
                    expectedStatus = 404;
                } else {
                    if (row == expected.current && row == expected.lastAdded) expected.lastAdded = -1;
                    // Moving the last-added row away hands the mark to the row before it, which
                    // has to be found before the entry is erased. With A playing in A X Y B and Y
                    // marked, moving Y after B marks X. Moving Y after X leaves it in place, so it
                    // keeps the mark. If the mark would land on the current row, it is cleared.
                    if (row == expected.lastAdded && after != row) {
                        expected.lastAdded = expected.rowBefore(row);
                        if (after != -1 && after == expected.lastAdded) expected.lastAdded = row;
                        if (expected.lastAdded == expected.current) expected.lastAdded = -1;
                    }
                    if (after != row) {
                        const Entry moved = expected.entries[static_cast<std::size_t>(expected.indexOf(row))];
                        expected.entries.erase(expected.entries.begin() + expected.indexOf(row));
                        // The target's index is taken after the erase, when the rows behind the
                        // gap have moved up. Moving A after C in A B C D leaves B C D, where C is
                        // at 1, so A goes in at 2: B C A D.
                        const int at = after == -1 ? 0 : expected.indexOf(after) + 1;
                        expected.entries.insert(expected.entries.begin() + at, moved);
                    }
                    // The mark may not lie before the current row, so moving the current row past
                    // it clears it.
                    if (row == expected.current && expected.lastAdded != -1 && expected.lastAdded != row &&
                        expected.indexOf(expected.lastAdded) < expected.indexOf(row))
                        expected.lastAdded = -1;
                    // An accepted move counts as a change even when the row is moved after itself
                    // and the order stays as it was.
                    ++expected.version;
                }
            } else if (kind < 60) {
                const int row = pickRow(random, expected);
                op = "remove " + std::to_string(row);
                answer = send("DELETE", "/playQueues/" + id + "/items/" + std::to_string(row));
                if (expected.indexOf(row) < 0) {
                    expectedStatus = 404;
                } else {
                    if (row == expected.current) {
                        // The selection passes to the following row, found while the removed one
                        // is still in the list. Removing the last row while it plays leaves the
                        // queue with no selection, even if other rows remain.
                        expected.current = expected.rowAfter(row);
                        if (row == expected.lastAdded) expected.lastAdded = -1;
                    } else if (row == expected.lastAdded) {
                        expected.lastAdded = expected.rowBefore(row);
                    }
                    // Covers both ways the marks can meet: with A playing in A X B and X marked,
                    // removing X moves the mark back to A, and removing A moves the selection on
                    // to X. Either way the mark is cleared.
                    if (expected.lastAdded == expected.current) expected.lastAdded = -1;
                    expected.entries.erase(expected.entries.begin() + expected.indexOf(row));
                    ++expected.version;
                }
            } else if (kind < 76) {
                const bool shuffle = random() % 2 == 0;
                op = shuffle ? "shuffle" : "unshuffle";
                answer = send("PUT", "/playQueues/" + id + (shuffle ? "/shuffle" : "/unshuffle"));
                // Shuffling and unshuffling are refused while there is a last-added row, and also
                // when nothing is selected.
                if (expected.lastAdded != -1 || expected.current == -1) {
                    expectedStatus = 404;
                } else {
                    // Filled again from the source: the shuffled order comes from the server
                    // and is checked for being the source's items with the playing one first.
                    const int playing = expected.entries[static_cast<std::size_t>(expected.indexOf(expected.current))].item;
                    const std::vector<Entry> stored = storedEntries(queueID);
                    expected.entries = stored;
                    std::vector<int> items;
                    for (const Entry& e : stored) items.push_back(e.item);
                    std::vector<int> wanted = source;
                    // The server's random order cannot be predicted, so any arrangement of the
                    // source's films is taken as wanted. Unshuffling has to restore the listing's
                    // order exactly.
                    if (shuffle) {
                        std::vector<int> a = items, b = source;
                        std::sort(a.begin(), a.end());
                        std::sort(b.begin(), b.end());
                        if (a != b)
                            wanted = {};
                        else
                            wanted = items;
                        // An added film, 11 to 18, is not in the source and so is gone after
                        // refilling; only a playing film from the source can be required to come
                        // first.
                        const bool fromSource = std::find(source.begin(), source.end(), playing) != source.end();
                        if (fromSource && !items.empty() && items.front() != playing) wanted = {};
                    }
                    // Rows in a wrong order empty the expected list, which makes the comparison
                    // with the stored rows fail.
                    if (items != wanted) expected.entries = {};
                    // The selection follows the film, not its old row id. If film 14 was playing,
                    // it is no longer there and the first row is selected.
                    expected.current = stored.empty() ? -1 : stored.front().row;
                    for (const Entry& e : stored)
                        if (e.item == playing) expected.current = e.row;
                    expected.lastAdded = -1;
                    expected.shuffled = shuffle;
                    ++expected.version;
                }
            } else if (kind < 82) {
                op = "clear";
                answer = send("DELETE", "/playQueues/" + id + "/items");
                std::vector<Entry> kept;
                // Only the current row survives a clear; without a selection none does. The
                // version rises even if there was nothing to remove.
                for (const Entry& e : expected.entries)
                    if (e.row == expected.current) kept.push_back(e);
                expected.entries = kept;
                expected.lastAdded = -1;
                ++expected.version;
            } else if (kind < 85) {
                const int row = pickRow(random, expected);
                op = "play " + std::to_string(row);
                play(row);
                if (expected.indexOf(row) >= 0 && row != expected.current) {
                    expected.current = row;
                    // Playing past the last-added row clears the mark; playing that row itself or
                    // an earlier one keeps it. The version stays the same in either case, and a
                    // row that is not the queue's changes nothing.
                    if (expected.lastAdded != -1 && expected.indexOf(row) > expected.indexOf(expected.lastAdded)) expected.lastAdded = -1;
                }
                answer = send("GET", "/playQueues/" + id + "?window=20");
            } else if (kind < 88) {
                op = "reset";
                answer = send("PUT", "/playQueues/" + id + "/reset");
                withWindow = false;
                // An empty queue cannot be reset. Otherwise the first row is selected, also when
                // nothing was selected before, while the version and the last-added mark stay as
                // they are.
                if (expected.entries.empty())
                    expectedStatus = 404;
                else
                    expected.current = expected.entries.front().row;
            } else {
                const int size = 1 + static_cast<int>(random() % 6);
                const int centre = random() % 3 == 0 ? -1 : pickRow(random, expected);
                // 0 asks for both sides, 1 for the rows before only and 2 for the rows after only.
                const int sides = static_cast<int>(random() % 3);
                const bool before = sides != 2;
                const bool after = sides != 1;
                const bool repeat = random() % 2 == 0;
                op = "show " + std::to_string(size) + " around " + std::to_string(centre) + " sides " + std::to_string(sides) +
                     (repeat ? " repeat" : "");
                answer = send("GET", "/playQueues/" + id + "?window=" + std::to_string(size) + "&center=" + std::to_string(centre) +
                                         "&includeBefore=" + (before ? "1" : "0") + "&includeAfter=" + (after ? "1" : "0") +
                                         "&repeat=" + (repeat ? "1" : "0"));
                withWindow = false;
                const std::string rows = answerValues(answer.body, "playQueueItemID");
                const std::string wanted = expected.window(size, centre, before, after, repeat);
                // A wrong window is written into the step's text, so that it shows up in the
                // trail; the search for " window " further down then fails the step. No other
                // step's text contains that word.
                if (rows != wanted) op += " window " + rows + " expected " + wanted;
            }
            trail += "\n  " + std::to_string(step) + ": " + op;
            ASSERT_EQ(answer.status, expectedStatus) << "seed " << seed << trail;
            if (expectedStatus != 200) {
                const std::vector<Entry> stored = storedEntries(queueID);
                ASSERT_EQ(describe(stored), describe(model.entries)) << "a refused request changed the queue; seed " << seed << trail;
                // The queue as it now stands, so that a refused change is seen not to count.
                answer = send("GET", "/playQueues/" + id + "?window=20");
                withWindow = true;
            }
            ASSERT_EQ(op.find(" window "), std::string::npos) << "seed " << seed << trail;
            const std::string found = mismatch(expected, queueID, answer, withWindow);
            ASSERT_EQ(found, "") << "seed " << seed << trail;
            // A refused request left the copy untouched, so this keeps the model as it was.
            model = expected;
        }
    }

    AllowAll allowAll;
    LoopbackServer server;
    int foreignRow = -1;
};

// A fixed set of seeds, so that a failing sequence replays; each runs a few hundred requests.
TEST_F(QueueSequences, EveryAnswerMatchesTheModel) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Each seed starts with a fresh client queue: the create replaces the last one.
        runSequence(seed, 300);
        // An ASSERT inside runSequence ends only that call, so without this check the remaining
        // seeds would still run.
        if (HasFatalFailure()) return;
    }
}

// A source longer than the rows a queue writes at once: windows asked for near either end of
// the written rows write more of the source there, one batch a side, and count as a change.
TEST_F(QueueSequences, WindowsWidenTheWrittenRowsAsTheModelSays) {
    std::string sql = "insert into library_sections (id, name, section_type, agent, uuid) values (4,'Big',1,'a','big-uuid');";
    for (int id = 1001; id <= 1250; ++id) {
        const std::string key = std::to_string(id);
        // All ids have four digits, so title order equals id order here without padding. The part
        // must follow its media item directly, because last_insert_rowid refers to the latest
        // insert.
        sql += "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, \"index\") values (" + key +
               ",4,1,'g" + key + "','Big " + key + "','Big " + key +
               "',1);"
               "insert into media_items (metadata_item_id, library_section_id, duration) values (" +
               key +
               ",4,60000);"
               "insert into media_parts (media_item_id) values (last_insert_rowid());";
    }
    exec(sql);
    const std::string bigSource = "library://big-uuid/directory/%2Flibrary%2Fsections%2F4%2Fall";
    for (unsigned seed : {21u, 22u, 23u}) {
        std::mt19937 random(seed);
        const int startIndex = static_cast<int>(random() % 250);
        const Response created =
            send("POST", "/playQueues?type=video&uri=" + bigSource + "&key=%2Flibrary%2Fmetadata%2F" + std::to_string(1001 + startIndex));
        ASSERT_EQ(created.status, 200);
        const int queueID = std::stoi(answerValues(created.body, "playQueueID"));
        const std::string id = std::to_string(queueID);
        // The source in its listing order is the films by title, so by id.
        int start = std::max(startIndex - 100, 0);
        // Start and end are the first and last source indexes written so far, both inclusive: up
        // to 100 films before the start item and 99 after it. Index 120 gives 20 to 219, and index
        // 40 gives 0 to 139.
        int end = std::min(startIndex + 99, 249);
        Model model;
        model.entries = storedEntries(queueID);
        ASSERT_EQ(static_cast<int>(model.entries.size()), end - start + 1);
        for (std::size_t i = 0; i < model.entries.size(); ++i) ASSERT_EQ(model.entries[i].item, 1001 + start + static_cast<int>(i));
        model.current = model.entries[static_cast<std::size_t>(startIndex - start)].row;
        model.version = std::stoi(answerValues(created.body, "playQueueVersion"));
        // Counts the whole source, not just the written rows, so widening leaves it alone and only
        // a removal lowers it.
        int total = 250;
        std::string trail;
        for (int step = 0; step < 150; ++step) {
            Model expected = model;
            const int kind = static_cast<int>(random() % 10);
            std::string op;
            Response answer;
            std::string wantedWindow;
            if (kind == 0) {
                // Picks among the 25 rows at either end, where fewer than 20 rows may be left on
                // one side and more have to be written.
                const int row = expected.entries[random() % 2 == 0 ? random() % 25 : expected.entries.size() - 1 - random() % 25].row;
                op = "play " + std::to_string(row);
                play(row);
                if (row != expected.current) {
                    expected.current = row;
                    const int c = expected.indexOf(row);
                    const int rowsBefore = c, rowsAfter = static_cast<int>(expected.entries.size()) - 1 - c;
                    std::vector<int> taken;
                    bool atEnd = false;
                    // At most one batch is written per report, and the end is tried first. The
                    // batch is up to 100 films, cut off at the source's edge: with end at 219 it
                    // is the 30 films from 220 to 249.
                    if (rowsAfter < 20 && end < 249) {
                        for (int i = end + 1; i <= std::min(249, end + 100); ++i) taken.push_back(1001 + i);
                        end += static_cast<int>(taken.size());
                        atEnd = true;
                    } else if (rowsBefore < 20 && start >= 1) {
                        for (int i = std::max(0, start - 100); i < start; ++i) taken.push_back(1001 + i);
                        start -= static_cast<int>(taken.size());
                    }
                    if (!taken.empty()) {
                        // The films of the batch are known, but their row ids are not, so they are
                        // looked up in source order. Start and end follow the source and not the
                        // number of entries, so films removed earlier are not expected to come
                        // back.
                        const std::vector<Entry> stored = storedEntries(queueID);
                        std::vector<Entry> fresh;
                        for (int item : taken)
                            for (const Entry& e : stored)
                                if (e.item == item && expected.indexOf(e.row) < 0) fresh.push_back(e);
                        expected.entries.insert(atEnd ? expected.entries.end() : expected.entries.begin(), fresh.begin(), fresh.end());
                        ++expected.version;
                    }
                }
                // What the queue now holds, read with a window that writes nothing more: the report
                // left at least 20 rows after the playing one, or the source's end.
                answer = send("GET", "/playQueues/" + id + "?window=1&includeBefore=0");
                wantedWindow = expected.window(1, -1, false, true, false);
            } else if (kind < 6) {
                const int size = 1 + static_cast<int>(random() % 30);
                const int centre =
                    random() % 4 == 0 ? -1
                                      : expected.entries[random() % 2 == 0 ? random() % 5 : expected.entries.size() - 1 - random() % 5].row;
                const int sides = static_cast<int>(random() % 3);
                const bool before = sides != 2, after = sides != 1;
                op = "show " + std::to_string(size) + " around " + std::to_string(centre) + " sides " + std::to_string(sides);
                answer = send("GET", "/playQueues/" + id + "?window=" + std::to_string(size) + "&center=" + std::to_string(centre) +
                                         "&includeBefore=" + (before ? "1" : "0") + "&includeAfter=" + (after ? "1" : "0"));
                const int c = expected.indexOf(centre < 1 ? expected.current : centre);
                const int rowsBefore = c, rowsAfter = static_cast<int>(expected.entries.size()) - 1 - c;
                std::vector<int> taken;
                bool atEnd = false;
                // Here the shortage is measured against the window's own size, and only on a side
                // that was asked for. As with a report, one request writes one batch, with the end
                // going first.
                if (after && rowsAfter < size && end < 249) {
                    for (int i = end + 1; i <= std::min(249, end + 100); ++i) taken.push_back(1001 + i);
                    end += static_cast<int>(taken.size());
                    atEnd = true;
                } else if (before && rowsBefore < size && start >= 1) {
                    for (int i = std::max(0, start - 100); i < start; ++i) taken.push_back(1001 + i);
                    start -= static_cast<int>(taken.size());
                }
                if (!taken.empty()) {
                    const std::vector<Entry> stored = storedEntries(queueID);
                    std::vector<Entry> fresh;
                    for (int item : taken)
                        for (const Entry& e : stored)
                            if (e.item == item && expected.indexOf(e.row) < 0) fresh.push_back(e);
                    expected.entries.insert(atEnd ? expected.entries.end() : expected.entries.begin(), fresh.begin(), fresh.end());
                    ++expected.version;
                }
                // Worked out after the new rows were put in, since the answer has to list them
                // already.
                wantedWindow = expected.window(size, centre, before, after, false);
            } else if (kind < 8) {
                const int row = expected.entries[random() % expected.entries.size()].row;
                // The current row is neither moved nor removed in this test, so those steps leave
                // the selection alone. Skipping sends no request and leaves the model unchanged.
                if (row == expected.current) continue;
                const int after = expected.entries[random() % expected.entries.size()].row;
                op = "move " + std::to_string(row) + " after " + std::to_string(after);
                answer = send("PUT", "/playQueues/" + id + "/items/" + std::to_string(row) + "/move?after=" + std::to_string(after));
                if (after != row) {
                    const Entry moved = expected.entries[static_cast<std::size_t>(expected.indexOf(row))];
                    expected.entries.erase(expected.entries.begin() + expected.indexOf(row));
                    // As the row was erased first, this index already allows for the gap it left.
                    expected.entries.insert(expected.entries.begin() + expected.indexOf(after) + 1, moved);
                }
                ++expected.version;
                wantedWindow = expected.window(20, -1, true, true, false);
            } else {
                const int row = expected.entries[random() % expected.entries.size()].row;
                if (row == expected.current) continue;
                op = "remove " + std::to_string(row);
                answer = send("DELETE", "/playQueues/" + id + "/items/" + std::to_string(row));
                expected.entries.erase(expected.entries.begin() + expected.indexOf(row));
                --total;
                ++expected.version;
                wantedWindow = expected.window(20, -1, true, true, false);
            }
            trail += "\n  " + std::to_string(step) + ": " + op;
            ASSERT_EQ(answer.status, 200) << "seed " << seed << trail;
            const std::vector<Entry> stored = storedEntries(queueID);
            ASSERT_EQ(describe(stored), describe(expected.entries)) << "seed " << seed << trail;
            // These checks let the step go on, so one failure shows every attribute that is off;
            // the test then stops below, before the model takes over a wrong state.
            EXPECT_EQ(answerValues(answer.body, "playQueueItemID"), wantedWindow) << "seed " << seed << trail;
            EXPECT_EQ(answerValues(answer.body, "playQueueVersion"), std::to_string(expected.version)) << "seed " << seed << trail;
            EXPECT_EQ(answerValues(answer.body, "playQueueTotalCount"), std::to_string(total)) << "seed " << seed << trail;
            // The offset counts from the start of the source, not of the written rows: with start
            // at 20, the row at index 100 is reported as 120.
            EXPECT_EQ(answerValues(answer.body, "playQueueSelectedItemOffset"), std::to_string(expected.indexOf(expected.current) + start))
                << "seed " << seed << trail;
            if (HasFailure()) return;
            model = expected;
        }
    }
}

}  // namespace vorn::test
