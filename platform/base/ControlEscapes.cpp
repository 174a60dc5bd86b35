/*
 * Checks the byte at one position for the two-byte C1 form first, then newline, carriage return
 * and the remaining controls, and appends the escape of the first that matches.
 */
#include "platform/base/ControlEscapes.h"

namespace platform {

bool appendControlEscape(std::string& out, const std::string& text, std::size_t& at) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(text[at]);
    // Past the end this is 0, which fails the C1 range, so a trailing 0xc2 is left alone.
    const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    // A terminal reads U+009B as ESC "[" and U+0085 as a line break.
    if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
        out += "\\u00";
        out += kHex[next >> 4];
        out += kHex[next & 15];
        ++at;
        return true;
    }
    if (byte == '\n') {
        out += "\\n";
        return true;
    }
    if (byte == '\r') {
        out += "\\r";
        return true;
    }
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
        return true;
    }
    return false;
}

}  // namespace platform
