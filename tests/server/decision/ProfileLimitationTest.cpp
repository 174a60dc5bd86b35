// Evaluating profile limitations against media values and resolving the numbers they allow.
#include <gtest/gtest.h>

#include "server/decision/ProfileLimitation.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Builds limitations in memory and checks three layers on them: classifying and comparing a single
// value, evaluating a limitation against a media item's attributes with the log lines that explain
// the outcome, and resolving or filtering whole lists. A limitation "applies" when the media
// breaks it, so true means a violation: an upper bound of 1920 applies to 3840 and not to 1920.
// The helper below sets the value type through classifyValueText, as the choice between numeric
// and text comparison depends on it. Log checks need a CapturedLog created before the calls they
// inspect.
ProfileLimitationPtr valueLimitation(int32_t scope, uint32_t operation, const std::string& name, const std::string& value,
                                     bool required = true) {
    auto limitation = std::make_shared<ProfileLimitation>();
    limitation->scope = scope;
    limitation->operation = operation;
    limitation->name = name;
    limitation->value = value;
    limitation->hasValue = true;
    limitation->valueType = classifyValueText(value);
    limitation->isRequired = required;
    return limitation;
}

}  // namespace

// Digits alone give 7, digits mixed with dots give 3, and a sign, letter, space or non-ASCII byte
// drops the text to 1. The class looks at characters and not at whether the text parses, which is
// why a lone dot and 1.2.3 still get 3.
TEST(ProfileLimitation, ClassifiesValueTexts) {
    const std::vector<std::pair<std::string, uint32_t>> cases = {{"", 1},   {"1920", 7}, {"23.976", 3}, {".", 3},       {"1.2.3", 3},
                                                                 {"-1", 1}, {"h264", 1}, {"1 2", 1},    {"\xc3\xa9", 1}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(classifyValueText(text), expected) << text;
}

TEST(ProfileLimitation, AppliesByNumberOrText) {
    struct Case {
        uint32_t operation;
        std::string expected;
        std::string media;
        bool applies;
    };
    // Both bounds are inclusive, so an equal value does not apply. Match applies when the two
    // differ and NotMatch when they are equal, with text compared ignoring case. The pair 9 and 10
    // guards against text order, where "10" sorts before "9". In the last row, reading just the
    // leading 1.2 would make 1.5 exceed the bound, so the expected false rules out parsing a
    // prefix.
    const std::vector<Case> cases = {
        {kOperationUpperBound, "1920", "3840", true},
        {kOperationUpperBound, "1920", "1920", false},
        {kOperationUpperBound, "1920", "1920.5", true},
        {kOperationMatch, "1080", "1080.0", false},
        {kOperationUpperBound, "9", "10", true},
        {kOperationLowerBound, "64", "32", true},
        {kOperationLowerBound, "64", "64", false},
        {kOperationMatch, "h264", "H264", false},
        {kOperationNotMatch, "h264", "H264", true},
        {kOperationUpperBound, "-1", "5", false},    // a bound read as text is ignored
        {kOperationMatch, "9999999999", "5", true},  // beyond 32 bits: compared by value, never thrown
        {kOperationUpperBound, "2000000000", "3000000000", true},
        {kOperationLowerBound, "4294967296", "004294967295", true},
        {kOperationNotMatch, "4294967296", "04294967296", true},
        {kOperationUpperBound, "1.2.3", "1.5", false},
    };
    CapturedLog log;
    for (const Case& c : cases)
        EXPECT_EQ(valueLimitation(kScopeVideo, c.operation, "width", c.expected)->appliesTo(c.media), c.applies)
            << c.expected << " vs " << c.media;
    // The bound of -1 classifies as text, which has no order to compare by, so the limitation is
    // skipped with this message instead of applying.
    EXPECT_TRUE(log.contains(
        "ProfileLimitation evaluation for video.width fell back to string for non-matched comparison. Limitation was ignored."));
}

TEST(ProfileLimitation, SubstringAndRegexSearchIgnoringCase) {
    auto limitation = std::make_shared<ProfileLimitation>();
    limitation->substring = "dts";
    // A substring limitation applies when the text is absent: "dts" is found in "DTS-HD MA"
    // whatever the case, so nothing is violated.
    EXPECT_FALSE(limitation->appliesTo("DTS-HD MA"));
    EXPECT_TRUE(limitation->appliesTo(""));
    limitation->substring.clear();
    for (const auto& [expression, value, matches] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"^avc", "AVC1", true}, {"h26[45]", "H264", true}, {"h26", "h264", true}, {"^h26$", "h264", false}}) {
        limitation->regex = ProfileRegex::compile(expression);
        ASSERT_TRUE(limitation->regex);
        // The expression is searched for anywhere in the value, so h26 finds h264; it takes both
        // anchors, as in ^h26$, to demand the whole value.
        EXPECT_EQ(matchesValue(value, "", limitation->regex.get(), ""), matches) << expression << " " << value;
    }
    EXPECT_FALSE(ProfileRegex::compile("(open"));
    // A run of plain letters is a valid expression, so its length, one past the maximum, is the
    // reason for the refusal.
    EXPECT_FALSE(ProfileRegex::compile(std::string(ProfileRegex::kMaxLength + 1, 'a')));
    // Catastrophic backtracking ends as no match instead of an exception.
    EXPECT_FALSE(ProfileRegex::compile("(a+)+$")->search(std::string(5000, 'a') + "b"));
}

