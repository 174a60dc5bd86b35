#include "server/Library/SectionLocation.h"

#include "server/Library/Dir.h"
#include "server/Library/ModelConversions.h"
#include "server/base/Dates.h"
#include "server/database/Database.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

using namespace modelrows;

namespace {

const RowTable<SectionLocation> kSectionLocationTable{"section_locations",
                                                      {{"id", &SectionLocation::id},
                                                       {"library_section_id", &SectionLocation::library_section_id},
                                                       {"root_path", &SectionLocation::root_path},
                                                       {"available", &SectionLocation::available},
                                                       {"scanned_at", &SectionLocation::scanned_at},
                                                       {"created_at", &SectionLocation::created_at},
                                                       {"updated_at", &SectionLocation::updated_at}}};

}  // namespace

void SectionLocation::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    writeFieldAttribute(formatter, "id", formatter->formatInt(id));
    writeFieldAttribute(formatter, "path", formatter->formatString(root_path));
}

std::vector<std::shared_ptr<SectionLocation>> SectionLocation::findBySection(Database& db, int sectionId) {
    std::vector<std::shared_ptr<SectionLocation>> out;
    Binds binds;
    binds.add(sectionId);
    SectionLocation prototype;
    fetchAllWithTiming(
        db,
        "select " + aliasedColumns(kSectionLocationTable) + " from section_locations where library_section_id=? order by created_at, id",
        binds, out, prototype, [](SectionLocation& location, const RowView& row) { kSectionLocationTable.read(location, row); });
    return out;
}

void SectionLocation::save(Database& db) {
    const bool inserting = id < 1;
    updated_at = currentLocalTime();
    if (inserting) created_at = updated_at;
    NamedParams params;
    kSectionLocationTable.write(*this, params);
    // An unavailable root is stored as NULL, which reads back as unavailable.
    params.intValue("section_locations_available", 1, !available);
    if (!inserting) {
        executeNamed(db, updateStatement(kSectionLocationTable), params);
        return;
    }
    executeNamed(db, insertStatement(kSectionLocationTable), params);
    id = db.lastInsertId();
    Dir::flushModificationTimeCache(db, library_section_id);
}

}  // namespace vorn::server
