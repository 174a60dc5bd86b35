/*
 * Turns strings into the forms the library code looks up, compares and binds: map values with
 * defaults, shortened guid paths, LIKE patterns and normalized Unicode text. The functions keep no
 * state apart from one locale that is built on first use. The Unicode ones test for plain ASCII
 * first, then for well-formed UTF-8, and call Boost.Locale only for text that needs it and can
 * stand it. An exception from that library does not reach the caller, who gets a simpler result
 * instead.
 */
#include "server/Library/LibraryHelpers.h"

#include <algorithm>
#include <boost/locale/conversion.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <boost/locale/generator.hpp>
#include <vector>

#include "server/base/Text.h"
#include "server/database/AccentFolding.h"

namespace vorn::server {

std::string getMapValueOr(const std::map<std::string, std::string>& map, const std::string& key, const std::string& defaultValue) {
    auto it = map.find(key);
    return it == map.end() || it->second.empty() ? defaultValue : it->second;
}

int getMapIntOr(const std::map<std::string, std::string>& map, const std::string& key, int defaultValue) {
    auto it = map.find(key);
    return it == map.end() || it->second.empty() ? defaultValue : tryParseInt(it->second, defaultValue);
}

std::string dropLastPathComponents(const std::string& text, int n) {
    const std::size_t queryStart = text.find('?');
    const std::string query = queryStart == std::string::npos ? std::string() : text.substr(queryStart);
    const std::vector<std::string> components = splitAll(text.substr(0, queryStart), '/');
    const std::size_t keep = n <= 0 ? components.size() : components.size() - std::min<std::size_t>(components.size(), n);
    std::string path;
    for (std::size_t i = 0; i < keep; ++i) {
        if (i > 0) path += '/';
        path += components[i];
    }
    return path + query;
}

std::string sqlLikeEscape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text)
        if (c != '%' && c != '_') escaped += c;
    return escaped;
}

std::string sqlLikeLiteral(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The backslash needs escaping too, or it would take the next character as its own: "a_b\"
        // becomes "a\_b\\".
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

SqlFragment likePrefixCondition(const std::string& column, const std::string& typed) {
    SqlFragment condition(column + " like ");
    // The "%" is added after the typed ones are gone, so it is the only wildcard. Empty typed text
    // gives "%", which matches every value that is not null.
    condition.bind(sqlLikeEscape(typed) + "%");
    return condition;
}

namespace {

bool isAscii(const std::string& text) {
    // char may be signed: without the cast the byte 0xC3 would be -61 and pass as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const std::locale& textLocale() {
    // Building a locale is slow, so it is done once, and the static makes the first use
    // thread-safe.
    static const std::locale kLocale = boost::locale::generator()("en_US.UTF-8");
    return kLocale;
}

// Refuses what is not well-formed UTF-8, which the conversions would silently drop.
bool isWellFormedUtf8(const std::string& text) {
    try {
        // With stop the conversion throws at the first malformed sequence; its result is not
        // needed.
        boost::locale::conv::utf_to_utf<char32_t>(text, boost::locale::conv::stop);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string composedText(const std::string& text) {
    if (isAscii(text) || !isWellFormedUtf8(text)) return text;
    try {
        return boost::locale::normalize(text, boost::locale::norm_nfc, textLocale());
    } catch (const std::exception&) {
        return text;
    }
}

std::string caselessText(const std::string& text) {
    if (!isAscii(text) && isWellFormedUtf8(text)) {
        try {
            // Composed last: making a letter small can leave its accent as a mark of its own.
            return boost::locale::normalize(boost::locale::to_lower(text, textLocale()), boost::locale::norm_nfc, textLocale());
        } catch (const std::exception&) {
        }
    }
    // Reached by ASCII text, by malformed UTF-8 and after a failed conversion.
    std::string lowered = text;
    for (char& c : lowered) c = lowerAscii(c);
    return lowered;
}

std::string foldedSearchText(const std::string& typed) {
    const std::string folded = foldAccents(composedText(typed));
    return folded.empty() ? typed : folded;
}

}  // namespace vorn::server
