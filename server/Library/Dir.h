#pragma once
// One scanned folder of a library section (table directories), element "Directory".
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;

class Dir : public MediaObject {
public:
    Dir(int sectionId = -1, std::string path = "") : library_section_id(sectionId), path(std::move(path)) {}

    std::string elementName() const override { return "Directory"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    static std::shared_ptr<Dir> find(Database& db, int id);
    // Which of a section's folders findBySection returns; an unset field takes them all.
    struct Filter {
        // true: only soft-deleted folders; false: only live ones.
        std::optional<bool> deleted{};
        // Folders directly under this one; a value below 1, like the -1 parent_directory_id
        // holds for a folder without a parent, takes the section's top folders.
        std::optional<int> parentId{};
    };
    static std::vector<std::shared_ptr<Dir>> findBySection(Database& db, int sectionId, const Filter& filter);
    static std::vector<std::shared_ptr<Dir>> findBySection(Database& db, int sectionId) { return findBySection(db, sectionId, Filter{}); }
    static void destroy(Database& db, int id);
    static void flushModificationTimeCache(Database& db, int sectionId);

    int id = -1;
    int library_section_id = -1;
    int parent_directory_id = -1;
    std::string path;
    std::tm created_at{};
    std::tm updated_at{};
    std::tm deleted_at{};
    std::string title;
};

}  // namespace vorn::server
