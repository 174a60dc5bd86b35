#include "server/http/ByteRange.h"

#include <cstdio>

#include "server/http/HttpRequest.h"

namespace vorn::server {

RangeAsked RangeAsked::of(const HttpRequest& request) {
    return RangeAsked{request.hasRangeStart, request.hasRangeEnd, request.rangeStart, request.rangeEnd};
}

ByteRange resolveByteRange(const RangeAsked& asked, int64_t size, bool strict, bool compressed) {
    RangeAsked range = asked;
    ByteRange result;
    result.length = size;
    if (range.hasEnd) {
        if (range.end >= size) {
            char text[160];
            std::snprintf(text, sizeof text, "Overzealous client asked for end range of %lld, content size is %lld; we'll clip.",
                          static_cast<long long>(range.end), static_cast<long long>(size));
            result.clipWarning = text;
            range.end = size - 1;
        }
        // A suffix, or the clip of an empty body.
        if (range.end < 0) {
            range.hasStart = true;
            range.start = size + range.end;
            // A suffix longer than the body asks for all of it (a player reading the tail of a
            // short file must not be refused).
            if (size > 0 && range.start < 0) range.start = 0;
            range.end = size - 1;
        }
    }
    result.start = range.start;
    if (!range.hasStart && !range.hasEnd) {
        result.status = 200;
        result.keepAlive = size >= 0 && !compressed;
        return result;
    }
    if (size < 0 && !strict) {
        result.status = 200;
        result.keepAlive = false;
        return result;
    }
    int64_t n = size;
    if (range.hasStart && range.hasEnd)
        n = range.end + 1 - range.start;
    else if (range.hasStart)
        n = size - range.start;
    bool ok = true;
    if (range.hasStart) ok = range.start >= 0 && (range.start < size || range.start < 1);
    if (ok && range.hasEnd) ok = range.end < size || range.end < 1;
    if (ok && n <= 0) ok = !(range.hasStart && range.start >= 1) && !(range.hasEnd && range.end >= 1);
    // An inverted range ("200-100") has nothing to send.
    if (ok && n < 0) ok = false;
    if (!ok) {
        char text[160];
        std::snprintf(text, sizeof text, "Range could not be satisfied %lld - %lld (total size=%lld)", static_cast<long long>(range.start),
                      static_cast<long long>(range.end), static_cast<long long>(size));
        result.status = 416;
        result.start = 0;
        result.length = 0;
        result.refusalWarning = text;
        return result;
    }
    // Only an empty body gets here with nothing to send, and no Content-Range can name a byte of
    // it ("bytes 0--1/0" is none a client reads): the range is met by the empty body whole.
    if (n == 0) {
        result.status = 200;
        result.start = 0;
        result.length = 0;
        result.keepAlive = !compressed;
        return result;
    }
    result.status = 206;
    // An end left without a start ("-0", or a suffix that did not parse) sends the whole body,
    // and the header must say so: "0-0" would announce one byte ahead of all of them.
    const int64_t last = range.hasStart && range.hasEnd ? range.end : size - 1;
    result.contentRange = "bytes " + (range.hasStart ? std::to_string(range.start) : std::string("0")) + "-" + std::to_string(last) + "/" +
                          std::to_string(size);
    result.keepAlive = !compressed;
    result.length = n;
    return result;
}

}  // namespace vorn::server
