/*
 * Backs up the photo library to a registered server, one asset at a time, and keeps enough state
 * on disk to resume after a relaunch. A run loads the server's libraries and albums, fetches the
 * next asset after the last one recorded, asks the server whether it holds it, and uploads it
 * whole or from a resume point; each outcome records the asset and starts the next step. The run's
 * state belongs to one serial scheduler, where outside calls and callbacks are queued as jobs.
 * Choices that other threads read sit behind a mutex or in atomics. Ending a run cancels open
 * requests first and finishes once their outcomes are back.
 */
#include "kit/camera-upload/VNKCameraUploadEngine.h"

#include "kit/camera-upload/VNKCameraUploadStorageManager.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "platform/base/Clock.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

using platform::ErrorPtr;
using platform::foundation::Array;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using EngineAssetPtr = std::shared_ptr<VNKAsset>;

namespace {

// These names address switches held by the environment, not the per-server dictionaries, so a
// change of server leaves them as they are. The tracking switch is the exception in use: loading a
// server's state, choosing a library and ending a completed walk all set it explicitly.
const std::string kEngineIncludeiCloudPhotos = "includeiCloudPhotos";
const std::string kEngineIncludeVideos = "includeVideos";
const std::string kEngineUploadAutomatically = "uploadAutomatically";
const std::string kEngineUseCellularData = "useCellularData";
const std::string kEngineLegacyTracking = "legacyLibraryWithServerSideTracking";

// Reports a broken expectation in the log and returns. Execution goes on after it, so each caller
// still has to cope with the bad case itself; _beginTask, for instance, reports a missing library
// here and then fails through its null task.
void engineAssertion(const char* function, const std::string& condition) {
    VN_LOG_ERROR(std::string("Assertion failure in ") + function +
                 ", VNKCameraUploadEngine.cpp. Reason: 'Invalid parameter not satisfying: " + condition + "'");
}

std::string engineYesNo(bool value) { return value ? "YES" : "NO"; }

// Stores what engineDecodeAsset needs to find the asset again, so the three keys must stay the
// same in both. The same-name rank is not among them: an asset waiting for its retry goes through
// namedApartFromOthersSent again before it is sent.
Dictionary engineEncodeAsset(const VNKAsset& asset) {
    Dictionary d;
    d.setObjectForKey(Value(asset.uniqueID()), "uniqueID");
    d.setObjectForKey(Value(asset.fileNameFormat()), "fileNameFormat");
    d.setObjectForKey(Value(asset.fileSize()), "fileSize");
    return d;
}

// Answers null when the stored value is not a dictionary or no photo library is at hand.
// applyServerInfo leaves such entries out of the failed list, so the retry code does not meet null
// assets from storage.
EngineAssetPtr engineDecodeAsset(const Value& value) {
    const auto* d = value.dictionary();
    auto library = platform::photos::PhotoLibrary::shared();
    if (!d || !library) return nullptr;
    VNKAssetArchive archive;
    archive.uniqueID = d->objectForKey("uniqueID").stringValue();
    archive.fileNameFormat = d->objectForKey("fileNameFormat").intValue();
    archive.fileSize = d->objectForKey("fileSize").uintValue();
    return VNKAsset::decode(archive, *library);
}

// Keeps "nothing stored" apart from a stored empty text. The album fields rely on the optional to
// say whether a choice was made at all, and the registered server's absence is what marks camera
// upload as having no server to restore.
std::optional<std::string> engineOptionalString(const Value& value) {
    if (const auto* text = value.string()) return *text;
    return std::nullopt;
}

// A run's length is read on the monotonic clock: the wall clock may be set back or forward while
// a run goes on, and the batch would then report a negative or a day-long duration.
double engineMonotonicSeconds() {
    return platform::dispatch::Clock::seconds(platform::dispatch::Clock::shared()->monotonic().time_since_epoch());
}

}  // namespace

// The platform's own cancellation error, which a load cut short in the network layer already
// answers with.
ErrorPtr VNKCameraUploadLoadCancelledError() {
    return platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCancelled);
}

// Domain and code are compared together because the same number can mean something else in another
// domain. A null error is no cancellation, so a successful load passes this test as false.
bool VNKCameraUploadLoadWasCancelled(const ErrorPtr& error) {
    return error && error->domain() == platform::net::URLErrorDomain && error->code() == platform::net::URLErrorCancelled;
}

// The whole library is stored, not just its identifier, so title and key are at hand after a
// launch before any list has been loaded. _loadLibraryContent later finds the entry by uuid and
// replaces it with the server's current one.
Dictionary VNKCameraUploadLibrary::encode() const {
    Dictionary d;
    d.setObjectForKey(Value(key), "key");
    d.setObjectForKey(Value(uuid), "uuid");
    d.setObjectForKey(Value(title), "title");
    d.setObjectForKey(Value(type), "type");
    d.setObjectForKey(Value(locationID), "locationID");
    return d;
}

// Anything but a dictionary yields nullopt, which applyServerInfo takes as no library chosen. That
// answer matters beyond the library itself, since the switch to legacy tracking depends on a
// library being present.
std::optional<VNKCameraUploadLibrary> VNKCameraUploadLibrary::decode(const Value& value) {
    const auto* d = value.dictionary();
    if (!d) return std::nullopt;
    VNKCameraUploadLibrary library;
    library.key = d->objectForKey("key").stringValue();
    library.uuid = d->objectForKey("uuid").stringValue();
    library.title = d->objectForKey("title").stringValue();
    library.type = d->objectForKey("type").intValue();
    library.locationID = d->objectForKey("locationID").intValue();
    return library;
}

