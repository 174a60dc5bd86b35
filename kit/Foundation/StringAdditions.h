#pragma once
// The kit's additions to strings, URLs, URL components and threads: hashing, XML and URL
// escaping, query strings, bit-rate texts, base URLs, the identity ("X-Vorn-") query parameters,
// strictly encoded query rebuilding, and sleeping in slices on background threads.

#include "platform/base/Value.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/URL.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Strings (VNKAdditions)
std::string vnk_hashedStringWithDigestLengthHashBlock(
    std::string_view text, size_t length, const std::function<void(const uint8_t* bytes, size_t count, uint8_t* out)>& hashBlock);
std::string vnk_sha1(std::string_view text);
std::string vnk_sha256(std::string_view text);
std::string vnk_XMLEncodedString(std::string_view text);
// Percent-encodes everything but ASCII letters, digits and "-._~" (as UTF-8 bytes).
std::string vnk_URLEncodedString(std::string_view text);
// One segment of a URL path, whatever the text: encoded as above, with "." and ".." escaped too,
// so that a server's or peer's identifier can neither climb the path nor start a query.
std::string vnk_URLPathSegment(std::string_view text);
std::string vnk_URLEncodedStringWithAllowedCharacters(std::string_view text, const std::function<bool(unsigned char)>& allowed);
// Nothing when the text holds an invalid escape or escapes bytes that are no UTF-8 text.
std::optional<std::string> vnk_URLDecodedString(std::string_view text);
bool vnk_isNotEmpty(std::string_view text);
// The order of names the user reads in lists (friends, servers): case folded the Unicode way, so
// that "élise" comes before "Émile" as "elise" does before "Emile", and Greek and Cyrillic names
// likewise; ASCII names keep their order.
bool vnk_caselessLess(std::string_view left, std::string_view right);
// The byte length of the blank character (white space or line break, ASCII or Unicode) at index,
// 0 for any other character.
size_t vnk_blankLengthAt(std::string_view text, size_t index);
uint64_t vnk_unsignedLongLongValue(std::string_view text);
std::string vnk_stringByAppendingQueryString(std::string_view text, std::string_view query);
platform::foundation::Dictionary vnk_URLQueryParameters(std::string_view query);
platform::foundation::Range vnk_fullRange(std::string_view text);
// The text of the match's capture group, nothing when that group took no part in the match.
std::optional<std::string> vnk_substringFromGroupAtIndexInMatch(std::string_view text, size_t index,
                                                                const platform::foundation::TextCheckingResult& match);
std::string vnk_stringWithPathQueryParameters(std::string_view path, const platform::foundation::Dictionary& queryParameters);

// Strings (VNKBitRate): kilobits per second as "<n> Mbps" in the current locale.
std::string vnk_bitRateDescriptionForValue(uint64_t kilobitsPerSecond);

// URLs (VNKAdditions)
std::string vnk_baseURLString(const platform::foundation::URL& url);
std::string vnk_absoluteStringWithoutQuery(const platform::foundation::URL& url);
std::string vnk_absoluteStringWithoutXVornQueryParameters(const platform::foundation::URL& url);
platform::foundation::Dictionary vnk_XVornParameters(const platform::foundation::URL& url);
std::string vnk_percentEncodedPath(const platform::foundation::URL& url);
bool vnk_isBasedOnPath(const platform::foundation::URL& url, std::string_view path);
bool vnk_isBasedOnURL(const platform::foundation::URL& url, const platform::foundation::URL& base);
// Whether the URL text lies under the base URL text: it begins with it, and the base ends where an
// origin or a path segment ends ("http://host:3240" also begins a URL on port 32400, another server).
bool vnk_URLStringLiesUnderBase(std::string_view URLString, std::string_view base);

// URL components (VNKAdditions)
std::optional<platform::foundation::URL> vnk_properlyEncodedURL(const platform::foundation::URLComponents& components);

// Threads (VNKSleep): for background threads only.
void vnk_sleepFor(uint32_t microseconds);
void vnk_sleepForOrUntil(uint32_t microseconds, const std::function<void(bool* stop)>& block);
// Replaces the sleeper (tests count and skip the sleeps); null restores the real one.
// The sleeper answers false when its sleep was interrupted.
void vnk_setSleeper(std::function<bool(uint32_t microseconds)> sleeper);
