/*
 * Turns a double into text by working on its decimal digits as characters, not by arithmetic on
 * the value. The digits are split at the point, rounded to the allowed fraction length, trimmed or
 * padded with zeros, grouped, and only then given a sign and decimal separator. The locale is
 * taken from Locale::current() when the formatter is constructed, so a later change of the current
 * locale needs setLocale() to reach it.
 */
#include "platform/foundation/NumberFormatter.h"

#include <charconv>
#include <cmath>

namespace platform::foundation {

std::string NumberFormatter::stringFromNumber(double value) const {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-∞" : "∞";
    // A negative maximum counts as 0 and one above 15 as 15.
    int digits = std::max(0, std::min(maxFraction_, 15));
    // Round on the shortest decimal text of the value, so 1.9 stays 1.9 and is not 1.8999...
    // Without an exponent the text of a double runs to 309 digits before the point and 326
    // characters after it for the smallest.
    char shortest[400];
    auto res = std::to_chars(shortest, shortest + sizeof shortest, std::fabs(value), std::chars_format::fixed);
    if (res.ec != std::errc()) return {};
    std::string text(shortest, res.ptr);
    auto point = text.find('.');
    std::string integer = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if (int(fraction.size()) > digits) {
        std::string kept = fraction.substr(0, size_t(digits));
        std::string dropped = fraction.substr(size_t(digits));
        bool up = false;
        if (rounding_ != RoundingMode::Down) {
            if (dropped[0] > '5')
                up = true;
            else if (dropped[0] == '5') {
                // Separates an exact tie from a larger remainder: dropping "5" or "500" is a tie,
                // dropping "501" is not and rounds up even under HalfEven.
                bool rest = dropped.find_first_not_of('0', 1) != std::string::npos;
                if (rounding_ == RoundingMode::HalfUp || rest)
                    up = true;
                else {
                    // On a tie the last kept digit decides, which is the integer's when no
                    // fraction is kept: with 0 digits 2.5 gives "2" and 3.5 gives "4".
                    char last = kept.empty() ? integer.back() : kept.back();
                    up = (last - '0') % 2 == 1;
                }
            }
        }
        // Integer and kept fraction are joined so a carry can cross the point. 9.99 with one digit
        // is "99", becomes "00", then "100", and splits into "10" and "0".
        std::string all = integer + kept;
        if (up) {
            int i = int(all.size()) - 1;
            for (; i >= 0; --i) {
                if (all[size_t(i)] == '9') {
                    all[size_t(i)] = '0';
                } else {
                    ++all[size_t(i)];
                    break;
                }
            }
            if (i < 0) all.insert(0, "1");
        }
        integer = all.substr(0, all.size() - kept.size());
        fraction = all.substr(all.size() - kept.size());
    }
    while (int(fraction.size()) > minFraction_ && !fraction.empty() && fraction.back() == '0') fraction.pop_back();
    while (int(fraction.size()) < minFraction_) fraction.push_back('0');

    std::string grouped;
    if (grouping_) {
        std::string sep = locale_.groupingSeparator();
        for (size_t i = 0; i < integer.size(); ++i) {
            // A separator goes where a multiple of three digits remains, but not before the first:
            // "1234567" gets one at i = 1 and i = 4.
            if (i && (integer.size() - i) % 3 == 0) grouped += sep;
            grouped += integer[i];
        }
    } else {
        grouped = integer;
    }
    // Tested after rounding, so -0.0004 with three digits prints "0" and not "-0".
    bool zero = integer.find_first_not_of('0') == std::string::npos && fraction.find_first_not_of('0') == std::string::npos;
    std::string out = (value < 0 && !zero) ? "-" + grouped : grouped;
    if (!fraction.empty()) out += locale_.decimalSeparator() + fraction;
    return out;
}

}  // namespace platform::foundation
