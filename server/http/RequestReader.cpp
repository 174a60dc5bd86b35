#include "server/http/RequestReader.h"

#include <unistd.h>

#include <algorithm>

#include "server/base/Text.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

bool parseChunkSize(const std::string& digits, uint64_t& size) {
    if (digits.empty() || digits.size() > 15) return false;
    size = 0;
    for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        size = size * 16 + static_cast<uint64_t>(v);
    }
    return true;
}

bool declaresLength(const HttpRequest& request) {
    for (const auto& header : request.headers)
        if (equalsIgnoreCase(header.first, "Content-Length")) return true;
    return false;
}

}  // namespace

RequestReader::~RequestReader() { closeSpool(); }

void RequestReader::reset() {
    parser_.reset();
    headerBytes_ = 0;
    mode_ = BodyMode::none;
    expected_ = 0;
    bodyLimit_ = 0;
    received_ = 0;
    chunkState_ = ChunkState::sizeLine;
    chunkRemaining_ = 0;
    lastChunkSeen_ = false;
    readingBody_ = false;
    line_.clear();
    closeSpool();
    spooledByteCount_ = 0;
}

void RequestReader::closeSpool() {
    if (spoolDescriptor_ >= 0) ::close(spoolDescriptor_);
    spoolDescriptor_ = -1;
}

uint64_t RequestReader::remaining() const {
    if (mode_ == BodyMode::length) return expected_ - received_;
    if (mode_ == BodyMode::chunked) return chunkRemaining_;
    return 0;
}

RequestReader::Result RequestReader::feed(HttpRequest& request, const char* data, size_t size, size_t& consumed) {
    consumed = 0;
    Result result = Result::more;
    if (readingBody_) {
        result = feedBody(request, data, size, consumed);
    } else {
        while (consumed < size) {
            RequestParser::Result r = parser_.consume(request, data[consumed++]);
            // Not malformed, only too long: the peer is told which part to shorten. Until the
            // first header line starts, the bytes are those of the request line.
            if (++headerBytes_ > limits_.maxHeaderBlock) return request.headers.empty() ? Result::uriTooLong : Result::headerTooLarge;
            if (r == RequestParser::Result::bad) return Result::bad;
            if (r != RequestParser::Result::complete) continue;
            result = startBody(request);
            if (result != Result::more) break;
            readingBody_ = true;
            if (limits_.pauseBeforeBody && mode_ != BodyMode::legacyKey) {
                result = Result::head;
                break;
            }
            size_t bodyConsumed = 0;
            result = feedBody(request, data + consumed, size - consumed, bodyConsumed);
            consumed += bodyConsumed;
            break;
        }
    }
    // Handlers read a spooled body by its path.
    if (result == Result::complete) closeSpool();
    return result;
}

// A body is read for every method that declares one: leaving it unread would make its bytes
// parse as the next request on a kept-alive connection.
RequestReader::Result RequestReader::startBody(HttpRequest& request) {
    uint64_t length = 0;
    if (!request.contentLength(length)) return Result::bad;
    // One body, one framing: a Transfer-Encoding beside a Content-Length, or any coding but a
    // lone final "chunked", would let a proxy in front of us and this reader split the bytes
    // into different requests.
    bool chunked = request.isChunked();
    bool encoded = request.hasHeader("Transfer-Encoding");
    if (encoded && declaresLength(request)) return Result::bad;
    if (encoded && !chunked) return Result::bad;
    bodyLimit_ = request.spoolsContent() ? limits_.maxSpooledBody : limits_.maxBodyInMemory;
    if (chunked) {
        mode_ = BodyMode::chunked;
        return Result::more;
    }
    if (length > 0) {
        if (length > bodyLimit_) return Result::tooLarge;
        mode_ = BodyMode::length;
        expected_ = length;
        return Result::more;
    }
    if (request.hasHeader("Sec-WebSocket-Key1")) {
        mode_ = BodyMode::legacyKey;
        expected_ = 8;
        return Result::more;
    }
    return Result::complete;
}

