// The app's log sinks: files rotated by size and by age, the remote-syslog sink against loopback
// TLS listeners, and the crash reporter's report of a crashed run.

#include "platform/base/Clock.h"
#include "platform/log/CrashReporter.h"
#include "platform/log/LogSinks.h"
#include "platform/log/RemoteSyslogSink.h"
#include "platform/log/RotatingFileSink.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestCertificates.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform::log;

namespace {

struct TempDir {
    explicit TempDir(const std::string& name)
        : path((fs::temp_directory_path() / ("vorn-" + name + "-" + std::to_string(::getpid()))).string()) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string path;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

LogMessage message(const std::string& text, uint32_t flag = LogFlagInfo) {
    LogMessage m;
    m.flag = flag;
    m.message = text;
    return m;
}

class UpperFormatter : public LogFormatter {
public:
    std::string formatLogMessage(const LogMessage& m) override { return "[" + m.message + "]"; }
};

// Waits, bounded, until the predicate holds.
bool waitFor(const std::function<bool()>& predicate, std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate();
}

TEST(RotatingFileSink, WritesOneFormattedLinePerMessageAndRotatesBySize) {
    TempDir dir("rotating-size");
    platform::dispatch::ScopedClock scoped(std::make_shared<platform::dispatch::ManualClock>());
    RotatingFileSink sink({dir.path, "Vorn", 100, 86400, 3}, std::make_shared<UpperFormatter>());
    sink.write(message("first"));
    sink.write(message("second"));
    sink.flush();
    auto files = sink.logFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readFile(files[0]), "[first]\n[second]\n");