// Turns a Range answer into the index of the last byte the server holds, inclusive; the upload
// then starts one byte later. With a file of 1000 bytes, "bytes=0-499" gives 499 and "0-999" gives
// nothing, because no byte is left to send. A range that does not start at 0 fails the pattern. A
// file size of 0 is refused before 1 is subtracted from it, which would wrap around to a huge
// number.
std::optional<uint64_t> VNKCameraUploadResumePointFromRange(const std::optional<std::string>& range, uint64_t fileSize) {
    if (!range) return std::nullopt;
    // \A and \z anchor at the ends of the whole text: $ would also accept a trailing newline.
    static const auto pattern = platform::foundation::RegularExpression::regularExpressionWithPattern(R"(\A(bytes=)?0-([0-9]{1,19})\z)");
    auto match = pattern->firstMatchInString(*range);
    if (!match) return std::nullopt;
    // Group 1 is the optional "bytes=" prefix, so the digits are group 2 whether or not the prefix
    // was sent.
    const auto digits = match->rangeAtIndex(2);
    // strtoull leaves errno alone on success, so an older ERANGE would be mistaken for this call's
    // unless it is cleared first. The pattern's limit of nineteen digits already keeps the number
    // below the 64-bit maximum of 18446744073709551615; the test covers the conversion itself.
    errno = 0;
    unsigned long long last = std::strtoull(range->substr(size_t(digits.location), size_t(digits.length)).c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    // Byte 0 alone is not worth a resumed request; a last byte at or past the end cannot be resumed.
    if (last == 0 || fileSize == 0 || last >= fileSize - 1) return std::nullopt;
    return last;
}

// Everything a run reads and writes; touched only on the upload scheduler.
struct VNKCameraUploadEngine::RunState {
    // The walk's place in the roll: the next asset fetched is the one after it. Despite the name
    // it is also set for assets that were skipped, failed or passed over, and resetting it makes
    // the next walk start at the first asset.
    EngineAssetPtr lastUploadedAsset;
    // Counts from the next asset to fetch, that one included, and is worked out anew at each step.
    // With 10 assets and the last one recorded at index 6, the next is 7 and 3 remain.
    uint64_t numberOfAssetsRemaining = 0;
    // Identifiers of assets the server is known to hold, which the walk passes over without a
    // request. Whether this set was ever stored also tells applyServerInfo if the state dates from
    // before client-side tracking.
    std::set<std::string> uploadedAssetIds;
    // Name on the server -> the asset whose bytes the server holds under it. A creation-date name
    // of a busy second moves to another photo when one is added or deleted in that second, and the
    // server, knowing photos by name, would answer for the wrong one.
    std::map<std::string, std::string> uploadedAssetNames;
    // Used during legacy tracking: names that have already been asked about. An unset value means
    // such tracking keeps no names at present, which is different from an empty set that is ready
    // to collect them.
    std::optional<std::set<std::string>> checkedAssetNames;
    // Uploads that failed, kept for one more attempt after the walk has passed the last asset. The
    // front one is tried first, and it leaves the list whatever the second attempt brings.
    std::vector<EngineAssetPtr> failedAssets;
    // Asset identifier to the last byte the server already holds, written just before an upload is
    // prepared and read when its headers are built. 0 stands for sending the whole file.
    std::map<std::string, uint64_t> assetUUIDToByteRangeMap;
    // Assets that already had their one re-check after a 416 in this run.
    std::set<std::string> rangeRechecked;
    // Set when no request could be made for an asset and cleared when an upload task is created.
    // In between, the status stays at Scanning rather than claiming an upload that is not
    // happening.
    bool lastAssetWasSkipped = false;
    // Remembers whether the previous request was a plain check. Two checks in a row mean the run
    // is looking through known assets, which _prepareForTask shows as Scanning.
    bool lastUploadAttemptWasCheck = true;
    // Raised once the albums of the chosen library have arrived and lowered when a run ends, so
    // each new run loads them again before it sends anything.
    bool loadedLibraryContentInformation = false;
    // Marks a content load asked for by hand, or after an upload into an album whose key is
    // unknown. It lets libraryContentDidLoad go on with uploading even if automatic uploads are
    // off, and has to be lowered there or the next step would load the content once more.
    bool needsManualLibraryContentRefresh = false;
    // While raised, _canBeDisabled refuses, and because _shouldEndUploadEarly asks the same
    // question, it also stops every request from being prepared. A reload, a library found in the
    // list, or resetLibrary lowers it.
    bool hitLibraryError = false;
    // False from launch until the registered server has turned up and its stored state is in the
    // fields. Saving is refused in that time, and device events are ignored or cut short.
    bool restoredLastActiveServer = false;
    // The run's walk has just passed the last asset of the roll. No assets remaining says less: it
    // is also what a roll that could not be read leaves, and what such a run stored.
    bool walkReachedEnd = false;
    // The run reloads the library's content to learn its new album's key after an upload: the walk
    // that follows goes on with the same run, whose batch it keeps counting.
    bool albumKeyReloadInRun = false;
    // Per-server loads whose saved state has not been applied yet. Until the last is, the fields
    // held belong to no server that could be named, so nothing is saved from them.
    int pendingServerLoads = 0;
    // Counts the per-server loads begun; only the latest one's state is applied.
    uint64_t serverLoadGeneration = 0;
    // Callers waiting for a run that still has requests open. It is called when the last cancelled
    // request has reported back.
    Completion endUploadCompletionHandler;
    // Held from the start of a background fetch until the run ends. It is taken out before it is
    // called, so the system hears one answer per fetch.
    FetchCompletion backgroundFetchCompletionHandler;
    std::shared_ptr<platform::dispatch::DispatchTimerSource> backgroundTimer;
    // Monotonic seconds at the start of the current batch; unset means there is no batch to
    // report.
    std::optional<double> currentUploadSessionStart;
    // Raised for each library list asked for and whenever the server behind it changes. An answer
    // carrying an older number is dropped.
    uint64_t listGeneration = 0;
    // The same guard for album loads. A new list load raises it too, because albums asked for
    // before that belong to a superseded choice.
    uint64_t contentGeneration = 0;
    // Raised at each change of the player and when a pending resume has been spent or has expired,
    // so a delayed resume can tell that it is out of date.
    uint64_t pausedPlayerGeneration = 0;
    platform::foundation::BackgroundTaskIdentifier pausedPlayerTask = platform::foundation::BackgroundTaskInvalid;
    // Gives back the background time held while a paused player might resume, once.
    void endPausedPlayerTask() {
        // The identifier is swapped out before the task is ended, so a second call finds the
        // invalid value and does nothing.
        auto task = std::exchange(pausedPlayerTask, platform::foundation::BackgroundTaskInvalid);
        if (task != platform::foundation::BackgroundTaskInvalid) platform::foundation::BackgroundTasks::endBackgroundTask(task);
    }
    // The tasks this engine created, by task UUID; outcomes of any other task are ignored.
    std::map<std::string, TaskInfo> tasks;
    // Counts the runs that have ended. A camera-roll answer carries the count from when it was
    // asked for: one that comes after its run ended would otherwise go on walking the roll, beside
    // the next run or in place of the ended one.
    uint64_t endedRuns = 0;
};

// ---- Construction -------------------------------------------------------------------------

std::shared_ptr<VNKCameraUploadEngine> VNKCameraUploadEngine::create(std::shared_ptr<VNKCameraUploadEnvironment> environment,
                                                                     std::shared_ptr<platform::foundation::Application> application,
                                                                     VNKDataTransferManagerPtr dataTransferManager,
                                                                     std::shared_ptr<VNKCameraUploadStorageManager> storageManager) {
    // The engine is put under shared ownership before start() runs, because start() hands out weak
    // references to it as delegate and in observers. A constructor could not do that, as no shared
    // pointer owns the object yet.
    auto engine = std::shared_ptr<VNKCameraUploadEngine>(new VNKCameraUploadEngine());
    engine->environment_ = std::move(environment);
    engine->application_ = std::move(application);
    engine->dataTransferManager_ = std::move(dataTransferManager);
    engine->storageManager_ = std::move(storageManager);
    // The stored switch and registered server are read inside this call, so whoever receives the
    // engine already sees them.
    engine->start();
    return engine;
}

// The queue is serial, so jobs run one at a time in the order they were queued. That is what lets
// RunState go without a lock of its own.
VNKCameraUploadEngine::VNKCameraUploadEngine()
    : uploadScheduler_(platform::dispatch::DispatchQueue::createSerial("VNKCameraUploadEngine.uploadScheduler")),
      run_(std::make_unique<RunState>()) {}

// Scheduled jobs hold the engine strongly while they run, so none of them is halfway through when
// this is reached. The timer is cancelled and both kinds of background task, the step's and the
// paused player's, are given back, since nobody else holds their identifiers.
VNKCameraUploadEngine::~VNKCameraUploadEngine() {
    if (run_ && run_->backgroundTimer) run_->backgroundTimer->cancel();
    auto task = backgroundTaskIdentifier_.exchange(platform::foundation::BackgroundTaskInvalid);
    if (task != platform::foundation::BackgroundTaskInvalid) platform::foundation::BackgroundTasks::endBackgroundTask(task);
    if (run_) run_->endPausedPlayerTask();
}

void VNKCameraUploadEngine::start() {
    // The delegate is passed as a weak reference, so the transfer manager does not keep the engine
    // alive. The stored state is read before the observers are set up, so a notification finds the
    // real switch and server in place.
    if (dataTransferManager_) dataTransferManager_->setDelegate(std::weak_ptr<VNKDataTransferManagerDelegate>(self()));
    loadGlobalStorageInfo();
    setupObservers();
}

void VNKCameraUploadEngine::setupObservers() {
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    // Each observer captures the engine weakly: the callbacks live in the notification center, and
    // a strong capture there would keep the engine from ever being destroyed.
    std::weak_ptr<VNKCameraUploadEngine> weak = self();
    const platform::runtime::Object* app = application_.lock().get();
    // The countdown is needed only if a step holds a background task at the moment the app leaves
    // the foreground. A step begun later, in the background, starts the countdown itself in
    // _beginBackgroundTask.
    observers_.push_back(center->addObserver(platform::foundation::ApplicationDidEnterBackgroundNotification, app, [weak](const auto&) {
        auto engine = weak.lock();
        if (!engine) return;
        VN_LOG_INFO("Entering background.");
        engine->schedule([](VNKCameraUploadEngine& e) {
            auto application = e.application_.lock();
            if (e.holdsBackgroundTask() && application) e.startBackgroundTimerWithDuration(application->backgroundTimeRemaining());
        });
    }));
    observers_.push_back(center->addObserver(platform::foundation::ApplicationWillTerminateNotification, app, [weak](const auto&) {
        if (auto engine = weak.lock()) engine->endUpload();
    }));
    // Reloading the library information is also how a run gets going again: list, then albums,
    // then libraryContentDidLoad, which continues with uploading if automatic uploads are allowed.
    observers_.push_back(center->addObserver(platform::foundation::ApplicationWillEnterForegroundNotification, app, [weak](const auto&) {
        auto engine = weak.lock();
        if (!engine) return;
        VN_LOG_INFO("Entering foreground.");
        engine->schedule([](VNKCameraUploadEngine& e) {
            if (e._canReloadLibraryInformation()) e._reloadLibraryInformation();
        });
    }));
}

// The data source is kept weakly behind its own mutex, so setting it does not contend with the
// server choices. Readers get a strong pointer that keeps the source alive for the length of their
// call, or null once it is gone.
void VNKCameraUploadEngine::setDataSource(std::weak_ptr<VNKCameraUploadEngineDataSource> dataSource) {
    std::lock_guard g(dataSourceMutex_);
    dataSource_ = std::move(dataSource);
}

std::shared_ptr<VNKCameraUploadEngineDataSource> VNKCameraUploadEngine::dataSource() const {
    std::lock_guard g(dataSourceMutex_);
    return dataSource_.lock();
}

bool VNKCameraUploadEngine::onScheduler() const { return uploadScheduler_ && uploadScheduler_->isCurrent(); }

// Stricter than its text: any thread but the upload scheduler's is reported, not just the main
// one. The call is logged and goes on.
void VNKCameraUploadEngine::assertOnScheduler(const char* function) const {
    if (!onScheduler()) engineAssertion(function, "[NSThread isMainThread] == NO");
}

// Queues a job without waiting for it. The engine is captured weakly, so a waiting job does not
// prolong its life, and is held strongly while the job runs, which is why jobs can use the
// reference they are given throughout.
void VNKCameraUploadEngine::schedule(std::function<void(VNKCameraUploadEngine&)> job) {
    if (!uploadScheduler_) return;
    std::weak_ptr<VNKCameraUploadEngine> weak = self();
    uploadScheduler_->async([weak, job = std::move(job)] {
        if (auto engine = weak.lock()) job(*engine);
    });
}

// Reads run state from any thread and blocks until the scheduler is free. On the scheduler itself
// the read is made directly, because waiting on a serial queue from within one of its own jobs
// would hang. Do not call this with choiceMutex_ held: a job in front may need that lock, and both
// would wait for each other.
template <class T>
T VNKCameraUploadEngine::checkedSync(const std::function<T()>& read) {
    if (!uploadScheduler_ || onScheduler()) return read();
    T value{};
    uploadScheduler_->sync([&] { value = read(); });
    return value;
}

// ---- Storage ------------------------------------------------------------------------------

void VNKCameraUploadEngine::loadGlobalStorageInfo() {
    // Without storage there is no earlier server to wait for, so the engine counts as restored
    // from the start.
    if (!storageManager_) {
        run_->restoredLastActiveServer = true;
        return;
    }
    // Read before the engine is handed out, behind any write still queued: until the stored state
    // is in place, "off" and "no registered server" would be wrong answers, and a switch made
    // meanwhile would be overwritten when the read came in.
    Dictionary info;
    storageManager_->scheduler()->sync([&] { info = VNKCameraUploadStorageManager::readInfo(storageManager_->pathForGlobalStorage()); });
    VN_LOG_INFO("Loading global storage info: " + info.description());
    enabled_ = info.objectForKey("enabled").boolValue();
    auto identifier = engineOptionalString(info.objectForKey("registeredServerIdentifier"));
    {
        std::lock_guard g(choiceMutex_);
        registeredServerIdentifier_ = identifier;
    }
    // With no stored server there is nothing to restore. Otherwise this stays false until
    // deviceManagerDidAddDevice has loaded that server's state, and _saveStorageInfoForServer
    // refuses to write in the meantime.
    run_->restoredLastActiveServer = !identifier.has_value();
    // A server the server manager knew before the read is not announced again: look it up now.
    if (identifier && environment_ && environment_->serverWithIdentifier(*identifier)) deviceManagerDidAddDevice(*identifier);
}

// Writes the switch and the registered server's identifier. With no server registered the key is
// left out, and reading a missing key back gives nullopt again.
void VNKCameraUploadEngine::_saveGlobalStorageInfo() {
    if (!storageManager_) return;
    VN_LOG_INFO("Saving global storage info");
    Dictionary info;
    info.setObjectForKey(Value(enabled_.load()), "enabled");
    {
        std::lock_guard g(choiceMutex_);
        if (registeredServerIdentifier_) info.setObjectForKey(Value(*registeredServerIdentifier_), "registeredServerIdentifier");
    }
    storageManager_->saveGlobalStorageInfo(info, [] { VN_LOG_INFO("Saved global storage info"); });
}

void VNKCameraUploadEngine::_saveStorageInfoForActiveServer() {
    if (auto server = activeServer()) _saveStorageInfoForServer(*server);
}

// Writes the fields held at this moment under the given server's identifier. The fields carry no
// mark of whose they are, so the two tests before the write are what keeps one server's state out
// of another's store.
void VNKCameraUploadEngine::_saveStorageInfoForServer(const VNKCameraUploadServer& server) {
    if (!storageManager_) return;
    auto& r = *run_;
    // Between asking for a server's state and applying it, the fields still hold the previous
    // server's values. Writing now could store them under the wrong name, so the save is dropped
    // rather than postponed.
    if (r.pendingServerLoads > 0) {
        VN_LOG_WARNING("Not saving storage info for server " + server.name + " while another server's is being loaded.");
        return;
    }
    bool waitingOnRegisteredServer;
    {
        std::lock_guard g(choiceMutex_);
        waitingOnRegisteredServer = registeredServerIdentifier_.has_value() && !r.restoredLastActiveServer;
    }
    // Until the registered server has been found and its state read, the fields hold nobody's
    // state, and the active server they would be saved for is merely the selected one.
    if (waitingOnRegisteredServer) {
        VN_LOG_WARNING("Not saving storage info for server " + server.name + " before the registered server's is restored.");
        return;
    }
    VN_LOG_INFO("Saving storage info for server " + server.name);
    Dictionary info;
    {
        // The three choices are read under one lock, so the album, its key and the library written
        // together belong to the same moment.
        std::lock_guard g(choiceMutex_);
        if (album_) info.setObjectForKey(Value(*album_), "album");
        if (albumRatingKey_) info.setObjectForKey(Value(*albumRatingKey_), "albumRatingKey");
        if (library_) info.setObjectForKey(Value(library_->encode()), "library");
    }
    if (!r.failedAssets.empty()) {
        Array failed;
        for (const auto& asset : r.failedAssets) failed.push_back(Value(engineEncodeAsset(*asset)));
        info.setObjectForKey(Value(failed), "failedAssets");
    }
    if (r.lastUploadedAsset) info.setObjectForKey(Value(engineEncodeAsset(*r.lastUploadedAsset)), "lastUploadedAsset");
    info.setObjectForKey(Value(r.numberOfAssetsRemaining), "numberOfAssetsRemaining");
    // Written even when it is empty. applyServerInfo takes a library stored without this array as
    // state from before client-side tracking and would switch the legacy mode on.
    Array uploaded;
    for (const auto& id : r.uploadedAssetIds) uploaded.push_back(Value(id));
    info.setObjectForKey(Value(uploaded), "uploadedAssetIds");
    // A missing dictionary is read back as an empty map, so an empty one need not be stored.
    if (!r.uploadedAssetNames.empty()) {
        Dictionary names;
        for (const auto& [name, id] : r.uploadedAssetNames) names.setObjectForKey(Value(id), name);
        info.setObjectForKey(Value(names), "uploadedAssetNames");
    }
    // Here absence has a meaning and is kept: no array reads back as an unset value, an empty
    // array as an empty set.
    if (r.checkedAssetNames) {
        Array names;
        for (const auto& name : *r.checkedAssetNames) names.push_back(Value(name));
        info.setObjectForKey(Value(names), "checkedAssetNames");
    }
    // The name is copied because the callback runs once the write is done, when the server passed
    // by reference may no longer exist.
    auto name = server.name;
    storageManager_->saveStorageInfoForServer(info, server.identifier, [name] { VN_LOG_INFO("Saved storage info for server " + name); });
}

// Brings the fields to the state of a server that was never used. uploadedCount_ has to follow the
// identifier set here as everywhere else, since it is the copy that can be read without going
// through the scheduler. The legacy tracking switch is left to the caller.
void VNKCameraUploadEngine::clearServerFields() {
    auto& r = *run_;
    {
        std::lock_guard g(choiceMutex_);
        album_.reset();
        albumRatingKey_.reset();
        library_.reset();
    }
    r.lastUploadedAsset.reset();
    r.checkedAssetNames.reset();
    r.failedAssets.clear();
    r.uploadedAssetIds.clear();
    r.uploadedAssetNames.clear();
    uploadedCount_ = 0;
    r.numberOfAssetsRemaining = 0;
}

// Replaces the fields with the stored state of a server, or clears them when none is given. The
// read comes back through a callback and is applied in a new job on the upload scheduler, so other
// jobs can run in between; the counters below tell them that the fields are in transition.
void VNKCameraUploadEngine::_loadStorageInfoForServer(const VNKCameraUploadServerOpt& server, Completion completion) {
    assertOnScheduler(__func__);
    // Raised even when there is no server to load, so that a load still on its way for an earlier
    // choice does not fill the fields that are cleared here.
    const uint64_t generation = ++run_->serverLoadGeneration;
    if (!server) {
        VN_LOG_WARNING("Loading storage info for nil server. Clearing settings.");
        clearServerFields();
        if (environment_) environment_->setBoolSetting(kEngineLegacyTracking, false);
        if (completion) completion();
        return;
    }
    VN_LOG_INFO("Loading storage info for server " + server->name);
    // The counter blocks saves on the scheduler, while the atomic flag next to it tells other
    // threads, for instance through disabledReason(), that the state is not settled yet.
    ++run_->pendingServerLoads;
    loadingServerStorageInfo_ = true;
    auto name = server->name;
    std::weak_ptr<VNKCameraUploadEngine> weak = self();
    // The storage manager is used without a test because
    // _saveSettingsForServerAndLoadSettingsForServer passes a server on only after the manager has
    // confirmed stored state for it.
    storageManager_->loadStorageInfoForServer(server->identifier, [weak, name, completion, generation](Dictionary info) {
        auto engine = weak.lock();
        if (!engine) return;
        engine->schedule([info, name, completion, generation](VNKCameraUploadEngine& e) {
            // A later choice of server has taken over the fields: this state is no longer theirs.
            if (generation == e.run_->serverLoadGeneration) {
                e.applyServerInfo(info);
                VN_LOG_INFO("Loaded storage for server " + name);
            } else {
                VN_LOG_INFO("Storage for server " + name + " came after another server's was asked for; not applied.");
            }
            // Counted down for superseded loads too; otherwise the counter would stay above zero
            // and no state would be saved again. With two loads under way, the first answer leaves
            // it at 1 and saving stays blocked until the second.
            if (--e.run_->pendingServerLoads <= 0) {
                e.run_->pendingServerLoads = 0;
                e.loadingServerStorageInfo_ = false;
            }
            // Called after the loading flag has been lowered, because the restoring caller asks
            // _canReloadLibraryInformation next, and that refuses while a load is pending.
            if (completion) completion();
        });
    });
}

// Overwrites each per-server field, including those missing in the stored dictionary, so nothing
// of the previous server is left. It runs on the upload scheduler, and the part other threads can
// read is swapped under the lock.
void VNKCameraUploadEngine::applyServerInfo(const Dictionary& info) {
    auto& r = *run_;
    VNKCameraUploadLibraryPtr library;
    if (auto decoded = VNKCameraUploadLibrary::decode(info.objectForKey("library")))
        library = std::make_shared<const VNKCameraUploadLibrary>(*decoded);
    {
        std::lock_guard g(choiceMutex_);
        album_ = engineOptionalString(info.objectForKey("album"));
        albumRatingKey_ = engineOptionalString(info.objectForKey("albumRatingKey"));
        library_ = library;
    }
    r.lastUploadedAsset = engineDecodeAsset(info.objectForKey("lastUploadedAsset"));
    r.failedAssets.clear();
    if (const auto* failed = info.objectForKey("failedAssets").array()) {
        for (const auto& value : *failed)
            if (auto asset = engineDecodeAsset(value)) r.failedAssets.push_back(asset);
    }
    r.numberOfAssetsRemaining = info.objectForKey("numberOfAssetsRemaining").uintValue();
    r.uploadedAssetIds.clear();
    // The pointer is kept beyond the loop because the test further down needs to tell a missing
    // array from an empty one.
    const auto* uploaded = info.objectForKey("uploadedAssetIds").array();
    if (uploaded)
        for (const auto& value : *uploaded) r.uploadedAssetIds.insert(value.stringValue());
    r.uploadedAssetNames.clear();
    if (const auto* names = info.objectForKey("uploadedAssetNames").dictionary())
        for (const auto& [name, id] : names->entries()) r.uploadedAssetNames[name] = id.stringValue();
    r.checkedAssetNames.reset();
    if (const auto* names = info.objectForKey("checkedAssetNames").array()) {
        r.checkedAssetNames.emplace();
        for (const auto& value : *names) r.checkedAssetNames->insert(value.stringValue());
    }
    // A library with no array of uploaded identifiers means the state was written before assets
    // were tracked on the client. The walk then starts over with nothing known and asks the server
    // asset by asset, remembering names in checkedAssetNames. A stored but empty array does not
    // lead here. The mode ends in _endUpload, after a walk that passed the whole roll.
    if (library && !uploaded) {
        VN_LOG_INFO("Enabling legacy CU server side tracking, to transition library to client side tracking");
        if (environment_) environment_->setBoolSetting(kEngineLegacyTracking, true);
        r.uploadedAssetIds.clear();
        r.uploadedAssetNames.clear();
        r.checkedAssetNames.emplace();
        r.failedAssets.clear();
        r.lastUploadedAsset.reset();
        r.numberOfAssetsRemaining = 0;
    }
    uploadedCount_ = r.uploadedAssetIds.size();
}

void VNKCameraUploadEngine::_clearAllStorageInfo(Completion completion) {
    assertOnScheduler(__func__);
    VN_LOG_WARNING("Clearing all storage info.");
    if (storageManager_) storageManager_->removeStorageInfoForAllServersWithCompletion(std::move(completion));
}

// ---- State and enablement ------------------------------------------------------------------

bool VNKCameraUploadEngine::isEnabled() { return enabled_.load(); }

int64_t VNKCameraUploadEngine::status() { return status_.load(); }

// An asset is waiting if its upload failed and is due for a retry, or if a request for it is open.
// Assets are compared with isEqualToAsset because the walk and stored state produce separate
// objects for the same photo. Reads run state directly, so it belongs on the scheduler.
bool VNKCameraUploadEngine::isAssetAwaitingUpload(const VNKAsset& asset) const {
    assertOnScheduler(__func__);
    const auto& r = *run_;
    auto same = [&](const EngineAssetPtr& other) { return other && asset.isEqualToAsset(*other); };
    return std::any_of(r.failedAssets.begin(), r.failedAssets.end(), same) ||
           std::any_of(r.tasks.begin(), r.tasks.end(), [&](const auto& entry) { return same(entry.second.asset); });
}

// May block for as long as the job currently on the scheduler takes.
uint64_t VNKCameraUploadEngine::numberOfAssetsRemaining() {
    return checkedSync<uint64_t>([this] { return run_->numberOfAssetsRemaining; });
}

uint64_t VNKCameraUploadEngine::totalNumberOfAssets() {
    auto source = dataSource();
    return source ? source->cameraUploadEngineTotalNumberOfAssets(*this) : 0;
}

// The identifier is copied under the lock and looked up after the lock is released, so the
// environment is not called while it is held. An empty result means either that no server is
// registered or that the environment does not know it at present.
VNKCameraUploadServerOpt VNKCameraUploadEngine::registeredServer() const {
    std::optional<std::string> identifier;
    {
        std::lock_guard g(choiceMutex_);
        identifier = registeredServerIdentifier_;
    }
    if (!identifier || !environment_) return std::nullopt;
    return environment_->serverWithIdentifier(*identifier);
}

// The registered server takes precedence, and the selected one stands in when there is none or it
// cannot be found. Code that sends requests uses registeredServer() instead, so that it does not
// fall back to a merely selected server.
VNKCameraUploadServerOpt VNKCameraUploadEngine::activeServer() const {
    if (auto registered = registeredServer()) return registered;
    return environment_ ? environment_->selectedServer() : std::nullopt;
}

// The exchange makes setting the same status twice silent, so listeners hear of real changes.
// libraryContentDidLoad turns the notification off for the short Idle between loading and
// scanning.
void VNKCameraUploadEngine::setStatus(int64_t status, bool notify) {
    if (status_.exchange(status) == status) return;
    if (notify) postNotificationForDidChangeState();
}

// Decides whether camera upload may be switched on for the selected server. The first rule that
// fails determines the error, so the account comes before ownership, and ownership before the
// server. The error pointer may be null when just the answer is wanted.
bool VNKCameraUploadEngine::_canBeEnabled(ErrorPtr* error) const {
    auto fail = [&](int64_t code) {
        if (error) *error = errorForCode(code);
        return false;
    };
    if (!environment_ || !environment_->isSignedIn()) return fail(VNKCameraUploadEngineErrorNoAccount);
    // Switched on, another user's camera upload would stay that user's: it would upload nothing
    // for this one, who could not switch it off again either.
    if (environment_->owned() && !environment_->ownedByCurrentUser()) return fail(VNKCameraUploadEngineErrorOwnedByOtherUser);
    auto selected = environment_->selectedServer();
    if (!isServerSupported(selected)) return fail(VNKCameraUploadEngineErrorServerNotSupported);
    // The state is read from the optional after isServerSupported has accepted it, so this test
    // must stay behind the previous one.
    if (selected->state != VNKCameraUploadServerStateConnected) return fail(VNKCameraUploadEngineErrorServerNotConnected);
    return true;
}

bool VNKCameraUploadEngine::_canReallyBeEnabled(ErrorPtr* error) const {
    return _canBeEnabled(error) && status_.load() == VNKCameraUploadEngineStatusIdle;
}

// Asks more than its name says: it holds while the signed-in user may act, the registered server
// is the one selected and the library is in order. _shouldEndUploadEarly uses it for that reason,
// so selecting a different server ends a run at its next step.
bool VNKCameraUploadEngine::_canBeDisabled(ErrorPtr* error) const {
    auto fail = [&](int64_t code) {
        if (error) *error = errorForCode(code);
        return false;
    };
    if (!environment_ || !environment_->isSignedIn()) return fail(VNKCameraUploadEngineErrorNoAccount);
    if (environment_->owned() && !environment_->ownedByCurrentUser()) return fail(VNKCameraUploadEngineErrorOwnedByOtherUser);
    auto selected = environment_->selectedServer();
    std::optional<std::string> registered;
    {
        std::lock_guard g(choiceMutex_);
        registered = registeredServerIdentifier_;
    }
    if (!selected || !registered || selected->identifier != *registered) return fail(VNKCameraUploadEngineErrorOtherServerRegistered);
    if (run_->hitLibraryError) return fail(VNKCameraUploadEngineErrorLibraryError);
    return true;
}

// Adds the current activity to the rules: during loading or cancelling the switch has to wait. In
// that case the error pointer is left untouched, and callers must expect a refusal without an
// error.
bool VNKCameraUploadEngine::_canReallyBeDisabled(ErrorPtr* error) const {
    if (!_canBeDisabled(error)) return false;
    auto status = status_.load();
    return status != VNKCameraUploadEngineStatusLoading && status != VNKCameraUploadEngineStatusCancelling;
}

// While camera upload is on, the first test already refuses Loading and Cancelling, so a reload
// needs Idle. The Loading accepted at the end therefore applies to an engine that is switched off,
// where a new reload may replace one in progress.
bool VNKCameraUploadEngine::_canReloadLibraryInformation() const {
    if (enabled_.load() && !_canReallyBeDisabled(nullptr)) return false;
    if (loadingServerStorageInfo_.load()) return false;
    auto server = activeServer();
    if (!server || server->state != VNKCameraUploadServerStateConnected) return false;
    auto status = status_.load();
    return status == VNKCameraUploadEngineStatusIdle || status == VNKCameraUploadEngineStatusLoading;
}

// Put together, these tests leave Idle as the one status that passes: _canReallyBeDisabled refuses
// Loading and Cancelling, and _canReloadLibraryInformation refuses Scanning and Uploading. A run
// in progress thus answers false here.
bool VNKCameraUploadEngine::_canUploadFromForeground() const {
    return enabled_.load() && _canReallyBeDisabled(nullptr) && _canReloadLibraryInformation();
}

bool VNKCameraUploadEngine::_canUploadAutomatically() const {
    return _canUploadFromForeground() && environment_ && environment_->boolSetting(kEngineUploadAutomatically);
}

bool VNKCameraUploadEngine::_canUploadFromBackground() const {
    return _canUploadAutomatically() && status_.load() == VNKCameraUploadEngineStatusIdle;
}

// With camera upload off anyone may clear the data. With it on, a signed-in user is needed, and
// not one facing another user's camera upload.
bool VNKCameraUploadEngine::_canReset() const {
    if (!enabled_.load()) return true;
    if (!environment_ || !environment_->isSignedIn()) return false;
    return !environment_->owned() || environment_->ownedByCurrentUser();
}

// The rule depends on the present state: when on, the question is whether it may be switched off,
// and the other way round. Both are read within one job, so the switch cannot move between them.
bool VNKCameraUploadEngine::canToggleEnabledStateWithError(ErrorPtr* error) {
    return checkedSync<bool>([this, error] { return enabled_.load() ? _canReallyBeDisabled(error) : _canReallyBeEnabled(error); });
}

// An engine that is switched off may pass the toggle test but fails the later ones, which need it
// to be on. Playback blocks uploading in either case.
bool VNKCameraUploadEngine::canUpload() {
    if (!canToggleEnabledState() || (environment_ && environment_->playerIsPlaying())) return false;
    return checkedSync<bool>([this] { return isRunningInBackground() ? _canUploadFromBackground() : _canUploadFromForeground(); });
}

bool VNKCameraUploadEngine::canUploadFromBackground() {
    return checkedSync<bool>([this] { return _canUploadFromBackground(); });
}
bool VNKCameraUploadEngine::canUploadAutomatically() {
    return checkedSync<bool>([this] { return _canUploadAutomatically(); });
}
bool VNKCameraUploadEngine::canCancelUpload() {
    auto status = status_.load();
    return status != VNKCameraUploadEngineStatusLoading && status != VNKCameraUploadEngineStatusCancelling;
}
bool VNKCameraUploadEngine::canReset() {
    return checkedSync<bool>([this] { return _canReset(); });
}
bool VNKCameraUploadEngine::canReloadLibraryInformation() {
    return checkedSync<bool>([this] { return _canReloadLibraryInformation(); });
}

// Reports the first reason that applies, so playback hides a load in progress, and a load hides a
// server that is not connected.
int64_t VNKCameraUploadEngine::disabledReason() const {
    if (environment_ && environment_->playerIsPlaying()) return VNKCameraUploadEngineDisabledReasonPlayback;
    if (loadingServerStorageInfo_.load()) return VNKCameraUploadEngineDisabledReasonLoadingServerStorageInfo;
    auto server = activeServer();
    if (!server || server->state != VNKCameraUploadServerStateConnected) return VNKCameraUploadEngineDisabledReasonServerNotConnected;
    return VNKCameraUploadEngineDisabledReasonNone;
}

bool VNKCameraUploadEngine::isOwnedByCurrentUser() const { return environment_ && environment_->ownedByCurrentUser(); }

bool VNKCameraUploadEngine::isWaitingOnLastActiveServer() {
    return checkedSync<bool>([this] {
        std::lock_guard g(choiceMutex_);
        return registeredServerIdentifier_.has_value() && !run_->restoredLastActiveServer;
    });
}

// The settings below go straight to the environment, and without one they read as false and
// setting them has no effect. Cellular use and videos are looked up again as each request is
// prepared, so a change reaches a run at its next step and not in the middle of a transfer.
bool VNKCameraUploadEngine::includeiCloudPhotos() const { return environment_ && environment_->boolSetting(kEngineIncludeiCloudPhotos); }
void VNKCameraUploadEngine::setIncludeiCloudPhotos(bool value) {
    if (environment_) environment_->setBoolSetting(kEngineIncludeiCloudPhotos, value);
}
bool VNKCameraUploadEngine::includeVideos() const { return environment_ && environment_->boolSetting(kEngineIncludeVideos); }
bool VNKCameraUploadEngine::uploadAutomatically() const { return environment_ && environment_->boolSetting(kEngineUploadAutomatically); }
void VNKCameraUploadEngine::setUploadAutomatically(bool value) {
    if (environment_) environment_->setBoolSetting(kEngineUploadAutomatically, value);
}
bool VNKCameraUploadEngine::useCellularData() const { return environment_ && environment_->boolSetting(kEngineUseCellularData); }
void VNKCameraUploadEngine::setUseCellularData(bool value) {
    if (environment_) environment_->setBoolSetting(kEngineUseCellularData, value);
}

// Returns before anything has changed. The outcome is heard through the enable, disable or error
// notification.
void VNKCameraUploadEngine::setEnabled(bool enabled) {
    schedule([enabled](VNKCameraUploadEngine& e) { e._setEnabled(enabled, false); });
}

// Switching on registers the active server, loads its libraries and takes ownership. Switching off
// ends the run, lets the server go and resets the walk's place. With forced set, the rules and the
// same-state shortcut are skipped; reset() uses that after making its own check.
void VNKCameraUploadEngine::_setEnabled(bool enabled, bool forced) {
    assertOnScheduler(__func__);
    // Being told to switch off while already off still ends whatever is going on, such as a
    // library list being loaded for the selected server.
    if (enabled == enabled_.load() && !forced) {
        if (!enabled) _endUpload(nullptr);
        return;
    }
    if (!forced) {
        // Whoever asks, the rules decide: another user's camera upload is not switched off from here,
        // and no server that cannot take uploads is registered.
        ErrorPtr error;
        // A refusal caused by the current activity comes without an error, and is then logged but
        // not announced.
        bool allowed = enabled ? _canReallyBeEnabled(&error) : _canReallyBeDisabled(&error);
        if (!allowed) {
            VN_LOG_WARNING(std::string("Refusing to toggle Camera Upload ") + engineYesNo(enabled) +
                           (error ? " (" + std::to_string(error->code()) + ")" : std::string()));
            if (error)
                post(VNKCameraUploadEngineDidEncounterErrorNotification, [&] {
                    Dictionary d;
                    d.setObjectForKey(VNKCameraUploadErrorValue(error), VNKCameraUploadEngineNotificationInfoKeyError);
                    return d;
                }());
            return;
        }
    }
    // The run is ended while the server is still registered, so the state that _endUpload saves
    // goes to that server. Once it is let go, activeServer() would fall back to the selected one.
    if (!enabled) _endUpload(nullptr);
    VN_LOG_WARNING(std::string("Toggling Camera Upload ") + engineYesNo(enabled));
    enabled_ = enabled;
    // Posted after the switch has moved, so a listener that asks isEnabled() gets the new answer.
    post(enabled ? VNKCameraUploadEngineDidEnableNotification : VNKCameraUploadEngineDidDisableNotification);
    if (!enabled) {
        // The fields are the registered server's choices until it is let go.
        auto registered = registeredServer();
        _registerServer(std::nullopt);
        if (environment_ && environment_->owned()) environment_->resignOwner();
        markStartFromBeginningOnNextUpload();
        // Stored at once: an app the system ends later, without notice, would otherwise read the
        // old place back at its next launch and walk on from there.
        if (!forced && registered) _saveStorageInfoForServer(*registered);
        return;
    }
    auto server = activeServer();
    if (status_.load() != VNKCameraUploadEngineStatusIdle) engineAssertion(__func__, "self.status == VNKCameraUploadEngineStatusIdle");
    if (!isServerSupported(server)) engineAssertion(__func__, "[self isServerSupported:self.activeServer]");
    // Registering comes before the reload because it raises both load counters; in the opposite
    // order it would discard the answer to the reload just begun.
    _registerServer(server);
    _reloadLibraryInformation();
    if (environment_ && !environment_->ownedByCurrentUser()) environment_->becomeOwner();
    auto& r = *run_;
    // Gives a first count before the run has worked out its own. With 120 assets and the last one
    // recorded at index 49, 50 are done and 70 remain. The comparison guards the unsigned
    // subtraction when photos were deleted and the total is now smaller than the count done.
    if (r.numberOfAssetsRemaining == 0) {
        auto source = dataSource();
        if (source) {
            uint64_t total = source->cameraUploadEngineTotalNumberOfAssets(*this);
            uint64_t index = source->cameraUploadEngineIndexOfAsset(*this, r.lastUploadedAsset);
            uint64_t done = index == VNKCameraUploadNotFound ? 0 : index + 1;
            r.numberOfAssetsRemaining = total > done ? total - done : 0;
        }
    }
}

// Makes the server the one that requests go to, or lets it go when none is given. Registering the
// same server again changes nothing and keeps its loaded lists; any other change drops the lists,
// since they describe the previous server.
void VNKCameraUploadEngine::_registerServer(const VNKCameraUploadServerOpt& server) {
    assertOnScheduler(__func__);
    if (server && !isServerSupported(server)) engineAssertion(__func__, "[self isServerSupported:server]");
    {
        std::lock_guard g(choiceMutex_);
        if (server && registeredServerIdentifier_ && *registeredServerIdentifier_ == server->identifier) return;
        libraryList_.reset();
        libraryContent_.reset();
        registeredServerIdentifier_ = server ? std::optional<std::string>(server->identifier) : std::nullopt;
    }
    // A server registered now has no earlier state to wait for.
    run_->restoredLastActiveServer = true;
    // Answers still on their way for the previous server carry the old numbers and are dropped on
    // arrival.
    ++run_->listGeneration;
    ++run_->contentGeneration;
    VN_LOG_DEBUG("Registering server as " + (server ? server->name : std::string("(null)")));
    // The server's own state is written before the file that names it. At the next launch a
    // registered server without stored state would be loaded as no server at all, and its choices
    // would be cleared.
    if (server) _saveStorageInfoForServer(*server);
    _saveGlobalStorageInfo();
}

void VNKCameraUploadEngine::saveSettingsForServerAndLoadSettingsForServer(VNKCameraUploadServerOpt oldServer,
                                                                          VNKCameraUploadServerOpt newServer, Completion completion) {
    schedule([oldServer, newServer, completion](VNKCameraUploadEngine& e) {
        e._saveSettingsForServerAndLoadSettingsForServer(oldServer, newServer, completion);
    });
}

// The order matters: the fields are saved for the old server before the load replaces them. A new
// server without stored state is turned into none, which clears the fields at once instead of
// leaving the previous server's choices in place.
void VNKCameraUploadEngine::_saveSettingsForServerAndLoadSettingsForServer(VNKCameraUploadServerOpt oldServer,
                                                                           VNKCameraUploadServerOpt newServer, Completion completion) {
    assertOnScheduler(__func__);
    if (oldServer && isServerSupported(oldServer)) _saveStorageInfoForServer(*oldServer);
    if (newServer && !(storageManager_ && storageManager_->hasStorageInfoForServer(newServer->identifier))) newServer.reset();
    _loadStorageInfoForServer(newServer, std::move(completion));
}

// Returns the error to hand back to the caller, or null to go on. It runs on the caller's thread
// before anything is queued, so a refused change leaves no trace in the engine.
ErrorPtr VNKCameraUploadEngine::refusalWhileOwnedByAnother() const {
    if (environment_ && environment_->owned() && !environment_->ownedByCurrentUser()) {
        VN_LOG_WARNING("Camera Upload is owned by another user; refusing the change.");
        return errorForCode(VNKCameraUploadEngineErrorOwnedByOtherUser);
    }
    return nullptr;
}

// ---- Library and album ---------------------------------------------------------------------

VNKCameraUploadLibraryPtr VNKCameraUploadEngine::library() {
    // The library is immutable and is replaced as a whole, so a caller can go on using the pointer
    // after the lock is released without seeing it change.
    std::lock_guard g(choiceMutex_);
    return library_;
}

std::optional<std::string> VNKCameraUploadEngine::album() {
    std::lock_guard g(choiceMutex_);
    return album_;
}

std::optional<std::string> VNKCameraUploadEngine::albumRatingKey() {
    std::lock_guard g(choiceMutex_);
    return albumRatingKey_;
}

// The returned error covers the ownership test alone; the change itself happens later on the
// scheduler.
ErrorPtr VNKCameraUploadEngine::setLibrary(VNKCameraUploadLibraryPtr library) {
    if (auto error = refusalWhileOwnedByAnother()) return error;
    schedule([library](VNKCameraUploadEngine& e) { e._setLibrary(library); });
    return nullptr;
}

// The name is sent as a folder name, so the special directory names, lone separators and control
// characters are refused. The bytes are taken as unsigned: the two UTF-8 bytes of an accented
// letter, 0xC3 0x89 for instance, would be negative as signed characters, fall below 0x20 and be
// turned away.
bool VNKCameraUploadEngine::isValidAlbumName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name == "/" || name == "\\") return false;
    return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Passing no name is allowed and clears the album; only a given name is tested.
