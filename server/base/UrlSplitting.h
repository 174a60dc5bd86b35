#pragma once
// Splitting a request target into its path components and query parameters, the way the
// dispatcher and the handlers that rebuild targets both need it.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorn::server {

// "/a/b/" gives "", "a", "b": a trailing empty component is dropped unless it is the only one.
void splitPath(const std::string& path, std::vector<std::string>& components);

// Splits url at its first "?" into path components and the query, and adds the query's
// decoded pairs to parameters. False when the query does not parse; parameters are then left
// alone. pairs (when given) receives every pair read, also those before a bad piece, and
// badPiece names the piece that did not parse, so that the caller can say what it saw.
bool splitUrl(const std::string& url, std::vector<std::string>& components, std::map<std::string, std::string>& parameters,
              std::string& query, std::vector<std::pair<std::string, std::string>>* pairs = nullptr, std::string* badPiece = nullptr);

// True for an absolute "http://" or "https://" address: the only schemes the server fetches or
// redirects to on behalf of a request.
bool isHttpAddress(const std::string& text);

}  // namespace vorn::server
