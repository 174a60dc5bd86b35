#include "kit/Foundation/StringAdditions.h"
#include "kit/accounts/VNKConnectionPublisher.h"
#include "kit/accounts/VNKManagerAccountController.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKModel.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/Digest.h"
#include "platform/security/Keychain.h"
#include "tests/kit/accounts/CloudTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/WithoutFileRights.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace vorn::test;
using platform::ErrorPtr;
using platform::foundation::Value;

namespace {

const std::string kAnnToken = "ann-token-abcdefghijklmnopqrstuvwxyz";
const std::string kBobToken = "bob-token-abcdefghijklmnopqrstuvwxyz";
const std::string kPassword = "correct horse battery";

std::string userElement(int64_t iden, const std::string& name, const std::string& token, const std::string& extra = "") {
    return "<user id=\"" + std::to_string(iden) + "\" username=\"" + name + "\" email=\"" + name + "@example.test\" home=\"1\" " +
           "authenticationToken=\"" + token + "\" authToken=\"older-name\" " + extra +
           "><roles><role id=\"a\"/><role id=\"b\"/></roles></user>";
}

const std::string kMembers =
    "<MediaContainer><User id=\"7\" username=\"ann\" protected=\"1\"/><User id=\"8\" username=\"bob\"/></MediaContainer>";

// The request sources of the kit as the composition root wires them: the cloud's token is the
// account token the token manager keeps.
struct AccountTokenSources : TestSources {
    std::optional<std::string> tokenForDevice(const VNKConnectionDevice& device, bool transient) const override {
        auto manager = tokens_.lock();
        if (manager && device.connectionDeviceIdentifier() == "accounts.vorn.test") return manager->tokenForAccount();
        return TestSources::tokenForDevice(device, transient);
    }
    std::weak_ptr<VNKTokenManager> tokens_;
};

struct RecordingDelegate : VNKAccountControllerDelegate {
    void accountControllerDidFailToSignInWithError(VNKAccountController&, const ErrorPtr& e) override {
        calls.push_back("fail:" + std::to_string(e ? e->code() : 0));
    }
    void accountControllerDidChangeAccount(VNKAccountController&) override { calls.push_back("didChange"); }
    void accountControllerDidUpdateAccount(VNKAccountController&) override { calls.push_back("didUpdate"); }
    void accountControllerDidSignIn(VNKAccountController&) override { calls.push_back("didSignIn"); }
    void accountControllerDidSignOut(VNKAccountController&) override { calls.push_back("didSignOut"); }
    void accountControllerWillChangeAccount(VNKAccountController&) override { calls.push_back("willChange"); }
    void accountControllerWillSignIn(VNKAccountController&) override { calls.push_back("willSignIn"); }
    void accountControllerWillSignOut(VNKAccountController&) override { calls.push_back("willSignOut"); }
    std::vector<std::string> calls;
};

struct ChangeOnlyDelegate : VNKAccountControllerDelegate {
    void accountControllerDidChangeAccount(VNKAccountController&) override { ++changes; }
    int changes = 0;
};

class AccountManagerTest : public CloudTest {
protected:
    AccountManagerTest() {
        sources_ = tokenSources_;
        components_ = vn::make<VNKDeviceComponentFactory>(controllers_, sources_, infoManager_, reachability_, wifi_);
        platform::net::URLSessionConfiguration configuration;
        configuration.certificateAuthorityFile = pki_->rootPath();
        configuration.connectTo.insert(accounts_->connectTo());
        configuration.connectTo.insert({"node.vorn.test:32400", "127.0.0.1:" + std::to_string(node_->port())});
        components_->setSessionConfiguration(configuration);
        tokenSources_->tokens_ = tokens_;
        accounts_->script("/api/home/users", ScriptedAnswer(200, kMembers));
        makeCloud();
    }
    ~AccountManagerTest() override {
        if (manager_) manager_->stopAccountDataAutorefresh();
    }

    std::shared_ptr<VNKSignedInAccountManager> makeManager() {
        manager_ = VNKSignedInAccountManager::create(std::make_shared<VNKDefaultAccountFactory>(), storage_, tokens_);
        manager_->setCloud(cloud_);
        return manager_;
    }
    struct SignInResult {
        bool done = false;
        std::shared_ptr<VNKAccount> account;
        ErrorPtr error;
    };
    SignInResult signInAs(const std::string& user, const std::string& password) {
        SignInResult result;
        manager_->signInWithUserPassword(user, password, [&](const auto& account, const ErrorPtr& error) {
            result = {true, account, error};
        });
        EXPECT_TRUE(pumpUntil([&] { return result.done; }));
        return result;
    }
    std::optional<std::string> storedToken(int64_t iden) {
        return platform::security::Keychain("tv.vorn.test (" + std::to_string(iden) + ")", "", keychain_)
            .stringForKey(VNKTokenManagerAccountTokenKey);
    }
    std::string archiveBytes() {
        auto data = storage_->dataWithName(VNKAccountManagerArchiveName);
        return data ? data->toString() : std::string();
    }

    std::shared_ptr<AccountTokenSources> tokenSources_ = std::make_shared<AccountTokenSources>();
    std::shared_ptr<platform::security::InMemoryKeychainBackend> keychain_ =
        std::make_shared<platform::security::InMemoryKeychainBackend>();
    std::shared_ptr<VNKTokenManager> tokens_ = vn::make<VNKTokenManager>("tv.vorn.test", keychain_);
    std::shared_ptr<VNKStorageController> storage_ =
        VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeAllUsers, center);
    std::shared_ptr<VNKSignedInAccountManager> manager_;
};

}  // namespace

// A password sign-in over https stores the account (PIN hash included) in the archive and its
// token only in the keychain; a sign-out leaves neither the token nor the account behind, and
// nothing secret reaches the log.
TEST_F(AccountManagerTest, SignInStoresTheAccountAndTokenApartAndSignOutLeavesNothing) {
    const std::string hash = "ab12cd34";
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken, "pin=\"" + hash + "\"")));
    auto manager = makeManager();
    EXPECT_EQ(log.count("Unable to deserialize accout data"), 1u);

    auto result = signInAs("ann", kPassword);
    EXPECT_EQ(result.error, nullptr);
    EXPECT_EQ(result.account, nullptr);  // the members were loaded: callers read `account`
    ASSERT_NE(manager->account(), nullptr);
    EXPECT_EQ(manager->account()->iden, 7);
    EXPECT_EQ(manager->account()->hashedPIN, hash);
    EXPECT_EQ(manager->account()->roles, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(manager->primaryUserID(), 7);
    ASSERT_TRUE(manager->homeUsers().has_value());
    EXPECT_EQ(manager->homeUsers()->size(), 2u);
    ASSERT_NE(manager->activeHomeUser(), nullptr);
    EXPECT_EQ(manager->activeHomeUser()->iden, 7);
    EXPECT_EQ(storedToken(7), kAnnToken);  // "authenticationToken" wins over "authToken"

    auto requests = accounts_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/users/sign_in.xml");
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_FALSE(requests[0].hasHeader("X-Vorn-Token"));  // nothing stored before the answer
    EXPECT_EQ(requests.back().path, "/api/home/users");
    EXPECT_EQ(requests.back().header("X-Vorn-Token"), kAnnToken);

    auto archive = archiveBytes();
    EXPECT_NE(archive.find(hash), std::string::npos);
    EXPECT_EQ(archive.find(kAnnToken), std::string::npos);
    EXPECT_EQ(archive.find(kPassword), std::string::npos);

    // A new launch reads the archive back.
    auto relaunched = VNKSignedInAccountManager::create(std::make_shared<VNKDefaultAccountFactory>(), storage_,
                                                        vn::make<VNKTokenManager>("tv.vorn.test", keychain_));
    ASSERT_NE(relaunched->account(), nullptr);
    EXPECT_EQ(relaunched->account()->username, "ann");
    EXPECT_EQ(relaunched->homeUsers()->size(), 2u);
    EXPECT_EQ(relaunched->primaryUserID(), 7);
    EXPECT_EQ(relaunched->tokenManager()->tokenForAccount(), kAnnToken);
    tokens_->setAccountManager(manager);

    EXPECT_EQ(run([&](auto done) { manager->signOutAfterUserAction(true, done); }), nullptr);
    EXPECT_EQ(manager->account(), nullptr);
    EXPECT_EQ(manager->primaryUserID(), 0);
    EXPECT_FALSE(manager->homeUsers().has_value());
    EXPECT_EQ(storedToken(7), std::nullopt);
    EXPECT_EQ(archiveBytes().find("ann"), std::string::npos);
    auto error = run([&](auto done) { manager->signOutAfterUserAction(true, done); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 2);

    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(kAnnToken), std::string::npos) << line;
        EXPECT_EQ(line.find("horse"), std::string::npos) << line;
    }
}

// A sign-out on a full disk, where the archive cannot be written again, still ends signed out for
// good: the next launch must not find the account of the old archive and sign it in, without its
// token.
TEST_F(AccountManagerTest, ASignOutThatCannotRewriteTheArchiveStaysSignedOut) {
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    auto manager = makeManager();
    ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
    ASSERT_NE(archiveBytes().find("ann"), std::string::npos);
    tokens_->setAccountManager(manager);
    {
        vorn::test::FileSizeLimit full(8);
        ASSERT_TRUE(full.lowered());
        EXPECT_EQ(run([&](auto done) { manager->signOutAfterUserAction(false, done); }), nullptr);
    }
    EXPECT_EQ(manager->account(), nullptr);
    EXPECT_EQ(archiveBytes().find("ann"), std::string::npos);
    auto relaunched = VNKSignedInAccountManager::create(std::make_shared<VNKDefaultAccountFactory>(), storage_,
                                                        vn::make<VNKTokenManager>("tv.vorn.test", keychain_));
    EXPECT_EQ(relaunched->account(), nullptr);
}

