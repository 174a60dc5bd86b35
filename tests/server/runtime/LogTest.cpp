#include "tests/server/runtime/RuntimeTestSupport.h"

#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "tests/support/FileSizeLimit.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Restores a boolean preference of the process-wide store on the way out.
struct PreferenceOverride {
    PreferenceOverride(const char* key, bool value) : key(key), before(Preferences::instance()->getBool(key)) {
        Preferences::instance()->platformSetBool(key, value);
    }
    ~PreferenceOverride() { Preferences::instance()->platformSetBool(key, before); }
    const char* key;
    bool before;
};

}  // namespace

TEST(LogMasking, MasksTheWholeValueAfterEveryMarkerOccurrence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"token=abc", "token=xxx"},
        {"token=", "token="},
        {"token=&a=1", "token=&a=1"},
        {"a token=12345678901234567890123 and token=98765432109876543210 end",
         "a token=xxxxxxxxxxxxxxxxxxxxxxx and token=xxxxxxxxxxxxxxxxxxxx end"},
        {"<authentication-token>secretsecretsecretsecret</authentication-token>",
         "<authentication-token>xxxxxxxxxxxxxxxxxxxxxxxx</authentication-token>"},
        {"token=a;b token=c,d token=e'f token=g>h token=i\tj token=k\r\nl",
         "token=x;b token=x,d token=x'f token=x>h token=x\tj token=x\r\nl"},
        // The server's own token under its preference name, as a request to set it carries it.
        {"PUT /:/prefs?VornOnlineToken=abcdef&x=1", "PUT /:/prefs?VornOnlineToken=xxxxxx&x=1"},
        {"nothing to hide", "nothing to hide"},
    };
    for (auto c : cases) {
        std::string text = c.in;
        maskTokens(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(LogMasking, NoPartOfATokenOfAnyLengthSurvives) {
    struct Form {
        std::string before, after;
    } forms[] = {
        {"GET /library/sections?X-Vorn-Token=", "&type=1 HTTP/1.1"},
        {"GET /photo/transcode?url=/a&auth_token=", ""},
        {"X-Vorn-Token => ", "\nX-Vorn-Product => Vorn"},
        {"<MediaContainer><User authenticationToken=\"", "\" id=\"1\"/></MediaContainer>"},
    };
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (std::size_t length : {10, 20, 26, 64}) {
        const std::string secret = alphabet.substr(0, length);
        for (const auto& form : forms) {
            std::string text = form.before + secret + form.after;
            maskTokens(text);
            EXPECT_EQ(text, form.before + std::string(length, 'x') + form.after);
        }
    }
}

TEST(LogGates, DebugAndVerboseFollowTheirPreferencesAndTokensCanBeShown) {
    TempDir dir;
    Logger logger(dir.path);
    {
        PreferenceOverride debugOff("logDebug", false);
        logger.log(LOG_LEVEL_DEBUG, "debug while off");
        logger.log(LOG_LEVEL_VERBOSE, "verbose while off");
        logger.log(LOG_LEVEL_ERROR, "error token=abc");
    }
    logger.log(LOG_LEVEL_DEBUG, "debug while on");
    logger.log(LOG_LEVEL_VERBOSE, "verbose by default off");
    {
        PreferenceOverride verbose("LogVerbose", true);
        PreferenceOverride tokens("logTokens", true);
        logger.log(LOG_LEVEL_VERBOSE, "verbose token=abc");
    }
    logger.flush();
    std::string text = readWholeFile(logger.logFilePath(0));
    EXPECT_EQ(text.find("while off"), std::string::npos) << text;
    EXPECT_EQ(text.find("by default off"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR - error token=xxx\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DEBUG - debug while on\n"), std::string::npos) << text;
    EXPECT_NE(text.find("VERBOSE - verbose token=abc\n"), std::string::npos) << text;
}

TEST(LogGates, FollowAReplacedPreferenceStore) {
    TempDir dir;
    Logger logger(dir.path);
    PreferenceOverride debugOff("logDebug", false);
    logger.log(LOG_LEVEL_DEBUG, "first store");
    {
        // A store on another data root, where logDebug has its default (true).
        TempDir otherRoot;
        std::string root = std::getenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR");
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", otherRoot.path.c_str(), 1);
        Preferences::resetForTests();
        logger.log(LOG_LEVEL_DEBUG, "second store");
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", root.c_str(), 1);
        Preferences::resetForTests();
    }
    logger.log(LOG_LEVEL_DEBUG, "first store again");
    logger.flush();
    std::string text = readWholeFile(logger.logFilePath(0));
    EXPECT_EQ(text.find("first store"), std::string::npos) << text;
    EXPECT_NE(text.find("DEBUG - second store\n"), std::string::npos) << text;
}

TEST(LogCapture, SeesEveryLevelMaskedUnlessTokensAreShown) {
    CapturedLog log;
    {
        PreferenceOverride verboseOff("LogVerbose", false);
        logMessage(LOG_LEVEL_VERBOSE, "verbose token=%s", "abc");
    }
    {
        PreferenceOverride tokens("logTokens", true);
        logMessage(LOG_LEVEL_INFO, "info token=%s", "abc");
    }
    std::vector<std::pair<int, std::string>> expected = {
        {LOG_LEVEL_VERBOSE, "verbose token=xxx"},
        {LOG_LEVEL_INFO, "info token=abc"},
    };
    EXPECT_EQ(log.lines(), expected);
}

// Titles and paths of any script reach the log: a message past the line's length was cut at a
// byte count, leaving half a character (bytes no UTF-8 reader takes) at the end of the line.
TEST(LogCapture, AMessageTooLongForALineIsCutBetweenCharacters) {
    std::string message = "a";
    while (message.size() < 6000) message += "\xe6\x97\xa5";  // three bytes each
    CapturedLog log;
    logMessage(LOG_LEVEL_INFO, "%s", message.c_str());
    logText(LOG_LEVEL_INFO, message);
    ASSERT_EQ(log.lines().size(), 2u);
    for (const auto& [level, line] : log.lines()) {
        EXPECT_EQ(line.size(), 4093u);  // the 4095 bytes of a line, less the part of a character
        EXPECT_EQ(message.compare(0, line.size(), line), 0);
    }
}

TEST(LogCapture, LineLoggedWhileOneIsDeliveredIsDroppedOnlyOnThatThread) {
    std::mutex m;
    std::vector<std::string> seen;
    setLogSinkForTests([&](int, const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(m);
            seen.push_back(text);
        }
        if (text != "outer") return;
        logMessage(LOG_LEVEL_INFO, "nested on the same thread");
        std::thread([] { logMessage(LOG_LEVEL_INFO, "another thread meanwhile"); }).join();
    });
    logMessage(LOG_LEVEL_INFO, "outer");
    logMessage(LOG_LEVEL_INFO, "after");
    setLogSinkForTests({});
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "another thread meanwhile", "after"}));
}

