#pragma once
// The artwork-pick usage report: when a client picks artwork for an item matched by an agent,
// the maker's usage endpoint hears which artwork was chosen, in one signed GET sent in the
// background whose answer is ignored. The endpoint and the secret it shares with us are
// configuration, not code: with either unset nothing is sent.
#include <optional>
#include <string>

namespace vorn::server {

// Platform preference keys: the endpoint's base URL (scheme, host and port, no path) and the
// signing secret.
constexpr const char* kUsageReportUrlPreference = "UsageReportUrl";
constexpr const char* kUsageReportSecretPreference = "UsageReportSecret";

// True when the user allows usage data and the item is matched by an agent (not local, not
// matched with no agent).
bool shouldReportUsage(const std::string& guid);

// The signed report URL, or nothing when the report must not or cannot be sent:
// <base>/services/pickMedia?guid=..&type=..&media=..&timestamp=<seconds>&signature=<sha-1 hex>,
// the signature taken over the path and query up to the timestamp, "@" and the secret.
std::optional<std::string> pickMediaReportUrl(const std::string& guid, const std::string& type, const std::string& media);

// Reports on their way at once; one made while this many still are is dropped.
constexpr int kMaxPickMediaReportsInFlight = 4;

// Returns at once; the request runs on the general pool.
void sendPickMediaReport(const std::string& guid, const std::string& type, const std::string& media);

}  // namespace vorn::server
