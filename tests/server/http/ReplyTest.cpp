/*
 * Checks how replies are built, which bytes they send and how handlers choose requests. Most reply
 * tests take one path: requestWith() prepares a request, a create function makes the reply,
 * writeHeaders() completes it for that request and join() glues the returned pieces into the wire
 * text. writeHeaders() changes the reply itself, so a body read afterwards may already be
 * compressed. The handler tests at the end cover route matching, which works from method and
 * target, and client matching, which works from prepared headers.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/http/StreamHandler.h"
#include "server/http/VornRequestHandler.h"

using namespace vorn::server;

namespace {

// The pieces are joined in the order they would be sent, so the tests compare the full text and do
// not depend on how it was split.
std::string join(const std::vector<std::string>& pieces) {
    std::string text;
    for (const auto& p : pieces) text += p;
    return text;
}

std::string gunzip(const std::string& data) {
    z_stream zs{};
    // 15 is the largest window size and adding 16 makes zlib expect a gzip wrapper, so data in the
    // plain zlib format would not decode.
    inflateInit2(&zs, 15 + 16);
    // One fixed buffer of 1 MiB has to hold the whole result, because inflate() is called once
    // with Z_FINISH. It is cut to the real length afterwards.
    std::string out(1 << 20, '\0');
    // zlib declares its input pointer without const, hence the cast; inflate() only reads from it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

// Headers must be in place before prepare(), which derives the accepted encodings from them. Tests
// that need another scheme, address or parameter set it on the returned request, after that step.
HttpRequest requestWith(HttpRequest::HeaderList headers, std::string method = "GET") {
    HttpRequest request;
    request.method = std::move(method);
    request.uri = "/x";
    request.headers = std::move(headers);
    request.prepare(nullptr);
    return request;
}

}  // namespace

TEST(HttpReply, CreateUsesStockPagesAndStatusLines) {
    auto reply = HttpReply::create(404);
    EXPECT_EQ(reply->body, "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>");
    // The headers are checked by position: the length comes first, the content type second.
    ASSERT_EQ(reply->headers.size(), 2u);
    EXPECT_EQ(reply->headers[0].second, std::to_string(reply->body.size()));
    EXPECT_EQ(reply->headers[1].second, "text/html");
    // 418 has no entry of its own and falls back to the 500 line. The 416 checks below make sure
    // that this status does not end up there as well.
    EXPECT_EQ(HttpReply::statusLine(418), "HTTP/1.1 500 Internal Server Error\r\n");
    EXPECT_EQ(HttpReply::statusLine(416), "HTTP/1.1 416 Requested Range Not Satisfiable\r\n");
    EXPECT_EQ(HttpReply::create(416)->body.find("500"), std::string::npos);
    EXPECT_EQ(HttpReply::create(200)->body, "");
    // An empty path cannot name a file, so the result is a 404 held in memory rather than a file
    // reply.
    EXPECT_EQ(HttpReply::createFileReply("", -1, -1, "")->status, 404);
}

TEST(HttpReply, EachReplyKindCarriesWhatItsDeliveryNeeds) {
    auto memory = HttpReply::create(200, "text");
    EXPECT_EQ(memory->kind(), ReplyKind::memory);
    EXPECT_EQ(memory->file(), nullptr);

    // Length comes before offset in the arguments; the different values 100 and 50 would expose a
    // swap.
    auto file = HttpReply::createFileReply("/media/a.mp3", 100, 50, "audio/mpeg");
    ASSERT_EQ(file->kind(), ReplyKind::file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->file()->path, "/media/a.mp3");
    EXPECT_EQ(file->file()->length, 100);
    EXPECT_EQ(file->file()->offset, 50);
    EXPECT_TRUE(file->body.empty());
    EXPECT_EQ(file->getHeader("Content-Type"), "audio/mpeg");
    // An empty content type leaves the header out instead of sending it blank.
    EXPECT_FALSE(HttpReply::createFileReply("/media/a", -1, -1, "")->hasHeader("Content-Type"));
    EXPECT_EQ(HttpReply::createFileReply("", -1, -1, "")->kind(), ReplyKind::memory);

    // Overrides the callbacks with empty bodies just so that a handler can be created; the test
    // only compares its pointer.
    struct Quiet : StreamHandler {
        void onError() override {}
        void processInput() override {}
    };
    auto handler = std::make_shared<Quiet>();
    auto stream = HttpReply::createNotificationStreamReply(handler);
    ASSERT_EQ(stream->kind(), ReplyKind::stream);
    EXPECT_EQ(stream->stream()->handler, handler);
    EXPECT_EQ(stream->status, 200);
}

TEST(HttpReply, WriteHeadersFinishesThePlainReply) {
    HttpRequest request = requestWith({});
    auto reply = HttpReply::create(200, "hello", "text/plain");
    std::string wire = join(reply->writeHeaders(request));
    // Comparing the whole text also fixes the order: status line, the reply's own headers, the
    // ones added by writeHeaders(), a blank line, then the body.
    EXPECT_EQ(wire,
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\nX-Vorn-Protocol: 1.0\r\n"
              "Cache-Control: no-cache\r\n\r\nhello");

    HttpRequest head = requestWith({}, "HEAD");
    head.scheme = "https";
    auto headReply = HttpReply::create(200, "hello", "text/plain");
    std::string headWire = join(headReply->writeHeaders(head));
    // A HEAD reply still announces the 5 bytes that a GET would return, yet nothing follows the
    // blank line.
    EXPECT_NE(headWire.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_NE(headWire.find("Strict-Transport-Security: max-age=31536000\r\n"), std::string::npos);
    EXPECT_EQ(headWire.substr(headWire.size() - 4), "\r\n\r\n");

    HttpRequest rtsp = requestWith({});
    // Set after requestWith(), so prepare() does not get to rewrite this target. An rtsp target
    // leaves out X-Vorn-Protocol, and a reply made without create() has no Content-Length.
    rtsp.uri = "rtsp://host/x";
    auto empty = std::make_shared<HttpReply>();
    std::string emptyWire = join(empty->writeHeaders(rtsp));
    EXPECT_EQ(emptyWire, "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\n\r\n");
}

// A redirect's target or an echoed header carries text from outside; a line break in it must not
// start a header (or a body) of its own on the wire.
TEST(HttpReply, LineBreaksInHeaderTextNeverReachTheWire) {
    HttpRequest request = requestWith({});
    // The name with a NUL in it needs its explicit length of 16 (3 + 1 + 2 + 10 characters), since
    // a plain literal would end at the NUL. The expected text shows that the characters are
    // removed, not replaced: "X-A" and "Set-Cookie" become one name.
    struct Case {
        std::string name, value, shown;
    } cases[] = {
        {"Location", "http://a/\r\nSet-Cookie: x=1", "Location: http://a/Set-Cookie: x=1\r\n"},
        {"Location", "http://a/\nSet-Cookie: x=1\r\n\r\n<p>", "Location: http://a/Set-Cookie: x=1<p>\r\n"},
        {"Location", "http://a/\rSet-Cookie: x=1", "Location: http://a/Set-Cookie: x=1\r\n"},
        {std::string("X-A\0\r\nSet-Cookie", 16), "1", "X-ASet-Cookie: 1\r\n"},
        {"Location", "http://a/b?c=d", "Location: http://a/b?c=d\r\n"},
    };
    for (const Case& c : cases) {
        auto reply = HttpReply::create(302, "", "");
        reply->addHeader(c.name, c.value);
        std::string wire = join(reply->writeHeaders(request));
        // The leading CR LF requires the expected header to begin a line of its own.
        EXPECT_NE(wire.find("\r\n" + c.shown), std::string::npos) << wire;
        EXPECT_EQ(wire.find("\r\nSet-Cookie"), std::string::npos) << wire;
        // The first blank line must be the one just before the body, so no header text can end the
        // head early.
        EXPECT_EQ(wire.find("\r\n\r\n"), wire.size() - reply->body.size() - 4) << wire;
        EXPECT_EQ(wire.find('\0'), std::string::npos);
        // Every line of the head ends in CR LF, and no CR or LF stands alone.
        std::string lines = wire.substr(0, wire.size() - reply->body.size());
        // The search resumes where the pair was cut out, not before it. A CR on the left and an LF
        // on the right that meet through the cut are therefore not taken for a pair and still fail
        // the check below.
        for (size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at)) lines.erase(at, 2);
        EXPECT_EQ(lines.find_first_of("\r\n"), std::string::npos) << wire;
    }
}

TEST(HttpReply, GzipOnlyWhenAskedAndWithoutRange) {
    // 4000 equal characters shrink a great deal, so the compressed length cannot be mistaken for
    // the original one.
    std::string body(4000, 'a');
    HttpRequest gzip = requestWith({{"Accept-Encoding", "gzip, deflate"}});
    auto reply = HttpReply::create(200, body, "text/plain");
    std::string wire = join(reply->writeHeaders(gzip));
    EXPECT_TRUE(reply->compressed);
    // writeHeaders() has replaced the body with its gzip form, so it must be unpacked before
    // comparing.
    EXPECT_EQ(gunzip(reply->body), body);
    EXPECT_NE(wire.find("Content-Encoding: gzip\r\n"), std::string::npos);
    EXPECT_NE(wire.find("X-Vorn-Content-Original-Length: 4000\r\n"), std::string::npos);
    EXPECT_NE(wire.find("Content-Length: " + std::to_string(reply->body.size()) + "\r\n"), std::string::npos);
    // The original-length header does not match this search, because "Original-" stands between
    // "Content-" and "Length".
    EXPECT_EQ(wire.find("Content-Length: 4000"), std::string::npos);
    // mtime 0, no name: the header is fixed bytes.
    EXPECT_EQ(reply->body.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));

    // Three reasons to send the body as it is: a Range header even though gzip is accepted, a
    // client that takes only deflate, and a coding name in capitals, which is not recognised.
    for (const HttpRequest& plain : {requestWith({{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-1"}}),
                                     requestWith({{"Accept-Encoding", "deflate"}}), requestWith({{"Accept-Encoding", "GZIP"}})}) {
        auto r = HttpReply::create(200, body, "text/plain");
        r->writeHeaders(plain);
        EXPECT_FALSE(r->compressed);
    }
}

TEST(HttpReply, CorsAndCacheHeaders) {
    HttpRequest lan = requestWith({{"Origin", "http://app.example"}});
    // requestWith() prepares without endpoints, so the peer address has to be filled in by hand.
    lan.remoteAddress = "192.168.1.20";
    std::string wire = join(HttpReply::create(200, "x")->writeHeaders(lan));
    EXPECT_NE(wire.find("Access-Control-Allow-Origin: *\r\nAccess-Control-Expose-Headers: Location\r\n"), std::string::npos);

    auto own = HttpReply::create(200, "x");
    // Headers already on the reply win: neither the wildcard origin nor no-cache is added to them.
    own->addHeader("Access-Control-Allow-Origin", "http://a");
    own->addHeader("Cache-Control", "public");
    std::string ownWire = join(own->writeHeaders(lan));
    EXPECT_EQ(ownWire.find("Allow-Origin: *"), std::string::npos);
    EXPECT_EQ(ownWire.find("no-cache"), std::string::npos);

    // Without an Origin header no cross-origin headers are written.
    EXPECT_EQ(join(HttpReply::create(200, "x")->writeHeaders(requestWith({}))).find("Access-Control"), std::string::npos);

    // A browser page on this device reaching the loopback listener gets no wildcard.
    HttpRequest page = requestWith({{"Origin", "https://evil.example"}});
    page.remoteAddress = "127.0.0.1";
    EXPECT_EQ(join(HttpReply::create(200, "x")->writeHeaders(page)).find("Access-Control-Allow-Origin"), std::string::npos);
}

TEST(HttpReply, RedirectLocationAndNeutering) {
    HttpRequest https = requestWith({{"Host", "10.0.0.2:32400"}});
    https.scheme = "https";
    // A target that is only a path is completed with the request's scheme and its Host header,
    // port included.
    auto reply = HttpReply::createRedirect(https, "/web/index.html", 301);
    EXPECT_EQ(reply->status, 301);
    EXPECT_EQ(reply->getHeader("Location"), "https://10.0.0.2:32400/web/index.html");
    EXPECT_EQ(reply->getHeader("Cache-Control"), "public");

    HttpRequest foreign = requestWith({{"Host", "10.0.0.2:32400"}, {"Origin", "http://other"}});
    // With a foreign origin the redirect is answered as 200 instead of 302.
    EXPECT_EQ(HttpReply::createRedirect(foreign, "/a", 302)->status, 200);
    HttpRequest neuter = requestWith({});
    neuter.parameters["X-Vorn-Neuter-Redirect"] = "1";
    auto neutered = HttpReply::createRedirect(neuter, "http://x/a", 302);
    EXPECT_EQ(neutered->status, 200);
    // Neutering changes the status alone; the target remains readable in Location, and an absolute
    // one is used unchanged.
    EXPECT_EQ(neutered->getHeader("Location"), "http://x/a");
}

namespace {
// Supplies only an identifier and a prefix, leaving handle() to the base class so that its default
// answer can be tested. Routes are matched against what follows the "/library" prefix.
class BareHandler : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "bare"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/library"); }
};
}  // namespace

TEST(VornRequestHandler, DefaultHandleIs503AndRoutesMatch) {
    BareHandler handler;
    HttpRequest request;
    EXPECT_EQ(handler.handle(request)->status, 503);

    struct Case {
        std::string method, uri, routeMethod, route;
        bool matches;
        std::map<std::string, std::string> params;
    };
    // A HEAD request matches a GET route, and the query does not take part. A placeholder takes
    // exactly one segment, so missing, extra and doubled slashes all fail. A trailing "?" does not
    // make the placeholder optional: "/sections/{id}?" matches "/library/sections/4" but not
    // "/library/sections".
    const std::vector<Case> cases = {
        {"GET", "/library", "GET", "/", true, {}},
        {"GET", "/library/", "GET", "/", true, {}},
        {"HEAD",
         "/library/sections/3/all?x=1",
         "GET",
         "/sections/{sectionId}/{subsection}",
         true,
         {{"sectionId", "3"}, {"subsection", "all"}}},
        {"GET", "/library/sections/3", "GET", "/sections/{sectionId}/{subsection}", false, {}},
        {"GET", "/library/sections/3/all/x", "GET", "/sections/{sectionId}/{subsection}", false, {}},
        {"GET", "/library/sections//3/all", "GET", "/sections/{sectionId}/{subsection}", false, {}},
        {"GET", "/library/sections", "GET", "/sections/{id}?", false, {}},
        {"GET", "/library/sections/4", "GET", "/sections/{id}?", true, {{"id", "4"}}},
        {"GET", "/library/sections", "PUT", "/sections", false, {}},
    };
    for (const Case& c : cases) {
        HttpRequest r;
        r.method = c.method;
        r.uri = c.uri;
        VornRequestHandler::Parameters params;
        EXPECT_EQ(handler.matchesRoute(r, params, c.routeMethod, c.route), c.matches) << c.uri << " " << c.route;
        // Also compared for rows that do not match: "/library/sections/3" fails on the second
        // placeholder and must not leave sectionId behind.
        EXPECT_EQ(params, c.params) << c.uri;
    }
    EXPECT_EQ(playStateFromString("paused"), 1);
    EXPECT_EQ(playStateFromString("stopped"), 3);
    // Unknown text gives 0 rather than an error.
    EXPECT_EQ(playStateFromString("x"), 0);
}

TEST(HandlerRequirements, ClientMatching) {
    auto requestWithHeaders = [](HttpRequest::HeaderList headers) {
        HttpRequest r;
        r.headers = std::move(headers);
        r.prepare(nullptr);
        return r;
    };
    // The first list holds protocols, the second platforms. A client that sends nothing about
    // itself is accepted, but one that names its platform without listing "hls" is not.
    HandlerRequirements protocolsOnly{{"hls"}, {}};
    EXPECT_TRUE(protocolsOnly.matchesRequest(requestWithHeaders({})));
    EXPECT_FALSE(protocolsOnly.matchesRequest(requestWithHeaders({{"X-Vorn-Client-Platform", "iOS"}})));
    EXPECT_TRUE(protocolsOnly.matchesRequest(requestWithHeaders({{"X-Vorn-Client-Capabilities", "protocols=a,hls"}})));
    HandlerRequirements webkit{{"webkit"}, {"*"}};
    // Neither the "*" platform nor the client's own claim to the protocol is enough to match here.
    EXPECT_FALSE(webkit.matchesRequest(requestWithHeaders({{"X-Vorn-Client-Capabilities", "protocols=webkit"}})));
    HandlerRequirements platform{{}, {"Android"}};
    EXPECT_FALSE(platform.matchesRequest(requestWithHeaders({{"X-Vorn-Client-Platform", "iOS"}})));
    // Two empty lists demand nothing, so a named platform is accepted.
    EXPECT_TRUE(HandlerRequirements{}.matchesRequest(requestWithHeaders({{"X-Vorn-Client-Platform", "iOS"}})));
}
