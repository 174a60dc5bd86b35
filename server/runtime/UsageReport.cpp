#include "server/runtime/UsageReport.h"

#include <atomic>
#include <chrono>

#include "platform/base/Clock.h"
#include "server/base/Digest.h"
#include "server/base/UrlCoding.h"
#include "server/runtime/HttpClient.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/ThreadPool.h"

namespace vorn::server {

namespace {

constexpr int32_t kUsageReportTimeout = 90;

// A thread of its own for each report let a client that picks artwork again and again, while the
// endpoint is slow or unreachable, start threads without end (each waits out the time-out). So
// only a few go out at once, on the general pool; one made meanwhile is dropped, as one that
// fails is.
std::atomic<int> gReportsInFlight{0};

}  // namespace

bool shouldReportUsage(const std::string& guid) {
    if (!Preferences::instance()->platformGetBool("collectUsageData", true)) return false;
    return !guid.empty() && !guid.starts_with("local://") && !guid.starts_with("com.vornapp.agents.none://");
}

std::optional<std::string> pickMediaReportUrl(const std::string& guid, const std::string& type, const std::string& media) {
    if (!shouldReportUsage(guid)) return std::nullopt;
    Preferences* preferences = Preferences::instance();
    std::string base = preferences->platformGetString(kUsageReportUrlPreference, "");
    std::string secret = preferences->platformGetString(kUsageReportSecretPreference, "");
    if (base.empty() || secret.empty()) return std::nullopt;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Every value is encoded, type included: client text must not add parameters to what we sign.
    std::string path = "/services/pickMedia?guid=" + urlEncode(guid) + "&type=" + urlEncode(type) + "&media=" + urlEncode(media);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(platform::dispatch::Clock::shared()->now().time_since_epoch());
    std::string signedPart = path + "&timestamp=" + std::to_string(seconds.count());
    std::string signature = CryptoHash(CryptoHash::SHA1, signedPart + "@" + secret).getText();
    return base + signedPart + "&signature=" + signature;
}

void sendPickMediaReport(const std::string& guid, const std::string& type, const std::string& media) {
    std::optional<std::string> url = pickMediaReportUrl(guid, type, media);
    if (!url) return;
    if (gReportsInFlight.fetch_add(1) >= kMaxPickMediaReportsInFlight) {
        gReportsInFlight.fetch_sub(1);
        logMessage(LOG_LEVEL_WARN, "Dropping an artwork report: %d are still on their way.", kMaxPickMediaReportsInFlight);
        return;
    }
    GlobalThreadPool::GetSingleton().generalPool().post([url = *url] {
        struct Sent {
            ~Sent() { gReportsInFlight.fetch_sub(1); }
        } sent;
        httpGet(url, kUsageReportTimeout, {}, nullptr, nullptr, true, "");
    });
}

}  // namespace vorn::server
