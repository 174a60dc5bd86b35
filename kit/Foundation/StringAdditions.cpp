/*
 * Implements text, URL and sleep helpers as free functions, nearly all of them without state. The
 * URL functions build on a few shared steps: strict percent-encoding, decoding that insists on
 * UTF-8, and appending a query with the right separator. Functions that edit a query work on its
 * encoded text or re-encode its items, depending on whether the original spelling must survive.
 * The replaceable sleeper is the one piece of mutable shared state, and a mutex guards it.
 */
#include "kit/Foundation/StringAdditions.h"

#include "kit/Foundation/DataAdditions.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Runtime.h"

#include <unicode/stringoptions.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>

using namespace platform::foundation;

namespace {

// Decides for one byte, not one character. The removed characters are legal somewhere in a URL but
// have a meaning there, so a name or value containing them has to be escaped: "a&b" becomes
// "a%26b" and stays one value.
bool isComponentCharacter(unsigned char c) {
    // The union of the host, path and query sets minus "!*'();:@&=+$,/?%#[]".
    static const std::string removed = "!*'();:@&=+$,/?%#[]";
    bool inUnion = isAllowedInURL(URLCharacterSet::HostAllowed, c) || isAllowedInURL(URLCharacterSet::PathAllowed, c) ||
                   isAllowedInURL(URLCharacterSet::QueryAllowed, c);
    return inUnion && removed.find(char(c)) == std::string::npos;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: with "&" to "&amp;" it would otherwise never end. The searched text must not
// be empty, as that would match at every position.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

std::mutex sleeperMutex;
// Holds the replacement sleeper, empty while the real one is in use. Callers must hold
// sleeperMutex for as long as they use the reference.
std::function<bool(uint32_t)>& sleeperSlot() {
    static std::function<bool(uint32_t)> slot;
    return slot;
}

bool realSleep(uint32_t microseconds) {
    // The nanosecond field must stay below one second, hence the split: 1500000 microseconds
    // become 1 second and 500000000 nanoseconds.
    timespec request{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
    return nanosleep(&request, nullptr) == 0;
}

// Copies the sleeper under the lock and calls the copy after releasing it. A long sleep therefore
// does not block vnk_setSleeper, and replacing the sleeper meanwhile does not destroy the one that
// is running.
bool sleepMicroseconds(uint32_t microseconds) {
    std::function<bool(uint32_t)> sleeper;
    {
        std::lock_guard g(sleeperMutex);
        sleeper = sleeperSlot();
    }
    return sleeper ? sleeper(microseconds) : realSleep(microseconds);
}

}  // namespace

// The block must write at most length bytes to its third argument. Bytes it leaves alone stay
// zero, so a null block gives length * 2 zeros as text.
std::string vnk_hashedStringWithDigestLengthHashBlock(std::string_view text, size_t length,
                                                      const std::function<void(const uint8_t*, size_t, uint8_t*)>& hashBlock) {
    std::vector<uint8_t> out(length);
    if (hashBlock) hashBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data());
    static const char* hex = "0123456789abcdef";
    std::string result;
    result.reserve(length * 2);
    for (uint8_t b : out) {
        // High half first, giving two lowercase digits for each byte: 0xa7 yields hex[10] and
        // hex[7], "a7".
        result.push_back(hex[b >> 4]);
        result.push_back(hex[b & 15]);
    }
    return result;
}

std::string vnk_sha1(std::string_view text) {
    return vnk_hashedStringWithDigestLengthHashBlock(text, SHA1DigestLength,
                                                     [](const uint8_t* bytes, size_t count, uint8_t* out) { sha1(bytes, count, out); });
}

std::string vnk_sha256(std::string_view text) {
    return vnk_hashedStringWithDigestLengthHashBlock(text, SHA256DigestLength,
                                                     [](const uint8_t* bytes, size_t count, uint8_t* out) { sha256(bytes, count, out); });
}

std::string vnk_XMLEncodedString(std::string_view text) {
    std::string out(text);
    // The ampersand has to go first. Done later, it would escape the ampersands of the other
    // replacements, turning "<" into "&amp;lt;".
    replaceAll(out, "&", "&amp;");
    replaceAll(out, "\"", "&quot;");
    replaceAll(out, "'", "&#x27;");
    replaceAll(out, ">", "&gt;");
    replaceAll(out, "<", "&lt;");
    return out;
}

std::string vnk_URLEncodedString(std::string_view text) { return percentEncode(text, isComponentCharacter); }

std::string vnk_URLPathSegment(std::string_view text) {
    // Dots pass the encoder unchanged, so these two segments, which a URL parser would resolve as
    // steps within the path, need their own escapes. Longer texts such as "..." have no such
    // meaning and take the usual route.
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    return vnk_URLEncodedString(text);
}

std::string vnk_URLEncodedStringWithAllowedCharacters(std::string_view text, const std::function<bool(unsigned char)>& allowed) {
    // A null predicate allows nothing, so every byte is escaped.
    return percentEncode(text, [&](unsigned char c) { return allowed && allowed(c); });
}

std::optional<std::string> vnk_URLDecodedString(std::string_view text) {
    auto decoded = percentDecode(text);
    // Escapes whose bytes are no UTF-8 text ("%FF") give no text either: the rest of the program
    // takes every string for UTF-8.
    if (!decoded || !vnk_utf8String(Data::fromString(*decoded))) return std::nullopt;
    return decoded;
}

// The index must lie inside the text and at the first byte of a character. The sequences are
// compared as raw UTF-8 bytes, without decoding them.
size_t vnk_blankLengthAt(std::string_view text, size_t i) {
    // ASCII white space and line breaks, NEL, NBSP and the Unicode spaces and separators.
    unsigned char c = text[i];
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    // Two-byte blanks are tested before the length check for three bytes, so that a no-break space
    // at the very end of the text is still recognised.
    if (c == 0xc2 && i + 1 < text.size() && (uint8_t(text[i + 1]) == 0x85 || uint8_t(text[i + 1]) == 0xa0)) return 2;
    if (i + 2 >= text.size()) return 0;
    uint8_t b1 = text[i + 1], b2 = text[i + 2];
    if (c == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;
    // Covers U+2000 to U+200A, the line and paragraph separators U+2028 and U+2029, U+202F and
    // U+205F.
    if (c == 0xe2 && ((b1 == 0x80 && (b2 <= 0x8a || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) || (b1 == 0x81 && b2 == 0x9f))) return 3;
    if (c == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;
    return 0;
}

// Text made up of blanks alone counts as empty. The scan advances by the byte length of each blank
// and so stays on character boundaries until it meets something else.
bool vnk_isNotEmpty(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t blank = vnk_blankLengthAt(text, i);
        if (!blank) return true;
        i += blank;
    }
    return false;
}

// Names that differ in case alone are equal here: neither "Anna" nor "ANNA" is less than the
// other. An ordered set or map using this order would keep just one of them.
bool vnk_caselessLess(std::string_view left, std::string_view right) {
    const auto a = icu::UnicodeString::fromUTF8(icu::StringPiece(left.data(), int32_t(left.size())));
    const auto b = icu::UnicodeString::fromUTF8(icu::StringPiece(right.data(), int32_t(right.size())));
    return a.caseCompare(b, U_FOLD_CASE_DEFAULT) < 0;
}

// Reads a leading number as strtoull does with base 0 and ignores what follows: "12abc" gives 12,
// "0x1F" gives 31 and "017" gives 15. Text without a leading number gives 0. A minus sign is not
// accepted, so "-5" gives 0 too.
uint64_t vnk_unsignedLongLongValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        bool hexDigit = i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2]));
        if (!hexDigit) return 0;  // "0x" alone reads the 0
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '0') {
        // The leading zero is not skipped, as it is itself a valid octal digit. This also makes a
        // plain "0" work.
        base = 8;
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            break;
        // Ends the number at a digit the base does not have: "089" stops at the 8 and gives 0.
        if (digit >= base) break;
        // Tests before multiplying, because the product itself could wrap. In base 10 with
        // 1844674407370955161 read so far, a following 5 still fits exactly, while a 6 saturates.
        if (value > (UINT64_MAX - digit) / base) return UINT64_MAX;  // strtoull saturates
        value = value * base + digit;
    }
    return value;
}