ErrorPtr VNKCameraUploadEngine::setAlbum(std::optional<std::string> album) {
    if (auto error = refusalWhileOwnedByAnother()) return error;
    if (album && !isValidAlbumName(*album)) {
        VN_LOG_WARNING("Refusing an album name that cannot be a folder name.");
        return platform::Error::make(VNKCameraUploadEngineErrorDomain, VNKCameraUploadEngineErrorInvalidAlbumName);
    }
    schedule([album](VNKCameraUploadEngine& e) { e._setAlbum(album); });
    return nullptr;
}

// Libraries are compared by pointer, so a newly made object counts as a new choice even with the
// same contents, and the walk begins again. Album, retries and checked names all refer to the
// previous library and go with it. The last save comes after the new library is in place, so the
// stored state is the complete one.
void VNKCameraUploadEngine::_setLibrary(VNKCameraUploadLibraryPtr library) {
    assertOnScheduler(__func__);
    {
        std::lock_guard g(choiceMutex_);
        if (library == library_) return;
    }
    VN_LOG_INFO("Setting library to " + (library ? library->title : std::string("(null)")));
    _setAlbum(std::nullopt);
    markStartFromBeginningOnNextUpload();
    run_->failedAssets.clear();
    if (environment_) environment_->setBoolSetting(kEngineLegacyTracking, false);
    run_->checkedAssetNames.reset();
    {
        std::lock_guard g(choiceMutex_);
        library_ = library;
        // The albums known are the previous library's. A run under way does not reload them, so
        // until the new library's are loaded none are offered rather than the wrong ones.
        libraryContent_.reset();
    }
    if (library) _reloadLibraryInformation();
    _saveStorageInfoForActiveServer();
}

