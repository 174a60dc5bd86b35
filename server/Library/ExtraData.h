#pragma once
// The extra_data column of library rows: "group:name" keys to texts, kept in key order and
// stored as a URL-encoded query string.
#include <map>
#include <memory>
#include <string>

namespace vorn::server {

class SerializationFormatter;

class ExtraData {
public:
    static std::string makeKey(const std::string& group, const std::string& key) { return group + ":" + key; }

    bool has(const std::string& group, const std::string& key) const;
    std::string get(const std::string& group, const std::string& key, const std::string& defaultValue = "") const;
    int getInt(const std::string& group, const std::string& key, int defaultValue) const;
    bool getBool(const std::string& group, const std::string& key, bool defaultValue) const;
    void set(const std::string& group, const std::string& key, const std::string& value);
    // For the media analysis still to come, which records numbers; nothing calls it yet.
    void setInt(const std::string& group, const std::string& key, int value);
    void setBool(const std::string& group, const std::string& key, bool value);
    void removeGroup(const std::string& group);

    // Names without their group; "pv" entries only when includePrivate.
    std::map<std::string, std::string> flatten(bool includePrivate) const;
    void writeAttributes(const std::shared_ptr<SerializationFormatter>& formatter, bool includePrivate) const;

    std::string serialize() const;
    // Replaces the content; a text that does not parse leaves the map empty.
    bool parse(const std::string& text);

    bool empty() const { return values_.empty(); }
    void clear() { values_.clear(); }
    const std::map<std::string, std::string>& values() const { return values_; }
    bool operator==(const ExtraData& other) const { return values_ == other.values_; }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace vorn::server
