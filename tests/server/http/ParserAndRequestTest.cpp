/*
 * Feeds raw request text through the parser byte by byte, then checks what an HttpRequest derives
 * from its own fields. The parser tests go through feed(), which fills the request as it reads.
 * The prepare tests set uri and headers by hand and must do so before calling prepare(), which
 * rewrites the target and fills in ranges, encodings and addresses on the same object. The
 * capability test also depends on what earlier requests left behind, and on a preference reader
 * that it installs and removes again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/http/HttpPreferences.h"
#include "server/http/HttpRequest.h"
#include "server/http/RequestParser.h"
#include "server/runtime/Log.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;

namespace {

struct Parsed {
    // Empty input never enters the loop in feed(), so this default is what it returns then, with
    // consumed at 0.
    RequestParser::Result result = RequestParser::Result::more;
    size_t consumed = 0;
};

// Stops at the first result other than more, so consumed includes the byte that settled the
// outcome. Text that runs out too early comes back as more. The parser is created per call, so no
// state passes from one text to the next.
Parsed feed(HttpRequest& request, const std::string& bytes) {
    RequestParser parser;
    Parsed parsed;
    for (char c : bytes) {
        ++parsed.consumed;
        parsed.result = parser.consume(request, c);
        if (parsed.result != RequestParser::Result::more) break;
    }
    return parsed;
}

}  // namespace

TEST(RequestParser, CompletesOnFinalLineFeedWithVersionAndHeaders) {
    HttpRequest request;
    // The text ends exactly with the blank line, so a consumed count equal to its size proves that
    // the last LF completes the request, not the CR before it.
    std::string text = "GET /library HTTP/1.1\r\nHost: a\r\nX-Vorn-Token: t\r\n\r\n";
    Parsed parsed = feed(request, text);
    EXPECT_EQ(parsed.result, RequestParser::Result::complete);
    EXPECT_EQ(parsed.consumed, text.size());
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.uri, "/library");
    EXPECT_EQ(request.versionMajor, 1);
    EXPECT_EQ(request.versionMinor, 1);
    // Must stop the test on failure, because the next lines index headers[1].
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.headers[1].first, "X-Vorn-Token");
    EXPECT_EQ(request.headers[1].second, "t");
}

TEST(RequestParser, TableOfRequestLines) {
    struct Case {
        std::string text;
        RequestParser::Result result;
        int major, minor;
    };
    // High bytes depend on their position: \x80 right after the colon is refused, while \xC3\xA9
    // passes in the target and in a value that follows a space. That space also decides the empty
    // header: "Name:" is bad, "Name: " completes.
    const Case cases[] = {
        {"GET /a\r\n", RequestParser::Result::complete, 1, 0},      // no version: 1.0
        {"GET /a\n\n", RequestParser::Result::complete, 1, 0},      // bare LF needs a second LF
        {"GET /a HTTP/1.1\n\n", RequestParser::Result::bad, 1, 1},  // versioned line needs CR
        {"OPTIONS * RTSP/1.0\r\n\r\n", RequestParser::Result::complete, 1, 0},
        {"GET   /a    HTTP/12.34\r\n\r\n", RequestParser::Result::bad, 0, 0},  // blanks inside target
        {"GET / HTTP/12.34\r\n\r\n", RequestParser::Result::complete, 12, 34},
        {"GE/T / HTTP/1.1\r\n\r\n", RequestParser::Result::bad, 0, 0},
        {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", RequestParser::Result::bad, 1, 1},
        {"GET / HTTP/1.1\r\nName:\r\n\r\n", RequestParser::Result::bad, 1, 1},  // CR stored, LF refused
        {"GET / HTTP/1.1\r\nName: \r\n\r\n", RequestParser::Result::complete, 1, 1},
        {"GET / HTTP/1.1\r\nName:\x80x\r\n\r\n", RequestParser::Result::bad, 1, 1},
        {"GET /\xC3\xA9 HTTP/1.1\r\nN: \xC3\xA9\r\n\r\n", RequestParser::Result::complete, 1, 1},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        Parsed parsed = feed(request, c.text);
        EXPECT_EQ(parsed.result, c.result) << c.text;
        // A refused request may stop before its version is read, so the numbers in the bad rows
        // are not compared.
        if (c.result == RequestParser::Result::complete) {
            EXPECT_EQ(request.versionMajor, c.major) << c.text;
            EXPECT_EQ(request.versionMinor, c.minor) << c.text;
        }
    }
}

TEST(RequestParser, ContinuationLineJoinsWithoutSeparator) {
    HttpRequest request;
    // The line break and the leading tab are both dropped, so "one" and "two" become "onetwo" in
    // the same header and the count stays at 1.
    EXPECT_EQ(feed(request, "GET / HTTP/1.0\r\nA: one\r\n\ttwo\r\n\r\n").result, RequestParser::Result::complete);
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].second, "onetwo");
}

TEST(HttpRequestPrepare, RangeForms) {
    struct Case {
        std::string range;
        bool hasStart, hasEnd;
        int64_t start, end;
        bool logsError;
    };
    // The suffix form keeps its minus sign: "bytes=-100" gives rangeEnd -100 with no start, which
    // tells it apart from an end offset. With "bytes=a-5" the start flag is set although the
    // number is unreadable, rangeStart stays 0, the end is not taken and an error is logged.
    const Case cases[] = {
        {"bytes=100-", true, false, 100, 0, false},  {"bytes=100-199", true, true, 100, 199, false},
        {"bytes=-100", false, true, 0, -100, false}, {"bytes=0-1,5-6", true, false, 0, 0, false},  // three pieces: only the start counts
        {"bytes=a-5", true, false, 0, 0, true},      {"bytes 5-6", false, false, 0, 0, false},     // no "=": ignored
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a logged error is counted for its own range only.
        vorn::test::CapturedLog log;
        HttpRequest request;
        request.uri = "/x";
        request.headers = {{"Range", c.range}};
        request.prepare(nullptr);
        EXPECT_EQ(request.hasRangeStart, c.hasStart) << c.range;
        EXPECT_EQ(request.hasRangeEnd, c.hasEnd) << c.range;
        EXPECT_EQ(request.rangeStart, c.start) << c.range;
        EXPECT_EQ(request.rangeEnd, c.end) << c.range;
        EXPECT_EQ(log.countContaining("Error parsing range: ") > 0, c.logsError) << c.range;
    }
}

TEST(HttpRequestPrepare, TargetEncodingsAndHeaderMap) {
    HttpRequest request;
    // The scheme and host are cut off, while originalUri keeps the full text. An encoded colon is
    // decoded only where it is a whole path segment, in either case: "/%3A/" becomes "/:/", but
    // "c%3A" stays.
    request.uri = "http://host:32400/a/%3A/b/%3a/c%3A?x=1";
    request.headers = {{"Accept-Encoding", "gzip;q=1.0, deflate"}, {"Accept", "a"}, {"Accept", "b"}};
    request.prepare(nullptr);
    EXPECT_EQ(request.originalUri, "http://host:32400/a/%3A/b/%3a/c%3A?x=1");
    EXPECT_EQ(request.uri, "/a/:/b/:/c%3A?x=1");
    EXPECT_EQ(request.acceptEncodings, (std::set<std::string>{"gzip", "deflate"}));
    // For a repeated header the map holds the last value, while getHeader() returns the first.
    EXPECT_EQ(request.headerMap["Accept"], "b");
    EXPECT_EQ(request.getHeader("Accept"), "a");

    HttpRequest noPath;
    // With no slash after the host there is no path to cut down to, so the target stays whole.
    noPath.uri = "http://host";
    noPath.headers = {{"Accept-Encoding", "GZIP"}};
    noPath.prepare(nullptr);
    EXPECT_EQ(noPath.uri, "http://host");
    EXPECT_FALSE(noPath.acceptEncodings.count("gzip"));
}

// A coding with quality 0 is one the client cannot read: answered in it, the body is lost to it.
TEST(HttpRequestPrepare, ACodingRefusedWithQualityZeroIsNotAccepted) {
    struct Case {
        std::string header;
        std::set<std::string> accepted;
    };
    // Zero is recognised after a space, with a capital Q, as "0.000" and as a bare "0.". One
    // nonzero digit is enough to keep the coding, as in 0.001, and a zero in a parameter other
    // than q has no effect.
    for (const Case& c : std::vector<Case>{{"gzip;q=0", {}},
                                           {"gzip; q=0", {}},
                                           {"gzip;Q=0.000, deflate", {"deflate"}},
                                           {"identity, gzip;q=0.", {"identity"}},
                                           {"gzip;q=0.5", {"gzip"}},
                                           {"gzip;q=0.001", {"gzip"}},
                                           {"gzip;level=0", {"gzip"}}}) {
        HttpRequest request;
        request.uri = "/x";
        request.headers = {{"Accept-Encoding", c.header}};
        request.prepare(nullptr);
        EXPECT_EQ(request.acceptEncodings, c.accepted) << c.header;
    }
}

TEST(HttpRequestPrepare, CookieParametersAreAppendedToTheTarget) {
    HttpRequest request;
    request.uri = "/library";
    // The cookie value is percent-decoded before it is appended: %3D turns into "=" and %26 into
    // "&", which yields two parameters after the "?".
    request.headers = {{"Cookie", "a=b; vornRequestParameters=X-Vorn-Token%3Dabc%26x%3D1; c=d=e"}};
    request.prepare(nullptr);
    EXPECT_EQ(request.uri, "/library?X-Vorn-Token=abc&x=1");

    HttpRequest ignored;
    ignored.uri = "/library";
    // A raw "=" inside the value makes the cookie ignored, so its parameters have to be encoded as
    // above.
    ignored.headers = {{"Cookie", "vornRequestParameters=a=b"}};
    ignored.prepare(nullptr);
    EXPECT_EQ(ignored.uri, "/library");
}

TEST(HttpRequestPrepare, EndpointsAndResetDeletesSpooledBody) {
    RequestEndpoints endpoints{"127.0.0.1", "127.0.0.1", 32400, true};
    HttpRequest request;
    request.uri = "/";
    request.prepare(&endpoints);
    EXPECT_EQ(request.remoteAddress, "127.0.0.1");
    EXPECT_EQ(request.localPort, 32400);

    // Must be a writable array, since mkstemp() replaces the X characters in place. It also
    // creates the file, which gives reset() something to delete.
    char path[] = "/tmp/vorn-http-spoolXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Naming the file here hands it to the request: reset() removes it from disk as well as
    // clearing the fields.
    request.contentFile = path;
    request.reset();
    EXPECT_NE(access(path, F_OK), 0);
    EXPECT_TRUE(request.uri.empty());
}

// What an old television said of itself is remembered by address for its later requests that do
// not say it (its player's), and only for so many addresses: every peer may claim to be one.
TEST(HttpRequestPrepare, CapabilitiesAreRememberedForABoundedNumberOfAddresses) {
    setHttpPreferenceReader([](const std::string& key) -> std::optional<std::string> {
        if (key == "enableMediaLinkDtsDownmixing") return "1";
        return std::nullopt;
    });
    // With television set, the request announces its capabilities; without it, the remote address
    // is all there is to recognise the client by.
    auto prepared = [](const std::string& remote, bool television) {
        RequestEndpoints endpoints{remote, "::ffff:192.168.1.5", 32400, true};
        auto request = std::make_unique<HttpRequest>();
        request->uri = "/library/metadata/7";
        if (television)
            request->headers = {{"X-Vorn-Client-Platform", "LGTV"}, {"X-Vorn-Version", "1.0"}, {"X-Vorn-Client-Capabilities", "dts"}};
        request->prepare(&endpoints);
        return request;
    };
    // Spreads n over the last two octets, so the numbers used here give distinct addresses: 5000
    // becomes 10.1.19.136.
    auto address = [](int n) { return "10.1." + std::to_string(n / 256) + "." + std::to_string(n % 256); };

    EXPECT_TRUE(prepared(address(0), true)->mediaLinkDtsDownmix);
    auto player = prepared(address(0), false);
    EXPECT_TRUE(player->mediaLinkDtsDownmix);
    EXPECT_EQ(player->headerMap["X-Vorn-Client-Capabilities"], "dts");
    // The IPv4-mapped prefix "::ffff:" is stripped from the local address.
    EXPECT_EQ(player->mediaLinkLocalAddress, "192.168.1.5");
    EXPECT_FALSE(prepared("10.2.0.1", false)->mediaLinkDtsDownmix);

    // 5000 further televisions push out the first one, while the latest is still known. The exact
    // limit is not pinned down.
    for (int n = 1; n <= 5000; ++n) prepared(address(n), true);
    EXPECT_FALSE(prepared(address(0), false)->mediaLinkDtsDownmix);
    EXPECT_TRUE(prepared(address(5000), false)->mediaLinkDtsDownmix);
    // The reader was installed through a free function and would otherwise stay in force for later
    // tests.
    setHttpPreferenceReader(nullptr);
}

TEST(HttpRequest, TypedParameterReaders) {
    HttpRequest request;
    // "e" is present but empty: the integer reader treats that as unreadable and returns its
    // default, the string reader returns the empty text.
    request.parameters = {{"count", "abc"}, {"n", "-3"}, {"e", ""}, {"b0", "0"}, {"b1", "+1"}, {"by", "yes"}, {"f", "1"}, {"f2", "true"}};
    request.headers = {{"X-Vorn-Client-Identifier", "h"}};
    EXPECT_EQ(request.getIntParameter("count", 6), 6);
    EXPECT_EQ(request.getIntParameter("e", 6), 6);
    EXPECT_EQ(request.getIntParameter("n", 6), -3);
    EXPECT_EQ(request.getIntParameter("missing", 7), 7);
    EXPECT_FALSE(request.getBoolParameter("b0", true));
    EXPECT_TRUE(request.getBoolParameter("b1", false));
    EXPECT_TRUE(request.getBoolParameter("by", true));
    EXPECT_TRUE(request.getFlagParameter("f", false));
    // Text other than "1" does not fall back to the default here: "true" reads as false although
    // the default is true.
    EXPECT_FALSE(request.getFlagParameter("f2", true));
    EXPECT_EQ(request.getStringParameter("e", "d"), "");
    // No parameter has this name, so the value comes from the header.
    EXPECT_EQ(request.getParameter("X-Vorn-Client-Identifier"), "h");
}

TEST(HttpRequest, ForeignOriginTable) {
    struct Case {
        std::string origin;
        bool foreign;
    };
    const Case cases[] = {
        {"http://127.0.0.1:32400", false}, {"http://localhost:32400", false}, {"http://127.0.0.1:8080", true}, {"null", true},
        {"https://evil.example", true},    {"http://127.0.0.1", true},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.scheme = "http";
        request.localPort = 32400;
        request.headers = {{"Origin", c.origin}};
        EXPECT_EQ(request.hasForeignOrigin(), c.foreign) << c.origin;
    }
    // A request without an Origin header is not foreign.
    HttpRequest none;
    EXPECT_FALSE(none.hasForeignOrigin());
}
