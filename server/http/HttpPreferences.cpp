#include "server/http/HttpPreferences.h"

#include <atomic>
#include <mutex>

#include "server/base/Text.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

namespace {
std::mutex gReaderMutex;
HttpPreferenceReader gReader;
// Requests read several of these each; without a reader installed (the program never installs
// one) they go to the store without meeting on this lock.
std::atomic<bool> gReaderInstalled{false};

HttpPreferenceReader currentReader() {
    if (!gReaderInstalled.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lock(gReaderMutex);
    return gReader;
}
}  // namespace

void setHttpPreferenceReader(HttpPreferenceReader reader) {
    std::lock_guard<std::mutex> lock(gReaderMutex);
    gReader = std::move(reader);
    gReaderInstalled.store(static_cast<bool>(gReader), std::memory_order_release);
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
