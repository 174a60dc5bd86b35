/*
 * Keeps one server-sent event stream open over libcurl and reports it to a delegate. open() starts
 * an I/O thread in Impl::run(); the answer passes through sseHeader, sseBody and the parser, and
 * finished events go to a serial queue where the delegate takes them. A stream is used once: after
 * a failure or close() it cannot be opened again. Owner, I/O thread and queue share the Impl,
 * whose mutex guards state, delegate and close flag, while the parser stays with the I/O thread.
 */
#include "platform/net/EventSource.h"

#include "platform/net/CurlHelpers.h"
#include "platform/runtime/HttpRedirects.h"
#include "platform/runtime/NetGuard.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::net {

// Handles the line gathered in line_ and returns an event only at the blank line that closes one
// with data. "id: 7", "data: a", "data: b" and a blank line give one event with ID 7, type
// "message" and the data a and b on two lines.
std::optional<ServerSentEvent> ServerSentEventParser::endLine() {
    if (dropping_) {
        // Only the blank line that ends the dropped event ends the dropping.
        dropping_ = droppedLineHadBytes_;
        // Cleared for the line that follows: if that one ends with the flag still false, it was
        // blank and the dropping stops.
        droppedLineHadBytes_ = false;
        return std::nullopt;
    }
    std::string line;
    line.swap(line_);
    if (line.empty()) {
        // A blank line ends the event; one without data lines is dropped.
        std::optional<ServerSentEvent> event;
        // Unlike data and type, the ID is kept past the blank line, so later events without an id
        // line carry the last one seen.
        if (hasData_) event = ServerSentEvent{lastEventID_, event_.empty() ? "message" : event_, data_};
        data_.clear();
        event_.clear();
        hasData_ = false;
        return event;
    }
    if (line.front() == ':') return std::nullopt;  // a comment (keep-alive)
    auto colon = line.find(':');
    // Without a colon this takes the whole line, so a bare "data" counts as a data field with an
    // empty value.
    std::string field = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    // One space belongs to the syntax and any further ones to the value: "data:  x" keeps a single
    // space before the x.
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (field == "data") {
        // The flag decides rather than the length of data_, because an empty first data line must
        // still be followed by its line break.
        if (hasData_) data_.push_back('\n');
        data_ += value;
        hasData_ = true;
    } else if (field == "event") {
        event_ = value;
    } else if (field == "id" && value.find('\0') == std::string::npos) {
        lastEventID_ = value;
    }
    return std::nullopt;
}

// Gives up the event being gathered and skips input up to its closing blank line. lastEventID_ is
// left alone, even if the dropped event had set it.
void ServerSentEventParser::dropEvent() {
    // Swapped with empty strings, so the memory goes too.
    std::string().swap(line_);
    std::string().swap(data_);
    event_.clear();
    hasData_ = false;
    dropping_ = true;
    // The line being cut off counts as one with bytes; otherwise its own line end would pass for
    // the blank line that closes the event.
    droppedLineHadBytes_ = true;
}

// Moves forward only. Redirects stay in Connecting, since nothing but a 200 answer opens the
// stream, and Ended is final.
enum class StreamState { Idle, Connecting, Open, Ended };

// The I/O thread holds a strong reference, so this outlives an EventSource destroyed while the
// thread is finishing. Queued reports hold a weak one and lapse once it is gone.
struct EventSource::Impl : std::enable_shared_from_this<EventSource::Impl> {
    URLRequest request;
    URLSessionConfiguration configuration;
    URLSessionTrustHandler trustHandler;
    dispatch::DispatchQueuePtr queue = dispatch::DispatchQueue::createSerial("EventSource");

    mutable std::mutex mutex;
    StreamState state = StreamState::Idle;
    bool closedByOwner = false;
    std::weak_ptr<EventSourceDelegate> delegate;
    std::weak_ptr<EventSource> owner;

    // Separate from closedByOwner because the transfer loop polls it without the lock and the
    // destructor raises it too.
    std::atomic<bool> stopping{false};
    CURLM* multi = nullptr;
    std::thread io;

    // Bytes of the events handed to the callback queue and not yet taken.
    std::atomic<size_t> waitingEventBytes{0};

    // I/O thread only.
    ServerSentEventParser parser;
    bool outran = false;  // the events came faster than the delegate took them
    long status = 0;
    std::string guardRefusal;
    std::string certificateName;

