#include "kit/servers/VNKDeviceDescriptor.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

using platform::foundation::KeyedArchiver;
using platform::foundation::KeyedUnarchiver;
using platform::foundation::Value;

// Attributes are bit flags: 2 prints requiresSecureConnections and 4 prints hasPresence, so 6
// prints both, in that order. With 0 the parentheses are left out, while 1, which has no printed
// name, still gives an empty pair. A missing name, or a kind or type outside the enum such as 7 or
// 9, prints as (null).
TEST(DeviceDescriptor, DescriptionShowsTypeKindNameAttributesAndIdentifier) {
    struct Case {
        VNKDeviceKind kind;
        VNKDeviceType type;
        std::optional<std::string> name;
        int64_t attributes;
        std::string expected;
    } cases[] = {
        {VNKDeviceKind::Server, VNKDeviceType::Standard, "Den", 6, "standard server Den (requiresSecureConnections,hasPresence) - abc"},
        {VNKDeviceKind::Server, VNKDeviceType::CloudService, "Cloud", 0, "cloud service server Cloud - abc"},
        {VNKDeviceKind::Player, VNKDeviceType::Embedded, "Phone", 4, "embedded player Phone (hasPresence) - abc"},
        {VNKDeviceKind::Server, VNKDeviceType::CloudSynced, std::nullopt, 1, "cloud synced server (null) () - abc"},
        {VNKDeviceKind(7), VNKDeviceType(9), "X", 2, "(null) (null) X (requiresSecureConnections) - abc"},
    };
    for (const auto& c : cases) {
        VNKDeviceDescriptor descriptor("abc", c.name, c.kind, c.type, c.attributes);
        EXPECT_EQ(descriptor.description(), c.expected);
    }
}

TEST(DeviceDescriptor, PlayerOfAServerTypeIsMadeWithAnAssertion) {
    vorn::test::LogCapture log;
    VNKDeviceDescriptor odd("p", "P", VNKDeviceKind::Player, VNKDeviceType::CloudService);
    // The assertion only logs; construction goes on and the unusual type is kept.
    EXPECT_EQ(odd.type(), VNKDeviceType::CloudService);
    EXPECT_EQ(log.count("type == VNKDeviceTypeStandard || type == VNKDeviceTypeEmbedded"), 1u);
    VNKDeviceDescriptor fine("p", "P", VNKDeviceKind::Player, VNKDeviceType::Standard);
    // The shorter text is also part of the message already logged, so a count still at 1 means the
    // second descriptor added none.
    EXPECT_EQ(log.count("type == VNKDeviceTypeStandard"), 1u);
}

TEST(DeviceDescriptor, ArchiveRoundTripKeepsTheFiveValues) {
    auto original = std::make_shared<VNKDeviceDescriptor>("id-1", "Den", VNKDeviceKind::Server, VNKDeviceType::CloudSynced, 6);
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(original));
    ASSERT_TRUE(data);
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"VNKDeviceDescriptor"}, *data).objectAs<VNKDeviceDescriptor>();
    ASSERT_TRUE(decoded);
    // Compares pointers: decoding must build a new object.
    EXPECT_NE(decoded, original);
    EXPECT_EQ(decoded->identifier(), "id-1");
    EXPECT_EQ(decoded->name(), "Den");
    EXPECT_EQ(decoded->kind(), VNKDeviceKind::Server);
    EXPECT_EQ(decoded->type(), VNKDeviceType::CloudSynced);
    EXPECT_EQ(decoded->attributes(), 6);
}

// Stored archives written before a key existed still decode, with the missing value as 0 / nil.
class PartialDescriptor : public platform::runtime::Object, public platform::foundation::Coding {
public:
    // The archive records this name, so decoding yields a VNKDeviceDescriptor, not this class. The
    // name and attributes keys are left out below.
    const char* className() const override { return "VNKDeviceDescriptor"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObjectForKey(Value(std::string("id-2")), "identifier");
        coder.encodeInt64ForKey(2, "kind");
        coder.encodeInt64ForKey(1, "type");
    }
};

TEST(DeviceDescriptor, MissingKeysDecodeAsZeroOrNothing) {
    // No real descriptor is constructed in this test before decoding, so the class is registered
    // explicitly.
    VNKDeviceDescriptor::registerArchiving();
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<PartialDescriptor>()));
    ASSERT_TRUE(data);
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"VNKDeviceDescriptor"}, *data).objectAs<VNKDeviceDescriptor>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->attributes(), 0);
    EXPECT_FALSE(decoded->name());
    EXPECT_EQ(decoded->kind(), VNKDeviceKind::Player);
}

TEST(DeviceDescriptor, CopyIsANewIndependentObjectAndEqualityIsIdentity) {
    auto original = std::make_shared<VNKDeviceDescriptor>("abc", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard, 2);
    auto copy = original->copy();
    ASSERT_NE(copy, original);
    EXPECT_STREQ(copy->className(), original->className());
    copy->setName("Attic");
    copy->setAttributes(4);
    EXPECT_EQ(original->name(), "Den");
    EXPECT_EQ(original->attributes(), 2);
    EXPECT_FALSE(original->isEqual(*copy));
    EXPECT_TRUE(original->isEqual(*original));
}
