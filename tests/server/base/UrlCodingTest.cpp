/*
 * Pins down the two decoders, the encoder, and the parsing that splits a URL into path components
 * and query parameters. The general decoder reports malformed escapes, whereas decodeUriComponent
 * knows a fixed set and passes everything else through. Parameter parsing adds to the caller's map
 * only when the whole query is well formed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/base/UrlCoding.h"
#include "server/base/UrlSplitting.h"

using namespace vorn::server;

TEST(UrlDecode, EscapesPlusAndFailures) {
    std::string out;
    EXPECT_TRUE(urlDecode("a%20b+c", out, true));
    EXPECT_EQ(out, "a b c");
    EXPECT_TRUE(urlDecode("a%20b+c", out, false));
    EXPECT_EQ(out, "a b+c");
    EXPECT_TRUE(urlDecode("100%%", out, false));
    EXPECT_EQ(out, "100%");
    // A failed decode still leaves the part before the bad escape in the output, so callers must
    // look at the result before using the text.
    EXPECT_FALSE(urlDecode("ab%", out, false));
    EXPECT_EQ(out, "ab");
    EXPECT_FALSE(urlDecode("ab%4", out, false));
    EXPECT_FALSE(urlDecode("ab%zz", out, false));
}

TEST(ParseUrlParameters, PiecesMustBeOneNameAndOneValue) {
    std::map<std::string, std::string> params{{"keep", "1"}};
    EXPECT_TRUE(parseUrlParameters("a=1&a=2&x=hello+world&n%61me=%7E&e=", params));
    EXPECT_EQ(params["a"], "2");
    EXPECT_EQ(params["x"], "hello world");
    EXPECT_EQ(params["name"], "~");
    EXPECT_EQ(params["e"], "");
    EXPECT_EQ(params["keep"], "1");
    // One bad piece rejects the whole query: "a=1&" starts with a good pair, yet the map stays
    // empty.
    for (const char* bad : {"a=1&&b=2", "a=1&", "&a=1", "a=b=c", "flag", ""}) {
        std::map<std::string, std::string> untouched;
        EXPECT_FALSE(parseUrlParameters(bad, untouched)) << bad;
        EXPECT_TRUE(untouched.empty()) << bad;
    }
    std::map<std::string, std::string> code;
    EXPECT_TRUE(parseUrlParameters("X-Vorn-Access-Code=a+b&o=a+b", code));
    // This one name keeps its plus sign, while under any ordinary name the same value turns into
    // "a b".
    EXPECT_EQ(code["X-Vorn-Access-Code"], "a+b");
    EXPECT_EQ(code["o"], "a b");
}

TEST(DecodeUriComponent, FixedEscapesInOrder) {
    // Only upper-case escapes of the set are replaced, so %2f stays. %25 is decoded last, so
    // "%2525" becomes "%25" and is not decoded again.
    EXPECT_EQ(decodeUriComponent("a%2Fb%3A%2fc%2525"), "a/b:%2fc%25");
    EXPECT_EQ(decodeUriComponent("x+y%41"), "x+y%41");
    const std::pair<std::string, std::string> cases[] = {
        {"%", "%"},       {"%2", "%2"},          {"ab%2", "ab%2"},         {"%%2F", "%/"},       {"%2%2F", "%2/"}, {"%25%32F", "%%32F"},
        {"%2525", "%25"}, {"%5C%20%2E", "\\ ."}, {"%2C%3F%2B%26", ",?+&"}, {"%3D%23%3A", "=#:"}, {"%2F%", "/%"},   {"%252F%2F", "%2F/"},
        {"", ""},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(decodeUriComponent(text), decoded) << text;
}

TEST(DecodeUriComponent, TakesTimeInProportionToTheText) {
    // Another server's answer may carry a file name of megabytes made of escapes.
    std::string text;
    // Shifting the rest of the text at each of the 700,000 escapes would make the cost quadratic
    // and overrun the limit.
    for (int i = 0; i < 700000; ++i) text += "%2F";
    const auto start = std::chrono::steady_clock::now();
    const std::string decoded = decodeUriComponent(text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(decoded, std::string(700000, '/'));
}

TEST(UrlEncode, EscapesTheServerSetAndKeepsEverythingElse) {
    // The dot is escaped although it is harmless in a URL, and DEL is kept although lower control
    // characters are not.
    const std::pair<std::string, std::string> cases[] = {
        {"a b.c/d", "a%20b%2Ec%2Fd"},
        {"AZaz09-_~", "AZaz09-_~"},
        {"#%&+:<=>?\\", "%23%25%26%2B%3A%3C%3D%3E%3F%5C"},
        {"'\"[]{}()!*,;@$|^`", "'\"[]{}()!*,;@$|^`"},
        {std::string("\x01\x1f\x7f", 3), std::string("%01%1F\x7f", 7)},
        {"\xc3\xa9", "%C3%A9"},
        {std::string(1, '\0'), "%00"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(urlEncode(in), out) << in;
}

TEST(UrlCoding, UriDecodingThenEncoding) {
    EXPECT_EQ(decodeUriComponent("%2F%2f%25%2C%3A"), "/%2f%,:");
    EXPECT_EQ(decodeUriComponent("%252F"), "%2F");  // "%25" is decoded last, once
    EXPECT_EQ(urlEncode("a/b c.d?\xC3\xA9~_-"), "a%2Fb%20c%2Ed%3F%C3%A9~_-");
    EXPECT_EQ(urlEncode("#%&+:<=>\\\x01"), "%23%25%26%2B%3A%3C%3D%3E%5C%01");
}

TEST(SplitUrl, PathComponentsQueryAndWhatABadQueryLeaves) {
    std::vector<std::string> components;
    std::map<std::string, std::string> parameters{{"kept", "1"}};
    std::string query;
    ASSERT_TRUE(splitUrl("/library/sections/?a=1&b=x%20y", components, parameters, query));
    // The leading slash yields an empty first component, while the trailing one adds nothing.
    EXPECT_EQ(components, (std::vector<std::string>{"", "library", "sections"}));
    EXPECT_EQ(query, "a=1&b=x%20y");
    EXPECT_EQ(parameters, (std::map<std::string, std::string>{{"a", "1"}, {"b", "x y"}, {"kept", "1"}}));

    splitPath("/", components);
    EXPECT_EQ(components, (std::vector<std::string>{""}));
    ASSERT_TRUE(splitUrl("/a", components, parameters, query));
    EXPECT_TRUE(query.empty());

    std::map<std::string, std::string> untouched;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string badPiece;
    // On failure the pairs read before the bad piece are still handed out, so x is there and y is
    // not.
    EXPECT_FALSE(splitUrl("/a?x=1&oops&y=2", components, untouched, query, &pairs, &badPiece));
    EXPECT_TRUE(untouched.empty());
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"x", "1"}}));
    EXPECT_EQ(badPiece, "oops");
}
