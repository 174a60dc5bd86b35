#include "kit/Foundation/VNKGraphicsUtils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The platform's number reading of text: leading blanks, an optional sign, digits with an
// optional fraction and exponent, and 0 when there are none. No hexadecimal, "inf" or "nan".
double graphicsNumberValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    auto digits = [&] {
        size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        return i - from;
    };
    size_t count = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        count += digits();
    }
    if (count == 0) return 0;
    size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() > 0) end = i;
    }
    return std::strtod(std::string(text.substr(start, end - start)).c_str(), nullptr);
}

// A component outside 0...1 (extended-range colours) would not fit two hexadecimal digits.
long graphicsComponentByte(double component) { return long(std::round(std::clamp(component, 0.0, 1.0) * 255)); }

}  // namespace

platform::graphics::Size VNKSizeFromString(std::string_view text) {
    auto separator = text.find('x');
    if (separator == std::string_view::npos || text.find('x', separator + 1) != std::string_view::npos) return {};
    return {graphicsNumberValue(text.substr(0, separator)), graphicsNumberValue(text.substr(separator + 1))};
}

std::string VNKStringFromSize(const platform::graphics::Size& size) {
    char text[64];
    std::snprintf(text, sizeof text, "%ldx%ld", long(size.width), long(size.height));
    return text;
}

std::string VNKHexStringFromColor(const platform::graphics::Color& color) {
    auto rgba = color.rgba().value_or(platform::graphics::Color::RGBA{0, 0, 0, 1});
    char text[16];
    std::snprintf(text, sizeof text, "%02lx%02lx%02lx", graphicsComponentByte(rgba.red), graphicsComponentByte(rgba.green),
                  graphicsComponentByte(rgba.blue));
    return text;
}