    // 40-byte lines: two fit in 100 bytes, the third starts a new file; only 3 files stay.
    const std::string forty(38, 'x');
    for (int i = 0; i < 12; ++i) sink.write(message(forty));
    sink.flush();
    files = sink.logFiles();
    ASSERT_EQ(files.size(), 3u);
    for (const auto& f : files) EXPECT_LE(fs::file_size(f), 100u) << f;
    EXPECT_EQ(readFile(files.back()), "[" + forty + "]\n[" + forty + "]\n");
}

TEST(RotatingFileSink, StartsANewFileAtTheAgeLimitAndKeepsSeven) {
    TempDir dir("rotating-age");
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    RotatingFileSink sink({dir.path, "Vorn", 1048576, 86400, 7});
    sink.write(message("day 0"));
    clock->advance(86399.0);
    sink.write(message("still day 0"));
    sink.flush();
    ASSERT_EQ(sink.logFiles().size(), 1u);
    clock->advance(1.0);
    sink.write(message("day 1"));
    sink.flush();
    auto files = sink.logFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(readFile(files[0]), "day 0\nstill day 0\n");
    EXPECT_EQ(readFile(files[1]), "day 1\n");
    // The eighth file takes the place of the oldest.
    for (int day = 2; day <= 7; ++day) {
        clock->advance(86400.0);
        sink.write(message("day " + std::to_string(day)));
    }
    sink.flush();
    files = sink.logFiles();
    ASSERT_EQ(files.size(), 7u);
    EXPECT_EQ(readFile(files.front()), "day 1\n");
    EXPECT_EQ(readFile(files.back()), "day 7\n");
}

// A new run (a new sink over the same folder) goes on in the newest file while that file is within
// both limits; only a file too old or too full for the next line makes it start another.
TEST(RotatingFileSink, ANewRunGoesOnInTheNewestFileWhileItIsWithinTheLimits) {
    struct Case {
        const char* name;
        double secondsBetweenRuns;
        size_t firstRunBytes;  // written before the restart, in 10-byte lines
        size_t expectedFiles;
    };
    const Case cases[] = {
        {"young and small", 3600, 50, 1},
        {"at the age limit", 86400, 50, 2},
        {"next line would not fit", 60, 100, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("rotating-restart");
        auto clock = std::make_shared<platform::dispatch::ManualClock>();
        platform::dispatch::ScopedClock scoped(clock);
        const RotatingFileSink::Options options{dir.path, "Vorn", 100, 86400, 7};
        std::string firstRun;
        {
            RotatingFileSink sink(options);
            for (size_t written = 0; written < c.firstRunBytes; written += 10) {
                sink.write(message("run one.."));
                firstRun += "run one..\n";
            }
            sink.flush();
        }
        clock->advance(c.secondsBetweenRuns);
        RotatingFileSink sink(options);
        sink.write(message("run two."));
        sink.flush();
        auto files = sink.logFiles();
        ASSERT_EQ(files.size(), c.expectedFiles);
        if (c.expectedFiles == 1) {
            EXPECT_EQ(readFile(files[0]), firstRun + "run two.\n");
        } else {
            EXPECT_EQ(readFile(files[0]), firstRun);
            EXPECT_EQ(readFile(files[1]), "run two.\n");
        }
        // The run that went on in the old file still rotates it at the age limit of that file.
        if (c.expectedFiles == 1) {
            clock->advance(86400 - c.secondsBetweenRuns);
            sink.write(message("next day"));
            sink.flush();
            EXPECT_EQ(sink.logFiles().size(), 2u);
        }
    }
}

// A clock set back (by hand, or by a network time fix) names the next file before the ones kept:
// the file being written must still survive the trimming of old files, in this run and the next.
TEST(RotatingFileSink, LinesWrittenAfterTheClockWentBackAreKept) {
    TempDir dir("rotating-clock-back");
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    const RotatingFileSink::Options options{dir.path, "Vorn", 1048576, 86400, 3};
    {
        RotatingFileSink sink(options);
        for (int day = 0; day < 3; ++day) {
            sink.write(message("day " + std::to_string(day)));
            clock->advance(86400.0);
        }
        sink.flush();
        ASSERT_EQ(sink.logFiles().size(), 3u);
    }
    clock->setNow(clock->now() - std::chrono::hours(5 * 24));
    RotatingFileSink sink(options);
    sink.write(message("after the clock went back"));
    sink.flush();
    auto contents = [&] {
        std::string all;
        for (const auto& f : sink.logFiles()) all += readFile(f);
        return all;
    };
    EXPECT_EQ(sink.logFiles().size(), 3u);
    EXPECT_NE(contents().find("after the clock went back"), std::string::npos) << contents();
    clock->advance(86400.0);
    sink.write(message("a day later"));
    sink.flush();
    EXPECT_EQ(sink.logFiles().size(), 3u);
    EXPECT_NE(contents().find("a day later"), std::string::npos) << contents();
    // The files started before the clock went back are the ones that make room.
    EXPECT_NE(contents().find("after the clock went back"), std::string::npos) << contents();
    EXPECT_NE(contents().find("day 2"), std::string::npos) << contents();
}

// A full disk (here a log file that leads to /dev/full) costs the lines, never the app: the error
// line that cannot be flushed must not throw out of the logging call.
TEST(RotatingFileSink, AFileThatCannotBeWrittenLosesItsLinesWithoutThrowing) {
    TempDir dir("rotating-full");
    const std::chrono::system_clock::time_point start(std::chrono::seconds(1767323045));  // 2026-01-02 03:04:05 UTC
    platform::dispatch::ScopedClock scoped(std::make_shared<platform::dispatch::ManualClock>(start));
    fs::create_symlink("/dev/full", dir.path + "/Vorn 2026-01-02--03-04-05-000-0000.log");
    RotatingFileSink sink({dir.path, "Vorn", 1048576, 86400, 7});
    EXPECT_NO_THROW(sink.write(message("disk full", LogFlagError)));
    EXPECT_NO_THROW(sink.write(message("later")));
    EXPECT_NO_THROW(sink.flush());
}

// A logs folder where no file can be made (a read-only mount; here a file stands where the folder
// would go) costs its lines and nothing else: each line must not wait for a file that cannot be
// had, and once the folder can be written the lines reach a file again.
TEST(RotatingFileSink, AFolderWhereNoFileCanBeMadeCostsTheLinesNotTheirTime) {
    TempDir dir("rotating-unwritable");
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    const std::string blocker = dir.path + "/Logs";
    std::ofstream(blocker) << "not a folder";
    RotatingFileSink sink({blocker + "/app", "Vorn", 1048576, 86400, 7}, std::make_shared<UpperFormatter>());
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_NO_THROW(sink.write(message("lost " + std::to_string(i))));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));

    fs::remove(blocker);
    sink.write(message("written again"));
    sink.flush();
    ASSERT_EQ(sink.logFiles().size(), 1u);
    EXPECT_EQ(readFile(sink.logFiles()[0]), "[written again]\n");
}

