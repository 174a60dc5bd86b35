#pragma once
// One library of the embedded server (table library_sections): its record, finders, save and
// deletion with everything it holds, and its own settings, kept in group "pr" of its user
// fields. Sections are always held by shared pointers: a save hands observers the section.
#include <cstdint>
#include <ctime>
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
class Preference;
class Tag;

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
    static void removeTagFromItems(Database& db, int sectionId, const std::shared_ptr<Tag>& tag);
    // names[id] = (uuid, name) for every section; ids lists those that take part in
    // server-wide views. Neither container is cleared first.
    static void collectGlobalSections(Database& db, std::map<int, std::pair<std::string, std::string>>& names, std::vector<int>& ids);

    // Upper-cased bytes compared as signed chars: a name starting with a non-ASCII byte comes
    // before every ASCII name.
    static bool nameLess(const std::string& a, const std::string& b);

    // Image addresses; they change whenever the row's updated_at changes.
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
