/*
 * Formats a failed check into one line of text and logs it at error level, then returns, so the
 * caller runs on with the value that failed. The parameter variant only builds the reason and
 * delegates.
 */
#include "platform/runtime/Assert.h"

#include "platform/log/LogFacility.h"

namespace platform::runtime {

void assertionFailure(const char* function, const char* file, int line, const std::string& reason) {
    std::string text = "Assertion failure in ";
    text += function ? function : "";
    text += ", ";
    text += log::fileBaseName(file);
    text += ":" + std::to_string(line) + ". Reason: '" + reason + "'";
    log::LogFacility::shared().log(log::LogFlagError, std::move(text), file, function, line);
}

void parameterAssertionFailure(const char* function, const char* file, int line, const char* condition) {
    assertionFailure(function, file, line, std::string("Invalid parameter not satisfying: ") + (condition ? condition : ""));
}

}  // namespace platform::runtime