RequestReader::Result RequestReader::feedBody(HttpRequest& request, const char* data, size_t size, size_t& consumed) {
    consumed = 0;
    switch (mode_) {
        case BodyMode::none: return Result::complete;
        case BodyMode::chunked: return feedChunked(request, data, size, consumed);
        case BodyMode::legacyKey:
        case BodyMode::length: {
            uint64_t want = expected_ - received_;
            size_t take = static_cast<size_t>(std::min<uint64_t>(want, size));
            if (mode_ == BodyMode::length)
                logMessage(LOG_LEVEL_VERBOSE, "Saving %zu bytes of expected %zu for a POST.", take, static_cast<size_t>(expected_));
            if (take > 0 && !writeContent(request, data, take)) return Result::bad;
            consumed = take;
            received_ += take;
            // Old-style websocket keys get only the bytes that came with the header block.
            if (mode_ == BodyMode::legacyKey) return Result::complete;
            return received_ >= expected_ ? Result::complete : Result::more;
        }
    }
    return Result::bad;
}

RequestReader::Result RequestReader::feedChunked(HttpRequest& request, const char* data, size_t size, size_t& consumed) {
    while (consumed < size) {
        switch (chunkState_) {
            case ChunkState::sizeLine: {
                char c = data[consumed++];
                line_ += c;
                if (line_.size() > 1024) return Result::bad;
                if (c != '\n') break;
                // Exactly hex digits and CR LF: chunk extensions are refused.
                if (line_.size() < 3 || line_[line_.size() - 2] != '\r') return Result::bad;
                uint64_t chunk = 0;
                if (!parseChunkSize(line_.substr(0, line_.size() - 2), chunk)) return Result::bad;
                line_.clear();
                if (chunk == 0) {
                    lastChunkSeen_ = true;
                    chunkState_ = ChunkState::trailer;
                    break;
                }
                if (received_ + chunk > bodyLimit_) return Result::tooLarge;
                chunkRemaining_ = chunk + 2;
                chunkState_ = ChunkState::data;
                break;
            }
            case ChunkState::data: {
                uint64_t dataLeft = chunkRemaining_ - 2;
                size_t take = static_cast<size_t>(std::min<uint64_t>(dataLeft, size - consumed));
                if (!writeContent(request, data + consumed, take)) return Result::bad;
                consumed += take;
                received_ += take;
                chunkRemaining_ -= take;
                if (chunkRemaining_ == 2) chunkState_ = ChunkState::dataEnd;
                break;
            }
            case ChunkState::dataEnd: {
                char c = data[consumed++];
                char expectedByte = chunkRemaining_ == 2 ? '\r' : '\n';
                if (c != expectedByte) return Result::bad;
                if (--chunkRemaining_ == 0) chunkState_ = ChunkState::sizeLine;
                break;
            }
            case ChunkState::trailer: {
                // Trailer fields are ignored; the body ends at the first empty line.
                char c = data[consumed++];
                line_ += c;
                if (line_.size() > 8192) return Result::bad;
                if (c != '\n') break;
                bool empty = line_ == "\r\n" || line_ == "\n";
                line_.clear();
                if (empty) return Result::complete;
                break;
            }
        }
    }
    return Result::more;
}

bool RequestReader::writeContent(HttpRequest& request, const char* data, size_t size) {
    if (size == 0) return true;
    if (!request.spoolsContent()) {
        request.content.append(data, size);
        return true;
    }
    if (spoolDescriptor_ == -1) {
        std::string path;
        int fd = createTemporaryFile(path);
        if (fd < 0) return false;
        request.contentFile = path;
        spoolDescriptor_ = fd;
        logMessage(LOG_LEVEL_DEBUG, "Using temporary file %s to store POST data.", path.c_str());
    }
    if (!writeFully(spoolDescriptor_, data, size)) return false;
    spooledByteCount_ += static_cast<int64_t>(size);
    return true;
}

}  // namespace vorn::server