// A log removed by hand or by a cleaner, its folder with it, or renamed away while the app runs:
// the next lines start a file of the folder's, instead of going where nobody finds them until the
// file would have reached its size or age.
TEST(RotatingFileSink, LinesAfterTheFileWasRemovedOrRenamedFromOutsideStartANewFile) {
    struct Case {
        const char* name;
        void (*change)(const std::string& file);
    };
    const Case cases[] = {
        {"removed", [](const std::string& file) { fs::remove(file); }},
        {"folder removed", [](const std::string& file) { fs::remove_all(fs::path(file).parent_path()); }},
        {"renamed", [](const std::string& file) { fs::rename(file, file + ".old"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("rotating-gone");
        platform::dispatch::ScopedClock scoped(std::make_shared<platform::dispatch::ManualClock>());
        const std::string logs = dir.path + "/Logs";
        RotatingFileSink sink({logs, "Vorn", 1048576, 86400, 7}, std::make_shared<UpperFormatter>());
        sink.write(message("before"));
        sink.flush();
        ASSERT_EQ(sink.logFiles().size(), 1u);
        c.change(sink.logFiles()[0]);
        sink.write(message("after"));
        sink.flush();
        const auto files = sink.logFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(readFile(files[0]), "[after]\n");
        // The renamed file keeps what it held and takes nothing more.
        if (fs::exists(logs)) {
            for (const auto& entry : fs::directory_iterator(logs)) {
                if (entry.path().extension() != ".old") continue;
                EXPECT_EQ(readFile(entry.path().string()), "[before]\n");
            }
        }
    }
}

// Lines a full disk does not take never reach the file, so they must not fill it: counted, they
// would start file after file and delete the older ones for files holding nothing, and the log
// of what led up to the full disk would be gone once it had room again. A file size limit
// stands in for the full disk (its writes fail as a full disk's do).
TEST(RotatingFileSink, LinesTheDiskDidNotTakeStartNoFileAndDeleteNone) {
    TempDir dir("rotating-lost");
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    RotatingFileSink sink({dir.path, "Vorn", 100, 86400, 3}, std::make_shared<UpperFormatter>());
    for (int day = 1; day <= 3; ++day) {
        sink.write(message("day " + std::to_string(day)));
        sink.flush();
        clock->advance(86400.0);
    }
    sink.write(message("day 4"));
    sink.flush();
    const auto before = sink.logFiles();
    ASSERT_EQ(before.size(), 3u);

    {
        vorn::test::FileSizeLimit full(0);
        ASSERT_TRUE(full.lowered());
        for (int i = 0; i < 30; ++i) sink.write(message(std::string(38, 'f')));
        sink.flush();
    }

    EXPECT_EQ(sink.logFiles(), before);
    ASSERT_EQ(sink.logFiles().size(), 3u);
    EXPECT_EQ(readFile(sink.logFiles()[0]), "[day 2]\n");
    EXPECT_EQ(readFile(sink.logFiles()[1]), "[day 3]\n");
    sink.write(message("room again"));
    sink.flush();
    EXPECT_NE(readFile(sink.logFiles().back()).find("[room again]"), std::string::npos);
}

// A loopback TLS listener presenting the test chain's 127.0.0.1 certificate; it keeps what the
// client sends, line by line.
class TlsListener {
public:
    TlsListener(const std::string& chainPem, const std::string& leafKey, bool tls = true, const char* address = "127.0.0.1")
        : tls_(tls), context_(boost::asio::ssl::context::tls_server), acceptor_(io_, {boost::asio::ip::make_address(address), 0}) {
        if (tls_) {
            context_.use_certificate_chain_file(chainPem);
            context_.use_private_key_file(leafKey, boost::asio::ssl::context::pem);
        }
        port = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsListener() {
        // Shutting the sockets down wakes the blocked accept or read; closing alone would not.
        stop_ = true;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        if (int fd = current_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        boost::system::error_code ec;
        acceptor_.close(ec);
    }
    std::vector<std::string> lines() {
        std::lock_guard g(m_);
        return lines_;
    }
    int accepted() const { return accepted_.load(); }

    uint16_t port = 0;

private:
    void serve() {
        while (!stop_) {
            boost::asio::ip::tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stop_) return;
            ++accepted_;
            current_ = socket.native_handle();
            if (!tls_) {
                // A plain service answers in plain text, which no TLS handshake survives.
                boost::asio::write(socket, boost::asio::buffer(std::string("220 plain\n")), ec);
                readLines(socket);
                current_ = -1;
                continue;
            }
            boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), context_);
            stream.handshake(boost::asio::ssl::stream_base::server, ec);
            if (!ec) readLines(stream);
            current_ = -1;
        }
    }
    template <class Stream>
    void readLines(Stream& stream) {
        boost::asio::streambuf buffer;
        for (;;) {
            boost::system::error_code ec;
            boost::asio::read_until(stream, buffer, '\n', ec);
            if (ec) return;
            std::istream in(&buffer);
            std::string line;
            std::getline(in, line);
            std::lock_guard g(m_);
            lines_.push_back(line);
        }
    }

    bool tls_;
    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> current_{-1};
    std::mutex m_;
    std::vector<std::string> lines_;
};

class RemoteSyslogSinkTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki.ok());
        ASSERT_FALSE(pki.makeBundle("leaf", 30, "pw").empty());
        leafPem = dir.path + "/chain.pem";
        leafKey = dir.path + "/leaf-leaf.key";
        std::ofstream(leafPem) << readFile(dir.path + "/leaf-leaf.pem") << readFile(pki.intermediatePath());
        LogFacility::shared().addSink(memory);
    }
    void TearDown() override {
        LogFacility::shared().removeSink(memory);
        // Nothing keeps retrying into the next test.
        for (const auto& sink : made) {
            LogFacility::shared().removeSink(sink);
            sink->cancelPending();
        }
    }

    std::shared_ptr<RemoteSyslogSink> trustingSink(const std::string& host, uint16_t port) {
        auto sink = std::make_shared<RemoteSyslogSink>();
        made.push_back(sink);
        sink->setHost(host);
        sink->setPort(port);
        sink->setExtraTrustAnchorsFile(pki.rootPath());
        sink->setBackoff(0.01, 0.05);
        sink->setFormatter(std::make_shared<UpperFormatter>());
        return sink;
    }

    TempDir dir{"syslog"};
    vorn::test::TestCertificates pki{dir.path};
    std::string leafPem, leafKey;
    std::shared_ptr<MemorySink> memory = std::make_shared<MemorySink>();
    std::vector<std::shared_ptr<RemoteSyslogSink>> made;
};

