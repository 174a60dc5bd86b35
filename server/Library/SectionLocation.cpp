#include "server/Library/SectionLocation.h"

#include "server/Library/ModelRows.h"
#include "server/database/Database.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

void SectionLocation::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    writeFieldAttribute(formatter, "id", formatter->formatInt(id));
    writeFieldAttribute(formatter, "path", formatter->formatString(root_path));
}

std::vector<std::shared_ptr<SectionLocation>> SectionLocation::findBySection(Database& db, int sectionId) {
    std::vector<std::shared_ptr<SectionLocation>> out;
    SqlFragment statement(
        "select section_locations.id, section_locations.library_section_id, section_locations.root_path, section_locations.available "
        "from section_locations where library_section_id=");
    statement.bind(static_cast<int64_t>(sectionId));
    statement += " order by created_at, id";
    modelrows::forEachRow(db, statement, [&](const soci::row& row) {
        auto location = std::make_shared<SectionLocation>();
        auto integer = [&](std::size_t column) -> long long {
            if (row.get_indicator(column) == soci::i_null) return -1;
            if (row.get_properties(column).get_data_type() == soci::dt_long_long) return row.get<long long>(column);
            return row.get<int>(column);
        };
        location->id = static_cast<int>(integer(0));
        location->library_section_id = static_cast<int>(integer(1));
        location->root_path = row.get_indicator(2) == soci::i_null ? std::string() : row.get<std::string>(2);
        location->available = integer(3) > 0;
        out.push_back(location);
    });
    return out;
}

}  // namespace vorn::server
