// The engine's file work: turning the file references of synced rows into download records,
// starting their downloads, landing the finished files in the sync storage and reporting them.

#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMetadata.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKDatabaseChange.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKSyncClient.h"
#include "kit/sync/VNKSyncDataMigrator.h"
#include "kit/sync/VNKSyncGarbageCollector.h"
#include "kit/sync/VNKSyncItem.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "kit/sync/VNKSyncStorageManager.h"
#include "platform/data/DatabaseQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

constexpr int64_t activeJobLimit = 3;

bool isKeyName(const std::string& key) {
    // \A and \z anchor at the ends of the whole text: $ would also accept a trailing newline.
    static const auto pattern = platform::foundation::RegularExpression::regularExpressionWithPattern(R"(\A[A-Za-z0-9_]+\z)");
    return pattern->firstMatchInString(key).has_value();
}

bool isExtension(const std::string& extension) {
    static const auto pattern = platform::foundation::RegularExpression::regularExpressionWithPattern(R"(\A[A-Za-z0-9]{1,8}\z)");
    return pattern->firstMatchInString(extension).has_value();
}

// The extension of the last path component of a server path or URL, without its query; none
// when the text after the last dot is no plain extension. A dot in a name without one ("Vol. 2 -
// 100% Hits") leaves such a text, and the file is then kept under its bare key rather than not
// at all.
std::string pathExtension(const std::string& pathOrURL) {
    auto path = pathOrURL.substr(0, pathOrURL.find_first_of("?#"));
    auto slash = path.rfind('/');
    auto name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    auto extension = name.substr(dot + 1);
    return isExtension(extension) ? extension : std::string();
}

int64_t integerOf(const Value& value) {
    if (value.isString()) return std::atoll(value.stringValue().c_str());
    return value.intValue();
}

bool isTransient(const ErrorPtr& error) {
    if (!error) return false;
    if (error->domain() == platform::net::URLErrorDomain) {
        switch (error->code()) {
            case -1001:
            case -999:
            case -1005:
            case -1009:
            case -1003:
            case -1004:
            case -1006:
            case -1:
            case -1200:
            case -1002:
            case -1202: return true;
            default: return false;
        }
    }
    return false;
}

bool isLackOfSpace(const ErrorPtr& error) { return error && error->domain() == "NSPOSIXErrorDomain" && error->code() == 28; }

Dictionary failureDetails(const ErrorPtr& error) {
    Dictionary info;
    if (!error->userInfo().empty()) {
        info.setObjectForKey(Value(error->userInfo().description()), "errorUserInfoDescription");
        for (const char* key : {"NSLocalizedDescription", "NSLocalizedFailureReason", "NSLocalizedRecoverySuggestion"})
            if (error->userInfo().contains(key)) info.setObjectForKey(error->userInfo().objectForKey(key), key);
    }
    return Dictionary{{"code", Value(error->code())}, {"domain", Value(error->domain())}, {"info", Value(info)}};
}

}  // namespace

namespace {
std::string recordKey(const std::string& table, int64_t iden, const std::string& key, const std::string& server) {
    return table + ":" + std::to_string(iden) + ":" + key + ":" + server;
}

// Whether the task downloads the file of this record's row, from the record's server.
bool isTaskOfRecord(const VNKDataTransferTask& task, const VNKSyncDownloadTaskRecord& record) {
    if (!task.userInfo().isDictionary()) return false;
    auto info = *task.userInfo().dictionary();
    return integerOf(info.objectForKey("iden")) == record.actionID && info.objectForKey("table").stringValue() == record.actionTable &&
           info.objectForKey("key").stringValue() == record.key &&
           info.objectForKey("serverIdentifier").stringValue() == record.serverIdentifier;
}

// Whether the transfers hold this record's body as finished while its completion is still to
// come: a landing is stored before the body is moved into its place, so until then the file is
// on its way rather than missing.
bool isBodyOfRecordLanding(const VNKDataTransferManagerPtr& transfers, const VNKSyncDownloadTaskRecord& record) {
    if (!transfers) return false;
    for (auto& task : transfers->downloadTasks()) {
        if (task->state() == int64_t(platform::net::URLSessionTaskState::Completed) && isTaskOfRecord(*task, record)) return true;
    }
    return false;
}

void removeEarlierPartFiles(const std::string& destination) {
    // A part fetched again under another extension (its new version in another container) names
    // the new file from now on; the earlier one would stay in the row's folder for good, since the
    // row lives on.
    const fs::path landing(destination);
    std::vector<fs::path> earlier;
    std::error_code ec;
    for (auto it = fs::directory_iterator(landing.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename();
        std::error_code kind;
        if (name != landing.filename() && name.stem() == "key" && it->is_regular_file(kind)) earlier.push_back(it->path());
    }
    for (auto& path : earlier) {
        VN_LOG_DEBUG("Removing earlier part file " + path.string());
        std::error_code removal;
        fs::remove(path, removal);
    }
}

}  // namespace

void VNKChangeStreamSyncEngine::deferRecordOfTask(const VNKDataTransferTaskPtr& task) {
    if (!task->userInfo().isDictionary()) return;
    auto info = *task->userInfo().dictionary();
    std::lock_guard lock(deferredLock_);
    deferredRecords_.insert(recordKey(info.objectForKey("table").stringValue(), integerOf(info.objectForKey("iden")),
                                      info.objectForKey("key").stringValue(), info.objectForKey("serverIdentifier").stringValue()));
}

bool VNKChangeStreamSyncEngine::isRecordDeferred(const VNKSyncDownloadTaskRecord& record) const {
    std::lock_guard lock(deferredLock_);
    return deferredRecords_.count(recordKey(record.actionTable, record.actionID, record.key, record.serverIdentifier)) > 0;
}

namespace {
// Whether two tasks download the same file of the same row from the same server.
bool isSameDownload(const VNKDataTransferTask& one, const VNKDataTransferTask& other) {
    if (one.URLString() != other.URLString() || !one.userInfo().isDictionary() || !other.userInfo().isDictionary()) return false;
    auto a = *one.userInfo().dictionary();
    auto b = *other.userInfo().dictionary();
    return integerOf(a.objectForKey("iden")) == integerOf(b.objectForKey("iden")) &&
           a.objectForKey("table").stringValue() == b.objectForKey("table").stringValue() &&
           a.objectForKey("key").stringValue() == b.objectForKey("key").stringValue() &&
           a.objectForKey("serverIdentifier").stringValue() == b.objectForKey("serverIdentifier").stringValue();
}
}  // namespace

bool VNKChangeStreamSyncEngine::adoptRestartedTask(const VNKDataTransferTaskPtr& task, const ErrorPtr& failure) {
    auto transfers = parts_.dataTransferManager;
    if (!transfers || !task) return false;
    auto jobs = downloadJobs_->allDownloadJobs();
    for (auto& job : jobs) {
        auto tasks = job->allTasks();
        if (std::find(tasks.begin(), tasks.end(), task) != tasks.end()) return false;
    }
    auto held = transfers->downloadTasks();
    auto pending = transfers->pendingTasks();
    held.insert(held.end(), pending.begin(), pending.end());
    for (auto& job : jobs) {
        for (auto& stale : job->allTasks()) {
            if (!isSameDownload(*stale, *task) || std::find(held.begin(), held.end(), stale) != held.end()) continue;
            VN_LOG_DEBUG("Download " + task->description() + " takes the place of " + stale->description());
            if (failure) {
                job->addError(failure);
            } else if (!job->addDataTransferTask(task)) {
                return false;
            }
            job->removeTask(stale);
            return true;
        }
    }
    return false;
}

void VNKChangeStreamSyncEngine::setDownloadParts(VNKSyncEngineDownloadParts parts) {
    parts_ = std::move(parts);
    if (parts_.transcodeManager)
        parts_.transcodeManager->setDelegate(std::static_pointer_cast<VNKSyncServerTranscodeManagerDelegate>(
            std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this())));
    // A device that synced in the earlier format belongs to the user who synced it then.
    if (auto migrator = parts_.dataMigrator; migrator && ownershipManager_ && migrator->hasDataToMigrate() && !ownershipManager_->owned()) {
        auto ownership = ownershipManager_;
        platform::dispatch::DispatchQueue::main()->async([migrator, ownership] {
            VN_LOG_INFO("Detected v1 sync data - setting sync owner to user " + std::to_string(migrator->userID()));
            ownership->setOwnerWithDisplayName(migrator->userID(), migrator->userName());
        });
    }
    // The disk may have filled or emptied while the app was away; the storage numbers the screens
    // show would otherwise wait for the next run to end.
    foregroundObservation_.invalidate();
    if (auto storage = parts_.storageManager) {
        auto application = parts_.application ? parts_.application : platform::foundation::Application::sharedApplication();
        std::weak_ptr<VNKSyncStorageManager> weakStorage = storage;
        foregroundObservation_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            platform::foundation::ApplicationWillEnterForegroundNotification, application.get(), [weakStorage](const auto&) {
                if (auto manager = weakStorage.lock()) manager->updateDiskSpaceInformationWithCompletionHandler(nullptr);
            });
    }
    auto transfers = parts_.dataTransferManager;
    if (!transfers) return;
    transfers->setDelegate(
        std::static_pointer_cast<VNKDataTransferManagerDelegate>(std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this())));
    if (!client_) return;
    // Downloads that outlived the process join their jobs again.
    client_->databaseManager()->executeTransaction([&](platform::data::Database& db, bool&) {
        for (auto& task : transfers->downloadTasks()) {
            auto info = task->userInfo().isDictionary() ? *task->userInfo().dictionary() : Dictionary();
            auto table = info.objectForKey("table").stringValue();
            auto job = downloadJobs_->downloadJobWithIDForTableInDatabase(integerOf(info.objectForKey("iden")), table, db);
            if (!job) continue;
            if (table == VNKLibraryTableMediaParts) job->setHasMedia(true);
            if (!job->addDataTransferTask(task)) VN_LOG_ERROR("A fresh download job refused " + task->description());
        }
    });
}

