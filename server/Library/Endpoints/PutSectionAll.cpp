// The bulk edit of a section's items: parse the edit parameters, select the items with the
// rest as a filter, then change them all in one transaction.
#include "server/Library/Endpoints/PutSectionAll.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <boost/regex.hpp>

#include "server/Library/LibraryHooks.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/ListingJoins.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataItemView.h"
#include "server/Library/MetadataRelation.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/database/Database.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

constexpr int kBulkArtistType = 8;
constexpr int kBulkAlbumType = 9;
constexpr int kBulkTrackType = 10;
constexpr MetadataField kTitleField = 1;
constexpr MetadataField kTitleSortField = 2;
constexpr MetadataField kAbsoluteIndexField = 27;

using Argument = MetadataFieldArgument;

HttpReplyPtr statusReply(int status) { return HttpReply::create(status); }

// Clients send a track's disc number as parentIndex; it is stored as the absolute index.
MetadataField fieldNumberFor(const std::string& name) {
    return name == "parentIndex" ? kAbsoluteIndexField : MetadataItem::fieldIndexForName(name);
}

// Everything one request asks to change, gathered before anything is touched.
struct BulkEditPlan {
    std::vector<Argument> fields;
    std::vector<Argument> targets;
    std::vector<MetadataItem::FieldEdit> edits;
    std::map<MetadataField, bool> locks;
    std::vector<int> clearedTagTypes;
    std::map<int, std::vector<std::string>> removedTags;
    std::map<int, std::map<int, TagUpdate>> tagUpdates;
    std::optional<std::string> newTitle;
    // The sort title a new title implies, for the items whose sort title is not locked.
    std::optional<std::string> derivedSortTitle;

    bool empty() const {
        return targets.empty() && edits.empty() && locks.empty() && clearedTagTypes.empty() && removedTags.empty() && tagUpdates.empty() &&
               !newTitle;
    }
};

// Searched, not anchored: the first match anywhere in the name counts.
bool matchEditName(const std::string& name, Argument& argument) {
    static const boost::regex pattern(R"(([a-zA-Z]+)(\[([-0-9]*)\])?\.([^-]*)?(-)?)");
    boost::smatch match;
    if (!boost::regex_search(name, match, pattern)) return false;
    argument.fieldName = match[1].str();
    argument.bracket = match[2].str();
    argument.index = match[3].str();
    argument.subfield = match[4].str();
    argument.removalMark = match[5].str();
    return true;
}

// Reads one parameter. False (after its ERROR line) when the request must be refused; an
// argument of kind 0 with an empty name is no edit at all. Names and values are the client's,
// decoded from its query: the ERROR lines here and below log them escaped, so that a line break
// in one cannot start a line of its own.
bool parseArgument(const std::string& name, const std::string& value, BulkEditPlan& plan) {
    Argument argument;
    argument.name = name;
    argument.value = value;
    if (!matchEditName(name, argument)) return true;

    if (argument.bracket.empty() && argument.subfield.find('.') != std::string::npos) {
        const std::vector<std::string> parts = splitAll(argument.subfield, '.');
        if (parts.size() != 2 || MetadataItem::fieldIndexForName(parts[0]) == -1) {
            logMessage(LOG_LEVEL_ERROR, "Strange scope or field: '%s'", loggableRequestText(argument.subfield).c_str());
            return false;
        }
        argument.scope = argument.fieldName;
        argument.fieldName = parts[0];
        argument.subfield = parts[1];
        argument.kind = Argument::ReparentTarget;
        if (argument.scope != "artist" && argument.scope != "album") {
            logMessage(LOG_LEVEL_ERROR, "Scope must be artist or album and not '%s'", argument.scope.c_str());
            return false;
        }
        plan.targets.push_back(argument);
        return true;
    }

    argument.field = fieldNumberFor(argument.fieldName);
    const bool removal = !argument.removalMark.empty();
    if (argument.bracket.empty() && removal) {
        logMessage(LOG_LEVEL_ERROR, "Bad argument in request: \"%s=%s\"", loggableRequestText(name).c_str(),
                   loggableRequestText(value).c_str());
        return false;
    }
    if (!argument.bracket.empty() && !argument.index.empty()) {
        if (!argument.subfield.empty() && !value.empty() && !removal) argument.kind = Argument::TagAtPosition;
    } else if (!argument.bracket.empty()) {
        if (argument.subfield == "tag" && !removal && value.empty())
            argument.kind = Argument::ClearTags;
        else if (argument.subfield == "tag.tag" && removal && !value.empty())
            argument.kind = Argument::RemoveTags;
    } else if (argument.subfield == "value") {
        argument.kind = Argument::SetValue;
    } else if (argument.subfield == "locked") {
        argument.kind = Argument::SetLock;
    }
    plan.fields.push_back(argument);
    return true;
}

