/*
 * Brings a server's library rows into the device's own database and keeps them apart from other
 * servers' rows by moving their identifiers into a block per server. A page of the change stream
 * is fetched, queued on queue_, mapped, offered action by action to an external processor and
 * written in one transaction; its completion then goes to callbackQueue_. The caller acknowledges
 * a changestamp separately, and only an accepted acknowledgement is remembered. Removing a server
 * marks it first, so that mapping refuses its pages while rows, files and download records go, and
 * frees its block last. Orphan repair reuses the same mapping and writing to fetch parents that
 * rows refer to but the database lacks.
 */
#include "kit/sync/VNKSyncClient.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKSaturatingMath.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMetadata.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKDatabaseChange.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKSyncContainer.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/data/DatabaseQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/URL.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

using platform::ErrorPtr;
using platform::NotFound;
using platform::data::Database;
using platform::dispatch::DispatchQueue;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// How long an orphan package may take before its repair is given up for this pass.
constexpr auto orphanFetchTimeout = std::chrono::seconds(60);

std::string clientErrorText(const ErrorPtr& error) { return error ? error->localizedDescription() : "(null)"; }

std::string describeServer(const VNKServer& server) { return server.description(); }

// A whole decimal integer, nothing else.
std::optional<int64_t> clientIntegerOf(const std::string& text) {
    int64_t value = 0;
    auto end = text.data() + text.size();
    // from_chars stops at the first character it cannot use, so the end must be reached as well:
    // "12abc" parses 12 but leaves ptr at 'a' and is refused. "-1" is accepted, so callers check
    // the sign themselves; a leading space, a plus sign or a number beyond 64 bits gives nullopt.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// Zero is allowed, the block size itself is not. An identifier outside this range would be mapped
// past the end of its server's block, among rows that belong to someone else.
bool fitsServerBlock(int64_t id) { return id >= 0 && id < VNKSyncServerMappingBlockSize; }

// A part's stream choice of -1 means none chosen: it names no row, so it stays as it came on
// this device as well rather than refusing its page.
bool isNoStreamChosen(const std::string& column, const std::string& value) {
    // Both passes of mapDatabaseChangeIDsForServer ask this: the checking pass would otherwise
    // refuse -1 as negative, and the mapping pass would turn it into the number of some row.
    return (column == "selected_audio_stream_id" || column == "selected_subtitle_stream_id") && clientIntegerOf(value) == -1;
}

// Query keys whose values are row identifiers, in their bare form. mapURIForServer strips operator
// and item kind from a key before looking here, so a new entry needs neither.
const std::vector<std::string>& uriQueryKeys() {
    static const std::vector<std::string> keys = {"parent",  "genre", "collection", "director", "writer", "producer",
                                                  "country", "actor", "label",      "mood",     "similar"};
    return keys;
}

// Keeps empty pieces and returns at least one, so callers may use back() without a check. A
// leading separator gives an empty first piece: "/library/sections/3" becomes "", "library",
// "sections", "3", which puts the identifier at index 3.
std::vector<std::string> splitText(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return pieces;
}

// Undoes splitText when given the same separator, empty pieces included, so a text split and
// joined again without changes comes back as it was.
std::string joinTexts(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) out += (i ? separator : "") + pieces[i];
    return out;
}

}  // namespace

std::shared_ptr<VNKSyncClient> VNKSyncClient::initWithIdentifier(std::string identifier,
                                                                 std::shared_ptr<VNKDatabaseManager> databaseManager,
                                                                 std::shared_ptr<VNKSyncMetadataManager> metadataManager,
                                                                 std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                                                                 std::shared_ptr<VNKStorageController> storageController,
                                                                 std::shared_ptr<DispatchQueue> callbackQueue) {
    return vn::make<VNKSyncClient>(std::move(identifier), std::move(databaseManager), std::move(metadataManager), std::move(mappingManager),
                                   std::move(storageController), std::move(callbackQueue));
}

// Without a callback queue completions go to the main queue. queue_ is serial: pages and path
// updates put on it run one at a time, in the order they were queued. Orphan fetches have
// operationQueue_ to themselves, because each of them blocks its thread while it waits for an
// answer.
VNKSyncClient::VNKSyncClient(std::string identifier, std::shared_ptr<VNKDatabaseManager> databaseManager,
                             std::shared_ptr<VNKSyncMetadataManager> metadataManager,
                             std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                             std::shared_ptr<VNKStorageController> storageController, std::shared_ptr<DispatchQueue> callbackQueue)
    : identifier_(std::move(identifier)),
      databaseManager_(std::move(databaseManager)),
      metadataManager_(std::move(metadataManager)),
      mappingManager_(std::move(mappingManager)),
      storageController_(std::move(storageController)),
      callbackQueue_(callbackQueue ? std::move(callbackQueue) : DispatchQueue::main()),
      queue_(DispatchQueue::createSerial("SyncClient")),
      operationQueue_(platform::dispatch::OperationQueue::create("SyncClientOperations")) {
    // Answers of "/sync/items" are read into this container by name; naming it here keeps it in
    // every program that syncs.
    (void)VNKSyncContainer::staticModelClass();
}

VNKSyncClient::~VNKSyncClient() = default;

// The empty first component produces the leading slash: with identifier "abc", {"package"} gives
// "/sync/abc/package". Components are joined as they are, without percent-encoding.
std::string VNKSyncClient::pathWithComponents(const std::vector<std::string>& components) const {
    std::vector<std::string> all = {"", "sync", identifier_};
    all.insert(all.end(), components.begin(), components.end());
    return joinTexts(all, "/");
}

// Completions of a page leave through here, so that the caller's code runs neither on queue_ nor
// inside the database transaction.
void VNKSyncClient::deliver(std::function<void()> job) { callbackQueue_->async(std::move(job)); }

// MARK: - The change stream

std::shared_ptr<VNKNetworkTask> VNKSyncClient::syncFromServer(const std::shared_ptr<VNKServerDevice>& server, int64_t changestamp,
                                                              ActionProcessor actionProcessor, SyncCompletion completion) {
    return syncFromServer(server, changestamp, std::nullopt, std::move(actionProcessor), std::move(completion));
}