std::string VNKChangeStreamSyncEngine::databaseColumnForKeyInTable(const std::string& key, const std::string& table) {
    static const std::map<std::pair<std::string, std::string>, std::string> columns = {
        {{"media_parts", "key"}, "file"},
        {{"metadata_items", "thumb"}, "user_thumb_url"},
        {{"metadata_items", "art"}, "user_art_url"},
        {{"metadata_items", "theme"}, "user_music_url"},
        {{"library_sections", "thumb"}, "user_thumb_url"},
        {{"library_sections", "art"}, "user_art_url"},
        {{"library_sections", "theme"}, "user_theme_music_url"},
    };
    auto found = columns.find({table, key});
    return found == columns.end() ? key : found->second;
}

std::optional<std::string> VNKChangeStreamSyncEngine::syncFilePathForIDKeyInTable(int64_t iden, const std::string& key,
                                                                                  const std::string& table,
                                                                                  const std::string& extension) const {
    auto storage = client_ ? client_->storageController() : nullptr;
    if (!storage || iden <= 0 || !VNKLibraryTableIsSyncable(table) || !isKeyName(key) || (!extension.empty() && !isExtension(extension))) {
        VN_LOG_ERROR("Refusing sync file " + table + "/" + std::to_string(iden) + "/" + key + (extension.empty() ? "" : "." + extension));
        return std::nullopt;
    }
    auto root = storage->pathForFileWithComponents({});
    auto path = storage->pathForFileWithComponents({table, std::to_string(iden), extension.empty() ? key : key + "." + extension});
    if (!root || !path) return std::nullopt;
    auto base = fs::weakly_canonical(*root).lexically_normal().string();
    auto full = fs::weakly_canonical(*path).lexically_normal().string();
    if (full.rfind(base + "/", 0) != 0) {
        VN_LOG_ERROR("Refusing sync file " + *path + " outside " + base);
        return std::nullopt;
    }
    return *path;
}

std::string VNKChangeStreamSyncEngine::relativeSyncPath(const std::string& fullPath) const {
    if (!parts_.privateDataPath.empty()) {
        auto base = fs::path(parts_.privateDataPath).lexically_normal().string();
        if (!base.empty() && base.back() == '/') base.pop_back();
        if (fullPath.rfind(base + "/", 0) == 0) return fullPath.substr(base.size() + 1);
    }
    return parts_.storageManager ? parts_.storageManager->relativePathForFullPath(fullPath) : fullPath;
}