std::string vnk_stringByAppendingQueryString(std::string_view text, std::string_view query) {
    // Returning early avoids a dangling "?" or "&" when there is nothing to add.
    if (query.empty()) return std::string(text);
    std::string out(text);
    out += text.find('?') != std::string_view::npos ? "&" : "?";
    out += query;
    return out;
}

Dictionary vnk_URLQueryParameters(std::string_view query) {
    Dictionary parameters;
    size_t start = 0;
    // The bound includes the size itself, so the piece after the last "&" is visited even when it
    // is empty; start then moves past the size and ends the loop.
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view piece = query.substr(start, amp - start);
        size_t eq = piece.find('=');
        // Only pieces with exactly one "=" count: "a=1&b&c=2=3" yields just a. The split comes
        // before the decoding, so an escaped "%3D" inside a value does not count as a separator.
        if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos) {
            std::string name(piece.substr(0, eq)), value(piece.substr(eq + 1));
            // A name or value that does not decode keeps its raw text.
            if (auto decoded = vnk_URLDecodedString(name)) name = *decoded;
            if (auto decoded = vnk_URLDecodedString(value)) value = *decoded;
            parameters.removeObjectForKey(name);  // the later piece wins, in the later position
            parameters.setObjectForKey(Value(value), name);
        }
        start = amp + 1;
    }
    return parameters;
}

