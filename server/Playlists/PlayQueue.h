#pragma once
// A client's play queue (tables play_queues and play_queue_items). The queue's generators give
// the full list of item ids once; the list is kept gzip-compressed in the queue row and only a
// window of it around the current item exists as item rows, which refreshes widen on demand.
// Items sort by a double order; new and moved items take orders between their neighbours.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/serialization/Serializable.h"

namespace vorn::server {

class Database;
class MediaContainer;
class PlayQueueGenerator;

class PlayQueueItem {
public:
    static std::shared_ptr<PlayQueueItem> find(Database& db, int id);
    static std::shared_ptr<PlayQueueItem> findByMetadataItem(Database& db, int queueID, int metadataItemID);
    static void findAllInQueue(Database& db, int queueID, std::vector<std::shared_ptr<PlayQueueItem>>& out);
    void save(Database& db);
    static void destroy(Database& db, int id);

    int id = -1;
    int play_queue_id = -1;
    int metadata_item_id = -1;
    double order = 0;
};

class PlayQueue : public MediaObject {
public:
    static constexpr int kWindowBefore = 100;
    static constexpr int kWindowAfter = 99;
    static constexpr int kRefreshBatch = 100;
    static constexpr int kInternalWindow = 20;
    static constexpr double kOrderStep = 1000;
    static constexpr const char* kKeyPrefix = "/library/metadata/";

    std::string elementName() const override { return "PlayQueue"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    // Storage.
    static std::shared_ptr<PlayQueue> find(Database& db, int id);
    static std::shared_ptr<PlayQueue> findForClient(Database& db, const std::string& clientIdentifier, int accountID, int metadataType);
    static void findAllForClient(Database& db, const std::string& clientIdentifier, int accountID,
                                 std::vector<std::shared_ptr<PlayQueue>>& out);
    void save(Database& db);
    // Deletes the row, its own generator and every item, in one transaction.
    void destroy(Database& db);
    // Deletes the items (all but the current one with keepCurrent) and resets the window; the
    // caller saves.
    void clearItems(Database& db, bool keepCurrent);

    // Generation and filling.
    void getGenerators(Database& db, std::vector<std::shared_ptr<PlayQueueGenerator>>& out);
    // With source, from that generator (the queue's own, which need not be stored yet) in place
    // of the stored ones.
    void generateIds(Database& db, std::vector<int>& out, int& resultType, const std::shared_ptr<PlayQueueGenerator>& source = nullptr);
    void shuffleIds(std::vector<int>& ids) const;
    static int indexOfKey(const std::vector<int>& ids, const std::string& key);
    // Fills the queue from its generators, starting at the key's item; the caller saves.
    void populate(Database& db, const std::string& startKey, bool moveStartToFront);
    // Fills the queue from generated ids (shuffled already when the queue is); the caller saves.
    void fill(Database& db, std::vector<int>& ids, int resultType, const std::string& startKey, bool moveStartToFront);
    // Shuffles (with a fresh seed) or unshuffles by filling the queue again; false, with nothing
    // changed, when the source yields no items.
    bool regenerate(Database& db, const std::string& startKey, bool shuffle);
    void storeGeneratedIds(Database& db, const std::vector<int>& ids);
    void loadGeneratedIds(Database& db);
    // Writes one item row per id; the row id of the item holding reportedID, -1 when none.
    int insertItems(Database& db, const std::vector<int>& ids, int reportedID, int& lastItemID, double firstOrder, double step);

    // Editing.
    bool addItems(Database& db, const std::vector<int>& ids, bool playNext, int baseOrder);
    bool addGenerator(Database& db, PlayQueueGenerator& generator, bool playNext, int baseOrder);
    void generatePlaylistIds(Database& db, int playlistID, std::vector<int>& out);
    bool addPlaylist(Database& db, int playlistID, bool playNext, int baseOrder);
    bool removeItem(Database& db, int itemID);
    bool moveItem(Database& db, int itemID, int afterItemID);
    void setCurrentItem(Database& db, int itemID);
    bool resetCurrentItem(Database& db);
    int getCurrentItemOffset(Database& db);
    void getItems(Database& db, std::vector<std::shared_ptr<PlayQueueItem>>& out);

    // The window around an item (the current one when centre is below 1).
    void refresh(Database& db, int window, int centre, bool includeBefore, bool includeAfter);
    void addWindowToContainer(Database& db, MediaContainer& container, int accountID, int window, int centre, bool includeBefore,
                              bool includeAfter, bool repeat);

    // The sections a request may see; unset allows every section. Generated ids and window
    // items outside them are left out.
    std::function<bool(int sectionID)> sectionAllowed;

    int id = -1;
    std::string client_identifier;
    int account_id = -1;
    int metadata_type = -1;
    int playlist_id = -1;
    int sync_item_id = -1;
    int play_queue_generator_id = -1;
    int current_play_queue_item_id = -1;
    int last_added_play_queue_item_id = -1;
    int seed = -1;
    int total_items_count = 0;
    int generator_start_index = -1;
    int generator_end_index = -1;
    int generator_items_count = -1;
    std::vector<int> generator_ids;
    int version = -1;
    std::tm created_at{};
    std::tm updated_at{};

private:
    // Leaves out ids outside the allowed sections and, for ids of playlist entries, ids whose
    // item is gone.
    void filterAllowed(Database& db, std::vector<int>& ids, bool entries = false) const;
    double orderOf(Database& db, int itemID) const;
};

// The generated-id blob: each id as 32-bit little-endian, gzip-compressed.
std::string compressGeneratedIds(const std::vector<int>& ids);
// A trailing remainder of fewer than four bytes is ignored; a stream that is not gzip throws.
std::vector<int> decompressGeneratedIds(const std::string& blob);

// The process's source of shuffle seeds: non-negative 31-bit values.
int drawPlayQueueSeed();

// "Capitalises" the first character when it is a lower-case ASCII letter.
std::string capitalizeFirst(const std::string& text);

}  // namespace vorn::server
