// Accent folding and the bound SQL fragments that listings are composed of.
#include <gtest/gtest.h>

#include <string>

#include "server/database/AccentFolding.h"
#include "server/database/SqlFragment.h"

using namespace vorn::server;

TEST(AccentFolding, FoldsBothTablesAndKeepsOtherText) {
    // Strings with an embedded NUL are given an explicit length, since the constructor would
    // otherwise stop there; folding itself ends at the NUL. One literal is split after \xff
    // because a following b would be read as another hex digit. Malformed bytes are dropped while
    // the valid text around them stays: "\xc3(x" loses only its first byte. Letters found in
    // neither table pass through unchanged.
    const std::pair<std::string, std::string> kCases[] = {
        {"Am\u00e9lie", "Amelie"},
        {"\u00c6\u00e6", "Ee"},
        {"Stra\u00dfe", "Strase"},
        {"\u00de\u00fe", "Pp"},
        {"\u00f0\u00d0", "OD"},
        {"\u00d8\u00f8\u00d7\u00f7", "00x/"},
        {"\u00ff\u00c0", "yA"},
        {"\u010c\u0161\u017e\u01d4\u01f0", "Cszuj"},
        {"\u0142\u4e2d\U0001F600", "\u0142\u4e2d\U0001F600"},
        {"plain ASCII ~", "plain ASCII ~"},
        {"", ""},
        {std::string("\0abc", 4), ""},
        {std::string("ab\0\u00e9", 5), "ab"},
        {"a\xff"
         "b",
         "ab"},
        {"a\xc3", "a"},
        {"\xc3(x", "(x"},
        {"\xc0\xaf", ""},  // an overlong "/" is not a letter
        {"\xed\xa0\x80z", "z"},
    };
    for (const auto& [text, expected] : kCases) {
        const std::string folded = foldAccents(text);
        EXPECT_EQ(folded, expected) << text;
        EXPECT_LE(folded.size(), text.size()) << text;
    }
}

TEST(SqlFragment, KeepsValuesInPlaceholderOrderAndKeysThemApart) {
    SqlFragment left("a=");
    left.bind(int64_t{1});
    SqlFragment right(" and b=");
    right.bind(std::string("x"));
    // Joining concatenates the texts and appends the right side's values after the left's, so the
    // nth value still belongs to the nth question mark.
    const SqlFragment joined = "(" + left + right + ")";
    EXPECT_EQ(joined.text(), "(a=? and b=?)");
    ASSERT_EQ(joined.values().size(), 2u);
    EXPECT_EQ(std::get<int64_t>(joined.values()[0]), 1);
    EXPECT_EQ(std::get<std::string>(joined.values()[1]), "x");

    EXPECT_EQ(joined.replacingText("a=", "content.a=").text(), "(content.a=? and b=?)");
    // Replacing text must leave the bound values and their order untouched.
    EXPECT_EQ(joined.replacingText("a=", "content.a=").values(), joined.values());

    // Keys must differ whenever text or any value differs, including in kind.
    SqlFragment asText("x=");
    asText.bind(std::string("1"));
    SqlFragment asNumber("x=");
    asNumber.bind(int64_t{1});
    SqlFragment twoValues("x=");
    twoValues.bind(std::string("1")).append(",").bind(std::string("2"));
    SqlFragment oneValue("x=");
    // A single value with a separator-like byte and tag-like text inside it must not produce the
    // key of two separate values.
    oneValue.bind(std::string("1\x1ft1:2"));
    // Both texts are "x=?" and both values print as 1, so only the kind of value can tell these
    // keys apart.
    EXPECT_NE(asText.key(), asNumber.key());
    EXPECT_NE(twoValues.key(), oneValue.key());
    EXPECT_EQ(asText.key(), SqlFragment(asText).key());
}
