// The embedded server's starter and manager without the server: the seed installation and the
// restarts of the local web server.
#include "kit/Foundation/DataAdditions.h"
#include "kit/core/VNSManager.h"
#include "kit/network/VNKVornEmbeddedServerConnection.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/base/FileContents.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/HttpExchange.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/ServerTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Runs the embedded server's starter and manager inside the test process, with lambdas or a small
// web server in place of the real media server. The starter tests build a Sandbox, call
// VNSManager::create and compare the library file with the seed. The manager tests start a
// VNKWebServer on a free loopback port and watch its port, log lines, notifications and answers.
// Sandbox root, bundle path and server entry points are shared by the whole process, so a test
// that sets them puts them back. An unreadable file reads as an empty string here, which is why
// the expected contents are never empty.
std::string readAll(const std::string& path) { return platform::readFileContents(path).value_or(std::string()); }

// A sandbox and a main bundle whose kit bundle holds `seed` (none when empty).
struct Sandbox {
    // The directories and the seed are in place before the main bundle path points at them, and
    // the two resets come last, once both the sandbox root and the bundle path are the new ones.
    explicit Sandbox(const std::string& seed) {
        platform::foundation::SandboxPaths::setRoot(dir.path + "/sandbox");
        std::filesystem::create_directories(dir.path + "/bundle/VornKit.bundle");
        if (!seed.empty()) std::ofstream(dir.path + "/bundle/VornKit.bundle/com.vornapp.plugins.library.db", std::ios::binary) << seed;
        platform::foundation::Bundle::setMainBundlePath(dir.path + "/bundle");
        vnk_resetVornKitBundle();
        VNSManager::resetDatabasePathForTests();
    }
    // The body runs before dir is destroyed, so the process-wide paths no longer name the
    // directory when it goes.
    ~Sandbox() {
        platform::foundation::SandboxPaths::setRoot(std::nullopt);
        platform::foundation::Bundle::setMainBundlePath(std::nullopt);
        vnk_resetVornKitBundle();
        VNSManager::resetDatabasePathForTests();
    }
    vorn::test::TempDir dir{"vorn-starter"};
};

}  // namespace

TEST(VornMediaServerStarter, InstallsTheSeedOnceAndNeverReplacesALibrary) {
    Sandbox sandbox("seed bytes");
    std::string path = VNSManager::databasePath();
    EXPECT_EQ(path, sandbox.dir.path +
                        "/sandbox/Library/Application Support/Vorn Media Server/Plug-in Support/Databases/com.vornapp.plugins.library.db");
    // The first create finds no library and copies the seed to the path.
    ASSERT_NE(VNSManager::create(), nullptr);
    EXPECT_EQ(readAll(path), "seed bytes");
    // The mark is checked on the directory that holds the library, not on the library file itself.
    EXPECT_TRUE(platform::foundation::FileManager::defaultManager()->isExcludedFromBackup(std::filesystem::path(path).parent_path()));

    // Opening the stream truncates the installed seed, and the temporary closes at the end of the
    // statement, so the new bytes are in the file before the second create looks at it.
    std::ofstream(path, std::ios::binary) << "the user's library";
    ASSERT_NE(VNSManager::create(), nullptr);
    EXPECT_EQ(readAll(path), "the user's library");
}

// A library reached through a link that leads nowhere for now (its disk not mounted) is still the
// user's: the seed copied over the link would take its place for good.
TEST(VornMediaServerStarter, ALinkToALibraryThatIsNotThereIsNotReplacedByTheSeed) {
    Sandbox sandbox("seed bytes");
    const std::string path = VNSManager::databasePath();
    const std::string target = sandbox.dir.path + "/unmounted/library.db";
    // No create has run yet in this sandbox, so the directory for the link has to be made by hand.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::create_symlink(target, path);
    // The link is there but its target is not. The starter has to report failure by returning null
    // instead of treating the library as absent.
    EXPECT_EQ(VNSManager::create(), nullptr);
    // symlink_status looks at the link itself. A check that follows links would call this path
    // missing whether or not the link had survived.
    ASSERT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path)));
    EXPECT_EQ(std::filesystem::read_symlink(path).string(), target);
    // Once the disk is back, so is the library.
    std::filesystem::create_directories(sandbox.dir.path + "/unmounted");
    // Written through the target's own path. The link is untouched, so reading the library path
    // below goes through it to these bytes.
    std::ofstream(target, std::ios::binary) << "the user's library";
    ASSERT_NE(VNSManager::create(), nullptr);
    EXPECT_EQ(readAll(path), "the user's library");
}

