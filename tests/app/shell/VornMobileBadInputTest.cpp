// VornMobile's local web server meets bad and hostile input from the network: malformed requests
// written byte by byte on raw loopback sockets, connections that stop half way or never speak,
// targets and ranges that try to reach past the file they name, and companion commands with
// missing or nonsensical parameters. Each gets a clear answer (or, where the client itself went
// away, none), never a crash or a hang, and the server answers a normal request afterwards.

#include "tests/app/shell/VornMobileProcess.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vornmobile;
using vorn::test::Answer;
using vorn::test::XmlAnswer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What came back on a raw connection.
struct RawAnswer {
    int status = 0;     // 0: the connection ended without an answer
    bool hung = false;  // nothing came and the connection stayed open past the bound
    std::string text;
};

// Writes `bytes` as they are (optionally closing the writing side after them) and reads until
// the server closes the connection or the bound passes.
RawAnswer rawExchange(uint16_t port, const std::string& bytes, bool closeWritingSide = false,
                      std::chrono::seconds bound = std::chrono::seconds(10)) {
    RawAnswer answer;
    int fd = vorn::test::connectedSocket(port);
    if (fd < 0) return answer;
    timeval timeout{static_cast<time_t>(bound.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // The server may answer and close before it has read everything (an oversized head): a
    // failed send is not an error here, what comes back is what counts.
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    if (closeWritingSide) ::shutdown(fd, SHUT_WR);
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.text.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) answer.hung = true;
        break;
    }
    ::close(fd);
    if (answer.text.rfind("HTTP/1.", 0) == 0 && answer.text.size() >= 12) answer.status = std::atoi(answer.text.substr(9, 3).c_str());
    return answer;
}

// VornMobile on a fresh sandbox whose sync storage holds one part file, and a file beside that
// storage that nothing may serve.
class VornMobileBadInput : public ::testing::Test {
protected:
    void SetUp() override {
        const auto support = std::filesystem::path(sandbox_.path) / "Library" / "Application Support";
        std::filesystem::create_directories(support / "_Global" / "Sync" / "media_parts" / "7");
        std::ofstream(support / "_Global" / "Sync" / "media_parts" / "7" / "key.mp4", std::ios::binary) << part();
        std::ofstream(support / "secret.mp4", std::ios::binary) << kSecret;

        const uint16_t mediaPort = vorn::test::closedPort();
        webPort_ = vorn::test::closedPort();
        ASSERT_NE(mediaPort, webPort_);
        app_ = std::make_unique<AppProcess>(sandbox_.path, mediaPort, webPort_);
        ASSERT_TRUE(app_->lineStartingWith("Local web server port:", std::chrono::seconds(60))) << recentErrors();
        // Until the app reaches its own embedded server it restarts both servers on every failed
        // test of that connection, which would drop a raw connection for reasons of its own.
        ASSERT_TRUE(app_->reachesEmbeddedServer());
        auto resources = firstAnswer(webPort_, "/resources");
        ASSERT_EQ(resources.status, 200) << recentErrors();
        player_ = XmlAnswer(resources.body).value("/MediaContainer/Player/@machineIdentifier");
        ASSERT_FALSE(player_.empty()) << resources.body;
    }
    void TearDown() override {
        if (!app_) return;
        // Alive and well after all of it: it answers, and it ends cleanly when asked to.
        EXPECT_EQ(vorn::test::exchange("127.0.0.1", webPort_, "GET", "/resources").status, 200) << recentErrors();
        app_->signal(SIGTERM);
        EXPECT_EQ(app_->waitForExit(std::chrono::seconds(60)), 0) << recentErrors();
    }

