#pragma once
// The few stored settings the HTTP layer reads, from the server's preference store. Tests can
// install a reader in its place; a key the reader does not know reads as its default.
#include <functional>
#include <optional>
#include <string>

namespace vorn::server {

using HttpPreferenceReader = std::function<std::optional<std::string>(const std::string& key)>;
void setHttpPreferenceReader(HttpPreferenceReader reader);

bool httpPreferenceBool(const std::string& key, bool defaultValue);
int httpPreferenceInt(const std::string& key, int defaultValue);
std::string httpPreferenceString(const std::string& key, const std::string& defaultValue);

}  // namespace vorn::server
