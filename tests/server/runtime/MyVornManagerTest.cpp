// The account link and the device certificate against a fake account service on loopback.
#include "server/runtime/MyVornManager.h"

#include "server/base/Digest.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/runtime/Crypto.h"
#include "server/runtime/DeviceCertificate.h"
#include "server/runtime/Log.h"
#include "server/runtime/MachineIdentifier.h"
#include "server/runtime/Paths.h"
#include "server/runtime/Preferences.h"
#include "tests/server/runtime/RuntimeTestSupport.h"
#include "tests/support/TestCertificates.h"

namespace vorn::server {
namespace {

using test::CapturedLog;
using test::TestCertificates;

// Twenty characters, like the service's tokens.
const std::string kToken = "tK9xQ2mZ7vB4nR1wL8pY";

// Builds a user element with a fixed id, name and mail, and splices the given attributes in as raw
// XML, so they must be well formed. Tests that read the account back therefore expect 77 and ann,
// whatever attributes they added.
std::string accountXml(const std::string& attributes) {
    return "<user id=\"77\" username=\"ann\" email=\"ann@example.org\" " + attributes + "/>";
}

// The account service: each route answers with what the test set, and every request is kept.
class FakeAccountService {
public:
    struct Route {
        int status = 200;
        std::string body;
    };

    // The handlers read their route when a request arrives, so a test can change status or body
    // while the server is running. The route fields are read without the mutex, so they are to be
    // changed only while no request is being answered.
    FakeAccountService() {
        server_.Get(R"(/users/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, account); });
        server_.Post(R"(/devices/([^/]+)/certificate)",
                     [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, certificate); });
        server_.Get(R"(/devices/([^/]+)/certificate/authority)",
                    [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, authority); });
        // Binding comes before the thread starts, so port_ is set and url() is usable once the
        // constructor returns; the system picks a free port.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits at most 500 times 2 ms, about one second, for the listener to come up; after that
        // the constructor returns either way.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~FakeAccountService() {
        // Order matters: a handler may be waiting on a held answer and has to wake before stop()
        // and join() can finish promptly. Without the release it would sit out its ten-second
        // limit.
        releaseAnswers();
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    httplib::Headers lastHeaders() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastHeaders_;
    }
    // Whether a request whose target holds the text has arrived, waiting a few seconds for one.
    bool waitForRequest(const std::string& text) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before the first wait, so a request that came in earlier counts
        // too. The result is false if nothing matches within ten seconds.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(requests_.begin(), requests_.end(), [&](const std::string& r) { return r.find(text) != std::string::npos; });
        });
    }
    // The account route's answer to one token, kept back until released.
    void holdAnswersTo(const std::string& token, Route route) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The hold has to be set before the request is made, because the handler compares the
        // token once, on arrival. Only the matching token waits; others get the ordinary account
        // route at once.
        heldToken_ = token;
        held_ = std::move(route);
        released_ = false;
    }
    void releaseAnswers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    Route account;
    Route certificate;
    Route authority;
    // When set, the account route redirects there instead.
    std::string redirect;

private:
    // Records the request first and answers afterwards, so waitForRequest() can return while the
    // answer is still held. Routes are told apart by address, which is how the account route alone
    // gets holding and redirecting.
    void answer(const httplib::Request& req, httplib::Response& res, const Route& route) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            requests_.push_back(req.method + " " + req.target);
            lastHeaders_ = req.headers;
            changed_.notify_all();
            if (&route == &account && !heldToken_.empty() && req.get_param_value("auth_token") == heldToken_) {
                // Waiting gives up the mutex, so other requests are still recorded and answered
                // meanwhile. After ten seconds the held answer goes out even without a release,
                // which bounds the wait in a failing test.
                changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
                res.status = held_.status;
                res.set_content(held_.body, "application/octet-stream");
                return;
            }
        }
        if (&route == &account && !redirect.empty()) return res.set_redirect(redirect);
        res.status = route.status;
        res.set_content(route.body, "application/octet-stream");
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    httplib::Headers lastHeaders_;
    std::string heldToken_;
    Route held_;
    bool released_ = false;
};

// Stands in for the HTTP server: records what the manager asks of it.
class RecordingHost : public CertificateHost {
public:
    RecordingHost() { setCertificateHost(this); }
    ~RecordingHost() override { clearCertificateHost(this); }
    void scheduleInstallCertificate() override { calls.push_back("install"); }
    void scheduleRemoveCertificate() override { calls.push_back("remove"); }
    void setPlainLoopbackOnly(bool value) override { calls.push_back(value ? "loopback-only" : "any-peer"); }
    std::vector<std::string> calls;
};

