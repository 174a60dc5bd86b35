#include <gtest/gtest.h>

#include "server/base/UrlCoding.h"
#include "server/runtime/NetworkServices.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;

TEST(UrlHelpers, LoopbackTextsAreExact) {
    for (const char* yes : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(isLoopbackAddress(yes)) << yes;
    for (const char* no : {"127.0.0.2", "localhost", " 127.0.0.1", "0:0:0:0:0:0:0:1", ""}) EXPECT_FALSE(isLoopbackAddress(no)) << no;
}

TEST(UrlHelpers, ExtractHostCopiesTheUrlAndStopsAtPortOrPath) {
    std::string copy;
    EXPECT_EQ(extractHost("http://127.0.0.1:32400/library", copy), "127.0.0.1");
    EXPECT_EQ(copy, "http://127.0.0.1:32400/library");
    EXPECT_EQ(extractHost("http://10.1.2.3/x", copy), "10.1.2.3");
    EXPECT_EQ(extractHost("http://localhost:32400/", copy), "127.0.0.1");
    EXPECT_EQ(extractHost("no scheme here", copy), "");
    EXPECT_EQ(extractHost("http://127.0.0.1", copy), "");
    EXPECT_EQ(copy, "http://127.0.0.1");
}

TEST(UrlHelpers, UrlOnThisMachineNeedsThePortAndALocalHost) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:32400/library/sections", true}, {"http://localhost:32400/", true}, {"http://127.0.0.1/library", false},
        {"http://127.0.0.1:32401/library", false},         {"http://127.0.0.1:32400", false}, {"http://127.0.0.1", false},
        {"http://192.0.2.7:32400/library", false},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(isUrlOnThisMachine(url), expected) << url;
}

// A client that reaches this server over IPv6 names it in brackets, and a dual-stack socket
// writes an IPv4 peer in its mapped form: each is the same machine as its plain address.
TEST(UrlHelpers, BracketedAndMappedAddressesOfThisMachineAreOnIt) {
    std::string copy;
    EXPECT_EQ(extractHost("http://[::1]:32400/library", copy), "::1");
    EXPECT_EQ(extractHost("http://[0:0:0:0:0:0:0:1]/x", copy), "::1");
    EXPECT_EQ(extractHost("http://[::ffff:127.0.0.1]:32400/", copy), "127.0.0.1");
    EXPECT_EQ(extractHost("http://[::ffff:192.0.2.9]:32400/", copy), "192.0.2.9");
    EXPECT_EQ(extractHost("http://[::1]", copy), "");
    EXPECT_EQ(extractHost("http://[::1:32400/", copy), "");
    const std::pair<const char*, bool> cases[] = {
        {"http://[::1]:32400/library/sections", true},  {"https://[::1]:32400/library/sections", true},
        {"http://[0:0:0:0:0:0:0:1]:32400/photo", true}, {"http://[::ffff:127.0.0.1]:32400/library", true},
        {"http://127.0.0.2:32400/library", true},       {"http://[::ffff:127.1.2.3]:32400/library", true},
        {"http://[::1]:32401/library", false},          {"http://[::1]/library", false},
        {"http://[::2]:32400/library", false},          {"http://[::ffff:192.0.2.9]:32400/library", false},
        {"http://[2001:db8::1]:32400/library", false},  {"http://[::1]:32400", false},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(isUrlOnThisMachine(url), expected) << url;
    NetworkInterface::setAll({NetworkInterface(2, "eth0", "192.0.2.9", "255.255.255.0", false)});
    EXPECT_TRUE(isUrlOnThisMachine("http://[::ffff:192.0.2.9]:32400/library"));
    NetworkInterface::setAll({});
}

// What a client writes before the address, and how it writes the port, change nothing about
// where the URL leads: only the host after any user name, and the port's value, decide.
TEST(UrlHelpers, UserNamesAndPortSpellingsDoNotHideThisMachine) {
    std::string copy;
    EXPECT_EQ(extractHost("http://x@127.0.0.1:32400/library", copy), "127.0.0.1");
    EXPECT_EQ(extractHost("http://user:secret@[::1]:32400/", copy), "::1");
    EXPECT_EQ(extractHost("http://127.0.0.1@192.0.2.7:32400/", copy), "192.0.2.7");
    EXPECT_EQ(extractHost("http://127.0.0.1:32400/a@b", copy), "127.0.0.1");
    EXPECT_EQ(copy, "http://127.0.0.1:32400/a@b");
    const std::pair<const char*, bool> cases[] = {
        {"http://x@127.0.0.1:32400/library/metadata/1/thumb/2", true},
        {"http://user:pass@127.0.0.1:32400/library", true},
        {"http://x@[::1]:32400/library", true},
        {"http://x@localhost:32400/", true},
        {"http://127.0.0.1:032400/library", true},
        {"http://0.0.0.0:32400/library", true},
        {"http://[::]:32400/library", true},
        {"http://127.0.0.1@192.0.2.7:32400/library", false},
        {"http://x@127.0.0.1:32401/library", false},
        {"http://127.0.0.1:324000/library", false},
        {"http://x@127.0.0.1/library", false},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(isUrlOnThisMachine(url), expected) << url;
}

TEST(UrlHelpers, InterfaceAddressesCountAsThisMachine) {
    EXPECT_TRUE(NetworkInterface::getAll().empty());
    NetworkInterface::setAll({NetworkInterface(2, "eth0", "192.0.2.7", "255.255.255.0", false)});
    EXPECT_TRUE(NetworkInterface::isLocalAddress("192.0.2.7"));
    EXPECT_FALSE(NetworkInterface::isLocalAddress("192.0.2.70"));
    EXPECT_TRUE(isUrlOnThisMachine("http://192.0.2.7:32400/library"));
    NetworkInterface::setAll({});
    EXPECT_FALSE(isUrlOnThisMachine("http://192.0.2.7:32400/library"));
}

TEST(NetworkServices, OneObjectCreatedOnceAndStoppable) {
    vorn::test::CapturedLog log;
    NetworkServices* first = NetworkServices::Get();
    EXPECT_EQ(NetworkServices::Get(), first);
    EXPECT_LE(log.countContaining("Creating NetworkServices singleton."), 1);
    first->stop();
    EXPECT_TRUE(first->isStopped());
    EXPECT_EQ(getServerUpdatedAt(), 0);
    EXPECT_EQ(getBuildHostName(), "macosx");
}