int64_t VNKChangeStreamSyncEngine::performAdditionalProcessingForDatabaseActionFromServerInDatabaseErrorHandler(
    VNKDatabaseAction& action, const VNKServer& server, platform::data::Database& db,
    const std::function<void(const ErrorPtr&)>& errorHandler, std::atomic<bool>* unrecorded,
    const std::function<void(const std::string&)>& takenOver, bool aheadOfTheStream) {
    auto report = [&](const ErrorPtr& error) {
        if (errorHandler) errorHandler(error);
    };
    if (!ownershipManager_ || !ownershipManager_->ownedByCurrentUser()) {
        VN_LOG_WARNING("Not processing database action " + action.description() + " - user doesn't own sync.");
        return VNKSyncActionResultNone;
    }
    auto metadata = client_ ? client_->metadataManager() : nullptr;
    const auto table = action.table();
    const auto type = action.type();
    int64_t result = VNKSyncActionResultNone;

    if (type == VNKDatabaseActionType::Add || type == VNKDatabaseActionType::Update) {
        auto meta = action.metaValues();
        if (type == VNKDatabaseActionType::Add && metadata) {
            auto syncItem = meta.objectForKey("syncItemID");
            // Only this page ties the item to its sync item: acknowledged without the tie, the
            // item's entry would never show its downloads or failures.
            if (!syncItem.isNilOrNull() && !metadata->addMappingWithMetadataItemIDSyncItemID(action.iden, integerOf(syncItem))) {
                report(platform::Error::make(
                    platform::data::SQLiteErrorDomain, 1,
                    Dictionary{{platform::LocalizedDescriptionKey,
                                Value("The sync item of " + table + " " + std::to_string(action.iden) + " could not be stored")}}));
                if (unrecorded) *unrecorded = true;
            }
        }
        if (type == VNKDatabaseActionType::Update && table == VNKLibraryTableMetadataItemSettings) {
            auto values = action.values();
            auto guid = values.objectForKey("guid");
            auto account = values.objectForKey("account_id");
            // Without both values the match would take rows of other items or accounts.
            if (guid.isNilOrNull() || account.isNilOrNull()) {
                VN_LOG_WARNING("Not replacing item settings without guid and account_id: " + action.description());
            } else {
                ErrorPtr error;
                if (!db.deleteRows(table, Dictionary{{"guid", guid}, {"account_id", account}}, &error))
                    report(error ? error : db.lastError());
                else
                    action.setType(VNKDatabaseActionType::Add);
            }
        }
        for (auto& [key, value] : meta) {
            if (key == "syncItemID") continue;
            auto column = databaseColumnForKeyInTable(key, table);
            if (!db.columnExists(table, column)) {
                VN_LOG_DEBUG("Not processing " + key + " because " + column + " doesn't exist in " + table);
                continue;
            }
            auto serverPath = value.isString() ? value.stringValue() : std::string();
            auto extension = pathExtension(serverPath);
            auto full = syncFilePathForIDKeyInTable(action.iden, key, table, extension);
            if (!full) continue;
            auto relative = table + "/" + std::to_string(action.iden) + "/" + (extension.empty() ? key : key + "." + extension);
            auto migrator = parts_.dataMigrator;
            bool migrated = migrator && migrator->hasMigratedDataWithRelativePath(relative);
            if (migrator && !migrated && table != VNKLibraryTableMediaParts && column != key) {
                // The earlier layout's artwork was moved in under the name of its column, not of its key.
                auto byColumn = table + "/" + std::to_string(action.iden) + "/" + column;
                auto moved = migrator->hasMigratedDataWithRelativePath(byColumn)
                                 ? syncFilePathForIDKeyInTable(action.iden, column, table, "")
                                 : std::nullopt;
                if (moved) {
                    migrated = true;
                    relative = byColumn;
                    full = moved;
                }
            }
            if (migrated) {
                VN_LOG_DEBUG("Data with path " + relative + " was previously migrated - not downloading.");
                if (result == VNKSyncActionResultNone) result = VNKSyncActionResultMigrated;
                auto local = relativeSyncPath(*full);
                action.setObjectForKeyedSubscript(Value(local), column);
                if (table == VNKLibraryTableMediaParts) {
                    std::error_code ec;
                    auto size = fs::file_size(*full, ec);
                    if (!ec) action.setObjectForKeyedSubscript(Value(std::to_string(size)), "size");
                }
                if (takenOver)
                    takenOver(relative);
                else
                    migrator->acknowledgeMigratedDataWithRelativePath(relative);
                continue;
            }
            if (table == VNKLibraryTableLibrarySections || !metadata) continue;
            if (!metadata->addDownloadTaskRecord(key, serverPath, action.iden, table, action.values(), server)) {
                report(platform::Error::make(platform::data::SQLiteErrorDomain, 1,
                                             Dictionary{{platform::LocalizedDescriptionKey,
                                                         Value("The download record of " + table + " " + std::to_string(action.iden) + " " +
                                                               key + " could not be stored")}}));
                if (unrecorded) *unrecorded = true;
            }
            if (table == VNKLibraryTableMediaParts) result = VNKSyncActionResultExternal;
        }
        return result;
    }

    if (type != VNKDatabaseActionType::Delete) return result;
    if (parts_.garbageCollector) {
        ErrorPtr error;
        if (!parts_.garbageCollector->deleteDataForIDInTable(action.iden, table, &error)) {
            report(error);
            return VNKSyncActionResultNone;
        }
    }
    VN_LOG_DEBUG("Deleted data for ID " + std::to_string(action.iden) + " in table " + table);
    // The parts of a removed media row, with their files and their waiting downloads: no row leads
    // to them any more, so nothing would ever play, count or collect them.
    auto removePartData = [&](int64_t partID) {
        ErrorPtr partError;
        if (parts_.garbageCollector && !parts_.garbageCollector->deleteDataForIDInTable(partID, VNKLibraryTableMediaParts, &partError))
            report(partError);
        else
            VN_LOG_DEBUG("Deleted linked part data with ID " + std::to_string(partID));
    };
    auto removePartsOfMedia = [&](int64_t mediaID) {
        ErrorPtr error;
        std::set<int64_t> partIDs;
        auto parts = db.selectRows(VNKLibraryTableMediaParts, Dictionary{{"media_item_id", Value(mediaID)}}, &error);
        if (!parts) {
            report(error ? error : db.lastError());
        } else {
            for (auto& part : *parts) {
                auto partID = part.objectForKey("id").intValue();
                partIDs.insert(partID);
                removePartData(partID);
            }
            if (!db.deleteRows(VNKLibraryTableMediaParts, Dictionary{{"media_item_id", Value(mediaID)}}, &error))
                report(error ? error : db.lastError());
            else
                VN_LOG_DEBUG("Deleted linked parts for media " + std::to_string(mediaID));
        }
        // The removal met again: a part it took the first time may be held again by an update that
        // names only the columns the server changed, and so names no media that would lead to it.
        std::set<int64_t> heldAgain;
        {
            std::lock_guard lock(removedItemsLock_);
            auto noted = removedMediaParts_.find(mediaID);
            if (noted != removedMediaParts_.end()) {
                for (auto partID : noted->second)
                    if (!partIDs.count(partID)) heldAgain.insert(partID);
            }
            if (!partIDs.empty()) removedMediaParts_[mediaID].insert(partIDs.begin(), partIDs.end());
        }
        for (auto partID : heldAgain) {
            auto row = db.selectRows(VNKLibraryTableMediaParts, Dictionary{{"id", Value(partID)}});
            // A part that landed since with other media is that media's.
            if (!row || (!row->empty() && !row->front().objectForKey("media_item_id").isNilOrNull())) continue;
            removePartData(partID);
            if (!row->empty() && !db.deleteRows(VNKLibraryTableMediaParts, Dictionary{{"id", Value(partID)}}, &error))
                report(error ? error : db.lastError());
        }
        if (metadata)
            for (auto& record : metadata->downloadTaskRecordsForMediaPartsWithMediaItemID(mediaID))
                metadata->removeDownloadTaskRecord(record);
    };
    // A server may remove the media row before its item: the item's removal then finds no media
    // left to take its parts along.
    if (table == VNKLibraryTableMediaItems) {
        removePartsOfMedia(action.iden);
        return VNKSyncActionResultNone;
    }
    if (table != VNKLibraryTableMetadataItems) return VNKSyncActionResultNone;

    for (auto& job : downloadJobs_->allDownloadJobs())
        if (job->group() == 0 && job->iden() == action.iden) job->cancel();
    ErrorPtr error;
    std::optional<std::string> guid;
    bool itemExists = false;
    auto item = db.selectRows(VNKLibraryTableMetadataItems, Dictionary{{"id", Value(action.iden)}}, &error);
    if (!item) {
        report(error ? error : db.lastError());
    } else if (!item->empty()) {
        itemExists = true;
        if (auto value = item->front().objectForKey("guid"); value.isString()) guid = value.stringValue();
    }
    std::set<int64_t> mediaIDs;
    auto medias = db.selectRows(VNKLibraryTableMediaItems, Dictionary{{"metadata_item_id", Value(action.iden)}}, &error);
    if (!medias) {
        report(error ? error : db.lastError());
    } else {
        for (auto& media : *medias) mediaIDs.insert(media.objectForKey("id").intValue());
    }
    {
        // The removal met again: the media it took the first time may have parts again, written
        // by the stream's earlier changes, and only the first time knew the item's film.
        std::lock_guard lock(removedItemsLock_);
        if (!itemExists && mediaIDs.empty() && !removedItems_.count(action.iden)) return VNKSyncActionResultNone;
        auto& removed = removedItems_[action.iden];
        if (itemExists) removed.guid = guid;
        if (!guid) guid = removed.guid;
        for (auto mediaID : removed.mediaIDs) {
            auto row = db.selectRows(VNKLibraryTableMediaItems, Dictionary{{"id", Value(mediaID)}});
            // A media row of that id that now belongs to another item is that item's.
            if (row && row->empty()) mediaIDs.insert(mediaID);
        }
        removed.mediaIDs.insert(mediaIDs.begin(), mediaIDs.end());
    }
    for (auto mediaID : mediaIDs) removePartsOfMedia(mediaID);
    if (medias) {
        if (!db.deleteRows(VNKLibraryTableMediaItems, Dictionary{{"metadata_item_id", Value(action.iden)}}, &error))
            report(error ? error : db.lastError());
        else
            VN_LOG_DEBUG("Deleted linked medias for metadata " + std::to_string(action.iden));
    }
    // Settings rows name their film by guid, not a row, and every item of that film shares them
    // (the same film in a second section, or in the device's own library): they go with the last
    // such item, and only from this server's block, never from the device's own rows. Whether it
    // is the last is known only in the stream's order: an item of the same film that the server
    // added before this removal is not written yet while the pending removals are applied.
    if (!guid || aheadOfTheStream) return VNKSyncActionResultNone;
    const int64_t blockStart = (action.iden >> VNKSyncServerMappingBlockBits) << VNKSyncServerMappingBlockBits;
    const std::string settingsOfItem =
        "DELETE FROM metadata_item_settings WHERE guid = ?1 AND id BETWEEN ?2 AND ?3 "
        "AND NOT EXISTS (SELECT 1 FROM metadata_items WHERE guid = ?1 AND id != ?4)";
    if (!db.executeUpdate(settingsOfItem,
                          {Value(*guid), Value(blockStart), Value(blockStart + VNKSyncServerMappingBlockSize - 1), Value(action.iden)},
                          &error))
        report(error ? error : db.lastError());
    else
        VN_LOG_DEBUG("Deleted linked item settings for metadata " + std::to_string(action.iden));
    return VNKSyncActionResultNone;
}

