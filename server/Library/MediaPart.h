#pragma once
// One file of a media item, element "Part", with its streams and the bundle it is hashed into.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "server/Library/ExtraData.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;
class MediaItem;
class MediaPartSetting;
class MediaStream;

class MediaPart : public MediaObject {
public:
    explicit MediaPart(std::string file = "") : file(std::move(file)) {}

    std::string elementName() const override { return "Part"; }
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    static std::shared_ptr<MediaPart> find(Database& db, int id);
    void save(Database& db);
    bool deleteIndexFile(Database& db);

    static void computeFileHashesSafely(const std::string& file, std::string& hash, std::string& openSubtitleHash);
    // Only 40-digit lowercase hexadecimal hashes address a bundle; anything else gives "".
    static std::string bundlePathForHash(const std::string& hash);
    std::string bundleContentsPath() const;

    std::string partKey() const;
    std::string keyFileName() const;

    std::shared_ptr<MediaStream> findStreamById(int id) const;
    std::vector<std::shared_ptr<MediaStream>> streamsOfType(int streamType) const;
    std::vector<std::shared_ptr<MediaStream>> embeddedStreams() const;
    std::vector<std::shared_ptr<MediaStream>> externalStreamsOfType(int streamType) const;
    std::vector<std::shared_ptr<MediaStream>> streamsOfTypeWithLanguage(int streamType, const std::string& language) const;
    static bool compareStreams(const std::shared_ptr<MediaStream>& a, const std::shared_ptr<MediaStream>& b);

    int id = -1;
    int media_item_id = -1;
    int directory_id = -1;
    std::string hash;
    std::string open_subtitle_hash;
    std::string file;
    int index = 0;
    int64_t size = 0;
    int duration = -1;
    std::tm created_at{};
    std::tm updated_at{};
    std::tm deleted_at{};
    ExtraData extra_data;

    std::vector<std::shared_ptr<MediaStream>> streams;
    std::shared_ptr<MediaPartSetting> setting;
    // The media item this part is being written for; set by the Media element.
    const MediaItem* mediaItem = nullptr;
};

// "a/bcd" for "abcd" and "" for "", for the hash-addressed media files still to come; nothing calls it yet.
std::string hashSubpath(const std::string& hash);
std::string escapePartFile(const std::string& file);
// "ts" for mpegts ("m3u8" over hls), "jpg" for jpeg, otherwise the name itself.
std::string containerFileExtension(const std::string& container, const std::string& protocol);

}  // namespace vorn::server
