#include "platform/base/Value.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform::foundation;

TEST(Value, NilAndTheNullMarkerAreDistinct) {
    Value nil;
    Value null = Value::null();
    EXPECT_TRUE(nil.isNil());
    EXPECT_FALSE(null.isNil());
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(nil == null);
    EXPECT_TRUE(null == Value::null());
    EXPECT_TRUE(null.isNilOrNull() && nil.isNilOrNull());
    EXPECT_FALSE(Value("").isNilOrNull());
}

TEST(Value, EqualityAcrossNumberKinds) {
    struct Case {
        Value a, b;
        bool equal;
    } cases[] = {
        {Value(1), Value(uint64_t(1)), true},        {Value(1), Value(1.0), true},  {Value(true), Value(1), true},
        {Value(-1), Value(UINT64_MAX), false},       {Value(1), Value("1"), false}, {Value(1.5), Value(1), false},
        {Value("a"), Value(std::string("a")), true},
    };
    for (auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.a.description() << " vs " << c.b.description();
}

TEST(Dictionary, KeepsFirstInsertionOrderThroughReplaceAndRemove) {
    Dictionary d{{"b", 1}, {"a", 2}, {"c", 3}};
    d.setObjectForKey(20, "a");
    d.removeObjectForKey("b");
    d.setObjectForKey(4, "d");
    EXPECT_EQ(d.allKeys(), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(d.objectForKey("a"), Value(20));
    EXPECT_EQ(d.objectForKey("d"), Value(4));
    d.setObjectForKey(Value(), "a");  // nil cannot be stored: the key goes
    EXPECT_FALSE(d.contains("a"));
    d.setObjectForKey(Value::null(), "n");
    EXPECT_TRUE(d.objectForKey("n").isNull());
}

TEST(Dictionary, ValuesAreCopiesNotViews) {
    Dictionary inner{{"x", 1}};
    Value wrapped(inner);
    inner.setObjectForKey(2, "x");
    EXPECT_EQ(wrapped.dictionary()->objectForKey("x"), Value(1));
    EXPECT_EQ(Value(Dictionary{{"k", Array{1, "two"}}}), Value(Dictionary{{"k", Array{1, "two"}}}));
}
