#pragma once
// One library item of any metadata type (table metadata_items): its columns, the values
// joined in from its parent and grandparent, its media versions, tags, per-account setting
// and the user-field maps. The field table numbers the item's fields for edits, sorting,
// locking and filtering. Operations of this class live in several .cpp files
// (MetadataItem*.cpp); members are appended here as they grow.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <locale>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/Library/ExtraData.h"
#include "server/database/SqlFragment.h"
#include "server/serialization/Serializable.h"

namespace soci {
class row;
}

namespace vorn::server {

class Database;
class MediaContainer;
class MediaItem;
class QueryEmitterSQL;
struct LibraryRequest;
class MetadataItemSetting;
class Tag;
struct TagAssignment;

using MetadataField = int;

enum UserFieldsState { UserFieldsNotDecoded = 0, UserFieldsClean = 1, UserFieldsDirty = 2 };

enum FieldDataType {
    FieldDataTypeUnknown = 0,
    FieldDataTypeString = 1,
    FieldDataTypeDateTime = 2,
    FieldDataTypeFloat = 3,
    FieldDataTypeInteger = 4,
};

class MetadataItem : public MediaObject {
public:
    MetadataItem() = default;
    MetadataItem(const MetadataItem&) = default;
    MetadataItem& operator=(const MetadataItem&) = default;

    std::string elementName() const override { return elementNameForType(metadata_type); }

    // For the agents and the metadata editing still to come; nothing calls them yet.
    // Copies the basic values an agent supplies (guid, name, summary, year, dates); not saved.
    virtual void setFieldsFromValues(const std::map<std::string, std::string>& values);
    virtual bool matchWithAgent(Database&, const std::string&, const std::string&, int, int) { return true; }
    virtual void save(Database& db);
    virtual void saveFields(Database& db, const std::vector<std::string>& columns);
    // Reserved for an item operation still to come; nothing calls it yet.
    virtual void reservedHook() {}
    // For log lines, which take the title escaped (a media file's tag or a client's edit, as it
    // came), so that a line break in it starts no line of its own.
    virtual std::string describe() const;
    std::string loggableTitle() const;

    // Field table.
    static void ensureFieldTable();
    static std::string nameForField(MetadataField field);
    static MetadataField fieldIndexForName(const std::string& name);
    static std::string columnForField(MetadataField field);
    static void loadFieldDataTypes(Database& db);
    static FieldDataType dataTypeForField(MetadataField field);
    static bool validateFieldValue(MetadataField field, std::string& value);
    static std::set<MetadataField> parseLockedFields(const std::string& userFields);
    // Tag fields and leaf types, for the tag and leaf-count code still to come.
    static bool isTagField(MetadataField field);
    static int tagTypeForField(MetadataField field);
    static MetadataField fieldForTagType(int tagType);
    static int leafTypeFor(int metadataType);
    static std::string makeSortTitle(const std::string& title);
    static std::string elementNameForType(int metadataType);
    // Client URLs of an item: its key by type with keySuffix as query, and an image kind's URL
    // stamped with the row's change time (empty when nothing is stored for the kind).
    std::string buildKey() const;
    std::string buildImageUrl(const std::string& kind, const std::string& storedUrl) const;
    // "video", "audio" or "photo" for the leaf types 1, 10 and 13; empty for any other.
    static std::string playlistTypeName(int leafType);

    // User fields and locked fields.
    void decodeUserFields();
    std::string encodeUserFields();
    bool isFieldLocked(MetadataField field);
    void setFieldLocked(MetadataField field, bool locked);
    void setField(MetadataField field, const std::string& value, bool force);

    std::string localGuid() const { return "local://" + std::to_string(id); }
    std::string guidDigest() const;
    void copyFrom(const MetadataItem& other);

