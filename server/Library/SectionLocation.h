#pragma once
// One root folder of a library section (a section_locations row), written as "Location" inside
// the section's element.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;

// On a device the sync engine writes the rows of each server it syncs from into the same library,
// moved into identifier blocks from 2^28 up; the server's own rows stay below.
inline constexpr int64_t kFirstSyncedRowId = int64_t(1) << 28;

class SectionLocation : public MediaObject {
public:
    std::string elementName() const override { return "Location"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    // In creation order.
    static std::vector<std::shared_ptr<SectionLocation>> findBySection(Database& db, int sectionId);
    // Inserts (stamping both dates) or updates by id. A new root makes the section's folders
    // look unscanned, so that the next scan walks them all again.
    virtual void save(Database& db);

    int id = -1;
    int library_section_id = -1;
    bool available = true;
    std::string root_path;
    std::tm created_at{};
    std::tm updated_at{};
    std::tm scanned_at{};
};

}  // namespace vorn::server
