/*
 * Exercises the safe dictionaries, which store nil as a null marker and give it back as nil
 * through objectForKey, while valueForKey and unsafeDictionary show the marker as it is stored.
 * The tests build a mutable dictionary with create(), write to it, and then look at copies taken
 * from it, at the plain Dictionary it turns into, or at the result of merging another one.
 * Dictionaries are local to their test, so the tests can run in any order.
 */
#include "kit/Foundation/ObjectAdditions.h"
#include "kit/Foundation/VNKSafeDictionary.h"

#include <gtest/gtest.h>

using platform::foundation::Array;
using platform::foundation::Dictionary;
using platform::foundation::Value;

TEST(VNKSafeDictionary, NilIsStoredAsTheNullMarkerAndReadBackAsNil) {
    auto d = VNKMutableSafeDictionary::create();
    EXPECT_EQ(d->count(), 0u);
    EXPECT_TRUE(d->unsafeDictionary().empty());

    d->setObjectForKey(Value(), "k");
    EXPECT_TRUE(d->objectForKey("k").isNil());
    EXPECT_EQ(d->allKeys(), (std::vector<std::string>{"k"}));
    EXPECT_EQ(d->count(), 1u);
    EXPECT_TRUE(d->unsafeDictionary().objectForKey("k").isNull());
    EXPECT_TRUE(d->valueForKey("k").isNull());  // other reads see what is stored

    d->setObjectForKeyedSubscript(Value::null(), "explicit");
    EXPECT_TRUE((*d)["explicit"].isNil());
    EXPECT_TRUE(d->objectForKey("never written").isNil());
    d->setObjectForKey("v", "present");
    EXPECT_EQ(d->objectForKeyedSubscript("present"), Value("v"));
}

TEST(VNKSafeDictionary, WithoutConversionNilRemovesAndTheMarkerReadsAsStored) {
    auto d = VNKMutableSafeDictionary::create();
    d->setObjectForKey(Value::null(), "n");
    d->setObjectForKey(1, "k");
    // The switch affects later calls, not what is already stored. The marker written for "n" stays
    // and now reads back as null, while writing nil to "k" takes the key out instead of storing a
    // marker.
    d->setConvertsBetweenNilAndNull(false);
    d->setObjectForKey(Value(), "k");
    EXPECT_FALSE(d->proxiedDictionary().contains("k"));
    EXPECT_TRUE(d->objectForKey("n").isNull());
    // A copy takes over the conversion setting along with the entries.
    EXPECT_FALSE(d->copy()->convertsBetweenNilAndNull());
}

TEST(VNKSafeDictionary, CopiesAreOfTheirKindAndIndependentOfTheSource) {
    auto source = VNKMutableSafeDictionary::create();
    source->setObjectForKey(1, "a");
    auto copy = source->copy();
    // Held through the base type so that the class checks below have to rely on the object's
    // runtime class, not on the static type of the pointer.
    std::shared_ptr<platform::runtime::Object> asObject = copy;
    EXPECT_TRUE(asObject->isKindOfClassNamed("VNKImmutableSafeDictionary"));
    EXPECT_TRUE(asObject->isKindOfClassNamed("VNKSafeDictionary"));
    EXPECT_FALSE(asObject->isKindOfClassNamed("VNKMutableSafeDictionary"));
    // vnk_as returns the same object when the class fits and a null pointer when it does not.
    EXPECT_EQ(vnk_as<VNKSafeDictionary>(asObject), copy);
    EXPECT_EQ(vnk_as<VNKMutableSafeDictionary>(asObject), nullptr);
    // A safe dictionary stored as a value is no plain dictionary.
    EXPECT_EQ(Value(copy).dictionary(), nullptr);

    // Written after the copy was taken, so the copy must still hold just "a".
    source->setObjectForKey(2, "b");
    EXPECT_EQ(copy->count(), 1u);
    auto mutableCopy = copy->mutableCopy();
    mutableCopy->setObjectForKey(3, "c");
    EXPECT_EQ(copy->count(), 1u);

    // The block edits a mutable stand-by of the entries and the result comes back immutable. Nil
    // written in the block is stored as a marker, so "x" counts as a key, and the dictionary it
    // started from keeps its single entry.
    auto edited = copy->copyWithMutation([](VNKMutableSafeDictionary& m) { m.setObjectForKey(Value(), "x"); });
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKImmutableSafeDictionary>(edited) != nullptr);
    EXPECT_EQ(edited->allKeys(), (std::vector<std::string>{"a", "x"}));
    EXPECT_EQ(copy->allKeys(), (std::vector<std::string>{"a"}));
}

TEST(VNKSafeDictionary, UnsafeDictionaryMakesNestedStructuresPlain) {
    auto inner = VNKMutableSafeDictionary::create();
    inner->setObjectForKey(Value(), "missing");
    inner->setObjectForKey("x", "present");
    auto deeper = VNKMutableSafeDictionary::create();
    deeper->setObjectForKey(7, "n");

    auto outer = VNKMutableSafeDictionary::create();
    // The two safe dictionaries sit at different depths, an immutable one in an array and a
    // mutable one in a plain dictionary, so the conversion has to descend through both kinds of
    // container.
    outer->setObjectForKey(Array{Value(inner->copy()), 5}, "list");
    outer->setObjectForKey(Dictionary{{"nested", Value(deeper)}}, "plain");

    Dictionary plain = outer->unsafeDictionary();
    auto list = plain.objectForKey("list").array();
    ASSERT_NE(list, nullptr);
    ASSERT_NE((*list)[0].dictionary(), nullptr);
    // Becoming plain keeps the marker: a key whose value was nil is still present and reads as
    // null.
    EXPECT_TRUE((*list)[0].dictionary()->objectForKey("missing").isNull());
    EXPECT_EQ((*list)[0].dictionary()->allKeys(), (std::vector<std::string>{"missing", "present"}));
    EXPECT_EQ((*list)[1], Value(5));
    auto nested = plain.objectForKey("plain").dictionary()->objectForKey("nested").dictionary();
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->objectForKey("n"), Value(7));
}

TEST(VNKMutableSafeDictionary, AddEntriesKeepsNullMarkersAndLaterKeysWin) {
    auto target = VNKMutableSafeDictionary::create();
    target->setObjectForKey(1, "a");
    auto other = VNKMutableSafeDictionary::create();
    other->setObjectForKey(Value(), "a");
    other->setObjectForKey(2, "b");
    // The merge carries over what is stored, so the marker for "a" replaces the 1 that target
    // held.
    target->addEntriesFromDictionary(*other);
    EXPECT_TRUE(target->valueForKey("a").isNull());
    EXPECT_EQ(target->objectForKey("b"), Value(2));
    target->addEntriesFromDictionary(*target);  // itself: no change, no deadlock
    EXPECT_EQ(target->count(), 2u);
    // A plain Dictionary is accepted as well; "c" joins "a" and "b", which makes three.
    target->addEntriesFromDictionary(Dictionary{{"c", 3}});
    EXPECT_EQ(target->count(), 3u);
}
