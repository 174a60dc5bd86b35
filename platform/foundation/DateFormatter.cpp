/*
 * Renders a date by walking the pattern once, left to right, after splitting the date into
 * calendar fields in the formatter's zone. Each step consumes a quoted stretch, one character that
 * is not an ASCII letter, or a run of one repeated letter, whose length chooses the width or the
 * form. Names come from the locale, the offset from the zone.
 */
#include "platform/foundation/DateFormatter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::foundation {

namespace {
// The width counts digits without the sign, and longer numbers are not cut: padded(-5, 2) gives
// "-05", padded(123, 2) gives "123".
std::string padded(long value, size_t width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}
}  // namespace

std::string DateFormatter::stringFromDate(const Date& date) const {
    Calendar calendar(zone_);
    DateComponents c = calendar.componentsFromDate(date);
    std::string out;
    const std::string& f = format_;
    for (size_t i = 0; i < f.size();) {
        char ch = f[i];
        if (ch == '\'') {
            size_t end = i + 1;
            if (end < f.size() && f[end] == '\'') {  // '' is a literal quote
                out += '\'';
                i += 2;
                continue;
            }
            // Quoted text runs to the next lone quote; a doubled quote inside it is one quote.
            while (end < f.size()) {
                if (f[end] != '\'') {
                    out += f[end++];
                } else if (end + 1 < f.size() && f[end + 1] == '\'') {
                    out += '\'';
                    end += 2;
                } else {
                    break;
                }
            }
            // Steps past the closing quote. With no closing quote, end is the pattern's length and
            // the loop simply finishes.
            i = end + 1;
            continue;
        }
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) {
            out += ch;
            ++i;
            continue;
        }
        size_t n = 1;
        while (i + n < f.size() && f[i + n] == ch) ++n;
        switch (ch) {
            // Only "yy" shortens the year: 2026 gives "26", while "y" and "yyyy" give "2026".
            case 'y': out += n == 2 ? padded(c.year % 100, 2) : padded(c.year, n); break;
            case 'M':
            case 'L':
                if (n >= 4)
                    out += locale_.monthName(c.month, false);
                else if (n == 3)
                    out += locale_.monthName(c.month, true);
                else
                    out += padded(c.month, n);
                break;
            case 'd': out += padded(c.day, n); break;
            case 'E': out += locale_.weekdayName(c.weekday, n < 4); break;
            case 'H': out += padded(c.hour, n); break;
            // Hours 0 and 12 both show as 12, and 15 shows as 3.
            case 'h': out += padded(c.hour % 12 == 0 ? 12 : c.hour % 12, n); break;
            case 'm': out += padded(c.minute, n); break;
            case 's': out += padded(c.second, n); break;
            case 'S': {
                // A date holds its time to about a quarter of a microsecond, so its fraction is read
                // to the microsecond first: .123 is stored as .12299990..., and shows as 123.
                const long micros = long(std::min(std::round(c.fraction * 1e6), 999999.0));
                // Digits are cut, not rounded: 123456 micros give 123 for "SSS" and 12345600 for
                // eight letters. The cap at 999999 above keeps a fraction that rounds up to a
                // whole second from gaining a seventh digit.
                const long scaled = n <= 6 ? micros / long(std::pow(10.0, double(6 - n))) : micros * long(std::pow(10.0, double(n - 6)));
                out += padded(scaled, n);
                break;
            }
            case 'a': out += c.hour < 12 ? locale_.amSymbol() : locale_.pmSymbol(); break;
            case 'Z': {
                int offset = zone_.secondsFromGMTForDate(date);
                // The sign is written apart and the parts taken from the absolute value: -12600
                // seconds gives "-0330".
                out += (offset < 0 ? "-" : "+") + padded(std::abs(offset) / 3600, 2) + padded(std::abs(offset) % 3600 / 60, 2);
                break;
            }
            default: out.append(n, ch); break;
        }
        i += n;
    }
    return out;
}

}  // namespace platform::foundation