// A different name drops the rating key, because the key belongs to the old folder. From then on
// needsAlbumUpdate() reports true, and the next album load looks the key up by title. The same
// name returns early and so keeps its key, which updateAlbumTitle relies on when nothing was
// renamed.
void VNKCameraUploadEngine::_setAlbum(std::optional<std::string> album) {
    {
        std::lock_guard g(choiceMutex_);
        if (album_ && album && *album_ == *album) return;
        album_ = album;
        albumRatingKey_.reset();
    }
    _saveStorageInfoForActiveServer();
}

bool VNKCameraUploadEngine::hasExistingAlbum() const {
    std::lock_guard g(choiceMutex_);
    return albumRatingKey_ && !albumRatingKey_->empty();
}

// An album with a name but no key is one the server may not have had yet when its albums were last
// read. The lock is released before hasExistingAlbum() is called, which takes it again itself.
bool VNKCameraUploadEngine::needsAlbumUpdate() const {
    bool hasAlbum;
    {
        std::lock_guard g(choiceMutex_);
        hasAlbum = album_ && !album_->empty();
    }
    return hasAlbum && !hasExistingAlbum();
}

// The active server is looked up before the lock is taken, since that lookup locks the same mutex.
std::vector<VNKCameraUploadLibrary> VNKCameraUploadEngine::availableLibrariesForActiveServer() const {
    if (!activeServer()) return {};
    std::lock_guard g(choiceMutex_);
    std::vector<VNKCameraUploadLibrary> photos;
    if (libraryList_)
        for (const auto& library : *libraryList_)
            if (library.type == VNKCameraUploadPhotoLibraryType) photos.push_back(library);
    return photos;
}

std::vector<VNKCameraUploadAlbum> VNKCameraUploadEngine::availablePhotoSections() const {
    std::lock_guard g(choiceMutex_);
    if (!library_ || !libraryContent_) return {};
    return *libraryContent_;
}

// The chosen album is added even if the server does not list it yet, because its folder may come
// into being with the first upload. With folders "work" and "Trips" and the album "Beach" the
// result is Beach, Trips, work, as the order ignores case.
std::vector<std::string> VNKCameraUploadEngine::availableAlbumTitlesForSelectedLibrary() const {
    std::vector<std::string> titles;
    std::optional<std::string> album;
    {
        std::lock_guard g(choiceMutex_);
        if (!library_ || !libraryContent_) return {};
        for (const auto& section : *libraryContent_) titles.push_back(section.title);
        album = album_;
    }
    if (album && !album->empty() && std::find(titles.begin(), titles.end(), *album) == titles.end()) titles.push_back(*album);
    // std::tolower needs a value in the range of unsigned char; passing a negative char is
    // undefined behaviour, hence the conversion in the lambda.
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    std::sort(titles.begin(), titles.end(), [&](const auto& a, const auto& b) { return lower(a) < lower(b); });
    return titles;
}

// Finds the key by title, and the first folder with that title wins. If none matches, the key
// stays as it was, and needsAlbumUpdate() goes on asking for one if it is unset.
void VNKCameraUploadEngine::updateAlbumKey() {
    VN_LOG_DEBUG("Updating album key.");
    std::lock_guard g(choiceMutex_);
    if (!libraryContent_ || !album_) return;
    for (const auto& section : *libraryContent_) {
        if (section.title != *album_) continue;
        albumRatingKey_ = section.ratingKey;
        VN_LOG_DEBUG("Updated album key to " + section.ratingKey + ".");
        break;
    }
}

// The reverse of updateAlbumKey(): the key is known, and the title is taken from the server, so an
// album renamed there is followed here.
void VNKCameraUploadEngine::updateAlbumTitle() {
    VN_LOG_DEBUG("Updating album title.");
    std::optional<std::string> title;
    {
        std::lock_guard g(choiceMutex_);
        if (!libraryContent_ || !albumRatingKey_) return;
        for (const auto& section : *libraryContent_)
            if (section.ratingKey == *albumRatingKey_) {
                title = section.title;
                break;
            }
    }
    if (!title) {
        // No folder holds the key any more: the album was deleted on the server, and the next
        // upload into it makes a new folder of the same name. Kept, the old key would never match
        // again and a rename of the new folder would go unfollowed; its key is learned by title.
        {
            std::lock_guard g(choiceMutex_);
            albumRatingKey_.reset();
        }
        updateAlbumKey();
        _saveStorageInfoForActiveServer();
        return;
    }
    // Called outside the lock, which _setAlbum takes itself. An unchanged title ends there without
    // a save.
    _setAlbum(title);
    VN_LOG_DEBUG("Updated album title to " + *title + ".");
}

void VNKCameraUploadEngine::reloadLibraryInformation() {
    schedule([](VNKCameraUploadEngine& e) { e._reloadLibraryInformation(); });
}

// First stage of every start: loads the library list, then goes on to the albums and from there to
// uploading. The library error is lowered before the status is tested, so a call that goes no
// further still lifts it. A run that is scanning or uploading is left alone.
void VNKCameraUploadEngine::_reloadLibraryInformation() {
    assertOnScheduler(__func__);
    run_->hitLibraryError = false;
    auto status = status_.load();
    if (status != VNKCameraUploadEngineStatusIdle && status != VNKCameraUploadEngineStatusLoading) return;
    auto server = activeServer();
    if (!server || !environment_) {
        VN_LOG_ERROR("No active server, can't load library list.");
        return;
    }
    VN_LOG_DEBUG("Attempting to load library list controller with server: " + server->name);
    setStatus(VNKCameraUploadEngineStatusLoading);
    // Two counters are raised because a new list also makes an album load already under way
    // obsolete.
    uint64_t generation = ++run_->listGeneration;
    ++run_->contentGeneration;
    {
        std::lock_guard g(choiceMutex_);
        libraryContent_.reset();
    }
    std::weak_ptr<VNKCameraUploadEngine> weak = self();
    // The answer is moved onto the scheduler before it touches any state, so the environment may
    // call back from whatever thread it likes.
    environment_->loadLibraries(*server, [weak, generation](std::vector<VNKCameraUploadLibrary> libraries, ErrorPtr error) {
        auto engine = weak.lock();
        if (!engine) return;
        engine->schedule([generation, libraries = std::move(libraries), error](VNKCameraUploadEngine& e) {
            if (generation != e.run_->listGeneration) {
                VN_LOG_ERROR("Library list controller was lost, most likely because registered server was set to nil.");
                return;
            }
            Dictionary info;
            if (error) info.setObjectForKey(VNKCameraUploadErrorValue(error), VNKCameraUploadEngineNotificationInfoKeyError);
            if (!error) {
                // The lock covers the assignment and is gone before the notification is posted,
                // since a listener may well call a getter that takes it.
                std::lock_guard g(e.choiceMutex_);
                e.libraryList_ = libraries;
            }
            e.post(VNKCameraUploadEngineDidUpdateAvailableLibrariesNotification, info);
            if (error) {
                VN_LOG_ERROR("Library list controller couldn't update: " + error->description());
                e._endUpload(nullptr);
                return;
            }
            // An empty list is treated as a library error and not as a failed load: the chosen
            // library cannot be in it, and trying again in the same run would not help.
            if (libraries.empty()) {
                VN_LOG_WARNING("Library list controller has no libraries!");
                e.encounteredLibraryError();
                return;
            }
            // A run that began while the list loaded has loaded the content itself; loading it
            // again would take the run back to Loading and end it.
            auto now = e.status_.load();
            if (now != VNKCameraUploadEngineStatusIdle && now != VNKCameraUploadEngineStatusLoading) return;
            e._loadLibraryContent();
        });
    });
}

// The error flag is raised first and outlives the run that is ended here. It keeps uploads from
// going on until a reload or resetLibrary() clears it.
void VNKCameraUploadEngine::encounteredLibraryError() {
    run_->hitLibraryError = true;
    _endUpload(nullptr);
}

// Second stage: checks the chosen library against the list and loads its albums. Without a list it
// goes back to the first stage, which returns here once the list has arrived. That does not
// circle, because an empty list ends in a library error and a failed one ends the run.
void VNKCameraUploadEngine::_loadLibraryContent() {
    assertOnScheduler(__func__);
    auto chosen = library();
    if (!chosen) {
        VN_LOG_ERROR("Library is nil, that's not good");
        encounteredLibraryError();
        return;
    }
    setStatus(VNKCameraUploadEngineStatusLoading);
    // The match is made by uuid, and the entry found then replaces the chosen one. A key or title
    // that differs on the server by now is taken over that way.
    std::optional<VNKCameraUploadLibrary> found;
    bool hasList;
    {
        std::lock_guard g(choiceMutex_);
        hasList = libraryList_ && !libraryList_->empty();
        if (hasList)
            for (const auto& library : *libraryList_)
                if (library.uuid == chosen->uuid) found = library;
    }
    if (!hasList) {
        VN_LOG_WARNING("Controller has no libraries, attempting to refresh it.");
        _reloadLibraryInformation();
        return;
    }
    run_->loadedLibraryContentInformation = false;
    uint64_t generation = ++run_->contentGeneration;
    auto server = activeServer();
    if (!found || !server) {
        VN_LOG_ERROR("Library doesn't exist in library list controller, that's not good");
        encounteredLibraryError();
        return;
    }
    {
        std::lock_guard g(choiceMutex_);
        // Assigned directly rather than through _setLibrary, which would take the new object for
        // another choice, clear the album and start the walk from the beginning.
        library_ = std::make_shared<const VNKCameraUploadLibrary>(*found);
    }
    run_->hitLibraryError = false;
    std::weak_ptr<VNKCameraUploadEngine> weak = self();
    environment_->loadAlbums(*server, *found, [weak, generation](std::vector<VNKCameraUploadAlbum> albums, ErrorPtr error) {
        if (auto engine = weak.lock())
            engine->schedule([generation, albums = std::move(albums), error](VNKCameraUploadEngine& e) {
                e.libraryContentDidLoad(generation, albums, error);
            });
    });
}

// Third stage: takes in the albums, settles the album's key or title, and goes on to upload or
// stops at Idle. Both tests at the top are needed, since ending a run during loading sets the
// status to Idle but leaves the counter, so the status is what rejects the late answer.
void VNKCameraUploadEngine::libraryContentDidLoad(uint64_t generation, std::vector<VNKCameraUploadAlbum> albums, ErrorPtr error) {
    if (generation != run_->contentGeneration || status_.load() != VNKCameraUploadEngineStatusLoading) return;
    if (VNKCameraUploadLoadWasCancelled(error)) {
        // Nothing was learned of the library: the albums known so far stay, and neither the run
        // nor the album's key goes on as if the server had none.
        post(VNKCameraUploadEngineDidUpdateAvailableAlbumsNotification);
        VN_LOG_WARNING("Library cancelled loading content");
        _endUpload(nullptr);
        return;
    }
    if (error) {
        Dictionary info;
        info.setObjectForKey(VNKCameraUploadErrorValue(error), VNKCameraUploadEngineNotificationInfoKeyError);
        post(VNKCameraUploadEngineDidUpdateAvailableAlbumsNotification, info);
        VN_LOG_ERROR("Library stopped loading with error: " + error->description());
        _endUpload(nullptr);
        return;
    }
    {
        std::lock_guard g(choiceMutex_);
        libraryContent_ = std::move(albums);
    }
    // Without a key the album is looked up by title; with one, its title is looked up by key.
    // Doing the first before the second lets a new album be tied to its folder and later renames
    // be followed.
    if (needsAlbumUpdate()) {
        updateAlbumKey();
        _saveStorageInfoForActiveServer();
    } else if (hasExistingAlbum()) {
        updateAlbumTitle();
    }
    auto& r = *run_;
    r.loadedLibraryContentInformation = true;
    post(VNKCameraUploadEngineDidUpdateAvailableAlbumsNotification);
    // Idle has to be set before the question below, because _canUploadAutomatically refuses during
    // Loading. It is not announced here: if the run goes on, Scanning follows at once, and if it
    // stops, the state is posted by hand.
    setStatus(VNKCameraUploadEngineStatusIdle, false);
    // A load asked for by hand goes on to upload even with automatic uploads off. For a plain
    // reload the automatic rules decide, and when they say no the engine stays idle with its lists
    // loaded.
    if (r.needsManualLibraryContentRefresh) {
        r.needsManualLibraryContentRefresh = false;
    } else if (!_canUploadAutomatically()) {
        _endUpload(nullptr);
        postNotificationForDidChangeState();
        return;
    }
    // Each step takes background time of its own. The load's is given back here and
    // _prepareToContinueUpload begins a new one.
    endBackgroundTaskIfNecessary();
    _prepareToContinueUpload();
}

// Creating a library is offered while camera upload is off and the selected server could take it
// on. The environment is used without a test at the end because _canBeEnabled has already refused
// when there is none. In a home, its administrator alone may create one.
bool VNKCameraUploadEngine::canCreateNewLibrary() {
    if (isEnabled()) return false;
    if (!checkedSync<bool>([this] { return _canBeEnabled(nullptr); })) return false;
    if (!canReloadLibraryInformation()) return false;
    if (environment_->accountBelongsToHome()) return environment_->activeHomeUserIsAdmin();
    return true;
}

void VNKCameraUploadEngine::createLibraryWithName(const std::string& name, std::function<void(ErrorPtr)> completion) {
    auto server = activeServer();
    bool hasList;
    {
        std::lock_guard g(choiceMutex_);
        hasList = libraryList_.has_value();
    }
    if (!canCreateNewLibrary() || !hasList || !server) {
        engineAssertion(__func__, "[self canCreateNewLibrary] && self.libraryListController");
        // The caller is not left waiting: it hears the library error.
        if (completion) completion(errorForCode(VNKCameraUploadEngineErrorLibraryError));
        return;
    }
    environment_->createPhotoLibrary(*server, name, std::move(completion));
}

void VNKCameraUploadEngine::setPhotoAutoTaggingEnabled(bool enabled, std::function<void(ErrorPtr)> completion) {
    auto server = activeServer();
    auto chosen = library();
    bool hasList;
    {
        std::lock_guard g(choiceMutex_);
        hasList = libraryList_.has_value();
    }
    if (!hasList || !server || !chosen) {
        engineAssertion(__func__, "self.libraryListController");
        if (completion) completion(errorForCode(VNKCameraUploadEngineErrorLibraryError));
        return;
    }
    environment_->setPhotoAutoTagging(*server, *chosen, enabled, std::move(completion));
}

// ---- The run -------------------------------------------------------------------------------

bool VNKCameraUploadEngine::isAssetValid(const EngineAssetPtr& asset) {
    if (!asset) {
        engineAssertion("isAssetValid", "asset");
        return false;
    }
    // The filename goes into the request and the unique identifier is the key of the sets and
    // maps; with either empty the asset could neither be sent nor recognised again.
    return !asset->filename().empty() && !asset->uniqueID().empty();
}

// On the scheduler the place is reset at once rather than queued, because _setEnabled and
// _setLibrary save the state right afterwards and a queued reset would miss that save.
void VNKCameraUploadEngine::markStartFromBeginningOnNextUpload() {
    if (onScheduler()) {
        run_->lastUploadedAsset.reset();
        return;
    }
    schedule([](VNKCameraUploadEngine& e) { e.run_->lastUploadedAsset.reset(); });
}