bool checkReparentTargets(int type, const std::vector<Argument>& targets) {
    if (targets.empty()) return true;
    int artists = 0, albums = 0;
    for (const Argument& target : targets) (target.scope == "artist" ? artists : albums) += 1;
    if (type != kBulkAlbumType && type != kBulkTrackType) {
        logMessage(LOG_LEVEL_ERROR, "Reparent arguments only valid on albums and tracks.");
        return false;
    }
    if (type == kBulkTrackType && (artists != 1 || albums != 1)) {
        logMessage(LOG_LEVEL_ERROR, "Tracks reparent must have only artist.(title|id).value and album.(title|id).value");
        return false;
    }
    if (type == kBulkAlbumType && (artists != 1 || albums != 0)) {
        logMessage(LOG_LEVEL_ERROR, "Albums reparent must have only artist.(title|id).value");
        return false;
    }
    return true;
}

bool hasArtistTarget(const BulkEditPlan& plan) {
    for (const Argument& target : plan.targets)
        if (target.scope == "artist") return true;
    return false;
}

void setTagUpdateField(TagUpdate& update, const std::string& subfield, const std::string& value) {
    const std::vector<std::string> parts = splitAll(subfield, '.');
    if (parts.size() != 2) return;
    if (parts[0] == "tag") {
        if (parts[1] == "tag")
            update.tag = value;
        else if (parts[1] == "thumb")
            update.thumb = value;
        else if (parts[1] == "art")
            update.art = value;
        else if (parts[1] == "theme")
            update.theme = value;
        else
            logMessage(LOG_LEVEL_ERROR, "Unrecognised tag argument field: \"%s\"", loggableRequestText(parts[1]).c_str());
    } else if (parts[0] == "tagging") {
        if (parts[1] == "text")
            update.taggingText = value;
        else
            logMessage(LOG_LEVEL_ERROR, "Unrecognised tagging argument field: \"%s\"", loggableRequestText(parts[1]).c_str());
    } else {
        logMessage(LOG_LEVEL_ERROR, "Unrecognised tag type field: \"%s\"", loggableRequestText(parts[0]).c_str());
    }
}

