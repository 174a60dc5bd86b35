// The owner of the server's services, in this process: started, stopped and started again on
// a free loopback port against this program's private data root.
#include "tests/server/program/ProgramTestSupport.h"

#include "server/database/Database.h"
#include "server/http/VornRequestHandler.h"
#include "server/program/ServerServices.h"
#include "server/runtime/Paths.h"
#include "server/runtime/ServerEventManager.h"
#include "server/runtime/ThreadPool.h"
#include "tests/server/http/SocketTestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <soci/soci.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

using namespace vorn::server;
using namespace vorn::test;
using namespace std::chrono_literals;

namespace {

std::size_t entriesOf(const char* directory) {
    std::size_t n = 0;
    DIR* dir = opendir(directory);
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
    return n;
}

struct ProcessFigures {
    std::size_t fds = entriesOf("/proc/self/fd");
    std::size_t threads = entriesOf("/proc/self/task");
    std::size_t heap = mallinfo2().uordblks;
};

// A pool thread that left as surplus is detached: it is done with the pool but the kernel may
// list it for a moment longer. Waits, bounded, for the count to come down to `limit`.
std::size_t threadsAfterExitsSettle(std::size_t limit) {
    std::size_t threads = ProcessFigures().threads;
    for (int i = 0; i < 200 && threads > limit; ++i) {
        std::this_thread::sleep_for(10ms);
        threads = ProcessFigures().threads;
    }
    return threads;
}

// The seeded resource folder of the running test.
std::string gResources;

ServerServicesOptions loopbackOptions(std::vector<HandlerEntry> doubles = {}) {
    ServerServicesOptions options;
    options.resourcesDirectory = gResources;
    options.address = "127.0.0.1";
    options.port = "0";
    options.handlers = serverHandlerTable();
    for (auto& entry : doubles) options.handlers.push_back(std::move(entry));
    return options;
}

// A one-shot gate a handler double waits at until the test opens it.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
    void arriveAndWait() {
        std::unique_lock<std::mutex> guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait_for(guard, 20s, [this] { return open; });
    }
    bool waitUntilReached() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 20s, [this] { return reached; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

// Answers "/slow" only once its gate opens, after writing a row in a transaction of its own.
class SlowWriter : public VornRequestHandler {
public:
    explicit SlowWriter(Gate& gate) : gate_(gate) {}
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/slow"); }
    std::string getIdentifier() const override { return "slow"; }
    HttpReplyPtr handle(HttpRequest&) override {
        gate_.arriveAndWait();
        Database db;
        db.transaction(__FILE__, __LINE__, __LINE__, [&] {
            db.session() << "CREATE TABLE IF NOT EXISTS stop_probe (value TEXT)";
            db.session() << "INSERT INTO stop_probe (value) VALUES ('written')";
        });
        return HttpReply::create(200, "done", "text/plain");
    }

private:
    Gate& gate_;
};

// Holds up the delivery of one preference event until the test lets it go. In static storage, so
// that the bus, which orders its sinks by address, calls it before any sink made on the heap.
struct HeldSink : IServerEventSink {
    static constexpr const char* kKey = "vorn.test.held";
    Gate gate;
    void onPreferencesModified(const std::string& key) override {
        if (key == kKey) gate.arriveAndWait();
    }
};
HeldSink gHeldSink;

class ServerServicesTest : public ::testing::Test {
protected:
    void SetUp() override { gResources = seededResources(dir_.path); }
    void TearDown() override { setResourcesDirectory(""); }
    TempDir dir_;
};

// True when something listens on the port.
bool accepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::optional<Response> get(uint16_t port, const std::string& target) {
    Client client(port);
    client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return client.read();
}

// Descriptors of this process open on the library file or its journal files.
std::size_t libraryFilesOpen() {
    std::size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) {
        char target[4096];
        ssize_t length = readlink((std::string("/proc/self/fd/") + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        n += std::string(target, length).find("com.vornapp.plugins.library.db") != std::string::npos;
    }
    closedir(dir);
    return n;
}

}  // namespace

TEST_F(ServerServicesTest, StartsServesAndStopsTwentyTimesLeavingNoFdsThreadsOrHeapBehind) {
    // A sanitizer's runtime starts a thread of its own with the process's first thread; start that
    // first, so that the count before the first start already holds it.
    std::thread([] {}).join();
    ProcessFigures before;
    std::optional<ProcessFigures> afterFirst;
    for (int run = 1; run <= 20; ++run) {
        ServerServices services(loopbackOptions());
        services.start();
        ASSERT_EQ(services.state(), ServerServices::State::running) << "run " << run;
        uint16_t port = services.port();
        ASSERT_GT(port, 0) << "run " << run;
        std::optional<Response> listing = get(port, "/library/sections");
        ASSERT_TRUE(listing) << "run " << run;
        EXPECT_EQ(listing->status, 200) << "run " << run;
        EXPECT_NE(listing->body.find("<MediaContainer"), std::string::npos) << listing->body;
        services.stop();
        EXPECT_EQ(services.state(), ServerServices::State::stopped);
        EXPECT_FALSE(accepts(port)) << "run " << run;
        if (run == 1) afterFirst = ProcessFigures();
    }
    ProcessFigures after;
    after.threads = threadsAfterExitsSettle(before.threads);
    std::printf("fds %zu -> %zu -> %zu, threads %zu -> %zu -> %zu, heap %zu -> %zu -> %zu bytes (before, after 1, after 20)\n", before.fds,
                afterFirst->fds, after.fds, before.threads, afterFirst->threads, after.threads, before.heap, afterFirst->heap, after.heap);
    // The first run makes what lives for the process (log file, thread pools, caches); the
    // nineteen after it add nothing that stays.
    EXPECT_LE(after.fds, afterFirst->fds);
    // A stopped server leaves no thread of its own: its pools and log writer end with the stop.
    EXPECT_LE(after.threads, before.threads);
    EXPECT_LE(after.heap, afterFirst->heap + 256 * 1024);
    EXPECT_LE(after.fds, before.fds + 4);
}

TEST_F(ServerServicesTest, StartingTwiceKeepsOneServerAndStoppingTwiceIsHarmless) {
    ServerServices services(loopbackOptions());
    services.stop();  // never started: nothing to do
    services.start();
    uint16_t port = services.port();
    // A second server would listen on another free port; threads are no measure here, since the
    // general pool grows and shrinks with the tasks the first start posted.
    services.start();
    EXPECT_EQ(services.state(), ServerServices::State::running);
    EXPECT_EQ(services.port(), port);
    EXPECT_EQ(get(port, "/library/sections")->status, 200);
    services.stop();
    services.stop();
    EXPECT_EQ(services.state(), ServerServices::State::stopped);
    // And it starts again after all that.
    services.start();
    EXPECT_EQ(get(services.port(), "/library/sections")->status, 200);
}

TEST_F(ServerServicesTest, StopDuringStartEndsTheStartBeforeServingAndTearsDown) {
    Gate gate;
    Gate neverOpened;
    bool lateHandlerMade = false;
    // The double is one of the first handlers: it holds the start after the listener opened.
    ServerServicesOptions options = loopbackOptions();
    options.handlers = {{"blocker", true,
                         [&gate] {
                             gate.arriveAndWait();
                             return std::shared_ptr<VornRequestHandler>(std::make_shared<SlowWriter>(gate));
                         }},
                        {"late", false, [&] {
                             lateHandlerMade = true;
                             return std::shared_ptr<VornRequestHandler>(std::make_shared<SlowWriter>(neverOpened));
                         }}};
    ServerServices blocked(options);
    std::future<void> starting = std::async(std::launch::async, [&] { blocked.start(); });
    ASSERT_TRUE(gate.waitUntilReached());
    EXPECT_EQ(blocked.state(), ServerServices::State::starting);
    std::future<void> stopping = std::async(std::launch::async, [&] { blocked.stop(); });
    while (!blocked.stopRequested()) std::this_thread::yield();
    gate.release();
    ASSERT_EQ(starting.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(stopping.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(lateHandlerMade);
    EXPECT_EQ(blocked.state(), ServerServices::State::stopped);
    EXPECT_FALSE(blocked.stopRequested());
}

TEST_F(ServerServicesTest, RequestInFlightFinishesAndCommitsWhileANewOneGets503) {
    Gate gate;
    ServerServicesOptions options = loopbackOptions({
        {"slow", false, [&gate] { return std::shared_ptr<VornRequestHandler>(std::make_shared<SlowWriter>(gate)); }},
    });
    ServerServices services(options);
    services.start();
    uint16_t port = services.port();
    Client inFlight(port);
    // The late client's connection is served once before the stop begins: one still in the
    // listener's backlog when the stop closes the listener is reset, not refused.
    Client late(port);
    late.send("GET /library/sections HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::optional<Response> served = late.read();
    ASSERT_TRUE(served);
    EXPECT_NE(served->status, 503);
    inFlight.send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(gate.waitUntilReached());

    std::future<void> stopping = std::async(std::launch::async, [&] { services.stop(); });
    // The listener closes once the stop has begun refusing requests.
    for (int attempt = 0; attempt < 100000 && accepts(port); ++attempt) std::this_thread::yield();
    late.send("GET /library/sections HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::optional<Response> refused = late.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_NE(stopping.wait_for(0s), std::future_status::ready);

    gate.release();
    std::optional<Response> finished = inFlight.read();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 200);
    EXPECT_EQ(finished->body, "done");
    ASSERT_EQ(stopping.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(querySql(getDatabasesDirectory() + "com.vornapp.plugins.library.db", "SELECT value FROM stop_probe"), "written");
}

TEST_F(ServerServicesTest, LinesLoggedBeforeTheStopAreInTheFileWhenItReturns) {
    ServerServices services(loopbackOptions());
    services.start();
    logMessage(LOG_LEVEL_INFO, "last words before the stop");
    services.stop();
    EXPECT_NE(readWholeFile(getLogsDirectory() + "Vorn Media Server.log").find("last words before the stop"), std::string::npos);
}

TEST_F(ServerServicesTest, ListenerReopenedWhileConnectionsArriveKeepsItsPortAndServes) {
    ServerServices services(loopbackOptions());
    EXPECT_FALSE(services.restartListener());  // nothing to re-open before the start
    services.start();
    uint16_t port = services.port();
    // Connections keep arriving on the listener's loop while another thread re-opens it.
    std::atomic<bool> done{false};
    std::future<int> connecting = std::async(std::launch::async, [&] {
        int connects = 0;
        while (!done) connects += accepts(port);
        return connects;
    });
    for (int reopen = 0; reopen < 50; ++reopen) ASSERT_TRUE(services.restartListener()) << "reopen " << reopen;
    done = true;
    EXPECT_GT(connecting.get(), 0);
    EXPECT_EQ(services.port(), port);
    EXPECT_EQ(get(port, "/library/sections")->status, 200);
    services.stop();
    EXPECT_FALSE(services.restartListener());
}

TEST_F(ServerServicesTest, AnEventFiredAcrossAStopReachesNoSinkTheStopDestroyed) {
#if defined(VORN_ADDRESS_SANITIZER)
    // Sinks are called in address order, and this sink, a global, sorts first only where the
    // heap lies above the program's data: under AddressSanitizer it lies below.
    GTEST_SKIP() << "the held sink does not sort first under AddressSanitizer";
#endif
    ServerServices services(loopbackOptions());
    services.start();
    ServerEventManager* bus = ServerEventManager::GetSingleton();
    bus->subscribe(ServerEvents::kPreferencesModified, &gHeldSink);
    ASSERT_EQ(*bus->getEntry(ServerEvents::kPreferencesModified)->sinks.begin(), &gHeldSink);
    // The event reaches its sinks one by one on this thread, the held one first; the others,
    // the running server's among them, are called after the stop below.
    std::thread firing([bus] { bus->firePreferencesModified(HeldSink::kKey); });
    ASSERT_TRUE(gHeldSink.gate.waitUntilReached());
    services.stop();
    gHeldSink.gate.release();
    firing.join();
    bus->unsubscribe(ServerEvents::kPreferencesModified, &gHeldSink);
    // A server started again still lets its local clients in.
    services.start();
    EXPECT_EQ(get(services.port(), "/library/sections")->status, 200);
}

TEST_F(ServerServicesTest, APoolTaskRunningAcrossTheStopEndsBeforeTheLibraryCloses) {
    CapturedLog log;
    ServerServices services(loopbackOptions());
    services.start();
    ASSERT_GT(libraryFilesOpen(), 0u);
    Gate running;
    std::promise<std::string> read;
    GlobalThreadPool::GetSingleton().generalPool().post([&] {
        running.arriveAndWait();
        // Work that reaches the library only late in the stop: once the library is closing,
        // when the stop closes it first.
        if (log.waitFor("Database: Shutting down.", 1s))
            for (int i = 0; i < 200 && libraryFilesOpen() > 0; ++i) std::this_thread::sleep_for(5ms);
        try {
            Database db;
            std::string name;
            db.session() << "SELECT name FROM sqlite_master WHERE type = 'table' LIMIT 1", soci::into(name);
            read.set_value(name);
        } catch (const std::exception& e) {
            read.set_value(std::string("error: ") + e.what());
        }
    });
    ASSERT_TRUE(running.waitUntilReached());
    std::future<void> stopping = std::async(std::launch::async, [&] { services.stop(); });
    running.release();
    ASSERT_EQ(stopping.wait_for(20s), std::future_status::ready);
    std::future<std::string> result = read.get_future();
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(result.get().rfind("error", 0), std::string::npos);
    // The stopped server holds none of the library's files: the next start may find another.
    EXPECT_EQ(libraryFilesOpen(), 0u);
    EXPECT_EQ(log.countContaining("database sessions to library"), 1);
}
