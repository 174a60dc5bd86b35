#pragma once
// How much of a body of known (or unknown, -1) size a request's Range asks for, and what the
// reply must then say. A pure function: the connection applies the result and logs its texts.
#include <cstdint>
#include <string>

namespace vorn::server {

class HttpRequest;

struct RangeAsked {
    bool hasStart = false;
    bool hasEnd = false;
    int64_t start = 0;
    int64_t end = 0;  // negative: the last -end bytes
    static RangeAsked of(const HttpRequest& request);
};

struct ByteRange {
    int status = 200;  // 200 whole body, 206 part, 416 not satisfiable
    int64_t start = 0;
    int64_t length = 0;        // bytes to send (the content size for a 200; -1 when unknown)
    std::string contentRange;  // the Content-Range value of a 206
    // False when the body's end can only be told by closing (unknown size, compressed body).
    bool keepAlive = true;
    std::string clipWarning;     // an end beyond the content that was clipped
    std::string refusalWarning;  // why the range gave 416
};

ByteRange resolveByteRange(const RangeAsked& asked, int64_t size, bool strict, bool compressed);

}  // namespace vorn::server
