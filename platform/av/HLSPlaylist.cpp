#include "platform/av/HLSPlaylist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace platform::av {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Exactly `digits` decimal digits at `at`, advancing past them.
std::optional<int> number(std::string_view text, size_t& at, size_t digits) {
    if (at + digits > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
        char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += digits;
    return value;
}

bool expect(std::string_view text, size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

std::optional<double> parseDuration(std::string_view text) {
    text = trim(text.substr(0, text.find(',')));
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

// Hands each non-empty, trimmed line after the "#EXTM3U" header to visit, until it answers false.
// False when the text is no playlist at all.
template <typename Visit>
bool visitPlaylistLines(std::string_view text, Visit visit) {
    if (text.size() > kHLSPlaylistMaximumBytes) return false;
    if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (first) {
            if (line != "#EXTM3U") return false;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        if (!visit(line)) break;
    }
    return !first;
}

}  // namespace

std::optional<foundation::Date> parseHLSDate(std::string_view text) {
    text = trim(text);
    size_t at = 0;
    auto year = number(text, at, 4);
    if (!year || !expect(text, at, '-')) return std::nullopt;
    auto month = number(text, at, 2);
    if (!month || !expect(text, at, '-')) return std::nullopt;
    auto day = number(text, at, 2);
    if (!day || !(expect(text, at, 'T') || expect(text, at, 't'))) return std::nullopt;
    auto hour = number(text, at, 2);
    if (!hour || !expect(text, at, ':')) return std::nullopt;
    auto minute = number(text, at, 2);
    if (!minute || !expect(text, at, ':')) return std::nullopt;
    auto second = number(text, at, 2);
    if (!second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    double fraction = 0;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        double scale = 0.1;
        size_t digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
        }
        if (digits == 0) return std::nullopt;
    }
    int offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        auto offsetHours = number(text, at, 2);
        if (!offsetHours) return std::nullopt;
        expect(text, at, ':');
        auto offsetMinutes = number(text, at, 2);
        if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
        offset = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
    }
    if (at != text.size()) return std::nullopt;
    const double seconds = double(daysFromCivil(*year, unsigned(*month), unsigned(*day))) * 86400 + *hour * 3600 + *minute * 60 + *second;
    return foundation::Date(seconds + fraction - offset);
}

std::optional<std::string> firstHLSVariantURI(std::string_view text) {
    std::optional<std::string> uri;
    bool variantNext = false;
    visitPlaylistLines(text, [&](std::string_view line) {
        if (line.front() == '#') {
            // The stream's URI is the line after its tag; an I-frame stream names its own in a
            // URI attribute and is no variant to play.
            if (startsWith(line, "#EXT-X-STREAM-INF")) variantNext = true;
            return true;
        }
        if (variantNext) uri = std::string(line);
        return !uri;
    });
    return uri;
}

std::optional<HLSMediaPlaylist> parseHLSMediaPlaylist(std::string_view text) {
    HLSMediaPlaylist playlist;
    bool valid = true;
    double pendingDuration = -1;  // the last EXTINF's, below 0 before one
    // A programme date names the segment after it: the first one found is moved back to the
    // list's start by the durations before it.
    std::optional<foundation::Date> dateFound;
    double durationBeforeDate = 0;
    const bool isPlaylist = visitPlaylistLines(text, [&](std::string_view line) {
        if (startsWith(line, "#EXT-X-STREAM-INF") || startsWith(line, "#EXT-X-I-FRAME-STREAM-INF")) return valid = false;
        if (startsWith(line, "#EXTINF:")) {
            auto duration = parseDuration(line.substr(8));
            if (!duration) return valid = false;
            pendingDuration = *duration;
        } else if (startsWith(line, "#EXT-X-PLAYLIST-TYPE:")) {
            playlist.playlistType = std::string(trim(line.substr(21)));
        } else if (startsWith(line, "#EXT-X-PROGRAM-DATE-TIME:")) {
            if (!dateFound) {
                dateFound = parseHLSDate(line.substr(25));
                durationBeforeDate = playlist.duration;
            }
        } else if (line == "#EXT-X-ENDLIST") {
            playlist.endList = true;
        } else if (line.front() != '#') {
            // A segment's URI: the duration announced before it is its own.
            if (pendingDuration < 0) return valid = false;
            // Durations that each read may add up past any number, which would put the live edge
            // and the stream's dates nowhere: the length stops at the largest there is.
            playlist.duration = std::min(playlist.duration + pendingDuration, std::numeric_limits<double>::max());
            ++playlist.segmentCount;
            pendingDuration = -1;
        }
        return true;
    });
    if (!isPlaylist || !valid) return std::nullopt;
    if (dateFound) playlist.programDate = dateFound->dateByAddingTimeInterval(-durationBeforeDate);
    return playlist;
}

}  // namespace platform::av
