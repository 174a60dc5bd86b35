/*
 * Measures wrapped text by counting characters, each taken to have the same advance at a given
 * point size. wrapLines turns the text into one character count per line, and the line count, the
 * text size and a label's fitting size all come from that list. An empty text returns before
 * wrapping, which would otherwise give it one blank line.
 */
#include "platform/ui/TextMeasure.h"

#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::ui {

namespace {

// Code-point counts of the lines the text wraps into.
std::vector<size_t> wrapLines(const std::string& text, double pointSize, double width) {
    std::vector<size_t> lines;
    double advance = FontMetrics::advance(pointSize);
    // A width beyond any count of characters (the largest float, as callers pass for "no limit")
    // is no limit, rather than a count that does not fit and wraps every character.
    double fitting = (width > 0 && advance > 0) ? std::floor(width / advance) : HUGE_VAL;
    // At least one character goes on a line however narrow the width; with 0 the loop that breaks
    // long words would never end.
    size_t perLine = fitting >= double(SIZE_MAX) ? SIZE_MAX : std::max<size_t>(1, static_cast<size_t>(fitting));
    size_t start = 0;
    // The <= gives a text that ends in a line break one more pass: "a\n" yields the counts 1 and
    // 0, so two lines.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t current = 0;
        bool any = false;
        size_t pos = 0;
        while (pos <= paragraph.size()) {
            size_t space = paragraph.find(' ', pos);
            std::string word = paragraph.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
            size_t length = FontMetrics::characterCount(word);
            // Leading, trailing and repeated spaces yield empty words, which are skipped, so a run
            // of spaces between words counts as one.
            if (!word.empty()) {
                size_t needed = current == 0 ? length : current + 1 + length;
                if (needed <= perLine) {
                    current = needed;
                } else {
                    if (current > 0) lines.push_back(current);
                    // With 5 characters per line, "ab" followed by an 11-character word gives 2,
                    // 5, 5, and the last 1 stays open for the next word.
                    while (length > perLine) {
                        lines.push_back(perLine);
                        length -= perLine;
                    }
                    current = length;
                }
                any = true;
            }
            if (space == std::string::npos) break;
            pos = space + 1;
        }
        if (current > 0 || !any) lines.push_back(current);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

int64_t numberOfWrappedLines(const std::string& text, double pointSize, double width, int64_t maximumLines) {
    if (text.empty()) return 0;
    auto lines = static_cast<int64_t>(wrapLines(text, pointSize, width).size());
    return maximumLines > 0 ? std::min(lines, maximumLines) : lines;
}

Size sizeOfWrappedText(const std::string& text, const Font& font, double width, int64_t maximumLines) {
    if (text.empty()) return {0, 0};
    auto lines = wrapLines(text, font.pointSize(), width);
    // Cut before the widest line is sought, so dropped lines do not widen the result.
    if (maximumLines > 0 && static_cast<int64_t>(lines.size()) > maximumLines) lines.resize(static_cast<size_t>(maximumLines));
    size_t widest = 0;
    for (size_t line : lines) widest = std::max(widest, line);
    return {std::ceil(FontMetrics::advance(font.pointSize()) * double(widest)), font.lineHeight() * double(lines.size())};
}

Size labelSizeThatFitsWidth(const Label& label, double width) {
    const auto& text = label.text();
    if (!text) return {0, 0};
    return sizeOfWrappedText(*text, *label.font(), width, label.numberOfLines());
}

}  // namespace platform::ui