TEST_F(RemoteSyslogSinkTest, LinesReachTheVerifiedListenerOnlyWhileTheSinkIsAdded) {
    TlsListener listener(leafPem, leafKey);
    auto sink = trustingSink("127.0.0.1", listener.port);
    LogFacility::shared().log(LogFlagInfo, "before the sink", __FILE__, __func__, __LINE__);
    LogFacility::shared().flush();
    LogFacility::shared().addSink(sink);
    LogFacility::shared().log(LogFlagInfo, "while added", __FILE__, __func__, __LINE__);
    LogFacility::shared().flush();
    ASSERT_TRUE(waitFor([&] { return listener.lines().size() >= 1; }));
    LogFacility::shared().removeSink(sink);
    LogFacility::shared().log(LogFlagInfo, "after removal", __FILE__, __func__, __LINE__);
    LogFacility::shared().flush();
    // A line written straight to the sink after removal arrives behind anything that would have.
    sink->write(message("marker"));
    ASSERT_TRUE(waitFor([&] { return listener.lines().size() >= 2; }));
    EXPECT_EQ(listener.lines(), (std::vector<std::string>{"[while added]", "[marker]"}));
    EXPECT_EQ(sink->connectionsMade(), 1u);
}

// A process out of threads (its limit, or too little address space for a stack) when the sink's
// first line comes: logging goes on, the line waits, and once a thread can be had it goes out.
TEST_F(RemoteSyslogSinkTest, ALineWrittenWhileNoThreadCanBeHadGoesOutOnceOneCan) {
#if defined(VORN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the lowered limit leaves";
#endif
    // Its own process: lowering its address space must not touch the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);  // a line that never arrives ends the child instead of the run
            TlsListener listener(leafPem, leafKey);
            auto sink = trustingSink("127.0.0.1", listener.port);
            // Less room than one thread's stack takes.
            vorn::test::AddressSpaceLimit limit(2 << 20);
            try {
                sink->write(message("while short"));
            } catch (const std::exception&) {
                std::_Exit(2);
            }
            limit.lift();
            sink->write(message("once there"));
            if (!waitFor([&] { return listener.lines().size() >= 2; })) std::_Exit(3);
            std::_Exit(listener.lines() == std::vector<std::string>{"[while short]", "[once there]"} ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RemoteSyslogSinkTest, SendsNothingWithoutAHostOrAPort) {
    TlsListener listener(leafPem, leafKey);
    for (auto [host, port] : std::vector<std::pair<std::string, uint16_t>>{{"", listener.port}, {"127.0.0.1", 0}}) {
        auto sink = trustingSink(host, port);
        sink->write(message("nowhere"));
        // Once the host and port are set, only later lines go out.
        sink->setHost("127.0.0.1");
        sink->setPort(listener.port);
        sink->write(message("somewhere"));
        ASSERT_TRUE(waitFor([&] { return !listener.lines().empty(); }));
        EXPECT_EQ(listener.lines().back(), "[somewhere]");
        for (const auto& line : listener.lines()) EXPECT_NE(line, "[nowhere]");
    }
}

TEST_F(RemoteSyslogSinkTest, RefusesAnUntrustedChainOrAnotherNameAndNeverFallsBackToPlainTcp) {
    struct Case {
        const char* name;
        bool trustRoot;
        std::string host;
        bool tls;
    };
    TlsListener tlsListener(leafPem, leafKey);
    TlsListener otherAddress(leafPem, leafKey, true, "127.0.0.2");
    TlsListener plainListener(leafPem, leafKey, false);
    // The certificate names 127.0.0.1 and localhost, not 127.0.0.2.
    const std::vector<Case> cases = {{"untrusted root", false, "127.0.0.1", true},
                                     {"name mismatch", true, "127.0.0.2", true},
                                     {"plain listener", true, "127.0.0.1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory->clear();
        TlsListener& listener = !c.tls ? plainListener : c.host == "127.0.0.2" ? otherAddress : tlsListener;
        auto sink = std::make_shared<RemoteSyslogSink>();
        made.push_back(sink);
        sink->setHost(c.host);
        sink->setPort(listener.port);
        if (c.trustRoot) sink->setExtraTrustAnchorsFile(pki.rootPath());
        sink->setBackoff(0.01, 0.02);
        LogFacility::shared().addSink(sink);
        LogFacility::shared().log(LogFlagInfo, "secret-free line", __FILE__, __func__, __LINE__);
        LogFacility::shared().flush();
        ASSERT_TRUE(waitFor([&] { return sink->failedAttempts() >= 3; }));
        LogFacility::shared().removeSink(sink);
        sink->cancelPending();
        // The outage is told once, to the other sinks; the sink never queued its own report.
        EXPECT_EQ(memory->countContaining("Remote syslog connection to " + c.host), 1u);
        EXPECT_EQ(sink->linesSent(), 0u);
        for (const auto& line : listener.lines()) EXPECT_EQ(line.find("secret-free line"), std::string::npos);
    }
}

// Taken out of the log while a connection is under way, the sink says nothing of how that
// attempt ends: its lines were dropped, and an outage the user no longer sends to is no news.
TEST_F(RemoteSyslogSinkTest, AnAttemptCancelledUnderWayIsNotReportedAsAnOutage) {
    TlsListener later(leafPem, leafKey);
    // Accepted and never answered, the attempt waits in its handshake until the peer goes.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    silent.non_blocking(true);
    const std::string silentDestination = "Remote syslog connection to 127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    auto sink = trustingSink("127.0.0.1", silent.local_endpoint().port());
    sink->write(message("in flight"));
    boost::asio::ip::tcp::socket peer(io);
    ASSERT_TRUE(waitFor([&] {
        boost::system::error_code ec;
        silent.accept(peer, ec);
        return !ec;
    }));
    sink->cancelPending();
    // Only what comes of the attempt under way counts, not a failure told before the cancel.
    LogFacility::shared().flush();
    memory->clear();
    peer.close();
    ASSERT_TRUE(waitFor([&] { return sink->failedAttempts() >= 1; }));
    // The sink's one worker gets to a later line only once it is done with the attempt.
    sink->setPort(later.port);
    sink->write(message("later"));
    ASSERT_TRUE(waitFor([&] { return !later.lines().empty(); }));
    LogFacility::shared().flush();
    EXPECT_EQ(memory->countContaining(silentDestination), 0u);
    EXPECT_EQ(later.lines(), std::vector<std::string>{"[later]"});
}

TEST_F(RemoteSyslogSinkTest, AGuardedAddressIsNeverConnected) {
    TlsListener listener(leafPem, leafKey);
    auto sink = trustingSink("127.0.0.1", listener.port);
    sink->setAddressGuard([](const struct sockaddr*) { return std::string("refused by the guard"); });
    sink->write(message("guarded"));
    ASSERT_TRUE(waitFor([&] { return sink->failedAttempts() >= 1; }));
    EXPECT_EQ(listener.accepted(), 0);
    EXPECT_TRUE(waitFor([&] { return memory->contains("refused by the guard"); }));
}

class RecordingCrashDelegate : public CrashReporterDelegate {
public:
    explicit RecordingCrashDelegate(bool send) : send_(send) {}
    void crashReporterDidFindReportOfPreviousRun(const CrashReport& report, std::function<void(bool)> completion) override {
        reports.push_back(report);
        completion(send_);
    }
    std::vector<CrashReport> reports;

private:
    bool send_;
};

TEST(CrashReporter, AReportOfACrashedRunIsSentOrDiscardedAsTheDelegateAnswers) {
    for (bool send : {true, false}) {
        TempDir dir(send ? "crash-send" : "crash-discard");
        {
            // A run that never stops: its marker stays behind, as after a crash.
            auto crashed = std::make_shared<CrashReporter>();
            crashed->setUserIdentifier("client-1");
            crashed->logSink()->write(message("early line"));
            crashed->startWithAnalytics(dir.path);
            crashed->logSink()->write(message("last words"));
        }
        auto reporter = std::make_shared<CrashReporter>();
        auto delegate = std::make_shared<RecordingCrashDelegate>(send);
        reporter->setDelegate(delegate);
        reporter->startWithAnalytics(dir.path);
        ASSERT_EQ(delegate->reports.size(), 1u);
        EXPECT_EQ(delegate->reports[0].log, "early line\nlast words\n");
        EXPECT_NE(delegate->reports[0].metadata.find("userIdentifier: client-1"), std::string::npos);
        EXPECT_EQ(reporter->sentReports().size(), send ? 1u : 0u);
        // A clean stop leaves nothing to report next time.
        reporter->stop();
        auto next = std::make_shared<CrashReporter>();
        auto nextDelegate = std::make_shared<RecordingCrashDelegate>(true);
        next->setDelegate(nextDelegate);
        next->startWithAnalytics(dir.path);
        EXPECT_TRUE(nextDelegate->reports.empty());
        next->stop();
    }
}

// Holds every completion, as a delegate does that asks the user and the run ends before the answer.
class HoldingCrashDelegate : public CrashReporterDelegate {
public:
    void crashReporterDidFindReportOfPreviousRun(const CrashReport& report, std::function<void(bool)> completion) override {
        reports.push_back(report);
        completions.push_back(std::move(completion));
    }
    std::vector<CrashReport> reports;
    std::vector<std::function<void(bool)>> completions;
};

// A run that starts, logs one line under its own user and never stops (a crash).
void crashedRun(const std::string& directory, const std::string& user) {
    auto crashed = std::make_shared<CrashReporter>();
    crashed->setUserIdentifier(user);
    crashed->startWithAnalytics(directory);
    crashed->logSink()->write(message(user + " last words"));
}

std::vector<std::string> setAsideReports(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.is_regular_file() && entry.path().extension() == ".report") names.push_back(entry.path().filename().string());
    }
    return names;
}

