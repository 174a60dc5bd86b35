/*
 * Turns an icon-font character into the words a screen reader can speak for it. The first lookup
 * builds one map from UTF-8 glyph to localized label, and later lookups only search that map. Rows
 * are written as code points with a shared label, and privateUseGlyph encodes each code point into
 * the same bytes a caller's string holds.
 */
#include "app/ui-kit/VNUnicodeCharactersAccessibility.h"

#include "app/ui-kit/VNTextFormatting.h"
#include "platform/foundation/Bundle.h"

#include <map>
#include <vector>

namespace {

// The UTF-8 text of a code point of the private-use area (three bytes).
std::string privateUseGlyph(char32_t c) {
    // Puts 4, 6 and 6 bits into the three bytes. 0xF701 gives 0xEF, 0x9C, 0x81. The fixed
    // three-byte form is right only for code points from 0x800 to 0xFFFF, so a glyph outside that
    // range needs another encoding.
    std::string s;
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
    return s;
}

// The key is the context in parentheses followed directly by the English text, such as "(Default
// accessibility label for Add button)Add". Rewording either part changes the key, so the string
// tables must change with it. The English text is also passed as the fallback value, and is the
// result when there is no main bundle.
std::string lookUpSpokenName(const std::string& context, const std::string& english, const std::string& table = "") {
    auto bundle = platform::foundation::Bundle::mainBundle();
    if (!bundle) return english;
    return bundle->localizedStringForKeyValueTable("(" + context + ")" + english, english, table);
}

std::map<std::string, std::string> buildSpokenNameTable() {
    struct Row {
        std::vector<char32_t> glyphs;
        std::string label;
    };
    // Part of most keys below, so it must match the string tables letter for letter.
    const std::string prefix = "Default accessibility label for ";
    // Each row lists the glyphs that share one label. For the two step labels the text is looked
    // up with its placeholder still in it and the number is put in afterwards, so changing 30 or
    // 10 leaves the key as it is.
    std::vector<Row> rows = {
        {{0xF701}, lookUpSpokenName(prefix + "Add button", "Add")},
        {{0xF775}, lookUpSpokenName(prefix + "Add Friends button", "Add Friends")},
        {{0xF707}, lookUpSpokenName(prefix + "Add to Up Next button", "Add to Up Next")},
        {{0xF708}, lookUpSpokenName(prefix + "Add to Playlist button", "Add to Playlist")},
        {{0xF843}, lookUpSpokenName(prefix + "Add to Photo Album button", "Add to Photo Album", "photosV5")},
        {{0xF704}, lookUpSpokenName(prefix + "Back button", "Back")},
        {{0xF710}, lookUpSpokenName(prefix + "Shortcuts (menu) button", "Menu")},
        {{0xF760}, lookUpSpokenName(prefix + "Close button", "Close")},
        {{0xF709, 0xF742, 0xF815, 0xF829, 0xF724}, lookUpSpokenName(prefix + "Play button", "Play")},
        {{0xF739, 0xF824}, lookUpSpokenName(prefix + "Stop button", "Stop")},
        {{0xF738, 0xF744, 0xF781, 0xF814, 0xF828}, lookUpSpokenName(prefix + "Pause button", "Pause")},
        {{0xF833, 0xF812}, VNStringWithNumber(lookUpSpokenName(prefix + "Step Forward button", "Step forward %@ seconds"), 30, true)},
        {{0xF813, 0xF832}, VNStringWithNumber(lookUpSpokenName(prefix + "Step Back button", "Step back %@ seconds"), 10, true)},
        {{0xF810, 0xF830}, lookUpSpokenName(prefix + "Skip Previous button", "Skip to Previous")},
        {{0xF811, 0xF831}, lookUpSpokenName(prefix + "Skip Next button", "Skip to Next")},
        {{0xF732, 0xF819}, lookUpSpokenName(prefix + "Shuffle button", "Shuffle")},
        {{0xF733, 0xF816}, lookUpSpokenName(prefix + "Repeat None button", "Repeat None")},
        {{0xF734, 0xF817}, lookUpSpokenName(prefix + "Repeat One button", "Repeat One")},
        {{0xF735, 0xF818}, lookUpSpokenName(prefix + "Repeat All button", "Repeat All")},
        {{0xF823}, lookUpSpokenName(prefix + "More Actions button", "More actions")},
        {{0xF784}, lookUpSpokenName(prefix + "Play Queue button", "Play Queue")},
        {{0xF743}, lookUpSpokenName("Accessibility label for close/dismiss bar button items", "Close")},
        {{0xF748}, lookUpSpokenName(prefix + "Skip Forward button", "Skip forward")},
        // Looked up under the same context as "Skip forward", as the string tables have it.
        {{0xF747}, lookUpSpokenName(prefix + "Skip Forward button", "Skip backwards")},
        {{0xF705, 0xF795}, lookUpSpokenName(prefix + "Sync button", "Sync")},
        {{0xF719}, lookUpSpokenName(prefix + "Friends button", "Friends")},
        {{0xF835}, lookUpSpokenName(prefix + "Search Filter button", "Filter")},
        {{0xF717}, lookUpSpokenName(prefix + "Settings button", "Settings")},
        {{0xF725}, lookUpSpokenName(prefix + "Top button", "Top")},
        {{0xF727}, lookUpSpokenName(prefix + "Bottom button", "Bottom")},
        {{0xF728}, lookUpSpokenName(prefix + "Left button", "Left")},
        {{0xF726}, lookUpSpokenName(prefix + "Right button", "Right")},
        {{0xF729}, lookUpSpokenName(prefix + "Action button", "Action")},
        {{0xF834}, lookUpSpokenName("Accessibility label for related photos bar button item", "Related Photos")},
        {{0xF803}, lookUpSpokenName("Accessibility label for share bar button item", "Share")},
    };
    std::map<std::string, std::string> table;
    // Gives each glyph its own entry, so the five Play glyphs become five keys with the same text.
    // A glyph listed in two rows would keep the label of the later row.
    for (const auto& row : rows)
        for (char32_t c : row.glyphs) table[privateUseGlyph(c)] = row.label;
    return table;
}

}  // namespace

// The whole string must equal one glyph. An empty string, or a glyph with other text around it,
// finds nothing and gives nullopt, which lets the caller tell "no label known" from a label.
std::optional<std::string> VNUnicodeCharactersAccessibility::defaultAccessibilityLabelFromUnicodeCharacter(const std::string& character) {
    // Built exactly once (a function-local static), in the language of that moment.
    static const std::map<std::string, std::string> table = buildSpokenNameTable();
    auto it = table.find(character);
    if (it == table.end()) return std::nullopt;
    return it->second;
}
