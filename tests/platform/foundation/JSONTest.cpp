#include "platform/base/Value.h"
#include "platform/foundation/JSON.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform::foundation;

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
