// Several clients at once against the real program: what each request stored must still be
// there after the others, and every answer must be whole.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"

namespace vorn::test {

namespace {

std::string itemUri(const std::string& id) { return "library%3A%2F%2Ffixture%2Fitem%2F%252Flibrary%252Fmetadata%252F" + id; }

// Runs body(thread, round) on `threads` threads at once, `rounds` times each.
void together(int threads, int rounds, const std::function<void(int, int)>& body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            for (int r = 0; r < rounds; ++r) body(t, r);
        });
    }
    for (auto& w : workers) w.join();
}

}  // namespace

class ConcurrentClients : public LibraryServerSuite<ConcurrentClients> {
protected:
    static std::string sql(const std::string& statement) { return querySql(server_->fixture().file(), statement); }
    static LibraryReply call(const std::string& method, const std::string& target, const std::string& client, int account) {
        return server_->request(method, target, {"X-Vorn-Account-ID: " + std::to_string(account), "X-Vorn-Client-Identifier: " + client});
    }
};

// A client that sends new queues faster than they are answered, while it keeps asking for the
// queue it has: every request is answered, none waits for good.
TEST_F(ConcurrentClients, CreatesWhileTheQueueIsShownAllAnswer) {
    const std::string album = sql("select id from metadata_items where metadata_type=9 order by id limit 1");
    const std::string create = "/playQueues?type=audio&uri=" + itemUri(album);
    XmlAnswer first(call("POST", create, "restless", 1).body);
    std::mutex currentLock;
    std::string current = first.value("/MediaContainer/@playQueueID");
    ASSERT_FALSE(current.empty());
    std::atomic<int> unanswered{0};
    together(16, 30, [&](int t, int) {
        if (unanswered.load() > 0) return;
        if (t < 10) {
            LibraryReply reply = call("POST", create, "restless", 1);
            if (reply.status == 0) ++unanswered;
            const std::string id = XmlAnswer(reply.body).value("/MediaContainer/@playQueueID");
            std::lock_guard<std::mutex> guard(currentLock);
            if (!id.empty()) current = id;
        } else {
            std::string id;
            {
                std::lock_guard<std::mutex> guard(currentLock);
                id = current;
            }
            if (call("GET", "/playQueues/" + id, "restless", 1).status == 0) ++unanswered;
        }
    });
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_EQ(sql("select count(*) from play_queues where client_identifier='restless'"), "1");
}

}  // namespace vorn::test
