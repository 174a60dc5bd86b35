#pragma once
// Per-account rows attached to library items and the tag records, as far as the item,
// media and section models read and write them.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "server/Library/ExtraData.h"
#include "server/database/SqlFragment.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;

class MetadataItemSetting {
public:
    virtual ~MetadataItemSetting() = default;

    // Never null: creates and saves the row when the account has none for the guid.
    static std::shared_ptr<MetadataItemSetting> findOrCreate(Database& db, int accountId, const std::string& guid, bool* created = nullptr);
    void save(Database& db);
    static std::shared_ptr<MetadataItemSetting> find(Database& db, int accountId, const std::string& guid);
    static void findByGuid(Database& db, const std::string& guid, std::vector<std::shared_ptr<MetadataItemSetting>>& out);
    static void destroy(Database& db, int id);
    // Every account's state of the old guid ends on the new one; where an account has both, the
    // two merge (views and skips add up, the larger rating and offset and the later view win).
    // Runs inside the caller's transaction.
    static void migrateGuid(Database& db, const std::string& oldGuid, const std::string& newGuid);
    static void findAccountIds(Database& db, std::vector<int>& out);

    int id = -1;
    int account_id = -1;
    std::string guid;
    double rating = -1.0;
    int view_offset = -1;
    int view_count = 0;
    int skip_count = 0;
    std::tm last_viewed_at{};
    std::tm last_skipped_at{};
    std::tm created_at{};
    std::tm updated_at{};
    int64_t changed_at = -1;
};

class MediaItemSetting {
public:
    virtual ~MediaItemSetting() = default;

    int id = -1;
    int account_id = -1;
    int media_item_id = -1;
    std::string settings;
    std::tm created_at{};
    std::tm updated_at{};
};

class MediaPartSetting : public Serializable {
public:
    std::string elementName() const override { return "MediaPartSetting"; }

    static std::shared_ptr<MediaPartSetting> findOrCreate(Database& db, int accountId, int partId);
    void save(Database& db);

    int id = -1;
    int account_id = -1;
    int media_part_id = -1;
    int selected_audio_stream_id = -1;
    int selected_subtitle_stream_id = -1;
    std::string settings;
    std::tm created_at{};
    std::tm updated_at{};
    int64_t changed_at = -1;
};

class Tagging : public MediaObject {
public:
    std::string elementName() const override { return "Tagging"; }

    int id = -1;
    int metadata_item_id = -1;
    int tag_id = -1;
    int index = -1;
    std::string text;
    int time_offset = -1;
    int end_time_offset = -1;
    std::string thumb_url;
    std::tm created_at{};
    ExtraData extra_data;
    int count = -1;
};

class Tag : public MediaObject {
public:
    explicit Tag(std::string tagText = "") : tag(std::move(tagText)) {}
    std::string elementName() const override { return "Tag"; }

    // The tag of that type whose text is exactly the text, or none.
    static std::shared_ptr<Tag> findByTypeAndName(Database& db, int tagType, const std::string& text);
    // The stored tag of the given one's type and text, inserted when there is none; the
    // returned tag has its id.
    static std::shared_ptr<Tag> findOrCreateForRule(Database& db, const std::shared_ptr<Tag>& tag);
    // Appends the distinct tags of that type that items of the section carry. maxIndex limits
    // the taggings' index (-1: no limit); condition is a listing's where fragment or empty.
    static void findByTypeInSection(Database& db, int tagType, int sectionId, std::vector<std::shared_ptr<Tag>>& out, int maxIndex,
                                    const SqlFragment& condition);

    int id = -1;
    int metadata_item_id = -1;
    std::string tag;
    int tag_type = 0;
    int tag_value = -1;
    std::string user_thumb_url;
    std::string user_art_url;
    std::string user_music_url;
    std::tm created_at{};
    std::tm updated_at{};
    int count = -1;
    std::shared_ptr<Tagging> tagging;
};

// One tag to add to or take off an item.
struct TagAssignment {
    TagAssignment() : tagging(std::make_shared<Tagging>()), tag(std::make_shared<Tag>()) {}
    std::shared_ptr<Tagging> tagging;
    std::shared_ptr<Tag> tag;
};

}  // namespace vorn::server
