#include "server/base/RequestText.h"

#include "server/base/Text.h"

#include <array>

#include "server/base/Text.h"

namespace vorn::server {

namespace {

constexpr std::array<std::string_view, 6> kSecretNames = {"x-vorn-token", "x-vorn-pass", "auth_token", "access_token", "password", "token"};

bool matchesAt(std::string_view text, std::size_t pos, std::string_view lowerName) {
    if (pos + lowerName.size() > text.size()) return false;
    for (std::size_t i = 0; i < lowerName.size(); ++i)
        if (lowerAscii(text[pos + i]) != lowerName[i]) return false;
    return true;
}

bool isNameByte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Where the value after a secret name starts: after "=", "%3D", or ":" and blanks; npos when
// the name is not followed by one of them.
std::size_t valueStart(std::string_view text, std::size_t pos) {
    if (pos < text.size() && text[pos] == '=') return pos + 1;
    if (pos + 3 <= text.size() && text[pos] == '%' && text[pos + 1] == '3' && lowerAscii(text[pos + 2]) == 'd') return pos + 3;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        return pos;
    }
    return std::string_view::npos;
}

bool endsValue(char c) {
    static constexpr std::string_view kEnds = "& ;,\"'<>\r\n\t";
    return kEnds.find(c) != std::string_view::npos;
}

void maskSecrets(std::string& text) {
    std::string_view view(text);
    for (std::size_t pos = 0; pos < view.size(); ++pos) {
        // A name starts a word: "mytoken=" is no token, "X-Vorn-Token=" is (as is its "Token=").
        if (pos > 0 && isNameByte(view[pos - 1]) && view[pos - 1] != '-' && view[pos - 1] != '_') continue;
        for (std::string_view name : kSecretNames) {
            if (!matchesAt(view, pos, name)) continue;
            std::size_t start = valueStart(view, pos + name.size());
            if (start == std::string_view::npos) continue;
            std::size_t end = start;
            while (end < view.size() && !endsValue(view[end])) ++end;
            for (std::size_t i = start; i < end; ++i) text[i] = 'x';
            pos = end;
            break;
        }
    }
}

}  // namespace

bool isSecretRequestName(std::string_view name) {
    for (std::string_view secret : kSecretNames)
        if (name.size() == secret.size() && matchesAt(name, 0, secret)) return true;
    return false;
}

std::string loggableRequestText(std::string_view text, std::size_t limit) {
    bool cut = text.size() > limit;
    // A cut inside a character would leave half of it at the end of the line.
    std::string masked(cut ? text.substr(0, wholeUtf8Length(text.substr(0, limit))) : text);
    maskSecrets(masked);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(masked.size() + 8);
    for (char c : masked) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (u < 0x20 || u == 0x7f) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    if (cut) out += "...";
    return out;
}

}  // namespace vorn::server
