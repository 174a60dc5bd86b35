/*
 * Builds SQL text and its bound values side by side. Each way of joining appends both halves in
 * the same order, which keeps the n-th "?" matched to the n-th value, and key() flattens the pair
 * into one string.
 */
#include "server/database/SqlFragment.h"

#include <cstdio>

namespace vorn::server {

SqlFragment& SqlFragment::append(const SqlFragment& other) {
    text_ += other.text_;
    values_.insert(values_.end(), other.values_.begin(), other.values_.end());
    return *this;
}

SqlFragment& SqlFragment::bind(SqlValue value) {
    text_ += "?";
    values_.push_back(std::move(value));
    return *this;
}

SqlFragment SqlFragment::replacingText(const std::string& from, const std::string& to) const {
    SqlFragment out = *this;
    // An empty piece is found at every position, so the loop below would not end.
    if (from.empty()) return out;
    std::string& text = out.text_;
    // The search resumes after the inserted text: replacing "a" by "aa" does not match its own
    // output.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return out;
}

std::string SqlFragment::key() const {
    std::string out = text_;
    for (const SqlValue& value : values_) {
        out += '\x1f';
        if (const auto* number = std::get_if<int64_t>(&value)) {
            out += "i" + std::to_string(*number);
        } else if (const auto* real = std::get_if<double>(&value)) {
            char buffer[32];
            // Seventeen significant digits tell any two different finite doubles apart.
            std::snprintf(buffer, sizeof buffer, "r%.17g", *real);
            out += buffer;
        } else {
            const std::string& text = std::get<std::string>(value);
            // With the length in front, the text "a\x1fi1" is written t4: and cannot pass for "a"
            // followed by the integer 1.
            out += "t" + std::to_string(text.size()) + ":" + text;
        }
    }
    return out;
}

SqlFragment operator+(SqlFragment left, const SqlFragment& right) { return left.append(right); }

SqlFragment operator+(SqlFragment left, const std::string& right) { return left.append(right); }

SqlFragment operator+(const std::string& left, const SqlFragment& right) {
    SqlFragment out(left);
    return out.append(right);
}

}  // namespace vorn::server