// An archive the app may not read (its permissions) still holds the user's sign-in: the launch
// that cannot read it starts signed out, but neither writes an empty archive over it nor sets it
// aside, so the sign-in is back once the file may be read again.
TEST_F(AccountManagerTest, AnArchiveThatMayNotBeReadIsKept) {
    if (!vorn::test::permissionsAreEnforced(root)) GTEST_SKIP() << "file permissions are not enforced for this process";
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    makeManager();
    ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
    const std::string before = archiveBytes();
    ASSERT_NE(before.find("ann"), std::string::npos);
    auto path = storage_->pathForFileWithName(VNKAccountManagerArchiveName);
    ASSERT_TRUE(path.has_value());

    vorn::test::giveToUnprivilegedUser(root);
    ASSERT_EQ(::chmod(path->c_str(), 0), 0);
    const int status = vorn::test::runWithoutFileRights([&] {
        auto relaunched = VNKSignedInAccountManager::create(std::make_shared<VNKDefaultAccountFactory>(), storage_,
                                                            vn::make<VNKTokenManager>("tv.vorn.test", keychain_));
        return relaunched->account() ? 1 : 0;
    });
    ASSERT_EQ(::chmod(path->c_str(), 0600), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(archiveBytes(), before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(*path).parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{VNKAccountManagerArchiveName});

    auto relaunched = VNKSignedInAccountManager::create(std::make_shared<VNKDefaultAccountFactory>(), storage_,
                                                        vn::make<VNKTokenManager>("tv.vorn.test", keychain_));
    ASSERT_NE(relaunched->account(), nullptr);
    EXPECT_EQ(relaunched->account()->username, "ann");
}

// Signing in as someone else replaces the account and its token without the sign-out
// announcements; the old account's token is gone.
// The cloud sits below the model: the manager it is handed to lets it read its metadata answers.
TEST_F(AccountManagerTest, TheCloudItIsGivenReadsMetadataAnswers) {
    node_->script("/system/services/url/lookup",
                  ScriptedAnswer(200, R"(<MediaContainer size="1"><Video ratingKey="7" title="Found"/></MediaContainer>)"));
    std::atomic<int> calls{0};
    VNKResponseObject item;
    auto lookUp = [&] {
        calls = 0;
        cloud_->loadMetadataWithURL("https://video.example.test/1", [&](const VNKResponseObject& found, const ErrorPtr&) {
            item = found;
            ++calls;
        });
        EXPECT_TRUE(pumpUntil([&] { return calls == 1; }));
    };
    lookUp();
    EXPECT_EQ(item, nullptr) << "nothing reads the answer yet";
    makeManager();
    lookUp();
    auto model = std::dynamic_pointer_cast<VNKModel>(item);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->valueForKey("title"), Value("Found"));
}

TEST_F(AccountManagerTest, SigningInAgainSwitchesAccountsAndDropsTheOldToken) {
    auto manager = makeManager();
    auto controller = VNKManagerAccountController::create(manager);
    auto delegate = std::make_shared<RecordingDelegate>();
    controller->setDelegate(delegate);
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
    delegate->calls.clear();
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(8, "bob", kBobToken)));
    ASSERT_EQ(signInAs("bob", kPassword).error, nullptr);

    EXPECT_EQ(manager->account()->iden, 8);
    EXPECT_EQ(manager->primaryUserID(), 8);
    EXPECT_EQ(storedToken(7), std::nullopt);
    EXPECT_EQ(storedToken(8), kBobToken);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willChange", "didChange", "willSignIn", "willChange", "didChange", "didSignIn"}));

    // An answer that names the token only by its older attribute still signs in with it.
    accounts_->script("/users/sign_in.xml",
                      ScriptedAnswer(200, "<user id=\"9\" username=\"cy\" email=\"cy@example.test\" authToken=\"" + kAnnToken + "\"/>"));
    ASSERT_EQ(signInAs("cy", kPassword).error, nullptr);
    EXPECT_EQ(manager->account()->iden, 9);
    EXPECT_EQ(storedToken(9), kAnnToken);
}

// Signing up, or linking the device with a code, while someone is signed in is no switch to a
// member of that home: the account it brings in is the primary user from then on, with its own
// home's members.
TEST_F(AccountManagerTest, ASignUpOrCodeSignInOverAnotherAccountMakesItThePrimaryUser) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    struct Case {
        std::string name;
        std::function<bool()> signIn;  // as bob; true once done without an error
    };
    const std::vector<Case> cases = {
        {"sign-up",
         [&] {
             accounts_->script("/users.xml", ScriptedAnswer(200, userElement(8, "bob", kBobToken)));
             SignInResult result;
             manager_->signUpWithUsername("bob", "bob@example.test", kPassword, kPassword, [&](const auto& account, const ErrorPtr& error) {
                 result = {true, account, error};
             });
             return pumpUntil([&] { return result.done; }) && !result.error;
         }},
        {"code sign-in",
         [&] {
             accounts_->script("/pins.xml", ScriptedAnswer(200, "<pin><id>99</id><code>ABCD</code></pin>"));
             accounts_->script("/pins/99.xml", ScriptedAnswer(200, "<pin><id>99</id><auth_token>" + kBobToken + "</auth_token></pin>"));
             accounts_->script("/users/account", ScriptedAnswer(200, userElement(8, "bob", kBobToken)));
             bool shown = false;
             std::optional<bool> signedIn;
             manager_->signInWithPINHandler([&](const auto&, const ErrorPtr&) { shown = true; },
                                            [&](bool ok, const ErrorPtr&) { signedIn = ok; });
             if (!pumpUntil([&] { return shown; })) return false;
             clock->advance(3.0);
             return pumpUntil([&] { return signedIn.has_value(); }) && *signedIn;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeManager();
        accounts_->script("/api/home/users", ScriptedAnswer(200, kMembers));
        accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
        ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
        ASSERT_EQ(manager_->primaryUserID(), 7);
        accounts_->script("/api/home/users", ScriptedAnswer(200, R"(<MediaContainer><User id="8" username="bob"/></MediaContainer>)"));
        ASSERT_TRUE(c.signIn());
        EXPECT_EQ(manager_->account()->iden, 8);
        EXPECT_EQ(manager_->primaryUserID(), 8) << "a new sign-in, not a switch";
        ASSERT_TRUE(manager_->homeUsers().has_value());
        EXPECT_EQ(manager_->homeUsers()->size(), 1u) << "the members are bob's home's, not ann's";
        EXPECT_EQ(storedToken(7), std::nullopt) << "ann's token does not stay behind her account";
        EXPECT_EQ(storedToken(8), kBobToken);
        auto relaunched = VNKSignedInAccountManager::create(std::make_shared<VNKDefaultAccountFactory>(), storage_, tokens_);
        EXPECT_EQ(relaunched->primaryUserID(), 8) << "and stays so in the archive";
        manager_->stopAccountDataAutorefresh();
    }
}

// A sign-up or code sign-in answered with a user element that makes no account (no identifier)
// while another account is signed in brought nobody in: it is a failure, not that account's success.
TEST_F(AccountManagerTest, ASignUpOrCodeSignInThatMakesNoAccountIsNoSuccess) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    const std::string noAccount = "<user username=\"bob\" authenticationToken=\"" + kBobToken + "\"/>";
    struct Case {
        std::string name;
        std::function<std::optional<bool>()> signIn;  // as bob; whether it reported success
    };
    const std::vector<Case> cases = {
        {"sign-up",
         [&]() -> std::optional<bool> {
             accounts_->script("/users.xml", ScriptedAnswer(200, noAccount));
             SignInResult result;
             manager_->signUpWithUsername("bob", "bob@example.test", kPassword, kPassword, [&](const auto& account, const ErrorPtr& error) {
                 result = {true, account, error};
             });
             if (!pumpUntil([&] { return result.done; })) return std::nullopt;
             return !result.error;
         }},
        {"code sign-in",
         [&]() -> std::optional<bool> {
             accounts_->script("/pins.xml", ScriptedAnswer(200, "<pin><id>99</id><code>ABCD</code></pin>"));
             accounts_->script("/pins/99.xml", ScriptedAnswer(200, "<pin><id>99</id><auth_token>" + kBobToken + "</auth_token></pin>"));
             accounts_->script("/users/account", ScriptedAnswer(200, noAccount));
             bool shown = false;
             std::optional<bool> signedIn;
             manager_->signInWithPINHandler([&](const auto&, const ErrorPtr&) { shown = true; },
                                            [&](bool ok, const ErrorPtr&) { signedIn = ok; });
             if (!pumpUntil([&] { return shown; })) return std::nullopt;
             clock->advance(3.0);
             if (!pumpUntil([&] { return signedIn.has_value(); })) return std::nullopt;
             return signedIn;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeManager();
        accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
        ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
        int signIns = 0;
        auto observation = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            VNKAccountManagerDidSignIn, manager_.get(), [&](const auto&) { ++signIns; });
        auto succeeded = c.signIn();
        ASSERT_TRUE(succeeded.has_value());
        EXPECT_FALSE(*succeeded);
        EXPECT_EQ(signIns, 0);
        EXPECT_NE(manager_->tokenManager()->tokenForAccount(), kBobToken);
        manager_->stopAccountDataAutorefresh();
    }
}

// A sign-up the service refuses (a name or e-mail already taken) or cannot answer brought nobody
// in: the failure is told with the service's reason, and the account signed in before stays.
TEST_F(AccountManagerTest, ARefusedSignUpKeepsTheAccountSignedIn) {
    const std::string nameTaken = "Username has already been taken";
    const std::string emailTaken = "Email has already been taken";
    struct Case {
        std::string name;
        ScriptedAnswer answer;
        int64_t code;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"name taken", ScriptedAnswer(422, "<errors><error code=\"1001\" field=\"username\" message=\"" + nameTaken + "\"/></errors>"), 422,
         nameTaken},
        {"both taken", ScriptedAnswer(422, "<errors><error>" + nameTaken + "</error><error>" + emailTaken + "</error></errors>"), 422,
         nameTaken + "\n" + emailTaken},
        {"service down", ScriptedAnswer(503, "", "text/plain"), 503, ""},
    };
    makeManager();
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accounts_->script("/users.xml", c.answer);
        int failures = 0;
        int signOuts = 0;
        auto center = platform::foundation::NotificationCenter::defaultCenter();
        auto failed = center->addObserver(VNKAccountManagerDidFailToSignIn, manager_.get(), [&](const auto&) { ++failures; });
        auto left = center->addObserver(VNKAccountManagerDidSignOut, manager_.get(), [&](const auto&) { ++signOuts; });
        SignInResult result;
        manager_->signUpWithUsername("ann", "ann@example.test", "p&ss=wörd+1\"%", "p&ss=wörd+1\"%",
                                     [&](const auto& account, const ErrorPtr& error) {
                                         result = {true, account, error};
                                     });
        ASSERT_TRUE(pumpUntil([&] { return result.done; }));
        ASSERT_NE(result.error, nullptr);
        EXPECT_EQ(result.error->code(), c.code);
        if (!c.reason.empty()) {
            Value reason = result.error->userInfo().objectForKey(VNKLocalizedFailureReasonErrorKey);
            EXPECT_EQ(reason.string() ? *reason.string() : std::string(), c.reason);
        }
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(signOuts, 0);
        ASSERT_NE(manager_->account(), nullptr);
        EXPECT_EQ(manager_->account()->iden, 7);
        EXPECT_EQ(storedToken(7), kAnnToken);
        EXPECT_NE(archiveBytes().find("ann"), std::string::npos);
    }
    // The password went in the form body, each character that matters there escaped.
    auto sent = accounts_->requests();
    auto signUp = std::find_if(sent.rbegin(), sent.rend(), [](const auto& r) { return r.path == "/users.xml"; });
    ASSERT_NE(signUp, sent.rend());
    EXPECT_NE(signUp->body.find("&password=p%26ss%3Dw%C3%B6rd%2B1%22%25&"), std::string::npos) << signUp->body;
    EXPECT_EQ(signUp->query.find("p%26ss"), std::string::npos) << signUp->query;

    // One that brought its account in and then failed (its members) leaves nobody signed in.
    accounts_->script("/users.xml", ScriptedAnswer(200, userElement(8, "bob", kBobToken)));
    accounts_->script("/api/home/users", ScriptedAnswer(500, "", "text/plain"));
    SignInResult result;
    manager_->signUpWithUsername("bob", "bob@example.test", kPassword, kPassword, [&](const auto& account, const ErrorPtr& error) {
        result = {true, account, error};
    });
    ASSERT_TRUE(pumpUntil([&] { return result.done; }));
    EXPECT_NE(result.error, nullptr);
    EXPECT_EQ(manager_->account(), nullptr);
    EXPECT_EQ(storedToken(8), std::nullopt);
}

