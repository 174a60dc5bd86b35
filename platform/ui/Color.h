#pragma once
// Colours in device RGB with components from 0 to 1. Colours are objects: a palette hands out
// one object per colour, and callers may compare either identity or components.

#include "platform/base/Object.h"

#include <memory>
#include <string>

namespace platform::ui {

class Color : public runtime::Object {
    VN_CLASS(Color, Object)

    Color(double red, double green, double blue, double alpha) : red_(red), green_(green), blue_(blue), alpha_(alpha) {}
    static std::shared_ptr<Color> colorWithRedGreenBlueAlpha(double red, double green, double blue, double alpha);
    static std::shared_ptr<Color> clearColor();
    static std::shared_ptr<Color> blackColor();
    static std::shared_ptr<Color> whiteColor();

    double red() const { return red_; }
    double green() const { return green_; }
    double blue() const { return blue_; }
    double alpha() const { return alpha_; }
    std::shared_ptr<Color> colorWithAlphaComponent(double alpha) const;

    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    // "#RRGGBB" with " a=<alpha>" when not opaque: how dumps and logs show a colour.
    std::string description() const override;

private:
    double red_, green_, blue_, alpha_;
};

using ColorPtr = std::shared_ptr<Color>;

// Both absent, or equal components.
bool colorsEqual(const ColorPtr& a, const ColorPtr& b);

}  // namespace platform::ui