    // Finders.
    static std::shared_ptr<MetadataItem> find(Database& db, int id);
    static std::shared_ptr<MetadataItem> findWithMedia(Database& db, int id, int accountId);
    static std::shared_ptr<MetadataItem> findFull(Database& db, int id, int accountId);
    static void findFullByIds(Database& db, const std::vector<int>& ids, std::vector<std::shared_ptr<MetadataItem>>& out, int accountId);
    static void orderByIds(std::vector<std::shared_ptr<MetadataItem>>& items, const std::vector<int>& ids);
    static void findByTag(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int tagId, int sectionId, int accountId);
    // Items whose column holds the value. The column must be one of the item's own columns
    // (std::runtime_error otherwise); the value is bound.
    struct ColumnEquals {
        std::string column;
        std::string value;
    };
    static void findFullWhere(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, const ColumnEquals& condition, int accountId);
    static void loadTags(Database& db, MetadataItem& item, bool withCounts);

    // Filtered listings. The where fragment and the order-by, limit and group-by texts are
    // those of a QueryEmitterSQL (or built alike). buildJoins picks the joins those texts and
    // the type need: fromJoins go into every statement, filterJoins into the count and id
    // statements, rowJoins and the select list into the statement that loads rows.
    static void buildJoins(int accountID, int type, const SqlFragment& where, const std::string& orderBy, bool withAncestors,
                           SqlFragment& fromJoins, SqlFragment& filterJoins, SqlFragment& rowJoins, std::string& selectList);
    // The where fragment as a choice of the items a listing of the type holds for the account,
    // by a subquery with that listing's joins (empty for an empty fragment): for statements over
    // the items' own rows, which join none of the tables a filter on watch state, the media or
    // relatives names.
    static SqlFragment chosenByListing(int accountID, int type, const SqlFragment& where);
    // An order text (" order by" and its keys, or the keys alone) for a statement grouped by the
    // item: each key becomes its greatest value among the item's rows, so that an item with
    // several versions, parts or episodes has one place, and the same place in either direction.
    static std::string orderByGreatestOfRows(const std::string& orderBy);
    // The statement for column over the rows of source ("from ... where ...") with one row of
    // each group of the grouping (" group by ..."): the row the order (" order by ...") puts
    // first, the groups placed as those rows are.
    static SqlFragment firstOfEachGroup(const std::string& column, const SqlFragment& source, const std::string& grouping,
                                        const std::string& order);
    // Appends one page of the matching items (the container's start and size; every item when
    // either is negative) and sets the total of a paged listing. Later pages of a listing are
    // served from the query id cache without counting again.
    static void findByQuery(Database& db, MediaContainer& container, int type, const SqlFragment& where, const std::string& orderBy,
                            int accountID, bool withAncestors, const std::string& limit, const std::string& groupBy);
    // The extras (clips) related to the items the content listing selects, matching their own filter.
    static void findRelatedExtras(Database& db, MediaContainer& container, const QueryEmitterSQL& content, const SqlFragment& where,
                                  const std::string& orderBy, int accountID, const std::string& limit);
    // The same with the content listing's where and order-by texts given as they are.
    static void findRelatedExtras(Database& db, MediaContainer& container, const SqlFragment& contentWhere,
                                  const std::string& contentOrderBy, const SqlFragment& where, const std::string& orderBy, int accountID,
                                  const std::string& limit);
    static void expandTagColumns(std::vector<std::shared_ptr<MetadataItem>>& items);
    static void splitTagColumn(const std::string& text, std::vector<std::shared_ptr<Tag>>& list);
    static int getMetadataType(Database& db, int id);
    static std::string defaultOrderBy(int type);

    // Fixed listings. Extra conditions are where fragments without a leading "and".
    // type -1: any type; an empty orderBy: the order of the type.
    static void findBySectionAndType(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int sectionID, int type,
                                     const SqlFragment& extra, const std::string& orderBy, int accountID);
    // parentID -1: the top level of the section.
    static void findChildren(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int sectionID, int parentID, int accountID);
    // The leaves two levels below this item with the given account's watch state; accountID -1
    // takes the account of the item's own setting (account 1 without one).
    void findLeavesOfGrandparent(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, const SqlFragment& extra,
                                 int accountID = -1) const;
    std::vector<std::shared_ptr<MetadataItem>> findGrandchildren(Database& db, const SqlFragment& extra) const;
    std::vector<std::shared_ptr<MetadataItem>> findChildRows(Database& db) const;
    std::vector<std::shared_ptr<MetadataItem>> findChildrenWithStreams(Database& db) const;
    // The first item of the type that meets the condition.
    static std::shared_ptr<MetadataItem> findByType(Database& db, int type, const SqlFragment& extra);
    // The items whose files lie in one scanned folder, within the account's restriction.
    static void findInDirectory(Database& db, const LibraryRequest& request, int sectionID, std::vector<std::shared_ptr<MetadataItem>>& out,
                                int directoryID);
    static void findChildless(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, const SqlFragment& extra);
    void reload(Database& db, bool withMedia, bool full);
    // Tag lists from the cached tags_* columns.
    void rebuildTagsFromCachedColumns();

