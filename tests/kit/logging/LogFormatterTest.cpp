/*
 * Pins down the text that VNKLogFormatter makes of a log message, what it scrubs from that text,
 * and how VNKLogging turns its verbose switch into levels. The formatter tests share a fixture
 * that fixes the time zone, the memory figure and the user name, so whole lines can be compared
 * character by character. Scrubbing is tested first on bare strings through the static
 * scrubMessage, then end to end, with real sinks attached to the shared LogFacility and their
 * output read back. The time zone, memory reader, sinks, log level and web server handler belong
 * to the process, not to a test, so tests that install a reader, zone, sink or handler also take
 * it away.
 */
#include "kit/logging/VNKLogFormatter.h"
#include "kit/logging/VNKLogging.h"
#include "platform/foundation/TimeZone.h"
#include "platform/log/LogSinks.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/kitfakes/FakeAccountManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

using platform::log::LogMessage;

namespace {

struct LogFormatterTest : ::testing::Test {
    void SetUp() override {
        platform::foundation::TimeZone::setDefaultTimeZone(platform::foundation::TimeZone::timeZoneForSecondsFromGMT(0));
        // The reader returns 12 << 20 bytes plus 12345 more, far less than another megabyte. The
        // expected lines show "12 MB", so the remainder must leave no trace.
        VNKLogFormatter::setResidentMemoryReader([] { return uint64_t(12) << 20 | 12345; });
        auto account = std::make_shared<VNKAccount>();
        account->username = "alice";
        accounts->setAccount(account);
    }
    // Both settings are static and outlive the fixture; without this reset, tests that run later
    // in the process would inherit UTC and the constant memory figure.
    void TearDown() override {
        VNKLogFormatter::setResidentMemoryReader(nullptr);
        platform::foundation::TimeZone::setDefaultTimeZone(std::nullopt);
    }

    static LogMessage message(uint32_t flag, std::string text) {
        LogMessage m;
        m.flag = flag;
        m.message = std::move(text);
        m.file = "Sources/file.m";
        m.line = 42;
        m.threadId = 0x2a;
        // 2024-01-02 03:04:05.678 UTC
        m.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1704164645678));
        return m;
    }

    std::shared_ptr<VNKAppInfo> app = std::make_shared<VNKAppInfo>("Vorn", "5.0", "iOS", "9.3");
    // Members are built before SetUp runs, which is why SetUp can already put an account here.
    // GoogleTest makes a new fixture for each test, so an account replaced in one test does not
    // reach the next.
    std::shared_ptr<FakeAccountManager> accounts = std::make_shared<FakeAccountManager>();
};

// Covers the flag letters: 1 is E, 2 is W, 4 is I, 8 is D, 16 is V, and an unlisted bit such as 32
// prints "(null)". The full form ends in a newline and names app and user; the basic form has
// neither.
TEST_F(LogFormatterTest, LinesReadAsTheFormatSays) {
    auto full = VNKLogFormatter::fullFormatter(app, accounts);
    auto basic = VNKLogFormatter::basicFormatter(app, accounts);
    // This manager holds no account, so the bracketed user name must vanish together with its
    // space, leaving no empty "[]" in the line.
    auto anonymous = VNKLogFormatter::fullFormatter(app, std::make_shared<FakeAccountManager>());
    struct Case {
        std::shared_ptr<VNKLogFormatter> formatter;
        uint32_t flag;
        const char* expected;
    } cases[] = {
        {full, 4, "Vorn 5.0 - iOS 9.3 [alice] 2024/01/02 03:04:05.678 (12 MB) (2a) I file.m:42 | msg\n"},
        {full, 1, "Vorn 5.0 - iOS 9.3 [alice] 2024/01/02 03:04:05.678 (12 MB) (2a) E file.m:42 | msg\n"},
        {full, 16, "Vorn 5.0 - iOS 9.3 [alice] 2024/01/02 03:04:05.678 (12 MB) (2a) V file.m:42 | msg\n"},
        {full, 32, "Vorn 5.0 - iOS 9.3 [alice] 2024/01/02 03:04:05.678 (12 MB) (2a) (null) file.m:42 | msg\n"},
        {basic, 2, "2024/01/02 03:04:05.678 (12 MB) (2a) W file.m:42 | msg"},
        {anonymous, 8, "Vorn 5.0 - iOS 9.3 2024/01/02 03:04:05.678 (12 MB) (2a) D file.m:42 | msg\n"},
    };
    for (auto& c : cases) EXPECT_EQ(c.formatter->formatLogMessage(message(c.flag, "msg")), c.expected);

    // The setters change a formatter already in use. Each part goes with its separator, and the
    // user name stays even when there is no app info, so the line starts at "[alice]".
    full->setIncludeTimestamp(false);
    full->setIncludeFreeMemory(false);
    full->setAppInfo(nullptr);
    EXPECT_EQ(full->formatLogMessage(message(4, "msg")), "[alice] (2a) I file.m:42 | msg\n");
}

