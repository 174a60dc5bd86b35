#pragma once
// A piece of SQL and the values its "?" placeholders stand for, in placeholder order. Every
// condition built from request text travels as one of these, so that a value never becomes
// SQL text; statements are composed by appending fragments, which keeps text and values in
// step.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vorn::server {

using SqlValue = std::variant<int64_t, double, std::string>;

class SqlFragment {
public:
    SqlFragment() = default;
    // Only our own SQL text; values go through bind().
    explicit SqlFragment(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    const std::vector<SqlValue>& values() const { return values_; }
    bool empty() const { return text_.empty(); }

    SqlFragment& append(const std::string& text) {
        text_ += text;
        return *this;
    }
    SqlFragment& append(const SqlFragment& other);
    // Appends "?" and the value it stands for.
    SqlFragment& bind(SqlValue value);
    SqlFragment& operator+=(const std::string& text) { return append(text); }
    SqlFragment& operator+=(const SqlFragment& other) { return append(other); }

    // Every occurrence of one piece of our text replaced by another; values are untouched.
    SqlFragment replacingText(const std::string& from, const std::string& to) const;

    // A stable spelling of text and values, for cache keys: values are written with their kind
    // and length, so that no two different fragments read the same.
    std::string key() const;

    bool operator==(const SqlFragment& other) const { return text_ == other.text_ && values_ == other.values_; }

private:
    std::string text_;
    std::vector<SqlValue> values_;
};

SqlFragment operator+(SqlFragment left, const SqlFragment& right);
SqlFragment operator+(SqlFragment left, const std::string& right);
SqlFragment operator+(const std::string& left, const SqlFragment& right);

}  // namespace vorn::server
