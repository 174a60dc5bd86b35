/*
 * Checks the free string and URL helpers with fixed inputs and exact outputs: escaping, digests,
 * number parsing, query handling, bit rate texts, URL parts, regular expression groups and sliced
 * sleeping. Most of them are plain functions of their arguments, and the ones that can fail answer
 * with an empty optional instead of a partial result. Two tests replace process-wide state, the
 * current locale and the sleeper, and put it back at their end so that later tests see the
 * defaults.
 */
#include "kit/Foundation/StringAdditions.h"
#include "platform/foundation/Locale.h"
#include "platform/log/LogFacility.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace platform::foundation;

TEST(StringAdditions, EscapesAndDigests) {
    EXPECT_EQ(vnk_XMLEncodedString("a<b & 'c'"), "a&lt;b &amp; &#x27;c&#x27;");
    // Text that already looks escaped is escaped again: the "&" of "&lt;" becomes "&amp;", so
    // decoding once gives back the input.
    EXPECT_EQ(vnk_XMLEncodedString("\"&lt;\""), "&quot;&amp;lt;&quot;");
    // Encoding works byte by byte, so the two UTF-8 bytes of the accented letter become two
    // escapes. The separators "&", "=" and "/" are escaped too, which lets the result stand as a
    // single query value.
    EXPECT_EQ(vnk_URLEncodedString("a b&c=d/\xC3\xA9"), "a%20b%26c%3Dd%2F%C3%A9");
    // Of these characters, letters, digits and "-._~" stay as they are; the rest is escaped.
    EXPECT_EQ(vnk_URLEncodedString("AZaz09-._~!*'();:@+$,?%#[]"), "AZaz09-._~%21%2A%27%28%29%3B%3A%40%2B%24%2C%3F%25%23%5B%5D");
    EXPECT_EQ(vnk_URLDecodedString("x%20y%C3%A9"), "x y\xC3\xA9");
    // Decoding is all or nothing: an escape cut short or with digits that are not hexadecimal
    // gives no value, not the part before it.
    EXPECT_FALSE(vnk_URLDecodedString("bad%2"));
    EXPECT_FALSE(vnk_URLDecodedString("bad%zz"));
    EXPECT_EQ(vnk_sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(vnk_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(StringAdditions, DecodingNeverYieldsTextThatIsNotUTF8) {
    struct Case {
        const char* text;
        // Optional, so that a failed decode differs from the valid empty result of the last case.
        std::optional<std::string> decoded;
    } cases[] = {
        {"%E2%82%AC", "\xE2\x82\xAC"},  // a whole character
        {"a%FFb", std::nullopt},        // a byte no UTF-8 text holds
        {"caf%C3", std::nullopt},       // a character cut short
        {"%C0%AF", std::nullopt},       // an overlong "/"
        {"%ED%A0%80", std::nullopt},    // a surrogate half
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vnk_URLDecodedString(c.text), c.decoded) << c.text;

    // Query parameters that do not decode to text keep their raw form.
    auto p = vnk_URLQueryParameters("n%FF=v%C3&ok=%E2%82%AC");
    // The name is kept raw as well, so the entry is found under its escaped spelling.
    EXPECT_EQ(p.objectForKey("n%FF"), Value("v%C3"));
    EXPECT_EQ(p.objectForKey("ok"), Value("\xE2\x82\xAC"));
    EXPECT_EQ(p.count(), 2u);
}

TEST(StringAdditions, NumbersEmptinessAndQueries) {
    struct Case {
        const char* text;
        uint64_t value;
    } cases[] = {{"010", 8}, {"0x1f", 31}, {"0X1F", 31}, {"12ab", 12}, {"", 0}, {"abc", 0}, {"  42", 42}, {"09", 0}};
    // The prefix picks the base: "010" is octal and gives 8, "0x1f" is hexadecimal and gives 31.
    // Parsing stops at the first character that does not fit, so "12ab" gives 12, and "09" gives 0
    // because 9 is no octal digit. Text without leading digits gives 0.
    for (const auto& c : cases) EXPECT_EQ(vnk_unsignedLongLongValue(c.text), c.value) << c.text;

    // The last two bytes are a no-break space in UTF-8, which counts as blank like the ASCII ones.
    EXPECT_FALSE(vnk_isNotEmpty(" \n\t\xC2\xA0"));
    EXPECT_TRUE(vnk_isNotEmpty(" x "));

    EXPECT_EQ(vnk_stringByAppendingQueryString("/a", "x=1"), "/a?x=1");
    // The joining character depends on whether the path already has a query: "?" starts one, "&"
    // extends it.
    EXPECT_EQ(vnk_stringByAppendingQueryString("/a?y=2", "x=1"), "/a?y=2&x=1");
    EXPECT_EQ(vnk_stringByAppendingQueryString("/a", ""), "/a");

    // Covers the irregular pairs in one string: the later "a" wins, while "b" without an equals
    // sign and "d" with two of them are left out.
    auto p = vnk_URLQueryParameters("a=1&b&c=x%20y&a=2&d=1=2&e=%zz");
    EXPECT_EQ(p.objectForKey("a"), Value("2"));
    EXPECT_EQ(p.objectForKey("c"), Value("x y"));
    EXPECT_FALSE(p.contains("b"));
    EXPECT_FALSE(p.contains("d"));
    EXPECT_EQ(p.objectForKey("e"), Value("%zz"));  // raw text kept

    // Values are escaped and the number is written as text, while the key goes in as given.
    EXPECT_EQ(vnk_stringWithPathQueryParameters("/p", Dictionary{{"k y", Value("a b&c")}, {"n", Value(5)}}), "/p?k y=a%20b%26c&n=5");
}

TEST(StringAdditions, BitRateTexts) {
    struct Case {
        uint64_t kbps;
        const char* text;
    } cases[] = {{1500, "1.5 Mbps"}, {20000, "20 Mbps"}, {1999, "1.9 Mbps"},       {1900, "1.9 Mbps"},
                 {700, "0.7 Mbps"},  {0, "0 Mbps"},      {1234567, "1,234.5 Mbps"}};
    // The value is divided by 1000 and cut, not rounded, to one decimal, so 1999 gives 1.9. A zero
    // decimal is dropped, as in "20 Mbps", and thousands are grouped.
    for (const auto& c : cases) EXPECT_EQ(vnk_bitRateDescriptionForValue(c.kbps), c.text);
    // The separators follow the current locale: German swaps the roles of comma and point.
    Locale::setCurrent(Locale("de_DE"));
    EXPECT_EQ(vnk_bitRateDescriptionForValue(1234567), "1.234,5 Mbps");
    // The current locale is shared by the whole process, so the override must be removed before
    // other tests run.
    Locale::setCurrent(std::nullopt);
}

TEST(StringAdditions, BaseURLsAndIdentityParameters) {
    auto url = URL::URLWithString("https://user:pw@host.example:32400/library/x?y=1#frag");
    ASSERT_TRUE(url);
    // Scheme, host and port are kept; user, password, path, query and fragment are dropped.
    EXPECT_EQ(vnk_baseURLString(*url), "https://host.example:32400");
    EXPECT_EQ(vnk_baseURLString(*URL::URLWithString("http://h/p")), "http://h");
    // An IPv6 host keeps its brackets. Without them the port could not be told apart from the
    // address.
    EXPECT_EQ(vnk_baseURLString(*URL::URLWithString("http://[::1]:32400/p?q=1")), "http://[::1]:32400");
    EXPECT_EQ(vnk_baseURLString(*URL::URLWithString("http://[::1]/p")), "http://[::1]");
    // Only the query goes; user information and fragment stay in place.
    EXPECT_EQ(vnk_absoluteStringWithoutQuery(*url), "https://user:pw@host.example:32400/library/x#frag");

    auto only = URL::URLWithString("http://h:1/p?X-Vorn-Token=secret");
    // When the last parameter is removed, the "?" goes with it.
    EXPECT_EQ(vnk_absoluteStringWithoutXVornQueryParameters(*only), "http://h:1/p");
    auto mixed = URL::URLWithString("http://h/p?a=1&X-Vorn-Token=t&b=%20&X-Vorn-Product=P&X-Vorn-Token=u");
    // The remaining parameters keep their order and raw form, so "%20" is not decoded and encoded
    // again.
    EXPECT_EQ(vnk_absoluteStringWithoutXVornQueryParameters(*mixed), "http://h/p?a=1&b=%20");
    auto ids = vnk_XVornParameters(*mixed);
    // Three parameters in the URL match but two share a name, which leaves two entries, and the
    // later token "u" wins.
    EXPECT_EQ(ids.count(), 2u);
    EXPECT_EQ(ids.objectForKey("X-Vorn-Token"), Value("u"));
    EXPECT_TRUE(vnk_XVornParameters(*URL::URLWithString("http://h/p?a=1")).empty());

    auto base = URL::URLWithString("http://h:32400/library/");
    // The base ends in a slash, so the relative path is appended to "/library/" instead of
    // replacing its last part. The escaped slash in the query must survive resolving.
    auto relative = URL::URLWithStringRelativeToURL("sections/1?x=%2F", *base);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->absoluteString(), "http://h:32400/library/sections/1?x=%2F");
    EXPECT_EQ(vnk_percentEncodedPath(*relative), "/library/sections/1");
    EXPECT_TRUE(vnk_isBasedOnURL(*relative, *base));
    EXPECT_TRUE(vnk_isBasedOnPath(*URL::URLWithString("http://h/library/a"), "/library"));
    EXPECT_FALSE(vnk_isBasedOnPath(*URL::URLWithString("http://h/hubs"), "/library"));
    // A relative URL answers with its path resolved against its base, as its absolute text does.
    auto sections = URL::URLWithStringRelativeToURL("sections?x=1", *base);
    EXPECT_TRUE(vnk_isBasedOnPath(*sections, "/library/sections"));
    EXPECT_FALSE(vnk_isBasedOnPath(*sections, "sections"));
    // The base may itself be relative: it resolves to "/library/sections", which the first URL's
    // path continues.
    EXPECT_TRUE(
        vnk_isBasedOnURL(*URL::URLWithString("http://h:32400/library/sections/2"), *URL::URLWithStringRelativeToURL("sections", *base)));
}

TEST(StringAdditions, ProperlyEncodedURLRebuildsTheQueryStrictly) {
    auto components = URLComponents::componentsWithString("http://h/p?a=x+y&b=c/d&flag");
    ASSERT_TRUE(components);
    auto url = vnk_properlyEncodedURL(*components);
    ASSERT_TRUE(url);
    // "+" and "/" inside values are escaped, so a server cannot read the plus as a space. "flag"
    // has no value and must not gain an equals sign.
    EXPECT_EQ(url->absoluteString(), "http://h/p?a=x%2By&b=c%2Fd&flag");
    auto plain = vnk_properlyEncodedURL(*URLComponents::componentsWithString("http://h/p"));
    // No query in, no stray "?" out.
    EXPECT_EQ(plain->absoluteString(), "http://h/p");

    // The query stays ahead of a fragment: behind it, it would never reach the server.
    for (const char* text : {"http://h/p?a=x+y#part", "http://h/p?a=x+y#part?b=1"}) {
        // The second text has a "?" inside the fragment, which must not be taken for the start of
        // a query.
        auto withFragment = vnk_properlyEncodedURL(*URLComponents::componentsWithString(text));
        ASSERT_TRUE(withFragment) << text;
        EXPECT_EQ(withFragment->query().value_or("(none)"), "a=x%2By") << text;
        // The first 19 characters reach up to and including the "#", which fixes the order of
        // query and fragment without saying how the fragment is spelled.
        EXPECT_EQ(withFragment->absoluteString().substr(0, 19), "http://h/p?a=x%2By#") << text;
    }
}

TEST(StringAdditions, CaptureGroupThatTookNoPartIsNothing) {
    auto regex = RegularExpression::regularExpressionWithPattern("(a)|(b)");
    ASSERT_TRUE(regex);
    std::string text = "xb";
    auto match = regex->firstMatchInString(text);
    ASSERT_TRUE(match);
    // In "xb" only the second alternative matches. Group 1 took no part, so it gives no value,
    // which differs from a group that matched an empty string.
    EXPECT_FALSE(vnk_substringFromGroupAtIndexInMatch(text, 1, *match));
    EXPECT_EQ(vnk_substringFromGroupAtIndexInMatch(text, 2, *match), "b");
    EXPECT_FALSE(RegularExpression::regularExpressionWithPattern("(unclosed"));
}

TEST(StringAdditions, SleepingInSlicesCallsTheBlockOncePerSlice) {
    int sleeps = 0, calls = 0;
    // Stands in for the real sleep, so the test takes no time and can count the slices and check
    // their length in microseconds.
    vnk_setSleeper([&](uint32_t micros) {
        EXPECT_EQ(micros, 100000u);
        ++sleeps;
        return true;
    });
    std::thread([&] { vnk_sleepForOrUntil(250000, [&](bool*) { ++calls; }); }).join();
    // Calls and sleeps alternate, starting with a call. 250000 microseconds need three slices of
    // 100000, so the block runs before the first sleep and after each of the three.
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(sleeps, 3);

    sleeps = calls = 0;
    std::thread([&] {
        vnk_sleepForOrUntil(1000000, [&](bool* stop) {
            // The stop flag takes effect at once: call, sleep, call, and no second sleep.
            if (++calls == 2) *stop = true;
        });
    }).join();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sleeps, 1);
    // The installed sleeper refers to this test's locals, so it has to be removed before they go.
    vnk_setSleeper(nullptr);
}
