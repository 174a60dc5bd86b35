#include "server/Library/ExtraData.h"

#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/runtime/Log.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

bool ExtraData::has(const std::string& group, const std::string& key) const { return values_.count(makeKey(group, key)) > 0; }

std::string ExtraData::get(const std::string& group, const std::string& key, const std::string& defaultValue) const {
    auto it = values_.find(makeKey(group, key));
    return it == values_.end() ? defaultValue : it->second;
}

int ExtraData::getInt(const std::string& group, const std::string& key, int defaultValue) const {
    auto it = values_.find(makeKey(group, key));
    if (it == values_.end()) return defaultValue;
    int value = 0;
    return tryParseInt32(it->second, value) ? value : defaultValue;
}

bool ExtraData::getBool(const std::string& group, const std::string& key, bool defaultValue) const {
    if (!has(group, key)) return defaultValue;
    bool value = false;
    return tryParseBool(get(group, key), value) ? value : defaultValue;
}

void ExtraData::set(const std::string& group, const std::string& key, const std::string& value) { values_[makeKey(group, key)] = value; }

void ExtraData::setInt(const std::string& group, const std::string& key, int value) { set(group, key, std::to_string(value)); }

void ExtraData::setBool(const std::string& group, const std::string& key, bool value) { set(group, key, value ? "1" : "0"); }

void ExtraData::removeGroup(const std::string& group) {
    for (auto it = values_.begin(); it != values_.end();) {
        const std::size_t colon = it->first.find(':');
        const std::string keyGroup = colon == std::string::npos ? it->first : it->first.substr(0, colon);
        it = keyGroup == group ? values_.erase(it) : std::next(it);
    }
}

std::map<std::string, std::string> ExtraData::flatten(bool includePrivate) const {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : values_) {
        const std::size_t colon = key.find(':');
        if (colon == std::string::npos) {
            out[key] = value;
            continue;
        }
        if (!includePrivate && key.compare(0, colon, "pv") == 0) continue;
        out[key.substr(colon + 1)] = value;
    }
    return out;
}

void ExtraData::writeAttributes(const std::shared_ptr<SerializationFormatter>& formatter, bool includePrivate) const {
    for (const auto& [name, value] : flatten(includePrivate)) formatter->writeAttribute(name, formatter->formatString(value));
}

std::string ExtraData::serialize() const {
    std::string out;
    for (const auto& [key, value] : values_) {
        if (!out.empty()) out += "&";
        out += urlEncode(key) + "=" + urlEncode(value);
    }
    return out;
}

bool ExtraData::parse(const std::string& text) {
    values_.clear();
    std::string badPiece;
    if (parseUrlParameters(text, values_, &badPiece)) return true;
    // An empty text fails without a bad piece to name.
    if (!text.empty()) logMessage(LOG_LEVEL_ERROR, "Had trouble breaking %s", badPiece.c_str());
    return false;
}

}  // namespace vorn::server
