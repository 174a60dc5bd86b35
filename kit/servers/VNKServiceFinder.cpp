/*
 * Broadcasts a search on a timer, turns the replies into device records and tells a delegate when
 * devices appear, change or fall silent. beginSearching opens the socket and starts the timer;
 * each tick runs updateServices, which sends the search and drops expired records, while replies
 * reach receive through the main run loop. services_ is shared by all these paths and by loading
 * and saving through the storage controller. Delegates may call back into the finder during a
 * report, so the list is changed before a report and loops run over copies or return straight
 * after it.
 */
#include "kit/servers/VNKServiceFinder.h"

#include "kit/Foundation/DataAdditions.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/net/UDPSocket.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

using platform::ErrorPtr;
using platform::foundation::Dictionary;

namespace {

double finderNow() { return platform::foundation::Date::now().timeIntervalSince1970(); }

// Keeps empty parts: "a\r\nb\r\n" gives "a", "b" and "", and an empty text gives one empty part.
// The separator must not be empty, or the search would never advance.
std::vector<std::string> finderSplit(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

// Shared by finder and advertizer to choose between reopening and giving up. The codes are read as
// errno values only within the socket's own error domain. True implies a non-null error, which
// both callers rely on when they log its code.
bool VNKDiscoverySocketCloseIsRecoverable(const platform::ErrorPtr& error) {
    if (!error || error->domain() != platform::net::UDPSocketErrorDomain) return false;
    switch (error->code()) {
        case EACCES:
        case EINTR:
        case EPIPE:
        case EADDRNOTAVAIL:
        case ENETUNREACH:
        case EHOSTUNREACH: return true;
        default: return false;
    }
}

// Creation counts as being heard: the time stamped here is what receive copies onto a known record
// and what expiry is measured from.
VNKDiscoveredDeviceRecord::VNKDiscoveredDeviceRecord(std::string host, Dictionary headers)
    : host_(std::move(host)), headers_(std::move(headers)), lastSeenAt_(finderNow()) {}

std::shared_ptr<VNKDiscoveredDeviceRecord> VNKDiscoveredDeviceRecord::recordFromDatagram(const std::string& payload,
                                                                                         const std::string& host) {
    // Overlong forms, surrogates and values past U+10FFFF are refused with the rest: such a name
    // would travel on into the stored list and everything that shows or sends it.
    if (!vnk_utf8String(platform::foundation::Data::fromString(payload))) return nullptr;
    auto lines = finderSplit(payload, "\r\n");
    // Some devices end their lines with a bare LF.
    if (lines.size() == 1) lines = finderSplit(lines.front(), "\n");
    if (lines.empty()) return nullptr;
    const std::string& first = lines.front();
    // Accepts a search reply of whatever protocol version, or a device's unprompted greeting.
    // Other first lines give null, among them "M-SEARCH * HTTP/1.1", so searches sent by other
    // finders are not taken for devices.
    if (!first.ends_with(" 200 OK") && first != "HELLO * HTTP/1.0") return nullptr;
    Dictionary headers;
    for (size_t i = 1; i < lines.size(); ++i) {
        auto parts = finderSplit(lines[i], ": ");
        // Only a line with exactly one ": " is kept: "Port: 32400" splits into two parts and is
        // stored under "Port". The blank closing line gives one part and is skipped, as is a value
        // that itself contains ": ".
        if (parts.size() == 2) headers.setObjectForKey(parts[1], parts[0]);
    }
    return std::make_shared<VNKDiscoveredDeviceRecord>(host, std::move(headers));
}

std::optional<std::string> VNKDiscoveredDeviceRecord::header(const std::string& name) const {
    // Gives nothing both for a missing header and for one whose value is not a string, which
    // matters for dictionaries read back from storage.
    const auto* value = headers_.find(name);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

uint64_t VNKDiscoveredDeviceRecord::port() const {
    auto text = header("Port");
    uint64_t value = 0;
    if (!text) return 0;
    // Reads leading digits and ignores what follows, so "32400x" gives 32400. Text that starts
    // with no digit, or a number too large for 64 bits, gives 0. The result is not limited to the
    // 16-bit port range.
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    return ec == std::errc() ? value : 0;
}

// Decides whether a reply belongs to a known device. Other headers may differ, which receive
// treats as an update and not as a new device. Two missing identifiers compare equal, so host and
// port alone then decide.
bool VNKDiscoveredDeviceRecord::isEqual(const VNKDiscoveredDeviceRecord& other) const {
    return host_ == other.host_ && port() == other.port() && header("Resource-Identifier") == other.header("Resource-Identifier");
}

std::shared_ptr<VNKServiceFinder> VNKServiceFinder::create(std::string name, std::string host, uint16_t port, uint16_t searchResponsePort,
                                                           std::optional<Dictionary> searchHeaders, std::string bindAddress,
                                                           std::shared_ptr<VNKStorageController> storageController) {
    std::shared_ptr<VNKServiceFinder> finder(new VNKServiceFinder);
    finder->name_ = std::move(name);
    finder->host_ = host.empty() ? "255.255.255.255" : std::move(host);
    finder->port_ = port;
    // Zero means the port after the search port: searching on 32414 listens on 32415.
    finder->searchResponsePort_ = searchResponsePort != 0 ? searchResponsePort : static_cast<uint16_t>(port + 1);
    finder->searchHeaders_ = std::move(searchHeaders);
    finder->bindAddress_ = std::move(bindAddress);
    finder->storageController_ = std::move(storageController);
    // Observers and the storage delegate both need a finder already owned by a shared_ptr, which
    // is why this wiring is done here and not in the constructor.
    finder->observeApplicationLifecycle();
    if (finder->storageController_) {
        finder->storageController_->setDelegate(finder);
        // No delegate has been set yet, so this fills the list without reporting; later loads do
        // report.
        finder->loadServiceData();
    }
    return finder;
}

void VNKServiceFinder::observeApplicationLifecycle() {
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    std::weak_ptr<VNKServiceFinder> weak = weak_from_this();
    lifecycleObservers_.push_back(center->addObserver(platform::foundation::ApplicationDidEnterBackgroundNotification, nullptr,
                                                      [weak](const platform::foundation::Notification&) {
                                                          auto finder = weak.lock();
                                                          if (!finder) return;
                                                          // Saved before pausing, and also when the finder is
                                                          // not running.
                                                          finder->saveServiceData();
                                                          if (finder->running_) finder->pause();
                                                      }));
    // A termination signal ends the app from the foreground, without entering the background first.
    lifecycleObservers_.push_back(center->addObserver(platform::foundation::ApplicationWillTerminateNotification, nullptr,
                                                      [weak](const platform::foundation::Notification&) {
                                                          if (auto finder = weak.lock()) finder->saveServiceData();
                                                      }));
    lifecycleObservers_.push_back(center->addObserver(
        platform::foundation::ApplicationWillEnterForegroundNotification, nullptr, [weak](const platform::foundation::Notification&) {
            auto finder = weak.lock();
            // paused_ does not say who paused the finder, so one paused by a direct call is
            // resumed here too.
            if (!finder || !finder->paused_) return;
            ErrorPtr error;
            if (!finder->resumeWithError(&error))
                VN_LOG_ERROR("Error resuming service finder for " + finder->name_ +
                             " after entering foreground: " + (error ? error->description() : std::string("(null)")));
        }));
}

// Replaces the whole list, then reports the old records as removed and the loaded ones as added.
// Both lists are in place before the first report, so a delegate that looks at the finder sees the
// new state.
void VNKServiceFinder::loadServiceData() {
    auto previous = services_;
    services_.clear();
    auto stored = storageController_ ? storageController_->unarchiveObjectWithName(storedListName()) : platform::foundation::Value();
    if (const auto* list = stored.array()) {
        for (const auto& entry : *list) {
            const auto* fields = entry.dictionary();
            const auto* host = fields ? fields->find("host") : nullptr;
            const auto* headers = fields ? fields->find("headers") : nullptr;
            // A damaged entry is skipped rather than failing the whole list.
            if (!host || !host->string() || !headers || !headers->dictionary()) continue;
            // The stored entry holds no time, so the record counts as heard just now and a device
            // gets a full expiry interval to answer after loading.
            services_.push_back(std::make_shared<VNKDiscoveredDeviceRecord>(*host->string(), *headers->dictionary()));
        }
        VN_LOG_DEBUG("Loaded " + std::to_string(services_.size()) + " services of type " + name_);
    } else {
        VN_LOG_DEBUG("No existing service data for " + name_);
    }
    // Set even when nothing was stored: an empty list is still a list that new devices may join.
    hasList_ = true;
    auto delegate = delegate_.lock();
    if (!delegate) return;
    for (const auto& record : previous) delegate->serviceFinderDidRemoveService(*this, record);
    for (const auto& record : services()) {
        // A delegate that stopped the finder from an earlier report was told this one went with
        // the rest: offered now, it would stay with the delegate for good.
        if (std::find(services_.begin(), services_.end(), record) == services_.end()) continue;
        delegate->serviceFinderDidAddService(*this, record);
    }
}

void VNKServiceFinder::saveServiceData() {
    if (!storageController_) return;
    platform::foundation::Array list;
    // Only host and headers are written, the two fields loadServiceData requires of an entry.
    for (const auto& record : services_) list.push_back(Dictionary{{"host", record->host()}, {"headers", record->headers()}});
    storageController_->archiveObjectWithName(platform::foundation::Value(std::move(list)), storedListName());
    VN_LOG_VERBOSE("Saved " + std::to_string(services_.size()) + " services of type " + name_);
}

void VNKServiceFinder::storageControllerWillUnloadUserData(VNKStorageController&) {
    // Must come before the list is emptied, or the stored list would be overwritten with nothing.
    saveServiceData();
    auto removed = std::move(services_);
    services_.clear();
    // The socket stays open and searches go on, but until the next load receive stores no records
    // and updateServices skips expiry. Devices that answer meanwhile are reported as added without
    // being kept, so the same one can be reported repeatedly.
    hasList_ = false;
    auto delegate = delegate_.lock();
    for (const auto& record : removed)
        if (delegate) delegate->serviceFinderDidRemoveService(*this, record);
}

void VNKServiceFinder::storageControllerDidLoadUserData(VNKStorageController&) { loadServiceData(); }

VNKServiceFinder::~VNKServiceFinder() {
    // Not stop(): the delegate must not see a half-destroyed finder.
    endSearching();
}

uint16_t VNKServiceFinder::boundPort() const { return socket_ ? socket_->localPort() : 0; }

std::string VNKServiceFinder::searchDatagram(const std::optional<Dictionary>& headers) {
    // Without headers this is the request line and a blank line. Its opening matches the prefix
    // VNKServiceAdvertizer tests before answering.
    return "M-SEARCH * HTTP/1.1\r\n" + (headers ? vnk_HTTPHeadersStringValue(*headers) : std::string()) + "\r\n";
}

bool VNKServiceFinder::startWithError(ErrorPtr* error) {
    VN_LOG_INFO("Starting service finder for " + name_);
    // On failure running_ stays false, so the lifecycle observers neither pause nor retry this
    // finder.
    running_ = beginSearching(error);
    paused_ = false;
    return running_;
}

void VNKServiceFinder::stop() {
    VN_LOG_INFO("Stopping service finder for " + name_);
    endSearching();
    if (recovery_) platform::dispatch::RunLoop::main().cancelPerforms(recovery_.get(), "recover");
    recovery_.reset();
    // Moved out before reporting, so a delegate that calls back sees an empty list and a nested
    // stop reports nothing twice.
    auto removed = std::move(services_);
    services_.clear();
    auto delegate = delegate_.lock();
    for (const auto& record : removed)
        if (delegate) delegate->serviceFinderDidRemoveService(*this, record);
    paused_ = false;
    running_ = false;
}

// Unlike stop, keeps the records and reports no removals, so the delegate's view survives a spell
// in the background.
void VNKServiceFinder::pause() {
    endSearching();
    if (recovery_) platform::dispatch::RunLoop::main().cancelPerforms(recovery_.get(), "recover");
    recovery_.reset();
    paused_ = true;
    VN_LOG_INFO("Paused service finder for " + name_);
}

bool VNKServiceFinder::resumeWithError(ErrorPtr* error) {
    if (!paused_) return true;
    VN_LOG_INFO("Resuming service finder for " + name_);
    // Time in the background is not silence.
    double now = finderNow();
    // Without this, a pause longer than the expiry interval would make the first updateServices
    // after reopening remove devices before they had a chance to answer.
    for (const auto& record : services_) record->setLastSeenAt(now);
    // Not restored if the reopening fails; a running finder is paused at the next background and
    // tried again at the foreground after it.
    paused_ = false;
    return beginSearching(error);
}

bool VNKServiceFinder::beginSearching(ErrorPtr* error) {
    if (socket_) return true;
    std::weak_ptr<VNKServiceFinder> weak = weak_from_this();
    // Kept in a local until each step has succeeded, so a failure leaves socket_ empty and a later
    // call can start afresh.
    auto socket = std::make_unique<platform::net::UDPSocket>(
        [weak](const std::string& payload, const std::string& host, uint16_t) {
            if (auto finder = weak.lock()) finder->receive(payload, host);
        },
        [](std::function<void()> job) { platform::dispatch::RunLoop::main().perform(std::move(job)); },
        // On the main thread like the data; a socket this finder has already let go never reports.
        [weak](const ErrorPtr& closeError) {
            if (auto finder = weak.lock()) finder->socketDidCloseWithError(closeError);
        });
    // The steps run in this order and the first failure skips the rest.
    ErrorPtr failure = socket->enableBroadcast();
    if (failure) {
        VN_LOG_ERROR("Error enabling socket broadcast: " + failure->description());
    } else if ((failure = socket->bind(bindAddress_, searchResponsePort_))) {
        VN_LOG_ERROR("Error binding to port " + std::to_string(searchResponsePort_) + ": " + failure->description());
    } else if ((failure = socket->beginReceiving())) {
        VN_LOG_ERROR("Error beginning receiving: " + failure->description());
    }
    if (failure) {
        if (error) *error = failure;
        return false;
    }
    // Must precede updateServices, which returns at once without a socket. That call sends the
    // first search now instead of one interval later.
    socket_ = std::move(socket);
    updateServices();
    timer_ = platform::dispatch::Timer::scheduledTimer(VNKServiceFinderSearchInterval, true, [weak](platform::dispatch::Timer&) {
        if (auto finder = weak.lock()) finder->updateServices();
    });
    return true;
}

// Leaves services_ alone; stop clears it, while pausing and socket closes keep it. With the timer
// gone nothing expires until searching begins again.
void VNKServiceFinder::endSearching() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (socket_) socket_->close();
    socket_.reset();
}

// Both branches leave running_ as it was and report no removals. After a close that is not
// recoverable, known devices therefore stay listed until the finder is stopped or searching
// resumes.
void VNKServiceFinder::socketDidCloseWithError(const ErrorPtr& error) {
    if (!VNKDiscoverySocketCloseIsRecoverable(error)) {
        VN_LOG_ERROR("Socket closed with error: " + (error ? error->description() : std::string("(null)")));
        endSearching();
        return;
    }
    VN_LOG_VERBOSE("Encountered POSIX error " + std::to_string(error->code()) + " from socket - attempting to recover.");
    endSearching();
    // A second close replaces the pending reopening instead of adding another, and the delay
    // starts over.
    if (recovery_) platform::dispatch::RunLoop::main().cancelPerforms(recovery_.get(), "recover");
    recovery_ = std::make_shared<int>(0);
    std::weak_ptr<VNKServiceFinder> weak = weak_from_this();
    platform::dispatch::RunLoop::main().performAfterDelay(recovery_, "recover", VNKDiscoverySocketRecoveryDelay, [weak] {
        auto finder = weak.lock();
        // Stopping and pausing cancel this job, and the flags are tested again so that it cannot
        // open a socket against either.
        if (!finder || !finder->running_ || finder->paused_) return;
        finder->recovery_.reset();
        // A failure here waits for the next pause and resume, or stop and start.
        finder->beginSearching(nullptr);
    });
}

void VNKServiceFinder::updateServices() {
    if (!socket_) return;
    // A failed send is only logged: expiry below still runs and the next tick tries again.
    if (auto failure = socket_->sendTo(searchDatagram(searchHeaders_), host_, port_))
        VN_LOG_ERROR("Unable to broadcast search packet for " + name_ + ": " + failure->description());
    // Expiry follows the search at once, so a silent service goes between 30 and 40 seconds after it was last heard.
    if (!hasList_) return;
    double now = finderNow();
    // Reports may change services_, so the loop walks a copy while removals go to the real list.
    auto snapshot = services_;
    auto delegate = delegate_.lock();
    for (const auto& record : snapshot) {
        // The difference is negative for a record heard in the past. With an interval of 30, one
        // last heard at 100 is kept at 130, since -30 is not below -30, and removed at 131.
        if (record->lastSeenAt() - now >= -VNKServiceFinderExpiryInterval) continue;
        // A delegate that stopped the finder from an earlier report has heard of this one already.
        if (std::erase(services_, record) == 0) continue;
        if (delegate) delegate->serviceFinderDidRemoveService(*this, record);
    }
}

void VNKServiceFinder::receive(const std::string& payload, const std::string& host) {
    // A finder without a socket takes in nothing, so a stopped or paused one gains no records.
    if (!socket_) return;
    auto record = VNKDiscoveredDeviceRecord::recordFromDatagram(payload, host);
    if (!record) return;
    auto delegate = delegate_.lock();
    for (const auto& known : services_) {
        // Known devices are handled before the size limit is looked at, so a full list still
        // refreshes and updates the devices it holds.
        if (!known->isEqual(*record)) continue;
        known->setLastSeenAt(record->lastSeenAt());
        // An unchanged reply only renews the time, which spares the delegate a report for each
        // search answered.
        if (known->headers() == record->headers()) return;
        known->setHeaders(record->headers());
        // Handed over as a copy: a delegate that stops the finder empties the list `known` is in.
        auto updated = known;
        if (delegate) delegate->serviceFinderDidUpdateService(*this, updated);
        return;
    }
    if (hasList_ && services_.size() >= VNKServiceFinderMaximumServices) {
        // Said once per flood: the list has room again when a service expires.
        if (!listWasFull_)
            VN_LOG_WARNING("Ignoring new services of type " + name_ + ": already listing " + std::to_string(services_.size()));
        listWasFull_ = true;
        return;
    }
    listWasFull_ = false;
    // Added before the report, so a delegate that stops the finder from inside it also gets the
    // matching removal.
    if (hasList_) services_.push_back(record);
    if (delegate) delegate->serviceFinderDidAddService(*this, record);
}