// Counts the account events from its construction on. Where a test links the server as a
// preparation, it creates the counter afterwards, so that the earlier link doesn't show up in the
// numbers.
class EventCounter : public IServerEventSink {
public:
    EventCounter() {
        for (const char* event : {ServerEvents::kMyVornAccountUpdated, ServerEvents::kMyVornSignOut})
            ServerEventManager::GetSingleton()->subscribe(event, this);
    }
    ~EventCounter() override {
        for (const char* event : {ServerEvents::kMyVornAccountUpdated, ServerEvents::kMyVornSignOut})
            ServerEventManager::GetSingleton()->unsubscribe(event, this);
    }
    void onMyVornAccountUpdated() override { ++updated; }
    void onMyVornSignOut() override { ++signedOut; }
    int updated = 0;
    int signedOut = 0;
};

// Runs the manager against a fresh install, a fake service and a recording host. Tests drive it
// mainly by writing preferences: the token starts an account request, and secureConnections starts
// or stops the certificate work. The write returns after the requests are done, so assertions can
// follow it directly.
class MyVornManagerTest : public test::FreshInstall {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("vorn-account-certs");
        certificates_ = new TestCertificates(dir_->path);
    }
    static void TearDownTestSuite() {
        // certificates_ was built on the directory's path, so it is deleted before the directory.
        delete certificates_;
        delete dir_;
    }

    void SetUp() override {
        FreshInstall::SetUp();
        // The identifiers have to exist before a token is set: the processed identifier is part of
        // the certificate URLs and is sent as the client identifier header.
        setupMachineIdentifiers();
        manager_ = MyVornManager::instance();
        // The manager comes from instance(), so whatever an earlier test left in its memory is
        // dropped before this one starts.
        manager_->resetForTests();
        // Points the manager at the loopback service; this has to precede any write of the token,
        // which sends the request at once.
        prefs()->platformSetString("VornOnlineUrl", service_.url());
        service_.account.body = accountXml("country=\"NZ\"");
    }
    void TearDown() override {
        manager_->resetForTests();
        FreshInstall::TearDown();
    }

    static Preferences* prefs() { return Preferences::instance(); }
    static std::string cacheFile(const std::string& name) { return getCacheDirectory() + name; }
    // A bundle for this machine, valid for the given days, as the service would send it.
    std::string bundleBytes(int days) {
        if (!certificates_->ok()) return "";
        // The number of days goes into the file name, so bundles of different validity don't
        // overwrite each other: 13 gives bundle13, 30 gives bundle30.
        return TestCertificates::read(certificates_->makeBundle("bundle" + std::to_string(days), days, certificateBundlePassword()));
    }
    void serveCertificate(int days) {
        service_.certificate.body = bundleBytes(days);
        service_.authority.body = TestCertificates::read(certificates_->intermediatePath());
    }
    int certificateRequests() {
        int n = 0;
        // The authority path contains /certificate too, so one complete fetch counts as 2: the
        // POST and the GET after it.
        for (const std::string& r : service_.requests()) n += r.find("/certificate") != std::string::npos ? 1 : 0;
        return n;
    }

    static test::TempDir* dir_;
    static TestCertificates* certificates_;
    FakeAccountService service_;
    RecordingHost host_;
    std::shared_ptr<MyVornManager> manager_;
};

test::TempDir* MyVornManagerTest::dir_ = nullptr;
TestCertificates* MyVornManagerTest::certificates_ = nullptr;

