// The playlist facts read beside the demuxer: programme dates in their usual spellings, dates
// that name a later segment, and text that must give no facts rather than wrong ones.
#include "platform/av/HLSPlaylist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <optional>
#include <string>
#include <vector>

using namespace platform::av;

namespace {

TEST(HLSPlaylistTest, ProgrammeDatesInTheirSpellings) {
    struct Case {
        std::string text;
        std::optional<double> seconds;  // since 1970; none when refused
    };
    // An offset is taken off the clock time to reach UTC: 21:29:48.250 at +01:00 is 20:29:48.250Z,
    // and 15:29:48 at -0500, written without its colon, is 20:29:48Z. The refused rows differ from
    // a good date by one detail each, such as a space for the T, month 13, a point with no digits
    // after it or text after the zone.
    const std::vector<Case> cases = {
        {"2026-03-01T20:29:48.000Z", 1772396988},
        {"2026-03-01T20:29:48Z", 1772396988},
        {"2026-03-01T21:29:48.250+01:00", 1772396988.25},
        {"2026-03-01T15:29:48-0500", 1772396988},
        {"1969-12-31T23:59:59Z", -1},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2026-03-01 20:29:48Z", std::nullopt},
        {"2026-13-01T20:29:48Z", std::nullopt},
        {"2026-03-01T20:29:48.Z", std::nullopt},
        {"2026-03-01T20:29:48Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto date = parseHLSDate(c.text);
        // Fatal on purpose: once both sides agree on having a value, the dereference of c.seconds
        // below cannot hit an empty optional.
        ASSERT_EQ(date.has_value(), c.seconds.has_value());
        if (date) {
            // Doubles near 1.77e9 lie about 2.4e-7 apart, so the tolerance allows only a few steps
            // of rounding.
            EXPECT_NEAR(date->timeIntervalSince1970(), *c.seconds, 1e-6);
        }
    }
}

TEST(HLSPlaylistTest, MediaPlaylistsGiveTheirKindLengthEndAndFirstDate) {
    const std::string event =
        "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:2\r\n#EXT-X-PLAYLIST-TYPE:EVENT\r\n"
        "#EXTINF:2.000000,\r\nseg0.ts\r\n"
        "#EXT-X-PROGRAM-DATE-TIME:2026-03-01T20:29:50.000Z\r\n#EXTINF:1.5,\r\nseg1.ts\r\n"
        "#EXT-X-PROGRAM-DATE-TIME:2030-01-01T00:00:00.000Z\r\n#EXTINF:2,\r\nseg2.ts\r\n";
    auto parsed = parseHLSMediaPlaylist(event);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->playlistType, "EVENT");
    EXPECT_EQ(parsed->segmentCount, 3u);
    EXPECT_DOUBLE_EQ(parsed->duration, 5.5);
    EXPECT_FALSE(parsed->endList);
    ASSERT_TRUE(parsed->programDate);
    // The date 20:29:50 stands on seg1, after 2 seconds of seg0, so the list starts at 20:29:48.
    // The 2030 date on seg2 must not replace the one already found.
    EXPECT_DOUBLE_EQ(parsed->programDate->timeIntervalSince1970(), 1772396988) << "a date on the second segment dates the first";

    auto ended = parseHLSMediaPlaylist("#EXTM3U\n#EXT-X-PROGRAM-DATE-TIME:not a date\n#EXTINF:4,\nhttp://h/a.ts\n#EXT-X-ENDLIST\n");
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->endList);
    EXPECT_TRUE(ended->playlistType.empty());
    EXPECT_FALSE(ended->programDate) << "a date that does not read gives none";
    EXPECT_DOUBLE_EQ(ended->duration, 4);

    // Lengths that each read but add up past any number: the list's length and first date stay numbers.
    auto claimed = parseHLSMediaPlaylist(
        "#EXTM3U\n#EXTINF:1e308,\na.ts\n#EXTINF:1e308,\nb.ts\n#EXT-X-PROGRAM-DATE-TIME:2026-03-01T20:29:50Z\n#EXTINF:2,\nc.ts\n");
    // 1e308 + 1e308 is beyond the largest double, so a plain sum would be infinite, and so would a
    // start date worked out by subtracting it. The total is expected to stop at the maximum, where
    // the last 2 seconds no longer change it.
    ASSERT_TRUE(claimed);
    EXPECT_TRUE(std::isfinite(claimed->duration)) << claimed->duration;
    EXPECT_EQ(claimed->duration, std::numeric_limits<double>::max());
    ASSERT_TRUE(claimed->programDate);
    EXPECT_TRUE(std::isfinite(claimed->programDate->timeIntervalSince1970())) << claimed->programDate->timeIntervalSince1970();

    // In order: empty text, a missing header, a master playlist, a length that is no number, a
    // negative length, a segment with no length, and text 8 bytes over the size limit, whatever
    // that limit is.
    const std::vector<std::string> refused = {
        "",
        "not a playlist\n#EXTINF:2,\na.ts\n",
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nlow/index.m3u8\n",
        "#EXTM3U\n#EXTINF:two,\na.ts\n",
        "#EXTM3U\n#EXTINF:-2,\na.ts\n",
        "#EXTM3U\na.ts\n",
        "#EXTM3U\n" + std::string(kHLSPlaylistMaximumBytes, '#'),
    };
    for (const auto& text : refused) {
        // The cut keeps the oversized case from filling the failure output.
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_FALSE(parseHLSMediaPlaylist(text));
    }
}

TEST(HLSPlaylistTest, AMasterPlaylistNamesItsFirstVariant) {
    struct Case {
        std::string text;
        std::optional<std::string> uri;
    };
    // First means first in the text, not by bandwidth: 800000 is listed before 90. The second row
    // puts a byte order mark, an I-frame entry, a blank line and a note in the way, and expects
    // the address trimmed of spaces but otherwise left relative, with its query.
    const std::vector<Case> cases = {
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nsession/7/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=90\nlow.m3u8\n",
         "session/7/index.m3u8"},
        {"\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-I-FRAME-STREAM-INF:URI=\"iframes.m3u8\"\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\n\r\n# note\r\n"
         "  ../b/index.m3u8?token=t \r\n",
         "../b/index.m3u8?token=t"},
        {"#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:URI=\"iframes.m3u8\"\n", std::nullopt},
        {"#EXTM3U\n#EXTINF:2,\nseg0.ts\n#EXT-X-ENDLIST\n", std::nullopt},
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", std::nullopt},
        {"#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing the optionals whole checks refusal and address together, and an empty string
        // would not pass for nullopt.
        EXPECT_EQ(firstHLSVariantURI(c.text), c.uri);
    }
}

}  // namespace