// Asks for one page of changes from the given changestamp. Extra parameters are copied first and
// changestamp and limit set afterwards, so a caller's dictionary can narrow the stream but cannot
// override these two; applyPage relies on the limit to tell whether more is waiting.
std::shared_ptr<VNKNetworkTask> VNKSyncClient::syncFromServer(const std::shared_ptr<VNKServerDevice>& server, int64_t changestamp,
                                                              const std::optional<Dictionary>& parameters, ActionProcessor actionProcessor,
                                                              SyncCompletion completion) {
    auto path = pathWithComponents({"package"});
    Dictionary query = parameters.value_or(Dictionary());
    query.setObjectForKey(Value(changestamp), "changestamp");
    query.setObjectForKey(Value(VNKSyncClientPageLimit), "limit");
    VN_LOG_INFO("Syncing database changes from " + describeServer(*server) + " (changestamp: " + std::to_string(changestamp) + ")");
    // Held weakly so that a request under way does not keep the client alive. If the client is
    // gone when the answer arrives, nothing is applied and the completion is not called.
    std::weak_ptr<VNKSyncClient> weakSelf = std::static_pointer_cast<VNKSyncClient>(shared_from_this());
    auto source = server->defaultContentSource();
    return source->containerWithPathParametersCompletionHandler(
        path, &query,
        [weakSelf, server, changestamp, actionProcessor = std::move(actionProcessor), completion = std::move(completion)](
            const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (error || !container) {
                VN_LOG_ERROR("Error fetching change stream: " + clientErrorText(error));
                if (completion) self->deliver([completion, error] { completion({}, false, error); });
                return;
            }
            auto received = container->childrenOfKind<VNKDatabaseChange>();
            // Moves the database work off the network callback and behind whatever queue_ already
            // holds. From here on the client is held strongly, so a page once queued is applied to
            // its end.
            self->queue_->async([self, server, changestamp, received, actionProcessor, completion] {
                self->applyPage(server, changestamp, received, actionProcessor, completion);
            });
        });
}

// Runs on queue_ and writes one page in a single transaction: either the applied changes are all
// stored or none is. All received changes are mapped before the first is written, so one
// identifier that does not fit refuses the whole page. The outcome is collected in local variables
// and reported only after the transaction has ended.
void VNKSyncClient::applyPage(const std::shared_ptr<VNKServerDevice>& server, int64_t changestamp, const ChangeList& received,
                              const ActionProcessor& actionProcessor, const SyncCompletion& completion) {
    VN_LOG_INFO("Received " + std::to_string(received.size()) + " database change sets from " + describeServer(*server));
    ChangeList applied;
    ErrorPtr failure;
    bool unmapped = false;
    int64_t held = 0;
    bool committed = databaseManager_->executeTransaction([&](Database& db, bool& rollback) {
        // Mapped inside the transaction: the removal of a server's content deletes its rows in a
        // transaction of its own before it frees the slot, so a page mapped outside could land in
        // the block after that delete, or be mapped after the slot went.
        for (auto& change : received) {
            // Mapping rewrites the actions in place, so a page that fails later reaches the
            // completion with identifiers already mapped. Those must not be put through the
            // mapping again.
            if (!mapDatabaseChangeIDsForServer(*change, *server)) {
                unmapped = true;
                rollback = true;
                return;
            }
        }
        for (auto& change : received) {
            VN_LOG_DEBUG("Applying change with changestamp " + std::to_string(change->changestamp));
            for (auto& action : change->actions()) {
                ErrorPtr error;
                auto result = handleActionForServer(*action, *server, db, actionProcessor, &error);
                if (error) {
                    VN_LOG_ERROR("Error applying database changes: " + clientErrorText(error));
                    failure = error;
                    rollback = true;
                    return;
                }
                // Counts actions taken over by the external processor across the whole page, not
                // per change, since the limit below is meant for the page.
                if (result == VNKSyncActionResultExternal) ++held;
            }
            applied.push_back(change);
            VN_LOG_DEBUG("Applied change with changestamp " + std::to_string(change->changestamp));
            // Tested only after all actions of a change were handled, so a page is never cut
            // inside a change and the last applied changestamp is a valid point to go on from.
            if (held >= VNKSyncClientHeldActionLimit) {
                VN_LOG_DEBUG("Encountered external action processing while handling change " + std::to_string(change->changestamp) +
                             " - will break.");
                // Leaves the loop without setting rollback, so what was applied up to here is
                // committed. The remaining changes are not in applied, and the caller has to ask
                // for them again.
                break;
            }
        }
    });
    // Refused mapping and failed actions are looked at before the commit result: both rolled back
    // on purpose and have an error of their own, which the general commit error would hide.
    if (unmapped) {
        VN_LOG_ERROR("Error mapping IDs for server " + describeServer(*server));
        auto error = platform::Error::make(VNKSyncClientErrorDomain, VNKSyncClientErrorServerNotRegistered);
        if (completion) deliver([completion, error] { completion({}, false, error); });
        return;
    }
    if (failure) {
        if (completion) deliver([completion, received, failure] { completion(received, false, failure); });
        return;
    }
    if (!committed) {
        // The transaction could not begin or commit (a busy or failing file): nothing of the page
        // is written, which the caller must hear as a failure, not as an applied page.
        auto error = platform::Error::make(platform::data::SQLiteErrorDomain, 1,
                                           {{platform::LocalizedDescriptionKey, Value("The change set transaction did not commit")}});
        VN_LOG_ERROR("Error applying database changes: " + clientErrorText(error));
        if (completion) deliver([completion, received, error] { completion(received, false, error); });
        return;
    }
    if (!applied.empty()) {
        VN_LOG_INFO("Applied " + std::to_string(applied.size()) + " database changes for server " + describeServer(*server) +
                    " (changestamps " + std::to_string(changestamp) + " - " + std::to_string(applied.back()->changestamp) + ")");
    }
    // More is waiting if the loop stopped early or the page came full. With 50 received and a stop
    // after the 10th, 10 < 50 gives true. When all received changes were applied, only a page of
    // at least VNKSyncClientPageLimit changes counts as full; a shorter or empty one ends the
    // stream.
    bool more = applied.size() < received.size() ? true : applied.size() > size_t(VNKSyncClientPageLimit - 1);
    // The caller gets only the changes that were written, so the changestamp of the last one is
    // the one to acknowledge and to continue from.
    if (completion) deliver([completion, applied, more] { completion(applied, more, nullptr); });
}

