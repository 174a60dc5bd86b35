#include "server/base/UrlCoding.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <utility>

#include "server/base/Text.h"

namespace vorn::server {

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

const char* fixedEscape(unsigned char c) {
    switch (c) {
        case ' ': return "%20";
        case '#': return "%23";
        case '%': return "%25";
        case '&': return "%26";
        case '+': return "%2B";
        case '.': return "%2E";
        case '/': return "%2F";
        case ':': return "%3A";
        case '<': return "%3C";
        case '=': return "%3D";
        case '>': return "%3E";
        case '?': return "%3F";
        case '\\': return "%5C";
        default: return nullptr;
    }
}

bool keepsPlus(const std::string& name) {
    return name == "X-Vorn-Access-Code" || name == "X-Vorn-Access-Key" || name == "X-Vorn-Client-Profile-Extra";
}

}  // namespace

std::string urlEncode(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (const char* escape = fixedEscape(c)) {
            out += escape;
        } else if (c < 32 || c >= 128) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string pathSegmentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '.' || byte == '-' ||
            byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string decodeUriComponent(const std::string& text) {
    static const std::pair<const char*, char> kEscapes[] = {
        {"%2F", '/'}, {"%5C", '\\'}, {"%20", ' '}, {"%2E", '.'}, {"%2C", ','}, {"%3F", '?'},
        {"%2B", '+'}, {"%26", '&'},  {"%3D", '='}, {"%23", '#'}, {"%3A", ':'}, {"%25", '%'},
    };
    // Two escapes never overlap and no decoded byte is a hex digit, so each escape decodes on its
    // own and the "%" of "%25" is not read again: one walk over the text gives what decoding the
    // escapes one after the other gives. A file name in another server's answer may be megabytes
    // of escapes, so nothing here may move the rest of the text per escape.
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && text.size() - i >= 3) {
            const auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                             [&](const auto& entry) { return text.compare(i, 3, entry.first) == 0; });
            if (escape != std::end(kEscapes)) {
                result += escape->second;
                i += 2;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

bool decodeUrlParameter(const std::string& rawName, const std::string& rawValue, std::string& name, std::string& value) {
    const bool nameRead = urlDecode(rawName, name, true);
    return urlDecode(rawValue, value, !keepsPlus(name)) && nameRead;
}

bool splitUrlParameters(const std::string& text, std::vector<std::pair<std::string, std::string>>& pairs, std::string* badPiece) {
    if (text.empty()) return false;
    for (const std::string& piece : splitAll(text, '&')) {
        std::vector<std::string> parts = splitAll(piece, '=');
        if (parts.size() != 2) {
            if (badPiece) *badPiece = piece;
            return false;
        }
        std::string name, value;
        decodeUrlParameter(parts[0], parts[1], name, value);
        pairs.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

bool parseUrlParameters(const std::string& text, std::map<std::string, std::string>& parameters, std::string* badPiece) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!splitUrlParameters(text, pairs, badPiece)) return false;
    for (auto& [name, value] : pairs) parameters[name] = value;
    return true;
}

std::string buildQueryString(const std::map<std::string, std::string>& values) {
    std::string out;
    for (const auto& [name, value] : values) {
        if (!out.empty()) out += '&';
        out += name + "=" + value;
    }
    return out;
}

}  // namespace vorn::server