// The user name carries a complete forged log line behind a newline. If the newline were written
// raw, the second half would read as a genuine error entry.
TEST_F(LogFormatterTest, AMessageOrUserNameCannotStartALineOfItsOwn) {
    auto account = std::make_shared<VNKAccount>();
    account->username = "bob\n2024/01/02 03:04:05.678 (12 MB) (2a) E x.m:1 | fake";
    accounts->setAccount(account);
    auto full = VNKLogFormatter::fullFormatter(app, accounts);
    full->setIncludeAppInfo(false);
    full->setIncludeTimestamp(false);
    full->setIncludeFreeMemory(false);
    // CR, LF and ESC come out as the visible texts \r, \n and \x1b, while the tab passes through
    // unchanged. The only real newline left is the one that ends the full form.
    EXPECT_EQ(full->formatLogMessage(message(4, "title a\r\nb\x1b[2K\tc")),
              "[bob\\n2024/01/02 03:04:05.678 (12 MB) (2a) E x.m:1 | fake] (2a) I file.m:42 | title a\\r\\nb\\x1b[2K\tc\n");
}

TEST_F(LogFormatterTest, ControlCharactersPastASCIIAreEscapedToo) {
    // A terminal takes U+009B as the start of an escape sequence, as it does ESC "[", and U+0085
    // as a line break; the letters around them, other text past ASCII and a sequence cut at the end
    // stay as they are.
    auto basic = VNKLogFormatter::basicFormatter(app, accounts);
    basic->setIncludeTimestamp(false);
    basic->setIncludeFreeMemory(false);
    // The literal is split because a C++ hex escape takes in as many hex digits as follow: "\x9b2"
    // or "\x85c" would be read as one escape. U+0080 and U+009F are the two ends of the escaped
    // range, and U+00A0 is the first character past it. The last byte, \xc2, is a sequence cut off
    // at the end.
    EXPECT_EQ(basic->formatLogMessage(message(4,
                                              "a\xc2\x9b"
                                              "2Kb\xc2\x85"
                                              "c\xc2\x80\xc2\x9f\xc2\xa0\xc3\xa9\xe2\x80\xae\xc2")),
              "(2a) I file.m:42 | a\\u009b2Kb\\u0085c\\u0080\\u009f\xc2\xa0\xc3\xa9\xe2\x80\xae\xc2");
}

