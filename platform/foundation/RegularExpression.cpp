/*
 * Wraps a Boost regular expression and reports matches as byte ranges. A pattern is compiled once
 * in the factory, and the search methods then use the compiled form without changing it. Boost
 * exceptions do not leave this code as such: a bad pattern becomes null with an error, and a
 * runtime error while matching becomes a plain result.
 */
#include "platform/foundation/RegularExpression.h"

#include <boost/regex.hpp>

#include <locale>

namespace platform::foundation {

struct RegularExpression::Impl {
    boost::regex regex;
};

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
RegularExpression::~RegularExpression() = default;

std::shared_ptr<RegularExpression> RegularExpression::regularExpressionWithPattern(const std::string& pattern, uint32_t options,
                                                                                   ErrorPtr* outError) {
    boost::regex::flag_type flags = boost::regex::perl;
    if (options & CaseInsensitive) flags |= boost::regex::icase;
    auto impl = std::make_unique<Impl>();
    try {
        // Case is folded by the classic rules, not by the process-wide locale's: under a Turkish
        // one "pin" would not match "PIN".
        impl->regex.imbue(std::locale::classic());
        // Must follow imbue(), which discards any expression already compiled.
        impl->regex.assign(pattern, flags);
    } catch (const boost::regex_error& e) {
        if (outError)
            *outError = Error::make("NSCocoaErrorDomain", 2048,
                                    Dictionary{{LocalizedDescriptionKey, Value(std::string("Invalid regular expression: ") + e.what())}});
        return nullptr;
    }
    // Created only once the pattern has compiled, so an existing object has a usable impl_. The
    // private constructor rules out make_shared.
    std::shared_ptr<RegularExpression> expression(new RegularExpression);
    expression->pattern_ = pattern;
    expression->impl_ = std::move(impl);
    return expression;
}

namespace {
// begin must be the start of the text that was searched. "(a)|(b)" on "xb" gives {1, 1} for the
// match, {NotFound, 0} for the first group and {1, 1} for the second. The result holds offsets, so
// it may outlive the text.
TextCheckingResult toResult(const boost::match_results<std::string_view::const_iterator>& m, std::string_view::const_iterator begin) {
    std::vector<Range> ranges;
    ranges.reserve(m.size());
    for (size_t i = 0; i < m.size(); ++i) {
        if (!m[i].matched) {
            ranges.push_back(Range{NotFound, 0});
        } else {
            ranges.push_back(Range{int64_t(m[i].first - begin), int64_t(m[i].second - m[i].first)});
        }
    }
    return TextCheckingResult(std::move(ranges));
}
}  // namespace

// An empty result means no match or a search given up; the caller cannot tell which.
std::optional<TextCheckingResult> RegularExpression::firstMatchInString(std::string_view text) const {
    boost::match_results<std::string_view::const_iterator> m;
    try {
        if (!boost::regex_search(text.begin(), text.end(), m, impl_->regex)) return std::nullopt;
    } catch (const std::runtime_error&) {  // the matcher's complexity limit
        return std::nullopt;
    }
    return toResult(m, text.begin());
}

std::vector<TextCheckingResult> RegularExpression::matchesInString(std::string_view text) const {
    std::vector<TextCheckingResult> results;
    try {
        // The default-constructed iterator marks the end of the sequence.
        boost::regex_iterator<std::string_view::const_iterator> it(text.begin(), text.end(), impl_->regex), end;
        for (; it != end; ++it) results.push_back(toResult(*it, text.begin()));
    } catch (const std::runtime_error&) {
    }
    // After an exception this holds the matches found up to that point.
    return results;
}

std::string RegularExpression::stringByReplacingMatchesInString(std::string_view text, const std::string& replacementTemplate) const {
    try {
        return boost::regex_replace(std::string(text), impl_->regex, replacementTemplate, boost::format_perl);
    } catch (const std::runtime_error&) {
        // All or nothing: when matching is given up, the text comes back with no replacement made.
        return std::string(text);
    }
}

}  // namespace platform::foundation