// The sync engine's queues ask whose data they hold while the main thread signs in and switches.
TEST_F(AccountManagerTest, TheAccountCanBeReadFromAnotherThreadWhileItChanges) {
    auto manager = makeManager();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // As a log line written on another queue reads it: the user name too.
    std::thread reader([&] {
        for (int i = 0; i < 1000000 && !done; ++i) {
            auto account = manager->account();
            if (account && account->iden != 7 && account->iden != 8) ADD_FAILURE() << account->iden;
            if (account && account->username.value_or("").empty()) ADD_FAILURE() << "no user name";
            ++reads;
        }
    });
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    EXPECT_EQ(signInAs("ann", kPassword).error, nullptr);
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(8, "bob", kBobToken)));
    EXPECT_EQ(signInAs("bob", kPassword).error, nullptr);
    // Refreshes of the same user, with the name changed each time, are applied in place.
    for (int i = 0; i < 10; ++i) {
        std::string name = "bob-renamed-to-a-name-longer-than-any-before-" + std::to_string(i);
        accounts_->script("/users/account", ScriptedAnswer(200, userElement(8, name, kBobToken)));
        EXPECT_EQ(run([&](auto finished) { manager->refreshAccountData(finished); }), nullptr);
        EXPECT_EQ(manager->account()->username, name);
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(manager->account()->iden, 8);
}

// A second sign-in before the first answer fails at once with code 1 and leaves the first alone.
TEST_F(AccountManagerTest, ASecondSignInWhileOneIsRunningIsRefused) {
    auto manager = makeManager();
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken), "text/xml", {}, 0.3));
    SignInResult first;
    manager->signInWithUserPassword("ann", kPassword, [&](const auto& account, const ErrorPtr& error) { first = {true, account, error}; });
    auto second = signInAs("bob", kPassword);
    ASSERT_NE(second.error, nullptr);
    EXPECT_EQ(second.error->domain(), VNKAccountErrorDomain);
    EXPECT_EQ(second.error->code(), 1);
    ASSERT_TRUE(pumpUntil([&] { return first.done; }));
    EXPECT_EQ(first.error, nullptr);
    EXPECT_EQ(manager->account()->iden, 7);
}

// What a sign-out or a refused sign-in completes with may start the next one at once (switching
// accounts): the manager answers it instead of waiting on itself for good.
TEST_F(AccountManagerTest, ACompletionMaySignInOrOutAgainAtOnce) {
    auto manager = makeManager();
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);

    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(8, "bob", kBobToken), "text/xml", {}, 0.3));
    SignInResult bob;
    ErrorPtr signOutError = platform::Error::make("unset", 0);
    manager->signOutAfterUserAction(true, [&](const ErrorPtr& error) {
        signOutError = error;
        manager->signInWithUserPassword("bob", kPassword, [&](const auto& account, const ErrorPtr& e) { bob = {true, account, e}; });
    });
    EXPECT_EQ(signOutError, nullptr);

    // Bob's sign-in is under way: a second one is refused, and its completion's sign-out too.
    ErrorPtr refusedSignIn, refusedSignOut;
    manager->signInWithUserPassword("carl", kPassword, [&](const auto&, const ErrorPtr& error) {
        refusedSignIn = error;
        manager->signOutAfterUserAction(true, [&](const ErrorPtr& e) { refusedSignOut = e; });
    });
    ASSERT_NE(refusedSignIn, nullptr);
    EXPECT_EQ(refusedSignIn->code(), 1);
    ASSERT_NE(refusedSignOut, nullptr);
    EXPECT_EQ(refusedSignOut->code(), 1);

    ASSERT_TRUE(pumpUntil([&] { return bob.done; }));
    EXPECT_EQ(bob.error, nullptr);
    ASSERT_NE(manager->account(), nullptr);
    EXPECT_EQ(manager->account()->iden, 8);
}

// Failures of the sign-in request or of the member list leave the manager signed out with no
// token, after telling the holders.
TEST_F(AccountManagerTest, AFailedSignInEndsSignedOut) {
    struct Case {
        ScriptedAnswer signIn;
        ScriptedAnswer members;
        int64_t code;
    } cases[] = {
        {ScriptedAnswer(422, "<errors><error>Invalid email, username, or password.</error></errors>"), ScriptedAnswer(200, kMembers), 422},
        {ScriptedAnswer(200, userElement(7, "ann", kAnnToken)), ScriptedAnswer(500, "", "text/plain"), 500},
        {ScriptedAnswer(200, "not xml at all", "text/plain"), ScriptedAnswer(200, kMembers), 2},
        // A user element without an identifier makes no account: nobody was signed in.
        {ScriptedAnswer(200, "<user username=\"ann\" authenticationToken=\"" + kAnnToken + "\"/>"), ScriptedAnswer(200, kMembers), 2},
    };
    auto manager = makeManager();
    auto controller = VNKManagerAccountController::create(manager);
    for (const auto& c : cases) {
        auto delegate = std::make_shared<RecordingDelegate>();
        controller->setDelegate(delegate);
        accounts_->script("/users/sign_in.xml", c.signIn);
        accounts_->script("/api/home/users", c.members);
        auto result = signInAs("ann", kPassword);
        ASSERT_NE(result.error, nullptr) << c.code;
        EXPECT_EQ(result.error->code(), c.code);
        EXPECT_EQ(manager->account(), nullptr) << c.code;
        EXPECT_EQ(storedToken(7), std::nullopt) << c.code;
        ASSERT_FALSE(delegate->calls.empty());
        EXPECT_EQ(delegate->calls[0], "willSignIn");
        auto fail = std::find(delegate->calls.begin(), delegate->calls.end(), "fail:" + std::to_string(c.code));
        EXPECT_NE(fail, delegate->calls.end()) << c.code;
        EXPECT_EQ(std::find(delegate->calls.begin(), delegate->calls.end(), "didSignIn"), delegate->calls.end());
    }
}

// A keychain that cannot take the account's token (its folder blocked by a file) leaves an account
// that could sign no request: the sign-in fails and ends signed out.
TEST_F(AccountManagerTest, ASignInWhoseTokenCannotBeStoredFails) {
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    const std::string blocked = dir_ + "/token-keychain-blocked";
    std::ofstream(blocked) << "not a folder";
    tokens_ = vn::make<VNKTokenManager>("tv.vorn.test", std::make_shared<platform::security::FileKeychainBackend>(blocked + "/items"));
    tokenSources_->tokens_ = tokens_;
    makeManager();
    auto result = signInAs("ann", kPassword);
    std::filesystem::remove(blocked);
    ASSERT_NE(result.error, nullptr);
    EXPECT_EQ(result.error->domain(), platform::security::KeychainErrorDomain);
    EXPECT_EQ(manager_->account(), nullptr);
}

