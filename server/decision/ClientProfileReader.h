#pragma once
// Reads client profile files: a "Client" root holds one profile, a "Clients" root several.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/decision/ClientProfile.h"

namespace vorn::server {

class XmlNode;

class ClientProfileReader {
public:
    explicit ClientProfileReader(std::string path) : path_(std::move(path)) {}

    // False when the file as a whole fails; profiles() is meaningful only after true.
    bool read();
    const std::vector<ClientProfilePtr>& profiles() const { return profiles_; }

    static ClientProfilePtr readProfile(const XmlNode& element);

private:
    std::string path_;
    std::vector<ClientProfilePtr> profiles_;
};

// Split at every comma and every blank; adjacent separators leave empty items.
std::vector<std::string> splitList(const std::string& text);
bool parseBooleanSetting(const std::string& name, const std::string& value);
bool parseIntegerSetting(const std::string& name, const std::string& value, int32_t& out);
bool parseResolutionSetting(const std::string& name, const std::string& value, Resolution& out);
// "scope.attribute"; sets scope and name of the limitation.
bool parseLimitationName(const std::string& text, ProfileLimitation& limitation);
// One profile setting by name; unknown names and bad values are logged, never fatal.
void ApplySetting(ClientProfile& profile, const std::string& name, const std::string& value);
// "streaming", "static" or "all", ignoring case; no log line.
bool parseTranscodeContext(const std::string& text, uint32_t& context);

}  // namespace vorn::server