// A copy cut short leaves no library that a later launch would keep; that launch installs the seed.
TEST(VornMediaServerStarter, ACutCopyLeavesNoLibraryBehind) {
    Sandbox sandbox("seed bytes");
    // The hook answers false for every path, which makes the seed's atomic write fail. It applies
    // to the whole process and has to be cleared before the second create, which is expected to
    // succeed.
    platform::foundation::setAtomicWriteFaultHook([](const std::string&) { return false; });
    EXPECT_EQ(VNSManager::create(), nullptr);
    platform::foundation::setAtomicWriteFaultHook(nullptr);
    EXPECT_FALSE(std::filesystem::exists(VNSManager::databasePath()));
    ASSERT_NE(VNSManager::create(), nullptr);
    EXPECT_EQ(readAll(VNSManager::databasePath()), "seed bytes");
}

namespace {

// Runs the SQL and returns the first column of each row, each followed by a semicolon: rows "a"
// and "b" give "a;b;", a null gives "NULL;" and a statement without rows gives an empty string.
// The file is created when it does not exist, which is how the seed database below comes about.
std::string sqliteText(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string out;
    auto collect = [](void* into, int, char** values, char**) {
        *static_cast<std::string*>(into) += std::string(values[0] ? values[0] : "NULL") + ";";
        // Any other value would make sqlite3_exec stop at this row and report an abort.
        return 0;
    };
    // An error replaces the rows collected so far. The message belongs to the connection, so it is
    // copied before the close.
    if (sqlite3_exec(db, sql.c_str(), collect, &out, nullptr) != SQLITE_OK) out = std::string("error: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
}

}  // namespace

// The write-ahead log of a library that crashed and was then removed belongs to no database; left
// in place, SQLite would replay it onto the seed installed under the same name.
TEST(VornMediaServerStarter, TheSeedIsNotMixedWithTheLogOfARemovedLibrary) {
    // The seed is made in a directory of its own because its bytes are needed before the Sandbox
    // can be constructed.
    vorn::test::TempDir seedDir{"vorn-seed"};
    const std::string seedFile = seedDir.path + "/seed.db";
    ASSERT_EQ(sqliteText(seedFile, "create table seed_marker (a integer)"), "");
    Sandbox sandbox(readAll(seedFile));
    const std::string path = VNSManager::databasePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The old library starts as a copy of the seed.
    std::filesystem::copy_file(seedFile, path);

    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &old), SQLITE_OK);
    // In this journal mode the new table and its row go to the -wal file first, and the connection
    // stays open so that they are still there for the copy.
    ASSERT_EQ(sqlite3_exec(old, "pragma journal_mode=wal; create table gone_marker (a integer); insert into gone_marker values (1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closing the last connection normally writes the log back into the database and deletes it,
    // so the log is saved while old is still open.
    std::filesystem::copy_file(path + "-wal", seedDir.path + "/saved-wal");
    sqlite3_close(old);
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-shm");
    // Puts the saved log back beside a library that no longer exists, the state a crash and a
    // later removal leave behind.
    std::filesystem::copy_file(seedDir.path + "/saved-wal", path + "-wal", std::filesystem::copy_options::overwrite_existing);

    ASSERT_NE(VNSManager::create(), nullptr);
    // Had the old log been replayed, the list would read "gone_marker;seed_marker;" or the file
    // would fail the integrity check below.
    EXPECT_EQ(sqliteText(path, "select name from sqlite_master order by name"), "seed_marker;");
    EXPECT_EQ(sqliteText(path, "pragma integrity_check"), "ok;");
}

// The server's main function runs on its own queue while the caller goes on, from Application
// Support; the queue is gone once the function returns.
TEST(VornMediaServerStarter, RunsTheMainFunctionOnItsQueue) {
    Sandbox sandbox("seed");
    auto starter = VNSManager::create();
    ASSERT_NE(starter, nullptr);
    // The entry point may still be leaving its wait when the test ends: what it touches lives as
    // long as it does.
    struct Shared {
        // Guards the fields below, which the test's thread and the server's queue both use.
        std::mutex mutex;
        std::condition_variable changed;
        bool running = false, release = false;
        std::string label;
    };
    auto shared = std::make_shared<Shared>();
    // The first entry stands for the server's main function. It notes the queue it runs on,
    // reports that it is running and then blocks until released, so the test can look at the
    // starter while the server is up. The second entry, for restarts, is left empty.
    VNSManager::setServerEntryPoints({[shared] {
                                          std::unique_lock lock(shared->mutex);
                                          shared->running = true;
                                          shared->label = platform::dispatch::DispatchQueue::current()->label();
                                          shared->changed.notify_all();
                                          shared->changed.wait(lock, [&] { return shared->release; });
                                          return true;
                                      },
                                      nullptr, nullptr});
    ASSERT_TRUE(starter->runWithError(nullptr));
    // The working directory belongs to the whole process, so the change made for the server is
    // visible from the test's thread.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(sandbox.dir.path + "/sandbox/Library/Application Support"));
    {
        std::unique_lock lock(shared->mutex);
        // The time limit turns a main function that was never run into a failure instead of a
        // hang.
        ASSERT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared->running; }));
        EXPECT_EQ(shared->label, "VornMediaServer");
        // The main function cannot have returned yet: it waits for release, which is set only
        // below under the same mutex.
        EXPECT_NE(starter->serverQueue(), nullptr);
        shared->release = true;
        shared->changed.notify_all();
    }
    starter->restart();  // no restart entry: nothing happens
    VNSManager::setServerEntryPoints({});
}

