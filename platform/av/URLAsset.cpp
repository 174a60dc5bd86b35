/*
 * Reads a media URL's facts once on a background thread and answers every question about the asset
 * from that single result. A first request for keys starts the read, later ones wait for it or are
 * answered from it, and the handlers run once their keys have a final status. A mutex in the
 * loader guards the state shared by the asset and the thread. Duration, tracks and selection
 * groups are derived from the facts on demand, so they are invalid, empty or null until a read has
 * succeeded. Cancelling is permanent: no read starts afterwards.
 */
#include "platform/av/URLAsset.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <pthread.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace platform::av {

// Falls back from the title to the language code and then to a fixed word, so the name is never
// empty.
std::string MediaSelectionOption::displayName() const {
    if (!track_.title.empty()) return track_.title;
    return track_.languageCode.empty() ? std::string("Unknown") : track_.languageCode;
}

bool MediaSelectionOption::hasMediaCharacteristic(const std::string& characteristic) const {
    return std::find(characteristics_.begin(), characteristics_.end(), characteristic) != characteristics_.end();
}

std::string MediaSelectionOption::description() const {
    return "<MediaSelectionOption: " + mediaType() + ", language = " + extendedLanguageTag() + ", title = " + displayName() + ">";
}

// Answers null for a group that may be left without a selection, even when it has options;
// otherwise the order of the media's tracks decides, as the first option wins.
MediaSelectionOptionPtr MediaSelectionGroup::defaultOption() const {
    if (allowsEmptySelection_ || options_.empty()) return nullptr;
    return options_.front();
}

// State of one read, owned jointly by the asset and the loader thread, so the thread can finish
// after the asset is destroyed. Hold m for any access to the fields; open() and the handlers run
// without it.
struct URLAsset::Loader {
    enum class Phase { Idle, Running, Done };

    std::mutex m;
    Phase phase = Phase::Idle;
    bool cancelled = false;
    std::map<std::string, KeyValueStatus> statuses;
    std::optional<MediaFacts> facts;
    ErrorPtr error;
    // Requests not yet answered, in the order they were made: the keys each needs and its handler,
    // which may be empty.
    std::vector<std::pair<std::vector<std::string>, std::function<void()>>> waiting;
    // While the loader thread runs the handlers of its read, a handler asked for meanwhile joins
    // them here, so that it runs after the ones asked for before it.
    bool delivering = false;
    std::vector<std::function<void()>> late;
    // Set while the media is being opened, so that cancel() can reach the reader and interrupt it.
    std::shared_ptr<MediaReader> reader;
    std::shared_ptr<MediaReader> opened;  // kept for a real-time item to read on
    // The asset's destructor moves this out to join or detach it; destroying a std::thread that is
    // still joinable would terminate the process.
    std::thread thread;

    // Keys whose status is final (loaded, failed or cancelled).
    bool allFinal(const std::vector<std::string>& keys) const {
        // A key that was never asked for is not final, while an empty key list counts as final at
        // once.
        return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
            auto it = statuses.find(key);
            return it != statuses.end() && it->second != KeyValueStatus::Loading && it->second != KeyValueStatus::Unknown;
        });
    }

    // Removes the requests whose keys are all final and answers their handlers in asking order,
    // dropping empty ones. The caller must hold m, and must release it before calling the
    // handlers, since they may call back into the asset.
    std::vector<std::function<void()>> takeReadyHandlers() {
        std::vector<std::function<void()>> ready;
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (!allFinal(it->first)) {
                ++it;
                continue;
            }
            if (it->second) ready.push_back(std::move(it->second));
            it = waiting.erase(it);
        }
        return ready;
    }

    // Body of the loader thread. A scripted failure wins over scripted facts, and either one
    // avoids touching the media; only without both is a reader opened.
    void run(std::string URL, MediaScript script, MediaReaderOptions options) {
        std::optional<MediaFacts> found;
        ErrorPtr failure;
        if (script.loadFailCode) {
            failure = Error::make(script.failDomain, *script.loadFailCode,
                                  {{LocalizedDescriptionKey, foundation::Value("The media could not be loaded")}});
        } else if (script.facts) {
            found = script.facts;
        } else {
            // The local reference keeps the reader alive through open(), which runs unlocked
            // because it can take long. The reader is published under the lock, so a cancel either
            // comes first and nothing is opened, or finds the reader and interrupts it.
            std::shared_ptr<MediaReader> mine;
            {
                std::lock_guard g(m);
                if (!cancelled) reader = mine = std::make_shared<MediaReader>(URL, options);
            }
            if (mine) {
                failure = mine->open();
                if (!failure) found = mine->facts();
            }
        }
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard g(m);
            phase = Phase::Done;
            if (script.realTime && !failure) opened = std::move(reader);
            reader.reset();
            // cancel() has already marked the keys and taken the waiting handlers, so the result
            // is dropped and no facts appear after a cancel.
            if (cancelled) return;
            facts = std::move(found);
            error = std::move(failure);
            // One read settles every key, whatever its name: all that are still loading succeed or
            // fail together.
            for (auto& [key, status] : statuses) {
                if (status == KeyValueStatus::Loading) status = error ? KeyValueStatus::Failed : KeyValueStatus::Loaded;
            }
            ready = takeReadyHandlers();
            delivering = true;
        }
        // Handlers run unlocked, in rounds. With A and B ready, if A asks for more keys with
        // handler C, C goes to late and runs in the second round, after B. The flag is cleared
        // under the same lock that found late empty, so no handler can be added in between and
        // forgotten.
        for (;;) {
            for (auto& handler : ready) handler();
            std::lock_guard g(m);
            ready = std::move(late);
            late.clear();
            if (ready.empty()) {
                delivering = false;
                return;
            }
        }
    }

    // Stops the read; keys still loading become cancelled. Answers the handlers to call.
    std::vector<std::function<void()>> cancel() {
        std::lock_guard g(m);
        // A finished read keeps its results; cancelling it changes nothing.
        if (phase == Phase::Done) return {};
        cancelled = true;
        for (auto& [key, status] : statuses) {
            if (status == KeyValueStatus::Loading) status = KeyValueStatus::Cancelled;
        }
        if (reader) reader->interrupt();
        return takeReadyHandlers();
    }
};

