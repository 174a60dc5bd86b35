// The mix message that explains an empty queue, and the per-queue lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/Playlists/KeyedLock.h"
#include "server/Playlists/PlayQueueRequestHandler.h"
#include "server/database/Database.h"
#include "server/http/HttpRequest.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {

using namespace vorn::server;

class MixSource : public LibraryTest {};

TEST_F(MixSource, ExplainsOnlyAMixOfAKnownTrack) {
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid, scanned_at) values (1, 'Music', 8, 'a', 'u1', NULL), "
        "(2, 'Scanned', 8, 'a', 'u2', '2015-01-01 00:00:00');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (7, 1, 10, 'g7', 'T'), "
        "(8, 2, 10, 'g8', 'U')");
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
        if (!c.uri.empty()) request.parameters["uri"] = c.uri;
        std::string message;
        EXPECT_EQ(PlayQueueRequestHandler::checkMixSource(db, request, message), c.passes) << c.uri;
        EXPECT_EQ(message, c.message) << c.uri;
    }
    HttpRequest bad;
    bad.parameters["uri"] = mix + "x7";
    std::string message;
    EXPECT_ANY_THROW(PlayQueueRequestHandler::checkMixSource(db, bad, message));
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
                const int now = ++inside;
                most = std::max(most.load(), now);
                --inside;
            }
        });
    {
        // Holding another key does not keep the others out.
        KeyedLock::Holder other(lock, "6");
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(most.load(), 1);
}

}  // namespace vorn::test
