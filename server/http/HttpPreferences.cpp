#include "server/http/HttpPreferences.h"

#include <mutex>

#include "server/base/Text.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

namespace {
std::mutex gReaderMutex;
HttpPreferenceReader gReader;

HttpPreferenceReader currentReader() {
    std::lock_guard<std::mutex> lock(gReaderMutex);
    return gReader;
}
}  // namespace

void setHttpPreferenceReader(HttpPreferenceReader reader) {
    std::lock_guard<std::mutex> lock(gReaderMutex);
    gReader = std::move(reader);
}

bool httpPreferenceBool(const std::string& key, bool defaultValue) {
    if (HttpPreferenceReader reader = currentReader()) {
        auto value = reader(key);
        if (!value) return defaultValue;
        if (*value == "1" || *value == "true") return true;
        if (*value == "0" || *value == "false") return false;
        return defaultValue;
    }
    return Preferences::instance()->platformGetBool(key, defaultValue);
}

int httpPreferenceInt(const std::string& key, int defaultValue) {
    if (HttpPreferenceReader reader = currentReader()) {
        auto value = reader(key);
        return value ? tryParseInt(*value, defaultValue) : defaultValue;
    }
    return Preferences::instance()->platformGetInt(key, defaultValue);
}

std::string httpPreferenceString(const std::string& key, const std::string& defaultValue) {
    if (HttpPreferenceReader reader = currentReader()) {
        auto value = reader(key);
        return value ? *value : defaultValue;
    }
    return Preferences::instance()->platformGetString(key, defaultValue);
}

}  // namespace vorn::server
