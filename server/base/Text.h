#pragma once
// Text helpers with no I/O and no state: splitting, case, blanks, whole-text numbers and
// printf-style formatting.
#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::server {

// Every piece between separators, empty ones included: "a,,b" gives three, "" gives one.
std::vector<std::string> splitAll(const std::string& text, char separator);
// One ASCII letter in the other case; every other byte unchanged. Unlike tolower and toupper,
// these do not follow the process locale, under which 'I' need not lower to 'i' (Turkish).
inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// The length of the text without a UTF-8 sequence left incomplete at its end, as a cut at a
// byte count leaves one: cutting there keeps whole characters only.
std::size_t wholeUtf8Length(std::string_view text);
// ASCII letters lowered; other bytes (UTF-8 included) pass through unchanged.
std::string lowerCase(std::string text);
// Equal but for the case of ASCII letters (header field names, for one).
bool equalsIgnoreCase(const std::string& a, const std::string& b);
// Orders texts as if lower-cased, so a map keyed by header names finds any spelling.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
// Without the leading and trailing characters that appear in blanks.
std::string trim(const std::string& text, const char* blanks = " \t\r\n");

// Whole-text conversions: no blanks, no trailing characters, range-checked.
int tryParseInt(const std::string& text, int defaultValue);
bool tryParseInt32(const std::string& text, int& out);
bool tryParseInt64(const std::string& text, long long& out);
bool tryParseDouble(const std::string& text, double& out);
// strtod as in the "C" locale: numbers in requests, rows and files keep their decimal point
// whatever locale a program embedding the server has set.
double parseDoubleC(const char* text, char** end = nullptr);
// For the numeric settings still to come; nothing calls it yet.
double parseDoubleOr(const std::string& text, double defaultValue);
// "1", "0001", "+1" and "-0" read; "-1", "true" and "" do not.
bool tryParseBool(const std::string& text, bool& out);
// A length worked out in floating point, as an int: from the largest int on (a float holding it
// reads as 2^31, one past) it is the largest int, never an undefined conversion.
inline int saturatedIntOfFloat(float value) { return value >= 2147483647.0f ? std::numeric_limits<int>::max() : static_cast<int>(value); }

// printf as in the "C" locale, for the same reason: its texts go into answers, SQL and files.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Each text with its apostrophes doubled, enclosed in apostrophes, joined by ",".
std::string joinSqlQuoted(const std::vector<std::string>& texts);
// The first byte upper-cased when it is an ASCII lower-case letter.
std::string capitalizeFirst(std::string text);
std::string findValueOrEmpty(const std::map<std::string, std::string>& values, const std::string& key);

}  // namespace vorn::server