void VNKChangeStreamSyncEngine::enqueuePendingDownloads() {
    auto metadata = client_ ? client_->metadataManager() : nullptr;
    if (!metadata || !parts_.dataTransferManager) return;
    int64_t active = int64_t(downloadJobs_->numberOfActiveDownloadJobs());
    if (active > activeJobLimit) return;
    auto records = metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading);
    if (records.empty()) return;

    std::map<std::string, std::shared_ptr<VNKServerDevice>> servers;
    for (auto& record : records) {
        if (servers.count(record->serverIdentifier)) continue;
        auto server = deviceWithIdentifier_ ? deviceWithIdentifier_(record->serverIdentifier) : nullptr;
        // Only a server with a connection now can take a request; the others wait for a later pass.
        servers[record->serverIdentifier] = server && server->activeConnection() ? server : nullptr;
    }
    int added = 0;
    client_->databaseManager()->executeTransaction([&](platform::data::Database& db, bool&) {
        for (auto& record : records) {
            auto server = servers[record->serverIdentifier];
            if (!server) continue;
            if (isRecordDeferred(*record)) continue;
            if (active > activeJobLimit) return;
            int64_t size = 0;
            if (record->actionTable == VNKLibraryTableMediaParts) {
                size = integerOf(record->actionValues().objectForKey("size"));
                int64_t available = parts_.storageManager ? parts_.storageManager->available() : INT64_MAX;
                if (available < size) {
                    VN_LOG_DEBUG("Not enough disk space to download " + record->description() + " from " + server->description() +
                                 " (need " + std::to_string(size / 1048576) + " MB, have " + std::to_string(available / 1048576) + " MB)");
                    auto itemID =
                        LibraryDatabase::metadataItemIDForMediaID(db, integerOf(record->actionValues().objectForKey("media_item_id")));
                    addCumulativeError(
                        platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorNotEnoughSpace, Dictionary{{"metadataID", Value(itemID)}}));
                    return;
                }
            }
            if (!addDownloadFromServerWithRecord(server, record, db)) continue;
            if (size > 0) {
                totalDownloadSize_ += size;
                if (parts_.storageManager) parts_.storageManager->addToUsedSpace(size);
            }
            ++active;
            ++added;
        }
    });
    if (added > 0) {
        VN_LOG_INFO("Enqueued " + std::to_string(added) + " new downloads");
        refreshSyncListEntries();
    }
}