// Turns the field arguments into the plan's collections; false (after its ERROR line) when the
// request must be refused.
bool planFieldEdits(int type, BulkEditPlan& plan) {
    for (const Argument& argument : plan.fields) {
        if (argument.field == -1) {
            logMessage(LOG_LEVEL_ERROR, "Invalid field: %s", argument.fieldName.c_str());
            return false;
        }
        const bool tagKind =
            argument.kind == Argument::ClearTags || argument.kind == Argument::RemoveTags || argument.kind == Argument::TagAtPosition;
        // Tag edits of a field that holds no tags would name no tag type to edit.
        if (tagKind && !MetadataItem::isTagField(argument.field)) {
            logMessage(LOG_LEVEL_ERROR, "Invalid field: %s", argument.fieldName.c_str());
            return false;
        }
        const int tagType = tagKind ? MetadataItem::tagTypeForField(argument.field) : -1;
        switch (argument.kind) {
            case Argument::SetValue:
                if (argument.field == kTitleField && type == kBulkAlbumType && !hasArtistTarget(plan)) {
                    logMessage(LOG_LEVEL_ERROR, "Album title rename or merge must have artist.(title|id).value");
                    return false;
                }
                if (argument.field == kTitleField && (type == kBulkArtistType || type == kBulkAlbumType)) {
                    plan.newTitle = argument.value;
                } else if (argument.field == kTitleField) {
                    plan.derivedSortTitle = MetadataItem::makeSortTitle(argument.value);
                    plan.edits.push_back({kTitleField, argument.value});
                } else {
                    plan.edits.push_back({argument.field, argument.value});
                }
                break;
            case Argument::SetLock: {
                bool locked = false;
                if (!tryParseBool(argument.value, locked)) {
                    logMessage(LOG_LEVEL_ERROR, "Bad value for .locked \"%s\" couldn't convert to integer",
                               loggableRequestText(argument.value).c_str());
                    return false;
                }
                plan.locks[argument.field] = locked;
                break;
            }
            case Argument::ClearTags: plan.clearedTagTypes.push_back(tagType); break;
            case Argument::RemoveTags:
                for (const std::string& piece : splitAll(argument.value, ',')) {
                    std::string text;
                    if (!urlDecode(piece, text, false)) {
                        logMessage(LOG_LEVEL_ERROR, "Bad value for tag in tag.tag \"%s\", bad encoding.",
                                   loggableRequestText(piece).c_str());
                        return false;
                    }
                    plan.removedTags[tagType].push_back(text);
                }
                break;
            case Argument::TagAtPosition: {
                int index = -1;
                // Positions count from 0; a negative one would shift nothing and collide.
                if (!tryParseInt32(argument.index, index) || index < 0) {
                    logMessage(LOG_LEVEL_ERROR, "Unrecognised index in tag update argument: \"%s\"", argument.index.c_str());
                    return false;
                }
                TagUpdate& update = plan.tagUpdates[tagType][index];
                update.tagType = tagType;
                update.index = index;
                setTagUpdateField(update, argument.subfield, argument.value);
                break;
            }
            default: logMessage(LOG_LEVEL_ERROR, "Unknown MetadataFieldArgument type: %d", argument.kind); break;
        }
    }
    for (const auto& [tagType, byIndex] : plan.tagUpdates) {
        for (const auto& [index, update] : byIndex) {
            if (update.tag) continue;
            logMessage(LOG_LEVEL_ERROR, "Undefined tag, missing <tagtype>[%d].tag.tag argument", index);
            return false;
        }
    }
    return true;
}

// Keeps of the selected ids those still in the library, each with its guid (read as pairs, so that
// each guid stays with its own item). Called under the transaction lock of the edit's writes:
// another edit may have merged away or deleted some of them since they were selected, and an
// edit going on with a vanished id would hang the children of the rest under an item that is gone.
void keepRemainingItems(Database& db, std::vector<int>& ids, std::vector<std::string>& guids) {
    std::map<int, std::string> byId;
    modelrows::forEachRow(
        db, SqlFragment("select id,guid from metadata_items where id in (" + joinIds(ids) + ")"),
        [&](const soci::row& row) { byId[static_cast<int>(modelrows::cellNumber(row, 0))] = modelrows::cellText(row, 1); });
    if (byId.size() != ids.size())
        logMessage(LOG_LEVEL_DEBUG, "%zu of the %zu items of the bulk edit are gone.", ids.size() - byId.size(), ids.size());
    std::vector<int> remaining;
    guids.clear();
    for (int id : ids) {
        auto found = byId.find(id);
        if (found == byId.end()) continue;
        remaining.push_back(id);
        guids.push_back(found->second);
    }
    ids = std::move(remaining);
}

// Whether the artist and album the items move under are still in the library. Called under the
// transaction lock of the move: they were looked up before it, and another edit may have merged
// them away since.
bool reparentTargetsRemain(Database& db, const PutSectionAll::ReparentTargets& targets) {
    for (const auto& target : {targets.artist, targets.album})
        if (target && !MetadataItem::find(db, target->id)) return false;
    return true;
}

