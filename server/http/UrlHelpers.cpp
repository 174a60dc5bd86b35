#include "UrlHelpers.h"

#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "server/runtime/Log.h"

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
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text, const char* blanks) {
    const std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool urlDecode(const std::string& input, std::string& output, bool plusAsSpace) {
    output.clear();
    output.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        char c = input[i];
        if (c == '%') {
            if (i + 1 < input.size() && input[i + 1] == '%') {
                output += '%';
                ++i;
                continue;
            }
            if (i + 2 >= input.size()) return false;
            // Stream extraction accepts what it can read ("4x" gives 4), as clients rely on.
            std::istringstream in(input.substr(i + 1, 2));
            int value = 0;
            if (!(in >> std::hex >> value)) return false;
            output += static_cast<char>(value & 0xFF);
            i += 2;
            continue;
        }
        if (c == '+' && plusAsSpace) {
            output += ' ';
            continue;
        }
        output += c;
    }
    return true;
}

namespace {

bool keepsPlus(const std::string& name) {
    return name == "X-Vorn-Access-Code" || name == "X-Vorn-Access-Key" || name == "X-Vorn-Client-Profile-Extra";
}

}  // namespace

bool splitUrlParameters(const std::string& text, std::vector<std::pair<std::string, std::string>>& pairs,
                        bool quiet) {
    if (text.empty()) return false;
    for (const std::string& piece : splitAll(text, '&')) {
        std::vector<std::string> parts = splitAll(piece, '=');
        if (parts.size() != 2) {
            logMessage(LOG_LEVEL_ERROR, "Had trouble breaking %s", piece.c_str());
            return false;
        }
        std::string name, value;
        urlDecode(parts[0], name, true);
        urlDecode(parts[1], value, !keepsPlus(name));
        if (!quiet)
            logMessage(LOG_LEVEL_VERBOSE, " * %s => %s\n", name.c_str(),
                       name == "password" ? "<secret>" : value.c_str());
        pairs.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

bool parseUrlParameters(const std::string& text, std::map<std::string, std::string>& parameters, bool quiet) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!splitUrlParameters(text, pairs, quiet)) return false;
    for (auto& [name, value] : pairs) parameters[name] = value;
    return true;
}

std::string decodeUriComponent(const std::string& text) {
    static const std::pair<const char*, const char*> kEscapes[] = {
        {"%2F", "/"}, {"%5C", "\\"}, {"%20", " "}, {"%2E", "."}, {"%2C", ","}, {"%3F", "?"},
        {"%2B", "+"}, {"%26", "&"},  {"%3D", "="}, {"%23", "#"}, {"%3A", ":"}, {"%25", "%"},
    };
    std::string result = text;
    for (const auto& [escape, replacement] : kEscapes) {
        size_t pos = 0;
        while ((pos = result.find(escape, pos)) != std::string::npos) {
            result.replace(pos, 3, replacement);
            pos += 1;
        }
    }
    return result;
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
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return false;
    out = value;
    return true;
}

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