    // Deletion.
    static void destroy(Database& db, int id);
    static void updateDeletionState(Database& db, int id, const std::string& counted);

    // View state of one account. Each operation loads the item by id and hands it back; none
    // when there is no such item, and then nothing is written.
    // time: seconds since the epoch, -1 for now. A report older than the setting's last change
    // is dropped, so that a late report cannot move the position back.
    static std::shared_ptr<MetadataItem> recordProgress(Database& db, int id, int offsetMs, int accountID, int64_t time = -1);
    // Played once more: leaves get a view history row; containers pass it to their leaves.
    static std::shared_ptr<MetadataItem> markPlayed(Database& db, int id, int accountID);
    // A play reported late (replayed after a time offline), time as above: it counts, but a
    // position recorded after it is that of a later viewing and stays.
    static std::shared_ptr<MetadataItem> markPlayed(Database& db, int id, int accountID, int64_t time);
    static std::shared_ptr<MetadataItem> markUnplayed(Database& db, int id, int accountID);
    static std::shared_ptr<MetadataItem> markSkipped(Database& db, int id, int accountID);
    void setViewStatus(Database& db, int accountID, bool topLevel);
    void clearViewStatus(Database& db, int accountID, bool topLevel);
    void recordSkip(Database& db, int accountID, bool topLevel);

    // Continue-watching and new lists of a section for an account. Extra conditions are where
    // fragments without a leading "and".
    // The items the account has started, most recently updated first; with onlyWithOffset only
    // those with a position, and one per show (one album per artist).
    static void findInProgress(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int sectionID, int limit, bool onlyWithOffset,
                               const SqlFragment& extra, int accountID);
    // The newest items by the sort column, which must be a column of metadata_items
    // (std::runtime_error otherwise). stack folds a show section's episodes into their seasons.
    static void findRecentlyAdded(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int sectionID, const std::string& column,
                                  int limit, bool topLevel, bool unwatched, bool stack, bool includeParentSummary, int accountID,
                                  const SqlFragment& extra);
    // A show section appends the episodes in progress and the next episode of every show
    // watched within the on-deck window, latest first; a movie section's list (the movies with
    // a position) replaces out.
    static void getOnDeck(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int sectionID, int inProgressLimit,
                          bool includeInProgress, int accountID, const SqlFragment& extra);

