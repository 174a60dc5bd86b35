#include "server/runtime/NetworkedLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/Clock.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"
#include "server/runtime/Preferences.h"
#include "tests/server/runtime/RuntimeTestSupport.h"
#include "tests/server/runtime/UdpCollector.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Platform preferences for one test, put back on the way out.
class TextPreferences {
public:
    ~TextPreferences() {
        for (auto& [key, value] : before_) Preferences::instance()->platformSetString(key, value);
    }
    void set(const std::string& key, const std::string& value) {
        before_.emplace_back(key, Preferences::instance()->platformGetString(key, ""));
        Preferences::instance()->platformSetString(key, value);
    }

private:
    std::vector<std::pair<std::string, std::string>> before_;
};

// An account that may switch the copy on, and a collector it sends to.
class NetworkedLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VORN_NET_LOOPBACK_ONLY", "1", 1);
        ASSERT_GT(collector.port(), 0);
        preferences.set("VornOnlineMail", "ann@example.com");
        preferences.set("VornOnlineUsername", "ann");
        preferences.set(NetworkedLog::kHostPreference, "127.0.0.1");
        Preferences::instance()->platformSetInt(NetworkedLog::kPortPreference, collector.port());
    }
    void TearDown() override { Preferences::instance()->platformSetInt(NetworkedLog::kPortPreference, NetworkedLog::kDefaultPort); }

    std::string fileText() {
        logger->flush();
        return readWholeFile(logger->logFilePath(0));
    }
    // The collector's next datagram without its time stamp.
    std::string nextWithoutStamp() {
        std::string datagram = collector.next().value_or("(nothing)");
        return std::regex_replace(datagram, std::regex(R"(^(<\d+>)[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d )"), "$1");
    }

    UdpCollector collector;
    TextPreferences preferences;
    TempDir dir;
    std::unique_ptr<Logger> logger = std::make_unique<Logger>(dir.path);
};

}  // namespace

TEST(NetworkedLogDatagram, CarriesSeverityHeaderAndUserAndStaysWithin1024Bytes) {
    const std::pair<int, int> codes[] = {{-1, 128}, {0, 128}, {1, 132}, {2, 134}, {3, 135}, {4, 136}, {5, 128}};
    for (auto [level, code] : codes) EXPECT_EQ(NetworkedLog::severityCode(level), code) << level;

    std::string datagram = NetworkedLog::formatDatagram(LOG_LEVEL_INFO, 1700000000, "hello", "ann");
    EXPECT_TRUE(std::regex_match(datagram, std::regex(R"(<134>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d x VornMediaServer: \[ann\] hello)")))
        << datagram;
    std::string header = NetworkedLog::formatDatagram(LOG_LEVEL_INFO, 1700000000, "", "");
    EXPECT_TRUE(header.ends_with(": [] ")) << header;
    for (std::size_t textLength : {std::size_t(0), 1024 - header.size(), 1025 - header.size(), std::size_t(5000)}) {
        std::string cut = NetworkedLog::formatDatagram(LOG_LEVEL_INFO, 1700000000, std::string(textLength, 'y'), "");
        EXPECT_EQ(cut.size(), std::min<std::size_t>(1024, header.size() + textLength)) << textLength;
        EXPECT_TRUE(cut.starts_with(header));
    }
    // Three-byte characters, from a user name or the text, are never cut in half.
    std::string wide;
    while (wide.size() < 1200) wide += "\xe6\x97\xa5";
    for (const auto& [text, user] : {std::pair<std::string, std::string>{wide, ""}, {"", wide}, {"a" + wide, ""}, {"ab" + wide, ""}}) {
        const std::string cut = NetworkedLog::formatDatagram(LOG_LEVEL_INFO, 1700000000, text, user);
        const std::string whole = header.substr(0, header.size() - 2) + user + "] " + text;
        EXPECT_LE(cut.size(), 1024u);
        EXPECT_GT(cut.size(), 1021u);
        EXPECT_EQ(whole.compare(0, cut.size(), cut), 0);
        EXPECT_NE(static_cast<unsigned char>(whole[cut.size()]) & 0xC0, 0x80) << cut.size();
    }
}

