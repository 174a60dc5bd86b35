#include "server/Playlists/PlaylistModel.h"

#include <soci/soci.h>
#include <uriparser/Uri.h>

#include <strings.h>

#include <stdexcept>

#include "server/Library/LibraryHooks.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/Library/Query.h"
#include "server/Playlists/PlayQueueGenerator.h"
#include "server/base/Dates.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

std::string playlistUriText(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) return std::string();
    return std::string(range.first, range.afterLast);
}

// The scheme and raw path of a URI; false when the text is not one.
bool splitPlaylistUri(const std::string& text, std::string& scheme, std::string& path) {
    UriUriA uri;
    const char* errorPos = nullptr;
    if (uriParseSingleUriA(&uri, text.c_str(), &errorPos) != URI_SUCCESS) return false;
    scheme = playlistUriText(uri.scheme);
    for (const UriPathSegmentA* segment = uri.pathHead; segment; segment = segment->next) path += "/" + playlistUriText(segment->text);
    uriFreeUriMembersA(&uri);
    return true;
}

// Components of a path where a run of "/" counts as one: "/a//b/" gives "", "a", "b".
std::vector<std::string> listingComponents(const std::string& path) {
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (components.empty() || !piece.empty()) components.push_back(std::move(piece));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return components;
}

int64_t playlistNumber(Database& db, const SqlFragment& sql) {
    int64_t value = 0;
    modelrows::forEachRow(db, sql, [&](const soci::row& row) { value = modelrows::cellNumber(row, 0); });
    return value < 0 ? 0 : value;
}

// The authority must end where the uuid does, so that a section whose uuid merely begins with
// the deleted one's keeps its playlists.
bool namesSection(const std::string& uri, const std::string& prefix) {
    if (uri.compare(0, prefix.size(), prefix) != 0) return false;
    return uri.size() == prefix.size() || std::string("/?#").find(uri[prefix.size()]) != std::string::npos;
}

void generatorsOf(Database& db, int playlistID, std::vector<std::shared_ptr<PlayQueueGenerator>>& out) {
    PlayQueueGenerator::findForPlaylist(db, playlistID, out);
}

}  // namespace

bool MetadataItemPlaylist::isSmart(const MetadataItem& item) { return item.index == 1; }

int MetadataItemPlaylist::ownerOf(Database& db, int itemID) {
    int owner = -1;
    soci::indicator indicator = soci::i_null;
    db.session() << "select account_id from metadata_item_accounts where metadata_item_id=?", soci::use(itemID),
        soci::into(owner, indicator);
    return db.session().got_data() && indicator == soci::i_ok ? owner : -1;
}

std::shared_ptr<Query> MetadataItemPlaylist::queryForLibraryURI(Database& db, int accountID, const std::string& uri, int metadataType,
                                                                int& resultType) {
    resultType = -1;
    std::string scheme, path;
    if (!splitPlaylistUri(uri, scheme, path)) return nullptr;
    if (!equalsIgnoreCase(scheme, "library")) return nullptr;
    static const std::string kDirectory = "/directory/";
    if (path.compare(0, kDirectory.size(), kDirectory) != 0) return nullptr;
    std::string decoded;
    if (!urlDecode(path.substr(kDirectory.size()), decoded, false)) return nullptr;
    const std::size_t question = decoded.find('?');
    std::map<std::string, std::string> parameters;
    if (question != std::string::npos && !parseUrlParameters(decoded.substr(question + 1), parameters)) return nullptr;
    const std::vector<std::string> components = listingComponents(decoded.substr(0, question));
    if (components.size() != 5 || !components[0].empty() || components[1] != "library" || components[2] != "sections" ||
        components[4] != "all")
        return nullptr;
    // Stored rows are not the client's to fix: a section that is not a number names no section.
    int sectionID = 0;
    if (!tryParseInt32(components[3], sectionID)) return nullptr;
    std::shared_ptr<LibrarySection> section = LibrarySection::find(db, sectionID);
    if (!section) {
        logMessage(LOG_LEVEL_ERROR, "Unknown section %d.", sectionID);
        return nullptr;
    }
    if (metadataType == -1) metadataType = MetadataItem::leafTypeFor(section->section_type);
    resultType = metadataType;
    parameters["type"] = std::to_string(metadataType);
    // The playlist is the section's listing kept under a name: it keeps to the account's content
    // limits as that listing does, or a limited account would list, play and count through it
    // everything its limits hold back.
    return LibrarySection::buildQuery(db, section->id, accountID, parameters,
                                      RestrictionFilters::instance()->get(accountID, section->section_type));
}

