/*
 * Checks how a machine identifier is turned into a SHA-1 digest and how start-up creates, keeps or
 * replaces the stored identifiers. The plain test calls the functions directly; the fixture tests
 * run setupMachineIdentifiers() and then read the stored preferences and the log. The FirstRun
 * preference and the stored raw identifier decide whether a start generates something new, so the
 * later-start and shared-identifier tests arrange them before the setup they examine.
 */
#include <gtest/gtest.h>

#include <regex>

#include "server/base/Digest.h"
#include "server/runtime/MachineIdentifier.h"
#include "server/runtime/Preferences.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;

using MachineIdentifiers = vorn::test::FreshInstall;

namespace {
// SHA-1 is 20 bytes, so its hex text has 40 digits; regex_match compares the whole string, which
// also rules out upper case and extra characters.
const std::regex kFortyHex("[0-9a-f]{40}");
}

TEST(ProcessMachineIdentifier, Sha1OfIdentifierAndProductNameWithoutSeparator) {
    // Nothing is inserted between the two parts: the product text brings its own leading hyphen
    // and space.
    EXPECT_EQ(processMachineIdentifier("abc"), CryptoHash(CryptoHash::SHA1, "abc- Vorn Media Server").getText());
    for (const char* raw : {"", "abc", "6F1E2D3C-0000-4000-8000-1234567890AB", "\xff\xfe"})
        EXPECT_TRUE(std::regex_match(processMachineIdentifier(raw), kFortyHex)) << raw;
    EXPECT_TRUE(isRejectedMachineIdentifier("03000200-0400-0500-0006-000700080009"));
    EXPECT_FALSE(isRejectedMachineIdentifier("6F1E2D3C-0000-4000-8000-1234567890AB"));
}

TEST_F(MachineIdentifiers, FirstStartStoresDigestAndAnonymousIdentifier) {
    vorn::test::CapturedLog log;
    Preferences* store = Preferences::instance();
    ASSERT_TRUE(isFirstRun());
    ASSERT_EQ(getProcessedMachineIdentifier(), "");
    setupMachineIdentifiers();

    const std::string raw = getMachineIdentifier();
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(getProcessedMachineIdentifier(), processMachineIdentifier(raw));
    EXPECT_EQ(log.countContaining("Using a generated machine identifier, firstRun=1 hackintosh=0."), 1);
    const std::string anonymous = store->platformGetString("AnonymousMachineIdentifier", "");
    // 36 is the length of a hyphenated UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(anonymous.size(), 36u);
    EXPECT_NE(anonymous, raw);
}

TEST_F(MachineIdentifiers, LaterStartChangesNothingAndKeepsTheAnonymousIdentifier) {
    setupMachineIdentifiers();
    Preferences* store = Preferences::instance();
    const std::string processed = getProcessedMachineIdentifier();
    const std::string anonymous = store->platformGetString("AnonymousMachineIdentifier", "");
    // Marks the install as used, so the second setup doesn't count as a first run and generate
    // again.
    store->platformSetBool("FirstRun", false);

    // A new process on the same data root.
    Preferences::resetForTests();
    vorn::test::CapturedLog log;
    setupMachineIdentifiers();
    EXPECT_EQ(log.countContaining("machine identifier"), 0);
    EXPECT_EQ(getProcessedMachineIdentifier(), processed);
    EXPECT_EQ(Preferences::instance()->platformGetString("AnonymousMachineIdentifier", ""), anonymous);
}

TEST_F(MachineIdentifiers, SharedIdentifierIsDetectedAndTheDigestRewritten) {
    Preferences* store = Preferences::instance();
    const std::string shared = "03000200-0400-0500-0006-000700080009";
    store->platformSetString("MachineIdentifier", shared);
    // The stored digest matches the shared identifier, so a mismatch cannot be what triggers the
    // rewrite; only the rejected identifier can.
    store->platformSetString("ProcessedMachineIdentifier", processMachineIdentifier(shared));
    store->platformSetBool("FirstRun", false);

    vorn::test::CapturedLog log;
    setupMachineIdentifiers();
    EXPECT_EQ(log.countContaining("We've got a hackintosh with an incorrect machine identifier, fixing."), 1);
    EXPECT_EQ(log.countContaining("Using a generated machine identifier, firstRun=0 hackintosh=1."), 1);
    EXPECT_TRUE(std::regex_match(getProcessedMachineIdentifier(), kFortyHex));
    // The digest now names this machine alone, and the next start keeps it.
    const std::string raw = getMachineIdentifier();
    EXPECT_FALSE(isRejectedMachineIdentifier(raw)) << raw;
    EXPECT_EQ(getProcessedMachineIdentifier(), processMachineIdentifier(raw));
    const std::string processed = getProcessedMachineIdentifier();
    vorn::test::CapturedLog later;
    setupMachineIdentifiers();
    EXPECT_EQ(later.countContaining("machine identifier"), 0);
    EXPECT_EQ(getProcessedMachineIdentifier(), processed);
}