TEST_F(MyVornManagerTest, TokenLinksTheAccountAndFetchesTheCertificate) {
    if (!certificates_->ok()) GTEST_SKIP() << "the openssl command could not make the test certificates";
    CapturedLog log;
    EventCounter events;
    serveCertificate(30);
    service_.account.body = accountXml("home=\"1\" country=\"NZ\"");
    prefs()->platformSetString("VornOnlineToken", kToken);

    const std::string device = "/devices/" + getProcessedMachineIdentifier();
    const std::string query = "?version=1&X-Vorn-Token=" + kToken;
    // The exact list also fixes the order: account first, then the bundle, then its authority.
    // Geolocation is asked for because no country is known yet.
    EXPECT_EQ(service_.requests(),
              (std::vector<std::string>{"GET /users/account.xml?auth_token=" + kToken + "&includeGeolocation=1",
                                        "POST " + device + "/certificate" + query, "GET " + device + "/certificate/authority" + query}));
    auto headers = service_.lastHeaders();
    EXPECT_EQ(headers.find("X-Vorn-Client-Identifier")->second, getProcessedMachineIdentifier());
    EXPECT_EQ(headers.find("X-Vorn-Product")->second, "Vorn Media Server");
    EXPECT_EQ(headers.find("X-Vorn-Provides")->second, "server");
    EXPECT_EQ(events.updated, 1);
    EXPECT_EQ(manager_->accountId(), 77);
    EXPECT_EQ(manager_->country(), "NZ");
    EXPECT_EQ(prefs()->getString("VornOnlineUsername"), "ann");
    EXPECT_EQ(prefs()->getString("VornOnlineMail"), "ann@example.org");
    EXPECT_TRUE(prefs()->getBool("VornOnlineHome"));
    EXPECT_EQ(host_.calls, std::vector<std::string>{"install"});
    for (const std::string& path : {MyVornManager::certificatePath(), MyVornManager::caCertificatePath(), cacheFile("CloudAccount.dat"),
                                    cacheFile("CloudAccount.dat.owner")}) {
        // 0600 lets only the owner read or write: the bundle holds a private key, and the account
        // cache holds personal data.
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
    EXPECT_EQ(TestCertificates::read(MyVornManager::certificatePath()), service_.certificate.body);

    // The country is known now; the stored certificate is current, so only the account is asked.
    service_.account.body = accountXml("");
    // Writing the same token again still asks the service. The counter stays at the 2 requests
    // from the first round, and the home flag falls back to false because the new answer doesn't
    // carry the attribute.
    prefs()->platformSetString("VornOnlineToken", kToken);
    EXPECT_EQ(service_.requests().back(), "GET /users/account.xml?auth_token=" + kToken);
    EXPECT_EQ(certificateRequests(), 2);
    EXPECT_FALSE(prefs()->getBool("VornOnlineHome"));
    EXPECT_TRUE(log.contains("CERT: Certificate does not expire soon."));
    // The token is part of the request URLs, so a URL logged unmasked at any captured level would
    // show here.
    for (const auto& [level, line] : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(MyVornManagerTest, EmptyTokenAsksNothing) {
    prefs()->platformSetString("VornOnlineToken", "");
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(MyVornManagerTest, RefusalsUnlinkTheAccount) {
    // With the value 2 no certificate is fetched, so the request counts below concern the account
    // alone.
    prefs()->platformSetInt("secureConnections", 2);
    struct Case {
        std::string path;
        int status;
        bool unlinks;
    };
    // 401 unlinks whichever of the two paths it comes from, while 422 does so only from
    // account.xml. The other.xml requests reach the same fake route, as its pattern takes anything
    // under /users/.
    for (const Case& c : {Case{"/users/account.xml", 401, true}, Case{"/users/account.xml", 422, true},
                          Case{"/users/other.xml", 422, false}, Case{"/users/other.xml", 401, true}}) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.status));
        service_.account = {200, accountXml("")};
        prefs()->platformSetString("VornOnlineToken", kToken);
        prefs()->platformSetBool("VornOnlineHome", true);
        // Puts both files in place so their removal can be seen. Plain text will do:
        // hasCertificate() is still expected to be true in the 422 case that doesn't unlink.
        for (const std::string& path : {MyVornManager::certificatePath(), MyVornManager::caCertificatePath()})
            ASSERT_TRUE(writeFileAtomically(path, "stored"));
        EventCounter events;
        // A refusal with a well-formed body is still never cached.
        service_.account = {c.status, accountXml("")};
        std::shared_ptr<XmlDocument> document;
        size_t before = service_.requests().size();
        EXPECT_FALSE(manager_->fetchXml(service_.url() + c.path + "?auth_token=" + kToken, document, "Refused.dat"));
        EXPECT_FALSE(fileExists(cacheFile("Refused.dat")));
        EXPECT_EQ(prefs()->getString("VornOnlineToken").empty(), c.unlinks);
        EXPECT_EQ(prefs()->getBool("VornOnlineHome"), !c.unlinks);
        EXPECT_EQ(MyVornManager::hasCertificate(), !c.unlinks);
        EXPECT_EQ(fileExists(cacheFile("CloudAccount.dat")), !c.unlinks);
        EXPECT_EQ(fileExists(cacheFile("CloudAccount.dat.owner")), !c.unlinks);
        EXPECT_EQ(events.signedOut, c.unlinks ? 1 : 0);
        // Clearing the token re-enters the manager, which then has nothing to ask.
        EXPECT_EQ(service_.requests().size(), before + 1);
    }
}

// A refusal of a token the server is no longer linked with says nothing of the link it has now:
// the account linked while the old token's answer was on its way stays linked.
TEST_F(MyVornManagerTest, ALateRefusalOfAReplacedTokenLeavesTheNewLinkInPlace) {
    prefs()->platformSetInt("secureConnections", 2);
    const std::string newToken = "zQ4wE8rT1yU6iO3pA9sD";
    service_.holdAnswersTo(kToken, {401, ""});
    // The write blocks until its request is answered, and that answer is held, so it needs a
    // thread of its own.
    std::thread oldLink([] { prefs()->platformSetString("VornOnlineToken", kToken); });
    // Ensures the old token's request is already out before the new token is stored; otherwise the
    // two writes could happen in either order.
    ASSERT_TRUE(service_.waitForRequest("auth_token=" + kToken));

    EventCounter events;
    // The hold matches only the old token, so this link completes at once while the first write is
    // still waiting.
    prefs()->platformSetString("VornOnlineToken", newToken);
    ASSERT_EQ(events.updated, 1);
    // Written only now, so that their presence at the end shows that the late 401 removed nothing.
    for (const std::string& path : {MyVornManager::certificatePath(), MyVornManager::caCertificatePath()})
        ASSERT_TRUE(writeFileAtomically(path, "stored"));
    service_.releaseAnswers();
    oldLink.join();

    EXPECT_EQ(prefs()->getString("VornOnlineToken"), newToken);
    EXPECT_EQ(events.signedOut, 0);
    EXPECT_TRUE(MyVornManager::hasCertificate());
    EXPECT_TRUE(fileExists(cacheFile("CloudAccount.dat")));
    EXPECT_EQ(manager_->accountId(), 77);
}

// An answer about a token the server is no longer linked with, arriving after the new link's
// own, is not the account the server now has: it neither replaces its facts nor its cache.
TEST_F(MyVornManagerTest, ALateAnswerForAReplacedTokenLeavesTheNewAccountInPlace) {
    prefs()->platformSetInt("secureConnections", 2);
    const std::string newToken = "zQ4wE8rT1yU6iO3pA9sD";
    // Every field differs from the account that stays, 11 against 77, FR against NZ, home set
    // against not set, so whichever one leaked through would fail its own check.
    service_.holdAnswersTo(kToken, {200, "<user id=\"11\" username=\"old\" email=\"old@example.org\" home=\"1\" country=\"FR\"/>"});
    std::thread oldLink([] { prefs()->platformSetString("VornOnlineToken", kToken); });
    ASSERT_TRUE(service_.waitForRequest("auth_token=" + kToken));

    EventCounter events;
    prefs()->platformSetString("VornOnlineToken", newToken);
    ASSERT_EQ(events.updated, 1);
    const std::string cached = test::readWholeFile(cacheFile("CloudAccount.dat"));
    service_.releaseAnswers();
    // The join marks the point where the old answer has been dealt with completely; the checks
    // below would otherwise race with it.
    oldLink.join();

    EXPECT_EQ(prefs()->getString("VornOnlineToken"), newToken);
    EXPECT_EQ(events.updated, 1);
    EXPECT_EQ(manager_->accountId(), 77);
    EXPECT_EQ(manager_->country(), "NZ");
    EXPECT_EQ(prefs()->getString("VornOnlineUsername"), "ann");
    EXPECT_EQ(prefs()->getString("VornOnlineMail"), "ann@example.org");
    EXPECT_FALSE(prefs()->getBool("VornOnlineHome"));
    EXPECT_EQ(test::readWholeFile(cacheFile("CloudAccount.dat")), cached);
}

TEST_F(MyVornManagerTest, OutagesFallBackToTheCachedAccount) {
    prefs()->platformSetInt("secureConnections", 2);
    prefs()->platformSetString("VornOnlineToken", kToken);
    ASSERT_TRUE(fileExists(cacheFile("CloudAccount.dat")));
    EXPECT_EQ(decryptString(test::readWholeFile(cacheFile("CloudAccount.dat"))), accountXml("country=\"NZ\""));

    struct Case {
        const char* name;
        int status;
        std::string redirect;
        bool cached;
    };
    // The uncached case comes last because it deletes the file and no later step restores it. A
    // 404 is taken as a definite answer, so the cache doesn't stand in for it, whereas a 503 or a
    // redirect to a file address counts as an outage.
    for (const Case& c : {Case{"server error", 503, "", true}, Case{"redirect to a file", 200, "file:///etc/passwd", true},
                          Case{"not found", 404, "", true}, Case{"server error, no cache", 503, "", false}}) {
        SCOPED_TRACE(c.name);
        if (!c.cached) FileUtils::deleteFile(cacheFile("CloudAccount.dat"));
        EventCounter events;
        CapturedLog log;
        // Overwritten first, so that finding ann afterwards proves the cache was applied; the live
        // answer would have said changed.
        prefs()->platformSetString("VornOnlineUsername", "");
        service_.account = {c.status, "<user username=\"changed\"/>"};
        service_.redirect = c.redirect;
        prefs()->platformSetString("VornOnlineToken", kToken);
        bool applied = c.cached && c.status != 404;
        EXPECT_EQ(events.updated, applied ? 1 : 0);
        EXPECT_EQ(prefs()->getString("VornOnlineUsername"), applied ? "ann" : "");
        EXPECT_EQ(log.contains("MyVorn: Error "), !applied);
        // What the cache holds is only ever a success.
        if (c.cached) {
            EXPECT_EQ(decryptString(test::readWholeFile(cacheFile("CloudAccount.dat"))), accountXml("country=\"NZ\""));
        }
    }
}

TEST_F(MyVornManagerTest, CachedAccountStandsInOnlyForTheTokenItWasFetchedWith) {
    prefs()->platformSetInt("secureConnections", 2);
    prefs()->platformSetString("VornOnlineToken", kToken);
    ASSERT_TRUE(fileExists(cacheFile("CloudAccount.dat")));
    // Forgets the account held in memory, so what appears later has to come from the file or the
    // service.
    manager_->resetForTests();
    prefs()->platformSetString("VornOnlineUsername", "");

    // Another account links the server while the service is down: the first account's answer
    // is not that account's, and the link is not announced.
    service_.account = {503, ""};
    EventCounter events;
    prefs()->platformSetString("VornOnlineToken", "zQ4wE8rT1yU6iO3pA9sD");
    EXPECT_EQ(events.updated, 0);
    EXPECT_EQ(manager_->accountId(), -1);
    EXPECT_EQ(prefs()->getString("VornOnlineUsername"), "");

    // Back to the first token, the cache stands in for it again.
    prefs()->platformSetString("VornOnlineToken", kToken);
    // The service still answers 503, so this update, 77 and ann can only come from the cache,
    // which the failed attempt with the other token left intact.
    EXPECT_EQ(events.updated, 1);
    EXPECT_EQ(manager_->accountId(), 77);
    EXPECT_EQ(prefs()->getString("VornOnlineUsername"), "ann");
}

TEST_F(MyVornManagerTest, AnswerIsAppliedEvenWhenItCannotBeCached) {
    prefs()->platformSetInt("secureConnections", 2);
    // A key file of the wrong size cannot encrypt the cache.
    ASSERT_TRUE(writeFileAtomically(storedTextKeyPath(), "short"));
    EventCounter events;
    // Encryption fails inside this write, but the account is applied and announced all the same;
    // only the file is left out.
    prefs()->platformSetString("VornOnlineToken", kToken);
    EXPECT_EQ(events.updated, 1);
    EXPECT_EQ(prefs()->getString("VornOnlineUsername"), "ann");
    EXPECT_FALSE(fileExists(cacheFile("CloudAccount.dat")));
}

TEST_F(MyVornManagerTest, UnparsableAnswerLogsOnlyItsSizeAndMaskedStart) {
    CapturedLog log;
    const std::string secretTail(200, 's');
    // 8 characters, the 20 of the token, a space and 200 more make 229, so the log must name 229
    // bytes.
    service_.account.body = "not xml " + kToken + " " + secretTail;
    prefs()->platformSetString("VornOnlineToken", kToken);
    auto lines = log.linesAtLevel(LOG_LEVEL_ERROR);
    EXPECT_NE(lines.find("MyVorn: Exception parsing XML from "), std::string::npos) << lines;
    EXPECT_NE(lines.find(std::to_string(service_.account.body.size()) + " bytes"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(kToken), std::string::npos) << lines;
    // The message may quote the start of the body, but a run of 100 of the 200 trailing letters
    // would mean far too much of it was logged.
    EXPECT_EQ(lines.find(std::string(100, 's')), std::string::npos) << lines;
    EXPECT_FALSE(fileExists(cacheFile("CloudAccount.dat")));
}

// The bundle sealed again with only its certificate or only its key: it opens with this machine's
// password, but no server could serve with it.
std::string withoutPart(const std::string& bundle, bool keepCertificate) {
    const std::string password = certificateBundlePassword();
    const auto* bytes = reinterpret_cast<const unsigned char*>(bundle.data());
    // d2i_PKCS12 advances the pointer it is given, which is why a separate variable is passed.
    PKCS12* in = d2i_PKCS12(nullptr, &bytes, static_cast<long>(bundle.size()));
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::string out;
    if (in && PKCS12_parse(in, password.c_str(), &key, &certificate, nullptr) == 1) {
        // Passing null for one part leaves it out of the new bundle; the zeros ask OpenSSL for its
        // default algorithms and iteration counts.
        PKCS12* sealed = PKCS12_create(password.c_str(), "device", keepCertificate ? nullptr : key, keepCertificate ? certificate : nullptr,
                                       nullptr, 0, 0, 0, 0, 0);
        unsigned char* der = nullptr;
        // With der null, i2d_PKCS12 allocates the buffer itself, so it is released with
        // OPENSSL_free after the copy.
        int length = sealed ? i2d_PKCS12(sealed, &der) : -1;
        if (length > 0) out.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
        PKCS12_free(sealed);
    }
    EVP_PKEY_free(key);
    X509_free(certificate);
    PKCS12_free(in);
    return out;
}

TEST_F(MyVornManagerTest, AStoredBundleWithoutItsKeyOrCertificateIsFetchedAgain) {
    if (!certificates_->ok()) GTEST_SKIP() << "the openssl command could not make the test certificates";
    for (bool keepCertificate : {true, false}) {
        SCOPED_TRACE(keepCertificate ? "certificate only" : "key only");
        manager_->resetForTests();
        const std::string stored = withoutPart(bundleBytes(30), keepCertificate);
        ASSERT_FALSE(stored.empty());
        ASSERT_TRUE(writeFileAtomically(MyVornManager::certificatePath(), stored));
        ASSERT_TRUE(writeFileAtomically(MyVornManager::caCertificatePath(), "intermediate"));
        CertificateBundle bundle;
        EXPECT_FALSE(bundle.load(MyVornManager::certificatePath(), certificateBundlePassword()));
        // The stored version equals the account's and the bundle is good for 30 days, so neither
        // of those can cause the fetch; only the missing part is left as a reason.
        prefs()->platformSetInt("CertificateVersion", 1);
        service_.account.body = accountXml("certificateVersion=\"1\"");
        serveCertificate(30);
        int before = certificateRequests();
        prefs()->platformSetString("VornOnlineToken", kToken);
        // The difference is used because the service keeps its requests across both rounds; 2 is
        // one complete fetch.
        EXPECT_EQ(certificateRequests() - before, 2);
        EXPECT_TRUE(bundle.load(MyVornManager::certificatePath(), certificateBundlePassword()));
    }
}

TEST_F(MyVornManagerTest, CertificateIsRenewedWhenDue) {
    if (!certificates_->ok()) GTEST_SKIP() << "the openssl command could not make the test certificates";
    struct Case {
        const char* name;
        int storedDays;
        int accountVersion;
        int secureConnections;
        bool fetches;
    };
    // 15 days left is enough and 13 is not, so the limit lies between them. A newer account
    // version or an unreadable bundle also leads to a fetch, but with secure connections off even
    // the unreadable one is left alone.
    for (const Case& c : {Case{"valid for 15 days", 15, 1, 1, false}, Case{"valid for 13 days", 13, 1, 1, true},
                          Case{"account wants version 2", 30, 2, 1, true}, Case{"unreadable bundle", 0, 1, 1, true},
                          Case{"secure connections off", 0, 1, 2, false}}) {
        SCOPED_TRACE(c.name);
        manager_->resetForTests();
        // Written before the files and before the count is taken, because a change of this setting
        // can ask for a certificate by itself.
        prefs()->platformSetInt("secureConnections", c.secureConnections);
        ASSERT_TRUE(writeFileAtomically(MyVornManager::certificatePath(), c.storedDays ? bundleBytes(c.storedDays) : "damaged"));
        ASSERT_TRUE(writeFileAtomically(MyVornManager::caCertificatePath(), "intermediate"));
        prefs()->platformSetInt("CertificateVersion", 1);
        service_.account.body = accountXml("certificateVersion=\"" + std::to_string(c.accountVersion) + "\"");
        serveCertificate(30);
        int before = certificateRequests();
        prefs()->platformSetString("VornOnlineToken", kToken);
        EXPECT_EQ(certificateRequests() - before, c.fetches ? 2 : 0);
        // After a fetch the stored version becomes the account's, 2 in the third case; otherwise
        // it stays 1.
        EXPECT_EQ(prefs()->getInt("CertificateVersion"), c.fetches ? c.accountVersion : 1);
    }
}

TEST_F(MyVornManagerTest, FailedAuthorityDownloadKeepsTheVersionBehind) {
    if (!certificates_->ok()) GTEST_SKIP() << "the openssl command could not make the test certificates";
    serveCertificate(30);
    service_.authority.status = 500;
    service_.account.body = accountXml("certificateVersion=\"3\"");
    CapturedLog log;
    // At 2 the link only records the account and the version it wants; going back to 1 then starts
    // the certificate fetch as a separate step.
    prefs()->platformSetInt("secureConnections", 2);
    prefs()->platformSetString("VornOnlineToken", kToken);
    prefs()->platformSetInt("secureConnections", 1);
    // The bundle arrived and was stored, but the pair is incomplete without the authority. The
    // version stays at 1 although the account wants 3, so a later check still has a reason to
    // fetch.
    EXPECT_EQ(TestCertificates::read(MyVornManager::certificatePath()), service_.certificate.body);
    EXPECT_FALSE(fileExists(MyVornManager::caCertificatePath()));
    EXPECT_EQ(prefs()->getInt("CertificateVersion"), 1);
    EXPECT_TRUE(log.contains("CERT: Couldn't download intermediate CA: 500"));
    EXPECT_TRUE(std::find(host_.calls.begin(), host_.calls.end(), "install") == host_.calls.end());
}

TEST_F(MyVornManagerTest, RenewalWhoseAuthorityFailedIsCompletedByTheNextCheck) {
    if (!certificates_->ok()) GTEST_SKIP() << "the openssl command could not make the test certificates";
    // The version already matches: only the near end of validity asks for the renewal.
    ASSERT_TRUE(writeFileAtomically(MyVornManager::certificatePath(), bundleBytes(13)));
    ASSERT_TRUE(writeFileAtomically(MyVornManager::caCertificatePath(), "old intermediate"));
    prefs()->platformSetInt("CertificateVersion", 1);
    service_.account.body = accountXml("certificateVersion=\"1\"");
    serveCertificate(30);
    service_.authority.status = 500;
    prefs()->platformSetString("VornOnlineToken", kToken);
    ASSERT_EQ(certificateRequests(), 2);
    ASSERT_EQ(TestCertificates::read(MyVornManager::caCertificatePath()), "old intermediate");

    // The renewed bundle on disk is valid for 30 days, yet the running server still holds the
    // old one and the new pair is incomplete.
    service_.authority.status = 200;
    host_.calls.clear();
    manager_->checkCertificate();
    // 2 from the first attempt plus 2 now: the bundle is fetched again along with the authority,
    // not the authority alone.
    EXPECT_EQ(certificateRequests(), 4);
    EXPECT_EQ(TestCertificates::read(MyVornManager::caCertificatePath()), service_.authority.body);
    EXPECT_EQ(host_.calls, std::vector<std::string>{"install"});

    // Once complete, the pair is left alone again.
    manager_->checkCertificate();
    EXPECT_EQ(certificateRequests(), 4);
}

TEST_F(MyVornManagerTest, CertificateThatCannotBeStoredKeepsTheVersionBehind) {
    if (!certificates_->ok()) GTEST_SKIP() << "the openssl command could not make the test certificates";
    for (const std::string& unwritable : {MyVornManager::certificatePath(), MyVornManager::caCertificatePath()}) {
        SCOPED_TRACE(unwritable);
        manager_->resetForTests();
        host_.calls.clear();
        prefs()->platformSetInt("secureConnections", 2);
        prefs()->platformSetInt("CertificateVersion", 1);
        // A folder in the file's place makes the final rename fail, as a full disk would the write.
        removeFile(unwritable);
        // Makes the target a folder with something in it, which a rename of a plain file can't
        // replace.
        ASSERT_TRUE(createDirectory(unwritable + "/in-the-way"));
        serveCertificate(30);
        service_.account.body = accountXml("certificateVersion=\"2\"");
        prefs()->platformSetString("VornOnlineToken", kToken);
        // The link above was made at 2 and fetched nothing; this change starts the fetch that runs
        // into the blocked path.
        prefs()->platformSetInt("secureConnections", 1);
        // Nothing may claim the new version is stored, or no later check would fetch it again.
        EXPECT_EQ(prefs()->getInt("CertificateVersion"), 1);
        EXPECT_TRUE(std::find(host_.calls.begin(), host_.calls.end(), "install") == host_.calls.end());
        removeFile(unwritable);
    }
}

TEST_F(MyVornManagerTest, SecureConnectionsSettingDrivesTheServer) {
    struct Case {
        int value;
        std::vector<std::string> calls;
        bool asksService;
    };
    // The service refuses the certificate, so no install call mixes with the calls compared below,
    // while the attempt itself still shows as a request.
    service_.certificate.status = 503;
    // 2 removes the certificate, lets plain connections come from any peer and asks nothing. 1
    // also admits any peer but asks for a certificate, and 0 asks for one and limits plain
    // connections to loopback.
    for (const Case& c : {Case{2, {"remove", "any-peer"}, false}, Case{1, {"any-peer"}, true}, Case{0, {"loopback-only"}, true}}) {
        SCOPED_TRACE(c.value);
        host_.calls.clear();
        size_t before = service_.requests().size();
        prefs()->platformSetInt("secureConnections", c.value);
        EXPECT_EQ(host_.calls, c.calls);
        EXPECT_EQ(service_.requests().size() > before, c.asksService);
    }
}

TEST_F(MyVornManagerTest, BundlesOpenOnlyWithThisMachinesPassword) {
    if (!certificates_->ok()) GTEST_SKIP() << "the openssl command could not make the test certificates";
    struct Case {
        const char* name;
        std::string password;
        bool legacy;
        bool opens;
    };
    // The password alone decides: both algorithm sets open with this machine's, and a bundle
    // sealed for another identifier doesn't.
    for (const Case& c : {Case{"current algorithms", certificateBundlePassword(), false, true},
                          Case{"legacy algorithms", certificateBundlePassword(), true, true},
                          Case{"another machine's", certificateBundlePassword("elsewhere"), false, false}}) {
        CertificateBundle bundle;
        std::string path = certificates_->makeBundle("open", 20, c.password, c.legacy);
        ASSERT_FALSE(path.empty()) << c.name;
        EXPECT_EQ(bundle.load(path, certificateBundlePassword()), c.opens) << c.name;
        if (!c.opens) continue;
        EXPECT_EQ(bundle.subjectLine(), "/CN=127.0.0.1");
        // 59 characters fit 20 bytes written as two hex digits each with 19 separators between
        // them: 40 + 19.
        EXPECT_EQ(certificateFingerprint(bundle.certificate()).size(), 59u);
        // Made valid for 20 days, so the certificate ends within 21 days but not within 19.
        EXPECT_TRUE(bundle.expiresWithin(21 * 24 * 3600));
        EXPECT_FALSE(bundle.expiresWithin(19 * 24 * 3600));
    }
    // A SHA-512 digest is 64 bytes, hence 128 hex digits.
    EXPECT_EQ(certificateBundlePassword("id").size(), 128u);
}

TEST(CertificateBundlePassword, TheIssuersConstantIsASettingThatDefaultsToTheSharedOne) {
    ::unsetenv("VORN_MEDIA_SERVER_BUNDLE_PASSWORD_PREFIX");
    // The variable is removed first, so a value inherited from the environment can't take the
    // place of the default.
    const std::string shared = certificateBundlePassword("id");
    EXPECT_EQ(shared, CryptoHash(CryptoHash::SHA512, "vrndid").getText());
    ::setenv("VORN_MEDIA_SERVER_BUNDLE_PASSWORD_PREFIX", "wxyz", 1);
    // Prefix and identifier are joined without a separator, wxyz and id giving wxyzid. The new
    // value takes effect within the same process, so it isn't fixed at the first call.
    EXPECT_EQ(certificateBundlePassword("id"), CryptoHash(CryptoHash::SHA512, "wxyzid").getText());
    ::setenv("VORN_MEDIA_SERVER_BUNDLE_PASSWORD_PREFIX", "", 1);
    EXPECT_EQ(certificateBundlePassword("id"), shared);
    ::unsetenv("VORN_MEDIA_SERVER_BUNDLE_PASSWORD_PREFIX");
}

}  // namespace
}  // namespace vorn::server