    // A normal request still gets its normal answer.
    void expectServing(const std::string& after) {
        EXPECT_EQ(vorn::test::exchange("127.0.0.1", webPort_, "GET", "/resources").status, 200) << "after " << after << recentErrors();
    }
    Answer get(const std::string& target, const Headers& headers = {}, const std::string& source = "127.0.0.1") {
        return vorn::test::exchange(source, webPort_, "GET", target, headers);
    }
    Headers controller(const std::string& identifier = "controller-1") const {
        return {{"X-Vorn-Target-Client-Identifier", player_}, {"X-Vorn-Client-Identifier", identifier}, {"X-Vorn-Device-Name", "Phone"}};
    }
    std::string head(const std::string& requestLine, const std::string& fields = "") const {
        return requestLine + "\r\nHost: 127.0.0.1:" + std::to_string(webPort_) + "\r\n" + fields;
    }
    std::string recentErrors() const {
        std::string errors = app_ ? app_->errors() : std::string();
        size_t at = errors.size();
        for (int lines = 0; lines < 12 && at != std::string::npos && at > 0; ++lines) at = errors.rfind('\n', at - 1);
        return "\n" + (at == std::string::npos ? errors : errors.substr(at));
    }
    static std::string part() {
        std::string bytes;
        for (int i = 0; i < 1000; ++i) bytes += char('a' + i % 26);
        return bytes;
    }

    static constexpr const char* kSecret = "not for the network";
    vorn::test::TempDir sandbox_{"vorn-mobile-bad-input"};
    uint16_t webPort_ = 0;
    std::string player_;
    std::unique_ptr<AppProcess> app_;
};

// Requests the parser refuses are answered with a client error before the connection closes; a
// client that cannot tell a refusal from a crash would only try again.
TEST_F(VornMobileBadInput, MalformedRequestsGetAClientError) {
    const std::string huge(80 * 1024, 'a');
    const char garbage[] = "\x16\x03\x01\x02\x00\x01\xfc garbage\r\n\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    const std::vector<Case> cases = {
        {"a request line of binary garbage", std::string(garbage, sizeof garbage - 1), 400},
        {"a request line without a version", "GET /resources\r\n\r\n", 400},
        {"a request line with a space in the target", head("GET /reso urces HTTP/1.1") + "\r\n", 400},
        {"a URL past the head's limit", head("GET /" + huge + " HTTP/1.1") + "\r\n", 414},
        {"a header past the head's limit", head("GET /resources HTTP/1.1", "X-Big: " + huge + "\r\n") + "\r\n", 431},
        {"a header without a colon", head("GET /resources HTTP/1.1", "NoColonHere\r\n") + "\r\n", 400},
        {"a header name with a space", head("GET /resources HTTP/1.1", "Bad Name: x\r\n") + "\r\n", 400},
        {"a header value with a control character", head("GET /resources HTTP/1.1", std::string("X-Nul: a\x01z\r\n")) + "\r\n", 400},
        {"a negative Content-Length", head("POST /:/timeline HTTP/1.1", "Content-Length: -1\r\n") + "\r\n", 400},
        {"an overflowing Content-Length", head("POST /:/timeline HTTP/1.1", "Content-Length: 99999999999999999999999999\r\n") + "\r\n",
         400},
        {"two different Content-Lengths", head("POST /:/timeline HTTP/1.1", "Content-Length: 1\r\nContent-Length: 2\r\n") + "\r\nab", 400},
        {"a body past the body limit", head("POST /:/timeline HTTP/1.1", "Content-Length: 104857600\r\n") + "\r\n", 413},
        {"a chunked body with a chunk size that is no number",
         head("POST /:/timeline HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "\r\nzz\r\nab\r\n0\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = rawExchange(webPort_, c.bytes);
        EXPECT_FALSE(answer.hung);
        EXPECT_EQ(answer.status, c.status) << answer.text.substr(0, 300);
        expectServing(c.what);
    }
}

// A client that goes away, or never says anything, costs the server nothing it keeps.
TEST_F(VornMobileBadInput, ClientsThatStopHalfWayOrNeverSpeakAreLetGo) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"a head cut off in a field", head("GET /resources HTTP/1.1", "X-Vorn-Cli")},
        {"a body shorter than its Content-Length", head("POST /:/timeline HTTP/1.1", "Content-Length: 100\r\n") + "\r\n<Media"},
        {"a chunked body that stops in a chunk", head("POST /:/timeline HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "\r\n10\r\nabc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The writing side closed: the server sees the end of the request and closes too, at once.
        auto answer = rawExchange(webPort_, c.bytes, /*closeWritingSide=*/true);
        EXPECT_FALSE(answer.hung);
        EXPECT_EQ(answer.status, 0) << answer.text.substr(0, 300);
        expectServing(c.what);
    }

    // Many connections open at once, silent or stopped in their request line, do not keep a
    // normal request waiting; dropped without a word, they leave the server as it was.
    std::vector<int> idle;
    for (int i = 0; i < 50; ++i) {
        int fd = vorn::test::connectedSocket(webPort_);
        ASSERT_GE(fd, 0) << i;
        if (i % 2) ::send(fd, "GET /resour", 11, MSG_NOSIGNAL);
        idle.push_back(fd);
    }
    expectServing("50 connections opened");
    for (int fd : idle) ::close(fd);
    expectServing("50 connections dropped");
}

