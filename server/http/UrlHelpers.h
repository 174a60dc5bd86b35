#pragma once
// Percent-decoding, query strings and typed text conversions shared by every request handler.
#include <map>
#include <string>
#include <utility>
#include <vector>

// Decodes "%XX" escapes ("%%" gives "%"); "+" becomes a blank only when plusAsSpace is set.
// On a malformed escape returns false and leaves in output what was decoded so far.
bool urlDecode(const std::string& input, std::string& output, bool plusAsSpace);

// Splits "a=1&b=2" into pairs; every piece must be exactly one name and one value.
bool splitUrlParameters(const std::string& text, std::vector<std::pair<std::string, std::string>>& pairs,
                        bool quiet);
// As splitUrlParameters, storing into the map only when the whole text parsed.
bool parseUrlParameters(const std::string& text, std::map<std::string, std::string>& parameters, bool quiet);

// Every piece between separators, empty ones included: "a,,b" gives three, "" gives one.
std::vector<std::string> splitAll(const std::string& text, char separator);
// ASCII letters lowered; other bytes (UTF-8 included) pass through unchanged.
std::string lowerCase(std::string text);
// Without the leading and trailing characters that appear in blanks.
std::string trim(const std::string& text, const char* blanks = " \t\r\n");

// Replaces a fixed set of upper-case escapes; never fails.
std::string decodeUriComponent(const std::string& text);

// Whole-text conversions: no blanks, no trailing characters, range-checked.
int tryParseInt(const std::string& text, int defaultValue);
bool tryParseInt32(const std::string& text, int& out);
bool tryParseInt64(const std::string& text, long long& out);
bool tryParseDouble(const std::string& text, double& out);
double parseDoubleOr(const std::string& text, double defaultValue);
// "1", "0001", "+1" and "-0" read; "-1", "true" and "" do not.
bool tryParseBool(const std::string& text, bool& out);
