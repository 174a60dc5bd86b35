#include "server/Library/Endpoints/PlayStateRoutes.h"

#include <stdexcept>
#include <vector>

#include "server/Library/LibraryPathEvaluator.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

namespace {

int requiredItemId(const std::string& key) {
    int id = 0;
    if (!itemIdFromKey(key, id)) throw std::invalid_argument("Not an item id: " + key);
    return id;
}

// Every item the reference names: the id itself, or what a library path evaluates to.
std::vector<int> referencedItems(Database& db, const std::string& key, int accountId) {
    int id = 0;
    if (itemIdFromKey(key, id)) return {id};
    std::vector<int> ids;
    LibraryPathEvaluator evaluator(accountId, -1);
    evaluator.evaluate(db, key, ids, -1);
    return ids;
}

class LibraryPlayStateRecorder : public PlayStateRecorder {
public:
    void scrobble(HttpRequest& request, const std::string& key, const std::string&) override {
        Database db;
        for (int id : referencedItems(db, key, request.accountId)) MetadataItem::markPlayed(db, id, request.accountId);
    }

    void unscrobble(HttpRequest& request, const std::string& key, const std::string&) override {
        Database db;
        for (int id : referencedItems(db, key, request.accountId)) MetadataItem::markUnplayed(db, id, request.accountId);
    }

    void progress(HttpRequest& request, const std::string& key, const std::string&, int timeMs, int) override {
        const int minimum = Preferences::instance()->getInt("MinimumProgressTime");
        if (minimum >= timeMs) {
            // The key is the client's, decoded from its query: logged escaped, one line.
            logMessage(LOG_LEVEL_WARN, "Ignoring premature play progress for %d ms on item %s", timeMs, loggableRequestText(key).c_str());
            return;
        }
        const int id = requiredItemId(key);
        Database db;
        if (MetadataItem::find(db, id)) MetadataItem::recordProgress(db, id, timeMs, request.accountId, -1);
    }

    void rate(HttpRequest& request, const std::string& key, const std::string&, double rating) override {
        const int id = requiredItemId(key);
        Database db;
        // The save rewrites the whole row: read it under the same transaction lock, so that a
        // play or progress saved meanwhile by another request stays. The item too: an unmatch
        // saved meanwhile gives it the guid the rating belongs under.
        bool rated = false;
        DATABASE_TRANSACTION_BEGIN(db)
        std::shared_ptr<MetadataItem> item = MetadataItem::find(db, id);
        if (item && !item->guid.empty()) {
            logMessage(LOG_LEVEL_DEBUG, "Setting rating of '%s' to %.1f", item->describe().c_str(), rating);
            std::shared_ptr<MetadataItemSetting> setting = MetadataItemSetting::findOrCreate(db, request.accountId, item->guid);
            if (setting) {
                setting->rating = rating;
                setting->save(db);
            }
            rated = true;
        }
        DATABASE_TRANSACTION_END()
        if (!rated) logMessage(LOG_LEVEL_WARN, "Couldn't set rating on item %s", key.c_str());
    }
};

}  // namespace

bool itemIdFromKey(const std::string& key, int& id) { return tryParseInt32(key, id); }

std::shared_ptr<PlayStateRecorder> libraryPlayStateRecorder() { return std::make_shared<LibraryPlayStateRecorder>(); }

}  // namespace vorn::server