TEST(Logger, WritesLinesInTheServerFormat) {
    TempDir dir;
    Logger logger(dir.path);
    EXPECT_EQ(logger.logFilePath(0), dir.path + "/Vorn Media Server.log");
    EXPECT_EQ(logger.logFilePath(3), dir.path + "/Vorn Media Server.log.3");
    logger.log(LOG_LEVEL_INFO, "hello");
    logger.log(7, "odd level\n");
    logger.log(LOG_LEVEL_WARN, "");
    logger.log(LOG_LEVEL_ERROR, "X-Vorn-Token=abcdefghijklmnopqrstuvwxyz");
    // Longer than any line logMessage makes: only a direct call can pass it, and it stays whole.
    std::string longText = std::string(5000, 'y') + " token=abc";
    logger.log(LOG_LEVEL_INFO, longText.c_str());
    logger.flush();
    std::string text = readWholeFile(logger.logFilePath(0));
    std::regex line(R"(([A-Z][a-z]{2} \d{2}, \d{4} \d{2}:\d{2}:\d{2}) \[0x[0-9a-f]+\] )");
    std::vector<std::string> lines;
    std::string rest = text;
    std::size_t pos;
    while ((pos = rest.find('\n')) != std::string::npos) {
        lines.push_back(rest.substr(0, pos));
        rest = rest.substr(pos + 1);
    }
    ASSERT_EQ(lines.size(), 5u) << text;
    std::vector<std::string> tails = {"INFO - hello", "? - odd level", "WARN - ", "ERROR - X-Vorn-Token=xxxxxxxxxxxxxxxxxxxxxxxxxx",
                                      "INFO - " + std::string(5000, 'y') + " token=xxx"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[i], m, line)) << lines[i];
        EXPECT_EQ(m.position(0), 0);
        EXPECT_EQ(lines[i].substr(m.length(0)), tails[i]);
    }
}