// A refresh answer for the same user updates in place; the refresh runs at activation and then
// every hour of the manual clock while the app stays active, and stops when it resigns.
TEST_F(AccountManagerTest, RefreshUpdatesInPlaceAndRunsHourlyWhileActive) {
    auto manager = makeManager();
    auto controller = VNKManagerAccountController::create(manager);
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken, "pin=\"ab\"")));
    ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
    auto delegate = std::make_shared<RecordingDelegate>();
    controller->setDelegate(delegate);
    // Observers of "account" (the side menu's name and avatar) hear of the update too.
    int observed = 0;
    auto observation =
        manager->addObserverForKeyPath("account", platform::runtime::KeyValueObservingOptionNew, [&](const auto&...) { ++observed; });

    // No "pin" any more and a new e-mail; no "thumb" keeps nothing, no token keeps the token.
    accounts_->script("/users/account", ScriptedAnswer(200, "<user id=\"7\" email=\"new@example.test\"/>"));
    EXPECT_EQ(run([&](auto done) { manager->refreshAccountData(done); }), nullptr);
    EXPECT_EQ(observed, 1);
    auto account = manager->account();
    EXPECT_EQ(account->email, "new@example.test");
    EXPECT_EQ(account->username, "ann");
    EXPECT_EQ(account->hashedPIN, std::nullopt);
    EXPECT_TRUE(account->roles.empty());
    EXPECT_EQ(storedToken(7), kAnnToken);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"didUpdate"}));

    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    auto refreshes = [&] {
        size_t n = 0;
        for (const auto& request : accounts_->requests()) n += request.path == "/users/account";
        return n;
    };
    auto before = refreshes();
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    center->post(platform::foundation::ApplicationDidBecomeActiveNotification);
    ASSERT_TRUE(pumpUntil([&] { return refreshes() == before + 1; }));
    clock->advance(3599.0);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(refreshes(), before + 1);
    clock->advance(1.0);
    ASSERT_TRUE(pumpUntil([&] { return refreshes() == before + 2; }));
    center->post(platform::foundation::ApplicationWillResignActiveNotification);
    EXPECT_FALSE(manager->refreshTimerRunning());
    clock->advance(7200.0);
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(refreshes(), before + 2);
}

// A 401 from the account service signs out only when the service itself calls the token invalid;
// the token is checked once, also when the check is itself answered with a 401.
TEST_F(AccountManagerTest, AnUnauthorizedAnswerSignsOutOnlyForAnInvalidToken) {
    struct Case {
        ScriptedAnswer validation;
        bool signedIn;
    } cases[] = {
        {ScriptedAnswer(503, "", "text/plain"), true},
        {ScriptedAnswer(401, "", "text/plain"), true},
        {ScriptedAnswer(422, "<errors><error>Invalid email</error></errors>"), true},
        {ScriptedAnswer(400, "<errors><error>Invalid token</error></errors>"), true},
        {ScriptedAnswer(422, "<errors><error>Invalid token</error></errors>"), false},
    };
    auto manager = makeManager();
    for (const auto& c : cases) {
        accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
        if (!manager->account()) {
            ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
        }
        accounts_->script("/library/x", ScriptedAnswer(401, "", "text/plain"));
        accounts_->script("/users/account", c.validation);
        accounts_->clearRequests();
        NetworkAnswer answer;
        cloud_->GET("/library/x", std::nullopt, into(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1 && accounts_->requestCount() >= 2; }));
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
        EXPECT_EQ(manager->account() != nullptr, c.signedIn) << c.validation.status;
        size_t validations = 0;
        for (const auto& request : accounts_->requests()) validations += request.path == "/users/account";
        EXPECT_EQ(validations, 1u) << c.validation.status;
    }
}

// A token found invalid after its account has been replaced by a new sign-in was the old
// account's: the new account stays signed in.
TEST_F(AccountManagerTest, AnInvalidTokenOfTheAccountBeforeSignsOutNobodyElse) {
    auto manager = makeManager();
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
    accounts_->script("/library/x", ScriptedAnswer(401, "", "text/plain"));
    accounts_->script("/users/account", ScriptedAnswer(422, "<errors><error>Invalid token</error></errors>"));
    accounts_->holdAnswers("/users/account");
    accounts_->clearRequests();
    NetworkAnswer answer;
    cloud_->GET("/library/x", std::nullopt, into(answer));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1 && accounts_->requestCount() >= 2; }));

    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(8, "bob", kBobToken)));
    ASSERT_EQ(signInAs("bob", kPassword).error, nullptr);
    accounts_->releaseAnswers("/users/account");
    auto validated = [&] {
        for (const auto& line : log.lines())
            if (line.find("Auth token validation failed (token is invalid)") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(validated));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(100));
    ASSERT_NE(manager->account(), nullptr);
    EXPECT_EQ(manager->account()->iden, 8);
}

// Every controller forwards to its own delegate; one whose holder is gone goes quiet.
TEST_F(AccountManagerTest, EachControllerTellsItsOwnHolder) {
    auto manager = makeManager();
    auto first = VNKManagerAccountController::create(manager);
    auto second = VNKManagerAccountController::create(manager);
    auto gone = VNKManagerAccountController::create(manager);
    auto recording = std::make_shared<RecordingDelegate>();
    auto changes = std::make_shared<ChangeOnlyDelegate>();
    first->setDelegate(recording);
    second->setDelegate(changes);
    {
        auto departed = std::make_shared<RecordingDelegate>();
        gone->setDelegate(departed);
    }
    gone.reset();
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
    EXPECT_EQ(first->account(), manager->account());
    EXPECT_EQ(run([&](auto done) { manager->signOutAfterUserAction(true, done); }), nullptr);
    EXPECT_EQ(recording->calls, (std::vector<std::string>{"willSignIn", "willChange", "didChange", "didSignIn", "willSignOut", "willChange",
                                                          "didChange", "didSignOut"}));
    EXPECT_EQ(changes->changes, 2);
}

// A server made on its device manager's queue becomes its controller's delegate there, while the
// manager tells of account updates on the main thread.
TEST_F(AccountManagerTest, AControllersDelegateMayChangeWhileTheManagerTellsOfUpdates) {
    auto manager = makeManager();
    auto controller = VNKManagerAccountController::create(manager);
    auto first = std::make_shared<RecordingDelegate>();
    auto second = std::make_shared<RecordingDelegate>();
    controller->setDelegate(first);
    std::atomic<bool> told{false};
    std::thread swapper([&] {
        for (int i = 0; i < 1000000 && !told; ++i) controller->setDelegate(i % 2 ? first : second);
    });
    for (int i = 0; i < 2000; ++i)
        platform::foundation::NotificationCenter::defaultCenter()->post(VNKAccountManagerDidUpdateAccountNotification, manager, {});
    told = true;
    swapper.join();
    EXPECT_EQ(first->calls.size() + second->calls.size(), 2000u);
}

namespace {

struct MemoryAuthenticator : VNKLocalAuthenticator {
    bool canEvaluateBiometricPolicy(ErrorPtr*) override { return true; }
    std::optional<std::string> readProtectedPIN(const std::string& prompt) override {
        prompts.push_back(prompt);
        return refuse ? std::nullopt : stored;
    }
    bool storeProtectedPIN(const std::string& pin, const std::string& prompt) override {
        prompts.push_back(prompt);
        stored = pin;
        return true;
    }
    bool removeProtectedPIN() override {
        if (failRemoval) return false;
        stored.reset();
        return true;
    }
    std::optional<std::string> stored;
    std::vector<std::string> prompts;
    bool refuse = false;
    bool failRemoval = false;
};

class HomeUsersTest : public AccountManagerTest {
protected:
    HomeUsersTest() {
        accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken, "pin=\"" + annHash() + "\"")));
        accounts_->script("/api/home/users/8/switch", ScriptedAnswer(200, userElement(8, "bob", kBobToken)));
        accounts_->script("/api/home/users/7/switch", ScriptedAnswer(200, userElement(7, "ann", kAnnToken, "pin=\"" + annHash() + "\"")));
        makeManager()->setKeychainBackend(keychain_);
        EXPECT_EQ(signInAs("ann", kPassword).error, nullptr);
    }
    static std::string annHash() { return vnk_sha256("1234" + kAnnToken); }
    std::shared_ptr<VNKUser> member(int64_t iden) {
        for (const auto& user : manager_->homeUsers().value_or(std::vector<std::shared_ptr<VNKUser>>{}))
            if (user->iden == iden) return user;
        return nullptr;
    }
    ErrorPtr switchTo(int64_t iden, std::optional<std::string> answer, int* challenges = nullptr) {
        // A switch needs the account service online, which its device learns a moment after the
        // connection test that the sign-in started.
        EXPECT_TRUE(pumpUntil([&] { return cloud_ && cloud_->state() == VNKDeviceState::Online; }));
        return run([&](auto done) {
            manager_->switchToUser(
                member(iden),
                [answer, challenges](VNKSignedInAccountManager::PINCallback callback) {
                    if (challenges) ++*challenges;
                    callback(answer);
                },
                done);
        });
    }
};

}  // namespace

// A member without a PIN is switched to without a challenge; the member's token replaces the
// account token, the primary user stays, and a switch to another member is announced.
TEST_F(HomeUsersTest, SwitchingReplacesAccountAndTokenAndAsksForPINsOnlyWhenNeeded) {
    int switches = 0;
    auto observation = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKAccountManagerDidSwitchUser, manager_.get(), [&](const auto&) { ++switches; });
    int challenges = 0;
    EXPECT_EQ(switchTo(8, "unused", &challenges), nullptr);
    EXPECT_EQ(challenges, 0);
    EXPECT_EQ(manager_->account()->iden, 8);
    EXPECT_EQ(manager_->primaryUserID(), 7);
    EXPECT_EQ(storedToken(8), kBobToken);
    EXPECT_EQ(manager_->homeUsers()->size(), 2u);
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(accounts_->requests().back().path, "/api/home/users/8/switch");
    EXPECT_EQ(accounts_->requests().back().header("X-Vorn-Token"), kAnnToken);

    EXPECT_EQ(switchTo(7, "1234", &challenges), nullptr);
    EXPECT_EQ(challenges, 1);
    EXPECT_EQ(manager_->account()->iden, 7);
    auto sent = accounts_->requests().back();
    EXPECT_NE((sent.query + "&" + sent.body).find("pin=1234"), std::string::npos);
    EXPECT_EQ(switches, 2);

    auto cancelled = switchTo(8, std::nullopt);
    EXPECT_EQ(cancelled, nullptr);  // bob has no PIN: no challenge to cancel
    auto refused = switchTo(7, std::nullopt, &challenges);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->code(), 3);
    EXPECT_EQ(manager_->account()->iden, 8);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("pin=1234"), std::string::npos) << line;
}

