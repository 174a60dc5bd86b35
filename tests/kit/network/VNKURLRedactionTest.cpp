/*
 * Checks which query values are masked in a URL meant for logging, and that the text around them
 * is left as it was.
 */
#include "kit/network/VNKURLRedaction.h"

#include <gtest/gtest.h>

TEST(VNKURLRedaction, SecretQueryValuesNeverReachALogLine) {
    // Names match as a whole, so tokens and pinned stay; a bare token has no value to hide, and
    // token=abc in the path is not a query. The mask has five letters whatever the value's length.
    struct Case {
        std::string URL;
        std::string logged;
    } cases[] = {
        {"https://a.test/x?X-Vorn-Token=abcdef&b=1", "https://a.test/x?X-Vorn-Token=xxxxx&b=1"},
        {"http://a.test:32400/myvorn/claim?token=claim-1&X-Vorn-Device-Name=P",
         "http://a.test:32400/myvorn/claim?token=xxxxx&X-Vorn-Device-Name=P"},
        {"https://a.test/home/users/1/switch?pin=1234", "https://a.test/home/users/1/switch?pin=xxxxx"},
        {"https://a.test/sign_in?user%5Blogin%5D=u&password=p%20w&AUTH_TOKEN=t#f",
         "https://a.test/sign_in?user%5Blogin%5D=u&password=xxxxx&AUTH_TOKEN=xxxxx#f"},
        {"https://a.test/x?tokens=1&pinned=2&token", "https://a.test/x?tokens=1&pinned=2&token"},
        {"https://a.test/token=abc", "https://a.test/token=abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(vnk_redactedURLString(c.URL), c.logged) << c.URL;
}
