/*
 * Converts between the text found in attributes and typed values, in both directions, through
 * transformers registered by name. Text helpers at the top read numbers and dates leniently or
 * strictly as each format needs; above them sit table, list and function-based transformers, and
 * registerEverything binds each one to its name. Registration runs once, started by a load step or
 * by the first call to transform, reverseTransform or named. Forward conversions accept a number
 * as well as a string by first turning it into text. Most of the care goes into round trips, so
 * that a written value reads back as the same value.
 */
#include "kit/model/VNKValueTransformers.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/Foundation/VNKVersion.h"
#include "kit/model/VNKSource.h"
#include "kit/model/VNKTextHash.h"
#include "platform/foundation/TimeZone.h"

#include "platform/runtime/Assert.h"
#include "platform/runtime/Runtime.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

using platform::foundation::Array;
using platform::foundation::Date;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::ValueTransformer;
using platform::foundation::ValueTransformerPtr;

namespace vnk_text {

namespace {
// Returns a view into the caller's text, so the result lives no longer than that text. Blanks
// alone give an empty view.
std::string_view skipBlanks(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\f' || t[i] == '\v')) ++i;
    return t.substr(i);
}

// Saturating signed reading of the leading digits, as the platform's text-to-number reads do.
template <class T>
T integerPrefix(std::string_view text) {
    std::string_view t = skipBlanks(text);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    // Accumulate as a negative number so the most negative value is reachable.
    T value = 0;
    // The negative range reaches one further than the positive one: 32-bit values run from
    // -2147483648 to 2147483647. Building downwards means "-2147483648" needs no special case.
    constexpr T lowest = std::numeric_limits<T>::min();
    constexpr T highest = std::numeric_limits<T>::max();
    bool overflow = false;
    for (char c : t) {
        // The first character that is not a digit ends the number without an error, so "12abc"
        // reads as 12 and a text with no leading digits as 0.
        if (c < '0' || c > '9') break;
        int digit = c - '0';
        if (!overflow) {
            // Tests before multiplying, since signed overflow is undefined. For 32 bits with value
            // -214748364, digit 8 gives a limit of -2147483640 / 10 = -214748364, so it still fits
            // and yields -2147483648; digit 9 gives -214748363, and the value lies below it, so it
            // overflows.
            if (value < (lowest + digit) / 10) {
                overflow = true;
            } else {
                value = T(value * 10 - digit);
            }
        }
    }
    // Out-of-range text sticks to the nearest end of the range: "-99999999999" as 32 bits gives
    // -2147483648.
    if (overflow) return negative ? lowest : highest;
    if (negative) return value;
    // The text "2147483648" reaches the lowest value without setting the overflow flag, yet its
    // positive form does not exist in 32 bits. Negating it would overflow, so it becomes the
    // highest value instead.
    return value == lowest ? highest : T(-value);
}
}  // namespace

int32_t intValue(std::string_view text) { return integerPrefix<int32_t>(text); }
int64_t longLongValue(std::string_view text) { return integerPrefix<int64_t>(text); }

double doubleValue(std::string_view text) {
    std::string_view t = skipBlanks(text);
    // std::from_chars accepts a leading minus but not a plus, so the plus is removed by hand.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    double value = 0;
    // from_chars ignores the locale, so the decimal separator is a point on any device. It stops
    // at the first character that does not belong to the number, which makes "2.5x" read as 2.5.
    auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    // Text with no number in front and numbers too large or too small for a double both end up as
    // 0.
    if (result.ec != std::errc()) return 0;
    return value;
}

float floatValue(std::string_view text) { return float(doubleValue(text)); }

// Writes a number in the form the readers above understand. Booleans become "1" and "0", and
// values that are neither number nor string give an empty text.
std::string numberText(const Value& number) {
    switch (number.type()) {
        case Value::Type::Bool: return number.boolValue() ? "1" : "0";
        case Value::Type::Int: return std::to_string(number.intValue());
        case Value::Type::UInt: return std::to_string(number.uintValue());
        case Value::Type::Double: {
            double d = number.doubleValue();
            // Whole doubles are written as integers, so 3.0 becomes "3". The 1e15 limit keeps the
            // cast well inside 64 bits, and the finiteness test comes first because infinity and
            // NaN cannot be cast.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(int64_t(d));
            char buffer[64];
            // Without a precision, to_chars gives the shortest text that reads back as the same
            // double. It writes no terminating zero, so the string is built from the returned end
            // pointer.
            auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
            return std::string(buffer, result.ptr);
        }
        case Value::Type::String: return *number.string();
        default: return {};
    }
}

}  // namespace vnk_text

