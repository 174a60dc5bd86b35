#include "kit/Foundation/VNKGraphicsUtils.h"

#include <gtest/gtest.h>

using platform::graphics::Color;
using platform::graphics::Size;

TEST(GraphicsUtils, SizesFromAndToText) {
    struct Case {
        const char* text;
        Size size;
    } cases[] = {
        {"1920x1080", {1920, 1080}}, {" 12.5x3", {12.5, 3}}, {"10xabc", {10, 0}}, {"1x2x3", {0, 0}}, {"1080", {0, 0}}, {"", {0, 0}},
        {"0x10x", {0, 0}},           {"1e2x5", {100, 5}},
    };
    for (auto& c : cases) EXPECT_EQ(VNKSizeFromString(c.text), c.size) << c.text;
    EXPECT_EQ(VNKStringFromSize({320.9, 180.2}), "320x180");
    EXPECT_EQ(VNKStringFromSize({}), "0x0");
}

TEST(GraphicsUtils, ColoursAsLowerCaseHexRoundedHalfAwayFromZero) {
    struct Case {
        Color color;
        const char* text;
    } cases[] = {
        {Color::colorWithRGBA(1, 0, 0), "ff0000"},
        {Color::colorWithRGBA(0.5, 0.5, 0.5, 0.1), "808080"},  // 127.5 rounds up; alpha ignored
        {Color::colorWithRGBA(10 / 255.0, 171 / 255.0, 1), "0aabff"},
        {Color::colorWithRGBA(1.2, -0.1, 0), "ff0000"},  // extended range stays two digits
        {Color::patternColor(), "000000"},
    };
    for (auto& c : cases) EXPECT_EQ(VNKHexStringFromColor(c.color), c.text);
}