// Lets the processor see an action before the database does; it gets the open transaction and may
// change the action. "None" and "Migrated" are then written here, the latter in the form the
// processor left it. With any other result nothing is written. Without a processor each action is
// written directly.
int64_t VNKSyncClient::handleActionForServer(VNKDatabaseAction& action, const VNKServer& server, Database& db,
                                             const ActionProcessor& actionProcessor, ErrorPtr* error) {
    int64_t result = actionProcessor ? actionProcessor(server, db, action) : VNKSyncActionResultNone;
    if (result == VNKSyncActionResultExternal) {
        VN_LOG_DEBUG("Action " + std::to_string(action.iden) + " in " + action.table() +
                     " is being handled by an external processor; not committing to database immediately.");
        // The action's row is not in the database yet; whoever took it over has to write it later.
        // applyPage counts this result towards its limit.
        return result;
    }
    if (result == VNKSyncActionResultMigrated) {
        VN_LOG_DEBUG("Action " + std::to_string(action.iden) + " in " + action.table() + " was migrated by an external processor.");
    } else if (result != VNKSyncActionResultNone) {
        return result;
    }
    ErrorPtr writeError;
    // The caller's error is set only when the write fails and is left alone otherwise, so callers
    // pass in an empty one and test it afterwards.
    if (!LibraryDatabase::applyAction(db, action, &writeError) && error) *error = writeError;
    return result;
}

// Writes a package that is not part of the paged stream, such as an orphan repair, as all or
// nothing. It blocks until the transaction has ended and gives its result directly instead of
// through callbackQueue_. Changes are mapped one by one just before they are written, so a refusal
// at the third change also rolls back the first two. Actions held by the processor are not counted
// here.
bool VNKSyncClient::applyDatabaseChangesFromServer(const ChangeList& changes, const VNKServer& server,
                                                   const ActionProcessor& actionProcessor, ErrorPtr* error) {
    bool ok = true;
    const bool committed = databaseManager_->executeTransaction([&](Database& db, bool& rollback) {
        for (auto& change : changes) {
            // A package whose identifiers cannot be moved into the server's block is not
            // written at all: unmapped rows would land among another server's or our own.
            if (!mapDatabaseChangeIDsForServer(*change, server)) {
                if (error) *error = platform::Error::make(VNKSyncClientErrorDomain, VNKSyncClientErrorServerNotRegistered);
                ok = false;
                rollback = true;
                return;
            }
            for (auto& action : change->actions()) {
                ErrorPtr actionError;
                handleActionForServer(*action, server, db, actionProcessor, &actionError);
                if (actionError) {
                    if (error) *error = actionError;
                    ok = false;
                    rollback = true;
                    return;
                }
            }
        }
    });
    // ok is still true when no change was refused and no action failed, so a missing commit has no
    // error yet. The other two cases have set theirs inside the transaction and keep it.
    if (ok && !committed) {
        // Nothing of the changes was written: the caller must not count them as applied.
        if (error)
            *error = platform::Error::make(platform::data::SQLiteErrorDomain, 1,
                                           {{platform::LocalizedDescriptionKey, Value("The change set transaction did not commit")}});
        ok = false;
    }
    return ok;
}

// Tells the server how far its stream has been taken in. The changestamp is stored for the server
// only after it accepted the request; on failure the stored value stays as it was and the error
// goes to the completion, which is called directly rather than through deliver().
std::shared_ptr<VNKNetworkTask> VNKSyncClient::acknowledgeChangestampForServer(int64_t changestamp,
                                                                               const std::shared_ptr<VNKServerDevice>& server,
                                                                               ErrorCompletion completion) {
    VN_LOG_INFO("Sending acknowledgement of changestamp " + std::to_string(changestamp) + " to " + describeServer(*server));
    // The handler holds the mapping manager instead of the client, so an accepted changestamp is
    // still recorded if the client is released in the meantime.
    auto mappingManager = mappingManager_;
    return server->PUT(
        pathWithComponents({"package"}), Dictionary{{"changestamp", Value(changestamp)}},
        [mappingManager, server, changestamp, completion = std::move(completion)](const std::shared_ptr<VNKNetworkTask>&,
                                                                                  const VNKResponseObject&, const ErrorPtr& error) {
            if (!error) {
                mappingManager->setChangestampForServer(changestamp, *server);
                VN_LOG_INFO("Acknowledged changestamp " + std::to_string(changestamp) + " for server " + describeServer(*server));
            } else {
                VN_LOG_ERROR("Error acknowledging changestamp " + std::to_string(changestamp) + " for server " + describeServer(*server) +
                             ": " + clientErrorText(error));
            }
            if (completion) completion(error);
        });
}

// Takes the identifier used on this device and turns it back into the server's own for the request
// path. The lookup runs on queue_, after the pages already waiting there. The completion is not
// moved to callbackQueue_: if the lookup fails it runs on queue_, otherwise wherever the network
// task calls its handler.
void VNKSyncClient::notifyServerOfCompletedDownloadsForMetadataWithID(const std::shared_ptr<VNKServerDevice>& server,
                                                                      int64_t metadataItemID, ErrorCompletion completion) {
    VNK_PARAMETER_ASSERT(server);
    if (!server) return;
    auto self = std::static_pointer_cast<VNKSyncClient>(shared_from_this());
    queue_->async([self, server, metadataItemID, completion = std::move(completion)] {
        auto original = self->mappingManager_->originalIDForMappedIDServer(metadataItemID, *server);
        if (original == NotFound) {
            // Sent, the report would name an item the server never had.
            VN_LOG_ERROR("Not notifying " + describeServer(*server) + " of completed download with metadata ID " +
                         std::to_string(metadataItemID) + ": it is no item of that server");
            if (completion) completion(platform::Error::make(VNKSyncClientErrorDomain, VNKSyncClientErrorServerNotRegistered));
            return;
        }
        auto path = self->pathWithComponents({"item", std::to_string(original), "downloaded"});
        server->PUT(
            path, std::nullopt,
            [server, metadataItemID, completion](const std::shared_ptr<VNKNetworkTask>&, const VNKResponseObject&, const ErrorPtr& error) {
                if (!error) {
                    VN_LOG_DEBUG("Notified " + describeServer(*server) + " of completed download with metadata ID " +
                                 std::to_string(metadataItemID));
                } else {
                    VN_LOG_ERROR("Failed to notify " + describeServer(*server) + " of completed download with metadata ID " +
                                 std::to_string(metadataItemID) + ": " + clientErrorText(error));
                }
                if (completion) completion(error);
            });
    });
}

// MARK: - Identifier mapping

