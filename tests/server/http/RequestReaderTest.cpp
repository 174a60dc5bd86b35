/*
 * Pushes raw request text through RequestReader, whole or cut in pieces, and checks the result
 * code, the decoded body and the bytes left over. The leftover matters as much as the body: on a
 * kept-open connection it is the start of the next request, so one byte too many or too few spoils
 * what follows. feedInPieces plays the socket loop for the tests, which differ in the text, the
 * cuts and the limits they give it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "server/http/HttpRequest.h"
#include "server/http/RequestReader.h"

using namespace vorn::server;

namespace {

// leftover holds the bytes after the point where the reader stopped, whether they had been fed
// already or not.
struct Outcome {
    RequestReader::Result result;
    std::string leftover;
};

// Feeds the text in pieces cut at the given positions, as reads from a socket would arrive.
Outcome feedInPieces(RequestReader& reader, HttpRequest& request, const std::string& text, std::vector<size_t> cuts) {
    // The end of the text is added as the last cut, so an empty list feeds everything in one call.
    // Cuts must be in ascending order, because each piece runs from the previous cut to this one.
    cuts.push_back(text.size());
    std::string pending;
    size_t from = 0;
    for (size_t cut : cuts) {
        pending += text.substr(from, cut - from);
        from = cut;
        size_t consumed = 0;
        RequestReader::Result r = reader.feed(request, pending.data(), pending.size(), consumed);
        // Bytes the reader did not take stay at the front and are offered again with the next
        // piece.
        pending.erase(0, consumed);
        if (r != RequestReader::Result::more) return {r, pending + text.substr(from)};
    }
    return {RequestReader::Result::more, pending};
}

// Sizes are hexadecimal: E announces 14 bytes, 3 for " in", 4 for the two line ends and 7 for
// "chunks.". A blank line inside the data must therefore not end the body, and the trailer after
// the zero chunk must be consumed as well.
const std::string kChunked =
    "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
    "0\r\nTrailer: x\r\n\r\n";

}  // namespace

TEST(RequestReader, ChunkedBodySplitAtEveryBoundaryDecodesTheSame) {
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    for (size_t cut = 1; cut < kChunked.size(); ++cut) {
        RequestReader reader;
        HttpRequest request;
        Outcome outcome = feedInPieces(reader, request, kChunked + next, {cut});
        ASSERT_EQ(outcome.result, RequestReader::Result::complete) << cut;
        EXPECT_EQ(request.content, "Wikipedia in\r\n\r\nchunks.") << cut;
        EXPECT_TRUE(reader.lastChunkSeen());
        EXPECT_EQ(outcome.leftover, next) << cut;
    }
}

TEST(RequestReader, BodiesOfEveryMethodAreConsumedExactly) {
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    for (const char* method : {"POST", "PUT", "DELETE", "GET"}) {
        RequestReader reader;
        HttpRequest request;
        std::string text = std::string(method) + " /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789" + next;
        // The cut falls four bytes before the end of the body: 012345 comes first, then 6789
        // together with the next request.
        Outcome outcome = feedInPieces(reader, request, text, {text.size() - next.size() - 4});
        ASSERT_EQ(outcome.result, RequestReader::Result::complete) << method;
        EXPECT_EQ(request.content, "0123456789");
        EXPECT_EQ(outcome.leftover, next);
    }
    RequestReader reader;
    HttpRequest request;
    // With neither a length nor chunked encoding the body is empty, so GET already belongs to the
    // next request.
    EXPECT_EQ(feedInPieces(reader, request, "POST /x HTTP/1.1\r\n\r\nGET", {}).leftover, "GET");
}

TEST(RequestReader, RefusesWhatWouldDesynchroniseTheConnection) {
    struct Case {
        std::string text;
        RequestReader::Result result;
    };
    const Case cases[] = {
        {"POST /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", RequestReader::Result::bad},
        {"POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", RequestReader::Result::bad},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", RequestReader::Result::bad},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", RequestReader::Result::bad},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n0\r\n\r\n", RequestReader::Result::bad},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWikiXX0\r\n\r\n", RequestReader::Result::bad},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", RequestReader::Result::bad},
        {"POST /x HTTP/1.1\r\nContent-Length: 2000\r\n\r\n", RequestReader::Result::tooLarge},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n800\r\n", RequestReader::Result::tooLarge},
        {"GET /x HTTP/1.1\r\nA: " + std::string(600, 'a') + "\r\n\r\n", RequestReader::Result::headerTooLarge},
        {"GET /x HTTP/1.1\r\n" + std::string(600, 'a') + ": 1\r\n\r\n", RequestReader::Result::headerTooLarge},
        {"GET /x?q=" + std::string(600, 'a') + " HTTP/1.1\r\n\r\n", RequestReader::Result::uriTooLong},
        {"GET /x?q=" + std::string(600, 'a'), RequestReader::Result::uriTooLong},
    };
    for (const Case& c : cases) {
        // The limits are 512 for the request line and headers and 1024 for the body, so 600
        // letters, a length of 2000 and a chunk of hexadecimal 800 (2048) each go over. The last
        // case has no line end: an overlong address is refused before its line is complete.
        RequestReader reader(RequestReaderLimits{512, 1024});
        HttpRequest request;
        EXPECT_EQ(feedInPieces(reader, request, c.text, {}).result, c.result) << c.text;
    }
}

TEST(RequestReader, MetadataUploadsSpoolToAPrivateFile) {
    // A body limit of 4 does not refuse these 6 bytes, since this path writes the body to a file
    // instead of content.
    RequestReader reader(RequestReaderLimits{64 * 1024, 4});
    HttpRequest request;
    std::string text = "POST /library/metadata?x=1 HTTP/1.1\r\nContent-Length: 6\r\n\r\nabcdef";
    ASSERT_EQ(feedInPieces(reader, request, text, {text.size() - 3}).result, RequestReader::Result::complete);
    EXPECT_TRUE(request.content.empty());
    EXPECT_EQ(reader.spooledByteCount(), 6);
    ASSERT_FALSE(request.contentFile.empty());
    struct stat st {};
    ASSERT_EQ(stat(request.contentFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 6);
    // The name is copied first, because reset() deletes the file and the test still has to look
    // for it.
    std::string path = request.contentFile;
    request.reset();
    EXPECT_NE(stat(path.c_str(), &st), 0);
}