void VNKCameraUploadEngine::upload() {
    schedule([](VNKCameraUploadEngine& e) {
        if (!e.enabled_.load()) engineAssertion("upload", "self.isEnabled");
        // A run walking the roll goes on: a second walk beside it would send every request twice.
        auto status = e.status_.load();
        if (status == VNKCameraUploadEngineStatusScanning || status == VNKCameraUploadEngineStatusUploading) {
            VN_LOG_INFO("An upload is already under way.");
            return;
        }
        // Both flags make the first step load the albums again, and the second one marks the start
        // as requested by hand, so it goes on even if automatic uploads are off.
        e.run_->loadedLibraryContentInformation = false;
        e.run_->needsManualLibraryContentRefresh = true;
        e._prepareToContinueUpload();
    });
}

void VNKCameraUploadEngine::prepareToContinueUpload() {
    schedule([](VNKCameraUploadEngine& e) { e._prepareToContinueUpload(); });
}

// The step that everything returns to: it makes sure of background time and loaded albums, then
// fetches the next asset, or starts a retry when the roll is done, or ends the run. Each finished
// asset calls it again. Every exit that does not start something must go through _endUpload,
// otherwise the status would stay at Scanning with nothing under way.
void VNKCameraUploadEngine::_prepareToContinueUpload() {
    assertOnScheduler(__func__);
    auto& r = *run_;
    // The cancelled requests are still to report back, and the last of them ends the run. Going on
    // now would begin a second walk within the first.
    if (status_.load() == VNKCameraUploadEngineStatusCancelling) {
        VN_LOG_WARNING("Already cancelling, awaiting cleanup to complete...");
        return;
    }
    // Refused when the app is in the background with little time left. The run ends in good order
    // here and its place is stored.
    if (!_beginBackgroundTask()) {
        _endUpload(nullptr);
        return;
    }
    if (!r.loadedLibraryContentInformation || r.needsManualLibraryContentRefresh) {
        VN_LOG_INFO("Fetching album info before uploading.");
        if (status_.load() == VNKCameraUploadEngineStatusLoading)
            engineAssertion(__func__, "self.status != VNKCameraUploadEngineStatusLoading");
        _loadLibraryContent();
        return;
    }
    // Within a run the status is Scanning or Uploading, so this block is entered at a run's
    // beginning and after a reload for the album key. In the latter case the flag, used up by the
    // exchange, keeps the batch count and start time going.
    auto status = status_.load();
    if (status == VNKCameraUploadEngineStatusIdle || status == VNKCameraUploadEngineStatusLoading) {
        setStatus(VNKCameraUploadEngineStatusScanning);
        if (!std::exchange(r.albumKeyReloadInRun, false)) {
            resetBatchMetricsStatus();
            r.currentUploadSessionStart = engineMonotonicSeconds();
            r.rangeRechecked.clear();
        }
        VN_LOG_INFO("Legacy CU server side tracking: " + engineYesNo(environment_ && environment_->boolSetting(kEngineLegacyTracking)));
    }
    // Cleared first so that leaving early does not keep a count from the step before.
    r.numberOfAssetsRemaining = 0;
    auto source = dataSource();
    // 2000 is the one code with which the walk goes on. A missing source gives 2001 and leaves
    // through the error branch, which is why the source is used below without another test.
    int64_t code = source ? source->currentServiceCode() : 2001;
    if (code != 2000) {
        VN_LOG_WARNING("Data source returned no photos: " + std::to_string(code));
        Dictionary info;
        info.setObjectForKey(VNKCameraUploadErrorValue(errorForCode(code)), VNKCameraUploadEngineNotificationInfoKeyError);
        post(VNKCameraUploadEngineDidEncounterErrorNotification, info);
        _endUpload(nullptr);
        return;
    }
    // An asset that is no longer in the roll gives "not found", and the walk begins again at index
    // 0; assets already known by identifier are then passed over quickly. With the last one at
    // index 4 of 10, the next is 5, five remain, and the log speaks of asset 6 out of 10.
    uint64_t index = source->cameraUploadEngineIndexOfAsset(*this, r.lastUploadedAsset);
    uint64_t next = index == VNKCameraUploadNotFound ? 0 : index + 1;
    uint64_t total = source->cameraUploadEngineTotalNumberOfAssets(*this);
    r.numberOfAssetsRemaining = total > next ? total - next : 0;
    if (r.numberOfAssetsRemaining != 0) {
        VN_LOG_INFO("Fetching asset " + std::to_string(next + 1) + " out of " + std::to_string(total));
        std::weak_ptr<VNKCameraUploadEngine> weak = self();
        // The answer may take a while. Noting the number of ended runs lets it be recognised as
        // belonging to a run that is over.
        const uint64_t run = r.endedRuns;
        source->cameraUploadEngineProcessAssetsInRange(*this, next, 1, [weak, run](std::vector<EngineAssetPtr> assets) {
            if (auto engine = weak.lock())
                engine->schedule([run, assets = std::move(assets)](VNKCameraUploadEngine& e) {
                    if (!e.isAnswerOfEndedRun(run)) e.processDeliveredAssets(assets);
                });
        });
        return;
    }
    // Retries wait until the walk is through. The name is worked out again because another asset
    // may have been stored under it in the meantime, and the retry starts with a check in case the
    // server got the bytes after all. The entry leaves the list whatever the outcome, so this
    // comes to an end.
    if (!r.failedAssets.empty()) {
        auto asset = namedApartFromOthersSent(r.failedAssets.front());
        VN_LOG_INFO("Retrying upload for previously failed asset: " + asset->filename());
        _prepareForTask(VNKCameraUploadEngineTaskTypeCheck, asset);
        return;
    }
    // The place is reset so the next run looks at the roll from the beginning and finds anything
    // that was added anywhere in it. The mark for a completed walk has to be set before
    // _endUpload, which reads and clears it.
    VN_LOG_INFO("Camera Upload finished successfully.");
    r.lastUploadedAsset.reset();
    r.walkReachedEnd = true;
    _endUpload(nullptr);
}

// Decides what to do with the asset just fetched: pass over it if the server is known to hold it,
// otherwise ask the server. An empty delivery ends the run, since the walk could not tell where to
// go on.
void VNKCameraUploadEngine::processDeliveredAssets(std::vector<EngineAssetPtr> assets) {
    auto& r = *run_;
    if (assets.size() > 1) engineAssertion(__func__, "assets.count <= 1");
    if (assets.empty() || !assets.front()) {
        _endUpload(nullptr);
        return;
    }
    auto asset = assets.front();
    if (!r.uploadedAssetIds.count(asset->uniqueID())) asset = namedApartFromOthersSent(asset);
    // A known asset counts as uploaded without a request: the place moves on and listeners are
    // told as after a real upload, so their progress advances. It does not count towards the
    // batch, which covers transfers from this run.
    if (r.uploadedAssetIds.count(asset->uniqueID())) {
        r.lastUploadedAsset = asset;
        if (r.checkedAssetNames) r.checkedAssetNames->insert(asset->filename());
        postAsset(VNKCameraUploadEngineDidUploadAssetNotification, asset);
        endBackgroundTaskIfNecessary();
        _prepareToContinueUpload();
        return;
    }
    if (environment_ && environment_->boolSetting(kEngineLegacyTracking)) {
        // Under legacy tracking the server knows photos by name. When a second asset has a name
        // already asked about, a plain check could be answered 200 on behalf of the first, and the
        // second would never be sent. It therefore goes straight to the resume check, where a 200
        // leads to an upload from the beginning.
        if (!r.checkedAssetNames) r.checkedAssetNames.emplace();
        if (r.checkedAssetNames->count(asset->filename())) {
            _prepareForTask(VNKCameraUploadEngineTaskTypeResumeCheck, asset);
        } else {
            r.checkedAssetNames->insert(asset->filename());
            _prepareForTask(VNKCameraUploadEngineTaskTypeCheck, asset);
        }
    } else {
        _prepareForTask(VNKCameraUploadEngineTaskTypeCheck, asset);
    }
    // Saved after the request is prepared, so the name just entered in checkedAssetNames is known
    // after a relaunch too.
    _saveStorageInfoForActiveServer();
}

// Raises the same-name rank until the filename is free or already stands for this very asset. If
// the map holds the names of rank 0 and rank 1 for two other photos, this one becomes rank 2. Its
// own entry is accepted as it is, so a repeated upload goes to the same name. Other filename
// formats are returned unchanged.
EngineAssetPtr VNKCameraUploadEngine::namedApartFromOthersSent(EngineAssetPtr asset) const {
    const auto& sent = run_->uploadedAssetNames;
    if (!asset || asset->fileNameFormat() != VNKAssetFileNameFormatCreationDate) return asset;
    // Every name tried but the last is held by another asset, so this ends within the map's size.
    for (size_t tries = 0; tries <= sent.size(); ++tries) {
        auto found = sent.find(asset->filename());
        if (found == sent.end() || found->second == asset->uniqueID()) return asset;
        auto next = asset->copyWithSameNameRank(asset->sameNameRank() + 1);
        VN_LOG_INFO("The server holds " + asset->filename() + " for another asset; naming it " + next->filename());
        asset = next;
    }
    return asset;
}

void VNKCameraUploadEngine::checkIfAssetWasUploaded(EngineAssetPtr asset) {
    _prepareForTask(VNKCameraUploadEngineTaskTypeCheck, std::move(asset));
}

void VNKCameraUploadEngine::checkIfAssetHasPartialUpload(EngineAssetPtr asset) {
    _prepareForTask(VNKCameraUploadEngineTaskTypeResumeCheck, std::move(asset));
}

// The offset is the last byte the server has, not the first one to send, and 0 means the whole
// file. Call it after clearProgressInfoForAsset, which erases the entry made here;
// handleCompletion clears first for that reason.
void VNKCameraUploadEngine::uploadAssetFromByteOffset(EngineAssetPtr asset, uint64_t offset) {
    if (!asset || asset->uniqueID().empty()) engineAssertion(__func__, "asset.uniqueID");
    if (asset) run_->assetUUIDToByteRangeMap[asset->uniqueID()] = offset;
    _prepareForTask(VNKCameraUploadEngineTaskTypeUpload, std::move(asset));
}

// Every request passes through here. The conditions for going on are tested again, the status is
// set, and for anything beyond a plain check the asset's data is loaded first. Failures to prepare
// end in _handleTaskCreationDidFail, so the walk moves on to the next asset.
void VNKCameraUploadEngine::_prepareForTask(int64_t type, EngineAssetPtr asset) {
    assertOnScheduler(__func__);
    auto& r = *run_;
    if (_shouldEndUploadEarly()) {
        _endUpload(nullptr);
        return;
    }
    // The walk no longer meets videos once they are switched off, but one met before (under way, or
    // failed and waiting for its retry, also from an earlier launch) would still be sent.
    if (asset && asset->type() == VNKAssetTypeVideo && !includeVideos()) {
        _passOverExcludedVideo(asset);
        return;
    }
    // Keeps the shown status from flickering. After an upload of one asset, the check for the next
    // still shows Uploading; if that one turns out to be known, the check after it follows another
    // check and shows Scanning. The remembered kind is updated after it has been used here.
    int64_t status;
    if (type == VNKCameraUploadEngineTaskTypeCheck && r.lastUploadAttemptWasCheck)
        status = VNKCameraUploadEngineStatusScanning;
    else
        status = r.lastAssetWasSkipped ? VNKCameraUploadEngineStatusScanning : VNKCameraUploadEngineStatusUploading;
    r.lastUploadAttemptWasCheck = type == VNKCameraUploadEngineTaskTypeCheck;
    setStatus(status);
    if (!asset || !isAssetValid(asset)) {
        VN_LOG_ERROR("Asset is not valid, skipping.");
        _handleTaskCreationDidFail(asset, type);
        return;
    }
    // A check sends no body and does not mention the size, so no data is loaded for it. The resume
    // check needs the file size for its Content-Range header and has to wait for the data like an
    // upload.
    if (type == VNKCameraUploadEngineTaskTypeCheck) {
        _createRequestHeadersForTask(type, asset);
        return;
    }
    auto source = dataSource();
    if (!source) {
        _handleTaskCreationDidFail(asset, type);
        return;
    }
    lastDownloadProgress_ = 0;
    std::weak_ptr<VNKCameraUploadEngine> weak = self();
    // Shared between calls of the progress callback and atomic, because reports may come from
    // different threads. The announcement goes out with the first report, so an asset whose data
    // loads without reports is not announced as downloading.
    auto firstReport = std::make_shared<std::atomic<bool>>(true);
    source->cameraUploadEngineLoadDataForAsset(
        *this, asset,
        [weak, asset, firstReport](double progress) {
            auto engine = weak.lock();
            if (!engine) return;
            if (firstReport->exchange(false)) engine->postAsset(VNKCameraUploadEngineWillDownloadDataForAssetNotification, asset);
            // Progress is compared in whole percent, which limits the notifications to about a
            // hundred per asset however often the callback runs.
            double percentage = prettyFormatForProgress(progress);
            if (percentage > engine->lastDownloadProgress_.load()) {
                VN_LOG_INFO("Asset " + asset->filename() + " is downloading data (" + std::to_string(int64_t(percentage)) + "%).");
                Dictionary info;
                info.setObjectForKey(Value(asset), VNKCameraUploadEngineNotificationInfoKeyAsset);
                info.setObjectForKey(Value(progress), VNKCameraUploadEngineNotificationInfoKeyProgress);
                engine->post(VNKCameraUploadEngineDownloadAssetDataProgressNotification, info);
            }
            engine->lastDownloadProgress_ = percentage;
        },
        [weak, asset, type, run = r.endedRuns] {
            auto engine = weak.lock();
            if (!engine) return;
            engine->schedule([asset, type, run](VNKCameraUploadEngine& e) {
                if (e.isAnswerOfEndedRun(run)) return;
                if (asset->fileSize() == 0) VN_LOG_ERROR("Couldn't fetch asset data for " + asset->filename());
                // Asked before the size is looked at: if the run has to end, the asset must not be
                // recorded as skipped, or the next run would begin after it.
                if (e._shouldEndUploadEarly()) {
                    e._endUpload(nullptr);
                    return;
                }
                if (asset->fileSize() == 0) {
                    e._handleTaskCreationDidFail(asset, type);
                    return;
                }
                e._createRequestHeadersForTask(type, asset);
            });
        });
}

// Builds the headers for the three kinds of request. For 1000 bytes with a resume point of 499,
// the upload sends from byte 500 with Content-Length 500 and Content-Range "bytes 500-999/1000".
// An upload from the beginning carries no Content-Range. Just the upload needs a file; the checks
// go out directly.
void VNKCameraUploadEngine::_createRequestHeadersForTask(int64_t type, const EngineAssetPtr& asset) {
    Dictionary headers;
    uint64_t bodyOffset = 0;
    uint64_t size = asset->fileSize();
    if (type == VNKCameraUploadEngineTaskTypeUpload) {
        uint64_t resume = 0;
        if (auto found = run_->assetUUIDToByteRangeMap.find(asset->uniqueID()); found != run_->assetUUIDToByteRangeMap.end())
            resume = found->second;
        // The size is read again after the data was loaded, so the resume point is tested against
        // it once more. With 1000 bytes a resume point of 999 would leave nothing to send and
        // start the range past its end.
        if (resume + 1 >= size && resume != 0) {
            // Never announce a range past the end: start over from the first byte instead.
            VN_LOG_WARNING("Resume point " + std::to_string(resume) + " is not inside " + asset->filename() +
                           "; uploading from the beginning.");
            resume = 0;
        }
        bodyOffset = resume == 0 ? 0 : resume + 1;
        headers.setObjectForKey(Value(std::to_string(size - bodyOffset)), "Content-Length");
        if (bodyOffset > 0)
            headers.setObjectForKey(
                Value("bytes " + std::to_string(bodyOffset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size)),
                "Content-Range");
    } else {
        headers.setObjectForKey(Value(std::string("0")), "Content-Length");
        if (type == VNKCameraUploadEngineTaskTypeResumeCheck)
            headers.setObjectForKey(Value("bytes */" + std::to_string(size)), "Content-Range");
    }
    if (type != VNKCameraUploadEngineTaskTypeUpload) {
        _beginTask(type, asset, 0, headers, std::nullopt);
        return;
    }
    auto source = dataSource();
    if (!source) {
        _handleTaskCreationDidFail(asset, type);
        return;
    }
    std::weak_ptr<VNKCameraUploadEngine> weak = self();
    const uint64_t run = run_->endedRuns;
    // The file is asked for from the same offset that the headers announce; if the two differed,
    // the body would not match its Content-Length. The answer passes the same tests as the loaded
    // data before a task is made from it.
    source->cameraUploadEngineRetrievefileURLForAsset(*this, asset, bodyOffset, [weak, asset, type, bodyOffset, headers, run](auto file) {
        auto engine = weak.lock();
        if (!engine) return;
        engine->schedule([asset, type, bodyOffset, headers, file, run](VNKCameraUploadEngine& e) {
            if (e.isAnswerOfEndedRun(run)) return;
            if (e._shouldEndUploadEarly()) {
                e._endUpload(nullptr);
                return;
            }
            if (!file) {
                e._handleTaskCreationDidFail(asset, type);
                return;
            }
            e._beginTask(type, asset, bodyOffset, headers, file);
        });
    });
}