    // Runs the report on the callback queue unless the owner closed the stream meanwhile.
    // `waitingBytes` are taken off waitingEventBytes once the report has run or been skipped.
    void report(std::function<void(EventSourceDelegate&, EventSource&)> call, bool evenAfterClose = false, size_t waitingBytes = 0) {
        // The caller may be on the I/O thread; everything the delegate sees happens later, on the
        // queue, in the order it was reported.
        std::weak_ptr<Impl> weak = shared_from_this();
        queue->async([weak, call = std::move(call), evenAfterClose, waitingBytes] {
            auto self = weak.lock();
            if (!self) return;
            // A guard object, so the bytes come off on the early return for a closed stream as
            // well. Missing that path would leave the count too high and make the limit trip
            // early.
            struct Taken {
                Impl& impl;
                size_t bytes;
                ~Taken() { impl.waitingEventBytes -= bytes; }
            } taken{*self, waitingBytes};
            std::shared_ptr<EventSourceDelegate> d;
            std::shared_ptr<EventSource> source;
            {
                std::lock_guard g(self->mutex);
                if (self->closedByOwner && !evenAfterClose) return;
                d = self->delegate.lock();
                source = self->owner.lock();
            }
            // Called with the mutex released, so the delegate may call close() or isOpen() from
            // inside its callback. Both strong references last until the call returns.
            if (d && source) call(*d, *source);
        });
    }

    void run();
};

namespace {

// libcurl hands over one header line per call. Every response head opens with its own status line,
// so after a redirect the status is that of the newest answer; "HTTP/1.1 200 OK" gives 200.
size_t sseHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* impl = static_cast<EventSource::Impl*>(userdata);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        auto space = line.find(' ');
        impl->status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
    } else if ((line == "\r\n" || line == "\n") && impl->status == 200) {
        {
            std::lock_guard g(impl->mutex);
            // Only a stream still connecting is opened, so a close() that came first is not
            // undone.
            if (impl->state == StreamState::Connecting) impl->state = StreamState::Open;
        }
        impl->report([](EventSourceDelegate& d, EventSource& s) { d.eventSourceDidOpen(s); });
    }
    return size * count;
}

size_t sseBody(char* data, size_t size, size_t count, void* userdata) {
    auto* impl = static_cast<EventSource::Impl*>(userdata);
    if (impl->status != 200) return size * count;  // an error page is no stream
    impl->parser.feed(std::string(data, size * count), [impl](const ServerSentEvent& event) {
        if (impl->outran) return;
        // The fixed overhead makes small events count too; without it a flood of nearly empty ones
        // could queue up almost unmeasured.
        size_t bytes = EventSource::kWaitingEventOverheadBytes + event.lastEventID.size() + event.event.size() + event.data.size();
        // Only this thread adds to the count and the queue only takes away, so the sum cannot pass
        // the limit between this check and the addition.
        if (impl->waitingEventBytes.load() + bytes > EventSource::kMaxWaitingEventBytes) {
            impl->outran = true;
            return;
        }
        impl->waitingEventBytes += bytes;
        impl->report([event](EventSourceDelegate& d, EventSource& s) { d.eventSourceDidReceiveEvent(s, event); }, false, bytes);
    });
    return impl->outran ? 0 : size * count;  // 0: libcurl ends the transfer
}

}  // namespace

