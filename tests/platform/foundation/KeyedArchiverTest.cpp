/*
 * Archives values and objects to bytes and reads them back, checking both faithful round trips and
 * clean failures. A small class that can hold another object as its child serves for nesting and
 * for cycles. Objects are rebuilt by a factory registered under their class name, so tests that
 * decode them register it first. Failures must come back as an empty result with an error set, not
 * as a crash or a partly filled value.
 */
#include "platform/base/Object.h"
#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace platform::foundation;

namespace {

// The child can hold any value, including another point or the point itself, which is how the
// tests build nested and cyclic graphs.
class ArchivedPoint : public platform::runtime::Object, public Coding {
    VN_CLASS(ArchivedPoint, Object)
    int64_t x = 0;
    std::string label;
    platform::foundation::Value child;

    // The keys here must match those read in the factory below, or a field would not come back.
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeInt64ForKey(x, "x");
        coder.encodeObjectForKey(label, "label");
        coder.encodeObjectForKey(child, "child");
    }
    // Must run before an archive holding a point is decoded. Each test that needs it calls it, so
    // the tests pass alone and in any order.
    static void registerOnce() {
        KeyedUnarchiver::registerClass("ArchivedPoint", [](KeyedUnarchiver& coder) {
            auto p = std::make_shared<ArchivedPoint>();
            p->x = coder.decodeInt64ForKey("x");
            p->label = coder.decodeStringForKey("label").value_or("");
            // Decoding a child that is itself a point runs this same factory again, one level
            // down.
            p->child = coder.decodeObjectForKey("child");
            return p;
        });
    }
};

// An object that does not implement Coding, so the archiver has no way to write its contents.
class NotCoding : public platform::runtime::Object {
    VN_CLASS(NotCoding, Object)
};

}  // namespace

// The integers are chosen for their kinds: 18446744073709551615 fits only an unsigned 64-bit
// value, while a positive 7 stored as signed must not come back as unsigned.
TEST(KeyedArchiver, PlainValuesRoundTripKeepingTheirKinds) {
    Dictionary d{{"b", Value(true)},
                 {"i", Value(int64_t(-3))},
                 {"pos", Value(int64_t(7))},
                 {"u", Value(uint64_t(18446744073709551615ull))},
                 {"d", Value(0.5)},
                 {"s", Value("text")},
                 {"data", Value(Data::fromString("abc"))},
                 {"date", Value(Date(1234.5))},
                 {"null", Value::null()},
                 {"a", Value(Array{Value(1), Value("x")})}};
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(d));
    ASSERT_TRUE(data);
    Value back = KeyedUnarchiver::unarchivedObjectFromData(*data);
    ASSERT_TRUE(back.isDictionary());
    EXPECT_EQ(*back.dictionary(), d);
    EXPECT_EQ(back.dictionary()->allKeys(), d.allKeys());  // order kept
    EXPECT_EQ(back.dictionary()->objectForKey("pos").type(), Value::Type::Int);
    EXPECT_EQ(back.dictionary()->objectForKey("u").type(), Value::Type::UInt);
    EXPECT_TRUE(back.dictionary()->objectForKey("null").isNull());
}

TEST(KeyedArchiver, ObjectsAreRebuiltByTheirRegisteredFactory) {
    ArchivedPoint::registerOnce();
    auto inner = std::make_shared<ArchivedPoint>();
    inner->x = 2;
    auto outer = std::make_shared<ArchivedPoint>();
    outer->x = 1;
    outer->label = "outer";
    outer->child = Value(inner);
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(Array{Value(outer)}));
    ASSERT_TRUE(data);

    // The list names only the point class, though the root is an array: plain containers need no
    // entry of their own.
    Value back = KeyedUnarchiver::unarchivedObjectOfClasses({"ArchivedPoint"}, *data);
    ASSERT_TRUE(back.isArray());
    auto p = (*back.array())[0].objectAs<ArchivedPoint>();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 1);
    EXPECT_EQ(p->label, "outer");
    // The nested point was archived through its parent's child field, so finding x equal to 2 here
    // shows that both levels were rebuilt.
    auto c = p->child.objectAs<ArchivedPoint>();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->x, 2);
}

