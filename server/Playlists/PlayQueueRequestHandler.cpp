#include "server/Playlists/PlayQueueRequestHandler.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "server/Library/MetadataItem.h"
#include "server/Playlists/PlayQueue.h"
#include "server/Playlists/PlayQueueGenerator.h"
#include "server/Playlists/PlaylistModel.h"
#include "server/base/RequestText.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

constexpr const char* kClientHeader = "X-Vorn-Client-Identifier";

std::optional<int> parseQueueInteger(const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool ownsPlaylist(Database& db, const HttpRequest& request, int playlistID) {
    return MetadataItemPlaylist::ownerOf(db, playlistID) == request.accountId;
}

int queueTypeFor(const std::string& type) { return type == "audio" ? 10 : type == "video" ? 1 : 13; }

// The kind of queue a library item plays in: a video queue holds films, episodes and clips.
int queueTypeOfItem(int metadataType) {
    if (metadataType == 10) return 10;
    return metadataType == 1 || metadataType == 4 || metadataType == 12 ? 1 : 13;
}

void restrictToRequest(PlayQueue& queue, const HttpRequest& request) {
    if (!request.accessFilter) return;
    queue.sectionAllowed = [&request](int sectionID) { return request.accessFilter->allowsSection(request.headerMap, sectionID); };
}

// A queue is the business of the account that owns it alone.
std::shared_ptr<PlayQueue> loadOwnedQueue(Database& db, const HttpRequest& request, int id) {
    std::shared_ptr<PlayQueue> queue = PlayQueue::find(db, id);
    if (!queue || queue->account_id != request.accountId) return nullptr;
    restrictToRequest(*queue, request);
    return queue;
}

// A mix whose track id is no number is a bad request, not a server fault.
bool refusesMixSource(const HttpRequest& request) {
    if (!PlayQueueRequestHandler::hasMalformedMixSource(request)) return false;
    logMessage(LOG_LEVEL_ERROR, "PlayQueue: The mix in the 'uri' argument names no track id.");
    return true;
}

bool hasReadablePaging(const HttpRequest& request) {
    MediaContainer window;
    try {
        applyContainerPaging(request, window, -1);
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

void addDefaultWindow(Database& db, PlayQueue& queue, MediaContainer& container, const HttpRequest& request, bool repeat) {
    queue.addWindowToContainer(db, container, request.accountId, PlayQueue::kInternalWindow, -1, true, true, repeat);
}

}  // namespace

std::shared_ptr<PlayQueueRequestHandler> PlayQueueRequestHandler::GetSingleton() {
    static std::mutex creationLock;
    static std::shared_ptr<PlayQueueRequestHandler> instance;
    std::lock_guard<std::mutex> guard(creationLock);
    if (!instance) instance = std::make_shared<PlayQueueRequestHandler>();
    return instance;
}

void PlayQueueRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/playQueues"); }

std::string PlayQueueRequestHandler::getIdentifier() const { return "com.vornapp.plugins.playqueues"; }

HttpReplyPtr PlayQueueRequestHandler::handle(HttpRequest& request) {
    // The key is the id as a number, so that "05" and "5" wait for each other, as a timeline
    // update of queue 5 does.
    std::optional<KeyedLock::Holder> holder;
    std::optional<KeyedLock::Holder> second;
    if (request.pathComponents.size() >= 3) {
        const std::string& component = request.pathComponents[2];
        const std::optional<int> id = parseQueueInteger(component);
        // A takeover also deletes the new owner's queue of the kind, which may be in the middle of
        // an edit of its own: both queues are held, the lower id first, so that two takeovers of
        // each other's queues cannot wait for each other for good.
        const std::optional<int> replaced = id ? queueReplacedByTakeover(request, *id) : std::nullopt;
        if (replaced) {
            holder.emplace(queueLock_, std::to_string(std::min(*id, *replaced)));
            second.emplace(queueLock_, std::to_string(std::max(*id, *replaced)));
        } else {
            holder.emplace(queueLock_, id ? std::to_string(*id) : component);
        }
    }
    return route(request);
}

std::optional<int> PlayQueueRequestHandler::queueReplacedByTakeover(const HttpRequest& request, int id) {
    if (request.method != "GET" || request.pathComponents.size() != 3 || request.getIntParameter("own", 0) != 1) return std::nullopt;
    const std::string owner = request.getStringParameter("owner", request.getParameter(kClientHeader));
    if (owner.empty()) return std::nullopt;
    Database db;
    std::shared_ptr<PlayQueue> queue = PlayQueue::find(db, id);
    if (!queue || queue->account_id != request.accountId || queue->client_identifier == owner) return std::nullopt;
    std::shared_ptr<PlayQueue> previous = PlayQueue::findForClient(db, owner, request.accountId, queue->metadata_type);
    if (!previous || previous->id == id) return std::nullopt;
    return previous->id;
}

HttpReplyPtr PlayQueueRequestHandler::route(HttpRequest& request) {
    // The answer's window is read before anything is changed: a client told that its request was
    // bad must find its queue as it was, not replaced, handed over or edited. The list of queues
    // is not paged.
    const bool pagingReadable = hasReadablePaging(request);
    const bool repeat = request.getIntParameter("repeat", 0) == 1;
    Parameters path;
    if (matchesRoute(request, path, "POST", "")) return pagingReadable ? create(request, repeat) : HttpReply::create(400);
    if (matchesRoute(request, path, "GET", "/")) return list(request);

    struct QueueRoute {
        const char* method;
        const char* pattern;
        enum Kind { Show, Move, Reset, Shuffle, Unshuffle, Add, Clear, Remove } kind;
    };
    static const QueueRoute kRoutes[] = {
        {"GET", "/{id}", QueueRoute::Show},
        {"PUT", "/{id}/items/{itemID}/move", QueueRoute::Move},
        {"PUT", "/{id}/reset", QueueRoute::Reset},
        {"PUT", "/{id}/shuffle", QueueRoute::Shuffle},
        {"PUT", "/{id}/unshuffle", QueueRoute::Unshuffle},
        {"PUT", "/{id}", QueueRoute::Add},
        {"DELETE", "/{id}/items", QueueRoute::Clear},
        {"DELETE", "/{id}/items/{itemID}", QueueRoute::Remove},
    };
    const QueueRoute* matched = nullptr;
    for (const QueueRoute& candidate : kRoutes) {
        path.clear();
        if (matchesRoute(request, path, candidate.method, candidate.pattern)) {
            matched = &candidate;
            break;
        }
    }
    if (!matched) return HttpReply::create(404);
    if (!pagingReadable) return HttpReply::create(400);
    const std::optional<int> queueID = parseQueueInteger(path["id"]);
    std::optional<int> itemID;
    if (path.count("itemID")) itemID = parseQueueInteger(path["itemID"]);
    if (!queueID || (path.count("itemID") && !itemID)) return HttpReply::create(400);

    Database db;
    std::shared_ptr<PlayQueue> queue = loadOwnedQueue(db, request, *queueID);
    auto container = std::make_shared<MediaContainer>();
    switch (matched->kind) {
        case QueueRoute::Show:
            if (!queue) return HttpReply::create(404);
            return show(request, *queue, repeat);
        case QueueRoute::Move:
            if (!queue || !queue->moveItem(db, *itemID, request.getIntParameter("after", -1))) return HttpReply::create(404);
            addDefaultWindow(db, *queue, *container, request, repeat);
            return answerQueue(db, request, *queue, container);
        case QueueRoute::Reset:
            if (!queue) {
                logMessage(LOG_LEVEL_ERROR, "PlayQueue: Invalid play queue trying to reset");
                return HttpReply::create(404);
            }
            if (!queue->resetCurrentItem(db)) return HttpReply::create(404);
            return answerQueue(db, request, *queue, container);
        case QueueRoute::Shuffle:
        case QueueRoute::Unshuffle: {
            const bool shuffle = matched->kind == QueueRoute::Shuffle;
            // A queue with neither generator nor playlist (a playlist queue that was cleared) has
            // nothing to be filled again from: rebuilding it would delete every row it has left.
            const bool hasSource = queue && (queue->play_queue_generator_id != -1 || queue->playlist_id != -1);
            if (!hasSource || queue->last_added_play_queue_item_id != -1 || (shuffle && queue->current_play_queue_item_id == -1)) {
                logMessage(LOG_LEVEL_ERROR, "PlayQueue: Invalid play queue, or Up Next area (not yet supported).");
                return HttpReply::create(404);
            }
            std::shared_ptr<PlayQueueItem> current = PlayQueueItem::find(db, queue->current_play_queue_item_id);
            if (!current) return HttpReply::create(404);
            if (!queue->regenerate(db, PlayQueue::kKeyPrefix + std::to_string(current->metadata_item_id), shuffle)) {
                logMessage(LOG_LEVEL_ERROR, "PlayQueue: The source of play queue %d yields no items, leaving it as it is.", queue->id);
                return HttpReply::create(404);
            }
            addDefaultWindow(db, *queue, *container, request, repeat);
            return answerQueue(db, request, *queue, container);
        }
        case QueueRoute::Add:
            if (!queue) return HttpReply::create(404);
            return add(request, *queue, repeat);
        case QueueRoute::Clear:
            if (!queue) return HttpReply::create(404);
            DATABASE_TRANSACTION_BEGIN(db)
            queue->clearItems(db, true);
            queue->save(db);
            DATABASE_TRANSACTION_END()
            addDefaultWindow(db, *queue, *container, request, repeat);
            return answerQueue(db, request, *queue, container);
        case QueueRoute::Remove:
            if (!queue || !queue->removeItem(db, *itemID)) return HttpReply::create(404);
            addDefaultWindow(db, *queue, *container, request, repeat);
            return answerQueue(db, request, *queue, container);
    }
    return HttpReply::create(404);
}

HttpReplyPtr PlayQueueRequestHandler::create(HttpRequest& request, bool repeat) {
    const std::string client = request.getParameter(kClientHeader);
    if (client.empty()) {
        logMessage(LOG_LEVEL_ERROR, "PlayQueue: play queues are associated with clients, pass X-Vorn-Client-Identifier");
        return HttpReply::create(400);
    }
    if (request.parameters.count("type") == 0) {
        logMessage(LOG_LEVEL_ERROR, "PlayQueue: The 'type' argument is required.");
        return HttpReply::create(400);
    }
    // Refused before the client's previous queue of the type is replaced.
    if (refusesMixSource(request)) return HttpReply::create(400);
    auto queue = std::make_shared<PlayQueue>();
    queue->client_identifier = client;
    queue->account_id = request.accountId;
    restrictToRequest(*queue, request);
    std::shared_ptr<PlayQueueGenerator> generator;
    if (request.parameters.count("playlistID") == 0) {
        generator = PlayQueueGenerator::createFromRequest(request);
        if (!generator) return HttpReply::create(400);
    } else {
        queue->playlist_id = request.getIntParameter("playlistID", 0);
    }

    // The waits below hold no database session: the request they wait for may itself wait for
    // one, and with every session held by waiters no request would ever be answered again.
    {
        Database lookup;
        // A playlist is shown only to the account that owns it, and a queue shows its playlist.
        if (queue->playlist_id != -1 && !ownsPlaylist(lookup, request, queue->playlist_id)) return HttpReply::create(404);
    }
    queue->metadata_type = queueTypeFor(request.getStringParameter("type", ""));
    // The new queue replaces the client's queue of its kind: a second create at the same time
    // would delete this one while it is being filled, leaving its rows behind, so it waits.
    KeyedLock::Holder creating(clientLock_,
                               client + '\n' + std::to_string(queue->account_id) + '\n' + std::to_string(queue->metadata_type));
    // The queue being replaced may be in the middle of an edit that would write rows for it
    // after it is gone: the edit finishes first, and the requests after it find no queue.
    std::optional<KeyedLock::Holder> replacing;
    int previousID = -1;
    {
        Database lookup;
        if (std::shared_ptr<PlayQueue> previous = PlayQueue::findForClient(lookup, client, queue->account_id, queue->metadata_type))
            previousID = previous->id;
    }
    if (previousID != -1) replacing.emplace(queueLock_, std::to_string(previousID));
    Database db;
    if (request.getStringParameter("shuffle", "") == "1") queue->seed = drawPlayQueueSeed();
    // Generated before the transaction: the source may be a listing this server asks itself for,
    // whose answer must not wait for the transaction lock held here.
    std::vector<int> ids;
    int resultType = -1;
    queue->generateIds(db, ids, resultType, generator);
    // The client's queue is replaced by the new one with all its rows or not at all: filled
    // apart, a crash or a failed write left the client an empty queue in place of its own.
    DATABASE_TRANSACTION_BEGIN(db)
    if (generator) {
        generator->save(db);
        queue->play_queue_generator_id = generator->id;
    }
    std::shared_ptr<PlayQueue> previous = PlayQueue::findForClient(db, client, queue->account_id, queue->metadata_type);
    if (previous) previous->destroy(db);
    queue->save(db);
    queue->fill(db, ids, resultType, request.getStringParameter("key", ""), false);
    queue->save(db);
    DATABASE_TRANSACTION_END()

    auto container = std::make_shared<MediaContainer>();
    std::string message;
    if (queue->total_items_count > 0 || checkMixSource(db, request, message)) {
        std::vector<std::shared_ptr<PlayQueueItem>> items;
        if (request.parameters.count("extrasPrefixCount") && queue->total_items_count == 1) queue->getItems(db, items);
        if (items.size() == 1) {
            int count = request.getIntParameter("extrasPrefixCount", 0);
            std::shared_ptr<ManualPlayQueueGenerator> trailers =
                createTrailerGenerator(db, request, items.front()->metadata_item_id, count);
            if (trailers) {
                queue->addGenerator(db, *trailers, false, static_cast<int>(-1000.0 * count));
                items.clear();
                queue->getItems(db, items);
                if (!items.empty()) {
                    queue->current_play_queue_item_id = items.front()->id;
                    queue->last_added_play_queue_item_id = -1;
                    queue->save(db);
                }
            }
        }
        if (queue->playlist_id != -1) {
            std::shared_ptr<MetadataItem> playlist = MetadataItem::find(db, queue->playlist_id);
            if (playlist) playlist->setViewStatus(db, request.accountId, false);
        }
        addDefaultWindow(db, *queue, *container, request, repeat);
    } else {
        container->setAttribute("message", message);
        container->setAttribute("status", "-1");
    }
    return answerQueue(db, request, *queue, container);
}

HttpReplyPtr PlayQueueRequestHandler::list(HttpRequest& request) {
    if (!request.hasFullAccess()) return HttpReply::create(403);
    Database db;
    std::vector<std::shared_ptr<PlayQueue>> queues;
    PlayQueue::findAllForClient(db, request.getParameter(kClientHeader), request.accountId, queues);
    auto container = std::make_shared<MediaContainer>();
    for (const auto& queue : queues) container->addChild(queue);
    return createSerializedReply(container, request);
}

HttpReplyPtr PlayQueueRequestHandler::show(HttpRequest& request, PlayQueue& queue, bool repeat) {
    Database db;
    auto container = std::make_shared<MediaContainer>();
    const int window = request.getIntParameter("window", PlayQueue::kInternalWindow);
    if (window > 0) {
        const int centre = request.getIntParameter("center", -1);
        const bool before = request.getFlagParameter("includeBefore", true);
        const bool after = request.getFlagParameter("includeAfter", true);
        if (!before && !after) {
            logMessage(LOG_LEVEL_ERROR, "PlayQueue: 'includeBefore' and 'includeAfter' cannot be both false");
            return HttpReply::create(400);
        }
        queue.refresh(db, window, centre, before, after);
        queue.addWindowToContainer(db, *container, request.accountId, window, centre, before, after, repeat);
    }
    if (request.getIntParameter("own", 0) == 1) {
        const std::string owner = request.getStringParameter("owner", request.getParameter(kClientHeader));
        if (owner.empty()) {
            logMessage(LOG_LEVEL_ERROR, "PlayQueue: When taking ownership of a play queue, make sure to pass X-Vorn-Client-Identifier.");
        } else if (owner == queue.client_identifier) {
            // The owner is the client's text, decoded from its query: logged escaped, one line.
            logMessage(LOG_LEVEL_DEBUG, "PlayQueue: Client %s requested ownership of play queue %d, but already had it.",
                       loggableRequestText(owner).c_str(), queue.id);
        } else {
            logMessage(LOG_LEVEL_DEBUG, "PlayQueue: Client %s is taking ownership of play queue %d.", loggableRequestText(owner).c_str(),
                       queue.id);
            DATABASE_TRANSACTION_BEGIN(db)
            std::shared_ptr<PlayQueue> previous = PlayQueue::findForClient(db, owner, request.accountId, queue.metadata_type);
            if (previous) previous->destroy(db);
            queue.account_id = request.accountId;
            queue.client_identifier = owner;
            queue.save(db);
            DATABASE_TRANSACTION_END()
        }
    }
    return answerQueue(db, request, queue, container);
}

HttpReplyPtr PlayQueueRequestHandler::add(HttpRequest& request, PlayQueue& queue, bool repeat) {
    if (refusesMixSource(request)) return HttpReply::create(400);
    Database db;
    auto container = std::make_shared<MediaContainer>();
    const int countBefore = queue.total_items_count;
    const bool next = request.getBoolParameter("next", false);
    bool failed = false;
    if (request.parameters.count("playlistID") == 0) {
        std::shared_ptr<PlayQueueGenerator> generator = PlayQueueGenerator::createFromRequest(request);
        if (generator) {
            queue.addGenerator(db, *generator, next, -1);
            addDefaultWindow(db, queue, *container, request, repeat);
        } else {
            failed = true;
        }
    } else {
        const int playlist = request.getIntParameter("playlistID", 0);
        if (!ownsPlaylist(db, request, playlist)) return HttpReply::create(404);
        queue.addPlaylist(db, playlist, next, -1);
        addDefaultWindow(db, queue, *container, request, repeat);
    }
    if (failed) return HttpReply::create(404);
    std::string message;
    if (queue.total_items_count == countBefore && !checkMixSource(db, request, message)) {
        container->setAttribute("message", message);
        container->setAttribute("status", "-1");
    }
    return answerQueue(db, request, queue, container);
}

HttpReplyPtr PlayQueueRequestHandler::answerQueue(Database& db, HttpRequest& request, PlayQueue& queue,
                                                  const std::shared_ptr<MediaContainer>& container) {
    container->setAttribute("playQueueID", std::to_string(queue.id));
    container->setAttribute("playQueueVersion", std::to_string(queue.version));
    container->setAttribute("playQueueShuffled", queue.seed != -1 ? "1" : "0");
    if (queue.current_play_queue_item_id != -1)
        container->setAttribute("playQueueSelectedItemID", std::to_string(queue.current_play_queue_item_id));
    if (queue.last_added_play_queue_item_id != -1)
        container->setAttribute("playQueueLastAddedItemID", std::to_string(queue.last_added_play_queue_item_id));
    if (queue.playlist_id != -1) {
        std::shared_ptr<MetadataItem> playlist = MetadataItem::find(db, queue.playlist_id);
        if (playlist) container->setAttribute("playQueuePlaylistTitle", playlist->title);
        container->setAttribute("playQueuePlaylistID", std::to_string(queue.playlist_id));
    }
    if (queue.play_queue_generator_id != -1) {
        std::shared_ptr<PlayQueueGenerator> generator = PlayQueueGenerator::find(db, queue.play_queue_generator_id);
        if (generator && generator->metadata_item_id == -1 && !generator->uri.empty())
            container->setAttribute("playQueueSourceURI", generator->uri);
        else if (generator && generator->metadata_item_id != -1)
            container->setAttribute("playQueueSourceMetadataItemID", std::to_string(generator->metadata_item_id));
    }
    if (queue.current_play_queue_item_id != -1) {
        std::shared_ptr<PlayQueueItem> current = PlayQueueItem::find(db, queue.current_play_queue_item_id);
        if (current) container->setAttribute("playQueueSelectedMetadataItemID", std::to_string(current->metadata_item_id));
    }
    if (queue.total_items_count > 0) {
        container->setAttribute("playQueueTotalCount", std::to_string(queue.total_items_count));
        container->setAttribute("playQueueSelectedItemOffset", std::to_string(queue.getCurrentItemOffset(db)));
    }
    // The same media-flag attributes as the library's answers (its helper sits beside this handler's floor).
    container->setAttribute("mediaTagPrefix", "/system/bundle/media/flags/");
    container->setAttribute("mediaTagVersion", "1");
    container->setAttribute("identifier", "com.vornapp.plugins.library");
    // Its window was found readable before the route ran.
    applyContainerPaging(request, *container, -1);
    return createSerializedReply(container, request);
}

void PlayQueueRequestHandler::updateFromTimeline(HttpRequest& request) {
    std::shared_ptr<PlayQueueItem> item = timelineItem(request);
    if (!item) return;
    // Waited for without a database session, as a create waits (see there).
    KeyedLock::Holder holder(queueLock_, std::to_string(item->play_queue_id));
    Database db;
    // The item was looked up before the queue was free: a removal that held the queue meanwhile
    // would otherwise leave the queue's current item pointing at a deleted row.
    item = PlayQueueItem::find(db, item->id);
    if (!item) return;
    // Only the owner's reports move a queue.
    std::shared_ptr<PlayQueue> queue = loadOwnedQueue(db, request, item->play_queue_id);
    if (queue) queue->setCurrentItem(db, item->id);
}

std::shared_ptr<PlayQueueItem> PlayQueueRequestHandler::timelineItem(HttpRequest& request) {
    Database db;
    std::shared_ptr<PlayQueueItem> item;
    if (request.parameters.count("playQueueItemID")) {
        item = PlayQueueItem::find(db, request.getIntParameter("playQueueItemID", -1));
    } else {
        const std::string client = request.getParameter(kClientHeader);
        if (client.empty()) {
            logMessage(LOG_LEVEL_ERROR, "PlayQueue: No playQueueItemID or client identifier passed, ignoring.");
            return nullptr;
        }
        const int ratingKey = request.getIntParameter("ratingKey", -1);
        if (ratingKey == -1) return nullptr;
        std::shared_ptr<MetadataItem> libraryItem = MetadataItem::find(db, ratingKey);
        if (!libraryItem) return nullptr;
        std::shared_ptr<PlayQueue> queue =
            PlayQueue::findForClient(db, client, request.accountId, queueTypeOfItem(libraryItem->metadata_type));
        if (queue) item = PlayQueueItem::findByMetadataItem(db, queue->id, ratingKey);
    }
    return item;
}

}  // namespace vorn::server
