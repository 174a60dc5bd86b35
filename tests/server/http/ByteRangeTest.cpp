/*
 * Feeds resolveByteRange a table of requested ranges and body sizes and compares the resulting
 * status, position, length, headers and warnings, then checks the exact wording of the two
 * warnings.
 */
#include <gtest/gtest.h>

#include "server/http/ByteRange.h"

using namespace vorn::server;

namespace {

// One row: the request and body first, then the expected outcome. A size or length of -1 means
// unknown.
struct RangeCase {
    const char* name;
    RangeAsked asked;
    int64_t size;
    bool strict;
    bool compressed;
    int status;
    int64_t start;
    int64_t length;
    const char* contentRange;
    bool keepAlive;
    bool clipped;
};

}  // namespace

TEST(ByteRange, ResolvesEveryKindOfRange) {
    // Both ends are inclusive, so 100-199 is 100 bytes. A suffix is an end without a start, given
    // as a negative number: -100 of 1000 starts at 900. An end of 5000 is cut to 999, leaving 900
    // bytes from 100. An empty body asked for from 0 is a plain 200, since no Content-Range could
    // describe it.
    const RangeCase cases[] = {
        {"whole body", {}, 1000, false, false, 200, 0, 1000, "", true, false},
        {"start and end", {true, true, 100, 199}, 1000, false, false, 206, 100, 100, "bytes 100-199/1000", true, false},
        {"open end", {true, false, 990, 0}, 1000, false, false, 206, 990, 10, "bytes 990-999/1000", true, false},
        {"suffix", {false, true, 0, -100}, 1000, false, false, 206, 900, 100, "bytes 900-999/1000", true, false},
        {"end beyond the body is clipped", {true, true, 100, 5000}, 1000, false, false, 206, 100, 900, "bytes 100-999/1000", true, true},
        {"end at the size is clipped", {true, true, 100, 1000}, 1000, false, false, 206, 100, 900, "bytes 100-999/1000", true, true},
        {"suffix of no bytes", {false, true, 0, 0}, 1000, false, false, 206, 0, 1000, "bytes 0-999/1000", true, false},
        {"suffix longer than the body", {false, true, 0, -5000}, 1000, false, false, 206, 0, 1000, "bytes 0-999/1000", true, false},
        {"suffix of an empty body", {false, true, 0, -5}, 0, false, false, 416, 0, 0, "", true, false},
        {"start beyond the body", {true, false, 2000, 0}, 1000, false, false, 416, 0, 0, "", true, false},
        {"inverted", {true, true, 200, 100}, 1000, false, false, 416, 0, 0, "", true, false},
        {"empty body from 0", {true, false, 0, 0}, 0, false, false, 200, 0, 0, "", true, false},
        {"empty body with an end", {true, true, 0, 10}, 0, false, false, 416, 0, 0, "", true, true},
        {"unknown size, no range", {}, -1, false, false, 200, 0, -1, "", false, false},
        {"unknown size, lenient", {true, false, 10, 0}, -1, false, false, 200, 10, -1, "", false, false},
        {"unknown size, strict", {true, false, 10, 0}, -1, true, false, 416, 0, 0, "", true, false},
        {"compressed whole body", {}, 1000, false, true, 200, 0, 1000, "", false, false},
        {"compressed part", {true, true, 0, 9}, 1000, false, true, 206, 0, 10, "bytes 0-9/1000", false, false},
    };
    for (const RangeCase& c : cases) {
        ByteRange range = resolveByteRange(c.asked, c.size, c.strict, c.compressed);
        EXPECT_EQ(range.status, c.status) << c.name;
        EXPECT_EQ(range.contentRange, c.contentRange) << c.name;
        // Checked before refusals are skipped, because a refused range can carry a clip warning
        // too: 0-10 of an empty body does.
        EXPECT_EQ(range.clipWarning.empty(), !c.clipped) << c.name;
        EXPECT_EQ(range.refusalWarning.empty(), c.status != 416) << c.name;
        // For a 416 the start, length and keepAlive columns are not compared.
        if (c.status == 416) continue;
        EXPECT_EQ(range.start, c.start) << c.name;
        EXPECT_EQ(range.length, c.length) << c.name;
        EXPECT_EQ(range.keepAlive, c.keepAlive) << c.name;
    }
    EXPECT_EQ(resolveByteRange({true, true, 100, 5000}, 1000, false, false).clipWarning,
              "Overzealous client asked for end range of 5000, content size is 1000; we'll clip.");
    // An open range has no end, and the message prints the 0 it was given.
    EXPECT_EQ(resolveByteRange({true, false, 2000, 0}, 1000, false, false).refusalWarning,
              "Range could not be satisfied 2000 - 0 (total size=1000)");
}