const std::vector<std::string>& VNKSyncClient::identifierColumnsForTable(const std::string& table) {
    // Columns that refer to rows of other tables, or of the same one, and so must move into the
    // server's block together with the row. The row's own identifier is not listed, since it
    // travels in iden and is mapped for every action. A reference column left out here would keep
    // the server's number and point at an unrelated row on this device.
    static const std::map<std::string, std::vector<std::string>> columns = {
        {"directories", {"library_section_id", "parent_directory_id"}},
        {"library_section_permissions", {"library_section_id"}},
        {"library_sections", {}},
        {"library_timeline_entries", {"library_section_id", "metadata_item_id"}},
        {"media_item_settings", {"media_item_id"}},
        {"media_items", {"library_section_id", "section_location_id", "metadata_item_id"}},
        {"media_part_settings", {"media_part_id", "selected_audio_stream_id", "selected_subtitle_stream_id"}},
        {"media_parts", {"media_item_id", "directory_id"}},
        {"media_streams", {"media_item_id", "media_part_id"}},
        {"metadata_item_accounts", {"metadata_item_id"}},
        {"metadata_item_settings", {}},
        {"metadata_item_views", {"library_section_id"}},
        {"metadata_items", {"library_section_id", "parent_id"}},
        {"metadata_relations", {"metadata_item_id", "related_metadata_item_id"}},
        {"play_queue_generators", {"playlist_id", "metadata_item_id"}},
        {"play_queue_items", {"play_queue_id", "metadata_item_id"}},
        {"play_queues",
         {"playlist_id", "sync_item_id", "play_queue_generator_id", "current_play_queue_item_id", "last_added_play_queue_item_id"}},
        {"section_locations", {"library_section_id"}},
        {"taggings", {"metadata_item_id", "tag_id"}},
        {"tags", {"metadata_item_id"}},
    };
    // Static because a reference to it is returned. For an unknown table only iden is mapped, just
    // as for the tables listed with no columns.
    static const std::vector<std::string> none;
    auto it = columns.find(table);
    return it == columns.end() ? none : it->second;
}

// Moves the row identifiers of one change set from the server's numbering into its block on this
// device, working on the actions themselves. The first pass only checks and the second only
// writes. Each change set may go through once: a second call would take mapped identifiers for the
// server's own.
bool VNKSyncClient::mapDatabaseChangeIDsForServer(VNKDatabaseChange& change, const VNKServer& server) {
    // A server that is being removed counts as unregistered here, although its slot still exists.
    // This is what keeps a page that was already under way from writing rows behind the delete.
    if (!mappingManager_->serverIsRegistered(server) || isLosingSlot(server)) return false;
    auto actions = change.actions();
    // Check every identifier before touching any, so that a refused change set stays as it came.
    for (auto& action : actions) {
        if (!fitsServerBlock(action->iden)) {
            VN_LOG_ERROR("Row identifier " + std::to_string(action->iden) + " of " + action->table() + " does not fit a server block");
            return false;
        }
        auto values = action->values();
        for (auto& column : identifierColumnsForTable(action->table())) {
            auto value = values.objectForKey(column);
            // A null or missing reference stays as it is: the row has no parent, or the update
            // does not touch that column.
            if (value.isNilOrNull() || isNoStreamChosen(column, value.stringValue())) continue;
            auto id = clientIntegerOf(value.stringValue());
            // Rejects text that is no whole number as well as numbers outside the block. The
            // second pass depends on this when it dereferences clientIntegerOf without a check.
            if (!id || !fitsServerBlock(*id)) {
                VN_LOG_ERROR("Identifier column " + column + " of " + action->table() + " holds " + value.description() +
                             ", not a row identifier that fits a server block");
                return false;
            }
        }
    }
    for (auto& action : actions) {
        action->iden = mappingManager_->mappedIDForOriginalIDServer(action->iden, server);
        auto values = action->values();
        for (auto& column : identifierColumnsForTable(action->table())) {
            auto value = values.objectForKey(column);
            // Must skip exactly the values the first pass skipped, because anything else has been
            // proved to be a number in range.
            if (value.isNilOrNull() || isNoStreamChosen(column, value.stringValue())) continue;
            auto mapped = mappingManager_->mappedIDForOriginalIDServer(*clientIntegerOf(value.stringValue()), server);
            // Written back as text, whatever type the value came in.
            action->setObjectForKeyedSubscript(Value(std::to_string(mapped)), column);
        }
        // A generator has identifiers inside its uri as well, where the column list cannot reach
        // them.
        if (action->table() == VNKLibraryTablePlayQueueGenerators) {
            auto uri = values.objectForKey("uri");
            if (uri.isString()) action->setObjectForKeyedSubscript(Value(mapURIForServer(uri.stringValue(), server)), "uri");
        }
    }
    return true;
}

