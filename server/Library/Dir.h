#pragma once
// One scanned folder of a library section (table directories), element "Directory".
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;

class Dir : public MediaObject
{
public:
    Dir(int sectionId = -1, std::string path = "") : library_section_id(sectionId), path(std::move(path)) {}

    std::string elementName() const override { return "Directory"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    static std::shared_ptr<Dir> find(Database& db, int id);
    static std::vector<std::shared_ptr<Dir>> findBySection(Database& db, int sectionId,
                                                            const std::string& extraCondition = "");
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

} // namespace vorn::server