URLAsset::URLAsset(std::string URL, foundation::Dictionary options)
    : URL_(std::move(URL)), options_(std::move(options)), loader_(std::make_shared<Loader>()) {
    // The script is copied when the asset is created, so one registered later for this URL affects
    // new assets only.
    script_ = SimulatedMedia::scriptForURL(URL_).value_or(MediaScript{});
}

std::shared_ptr<URLAsset> URLAsset::create(std::string URL, foundation::Dictionary options) {
    return std::shared_ptr<URLAsset>(new URLAsset(std::move(URL), std::move(options)));
}

URLAsset::~URLAsset() {
    // Whoever asked for keys still hears back, though the asset is gone: they are cancelled.
    for (auto& handler : loader_->cancel()) {
        if (handler) dispatch::DispatchQueue::global()->async(std::move(handler));
    }
    std::thread thread;
    {
        std::lock_guard g(loader_->m);
        thread = std::move(loader_->thread);
    }
    // There is nothing to wait for if no read was ever started or the thread could not be created.
    if (!thread.joinable()) return;
    // A handler run by the loader thread may drop the last reference to its asset.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        // The wait includes handlers the loader thread is still running, so whoever drops the last
        // reference must not hold a lock those handlers need.
        thread.join();
    }
}

// Safe to call repeatedly: the first call starts the read, calls during it join the waiting list,
// and calls after it get their statuses at once. The handler never runs inside this call.
void URLAsset::loadValuesAsynchronouslyForKeys(const std::vector<std::string>& keys, std::function<void()> handler) {
    auto loader = loader_;
    std::unique_lock g(loader->m);
    // A cancelled read also ends in the Done phase but has no result to hand out, so it does not
    // count here.
    bool done = loader->phase == Loader::Phase::Done && !loader->cancelled;
    for (const auto& key : keys) {
        auto& status = loader->statuses[key];
        if (status == KeyValueStatus::Loaded || status == KeyValueStatus::Failed) continue;
        status = done ? (loader->error ? KeyValueStatus::Failed : KeyValueStatus::Loaded) : KeyValueStatus::Loading;
    }
    if (done && loader->delivering) {
        if (handler) loader->late.push_back(std::move(handler));
        return;
    }
    if (done || loader->cancelled) {
        g.unlock();
        // The media was read already: the handler still runs later, on another thread.
        if (handler) dispatch::DispatchQueue::global()->async(std::move(handler));
        return;
    }
    loader->waiting.emplace_back(keys, std::move(handler));
    // A single thread serves all requests; keys added while it runs are settled by the same
    // result.
    if (loader->phase != Loader::Phase::Idle) return;
    loader->phase = Loader::Phase::Running;
    try {
        // The thread gets copies and the shared loader, never the asset itself, which may be
        // destroyed while the read goes on.
        loader->thread = std::thread([loader, URL = URL_, script = script_, readerOptions = readerOptions()] {
            pthread_setname_np(pthread_self(), "av.asset-loader");
            loader->run(URL, script, readerOptions);
        });
    } catch (const std::system_error& e) {
        // Refused a thread (the process's limit): the read fails as one that could not open the
        // media does, so whoever waits for its keys hears back instead of waiting for good.
        loader->phase = Loader::Phase::Done;
        loader->error =
            Error::make("NSPOSIXErrorDomain", e.code().value(),
                        {{LocalizedDescriptionKey, foundation::Value(std::string("No thread to read the media: ") + e.what())}});
        for (auto& [key, status] : loader->statuses) {
            if (status == KeyValueStatus::Loading) status = KeyValueStatus::Failed;
        }
        auto ready = loader->takeReadyHandlers();
        g.unlock();
        VN_LOG_WARNING(std::string("Media: cannot start a thread to read an asset: ") + e.what());
        for (auto& handler : ready) dispatch::DispatchQueue::global()->async(std::move(handler));
    }
}

// Hands the reader over once: a second call answers null, as does a call before the read is done
// or for a script without real-time loading.
std::shared_ptr<MediaReader> URLAsset::takeOpenedReader() {
    std::lock_guard g(loader_->m);
    return std::move(loader_->opened);
}

