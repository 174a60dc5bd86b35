#pragma once
// One library of the embedded server (table library_sections): its record, finders, save and
// deletion with everything it holds, and its own settings, kept in group "pr" of its user
// fields. Sections are always held by shared pointers: a save hands observers the section.
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/Library/ExtraData.h"
#include "server/Library/ListObservable.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;
class MediaContainer;
class Preference;
class SerializationFormatter;
class Query;
class QueryEmitterSQL;
class SqlFragment;
class Tag;
struct LibraryRequest;
struct QueryGroup;
struct QueryOrder;

class LibrarySection : public MediaObject, public std::enable_shared_from_this<LibrarySection> {
public:
    std::string elementName() const override { return "Directory"; }

    static std::shared_ptr<LibrarySection> find(Database& db, int id);
    // Every section, ordered by name (see nameLess).
    static std::vector<std::shared_ptr<LibrarySection>> findAll(Database& db);

    // Inserts or updates the row, then tells the section observers. Requires that a shared
    // pointer owns this section (std::bad_weak_ptr otherwise, after the row was written).
    void save(Database& db);
    // Deletes the section and every row of it in one transaction.
    static void destroy(Database& db, int id);
    // Purges the section's soft-deleted media items and folders, each in its own transaction.
    void destroyDeletedItems(Database& db);
    // Runs work on one item while the caller keeps the item's other writers out; false when the
    // item could not be had.
    using ItemExclusion = std::function<bool(int itemId, const std::function<void()>& work)>;
    // Each item is read again and saved whole, inside the exclusion when one is given; false when
    // an item could not be had, which ends the removal there.
    static bool removeTagFromItems(Database& db, int sectionId, const std::shared_ptr<Tag>& tag, const ItemExclusion& exclusive = {});
    // names[id] = (uuid, name) for every section; ids lists those that take part in
    // server-wide views. Neither container is cleared first.
    static void collectGlobalSections(Database& db, std::map<int, std::pair<std::string, std::string>>& names, std::vector<int>& ids);

    // Listings. Request parameters become a Query: "type", "sourceType", "sort", "limit",
    // "group" and field conditions; the account's content restriction narrows it further.
    // The parameter map is handed back unchanged.
    static std::shared_ptr<Query> buildQuery(Database& db, int sectionID, int accountID, std::map<std::string, std::string>& parameters,
                                             const std::string& filter);
    static std::shared_ptr<QueryEmitterSQL> buildQuerySQL(Database& db, int sectionID, int accountID,
                                                          std::map<std::string, std::string>& parameters, const std::string& filter);
    // flags bit 0: not restricted to this section. type -1: the request's own "type".
    std::shared_ptr<QueryEmitterSQL> queryForRequest(Database& db, LibraryRequest& request, int flags, int type) const;
    static std::shared_ptr<QueryEmitterSQL> queryForType(Database& db, int restrictionType, int accountID, int type);
    // The items of the type that a restriction (a filter string, never SQL) leaves the account,
    // as a condition on metadata_items chosen with that listing's own joins, for statements that
    // join fewer tables than the restriction may name; empty for an empty restriction.
    static SqlFragment restrictedItems(Database& db, int accountID, const std::string& restriction, int type);
    // Throw "Invalid field for sort: " / "Invalid field for group: " and the name for a field
    // that is unknown or has no column to order or group by.
    // Appends the items of type to the container from several sections at once, narrowed by
    // the request's parameters and its account's restriction; sets "type" on the request when
    // it has none.
    static void addItemsAcrossSections(Database& db, LibraryRequest& request, MediaContainer& container, const std::vector<int>& sectionIDs,
                                       int type);
    // Appends the items whose sort title starts with the character ("%23": with no letter).
    void getItemsByFirstCharacter(Database& db, LibraryRequest& request, MediaContainer& container, const std::string& character) const;
    static void parseSort(const std::string& text, std::vector<std::shared_ptr<QueryOrder>>& orders);
    static void parseGroup(const std::string& text, std::vector<std::shared_ptr<QueryGroup>>& groups);

