#include "server/database/AccentFolding.h"

#include <cstdint>

namespace vorn::server {

namespace {

// Latin-1 letters from U+00C0 on, one ASCII character each.
constexpr const char* kLatin1Folds = "AAAAAAECEEEEIIIIDNOOOOOx0UUUUYPsaaaaaaeceeeeiiiiOnooooo/0uuuuypy";

char32_t foldLatinExtended(char32_t c) {
    switch (c) {
        case 0x0101:
        case 0x01CE: return 'a';
        case 0x01CD: return 'A';
        case 0x010C: return 'C';
        case 0x010D: return 'c';
        case 0x010E: return 'D';
        case 0x010F: return 'd';
        case 0x0113:
        case 0x011B: return 'e';
        case 0x011A: return 'E';
        case 0x01E6: return 'G';
        case 0x01E7: return 'g';
        case 0x012B:
        case 0x01D0: return 'i';
        case 0x01CF: return 'I';
        case 0x01F0: return 'j';
        case 0x01E8: return 'K';
        case 0x01E9: return 'k';
        case 0x013D: return 'L';
        case 0x013E: return 'l';
        case 0x0147: return 'N';
        case 0x0148: return 'n';
        case 0x014D:
        case 0x01D2: return 'o';
        case 0x01D1: return 'O';
        case 0x0158: return 'R';
        case 0x0159: return 'r';
        case 0x0160: return 'S';
        case 0x0161: return 's';
        case 0x0164: return 'T';
        case 0x0165: return 't';
        case 0x016B:
        case 0x01D4: return 'u';
        case 0x01D3: return 'U';
        case 0x017D: return 'Z';
        case 0x017E: return 'z';
        default: return c;
    }
}

// The code point of the sequence at pos and its length; length 0 when no valid, complete,
// shortest-form sequence starts there.
char32_t decodeAt(const std::string& text, std::size_t pos, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    length = 0;
    std::size_t need;
    char32_t c;
    char32_t minimum;
    if (lead < 0x80) {
        length = 1;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        need = 1, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        need = 2, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        need = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (pos + need >= text.size()) return 0;
    for (std::size_t i = 1; i <= need; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    length = need + 1;
    return c;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string foldAccents(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] != '\0') {
        std::size_t length = 0;
        char32_t c = decodeAt(text, pos, length);
        if (length == 0) {
            ++pos;
            continue;
        }
        pos += length;
        if (c >= 0xC0 && c <= 0xFF)
            c = static_cast<unsigned char>(kLatin1Folds[c - 0xC0]);
        else
            c = foldLatinExtended(c);
        encode(c, out);
    }
    return out;
}

}  // namespace vorn::server
