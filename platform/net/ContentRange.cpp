/*
 * Turns a Content-Range value into byte positions without keeping any state: the text is cut at
 * its dash and slash, each piece goes through number(), and one malformed piece refuses the whole
 * value.
 */
#include "platform/net/ContentRange.h"

#include <charconv>

namespace platform::net {

namespace {

std::optional<uint64_t> number(std::string_view text) {
    uint64_t value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end check refuses "12x",
    // and a number beyond 64 bits fails through the error code.
    if (text.empty() || failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
    if (value.rfind("bytes ", 0) != 0) return std::nullopt;
    value.remove_prefix(6);
    auto dash = value.find('-');
    auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto first = number(value.substr(0, dash));
    auto last = number(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    auto total = value.substr(slash + 1);
    if (total != "*") {
        range.total = number(total);
        // Positions count from zero, so "0-99/100" passes and "0-100/100" does not.
        if (!range.total || *last >= *range.total) return std::nullopt;
    }
    return range;
}

}  // namespace platform::net