TEST_F(LogFormatterTest, SecretsAreScrubbedWhole) {
    // Whether five characters are kept or replaced by "xxxxx", these fifteen follow, so a scrubbed
    // token is 20 characters long and does not show the length of the original.
    const std::string mask15 = "xxxxxxxxxxxxxxx";
    // Masks have a fixed width by kind: 20 characters for a token, 8 for a password, 4 for a PIN.
    // "pin=123456" and an empty "PIN=" therefore end up alike. The last rows are counterexamples:
    // "pinned=1" and plain text must come back unchanged.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        // A long token keeps only its first 5 characters, never its tail.
        {"GET /library?X-Vorn-Token=abcdefghijklmnopqrstuvwxyz HTTP/1.1", "GET /library?X-Vorn-Token=abcde" + mask15 + " HTTP/1.1"},
        {"GET /a?auth_token=abcdefghijklmnopqrstuvwxyz&b=1", "GET /a?auth_token=abcde" + mask15 + "&b=1"},
        {"x-vorn-token :  ABCDEFGHIJKLMNOPQRSTUVWX", "x-vorn-token :  ABCDE" + mask15},
        // A short token keeps nothing, at the end of a line too.
        {"X-Vorn-Token=short", "X-Vorn-Token=xxxxx" + mask15},
        {"/a?X-Vorn-Token=abc123&x=1", "/a?X-Vorn-Token=xxxxx" + mask15 + "&x=1"},
        {"<User authenticationToken=\"abcdefghijklmnopqrstuv\" id=\"1\"/>", "<User authenticationToken=\"abcde" + mask15 + "\" id=\"1\"/>"},
        {"<Device token=\"tok123\"/>", "<Device token=\"xxxxx" + mask15 + "\"/>"},
        {"{\"authToken\":\"abcdefghijklmnopqrstuvwxyz\"}", "{\"authToken\":\"abcde" + mask15 + "\"}"},
        // The access tokens of published devices, in the resource list and in cast status data.
        {"<Device name=\"a\" accessToken=\"abcdefghijklmnopqrstuv\"/>", "<Device name=\"a\" accessToken=\"abcde" + mask15 + "\"/>"},
        {"{\"server\":{\"accessToken\":\"abcdefghijklmnopqrstuvwxyz\"}}", "{\"server\":{\"accessToken\":\"abcde" + mask15 + "\"}}"},
        // Tokens of a URL that travels percent-encoded inside another URL's query.
        {"GET /photo/:/transcode?width=1&url=https%3A%2F%2Fh%2Fp%3FX-Vorn-Token%3Dabcdefghijklmnopqrstuvwxyz%26a%3D1 end",
         "GET /photo/:/transcode?width=1&url=https%3A%2F%2Fh%2Fp%3FX-Vorn-Token%3Dabcde" + mask15 + "%26a%3D1 end"},
        {"url=http%3A%2F%2Fh%2Fp%3Fauth_token%3dabc12", "url=http%3A%2F%2Fh%2Fp%3Fauth_token%3dxxxxx" + mask15},
        // Passwords lose everything up to the next white space.
        {"body user%5Blogin%5D=bob&user%5Bpassword%5D=hunter2&remember=1 end", "body user%5Blogin%5D=bob&user%5Bpassword%5D=xxxxxxxx end"},
        {"user[password]=hunter2&x=1", "user[password]=xxxxxxxx"},
        {"{\"login\":\"bob\",\"password\":\"hun\\\"ter2\"}", "{\"login\":\"bob\",\"password\":\"xxxxxxxx\"}"},
        // PINs of any length, and the bare prefix.
        {"PUT /home/users/7/switch?pin=123456", "PUT /home/users/7/switch?pin=xxxx"},
        {"/SWITCH?PIN=", "/SWITCH?PIN=xxxx"},
        // PINs and passwords in every other form they travel in: query, form body, JSON, header.
        {"POST /api/home/users/7/switch?X-Vorn-Client=a&pin=4321&x=1", "POST /api/home/users/7/switch?X-Vorn-Client=a&pin=xxxx&x=1"},
        {"body pin=4321&name=kid", "body pin=xxxx&name=kid"},
        {"{\"pin\":\"4321\",\"name\":\"kid\"}", "{\"pin\":\"xxxx\",\"name\":\"kid\"}"},
        {"{\"pin\": 4321}", "{\"pin\": xxxx}"},
        {"X-Vorn-Pin: 4321", "X-Vorn-Pin: xxxx"},
        {"login=bob&password=hunter2", "login=bob&password=xxxxxxxx"},
        {"X-Vorn-Password: hunter2 sent", "X-Vorn-Password: xxxxxxxx sent"},
        {"spinning up, pinned=1", "spinning up, pinned=1"},
        {"nothing secret here", "nothing secret here"},
    };
    // scrubMessage is static and needs no formatter, so only the replacement is tested here,
    // without the escaping or the line's other fields.
    for (auto& c : cases) EXPECT_EQ(VNKLogFormatter::scrubMessage(c.in), c.out) << c.in;
}