// Body of the I/O thread. Each pass of the main loop is one request: a followed redirect starts
// another, and anything else ends with an error that is reported once at the bottom. Even a stream
// the server ends properly leaves through an error, as the client wants it to stay open.
void EventSource::Impl::run() {
    CURL* easy = curl_easy_init();
    // A moved channel is followed as every outbound client follows redirects: hop by hop, the
    // caller's credentials only to the origin it named, every hop judged by the loopback guard.
    runtime::RedirectChain chain(request.URL, "GET");
    // Built anew for each hop, because credential headers go along only while the chain allows
    // them. The caller's own Accept header takes precedence over the default.
    auto headerList = [this](bool withCredentials) {
        curl_slist* list = curl_slist_append(nullptr, "Expect:");
        if (!request.valueForHTTPHeaderField("Accept")) list = curl_slist_append(list, "Accept: text/event-stream");
        for (const auto& [name, value] : request.allHTTPHeaderFields.fields()) {
            if (!withCredentials && runtime::isCredentialHeader(name)) continue;
            list = curl::appendHeaderField(list, name, value);
        }
        return list;
    };
    curl_slist* headers = headerList(true);
    curl_slist* connectTo = nullptr;
    for (const auto& [from, to] : configuration.connectTo) connectTo = curl_slist_append(connectTo, (from + ":" + to).c_str());

    curl_easy_setopt(easy, CURLOPT_URL, request.URL.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, runtime::proxyForURL(request.URL, configuration.connectTo));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, sseHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, sseBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, curl::openGuardedSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &guardRefusal);
    // The time-out is the longest silence a live stream may keep, not a limit on its length.
    // Whole seconds, rounded up: a time-out under one must not read as none.
    long idle = request.timeoutInterval > 0 ? std::max(1L, static_cast<long>(std::ceil(request.timeoutInterval))) : 60L;
    // A time-out of 0.4 becomes 1 second for both limits; 90.5 becomes 91 seconds of allowed
    // silence, but connecting still gets no more than 60.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, std::min(idle, 60L));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idle);
    if (!configuration.certificateAuthorityFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, configuration.certificateAuthorityFile.c_str());

    // Checked before the trust handler is asked, so a host that may not be looked up never reaches
    // it.
    ErrorPtr error = curl::lookupRefusal(request.URL, configuration.connectTo);
    if (!error && !curl::applyTrustDecision(easy, trustHandler, request.URL, certificateName))
        error = curl::urlError(URLErrorCancelled, "cancelled", request.URL);
    while (!error) {
        curl_multi_add_handle(multi, easy);
        int running = 1;
        while (running && !stopping.load()) {
            curl_multi_perform(multi, &running);
            // Sleeps up to a second unless data arrives; the wakeup from close() or the destructor
            // cuts the wait short, so stopping is noticed promptly.
            if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        int pending = 0;
        // Stays CURLE_OK when stopping broke the loop, since an unfinished transfer leaves no DONE
        // message. The error made further down is then never reported.
        CURLcode result = CURLE_OK;
        while (CURLMsg* message = curl_multi_info_read(multi, &pending))
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        // The easy handle must be out of the multi handle before its URL and headers are changed,
        // and adding it again is what starts the next hop.
        curl_multi_remove_handle(multi, easy);
        // The specific causes come before libcurl's result: a refused socket and a body callback
        // returning 0 would otherwise show up as a plain connect or write failure.
        if (!guardRefusal.empty()) {
            error = curl::urlError(URLErrorCannotConnectToHost, guardRefusal, chain.url());
        } else if (outran) {
            error = curl::urlError(URLErrorDataLengthExceedsMaximum, "The events came faster than they were taken", chain.url());
        } else if (result != CURLE_OK) {
            error = URLErrorForCurlCode(result, chain.url(), curl_easy_strerror(result));
        } else if (!stopping.load() && runtime::isFollowedRedirectAnswer(easy)) {
            char* location = nullptr;
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
            auto step = chain.next(status, location);
            if (step == runtime::RedirectChain::Step::TooMany) {
                error = curl::urlError(URLErrorHTTPTooManyRedirects, "too many HTTP redirects", request.URL);
            } else if (step == runtime::RedirectChain::Step::Unsupported) {
                error = curl::urlError(URLErrorUnsupportedURL, "a redirect to an unsupported URL", request.URL);
            } else if (step == runtime::RedirectChain::Step::Follow) {
                // Leaves the loop with the error set, before anything is asked of the new host.
                if ((error = curl::lookupRefusal(chain.url(), configuration.connectTo))) break;
                curl_easy_setopt(easy, CURLOPT_URL, chain.url().c_str());
                curl_easy_setopt(easy, CURLOPT_PROXY, runtime::proxyForURL(chain.url(), configuration.connectTo));
                // The trust hook answers again for the next host; what it allowed here stays here.
                curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
                curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
                if (!curl::applyTrustDecision(easy, trustHandler, chain.url(), certificateName)) {
                    error = curl::urlError(URLErrorCancelled, "cancelled", request.URL);
                    break;
                }
                // libcurl keeps a pointer to the list rather than a copy, so the new list has to
                // be set before the transfer runs again.
                curl_slist_free_all(headers);
                headers = headerList(chain.sendsCredentials());
                curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
                // Cleared so that a hop without any answer is not judged by the redirect's status.
                status = 0;
                continue;
            }
        }
        if (error) break;
        // Any other status fails the stream, 204 included, with the status as the error code.
        if (status != 200) {
            error = Error::make("VNKHTTPErrorDomain", status,
                                foundation::Dictionary{{LocalizedDescriptionKey, foundation::Value("HTTP " + std::to_string(status))}});
        } else {
            // The server ended the stream: for a client that wants it open, a lost connection.
            error = curl::urlError(URLErrorNetworkConnectionLost, "The event stream ended", chain.url());
        }
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    if (connectTo) curl_slist_free_all(connectTo);
    {
        std::lock_guard g(mutex);
        state = StreamState::Ended;
    }
    // A close() that slips in after this check is still honoured, because the report looks at
    // closedByOwner again on the queue. The delegate therefore hears of a failure or of a close,
    // not both.
    if (!stopping.load()) report([error](EventSourceDelegate& d, EventSource& s) { d.eventSourceDidFail(s, error); });
}

EventSource::EventSource(URLRequest request, URLSessionConfiguration configuration, URLSessionTrustHandler trustHandler)
    : impl_(std::make_shared<Impl>()) {
    impl_->request = std::move(request);
    impl_->configuration = std::move(configuration);
    impl_->trustHandler = std::move(trustHandler);
}

std::shared_ptr<EventSource> EventSource::create(URLRequest request, URLSessionConfiguration configuration,
                                                 URLSessionTrustHandler trustHandler) {
    auto source = std::make_shared<EventSource>(std::move(request), std::move(configuration), std::move(trustHandler));
    // Set here because no shared pointer exists inside the constructor; without an owner no report
    // reaches the delegate. It is weak, as a strong one would keep the source alive through its
    // own Impl.
    source->impl_->owner = source;
    return source;
}

// Blocks until the I/O thread has left run(), unless it is running on that thread, which cannot
// join itself. Reports still queued find no owner and are skipped.
EventSource::~EventSource() {
    // Raised before the wakeup, so the loop finds the flag set when its poll returns.
    impl_->stopping = true;
    if (impl_->multi) curl_multi_wakeup(impl_->multi);
    if (impl_->io.joinable()) {
        if (impl_->io.get_id() == std::this_thread::get_id())
            impl_->io.detach();
        else
            impl_->io.join();
    }
    if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

void EventSource::setDelegate(std::weak_ptr<EventSourceDelegate> delegate) {
    std::lock_guard g(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

const dispatch::DispatchQueuePtr& EventSource::callbackQueue() const { return impl_->queue; }
const URLRequest& EventSource::request() const { return impl_->request; }

// Does nothing on a second call or after close(). Set the delegate first, since reports that run
// without one are lost.
void EventSource::open() {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    {
        // The handle is made under the lock a close on another thread reads it under.
        std::lock_guard g(impl_->mutex);
        if (impl_->state != StreamState::Idle || impl_->closedByOwner) return;
        impl_->state = StreamState::Connecting;
        impl_->multi = curl_multi_init();
    }
    try {
        // The thread gets its own reference to the Impl and none to the EventSource, so a running
        // stream does not keep its owner alive.
        impl_->io = std::thread([impl = impl_] { impl->run(); });
    } catch (const std::system_error& e) {
        // Refused a thread (the process's limit): the stream fails as one that cannot connect
        // does, and its owner may open another later.
        {
            std::lock_guard g(impl_->mutex);
            // Without this isConnecting() would stay true and a later close() would report the end
            // of a stream that never ran.
            impl_->state = StreamState::Ended;
        }
        auto error = Error::make("NSPOSIXErrorDomain", e.code().value(),
                                 foundation::Dictionary{{LocalizedDescriptionKey,
                                                         foundation::Value(std::string("No thread for the event stream: ") + e.what())}});
        impl_->report([error](EventSourceDelegate& d, EventSource& s) { d.eventSourceDidFail(s, error); });
    }
}

// Returns without waiting for the I/O thread; the destructor does the joining. Events queued but
// not yet delivered are skipped from here on.
void EventSource::close() {
    bool wasLive = false;
    CURLM* multi = nullptr;
    {
        std::lock_guard g(impl_->mutex);
        if (impl_->closedByOwner) return;
        impl_->closedByOwner = true;
        wasLive = impl_->state == StreamState::Connecting || impl_->state == StreamState::Open;
        impl_->state = StreamState::Ended;
        multi = impl_->multi;
    }
    impl_->stopping = true;
    if (multi) curl_multi_wakeup(multi);
    // A stream that never started or already failed has nothing to close.
    if (wasLive) impl_->report([](EventSourceDelegate& d, EventSource& s) { d.eventSourceDidClose(s); }, true);
}

// Changes on the I/O thread, so it can be true shortly before the delegate hears that the stream
// opened.
bool EventSource::isOpen() const {
    std::lock_guard g(impl_->mutex);
    return impl_->state == StreamState::Open;
}

bool EventSource::isConnecting() const {
    std::lock_guard g(impl_->mutex);
    return impl_->state == StreamState::Connecting;
}

}  // namespace platform::net