bool VNKChangeStreamSyncEngine::addDownloadFromServerWithRecord(const std::shared_ptr<VNKServerDevice>& server,
                                                                const VNKSyncMetadataManager::Record& record,
                                                                platform::data::Database& db) {
    if (beforeDownloadAddedForTesting_) beforeDownloadAddedForTesting_();
    // Looked at before the job: made for a record that never downloads, the job would never get a
    // task, and would hold the sync open as one still to end.
    if (record->actionTable == VNKLibraryTableLibrarySections) {
        VN_LOG_VERBOSE("Removing old record " + record->description());
        client_->metadataManager()->removeDownloadTaskRecord(record);
        return false;
    }
    auto job = downloadJobs_->downloadJobWithIDForTableInDatabase(record->actionID, record->actionTable, db);
    if (job && job->isFinished()) {
        // Its finish is on its way: the item's new downloads make a job of their own.
        downloadJobs_->removeJob(job);
        job = downloadJobs_->downloadJobWithIDForTableInDatabase(record->actionID, record->actionTable, db);
    }
    if (!job) {
        VN_LOG_ERROR("Unable to find job for " + record->description());
        return false;
    }
    if (job->hasDataTransferTaskWithURLString(record->value())) {
        VN_LOG_VERBOSE("Already downloading " + record->description() + " from " + server->description() + " - skipping.");
        return false;
    }
    // The pass read its records before it looked at their jobs: a file that landed meanwhile, and
    // whose job let its task go, would be fetched a second time. Its row says so by now, since a
    // landing is stored before its task completes.
    if (!client_->metadataManager()->isDownloadTaskRecordWaiting(record)) {
        VN_LOG_VERBOSE("Already downloaded " + record->description() + " - skipping.");
        if (!job->hasTasks() && !job->isFinished()) downloadJobs_->removeJob(job);
        return false;
    }
    // So would one whose download failed meanwhile for a passing reason: the record keeps waiting,
    // but it was set aside for a later run before its job let the task go.
    if (isRecordDeferred(*record)) {
        VN_LOG_VERBOSE("Download of " + record->description() + " failed for now - skipping.");
        if (!job->hasTasks() && !job->isFinished()) downloadJobs_->removeJob(job);
        return false;
    }
    int64_t size = 0;
    if (record->actionTable == VNKLibraryTableMediaParts) {
        size = integerOf(record->actionValues().objectForKey("size"));
        job->setHasMedia(true);
    }
    auto transfers = parts_.dataTransferManager;
    // A new task is stopped until resumed: read before it joins the job's tasks.
    const bool suspended = job->isSuspended();
    // The transfers continue the downloads of an earlier process, and hold those whose server is
    // away; the app hands them to the engine before they have read their records back, so such a
    // download may have no job yet. It is the part's download: a second one would fetch the part
    // again beside it.
    auto task = transferWithoutJobForRecord(*record);
    if (task) {
        VN_LOG_DEBUG("Sync job takes on the download under way " + task->description() + " for " + record->description());
    } else {
        VN_LOG_DEBUG("Adding sync job download task: " + record->description() + " from " + server->description());
        auto device =
            transfers->deviceManager() ? transfers->deviceManager()->deviceWithIdentifier(server->identifier().value_or("")) : nullptr;
        Dictionary info{{"iden", Value(record->actionID)},
                        {"key", Value(record->key)},
                        {"serverIdentifier", Value(server->identifier().value_or(""))},
                        {"size", Value(size)},
                        {"table", Value(record->actionTable)}};
        Dictionary headers{{"Accept-Encoding", Value(std::string())}, {"X-Vorn-Http-Pipeline", Value(std::string("disable"))}};
        ErrorPtr error;
        // Made stopped and started once its job observes it: a small part can end before the job
        // would otherwise hear of it, and the job would wait for it forever.
        task = device
                   ? transfers->addDownloadTaskForDevice(device, "GET", record->value(), std::nullopt, Value(info), headers, &error, false)
                   : nullptr;
        if (!task || error) {
            VN_LOG_DEBUG("No download task for " + record->description() + (error ? ": " + error->localizedDescription() : ""));
            // A job made for this record alone would never get a task, so never end: counted among
            // the active jobs and those still to finish, it would hold back the next downloads and
            // the run their ends ask for, and the sync would never be over.
            if (!job->hasTasks() && !job->isFinished()) downloadJobs_->removeJob(job);
            return false;
        }
    }
    if (!job->addDataTransferTask(task)) {
        // The job's other tasks all ended while this one was being made: that job is finishing, and
        // this task starts the item's next one.
        downloadJobs_->removeJob(job);
        auto next = downloadJobs_->downloadJobWithIDForTableInDatabase(record->actionID, record->actionTable, db);
        if (next && record->actionTable == VNKLibraryTableMediaParts) next->setHasMedia(true);
        if (!next || !next->addDataTransferTask(task)) {
            VN_LOG_ERROR("No download job takes " + record->description());
            task->cancel();
            return false;
        }
        job = next;
    }
    if (!suspended) task->resume();
    setActive(true);
    return true;
}

VNKDataTransferTaskPtr VNKChangeStreamSyncEngine::transferWithoutJobForRecord(const VNKSyncDownloadTaskRecord& record) const {
    auto transfers = parts_.dataTransferManager;
    if (!transfers) return nullptr;
    auto candidates = transfers->downloadTasks();
    auto held = transfers->pendingTasks();
    candidates.insert(candidates.end(), held.begin(), held.end());
    std::erase_if(candidates, [&](const auto& task) {
        return task->URLString() != record.value() || !isTaskOfRecord(*task, record) ||
               task->state() == int64_t(platform::net::URLSessionTaskState::Completed) ||
               task->state() == int64_t(platform::net::URLSessionTaskState::Canceling);
    });
    if (candidates.empty()) return nullptr;
    for (auto& job : downloadJobs_->allDownloadJobs()) {
        for (auto& task : job->allTasks()) std::erase(candidates, task);
    }
    return candidates.empty() ? nullptr : candidates.front();
}

VNKSyncMetadataManager::Record VNKChangeStreamSyncEngine::recordForTask(const VNKDataTransferTaskPtr& task) {
    auto metadata = client_ ? client_->metadataManager() : nullptr;
    if (!metadata || !task->userInfo().isDictionary()) return nullptr;
    auto info = *task->userInfo().dictionary();
    auto identifier = info.objectForKey("serverIdentifier").stringValue();
    if (!deviceWithIdentifier_ || !deviceWithIdentifier_(identifier)) return nullptr;
    return metadata->downloadTaskRecordWithActionIDActionTableKeyServer(
        integerOf(info.objectForKey("iden")), info.objectForKey("table").stringValue(), info.objectForKey("key").stringValue(), identifier);
}

std::optional<std::string> VNKChangeStreamSyncEngine::dataTransferManagerDownloadDidFinishForTask(VNKDataTransferManager&,
                                                                                                  const VNKDataTransferTaskPtr& task,
                                                                                                  const std::string&) {
    // A body with nothing in it never began: its task joins its job here, before it completes.
    adoptRestartedTask(task, nullptr);
    auto destination = landDownload(task);
    auto self = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    syncQueue_->async([self] { self->enqueuePendingDownloads(); });
    return destination;
}

std::optional<std::string> VNKChangeStreamSyncEngine::landingFailed(const VNKDataTransferTaskPtr& task, const ErrorPtr& error) {
    // The record waits for a later run, the body is dropped, and the task's job ends with the
    // failure rather than as a download done.
    deferRecordOfTask(task);
    addErrorToJobOfTask(task, error ? error : platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorDownloadFailed));
    return std::nullopt;
}

void VNKChangeStreamSyncEngine::addErrorToJobOfTask(const VNKDataTransferTaskPtr& task, const ErrorPtr& error) {
    for (auto& job : downloadJobs_->allDownloadJobs()) {
        auto tasks = job->allTasks();
        if (std::find(tasks.begin(), tasks.end(), task) != tasks.end()) job->addError(error);
    }
}