// Counts bytes of the UTF-8 text, not characters, which matches how the capture ranges are cut out
// below.
Range vnk_fullRange(std::string_view text) { return Range{0, int64_t(text.size())}; }

std::optional<std::string> vnk_substringFromGroupAtIndexInMatch(std::string_view text, size_t index, const TextCheckingResult& match) {
    Range r = match.rangeAtIndex(index);
    // The location is checked for being absent or negative before the casts to size_t, which would
    // turn a negative number into a huge one.
    if (r.location == platform::NotFound || r.location < 0 || size_t(r.location + r.length) > text.size()) return std::nullopt;
    return std::string(text.substr(size_t(r.location), size_t(r.length)));
}

std::string vnk_stringWithPathQueryParameters(std::string_view path, const Dictionary& queryParameters) {
    return vnk_stringByAppendingQueryString(path, vnk_queryStringValue(queryParameters));
}

std::string vnk_bitRateDescriptionForValue(uint64_t kilobitsPerSecond) {
    float megabits = float(kilobitsPerSecond) / 1000.0f;
    // The quotient is rounded down as the decimal its float stands for: widened to a double as it
    // is, 1.9f reads 1.89999997... and would show as 1.8.
    char digits[64];
    // Writes the shortest decimal that reads back as the same float, which is then parsed as a
    // double. For 1900 this gives "1.9", so rounding down keeps 1.9, while 10999 becomes 10.999
    // and shows as 10.9.
    auto written = std::to_chars(digits, digits + sizeof digits, megabits);
    double quotient = double(megabits);
    std::from_chars(digits, written.ptr, quotient);
    NumberFormatter formatter;
    formatter.setMaximumFractionDigits(1);
    formatter.setRoundingMode(NumberFormatter::RoundingMode::Down);
    return formatter.stringFromNumber(quotient) + " Mbps";
}

std::string vnk_baseURLString(const URL& url) {
    auto absolute = url.absoluteURL().value_or(url);
    std::string host = absolute.host().value_or("");
    // An IPv6 literal comes without its brackets, which the text of a URL needs around it.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string out = absolute.scheme().value_or("") + "://" + host;
    // The port appears only if the URL reports one; no default is filled in for the scheme.
    if (auto port = absolute.port()) out += ":" + std::to_string(*port);
    return out;
}

std::string vnk_absoluteStringWithoutQuery(const URL& url) {
    URLComponents components(url);
    components.percentEncodedQuery.reset();
    return components.string();
}

namespace {
bool isXVornName(const std::string& name) { return name.rfind("X-Vorn-", 0) == 0; }
}  // namespace

// Drops the identity parameters from the query: "a=1&X-Vorn-A=2&b" becomes "a=1&b". If nothing is
// left, the "?" goes as well.
std::string vnk_absoluteStringWithoutXVornQueryParameters(const URL& url) {
    URLComponents components(url);
    if (!components.percentEncodedQuery) return components.string();
    // Filtering the encoded pieces keeps every other parameter exactly as it was written.
    std::string kept;
    const std::string& q = *components.percentEncodedQuery;
    size_t start = 0;
    while (start <= q.size()) {
        size_t amp = q.find('&', start);
        if (amp == std::string::npos) amp = q.size();
        std::string piece = q.substr(start, amp - start);
        std::string name = piece.substr(0, piece.find('='));
        // The name is decoded for the comparison alone, so a prefix spelled "X%2DVorn-" is
        // recognised too. A name that does not decode is compared as it stands.
        if (!isXVornName(percentDecode(name).value_or(name))) kept += (kept.empty() ? "" : "&") + piece;
        start = amp + 1;
    }
    if (kept.empty())
        components.percentEncodedQuery.reset();
    else
        components.percentEncodedQuery = kept;
    return components.string();
}

