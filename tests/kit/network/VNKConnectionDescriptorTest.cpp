/*
 * Pins down how a connection descriptor turns host, port and scheme into a base URL, and when its
 * URI counts as naming that same endpoint. Further tests cover equality, the printed description
 * and an archive round trip, which leans on equality to compare the copy with the original. The
 * last test moves on to the base connection class built around a descriptor: its immediate
 * connection test, and its report of a disconnect to a manager if one is set.
 */
#include "kit/network/VNKConnection.h"
#include "kit/network/VNKConnectionDescriptor.h"

#include <gtest/gtest.h>

using platform::foundation::Dictionary;

namespace {

// Fixes source, method and availability; tests that vary those call create themselves.
VNKConnectionDescriptorPtr descriptor(VNKConnectionKind kind, std::optional<std::string> host, int64_t port, bool secure,
                                      std::optional<std::string> URI, std::optional<Dictionary> userInfo = std::nullopt) {
    return VNKConnectionDescriptor::create(kind, VNKConnectionSource::Published, VNKConnectionMethod::Direct,
                                           VNKConnectionAvailability::Any, std::move(host), port, std::move(URI), secure,
                                           std::move(userInfo));
}

}  // namespace

TEST(VNKConnectionDescriptor, VerifiedWhenTheURINamesTheVeryEndpoint) {
    // The base URL spells out the port even when it is the standard one, while the URI may leave a
    // standard port out. An https URI with no port means 443, so it verifies against port 443 but
    // not against port 80, which is standard for http. Apart from that the text has to match: the
    // trailing slash in the second row is enough to fail.
    struct Case {
        VNKConnectionKind kind;
        std::string host;
        int64_t port;
        bool secure;
        std::optional<std::string> URI;
        std::optional<std::string> baseURL;
        bool verified;
    } cases[] = {
        {VNKConnectionKind::Vorn, "10.0.0.5", 32400, true, "https://10.0.0.5:32400", "https://10.0.0.5:32400", true},
        {VNKConnectionKind::Vorn, "10.0.0.5", 32400, true, "https://10.0.0.5:32400/", "https://10.0.0.5:32400", false},
        {VNKConnectionKind::Vorn, "media.example.test", 443, true, "https://media.example.test", "https://media.example.test:443", true},
        {VNKConnectionKind::Vorn, "media.example.test", 443, true, "https://media.example.test:443", "https://media.example.test:443",
         true},
        {VNKConnectionKind::Vorn, "media.example.test", 80, true, "https://media.example.test", "https://media.example.test:80", false},
        {VNKConnectionKind::Vorn, "media.example.test", 80, false, "http://media.example.test", "http://media.example.test:80", true},
        {VNKConnectionKind::Vorn, "10.0.0.5", 32400, true, std::nullopt, "https://10.0.0.5:32400", false},
        // An IPv6 address is written in brackets, so the port stays apart from the address.
        {VNKConnectionKind::Vorn, "fe80::5", 32400, false, "http://[fe80::5]:32400", "http://[fe80::5]:32400", true},
        {VNKConnectionKind::Vorn, "[2001:db8::5]", 32400, true, std::nullopt, "https://[2001:db8::5]:32400", false},
        {VNKConnectionKind::GoogleCast, "10.0.0.5", 8009, false, "http://10.0.0.5:8009", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto d = descriptor(c.kind, c.host, c.port, c.secure, c.URI);
        auto base = d->baseURL();
        // A kind without a base URL, such as GoogleCast here, is compared as an empty optional.
        EXPECT_EQ(base ? std::optional(base->absoluteString()) : std::nullopt, c.baseURL) << c.host << ":" << c.port;
        EXPECT_EQ(d->isVerified(), c.verified) << c.host << ":" << c.port << " " << c.URI.value_or("-");
    }
}

TEST(VNKConnectionDescriptor, TheStandardPortGoesOnlyFromTheEndOfTheBaseURL) {
    // An IPv6 address may hold the port's digits after one of its own colons.
    struct Case {
        std::string host;
        int64_t port;
        bool secure;
        std::string withoutStandardPort;
    } cases[] = {
        {"media.example.test", 443, true, "https://media.example.test"},
        {"media.example.test", 80, false, "http://media.example.test"},
        {"10.0.0.5", 32400, true, "https://10.0.0.5:32400"},
        {"2001:db8::443", 443, true, "https://[2001:db8::443]"},
        {"fe80::80", 80, false, "http://[fe80::80]"},
        {"fe80::80:1", 80, false, "http://[fe80::80:1]"},
        {"[2001:db8::443]", 32400, true, "https://[2001:db8::443]:32400"},
    };
    for (const auto& c : cases) {
        auto d = descriptor(VNKConnectionKind::Vorn, c.host, c.port, c.secure, c.withoutStandardPort);
        EXPECT_EQ(d->baseURLStringWithoutStandardPort(), c.withoutStandardPort) << c.host << ":" << c.port;
        // The shortened text is also the descriptor's URI, so leaving out a standard port must not
        // cost it the verification.
        EXPECT_TRUE(d->isVerified()) << c.host << ":" << c.port;
    }
}

TEST(VNKConnectionDescriptor, EqualityAndHashIgnoreUserInfo) {
    auto a = descriptor(VNKConnectionKind::Vorn, "10.0.0.5", 32400, false, "http://10.0.0.5:32400", Dictionary{{"k", "a"}});
    auto b = descriptor(VNKConnectionKind::Vorn, "10.0.0.5", 32400, false, "http://10.0.0.5:32400", Dictionary{{"k", "b"}});
    EXPECT_TRUE(a->isEqual(*b));
    // Equal objects have to hash alike for hashed containers to work, so the user info must stay
    // out of the hash as well.
    EXPECT_EQ(a->hash(), b->hash());
    // Two missing hosts and two missing URIs count as equal.
    EXPECT_TRUE(descriptor(VNKConnectionKind::Vorn, std::nullopt, 1, false, std::nullopt)
                    ->isEqual(*descriptor(VNKConnectionKind::Vorn, std::nullopt, 1, false, std::nullopt)));

    // Each row departs from a in one compared field; the user info they lack does not count, as
    // shown above.
    struct Case {
        std::string name;
        VNKConnectionDescriptorPtr other;
    } differing[] = {
        {"port", descriptor(VNKConnectionKind::Vorn, "10.0.0.5", 32401, false, "http://10.0.0.5:32400")},
        {"host", descriptor(VNKConnectionKind::Vorn, "10.0.0.6", 32400, false, "http://10.0.0.5:32400")},
        {"URI", descriptor(VNKConnectionKind::Vorn, "10.0.0.5", 32400, false, std::nullopt)},
        {"secure", descriptor(VNKConnectionKind::Vorn, "10.0.0.5", 32400, true, "http://10.0.0.5:32400")},
        {"source", VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Manual, VNKConnectionMethod::Direct,
                                                   VNKConnectionAvailability::Any, "10.0.0.5", 32400, "http://10.0.0.5:32400", false)},
        {"availability",
         VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Published, VNKConnectionMethod::Direct,
                                         VNKConnectionAvailability::WiFiOnly, "10.0.0.5", 32400, "http://10.0.0.5:32400", false)},
    };
    for (const auto& c : differing) EXPECT_FALSE(a->isEqual(*c.other)) << c.name;
    // An object of another class compares unequal even though it carries a as its descriptor.
    VNKConnection notADescriptor({}, a);
    EXPECT_FALSE(a->isEqual(notADescriptor));
}