    // Bulk edits. An empty value sets the column to NULL; userRating (1002) goes to the
    // account's settings. Every edit is checked before anything is written: the first invalid
    // one throws std::runtime_error("Couldn't validate input: <value> for <column>").
    struct FieldEdit {
        MetadataField field = -1;
        std::string value;
    };
    static void bulkUpdateFields(Database& db, const std::vector<FieldEdit>& edits, const std::vector<int>& ids, int accountID);
    // The check bulkUpdateFields makes first, for callers that must refuse bad input before
    // they start their own work; values come back in the form they are stored in.
    static void validateFieldEdits(Database& db, std::vector<FieldEdit>& edits);
    // An item of type 17 holding the values, locked fields and tags that every item matching
    // the condition shares; the attribute "mixedFields" names the fields that differ.
    static std::shared_ptr<MetadataItem> getCommonFields(Database& db, const SqlFragment& condition, int type, int accountID);
    static std::string rowValueAsString(const soci::row& row, std::size_t position);
    // Appends the distinct values of column (our own SQL expression) over the items of type
    // that match the non-empty condition, in the ordering (" order by ..." or empty) given.
    static void getDistinctValues(Database& db, std::vector<int>& out, int type, const SqlFragment& condition, const std::string& ordering,
                                  const std::string& limit, int accountID, const std::string& column, const std::string& grouping);
    // Detaches the item and its descendants from the metadata an agent matched for them: no
    // field stays locked, guids become local, matched fields and tags go back to empty.
    void unmatch(Database& db);
    void resetToLocal(Database& db, const std::string& newGuid, bool recursive);
    // Moves the account settings and view history along; false when the guid is unchanged.
    bool changeGuid(Database& db, const std::string& newGuid);
    // Resources of the item's bundle folders; bundles hold none in this server.
    std::string findBundleResource(const std::string& folder) const;
    void removeTaggingsOfType(Database& db, int tagType);
    // Appends the items of the filter whose field starts with the typed text or has a word that
    // does, each with "<field>.queryRange" set to the bytes where the text matched.
    static int autocomplete(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, MetadataField field, const std::string& typed,
                            const SqlFragment& where, const std::string& limit, int type, int accountID);
    std::string getFieldText(MetadataField field) const;

    // Single-tag edits of an item: true when the item gained (lost) the tag. The link is added
    // (removed), the item's field of the tag type is locked so that automatic updates keep the
    // edit, and the row with its cached tag column is saved. hasTag compares texts without case.
    bool hasTag(const Tag& tag) const;
    bool addTag(Database& db, const TagAssignment& assignment);
    bool removeTag(Database& db, const TagAssignment& assignment);
    // Whether a sorts before b by the field (texts bytewise, numbers, dates, the account
    // setting's last-viewed and updated dates); false for a field that cannot be compared.
    static bool compareField(const MetadataItem& a, const MetadataItem& b, MetadataField field);

    // The composite image of a filter's items (posters or background art in a grid), drawn once
    // per set of parameters into the cache folder; the path of the file, which may be missing
    // when no item had a usable image. Request parameters are bounded before use.
    static std::string renderComposite(Database& db, const LibraryRequest& request, const SqlFragment& where, int version,
                                       const std::string& orderBy);
    // Up to count random ids of the filter's films, shows, albums or artists, and photos whose
    // chosen image ("thumb", else art) is set.
    static void pickCompositeItems(Database& db, int accountID, std::vector<int>& out, int count, const SqlFragment& where,
                                   const std::string& orderBy, int type, const std::string& media);
    // The local file behind a stored image reference; empty when there is none or it is missing.
    std::string computeMediaFilePath(Database& db, const std::string& reference) const;
    std::string getMediaFilePath(Database& db, const std::string& reference) const;

    // Counts and relatives. Leaves are movies, episodes and tracks one or two levels below the
    // item; viewed ones are those the account's settings count as watched.
    int getLeafCount(Database& db) const;
    int getViewedLeafCount(Database& db, int accountID) const;
    // Per parent id, how many items of the type the section holds under it.
    static void countChildrenByParent(Database& db, std::map<int, int>& out, int sectionID, int type);
    // orderBy is our own SQL text; extra is a condition starting with " and " or empty.
    static void findGrandchildIds(Database& db, int id, std::vector<int>& out, const std::string& orderBy, const SqlFragment& extra);
    std::shared_ptr<MetadataItem> getGrandparent(Database& db) const;

    // The item's element: attributes it computes (a stored attribute of the same name wins)
    // and its title, which untitled seasons and episodes make up in the request's language.
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;
    std::string getElementTitle(const std::locale& locale) const;

