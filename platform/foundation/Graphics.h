#pragma once
// The two graphics values the kit's utilities exchange with the UI layer: a size in points and
// a colour that may or may not be expressible in RGB (a pattern colour is not).

#include <optional>

namespace platform::graphics {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

class Color {
public:
    struct RGBA {
        double red = 0, green = 0, blue = 0, alpha = 1;
    };

    static Color colorWithRGBA(double red, double green, double blue, double alpha = 1) { return Color(RGBA{red, green, blue, alpha}); }
    // A colour without RGB components (an image pattern).
    static Color patternColor() { return Color(std::nullopt); }

    // Nothing when the colour has no RGB form.
    const std::optional<RGBA>& rgba() const { return rgba_; }

private:
    explicit Color(std::optional<RGBA> rgba) : rgba_(rgba) {}
    std::optional<RGBA> rgba_;
};

}  // namespace platform::graphics
