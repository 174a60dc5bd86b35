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
class SerializationFormatter;
class Tag;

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

    // Inserts (stamping created_at when unset) or updates by id; dates are kept on update.
    void save(Database& db);
    static std::shared_ptr<Tagging> findByTagAndItem(Database& db, int tagId, int itemId);
    static void findByItemAndType(Database& db, int tagType, int itemId, std::vector<std::shared_ptr<Tagging>>& out);
    // The edits of many items at once. None opens a transaction: the caller's decides what a
    // failure rolls back. Every item's cached tag column of the type is brought up to date.
    // Removes every tag of the type from the items and clears the items' field of the type.
    static void deleteForItems(Database& db, int tagType, const std::vector<int>& itemIds);
    // Removes the tags of the type with these texts; nothing at all when texts is empty.
    static void removeTags(Database& db, int tagType, const std::vector<std::string>& texts, const std::vector<int>& itemIds);
    // Links each given tag (tag id, index and text set) to each item, updating the text and
    // index of a link that exists.
    static void addTags(Database& db, int tagType, const std::vector<std::shared_ptr<Tagging>>& given, const std::vector<int>& itemIds);
    // Moves the item's links of the type highestNewIndex + 1 places down (an index of -1 to
    // highestNewIndex), making room for new ones in front.
    static void shiftIndexes(Database& db, int tagType, int highestNewIndex, int itemId);
    // Rewrites the item's cached column of the type (genres, collections, writers and
    // countries keep two texts, directors and actors three) from its links; other types have
    // none.
    static void refreshItemTagColumn(Database& db, int itemId, int tagType);
    // Each extra-data entry as an attribute named after the part of its key behind the ":".
    void writeExtraDataAttributes(const std::shared_ptr<SerializationFormatter>& formatter) const;

    std::shared_ptr<Tag> tag;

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
    std::string elementName() const override { return "Directory"; }
    // The browsable form: id, tag, tagType, the image URLs that are set and a computed count.
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;
    // The forms inside an item element: a short one (id, tag, a use count of 2 or more), and a
    // detailed one that adds what the attached tagging holds for the type (role, chapter
    // offsets, review text, concert venue and date).
    virtual void serializeAsItemTag(const std::shared_ptr<SerializationFormatter>& formatter, const std::string& name);
    virtual void serializeAsDetailTag(const std::shared_ptr<SerializationFormatter>& formatter, const std::string& name);

    static std::shared_ptr<Tag> find(Database& db, int id);
    static void findByType(Database& db, int tagType, std::vector<std::shared_ptr<Tag>>& out);
    // Autocomplete: tags of the type whose text, or a later word of it, starts with the query
    // (ASCII case ignored, LIKE wildcards in the query taken literally), carried by an item that
    // meets the condition (over metadata_items, parents and grandparents; may be empty); each
    // tag once, by text, at most limit. A tag that matches the other spelling of the query (its
    // accents folded, say) counts as well.
    static void search(Database& db, int tagType, std::vector<std::shared_ptr<Tag>>& out, const std::string& query,
                       const SqlFragment& condition, int limit, const std::string& otherSpelling = "");
    // findByTypeInSection in the order of a section's tag list (lessForSectionList).
    static void findInSection(Database& db, int tagType, int sectionId, std::vector<std::shared_ptr<Tag>>& out, int maxIndex,
                              const SqlFragment& condition);
    // The texts of the type most used in the section, with their use count, most used first.
    // With unwatchedOnly only uses whose item the account has not viewed count; for the account
    // -1, uses whose item some account's settings row shows unviewed (or that has none), once
    // for each such row. A condition on metadata_items narrows the items whose uses count.
    static void findPopular(Database& db, int tagType, int sectionId, std::vector<std::shared_ptr<Tag>>& out, bool unwatchedOnly, int limit,
                            int accountID = -1, const SqlFragment& condition = SqlFragment());
    // The stored tag of the type and text; inserted when missing, once however many callers race.
    static std::shared_ptr<Tag> findOrCreate(Database& db, int tagType, const std::string& text);
    // The tag an edit of items names: the stored one of the type whose text is the same but for
    // case or the form of its accents (the exact one first), else a new one.
    static std::shared_ptr<Tag> findOrCreateForEdit(Database& db, int tagType, const std::string& text);
    // The tags of the type whose text is the same as the given one but for the case of its letters
    // or whether an accent is a mark of its own (caselessText), oldest first.
    static void findSameText(Database& db, int tagType, const std::string& text, std::vector<std::shared_ptr<Tag>>& out);
    // Tag values first, smaller first; then texts without case.
    static bool lessForSectionList(const Tag& a, const Tag& b);
    // Inserts (stamping both dates) or updates by id (stamping updated_at).
    void save(Database& db);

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