VNKChangeStreamSyncEngine::Landing VNKChangeStreamSyncEngine::storeLanding(
    const VNKDataTransferTaskPtr& task, const VNKSyncMetadataManager::Record& record, ErrorPtr& error,
    const std::function<bool(platform::data::Database&, const VNKSyncMetadataManager::Record&)>& write) {
    // An item's removal runs in a transaction of the library and takes the record along. Read
    // again inside one, the record is either gone already, or stays until this landing has named
    // its file and marked it, and a removal after that takes the row and the record as they are.
    // Read outside, a removal in between would have the part's row written back and its record
    // kept, and the next run would fetch the file of an item that is no longer there.
    auto landing = Landing::Stored;
    VNKSyncMetadataManager::Record marked;
    const bool committed = client_->databaseManager()->executeTransaction([&](platform::data::Database& db, bool& rollback) {
        auto current = client_->metadataManager()->downloadTaskRecordWithActionIDActionTableKeyServer(
            record->actionID, record->actionTable, record->key, record->serverIdentifier);
        if (!current || task->URLString() != current->value()) {
            landing = Landing::Withdrawn;
            return;
        }
        if (!write(db, current)) {
            landing = Landing::Failed;
            rollback = true;
            return;
        }
        current->setStatus(VNKSyncDownloadTaskStatus::Downloaded);
        current->setUserInfo(Value());
        client_->metadataManager()->saveDownloadTaskRecord(current);
        marked = current;
    });
    if (landing != Landing::Stored || committed) return landing;
    // The row was not written after all: the record waits again. A transaction that could not
    // begin (a library another connection keeps locked, one closed meanwhile) ran nothing and
    // left the record as it was.
    if (marked) {
        marked->setStatus(VNKSyncDownloadTaskStatus::Downloading);
        client_->metadataManager()->saveDownloadTaskRecord(marked);
    }
    if (!error)
        error = platform::Error::make(platform::data::SQLiteErrorDomain, 1,
                                      Dictionary{{platform::LocalizedDescriptionKey, Value("The landing's transaction did not commit")}});
    return Landing::Failed;
}

std::optional<std::string> VNKChangeStreamSyncEngine::withdrawnLanding(const VNKDataTransferTaskPtr& task) {
    VN_LOG_WARNING("Download " + task->description() + " is of a row removed as it landed - discarding its file");
    return std::nullopt;
}

std::optional<std::string> VNKChangeStreamSyncEngine::landDownload(const VNKDataTransferTaskPtr& task) {
    auto info = task->userInfo().isDictionary() ? *task->userInfo().dictionary() : Dictionary();
    auto key = info.objectForKey("key");
    auto table = info.objectForKey("table");
    if (!key.isString() || !table.isString()) {
        VN_LOG_ERROR("Error fetching values from task info dictionary " + info.description() + " (task=" + task->description() + ")");
        return std::nullopt;
    }
    const int64_t iden = integerOf(info.objectForKey("iden"));
    auto record = recordForTask(task);
    if (beforeDownloadLandsForTesting_) beforeDownloadLandsForTesting_();
    auto sessionTask = task->URLSessionTask();
    auto response = sessionTask ? sessionTask->response() : std::nullopt;
    int64_t status = response ? response->statusCode : 0;
    if (status >= 400) {
        if (status == 503) {
            VN_LOG_DEBUG("Received an error code (503) from URL request to " + task->URLString() + "; will attempt again on next sync.");
            deferRecordOfTask(task);
        } else {
            VN_LOG_ERROR("Received an error code (" + std::to_string(status) + ") from URL request to " + task->URLString());
            if (record) client_->metadataManager()->removeDownloadTaskRecord(record);
            // Nothing landed (the server could not convert the item, or no longer has its file):
            // the job must not end as a download done, or the item counts as on the device.
            addErrorToJobOfTask(
                task, platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorDownloadFailed, Dictionary{{"status", Value(status)}}));
        }
        return std::nullopt;
    }
    // A file nobody waits for any more would lie in the storage with no row naming it.
    if (!record) {
        VN_LOG_WARNING("No download record for " + task->description() + " - discarding its file");
        return std::nullopt;
    }
    // The server named a new file for the row while this one was coming: landed after the new
    // file, the old body would take its place and be reported as the row's file.
    if (task->URLString() != record->value()) {
        VN_LOG_WARNING("Download " + task->description() + " is of a file its record no longer names - discarding it");
        return std::nullopt;
    }
    const std::string tableName = table.stringValue();
    const std::string keyName = key.stringValue();
    std::optional<std::string> destination;
    if (tableName == VNKLibraryTableMediaParts) {
        if (keyName != "key") return std::nullopt;
        destination = syncFilePathForIDKeyInTable(iden, keyName, tableName, pathExtension(task->URLString()));
        if (!destination) return std::nullopt;
        auto relative = relativeSyncPath(*destination);
        ErrorPtr error;
        const auto stored =
            storeLanding(task, record, error, [&](platform::data::Database& db, const VNKSyncMetadataManager::Record& current) {
                // The held action may be an update that names only the columns the server changed: as
                // an add it would replace the part's row with those alone, and the part would leave its
                // media (and its item fetch it again at every run). A row that is there is updated.
                auto rows = db.selectRows(VNKLibraryTableMediaParts, Dictionary{{"id", Value(current->actionID)}});
                const bool rowExists = rows && !rows->empty();
                auto action = rowExists ? VNKDatabaseAction::updateActionWithTableIden(current->actionTable, current->actionID)
                                        : VNKDatabaseAction::addActionWithTableIden(current->actionTable, current->actionID);
                for (auto& [column, value] : current->actionValues()) action->setObjectForKeyedSubscript(value, column);
                action->setObjectForKeyedSubscript(Value(relative), "file");
                return LibraryDatabase::applyAction(db, *action, &error);
            });
        if (stored == Landing::Withdrawn) return withdrawnLanding(task);
        if (stored == Landing::Failed) {
            VN_LOG_ERROR("Error applying database action with path " + relative + " for part with ID " + std::to_string(iden) + ": " +
                         (error ? error->localizedDescription() : std::string("(null)")));
            // Marked as landed, the part would count as downloaded while its item cannot play, until
            // a later run found its row missing and fetched it again.
            return landingFailed(task, error);
        }
        removeEarlierPartFiles(*destination);
        return destination;
    } else if (tableName == VNKLibraryTableMetadataItems || tableName == VNKLibraryTableLibrarySections) {
        destination = syncFilePathForIDKeyInTable(iden, keyName, tableName, "");
        if (!destination) return std::nullopt;
        auto relative = relativeSyncPath(*destination);
        const auto column = databaseColumnForKeyInTable(keyName, tableName);
        // Written before the record is marked: a path the library refuses (a full disk, a busy
        // file) would leave the file unnamed and the record taken as done, and the report at the
        // next run drops it for good. The file is fetched again by a later run instead.
        auto action = VNKDatabaseAction::updateActionWithTableIden(tableName, iden);
        action->setObjectForKeyedSubscript(Value(relative), column);
        ErrorPtr error;
        const auto stored = storeLanding(task, record, error, [&](platform::data::Database& db, const VNKSyncMetadataManager::Record&) {
            return LibraryDatabase::applyAction(db, *action, &error);
        });
        if (stored == Landing::Withdrawn) return withdrawnLanding(task);
        if (stored == Landing::Failed) {
            VN_LOG_ERROR("Error setting database path to " + relative + " for resource " + column + " of " + std::to_string(iden) + " in " +
                         tableName + ": " + (error ? error->localizedDescription() : std::string("(null)")));
            return landingFailed(task, error);
        }
        return destination;
    } else {
        VN_LOG_WARNING("Received download completion notification from an unknown source: " +
                       info.objectForKey("serverIdentifier").stringValue() + " " + tableName + " " + std::to_string(iden) + " " + keyName);
    }
    record->setStatus(VNKSyncDownloadTaskStatus::Downloaded);
    record->setUserInfo(Value());
    client_->metadataManager()->saveDownloadTaskRecord(record);
    return destination;
}

