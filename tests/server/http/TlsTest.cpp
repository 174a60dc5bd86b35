// TLS and plain HTTP on the server's one port, with a certificate chain made at test time.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "server/http/HttpServer.h"
#include "server/http/HttpSession.h"
#include "server/http/NotificationStreams.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/DeviceCertificate.h"
#include "server/runtime/Log.h"
#include "server/runtime/MachineIdentifier.h"
#include "server/runtime/MyVornManager.h"
#include "server/runtime/ServerEventManager.h"
#include "tests/server/http/SocketTestSupport.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestCertificates.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// A body larger than the socket takes at once, so that TLS writes go out in pieces.
const std::string kLargeBody = [] {
    std::string body(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    return body;
}();

class TlsProbeHandler : public VornRequestHandler {
public:
    explicit TlsProbeHandler(std::string filePath) : filePath_(std::move(filePath)) {}
    std::string getIdentifier() const override { return "com.vornapp.tls-probe"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/tls"); }
    HttpReplyPtr handle(HttpRequest& request) override {
        if (request.uri == "/tls/large") return HttpReply::create(200, kLargeBody, "text/plain");
        // More than the sockets of both ends hold: the client takes it as fast as it reads.
        if (request.uri == "/tls/huge") return HttpReply::create(200, std::string(16 * 1024 * 1024, 'h'), "text/plain");
        if (request.uri == "/tls/file") return HttpReply::createFileReply(filePath_, -1, 0, "application/octet-stream");
        return HttpReply::create(200, "scheme=" + request.scheme, "text/plain");
    }

private:
    std::string filePath_;
};

class ConfiguredEvents : public IServerEventSink {
public:
    ConfiguredEvents() { ServerEventManager::GetSingleton()->subscribe(ServerEvents::kHttpServerConfigured, this); }
    ~ConfiguredEvents() override { ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kHttpServerConfigured, this); }
    void onHttpServerConfigured() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // True once the event has fired n times in all.
    bool waitForCount(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Whether the local TLS library can offer any of these suites at all.
bool canOffer(const char* ciphers) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    bool can = SSL_CTX_set_cipher_list(context, ciphers) == 1;
    SSL_CTX_free(context);
    return can;
}

// Whether a client limited to these versions and ciphers completes a handshake. The client
// itself allows everything (security level 0), so a refusal is the server's.
bool handshakes(uint16_t port, int minVersion, int maxVersion, const char* ciphers, const char* sourceAddress = nullptr) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_min_proto_version(context, minVersion);
    SSL_CTX_set_max_proto_version(context, maxVersion);
    if (SSL_CTX_set_cipher_list(context, ciphers) != 1) {
        SSL_CTX_free(context);
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (sourceAddress) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = inet_addr(sourceAddress);
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool done = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        done = SSL_connect(ssl) == 1;
        SSL_free(ssl);
    }
    ::close(fd);
    SSL_CTX_free(context);
    return done;
}

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The test's own TLS client writes with plain write(); a server that hangs up on it
        // must fail the handshake, not end the program.
        signal(SIGPIPE, SIG_IGN);
        setupMachineIdentifiers();
        dir_ = new TempDir("vorn-tls");
        certificates_ = new TestCertificates(dir_->path);
        if (certificates_->ok()) bundle_ = certificates_->makeBundle("device", 30, certificateBundlePassword());
    }
    static void TearDownTestSuite() {
        delete certificates_;
        delete dir_;
    }

    void SetUp() override {
        if (bundle_.empty()) GTEST_SKIP() << "the openssl command could not make the test certificates";
        filePath_ = dir_->path + "/served.bin";
        std::ofstream(filePath_, std::ios::binary) << kLargeBody;
        ASSERT_TRUE(server_.start());
        server_->addHandler(std::make_shared<TlsProbeHandler>(filePath_));
        server_->addFilter(&allow_);
        server_.run();
    }
    void TearDown() override {
        server_.stop();
        MyVornManager::removeCertificates();
    }

    void storeCertificate(bool withIntermediate = true) {
        std::filesystem::copy_file(bundle_, MyVornManager::certificatePath(), std::filesystem::copy_options::overwrite_existing);
        if (withIntermediate)
            std::filesystem::copy_file(certificates_->intermediatePath(), MyVornManager::caCertificatePath(),
                                       std::filesystem::copy_options::overwrite_existing);
    }

    // GETs of the paths over one libcurl handle (so one kept-alive connection); the bodies,
    // or "error: ..." for a failed transfer.
    std::vector<std::string> fetch(const std::string& scheme, const std::vector<std::string>& paths) {
        CURL* curl = curl_easy_init();
        std::vector<std::string> bodies;
        for (const std::string& path : paths) {
            std::string body;
            std::string url = scheme + "://127.0.0.1:" + std::to_string(server_.port()) + path;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
            curl_easy_setopt(curl, CURLOPT_CAINFO, certificates_->rootPath().c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
            CURLcode result = curl_easy_perform(curl);
            bodies.push_back(result == CURLE_OK ? body : std::string("error: ") + curl_easy_strerror(result));
        }
        curl_easy_cleanup(curl);
        return bodies;
    }

    static TempDir* dir_;
    static TestCertificates* certificates_;
    static std::string bundle_;
    std::string filePath_;
    AllowAll allow_;
    LoopbackServer server_;
};

