/*
 * Hands requests straight to a LogRequestHandler, without an HTTP server, and checks the answered
 * status together with the lines that reached the log. A CapturedLog has to exist before the
 * request whose lines it is to hold. The networked copy is switched through a callback given to
 * the handler: most tests use one that records the minutes it is called with, while the last
 * installs the process logger's own and reads the datagrams from a local UdpCollector.
 */
#include "server/logging/LogRequestHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/http/HttpRequest.h"
#include "server/runtime/Log.h"
#include "server/runtime/NetworkedLog.h"
#include "server/runtime/Preferences.h"
#include "tests/server/runtime/UdpCollector.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {
namespace {

ProgramDataRoot gDataRoot("vorn-logging");

class LogHandler : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback captures the fixture and reads switchAccepts when it is called, so a test
        // can turn acceptance off later without building a new handler.
        useSwitch([this](int minutes) {
            switchedMinutes.push_back(minutes);
            return switchAccepts;
        });
    }
    void useSwitch(NetworkedLogSwitch networkedSwitch) { handler = std::make_unique<LogRequestHandler>(std::move(networkedSwitch)); }

    // The components are the path split at its slashes, so /log is an empty string followed by
    // log. No headers or account are set.
    int send(const std::vector<std::string>& components, const std::map<std::string, std::string>& parameters) {
        HttpRequest request;
        request.method = "GET";
        request.pathComponents = components;
        request.parameters = parameters;
        return handler->handle(request)->status;
    }

    std::unique_ptr<LogRequestHandler> handler;
    std::vector<int> switchedMinutes;
    bool switchAccepts = true;
};

TEST_F(LogHandler, ClientLinesAreWrittenOnceAsSourceAndMessage) {
    std::vector<std::string> prefixes;
    handler->getPrefixes(prefixes);
    EXPECT_EQ(prefixes, std::vector<std::string>{"/log"});
    EXPECT_EQ(handler->getIdentifier(), "com.vornapp.log");

    CapturedLog log;
    EXPECT_EQ(send({"", "log"}, {{"level", "2"}, {"source", "player"}, {"message", "started playback"}}), 200);
    // A level that is not a number does not refuse the request: the line is still written, as an
    // error.
    EXPECT_EQ(send({"", "log"}, {{"level", "x"}, {"source", "s"}, {"message", "not a number"}}), 200);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(int(LOG_LEVEL_INFO), std::string("[player] started playback")));
    EXPECT_EQ(lines[1], std::make_pair(int(LOG_LEVEL_ERROR), std::string("[s] not a number")));
}

TEST_F(LogHandler, MissingParametersAnswer400AndLogNothing) {
    CapturedLog log;
    const std::map<std::string, std::string> incomplete[] = {
        {{"level", "2"}, {"message", "m"}},
        {{"level", "2"}, {"source", "s"}},
        {{"source", "s"}, {"message", "m"}},
        {},
    };
    for (const auto& parameters : incomplete) EXPECT_EQ(send({"", "log"}, parameters), 400);
    EXPECT_TRUE(log.lines().empty());
    // An incomplete log request must not fall through to the networked switch either.
    EXPECT_TRUE(switchedMinutes.empty());
}

// A caller must not be able to forge further log lines or hide text behind a NUL.
TEST_F(LogHandler, ControlCharactersAreEscapedIntoOneLine) {
    CapturedLog log;
    const char forged[] = "ok\r\n[May 1 12:00:00] ERROR - forged\0hidden\x1b[2J\\";
    // The explicit length keeps the text after the embedded NUL, where building from the bare
    // pointer would stop at "forged". The subtracted one is the literal's own terminator.
    std::string message(forged, sizeof forged - 1);
    ASSERT_EQ(send({"", "log"}, {{"level", "2"}, {"source", "a\nb"}, {"message", message}}), 200);
    ASSERT_EQ(log.lines().size(), 1u);
    // The one backslash at the end of the input is doubled as well, so a backslash the client
    // typed can be told from one that escaping added.
    EXPECT_EQ(log.lines()[0].second, "[a\\nb] ok\\r\\n[May 1 12:00:00] ERROR - forged\\x00hidden\\x1b[2J\\\\");
}