TEST(EmbeddedServerManager, EachReturnToTheForegroundRestartsTheWebServer) {
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    VNKLocalPorts ports;
    // Zero asks for any free port, so the real number is known only after the start.
    ports.webServer = 0;
    ports.bindAddress = "127.0.0.1";
    auto webServer =
        VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-id", "Vorn", "1.0"), nullptr, ports);
    // Without a starter the manager has only the web server to look after.
    auto manager = VNKEmbeddedServerManager::create(webServer, nullptr);
    manager->start();
    const int64_t taken = manager->port();
    ASSERT_GT(taken, 0);
    platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationWillEnterForegroundNotification);
    // Checked straight after the post, with no waiting: the restart has to be done by the time
    // post returns.
    EXPECT_TRUE(webServer->isRunning());
    // Asked for any free port, it keeps the one it took: the embedded server's connections name it.
    EXPECT_EQ(manager->port(), taken);
    platform::log::LogFacility::shared().flush();
    // start writes this line once and the return to the foreground once more, giving two. Only the
    // second found a running server to stop, hence the single line below.
    EXPECT_EQ(sink->countContaining("Restarting web server\u2026"), 2u);
    EXPECT_EQ(sink->countContaining("Web server already running, stopping first\u2026"), 1u);
    webServer->stop();
    EXPECT_EQ(manager->port(), 0);
}