// A report whose answer never came (the run ended while the user was being asked) is offered
// again at the next launch, oldest first and under the consent then current; a second crash in
// between neither overwrites it nor shares a name with it in the outbox, even when both are sent
// in the same millisecond.
TEST(CrashReporter, AReportLeftUnansweredIsOfferedAgainAtTheNextLaunch) {
    platform::dispatch::ScopedClock scoped(std::make_shared<platform::dispatch::ManualClock>());
    struct Case {
        bool secondRunCrashes;
        bool send;
    };
    for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(::testing::Message() << "second run crashes " << c.secondRunCrashes << ", send " << c.send);
        TempDir dir("crash-unanswered");
        crashedRun(dir.path, "run-1");
        std::vector<std::string> expected{"run-1"};
        {
            auto second = std::make_shared<CrashReporter>();
            auto holding = std::make_shared<HoldingCrashDelegate>();
            second->setDelegate(holding);
            second->setUserIdentifier("run-2");
            second->startWithAnalytics(dir.path);
            ASSERT_EQ(holding->reports.size(), 1u);
            second->logSink()->write(message("run-2 last words"));
            if (c.secondRunCrashes) {
                expected.push_back("run-2");
            } else {
                second->stop();
            }
        }
        auto third = std::make_shared<CrashReporter>();
        auto delegate = std::make_shared<RecordingCrashDelegate>(c.send);
        third->setDelegate(delegate);
        third->startWithAnalytics(dir.path);
        ASSERT_EQ(delegate->reports.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NE(delegate->reports[i].metadata.find("userIdentifier: " + expected[i] + "\n"), std::string::npos) << i;
            EXPECT_EQ(delegate->reports[i].log, expected[i] + " last words\n") << i;
        }
        const auto sent = third->sentReports();
        ASSERT_EQ(sent.size(), c.send ? expected.size() : 0u);
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(readFile(sent[i]), "userIdentifier: " + expected[i] + "\n\n" + expected[i] + " last words\n") << i;
        }
        EXPECT_TRUE(setAsideReports(dir.path).empty());
        third->stop();
    }
}

