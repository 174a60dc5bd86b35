#pragma once
// Small pieces the hub builders share: titles, request parameters read once, keys and times.
#include <ctime>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "server/Library/LibraryRequest.h"
#include "server/http/HttpRequest.h"

namespace vorn::server {

class LibrarySection;
class MediaContainer;
class MetadataItem;

namespace hubs {

// The agent of sections matched by no metadata agent: home videos among movie sections.
inline constexpr const char* kNoneAgent = "com.vornapp.agents.none";

// The message translated for the locale with "{1...}" replaced by the value.
std::string titled(const std::string& message, const std::string& value, const std::locale& locale);
// The content restriction of the request's account for the metadata type.
std::string restrictionFor(const HttpRequest& request, int type);
// "/library/sections/<id>/all?", the start of every section hub's key.
std::string sectionAllKey(const LibrarySection& section);
// Read, then removed so that it does not act as a filter on the hub queries.
int takeIntParameter(HttpRequest& request, const std::string& name, int defaultValue);
bool takeBoolParameter(HttpRequest& request, const std::string& name, bool defaultValue);
// A hub's count as the unsigned number the hubs compare with: -1 shows everything.
inline uint64_t hubCount(int count) { return static_cast<uint64_t>(static_cast<int64_t>(count)); }
// How many items a hub of the count fetches: one more, which tells whether there are more. A
// count that shows everything fetches without a limit (the query engine's largest limit is
// none) rather than wrapping round to a limit of nothing.
inline uint64_t hubFetchCount(uint64_t count) {
    constexpr uint64_t kNoLimit = 2147483647;
    return count >= kNoLimit ? kNoLimit : count + 1;
}
// "%Y-%m-%d %H:%M:%S" of the local time.
std::string formatLocalTime(std::time_t time);
LibraryRequest libraryRequestOf(const HttpRequest& request);
// The library items among the container's children, in order.
std::vector<std::shared_ptr<MetadataItem>> itemsOf(const MediaContainer& container);

}  // namespace hubs
}  // namespace vorn::server
