#include "HttpPreferences.h"

#include <mutex>

#include "server/http/UrlHelpers.h"

namespace {
std::mutex gReaderMutex;
HttpPreferenceReader gReader;

std::optional<std::string> readValue(const std::string& key) {
    HttpPreferenceReader reader;
    {
        std::lock_guard<std::mutex> lock(gReaderMutex);
        reader = gReader;
    }
    if (!reader) return std::nullopt;
    return reader(key);
}
}  // namespace

void setHttpPreferenceReader(HttpPreferenceReader reader) {
    std::lock_guard<std::mutex> lock(gReaderMutex);
    gReader = std::move(reader);
}

bool httpPreferenceBool(const std::string& key, bool defaultValue) {
    auto value = readValue(key);
    if (!value) return defaultValue;
    if (*value == "1" || *value == "true") return true;
    if (*value == "0" || *value == "false") return false;
    return defaultValue;
}

int httpPreferenceInt(const std::string& key, int defaultValue) {
    auto value = readValue(key);
    return value ? tryParseInt(*value, defaultValue) : defaultValue;
}

std::string httpPreferenceString(const std::string& key, const std::string& defaultValue) {
    auto value = readValue(key);
    return value ? *value : defaultValue;
}
