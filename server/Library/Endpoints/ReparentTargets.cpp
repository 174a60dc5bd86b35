// The artist and album a bulk edit moves items under, and the matching of album titles.
#include <stdexcept>

#include "server/Library/Endpoints/PutSectionAll.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelRows.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

constexpr int kReparentArtistType = 8;
constexpr int kReparentAlbumType = 9;

struct NamedTarget {
    bool given = false;
    std::string title;
    int id = -1;
};

int targetId(const std::string& value) {
    int id = -1;
    if (!tryParseInt32(value, id)) throw std::invalid_argument("Reparent target id is not a number: " + value);
    return id;
}

// An item by id only when it is of the type and lies in the section: a target elsewhere would
// move items out of their section or under a film.
std::shared_ptr<MetadataItem> findTarget(Database& db, int id, int type, int sectionId) {
    auto found = MetadataItem::find(db, id);
    if (!found || found->metadata_type != type || found->library_section_id != sectionId) return nullptr;
    return found;
}

}  // namespace

std::string normalizeAlbumTitle(const std::string& title) {
    std::string text;
    for (char c : title)
        if (c != ':' && c != '-') text += c;
    std::string single;
    for (std::size_t i = 0; i < text.size(); ++i) {
        single += text[i];
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
    text = lowerCase(single);
    const std::size_t bracket = text.find('[');
    if (bracket != std::string::npos && text.size() - bracket < bracket) text.resize(bracket);
    // The sort title folds an accented capital to a plain capital, after the lower-casing above;
    // lowered once more, a title typed in other letters or without its accents finds the stored one.
    return lowerCase(trim(MetadataItem::makeSortTitle(text)));
}

// The title is the client's, decoded from its query, and so may be the stored titles it is
// compared with: the lines below log them escaped, one line each.
std::shared_ptr<MetadataItem> matchOrCreateAlbum(Database& db, const MetadataItem& artist, const std::string& title) {
    const std::string key = normalizeAlbumTitle(title);
    SqlFragment sql("select id,title from metadata_items where parent_id=");
    sql.bind(static_cast<int64_t>(artist.id));
    int matched = -1;
    modelrows::forEachRow(db, sql, [&](const soci::row& row) {
        if (matched != -1) return;
        const std::string candidate = normalizeAlbumTitle(modelrows::cellText(row, 1));
        if (candidate != key) return;
        logMessage(LOG_LEVEL_DEBUG, "Matched album '%s' with '%s'", loggableRequestText(candidate).c_str(),
                   loggableRequestText(title).c_str());
        matched = static_cast<int>(modelrows::cellNumber(row, 0));
    });
    if (matched != -1) {
        if (auto album = MetadataItem::find(db, matched)) {
            logMessage(LOG_LEVEL_DEBUG, "Found existing album '%s' by name.", loggableRequestText(album->title).c_str());
            return album;
        }
    }
    logMessage(LOG_LEVEL_DEBUG, "Creating album '%s' for artist '%s'", loggableRequestText(title).c_str(),
               loggableRequestText(artist.title).c_str());
    auto album = std::make_shared<MetadataItem>();
    album->library_section_id = artist.library_section_id;
    album->parent_id = artist.id;
    album->title = title;
    album->metadata_type = kReparentAlbumType;
    album->save(db);
    return album;
}

std::shared_ptr<MetadataItem> PutSectionAll::findByTitle(Database& db, int type, const std::string& title, int parentId) {
    SqlFragment condition("library_section_id=");
    condition.bind(static_cast<int64_t>(section->id));
    condition += " and title=";
    condition.bind(title);
    if (parentId > 0) {
        condition += " and parent_id=";
        condition.bind(static_cast<int64_t>(parentId));
    }
    return MetadataItem::findByType(db, type, condition);
}

PutSectionAll::ReparentTargets PutSectionAll::resolveReparentTargets(Database& db, const std::vector<MetadataFieldArgument>& targets) {
    NamedTarget artistTarget, albumTarget;
    for (const MetadataFieldArgument& target : targets) {
        NamedTarget& named = target.scope == "artist" ? artistTarget : albumTarget;
        named.given = true;
        if (target.fieldName == "title")
            named.title = target.value;
        else
            named.id = targetId(target.value);
    }

    ReparentTargets result;
    // Looked up and created under one transaction lock: another edit naming the same new artist
    // or album at this moment would otherwise find none as well and create a second one.
    DATABASE_TRANSACTION_BEGIN(db)
    if (artistTarget.given && artistTarget.id == -1) {
        result.artist = findByTitle(db, kReparentArtistType, artistTarget.title, -1);
        if (!result.artist) {
            result.artist = std::make_shared<MetadataItem>();
            result.artist->library_section_id = section->id;
            result.artist->metadata_type = kReparentArtistType;
            result.artist->title = artistTarget.title;
            result.artist->save(db);
            result.createdArtist = result.artist;
        }
    } else if (artistTarget.given) {
        result.artist = findTarget(db, artistTarget.id, kReparentArtistType, section->id);
    }

    if (result.artist && albumTarget.given && albumTarget.id != -1) {
        result.album = findTarget(db, albumTarget.id, kReparentAlbumType, section->id);
        // The album's counterpart under the target artist.
        if (result.album && result.album->parent_id != result.artist->id)
            result.album = matchOrCreateAlbum(db, *result.artist, result.album->title);
    } else if (albumTarget.given && albumTarget.id == -1) {
        // Without an artist there is nothing to look under; the caller refuses the request.
        if (result.artist) result.album = matchOrCreateAlbum(db, *result.artist, albumTarget.title);
    } else if (albumTarget.given) {
        result.album = findTarget(db, albumTarget.id, kReparentAlbumType, section->id);
    }
    DATABASE_TRANSACTION_END()
    return result;
}

}  // namespace vorn::server
