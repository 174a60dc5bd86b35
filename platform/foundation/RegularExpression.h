#pragma once
// Regular expressions over Boost.Regex (perl syntax). Ranges are byte offsets into the UTF-8 text.

#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

struct Range {
    int64_t location = NotFound;
    int64_t length = 0;
    bool operator==(const Range&) const = default;
};

// One match: range 0 is the whole match, range i the i-th capture group; a group that took no
// part in the match has the location NotFound.
class TextCheckingResult {
public:
    explicit TextCheckingResult(std::vector<Range> ranges) : ranges_(std::move(ranges)) {}
    size_t numberOfRanges() const { return ranges_.size(); }
    Range range() const { return ranges_.empty() ? Range{} : ranges_[0]; }
    Range rangeAtIndex(size_t index) const { return index < ranges_.size() ? ranges_[index] : Range{}; }

private:
    std::vector<Range> ranges_;
};

class RegularExpression {
public:
    enum Options : uint32_t { CaseInsensitive = 1 };

    // Null with an error for a pattern that does not compile.
    static std::shared_ptr<RegularExpression> regularExpressionWithPattern(const std::string& pattern, uint32_t options = 0,
                                                                           ErrorPtr* outError = nullptr);
    ~RegularExpression();

    const std::string& pattern() const { return pattern_; }
    std::optional<TextCheckingResult> firstMatchInString(std::string_view text) const;
    std::vector<TextCheckingResult> matchesInString(std::string_view text) const;
    // Replaces every match; "$n" in the template is the n-th group's text ("" when it took no part).
    std::string stringByReplacingMatchesInString(std::string_view text, const std::string& replacementTemplate) const;

    struct Impl;

private:
    RegularExpression() = default;
    std::string pattern_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::foundation
