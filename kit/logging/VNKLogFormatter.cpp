#include "kit/logging/VNKLogFormatter.h"

#include "platform/base/ControlEscapes.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/RegularExpression.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

using platform::foundation::RegularExpression;

namespace {

struct ScrubRule {
    std::shared_ptr<RegularExpression> expression;
    std::string replacement;
    // Lower-case text every match contains: a line without it skips the expression.
    std::string keyword;
};

// Characters that end a secret value in URLs, headers, forms, JSON and XML.
constexpr const char* kValueChar = R"([^\s&"'<>;,])";
// One character of such a value: an ASCII byte, or a UTF-8 sequence whole (a lead byte with its
// continuation bytes, taken at once, or a stray continuation byte alone). Tokens are counted by
// these, so the part kept never ends inside a sequence and every value still meets exactly one
// of the two token rules.
std::string valueCharacter(const std::string& ascii) { return "(?>" + ascii + R"(|[\xC0-\xFF][\x80-\xBF]*|[\x80-\xBF]))"; }
const std::string kTokenMask = "xxxxxxxxxxxxxxx";

std::vector<ScrubRule> buildScrubRules() {
    std::vector<std::array<std::string, 3>> specs = {
        // Passwords: everything up to the next white space.
        {R"((user%5Bpassword%5D=)\S*)", "$1xxxxxxxx", "password"},
        {R"((user\[password\]=)\S*)", "$1xxxxxxxx", "password"},
        {R"((\bpassword=)[^\s&]*)", "$1xxxxxxxx", "password"},
        {R"re(("password"\s*:\s*")(?:[^"\\]|\\.)*")re", "$1xxxxxxxx\"", "password"},
        {R"re(("password"\s*:\s*)(?!")[^\s,}]+)re", "$1xxxxxxxx", "password"},
        // A header ("X-Vorn-Password: ..."); the name ends right before the colon.
        {R"((\bpassword\s*:\s*)(?!")\S+)", "$1xxxxxxxx", "password"},
        // PIN codes (of user switches and wherever else): in a query or form body, JSON or a header.
        {R"((\bpin=)[^\s&]*)", "$1xxxx", "pin="},
        {R"re(("pin"\s*:\s*")(?:[^"\\]|\\.)*")re", "$1xxxx\"", "pin"},
        {R"re(("pin"\s*:\s*)(?!")[^\s,}]+)re", "$1xxxx", "pin"},
        {R"((\bpin\s*:\s*)(?!")\S+)", "$1xxxx", "pin"},
    };
    // Tokens: a long one keeps its first 5 characters for telling tokens apart, a short one
    // (which those 5 would nearly give away) keeps nothing; either way the whole value goes.
    const std::vector<std::string> prefixes = {
        R"(X-Vorn-Token=)",       R"(auth_token=)",
        R"(X-Vorn-Token\s*:\s*)", R"(authenticationToken\s*=\s*"?)",
        R"(authToken\s*=\s*"?)",  R"(accessToken\s*=\s*"?)",
        R"(\btoken\s*=\s*"?)",    R"re("(?:X-Vorn-Token|auth_token|authenticationToken|authToken|accessToken|token)"\s*:\s*")re",
    };
    const std::string value = kValueChar;
    const std::string character = valueCharacter(R"([^\s&"'<>;,\x80-\xFF])");
    for (auto& prefix : prefixes) {
        specs.push_back({"(" + prefix + ")(" + character + "{5})" + character + "{15,}", "$1$2" + kTokenMask, "token"});
        specs.push_back({"(" + prefix + ")" + character + "{1,19}(?!" + value + ")", "$1xxxxx" + kTokenMask, "token"});
    }
    // The same names inside a URL carried, percent-encoded, as the value of another URL's
    // parameter (an image to transcode, say); there an escape such as "%26" ends the value.
    const std::string encodedValue = R"([^\s&"'<>;,%])";
    const std::string encodedCharacter = valueCharacter(R"([^\s&"'<>;,%\x80-\xFF])");
    for (const char* prefix : {R"(X-Vorn-Token%3D)", R"(auth_token%3D)"}) {
        specs.push_back(
            {std::string("(") + prefix + ")(" + encodedCharacter + "{5})" + encodedCharacter + "{15,}", "$1$2" + kTokenMask, "token"});
        specs.push_back(
            {std::string("(") + prefix + ")" + encodedCharacter + "{1,19}(?!" + encodedValue + ")", "$1xxxxx" + kTokenMask, "token"});
    }
    std::vector<ScrubRule> rules;
    for (auto& [pattern, replacement, keyword] : specs) {
        platform::ErrorPtr error;
        auto expression = RegularExpression::regularExpressionWithPattern(pattern, RegularExpression::CaseInsensitive, &error);
        if (!expression) {
            std::fprintf(stderr, "Error generating regular expression for %s: %s\n", pattern.c_str(),
                         error ? error->description().c_str() : "(null)");
            continue;
        }
        rules.push_back({std::move(expression), replacement, keyword});
    }
    return rules;
}

const std::vector<ScrubRule>& scrubRules() {
    static const std::vector<ScrubRule> rules = buildScrubRules();
    return rules;
}

uint64_t readResidentMemory() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? resident * uint64_t(page) : 0;
}

