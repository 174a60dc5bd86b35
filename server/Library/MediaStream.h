#pragma once
// One audio, video or subtitle stream of a media part, element "Stream".
#include <ctime>
#include <memory>
#include <string>

#include "server/Library/ExtraData.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;
class MediaItem;
class MediaPart;

class MediaStream : public MediaObject {
public:
    std::string elementName() const override { return "Stream"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    static std::shared_ptr<MediaStream> find(Database& db, int id);

    int id = -1;
    int stream_type_id = -1;
    int media_item_id = -1;
    int media_part_id = -1;
    std::string url;
    int index = -1;
    std::string codec;
    std::string language;
    std::tm created_at{};
    std::tm updated_at{};
    int channels = -1;
    int bitrate = -1;
    int url_index = -1;
    bool isDefault = false;
    bool forced = false;
    ExtraData extra_data;
    bool selected = false;
};

bool isBitmapSubtitleCodec(const std::string& codec);

// Spreads a stream choice on one part to the similar streams of the item's other parts.
void selectSimilarStreams(const std::shared_ptr<MediaItem>& mediaItem, const std::shared_ptr<MediaPart>& chosenPart, Database& db,
                          int accountId, bool audioGiven, int audioStreamId, bool subtitleGiven, int subtitleStreamId);
void selectSimilarStreamForPart(Database& db, int accountId, const std::shared_ptr<MediaPart>& chosenPart,
                                const std::shared_ptr<MediaStream>& reference, int streamKind, const std::shared_ptr<MediaPart>& otherPart);
int findSimilarStream(const std::shared_ptr<MediaPart>& chosenPart, const std::shared_ptr<MediaStream>& reference,
                      const std::shared_ptr<MediaPart>& otherPart);

}  // namespace vorn::server
