#pragma once
// Spoken names of the icon font's glyphs, so that a button whose title is a glyph is announced
// with a word. The table is built once, on first use, from the string tables of that moment.

#include <optional>
#include <string>

class VNUnicodeCharactersAccessibility {
public:
    VNUnicodeCharactersAccessibility() = delete;
    // The name of a one-glyph text, or nothing for a glyph without one.
    static std::optional<std::string> defaultAccessibilityLabelFromUnicodeCharacter(const std::string& character);
};
