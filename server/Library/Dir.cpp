/*
 * Loads, deletes and serializes the folder rows of library sections. Both finders add their
 * conditions to one shared select text and hand readDir to the fetch helpers to turn rows into
 * objects. Deleting a folder also destroys the media items that have parts in it.
 */
#include "server/Library/Dir.h"

#include "server/Library/MediaItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/base/RequestText.h"
#include "server/runtime/Log.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

using namespace modelrows;

namespace {

const std::string& dirSelect() {
    static const std::string text = "select " + aliasedColumns(kDirTable);
    return text;
}

}  // namespace

std::shared_ptr<Dir> Dir::find(Database& db, int id) {
    Dir prototype;
    Binds binds;
    binds.add(id);
    fetchOne(db, dirSelect() + " from directories where id=?", binds, prototype, readDir);
    // The id starts at -1 and stays so when no row was read, which is how a missing folder is
    // told.
    return prototype.id > 0 ? std::make_shared<Dir>(prototype) : nullptr;
}

std::vector<std::shared_ptr<Dir>> Dir::findBySection(Database& db, int sectionId, const Filter& filter) {
    std::vector<std::shared_ptr<Dir>> out;
    Dir prototype;
    Binds binds;
    binds.add(sectionId);
    std::string sql = dirSelect() + " from directories where library_section_id=?";
    if (filter.deleted) sql += *filter.deleted ? " and deleted_at is not null" : " and deleted_at is null";
    if (filter.parentId && *filter.parentId > 0) {
        sql += " and parent_directory_id=?";
        // Bound after the section id, in the order of the question marks; the null test below
        // needs no value.
        binds.add(*filter.parentId);
    } else if (filter.parentId) {
        sql += " and parent_directory_id is null";
    }
    fetchAllWithTiming(db, sql, binds, out, prototype, readDir);
    return out;
}

void Dir::destroy(Database& db, int id) {
    std::vector<int> mediaIds;
    {
        int mediaId = 0;
        soci::statement st = (db.session().prepare << "select media_items.id from media_items join media_parts on "
                                                      "media_parts.media_item_id=media_items.id where directory_id=?",
                              soci::use(id), soci::into(mediaId));
        // This fetches nothing yet, so the loop below gets the first row too.
        st.execute();
        while (st.fetch()) mediaIds.push_back(mediaId);
    }
    // Media items and folder row go in one transaction, so a failure part way does not leave the
    // folder half emptied.
    DATABASE_TRANSACTION_BEGIN(db)
    for (int mediaId : mediaIds) MediaItem::destroy(db, mediaId);
    // Looked up before the delete, only for the path in the log; a missing row just skips the
    // message.
    if (auto dir = Dir::find(db, id))
        logMessage(LOG_LEVEL_DEBUG, "Deleting directory [%s] (%d)", loggableRequestText(dir->path, std::string::npos).c_str(), id);
    db.session() << "delete from directories where id=?", soci::use(id);
    DATABASE_TRANSACTION_END()
}

void Dir::flushModificationTimeCache(Database& db, int sectionId) {
    logMessage(LOG_LEVEL_DEBUG, "Flushing directory modification time cache.");
    db.session() << "update directories set updated_at=null where library_section_id=?", soci::use(sectionId);
}

void Dir::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    // Section 3 and folder 42 give /library/sections/3/folder?parent=42, which names this folder
    // as the parent to list.
    writeFieldAttribute(
        formatter, "key",
        formatter->formatString("/library/sections/" + std::to_string(library_section_id) + "/folder?parent=" + std::to_string(id)));
    writeFieldAttribute(formatter, "title", formatter->formatString(title));
}

}  // namespace vorn::server
