#pragma once
// Numbers that come from a server or a peer and may sit at either end of the range: a step past
// the end stops there rather than coming round at the other end.

#include <cmath>
#include <cstdint>
#include <limits>

inline int64_t VNKSaturatingSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline int64_t VNKSaturatingDifference(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A count or index that arrives as a double (pages from a geometry, seconds, a count a format
// shows): below one it is 0, past the range the largest; one that is no number counts as 0.
inline uint64_t VNKSaturatingUnsignedOfDouble(double value) {
    if (!(value > 0)) return 0;
    if (value >= 0x1p64) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

enum class VNKMillisecondRounding { TowardZero, Down };

// Where whole milliseconds past the range of int64_t stop: a round number that peers already get.
inline constexpr int64_t VNKMillisecondsEdge = 9'200'000'000'000'000'000;

// Seconds as whole milliseconds. The seconds may come from a peer's timeline or a server's answer
// and be any number, and a double outside the range of int64_t cast to one is undefined: one that
// is no number counts as 0, one past the edge (an infinity too) is held at the edge.
// The product can fall a hair short of the whole millisecond the seconds were read from (290 ms
// reads as 0.29 s, which times 1000 is 289.99999...): the next millisecond is the one meant when
// it reads as seconds no further from zero (no greater, rounding down) than these.
inline int64_t VNKMillisecondsOfSeconds(double seconds, VNKMillisecondRounding rounding = VNKMillisecondRounding::TowardZero) {
    const bool down = rounding == VNKMillisecondRounding::Down;
    double milliseconds = down ? std::floor(seconds * 1000.0) : std::trunc(seconds * 1000.0);
    if (std::fabs(milliseconds) < 0x1p52) {
        const bool awayFromZeroIsDown = !down && seconds < 0;
        const double next = milliseconds + (awayFromZeroIsDown ? -1.0 : 1.0);
        if (awayFromZeroIsDown ? next / 1000.0 >= seconds : next / 1000.0 <= seconds) milliseconds = next;
    }
    if (std::isnan(milliseconds)) return 0;
    if (milliseconds >= double(VNKMillisecondsEdge)) return VNKMillisecondsEdge;
    if (milliseconds <= -double(VNKMillisecondsEdge)) return -VNKMillisecondsEdge;
    return int64_t(milliseconds);
}
