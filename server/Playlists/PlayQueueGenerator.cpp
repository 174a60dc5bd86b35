#include "server/Playlists/PlayQueueGenerator.h"

#include <soci/soci.h>

#include <algorithm>
#include <stdexcept>

#include "server/Library/LibraryPathEvaluator.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelRows.h"
#include "server/base/Dates.h"
#include "server/base/RequestText.h"
#include "server/database/ChangestampAllocator.h"
#include "server/database/Database.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/Log.h"
#include "server/runtime/ServerEventManager.h"

namespace vorn::server {

namespace {

using modelrows::Column;
using modelrows::ReadRule;
using modelrows::RowTable;
using modelrows::WriteNull;

const RowTable<PlayQueueGenerator>& generatorTable() {
    static const RowTable<PlayQueueGenerator> table("play_queue_generators",
                                                    {
                                                        {"id", &PlayQueueGenerator::id},
                                                        {"playlist_id", &PlayQueueGenerator::playlist_id},
                                                        {"metadata_item_id", &PlayQueueGenerator::metadata_item_id},
                                                        {"uri", &PlayQueueGenerator::uri},
                                                        {"limit", &PlayQueueGenerator::limit},
                                                        {"continuous", &PlayQueueGenerator::continuous},
                                                        {"order", &PlayQueueGenerator::order, WriteNull::Never},
                                                        {"created_at", &PlayQueueGenerator::created_at},
                                                        {"updated_at", &PlayQueueGenerator::updated_at},
                                                        {"changed_at", &PlayQueueGenerator::changed_at},
                                                    });
    return table;
}

// "limit" is an SQL word that the shared column helpers do not quote, so the statements of this
// table are spelled out here.
const std::string& generatorSelect() {
    static const std::string sql = [] {
        std::string list;
        for (const std::string& column : generatorTable().columns()) {
            const bool word = column == "limit" || column == "order";
            list += (list.empty() ? "" : ", ") + std::string("play_queue_generators.") + (word ? "'" + column + "'" : column) +
                    " as 'play_queue_generators_" + column + "'";
        }
        return "select " + list + " from play_queue_generators";
    }();
    return sql;
}

constexpr const char* kInsertGenerator =
    "insert into play_queue_generators (playlist_id,metadata_item_id,uri,'limit',continuous,'order',created_at,updated_at,changed_at) "
    "values (:play_queue_generators_playlist_id,:play_queue_generators_metadata_item_id,:play_queue_generators_uri,"
    ":play_queue_generators_limit,:play_queue_generators_continuous,:play_queue_generators_order,:play_queue_generators_created_at,"
    ":play_queue_generators_updated_at,:play_queue_generators_changed_at)";

void readGenerator(PlayQueueGenerator& generator, const modelrows::RowView& row) { generatorTable().read(generator, row); }

}  // namespace

std::shared_ptr<PlayQueueGenerator> PlayQueueGenerator::createFromRequest(const HttpRequest& request) {
    if (request.parameters.count("uri") == 0) {
        logMessage(LOG_LEVEL_ERROR, "The 'uri' argument is required.");
        return nullptr;
    }
    auto generator = std::make_shared<PlayQueueGenerator>();
    generator->uri = request.parameters.at("uri");
    generator->limit = request.getIntParameter("limit", -1);
    generator->continuous = request.getStringParameter("continuous", "") == "1";
    return generator;
}

std::shared_ptr<PlayQueueGenerator> PlayQueueGenerator::find(Database& db, int id) {
    modelrows::Binds binds;
    binds.add(id);
    PlayQueueGenerator generator;
    if (!modelrows::fetchOne(db, generatorSelect() + " where id=?", binds, generator, readGenerator) || generator.id <= 0) return nullptr;
    return std::make_shared<PlayQueueGenerator>(generator);
}

void PlayQueueGenerator::findForPlaylist(Database& db, int playlistID, std::vector<std::shared_ptr<PlayQueueGenerator>>& out) {
    modelrows::Binds binds;
    binds.add(playlistID);
    PlayQueueGenerator prototype;
    modelrows::fetchAllWithTiming(db, generatorSelect() + " where playlist_id=? order by `order`", binds, out, prototype, readGenerator);
}

void PlayQueueGenerator::save(Database& db) {
    changed_at = ChangestampAllocator::GetSingleton()->allocate();
    created_at = currentLocalTime();
    updated_at = created_at;
    modelrows::NamedParams params;
    generatorTable().write(*this, params);
    params.intValue("play_queue_generators_continuous", 1, !continuous);
    modelrows::executeNamed(db, kInsertGenerator, params);
    id = db.keepOwnRowBelowSyncedRows("play_queue_generators");
    ServerEventManager::GetSingleton()->firePlaylistGeneratorCreated(playlist_id, id);
}

int PlayQueueGenerator::generate(Database& db, int metadataType, int accountID, std::vector<int>& out) {
    if (metadata_item_id != -1) {
        out.push_back(metadata_item_id);
        return -1;
    }
    LibraryPathEvaluator evaluator(accountID, metadataType);
    // A listing whose filter field, sort or value the library cannot read lists nothing, as a
    // listing of an unknown section does: the queue is told it has nothing to play, where the
    // refusal would otherwise end the request after the client's previous queue was replaced.
    // Clauses on tables the listing does not join are refused as invalid arguments.
    auto unreadable = [&](const std::exception& error) {
        logMessage(LOG_LEVEL_ERROR, "PlayQueue: The listing %s cannot be read: %s", loggableRequestText(uri).c_str(),
                   loggableRequestText(error.what()).c_str());
        out.clear();
        return -1;
    };
    try {
        evaluator.evaluate(db, uri, out, -1);
    } catch (const soci::soci_error&) {
        throw;
    } catch (const std::runtime_error& error) {
        return unreadable(error);
    } catch (const std::invalid_argument& error) {
        return unreadable(error);
    }
    if (continuous && out.size() == 1) {
        std::shared_ptr<MetadataItem> item = MetadataItem::find(db, out.front());
        if (item && item->metadata_type == 4) {
            out.clear();
            generateShowContinuation(db, item->id, accountID, out);
        }
    }
    return evaluator.resultType;
}

void PlayQueueGenerator::generateShowContinuation(Database& db, int episodeID, int accountID, std::vector<int>& out) {
    std::shared_ptr<MetadataItem> episode = MetadataItem::find(db, episodeID);
    if (!episode) return;
    std::shared_ptr<MetadataItem> season = MetadataItem::find(db, episode->parent_id);
    std::shared_ptr<MetadataItem> show = episode->getGrandparent(db);
    if (!season || !show) return;
    // The episode's air time as stored, not as read back: read as a local time, a midnight the
    // zone's clocks skip becomes the hour after it, and the episode would not follow itself.
    SqlFragment airTime("ifnull((select originally_available_at from metadata_items where id=");
    airTime.bind(static_cast<int64_t>(episode->id));
    airTime.append("),");
    airTime.bind(formatDateTime(zeroTime(), true));
    airTime.append(")");
    // Seasons without an index are placed by air date; indexed ones by season and episode.
    SqlFragment condition("and ((grandchildren.originally_available_at>=");
    condition.append(airTime);
    condition.append(" and children.'index' is null ) or ( children.'index'>");
    condition.bind(static_cast<int64_t>(season->index));
    condition.append(" or  (children.'index'=");
    condition.bind(static_cast<int64_t>(season->index));
    // Under the same number (episodes of a show numbered by air date all share theirs) only those
    // aired since this one follow it: the earlier ones were before it. Episodes without a number
    // sort first in their season and count as that unset number (-1), or an episode known only by
    // its air date would not even follow itself and would queue nothing.
    condition.append(" and (ifnull(grandchildren.'index',-1)>");
    condition.bind(static_cast<int64_t>(episode->index));
    condition.append(" or (ifnull(grandchildren.'index',-1)=");
    condition.bind(static_cast<int64_t>(episode->index));
    condition.append(" and (grandchildren.originally_available_at>=");
    condition.append(airTime);
    condition.append(" or grandchildren.originally_available_at is null))))))");
    std::vector<int> following;
    MetadataItem::findGrandchildIds(db, show->id, following, "children.'index',grandchildren.'index',grandchildren.originally_available_at",
                                    condition);
    // The queue starts where the user asked: an episode that shares its number and aired earlier,
    // or one of a season without a number (those sort first), would otherwise be played before it.
    // An episode placed by air date that has none (in a season without a number) matches no
    // condition at all: it is put first all the same, or another episode would play in its place.
    const auto asked = std::find(following.begin(), following.end(), episode->id);
    if (asked != following.end())
        std::rotate(following.begin(), asked, asked + 1);
    else
        following.insert(following.begin(), episode->id);
    // The episode asked for passed the account's restriction already; the rest of the show has to
    // pass it too, or a restricted account would be played on into episodes it may not see.
    const std::vector<int> visible = MetadataItem::episodesVisibleTo(db, accountID, following);
    out.insert(out.end(), visible.begin(), visible.end());
}

int ManualPlayQueueGenerator::generate(Database&, int, int, std::vector<int>& out) {
    if (&out != &ids) out = ids;
    return metadataType_;
}

}  // namespace vorn::server
