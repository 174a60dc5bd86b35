#pragma once
// The size a text takes when it wraps at a width, by the fixed font metrics: words are laid on a
// line while they fit, a word longer than a line is broken by characters, and explicit line
// breaks start new lines. Labels use it for their fitting size when they may take several lines.

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <string>

namespace platform::ui {

class Label;

// Lines as the text wraps at `width` (at least one for a non-empty text), at most `maximumLines`
// when that is above 0.
int64_t numberOfWrappedLines(const std::string& text, double pointSize, double width, int64_t maximumLines = 0);
// The widest line and the lines' total height; an empty text is 0 × 0. A width of 0 or less
// does not wrap.
Size sizeOfWrappedText(const std::string& text, const Font& font, double width, int64_t maximumLines = 0);
// What the label needs within `width`: its font, its text and its number of lines (0: any).
Size labelSizeThatFitsWidth(const Label& label, double width);

}  // namespace platform::ui
