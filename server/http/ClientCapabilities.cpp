#include "server/http/ClientCapabilities.h"

#include "server/base/Text.h"

namespace vorn::server {

namespace {

void parseAttributes(const std::string& item, std::string& name, std::map<std::string, std::string>& attributes) {
    std::vector<std::string> parts = splitAll(item, '{');
    name = parts[0];
    if (parts.size() < 2) return;
    std::string list;
    for (char c : parts[1])
        if (c != '}') list += c;
    for (const std::string& piece : splitAll(list, '&')) {
        std::vector<std::string> kv = splitAll(piece, ':');
        if (kv.size() == 2) attributes[kv[0]] = kv[1];
    }
}

}  // namespace

void parseCapabilityString(const std::string& text, std::set<std::string>& protocols, std::vector<DecoderCapability>* videoDecoders,
                           std::vector<DecoderCapability>* audioDecoders, std::map<std::string, std::string>* videoPlayer,
                           std::string* rawVideoDecoders, std::string* rawAudioDecoders, std::string* rawVideoPlayer) {
    for (const std::string& section : splitAll(text, ';')) {
        std::vector<std::string> kv = splitAll(section, '=');
        if (kv.size() != 2) continue;
        const std::string& key = kv[0];
        const std::string& value = kv[1];
        std::vector<std::string> items = splitAll(value, ',');
        if (key == "protocols") {
            protocols.insert(items.begin(), items.end());
            continue;
        }
        std::vector<DecoderCapability>* list = nullptr;
        if (key == "videoDecoders") {
            if (rawVideoDecoders) *rawVideoDecoders = value;
            list = videoDecoders;
        } else if (key == "audioDecoders") {
            if (rawAudioDecoders) *rawAudioDecoders = value;
            list = audioDecoders;
        } else if (key == "videoPlayer") {
            if (rawVideoPlayer) *rawVideoPlayer = value;
            if (!videoPlayer) continue;
            for (const std::string& item : items) {
                std::string name;
                parseAttributes(item, name, *videoPlayer);
            }
            continue;
        } else {
            continue;
        }
        if (!list) continue;
        for (const std::string& item : items) {
            DecoderCapability entry;
            parseAttributes(item, entry.codec, entry.attributes);
            list->push_back(std::move(entry));
        }
    }
}

}  // namespace vorn::server
