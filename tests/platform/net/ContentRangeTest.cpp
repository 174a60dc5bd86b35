/*
 * Runs a table of Content-Range values through parseContentRange, checking whether each is read at
 * all and, if so, its bounds and total.
 */
#include "platform/net/ContentRange.h"

#include <gtest/gtest.h>

using platform::net::parseContentRange;

TEST(ContentRangeTest, OnlyAWholeWellFormedRangeIsRead) {
    struct Case {
        const char* value;
        bool read;
        // Both ends are inclusive and count from zero, so 199 is the last byte of 200. The row
        // starting at 4294967296 (2^32) would wrap to 0 in 32 bits.
        uint64_t first, last;
        // Empty for a total given as `*`, which still leaves a readable range.
        std::optional<uint64_t> total;
    };
    const Case cases[] = {
        {"bytes 0-199/200", true, 0, 199, 200},
        {"bytes 100-199/*", true, 100, 199, std::nullopt},
        {"bytes 4294967296-4294967299/8589934592", true, 4294967296ULL, 4294967299ULL, 8589934592ULL},
        {"bytes */200", false, 0, 0, std::nullopt},  // the form of a refused range
        {"bytes 100-", false, 0, 0, std::nullopt},
        {"bytes 100-199", false, 0, 0, std::nullopt},
        {"bytes 199-100/200", false, 0, 0, std::nullopt},  // ends before it begins
        {"bytes 0-200/200", false, 0, 0, std::nullopt},    // past the end it names
        {"bytes -5-199/200", false, 0, 0, std::nullopt},
        {"bytes  0-199/200", false, 0, 0, std::nullopt},
        {"items 0-199/200", false, 0, 0, std::nullopt},
        {"bytes 0-199/200x", false, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto range = parseContentRange(c.value);
        // A mismatch ends the whole test, leaving later rows unrun.
        ASSERT_EQ(range.has_value(), c.read) << c.value;
        if (!range) continue;
        EXPECT_EQ(range->first, c.first) << c.value;
        EXPECT_EQ(range->last, c.last) << c.value;
        EXPECT_EQ(range->total, c.total) << c.value;
    }
}