TempDir* TlsTest::dir_ = nullptr;
TestCertificates* TlsTest::certificates_ = nullptr;
std::string TlsTest::bundle_;

}  // namespace

TEST_F(TlsTest, TlsAndPlainHttpShareThePort) {
    CapturedLog log;
    storeCertificate();
    server_->installCertificate(false);
    ASSERT_TRUE(server_->certificateInstalled());
    // Installation reports each step, in this order.
    std::string debug = log.linesAtLevel(LOG_LEVEL_DEBUG);
    size_t fingerprint = debug.find("CERT: Installed certificate with fingerprint ");
    size_t key = debug.find("CERT: Installed new private key.");
    size_t subject = debug.find("CERT: Subject name is /CN=127.0.0.1");
    size_t intermediate = debug.find("CERT: Installed intermediate certificate.");
    ASSERT_NE(intermediate, std::string::npos) << debug;
    EXPECT_TRUE(fingerprint < key && key < subject && subject < intermediate) << debug;

    // Several requests on one TLS connection, replies small, large and from a file.
    auto secure = fetch("https", {"/tls/small", "/tls/large", "/tls/file", "/tls/small"});
    EXPECT_EQ(secure[0], "scheme=https");
    EXPECT_TRUE(secure[1] == kLargeBody) << secure[1].substr(0, 80);
    EXPECT_TRUE(secure[2] == kLargeBody) << secure[2].substr(0, 80);
    EXPECT_EQ(secure[3], "scheme=https");
    EXPECT_TRUE(log.waitFor(" (pipelined: 4)"));

    EXPECT_EQ(fetch("http", {"/tls/small"}), std::vector<std::string>{"scheme=http"});
    ASSERT_TRUE(log.waitFor("Completed: [", std::chrono::seconds(5)));
    int secureLines = 0, plainLines = 0;
    for (const auto& [level, line] : log.lines()) {
        if (line.rfind("Request: ", 0) != 0) continue;
        (line.find(" TLS") != std::string::npos ? secureLines : plainLines)++;
    }
    EXPECT_EQ(secureLines, 4);
    EXPECT_EQ(plainLines, 1);
}

// The word to go on with a body goes through TLS like any answer: a client that waits for it
// longer than it waits for the whole exchange sends its body only once it came.
TEST_F(TlsTest, AClientThatAsksBeforeItsBodyIsToldToGoOn) {
    storeCertificate();
    server_->installCertificate(false);
    ASSERT_TRUE(server_->certificateInstalled());
    CURL* curl = curl_easy_init();
    std::string url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/tls/upload";
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Expect: 100-continue");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CAINFO, certificates_->rootPath().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "Wiki");
    curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 60000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    EXPECT_EQ(answer, "scheme=https");
}

// A stream takes the bare socket over, so a WebSocket over TLS is refused with an answer, and no
// stream is left registered for later broadcasts to write to.
TEST_F(TlsTest, SecureWebSocketUpgradeIsRefusedAndLeavesNoStream) {
    server_->addHandler(std::make_shared<WebSocketRequestHandler>());
    storeCertificate();
    server_->installCertificate(false);
    const std::size_t before = NotificationStreamManager::GetSingleton()->streamCount();
    CURL* curl = curl_easy_init();
    const std::string url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/:/websockets/notifications";
    curl_slist* headers = nullptr;
    for (const char* header : {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "X-Vorn-Account-ID: 1"})
        headers = curl_slist_append(headers, header);
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CAINFO, certificates_->rootPath().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    EXPECT_EQ(status, 501);
    EXPECT_EQ(NotificationStreamManager::GetSingleton()->streamCount(), before);
}

