#pragma once
// A source of library item ids for play queues and playlists (table play_queue_generators):
// one item, or a library path or URI that the path evaluator expands. The manual kind holds an
// explicit list and is never stored.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace vorn::server {

class Database;
class HttpRequest;

class PlayQueueGenerator {
public:
    PlayQueueGenerator() = default;
    // Always owned by a shared pointer made for the concrete class.
    virtual ~PlayQueueGenerator() = default;

    // A new, unsaved URI generator from "uri", "limit" and "continuous"; none without "uri".
    static std::shared_ptr<PlayQueueGenerator> createFromRequest(const HttpRequest& request);
    static std::shared_ptr<PlayQueueGenerator> find(Database& db, int id);
    static void findForPlaylist(Database& db, int playlistID, std::vector<std::shared_ptr<PlayQueueGenerator>>& out);

    // Inserts the row and announces it to the generator-created subscribers.
    void save(Database& db);
    // Writes the ids into out for a queue of that type and account; answers what they are.
    virtual int generate(Database& db, int metadataType, int accountID, std::vector<int>& out);

    int id = -1;
    int playlist_id = -1;
    int metadata_item_id = -1;
    std::string uri;
    int limit = -1;
    bool continuous = false;
    double order = 0;
    std::tm created_at{};
    std::tm updated_at{};
    int64_t changed_at = -1;

private:
    // The episode and every later one of its show that the account may see, in viewing order.
    static void generateShowContinuation(Database& db, int episodeID, int accountID, std::vector<int>& out);
};

class ManualPlayQueueGenerator : public PlayQueueGenerator {
public:
    explicit ManualPlayQueueGenerator(int metadataType) : metadataType_(metadataType) {}

    int generate(Database& db, int metadataType, int accountID, std::vector<int>& out) override;

    std::vector<int> ids;

private:
    int metadataType_;
};

}  // namespace vorn::server