// The holders that ask the account service for the new member's data as soon as the account
// changes (the friends lists, the servers, the event channel) ask with that member's token: not
// with none, and not with an older token the member held before switching away. Their requests
// are built on other threads, so the holder here waits until its request has arrived, as a slower
// holder would keep the main thread.
TEST_F(HomeUsersTest, RequestsStartedWhenTheMemberChangesCarryItsToken) {
    const std::string kNewAnnToken = "ann-new-token-abcdefghijklmnopqrstuvw";
    accounts_->script("/api/home/users/7/switch", ScriptedAnswer(200, userElement(7, "ann", kNewAnnToken)));
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> sent;
    accounts_->scriptResponder("/vns/friends/all", [&](const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        sent.push_back(request.header("X-Vorn-Token").value_or("(none)"));
        arrived.notify_all();
        return ScriptedAnswer(200, "<MediaContainer/>");
    });
    auto askAtOnce = [&](const auto&) {
        std::unique_lock lock(mutex);
        const size_t before = sent.size();
        cloud_->GET("/vns/friends/all", std::nullopt, nullptr);
        EXPECT_TRUE(arrived.wait_for(lock, kWaitLimit, [&] { return sent.size() > before; }));
    };
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    auto changes = center->addObserver(VNKAccountManagerDidChangeAccount, manager_.get(), askAtOnce);
    auto updates = center->addObserver(VNKAccountManagerDidUpdateAccountNotification, manager_.get(), askAtOnce);
    ASSERT_EQ(switchTo(8, std::nullopt), nullptr);
    ASSERT_EQ(switchTo(7, "1234"), nullptr);
    // The current member unlocked again, with a new token in the answer: an update in place.
    const std::string kNewerAnnToken = "ann-newer-token-abcdefghijklmnopqrst";
    accounts_->script("/api/home/users/7/switch", ScriptedAnswer(200, userElement(7, "ann", kNewerAnnToken)));
    ASSERT_EQ(switchTo(7, "1234"), nullptr);
    std::lock_guard lock(mutex);
    EXPECT_EQ(sent, (std::vector<std::string>{kBobToken, kNewAnnToken, kNewerAnnToken}));
}

// A switch answered with something that makes no account switched nobody: it fails, and no switch
// is announced.
TEST_F(HomeUsersTest, ASwitchAnswerWithoutAUserSwitchesNobody) {
    int switches = 0;
    auto observation = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKAccountManagerDidSwitchUser, manager_.get(), [&](const auto&) { ++switches; });
    accounts_->script("/api/home/users/8/switch", ScriptedAnswer(200, "<user username=\"bob\"/>"));
    auto error = switchTo(8, std::nullopt);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), VNKDeviceErrorDomain);
    EXPECT_EQ(manager_->account()->iden, 7);
    EXPECT_EQ(switches, 0);
}

namespace {

// The keychain of a full disk: what it holds reads back, nothing new goes in.
struct RefusingWritesKeychain : platform::security::KeychainBackend {
    explicit RefusingWritesKeychain(std::shared_ptr<platform::security::KeychainBackend> inner) : inner(std::move(inner)) {}
    std::optional<platform::foundation::Data> read(const std::string& group, const std::string& service, const std::string& account,
                                                   ErrorPtr* outError) override {
        return inner->read(group, service, account, outError);
    }
    bool write(const std::string& group, const std::string& service, const std::string& account, const platform::foundation::Data& data,
               ErrorPtr* outError) override {
        if (!refuse) return inner->write(group, service, account, data, outError);
        if (outError) *outError = platform::Error::make("NSOSStatusErrorDomain", -34);
        return false;
    }
    bool remove(const std::string& group, const std::string& service, const std::string& account, ErrorPtr* outError) override {
        return inner->remove(group, service, account, outError);
    }
    std::shared_ptr<platform::security::KeychainBackend> inner;
    bool refuse = false;
};

}  // namespace

// A member whose token the keychain cannot take could ask the service for nothing, or only with
// a token it held before: the switch fails and the member before it stays, with its token, and no
// switch is announced.
TEST_F(HomeUsersTest, ASwitchWhoseTokenCannotBeKeptKeepsTheMemberBefore) {
    const std::string kNewBobToken = "bob-new-token-abcdefghijklmnopqrstuv";
    auto keychain = std::make_shared<RefusingWritesKeychain>(keychain_);
    tokens_ = vn::make<VNKTokenManager>("tv.vorn.test", keychain);
    tokenSources_->tokens_ = tokens_;
    makeManager()->setKeychainBackend(keychain_);
    ASSERT_EQ(manager_->account()->iden, 7);
    // Bob was switched to before, and his token of then is still in the keychain.
    ASSERT_EQ(switchTo(8, std::nullopt), nullptr);
    ASSERT_EQ(switchTo(7, "1234"), nullptr);
    int switches = 0;
    auto observation = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKAccountManagerDidSwitchUser, manager_.get(), [&](const auto&) { ++switches; });
    accounts_->script("/api/home/users/8/switch", ScriptedAnswer(200, userElement(8, "bob", kNewBobToken)));
    keychain->refuse = true;

    auto error = switchTo(8, std::nullopt);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), -34);
    ASSERT_NE(manager_->account(), nullptr);
    EXPECT_EQ(manager_->account()->iden, 7);
    EXPECT_EQ(manager_->tokenManager()->tokenForAccount(), kAnnToken);
    EXPECT_EQ(switches, 0);
    keychain->refuse = false;
    makeManager()->setKeychainBackend(keychain_);
    ASSERT_NE(manager_->account(), nullptr);
    EXPECT_EQ(manager_->account()->iden, 7) << "the next launch starts as the member the switch failed for";
}

// A member list answered with some other document (an error page served as XML) is no list: the members,
// and with them who is restricted, stay as they were and the load reports the failure.
TEST_F(HomeUsersTest, AMemberListThatIsNoContainerKeepsTheMembers) {
    accounts_->script("/api/home/users", ScriptedAnswer(200, "<html><body>Temporarily unavailable</body></html>"));
    auto error = run([&](auto done) { manager_->loadHomeUsers(done); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), VNKDeviceErrorDomain);
    ASSERT_TRUE(manager_->homeUsers());
    EXPECT_EQ(manager_->homeUsers()->size(), 2u);
    ASSERT_NE(manager_->activeHomeUser(), nullptr);
    EXPECT_EQ(manager_->activeHomeUser()->iden, 7);
}