struct MemoryReader {
    std::mutex m;
    std::function<uint64_t()> reader;
};

MemoryReader& memoryReader() {
    static MemoryReader* r = new MemoryReader;
    return *r;
}

const char* levelLetter(uint32_t flag) {
    switch (flag) {
        case platform::log::LogFlagError: return "E";
        case platform::log::LogFlagWarning: return "W";
        case platform::log::LogFlagInfo: return "I";
        case platform::log::LogFlagDebug: return "D";
        case platform::log::LogFlagVerbose: return "V";
        default: return "(null)";
    }
}

// A message (or a user name) holding a line break would start a line of its own in the file and
// at the remote log, one that reads like a line the app wrote; breaks and other control
// characters are written as escapes instead, so each message stays one line. The controls past
// ASCII (U+0080 to U+009F, two bytes in UTF-8) count too: a terminal reads U+009B as ESC "[" and
// U+0085 as a line break.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!platform::appendControlEscape(out, text, i)) out += text[i];
    return out;
}

}  // namespace

VNKLogFormatter::VNKLogFormatter(std::shared_ptr<VNKAppInfo> appInfo, std::shared_ptr<VNKAccountManager> accountManager)
    : appInfo_(std::move(appInfo)), accountManager_(std::move(accountManager)) {}

std::shared_ptr<VNKLogFormatter> VNKLogFormatter::fullFormatter(std::shared_ptr<VNKAppInfo> appInfo,
                                                                std::shared_ptr<VNKAccountManager> accountManager) {
    return std::make_shared<VNKLogFormatter>(std::move(appInfo), std::move(accountManager));
}

std::shared_ptr<VNKLogFormatter> VNKLogFormatter::basicFormatter(std::shared_ptr<VNKAppInfo> appInfo,
                                                                 std::shared_ptr<VNKAccountManager> accountManager) {
    auto formatter = fullFormatter(std::move(appInfo), std::move(accountManager));
    formatter->setAppendNewLineCharacter(false);
    formatter->setIncludeAppInfo(false);
    formatter->setIncludeUserInfo(false);
    return formatter;
}

uint64_t VNKLogFormatter::residentMemoryBytes() {
    std::function<uint64_t()> reader;
    {
        auto& r = memoryReader();
        std::lock_guard g(r.m);
        reader = r.reader;
    }
    return reader ? reader() : readResidentMemory();
}

void VNKLogFormatter::setResidentMemoryReader(std::function<uint64_t()> reader) {
    auto& r = memoryReader();
    std::lock_guard g(r.m);
    r.reader = std::move(reader);
}

std::string VNKLogFormatter::stringFromDate(const platform::foundation::Date& date) {
    // Formatters are not shared between threads; each keeps the locale and zone of its first use.
    thread_local std::optional<platform::foundation::DateFormatter> formatter;
    if (!formatter) formatter.emplace("yyyy/MM/dd HH:mm:ss.SSS");
    return formatter->stringFromDate(date);
}

std::string VNKLogFormatter::scrubMessage(const std::string& message) {
    // ASCII lowering, not tolower: under a Turkish locale 'I' stays 'I', and "PIN=1234" would
    // not meet its rule.
    std::string lower = message;
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    std::string text = message;
    // Replacements keep every keyword they met, so the first look stays valid for later rules.
    for (auto& rule : scrubRules()) {
        if (lower.find(rule.keyword) == std::string::npos) continue;
        text = rule.expression->stringByReplacingMatchesInString(text, rule.replacement);
    }
    return text;
}

std::string VNKLogFormatter::formatLogMessage(const platform::log::LogMessage& message) {
    std::string line;
    if (appInfo_ && includeAppInfo_) {
        line += appInfo_->productName() + " " + appInfo_->productVersion() + " - " + appInfo_->platform() + " " +
                appInfo_->platformVersion() + " ";
    }
    if (includeUserInfo_ && accountManager_) {
        if (auto account = accountManager_->account()) line += "[" + oneLine(account->username.value_or("(null)")) + "] ";
    }
    if (includeTimestamp_) line += stringFromDate(platform::foundation::Date::fromTimePoint(message.timestamp)) + " ";
    if (includeFreeMemory_) line += "(" + std::to_string(residentMemoryBytes() >> 20) + " MB) ";
    char thread[32];
    std::snprintf(thread, sizeof thread, "%" PRIx64, message.threadId);
    line += "(" + std::string(thread) + ") " + levelLetter(message.flag) + " " + platform::log::fileBaseName(message.file.c_str()) + ":" +
            std::to_string(message.line) + " | " + oneLine(scrubMessage(message.message));
    if (appendNewLineCharacter_) line += "\n";
    return line;
}