// A user name from the account service may hold line breaks: the report still has one line per
// field, and a report set aside and offered again reads back as it was first offered, instead of
// being split at the name's blank line with the rest of its fields taken for the log.
TEST(CrashReporter, AUserNameWithLineBreaksKeepsTheReportsFieldsApartFromItsLog) {
    TempDir dir("crash-user-name");
    {
        auto crashed = std::make_shared<CrashReporter>();
        crashed->setUserName("bob\n\nuserEmail: forged\r");
        crashed->setUserEmail("bob@example.com");
        crashed->startWithAnalytics(dir.path);
        crashed->logSink()->write(message("last words"));
    }
    const std::string metadata = "userName: bob\\n\\nuserEmail: forged\\r\nuserEmail: bob@example.com\n";
    {
        auto second = std::make_shared<CrashReporter>();
        auto holding = std::make_shared<HoldingCrashDelegate>();
        second->setDelegate(holding);
        second->startWithAnalytics(dir.path);
        ASSERT_EQ(holding->reports.size(), 1u);
        EXPECT_EQ(holding->reports[0].metadata, metadata);
        EXPECT_EQ(holding->reports[0].log, "last words\n");
        second->stop();
    }
    auto third = std::make_shared<CrashReporter>();
    auto delegate = std::make_shared<RecordingCrashDelegate>(false);
    third->setDelegate(delegate);
    third->startWithAnalytics(dir.path);
    ASSERT_EQ(delegate->reports.size(), 1u);
    EXPECT_EQ(delegate->reports[0].metadata, metadata);
    EXPECT_EQ(delegate->reports[0].log, "last words\n");
    third->stop();
}