std::shared_ptr<QueryEmitterSQL> MetadataItemPlaylist::queryEmitterForURI(Database& db, int accountID, const std::string& uri,
                                                                          int metadataType, int* resultType) {
    int type = -1;
    std::shared_ptr<Query> query = queryForLibraryURI(db, accountID, uri, metadataType, type);
    if (resultType) *resultType = type;
    if (!query) return nullptr;
    auto emitter = std::make_shared<QueryEmitterSQL>(accountID);
    query->emit(*emitter);
    return emitter;
}

std::shared_ptr<QueryEmitterSQL> MetadataItemPlaylist::smartPlaylistEmitter(Database& db, const MetadataItem& playlist, int accountID,
                                                                            int metadataType, int* resultType) {
    std::vector<std::shared_ptr<PlayQueueGenerator>> generators;
    generatorsOf(db, playlist.id, generators);
    if (generators.size() != 1) return nullptr;
    // The rule arrives with the synchronised library and may name a field, a sort or a value this
    // library does not know: such a playlist has no query, as one of an unknown section has none,
    // and is still shown with what is stored for it.
    try {
        return queryEmitterForURI(db, accountID, generators.front()->uri, metadataType, resultType);
    } catch (const soci::soci_error&) {
        throw;
    } catch (const std::runtime_error& error) {
        logMessage(LOG_LEVEL_ERROR, "Playlist %d has a rule that cannot be read: %s", playlist.id,
                   loggableRequestText(error.what()).c_str());
        if (resultType) *resultType = -1;
        return nullptr;
    }
}

namespace {

void recountPlaylist(Database& db, const std::shared_ptr<MetadataItem>& playlist) {
    int64_t duration = 0;
    int64_t count = 0;
    if (MetadataItemPlaylist::isSmart(*playlist)) {
        const int owner = MetadataItemPlaylist::ownerOf(db, playlist->id);
        if (owner == -1) return;
        int type = -1;
        const std::shared_ptr<QueryEmitterSQL> emitter = MetadataItemPlaylist::smartPlaylistEmitter(db, *playlist, owner, -1, &type);
        if (!emitter) return;
        // The entries are the items the playlist lists, each once, however many of its parts,
        // streams or tags meet the rule, and one of each of its group's values; a limit takes the
        // first of them in the listing's order. Every version of an entry adds its length, as it
        // does in a regular playlist.
        const SqlFragment where = emitter->getWhere().empty() ? SqlFragment("1") : emitter->getWhere();
        std::vector<int> entries;
        MetadataItem::getDistinctValues(db, entries, type, where, emitter->getOrderBy(), emitter->getLimit(), owner, "metadata_items.id",
                                        emitter->getGroupBy());
        count = static_cast<int64_t>(entries.size());
        if (!entries.empty())
            duration = playlistNumber(db, SqlFragment("select cast(coalesce(sum(round(duration/1000.0, 0)), 0) as integer) from "
                                                      "media_items where metadata_item_id in (" +
                                                      joinIds(entries) + ")"));
    } else {
        SqlFragment sum(
            "select cast(coalesce(sum(round(media_items.duration/1000.0, 0)), 0) as integer) from metadata_items join "
            "play_queue_generators "
            "on play_queue_generators.metadata_item_id=metadata_items.id join media_items on "
            "media_items.metadata_item_id=metadata_items.id "
            "where playlist_id=");
        sum.bind(int64_t{playlist->id});
        SqlFragment entries(
            "select count(*) from play_queue_generators join metadata_items on metadata_items.id=play_queue_generators.metadata_item_id "
            "where playlist_id=");
        entries.bind(int64_t{playlist->id});
        duration = playlistNumber(db, sum);
        count = playlistNumber(db, entries);
    }
    const int newCount = static_cast<int>(std::min<int64_t>(count, INT32_MAX));
    const int newDuration = static_cast<int>(std::min<int64_t>(duration, INT32_MAX));
    // The cover's address carries the updated time, and every view of the playlist recounts it:
    // stamped when nothing moved, each view would name a new cover for the server to draw and
    // keep, and for clients to fetch again.
    if (newCount == playlist->media_item_count && newDuration == playlist->duration && playlist->extra_data.has("pv", "durationInSeconds"))
        return;
    playlist->media_item_count = newCount;
    playlist->duration = newDuration;
    playlist->updated_at = currentLocalTime();
    playlist->extra_data.setInt("pv", "durationInSeconds", 1);
    playlist->save(db);
}

}  // namespace