// Names that try to leave the sync storage, or hide something after a NUL or a broken escape,
// never serve a file other than the part they name; ranges the file cannot meet never serve
// bytes outside it.
TEST_F(VornMobileBadInput, HostileTargetsAndRangesServeOnlyThePartNamed) {
    const std::string part = this->part();
    auto whole = get("/library/parts/7/file.mp4");
    ASSERT_EQ(whole.status, 200) << recentErrors();
    ASSERT_TRUE(whole.body == part);

    struct Target {
        const char* what;
        std::string target;
    };
    const std::vector<Target> targets = {
        {"dot segments in the extension", "/library/parts/7/file.mp4/../../../../secret.mp4"},
        {"encoded dot segments in the extension", "/library/parts/7/file.%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2fsecret.mp4"},
        {"dot segments for the part", "/library/parts/7/../../../../../secret.mp4/file.mp4"},
        {"encoded dot segments for the part", "/library/parts/%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e/file.mp4"},
        {"a NUL after the extension", "/library/parts/7/file.mp4%00.txt"},
        {"a NUL in the part", "/library/parts/7%00/file.mp4"},
        {"a broken escape", "/library/parts/7/file.%zz"},
        {"a cut-off escape", "/library/parts/7/file.mp4%"},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.what);
        auto answer = get(t.target);
        EXPECT_GE(answer.status, 400) << t.target << "\n" << answer.body.substr(0, 300);
        EXPECT_LT(answer.status, 500) << t.target << "\n" << answer.body.substr(0, 300) << recentErrors();
        EXPECT_EQ(answer.body.find(kSecret), std::string::npos) << t.target;
    }

    // A range the server cannot read is no range: the whole part. A range wholly past the end
    // (or of no bytes) cannot be met, and the answer names the part's size.
    struct Range {
        const char* what;
        std::string header;
        int status;
        std::string body;
    };
    const std::vector<Range> ranges = {
        {"a plain range", "bytes=10-19", 206, part.substr(10, 10)},
        {"a range past the end cut to the end", "bytes=990-5000", 206, part.substr(990)},
        {"no number", "bytes=abc", 200, part},
        {"another unit", "lines=1-2", 200, part},
        {"an inverted range", "bytes=20-10", 200, part},
        {"a negative start", "bytes=-5-10", 200, part},
        {"several ranges", "bytes=0-1,5-6", 200, part},
        {"a start past 64 bits", "bytes=99999999999999999999-", 200, part},
        {"a start past the end", "bytes=1000-", 416, ""},
        {"an empty suffix", "bytes=-0", 416, ""},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.what);
        auto answer = get("/library/parts/7/file.mp4", {{"Range", r.header}});
        EXPECT_EQ(answer.status, r.status) << r.header << recentErrors();
        if (r.status == 416) {
            EXPECT_EQ(answer.headers.valueForField("Content-Range"), "bytes */" + std::to_string(part.size())) << r.header;
        } else {
            EXPECT_TRUE(answer.body == r.body) << r.header << ": " << answer.body.size() << " bytes";
        }
    }
}