// A token's characters are counted as characters, not bytes: a value of characters past ASCII
// keeps its first 5 whole (or nothing, when short), never the lead byte of a sixth, which would
// leave the line no UTF-8, and never any of its tail.
TEST_F(LogFormatterTest, TokensOfCharactersPastAsciiAreScrubbedByCharacters) {
    const std::string mask15 = "xxxxxxxxxxxxxxx";
    // The characters take 2, 1, 3, 4 and 2 bytes in UTF-8, so the first five fill 12 bytes.
    // Cutting after five bytes would split the third one.
    const std::vector<std::string> characters = {"\xc3\xa9", "a", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xd0\x96"};
    for (const std::string prefix : {"X-Vorn-Token=", "auth_token=", "/a?token=", "X-Vorn-Token: "}) {
        for (size_t length = 1; length <= 40; ++length) {
            std::string token, first5;
            for (size_t i = 0; i < length; ++i) {
                token += characters[i % characters.size()];
                // Index 4 is the fifth character. For tokens shorter than that first5 stays empty,
                // which does no harm because it is used only from length 20 up.
                if (i == 4) first5 = token;
            }
            // The limit is 20 characters: at 19 nothing of the token is kept, at 20 its first five
            // are. The loop runs from 1 to 40 to cover both sides of it.
            const std::string kept = length >= 20 ? first5 : "xxxxx";
            EXPECT_EQ(VNKLogFormatter::scrubMessage(prefix + token + " end"), prefix + kept + mask15 + " end")
                << prefix << " and " << length << " characters";
        }
    }
    // Bytes that are no UTF-8 still count, one character each, and still go.
    EXPECT_EQ(VNKLogFormatter::scrubMessage("token=" + std::string(25, '\x80') + " end"),
              "token=" + std::string(5, '\x80') + mask15 + " end");
    // Four stray bytes and 15 letters make 19 characters, one below the limit, so nothing is kept.
    EXPECT_EQ(VNKLogFormatter::scrubMessage("token=\xe2\x82\xff\xff" + std::string(15, 'b') + " end"), "token=xxxxx" + mask15 + " end");
}

// Under a Turkish locale tolower leaves 'I' as it is; a PIN written in capitals is still a PIN,
// whether the program set the C++ locale or the C one.
TEST_F(LogFormatterTest, SecretsInCapitalsAreScrubbedUnderATurkishLocale) {
    {
        // The inner block restores the first locale before the second is set, so each check
        // depends on one kind of locale alone.
        vorn::test::ScopedGlobalLocale turkishCase(vorn::test::ScopedGlobalLocale::turkishCase());
        EXPECT_EQ(VNKLogFormatter::scrubMessage("/SWITCH?PIN=1234"), "/SWITCH?PIN=xxxx");
    }
    vorn::test::ScopedThreadLocale turkish("tr_TR.UTF-8");
    // The skip affects only the C locale half; the check above has already run by then.
    if (!turkish.available()) GTEST_SKIP() << "no tr_TR.UTF-8 locale on this machine";
    EXPECT_EQ(VNKLogFormatter::scrubMessage("/SWITCH?PIN=1234"), "/SWITCH?PIN=xxxx");
}

TEST_F(LogFormatterTest, NoSecretReachesAnySink) {
    // Entry i is the secret inside statement i, so the two lists must stay in step. The first is
    // long enough to keep its first five characters in the output, which is why the search below
    // is for the whole value.
    const std::vector<std::string> secrets = {"S3cretTokenValue0123456789", "tok42", "hunter2", "9876", "jsonpass", "5813", "2468", "1357"};
    const std::vector<std::string> statements = {
        "request /library?X-Vorn-Token=" + secrets[0],
        "header X-Vorn-Token: " + secrets[1],
        "form user%5Bpassword%5D=" + secrets[2],
        "switch /switch?pin=" + secrets[3],
        "json {\"password\":\"" + secrets[4] + "\"}",
        "json {\"pin\":\"" + secrets[5] + "\"}",
        "header X-Vorn-Pin: " + secrets[6],
        "form pin=" + secrets[7] + "&x=1",
    };
    // The process id in the name keeps test processes running at the same time out of each other's
    // log file.
    auto dir = std::filesystem::temp_directory_path() / ("vorn-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = (dir / "kit.log").string();
    auto full = VNKLogFormatter::fullFormatter(app, accounts);
    auto console = std::make_shared<platform::log::ConsoleLogSink>(full);
    auto file = std::make_shared<platform::log::RotatingFileLogSink>(path, 1 << 20, 2, full);
    auto system = std::make_shared<platform::log::SystemLogSink>(VNKLogFormatter::basicFormatter(app, accounts));
    auto& facility = platform::log::LogFacility::shared();

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (auto& sink : std::vector<std::shared_ptr<platform::log::FormattingLogSink>>{console, file, system}) facility.addSink(sink);
    for (size_t i = 0; i < statements.size(); ++i) {
        // Alternating the two macros sends secrets through both the error and the info level.
        if (i % 2)
            VN_LOG_ERROR(statements[i]);
        else
            VN_LOG_INFO(statements[i]);
    }
    // Flushing comes before the sinks are removed, and each sink is flushed before capturing ends;
    // otherwise late output could miss the searches below and a leak would go unnoticed.
    facility.flush();
    for (auto& sink : std::vector<std::shared_ptr<platform::log::FormattingLogSink>>{console, file, system}) {
        facility.removeSink(sink);
        sink->flush();
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    std::stringstream fileText;
    // The whole file is copied into memory here, because the directory is deleted on the next
    // line.
    fileText << std::ifstream(path).rdbuf();
    std::filesystem::remove_all(dir);

    for (auto* text : {&out, &err}) {
        size_t lines = 0;
        // Looks for each statement's first word, such as "request" or "json". This shows that the
        // statements did reach both streams, so a missing secret means it was scrubbed and not
        // that nothing was logged.
        for (auto& statement : statements) lines += text->find(statement.substr(0, statement.find(' '))) != std::string::npos;
        EXPECT_EQ(lines, statements.size()) << *text;
    }
    // Does the same for the file: the user name proves that formatted lines were written to it.
    EXPECT_NE(fileText.str().find("[alice]"), std::string::npos);
    for (auto& secret : secrets) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(err.find(secret), std::string::npos) << secret;
        EXPECT_EQ(fileText.str().find(secret), std::string::npos) << secret;
    }
}

TEST(Logging, LevelsFollowTheVerboseSwitch) {
    vorn::test::LogCapture capture;
    // Level 15 lacks the verbose bit 16, so "quiet" is dropped; switching verbose on gives 15 + 16
    // = 31 and lets "loud" through.
    VNKLogging::setLogLevel(15);
    VN_LOG_VERBOSE("quiet");
    VNKLogging::setVerboseLogging(true);
    VN_LOG_VERBOSE("loud");
    EXPECT_EQ(VNKLogging::logLevel(), 31);
    EXPECT_EQ(capture.count("quiet"), 0u);
    EXPECT_EQ(capture.count("loud"), 1u);
    EXPECT_EQ(capture.count("Verbose logging enabled"), 1u);

    // No kit level maps to -1 in the table below, so a changed value proves that the handler was
    // called.
    int32_t received = -1;
    VNKLogging::setWebServerLogLevelHandler([&](int32_t level) { received = level; });
    EXPECT_EQ(VNKLogging::webServerLogLevel(), 0);  // from kit level 15
    VNKLogging::setVerboseLogging(false);
    EXPECT_EQ(VNKLogging::logLevel(), 15);
    EXPECT_EQ(received, 2);  // from kit level 7
    // The handler refers to a local variable, so it must be removed before the test returns.
    VNKLogging::setWebServerLogLevelHandler(nullptr);

    // The web server's numbers do not rise with the kit's: 15 gives 0 but 31 gives 1. The values 0
    // and 63 get the same 2 as level 7.
    const std::pair<int32_t, int32_t> table[] = {{1, 4}, {3, 3}, {15, 0}, {31, 1}, {7, 2}, {0, 2}, {63, 2}};
    for (auto [kit, web] : table) EXPECT_EQ(VNKLogging::webServerLogLevelForKitLevel(kit), web) << kit;
}

}  // namespace