    // The title notifications and logs show: "Show S01 E05", "Artist / Album (track 3)", else
    // the element title.
    std::string getDisplayTitle(Database& db) const;
    // Marks each part's file with "exists" and "accessible" (both "1" for a part without a file).
    void checkFiles();
    // The newest modification time of the folders holding the item's files and of the bundled
    // subtitles folder; folder is the last one read. -1 when none could be read.
    int64_t getLatestDirectoryChangeTime(std::string& folder) const;
    // The alternative images of a kind ("thumbs", "arts", ...).
    void getImageList(Database& db, const std::string& kind, std::vector<std::shared_ptr<Serializable>>& out) const;
    // The item's metadata bundle folder (a season's and an episode's are their show's); bare
    // leaves out "Contents/_combined". usedGuid is the guid that names it.
    std::string getBundlePath(std::string& usedGuid, bool bare) const;
    // What an "id://<item>/<kind>" reference points to, followed a few hops at most and never
    // back to an item already on the way; empty when it cannot be resolved.
    std::string resolveIdReference(Database& db, const std::string& reference) const;
    // The URL a client fetches a stored reference from; empty when it cannot be served.
    // fromAgent: the URL goes to the agent service.
    std::string computeMediaUrl(Database& db, const std::string& reference, bool& fromAgent) const;
    std::string buildAgentMediaUrl(const std::string& reference) const;
    // The local file a stored reference names inside the library's own folders (the item's
    // bundle, its uploads, the media store); empty for anything that resolves outside them.
    std::string libraryMediaFilePath(Database& db, const std::string& reference) const;

    // The whole element with its children: media, tags, attached children, locked fields, and
    // the on-deck, extras and popular-tracks lists the request asks for (top-level items only).
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;
    // The episode of the show the account should watch next: the one it is in the middle of,
    // else the first untouched one aired after the last it watched, else the first; or none.
    static std::shared_ptr<MetadataItem> findOnDeckEpisode(Database& db, int accountID, int showID);
    // Of the episode ids, in their order, those the account's restriction lets it see.
    static std::vector<int> episodesVisibleTo(Database& db, int accountID, const std::vector<int>& ids);

    // Columns.
    int id = -1;
    int library_section_id = -1;
    int parent_id = -1;
    int metadata_type = -1;
    std::string guid;
    std::string hash;
    int media_item_count = 0;
    std::string title;
    std::string title_sort;
    std::string original_title;
    std::string studio;
    double rating = -1.0;
    double audience_rating = -1.0;
    int rating_count = 0;
    std::string tagline;
    std::string summary;
    std::string content_rating;
    int content_rating_age = -1;
    int index = 1;
    int absolute_index = -1;
    int duration = -1;
    std::string user_thumb_url;
    std::string user_art_url;
    std::string user_banner_url;
    std::string user_music_url;
    std::string user_fields;
    std::tm originally_available_at{};
    std::tm available_at{};
    std::tm expires_at{};
    std::tm refreshed_at{};
    int year = -1;
    std::tm added_at{};
    std::tm created_at{};
    std::tm updated_at{};
    std::tm deleted_at{};
    int64_t changed_at = -1;
    int64_t resources_changed_at = -1;
    std::string tags_genre;
    std::string tags_collection;
    std::string tags_director;
    std::string tags_writer;
    std::string tags_star;
    std::string tags_country;
    ExtraData extra_data;

    // Values joined in by the finders.
    struct Joined {
        std::string title, summary, thumb, art, music, studio, contentRating;
        int id = -1;
        int year = -1;
        int index = -1;
        std::tm addedAt{};
        std::tm updatedAt{};
    };
    Joined parent;
    Joined grandparent;
    int play_queue_generator_id = -1;

    std::vector<std::shared_ptr<MediaItem>> media;
    std::shared_ptr<MetadataItemSetting> setting;
    std::map<int, std::vector<std::shared_ptr<Tag>>> tags;
    std::map<std::string, std::string> userFields;
    std::map<MetadataField, bool> lockedFields;
    UserFieldsState userFieldsState = UserFieldsNotDecoded;
    int leafCount = -1;
    bool includeLeafCounts = true;
    std::string keySuffix;
    std::vector<std::shared_ptr<Serializable>> extraChildren;

private:
    void prepareMediaForElement();
    void writeTagChildren(const std::shared_ptr<SerializationFormatter>& formatter);
    void writeRequestedLists(const std::shared_ptr<SerializationFormatter>& formatter);
    void writePopularLeaves(const std::shared_ptr<SerializationFormatter>& formatter, int accountID);
};

}  // namespace vorn::server