// The launch after a crash killed by the system once it had set the report aside but before it
// removed the crashed run's marker: the next launch finds the report set aside and the marker
// beside the crashed run's log, and sends the one crash once.
TEST(CrashReporter, AReportSetAsideByALaunchKilledBeforeItRemovedTheMarkerIsSentOnce) {
    TempDir dir("crash-set-aside-killed");
    crashedRun(dir.path, "run-1");
    const std::vector<std::string> sessionFiles{"session.running", "session.log", "session.metadata"};
    std::map<std::string, std::string> crashed;
    for (const auto& name : sessionFiles) crashed[name] = readFile(dir.path + "/" + name);
    {
        auto killed = std::make_shared<CrashReporter>();
        auto holding = std::make_shared<HoldingCrashDelegate>();
        killed->setDelegate(holding);
        killed->startWithAnalytics(dir.path);
        ASSERT_EQ(holding->reports.size(), 1u);
    }
    ASSERT_EQ(setAsideReports(dir.path).size(), 1u);
    // What the kill left: the launch had not yet removed the marker, nor begun its own session.
    for (const auto& name : sessionFiles) std::ofstream(dir.path + "/" + name, std::ios::trunc) << crashed[name];

    auto next = std::make_shared<CrashReporter>();
    auto delegate = std::make_shared<RecordingCrashDelegate>(true);
    next->setDelegate(delegate);
    next->startWithAnalytics(dir.path);
    ASSERT_EQ(delegate->reports.size(), 1u);
    EXPECT_EQ(delegate->reports[0].log, "run-1 last words\n");
    EXPECT_EQ(next->sentReports().size(), 1u);
    EXPECT_TRUE(setAsideReports(dir.path).empty());
    next->stop();
}