// Creates the transfer task, enters it in the run's table and starts it. It goes to the registered
// server, and the album travels by name, so the server can be given a folder that has no key yet.
void VNKCameraUploadEngine::_beginTask(int64_t type, const EngineAssetPtr& asset, uint64_t byteOffset, const Dictionary& headers,
                                       const std::optional<std::string>& file) {
    auto& r = *run_;
    auto server = registeredServer();
    auto chosen = library();
    auto album = this->album();
    if (!chosen) engineAssertion(__func__, "self.library");
    if (asset->type() != VNKAssetTypePhoto && asset->type() != VNKAssetTypeVideo) engineAssertion(__func__, "asset.type is photo or video");
    VNKDataTransferTaskPtr task;
    ErrorPtr error;
    // The transfer layer restarts a task it held for an unreachable server as a new task with the
    // same user information: the run knows its task by this, not by the task's own identity.
    const std::string taskIdentifier = VNKNewUUIDString();
    if (server && chosen && dataTransferManager_) {
        Dictionary parameters;
        parameters.setObjectForKey(Value(chosen->key), "sectionID");
        parameters.setObjectForKey(Value(chosen->locationID), "locationID");
        parameters.setObjectForKey(Value(asset->filename()), "filename");
        parameters.setObjectForKey(Value(int64_t(asset->type() == VNKAssetTypePhoto ? 13 : 12)), "type");
        parameters.setObjectForKey(Value(asset->timeStamp()), "createdAt");
        if (album && !album->empty()) parameters.setObjectForKey(Value(*album), "subdirectory");
        // The user information stays with the task through the transfer layer. The outcome
        // handlers read the identifier back from it to find the entry in the run's table.
        Dictionary userInfo;
        userInfo.setObjectForKey(Value(asset->uniqueID()), kCameraUploadDataTaskUserInfoAssetKey);
        userInfo.setObjectForKey(Value(byteOffset), kCameraUploadDataTaskUserInfoByteOffsetKey);
        userInfo.setObjectForKey(Value(type), kCameraUploadDataTaskUserInfoTaskTypeKey);
        userInfo.setObjectForKey(Value(taskIdentifier), kCameraUploadDataTaskUserInfoTaskIdentifierKey);
        task = dataTransferManager_->addUploadTaskForDevice(server->transferDevice, "POST", "/library/metadata", parameters, file,
                                                            Value(userInfo), headers, &error, false);
    }
    // This one test covers a missing server, library or transfer manager as well as a creation
    // that was refused, since the task stays null in all of those cases.
    if (!task) {
        VN_LOG_ERROR("Error creating data transfer task for " + asset->filename() + ", skipping. " +
                     (error ? error->description() : std::string("DTM returned nil task.")));
        _handleTaskCreationDidFail(asset, type);
        return;
    }
    // Indexed by the task type, so the order of texts follows the numeric values: upload, check,
    // resume check. handleFailure has a table built the same way, and a new type would need an
    // entry in both.
    static const char* created[] = {"Created data transfer task to upload ", "Created data transfer task to check for ",
                                    "Created data transfer task to check partial upload for "};
    VN_LOG_INFO(created[type] + asset->filename());
    // Entered before the task is started, so its outcome finds the entry. The outcome is handled
    // in a later job of this same queue.
    r.tasks[taskIdentifier] = TaskInfo{asset, byteOffset, type};
    task->resume();
    if (type == VNKCameraUploadEngineTaskTypeUpload) r.lastAssetWasSkipped = false;
    // The step is over once the transfer has been handed on. The outcome handlers take background
    // time again before they do anything.
    endBackgroundTaskIfNecessary();
}

// Compares the number noted with the question to the present one. An answer asked for when 3 runs
// had ended is dropped once the count is 4, even if a new run is already under way.
bool VNKCameraUploadEngine::isAnswerOfEndedRun(uint64_t run) const {
    if (run == run_->endedRuns) return false;
    VN_LOG_WARNING("Dropping a camera-roll answer that came after its run had ended.");
    return true;
}

// A skipped asset is passed for good in this walk: the failure type keeps it out of the retry
// list, and the place moves beyond it.
void VNKCameraUploadEngine::_handleTaskCreationDidFail(const EngineAssetPtr& asset, int64_t type) {
    run_->lastAssetWasSkipped = true;
    _runPostTaskJob(asset, type, VNKCameraUploadEngineFailureTypeSkipped);
}

// Takes a video out of the run without a request. One that was waiting for its retry leaves the
// list; one met by the walk becomes its place, so the next step goes on behind it. With camera
// upload off the place stays as it is, because switching off has reset it.
void VNKCameraUploadEngine::_passOverExcludedVideo(const EngineAssetPtr& asset) {
    auto& r = *run_;
    VN_LOG_INFO("Videos are switched off, passing over " + asset->filename());
    clearProgressInfoForAsset(asset);
    auto retried = std::find_if(r.failedAssets.begin(), r.failedAssets.end(),
                                [&](const EngineAssetPtr& failed) { return failed && asset->isEqualToAsset(*failed); });
    if (retried != r.failedAssets.end())
        r.failedAssets.erase(retried);
    else if (enabled_.load())
        // The walk goes on after it; a later walk meets it again if videos are switched back on.
        r.lastUploadedAsset = asset;
    endBackgroundTaskIfNecessary();
    _prepareToContinueUpload();
    _saveStorageInfoForActiveServer();
}

// Forgets the resume point and both progress figures. Anything that still needs them has to read
// them before, which is why handleFailure receives the progress as an argument.
void VNKCameraUploadEngine::clearProgressInfoForAsset(const EngineAssetPtr& asset) {
    if (asset && isAssetValid(asset)) run_->assetUUIDToByteRangeMap.erase(asset->uniqueID());
    lastUploadProgress_ = 0;
    lastDownloadProgress_ = 0;
}

// Closes the books on an asset and sets the next step going. The retry list and the walk's place
// are updated before the run is tested for an early end, so a run that stops here still remembers
// what was done. The asset can be null when an invalid one was skipped.
void VNKCameraUploadEngine::_runPostTaskJob(const EngineAssetPtr& asset, int64_t type, int64_t failureType) {
    assertOnScheduler(__func__);
    auto& r = *run_;
    clearProgressInfoForAsset(asset);
    // The walk and a relaunch hand over new objects of the same camera-roll item: know the retry by its identifier.
    auto retried = asset ? std::find_if(r.failedAssets.begin(), r.failedAssets.end(),
                                        [&](const EngineAssetPtr& failed) { return failed && asset->isEqualToAsset(*failed); })
                         : r.failedAssets.end();
    // A retry leaves the list whether it worked or not, which limits it to one further attempt. It
    // does not move the walk's place either, as the walk passed this asset long before.
    if (retried != r.failedAssets.end()) {
        if (failureType == VNKCameraUploadEngineFailureTypeNone)
            VN_LOG_INFO("Successfully uploaded previously failed asset " + asset->filename() + ".");
        else
            VN_LOG_ERROR("Second attempt to upload failed asset " + asset->filename() + " unsuccessful.");
        r.failedAssets.erase(retried);
        if (r.failedAssets.empty()) VN_LOG_VERBOSE("All failed assets have been eradicated.");
    } else {
        // Failed uploads are the ones collected for later. A check that failed, or an asset that
        // could not be prepared, is passed over until a later walk meets it.
        if (type == VNKCameraUploadEngineTaskTypeUpload && failureType == VNKCameraUploadEngineFailureTypeRequestFailed && asset) {
            VN_LOG_INFO("Adding asset " + asset->filename() + " to failed collection. Will attempt at a later point.");
            r.failedAssets.push_back(asset);
        }
        if (enabled_.load()) {
            VN_LOG_INFO("Recording last uploaded asset as " + (asset ? asset->filename() : std::string("(null)")));
            // Recorded for a failed upload as well: the walk goes on, and the retry comes from the
            // list rather than from the roll.
            r.lastUploadedAsset = asset;
        } else {
            // Switching off asked for the next walk to start at the first asset; the outcome of the
            // request it cancelled comes back afterwards and must not undo that.
            VN_LOG_INFO("Camera upload is off, not recording " + (asset ? asset->filename() : std::string("(null)")) +
                        " as last uploaded asset");
        }
    }
    if (_shouldEndUploadEarly()) {
        _endUpload(nullptr);
    } else {
        if (asset)
            postAsset(failureType != VNKCameraUploadEngineFailureTypeNone ? VNKCameraUploadEngineFailedToUploadAssetNotification
                                                                          : VNKCameraUploadEngineDidUploadAssetNotification,
                      asset);
        // After a failure or a mere check no folder can have been created by this request, so the
        // album's key is not looked for and the next asset follows directly.
        if (failureType != VNKCameraUploadEngineFailureTypeNone || type != VNKCameraUploadEngineTaskTypeUpload) {
            endBackgroundTaskIfNecessary();
            _prepareToContinueUpload();
        } else if (needsAlbumUpdate()) {
            // The first upload into a new album creates its folder, and the key can be learned
            // now. The albums are loaded again and libraryContentDidLoad carries on with the run.
            // The flag is tested so that one such load is asked for and not several; the in-run
            // mark keeps the batch count from starting over.
            if (!r.needsManualLibraryContentRefresh) {
                r.needsManualLibraryContentRefresh = true;
                if (status_.load() != VNKCameraUploadEngineStatusLoading) {
                    endBackgroundTaskIfNecessary();
                    if (_beginBackgroundTask()) {
                        r.albumKeyReloadInRun = true;
                        _loadLibraryContent();
                    } else
                        _endUpload(nullptr);
                }
            }
        } else {
            endBackgroundTaskIfNecessary();
            _prepareToContinueUpload();
        }
    }
    // Done on every path, so the place reached is stored after each asset and a relaunch repeats
    // little.
    _saveStorageInfoForActiveServer();
}

// A task without user information gives an empty identifier. Such a task is not in the run's
// table, and its outcome is ignored.
std::string VNKCameraUploadEngine::runTaskIdentifier(const VNKDataTransferTaskPtr& task) {
    const auto* info = task ? task->userInfo().dictionary() : nullptr;
    return info ? info->objectForKey(kCameraUploadDataTaskUserInfoTaskIdentifierKey).stringValue() : std::string();
}

std::optional<VNKCameraUploadEngine::TaskInfo> VNKCameraUploadEngine::taskInfo(const VNKDataTransferTaskPtr& task) const {
    auto found = run_->tasks.find(runTaskIdentifier(task));
    if (found == run_->tasks.end()) return std::nullopt;
    return found->second;
}

// Takes what is needed out of the response and leaves the caller's thread. No response at all
// becomes status 0, which handleCompletion treats as unexpected and answers by ending the run.
void VNKCameraUploadEngine::dataTransferManagerTaskDidCompleteWithResponse(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task,
                                                                           const std::optional<platform::net::HTTPURLResponse>& response) {
    int64_t statusCode = response ? response->statusCode : 0;
    std::optional<std::string> range = response ? response->allHeaderFields.valueForField("Range") : std::nullopt;
    schedule([task, statusCode, range](VNKCameraUploadEngine& e) {
        auto info = e.taskInfo(task);
        if (!info) {
            VN_LOG_WARNING("Ignoring the outcome of a transfer this run did not start.");
            return;
        }
        // Removed before the outcome is handled. _endUpload looks at this table to decide whether
        // requests are still open, and with the finished one left in it a cancelled run would wait
        // for ever.
        e.run_->tasks.erase(runTaskIdentifier(task));
        if (!e._beginBackgroundTask()) {
            e._endUpload(nullptr);
            return;
        }
        e.handleCompletion(*info, statusCode, range);
    });
}

// Reads the server's answer according to the kind of request. The usual way for a new asset is a
// check answered 404, a resume check answered 404 or 308, then an upload answered 200. Each case
// either prepares the next request for this asset, closes it through _runPostTaskJob, or ends the
// run.
void VNKCameraUploadEngine::handleCompletion(const TaskInfo& info, int64_t statusCode, const std::optional<std::string>& range) {
    auto& r = *run_;
    const auto& asset = info.asset;
    clearProgressInfoForAsset(asset);
    const int64_t type = info.type;
    switch (statusCode) {
        // The same code says three things: an upload has arrived, a checked asset is there
        // already, or a resume check found a whole asset of that name without partial data. In the
        // last case the asset is sent from the beginning.
        case 200:
            if (type == VNKCameraUploadEngineTaskTypeUpload) {
                VN_LOG_INFO("Uploaded asset " + asset->filename());
                // Counts real transfers for the batch event; assets that a check found on the
                // server are left out.
                ++sessionCount_;
                r.uploadedAssetIds.insert(asset->uniqueID());
                r.uploadedAssetNames[asset->filename()] = asset->uniqueID();
                uploadedCount_ = r.uploadedAssetIds.size();
                _runPostTaskJob(asset, type, VNKCameraUploadEngineFailureTypeNone);
            } else if (type == VNKCameraUploadEngineTaskTypeCheck) {
                VN_LOG_INFO("Asset has already been uploaded: " + asset->filename());
                r.uploadedAssetIds.insert(asset->uniqueID());
                // The name is tied to this asset from now on. A later photo that would get the
                // same creation-date name is given another by namedApartFromOthersSent.
                r.uploadedAssetNames[asset->filename()] = asset->uniqueID();
                uploadedCount_ = r.uploadedAssetIds.size();
                _runPostTaskJob(asset, type, VNKCameraUploadEngineFailureTypeNone);
            } else {
                VN_LOG_INFO("Existing asset with same name found, but no partial upload. Uploading from beginning.");
                uploadAssetFromByteOffset(asset, 0);
            }
            return;
        case 308: {
            if (type != VNKCameraUploadEngineTaskTypeResumeCheck)
                engineAssertion(__func__, "taskType == VNKCameraUploadEngineTaskTypeResumeCheck");
            // An upload answered so is sent once more, sharing the asset's one range re-try of the
            // run with a 416: a server that never takes the bytes cannot keep the run sending them.
            if (type == VNKCameraUploadEngineTaskTypeUpload && !r.rangeRechecked.insert(asset->uniqueID()).second) {
                VN_LOG_ERROR("Upload of " + asset->filename() + " was answered 308 again; giving up on it for this run.");
                _runPostTaskJob(asset, type, VNKCameraUploadEngineFailureTypeRequestFailed);
                return;
            }
            // An answer "bytes=0-262143" for a file of 1000000 bytes yields 262143, and the upload
            // continues at byte 262144. A missing or unusable range falls back to the whole file.
            auto resume = VNKCameraUploadResumePointFromRange(range, asset->fileSize());
            if (!resume) {
                VN_LOG_WARNING("Unusable Range " + range.value_or("(none)") + " for " + asset->filename() +
                               "; uploading from the beginning.");
            } else {
                VN_LOG_INFO("Found partial upload for asset. Beginning from offset " + std::to_string(*resume));
            }
            uploadAssetFromByteOffset(asset, resume.value_or(0));
            return;
        }
        // For a check this leads to the question about partial data, and for a resume check to a
        // full upload, so a new asset costs two small requests before its bytes are sent.
        case 404:
            if (type == VNKCameraUploadEngineTaskTypeResumeCheck) {
                VN_LOG_INFO("Neither asset nor partial upload were found. Uploading from beginning.");
                uploadAssetFromByteOffset(asset, 0);
            } else if (type == VNKCameraUploadEngineTaskTypeCheck) {
                VN_LOG_INFO("Asset not found. Checking for partial upload.");
                checkIfAssetHasPartialUpload(asset);
            } else {
                // Not an answer an upload expects: count it as a failed request so the run moves on.
                engineAssertion(__func__, "taskType != VNKCameraUploadEngineTaskTypeUpload");
                _runPostTaskJob(asset, type, VNKCameraUploadEngineFailureTypeRequestFailed);
            }
            return;
        // Counts as a success for the walk: the place moves on, and an asset on its retry leaves
        // the failed list.
        case 409:
            VN_LOG_INFO("Trying to resume an upload that was already completed.");
            _runPostTaskJob(asset, type, VNKCameraUploadEngineFailureTypeNone);
            return;
        case 416:
            if (type != VNKCameraUploadEngineTaskTypeUpload) engineAssertion(__func__, "taskType == VNKCameraUploadEngineTaskTypeUpload");
            // One re-check per asset and run: a server that keeps refusing the range cannot make the
            // run go round for ever.
            if (!r.rangeRechecked.insert(asset->uniqueID()).second) {
                VN_LOG_ERROR("Incorrect range was sent again for " + asset->filename() + "; giving up on it for this run.");
                _runPostTaskJob(asset, type, VNKCameraUploadEngineFailureTypeRequestFailed);
                return;
            }
            VN_LOG_INFO("Incorrect range was sent. Checking again for partial data.");
            checkIfAssetHasPartialUpload(asset);
            return;
        // The asset is not recorded, so the stored place is still the one before it and the next
        // run takes it up again.
        case 400:
        case 500:
            VN_LOG_INFO("Something went wrong. Starting process over.");
            _endUpload(nullptr);
            return;
        default:
            VN_LOG_ERROR("Received unexpected status code: " + std::to_string(statusCode));
            _endUpload(nullptr);
            return;
    }
}