TEST_F(NetworkedLogTest, SendsEveryAcceptedLineMaskedAfterTheBanner) {
    ASSERT_TRUE(logger->enableNetworkedLogging(5));
    EXPECT_EQ(nextWithoutStamp(), std::string("<135>x VornMediaServer: [ann] Vorn Media Server v") + getServerVersion() + " (" +
                                      getPlatformName() + " " + getPlatformVersion() + ")");
    {
        // Shown in the file, never on the network.
        Preferences::instance()->platformSetBool("logTokens", true);
        logger->log(LOG_LEVEL_INFO,
                    "GET /a?X-Vorn-Token=aaaaaaaaaaaaaaaaaaaaAAA&token=bbbbbbbbbbbbbbbbbbbbBBB&X-Vorn-Token=cccccccccccccccccccc");
        Preferences::instance()->platformSetBool("logTokens", false);
    }
    EXPECT_EQ(nextWithoutStamp(),
              "<134>x VornMediaServer: [ann] GET /a?X-Vorn-Token=xxxxxxxxxxxxxxxxxxxxxxx&token=xxxxxxxxxxxxxxxxxxxxxxx"
              "&X-Vorn-Token=xxxxxxxxxxxxxxxxxxxx");
    EXPECT_NE(fileText().find("X-Vorn-Token=aaaaaaaaaaaaaaaaaaaaAAA"), std::string::npos);

    Preferences::instance()->platformSetBool("logDebug", false);
    logger->log(LOG_LEVEL_DEBUG, "gated out");
    Preferences::instance()->platformSetBool("logDebug", true);
    preferences.set("VornOnlineUsername", "");
    logger->log(LOG_LEVEL_WARN, std::string(2000, 'w').c_str());
    std::string longOne = collector.next().value_or("");
    EXPECT_EQ(longOne.size(), 1024u);
    EXPECT_NE(longOne.find("x VornMediaServer: [] www"), std::string::npos) << longOne.substr(0, 80);
    EXPECT_TRUE(longOne.starts_with("<132>")) << longOne.substr(0, 80);
}

TEST_F(NetworkedLogTest, RunsForItsMinutesThenStopsAfterTheLineThatFindsTimeUp) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    ASSERT_TRUE(logger->enableNetworkedLogging(1));
    EXPECT_NE(nextWithoutStamp().find("Vorn Media Server v"), std::string::npos);
    clock->advance(30.0);
    // A second request while on keeps the first end time.
    EXPECT_TRUE(logger->enableNetworkedLogging(10));
    EXPECT_EQ(nextWithoutStamp(), "<135>x VornMediaServer: [ann] Enabling networked logging for 10 minutes.");
    clock->advance(30.0);
    logger->log(LOG_LEVEL_INFO, "last second");
    EXPECT_EQ(nextWithoutStamp(), "<134>x VornMediaServer: [ann] last second");
    clock->advance(1.0);
    logger->log(LOG_LEVEL_INFO, "too late");
    logger->log(LOG_LEVEL_INFO, "after the end");
    EXPECT_TRUE(
        std::regex_search(fileText(), std::regex("too late\n.*DEBUG - Time is up, disabling networked logging.\n.*after the end\n")))
        << fileText();

    // It can be switched on again, and the lines in between never went out.
    ASSERT_TRUE(logger->enableNetworkedLogging(1));
    EXPECT_NE(nextWithoutStamp().find("Vorn Media Server v"), std::string::npos);
}

TEST_F(NetworkedLogTest, ASwitchAfterTheEndTimeWithNoLineInBetweenStartsAFreshPeriod) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    ASSERT_TRUE(logger->enableNetworkedLogging(1));
    EXPECT_NE(nextWithoutStamp().find("Vorn Media Server v"), std::string::npos);
    // Quiet while the minute runs out: no DEBUG line (the request's own line is one) finds the
    // time up before the second switch comes in.
    Preferences::instance()->platformSetBool("logDebug", false);
    clock->advance(61.0);
    EXPECT_TRUE(logger->enableNetworkedLogging(5));
    logger->log(LOG_LEVEL_INFO, "after the second switch");
    clock->advance(240.0);
    logger->log(LOG_LEVEL_INFO, "four minutes on");
    Preferences::instance()->platformSetBool("logDebug", true);
    EXPECT_EQ(nextWithoutStamp(), "<134>x VornMediaServer: [ann] after the second switch");
    EXPECT_EQ(nextWithoutStamp(), "<134>x VornMediaServer: [ann] four minutes on");
}

TEST_F(NetworkedLogTest, RefusalsAndUnreachableCollectorsAreLoggedOnce) {
    struct Case {
        const char* mail;
        const char* host;
        bool enabled;
        const char* line;  // the one line about the copy in the log file, or nullptr for none
    } cases[] = {
        {"", "127.0.0.1", false, nullptr},
        {"ann@example.com", "", false, "ERROR - Error enabling networked logging: no log collector is configured.\n"},
        {"ann@example.com", "192.0.2.1", true, "ERROR - Error enabling networked logging: refused a connection to 192.0.2.1:"},
    };
    for (const Case& c : cases) {
        logger = std::make_unique<Logger>(dir.path);
        preferences.set("VornOnlineMail", c.mail);
        preferences.set(NetworkedLog::kHostPreference, c.host);
        EXPECT_EQ(logger->enableNetworkedLogging(5), c.enabled) << c.host;
        logger->log(LOG_LEVEL_INFO, "a line after");
        std::string text = fileText();
        EXPECT_EQ(text.find("Vorn Media Server v"), std::string::npos) << text;
        if (!c.line) {
            EXPECT_EQ(text.find("networked logging"), std::string::npos) << text;
            continue;
        }
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}
