#include "server/base/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace vorn::server {

std::vector<std::string> splitAll(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = lowerAscii(c);
    return text;
}

namespace {
// printf and strtod follow the locale of the process (or the thread), and a program that embeds
// the server may have set one with a decimal comma.
locale_t classicLocale() {
    static const locale_t made = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return made;
}

// The calling thread under the "C" locale for one scope.
class ClassicLocaleScope {
public:
    ClassicLocaleScope() : previous_(uselocale(classicLocale())) {}
    ~ClassicLocaleScope() { uselocale(previous_); }
    ClassicLocaleScope(const ClassicLocaleScope&) = delete;
    ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

private:
    locale_t previous_;
};

unsigned char lowerByte(char c) { return static_cast<unsigned char>(lowerAscii(c)); }
}  // namespace

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerByte(a[i]) != lowerByte(b[i])) return false;
    return true;
}

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = lowerByte(a[i]), y = lowerByte(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

std::size_t wholeUtf8Length(std::string_view text) {
    const std::size_t size = text.size();
    std::size_t start = size;
    while (start > 0 && size - start < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return size;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    // ASCII, or continuation bytes without a lead: nothing a cut could have split.
    if (lead < 0xC0) return size;
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return size - (start - 1) < need ? start - 1 : size;
}

std::string trim(const std::string& text, const char* blanks) {
    const std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool tryParseInt64(const std::string& text, long long& out) {
    if (text.empty()) return false;
    size_t i = 0;
    if (text[0] == '+' || text[0] == '-') i = 1;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') return false;
    out = value;
    return true;
}

bool tryParseInt32(const std::string& text, int& out) {
    long long value = 0;
    if (!tryParseInt64(text, value) || value < INT_MIN || value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

int tryParseInt(const std::string& text, int defaultValue) {
    int value = 0;
    return tryParseInt32(text, value) ? value : defaultValue;
}

bool tryParseDouble(const std::string& text, double& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // Hexadecimal floats are not numbers to our clients.
    if (text.find_first_of("xX") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    double value = parseDoubleC(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return false;
    // A number too large for a double is no number (the text "inf" still is): "1e400" would
    // otherwise come back as infinity.
    if (errno == ERANGE && std::isinf(value)) return false;
    out = value;
    return true;
}

double parseDoubleC(const char* text, char** end) { return strtod_l(text, end, classicLocale()); }

double parseDoubleOr(const std::string& text, double defaultValue) {
    double value = 0;
    return tryParseDouble(text, value) ? value : defaultValue;
}

bool tryParseBool(const std::string& text, bool& out) {
    if (text.empty()) return false;
    char last = text.back();
    if (last != '0' && last != '1') return false;
    bool value = last == '1';
    size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        if (text.size() == 1) return false;
        if (text[0] == '-' && value) return false;
        i = 1;
    }
    for (; i + 1 < text.size(); ++i)
        if (text[i] != '0') return false;
    out = value;
    return true;
}

std::string formatString(const char* format, ...) {
    ClassicLocaleScope classic;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

std::string joinSqlQuoted(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        out += '\'';
        for (char c : texts[i]) {
            out += c;
            if (c == '\'') out += '\'';
        }
        out += '\'';
    }
    return out;
}

std::string findValueOrEmpty(const std::map<std::string, std::string>& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

std::string capitalizeFirst(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace vorn::server