// Two loads of the members overlap (two refreshes in a row): the first one's list, answered
// last, is the home as it was before the second was asked and must not replace the newer list.
// A list that answers after a newer load failed is still the newest there is, and is taken.
TEST_F(HomeUsersTest, AnOvertakenMemberListLeavesTheNewerOne) {
    const std::string path = "/api/home/users";
    const std::string kThreeMembers =
        "<MediaContainer><User id=\"7\" username=\"ann\" protected=\"1\"/><User id=\"8\" username=\"bob\"/>"
        "<User id=\"9\" username=\"cid\"/></MediaContainer>";
    struct Case {
        const char* name;
        std::string older;
        int newerStatus;
        std::string newer;
        size_t members;
    };
    const std::vector<Case> cases = {
        {"the newer list came first", kMembers, 200, kThreeMembers, 3},
        {"the newer load failed", kThreeMembers, 503, "<html/>", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = std::make_shared<std::atomic<int>>(0);
        accounts_->scriptResponder(path, [asked, c](const RecordedRequest&) {
            if (++*asked > 1) return ScriptedAnswer(c.newerStatus, c.newer);
            ScriptedAnswer older(200, c.older);
            older.heldUntilReleased = true;
            return older;
        });
        int done = 0;
        manager_->loadHomeUsers([&](const ErrorPtr&) { ++done; });
        EXPECT_TRUE(pumpUntil([&] { return *asked == 1; }));
        manager_->loadHomeUsers([&](const ErrorPtr&) { ++done; });
        EXPECT_TRUE(pumpUntil([&] { return done == 1; }));
        accounts_->releaseAnswers(path);
        EXPECT_TRUE(pumpUntil([&] { return done == 2; }));
        ASSERT_TRUE(manager_->homeUsers());
        EXPECT_EQ(manager_->homeUsers()->size(), c.members);
        accounts_->scriptResponder(path, [](const RecordedRequest&) { return ScriptedAnswer(200, kMembers); });
        EXPECT_EQ(run([&](auto finished) { manager_->loadHomeUsers(finished); }), nullptr);
    }
}

// A refresh answered after its member left (another member switched to, or signed out) is not
// applied: it would bring the departed member back with its token, or leave the departed
// account's home members to the next account.
TEST_F(HomeUsersTest, ARefreshForTheMemberThatLeftChangesNothing) {
    accounts_->script("/users/account", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    auto refreshHeldOver = [&](const std::string& heldPath, const std::function<void()>& meanwhile) {
        auto asked = [&] {
            size_t n = 0;
            for (const auto& request : accounts_->requests()) n += request.path == heldPath;
            return n;
        };
        auto before = asked();
        accounts_->holdAnswers(heldPath);
        bool done = false;
        ErrorPtr error;
        manager_->refreshAccountData([&](const ErrorPtr& e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return asked() > before; }));
        meanwhile();
        accounts_->releaseAnswers(heldPath);
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        EXPECT_EQ(error, nullptr);
    };
    auto signOut = [&] { EXPECT_EQ(run([&](auto done) { manager_->signOutAfterUserAction(true, done); }), nullptr); };

    refreshHeldOver("/users/account", [&] { EXPECT_EQ(switchTo(8, std::nullopt), nullptr); });
    ASSERT_NE(manager_->account(), nullptr);
    EXPECT_EQ(manager_->account()->iden, 8);
    EXPECT_EQ(storedToken(8), kBobToken);

    refreshHeldOver("/users/account", signOut);
    EXPECT_EQ(manager_->account(), nullptr);
    EXPECT_EQ(manager_->primaryUserID(), 0);
    EXPECT_FALSE(manager_->homeUsers().has_value());

    ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
    refreshHeldOver("/api/home/users", signOut);
    EXPECT_EQ(manager_->account(), nullptr);
    EXPECT_FALSE(manager_->homeUsers().has_value());
}

// A refresh answered after the same member came back with a new token (signed in again, or
// switched away and back) carries the token it was asked with: applying it would put the old
// token back in place of the new one.
TEST_F(HomeUsersTest, ARefreshAskedWithAnOlderTokenKeepsTheNewerOne) {
    const std::string kNewAnnToken = "ann-new-token-abcdefghijklmnopqrstuvw";
    const std::string path = "/users/account";
    struct Case {
        const char* name;
        std::function<void()> comeBack;
    };
    const std::vector<Case> cases = {
        {"signed out and in again",
         [&] {
             EXPECT_EQ(run([&](auto done) { manager_->signOutAfterUserAction(true, done); }), nullptr);
             accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kNewAnnToken)));
             EXPECT_EQ(signInAs("ann", kPassword).error, nullptr);
         }},
        {"switched away and back",
         [&] {
             EXPECT_EQ(switchTo(8, std::nullopt), nullptr);
             accounts_->script("/api/home/users/7/switch", ScriptedAnswer(200, userElement(7, "ann", kNewAnnToken)));
             EXPECT_EQ(switchTo(7, "1234"), nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
        if (manager_->account()) {
            EXPECT_EQ(run([&](auto done) { manager_->signOutAfterUserAction(true, done); }), nullptr);
        }
        ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
        ASSERT_EQ(storedToken(7), kAnnToken);
        accounts_->script(path, ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
        auto asked = [&] {
            size_t n = 0;
            for (const auto& request : accounts_->requests()) n += request.path == path;
            return n;
        };
        auto before = asked();
        accounts_->holdAnswers(path);
        bool done = false;
        manager_->refreshAccountData([&](const ErrorPtr&) { done = true; });
        EXPECT_TRUE(pumpUntil([&] { return asked() > before; }));
        c.comeBack();
        ASSERT_NE(manager_->account(), nullptr);
        ASSERT_EQ(manager_->account()->iden, 7);
        ASSERT_EQ(storedToken(7), kNewAnnToken);
        accounts_->releaseAnswers(path);
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        EXPECT_EQ(storedToken(7), kNewAnnToken);
        EXPECT_EQ(manager_->tokenManager()->tokenForAccount(), kNewAnnToken);
    }
}

// Two refreshes of one member overlap (the app became active again while the first was on its
// way): the earlier answer, arriving last, is the account as it was before and must not replace
// the newer one.
TEST_F(HomeUsersTest, AnOvertakenRefreshLeavesTheNewerAccount) {
    std::atomic<int> asked{0};
    accounts_->scriptResponder("/users/account", [&asked](const RecordedRequest&) {
        const bool first = ++asked == 1;
        return ScriptedAnswer(200, userElement(7, "ann", kAnnToken, first ? "thumb=\"before\"" : "thumb=\"after\""), "text/xml", {},
                              first ? 1.0 : 0);
    });
    int done = 0;
    manager_->refreshAccountData([&](const ErrorPtr&) { ++done; });
    ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
    manager_->refreshAccountData([&](const ErrorPtr&) { ++done; });
    ASSERT_TRUE(pumpUntil([&] { return done == 2; }));
    ASSERT_NE(manager_->account(), nullptr);
    EXPECT_EQ(manager_->account()->thumb.value_or(""), "after");
}

// A switch answered after its user signed out signs nobody in, nor replaces an account signed in
// since: a member of the old account's home would take over the new account's device.
TEST_F(HomeUsersTest, ASwitchAnsweredAfterASignOutSignsNobodyIn) {
    const std::string path = "/api/home/users/8/switch";
    const std::string kCatToken = "cat-token-abcdefghijklmnopqrstuvwxyz";
    for (bool signInAgain : {false, true}) {
        SCOPED_TRACE(signInAgain ? "signed in again as another account" : "signed out");
        if (!manager_->account()) {
            accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
            ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
        }
        EXPECT_TRUE(pumpUntil([&] { return cloud_ && cloud_->state() == VNKDeviceState::Online; }));
        accounts_->holdAnswers(path);
        bool done = false;
        ErrorPtr error;
        manager_->switchToUserWithIDPIN(8, std::nullopt, [&](const ErrorPtr& e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] {
            for (const auto& request : accounts_->requests())
                if (request.path == path) return true;
            return false;
        }));
        EXPECT_EQ(run([&](auto finished) { manager_->signOutAfterUserAction(true, finished); }), nullptr);
        if (signInAgain) {
            accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(9, "cat", kCatToken)));
            ASSERT_EQ(signInAs("cat", kPassword).error, nullptr);
        }
        accounts_->releaseAnswers(path);
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), 2);
        if (!signInAgain) {
            EXPECT_EQ(manager_->account(), nullptr);
            EXPECT_EQ(manager_->primaryUserID(), 0);
            continue;
        }
        ASSERT_NE(manager_->account(), nullptr);
        EXPECT_EQ(manager_->account()->iden, 9);
        EXPECT_EQ(manager_->primaryUserID(), 9);
        EXPECT_EQ(manager_->tokenManager()->tokenForAccount(), kCatToken);
    }
}

// Leaving the device from a member switched to (a sign-out, or another account signing in over it)
// takes every account token of that sign-in along: the member's own and the one of the account
// that signed in, which nothing reads once the member has taken over.
TEST_F(HomeUsersTest, LeavingFromASwitchedMemberLeavesNoTokenOfTheHomeBehind) {
    const std::string kCatToken = "cat-token-abcdefghijklmnopqrstuvwxyz";
    for (bool signInOver : {false, true}) {
        SCOPED_TRACE(signInOver ? "another account signs in over the member" : "the member signs out");
        if (!manager_->account()) {
            accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken, "pin=\"" + annHash() + "\"")));
            ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
        }
        ASSERT_EQ(switchTo(8, std::nullopt), nullptr);
        ASSERT_EQ(manager_->account()->iden, 8);
        ASSERT_EQ(storedToken(8), kBobToken);
        if (signInOver) {
            accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(9, "cat", kCatToken)));
            ASSERT_EQ(signInAs("cat", kPassword).error, nullptr);
            EXPECT_EQ(storedToken(9), kCatToken);
        } else {
            EXPECT_EQ(run([&](auto done) { manager_->signOutAfterUserAction(true, done); }), nullptr);
        }
        EXPECT_EQ(storedToken(8), std::nullopt);
        EXPECT_EQ(storedToken(7), std::nullopt);
        if (signInOver) {
            EXPECT_EQ(run([&](auto done) { manager_->signOutAfterUserAction(true, done); }), nullptr);
        }
    }
}

