// The real program serving TLS and plain HTTP on its one port, checked with the openssl client.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <filesystem>
#include <string>

#include "server/runtime/DeviceCertificate.h"
#include "tests/server/e2e/E2eSupport.h"
#include "tests/support/TestCertificates.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// The command's standard output and exit status.
std::pair<std::string, int> runCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    std::string out;
    char buffer[4096];
    // Reads until end of file, so the command never blocks on a full pipe before pclose waits for
    // it. Appending by length keeps any NUL bytes.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1. For a pipeline the shell
    // reports the last command's status.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Value of the first name="..." in the text, or empty when there is none: "size" in <a size="5">
// gives 5. A longer attribute name that ends in the same letters matches too.
std::string attribute(const std::string& xml, const std::string& name) {
    size_t start = xml.find(name + "=\"");
    if (start == std::string::npos) return "";
    start += name.size() + 2;
    return xml.substr(start, xml.find('"', start) - start);
}

}  // namespace

TEST(TlsEndToEnd, OpensslClientAndPlainClientShareThePort) {
    if (runCommand("command -v openssl").second != 0) GTEST_SKIP() << "no openssl command on PATH";
    TempDir dir;
    int port = closedPort();
    ASSERT_GT(port, 0);

    // The bundle is sealed for this installation's machine identifier, which the first run makes.
    std::string machine;
    {
        // The block ends this run before the second one takes the same port and data directory.
        ServerProcess first(dir.path, VORN_SERVER_RESOURCES_DIR, port);
        ASSERT_TRUE(first.waitForLog("Started HTTP server successfully.")) << first.log();
        machine = attribute(httpGet(port, "/identity").body, "machineIdentifier");
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitForExit(), 0);
    }
    ASSERT_FALSE(machine.empty());
    std::filesystem::create_directories(dir.path + "/certs");
    TestCertificates certificates(dir.path + "/certs");
    ASSERT_TRUE(certificates.ok());
    // The password derives from the machine identifier, so the bundle can't be made before the
    // first run has answered.
    std::string bundle = certificates.makeBundle("device", 30, certificateBundlePassword(machine));
    ASSERT_FALSE(bundle.empty());
    const std::string cache = dir.path + "/Vorn Media Server/Cache";
    std::filesystem::create_directories(cache);
    std::filesystem::copy_file(bundle, cache + "/certificate.p12");
    // The client below is given only the root, so its check passes only if the server sends this
    // intermediate along.
    std::filesystem::copy_file(certificates.intermediatePath(), cache + "/ca.crt");

    ServerProcess server(dir.path, VORN_SERVER_RESOURCES_DIR, port);
    ASSERT_TRUE(server.waitForLog("Started HTTP server successfully.")) << server.log();
    EXPECT_NE(server.log().find("CERT: Installed intermediate certificate."), std::string::npos) << server.log();

    // -ign_eof keeps the client reading after printf's input ends, and timeout bounds the wait at
    // 20 seconds. The handshake report and the HTTP answer arrive in one text.
    auto [secure, status] =
        runCommand("printf 'GET /identity HTTP/1.0\\r\\n\\r\\n' | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                   " -CAfile '" + certificates.rootPath() + "' -verify_return_error -verify_ip 127.0.0.1 -ign_eof 2>&1");
    EXPECT_EQ(status, 0) << secure;
    EXPECT_NE(secure.find("Verify return code: 0 (ok)"), std::string::npos) << secure;
    EXPECT_NE(secure.find(" 200 OK\r\n"), std::string::npos) << secure;
    // The identifier outlives the restart, as both runs share the data directory.
    EXPECT_EQ(attribute(secure, "machineIdentifier"), machine) << secure;

    EXPECT_EQ(httpGet(port, "/identity").status, 200);
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
}