TEST(Logger, LogFilesAreForTheServersUserOnly) {
    // With logTokens on a line carries the account's token in the clear.
    PreferenceOverride tokens("logTokens", true);
    const mode_t previousMask = ::umask(022);
    TempDir dir;
    {
        Logger logger(dir.path);
        logger.log(LOG_LEVEL_INFO, "GET /a?X-Vorn-Token=abcdefghijklmnopqrstuvwxyz");
        logger.rotate();
        logger.log(LOG_LEVEL_INFO, "next file");
        logger.flush();
        for (int n : {0, 1}) {
            struct stat info {};
            ASSERT_EQ(::stat(logger.logFilePath(n).c_str(), &info), 0) << n;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << n;
        }
        EXPECT_NE(readWholeFile(logger.logFilePath(1)).find("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    }
    ::umask(previousMask);
}

TEST(Logger, WithItsWriterStoppedEachLineIsWrittenBeforeLogReturns) {
    TempDir dir;
    Logger logger(dir.path);
    logger.log(LOG_LEVEL_INFO, "batched");
    logger.stopWriter();
    logger.stopWriter();  // harmless again
    // Written on this thread before log() returns: no flush needed, no writer to wait for.
    logger.log(LOG_LEVEL_INFO, "written directly");
    std::string text = readWholeFile(logger.logFilePath(0));
    EXPECT_NE(text.find("INFO - batched"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO - written directly"), std::string::npos) << text;
    logger.startWriter();
    logger.log(LOG_LEVEL_INFO, "batched again");
    logger.flush();
    EXPECT_NE(readWholeFile(logger.logFilePath(0)).find("INFO - batched again"), std::string::npos);
}

TEST(Logger, RotatesOnTheLineThatReachesTheLimit) {
    TempDir dir;
    Logger logger(dir.path, 200);
    std::string chunk(120, 'a');
    logger.log(LOG_LEVEL_INFO, chunk.c_str());
    logger.flush();
    EXPECT_FALSE(std::filesystem::exists(logger.logFilePath(1)));
    logger.log(LOG_LEVEL_INFO, "second line reaches the limit");
    logger.log(LOG_LEVEL_INFO, "fresh file");
    logger.flush();
    std::string previous = readWholeFile(logger.logFilePath(1));
    EXPECT_NE(previous.find("second line reaches the limit"), std::string::npos);
    EXPECT_NE(previous.find(chunk), std::string::npos);
    std::string current = readWholeFile(logger.logFilePath(0));
    EXPECT_NE(current.find("fresh file"), std::string::npos);
    EXPECT_EQ(current.find("second line"), std::string::npos);
}

// A rotation whose new file cannot be opened (here for want of a descriptor, as a server out of
// them meets it) leaves the logger without a file; once a file can be had again the lines that
// follow are written, not lost until the server starts again.
TEST(Logger, LinesAfterARotationThatCouldNotOpenItsFileReachTheFileOnceItCanBe) {
    TempDir dir;
    Logger logger(dir.path, 200);
    logger.log(LOG_LEVEL_INFO, "before the shortage");
    logger.flush();
    int logFd = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == logger.logFilePath(0)) logFd = std::stoi(entry.path().filename().string());
    }
    ASSERT_GE(logFd, 0);
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(spare, 0);
    // Every descriptor below the log file's is taken and the limit ends there, so the one the
    // rotation closes cannot be had again either.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(logFd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int i = 0; i <= logFd; ++i) {
        const int fd = ::dup(spare);
        if (fd < 0) break;
        taken.push_back(fd);
    }
    logger.log(LOG_LEVEL_INFO, std::string(250, 'r').c_str());
    logger.flush();
    for (int fd : taken) ::close(fd);
    ::close(spare);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_NE(readWholeFile(logger.logFilePath(1)).find("before the shortage"), std::string::npos);

    logger.log(LOG_LEVEL_INFO, "after the shortage");
    logger.flush();
    EXPECT_NE(readWholeFile(logger.logFilePath(0)).find("after the shortage"), std::string::npos);
    EXPECT_NE(readWholeFile(logger.logFilePath(1)).find("before the shortage"), std::string::npos);
}

// Lines a full disk does not take never reach the file, so they must not fill it: counted, they
// would rotate the older files away one by one for files holding nothing, and the log of what
// led up to the full disk would be gone once it had room again. A file size limit stands in for
// the full disk (its writes fail as a full disk's do).
TEST(Logger, LinesTheDiskDidNotTakeRotateNoOlderFileAway) {
    TempDir dir;
    Logger logger(dir.path, 200);
    for (int n = 5; n >= 1; --n) {
        logger.log(LOG_LEVEL_INFO, ("kept in file " + std::to_string(n)).c_str());
        logger.rotate();
    }
    {
        vorn::test::FileSizeLimit full(0);
        ASSERT_TRUE(full.lowered());
        for (int i = 0; i < 30; ++i) logger.log(LOG_LEVEL_INFO, std::string(100, 'f').c_str());
        logger.flush();
    }

    for (int n = 1; n <= 5; ++n)
        EXPECT_NE(readWholeFile(logger.logFilePath(n)).find("kept in file " + std::to_string(n)), std::string::npos) << n;
    logger.log(LOG_LEVEL_INFO, "room again");
    logger.flush();
    EXPECT_NE(readWholeFile(logger.logFilePath(0)).find("room again"), std::string::npos);
}

TEST(Logger, EachStartShiftsOldFilesAndKeepsFive) {
    TempDir dir;
    for (int run = 1; run <= 7; ++run) {
        Logger logger(dir.path);
        logger.log(LOG_LEVEL_INFO, ("run " + std::to_string(run)).c_str());
    }
    for (int n = 0; n <= 5; ++n) {
        std::string path = dir.path + "/Vorn Media Server.log" + (n ? "." + std::to_string(n) : "");
        EXPECT_NE(readWholeFile(path).find("run " + std::to_string(7 - n)), std::string::npos) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/Vorn Media Server.log.6"));
}

TEST(Logger, ExplicitRotationKeepsEarlierLinesInTheOldFile) {
    TempDir dir;
    Logger logger(dir.path);
    logger.log(LOG_LEVEL_INFO, "before the rotation");
    logger.rotate();
    logger.log(LOG_LEVEL_INFO, "after the rotation");
    logger.flush();
    EXPECT_NE(readWholeFile(logger.logFilePath(1)).find("before the rotation"), std::string::npos);
    std::string current = readWholeFile(logger.logFilePath(0));
    EXPECT_NE(current.find("after the rotation"), std::string::npos);
    EXPECT_EQ(current.find("before"), std::string::npos);
}

// A log rotation tool that copies the file and then empties it in place leaves the server's
// descriptor open: the lines after that belong at the file's new end, not at the offset the
// file once had, which would leave the copy's length of zero bytes ahead of them.
TEST(Logger, LinesAfterTheFileWasEmptiedFromOutsideStartTheFile) {
    TempDir dir;
    Logger logger(dir.path);
    logger.log(LOG_LEVEL_INFO, std::string(1000, 'o').c_str());
    logger.flush();
    ASSERT_EQ(::truncate(logger.logFilePath(0).c_str(), 0), 0);
    logger.log(LOG_LEVEL_INFO, "after the copy");
    logger.flush();
    const std::string text = readWholeFile(logger.logFilePath(0));
    EXPECT_EQ(text.find('\0'), std::string::npos) << text.size() << " bytes";
    EXPECT_NE(text.find("INFO - after the copy"), std::string::npos);
    EXPECT_LT(text.size(), 200u);
}

// A log removed by hand, by a cleaner of old logs, or renamed away by a rotation tool (with or
// without a new file left at its name) while the server runs: the lines after that reach a file
// at the log's name instead of a file nobody can find any more.
TEST(Logger, LinesAfterTheFileWasRemovedOrRenamedFromOutsideReachItsName) {
    struct Case {
        const char* name;
        void (*change)(const std::string& current);
        bool earlierKept;
    };
    const Case cases[] = {
        {"removed", [](const std::string& current) { std::filesystem::remove(current); }, false},
        {"folder removed", [](const std::string& current) { std::filesystem::remove_all(std::filesystem::path(current).parent_path()); },
         false},
        {"renamed", [](const std::string& current) { std::filesystem::rename(current, current + ".rotated"); }, true},
        {"renamed, an empty file left in its place",
         [](const std::string& current) {
             std::filesystem::rename(current, current + ".rotated");
             std::ofstream{current};
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const std::string logs = root.path + "/Logs";
        Logger logger(logs);
        const std::string current = logger.logFilePath(0);
        logger.log(LOG_LEVEL_INFO, "before the change");
        logger.flush();
        c.change(current);
        logger.log(LOG_LEVEL_INFO, "after the change");
        logger.flush();
        const std::string text = readWholeFile(current);
        EXPECT_NE(text.find("INFO - after the change"), std::string::npos) << text;
        EXPECT_EQ(text.find("before the change"), std::string::npos) << text;
        if (c.earlierKept) {
            EXPECT_EQ(readWholeFile(current + ".rotated").find("after"), std::string::npos);
        }
    }
}

TEST(Logger, LinesFromManyThreadsSurviveRotationOnceEachAndInThreadOrder) {
    TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    // A line is at most 68 bytes (time stamp, thread tag of up to 16 hex digits, "INFO - ", a
    // 19-byte text). This limit makes about five rotations while the six kept files still hold
    // every line.
    constexpr std::size_t kLongestLine = 68;
    constexpr std::size_t kLimit = kThreads * kLines * kLongestLine * 2 / 11;
    Logger logger(dir.path, kLimit);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logger, t] {
            char text[32];
            for (int i = 0; i < kLines; ++i) {
                snprintf(text, sizeof text, "thread %d line %05d", t, i);
                logger.log(LOG_LEVEL_INFO, text);
            }
        });
    for (auto& thread : threads) thread.join();
    logger.flush();

    std::vector<int> next(kThreads, 0);
    int files = 0;
    for (int n = Logger::kKeptFiles; n >= 0; --n) {
        std::string path = logger.logFilePath(n);
        if (!std::filesystem::exists(path)) continue;
        ++files;
        std::string text = readWholeFile(path);
        std::size_t start = 0, lastLength = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = text.substr(start, end - start);
            lastLength = end + 1 - start;
            int t = -1, i = -1;
            std::size_t body = line.find("INFO - ");
            ASSERT_NE(body, std::string::npos) << line;
            ASSERT_EQ(sscanf(line.c_str() + body, "INFO - thread %d line %d", &t, &i), 2) << line;
            ASSERT_TRUE(t >= 0 && t < kThreads) << line;
            ASSERT_EQ(i, next[t]) << "thread " << t << " in " << path;
            ++next[t];
        }
        EXPECT_EQ(start, text.size()) << "unfinished line in " << path;
        if (n == 0) continue;
        // A rotated file ends with the line that reached the limit.
        EXPECT_GE(text.size(), kLimit) << path;
        EXPECT_LT(text.size() - lastLength, kLimit) << path;
    }
    EXPECT_GE(files, 4);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}
