#pragma once
// One version of a library item, element "Media", with its parts.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "server/Library/ExtraData.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;
class MediaItemSetting;
class MediaPart;

class MediaItem : public MediaObject {
public:
    std::string elementName() const override { return "Media"; }
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    static std::vector<std::shared_ptr<MediaItem>> findWithPartsInSection(Database& db, int sectionId);
    static void findDeletedInSection(Database& db, std::vector<std::shared_ptr<MediaItem>>& list, int sectionId);
    static std::shared_ptr<MediaItem> Find(Database& db, int id);
    static void destroy(Database& db, int id);
    void deleteIndexFiles(Database& db);

    static std::string resolutionLabel(int width, int height);
    static void pixelRangeForResolution(const std::string& label, int& low, int& high);
    static std::string frameRateLabel(double framesPerSecond);
    static std::string aspectRatioLabel(double ratio);
    std::string containerLabel() const;

    int id = -1;
    int library_section_id = -1;
    int section_location_id = -1;
    int type_id = -1;
    int metadata_item_id = -1;
    std::string hints;
    int width = -1;
    int height = -1;
    int64_t size = 0;
    int duration = -1;
    int bitrate = -1;
    int audio_channels = -1;
    int display_offset = 0;
    std::string settings;
    std::string container;
    std::string audio_codec;
    std::string video_codec;
    int interlaced = -1;
    int optimized_for_streaming = -1;
    double display_aspect_ratio = 0;
    double sample_aspect_ratio = 0;
    double frames_per_second = 0;
    int media_analysis_version = 0;
    std::string source;
    ExtraData extra_data;
    std::tm created_at{};
    std::tm updated_at{};
    std::tm deleted_at{};

    std::vector<std::shared_ptr<MediaPart>> parts;
    std::shared_ptr<MediaItemSetting> setting;
};

}  // namespace vorn::server