// Of the ids, those whose sort title is not locked: a locked one was set by hand and no new title
// may take it away.
std::vector<int> idsWithUnlockedSortTitle(Database& db, const std::vector<int>& ids) {
    std::vector<int> unlocked;
    modelrows::forEachRow(db, SqlFragment("select id,user_fields from metadata_items where id in (" + joinIds(ids) + ")"),
                          [&](const soci::row& row) {
                              if (MetadataItem::parseLockedFields(modelrows::cellText(row, 1)).count(kTitleSortField) == 0)
                                  unlocked.push_back(static_cast<int>(modelrows::cellNumber(row, 0)));
                          });
    return unlocked;
}

// An emptied sort title of the ids (whose sort titles are not locked) is the one the title implies,
// as the item's next save would make it anyway: left empty, the item sorted and indexed before
// every name until then.
void deriveEmptiedSortTitles(Database& db, const std::vector<int>& ids) {
    if (ids.empty()) return;
    std::vector<std::pair<int, std::string>> derived;
    modelrows::forEachRow(db,
                          SqlFragment("select id,title from metadata_items where id in (" + joinIds(ids) +
                                      ") and ifnull(title_sort,'')='' and ifnull(title,'')!=''"),
                          [&](const soci::row& row) {
                              derived.emplace_back(static_cast<int>(modelrows::cellNumber(row, 0)),
                                                   MetadataItem::makeSortTitle(modelrows::cellText(row, 1)));
                          });
    for (auto& [id, sortTitle] : derived)
        if (!sortTitle.empty()) db.session() << "update metadata_items set title_sort=? where id=?", soci::use(sortTitle), soci::use(id);
}

// Whether the tags the items already have can follow the new ones: each moves past the highest
// new position, and past the largest position there is nowhere left to put it. Those the same
// edit clears or removes first have nowhere to move.
bool tagPositionsFit(Database& db, const BulkEditPlan& plan, const std::vector<int>& ids) {
    for (const auto& [tagType, byIndex] : plan.tagUpdates) {
        if (std::find(plan.clearedTagTypes.begin(), plan.clearedTagTypes.end(), tagType) != plan.clearedTagTypes.end()) continue;
        SqlFragment sql("select max(taggings.`index`) from taggings join tags on tags.id=taggings.tag_id where tags.tag_type=");
        sql.bind(static_cast<int64_t>(tagType));
        sql += " and taggings.metadata_item_id in (" + joinIds(ids) + ")";
        const auto removed = plan.removedTags.find(tagType);
        std::vector<int> removedIds;
        if (removed != plan.removedTags.end()) {
            for (const std::string& text : removed->second) {
                std::vector<std::shared_ptr<Tag>> same;
                Tag::findSameText(db, tagType, text, same);
                for (const auto& tag : same) removedIds.push_back(tag->id);
            }
        }
        if (!removedIds.empty()) sql += " and taggings.tag_id not in (" + joinIds(removedIds) + ")";
        int64_t highestHeld = -1;
        modelrows::forEachRow(db, sql, [&](const soci::row& row) { highestHeld = modelrows::cellNumber(row, 0); });
        if (highestHeld >= 0 && highestHeld + byIndex.rbegin()->first + 1 > std::numeric_limits<int32_t>::max()) return false;
    }
    return true;
}

void runBulkStatement(Database& db, const SqlFragment& sql) {
    modelrows::Binds binds;
    binds.add(sql);
    soci::details::prepare_temp_type prepared = db.session().prepare << sql.text();
    binds.apply(prepared);
    soci::statement statement(prepared);
    statement.execute(true);
}

int bulkEditParentOf(Database& db, int id) {
    SqlFragment sql("select parent_id from metadata_items where id=");
    sql.bind(static_cast<int64_t>(id));
    int parent = -1;
    modelrows::forEachRow(db, sql, [&](const soci::row& row) { parent = static_cast<int>(modelrows::cellNumber(row, 0)); });
    return parent;
}

