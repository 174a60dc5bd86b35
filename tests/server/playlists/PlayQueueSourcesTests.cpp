// The mix message that explains an empty queue, and the per-queue lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "server/Playlists/PlayQueue.h"
#include "server/Playlists/PlayQueueGenerator.h"
#include "server/Playlists/PlayQueueRequestHandler.h"
#include "server/database/Database.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/KeyedLock.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {

using namespace vorn::server;

// Checks how a play queue request is vetted and filled, and how work on one queue is serialised.
// The database tests insert library rows first, then call the request handler's static steps
// directly or send whole requests through its singleton. The mix checks go from the reason
// returned for one URI to the HTTP status and the stored queue that a refused request leaves
// behind. The last test needs no database and drives the keyed lock from several threads.
class MixSource : public LibraryTest {};

TEST_F(MixSource, ExplainsOnlyAMixOfAKnownTrack) {
    // Track 7 lies in a section whose scanned_at is NULL and track 8 in one with a scan time,
    // which is what selects between the two messages below. No row has id 9, so that mix passes
    // with an empty message.
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid, scanned_at) values (1, 'Music', 8, 'a', 'u1', NULL), "
        "(2, 'Scanned', 8, 'a', 'u2', '2015-01-01 00:00:00');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (7, 1, 10, 'g7', 'T'), "
        "(8, 2, 10, 'g8', 'U')");
    // Decodes to /services/gracenote/similarPlaylist?id= so each case completes the URI by
    // appending a track id.
    const std::string mix = "library://x/directory/%2Fservices%2Fgracenote%2FsimilarPlaylist%3Fid%3D";
    struct Case {
        std::string uri;
        bool passes;
        std::string message;
    };
    const Case cases[] = {
        {mix + "7", false, "Vorn Mixes are not available until the library has finished its first scan."},
        {mix + "8", false, "Sorry, there is no Vorn Mix available for this track."},
        {mix + "9", true, ""},
        // Not percent-encoded: the id sits in the URI's own query, so the path holds no "?".
        {"library://x/directory//services/gracenote/similarPlaylist?id=7", true, ""},
        {"library://x/item/%2Flibrary%2Fmetadata%2F7", true, ""},
        {"http://x/directory/%2Fservices%2Fgracenote%2FsimilarPlaylist%3Fid%3D7", true, ""},
        {"", true, ""},
    };
    Database db;
    for (const Case& c : cases) {
        HttpRequest request;
        // The empty case leaves the parameter out altogether, so it covers a request without a
        // uri.
        if (!c.uri.empty()) request.parameters["uri"] = c.uri;
        // Declared afresh for each case, so text from an earlier refusal cannot satisfy a later
        // comparison.
        std::string message;
        EXPECT_EQ(PlayQueueRequestHandler::checkMixSource(db, request, message), c.passes) << c.uri;
        EXPECT_EQ(message, c.message) << c.uri;
    }
    HttpRequest bad;
    bad.parameters["uri"] = mix + "x7";
    std::string message;
    EXPECT_ANY_THROW(PlayQueueRequestHandler::checkMixSource(db, bad, message));
}

TEST_F(MixSource, AMixWhoseTrackIdIsNoNumberIsRefusedAndChangesNoQueue) {
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (1, 'Music', 8, 'a', 'u1');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (7, 1, 10, 'g7', 'T')");
    auto handler = PlayQueueRequestHandler::GetSingleton();
    // As the HTTP layer answers a handler that throws.
    auto status = [&](const std::string& method, const std::string& path, const std::string& uri) {
        HttpRequest request = libraryRequest(method, path + "?type=audio", {{"X-Vorn-Client-Identifier", "c"}});
        request.accountId = 1;
        request.parameters["uri"] = uri;
        try {
            return handler->handle(request)->status;
        } catch (const std::exception&) {
            // An escaping exception becomes 500, which keeps it distinct from the 400 expected
            // below: the handler itself has to turn the bad id into a response.
            return 500;
        }
    };
    // A plain item URI creates the queue that the refused requests must leave alone.
    ASSERT_EQ(status("POST", "/playQueues", "library://x/item/%2Flibrary%2Fmetadata%2F7"), 200);
    Database db;
    const std::shared_ptr<PlayQueue> before = PlayQueue::findForClient(db, "c", 1, 10);
    ASSERT_TRUE(before);
    const std::string mix = "library://x/directory/%2Fservices%2Fgracenote%2FsimilarPlaylist%3Fid%3D";
    // The ids cover a leading letter, a valid id with a trailing letter, a number too large for 32
    // bits, and no value at all. "7x" would pass as track 7 if only its leading digits were read.
    for (const char* id : {"x7", "7x", "99999999999", ""}) {
        EXPECT_EQ(status("POST", "/playQueues", mix + id), 400) << id;
        EXPECT_EQ(status("PUT", "/playQueues/" + std::to_string(before->id), mix + id), 400) << id;
        // The client's queue is neither replaced nor changed by the refused request.
        const std::shared_ptr<PlayQueue> after = PlayQueue::findForClient(db, "c", 1, 10);
        ASSERT_TRUE(after) << id;
        // A different id would reveal a replacement queue, a different version an edit in place.
        EXPECT_EQ(after->id, before->id) << id;
        EXPECT_EQ(after->version, before->version) << id;
    }
}

TEST_F(MixSource, TrailersBeforeAFilmComeFromTheLibrary) {
    // Film 1 is played; films 2 and 3 of its section own the trailers 12 and 13.
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, content_rating) values "
        "(1,1,1,'g1','Played','PG'),(2,1,1,'g2','Other','PG'),(3,1,1,'g3','Third','G');"
        "insert into metadata_items (id, metadata_type, guid, title, \"index\") values (12,12,'t2','Trailer 2',1),"
        "(13,12,'t3','Trailer 3',1);"
        "insert into metadata_relations (metadata_item_id, related_metadata_item_id, relation_type) values (2,12,1),(3,13,1);"
        "insert into media_items (metadata_item_id, library_section_id) values (1,1),(2,1),(3,1),(12,1),(13,1);"
        "insert into media_parts (media_item_id) select id from media_items");
    Database db;
    HttpRequest request;
    int count = 5;
    auto generator = PlayQueueRequestHandler::createTrailerGenerator(db, request, 1, count);
    ASSERT_TRUE(generator);
    std::vector<int> ids = generator->ids;
    // Sorted first, so the test does not depend on the order in which trailers are picked.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{12, 13}));
    EXPECT_EQ(count, 2);  // the queue places as many as were found
    int none = 0;
    EXPECT_FALSE(PlayQueueRequestHandler::createTrailerGenerator(db, request, 1, none));
    // count is still 2 here, so the refusal comes from the item's type and not from a zero count.
    EXPECT_FALSE(PlayQueueRequestHandler::createTrailerGenerator(db, request, 12, count));  // not a film
}

TEST(PlayQueueLock, OneKeyAtATimeOtherKeysGoAhead) {
    KeyedLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                KeyedLock::Holder holder(lock, "5");
                // Counts the threads currently holding key "5"; two at once would make now 2 and
                // raise most above 1.
                const int now = ++inside;
                most = std::max(most.load(), now);
                --inside;
            }
        });
    {
        // Holding another key does not keep the others out.
        KeyedLock::Holder other(lock, "6");
        // Joining while "6" is still held is the actual check: if one key blocked another, the
        // workers could not finish and the test would hang here instead of failing an expectation.
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(most.load(), 1);
}

}  // namespace vorn::test