TEST(KeyedArchiver, ClassOutsideTheAllowListFailsTheWholeDecode) {
    // With the factory registered, the refusal below can only come from the class list, not from
    // an unknown class.
    ArchivedPoint::registerOnce();
    auto p = std::make_shared<ArchivedPoint>();
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(Dictionary{{"p", Value(p)}}));
    ASSERT_TRUE(data);
    platform::ErrorPtr error;
    Value back = KeyedUnarchiver::unarchivedObjectOfClasses({"Other"}, *data, &error);
    // The forbidden object sits inside a dictionary, yet the whole result is nil rather than a
    // dictionary lacking that entry.
    EXPECT_TRUE(back.isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), CoderReadCorruptError);
}

TEST(KeyedArchiver, UnarchivableAndCyclicGraphsFailInsteadOfRecursing) {
    platform::ErrorPtr error;
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<NotCoding>()), &error));
    EXPECT_TRUE(error);

    auto a = std::make_shared<ArchivedPoint>();
    a->child = Value(a);  // a cycle
    // Cleared so that the error left by the first failure cannot satisfy the check on the second.
    error.reset();
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(a), &error));
    EXPECT_TRUE(error);
    a->child = Value();  // break the cycle so the object is freed
}

TEST(KeyedArchiver, GarbageAndTruncatedDataReadAsNilWithAnError) {
    auto data = KeyedArchiver::archivedDataWithRootObject(Value("hello"));
    ASSERT_TRUE(data);
    // A copy, so cutting it in half leaves the archive intact for the last check, which must still
    // read hello.
    auto bytes = data->bytes();
    bytes.resize(bytes.size() / 2);
    for (const Data& bad : {Data(), Data::fromString("not an archive"), Data(bytes)}) {
        platform::ErrorPtr error;
        EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectFromData(bad, nullptr, &error).isNil());
        EXPECT_TRUE(error);
    }
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectFromData(*data).stringValue(), "hello");
}

TEST(KeyedArchiver, DamagedCountsReadAsACorruptArchive) {
    // A count written as eight bytes, far above what the file or memory can hold.
    const std::vector<uint8_t> hugeCount = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf0};
    // Takes the head by value, so rootHead can serve two cases unchanged. It appends the kind byte
    // and then the oversized count, with no items after it.
    auto withCount = [&](std::vector<uint8_t> head, uint8_t kind) {
        head.push_back(kind);
        head.insert(head.end(), hugeCount.begin(), hugeCount.end());
        return head;
    };
    auto valid = KeyedArchiver::archivedDataWithRootObject(Value(Array{Value("a")}));
    ASSERT_TRUE(valid);
    // The archive cut where its root's array of values starts.
    auto bytes = valid->bytes();
    const std::vector<uint8_t> items = {0x82, 0x09, 0x81};
    auto at = std::search(bytes.begin(), bytes.end(), items.begin(), items.end());
    // Must stop the test when nothing matches, because the iterator arithmetic below would then
    // step past the end.
    ASSERT_NE(at, bytes.end());
    // Keeps the first two matched bytes and drops the third, whose place the damaged map or array
    // head takes. The bytes before the cut stay valid, so the reader gets as far as the root's
    // values.
    const std::vector<uint8_t> rootHead(bytes.begin(), at + 2);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a map at the top", withCount({}, 0xbb)},
        {"an array at the top", withCount({}, 0x9b)},
        {"the root's values as a map", withCount(rootHead, 0xbb)},
        {"the root's values as an array", withCount(rootHead, 0x9b)},
    };
    for (const auto& c : cases) {
        platform::ErrorPtr error;
        EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectFromData(Data(c.bytes), nullptr, &error).isNil()) << c.what;
        ASSERT_TRUE(error) << c.what;
        // The specific code matters: an oversized count has to be reported as corrupt data, not
        // surface as a failed allocation.
        EXPECT_EQ(error->code(), CoderReadCorruptError) << c.what;
    }
}