TEST_F(TlsTest, OldProtocolsAndWeakCiphersAreRefused) {
    storeCertificate();
    server_->installCertificate(false);
    ASSERT_TRUE(handshakes(server_.port(), TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256"));
    struct Case {
        const char* name;
        int minVersion;
        int maxVersion;
        const char* ciphers;
    };
    for (const Case& c : {Case{"TLS 1.0", TLS1_VERSION, TLS1_VERSION, "ALL:@SECLEVEL=0"},
                          Case{"TLS 1.1", TLS1_1_VERSION, TLS1_1_VERSION, "ALL:@SECLEVEL=0"},
                          Case{"3DES", TLS1_2_VERSION, TLS1_2_VERSION, "DES-CBC3-SHA:@SECLEVEL=0"},
                          Case{"RC4", TLS1_2_VERSION, TLS1_2_VERSION, "RC4:@SECLEVEL=0"},
                          Case{"no encryption", TLS1_2_VERSION, TLS1_2_VERSION, "NULL-SHA256:NULL-SHA:@SECLEVEL=0"}}) {
        // Some systems' TLS libraries are built without the weakest suites at all.
        if (!canOffer(c.ciphers)) {
            std::printf("  %s: not offered by this system's TLS library, skipped\n", c.name);
            continue;
        }
        CapturedLog log;
        EXPECT_FALSE(handshakes(server_.port(), c.minVersion, c.maxVersion, c.ciphers)) << c.name;
        EXPECT_TRUE(log.waitFor("CERT: Error in TLS handshake: ")) << c.name;
    }
}

TEST_F(TlsTest, InstallationNeedsBothFilesAndTheRightPassword) {
    struct Case {
        const char* name;
        bool intermediate;
        std::string password;
        bool installed;
    };
    for (const Case& c : {Case{"bundle without intermediate", false, certificateBundlePassword(), false},
                          Case{"bundle for another machine", true, certificateBundlePassword("another machine"), false},
                          Case{"both files", true, certificateBundlePassword(), true}}) {
        std::string bundle = certificates_->makeBundle("case", 30, c.password);
        ASSERT_FALSE(bundle.empty());
        MyVornManager::removeCertificates();
        std::filesystem::copy_file(bundle, MyVornManager::certificatePath());
        if (c.intermediate) std::filesystem::copy_file(certificates_->intermediatePath(), MyVornManager::caCertificatePath());
        server_->installCertificate(false);
        EXPECT_EQ(server_->certificateInstalled(), c.installed) << c.name;
        EXPECT_EQ(handshakes(server_.port(), TLS1_2_VERSION, TLS1_3_VERSION, "DEFAULT"), c.installed) << c.name;
    }
}

TEST_F(TlsTest, RemovalDeletesTheFilesAndRefusesTls) {
    ConfiguredEvents events;
    storeCertificate();
    server_->scheduleInstallCertificate();
    ASSERT_TRUE(events.waitForCount(1));
    ASSERT_TRUE(handshakes(server_.port(), TLS1_2_VERSION, TLS1_3_VERSION, "DEFAULT"));

    server_->scheduleRemoveCertificate();
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(events.count(), 2);
    EXPECT_FALSE(server_->certificateInstalled());
    EXPECT_FALSE(std::filesystem::exists(MyVornManager::certificatePath()));
    EXPECT_FALSE(std::filesystem::exists(MyVornManager::caCertificatePath()));
    EXPECT_FALSE(handshakes(server_.port(), TLS1_2_VERSION, TLS1_3_VERSION, "DEFAULT"));
    EXPECT_EQ(fetch("http", {"/tls/small"}), std::vector<std::string>{"scheme=http"});
}

TEST_F(TlsTest, StalledHandshakeIsDroppedAfterTheReadTimeout) {
    server_.stop();
    HttpServerOptions options;
    options.readTimeout = std::chrono::milliseconds(200);
    ASSERT_TRUE(server_.start(options));
    server_.run();
    storeCertificate();
    server_->installCertificate(false);
    CapturedLog log;
    Client client(server_.port());
    // A record header that promises a hello which never comes.
    client.send(std::string("\x16\x03\x01\x00\xff", 5));
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(log.waitFor("CERT: Error in TLS handshake: "));
}

TEST_F(TlsTest, LoopbackOnlyRuleLeavesTlsClientsAlone) {
    storeCertificate();
    server_->installCertificate(false);
    server_->setPlainLoopbackOnly(true);
    Client plain(server_.port(), "127.0.0.2");
    plain.send(get("/tls/small"));
    EXPECT_TRUE(plain.closedByServer());
    EXPECT_TRUE(handshakes(server_.port(), TLS1_2_VERSION, TLS1_3_VERSION, "DEFAULT", "127.0.0.2"));
    EXPECT_EQ(fetch("http", {"/tls/small"}), std::vector<std::string>{"scheme=http"});
}

// A client that reads slowly but without a pause as long as the send time-out gets an answer
// made in memory whole, however much longer than that time-out the whole answer takes (four
// times here: a time-out shorter still would also drop a reader that a loaded machine, under a
// sanitizer, leaves without the processor for a moment).
TEST_F(TlsTest, ASlowClientGetsALargeAnswerWhole) {
    server_.stop();
    HttpServerOptions options;
    options.sendTimeout = std::chrono::milliseconds(1000);
    ASSERT_TRUE(server_.start(options));
    server_->addHandler(std::make_shared<TlsProbeHandler>(filePath_));
    server_->addFilter(&allow_);
    server_.run();
    storeCertificate();
    server_->installCertificate(false);

    CURL* curl = curl_easy_init();
    std::string body;
    const std::string url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/tls/huge";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CAINFO, certificates_->rootPath().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // A small receive buffer, set before the connect, and a reader slower than the server.
    curl_easy_setopt(
        curl, CURLOPT_SOCKOPTFUNCTION, +[](void*, curl_socket_t fd, curlsocktype) {
            int size = 64 * 1024;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            return static_cast<int>(CURL_SOCKOPT_OK);
        });
    curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(4 * 1024 * 1024));
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    EXPECT_EQ(body.size(), 16u * 1024 * 1024);
}

// As over plain HTTP, a TLS client that stopped reading, whose request thread waits to write it
// an answer's head, holds up none of the clients its I/O thread serves.
TEST_F(TlsTest, AClientStuckInAHeadsWriteHoldsUpNoOtherClient) {
    server_.stop();
    HttpServerOptions options;
    options.readTimeout = std::chrono::seconds(4);
    ASSERT_TRUE(server_.start(options));
    server_->addHandler(std::make_shared<TlsProbeHandler>(filePath_));
    server_->addFilter(&allow_);
    server_.run();
    storeCertificate();
    server_->installCertificate(false);
    CapturedLog log;

    // The first connection: served on the loop that also accepts.
    int fd = connectWithSmallReceiveBuffer(server_.port(), 1024);
    ASSERT_GE(fd, 0);
    const auto connected = std::chrono::steady_clock::now();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
    // Idle for a while first: the write that waits ends that much after the time-out runs out.
    std::this_thread::sleep_until(connected + std::chrono::seconds(1));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += get("/tls/file", "", "HEAD");
    bool stuck = false;
    bool failed = false;
    for (int round = 0; round < 400 && !stuck && !failed; ++round) {
        for (size_t sent = 0; sent < batch.size() && !stuck && !failed;) {
            int n = SSL_write(ssl, batch.data() + sent, static_cast<int>(batch.size() - sent));
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            failed = SSL_get_error(ssl, n) != SSL_ERROR_WANT_WRITE;
            pollfd writable{fd, POLLOUT, 0};
            stuck = !failed && ::poll(&writable, 1, 500) == 0;
        }
    }
    ASSERT_TRUE(stuck);
    // The server answers what it read before that write began to wait.
    for (int lines = -1, round = 0; round < 100 && log.countContaining("HEAD /tls/file") != lines; ++round) {
        lines = log.countContaining("HEAD /tls/file");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Past the read time-out armed at the connect; the head's write waits on for a while longer,
    // and ends (written or given up) only after the others were answered.
    std::this_thread::sleep_until(connected + options.readTimeout + std::chrono::milliseconds(200));
    const int stuckLines = log.countContaining("HEAD /tls/file");
    ASSERT_FALSE(log.contains("Error writing reply"));
    for (int i = 0; i < 2; ++i) {
        Client other(server_.port());
        other.send(get("/tls/plain"));
        auto response = other.read();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "scheme=http");
    }
    EXPECT_EQ(log.countContaining("HEAD /tls/file"), stuckLines);
    EXPECT_FALSE(log.contains("Error writing reply"));
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(fd);
}

// As over plain HTTP, a TLS client that asks for a file and then takes none of it is dropped.
TEST_F(TlsTest, AClientThatTakesNoneOfAFileIsDropped) {
    server_.stop();
    HttpServerOptions options;
    options.sendTimeout = std::chrono::milliseconds(300);
    ASSERT_TRUE(server_.start(options));
    server_->addHandler(std::make_shared<TlsProbeHandler>(filePath_));
    server_->addFilter(&allow_);
    server_.run();
    storeCertificate();
    server_->installCertificate(false);
    std::ofstream(filePath_, std::ios::binary | std::ios::trunc) << std::string(32 * 1024 * 1024, 'f');
    CapturedLog log;

    const long before = HttpSession::liveCount();
    int fd = connectWithSmallReceiveBuffer(server_.port(), 4096);
    ASSERT_GE(fd, 0);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
    const std::string request = get("/tls/file");
    ASSERT_EQ(SSL_write(ssl, request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
    char first[64];
    ASSERT_GT(SSL_read(ssl, first, sizeof first), 0);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (HttpSession::liveCount() > before && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(HttpSession::liveCount(), before);
    EXPECT_TRUE(log.contains("took none of its answer in time, dropping connection."));
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(fd);
}