// Maps the identifiers inside a URI whose last component is itself an encoded path with query. For
// a last component that decodes to "/library/sections/3/all?genre=5,7", the 3, the 5 and the 7 are
// mapped, the rest is kept, and the result is encoded into one component again. A component that
// cannot be decoded, or has no or more than one '?' once decoded, leaves the URI as it came.
std::string VNKSyncClient::mapURIForServer(const std::string& uri, const VNKServer& server) {
    auto components = splitText(uri, '/');
    auto decoded = platform::foundation::percentDecode(components.back());
    if (!decoded) return uri;
    components.pop_back();
    auto halves = splitText(*decoded, '?');
    if (halves.size() != 2) return uri;
    // A value may name several rows at once ("5,7": a filter on either genre, a choice of items);
    // left as it came, those would name rows of the device's own library.
    auto remap = [&](const std::string& text) -> std::string {
        auto pieces = splitText(text, ',');
        std::vector<std::string> mapped;
        for (auto& piece : pieces) {
            auto id = clientIntegerOf(piece);
            // One piece that is no number leaves the whole text untouched, so a list is never half
            // mapped: "5,abc" stays "5,abc".
            if (!id) return text;
            mapped.push_back(std::to_string(mappingManager_->mappedIDForOriginalIDServer(*id, server)));
        }
        return joinTexts(mapped, ",");
    };
    auto pathPieces = splitText(halves[0], '/');
    std::string path = halves[0];
    // Index 0 is the empty text before the leading slash, so the identifier sits at index 3 and
    // more than three pieces are needed before it is read. Other paths keep their text, but their
    // query is still mapped.
    if (pathPieces.size() > 3 && pathPieces[1] == "library" && (pathPieces[2] == "sections" || pathPieces[2] == "metadata")) {
        pathPieces[3] = remap(pathPieces[3]);
        path = joinTexts(pathPieces, "/");
    }
    auto query = vnk_URLQueryParameters(halves[1]);
    // A filter's key may carry its operator ("genre!" for "not this genre") or the kind of item
    // it applies to ("show.genre"): it names the same rows as the bare key.
    auto namesRows = [](std::string key) {
        // For "show.genre!" the '!' goes first, then everything up to the last dot, and "genre" is
        // looked up. Only this copy is shortened; the query keeps its key in full, operator
        // included.
        if (!key.empty() && key.back() == '!') key.pop_back();
        if (auto dot = key.rfind('.'); dot != std::string::npos) key = key.substr(dot + 1);
        auto& keys = uriQueryKeys();
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // Keys are collected first and replaced in a second loop, so the dictionary is not changed
    // while it is being walked.
    std::vector<std::string> remapped;
    for (auto& [key, value] : query)
        if (value.isString() && namesRows(key)) remapped.push_back(key);
    for (auto& key : remapped) query.setObjectForKey(Value(remap(query.objectForKey(key).stringValue())), key);
    auto rebuilt = vnk_stringWithPathQueryParameters(path, query);
    // These characters are encoded even where a URL would allow them. A bare '/' in the result
    // would split the last component in two, and a bare '?' or '&' would be read as part of the
    // outer URI.
    static const std::string reserved = "!*'();:@&=+$,/?%#[]";
    auto encoded = platform::foundation::percentEncode(rebuilt, [](unsigned char c) {
        using platform::foundation::URLCharacterSet;
        using platform::foundation::isAllowedInURL;
        bool allowed = isAllowedInURL(URLCharacterSet::HostAllowed, c) || isAllowedInURL(URLCharacterSet::PathAllowed, c) ||
                       isAllowedInURL(URLCharacterSet::QueryAllowed, c);
        return allowed && reserved.find(char(c)) == std::string::npos;
    });
    components.push_back(encoded);
    return joinTexts(components, "/");
}

// MARK: - Synced content

bool VNKSyncClient::hasSyncedMetadata(const VNKMetadata& metadata) {
    // True only if the item's row is here and none of its parts still waits for a first file. The
    // row check comes first because it is cheaper than walking the download records. An item
    // without a server, or whose rating key is missing or no number, cannot be mapped and counts
    // as not synced.
    auto server = metadata.device();
    if (!server) return false;
    // An item from another container still passes when its parent is a hub, since hubs list
    // library items under an identifier of their own.
    if (metadata.containerIdentifier().value_or("") != "com.vornapp.plugins.library" &&
        !std::dynamic_pointer_cast<VNKHub>(metadata.parent()))
        return false;
    auto ratingKey = clientIntegerOf(metadata.ratingKey.value_or(""));
    if (!ratingKey) return false;
    const int64_t identifier = mappingManager_->mappedIDForOriginalIDServer(*ratingKey, *server);
    if (!databaseManager_->hasSyncedMetadataWithID(identifier)) return false;
    return !hasPartWaitingForItsFile(identifier);
}

// A part's row is written only once its file has landed, so the rows of an item of several files
// say nothing of the files still to come; their download records do. A copy missing one of its
// files would stop playing where that file begins. A part whose server replaced its file keeps
// its row and its earlier copy until the new file lands: that copy still plays, and must, when
// the device goes offline before the new one is in or when it cannot be fetched.
bool VNKSyncClient::hasPartWaitingForItsFile(int64_t metadataItemID) {
    // Without a metadata manager there are no download records to ask, so nothing is known to be
    // waiting and the database row alone decides.
    if (!metadataManager_) return false;
    for (int64_t media : databaseManager_->mediaItemIDsForMetadataItemID(metadataItemID))
        for (auto& record : metadataManager_->downloadTaskRecordsForMediaPartsWithMediaItemID(media))
            if (record->key == "key" && record->status() != VNKSyncDownloadTaskStatus::Downloaded &&
                !databaseManager_->hasFileForPartWithID(record->actionID))
                return true;
    return false;
}

// Looks only for the section's own row under its mapped identifier; it says nothing about whether
// items of that section are here. If the database cannot be read the answer is false.
bool VNKSyncClient::hasSyncedLibrary(const VNKLibrary& library) {
    auto server = library.device();
    if (!server) return false;
    auto key = clientIntegerOf(library.key.value_or(""));
    if (!key) return false;
    auto mapped = mappingManager_->mappedIDForOriginalIDServer(*key, *server);
    bool found = false;
    databaseManager_->executeTransaction([&](Database& db, bool&) {
        auto rows = db.executeQuery("SELECT id FROM library_sections WHERE id = ? LIMIT 1 OFFSET 0", {Value(mapped)});
        found = rows && !rows->empty();
    });
    return found;
}

// Returns before anything is written. Running on queue_ places the update behind pages queued
// earlier, so a row delivered by one of them is there to be updated. A failed write is only
// logged, so the caller does not hear of it. The database manager is captured instead of the
// client, so the update also survives the client.
void VNKSyncClient::setPathForPartWithID(const std::string& path, int64_t partID) {
    auto manager = databaseManager_;
    queue_->async([manager, path, partID] {
        auto action = VNKDatabaseAction::updateActionWithTableIden(VNKLibraryTableMediaParts, partID);
        action->setObjectForKeyedSubscript(Value(path), "file");
        ErrorPtr error;
        if (!manager->applyActionWithError(*action, &error))
            VN_LOG_ERROR("Error setting database path to " + path + " for part with ID " + std::to_string(partID) + ": " +
                         clientErrorText(error));
    });
}

// The same delayed, logged-only write as setPathForPartWithID, for any column of any table;
// partID's role is taken by the mapped row identifier.
void VNKSyncClient::setPathForResourceWithIDInTable(const std::string& path, const std::string& column, int64_t rowID,
                                                    const std::string& table) {
    auto manager = databaseManager_;
    queue_->async([manager, path, column, rowID, table] {
        auto action = VNKDatabaseAction::updateActionWithTableIden(table, rowID);
        action->setObjectForKeyedSubscript(Value(path), column);
        ErrorPtr error;
        if (!manager->applyActionWithError(*action, &error))
            VN_LOG_ERROR("Error setting database path to " + path + " for resource " + column + " of " + std::to_string(rowID) + " in " +
                         table + ": " + clientErrorText(error));
    });
}

// Follows part to media item to metadata item. If one of the three rows is missing the join is
// empty and NotFound is returned. Both the argument and the result are identifiers of this device,
// not the server's.
int64_t VNKSyncClient::metadataIDForPartWithID(int64_t partID) {
    int64_t found = NotFound;
    databaseManager_->executeTransaction([&](Database& db, bool&) {
        auto rows = db.executeQuery(
            "select metadata_items.id from metadata_items, media_parts, media_items where metadata_items.id = "
            "media_items.metadata_item_id and media_parts.media_item_id = media_items.id and media_parts.id = ?",
            {Value(partID)});
        if (rows && !rows->empty()) found = rows->front().objectForKey("id").intValue();
    });
    return found;
}

// Looks at the first row only, and the query sets no order, so for an item with several parts the
// caller cannot choose which file it gets. A null file column gives nullopt, the same as no row.
std::optional<std::string> VNKSyncClient::localFilePathForMetadataWithID(int64_t metadataItemID) {
    std::optional<std::string> file;
    databaseManager_->executeTransaction([&](Database& db, bool&) {
        auto rows = db.executeQuery(
            "select media_parts.file from metadata_items, media_parts, media_items where media_items.metadata_item_id = ? and "
            "media_parts.media_item_id = media_items.id",
            {Value(metadataItemID)});
        if (rows && !rows->empty() && rows->front().objectForKey("file").isString())
            file = rows->front().objectForKey("file").stringValue();
    });
    return file;
}

// A single read, so it does without a transaction. Unlike the lookup by item it names one exact
// part, which is the way to go for items with several files.
std::optional<std::string> VNKSyncClient::localFilePathForPartWithID(int64_t partID) {
    std::optional<std::string> file;
    databaseManager_->inDatabase([&](Database& db) {
        auto rows = db.executeQuery("SELECT file FROM media_parts WHERE id = ?", {Value(partID)});
        if (rows && !rows->empty() && rows->front().objectForKey("file").isString())
            file = rows->front().objectForKey("file").stringValue();
    });
    return file;
}

namespace {

// Gives at most one identifier per input, and inputs without a row leave no gap: for {10, 11, 12}
// with nothing for 11 the result has two entries. Callers therefore must not pair results with
// inputs by position. The SQL has to take one parameter and return a column called "id".
std::vector<std::string> firstIDsFor(VNKDatabaseManager& manager, const std::string& sql, const std::vector<int64_t>& identifiers) {
    std::vector<std::string> out;
    manager.executeTransaction([&](Database& db, bool&) {
        for (auto id : identifiers) {
            auto rows = db.executeQuery(sql, {Value(id)});
            if (rows && !rows->empty()) out.push_back(rows->front().objectForKey("id").description());
        }
    });
    return out;
}

}  // namespace

std::vector<std::string> VNKSyncClient::mediaIDsForMetadatasWithIDs(const std::vector<int64_t>& metadataItemIDs) {
    return firstIDsFor(*databaseManager_, "select media_items.id from metadata_items, media_items where media_items.metadata_item_id = ?",
                       metadataItemIDs);
}

std::vector<std::string> VNKSyncClient::partIDsForMetadatasWithIDs(const std::vector<int64_t>& metadataItemIDs) {
    return firstIDsFor(*databaseManager_,
                       "select media_parts.id from metadata_items, media_parts, media_items where media_items.metadata_item_id = ? and "
                       "media_parts.media_item_id = media_items.id",
                       metadataItemIDs);
}

// Adds up the recorded sizes of parts that have a file and the sizes on disk of downloaded artwork
// and music. Both queries run in one transaction, so the two sums describe the same state. On
// failure the partial sum is dropped and 0 returned, so a caller has to look at the error to tell
// this from an empty library.
int64_t VNKSyncClient::sizeOfAllMediaAndResourcesWithError(ErrorPtr* error) {
    int64_t total = 0;
    // Kept apart from the caller's pointer, which may be null, so that the code after the
    // transaction can still see that something failed.
    ErrorPtr failure;
    databaseManager_->executeTransaction([&](Database& db, bool& rollback) {
        auto parts = db.executeQuery("SELECT file, size FROM media_parts", {}, &failure);
        if (!parts) {
            rollback = true;
            return;
        }
        for (auto& row : *parts)
            // The sizes are the server's: a sum past the 64-bit range stops at its end.
            if (!row.objectForKey("file").isNilOrNull()) total = VNKSaturatingSum(total, row.objectForKey("size").intValue());
        auto items = db.executeQuery("SELECT user_art_url, user_music_url, user_thumb_url FROM metadata_items", {}, &failure);
        if (!items) {
            rollback = true;
            return;
        }
        for (auto& row : *items) {
            for (auto& column : {"user_art_url", "user_music_url", "user_thumb_url"}) {
                auto value = row.objectForKey(column);
                if (!value.isString()) continue;
                auto path = value.stringValue();
                std::error_code ec;
                // These columns hold either a remote address or a local path. Anything with "://"
                // takes no room here, and a path whose file has gone is skipped instead of failing
                // the whole sum.
                if (path.find("://") != std::string::npos || !std::filesystem::exists(path, ec)) continue;
                auto size = std::filesystem::file_size(path, ec);
                // The file existed a moment ago, so not being able to read its size is treated as
                // a real failure and ends the count.
                if (ec) {
                    failure =
                        platform::Error::make("NSCocoaErrorDomain", ec.value(), {{platform::LocalizedDescriptionKey, Value(ec.message())}});
                    rollback = true;
                    return;
                }
                total = VNKSaturatingSum(total, int64_t(size));
            }
        }
    });
    if (failure) {
        if (error) *error = failure;
        return 0;
    }
    return total;
}

// Removes everything the server brought in, in a fixed order: mark, rows, files, download records,
// slot. Rows go in one transaction, and if that fails, nothing after it is touched and the call
// can be repeated. A server that is not registered has nothing here and counts as success. With
// keepSlot the server stays registered and keeps its block.
bool VNKSyncClient::deleteAllContentForServerWithError(const VNKServer& server, ErrorPtr* error, bool keepSlot) {
    auto name = describeServer(server);
    auto index = mappingManager_->indexForServer(server);
    if (index == NotFound) {
        VN_LOG_WARNING("Couldn't find " + name + " in mapping manager - not removing data.");
        return true;
    }
    VN_LOG_INFO("Removing all synced content for " + name);
    // From here until the slot is freed no change set is written for the server: written after
    // the delete below, its rows would stay in a block the next server is given.
    struct Leaving {
        VNKSyncClient& client;
        // A multiset iterator stays valid while other entries come and go, so each removal erases
        // exactly its own entry. If two removals of one server overlap, it stays marked until the
        // later one ends.
        std::multiset<std::string>::iterator at;
        // The mark is lifted in the destructor, so each way out of the function lifts it, the
        // early return on a failed delete included.
        ~Leaving() {
            std::lock_guard lock(client.losingSlotLock_);
            client.losingSlot_.erase(at);
        }
    };
    std::unique_lock marking(losingSlotLock_);
    Leaving leaving{*this, losingSlot_.insert(server.identifier().value_or(""))};
    // Released before the transaction starts: a page maps its identifiers inside a transaction and
    // takes this same lock in isLosingSlot, so holding it here could leave the two waiting for
    // each other. The destructor of Leaving also needs it free.
    marking.unlock();
    VN_LOG_DEBUG("Removing synced database entries for " + name);
    // Both bounds are inclusive, and the same pair selects rows in the tables and, further down,
    // entries in the storage folders.
    const int64_t lo = (index + 1) * VNKSyncServerMappingBlockSize;
    const int64_t hi = index * VNKSyncServerMappingBlockSize + 0x1FFFFFFF;
    ErrorPtr failure;
    const bool committed = databaseManager_->executeTransaction([&](Database& db, bool& rollback) {
        // The tables are read from the database itself, so one added by a later migration is
        // covered without a list to maintain here.
        auto tables = db.executeQuery("SELECT name FROM sqlite_master WHERE type = 'table'", {}, &failure);
        if (!tables) {
            rollback = true;
            return;
        }
        for (auto& row : *tables) {
            auto table = row.objectForKey("name").stringValue();
            // The migration table records the state of the schema, not content, and names starting
            // with "sqlite_" are reserved for SQLite's own tables.
            if (table == VNKLibraryTableSchemaMigrations || table.rfind("sqlite_", 0) == 0) continue;
            // Tables without an "id" column hold no synced rows.
            if (!db.columnExists(table, "id")) continue;
            // A table name cannot be bound as a parameter, so it is quoted into the text; the
            // bounds are bound as usual.
            if (!db.executeUpdate("DELETE FROM " + Database::quoteIdentifier(table) + " WHERE id >= ? and id <= ?", {Value(lo), Value(hi)},
                                  &failure)) {
                rollback = true;
                return;
            }
        }
    });
    if (!failure && !committed) {
        // The rows are all still there: freed, the slot would hand them to the next server.
        failure = platform::Error::make(platform::data::SQLiteErrorDomain, 1,
                                        {{platform::LocalizedDescriptionKey, Value("The removal of the server's rows did not commit")}});
    }
    // Leaves before files, records and slot are touched, so rows that are still there do not lose
    // their files.
    if (failure) {
        if (error) *error = failure;
        VN_LOG_ERROR("Error removing database content for " + name + ": " + clientErrorText(failure));
        return false;
    }
    if (afterContentRowsRemovedForTesting_) afterContentRowsRemovedForTesting_();
    VN_LOG_DEBUG("Removing synced files for " + name);
    // Each of these folders is named after a table, and its entries after the mapped identifier of
    // the row they belong to. Without a storage controller, or without a path for the folder,
    // there is nothing to go through.
    for (auto& folder : {VNKLibraryTableMediaParts, VNKLibraryTableMetadataItems}) {
        auto path = storageController_ ? storageController_->pathForFileWithName(folder) : std::nullopt;
        if (!path) continue;
        std::error_code ec;
        // Names are collected before anything is deleted, because removing entries while a
        // directory is being read leaves it open which ones the iterator still shows.
        std::vector<std::filesystem::path> entries;
        for (auto it = std::filesystem::directory_iterator(*path, ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            entries.push_back(it->path());
        for (auto& entry : entries) {
            auto entryName = entry.filename().string();
            VN_LOG_DEBUG("Deleting " + entryName + " for table " + folder);
            // Only entries named by an identifier of this block; the name is a plain number, so
            // the removal never leaves the folder.
            auto id = clientIntegerOf(entryName);
            if (!id || *id < lo || *id > hi) continue;
            std::error_code removeError;
            std::filesystem::remove_all(entry, removeError);
        }
    }
    // Downloads still waiting for this server would bring its files and part rows back into a
    // block it no longer holds, where nothing would ever remove them again.
    if (metadataManager_)
        for (auto& record : metadataManager_->downloadTaskRecordsForServer(server)) metadataManager_->removeDownloadTaskRecord(record);
    // Comes last because a freed slot may be given to another server, which must find the block
    // empty. With keepSlot the same server can fill its block again.
    if (!keepSlot) mappingManager_->unregisterServer(server);
    VN_LOG_DEBUG("Finished removing synced content for " + name);
    return true;
}

// Takes the lock for the look-up only, so the answer holds for that moment. It is enough for pages
// because they ask within their transaction: one that asked before the mark was set has its rows
// written before the delete, or after it is refused.
bool VNKSyncClient::isLosingSlot(const VNKServer& server) {
    std::lock_guard lock(losingSlotLock_);
    return losingSlot_.count(server.identifier().value_or("")) > 0;
}

// MARK: - Orphans

bool VNKSyncClient::checkForOrphanedRowsFromServersWithActionProcessor(const std::vector<std::shared_ptr<VNKServerDevice>>& servers,
                                                                       const ActionProcessor& actionProcessor) {
    // Both are kept across the passes of one run and start fresh with the next, so a parent that
    // could not be fetched today is asked for again then.
    triedOrphans_.clear();
    orphanRestored_ = false;
    // One pass may not be enough: a restored parent can refer to a parent of its own that is
    // missing too. If pass one brings in an item's parent, pass two finds that parent's missing
    // parent. The pass limit ends a chain that keeps growing.
    for (int pass = 0; pass < VNKSyncClientMaximumOrphanPasses; ++pass) {
        bool queued = false;
        orphanPassQueuedNew_ = false;
        databaseManager_->executeTransaction([&](Database& db, bool&) {
            // With |= all three checks run, whatever the earlier ones returned; a short-circuiting
            // || would skip the later ones as soon as one had queued something.
            queued |= restoreOrphanedRowsForServers(servers, db, VNKLibraryTableLibrarySections, VNKLibraryTableMetadataItems,
                                                    "library_section_id", "/library/sections", actionProcessor);
            queued |= restoreOrphanedRowsForServers(servers, db, VNKLibraryTableMetadataItems, VNKLibraryTableMediaItems,
                                                    "metadata_item_id", "/library/metadata", actionProcessor);
            queued |= restoreOrphanedRowsForServers(servers, db, VNKLibraryTableMetadataItems, VNKLibraryTableMetadataItems, "parent_id",
                                                    "/library/metadata", actionProcessor);
        });
        // Waited for outside the transaction, since the operations need the database to write what
        // they fetched. For the same reason this function must not be called from an operation of
        // this queue, which would wait for itself.
        operationQueue_->waitUntilAllOperationsAreFinished();
        // A pass that only asked again for parents already asked for would repeat for ever.
        if (!queued || !orphanPassQueuedNew_) break;
    }
    // Asked for but not sent back, a parent is missing as before: counting that as restored would
    // make every complete run go round again for the same parent.
    return orphanRestored_.load();
}

// Looks for values in a child column that match no parent row and queues one fetch for each whose
// server is among those given. Returns whether anything was queued, not whether anything was
// restored. It runs inside the caller's transaction and only reads; the writing happens later in
// resolveOrphan.
bool VNKSyncClient::restoreOrphanedRowsForServers(const std::vector<std::shared_ptr<VNKServerDevice>>& servers, Database& db,
                                                  const std::string& parentTable, const std::string& childTable, const std::string& column,
                                                  const std::string& packagePath, const ActionProcessor& actionProcessor) {
    // The path is appended directly after "/package", so without the leading slash the two words
    // would run together.
    VNK_PARAMETER_ASSERT_TEXT(!packagePath.empty() && packagePath[0] == '/', "[packagePath hasPrefix:@\"/\"]");
    // Only our own fixed table and column names reach this text.
    if (!VNKLibraryTableIsSyncable(parentTable) || !VNKLibraryTableIsSyncable(childTable)) return false;
    auto q = [](const std::string& name) { return Database::quoteIdentifier(name); };
    // The left join keeps children without a match and gives them a null parent.id, which is what
    // the condition picks. DISTINCT makes a parent missed by many children appear once.
    auto rows = db.executeQuery("SELECT DISTINCT(child." + q(column) + ") FROM " + q(childTable) + " child LEFT JOIN " + q(parentTable) +
                                " parent ON child." + q(column) + " = parent.id WHERE parent.id IS NULL;");
    if (!rows) return false;
    bool queued = false;
    for (auto& row : *rows) {
        if (row.entries().empty()) continue;
        auto value = row.entries().front().second;
        // A child whose column is null matches no parent either and so turns up in the result. It
        // has no parent to fetch and is dropped here.
        if (!value.isNumber()) continue;
        int64_t mappedID = value.intValue();
        auto serverIdentifier = mappingManager_->serverIdentifierForMappedID(mappedID);
        // An identifier that belongs to no server's block cannot be asked for anywhere, so the row
        // is left as it is.
        if (!serverIdentifier) continue;
        std::shared_ptr<VNKServerDevice> server;
        for (auto& candidate : servers)
            if (candidate && candidate->identifier() == serverIdentifier) server = candidate;
        if (!server) continue;
        auto original = mappingManager_->originalIDForMappedIDServer(mappedID, *server);
        if (original == NotFound) continue;
        // The server knows the row only under its own number. With identifier "abc", original 42
        // and "/library/metadata" this gives "/sync/abc/package/library/metadata/42".
        auto path = "/sync/" + identifier_ + "/package" + packagePath + "/" + std::to_string(original);
        VN_LOG_DEBUG("Attempting orphan resolution for ID " + std::to_string(original) + " in table " + parentTable + " from server " +
                     describeServer(*server));
        // The set holds table and mapped identifier together, because rows of different tables can
        // share a number. The fetch is queued again even for a known parent; only a new one gives
        // reason for another pass.
        if (triedOrphans_.insert({parentTable, mappedID}).second) orphanPassQueuedNew_ = true;
        auto self = std::static_pointer_cast<VNKSyncClient>(shared_from_this());
        operationQueue_->addOperationWithBlock([self, server, path, parentTable, mappedID, actionProcessor] {
            self->resolveOrphan(server, path, parentTable, mappedID, actionProcessor);
        });
        queued = true;
    }
    return queued;
}

// Turns the asynchronous fetch into a blocking one, since it runs as an operation whose end the
// pass waits for. Failures are logged and end the repair of this parent only. The answer has to
// arrive on another thread than the one waiting here.
void VNKSyncClient::resolveOrphan(const std::shared_ptr<VNKServerDevice>& server, const std::string& path, const std::string& parentTable,
                                  int64_t parentID, const ActionProcessor& actionProcessor) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        ChangeList changes;
        ErrorPtr error;
    };
    // Shared with the handler, so an answer that comes after the timeout still finds the structure
    // alive; it is then simply not read.
    auto answer = std::make_shared<Answer>();
    auto source = server->defaultContentSource();
    source->containerWithPathCompletionHandler(
        path, [answer](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
            std::lock_guard lock(answer->mutex);
            if (container) answer->changes = container->childrenOfKind<VNKDatabaseChange>();
            answer->error = error;
            answer->done = true;
            answer->changed.notify_all();
        });
    std::unique_lock lock(answer->mutex);
    // The predicate covers an answer that was in before the wait began and wake-ups without cause;
    // without it the first would cost the full timeout.
    if (!answer->changed.wait_for(lock, orphanFetchTimeout, [&] { return answer->done; })) {
        VN_LOG_ERROR("Orphan package " + path + " did not arrive in time");
        return;
    }
    if (answer->error) {
        VN_LOG_ERROR("Error fetching orphan package " + path + ": " + clientErrorText(answer->error));
        return;
    }
    // Taken out and the lock released before the database work, so the mutex guards only the
    // hand-over of the answer.
    auto changes = answer->changes;
    lock.unlock();
    // The package describes rows the device is missing, often as updates the server thinks it sent:
    // they are inserted. Media rows come with the item's own changes, never from a repair.
    static const std::set<std::string> mediaTables = {VNKLibraryTableMediaItems, VNKLibraryTableMediaParts, VNKLibraryTableMediaStreams};
    for (auto& change : changes) {
        std::vector<VNKModelPtr> kept;
        for (auto& action : change->actions()) {
            // Filtered by table before anything is mapped or written, so a media row in the
            // package does not show up as a row without its file.
            if (mediaTables.count(action->table())) continue;
            // An update writes nothing when its row is missing, and a missing row is the very
            // reason for this fetch. Other action types keep their kind.
            if (action->type() == VNKDatabaseActionType::Update) action->setType(VNKDatabaseActionType::Add);
            kept.push_back(action);
        }
        change->setChildren(kept);
    }
    ErrorPtr error;
    // Mapping to the server's block happens in there, so the package must still carry the server's
    // own numbers when it is handed over.
    if (!applyDatabaseChangesFromServer(changes, *server, actionProcessor, &error)) {
        VN_LOG_ERROR("Error resolving orphan at path '" + path + "' on server " + describeServer(*server) + ": " + clientErrorText(error));
        return;
    }
    bool present = false;
    databaseManager_->inDatabase([&](Database& db) {
        // A package can be applied in full without containing the parent asked for, so the row
        // itself is looked up. parentID is already the mapped number, so it can be compared
        // directly.
        auto rows = db.executeQuery("SELECT id FROM " + Database::quoteIdentifier(parentTable) + " WHERE id = ?", {Value(parentID)});
        present = rows && !rows->empty();
    });
    // Set but never cleared during a run, so one restored parent is enough for the caller to hear
    // of progress, whatever order the operations finish in.
    if (present) orphanRestored_ = true;
}
