/*
 * Small conversions between request text, container attributes and the database. The number
 * readers are strict and build on each other: text that is not a whole integer throws or returns
 * false and is never replaced by a default.
 */
#include "server/Library/Endpoints/LibraryRequestHelpers.h"

#include <soci/soci.h>

#include <stdexcept>

#include "server/base/Text.h"
#include "server/database/Database.h"

namespace vorn::server {

int getIntFromMap(std::map<std::string, std::string>& map, const std::string& key) {
    int value = 0;
    if (!tryParseInt32(map[key], value)) throw std::invalid_argument("'" + key + "' is not an integer");
    return value;
}

// The key is counted first, so an absent one is not added to the map. A key that is present with
// empty text still throws.
int getIntFromMapOr(std::map<std::string, std::string>& map, const std::string& key, int defaultValue) {
    return map.count(key) ? getIntFromMap(map, key) : defaultValue;
}

// "1,,2" gives 1 and 2, as the empty middle piece is skipped. "1," appends 1 and then returns
// false at the empty last piece. The ids already in the vector are kept, so callers pass an empty
// one for a fresh list.
bool parseIdList(const std::string& text, std::vector<int>& ids) {
    const std::vector<std::string> pieces = splitAll(text, ',');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // A run of commas is one separator; only an empty text or a trailing comma leaves an empty piece.
        if (pieces[i].empty() && i > 0 && i + 1 < pieces.size()) continue;
        int id = 0;
        if (!tryParseInt32(pieces[i], id)) return false;
        ids.push_back(id);
    }
    return true;
}

void setLibrarySectionAttributes(Serializable& element, int sectionId, const std::string& uuid, const std::string& title) {
    element.setAttribute("allowSync", "1");
    if (sectionId == -1) return;
    element.setAttribute("librarySectionID", std::to_string(sectionId));
    element.setAttribute("librarySectionUUID", uuid);
    element.setAttribute("librarySectionTitle", title);
}

void setContainerTitles(Serializable& container, const std::string& art, const std::string& title1, const std::string& title2,
                        const std::string& content, const std::string& viewGroup) {
    container.setAttribute("art", art);
    container.setAttribute("title1", title1);
    container.setAttribute("title2", title2);
    container.setAttribute("content", content);
    if (!viewGroup.empty()) container.setAttribute("viewGroup", viewGroup);
}

void setAllowSyncOff(Serializable& container) { container.setAttribute("allowSync", "0"); }

void setMediaTagAttributes(Serializable& container) {
    container.setAttribute("mediaTagPrefix", "/system/bundle/media/flags/");
    container.setAttribute("mediaTagVersion", "1");
}

int findItemOwnerAccount(Database& db, int itemId) {
    int account = -1;
    // The indicator lets a NULL account_id be read without an exception.
    soci::indicator indicator = soci::i_null;
    db.session() << "select account_id from metadata_item_accounts where metadata_item_id=?", soci::use(itemId),
        soci::into(account, indicator);
    // A missing row fails got_data() and a NULL account fails the indicator test; both give -1.
    // The session must be asked before it runs another query.
    return db.session().got_data() && indicator == soci::i_ok ? account : -1;
}

}  // namespace vorn::server