// Without the account service, only the current member can be re-entered, by the stored hash.
TEST_F(HomeUsersTest, OfflineOnlyTheCurrentMemberPassesTheStoredHash) {
    reachability_->offline = true;
    auto offlineComponents = vn::make<VNKDeviceComponentFactory>(controllers_, sources_, infoManager_, reachability_, wifi_);
    auto info = std::static_pointer_cast<VNKServerInfo>(
        offlineComponents->infoForDeviceWithDescriptor(VNKCloudDevice::cloudDeviceDescriptor(testHosts())));
    auto offlineCloud = VNKCloudDevice::create(offlineComponents, info, "client-1", testHosts());
    manager_->setCloud(offlineCloud);
    EXPECT_FALSE(manager_->canSwitchUser());
    accounts_->clearRequests();

    auto error = run([&](auto done) { manager_->switchToUserWithIDPIN(8, std::nullopt, done); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 6);
    EXPECT_EQ(manager_->account()->iden, 7);
    EXPECT_EQ(run([&](auto done) { manager_->switchToUserWithIDPIN(7, "1234", done); }), nullptr);
    error = run([&](auto done) { manager_->switchToUserWithIDPIN(7, "4321", done); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 5);
    EXPECT_EQ(accounts_->requestCount(), 0u);

    EXPECT_FALSE(manager_->validateOfflinePINForCurrentUser(std::nullopt));
    auto upper = annHash();
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    manager_->account()->hashedPIN = upper;
    EXPECT_FALSE(manager_->validateOfflinePINForCurrentUser("1234"));
}

// The stored hash decides for the current member only when the service could not judge the PIN:
// a PIN it refused (changed on another device since the hash was stored) unlocks nothing, while a
// service that is down or a cut connection still leaves the hash to decide.
TEST_F(HomeUsersTest, APINTheServiceRefusedDoesNotUnlockTheCurrentMember) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        bool unlocks;
    };
    const std::vector<Case> cases = {
        {"refused as unauthorized", ScriptedAnswer(401, "", "text/plain"), false},
        {"refused as forbidden", ScriptedAnswer(403, "", "text/plain"), false},
        {"service unavailable", ScriptedAnswer(503, "", "text/plain"), true},
        {"connection cut", ScriptedAnswer(200, userElement(7, "ann", kAnnToken), "text/xml", {}, 0, size_t(0)), true},
    };
    ASSERT_TRUE(pumpUntil([&] { return cloud_ && cloud_->state() == VNKDeviceState::Online; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accounts_->script("/api/home/users/7/switch", c.answer);
        auto error = run([&](auto done) { manager_->switchToUserWithIDPIN(7, "1234", done); });
        EXPECT_EQ(error == nullptr, c.unlocks);
        ASSERT_NE(manager_->account(), nullptr);
        EXPECT_EQ(manager_->account()->iden, 7);
        EXPECT_EQ(storedToken(7), kAnnToken);
        ASSERT_TRUE(pumpUntil([&] { return cloud_->state() == VNKDeviceState::Online; }));
    }

    // The hash is the current member's: a switch to another member that the service could not
    // answer fails with its error, even with a PIN the hash would take.
    accounts_->script("/api/home/users/8/switch", ScriptedAnswer(503, "", "text/plain"));
    auto error = run([&](auto done) { manager_->switchToUserWithIDPIN(8, "1234", done); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), VNKHTTPResponseErrorDomain);
    EXPECT_EQ(error->code(), 503);
    EXPECT_EQ(manager_->account()->iden, 7);
}

// Without an owner authenticator the PIN is never stored anywhere; with one, the states follow
// the member that set it up, and a failed removal keeps the stored member.
TEST_F(HomeUsersTest, BiometricUnlockingNeedsARealAuthenticator) {
    EXPECT_EQ(manager_->localAuthenticationState(), VNKLocalAuthenticationState::Unavailable);
    auto error = run([&](auto done) { manager_->setPINUsingLocalAuthentication("1234", done); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 4);
    EXPECT_EQ(manager_->localAuthenticationUserID(), 0);

    auto authenticator = std::make_shared<MemoryAuthenticator>();
    manager_->setLocalAuthenticator(authenticator);
    EXPECT_EQ(manager_->localAuthenticationState(), VNKLocalAuthenticationState::Available);
    EXPECT_EQ(run([&](auto done) { manager_->setPINUsingLocalAuthentication("1234", done); }), nullptr);
    EXPECT_EQ(authenticator->stored, "1234");
    EXPECT_EQ(manager_->localAuthenticationState(), VNKLocalAuthenticationState::EnabledForCurrentUser);
    EXPECT_EQ(switchTo(8, std::nullopt), nullptr);
    EXPECT_EQ(manager_->localAuthenticationState(), VNKLocalAuthenticationState::EnabledForOtherUser);
    EXPECT_EQ(manager_->localAuthenticationUsername(), "ann");

    // Refusing the prompt falls back to the challenge.
    authenticator->refuse = true;
    int challenges = 0;
    EXPECT_EQ(switchTo(7, "1234", &challenges), nullptr);
    EXPECT_EQ(challenges, 1);
    authenticator->refuse = false;
    EXPECT_EQ(switchTo(8, std::nullopt), nullptr);
    EXPECT_EQ(switchTo(7, std::nullopt, &challenges), nullptr);  // the stored PIN, no challenge
    EXPECT_EQ(challenges, 1);

    authenticator->failRemoval = true;
    EXPECT_FALSE(manager_->removePINUsingLocalAuthentication());
    EXPECT_EQ(manager_->localAuthenticationUserID(), 7);
    authenticator->failRemoval = false;
    EXPECT_TRUE(manager_->removePINUsingLocalAuthentication());
    EXPECT_EQ(manager_->localAuthenticationState(), VNKLocalAuthenticationState::Available);
}

// A PIN kept for biometric unlocking goes stale when the member changes it on another device. The
// service refuses it then, and the member is asked for the PIN instead of being refused at every
// tap, or being kept out of the app when it asks the current member to unlock.
TEST_F(HomeUsersTest, AStoredPINTheServiceRefusesFallsBackToTheChallenge) {
    auto authenticator = std::make_shared<MemoryAuthenticator>();
    manager_->setLocalAuthenticator(authenticator);
    ASSERT_TRUE(pumpUntil([&] { return cloud_->state() == VNKDeviceState::Online; }));
    ASSERT_EQ(run([&](auto done) { manager_->setPINUsingLocalAuthentication("1234", done); }), nullptr);
    ASSERT_EQ(authenticator->stored, "1234");
    // Changed elsewhere: only the new PIN passes now.
    accounts_->scriptResponder("/api/home/users/7/switch", [](const RecordedRequest& request) {
        if ((request.query + "&" + request.body).find("pin=5678") == std::string::npos) return ScriptedAnswer(401, "", "text/plain");
        return ScriptedAnswer(200, userElement(7, "ann", kAnnToken));
    });
    int challenges = 0;
    auto challenge = [&](VNKSignedInAccountManager::PINCallback callback) {
        ++challenges;
        callback(std::string("5678"));
    };

    bool unlocked = false, answered = false;
    manager_->authenticateCurrentUser(challenge, [&](bool ok) {
        unlocked = ok;
        answered = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_TRUE(unlocked);
    EXPECT_EQ(challenges, 1);

    ASSERT_EQ(switchTo(8, std::nullopt), nullptr);
    challenges = 0;
    EXPECT_EQ(run([&](auto done) { manager_->switchToUserWithIDPINChallengeHandler(7, challenge, done); }), nullptr);
    EXPECT_EQ(challenges, 1);
    EXPECT_EQ(manager_->account()->iden, 7);

    // A PIN refused when typed stays refused: no second challenge behind it.
    challenges = 0;
    auto wrong = [&](VNKSignedInAccountManager::PINCallback callback) {
        ++challenges;
        callback(std::string("0000"));
    };
    ASSERT_EQ(switchTo(8, std::nullopt), nullptr);
    auto error = run([&](auto done) { manager_->switchToUserWithIDPINChallengeHandler(7, wrong, done); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 401);
    EXPECT_EQ(challenges, 1);
    EXPECT_EQ(manager_->account()->iden, 8);

    // A member without a PIN hash is unlocked without a prompt or a request.
    ASSERT_FALSE(manager_->account()->hashedPIN);
    challenges = 0;
    accounts_->clearRequests();
    unlocked = answered = false;
    manager_->authenticateCurrentUser(wrong, [&](bool ok) {
        unlocked = ok;
        answered = true;
    });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(unlocked);
    EXPECT_EQ(challenges, 0);
    EXPECT_EQ(accounts_->requestCount(), 0u);
}

// The member's identifier is what ties the PIN to a member: a keychain that cannot keep it (its
// folder blocked by a file) fails the set-up, which leaves no PIN behind the prompt.
TEST_F(HomeUsersTest, BiometricSetUpThatCannotKeepTheMemberFails) {
    auto authenticator = std::make_shared<MemoryAuthenticator>();
    manager_->setLocalAuthenticator(authenticator);
    const std::string blocked = dir_ + "/keychain-blocked";
    std::ofstream(blocked) << "not a folder";
    manager_->setKeychainBackend(std::make_shared<platform::security::FileKeychainBackend>(blocked + "/items"));
    ASSERT_TRUE(pumpUntil([&] { return cloud_->state() == VNKDeviceState::Online; }));

    auto error = run([&](auto done) { manager_->setPINUsingLocalAuthentication("1234", done); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 4);
    EXPECT_EQ(authenticator->stored, std::nullopt);
    EXPECT_EQ(manager_->localAuthenticationState(), VNKLocalAuthenticationState::Available);
    std::filesystem::remove(blocked);
}

// Right after a sign-in the members are still loading, and a PIN proven for biometric unlocking
// waits for that load; a switch to another member answered meanwhile must not get the PIN.
TEST_F(HomeUsersTest, APINSetUpWhileTheMembersLoadStaysWithItsMember) {
    auto authenticator = std::make_shared<MemoryAuthenticator>();
    manager_->setLocalAuthenticator(authenticator);
    const std::string members = "/api/home/users";
    auto asked = [&](const std::string& path) {
        size_t n = 0;
        for (const auto& request : accounts_->requests()) n += request.path == path;
        return n;
    };
    accounts_->holdAnswers(members);
    auto loads = asked(members);
    SignInResult signIn;
    manager_->signInWithUserPassword("ann", kPassword, [&](const auto& account, const ErrorPtr& error) {
        signIn = {true, account, error};
    });
    ASSERT_TRUE(pumpUntil([&] { return asked(members) == loads + 1; }));
    ASSERT_TRUE(pumpUntil([&] { return cloud_->state() == VNKDeviceState::Online; }));

    bool pinSet = false;
    ErrorPtr pinError;
    manager_->setPINUsingLocalAuthentication("1234", [&](const ErrorPtr& error) {
        pinError = error;
        pinSet = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return asked(members) == loads + 2; }));
    bool switched = false;
    manager_->switchToUserWithIDPIN(8, std::nullopt, [&](const ErrorPtr&) { switched = true; });
    ASSERT_TRUE(pumpUntil([&] { return asked(members) == loads + 3; }));
    accounts_->releaseAnswers(members);
    ASSERT_TRUE(pumpUntil([&] { return signIn.done && pinSet && switched; }));

    EXPECT_EQ(pinError, nullptr);
    EXPECT_EQ(manager_->account()->iden, 8);
    EXPECT_EQ(authenticator->stored, "1234");
    EXPECT_EQ(manager_->localAuthenticationUserID(), 7);
    EXPECT_EQ(manager_->localAuthenticationState(), VNKLocalAuthenticationState::EnabledForOtherUser);
    EXPECT_EQ(authenticator->prompts, (std::vector<std::string>{"Enable authentication for ann"}));
}

namespace {

struct RecordingMetrics : VNKMetricsEventProvider {
    std::shared_ptr<VNKMetricsEvent> metricsEventWithNameInteractionProperties(
        const std::string& name, bool interaction, const std::shared_ptr<VNKSafeDictionary>& properties) override {
        Value mode = properties ? properties->objectForKey("mode") : Value();
        events.push_back(name + (mode.string() ? ":" + *mode.string() : std::string()) + (interaction ? "" : " (not interaction)"));
        return nullptr;
    }
    std::vector<std::string> events;
};

}  // namespace

// A code typed on another device signs in once a poll finds its token: the polls run every three
// seconds of the manual clock and the token reaches the service only over https.
TEST_F(AccountManagerTest, CodeSignInPollsUntilTheTokenArrives) {
    auto metrics = std::make_shared<RecordingMetrics>();
    manager_ = VNKSignedInAccountManager::create(std::make_shared<VNKDefaultAccountFactory>(), storage_, tokens_, metrics);
    manager_->setCloud(cloud_);
    accounts_->script("/pins.xml", ScriptedAnswer(200, "<pin><id>99</id><code>ABCD</code></pin>"));
    accounts_->script("/pins/99.xml", ScriptedAnswer(200, "<pin><id>99</id><code>ABCD</code><auth_token></auth_token></pin>"));
    accounts_->script("/users/account", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    auto polls = [&] {
        size_t n = 0;
        for (const auto& request : accounts_->requests()) n += request.path == "/pins/99.xml";
        return n;
    };

    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    std::optional<std::string> code;
    std::optional<bool> signedIn;
    manager_->signInWithPINHandler([&](const auto& shown, const ErrorPtr&) { code = shown; },
                                   [&](bool ok, const ErrorPtr&) { signedIn = ok; });
    ASSERT_TRUE(pumpUntil([&] { return code.has_value(); }));
    EXPECT_EQ(code, "ABCD");
    clock->advance(3.0);
    ASSERT_TRUE(pumpUntil([&] { return polls() == 1; }));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(signedIn.has_value());

    const std::string linked = "linked-token-abcdefghijklmnopqrstuvwxyz";
    accounts_->script("/pins/99.xml", ScriptedAnswer(200, "<pin><id>99</id><auth_token>" + linked + "</auth_token></pin>"));
    clock->advance(3.0);
    ASSERT_TRUE(pumpUntil([&] { return signedIn.has_value(); }));
    EXPECT_TRUE(*signedIn);
    ASSERT_NE(manager_->account(), nullptr);
    EXPECT_EQ(manager_->account()->iden, 7);
    EXPECT_EQ(storedToken(7), kAnnToken);  // the answer's own token
    bool sentLinkedToken = false;
    for (const auto& request : accounts_->requests())
        if (request.path == "/users/account") sentLinkedToken = request.query.find("X-Vorn-Token=" + linked) != std::string::npos;
    EXPECT_TRUE(sentLinkedToken);
    EXPECT_EQ(metrics->events, (std::vector<std::string>{"client:signin:code"}));
    clock->advance(30.0);
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(polls(), 2u);  // polling stopped with the token
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(linked), std::string::npos) << line;
}

// A first answer that is no document brings no code: the code screen hears of the failure rather
// than waiting for good, and nothing is polled.
TEST_F(AccountManagerTest, ACodeSignInAnsweredWithNoDocumentReportsTheFailure) {
    makeManager();
    accounts_->script("/pins.xml", ScriptedAnswer(200, "Service busy", "text/plain"));
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    int handled = 0;
    std::optional<std::string> code = "unset";
    ErrorPtr error;
    manager_->signInWithPINHandler(
        [&](const auto& shown, const ErrorPtr& e) {
            ++handled;
            code = shown;
            error = e;
        },
        [&](bool, const ErrorPtr&) { ADD_FAILURE() << "no poll ran"; });
    ASSERT_TRUE(pumpUntil([&] { return handled > 0; }));
    EXPECT_EQ(code, std::nullopt);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), VNKDeviceErrorDomain);
    EXPECT_EQ(error->code(), 2);
    clock->advance(30.0);
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(handled, 1);
    for (const auto& request : accounts_->requests()) EXPECT_EQ(request.path.rfind("/pins/", 0), std::string::npos) << request.path;
}

// A code whose token then fails to fetch the account signed nobody in: the completion says so and
// no sign-in is counted.
TEST_F(AccountManagerTest, CodeSignInFailsWhenTheTokenFetchesNoAccount) {
    auto metrics = std::make_shared<RecordingMetrics>();
    manager_ = VNKSignedInAccountManager::create(std::make_shared<VNKDefaultAccountFactory>(), storage_, tokens_, metrics);
    manager_->setCloud(cloud_);
    accounts_->script("/pins.xml", ScriptedAnswer(200, "<pin><id>99</id><code>ABCD</code></pin>"));
    accounts_->script("/pins/99.xml", ScriptedAnswer(200, "<pin><id>99</id><auth_token>linked-token-abcdefghijklmnop</auth_token></pin>"));
    accounts_->script("/users/account", ScriptedAnswer(503, "", "text/plain"));
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    std::optional<std::string> code;
    std::optional<bool> signedIn;
    ErrorPtr error;
    manager_->signInWithPINHandler([&](const auto& shown, const ErrorPtr&) { code = shown; },
                                   [&](bool ok, const ErrorPtr& e) {
                                       signedIn = ok;
                                       error = e;
                                   });
    ASSERT_TRUE(pumpUntil([&] { return code.has_value(); }));
    clock->advance(3.0);
    ASSERT_TRUE(pumpUntil([&] { return signedIn.has_value(); }));
    EXPECT_FALSE(*signedIn);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 503);
    EXPECT_EQ(manager_->account(), nullptr);
    EXPECT_TRUE(metrics->events.empty());
}

// A code whose account came in but could not be used (its members did not load, the keychain
// took no token) is a failure the screen shows: the account does not stay signed in behind it.
TEST_F(AccountManagerTest, ACodeSignInThatFailsAfterItsAccountCameInEndsSignedOut) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    const std::string blocked = dir_ + "/code-keychain-blocked";
    struct Case {
        std::string name;
        ScriptedAnswer members;
        bool blockKeychain;
    };
    const std::vector<Case> cases = {
        {"members refused", ScriptedAnswer(503, "", "text/plain"), false},
        {"token not kept", ScriptedAnswer(200, kMembers), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.blockKeychain) {
            std::ofstream(blocked) << "not a folder";
            tokens_ =
                vn::make<VNKTokenManager>("tv.vorn.test", std::make_shared<platform::security::FileKeychainBackend>(blocked + "/items"));
            tokenSources_->tokens_ = tokens_;
        }
        makeManager();
        accounts_->script("/pins.xml", ScriptedAnswer(200, "<pin><id>99</id><code>ABCD</code></pin>"));
        accounts_->script("/pins/99.xml", ScriptedAnswer(200, "<pin><id>99</id><auth_token>" + kBobToken + "</auth_token></pin>"));
        accounts_->script("/users/account", ScriptedAnswer(200, userElement(8, "bob", kBobToken)));
        accounts_->script("/api/home/users", c.members);
        bool shown = false;
        std::optional<bool> signedIn;
        manager_->signInWithPINHandler([&](const auto&, const ErrorPtr&) { shown = true; },
                                       [&](bool ok, const ErrorPtr&) { signedIn = ok; });
        ASSERT_TRUE(pumpUntil([&] { return shown; }));
        clock->advance(3.0);
        ASSERT_TRUE(pumpUntil([&] { return signedIn.has_value(); }));
        std::filesystem::remove(blocked);
        EXPECT_FALSE(*signedIn);
        EXPECT_EQ(manager_->account(), nullptr) << "the screen says it failed";
        EXPECT_EQ(manager_->primaryUserID(), 0);
        if (!c.blockKeychain) {
            EXPECT_EQ(storedToken(8), std::nullopt);
        }
        EXPECT_EQ(archiveBytes().find("bob"), std::string::npos);
        manager_->stopAccountDataAutorefresh();
    }
}

// The app gives the manager no provider of its own: its events then reach the metrics engine the
// way every participant's do.
TEST_F(AccountManagerTest, WithoutAProviderEventsReachTheAppsMetricsEngine) {
    struct Engine : VNKMetricsEngine {
        void submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) override { names.push_back(event->eventName()); }
        std::vector<std::string> names;
    };
    auto engine = vn::make<Engine>();
    VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
        VNKFeatureAssistant::assistantClass<VNKMetricsAssistant>(),
        [engine](const VNKParticipantPtr& participant) { return std::make_shared<VNKMetricsAssistant>(participant, engine); });
    makeManager();
    accounts_->script("/users/sign_in.xml", ScriptedAnswer(200, userElement(7, "ann", kAnnToken)));
    ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
    EXPECT_EQ(run([&](auto done) { manager_->signOutAfterUserAction(true, done); }), nullptr);
    EXPECT_EQ(engine->names, (std::vector<std::string>{"client:signin", "client:signout"}));
    // A sign-out the user did not ask for (a rejected token) is no sign-out of theirs.
    ASSERT_EQ(signInAs("ann", kPassword).error, nullptr);
    EXPECT_EQ(run([&](auto done) { manager_->signOutAfterUserAction(false, done); }), nullptr);
    EXPECT_EQ(engine->names, (std::vector<std::string>{"client:signin", "client:signout", "client:signin"}));
}