void applyTagUpdates(Database& db, BulkEditPlan& plan, const std::vector<int>& ids) {
    for (auto& [tagType, byIndex] : plan.tagUpdates) {
        for (auto& [index, update] : byIndex) {
            auto tag = Tag::findOrCreateForEdit(db, tagType, *update.tag);
            if (update.thumb || update.art || update.theme) {
                if (update.thumb) tag->user_thumb_url = *update.thumb;
                if (update.art) tag->user_art_url = *update.art;
                if (update.theme) tag->user_music_url = *update.theme;
                tag->save(db);
            }
            update.tagId = tag->id;
        }
    }
    for (int id : ids)
        for (const auto& [tagType, byIndex] : plan.tagUpdates) Tagging::shiftIndexes(db, tagType, byIndex.rbegin()->first, id);
    for (const auto& [tagType, byIndex] : plan.tagUpdates) {
        std::vector<std::shared_ptr<Tagging>> taggings;
        for (const auto& [index, update] : byIndex) {
            auto tagging = std::make_shared<Tagging>();
            tagging->tag_id = update.tagId;
            tagging->index = index;
            tagging->text = update.taggingText.value_or("");
            taggings.push_back(tagging);
        }
        Tagging::addTags(db, tagType, taggings, ids);
    }
}

// Moves the items under the target and removes the parents that are left empty. A parent that
// goes takes its own parent along when that is left empty too; the extras of both (an artist's
// music videos) stay, with the target and the target's parent.
void moveUnderParent(Database& db, const std::vector<int>& ids, int newParent) {
    const std::string idList = joinIds(ids);
    std::vector<int> oldParents;
    modelrows::fetchIntColumn(
        db,
        SqlFragment("select distinct(parent_id) from metadata_items where metadata_items.id in (" + idList + ") and parent_id is not null"),
        oldParents);
    SqlFragment update("update metadata_items set parent_id=");
    update.bind(static_cast<int64_t>(newParent));
    update += " where metadata_items.id in (" + idList + ")";
    runBulkStatement(db, update);
    if (oldParents.empty()) return;
    std::vector<std::shared_ptr<MetadataItem>> childless;
    MetadataItem::findChildless(db, childless, SqlFragment("metadata_items.id in (" + joinIds(oldParents) + ")"));
    if (childless.empty()) return;
    std::vector<int> emptied;
    for (const auto& empty : childless) emptied.push_back(empty->id);
    const std::string emptiedList = joinIds(emptied);
    std::vector<int> emptiedAbove;
    modelrows::fetchIntColumn(
        db,
        SqlFragment("select id from metadata_items where id in (select parent_id from metadata_items where id in (" + emptiedList +
                    ")) and not exists (select 1 from metadata_items as children where "
                    "children.parent_id=metadata_items.id and children.id not in (" +
                    emptiedList + "))"),
        emptiedAbove);
    MetadataRelation::handOverExtras(db, emptied, newParent);
    MetadataRelation::handOverExtras(db, emptiedAbove, bulkEditParentOf(db, newParent));
    for (int empty : emptied) MetadataItem::destroy(db, empty);
}

}  // namespace

