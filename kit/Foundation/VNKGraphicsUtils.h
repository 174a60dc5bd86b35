#pragma once
// Size and colour texts: "<width>x<height>" as servers and settings write sizes, and the
// six-digit lower-case hexadecimal RGB text that image transcode requests take.

#include "platform/foundation/Graphics.h"

#include <string>
#include <string_view>

// Exactly two parts around "x", each read as a number; anything else gives the zero size.
platform::graphics::Size VNKSizeFromString(std::string_view text);
// Width and height truncated to integers.
std::string VNKStringFromSize(const platform::graphics::Size& size);
// "rrggbb"; alpha is ignored and a colour without RGB components gives "000000".
std::string VNKHexStringFromColor(const platform::graphics::Color& color);