// Collects what the function above removes. A repeated name keeps its last value and moves to that
// later position, and an item without "=" is stored as null, so its presence is not lost.
Dictionary vnk_XVornParameters(const URL& url) {
    Dictionary parameters;
    auto items = URLComponents(url).queryItems();
    if (!items) return parameters;
    for (const auto& item : *items) {
        if (!isXVornName(item.name)) continue;
        parameters.removeObjectForKey(item.name);
        parameters.setObjectForKey(item.value ? Value(*item.value) : Value::null(), item.name);
    }
    return parameters;
}

std::string vnk_percentEncodedPath(const URL& url) { return url.absoluteURL().value_or(url).percentEncodedPath(); }

// A text that does not parse as a URL gives false. A plain path has no scheme, so the comparison
// then looks at paths alone and ignores the host.
bool vnk_isBasedOnPath(const URL& url, std::string_view path) {
    auto base = URL::URLWithString(path);
    return base && vnk_isBasedOnURL(url, *base);
}

bool vnk_isBasedOnURL(const URL& url, const URL& base) {
    // Relative URLs answer with their scheme and path resolved against their base, as their
    // absolute text does; the parts of the text as given would miss the base's path.
    const URL receiver = url.absoluteURL().value_or(url);
    const URL given = base.absoluteURL().value_or(base);
    if (given.scheme()) return receiver.absoluteString().rfind(given.absoluteString(), 0) == 0;
    return receiver.path().rfind(given.path(), 0) == 0;
}

bool vnk_URLStringLiesUnderBase(std::string_view URLString, std::string_view base) {
    if (base.empty() || URLString.substr(0, base.size()) != base) return false;
    // With equal lengths there is no next character to read, and a base ending in "/" already
    // closes its segment. Otherwise the next character decides: the base "/lib" covers "/lib/1"
    // and "/lib?x" but not "/library".
    if (URLString.size() == base.size() || base.back() == '/') return true;
    const char next = URLString[base.size()];
    return next == '/' || next == '?' || next == '#';
}

// Rebuilds the query with strict escaping, so that a value "a/b" is sent as "a%2Fb". A URL without
// a query, or with an empty one, is returned unchanged, and components that form no URL give
// nothing.
std::optional<URL> vnk_properlyEncodedURL(const URLComponents& components) {
    auto url = components.url();
    if (!url) return std::nullopt;
    auto query = url->query();
    if (!query || query->empty()) return url;
    std::string rebuilt;
    for (const auto& item : components.queryItems().value_or(std::vector<URLQueryItem>{})) {
        if (!rebuilt.empty()) rebuilt += "&";
        // An item without a value keeps its name alone rather than gaining an "=".
        rebuilt += vnk_URLEncodedString(item.name);
        if (item.value) rebuilt += "=" + vnk_URLEncodedString(*item.value);
    }
    // The query goes ahead of the fragment, which is put back after it: appended behind the
    // fragment, the query would become part of it and never reach the server.
    URLComponents base(*url);
    base.percentEncodedQuery.reset();
    auto fragment = std::move(base.percentEncodedFragment);
    // Moving from an optional leaves it engaged, so without this reset the components would still
    // hold a fragment, and the query would land behind its "#".
    base.percentEncodedFragment.reset();
    std::string text = vnk_stringByAppendingQueryString(base.string(), rebuilt);
    if (fragment) text += "#" + *fragment;
    return URL::URLWithString(text);
}

void vnk_setSleeper(std::function<bool(uint32_t)> sleeper) {
    std::lock_guard g(sleeperMutex);
    sleeperSlot() = std::move(sleeper);
}

void vnk_sleepFor(uint32_t microseconds) { vnk_sleepForOrUntil(microseconds, nullptr); }

// Without a block this is one uninterrupted sleep. With one, the block is asked before the first
// sleep and after each slice, and setting its flag ends the wait. A duration of 0 returns without
// calling the block.
void vnk_sleepForOrUntil(uint32_t microseconds, const std::function<void(bool*)>& block) {
    VNK_PARAMETER_ASSERT_TEXT(!platform::runtime::Runtime::isMainThread(), "![NSThread isMainThread]");
    if (microseconds == 0) return;
    if (!block) {
        sleepMicroseconds(microseconds);
        return;
    }
    bool stop = false;
    block(&stop);
    if (stop) return;
    constexpr uint32_t slice = 100000;
    // Wider than the parameter, because adding a slice near the top of the 32-bit range would wrap
    // and the loop would not end.
    uint64_t slept = 0;
    while (true) {
        sleepMicroseconds(slice);  // an interrupted slice ends early and counts as slept
        stop = false;
        block(&stop);
        slept += slice;
        // Time is counted in whole slices, so a request for 250000 microseconds ends after the
        // third one.
        if (stop || slept >= microseconds) return;
    }
}
