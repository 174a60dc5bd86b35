/*
 * Keeps one process-wide table from URL string to script; each function locks its mutex, and a
 * lookup answers a copy, so replacing or removing a script later does not alter one already handed
 * out.
 */
#include "platform/av/SimulatedMedia.h"

#include <map>
#include <mutex>

namespace platform::av {

namespace {
struct Scripts {
    std::mutex m;
    std::map<std::string, MediaScript> byURL;
};
Scripts& scripts() {
    static Scripts* s = new Scripts;  // read by loader threads that may outlive static teardown
    return *s;
}
}  // namespace

void SimulatedMedia::script(const std::string& URL, MediaScript script) {
    auto& s = scripts();
    std::lock_guard g(s.m);
    s.byURL[URL] = std::move(script);
}

std::optional<MediaScript> SimulatedMedia::scriptForURL(const std::string& URL) {
    auto& s = scripts();
    std::lock_guard g(s.m);
    // Matches the exact string only, without normalising the URL.
    auto it = s.byURL.find(URL);
    if (it == s.byURL.end()) return std::nullopt;
    return it->second;
}

void SimulatedMedia::removeAllScripts() {
    auto& s = scripts();
    std::lock_guard g(s.m);
    s.byURL.clear();
}

}  // namespace platform::av
