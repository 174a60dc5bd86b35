/*
 * Font values hold only a name, size and weight, and the text measurements come from arithmetic on
 * the size and the bytes.
 */
#include "platform/ui/Font.h"

#include <cmath>
#include <cstdio>

namespace platform::ui {

std::shared_ptr<Font> Font::systemFontOfSizeWeight(double size, double weight) {
    return std::make_shared<Font>(".SystemFont", size, weight);
}

std::shared_ptr<Font> Font::fontWithNameSize(const std::string& name, double size) {
    return std::make_shared<Font>(name, size, FontWeightRegular);
}

double Font::lineHeight() const { return FontMetrics::lineHeight(pointSize_); }

// Compares the stored values exactly, so separately made fonts can be equal; an object of another
// type fails the cast and gives false.
bool Font::isEqual(const Object& other) const {
    auto* font = dynamic_cast<const Font*>(&other);
    return font && font->fontName_ == fontName_ && font->pointSize_ == pointSize_ && font->weight_ == weight_;
}

std::string Font::description() const {
    char text[96];
    std::snprintf(text, sizeof text, "%s %g w%g", fontName_.c_str(), pointSize_, weight_);
    return text;
}

double FontMetrics::lineHeight(double pointSize) { return std::round(pointSize * 1.2); }

size_t FontMetrics::characterCount(const std::string& text) {
    size_t count = 0;
    // Skips UTF-8 continuation bytes (10xxxxxx): "é", bytes C3 A9, counts once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace platform::ui