// Companion commands with parameters missing are refused with the router's client error, numbers
// that are none read as far as they go; timelines go to the controller's own address and a port
// it can have, or nowhere.
TEST_F(VornMobileBadInput, CompanionCommandsWithBadParametersAreRefused) {
    const std::string nothing = std::to_string(vorn::test::closedPort());
    struct Command {
        const char* what;
        std::string target;
        Headers headers;
        int status;
    };
    const std::vector<Command> commands = {
        {"no target header", "/player/timeline/poll?wait=0", {{"X-Vorn-Client-Identifier", "c"}, {"X-Vorn-Device-Name", "P"}}, 400},
        {"too few path components", "/player/playback", controller(), 400},
        {"an unknown controller", "/player/nosuch/thing", controller(), 400},
        {"an unknown command", "/player/playback/fly", controller(), 400},
        {"a poll without a device name", "/player/timeline/poll?wait=0", {controller()[0], controller()[1]}, 400},
        {"a poll with a command number that is no number", "/player/timeline/poll?wait=0&commandID=abc", controller(), 200},
        {"seekTo without an offset", "/player/playback/seekTo?commandID=3", controller(), 400},
        // Numbers are read as far as they go, as every companion parameter is: "abc" is 0.
        {"seekTo with an offset that is no number", "/player/playback/seekTo?offset=abc&commandID=4", controller(), 200},
        {"setParameters with a volume that is no number", "/player/playback/setParameters?volume=abc&commandID=8", controller(), 200},
        {"playMedia without a server", "/player/playback/playMedia?key=%2Flibrary%2Fmetadata%2F1&commandID=5", controller(), 400},
        {"playMedia with a port out of range",
         "/player/playback/playMedia?machineIdentifier=abc&address=127.0.0.1&port=99999&key=%2Flibrary%2Fmetadata%2F1&commandID=6",
         controller(), 400},
        {"subscribe without a port", "/player/timeline/subscribe?commandID=7", controller(), 400},
        {"subscribe with a port past 65535", "/player/timeline/subscribe?port=65616", controller(), 400},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.what);
        auto answer = get(c.target, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.target << "\n" << answer.body.substr(0, 300) << recentErrors();
    }

    // A protocol that carries an address of its own would send the timelines, and the identity
    // headers with them, to a host the controller is not: refused, and nothing is posted there.
    TimelineListener elsewhere;
    const std::string listener = "127.0.0.1:" + std::to_string(elsewhere.port());
    auto hijack =
        get("/player/timeline/subscribe?port=" + nothing + "&commandID=111&protocol=http%3A%2F%2F" + listener + "%2F%3A%2Ftimeline%23",
            controller("controller-2"), "127.0.0.2");
    EXPECT_EQ(hijack.status, 400) << hijack.body;
    // The listener's own controller, subscribed as it should be, is posted to: by then the
    // refused one would have been too.
    auto own = get("/player/timeline/subscribe?port=" + std::to_string(elsewhere.port()) + "&commandID=222", controller("controller-3"));
    EXPECT_EQ(own.status, 200) << own.body;
    bool hijacked = false;
    auto posted = elsewhere.nextWhere([&](const XmlAnswer& t) {
        hijacked = hijacked || t.value("/MediaContainer/@commandID") == "111";
        return t.value("/MediaContainer/@commandID") == "222";
    });
    EXPECT_FALSE(posted.empty()) << recentErrors();
    hijacked =
        hijacked ||
        !elsewhere.nextWhere([](const XmlAnswer& t) { return t.value("/MediaContainer/@commandID") == "111"; }, std::chrono::seconds(1))
             .empty();
    EXPECT_FALSE(hijacked);
    EXPECT_EQ(get("/player/timeline/unsubscribe", controller("controller-3")).status, 200);
}

}  // namespace