void VNKChangeStreamSyncEngine::syncJobDataTransferTaskDidFail(VNKSyncJob&, const VNKDataTransferTaskPtr& task, const ErrorPtr& error) {
    // The job's end starts a run at once, which must find the record waiting for a later run or
    // failed: left for the transfers' report, which comes after, it would still be waiting to be
    // fetched, and the run would fetch the part again and tell the item's failure a second time.
    // A cancelled session task that the transfers already replaced with a running one is no
    // failure, and they report none.
    if (!task || (error && error->domain() == platform::net::URLErrorDomain && error->code() == platform::net::URLErrorCancelled &&
                  task->state() == int64_t(platform::net::URLSessionTaskState::Running)))
        return;
    {
        std::lock_guard lock(earlyFailuresLock_);
        auto& handled = failuresHandledForJobs_[task->UUID()];
        if (handled && handled == error) return;
        handled = error;
    }
    handleDownloadFailure(task, error);
}

void VNKChangeStreamSyncEngine::dataTransferManagerTaskDidFailWithError(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task,
                                                                        const ErrorPtr& error) {
    if (beforeFailureReportHandledForTesting_) beforeFailureReportHandledForTesting_();
    bool handled = false;
    {
        std::lock_guard lock(earlyFailuresLock_);
        if (auto found = failuresHandledForJobs_.find(task->UUID()); found != failuresHandledForJobs_.end()) {
            handled = found->second == error;
            failuresHandledForJobs_.erase(found);
        }
    }
    if (!handled) handleDownloadFailure(task, error);
    // Only now have the transfers let the task go: measured while they still held it, the space
    // claimed for a download that will never land would stay taken, and the parts waiting behind
    // it would be refused for want of room until the next run.
    if (!isTransient(error) && !isLackOfSpace(error) && parts_.storageManager)
        parts_.storageManager->updateDiskSpaceInformationWithError(nullptr);
    // A restarted download that fails before it began ends its job's wait for the old one. Only
    // now that its record waits for a later run or has failed: the job's end starts a run at once,
    // which would otherwise fetch the part again and tell its failure a second time.
    adoptRestartedTask(task, error ? error : platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorDownloadFailed));
    if (afterFailureHandedToJobForTesting_) afterFailureHandedToJobForTesting_();
    auto self = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    syncQueue_->async([self] { self->enqueuePendingDownloads(); });
}

void VNKChangeStreamSyncEngine::handleDownloadFailure(const VNKDataTransferTaskPtr& task, const ErrorPtr& error) {
    // A body that landed and then could not be moved into its place (no space left for it) was
    // already marked as downloaded: the file is not there, so the record waits again.
    auto waitAgain = [&] {
        deferRecordOfTask(task);
        auto record = recordForTask(task);
        if (!record || record->status() != VNKSyncDownloadTaskStatus::Downloaded) return;
        record->setStatus(VNKSyncDownloadTaskStatus::Downloading);
        client_->metadataManager()->saveDownloadTaskRecord(record);
    };
    if (isTransient(error)) {
        VN_LOG_DEBUG("Sync download task " + task->description() + " failed due to transient error " + std::to_string(error->code()) +
                     "; will attempt again on next sync.");
        waitAgain();
    } else if (isLackOfSpace(error)) {
        VN_LOG_DEBUG("Sync download task " + task->description() + " failed due to lack of disk space; will attempt again when possible.");
        waitAgain();
    } else {
        VN_LOG_ERROR("Sync download task failed: " + task->description() + " " + (error ? error->description() : std::string("(null)")));
        if (auto record = recordForTask(task)) {
            record->setStatus(VNKSyncDownloadTaskStatus::Failed);
            record->setUserInfo(Value(error ? failureDetails(error) : Dictionary()));
            client_->metadataManager()->saveDownloadTaskRecord(record);
        }
    }
}

bool VNKChangeStreamSyncEngine::dataTransferManagerShouldStartRestartedHeldTask(VNKDataTransferManager&, const VNKDataTransferTaskPtr& held,
                                                                                const VNKDataTransferTaskPtr& replacement) {
    // An item the user paused stays paused through a lost connection, until the user resumes it.
    // A download no job took on has nobody to resume it: it starts as it always did.
    const bool paused = held->heldSuspended().value_or(false);
    const bool adopted = adoptRestartedTask(replacement, nullptr);
    return !(paused && adopted);
}

void VNKChangeStreamSyncEngine::dataTransferManagerDownloadTaskDidBegin(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task) {
    VN_LOG_DEBUG("Download will begin for task: " + task->description());
    adoptRestartedTask(task, nullptr);
}

void VNKChangeStreamSyncEngine::sendDownloadNotificationsForServer(const std::shared_ptr<VNKServerDevice>& server) {
    auto metadata = client_ ? client_->metadataManager() : nullptr;
    if (!metadata || !server) return;
    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        int outstanding = 0;
    };
    auto pending = std::make_shared<Pending>();
    for (auto& record : metadata->downloadTaskRecordsWithStatusForServer(VNKSyncDownloadTaskStatus::Downloaded, *server)) {
        if (record->actionTable != VNKLibraryTableMediaParts || record->key != "key") {
            metadata->removeDownloadTaskRecord(record);
            continue;
        }
        auto itemID = client_->metadataIDForPartWithID(record->actionID);
        const bool itemKnown = itemID != platform::NotFound && itemID > 0;
        // This record's own part: the item's first part says nothing of its other parts' files.
        auto file = client_->localFilePathForPartWithID(record->actionID);
        bool present = false;
        if (file) {
            std::error_code ec;
            auto path = fs::path(*file).is_absolute() ? fs::path(*file) : fs::path(parts_.privateDataPath) / *file;
            present = fs::is_regular_file(path, ec);
        }
        // The file landed, but the rows of its item are not there: the page that brings them was
        // cut off by the end of an earlier process after its records were stored. Fetching the
        // file again brings no item, and while more than a few records wait the page is not read
        // again, so every run would fetch the same files anew. The record waits for the page.
        if (present && !itemKnown) continue;
        if (!present) {
            // Its landing is stored but its file is still being moved in: the completion either
            // leaves the file in place for the next run to report or sets the record waiting again.
            if (isBodyOfRecordLanding(parts_.dataTransferManager, *record)) continue;
            record->setStatus(VNKSyncDownloadTaskStatus::Downloading);
            metadata->saveDownloadTaskRecord(record);
            continue;
        }
        {
            std::lock_guard lock(pending->m);
            ++pending->outstanding;
        }
        client_->notifyServerOfCompletedDownloadsForMetadataWithID(server, itemID, [pending, metadata, record](const ErrorPtr& error) {
            if (!error) metadata->removeDownloadTaskRecord(record);
            std::lock_guard lock(pending->m);
            --pending->outstanding;
            pending->cv.notify_all();
        });
    }
    std::unique_lock lock(pending->m);
    pending->cv.wait_for(lock, std::chrono::minutes(2), [&] { return pending->outstanding == 0; });
    lock.unlock();
    for (auto& entry : syncListEntries()) {
        auto item = entry->cloudSyncItem();
        if (item && item->server && item->server->machineIdentifier == server->identifier()) entry->allowItemsDownloadedCountToDecrease();
    }
}

