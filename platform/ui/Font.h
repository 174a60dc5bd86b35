#pragma once
// Fonts without font files: the system font at a weight, or a named font, at a point size.
// FontMetrics measures text by fixed rules so that sizes are the same on every machine:
// line height round(size × 1.2), every character 0.55 × size wide.

#include "platform/base/Object.h"

#include <memory>
#include <string>

namespace platform::ui {

// The platform's weight values.
constexpr double FontWeightLight = -0.4;
constexpr double FontWeightRegular = 0.0;
constexpr double FontWeightSemibold = 0.3;
constexpr double FontWeightBold = 0.4;

class Font : public runtime::Object {
    VN_CLASS(Font, Object)

    Font(std::string fontName, double pointSize, double weight) : fontName_(std::move(fontName)), pointSize_(pointSize), weight_(weight) {}
    // A new font object on every call.
    static std::shared_ptr<Font> systemFontOfSizeWeight(double size, double weight);
    static std::shared_ptr<Font> systemFontOfSize(double size) { return systemFontOfSizeWeight(size, FontWeightRegular); }
    static std::shared_ptr<Font> fontWithNameSize(const std::string& name, double size);

    // ".SystemFont" for the system font.
    const std::string& fontName() const { return fontName_; }
    double pointSize() const { return pointSize_; }
    double weight() const { return weight_; }
    bool isSystemFont() const { return fontName_ == ".SystemFont"; }
    double lineHeight() const;

    bool isEqual(const Object& other) const override;
    std::string description() const override;

private:
    std::string fontName_;
    double pointSize_;
    double weight_;
};

using FontPtr = std::shared_ptr<Font>;

struct FontMetrics {
    static double lineHeight(double pointSize);
    static double advance(double pointSize) { return 0.55 * pointSize; }
    // Characters are counted as code points of UTF-8 text.
    static size_t characterCount(const std::string& text);
    static double widthOfText(const std::string& text, double pointSize) { return advance(pointSize) * double(characterCount(text)); }
};

}  // namespace platform::ui