// A client that logs the request it made hands over the same secrets any request may carry; they
// must not reach the log (or the networked copy) where the request itself would have been masked.
TEST_F(LogHandler, SecretsInClientTextAreMaskedAsInAnyRequest) {
    const struct {
        std::string source;
        std::string message;
        std::string line;
    } cases[] = {
        {"net", "retrying with X-Vorn-Pass: 0f0e0d0c-owner", "[net] retrying with X-Vorn-Pass: xxxxxxxxxxxxxx"},
        {"net", "GET /library?X-Vorn-Pass=0f0e0d0c-owner&x=1", "[net] GET /library?X-Vorn-Pass=xxxxxxxxxxxxxx&x=1"},
        {"net", "form password%3Dhunter2-secret sent", "[net] form password%3Dxxxxxxxxxxxxxx sent"},
        {"Password=hunter2-secret", "m", "[Password=xxxxxxxxxxxxxx] m"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps its line at index 0. Only the secret's value is
        // replaced: its name, the separator (also as %3D) and later text such as &x=1 stay
        // readable, and the source is masked like the message.
        CapturedLog log;
        ASSERT_EQ(send({"", "log"}, {{"level", "2"}, {"source", c.source}, {"message", c.message}}), 200);
        ASSERT_EQ(log.lines().size(), 1u) << c.message;
        EXPECT_EQ(log.lines()[0].second, c.line);
    }
}

TEST_F(LogHandler, HugeMessageIsOneEscapedLineAndTokensStayMasked) {
    CapturedLog log;
    std::string huge;
    // The size is tested before each append, so the text ends at 1 MiB or a few bytes above.
    for (std::size_t i = 0; huge.size() < 1024 * 1024; ++i) huge += "line " + std::to_string(i) + "\r\n";
    ASSERT_EQ(send({"", "log"}, {{"level", "2"}, {"source", "s"}, {"message", huge}}), 200);
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string line = log.lines()[0].second;
    // Searching backwards from position 0 can match only there, which makes this a test for the
    // prefix.
    EXPECT_EQ(line.rfind("[s] line 0\\r\\nline 1\\r\\n", 0), 0u);
    // The logger cuts long lines; what is left is still a single line.
    EXPECT_LT(line.size(), huge.size());
    // The length of 3 puts the NUL into the searched set; without it the literal would end after
    // the line feed.
    EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos);

    CapturedLog tokens;
    const std::string token = "abcdefghijklmnopqrst";
    // The token goes in twice, once in each field, so masking just one of them would still leave
    // it to be found below.
    ASSERT_EQ(send({"", "log"}, {{"level", "2"}, {"source", "X-Vorn-Token=" + token}, {"message", "?token=" + token}}), 200);
    ASSERT_EQ(tokens.lines().size(), 1u);
    EXPECT_EQ(tokens.lines()[0].second.find(token), std::string::npos) << tokens.lines()[0].second;
}

TEST_F(LogHandler, NetworkedSwitchTakesClampedMinutes) {
    struct Case {
        std::map<std::string, std::string> parameters;
        int minutes;
    };
    // Minutes are held between 1 and 1440: 0 and -20 become 1, 99999999 becomes 1440. A missing
    // value or one that is not a number gives 30 instead of an error.
    const Case cases[] = {
        {{}, 30},
        {{{"minutes", "5"}}, 5},
        {{{"minutes", "0"}}, 1},
        {{{"minutes", "-20"}}, 1},
        {{{"minutes", "99999999"}}, 24 * 60},
        {{{"minutes", "soon"}}, 30},
    };
    for (const Case& c : cases) {
        // The callback appends, so without clearing, the comparison below would see earlier cases
        // too. It also proves one call per request.
        switchedMinutes.clear();
        EXPECT_EQ(send({"", "log", "networked"}, c.parameters), 200);
        EXPECT_EQ(switchedMinutes, std::vector<int>{c.minutes});
    }

    switchAccepts = false;
    EXPECT_EQ(send({"", "log", "networked"}, {}), 403);
    // Without a networked copy installed the switch refuses.
    useSwitch({});
    // The further path component and the complete log parameters do not turn this into a log line,
    // which would answer 200; it still goes to the switch.
    EXPECT_EQ(send({"", "log", "networked", "more"}, {{"level", "2"}, {"source", "s"}, {"message", "m"}}), 403);
}

// The switch as the program installs it: the process logger's copy, on a loopback collector.
TEST_F(LogHandler, NetworkedRequestSendsTheServerLogToTheCollector) {
    setenv("VORN_NET_LOOPBACK_ONLY", "1", 1);
    UdpCollector collector;
    // The port is known only once the collector is open, so it has to come before the preference
    // that names it.
    ASSERT_GT(collector.port(), 0);
    Preferences* preferences = Preferences::instance();
    preferences->platformSetString(NetworkedLog::kHostPreference, "127.0.0.1");
    preferences->platformSetInt(NetworkedLog::kPortPreference, collector.port());
    preferences->platformSetString("VornOnlineUsername", "ann");
    useSwitch([](int minutes) { return Logger::instance()->enableNetworkedLogging(minutes); });

    // Host, port and user name are already in place, so the 403 and the 200 that follows turn on
    // the mail preference, read anew for each request.
    preferences->platformSetString("VornOnlineMail", "");
    EXPECT_EQ(send({"", "log", "networked"}, {}), 403);
    preferences->platformSetString("VornOnlineMail", "ann@example.com");
    EXPECT_EQ(send({"", "log", "networked"}, {{"minutes", "2"}}), 200);
    // Switching on sends a line of its own first. It must be taken here, or the next read would
    // return it in place of the client's line. A read that yields nothing becomes an empty string
    // and fails the check instead of throwing.
    EXPECT_NE(collector.next().value_or("").find("x VornMediaServer: [ann] Vorn Media Server v"), std::string::npos);
    EXPECT_EQ(send({"", "log"}, {{"level", "2"}, {"source", "player"}, {"message", "token=abcdefghijklmnopqrstuvwxyz"}}), 200);
    std::string line = collector.next().value_or("");
    EXPECT_TRUE(line.starts_with("<134>")) << line;
    EXPECT_TRUE(line.ends_with(" x VornMediaServer: [ann] [player] token=xxxxxxxxxxxxxxxxxxxxxxxxxx")) << line;
}

}  // namespace
}  // namespace vorn::test