TEST(ProfileLimitation, EvaluatesAttributesAndLogsWhy) {
    CapturedLog log;
    auto width = valueLimitation(kScopeVideo, kOperationUpperBound, "width", "1920");
    const AttributeMap wide = {{"width", "3840"}};
    const AttributeMap empty = {{"width", ""}};
    EXPECT_TRUE(width->evaluate(&wide, "MDE: Film"));
    // The message shows the comparison that made the limitation apply, media value first: 3840 >
    // 1920.
    EXPECT_EQ(log.count("MDE: Film - video.width limitation applies: 3840 > 1920"), 1);
    EXPECT_TRUE(width->evaluate(&empty, "MDE: Film"));
    // A null attribute map is accepted and counts as a value that could not be obtained, so a
    // required limitation applies.
    EXPECT_TRUE(width->evaluate(nullptr, ""));
    EXPECT_EQ(log.count("MDE: Film: unable to obtain value for video.width"), 1);
    // The same limitation turned optional no longer applies when its value is missing, and it logs
    // nothing more: the count below stays at 1.
    width->isRequired = false;
    EXPECT_FALSE(width->evaluate(&empty, "MDE: Film"));
    EXPECT_EQ(log.count("MDE: Film: unable to obtain value for video.width"), 1);

    // The audio limit of 1 would also be broken by 3840. It comes first so that the missing
    // audio.width log line shows that entries of another scope are skipped before evaluation.
    const LimitationList list = {valueLimitation(kScopeAudio, kOperationUpperBound, "width", "1"),
                                 valueLimitation(kScopeVideo, kOperationUpperBound, "width", "100")};
    EXPECT_TRUE(anyLimitationApplies(list, kScopeVideo, &wide, "p"));
    EXPECT_EQ(log.countContaining("audio.width"), 0);
    // The media scope is no wildcard: neither the audio nor the video entry is considered under
    // it.
    EXPECT_FALSE(anyLimitationApplies(list, kScopeMedia, &wide, "p"));
}

TEST(ProfileLimitation, EngineResolvesNumbers) {
    const auto upper = [](const std::string& v) { return valueLimitation(kScopeVideo, kOperationUpperBound, "bitrate", v); };
    struct Case {
        LimitationList list;
        bool hasStart;
        int32_t start;
        bool ok;
        int32_t result;
    };
    // Upper bounds pull the number down to the smallest, lower bounds lift it: 32 under a minimum
    // of 64 becomes 64. A required match of 2 cannot turn 6 into 2, so it fails and leaves 6 in
    // place, while NotMatch 5 succeeds and still leaves 5. An empty list without a start, or a
    // bound that is not a number, resolves nothing.
    const std::vector<Case> cases = {
        {{upper("8000"), upper("4000")}, false, 0, true, 4000},
        {{upper("8000"), upper("4000")}, true, 3000, true, 3000},
        {{valueLimitation(kScopeVideo, kOperationLowerBound, "bitrate", "64")}, true, 32, true, 64},
        {{valueLimitation(kScopeVideo, kOperationMatch, "bitrate", "2")}, true, 6, false, 6},
        {{valueLimitation(kScopeVideo, kOperationNotMatch, "bitrate", "5")}, true, 5, true, 5},
        {{}, false, 0, false, 0},
        {{upper("abc")}, true, 9, false, 9},
    };
    for (const Case& c : cases) {
        // The value is both input and output. Without hasStart its content is ignored; otherwise
        // the 0 in the first row would already satisfy both bounds and 4000 would not come out.
        int32_t value = c.start;
        EXPECT_EQ(ClientProfileLimitationEngine::resolveIntegerValue(c.list, value, c.hasStart), c.ok);
        EXPECT_EQ(value, c.result);
    }
    CapturedLog log;
    // Starting from 7 makes it visible that a failed cast resets the output to 0, unlike
    // resolveIntegerValue, which keeps the caller's number on failure.
    int32_t value = 7;
    EXPECT_FALSE(ClientProfileLimitationEngine::resolveIntegerFromMedia({}, "abc", value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(log.contains("[ClientProfileLimitationEngine] Unable to cast media value abc"));
    // The media value serves as the start and is then limited: 20000 under a bound of 8000 gives
    // 8000.
    EXPECT_TRUE(ClientProfileLimitationEngine::resolveIntegerFromMedia({upper("8000")}, "20000", value));
    EXPECT_EQ(value, 8000);
    double decimal = 0;
    EXPECT_TRUE(ClientProfileLimitationEngine::resolveDecimalValue({upper("23.976")}, decimal, false));
    EXPECT_DOUBLE_EQ(decimal, 23.976);
    const AttributeMap attributes = {{"frameRate", "x"}};
    EXPECT_FALSE(ClientProfileLimitationEngine::getDecimalAttribute(&attributes, "frameRate", decimal));
    EXPECT_TRUE(log.contains("get - invalid frameRate value: x"));
}

TEST(ProfileLimitation, FilterKeepsWhatMattersForTheValue) {
    const LimitationList candidates = {valueLimitation(kScopeVideo, kOperationUpperBound, "width", "1920", false),
                                       valueLimitation(kScopeVideo, kOperationUpperBound, "width", "1280", true)};
    // A width of 1600 breaks the 1280 bound but fits within 1920, so one candidate remains; 3840
    // breaks both.
    EXPECT_EQ(filterApplicableLimitations(candidates, "1600", true).size(), 1u);
    EXPECT_EQ(filterApplicableLimitations(candidates, "3840", true).size(), 2u);
    // With no value to compare, the required flag decides: the optional 1920 limit is dropped and
    // the required 1280 one kept.
    auto missing = filterApplicableLimitations(candidates, "", false);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], candidates[1]);
}
