/*
 * Checks how parameters become a query string: empty values dropped, keys in map order, and
 * identity parameters moved to the end.
 */
#include "server/runtime/UrlBuilder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vorn::server {
namespace {

TEST(UrlBuilder, IdentityParametersCloseTheQueryAndEmptyValuesAreLeftOut) {
    struct Case {
        const char* base;
        std::map<std::string, std::string> parameters;
        const char* expected;
    };
    // The map sorts upper case before lower case, so only the builder can put X-Vorn-Token behind
    // a and b. X-Vor lacks the full X-Vorn prefix and stays among the ordinary keys. A base that
    // already has a question mark is continued with an ampersand.
    const Case cases[] = {
        {"http://h/a", {{"b", "2"}, {"X-Vorn-Token", "t"}, {"a", "1"}}, "?a=1&b=2&X-Vorn-Token=t"},
        {"http://h/a?x=1", {{"postURL", "http://p/q?r=1"}}, "&postURL=http%3A%2F%2Fp%2Fq%3Fr%3D1"},
        {"http://h/a", {{"X-Vor", "1"}, {"X-Vorn", "2"}, {"Z", "3"}}, "?X-Vor=1&Z=3&X-Vorn=2"},
        {"http://h/a", {{"a", ""}, {"X-Vorn-Token", ""}}, ""},
        {"http://h/a", {{"a", ""}, {"b", "1"}}, "?b=1"},
    };
    for (const auto& c : cases) {
        UrlBuilder builder(c.base);
        builder.parameters = c.parameters;
        EXPECT_EQ(builder.getQueryString(), c.expected) << c.base;
    }
}

TEST(UrlBuilder, FormatQueryParametersEncodesOnlyWhenAsked) {
    const std::map<std::string, std::string> parameters{{"X-Vorn-Client", "c d"}, {"a&b", "x=y"}, {"empty", ""}};
    EXPECT_EQ(formatQueryParameters(parameters, false), "?a&b=x=y&X-Vorn-Client=c d");
    EXPECT_EQ(formatQueryParameters(parameters, true), "?a%26b=x%3Dy&X-Vorn-Client=c%20d");
    EXPECT_EQ(formatQueryParameters({}, true), "");
}

}  // namespace
}  // namespace vorn::server