HttpReplyPtr PutSectionAll::handleRequest(HttpRequest& request, const Captures&) {
    if (request.parameters.count("type") == 0) {
        logMessage(LOG_LEVEL_ERROR, "Missing parameter %s.", "type");
        return statusReply(400);
    }
    const int type = request.getIntParameter("type", -1);

    BulkEditPlan plan;
    for (const auto& [name, value] : request.parameters)
        if (!parseArgument(name, value, plan)) return statusReply(400);
    if (!checkReparentTargets(type, plan.targets)) return statusReply(400);

    // What is left once the edits are taken out is the filter. The request keeps its own
    // parameters: the filter is a copy.
    LibraryRequest filter;
    filter.parameters = request.parameters;
    filter.accountID = request.accountId;
    for (const Argument& argument : plan.fields) filter.parameters.erase(argument.name);
    for (const Argument& argument : plan.targets) filter.parameters.erase(argument.name);

    if (!planFieldEdits(type, plan)) return statusReply(400);

    Database db;
    try {
        MetadataItem::validateFieldEdits(db, plan.edits);
    } catch (const soci::soci_error&) {
        throw;
    } catch (const std::runtime_error& error) {
        // The message quotes the refused value, as the query carried it.
        logMessage(LOG_LEVEL_ERROR, "%s", loggableRequestText(error.what()).c_str());
        return statusReply(400);
    }

    std::vector<int> ids;
    try {
        const auto query = section->queryForRequest(db, filter, 0, -1);
        // The selection joins what the item model joins for its type, filter and order.
        requireJoinedTables(*query, type, request.accountId, true);
        SqlFragment where = query->getWhere();
        if (where.empty()) where = SqlFragment("metadata_items.library_section_id=" + std::to_string(section->id));
        MetadataItem::getDistinctValues(db, ids, type, where, query->getOrderBy(), "", request.accountId, "metadata_items.id", "");
    } catch (const soci::soci_error&) {
        throw;
    } catch (const std::runtime_error& error) {
        // A filter naming an unknown field or an unusable operator.
        logMessage(LOG_LEVEL_ERROR, "Bad filter in bulk edit: %s", loggableRequestText(error.what()).c_str());
        return statusReply(400);
    } catch (const std::invalid_argument&) {
        return statusReply(400);
    }
    if (ids.empty()) return statusReply(200);

    ReparentTargets targets;
    if (!plan.targets.empty()) {
        try {
            targets = resolveReparentTargets(db, plan.targets);
        } catch (const std::invalid_argument& error) {
            logMessage(LOG_LEVEL_ERROR, "%s", loggableRequestText(error.what()).c_str());
            return statusReply(400);
        }
        // Tracks belong under an album; moving them under the artist itself would hide them.
        const bool missing = type == kBulkTrackType ? !targets.album : !targets.artist && !targets.album;
        if (missing) {
            logMessage(LOG_LEVEL_ERROR, "Reparent target artist and album do not exist.");
            return statusReply(400);
        }
    }

    for (int id : ids) LibraryTimeline::notifyItemChange(section->id, id, type, 3, "queued", "", -1, -1);

    // Every item reported queued is reported idle again, also one that is gone by the time of
    // the writes.
    const std::vector<int> listed = ids;
    std::vector<std::string> guids;
    std::vector<int> moved;
    bool targetsGone = false;
    bool noRoomForTags = false;
    DATABASE_TRANSACTION_BEGIN(db)
    keepRemainingItems(db, ids, guids);
    targetsGone = !plan.targets.empty() && !reparentTargetsRemain(db, targets);
    noRoomForTags = !ids.empty() && !plan.tagUpdates.empty() && !tagPositionsFit(db, plan, ids);
    if (!ids.empty() && !targetsGone && !noRoomForTags) {
        if (!plan.locks.empty()) {
            std::vector<std::shared_ptr<MetadataItem>> items;
            MetadataItem::findFullByIds(db, ids, items, request.accountId);
            for (const auto& edited : items) {
                for (const auto& [field, locked] : plan.locks) edited->setFieldLocked(field, locked);
                edited->save(db);
            }
        }
        if (!plan.edits.empty()) MetadataItem::bulkUpdateFields(db, plan.edits, ids, request.accountId);
        // A sort title sent with the title is the one wanted; only without one is it derived.
        const auto sortTitleEdit = std::find_if(plan.edits.begin(), plan.edits.end(),
                                                [](const MetadataItem::FieldEdit& edit) { return edit.field == kTitleSortField; });
        if (plan.derivedSortTitle && sortTitleEdit == plan.edits.end()) {
            const std::vector<int> unlocked = idsWithUnlockedSortTitle(db, ids);
            if (!unlocked.empty())
                MetadataItem::bulkUpdateFields(db, {{kTitleSortField, *plan.derivedSortTitle}}, unlocked, request.accountId);
        }
        if (sortTitleEdit != plan.edits.end() && sortTitleEdit->value.empty())
            deriveEmptiedSortTitles(db, idsWithUnlockedSortTitle(db, ids));
        for (int tagType : plan.clearedTagTypes) Tagging::deleteForItems(db, tagType, ids);
        for (const auto& [tagType, texts] : plan.removedTags) Tagging::removeTags(db, tagType, texts, ids);
        if (!plan.tagUpdates.empty()) applyTagUpdates(db, plan, ids);
        if (!plan.targets.empty()) {
            moveUnderParent(db, ids, targets.album ? targets.album->id : targets.artist->id);
            moved.insert(moved.end(), ids.begin(), ids.end());
        }
        if (plan.newTitle && (type == kBulkArtistType || type == kBulkAlbumType)) {
            const auto target = findByTitle(db, type, *plan.newTitle, type == kBulkAlbumType && targets.artist ? targets.artist->id : -1);
            int keptId = ids.front();
            std::string keptGuid = guids.front();
            if (target) {
                keptId = target->id;
                keptGuid = target->guid;
            } else {
                SqlFragment rename("update metadata_items set title=");
                rename.bind(*plan.newTitle);
                // A renamed artist or album is filed under its new name, unless its sort title
                // was set by hand.
                if (!idsWithUnlockedSortTitle(db, {keptId}).empty()) {
                    const std::string sortTitle = MetadataItem::makeSortTitle(*plan.newTitle);
                    rename += ", title_sort=";
                    if (sortTitle.empty())
                        rename += "NULL";
                    else
                        rename.bind(sortTitle);
                }
                rename += " where metadata_items.id=" + std::to_string(keptId);
                runBulkStatement(db, rename);
            }
            if (target || ids.size() > 1) {
                SqlFragment adopt("update metadata_items set parent_id=");
                adopt.bind(static_cast<int64_t>(keptId));
                adopt += " where parent_id in (" + joinIds(ids) + ")";
                runBulkStatement(db, adopt);
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    // An item without a guid has no state of its own to hand over.
                    if (guids[i] != keptGuid && !guids[i].empty()) {
                        MetadataItemSetting::migrateGuid(db, guids[i], keptGuid);
                        MetadataItemView::migrateGuid(db, guids[i], keptGuid);
                    }
                }
                // Their extras stay, like their children, with the item they merge into.
                MetadataRelation::handOverExtras(db, ids, keptId);
                for (int id : ids)
                    if (id != keptId) MetadataItem::destroy(db, id);
            }
            moved.insert(moved.end(), ids.begin(), ids.end());
        }
    }
    DATABASE_TRANSACTION_END()

    for (int id : listed) LibraryTimeline::notifyItemChange(section->id, id, type, 5, "idle", "", -1, -1);
    if (targetsGone) {
        logMessage(LOG_LEVEL_ERROR, "Reparent target artist or album no longer exists.");
        return statusReply(400);
    }
    if (noRoomForTags) {
        logMessage(LOG_LEVEL_ERROR, "Tag position too high: the tags the items already have cannot follow it.");
        return statusReply(400);
    }
    for (int id : moved) {
        const int parent = bulkEditParentOf(db, id);
        const int grandparent = type == kBulkTrackType && parent > 0 ? bulkEditParentOf(db, parent) : -1;
        LibraryTimeline::notifyItemChange(section->id, id, type, 9, "deleted", "", parent, grandparent);
        LibraryTimeline::notifyItemChange(section->id, id, type, 0, "created", "", parent, grandparent);
    }
    if (targets.createdArtist) targets.createdArtist->matchWithAgent(db, "", "", 1, 0);
    return statusReply(200);
}

}  // namespace vorn::server
