#pragma once
// Percent-coding and query strings, as clients and stored rows write them.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorn::server {

// Decodes "%XX" escapes ("%%" gives "%"); "+" becomes a blank only when plusAsSpace is set.
// On a malformed escape returns false and leaves in output what was decoded so far.
bool urlDecode(const std::string& input, std::string& output, bool plusAsSpace);
// Percent-encodes a query value byte by byte; unlike most encoders it also escapes "." and "/".
std::string urlEncode(const std::string& text);
// Percent-encodes every byte but letters, digits and "-._~", so that the text stays one path
// segment of an address whatever it holds.
std::string pathSegmentEncode(const std::string& text);
// Replaces a fixed set of upper-case escapes; never fails.
std::string decodeUriComponent(const std::string& text);

// Decodes one name and value of a query as this server reads its own request parameters; false
// on a malformed escape in either.
bool decodeUrlParameter(const std::string& rawName, const std::string& rawValue, std::string& name, std::string& value);
// Splits "a=1&b=2" into decoded pairs; every piece must be exactly one name and one value. At
// the first piece that is not, returns false with the pairs before it, and names the piece in
// badPiece when given.
bool splitUrlParameters(const std::string& text, std::vector<std::pair<std::string, std::string>>& pairs, std::string* badPiece = nullptr);
// As splitUrlParameters, storing into the map only when the whole text parsed.
bool parseUrlParameters(const std::string& text, std::map<std::string, std::string>& parameters, std::string* badPiece = nullptr);
// name=value pairs joined by "&" in key order, unescaped.
std::string buildQueryString(const std::map<std::string, std::string>& values);

}  // namespace vorn::server
