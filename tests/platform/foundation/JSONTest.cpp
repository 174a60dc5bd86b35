#include "platform/base/Value.h"
#include "platform/foundation/JSON.h"
#include "tests/support/AddressSpaceLimit.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform::foundation;

namespace {

// Reads a JSON answer of some thirty megabytes with room for a little of its values; what went
// wrong (0: it failed as an error and a small answer reads after it).
int readPastTheMemoryLeft() {
    std::string text = "[";
    for (int i = 0; i < 2'000'000; ++i) text += "{\"key\":\"value\",\"n\":1},";
    text += "{}]";
    platform::ErrorPtr error;
    Value value;
    {
        vorn::test::AddressSpaceLimit limit(size_t(16) << 20);
        value = JSONObjectWithString(text, &error);
    }
    if (!value.isNil() || !error) return 3;
    if (JSONObjectWithString("[1]").isNil()) return 4;
    return 0;
}

}  // namespace

// An answer the process has no memory left to hold as values fails like text that is no JSON,
// instead of throwing at a reader that expects an error.
TEST(JSON, AnAnswerThereIsNoMemoryToReadIsAnErrorNotACrash) { vorn::test::expectToEndWellWithoutMemory(readPastTheMemoryLeft); }

// Text from servers and cast devices is read with this: nesting deep enough to exhaust a thread's
// stack must be refused like any other bad input, and ordinary depths still read.
TEST(JSON, NestingTooDeepIsAnErrorNotACrash) {
    struct Case {
        const char* open;
        const char* close;
        size_t depth;
        bool reads;
    };
    for (const auto& c : {Case{"[", "]", 512, true}, Case{"{\"k\":", "}", 512, true}, Case{"[", "]", 513, false},
                          Case{"[", "]", 1000000, false}, Case{"{\"k\":", "}", 400000, false}, Case{"[{\"k\":", "}]", 300000, false}}) {
        SCOPED_TRACE(std::string(c.open) + " x " + std::to_string(c.depth));
        std::string text;
        for (size_t i = 0; i < c.depth; ++i) text += c.open;
        text += "1";
        for (size_t i = 0; i < c.depth; ++i) text += c.close;
        platform::ErrorPtr error;
        Value value = JSONObjectWithString(text, &error);
        EXPECT_EQ(value.isNil(), !c.reads);
        EXPECT_EQ(bool(error), !c.reads);
    }
}

// Lawful but unusual texts read as what they mean; a half surrogate pair, which a script-made
// peer sends when it cuts a text inside a pair, reads as U+FFFD instead of failing the whole text.
TEST(JSON, UnusualButValidTextsReadAsTheirMeaning) {
    struct Case {
        const char* text;
        const char* title;  // the "t" member as read, or nullptr when the text must fail
    } cases[] = {
        {R"({"t":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        {R"({"t":"\uD83D\uDE00!"})", "\xF0\x9F\x98\x80!"},
        {R"({"t":"Tr\u00e8s"})", "Tr\xC3\xA8s"},
        {R"({"t":"cut \ud83d"})", "cut \xEF\xBF\xBD"},
        {R"({"t":"\ude00 low"})", "\xEF\xBF\xBD low"},
        {R"({"t":"\ud83d\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {R"({"t":"\ud83dx\u0041"})", "\xEF\xBF\xBDxA"},
        {R"({"t":"\\ud83d"})", "\\ud83d"},  // an escaped backslash, not an escape
        {R"({"\ud800":1,"t":"a"})", "a"},
        {R"({"t":"first","t":"last"})", "last"},
        {"\xEF\xBB\xBF{\"t\":\"bom\"}", "bom"},
        {R"({"t":"\ud83"})", nullptr},
        {R"({"t":"\u12G4"})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        platform::ErrorPtr error;
        Value value = JSONObjectWithString(c.text, &error);
        if (!c.title) {
            EXPECT_TRUE(value.isNil());
            EXPECT_TRUE(error);
            continue;
        }
        ASSERT_TRUE(value.dictionary());
        EXPECT_EQ(value.dictionary()->objectForKey("t").stringValue(), c.title);
    }

    Value numbers = JSONObjectWithString(R"({"e":1e3,"f":1.0,"big":18446744073709551616,"u":18446744073709551615,"n":null})");
    ASSERT_TRUE(numbers.dictionary());
    const auto& d = *numbers.dictionary();
    EXPECT_EQ(d.objectForKey("e").intValue(), 1000);
    EXPECT_EQ(d.objectForKey("f").intValue(), 1);
    EXPECT_EQ(d.objectForKey("big").uintValue(), UINT64_MAX);
    EXPECT_EQ(d.objectForKey("u").uintValue(), UINT64_MAX);
    EXPECT_TRUE(d.objectForKey("n").isNilOrNull());
}

// A peer's object of very many members reads whole, in its own order and with the last of a
// repeated member. Half a million members: looking each new one up among all the earlier
// ones would outlast the test's time limit.
TEST(JSON, AnObjectOfVeryManyMembersReadsWithoutStalling) {
    constexpr int count = 500000;
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k7\":\"again\"}";
    platform::ErrorPtr error;
    Value value = JSONObjectWithString(text, &error);
    ASSERT_TRUE(value.dictionary()) << (error ? error->description() : "no error");
    const auto& d = *value.dictionary();
    ASSERT_EQ(d.count(), size_t(count));
    EXPECT_EQ(d.entries().front().first, "k0");
    EXPECT_EQ(d.entries()[7].first, "k7");
    EXPECT_EQ(d.entries()[7].second.stringValue(), "again");
    EXPECT_EQ(d.entries().back().first, "k" + std::to_string(count - 1));
    EXPECT_EQ(d.objectForKey("k123456").intValue(), 123456);
}

// Settings and messages of very many members are written whole and in their order; looking each
// member up among all the earlier ones would outlast the test's time limit.
TEST(JSON, AnObjectOfVeryManyMembersIsWrittenWithoutStalling) {
    constexpr int count = 500000;
    Dictionary members;
    for (int i = 0; i < count; ++i) members.setObjectForKey(Value(int64_t(i)), "k" + std::to_string(i));
    const std::string text = JSONStringWithObject(Value(std::move(members)));
    EXPECT_EQ(text.substr(0, 15), R"({"k0":0,"k1":1,)");
    Value back = JSONObjectWithString(text);
    ASSERT_TRUE(back.dictionary());
    EXPECT_EQ(back.dictionary()->count(), size_t(count));
    EXPECT_EQ(back.dictionary()->entries().back().first, "k" + std::to_string(count - 1));
}