void VNKCameraUploadEngine::dataTransferManagerTaskDidFailWithError(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task,
                                                                    const ErrorPtr& error) {
    schedule([task, error](VNKCameraUploadEngine& e) {
        auto info = e.taskInfo(task);
        if (!info) {
            VN_LOG_WARNING("Ignoring the failure of a transfer this run did not start.");
            return;
        }
        e.run_->tasks.erase(runTaskIdentifier(task));
        if (!e._beginBackgroundTask()) {
            e._endUpload(nullptr);
            return;
        }
        // The upload progress is read here because handleFailure clears it early on but needs it
        // to decide whether the server may hold part of the file.
        e.handleFailure(*info, error, e.lastUploadProgress_.load());
    });
}

// Sorts a failure into four cases, and the order counts: a replaced session repeats the check, a
// cancellation during the end of a run leaves the asset for the next one, progress made leads to a
// resume check, and everything else gives the asset up for now.
void VNKCameraUploadEngine::handleFailure(const TaskInfo& info, const ErrorPtr& error, double progressBeforeFailure) {
    const auto& asset = info.asset;
    static const char* failed[] = {"Failed to upload ", "Failed to check for ", "Failed to check partial upload for "};
    VN_LOG_ERROR(failed[info.type] + asset->filename() + ". Error: " + (error ? error->description() : std::string("(none)")));
    clearProgressInfoForAsset(asset);
    // The request was lost with its session and says nothing about the asset. It starts over with
    // a plain check and is not counted as failed.
    if (error && error->domain() == VNKDataTransferManagerErrorDomain && error->code() == VNKDataTransferManagerErrorSessionReplaced) {
        VN_LOG_WARNING("The session manager changed. Starting new check for asset " + asset->filename());
        checkIfAssetWasUploaded(asset);
    } else if (status_.load() == VNKCameraUploadEngineStatusCancelling && VNKCameraUploadLoadWasCancelled(error)) {
        // The run is ending (the app terminates, playback starts, the server went away) and gave
        // this request up unanswered: recorded as the walk's last asset, or as its one retry, the
        // next walk would pass over an asset the server may never have had.
        VN_LOG_INFO("The request for asset " + asset->filename() + " was cancelled with the run; it is taken up again by the next run.");
        _endUpload(nullptr);
    } else if (progressBeforeFailure > 0) {
        if (info.type != VNKCameraUploadEngineTaskTypeUpload) engineAssertion(__func__, "taskType == VNKCameraUploadEngineTaskTypeUpload");
        VN_LOG_INFO("The request failed after uploading some data. Starting partial upload check for asset " + asset->filename());
        // Some bytes went out before the failure, so the server may hold the beginning of the
        // file. Asking for the resume point can spare sending them twice.
        checkIfAssetHasPartialUpload(asset);
    } else {
        VN_LOG_INFO("The request failed for asset " + asset->filename() + ". Trying next asset.");
        _runPostTaskJob(asset, info.type, VNKCameraUploadEngineFailureTypeRequestFailed);
    }
}

void VNKCameraUploadEngine::endUploadWithCompletionHandler(Completion completion) {
    schedule([completion](VNKCameraUploadEngine& e) { e._endUpload(completion); });
}

// Ends a run from any status. With requests open it cancels them, waits in Cancelling and returns;
// each cancelled request's outcome leads back here, and the last one finds the table empty and
// goes through to the end. An engine already idle runs the closing part as well, so the completion
// and a waiting background fetch are still answered.
void VNKCameraUploadEngine::_endUpload(Completion completion) {
    auto& r = *run_;
    VN_LOG_INFO("Ending upload.");
    // Lowered at the start, also when the end has to wait, so that no flag of this run carries
    // over and the next one loads the albums afresh.
    r.needsManualLibraryContentRefresh = false;
    r.loadedLibraryContentInformation = false;
    r.albumKeyReloadInRun = false;
    bool hasTasks = !r.tasks.empty();
    switch (status_.load()) {
        case VNKCameraUploadEngineStatusLoading:
            if (hasTasks) engineAssertion(__func__, "self.dataTransferManager.uploadTasks.count == 0");
            VN_LOG_INFO("We're loading, going straight to idle.");
            setStatus(VNKCameraUploadEngineStatusIdle);
            break;
        case VNKCameraUploadEngineStatusIdle: VN_LOG_INFO("Already idle, nothing to do."); break;
        case VNKCameraUploadEngineStatusScanning:
        case VNKCameraUploadEngineStatusUploading:
            VN_LOG_INFO("In the middle of the upload process, attempting to finish up.");
            if (hasTasks) {
                VN_LOG_INFO("Going to cancelling state.");
                if (r.endUploadCompletionHandler) engineAssertion(__func__, "!self.endUploadCompletionHandler");
                // The status and the waiting handler are set before the tasks are cancelled.
                // handleFailure recognises a request given up with the run by this status and
                // leaves its asset unrecorded.
                setStatus(VNKCameraUploadEngineStatusCancelling);
                r.endUploadCompletionHandler = completion;
                if (dataTransferManager_) dataTransferManager_->cancelAllTasks();
                return;
            }
            VN_LOG_INFO("No more tasks, all done.");
            setStatus(VNKCameraUploadEngineStatusIdle);
            break;
        case VNKCameraUploadEngineStatusCancelling:
            VN_LOG_INFO("Fell through to last check.");
            // Other requests are still to report back, so the end waits for them and the status
            // stays at Cancelling.
            if (hasTasks) {
                // The caller waits for the end of the run: it hears of it with the one already waiting.
                if (completion)
                    r.endUploadCompletionHandler = [waiting = std::move(r.endUploadCompletionHandler), completion] {
                        if (waiting) waiting();
                        completion();
                    };
                return;
            }
            VN_LOG_INFO("No more tasks, all done.");
            setStatus(VNKCameraUploadEngineStatusIdle);
            break;
    }
    VN_LOG_INFO("Upload ended.");
    // Counted before the waiting callers are told, since they may start the next run. Camera-roll
    // answers still on their way for this one can then be told apart.
    ++r.endedRuns;
    if (auto stored = std::exchange(r.endUploadCompletionHandler, nullptr)) stored();
    // Tracking by file name ends only once a walk has passed every asset of the roll: the assets a
    // walk never reached would otherwise be looked for under their new names, and sent again.
    const bool walkReachedEnd = std::exchange(r.walkReachedEnd, false);
    // Besides a completed walk, nothing may be left to fetch or to retry, and at least one asset
    // must be known by identifier. If a retry is outstanding, the legacy mode lasts until a later
    // run has settled it.
    if (environment_ && environment_->boolSetting(kEngineLegacyTracking) && walkReachedEnd && r.numberOfAssetsRemaining == 0 &&
        r.failedAssets.empty() && !r.uploadedAssetIds.empty()) {
        VN_LOG_INFO("Disabling legacy CU server side tracking, now that the current library is fully transitioned");
        environment_->setBoolSetting(kEngineLegacyTracking, false);
        r.checkedAssetNames.reset();
    }
    if (completion) completion();
    _saveStorageInfoForActiveServer();
    endBackgroundTaskIfNecessary();
    // Given to a waiting background fetch whatever brought the run to its end.
    fireBackgroundFetchCompletionHandlerIfNecessaryWithResult(0);
    submitBatchMetricsEvent();
}

// Asked before each request and again after every wait, since account, server, player or
// connection can have changed meanwhile. An answer of true obliges the caller to call _endUpload
// and go no further.
bool VNKCameraUploadEngine::_shouldEndUploadEarly() {
    if (!_canBeDisabled(nullptr)) {
        VN_LOG_WARNING("Can't make changes - ending early");
        return true;
    }
    auto status = status_.load();
    if (status != VNKCameraUploadEngineStatusScanning && status != VNKCameraUploadEngineStatusUploading) {
        VN_LOG_WARNING("Status is not scanning or uploading - ending early.");
        return true;
    }
    if (environment_ && environment_->playerIsPlaying()) {
        VN_LOG_INFO("Player is playing - ending early.");
        return true;
    }
    auto server = registeredServer();
    if (!server) {
        engineAssertion(__func__, "self.registeredServer");
        return true;
    }
    // An unknown route is treated like a cellular one, so without permission for cellular data
    // nothing is sent until the route is known to be another.
    if ((server->route == VNKCameraUploadRouteCellular || server->route == VNKCameraUploadRouteUnknown) && !useCellularData()) {
        VN_LOG_WARNING("Attempting to upload on a cellular connection when Use Cellular Data is not enabled.");
        return true;
    }
    return false;
}

void VNKCameraUploadEngine::reset() {
    if (!canReset()) {
        VN_LOG_WARNING("Cannot reset.");
        return;
    }
    VN_LOG_INFO("Reseting camera upload data");
    // The order within the job matters: the stored state is removed, the fields are cleared by
    // loading no server, and then the switch is turned off by force. Any save that the switch-off
    // causes therefore writes cleared fields and not the old ones.
    schedule([](VNKCameraUploadEngine& e) {
        e._clearAllStorageInfo(nullptr);
        e._saveSettingsForServerAndLoadSettingsForServer(std::nullopt, std::nullopt, nullptr);
        e._setEnabled(false, true);
    });
}

ErrorPtr VNKCameraUploadEngine::resetLibrary() {
    if (auto error = refusalWhileOwnedByAnother()) return error;
    schedule([](VNKCameraUploadEngine& e) {
        // Forgetting a library the server no longer has is the way out of the library error, so
        // that error, which refuses every other switch-off, must not keep camera upload on here.
        e.run_->hitLibraryError = false;
        e._setEnabled(false, false);
        e._setLibrary(nullptr);
    });
    return nullptr;
}

// Two jobs are queued, and the serial scheduler runs the switch-off first. That ends the run and
// resets the walk's place; the second job then forgets which assets were uploaded. The next run
// asks the server about each asset again.
ErrorPtr VNKCameraUploadEngine::resetUploadedPhotos() {
    if (auto error = refusalWhileOwnedByAnother()) return error;
    setEnabled(false);
    schedule([](VNKCameraUploadEngine& e) {
        e.run_->uploadedAssetIds.clear();
        e.run_->uploadedAssetNames.clear();
        e.uploadedCount_ = 0;
        e._saveStorageInfoForActiveServer();
    });
    return nullptr;
}

// ---- Background ----------------------------------------------------------------------------

bool VNKCameraUploadEngine::isRunningInBackground() const {
    // An application that no longer exists counts as not in the background, so no time limits are
    // applied.
    auto application = application_.lock();
    return application && application->applicationState() == platform::foundation::ApplicationState::Background;
}

bool VNKCameraUploadEngine::beginBackgroundTask() {
    return checkedSync<bool>([this] { return _beginBackgroundTask(); });
}

// Makes sure the current step is covered by a background task, and answers false when the app is
// in the background and its time is nearly used up. Callers then have to end the run. A task
// already held is kept, so repeated calls do not pile up tasks. Without an application there is
// nothing to ask and the step may go on.
bool VNKCameraUploadEngine::_beginBackgroundTask() {
    auto application = application_.lock();
    if (!application) return true;
    if (isRunningInBackground() && isRunningOutOfBackgroundTime(application->backgroundTimeRemaining())) {
        VN_LOG_WARNING("Background time limit is close to expiring.");
        return false;
    }
    if (!holdsBackgroundTask()) {
        VN_LOG_INFO("Beginning background task.");
        std::weak_ptr<VNKCameraUploadEngine> weak = self();
        // The handler has to be passed in before the task's identifier is known. The shared cell,
        // filled in right after the call, lets the handler learn which task it belongs to.
        auto identifier = std::make_shared<std::atomic<platform::foundation::BackgroundTaskIdentifier>>(0);
        auto task = application->beginBackgroundTaskWithExpirationHandler([weak, identifier] {
            VN_LOG_INFO("Background task expired.");
            auto engine = weak.lock();
            if (!engine) return;
            // Only this task is given up; a newer one is the newer step's to end.
            auto mine = identifier->load();
            engine->backgroundTaskIdentifier_.compare_exchange_strong(mine, platform::foundation::BackgroundTaskInvalid);
            engine->endUpload();
        });
        identifier->store(task);
        backgroundTaskIdentifier_ = task;
        // Entering the background starts the countdown for a task held at that time; this covers a
        // task begun when the app is there already.
        if (isRunningInBackground()) startBackgroundTimerWithDuration(application->backgroundTimeRemaining());
    } else {
        VN_LOG_WARNING("Background task already exists.");
    }
    return true;
}

// The exchange takes the identifier out before the task is ended, so calling this with no task
// held, as many paths do, has no effect beyond stopping the timer.
void VNKCameraUploadEngine::endBackgroundTaskIfNecessary() {
    stopBackgroundTimer();
    auto task = backgroundTaskIdentifier_.exchange(platform::foundation::BackgroundTaskInvalid);
    if (task == platform::foundation::BackgroundTaskInvalid) return;
    VN_LOG_INFO("Ending background task.");
    platform::foundation::BackgroundTasks::endBackgroundTask(task);
}

void VNKCameraUploadEngine::stopBackgroundTimer() {
    if (auto timer = std::exchange(run_->backgroundTimer, nullptr)) timer->cancel();
}

// Counts the background time down second by second and ends the run before the system's limit. The
// timer fires on the upload scheduler, so its handler can use the run's state directly. The figure
// given at the start is counted down by the timer itself and is not read again from the
// application.
void VNKCameraUploadEngine::startBackgroundTimerWithDuration(double seconds) {
    assertOnScheduler(__func__);
    auto& r = *run_;
    if (r.backgroundTimer) {
        VN_LOG_WARNING("Timer is already running.");
        return;
    }
    VN_LOG_INFO("Starting background timer with time: " + std::to_string(seconds));
    auto timer = platform::dispatch::DispatchTimerSource::create(uploadScheduler_);
    auto remaining = std::make_shared<double>(seconds);
    std::weak_ptr<VNKCameraUploadEngine> weak = self();
    // Three things stop the timer: the app is back in the foreground, neither a fetch nor a
    // background task is waiting any more, or the time is nearly gone. Just the last one ends the
    // run as well.
    timer->setEventHandler([weak, remaining] {
        auto engine = weak.lock();
        if (!engine) return;
        *remaining -= 1.0;
        if (!engine->isRunningInBackground()) {
            VN_LOG_WARNING("Entered foreground while background timer was running - killing it.");
            engine->stopBackgroundTimer();
        } else if (!engine->run_->backgroundFetchCompletionHandler && !engine->holdsBackgroundTask()) {
            VN_LOG_WARNING(
                "Tasks finished before background time ran out, or possibly: background expiration handler fired faster than it said it "
                "would in backgroundTimeRemaining >:(");
            engine->stopBackgroundTimer();
        } else if (isRunningOutOfBackgroundTime(*remaining)) {
            VN_LOG_WARNING("Running out of background time - ending early.");
            engine->stopBackgroundTimer();
            engine->_endUpload(nullptr);
        }
    });
    // The interval has to agree with the 1.0 subtracted in the handler, or the countdown would
    // drift away from real time.
    timer->setTimer(1.0, 1.0);
    timer->resume();
    r.backgroundTimer = timer;
}