// A report set aside by an earlier version, under its one fixed name, is the oldest leftover.
TEST(CrashReporter, AReportSetAsideByAnEarlierVersionIsOfferedFirst) {
    TempDir dir("crash-legacy");
    crashedRun(dir.path, "new");
    std::ofstream(dir.path + "/pending.report") << "userIdentifier: old\n\nold last words\n";
    auto reporter = std::make_shared<CrashReporter>();
    auto delegate = std::make_shared<RecordingCrashDelegate>(true);
    reporter->setDelegate(delegate);
    reporter->startWithAnalytics(dir.path);
    ASSERT_EQ(delegate->reports.size(), 2u);
    EXPECT_EQ(delegate->reports[0].metadata, "userIdentifier: old\n");
    EXPECT_EQ(delegate->reports[0].log, "old last words\n");
    EXPECT_EQ(delegate->reports[1].log, "new last words\n");
    const auto sent = reporter->sentReports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(readFile(sent[0]), "userIdentifier: old\n\nold last words\n");
    EXPECT_EQ(readFile(sent[1]), "userIdentifier: new\n\nnew last words\n");
    EXPECT_TRUE(setAsideReports(dir.path).empty());
    reporter->stop();
}

// The report of a crashed run is set aside on a full disk (here a file size limit, past which
// writes fail with EFBIG) only whole: a piece of it must not reach the outbox as a sent report.
TEST(CrashReporter, AReportThatCannotBeSetAsideWholeIsNotSent) {
    TempDir dir("crash-full");
    {
        auto crashed = std::make_shared<CrashReporter>();
        crashed->setUserIdentifier("client-1");
        crashed->startWithAnalytics(dir.path);
        crashed->logSink()->write(message("last words before the crash"));
    }
    auto reporter = std::make_shared<CrashReporter>();
    auto delegate = std::make_shared<RecordingCrashDelegate>(true);
    reporter->setDelegate(delegate);
    {
        vorn::test::FileSizeLimit full(16);
        reporter->startWithAnalytics(dir.path);
    }

    ASSERT_EQ(delegate->reports.size(), 1u);
    EXPECT_EQ(delegate->reports[0].log, "last words before the crash\n");
    EXPECT_TRUE(reporter->sentReports().empty());
    EXPECT_FALSE(fs::exists(dir.path + "/pending.report"));
    EXPECT_TRUE(setAsideReports(dir.path).empty());
    for (const auto& entry : fs::directory_iterator(dir.path)) EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    reporter->stop();
}

// Lines logged before the start are the oldest of the session: a line another thread logs while
// the start runs must not land in the session log ahead of them. The race is run a few rounds,
// as one round does not always meet it.
TEST(CrashReporter, LinesLoggedBeforeTheStartStayAheadOfLaterLines) {
    constexpr int kEarly = 500;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        TempDir dir("crash-order");
        auto reporter = std::make_shared<CrashReporter>();
        for (int i = 0; i < kEarly; ++i) reporter->logSink()->write(message("early " + std::to_string(i)));
        std::atomic<int> written{0};
        std::thread writer([&] {
            // Bounded: stops 200 lines after the start was seen, or after a fixed number in all.
            int afterStart = 0;
            for (int n = 0; n < 200000 && afterStart < 200; ++n) {
                if (reporter->isStarted()) ++afterStart;
                reporter->logSink()->write(message("late " + std::to_string(n)));
                ++written;
            }
        });
        // The start runs while the other thread is writing.
        for (int spins = 0; written == 0 && spins < 10000000; ++spins) std::this_thread::yield();
        reporter->startWithAnalytics(dir.path);
        writer.join();
        reporter->stop();

        std::istringstream log(readFile(dir.path + "/session.log"));
        std::string line;
        int early = 0;
        long lastLate = -1;
        while (std::getline(log, line)) {
            if (line.rfind("early ", 0) == 0) {
                ASSERT_EQ(lastLate, -1) << "\"" << line << "\" after a later line";
                EXPECT_EQ(line, "early " + std::to_string(early));
                ++early;
            } else {
                const long n = std::stol(line.substr(5));
                EXPECT_GT(n, lastLate);
                lastLate = n;
            }
        }
        EXPECT_EQ(early, kEarly);
        EXPECT_GE(lastLate, 0);
    }
}

}  // namespace
