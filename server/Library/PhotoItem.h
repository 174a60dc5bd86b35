#pragma once
// A "Photo" element: one entry of an art list, or a photo read from a photo library's rows.
#include <cstdint>
#include <memory>
#include <string>

#include "server/serialization/Serializable.h"

namespace vorn::server {

class PhotoItem : public MediaObject {
public:
    explicit PhotoItem(const std::string& key);

    std::string elementName() const override { return "Photo"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;
    // Columns by position: id, media type, title, summary, rating, add date, modification
    // date, metadata modification date, path.
    std::shared_ptr<MediaObject> createFromRow(sqlite3_stmt* statement) override;

    static std::shared_ptr<PhotoItem> fromRow(int id, const std::string& mediaType, const std::string& title, const std::string& summary,
                                              int rating, int addDate, int modDate, int metaModDate, const std::string& path);

    // The title string serves as label and title; text holds the photo's file path.
    std::string title;
    std::string mediaType;
    std::string summary;
    int32_t rating = -1;
    int32_t addDate = -1;
    int32_t modDate = -1;
    int32_t metaModDate = -1;
};

}  // namespace vorn::server