// Federated sign-in and sign-up report themselves by what the answer says; sign-up keeps a
// current account until the answer replaces it.
TEST_F(AccountManagerTest, FederatedSignInAndSignUpNameTheirMode) {
    auto metrics = std::make_shared<RecordingMetrics>();
    manager_ = VNKSignedInAccountManager::create(std::make_shared<VNKDefaultAccountFactory>(), storage_, tokens_, metrics);
    manager_->setCloud(cloud_);
    auto wait = [&](auto start) {
        SignInResult result;
        start([&](const auto& account, const ErrorPtr& error) { result = {true, account, error}; });
        EXPECT_TRUE(pumpUntil([&] { return result.done; }));
        return result;
    };
    accounts_->script("/api/v2/users/authenticate", ScriptedAnswer(200, userElement(7, "ann", kAnnToken, "created=\"1\"")));
    EXPECT_EQ(wait([&](auto done) {
                  manager_->authenticateWithProvider("apple", "p-token", std::nullopt, std::nullopt, std::nullopt, done);
              }).error,
              nullptr);
    accounts_->script("/api/v2/users/authenticate", ScriptedAnswer(200, userElement(7, "ann", kAnnToken, "created=\"false\"")));
    EXPECT_EQ(
        wait([&](auto done) { manager_->authenticateWithProvider("apple", "p-token", "google", "g-token", std::nullopt, done); }).error,
        nullptr);
    auto sent = accounts_->requests();
    auto authenticate = std::find_if(sent.rbegin(), sent.rend(), [](const auto& r) { return r.path == "/api/v2/users/authenticate"; });
    ASSERT_NE(authenticate, sent.rend());
    EXPECT_NE(authenticate->body.find("verifyProviderToken=g-token"), std::string::npos) << authenticate->body;

    int changes = 0;
    auto observation = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKAccountManagerWillChangeAccount, manager_.get(), [&](const auto&) { ++changes; });
    accounts_->script("/users.xml", ScriptedAnswer(200, userElement(8, "bob", kBobToken)));
    EXPECT_EQ(wait([&](auto done) { manager_->signUpWithUsername("bob", "bob@example.test", kPassword, kPassword, done); }).error, nullptr);
    EXPECT_EQ(changes, 1);  // ann was not removed first: one change, to bob
    EXPECT_EQ(manager_->account()->iden, 8);
    EXPECT_EQ(metrics->events, (std::vector<std::string>{"client:signup:apple", "client:signin:google", "client:signup:email"}));

    // A verifying provider goes out only with its token.
    EXPECT_EQ(
        wait([&](auto done) { manager_->authenticateWithProvider("apple", "p-token", "google", std::nullopt, std::nullopt, done); }).error,
        nullptr);
    sent = accounts_->requests();
    authenticate = std::find_if(sent.rbegin(), sent.rend(), [](const auto& r) { return r.path == "/api/v2/users/authenticate"; });
    ASSERT_NE(authenticate, sent.rend());
    EXPECT_EQ(authenticate->body.find("verifyProvider"), std::string::npos) << authenticate->body;
}