void MetadataItemPlaylist::updateDurationAndLeafCount(Database& db, const std::shared_ptr<MetadataItem>& shown) {
    // The recount saves the whole row: it is read again under the transaction lock it is saved in,
    // so that an edit of the playlist (a new title, an entry added) made since the caller read it
    // is not undone.
    DATABASE_TRANSACTION_BEGIN(db)
    const std::shared_ptr<MetadataItem> playlist = MetadataItem::find(db, shown->id);
    if (playlist) {
        recountPlaylist(db, playlist);
        shown->media_item_count = playlist->media_item_count;
        shown->duration = playlist->duration;
        shown->updated_at = playlist->updated_at;
        shown->extra_data = playlist->extra_data;
    }
    DATABASE_TRANSACTION_END()
}

void MetadataItemPlaylist::destroy(Database& db, const std::shared_ptr<MetadataItem>& item) {
    DATABASE_TRANSACTION_BEGIN(db)
    MetadataItem::destroy(db, item->id);
    if (item->metadata_type == kFolderType) {
        std::vector<int> children;
        SqlFragment sql("select id from metadata_items where parent_id=");
        sql.bind(int64_t{item->id});
        modelrows::fetchIntColumn(db, sql, children);
        for (int id : children)
            if (std::shared_ptr<MetadataItem> child = MetadataItem::find(db, id)) destroy(db, child);
    } else {
        db.session() << "delete from play_queue_generators where playlist_id=?", soci::use(item->id);
        db.session() << "delete from metadata_item_settings where guid=?", soci::use(item->guid);
        db.session() << "delete from metadata_item_views where guid=?", soci::use(item->guid);
    }
    DATABASE_TRANSACTION_END()
}

void MetadataItemPlaylist::findAll(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out) {
    modelrows::Binds binds;
    MetadataItem prototype;
    modelrows::fetchAllWithTiming(db, modelrows::plainItemSelectList() + " from metadata_items where metadata_type = 15", binds, out,
                                  prototype, modelrows::readMetadataItem);
}

void MetadataItemPlaylist::destroyPlaylistsOfSection(Database& db, const std::shared_ptr<LibrarySection>& section) {
    const std::string prefix = "library://" + section->uuid;
    std::vector<std::shared_ptr<MetadataItem>> playlists;
    findAll(db, playlists);
    for (const std::shared_ptr<MetadataItem>& playlist : playlists) {
        if (isSmart(*playlist)) {
            std::vector<std::shared_ptr<PlayQueueGenerator>> generators;
            generatorsOf(db, playlist->id, generators);
            if (generators.size() == 1 && namesSection(generators.front()->uri, prefix)) destroy(db, playlist);
            continue;
        }
        if (playlist->media_item_count < 1) continue;
        updateDurationAndLeafCount(db, playlist);
        if (playlist->media_item_count == 0) destroy(db, playlist);
    }
}

void MetadataItemPlaylist::installSectionCleanup() { setDestroyForSectionHook(&destroyPlaylistsOfSection); }

}  // namespace vorn::server
