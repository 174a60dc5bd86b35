/*
 * Makes colours, compares them by component and prints them. Components are stored as given; only
 * description() limits them to the range from 0 to 1.
 */
#include "platform/ui/Color.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace platform::ui {

std::shared_ptr<Color> Color::colorWithRedGreenBlueAlpha(double red, double green, double blue, double alpha) {
    return std::make_shared<Color>(red, green, blue, alpha);
}

std::shared_ptr<Color> Color::clearColor() { return colorWithRedGreenBlueAlpha(0, 0, 0, 0); }
std::shared_ptr<Color> Color::blackColor() { return colorWithRedGreenBlueAlpha(0, 0, 0, 1); }
std::shared_ptr<Color> Color::whiteColor() { return colorWithRedGreenBlueAlpha(1, 1, 1, 1); }

std::shared_ptr<Color> Color::colorWithAlphaComponent(double alpha) const { return colorWithRedGreenBlueAlpha(red_, green_, blue_, alpha); }

// Compares the doubles exactly, with no tolerance; an object that is no Color is unequal.
bool Color::isEqual(const Object& other) const {
    auto* color = dynamic_cast<const Color*>(&other);
    return color && color->red_ == red_ && color->green_ == green_ && color->blue_ == blue_ && color->alpha_ == alpha_;
}

// The shifts make position count, so swapping red and blue normally changes the hash. Equal
// colours hash alike.
size_t Color::hash() const {
    std::hash<double> h;
    return h(red_) ^ (h(green_) << 1) ^ (h(blue_) << 2) ^ (h(alpha_) << 3);
}

std::string Color::description() const {
    // Clamps before scaling: 0.5 becomes 127.5, rounds to 128 and prints as 80, while 1.2 prints
    // as FF.
    auto byte = [](double v) { return int(std::lround(std::fmin(1, std::fmax(0, v)) * 255)); };
    char text[48];
    if (alpha_ >= 1)
        std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(red_), byte(green_), byte(blue_));
    else
        std::snprintf(text, sizeof text, "#%02X%02X%02X a=%.2f", byte(red_), byte(green_), byte(blue_), alpha_);
    return text;
}

bool colorsEqual(const ColorPtr& a, const ColorPtr& b) {
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
}

}  // namespace platform::ui