MediaReaderOptions URLAsset::readerOptions() const {
    MediaReaderOptions readerOptions;
    // A missing option, or one that is not a dictionary, leaves the reader's default options in
    // place.
    if (auto headers = options_.objectForKey(URLAssetHTTPHeaderFieldsKey); headers.dictionary()) {
        for (const auto& [name, value] : *headers.dictionary()) readerOptions.HTTPHeaderFields[name] = value.stringValue();
    }
    return readerOptions;
}

// The error is always written when a pointer is passed, so an old value is cleared; it is set only
// for a failed key, and a cancelled key reports null.
KeyValueStatus URLAsset::statusOfValueForKey(const std::string& key, ErrorPtr* error) const {
    std::lock_guard g(loader_->m);
    auto it = loader_->statuses.find(key);
    auto status = it == loader_->statuses.end() ? KeyValueStatus::Unknown : it->second;
    if (error) *error = status == KeyValueStatus::Failed ? loader_->error : nullptr;
    return status;
}

void URLAsset::cancelLoading() {
    for (auto& handler : loader_->cancel()) {
        if (handler) dispatch::DispatchQueue::global()->async(std::move(handler));
    }
}

std::optional<MediaFacts> URLAsset::facts() const {
    std::lock_guard g(loader_->m);
    return loader_->facts;
}

ErrorPtr URLAsset::loadError() const {
    std::lock_guard g(loader_->m);
    return loader_->error;
}

// Invalid until facts exist, which includes a failed read. A live script overrides a finite length
// found in the media.
MediaTime URLAsset::duration() const {
    auto f = facts();
    if (!f) return MediaTime::invalid();
    if (f->indefinite || script_.live) return MediaTime::indefinite();
    return MediaTime::withSeconds(f->duration, 1000);
}

// Builds new track objects on each call, so tracks from two calls must not be compared by pointer.
std::vector<AssetTrackPtr> URLAsset::tracks() const {
    std::vector<AssetTrackPtr> out;
    if (auto f = facts()) {
        for (const auto& track : f->tracks) out.push_back(std::make_shared<AssetTrack>(track));
    }
    return out;
}

std::vector<AssetTrackPtr> URLAsset::tracksWithMediaType(const std::string& mediaType) const {
    auto all = tracks();
    std::erase_if(all, [&](const AssetTrackPtr& t) { return t->mediaType() != mediaType; });
    return all;
}

// Asks for each group in turn, which also builds and caches it.
std::vector<std::string> URLAsset::availableMediaCharacteristicsWithMediaSelectionOptions() const {
    std::vector<std::string> out;
    if (mediaSelectionGroupForMediaCharacteristic(MediaCharacteristicAudible)) out.push_back(MediaCharacteristicAudible);
    if (mediaSelectionGroupForMediaCharacteristic(MediaCharacteristicLegible)) out.push_back(MediaCharacteristicLegible);
    return out;
}

MediaSelectionGroupPtr URLAsset::mediaSelectionGroupForMediaCharacteristic(const std::string& characteristic) const {
    auto f = facts();
    // Answered before the cache is touched: storing null here would hide the group once the media
    // has been read.
    if (!f) return nullptr;
    std::lock_guard g(groupsMutex_);
    // Repeated calls get the same group and option objects, unlike tracks(), so a selection can
    // refer to them by pointer.
    if (auto cached = groups_.find(characteristic); cached != groups_.end()) return cached->second;
    std::vector<MediaSelectionOptionPtr> options;
    for (const auto& track : f->tracks) {
        if (characteristic == MediaCharacteristicAudible && track.mediaType == MediaTypeAudio) {
            options.push_back(std::make_shared<MediaSelectionOption>(track, std::vector<std::string>{MediaCharacteristicAudible}));
        } else if (characteristic == MediaCharacteristicLegible && track.mediaType == MediaTypeSubtitle) {
            options.push_back(std::make_shared<MediaSelectionOption>(track, std::vector<std::string>{MediaCharacteristicLegible}));
        } else if (characteristic == MediaCharacteristicLegible && track.mediaType == MediaTypeClosedCaption) {
            options.push_back(std::make_shared<MediaSelectionOption>(
                track, std::vector<std::string>{MediaCharacteristicLegible, MediaCharacteristicTranscribesSpokenDialog}));
        }
    }
    // Without matching tracks the answer is null rather than an empty group, and that null is
    // cached too, since the facts no longer change.
    auto group =
        options.empty() ? nullptr : std::make_shared<MediaSelectionGroup>(std::move(options), characteristic == MediaCharacteristicLegible);
    groups_[characteristic] = group;
    return group;
}

// Needs at least one video or audio track: media with subtitles alone is not playable, nor is an
// asset that has not been read.
bool URLAsset::isPlayable() const {
    auto f = facts();
    return f && std::any_of(f->tracks.begin(), f->tracks.end(),
                            [](const TrackFacts& t) { return t.mediaType == MediaTypeVideo || t.mediaType == MediaTypeAudio; });
}

}  // namespace platform::av
