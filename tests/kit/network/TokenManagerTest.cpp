/*
 * Checks where the token manager files tokens in the keychain and which ones it answers. The tests
 * share a fixture with an in-memory keychain, a fake account manager and a token manager wired to
 * both. The current account's number picks the keychain service, while a descriptor's kind and
 * identifier and the transient flag pick the key within it, so switching accounts swaps the whole
 * set of visible tokens.
 */
#include "kit/servers/VNKTokenManager.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeAccountManager.h"

#include <gtest/gtest.h>

namespace {

class TokenManagerTest : public ::testing::Test {
protected:
    void SetUp() override { tokens->setAccountManager(accounts); }
    void signIn(int64_t iden) {
        auto account = std::make_shared<VNKAccount>();
        account->iden = iden;
        accounts->setAccount(account);
    }
    // Reads the backend through a keychain of its own, so a test sees the real service and key
    // rather than what the manager answers for them.
    std::optional<std::string> stored(const std::string& service, const std::string& key) {
        return platform::security::Keychain(service, "", backend).stringForKey(key);
    }

    // Declared ahead of the manager, whose initializer needs the backend to exist already.
    std::shared_ptr<platform::security::InMemoryKeychainBackend> backend = std::make_shared<platform::security::InMemoryKeychainBackend>();
    std::shared_ptr<FakeAccountManager> accounts = std::make_shared<FakeAccountManager>();
    std::shared_ptr<VNKTokenManager> tokens = std::make_shared<VNKTokenManager>("com.vorn.test", backend);
    VNKDeviceDescriptorPtr server = std::make_shared<VNKDeviceDescriptor>("abc", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard);
    // Shares the identifier abc with the server, which leaves the kind to keep their keys apart.
    VNKDeviceDescriptorPtr player = std::make_shared<VNKDeviceDescriptor>("abc", "Phone", VNKDeviceKind::Player, VNKDeviceType::Standard);
    VNKDeviceDescriptorPtr cloud =
        std::make_shared<VNKDeviceDescriptor>("cloud", "Cloud", VNKDeviceKind::Server, VNKDeviceType::CloudService);
};

}  // namespace

TEST_F(TokenManagerTest, ItemsLiveUnderTheCurrentAccountsService) {
    // No account is set yet, and the service then carries the number 0.
    EXPECT_EQ(tokens->serviceName(), "com.vorn.test (0)");
    tokens->setTokenForAccount("signed-out");
    tokens->setTokenForDeviceWithDescriptorTransient("s0", server, false);

    signIn(17);
    EXPECT_EQ(tokens->serviceName(), "com.vorn.test (17)");
    EXPECT_FALSE(tokens->tokenForAccount());
    EXPECT_FALSE(tokens->tokenForDeviceWithDescriptorTransient(server, false));
    tokens->setTokenForAccount("account-17");
    tokens->setTokenForDeviceWithDescriptorTransient("s17", server, false);
    EXPECT_EQ(stored("com.vorn.test (17)", "AuthenticationToken"), "account-17");
    EXPECT_EQ(stored("com.vorn.test (17)", "server:abc"), "s17");

    signIn(18);
    EXPECT_FALSE(tokens->tokenForAccount());
    signIn(17);
    EXPECT_EQ(tokens->tokenForAccount(), "account-17");
    // The fixture's reference goes away, and the manager falls back to service 0, where the tokens
    // stored at the start are still found.
    accounts.reset();
    EXPECT_EQ(tokens->tokenForAccount(), "signed-out");
    EXPECT_EQ(tokens->tokenForDeviceWithDescriptorTransient(server, false), "s0");
}

TEST_F(TokenManagerTest, DeviceKeysSeparateKindsAndVariants) {
    struct Case {
        VNKDeviceDescriptorPtr descriptor;
        bool transient;
        std::string key;
    } cases[] = {
        {server, false, "server:abc"},
        {server, true, "transient_server:abc"},
        {player, false, "player:abc"},
        {player, true, "transient_player:abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokens->keychainKeyForDeviceWithDescriptorTransient(c.descriptor, c.transient), c.key);
        tokens->setTokenForDeviceWithDescriptorTransient("t-" + c.key, c.descriptor, c.transient);
    }
    // Read back after all four are stored: two variants sharing a key would have overwritten one
    // another by now.
    for (const auto& c : cases) EXPECT_EQ(tokens->tokenForDeviceWithDescriptorTransient(c.descriptor, c.transient), "t-" + c.key);

    tokens->setTokenForDeviceWithDescriptorTransient(std::nullopt, server, true);
    EXPECT_FALSE(tokens->tokenForDeviceWithDescriptorTransient(server, true));
    EXPECT_EQ(tokens->tokenForDeviceWithDescriptorTransient(server, false), "t-server:abc");
    tokens->setTokenForAccount("account-0");
    // Storing no value deletes the item; the check below asks the backend, not the manager.
    tokens->setTokenForAccount(std::nullopt);
    EXPECT_FALSE(stored(tokens->serviceName(), "AuthenticationToken"));
}

TEST_F(TokenManagerTest, AccountServiceAlwaysAnswersTheAccountToken) {
    signIn(5);
    tokens->setTokenForAccount("account-5");
    tokens->setTokenForDeviceWithDescriptorTransient("device-token", cloud, false);
    tokens->setTokenForDeviceWithDescriptorTransient("transient-token", cloud, true);
    // Both stored device tokens are passed over on reading, whichever variant is asked for.
    EXPECT_EQ(tokens->tokenForDeviceWithDescriptorTransient(cloud, false), "account-5");
    EXPECT_EQ(tokens->tokenForDeviceWithDescriptorTransient(cloud, true), "account-5");
}

TEST_F(TokenManagerTest, BadDescriptorsAreAssertedAndValuesNeverLogged) {
    vorn::test::LogCapture log;
    tokens->setTokenForDeviceWithDescriptorTransient("secret-value-1", nullptr, false);
    EXPECT_FALSE(tokens->tokenForDeviceWithDescriptorTransient(nullptr, false));
    // One entry comes from the store and one from the read.
    EXPECT_EQ(log.count("Invalid parameter not satisfying: descriptor"), 2u);

    auto unknown = std::make_shared<VNKDeviceDescriptor>(std::nullopt, "?", VNKDeviceKind::Unknown, VNKDeviceType::Unknown);
    tokens->setTokenForDeviceWithDescriptorTransient("secret-value-2", unknown, false);
    // The descriptor breaks two rules, so a single store logs two assertions. It still goes on to
    // file the value, which the read below finds.
    EXPECT_EQ(log.count("descriptor.kind != VNKDeviceKindUnknown"), 1u);
    EXPECT_EQ(log.count("descriptor.identifier"), 1u);
    EXPECT_EQ(tokens->tokenForDeviceWithDescriptorTransient(unknown, false), "secret-value-2");
    // Both token values begin with this text, so one search covers them.
    EXPECT_EQ(log.count("secret-value"), 0u);
}