    // The values a section's filter menus offer, among the items the where fragment selects.
    void getYears(Database& db, int accountID, std::vector<int>& out, const SqlFragment& where) const;
    void getDecades(Database& db, int accountID, std::vector<int>& out, const SqlFragment& where) const;
    void getStudios(Database& db, int accountID, std::vector<std::string>& out, const SqlFragment& where) const;
    // The named ratings, then "None" when some item has none.
    void getContentRatings(Database& db, int accountID, std::vector<std::string>& out, const SqlFragment& where) const;
    void getResolutions(Database& db, int accountID, std::vector<std::string>& out, const SqlFragment& where) const;
    void getTagsOfType(Database& db, int tagType, std::vector<std::shared_ptr<Tag>>& out, int maxIndex, const SqlFragment& where) const;
    // First letters of the sort titles with their item counts; everything that is not a letter
    // counts under "#", listed first.
    void getFirstCharacters(Database& db, int accountID, std::vector<std::pair<std::string, int>>& out, const SqlFragment& where) const;

    // Upper-cased bytes compared as signed chars: a name starting with a non-ASCII byte comes
    // before every ASCII name.
    static bool nameLess(const std::string& a, const std::string& b);

    // Image addresses; they change whenever the row's updated_at changes.
    // Folds runs of recently added episodes, newest first, into their season or show: episodes
    // added within 20 hours of a group's newest one that share its season or show. The season or
    // show takes the newest episode's added time.
    static void groupRecentlyAdded(Database& db, int accountId, MediaContainer& container);

    // "Directory" with the attribute map (images included), the computed attributes and the
    // section's locations as children.
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;
    std::string getArt() const;
    std::string getThumb() const;
    std::string getTheme() const;
    std::string getComposite() const;
    // Appends "Photo" entries: up to 100 random photos of a photo section, else the films, shows
    // and artists of the section with artwork of their own. where and orderTail are those of a
    // listing of type for the account; where restricts to the section.
    void getArts(Database& db, MediaContainer& container, const SqlFragment& where, const std::string& orderTail, int accountID,
                 int type) const;

    static std::string getArtUrl(int id, int sectionType, const std::string& userArtUrl, const std::tm& updatedAt);
    static std::string getThumbUrl(int id, int sectionType, const std::string& agent, const std::string& userThumbUrl,
                                   const std::tm& updatedAt);
    static std::string getThemeUrl(int id, const std::string& userThemeMusicUrl, const std::tm& updatedAt);

    // Section settings.
    static void addPreferences(std::vector<std::shared_ptr<Preference>>& list, int sectionType, const LibrarySection* section);
    void serializePreferences(std::vector<std::shared_ptr<Preference>>& list) const;
    // Switches index generation off for the section and deletes its index files. Runs as a
    // background task; an exception ends it and leaves what was done.
    static void deleteIndexes(int sectionId);

    int id = -1;
    int library_id = -1;
    std::string uuid;
    std::string name;
    std::string name_sort;
    int section_type = -1;
    std::string language;
    std::string agent;
    std::string scanner;
    std::string query_xml;
    int query_type = -1;
    ExtraData user_fields;
    std::string user_thumb_url;
    std::string user_art_url;
    std::string user_theme_music_url;
    std::tm created_at{};
    std::tm updated_at{};
    std::tm scanned_at{};
    int64_t changed_at = -1;
};

// The keys of the section settings in group "pr" of the user fields.
namespace SectionSettings {
inline constexpr const char* kGroup = "pr";
inline constexpr const char* kIncludeInGlobal = "includeInGlobal";
inline constexpr const char* kEnableCinemaTrailers = "enableCinemaTrailers";
inline constexpr const char* kEnableBIFGeneration = "enableBIFGeneration";
inline constexpr const char* kRespectTags = "respectTags";
}  // namespace SectionSettings

// The process-wide observers of sections.
ListObservable<LibrarySection>& sectionObservers();

}  // namespace vorn::server