// Without a completion this is an ordinary continuation. With one, it must come from the
// background and is accepted when no other fetch is waiting and the automatic rules allow a run.
// Refusals are answered with 2, listed as "Failed" in the table of results further down.
void VNKCameraUploadEngine::uploadWithBackgroundCompletionHandler(FetchCompletion completion) {
    if (!completion) {
        prepareToContinueUpload();
        return;
    }
    if (!isRunningInBackground()) {
        VN_LOG_WARNING("Attempting to upload in background but app isn't in the background O_o");
        completion(2);
        return;
    }
    schedule([completion](VNKCameraUploadEngine& e) {
        auto& r = *e.run_;
        if (r.backgroundFetchCompletionHandler) {
            VN_LOG_WARNING("Attempting to upload in background but another background fetch is in progress.");
            completion(2);
            return;
        }
        if (!e._canUploadFromBackground()) {
            VN_LOG_WARNING("Can't upload in background.");
            completion(2);
            return;
        }
        VN_LOG_INFO("Beginning upload from background fetch.");
        if (e.holdsBackgroundTask())
            engineAssertion("uploadWithBackgroundCompletionHandler", "backgroundTaskIdentifier == UIBackgroundTaskInvalid");
        // Stored before the first step, because that step may already end the run, and _endUpload
        // is where the handler gets its answer.
        r.backgroundFetchCompletionHandler = completion;
        e._prepareToContinueUpload();
    });
}

// Does nothing unless a fetch is waiting. The result is clamped to 0 through 2 for the log text,
// while the handler receives it unchanged.
void VNKCameraUploadEngine::fireBackgroundFetchCompletionHandlerIfNecessaryWithResult(int64_t result) {
    auto handler = std::exchange(run_->backgroundFetchCompletionHandler, nullptr);
    if (!handler) return;
    static const char* texts[] = {"New Data", "No Data", "Failed"};
    VN_LOG_DEBUG(std::string("Completing background fetch with result: ") + texts[std::clamp<int64_t>(result, 0, 2)]);
    handler(result);
}

// ---- What the kit tells the engine ---------------------------------------------------------

void VNKCameraUploadEngine::deviceManagerDidAddDevice(const std::string& identifier) {
    // Restores the registered server's state when that server first appears. Other servers, and
    // later appearances of the same one, are turned away by the test on the identifier and the
    // restored flag.
    auto restore = [identifier](VNKCameraUploadEngine& e) {
        std::optional<std::string> registered;
        {
            std::lock_guard g(e.choiceMutex_);
            registered = e.registeredServerIdentifier_;
        }
        if (!registered || e.run_->restoredLastActiveServer || *registered != identifier) return;
        auto server = e.environment_ ? e.environment_->serverWithIdentifier(identifier) : std::nullopt;
        if (!e.enabled_.load() || !server) engineAssertion("deviceManagerDidAddDevice", "self.isEnabled && self.registeredServer");
        VN_LOG_INFO("Restoring last active server: " + (server ? server->name : identifier));
        // No old server is passed, since the fields hold nobody's state yet. The restored flag is
        // raised when the load is done, and saving is possible from then on. The captured
        // reference stays valid because the completion runs either at once or within a scheduled
        // job, and both hold the engine.
        e._saveSettingsForServerAndLoadSettingsForServer(std::nullopt, server, [&e] {
            e.run_->restoredLastActiveServer = true;
            if (e._canReloadLibraryInformation()) e._reloadLibraryInformation();
        });
    };
    if (onScheduler())
        restore(*this);
    else
        schedule(restore);
}

// With camera upload on, the fields belong to the registered server whichever one is selected, so
// nothing is swapped; coming back to the registered server reloads its libraries. With it off, the
// fields follow the selection.
void VNKCameraUploadEngine::selectedDeviceDidChange(VNKCameraUploadServerOpt from, VNKCameraUploadServerOpt to) {
    schedule([from, to](VNKCameraUploadEngine& e) {
        std::optional<std::string> registered;
        {
            std::lock_guard g(e.choiceMutex_);
            registered = e.registeredServerIdentifier_;
        }
        bool waiting = registered && !e.run_->restoredLastActiveServer;
        if (e.enabled_.load()) {
            if (!waiting && to && registered && to->identifier == *registered && e._canReloadLibraryInformation())
                e._reloadLibraryInformation();
            return;
        }
        // The selection has moved already, so the held choices are the previous server's: they are
        // saved for it before a load that is ending saves anything, which then cannot land in the
        // newly selected server's file.
        e._saveSettingsForServerAndLoadSettingsForServer(from, to, nullptr);
        // So are its libraries and albums: the new server's are loaded anew, and an answer still
        // coming for the previous one is not taken for them.
        if (!from || !to || from->identifier != to->identifier) {
            {
                std::lock_guard g(e.choiceMutex_);
                e.libraryList_.reset();
                e.libraryContent_.reset();
            }
            ++e.run_->listGeneration;
            ++e.run_->contentGeneration;
        }
        // A load in progress was for the previous selection and its answer is dropped, so the
        // status would stay at Loading if it were not taken back here.
        if (e.status_.load() == VNKCameraUploadEngineStatusLoading) e._endUpload(nullptr);
    });
}

void VNKCameraUploadEngine::selectedDeviceStateDidChange(const VNKCameraUploadServerOpt& device, int64_t state) {
    schedule([device, state](VNKCameraUploadEngine& e) {
        std::optional<std::string> registered;
        {
            std::lock_guard g(e.choiceMutex_);
            registered = e.registeredServerIdentifier_;
        }
        // Events are of interest while camera upload is on and its server has been restored. One
        // that names a server must name the registered one; one without a server is let through.
        if (!e.enabled_.load() || (registered && !e.run_->restoredLastActiveServer)) return;
        if (device && (!registered || device->identifier != *registered)) return;
        if (state == VNKCameraUploadServerStateConnected) {
            if (e._canReloadLibraryInformation()) {
                VN_LOG_INFO("Device state is connected. Reloading information.");
                e._reloadLibraryInformation();
            }
        } else if (state != VNKCameraUploadServerStateTesting) {
            VN_LOG_WARNING("Device went offline. Ending upload.");
            e._endUpload(nullptr);
        }
    });
}

void VNKCameraUploadEngine::selectedDeviceRouteDidChange(const VNKCameraUploadServerOpt& device, int64_t route) {
    schedule([device, route](VNKCameraUploadEngine& e) {
        std::optional<std::string> registered;
        {
            std::lock_guard g(e.choiceMutex_);
            registered = e.registeredServerIdentifier_;
        }
        if (!e.enabled_.load() || (registered && !e.run_->restoredLastActiveServer)) return;
        if (device && (!registered || device->identifier != *registered)) return;
        auto status = e.status_.load();
        if (status != VNKCameraUploadEngineStatusScanning && status != VNKCameraUploadEngineStatusUploading) return;
        if (route != VNKCameraUploadRouteCellular || e.useCellularData()) {
            std::weak_ptr<VNKCameraUploadEngine> weak = e.self();
            // The open requests were made for the old route. The run is ended and, once it is
            // really over, started again, so the new requests use the new route. The engine is
            // captured weakly because the completion may be stored in the engine itself. If
            // cellular data is not allowed, the run ends without a new start.
            e._endUpload([weak] {
                if (auto engine = weak.lock()) engine->upload();
            });
        } else {
            e._endUpload(nullptr);
        }
    });
}

void VNKCameraUploadEngine::accountControllerDidChangeAccount() {
    VN_LOG_DEBUG("Camera Upload noticed an account change.");
    schedule([](VNKCameraUploadEngine& e) {
        if (e._canReloadLibraryInformation()) e._reloadLibraryInformation();
    });
}

// The open requests belong to the user who is leaving, so the run is ended while camera upload
// itself stays on.
void VNKCameraUploadEngine::ownershipManagerOwnerWillResignActiveUser() {
    if (!enabled_.load()) return;
    VN_LOG_DEBUG("Camera Upload owner resigned as active user - cancelling upload.");
    endUpload();
}

// Playback takes precedence over uploading: starting it ends the run, pausing lets the run resume
// after a delay, and stopping lets it resume at once. Resuming means reloading the library
// information, which leads on to uploading if automatic uploads are allowed.
void VNKCameraUploadEngine::playerStateDidChange() {
    schedule([](VNKCameraUploadEngine& e) {
        auto& r = *e.run_;
        // Any change dismisses a pending resume, and gives back the background time held for it.
        ++r.pausedPlayerGeneration;
        r.endPausedPlayerTask();
        if (e.environment_ && e.environment_->playerIsPlaying()) {
            if (e.status_.load() != VNKCameraUploadEngineStatusIdle) {
                VN_LOG_INFO("Stopping Camera Upload for playback.");
                e._endUpload(nullptr);
            }
            return;
        }
        if (e.environment_ && e.environment_->playerIsPaused()) {
            uint64_t generation = r.pausedPlayerGeneration;
            std::weak_ptr<VNKCameraUploadEngine> weak = e.self();
            // Runs if the background time expires before the delay is over. It gives up the resume
            // it was made for; the number tells it if another change of the player has replaced
            // that one already.
            auto endOwnTask = [weak, generation] {
                auto engine = weak.lock();
                if (!engine) return;
                engine->schedule([generation](VNKCameraUploadEngine& e) {
                    if (e.run_->pausedPlayerGeneration != generation) return;
                    ++e.run_->pausedPlayerGeneration;
                    e.run_->endPausedPlayerTask();
                });
            };
            if (auto application = e.application_.lock())
                r.pausedPlayerTask = application->beginBackgroundTaskWithExpirationHandler(endOwnTask);
            // Waits before resuming, in case playback goes on again shortly. The callback runs on
            // the upload scheduler and can therefore use the run's state; a changed number means
            // the player moved in the meantime.
            e.uploadScheduler_->after(kPausedPlayerResumeDelay, [weak, generation] {
                auto engine = weak.lock();
                if (!engine || engine->run_->pausedPlayerGeneration != generation) return;
                VN_LOG_INFO("Resuming Camera Upload because playback is paused.");
                if (engine->_canReloadLibraryInformation()) engine->_reloadLibraryInformation();
                // Marks this resume as spent, so an expiration handler that comes late finds
                // another number and does nothing.
                ++engine->run_->pausedPlayerGeneration;
                engine->run_->endPausedPlayerTask();
            });
            return;
        }
        if (e._canReloadLibraryInformation()) {
            VN_LOG_INFO("Resuming Camera Upload because playback has ended.");
            e._reloadLibraryInformation();
        }
    });
}

// ---- Progress, notifications, errors, metrics ----------------------------------------------

double VNKCameraUploadEngine::progressForAsset(const VNKAsset& asset, uint64_t byteOffset, int64_t totalBytesSent) {
    // An asset without a size counts as 0, which avoids dividing by zero. Bytes sent earlier are
    // included: with 1000 bytes, an offset of 500 and 250 sent, the result is 0.75. The sum is
    // formed in floating point, since integer division would give 0 until the very end.
    uint64_t size = asset.fileSize();
    if (size == 0) return 0;
    double progress = (double(byteOffset) + double(totalBytesSent)) / double(size);
    if (progress < 0 || progress > 1) engineAssertion("progressForAsset", "progress >= 0 && progress <= 1");
    return progress;
}

// Turns a fraction into whole percent, 0.754 into 75 for example. Comparing these figures is what
// limits the progress notifications.
double VNKCameraUploadEngine::prettyFormatForProgress(double progress) { return std::round(progress * 100.0); }

void VNKCameraUploadEngine::dataTransferManagerUploadTaskDidBegin(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task) {
    schedule([task](VNKCameraUploadEngine& e) {
        auto info = e.taskInfo(task);
        if (!info || info->type != VNKCameraUploadEngineTaskTypeUpload) return;
        // With nothing sent yet, the figure is above zero just for an upload that continues from a
        // resume point far enough into the file, and the log line then speaks of resuming.
        double percentage = prettyFormatForProgress(progressForAsset(*info->asset, info->byteOffset, 0));
        if (percentage > 0)
            VN_LOG_INFO("Resuming upload for asset " + info->asset->filename() + " (" + std::to_string(int64_t(percentage)) + "%).");
        e.postAsset(VNKCameraUploadEngineWillUploadAssetNotification, info->asset);
    });
}

void VNKCameraUploadEngine::dataTransferManagerUploadTaskDidSendBytes(VNKDataTransferManager&, const VNKDataTransferTaskPtr& task, int64_t,
                                                                      int64_t totalBytesSent, int64_t) {
    schedule([task, totalBytesSent](VNKCameraUploadEngine& e) {
        auto info = e.taskInfo(task);
        if (!info || info->type != VNKCameraUploadEngineTaskTypeUpload) return;
        double progress = progressForAsset(*info->asset, info->byteOffset, totalBytesSent);
        double percentage = prettyFormatForProgress(progress);
        // A notification goes out when the whole percentage has risen, not for each packet. The
        // latest figure is stored either way, and handleFailure later uses it to tell whether any
        // data got through.
        if (percentage > e.lastUploadProgress_.load()) {
            VN_LOG_VERBOSE("Asset " + info->asset->filename() + " is uploading (" + std::to_string(int64_t(percentage)) + "%).");
            Dictionary userInfo;
            userInfo.setObjectForKey(Value(info->asset), VNKCameraUploadEngineNotificationInfoKeyAsset);
            userInfo.setObjectForKey(Value(progress), VNKCameraUploadEngineNotificationInfoKeyProgress);
            e.post(VNKCameraUploadEngineUploadAssetProgressNotification, userInfo);
        }
        e.lastUploadProgress_ = percentage;
    });
}

// Adds the names of the registered server and the owner, where known, so a message can mention
// them. It looks the server up and so takes choiceMutex_, which callers must not hold.
ErrorPtr VNKCameraUploadEngine::errorForCode(int64_t code) const {
    Dictionary info;
    if (auto server = registeredServer()) info.setObjectForKey(Value(server->name), VNKCameraUploadEngineUserInfoRegisteredServerNameKey);
    if (environment_)
        if (auto owner = environment_->ownerDisplayName()) info.setObjectForKey(Value(*owner), VNKCameraUploadEngineUserInfoOwnerNameKey);
    return platform::Error::make(VNKCameraUploadEngineErrorDomain, code, info);
}

void VNKCameraUploadEngine::post(const std::string& name, Dictionary userInfo) {
    platform::foundation::NotificationCenter::defaultCenter()->post(name, nullptr, std::move(userInfo));
}

void VNKCameraUploadEngine::postAsset(const std::string& name, const EngineAssetPtr& asset) {
    Dictionary info;
    info.setObjectForKey(Value(asset), VNKCameraUploadEngineNotificationInfoKeyAsset);
    post(name, info);
}

void VNKCameraUploadEngine::postNotificationForDidChangeState() {
    Dictionary info;
    info.setObjectForKey(Value(status_.load()), VNKCameraUploadEngineNotificationInfoKeyState);
    post(VNKCameraUploadEngineDidChangeStateNotification, info);
}

// Without a start time there is no batch, so submitBatchMetricsEvent has nothing to send until the
// next run begins.
void VNKCameraUploadEngine::resetBatchMetricsStatus() {
    sessionCount_ = 0;
    run_->currentUploadSessionStart.reset();
}

// Sends one event per batch, and none if nothing was uploaded. The duration is cut to whole
// seconds, so 12.9 becomes 12. Resetting afterwards keeps a further call of _endUpload from
// reporting the same batch again.
void VNKCameraUploadEngine::submitBatchMetricsEvent() {
    auto& r = *run_;
    if (!r.currentUploadSessionStart || sessionCount_.load() <= 0 || !environment_) return;
    Dictionary properties;
    properties.setObjectForKey(Value(sessionCount_.load()), "itemCount");
    properties.setObjectForKey(Value(int64_t(std::floor(engineMonotonicSeconds() - *r.currentUploadSessionStart))), "duration");
    auto server = registeredServer();
    properties.setObjectForKey(Value(std::string(server && server->ownedByAccount ? "owned" : "shared")), "serverType");
    environment_->submitMetricsEvent("cameraupload:batch", properties);
    resetBatchMetricsStatus();
}

std::string VNKCameraUploadEngine::description() const {
    // The walk's fields belong to the upload scheduler.
    std::string lastUploaded = "(null)";
    uint64_t remaining = 0;
    // The run's fields are read on the scheduler before choiceMutex_ is taken. Waiting for the
    // scheduler with the lock held could hang, because the job in front may need that lock.
    auto readRun = [&] {
        if (run_->lastUploadedAsset) lastUploaded = run_->lastUploadedAsset->filename();
        remaining = run_->numberOfAssetsRemaining;
    };
    if (onScheduler())
        readRun();
    else
        uploadScheduler_->sync(readRun);
    std::ostringstream out;
    std::lock_guard g(choiceMutex_);
    out << "<VNKCameraUploadEngine:" << static_cast<const void*>(this) << " enabled=" << (enabled_.load() ? 1 : 0)
        << " registeredServer=" << registeredServerIdentifier_.value_or("(null)") << " library=" << (library_ ? library_->title : "(null)")
        << " album=" << album_.value_or("(null)") << " lastUploadedAsset=" << lastUploaded << " numberOfAssetsRemaining=" << remaining
        << ">";
    return out.str();
}
