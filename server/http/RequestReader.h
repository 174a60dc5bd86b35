#pragma once
// Turns the bytes a connection receives into one complete request: header block through the
// parser, then the body by Content-Length or chunked coding. It consumes exactly the bytes of
// one request, so pipelined requests that follow stay in the caller's buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/http/RequestParser.h"

namespace vorn::server {

class HttpRequest;

struct RequestReaderLimits {
    size_t maxHeaderBlock = 64 * 1024;
    uint64_t maxBodyInMemory = 16 * 1024 * 1024;
    // Largest body spooled to a file for one request.
    uint64_t maxSpooledBody = 2147483647;
    // Stop after the header block of a request with a body (Result::head) so that the caller
    // can authenticate and route it before a byte of the body is read.
    bool pauseBeforeBody = false;
};

class RequestReader {
public:
    enum class Result {
        complete,        // the whole request (body included) is read
        more,            // feed more bytes
        bad,             // malformed: answer 400 and close
        tooLarge,        // body over its cap: answer 413 and close
        uriTooLong,      // the request line alone passes the header block's cap: answer 414 and close
        headerTooLarge,  // the header block passes its cap: answer 431 and close
        head,            // the header block of a request with a body (pauseBeforeBody); feed on to read it
    };

    explicit RequestReader(RequestReaderLimits limits = {}) : limits_(limits) {}
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;
    // Forgets the request being read (closing its spool file) for the next one.
    void reset();

    // Consumes bytes from data; consumed tells how many belonged to this request.
    Result feed(HttpRequest& request, const char* data, size_t size, size_t& consumed);

    // Lowers the cap of the body being read (what the caller granted after the head).
    void limitBody(uint64_t limit) { bodyLimit_ = std::min(bodyLimit_, limit); }
    // The body's declared length (0 when chunked or none) and whether it is chunked.
    uint64_t declaredLength() const { return mode_ == BodyMode::length ? expected_ : 0; }
    bool chunkedBody() const { return mode_ == BodyMode::chunked; }

    // Body bytes still expected (for the "More POST data" line); 0 when unknown.
    uint64_t remaining() const;
    // The header block is read and further bytes belong to the body.
    bool readingBody() const { return readingBody_; }
    bool lastChunkSeen() const { return lastChunkSeen_; }
    // Body bytes written to the request's spool file.
    int64_t spooledByteCount() const { return spooledByteCount_; }

private:
    enum class BodyMode { none, length, chunked, legacyKey };
    enum class ChunkState { sizeLine, data, dataEnd, trailer };

    Result startBody(HttpRequest& request);
    Result feedBody(HttpRequest& request, const char* data, size_t size, size_t& consumed);
    Result feedChunked(HttpRequest& request, const char* data, size_t size, size_t& consumed);
    bool writeContent(HttpRequest& request, const char* data, size_t size);
    void closeSpool();

    RequestReaderLimits limits_;
    RequestParser parser_;
    size_t headerBytes_ = 0;
    BodyMode mode_ = BodyMode::none;
    uint64_t expected_ = 0;
    uint64_t bodyLimit_ = 0;
    uint64_t received_ = 0;
    ChunkState chunkState_ = ChunkState::sizeLine;
    uint64_t chunkRemaining_ = 0;  // data bytes and the CR LF after them
    bool lastChunkSeen_ = false;
    bool readingBody_ = false;
    std::string line_;
    int spoolDescriptor_ = -1;
    int64_t spooledByteCount_ = 0;
};

}  // namespace vorn::server