// Whatever thread starts or stops the web server, its observers hear of it on the main thread.
TEST(EmbeddedServerManager, TheWebServersStartAndStopArePostedOnTheMainQueue) {
    VNKLocalPorts ports;
    ports.webServer = 0;
    ports.bindAddress = "127.0.0.1";
    auto webServer =
        VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-id", "Vorn", "1.0"), nullptr, ports);
    std::vector<std::pair<std::string, bool>> heard;
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    auto observe = [&](const std::string& name) {
        // Observing this one server object keeps the posts of other servers out of the list.
        return center->addObserver(name, webServer.get(), [&heard, name](const platform::foundation::Notification&) {
            heard.emplace_back(name, platform::runtime::Runtime::isMainThread());
        });
    };
    auto started = observe(VNKWebServerDidStartNotification);
    auto stopped = observe(VNKWebServerDidStopNotification);
    // The main thread is blocked in join while this runs, so neither start nor stop may wait for
    // work on the main queue, or the test would hang.
    std::thread([&] {
        platform::net::WebServerOptions options;
        options.bindAddress = "127.0.0.1";
        EXPECT_TRUE(webServer->startWithOptions(options, nullptr));
        webServer->stop();
    }).join();
    // The notifications are delivered once the main queue is pumped, after both calls have already
    // returned.
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return heard.size() == 2; }));
    // Compares order as well as thread: the start has to be heard before the stop.
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{{VNKWebServerDidStartNotification, true},
                                                                {VNKWebServerDidStopNotification, true}}));
}

// A port another listener holds leaves the web server stopped, with the reason in the log.
TEST(EmbeddedServerManager, AWebServerThatCannotStartIsLoggedAndStaysStopped) {
    platform::net::WebServer holder;
    platform::net::WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    // The holder is given no port, and the one it reports is then requested for the web server on
    // the same address, so the second listener is sure to collide.
    ASSERT_TRUE(holder.startWithOptions(options, nullptr));
    VNKLocalPorts ports;
    ports.webServer = holder.port();
    ports.bindAddress = "127.0.0.1";
    auto webServer =
        VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-id", "Vorn", "1.0"), nullptr, ports);
    auto manager = VNKEmbeddedServerManager::create(webServer, nullptr);
    // Created before the start so that the error line is captured.
    vorn::test::LogCapture log;
    manager->start();
    EXPECT_EQ(log.count("Error starting Local Web Server: "), 1u);
    EXPECT_EQ(manager->port(), 0);
    holder.stop();
}

