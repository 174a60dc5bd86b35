#pragma once
// The client's "X-Vorn-Client-Capabilities" text: protocols, decoders and player properties.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorn::server {

struct DecoderCapability {
    std::string codec;
    std::map<std::string, std::string> attributes;
};

// Adds to the given outputs (null means not wanted) and clears nothing.
void parseCapabilityString(const std::string& text, std::set<std::string>& protocols,
                           std::vector<DecoderCapability>* videoDecoders = nullptr, std::vector<DecoderCapability>* audioDecoders = nullptr,
                           std::map<std::string, std::string>* videoPlayer = nullptr, std::string* rawVideoDecoders = nullptr,
                           std::string* rawAudioDecoders = nullptr, std::string* rawVideoPlayer = nullptr);

}  // namespace vorn::server