void VNKChangeStreamSyncEngine::syncJobDidStart(VNKSyncJob& job) {
    if (job.type() != VNKSyncJobType::Download) return;
    auto held = job.weak_from_this().lock();
    if (!held) return;
    auto self = shared_from_this();
    auto center = center_;
    platform::dispatch::DispatchQueue::main()->async([center, self, held] {
        center->post(VNKSyncEngineJobDidStart, self, Dictionary{{"job", Value(held)}});
    });
}

void VNKChangeStreamSyncEngine::syncJobDidFinishWithErrors(VNKSyncJob& job, const std::optional<std::vector<ErrorPtr>>& errors) {
    if (job.type() != VNKSyncJobType::Download) return;
    auto self = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    Dictionary info{{"job", Value(job.shared_from_this())}};
    if (errors && !errors->empty()) {
        platform::foundation::Array list;
        for (auto& error : *errors) list.push_back(VNKSyncErrorValue(error));
        info.setObjectForKey(Value(list), "errors");
    }
    auto download = std::static_pointer_cast<VNKSyncDownloadJob>(job.shared_from_this());
    // Read before the entries hear of the finish: an item whose other parts are still queued is
    // not downloaded yet.
    if (download->hasMedia() && download->group() == 0) download->setHasPartsToCome(hasWaitingMediaPartsForItem(download->iden()));
    center_->post(VNKSyncEngineJobDidFinish, self, info);
    download->markFinishAnnounced();
    bool failed = errors && !errors->empty();
    if (!failed && download->hasMedia()) ++downloadJobSuccessCount_;
    {
        // Asked for before the job leaves the counts that the end of a run reads, or a run ending in
        // between would find nothing left and take the engine as idle.
        std::lock_guard lock(syncLock_);
        ++runRequests_;
    }
    downloadJobs_->removeJob(download);
    auto remaining = downloadJobs_->numberOfDownloadJobs();
    VN_LOG_DEBUG("Sync download job " + job.description() + " completed with " + std::to_string(failed ? errors->size() : 0) + " errors. " +
                 std::to_string(remaining) + " jobs remaining.");
    if (remaining > 1) {
        std::lock_guard lock(syncLock_);
        --runRequests_;
        return;
    }
    platform::dispatch::DispatchQueue::main()->async([self] {
        VN_LOG_INFO("Syncing in response to download completion");
        self->startRun(false, false, true);
    });
}

bool VNKChangeStreamSyncEngine::hasWaitingMediaPartsForItem(int64_t metadataItemID) const {
    auto metadata = client_ ? client_->metadataManager() : nullptr;
    if (!metadata) return false;
    VNKSyncMetadataManager::Records parts;
    for (auto& record : metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading))
        if (record->actionTable == VNKLibraryTableMediaParts) parts.push_back(record);
    if (parts.empty()) return false;
    bool waiting = false;
    client_->databaseManager()->inDatabase([&](platform::data::Database& db) {
        for (auto& record : parts) {
            auto media = record->actionValues().objectForKey("media_item_id");
            int64_t item = media.isNilOrNull() ? platform::NotFound : LibraryDatabase::metadataItemIDForMediaID(db, integerOf(media));
            if (item == platform::NotFound) item = LibraryDatabase::metadataItemIDForPartID(db, record->actionID);
            if (item == metadataItemID) {
                waiting = true;
                return;
            }
        }
    });
    return waiting;
}

void VNKChangeStreamSyncEngine::optimizeDatabaseWithCompletionHandler(std::function<void(const ErrorPtr&)> completion) {
    VN_LOG_DEBUG("Optimizing media server database");
    auto session =
        platform::net::URLSession::sessionWithConfiguration(platform::net::URLSessionConfiguration::ephemeralSessionConfiguration());
    platform::net::URLRequest request;
    request.URL = parts_.embeddedServerURL + "/library/optimize";
    request.HTTPMethod = "PUT";
    // The embedded server trusts this header only from loopback.
    request.setValueForHTTPHeaderField(std::string("1"), "X-Vorn-Account-ID");
    auto task = session->dataTaskWithRequest(
        request, [session, completion](const std::string&, const std::optional<platform::net::HTTPURLResponse>& response, ErrorPtr error) {
            if (!error && (!response || response->statusCode >= 400))
                error = platform::Error::make(platform::net::URLErrorDomain, -1011,
                                              Dictionary{{"statusCode", Value(response ? response->statusCode : int64_t(0))}});
            if (error)
                VN_LOG_ERROR("Error encountered during database optimization: " + error->description());
            else
                VN_LOG_DEBUG("Database optimization complete");
            if (completion) completion(error);
        });
    task->resume();
}

bool VNKChangeStreamSyncEngine::hasSyncedMetadata(const VNKMetadata& metadata) const {
    return client_ && client_->hasSyncedMetadata(metadata);
}

std::optional<std::string> VNKChangeStreamSyncEngine::localServerKeyForMetadata(const VNKMetadata& metadata) const {
    auto server = metadata.device();
    if (!client_ || !server || !metadata.ratingKey) return std::nullopt;
    auto original = std::atoll(metadata.ratingKey->c_str());
    if (original <= 0) return std::nullopt;
    auto mapped = client_->mappingManager()->mappedIDForOriginalIDServer(original, *server);
    if (mapped == platform::NotFound || mapped <= 0) return std::nullopt;
    return "/library/metadata/" + std::to_string(mapped);
}

bool VNKChangeStreamSyncEngine::hasSyncedContentFromServer(const VNKServer& server) const {
    return client_ && client_->mappingManager()->indexForServer(server) != platform::NotFound;
}

std::shared_ptr<VNKServer> VNKChangeStreamSyncEngine::serverForSyncLibrary(const VNKLibrary& library) const {
    if (!client_ || !library.key) return nullptr;
    auto identifier = client_->mappingManager()->serverIdentifierForMappedID(std::atoll(library.key->c_str()));
    return identifier ? serverWithIdentifier(*identifier) : nullptr;
}

std::optional<std::string> VNKChangeStreamSyncEngine::localFilePathForMetadata(const VNKMetadata& metadata) const {
    auto server = metadata.device();
    if (!client_ || !server || !metadata.ratingKey) return std::nullopt;
    auto mapped = client_->mappingManager()->mappedIDForOriginalIDServer(std::atoll(metadata.ratingKey->c_str()), *server);
    if (mapped == platform::NotFound || mapped <= 0) return std::nullopt;
    return client_->localFilePathForMetadataWithID(mapped);
}