// While the embedded server starts up (its library opening), a request for it waits until it
// listens: refused at once, the kit's connection test took that for a server that is down and
// restarted both servers until it gave up, all before the embedded server listened.
TEST(EmbeddedServerManager, ARequestWhileTheEmbeddedServerStartsWaitsUntilItListens) {
    Sandbox sandbox("seed");
    auto starter = VNSManager::create();
    ASSERT_NE(starter, nullptr);
    const uint16_t embeddedPort = vorn::test::closedPort();
    // Outlives the test body if an entry point still runs. The mutex guards release, asked and
    // serving.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool release = false;
        int asked = 0;
        bool serving = false;
        platform::net::WebServer embedded;
    };
    auto shared = std::make_shared<Shared>();
    // Answers any request with its own path in the body, so each reply can be matched to its
    // request at the end.
    shared->embedded.addHandlerWithMatchBlock(
        [](const std::string& method, const std::string& URL, const platform::net::HTTPHeaderFields& headers, const std::string& path,
           const platform::net::WebServerQuery& query) {
            return std::make_shared<platform::net::WebServerRequest>(method, URL, headers, path, query);
        },
        [](const platform::net::WebServerRequestPtr& request, platform::net::WebServerCompletion completion) {
            completion(
                std::make_shared<platform::net::WebServerDataResponse>("<MediaContainer path=\"" + request->path() + "\"/>", "text/xml"));
        });
    // The main function blocks until release, so the starter sees a server that is running while
    // nothing listens yet. Waiting on the condition gives up the mutex, which the third entry
    // needs.
    VNSManager::setServerEntryPoints({[shared] {
                                          std::unique_lock lock(shared->mutex);
                                          shared->changed.wait(lock, [&] { return shared->release; });
                                          return true;
                                      },
                                      nullptr,
                                      // It listens once both requests have found it starting.
                                      [shared, embeddedPort] {
                                          std::lock_guard lock(shared->mutex);
                                          // The first call makes asked 1 and returns false; the
                                          // second makes it 2, starts the server and returns true.
                                          // Later calls return true without starting it again, but
                                          // a failed start is tried again. What is counted is
                                          // calls, not separate requests.
                                          if (++shared->asked >= 2 && !shared->serving) {
                                              platform::net::WebServerOptions options;
                                              options.port = embeddedPort;
                                              options.bindAddress = "127.0.0.1";
                                              shared->serving = shared->embedded.startWithOptions(options, nullptr);
                                          }
                                          return shared->serving;
                                      }});
    VNKLocalPorts ports;
    ports.webServer = 0;
    ports.embeddedServer = embeddedPort;
    ports.bindAddress = "127.0.0.1";
    auto webServer =
        VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-id", "Vorn", "1.0"), nullptr, ports);
    // The handler below is stored in the web server itself, so a shared pointer captured there
    // would keep the server alive for good.
    std::weak_ptr<VNKWebServer> weak = webServer;
    webServer->addHandlerWithMatchBlock(
        [](const std::string& method, const std::string& URL, const platform::net::HTTPHeaderFields& headers, const std::string& path,
           const platform::net::WebServerQuery& query) {
            return std::make_shared<platform::net::WebServerRequest>(method, URL, headers, path, query);
        },
        [weak](const platform::net::WebServerRequestPtr& request, platform::net::WebServerCompletion completion) {
            if (auto strong = weak.lock()) strong->forwardRequestToEmbeddedServer(request, std::move(completion));
        });
    // The pattern matches an empty path or "/" but not "/library/sections", so one of the two
    // requests goes through an override and the other is forwarded as it is. Handing back the raw
    // body unchanged lets both be checked the same way.
    webServer->overrideVornMediaServerRequestsWithMethodPathRegexResponseHandler(
        "GET", "^/?$",
        [](const platform::net::WebServerRequestPtr&, const VNKResponseObject&, const std::string& raw,
           VNKWebServerOverrideCompletion completion) { completion(raw); });
    auto manager = VNKEmbeddedServerManager::create(webServer, starter);
    manager->start();
    ASSERT_GT(manager->port(), 0);

    const auto port = static_cast<uint16_t>(manager->port());
    // Each answer is written by one thread and read only after that thread is joined; the atomic
    // counter tells the main thread when both are in.
    vorn::test::Answer root, sections;
    std::atomic<int> answered{0};
    // exchange blocks until the answer comes, so both requests run on threads of their own and the
    // main thread stays free to pump its queue.
    std::thread first([&] {
        root = vorn::test::exchange("127.0.0.1", port, "GET", "/");
        ++answered;
    });
    std::thread second([&] {
        sections = vorn::test::exchange("127.0.0.1", port, "GET", "/library/sections");
        ++answered;
    });
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return answered == 2; }));
    first.join();
    second.join();
    EXPECT_EQ(root.status, 200) << root.body;
    EXPECT_NE(root.body.find("path=\"/\""), std::string::npos) << root.body;
    EXPECT_EQ(sections.status, 200) << sections.body;
    EXPECT_NE(sections.body.find("path=\"/library/sections\""), std::string::npos) << sections.body;

    // The web server stops first, so no new request is forwarded while the embedded side is taken
    // down.
    webServer->stop();
    {
        std::lock_guard lock(shared->mutex);
        shared->release = true;
        shared->changed.notify_all();
    }
    // The starter drops its queue once the main function has returned. Waiting for that keeps the
    // function from running on into the next test.
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return starter->serverQueue() == nullptr; }));
    shared->embedded.stop();
    // Replaces the entry points last, when the main function no longer runs, and lets go of the
    // references to shared that they captured.
    VNSManager::setServerEntryPoints({});
}
