#pragma once
// Rational media times and ranges, with the flags the player's callers test: a time is valid, or
// positive/negative infinity, or indefinite (the duration of a live stream).

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace platform::av {

struct MediaTime {
    enum Flags : uint32_t { Valid = 1, HasBeenRounded = 2, PositiveInfinity = 4, NegativeInfinity = 8, Indefinite = 16 };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;

    static MediaTime make(int64_t value, int32_t timescale) { return {value, timescale, timescale > 0 ? uint32_t(Valid) : 0u, 0}; }
    // Seconds at a timescale, rounded to the nearest unit. Seconds too many for the units to hold
    // (a length a server claims, say) count as the infinity they tend to.
    static MediaTime withSeconds(double seconds, int32_t timescale) {
        const double units = seconds * timescale;
        if (!std::isfinite(units) || std::fabs(units) >= 0x1p63) return seconds > 0 ? positiveInfinity() : invalid();
        return make(int64_t(std::llround(units)), timescale);
    }
    static MediaTime invalid() { return {}; }
    static MediaTime zero() { return make(0, 1); }
    static MediaTime indefinite() { return {0, 0, Valid | Indefinite, 0}; }
    static MediaTime positiveInfinity() { return {0, 0, Valid | PositiveInfinity, 0}; }

    bool isValid() const { return (flags & Valid) != 0; }
    bool isIndefinite() const { return isValid() && (flags & Indefinite) != 0; }
    bool isInfinite() const { return isValid() && (flags & (PositiveInfinity | NegativeInfinity)) != 0; }
    bool isNumeric() const { return isValid() && (flags & (Indefinite | PositiveInfinity | NegativeInfinity)) == 0; }
    // Seconds for a numeric time; NaN for an invalid or indefinite one, +-infinity for infinities.
    double seconds() const {
        if (isNumeric()) return timescale ? double(value) / timescale : 0.0;
        if (isValid() && (flags & PositiveInfinity)) return std::numeric_limits<double>::infinity();
        if (isValid() && (flags & NegativeInfinity)) return -std::numeric_limits<double>::infinity();
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Same instant (numeric times at any timescale; otherwise the same kind of non-number).
    bool operator==(const MediaTime& other) const {
        if (isNumeric() && other.isNumeric()) return value * int64_t(other.timescale) == other.value * int64_t(timescale);
        return flags == other.flags && !isNumeric() && !other.isNumeric();
    }
    std::string description() const {
        if (!isValid()) return "{INVALID}";
        if (isIndefinite()) return "{INDEFINITE}";
        if (isInfinite()) return (flags & PositiveInfinity) ? "{+INFINITY}" : "{-INFINITY}";
        return "{" + std::to_string(value) + "/" + std::to_string(timescale) + "}";
    }
};

struct TimeRange {
    MediaTime start;
    MediaTime duration;

    static TimeRange fromSeconds(double start, double duration, int32_t timescale = 1000) {
        return {MediaTime::withSeconds(start, timescale), MediaTime::withSeconds(duration, timescale)};
    }
    double startSeconds() const { return start.seconds(); }
    double endSeconds() const { return start.seconds() + duration.seconds(); }
    // Start included, end excluded, as the platform's ranges are.
    bool containsTime(const MediaTime& time) const {
        if (!time.isNumeric() || !start.isNumeric() || !duration.isNumeric()) return false;
        double t = time.seconds();
        return t >= startSeconds() && t < endSeconds();
    }
    bool operator==(const TimeRange&) const = default;
};

}  // namespace platform::av