TEST(VNKConnectionDescriptor, DescriptionLeavesUnknownValuesWithoutText) {
    auto known = descriptor(VNKConnectionKind::Vorn, "10.0.0.5", 32400, false, "http://10.0.0.5:32400");
    EXPECT_EQ(known->description(), "http://10.0.0.5:32400 - 10.0.0.5:32400 (vorn,published,direct)");
    // Numbers without a name are cast in for kind, source and method. Each prints as (null), like
    // the missing host and URI, while the port still prints as 0.
    auto odd = VNKConnectionDescriptor::create(VNKConnectionKind(7), VNKConnectionSource(9), VNKConnectionMethod(-1),
                                               VNKConnectionAvailability::Any, std::nullopt, 0, std::nullopt, false);
    EXPECT_EQ(odd->description(), "(null) - (null):0 ((null),(null),(null))");
}

TEST(VNKConnectionDescriptor, ArchiveRoundTripKeepsEveryField) {
    // Registration precedes both archiving and decoding; the decoder below is told by name which
    // class it may produce.
    VNKConnectionDescriptor::registerForArchiving();
    // Source, method and availability differ from the helper's usual values, which makes a field
    // lost on the way easier to notice.
    auto original = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Transient, VNKConnectionMethod::Relayed,
                                                    VNKConnectionAvailability::WiFiOnly, "relay.example.test", 8443,
                                                    "https://relay.example.test:8443", true, Dictionary{{"note", "kept"}});
    auto data = platform::foundation::KeyedArchiver::archivedDataWithRootObject(platform::foundation::Value(original));
    ASSERT_TRUE(data);
    auto decoded = platform::foundation::KeyedUnarchiver::unarchivedObjectOfClasses({"VNKConnectionDescriptor"}, *data).object();
    auto copy = std::dynamic_pointer_cast<VNKConnectionDescriptor>(decoded);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(*original));
    EXPECT_EQ(copy->availability(), VNKConnectionAvailability::WiFiOnly);
    // Equality ignores the user info, so it needs a check of its own.
    EXPECT_EQ(copy->userInfo(), original->userInfo());
}

TEST(VNKConnection, BasePassesAtOnceAndReportsDisconnectsToItsManager) {
    // Keeps the connection and the error code it was handed, so the test can tell that the
    // connection reports itself along with the error.
    struct Holder : VNKConnectionHolder {
        void connectionDidDisconnectWithError(const std::shared_ptr<VNKConnection>& connection, const platform::ErrorPtr& error) override {
            reported = connection;
            code = error->code();
        }
        std::shared_ptr<VNKConnection> reported;
        int64_t code = 0;
    };
    // The device pointer is empty: what the base class does in this test needs no device.
    auto connection = std::make_shared<VNKConnection>(std::weak_ptr<VNKConnectionDevice>{},
                                                      descriptor(VNKConnectionKind::Vorn, "10.0.0.5", 1, false, std::nullopt));
    int calls = 0;
    // The handler runs before the call returns, which is why calls can be checked right after it.
    // The null result says there is no task to wait for.
    EXPECT_EQ(connection->connectWithCompletionHandler([&](const auto& task, const auto& object, const auto& error) {
        ++calls;
        EXPECT_FALSE(task || object || error);
    }),
              nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(connection->priority(), 50);
    EXPECT_EQ(connection->route(), VNKConnectionRoute::Unknown);

    connection->didDisconnectWithError(platform::Error::make("d", 7));  // no manager: nothing happens
    auto holder = std::make_shared<Holder>();
    connection->setConnectionManager(holder);
    connection->didDisconnectWithError(platform::Error::make("d", 7));
    EXPECT_EQ(holder->reported, connection);
    EXPECT_EQ(holder->code, 7);
}