namespace {

using vnk_text::numberText;

// The text a forward conversion works on: the text itself, a number's text, else empty.
std::string transformerTextOf(const Value& value) {
    if (auto s = value.string()) return *s;
    if (value.isNumber()) return numberText(value);
    return {};
}

// Drops empty pieces, so "a,,b," gives "a" and "b", and an empty text gives an empty list.
std::vector<std::string> splitNonEmpty(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Keeps empty pieces, unlike splitNonEmpty: "a," gives "a" and an empty piece, and an empty text
// gives one empty piece. The header parsing below counts pieces and depends on this.
std::vector<std::string> splitAll(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string join(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

// MARK: Dates in the device's time zone

bool parseDigits(const std::string& t, size_t& i, int minDigits, int maxDigits, int& out) {
    // Reads between minDigits and maxDigits digits from position i and moves i past them. On
    // failure out is left alone, but i may have moved, so callers give up on the whole text. With
    // maxDigits at 4 or less, as used here, the sum cannot overflow.
    int n = 0;
    int value = 0;
    while (i < t.size() && n < maxDigits && t[i] >= '0' && t[i] <= '9') {
        value = value * 10 + (t[i] - '0');
        ++i;
        ++n;
    }
    if (n < minDigits) return false;
    out = value;
    return true;
}

bool expect(const std::string& t, size_t& i, char c) {
    // Moves past the character when it matches and leaves i in place when it does not, which lets
    // the callers chain these checks with || and stop at the first mismatch.
    if (i >= t.size() || t[i] != c) return false;
    ++i;
    return true;
}

bool validCalendarDay(int year, int month, int day) {
    // The month is checked before it indexes the table of days.
    if (month < 1 || month > 12 || day < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int limit = days[month - 1];
    // Century years are leap years when divisible by 400: 2000 has a 29 February, 1900 does not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && leap) limit = 29;
    return day <= limit;
}

// "yyyy-MM-dd" as local midnight.
std::optional<Date> parseDay(const std::string& t) {
    size_t i = 0;
    int y = 0, m = 0, d = 0;
    // The year needs exactly four digits, while month and day may have one or two, so "2024-3-5"
    // is accepted. The final length test rejects trailing text, which is how a full timestamp
    // fails here and goes on to parseTimestamp.
    if (!parseDigits(t, i, 4, 4, y) || !expect(t, i, '-') || !parseDigits(t, i, 1, 2, m) || !expect(t, i, '-') ||
        !parseDigits(t, i, 1, 2, d) || i != t.size())
        return std::nullopt;
    // Checked here because a calendar may roll an impossible day such as 30 February over into the
    // next month instead of refusing it.
    if (!validCalendarDay(y, m, d)) return std::nullopt;
    platform::foundation::DateComponents components;
    components.year = y;
    components.month = m;
    components.day = d;
    return platform::foundation::Calendar().dateFromComponents(components);
}

// "yyyy-MM-dd'T'HH:mm:ss" followed by "Z" or a "+hh:mm" / "+hhmm" / "+hh" offset.
std::optional<Date> parseTimestamp(const std::string& t) {
    size_t i = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!parseDigits(t, i, 4, 4, y) || !expect(t, i, '-') || !parseDigits(t, i, 1, 2, mo) || !expect(t, i, '-') ||
        !parseDigits(t, i, 1, 2, d) || !expect(t, i, 'T') || !parseDigits(t, i, 1, 2, h) || !expect(t, i, ':') ||
        !parseDigits(t, i, 1, 2, mi) || !expect(t, i, ':') || !parseDigits(t, i, 1, 2, s))
        return std::nullopt;
    // A second of 60 is let through for leap seconds; timegm normalizes it, so 23:59:60 becomes
    // 00:00:00 of the next day.
    if (!validCalendarDay(y, mo, d) || h > 23 || mi > 59 || s > 60) return std::nullopt;
    int offset = 0;
    if (i < t.size() && t[i] == 'Z') {
        ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        int sign = t[i] == '-' ? -1 : 1;
        ++i;
        int oh = 0, om = 0;
        if (!parseDigits(t, i, 2, 2, oh)) return std::nullopt;
        // The colon is optional, and so are the minutes: "+02:00", "+0200" and "+02" all give 7200
        // seconds.
        if (i < t.size() && t[i] == ':') ++i;
        if (i < t.size()) {
            if (!parseDigits(t, i, 2, 2, om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
    } else {
        // A zone is required. A time with nothing after the seconds, or with fractional seconds,
        // gives no date, because guessing a zone could shift it by hours.
        return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC, where mktime would apply the device's zone on top of the
    // offset in the text.
    time_t utc = timegm(&tm);
    // A zone ahead of UTC reaches the same clock time earlier, so its offset is subtracted:
    // 12:00:00+02:00 is 10:00:00 UTC.
    return Date(double(utc - offset));
}

// Uses the same default calendar as parseDay, which the round-trip check in the day transformer
// needs: with different zones the day could shift by one.
std::string formatDay(const Date& date) {
    auto c = platform::foundation::Calendar().componentsFromDate(date);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buffer;
}

std::string formatTimestamp(const Date& date) {
    auto zone = platform::foundation::TimeZone::defaultTimeZone();
    auto c = platform::foundation::Calendar(zone).componentsFromDate(date);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    std::string out = buffer;
    // The offset is asked for this particular date, since daylight saving changes it over the
    // year.
    long offset = zone.secondsFromGMTForDate(date);
    if (offset == 0) return out + "Z";
    char sign = offset < 0 ? '-' : '+';
    // The sign is written separately, so hours and minutes must both be positive. An offset of
    // -12600 gives '-', 12600 / 3600 = 3 and 1800 / 60 = 30, hence "-03:30".
    offset = std::labs(offset);
    std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
    return out + buffer;
}

// MARK: Transformer kinds

class TableTransformer final : public ValueTransformer {
public:
    // Takes separate tables for reading and writing, because several texts may read as one value
    // and some values may be written but not read. Most callers get both from makeTable; two below
    // fill them by hand.
    TableTransformer(std::string valueClass, VNKTextMap<Value> forward, std::vector<std::pair<Value, std::string>> reverse,
                     Value defaultValue, Value reverseDefault)
        : valueClass_(std::move(valueClass)),
          forward_(std::move(forward)),
          reverse_(std::move(reverse)),
          default_(std::move(defaultValue)),
          reverseDefault_(std::move(reverseDefault)) {}

    std::string transformedValueClass() const override { return valueClass_; }
    Value transformedValue(const Value& value) const override {
        auto it = forward_.find(transformerTextOf(value));
        return it == forward_.end() ? default_ : it->second;
    }
    // Finds the entry straight from the view, without building a std::string; VNKTextMap's
    // transparent hash makes that possible. It has to give the same answer as transformedValue for
    // the same text.
    Value transformedValueFromText(std::string_view text) const override {
        auto it = forward_.find(text);
        return it == forward_.end() ? default_ : it->second;
    }
    Value reverseTransformedValue(const Value& value) const override {
        if (!value.isNilOrNull()) {
            // A linear scan by equality, so a Value needs neither a hash nor an ordering; the
            // tables are short. Nil, null and unlisted values all end at the reverse default.
            for (auto& [v, text] : reverse_) {
                if (v == value) return Value(text);
            }
        }
        return reverseDefault_;
    }
    // Tells a listed text from one that merely fell back to the default, which the converted value
    // alone cannot show.
    bool knowsText(const std::string& text) const { return forward_.count(text) != 0; }

private:
    std::string valueClass_;
    VNKTextMap<Value> forward_;
    std::vector<std::pair<Value, std::string>> reverse_;
    Value default_;
    Value reverseDefault_;
};

// Converts comma-separated text piece by piece through another transformer. It holds that
// transformer's name rather than a pointer and looks it up at each conversion, so the two can be
// registered in either order.
class ListTransformer final : public ValueTransformer {
public:
    explicit ListTransformer(std::string component) : component_(std::move(component)) {}
    std::string transformedValueClass() const override { return "array"; }
    Value transformedValue(const Value& value) const override {
        auto component = ValueTransformer::valueTransformerForName(component_);
        Array out;
        for (auto& piece : splitNonEmpty(transformerTextOf(value), ',')) {
            // Pieces that convert to nil are left out, but a component with a default keeps its
            // place: with the content source protocols, "stream,other,download" becomes 1, 0, 2.
            // If the component is not registered, the result is an empty array.
            Value v = component ? component->transformedValue(Value(piece)) : Value();
            if (!v.isNil()) out.push_back(std::move(v));
        }
        return Value(std::move(out));
    }
    Value reverseTransformedValue(const Value& value) const override {
        auto array = value.array();
        // A value that is no array gives nil, which stays distinct from the empty text written for
        // an empty array.
        if (!array) return Value();
        auto component = ValueTransformer::valueTransformerForName(component_);
        std::vector<std::string> pieces;
        for (auto& element : *array) {
            Value text = component ? component->reverseTransformedValue(element) : Value();
            // A value with no text has nothing to contribute to the list.
            if (auto s = text.string()) pieces.push_back(*s);
        }
        return Value(join(pieces, ","));
    }

private:
    std::string component_;
};

using Fn = ValueTransformer::Function;

void add(const std::string& name, const std::string& valueClass, Fn forward, Fn reverse) {
    ValueTransformer::setValueTransformerForName(ValueTransformer::makeWithFunctions(valueClass, std::move(forward), std::move(reverse)),
                                                 name);
}

// A transformer whose forward direction reads only the text of its value: it reads attribute
// text in place, and a value by that value's text, so that both ways agree.
void addText(const std::string& name, const std::string& valueClass, Value (*forward)(std::string_view), Fn reverse) {
    ValueTransformer::setValueTransformerForName(
        ValueTransformer::makeWithFunctions(
            valueClass, [forward](const Value& v) { return forward(transformerTextOf(v)); }, std::move(reverse), forward),
        name);
}

std::shared_ptr<TableTransformer> makeTable(const std::string& valueClass, const VNKValueTransformers::ValueMap& map,
                                            const Value& defaultValue, const Value& reverseDefault) {
    VNKTextMap<Value> forward;
    std::vector<std::pair<Value, std::string>> reverse;
    for (auto& [text, value] : map) {
        // A text listed twice keeps its last value for reading.
        forward[text] = value;
        // Later texts for the same value win.
        bool replaced = false;
        for (auto& entry : reverse) {
            if (entry.first == value) {
                entry.second = text;
                replaced = true;
            }
        }
        if (!replaced) reverse.emplace_back(value, text);
    }
    return std::make_shared<TableTransformer>(valueClass, std::move(forward), std::move(reverse), defaultValue, reverseDefault);
}

// Table entries go through these two helpers so that each one states whether it is stored as
// unsigned or signed.
Value u(uint64_t v) { return Value(v); }
Value i(int64_t v) { return Value(v); }

struct BitName {
    uint64_t bit;
    const char* name;
};

// Combines the bits of the names found: with the controllable table, "volume,stop" gives 1 | 2048
// = 2049. Names outside the table, and empty pieces, add nothing.
Value bitsFromText(const std::string& text, const std::vector<BitName>& table) {
    uint64_t bits = 0;
    for (auto& piece : splitAll(text, ',')) {
        for (auto& entry : table) {
            if (piece == entry.name) bits |= entry.bit;
        }
    }
    return Value(bits);
}

Value textFromBits(const Value& value, const std::vector<BitName>& table) {
    uint64_t bits = value.uintValue();
    std::vector<std::string> names;
    // Names come out in table order, whatever order they were read in, and bits without an entry
    // are dropped. No bits at all give an empty text.
    for (auto& entry : table) {
        if (bits & entry.bit) names.push_back(entry.name);
    }
    return Value(join(names, ","));
}

const std::vector<BitName>& controllableBits() {
    // Each entry must have a power of two of its own, or writing one option would name another as
    // well. The names have to match the text exactly, including case.
    static const std::vector<BitName> table = {{1, "volume"},       {2, "shuffle"},         {4, "repeat"},         {8, "audioStream"},
                                               {16, "videoStream"}, {32, "subtitleStream"}, {64, "skipPrevious"},  {128, "skipNext"},
                                               {256, "seekTo"},     {512, "stepBack"},      {1024, "stepForward"}, {2048, "stop"},
                                               {4096, "playPause"}};
    return table;
}

// Declared ahead because registerEverything uses both, while their definitions stand near the end
// in a reopened part of the same unnamed namespace.
Value versionFromText(const std::string& text);
std::string textOfVersion(const Value& version);

// Runs under the call_once in registerAll, so nothing in here may call registerAll, transform or
// named: entering the same once_flag again from inside would never finish. The two registration
// methods it uses go straight to the registry.
void registerEverything() {
    using VT = VNKValueTransformers;
    auto table = [](const std::string& name, const std::string& valueClass, const VT::ValueMap& map, const Value& def,
                    const Value& revDef) {
        VT::registerValueTransformerWithNameTransformedValueClassValueMapDefaultValueReverseDefaultValue(name, valueClass, map, def,
                                                                                                         revDef);
    };
    // The enumeration texts come from the kit's own tables, so a transformer never disagrees with them.
    VT::ValueMap contentTypes;
    // Counts up until the kit has no text for a number, so the types must be numbered without gaps
    // from 0; one missing text would end the loop and leave out all later types. The player states
    // are gathered the same way.
    for (int64_t type = 0; auto text = VNKStringFromContentType(type); ++type) contentTypes.emplace_back(*text, i(type));
    VT::ValueMap playerStates;
    for (uint64_t state = 0; auto text = VNKStringFromPlayerState(state); ++state) playerStates.emplace_back(*text, u(state));

    // Day dates: a plain day reads as local midnight; a full timestamp is accepted as well, and a
    // value that is not a local midnight keeps its time by being written as a timestamp.
    add(
        VNKDayStringToDateTransformer, "date",
        [](const Value& v) -> Value {
            std::string t = transformerTextOf(v);
            // The day form goes first and fails on anything longer, so the order costs nothing for
            // timestamps. Text in neither form gives nil.
            if (auto d = parseDay(t)) return Value(*d);
            if (auto d = parseTimestamp(t)) return Value(*d);
            return Value();
        },
        [](const Value& v) -> Value {
            auto date = v.date();
            if (!date) return Value();
            std::string day = formatDay(*date);
            // Reads the written day back to see whether anything was lost. Local midnight comes
            // back equal and is written as the day; 09:30 differs by nine and a half hours and is
            // written as a timestamp. The missing-date test covers years that no longer fit in
            // four digits.
            auto back = parseDay(day);
            if (!back || back->timeIntervalSince1970() != date->timeIntervalSince1970()) return Value(formatTimestamp(*date));
            return Value(day);
        });

    add(
        VNKHTTPHeaderStringToDictionaryTransformer, "dictionary",
        [](const Value& v) -> Value {
            Dictionary out;
            for (auto& piece : splitAll(transformerTextOf(v), '&')) {
                auto parts = splitAll(piece, '=');
                // Exactly one '=' is expected in each piece: "a=1&b&c=2" keeps a and c, while b
                // has one part and is skipped. A piece such as "a=b=c" has three parts and is
                // skipped too.
                if (parts.size() != 2) continue;
                // A value that does not decode is skipped rather than stored half-decoded.
                auto decoded = vnk_URLDecodedString(parts[1]);
                if (!decoded) continue;
                out.setObjectForKey(Value(*decoded), parts[0]);
            }
            return Value(std::move(out));
        },
        [](const Value& v) -> Value {
            auto dictionary = v.dictionary();
            if (!dictionary) return Value();
            std::vector<std::string> pieces;
            // The value is encoded and the key written as it stands, mirroring the reading, which
            // decodes the value alone. The order of the pieces follows the dictionary's iteration.
            for (auto& [key, value] : *dictionary) pieces.push_back(key + "=" + vnk_URLEncodedString(transformerTextOf(value)));
            return Value(join(pieces, "&"));
        });

    addText(
        VNKLiteralStringToBooleanTransformer, "number", [](std::string_view t) -> Value { return Value(t == "true"); },
        [](const Value& v) -> Value { return Value(v.boolValue() ? "true" : "false"); });

    addText(
        VNKMillisecondStringToTimeIntervalTransformer, "number",
        [](std::string_view t) -> Value { return Value(vnk_text::doubleValue(t) / 1000.0); },
        [](const Value& v) -> Value {
            if (v.isNilOrNull()) return Value();
            const double seconds = v.doubleValue();
            // Drops any part below a millisecond. For 1.5 s this gives 1500, and the check below
            // keeps it, because 1501 ms would read as 1.501 s, which is more than was given.
            double ms = std::trunc(seconds * 1000.0);
            // Infinity and NaN have no integer form and must be caught before the cast further
            // down, whose result would be undefined for them.
            if (!std::isfinite(ms)) return Value(std::string("0"));
            // The product can fall a hair short of the whole millisecond the seconds were read
            // from (1001 ms reads as 1.001 s, which times 1000 is 1000.9999...): the next
            // millisecond is the one meant when it reads as no more than these seconds.
            if (std::fabs(ms) < 0x1p52) {
                const double next = ms + (seconds < 0 ? -1.0 : 1.0);
                // Negative times mirror the test, since truncation moves them towards zero as
                // well: the candidate is one further from zero and is taken if it does not pass
                // the given seconds.
                if (seconds < 0 ? next / 1000.0 >= seconds : next / 1000.0 <= seconds) ms = next;
            }
            // Past the 64-bit range the cast would wrap (or worse); the number's own text reads back.
            if (std::fabs(ms) >= 9.2e18) return Value(numberText(Value(ms)));
            return Value(std::to_string(int64_t(ms)));
        });

    // Uses the same contentTypes table as VNKStringToContentTypeTransformer, so both names convert
    // alike. Unlisted text reads as 0, and a value outside the table writes as nil.
    table(VNKPlaylistTypeStringToContentTypeTransformer, "number", contentTypes, i(0), Value());

    add(
        VNKStringListToArrayTransformer, "array",
        [](const Value& v) -> Value {
            Array out;
            for (auto& piece : splitNonEmpty(transformerTextOf(v), ',')) out.push_back(Value(piece));
            return Value(std::move(out));
        },
        [](const Value& v) -> Value {
            auto array = v.array();
            if (!array) return Value();
            std::vector<std::string> pieces;
            // An element without text adds an empty piece, so "a", nil, "b" is written as "a,,b";
            // reading skips empty pieces and gives back "a" and "b". Texts that contain a comma
            // themselves come back as several elements.
            for (auto& element : *array) pieces.push_back(transformerTextOf(element));
            return Value(join(pieces, ","));
        });

    VT::registerStringListTransformerWithNameComponentTransformerName(VNKStringListToContentTypeArrayTransformer,
                                                                      VNKStringToContentTypeTransformer);
    // Registered before its component: the component is looked up at every call.
    VT::registerStringListTransformerWithNameComponentTransformerName(VNKStringListToMediaProviderProtocolArrayTransformer,
                                                                      VNKStringToContentSourceProtocolTransformer);

    table(VNKStringToAnnouncementStyleTransformer, "number",
          {{*VNKStringFromAnnouncementStyle(int64_t(VNKAnnouncementStyle::Priority)), u(uint64_t(VNKAnnouncementStyle::Priority))}}, u(0),
          Value());

    addText(
        VNKStringToBooleanTransformer, "number", [](std::string_view t) -> Value { return Value(t == "1"); },
        [](const Value& v) -> Value { return Value(v.boolValue() ? "1" : "0"); });

    // Zero has no entry, so it is written through the reverse default as "unknown", and reading
    // "unknown" leads back to 0 through the forward default.
    table(VNKStringToContentSourceProtocolTransformer, "number", {{"stream", i(1)}, {"download", i(2)}, {"livetv", i(3)}}, i(0),
          Value("unknown"));
    table(VNKStringToContentTypeTransformer, "number", contentTypes, i(0), Value());

    addText(
        VNKStringToDoubleTransformer, "number", [](std::string_view t) -> Value { return Value(vnk_text::doubleValue(t)); },
        [](const Value& v) -> Value { return v.isNilOrNull() ? Value() : Value(numberText(Value(v.doubleValue()))); });

    table(VNKStringToFilterTypeTransformer, "number", {{"unknown", u(0)}, {"boolean", u(1)}, {"string", u(2)}, {"integer", u(3)}}, u(0),
          Value());

    addText(
        VNKStringToFloatTransformer, "number", [](std::string_view t) -> Value { return Value(double(vnk_text::floatValue(t))); },
        [](const Value& v) -> Value {
            if (v.isNilOrNull()) return Value();
            // Written with single precision, so 0.1 read into a float writes back as "0.1".
            float f = float(v.doubleValue());
            // Whole values below ten million are written as plain integers; others take the
            // shortest text that identifies the float. Going through a double instead would turn
            // 0.1 into "0.10000000149011612".
            if (std::isfinite(f) && f == std::trunc(f) && std::fabs(f) < 1e7f) return Value(std::to_string(int64_t(f)));
            char buffer[64];
            auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
            return Value(std::string(buffer, result.ptr));
        });

    addText(
        VNKStringToIntegerTransformer, "number", [](std::string_view t) -> Value { return Value(int64_t(vnk_text::intValue(t))); },
        [](const Value& v) -> Value { return v.isNilOrNull() ? Value() : Value(numberText(v)); });
    addText(
        VNKStringToLongLongTransformer, "number", [](std::string_view t) -> Value { return Value(vnk_text::longLongValue(t)); },
        [](const Value& v) -> Value { return v.isNilOrNull() ? Value() : Value(numberText(v)); });

    table(VNKStringToMediaGrabStatusTransformer, "number",
          {{"inactive", i(1)},
           {"scheduled", i(2)},
           {"inprogress", i(3)},
           {"postprocessing", i(4)},
           {"complete", i(5)},
           {"cancelled", i(6)},
           {"error", i(7)}},
          i(0), Value("unknown"));
    table(VNKStringToMediaProtocolTransformer, "number", {{"dash", i(1)}, {"livetv", i(2)}, {"hls", i(3)}, {"http", i(4)}, {"slss", i(5)}},
          i(0), Value("unknown"));

    {
        // Reading and writing differ here: "playlist folder" is written but never read, and the
        // second movie-like type writes as "movie".
        VNKTextMap<Value> forward = {{"movie", i(1)},   {"show", i(2)},        {"season", i(3)},    {"episode", i(4)},  {"trailer", i(5)},
                                     {"person", i(7)},  {"artist", i(8)},      {"album", i(9)},     {"track", i(10)},   {"clip", i(12)},
                                     {"photo", i(13)},  {"photoalbum", i(14)}, {"playlist", i(15)}, {"podcast", i(17)}, {"mixed", i(19)},
                                     {"folder", i(20)}, {"station", i(21)},    {"autotag", i(22)},  {"tag", i(23)}};
        std::vector<std::pair<Value, std::string>> reverse = {
            {i(0), "unknown"},  {i(1), "movie"},  {i(2), "show"},        {i(3), "season"},    {i(4), "episode"},
            {i(5), "trailer"},  {i(7), "person"}, {i(8), "artist"},      {i(9), "album"},     {i(10), "track"},
            {i(12), "clip"},    {i(13), "photo"}, {i(14), "photoalbum"}, {i(15), "playlist"}, {i(16), "playlist folder"},
            {i(17), "podcast"}, {i(18), "movie"}, {i(19), "mixed"},      {i(20), "folder"},   {i(21), "station"},
            {i(22), "autotag"}, {i(23), "tag"}};
        ValueTransformer::setValueTransformerForName(
            std::make_shared<TableTransformer>("number", std::move(forward), std::move(reverse), i(0), Value()),
            VNKStringToMetadataTypeTransformer);
    }

    {
        // The table is shared by both lambdas, whose captured pointers keep it alive for as long
        // as the transformer exists.
        auto aspect = makeTable("number", {{"unknown", i(0)}, {"1:1", i(1)}, {"2:3", i(2)}, {"16:9", i(3)}}, i(0), Value());
        add(
            VNKStringToMetadataAspectRatioTransformerName, "number",
            [aspect](const Value& v) -> Value {
                std::string text = transformerTextOf(v);
                // Unlisted text is reported as unexpected before the table's default of 0 would
                // hide it. Empty text is not listed either, so it is reported as well.
                if (!aspect->knowsText(text)) VNK_ASSERT(false, "We didn't expect aspect ratio " + text);
                return aspect->transformedValue(v);
            },
            [aspect](const Value& v) -> Value { return aspect->reverseTransformedValue(v); });
    }

    table(VNKStringToMyVornSigninStateTransformer, "number", {{"unknown", u(0)}, {"none", u(1)}, {"invalid", u(2)}, {"ok", u(3)}}, u(0),
          Value());

    {
        // Three texts mean the same decision, 1. The write table is given by hand so that 1 is
        // written as "directplay"; makeTable lets the last text win and would have written "copy".
        VNKTextMap<Value> forward = {{"directplay", u(1)}, {"direct play", u(1)}, {"copy", u(1)}, {"transcode", u(2)}};
        std::vector<std::pair<Value, std::string>> reverse = {{u(0), ""}, {u(1), "directplay"}, {u(2), "transcode"}};
        ValueTransformer::setValueTransformerForName(
            std::make_shared<TableTransformer>("number", std::move(forward), std::move(reverse), u(0), Value()),
            VNKStringToPartDecisionType);
    }

    table(VNKStringToPlayerStateTransformer, "number", playerStates, u(0), Value());
    // Any text other than "universal" reads as 1. Since 1 has no entry of its own, writing it
    // gives nil.
    table(VNKStringToPlayQueueFlavorTransformerName, "number", {{"universal", i(2)}}, i(1), Value());
    table(VNKStringToServerSettingTypeTransformer, "number",
          {{"int", i(1)}, {"bool", i(2)}, {"text", i(3)}, {"double", i(4)}, {"select", i(5)}, {"location", i(6)}, {"group", i(7)}}, Value(),
          Value("unknown"));
    table(VNKStringToStreamDecisionType, "number",
          {{"copy", u(1)}, {"transcode", u(2)}, {"burn", u(3)}, {"unavailable", u(4)}, {"ignore", u(5)}, {"", u(6)}}, u(0), Value());
    // The numbers must match VNKStreamLocation, with 0 for Unknown as the default and no text
    // written for it.
    table(VNKStringToStreamLocation, "number", {{"embedded", u(1)}, {"sidecar", u(2)}, {"segmented", u(3)}}, u(0), Value());
    table(VNKStringToSyncStateTransformer, "number",
          {{"unknown", i(0)}, {"completed", i(1)}, {"processed", i(2)}, {"pending", i(3)}, {"tombstoned", i(4)}, {"error", i(5)}}, i(0),
          Value());
    table(VNKStringToSyncStateContextTransformer, "number",
          {{"unknown", i(0)},
           {"good", i(1)},
           {"sourceFileUnavailable", i(2)},
           {"sourceFileMetadataError", i(3)},
           {"clientProfileError", i(4)},
           {"ioError", i(5)},
           {"transcoderError", i(6)},
           {"unknownError", i(7)},
           {"mediaAnalysisError", i(8)},
           {"accessDenied", i(9)}},
          Value(), Value());
    // Ascending is the fallback both ways: unlisted text reads as 0, and a nil or unlisted value
    // is written as "asc".
    table(VNKStringToSortDirectionTransformer, "number", {{"asc", i(0)}, {"desc", i(1)}}, i(0), Value("asc"));

    add(
        VNKStringToSourceTransformerName, "VNKSource",
        [](const Value& v) -> Value {
            auto source = VNKSource::sourceFromURI(transformerTextOf(v));
            // A text that yields no source gives nil rather than a Value wrapping an empty
            // pointer, so callers can test for nil alone.
            return source ? Value(source) : Value();
        },
        [](const Value& v) -> Value {
            auto source = v.objectAs<VNKSource>();
            // Covers two cases with one result: the value is not a VNKSource, or it is one that
            // has no URI.
            auto uri = source ? source->URI() : std::nullopt;
            return uri ? Value(*uri) : Value();
        });

    add(
        VNKStringToVersionTransformer, "VNKVersion", [](const Value& v) -> Value { return versionFromText(transformerTextOf(v)); },
        [](const Value& v) -> Value {
            // Nil stays nil; without this test it would reach textOfVersion and be written as an
            // empty text.
            if (v.isNilOrNull()) return Value();
            return Value(textOfVersion(v));
        });

    table(VNKStringToPlaceTypeTransformer, "number",
          {{"road", i(1)},
           {"suburb", i(2)},
           {"neighbourhood", i(3)},
           {"city_district", i(4)},
           {"city", i(5)},
           {"town", i(6)},
           {"village", i(7)},
           {"state", i(8)},
           {"country", i(9)}},
          i(0), Value("unknown"));
    // Has its own short list instead of contentTypes, because the timeline's words and numbers are
    // fixed here: "music" is 2 and "photo" is 3.
    table(VNKTimelineTypeStringToContentTypeTransformer, "number", {{"unknown", i(0)}, {"video", i(1)}, {"music", i(2)}, {"photo", i(3)}},
          i(0), Value());

    addText(
        VNKTimestampStringToDateTransformer, "date",
        [](std::string_view t) -> Value { return Value(Date(double(vnk_text::longLongValue(t)))); },
        [](const Value& v) -> Value {
            auto date = v.date();
            if (!date) return Value();
            double seconds = date->timeIntervalSince1970();
            // Whole seconds are written digit for digit: the short exponent form of a far date
            // would read back as no more than its leading digits.
            if (std::isfinite(seconds) && std::fabs(seconds) >= 1e15 && seconds == std::trunc(seconds)) {
                char buffer[400];
                auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
                if (result.ec == std::errc()) return Value(std::string(buffer, result.ptr));
            }
            return Value(numberText(Value(seconds)));
        });

    add(
        VNKTimelineControllableStringToControllableOptionsTransformer, "number",
        [](const Value& v) -> Value { return bitsFromText(transformerTextOf(v), controllableBits()); },
        [](const Value& v) -> Value { return textFromBits(v, controllableBits()); });

    add(
        VNKProtocolCapabilitiesStringToPlayerCapabilitiesTransformer, "number",
        [](const Value& v) -> Value { return Value(VNKPlayerCapabilitiesFromString(transformerTextOf(v))); },
        [](const Value& v) -> Value { return Value(VNKStringFromPlayerCapabilities(v.uintValue())); });
}

// Registered as a load step too, so code that only looks transformers up by name finds them.
const bool kLoadStepAdded = [] {
    // This step and a direct call may both reach registerAll; whichever comes first does the work.
    // The enclosing lambda returns a value so that a constant's initialization can run it at
    // start-up.
    platform::runtime::Runtime::addLoadStep("VNKValueTransformers", [] { VNKValueTransformers::registerAll(); });
    return true;
}();

}  // namespace

void VNKValueTransformers::registerAll() {
    static std::once_flag once;
    // call_once makes other threads wait until the first has finished, so no caller gets past this
    // line with the tables half registered.
    std::call_once(once, [] { registerEverything(); });
}

// A list kept by hand that matches the names set in registerEverything. Adding a transformer there
// means adding its name here too, as nothing links the two. Calling this does not register
// anything.
const std::vector<std::string>& VNKValueTransformers::allNames() {
    static const std::vector<std::string> names = {VNKDayStringToDateTransformer,
                                                   VNKHTTPHeaderStringToDictionaryTransformer,
                                                   VNKLiteralStringToBooleanTransformer,
                                                   VNKMillisecondStringToTimeIntervalTransformer,
                                                   VNKPlaylistTypeStringToContentTypeTransformer,
                                                   VNKStringListToArrayTransformer,
                                                   VNKStringListToContentTypeArrayTransformer,
                                                   VNKStringListToMediaProviderProtocolArrayTransformer,
                                                   VNKStringToAnnouncementStyleTransformer,
                                                   VNKStringToBooleanTransformer,
                                                   VNKStringToContentSourceProtocolTransformer,
                                                   VNKStringToContentTypeTransformer,
                                                   VNKStringToDoubleTransformer,
                                                   VNKStringToFilterTypeTransformer,
                                                   VNKStringToFloatTransformer,
                                                   VNKStringToIntegerTransformer,
                                                   VNKStringToLongLongTransformer,
                                                   VNKStringToMediaGrabStatusTransformer,
                                                   VNKStringToMediaProtocolTransformer,
                                                   VNKStringToMetadataTypeTransformer,
                                                   VNKStringToMetadataAspectRatioTransformerName,
                                                   VNKStringToMyVornSigninStateTransformer,
                                                   VNKStringToPartDecisionType,
                                                   VNKStringToPlayerStateTransformer,
                                                   VNKStringToPlayQueueFlavorTransformerName,
                                                   VNKStringToServerSettingTypeTransformer,
                                                   VNKStringToStreamDecisionType,
                                                   VNKStringToStreamLocation,
                                                   VNKStringToSyncStateTransformer,
                                                   VNKStringToSyncStateContextTransformer,
                                                   VNKStringToSortDirectionTransformer,
                                                   VNKStringToSourceTransformerName,
                                                   VNKStringToVersionTransformer,
                                                   VNKStringToPlaceTypeTransformer,
                                                   VNKTimelineTypeStringToContentTypeTransformer,
                                                   VNKTimestampStringToDateTransformer,
                                                   VNKTimelineControllableStringToControllableOptionsTransformer,
                                                   VNKProtocolCapabilitiesStringToPlayerCapabilitiesTransformer};
    return names;
}

// Builds both directions from one map, so each pair is stated once. Where several texts share a
// value, their order in the map decides which one is written.
void VNKValueTransformers::registerValueTransformerWithNameTransformedValueClassValueMapDefaultValueReverseDefaultValue(
    const std::string& name, const std::string& transformedValueClass, const ValueMap& valueMap, const Value& defaultValue,
    const Value& reverseDefaultValue) {
    ValueTransformer::setValueTransformerForName(makeTable(transformedValueClass, valueMap, defaultValue, reverseDefaultValue), name);
}

void VNKValueTransformers::registerStringListTransformerWithNameComponentTransformerName(const std::string& name,
                                                                                         const std::string& componentTransformerName) {
    // The component's name is not checked here. If it is still unregistered when the list
    // transformer is used, reading gives an empty array and writing an array gives an empty text.
    ValueTransformer::setValueTransformerForName(std::make_shared<ListTransformer>(componentTransformerName), name);
}

Value VNKValueTransformers::transform(const std::string& name, const Value& value) {
    registerAll();
    auto transformer = ValueTransformer::valueTransformerForName(name);
    // An unregistered name gives nil, the same as a conversion that found no value, so the result
    // does not tell a misspelt name from bad input.
    return transformer ? transformer->transformedValue(value) : Value();
}

Value VNKValueTransformers::reverseTransform(const std::string& name, const Value& value) {
    registerAll();
    auto transformer = ValueTransformer::valueTransformerForName(name);
    return transformer ? transformer->reverseTransformedValue(value) : Value();
}

namespace {
Value versionFromText(const std::string& text) { return Value(VNKVersion::versionWithString(text)); }
std::string textOfVersion(const Value& version) {
    auto v = version.objectAs<VNKVersion>();
    // A value that holds some other kind of object is written as an empty text, not nil; nil input
    // was already turned away by the caller.
    return v ? v->stringValue() : std::string();
}
}  // namespace

// For callers that convert many values and want to look the name up once. It registers first, so
// it also works before the load step has run.
platform::foundation::ValueTransformerPtr VNKValueTransformers::named(const std::string& name) {
    registerAll();
    return platform::foundation::ValueTransformer::valueTransformerForName(name);
}
