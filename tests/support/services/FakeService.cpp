/*
 * Runs a scriptable HTTP or HTTPS server on a loopback port, in a thread of its own. Requests go
 * to State::handle(), which records them, picks an answer and sends it, if asked late, cut short
 * or as an event stream. The media server and account service fakes sit on top and mostly register
 * answers and responders for their paths. One mutex guards the shared state and one condition
 * variable wakes whoever waits on it, so a change that a waiter looks at is made under the mutex
 * and then announced.
 */
#include "tests/support/services/FakeService.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace vorn::test {
namespace {

// The server's workers hold each kept-alive connection until the client sends again or the
// keep-alive timeout passes, and stopping the server waits for them: a client's idle pooled
// connection made nearly every test wait a second at its end. Shutting the connections down (this process's sockets whose own
// port is the service's) ends them at once. shutdown() leaves the descriptor to its worker, so
// a number reused meanwhile is never closed under another owner.
void shutDownConnectionsOnPort(int port) {
    // Linux's list of this process's descriptors. If it can't be opened nothing is shut down, and
    // idle connections end by their keep-alive timeout instead.
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return;
    while (auto* entry = ::readdir(fds)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Passes over "." and "..", which are not numbers, and the descriptor this very listing is
        // read through.
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds)) continue;
        sockaddr_storage local{};
        socklen_t length = sizeof(local);
        // Fails for files, pipes and whatever else is not a socket, which is how those are left
        // out.
        if (::getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
        // Stays -1 for a socket that is neither IPv4 nor IPv6, so it matches no port.
        int localPort = -1;
        if (local.ss_family == AF_INET) localPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        if (local.ss_family == AF_INET6) localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        sockaddr_storage peer{};
        // getsockname() has put the size of the local address here, so the full size is set again
        // for the next call.
        length = sizeof(peer);
        // The listening socket has no peer; a client's socket to the service has another own port.
        if (localPort == port && ::getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &length) == 0) ::shutdown(int(fd), SHUT_RDWR);
    }
    ::closedir(fds);
}

// Workers made as connections need them, up to a bound, and kept for the next: a pool that
// starts all its threads at once made every fake service cost 64 thread starts, which under
// ThreadSanitizer took longer than most tests' own work.
class GrowingPool : public httplib::TaskQueue {
public:
    // The limit is on threads, not on jobs: once it is reached, further jobs wait in the queue
    // until a worker is free.
    explicit GrowingPool(size_t limit) : limit_(limit) {}
    // Destroying a std::thread that is still joinable ends the program, so the workers are joined
    // even if nobody called shutdown().
    ~GrowingPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        // The new job counts in the comparison below. With two idle workers and two queued jobs, 2
        // > 2 is false and a worker is woken; a third job queued before they wake makes 3 > 2 and
        // starts another thread, if the limit allows.
        jobs_.push_back(std::move(job));
        // Each waiting worker takes one queued job: a job beyond them needs a new worker, since a
        // busy one may keep its connection for long.
        if (jobs_.size() > idle_ && workers_.size() < limit_) {
            // The new thread needs the mutex first, which is still held here, so it can't look at
            // the pool before it has been added to workers_.
            workers_.emplace_back([this] { work(); });
        } else {
            ready_.notify_one();
        }
    }

    // Jobs already queued are still run, because a worker leaves only when it finds the queue
    // empty.
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            // The second call, such as the destructor's after the server's own, has nothing left
            // to join.
            if (ending_) return;
            ending_ = true;
        }
        ready_.notify_all();
        // Joined without the lock, which each worker needs in order to see ending_ and leave.
        for (auto& worker : workers_) worker.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Counted as idle even when a job is already there and the wait returns at once. That
            // is never seen from outside, since the lock is held until the count is taken back.
            ++idle_;
            ready_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;  // ending, with nothing left to answer
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // Given up for the length of the job, which can last as long as a client keeps its
            // connection. Otherwise no other worker could take a job and enqueue() would block.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    size_t idle_ = 0;
    bool ending_ = false;
};

}  // namespace

// Ignores case, as HTTP field names have none, and returns the first match. A header sent with an
// empty value gives an empty string, not nullopt.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [field, value] : headers) {
        if (strcasecmp(field.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
}

// What the test's thread and the server's workers share. The server's lambdas reach it by a plain
// pointer, so it has to outlive the serving thread, which stop() joins.
struct FakeService::State {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = -1;
    bool secure = false;

    mutable std::mutex mutex;
    // Signalled for more than stopping: released answers, new events, finished answers and the end
    // of the accept loop too. As the waiters look for different things, notify_all() is needed;
    // notify_one() could wake one that has no use for it and leave the right one asleep.
    std::condition_variable stopped;
    // Not cleared again, so a stopped service stays stopped. Each wait for a request checks it,
    // which lets stop() free the workers.
    bool stopping = false;
    bool listenEnded = false;
    int answering = 0;  // requests routed whose answer is not written yet
    // A body is shared by the answers that send it, not copied per request: transfer tests send
    // tens of MiB several times over.
    struct Scripted {
        ScriptedAnswer answer;  // its body moved out, into body
        std::shared_ptr<const std::string> body;
    };
    // Moves the body into a shared constant string and keeps the rest. A request can then copy the
    // small part and the pointer under the lock and send the body without it, even if the path is
    // scripted anew meanwhile.
    static Scripted scripted(ScriptedAnswer answer) {
        auto body = std::make_shared<const std::string>(std::move(answer.body));
        answer.body.clear();
        return {std::move(answer), std::move(body)};
    }
    // Keyed by the path without the query, so requests that differ only in their query get the
    // same answer.
    std::map<std::string, Scripted> answers;
    // Goes before answers: for a path found here the stored answer is made afresh on each request.
    std::map<std::string, std::function<ScriptedAnswer(const RecordedRequest&)>> responders;
    Scripted fallback = scripted({200, "<MediaContainer size=\"0\"/>"});
    std::vector<RecordedRequest> recorded;
    // Blocks requests to a path, whatever their answer, until the path is taken out. The counters
    // below serve the other kind of hold, which the answer itself asks for.
    std::set<std::string> heldPaths;
    std::map<std::string, uint64_t> releases;  // per path, for answers held until released

    // The data may be only the first part of a file, and complete tells that from a finished one.
    struct StoredUpload {
        std::string data;
        bool complete = false;
    };
    bool cameraUploadOn = false;
    FakeMediaServer::CameraUploadScript cameraUploadScript;
    // Keyed "sectionID/filename", so the same file name in two sections makes two uploads.
    std::map<std::string, StoredUpload> cameraUploads;
    // The number of camera uploads waiting at this moment, not a total.
    size_t held = 0;
    // Held requests are let go without an answer (the client went away meanwhile).
    bool dropHeld = false;

    static void dropConnection(httplib::Response& response) {
        response.status = 200;
        // Announces 64 bytes and delivers none. Returning false makes the library close the
        // connection, so the client gets the head of an answer whose body breaks off.
        response.set_content_provider(64, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
    }

    void handleCameraUpload(RecordedRequest record, const httplib::Request& request, httplib::Response& response) {
        record.bodySize = request.body.size();
        const std::string key = request.get_param_value("sectionID") + "/" + request.get_param_value("filename");
        const auto contentRange = request.get_header_value("Content-Range");
        std::unique_lock lock(mutex);
        recorded.push_back(std::move(record));
        if (cameraUploadScript.hold) {
            ++held;
            // Waiting gives up the mutex, so the test can see the request through heldRequests()
            // and let it go. What follows goes by the script as it stands after the wait, which
            // may be a new one.
            stopped.wait(lock, [this] { return stopping || !cameraUploadScript.hold; });
            --held;
            // Left before the stored uploads are touched: a dropped request is recorded but stores
            // nothing.
            if (stopping || dropHeld) {
                dropConnection(response);
                return;
            }
        }
        auto& script = cameraUploadScript;
        // Makes an empty, unfinished entry for a file not seen before, even for a mere question.
        // This does no harm to cameraUploadCount(), which counts finished uploads.
        auto& stored = cameraUploads[key];
        auto answer = [&](int status) { response.status = status; };
        // Takes effect for questions and data alike, and leaves what is stored unchanged.
        if (script.forceStatus) return answer(*script.forceStatus);
        if (contentRange.empty() && request.body.empty()) return answer(stored.complete ? 200 : 404);
        if (contentRange.rfind("bytes */", 0) == 0) {
            if (stored.complete) return answer(200);
            if (stored.data.empty()) return answer(404);
            // Names the last byte held, counted from 0: with 1000 bytes stored it says
            // "bytes=0-999" and the client goes on at 1000. The empty case has been answered
            // above, so the subtraction can't wrap round.
            response.set_header("Range", script.rangeOverride.value_or("bytes=0-" + std::to_string(stored.data.size() - 1)));
            return answer(308);
        }
        if (script.forceUploadStatus) return answer(*script.forceUploadStatus);
        // Breaks the upload off if the script wants it and returns true, after which the caller
        // must return at once. The parameter is the data stored so far, not the counter of the
        // same name. With 1000 bytes stored and a cut after 500, 1500 remain if the partial file
        // is kept, and none if not.
        auto cut = [&](std::string held) {
            if (!script.cutAfterBytes || script.cuts == 0) return false;
            if (!script.cutFilename.empty() && script.cutFilename != request.get_param_value("filename")) return false;
            if (request.body.size() < script.cutMinimumBytes) return false;
            // Used up only by an upload that is really cut; those the name or size filter lets
            // through leave the count alone.
            --script.cuts;
            // This request is already past the hold, so it is the next one, such as the client's
            // retry, that will wait.
            if (script.holdAfterCut) script.hold = true;
            stored.data = script.keepPartial ? held + request.body.substr(0, *script.cutAfterBytes) : std::string();
            stored.complete = false;
            dropConnection(response);
            return true;
        };
        if (contentRange.empty()) {
            // A finished file is not overwritten by sending it whole again.
            if (stored.complete) return answer(409);
            if (cut({})) return;
            stored.data = request.body;
            stored.complete = true;
            return answer(200);
        }
        if (script.permanent416) return answer(416);
        unsigned long long first = 0, last = 0, size = 0;
        // The part has to begin where the stored data ends, run to the last byte of the file and
        // be as long as the body. With 1000 of 3000 bytes stored, only "bytes 1000-2999/3000" with
        // a body of 2000 bytes passes. The rest of a file must therefore come in one piece.
        if (std::sscanf(contentRange.c_str(), "bytes %llu-%llu/%llu", &first, &last, &size) != 3 || first != stored.data.size() ||
            last + 1 != size || last + 1 - first != request.body.size())
            return answer(416);
        if (cut(stored.data)) return;
        stored.data += request.body;
        stored.complete = true;
        answer(200);
    }

    // The events sent on a route are all kept, and each open stream walks along them with a cursor
    // of its own. A new stream starts at firstUndelivered, so it gets what was sent while nobody
    // was listening but not what an earlier stream has already taken.
    struct EventRoute {
        std::vector<std::string> events;  // as written on the wire
        size_t firstUndelivered = 0;
        size_t open = 0;
    };
    std::map<std::string, EventRoute> eventRoutes;

    // A route that ends in "/" covers the paths below it, so "/sub/eventsource/" also serves
    // "/sub/eventsource/7/abc"; other routes must match exactly. An empty result means no route.
    // The caller holds the mutex.
    std::string eventRouteFor(const std::string& path) const {
        for (const auto& [route, unused] : eventRoutes) {
            if (path == route || (route.back() == '/' && path.rfind(route, 0) == 0)) return route;
        }
        return {};
    }

    void serveEventStream(const std::string& route, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            // Counted before the head of the answer goes out, so a client that sees its stream
            // open is already included in openEventStreams().
            ++eventRoutes[route].open;
        }
        response.status = 200;
        response.set_header("Cache-Control", "no-cache");
        // The library keeps the provider in a std::function, which may copy it. The shared pointer
        // gives the copies one common position and lets the provider change it. It is empty until
        // the provider first runs.
        auto cursor = std::make_shared<std::optional<size_t>>();
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, route, cursor](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(mutex);
                auto& events = eventRoutes[route];
                // The start is fixed on the first run only. Streams that are open together each
                // keep their own place from there, so each of them gets a later event.
                if (!*cursor) *cursor = events.firstUndelivered;
                // Ends after a tenth of a second even without an event, so that the idle line
                // below is written regularly.
                stopped.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping || **cursor < events.events.size(); });
                if (stopping) return false;
                std::string bytes;
                for (; **cursor < events.events.size(); ++**cursor) bytes += events.events[**cursor];
                // The larger value is kept because a slower stream on the same route must not move
                // the mark back.
                events.firstUndelivered = std::max(events.firstUndelivered, **cursor);
                // Writing can block on a slow client, and with the mutex held it would stop the
                // whole service.
                lock.unlock();
                // A comment line while idle finds a client that left.
                if (bytes.empty()) bytes = ":\n";
                return sink.write(bytes.data(), bytes.size());
            },
            [this, route](bool) {
                // Runs when the library is done with the stream, whether it ended well or not; the
                // flag it passes is ignored.
                std::lock_guard lock(mutex);
                --eventRoutes[route].open;
            });
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        // An upload's body is counted, not kept: photos and clips are megabytes.
        RecordedRequest record{request.method, request.path, "", {}, {}};
        record.target = request.target;
        // Cut from the raw target, so the recorded query stays as the client wrote it, percent
        // escapes included.
        auto queryStart = request.target.find('?');
        if (queryStart != std::string::npos) record.query = request.target.substr(queryStart + 1);
        for (const auto& [name, value] : request.headers) record.headers.emplace_back(name, value);
        record.bodySize = request.body.size();
        bool cameraUpload;
        {
            // Held just for this look, and free again before handleCameraUpload(), which locks the
            // same mutex itself.
            std::lock_guard lock(mutex);
            cameraUpload = cameraUploadOn && request.method == "POST" && request.path == "/library/metadata";
        }
        if (cameraUpload) {
            handleCameraUpload(std::move(record), request, response);
            return;
        }
        record.body = request.body;
        ScriptedAnswer answer;
        std::shared_ptr<const std::string> body;
        std::string eventRoute;
        {
            std::unique_lock lock(mutex);
            recorded.push_back(std::move(record));
            // Points into the vector, so it is good only until the next request is added. The
            // responder below uses it while the lock still keeps others out.
            const RecordedRequest& kept = recorded.back();
            auto found = answers.find(request.path);
            if (auto responder = responders.find(request.path); responder != responders.end()) {
                // The responder runs with the service's mutex held, so it must not call this
                // service's own methods that lock it, such as script() or requests(). Its answer
                // replaces the stored one, so counters inside an answer start anew each time.
                answers[request.path] = scripted(responder->second(kept));
                found = answers.find(request.path);
            }
            // A scripted path wins over an event route, and only a GET opens a stream.
            if (found == answers.end() && request.method == "GET") eventRoute = eventRouteFor(request.path);
            const Scripted& chosen = found == answers.end() ? fallback : found->second;
            // Copied because the waits below give up the lock, and the path may get another answer
            // meanwhile.
            answer = chosen.answer;
            body = chosen.body;
            // With drops at 2 the first two requests are cut, while the third finds 0, loses the
            // cut in its own copy and gets the whole body. The stored count is the one that goes
            // down, and it stops at 0. Without a count each request is cut.
            if (found != answers.end() && answer.dropAfterBytes && answer.drops) {
                if (*answer.drops == 0) answer.dropAfterBytes.reset();
                if (*found->second.answer.drops > 0) --*found->second.answer.drops;
            }
            if (answer.delaySeconds > 0) {
                // A wait and not a sleep, so stop() can end a long delay early, and other requests
                // are served in the meantime.
                stopped.wait_for(lock, std::chrono::duration<double>(answer.delaySeconds), [this] { return stopping; });
            }
            // Applies to paths without a script as well, so a test can hold a path before it sets
            // the answer.
            stopped.wait(lock, [&] { return stopping || !heldPaths.count(request.path); });
            if (answer.heldUntilReleased) {
                // Takes the count as it is now, so a release from before does not help this
                // request. One release frees all that are waiting, and a request that comes later
                // needs another.
                const uint64_t seen = releases[request.path];
                stopped.wait(lock, [&] { return stopping || releases[request.path] != seen; });
            }
        }
        // Looked at after the waits, so holding a route's path also delays the opening of its
        // stream.
        if (!eventRoute.empty()) {
            serveEventStream(eventRoute, response);
            return;
        }
        // Ranges are this fake's own business: a service that ignores them must send the whole body.
        const_cast<httplib::Request&>(request).ranges.clear();
        auto range = request.get_header_value("Range");
        size_t first = 0;
        size_t length = body->size();
        if (answer.servesRanges && answer.status == 200 && range.rfind("bytes=", 0) == 0 && range.find('-') != std::string::npos) {
            // "bytes=N-" or "bytes=N-M" (M past the end means the end).
            size_t size = body->size();
            size_t dash = range.find('-');
            // Of a body of 1000 bytes, "bytes=200-" gives 200 to 999, so 800 bytes, and
            // "bytes=200-5000" gives the same, while "bytes=1000-" starts at the end and gets 416.
            // With an empty body size - 1 wraps round, but first >= size is then true and the
            // answer is 416 as well.
            first = std::min<size_t>(std::stoull(range.substr(6, dash - 6)), size);
            size_t last = dash + 1 < range.size() ? std::min<size_t>(std::stoull(range.substr(dash + 1)), size - 1) : size - 1;
            if (first >= size || last < first) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            response.set_header("Content-Range",
                                "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
            length = last - first + 1;
            answer.status = 206;
        }
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);
        if (!answer.dropAfterBytes) {
            response.set_content(body->data() + first, length, answer.contentType);
            return;
        }
        // Counted from the start of the part being sent, not of the whole body, and no more than
        // its length.
        size_t cut = std::min(*answer.dropAfterBytes, length);
        const bool hold = answer.holdAtCut;
        // Announces the whole length although only the bytes up to the cut will come, which is how
        // the client can tell that the body broke off. The lambda shares the body, so the string
        // lives until it has been sent.
        response.set_content_provider(length, answer.contentType.c_str(),
                                      [this, body, first, cut, hold](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset < cut) sink.write(body->data() + first + offset, cut - offset);
                                          if (hold) {
                                              std::unique_lock lock(mutex);
                                              // Keeps the connection open but silent until the
                                              // service stops: to the client a stalled transfer,
                                              // not a broken one. It occupies a worker all that
                                              // time.
                                              stopped.wait(lock, [this] { return stopping; });
                                          }
                                          return false;  // closes the connection with the body unfinished
                                      });
    }
};

// On return the port is bound and the accept loop has normally begun, so a test can connect at
// once. If binding failed, listening() is false and no thread was started.
FakeService::FakeService(std::optional<Tls> tls) : state_(std::make_shared<State>()) {
    if (tls) {
        state_->server = std::make_unique<httplib::SSLServer>(tls->certificatePath.c_str(), tls->keyPath.c_str());
        state_->secure = true;
    } else {
        state_->server = std::make_unique<httplib::Server>();
    }
    // A plain pointer on purpose: the state owns the server, so a shared one inside the server's
    // lambdas would form a ring that is never freed.
    auto* state = state_.get();
    auto handler = [state](const httplib::Request& request, httplib::Response& response) { state->handle(request, response); };
    // One handler takes any path, since choosing by path is left to State::handle().
    state_->server->Get(".*", handler);
    state_->server->Post(".*", handler);
    state_->server->Put(".*", handler);
    state_->server->Delete(".*", handler);
    state_->server->Options(".*", handler);
    // A kept-alive connection holds a worker until its idle time-out, so a client that fans out into
    // dozens of connections (ad wrappers, parallel downloads) would queue behind the default pool of
    // a small machine and time out.
    state_->server->new_task_queue = [] { return new GrowingPool(64); };
    state_->server->set_keep_alive_max_count(1000000);
    // An idle kept-alive connection ends after this long (stop() shuts it down sooner).
    state_->server->set_keep_alive_timeout(1);
    // Counts the request and lets it go on to its handler, which is what Unhandled means. The
    // logger below takes it off again, and stop() relies on the two matching.
    state_->server->set_pre_routing_handler([state](const httplib::Request&, httplib::Response&) {
        std::lock_guard lock(state->mutex);
        ++state->answering;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Called once an answer is written (a request that never reached routing has none counted).
    state_->server->set_logger([state](const httplib::Request&, const httplib::Response&) {
        {
            std::lock_guard lock(state->mutex);
            if (state->answering > 0) --state->answering;
        }
        state->stopped.notify_all();
    });
    // The library listens with a backlog of five: a client that opens dozens of connections at
    // once (a burst of tasks) overflowed it, and each connection whose opening was dropped then
    // waited a second for its retry, then two, then four. The socket listens again with the
    // system's bound.
    auto listening = std::make_shared<int>(-1);
    state_->server->set_socket_options([listening](socket_t sock) {
        httplib::default_socket_options(sock);
        *listening = sock;
    });
    // The system picks a free port, so services can run side by side.
    state_->port = state_->server->bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) return;
    if (*listening >= 0) ::listen(*listening, SOMAXCONN);
    state_->thread = std::thread([state] {
        state->server->listen_after_bind();
        {
            std::lock_guard lock(state->mutex);
            // The library returns from its loop only after it has shut down the worker pool, so
            // from here on no connection is left for stop() to cut.
            state->listenEnded = true;
        }
        state->stopped.notify_all();
    });
    // stop() is a no-op until the accept loop runs, so a service stopped at once would never end.
    for (int i = 0; i < 5000 && !state_->server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs after the members of a derived class are gone, while requests may still be under way. That
// is why the responders of derived classes capture values and shared pointers, not this.
FakeService::~FakeService() { stop(); }

// The order matters. The flag and the wake-up first free the requests that are held or delayed,
// then the server stops accepting, then running answers get up to a second, and only then are idle
// connections cut and the thread joined.
void FakeService::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stopped.notify_all();
    state_->server->stop();
    // Not joinable if binding failed or if an earlier call has joined it, so stopping twice is
    // allowed.
    if (!state_->thread.joinable()) return;
    bool ended;
    {
        // Answers under way finish first (within a bound); after them only a client's idle
        // kept-alive connections hold the workers.
        std::unique_lock lock(state_->mutex);
        state_->stopped.wait_for(lock, std::chrono::seconds(1), [this] { return state_->listenEnded || state_->answering == 0; });
        ended = state_->listenEnded;
    }
    // Left out once the loop has ended: nothing is open by then, and the system may already have
    // given the port to another socket.
    if (!ended) shutDownConnectionsOnPort(state_->port);
    state_->thread.join();
}

bool FakeService::listening() const { return state_->port > 0; }
int FakeService::port() const { return state_->port; }
bool FakeService::secure() const { return state_->secure; }
std::string FakeService::baseURL() const { return std::string(secure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()); }

// Replaces the answer for later requests, counters included; one already chosen is sent as it was.
// On a path that has a responder this has no lasting effect, since the responder's answer
// overwrites it.
void FakeService::script(const std::string& path, ScriptedAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answers[path] = State::scripted(std::move(answer));
}

void FakeService::scriptResponder(const std::string& path, std::function<ScriptedAnswer(const RecordedRequest&)> responder) {
    std::lock_guard lock(state_->mutex);
    state_->responders[path] = std::move(responder);
}

void FakeService::scriptDefault(ScriptedAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = State::scripted(std::move(answer));
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

size_t FakeService::requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded.size();
}

void FakeService::holdAnswers(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    state_->heldPaths.insert(path);
}

// Ends both kinds of hold at once: taking the path out frees what holdAnswers() blocked, and the
// higher count frees the answers that wait for a release.
void FakeService::releaseAnswers(const std::string& path) {
    {
        std::lock_guard lock(state_->mutex);
        state_->heldPaths.erase(path);
        ++state_->releases[path];
    }
    state_->stopped.notify_all();
}

// Forgets the recorded requests only; answers, counters and stored uploads stay.
void FakeService::clearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->recorded.clear();
}

void FakeService::serveEventStream(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    // Naming the key is enough to create the route. One that exists keeps its events.
    state_->eventRoutes[path];
}

// Writes the event-stream format: each line of the data gets its own "data: " prefix and an empty
// line ends the event. A text of two lines, a and b, becomes "data: a", "data: b" and the empty
// line, which the client joins into two lines again.
void FakeService::sendEvent(const std::string& route, const std::string& data) {
    std::string bytes;
    size_t start = 0;
    while (true) {
        size_t end = data.find('\n', start);
        bytes += "data: " + data.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    {
        std::lock_guard lock(state_->mutex);
        // Kept even when no stream is open, and then delivered to the next one. A route not known
        // before is created here and served from now on.
        state_->eventRoutes[route].events.push_back(bytes + "\n");
    }
    state_->stopped.notify_all();
}

size_t FakeService::openEventStreams(const std::string& route) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->eventRoutes.find(route);
    return found == state_->eventRoutes.end() ? 0 : found->second.open;
}

FakeMediaServer::FakeMediaServer(std::optional<Tls> tls, std::string machineIdentifier, std::string version)
    : FakeService(std::move(tls)), machineIdentifier_(std::move(machineIdentifier)) {
    // Reads the member, because the parameter has been moved from by the initializer list.
    script("/", {200, "<MediaContainer size=\"0\" machineIdentifier=\"" + machineIdentifier_ + "\" version=\"" + version + "\"/>"});
    serveEventStream("/:/eventsource/notifications");
}

void FakeMediaServer::scriptPagedList(const std::string& path, size_t count, int type, std::string extraAttributes,
                                      std::optional<size_t> announcedTotal, double laterPageDelaySeconds) {
    // Cuts each page from the two request headers. For 250 items, start 200 and size 100 give
    // items 200 to 249, with the keys 1200 to 1249 and a size of 50. A request without the headers
    // gets the whole list.
    scriptResponder(path, [count, type, extraAttributes, announcedTotal, laterPageDelaySeconds](const RecordedRequest& request) {
        size_t start = 0, size = count;
        // Held to the count, so a page past the end is empty and end - start can't fall below
        // zero.
        if (auto text = request.header("X-Vorn-Container-Start")) start = std::min<size_t>(std::stoull(*text), count);
        if (auto text = request.header("X-Vorn-Container-Size")) size = std::stoull(*text);
        const size_t end = std::min(count, start + size);
        std::string body = "<MediaContainer size=\"" + std::to_string(end - start) + "\" " + extraAttributes + ">";
        for (size_t i = start; i < end; ++i) {
            const std::string key = std::to_string(1000 + i);
            body += "<Video ratingKey=\"" + key + "\" key=\"/library/metadata/" + key + "\" type=\"" + (type == 1 ? "movie" : "episode") +
                    "\" title=\"Item " + key + "\"/>";
        }
        body += "</MediaContainer>";
        std::vector<std::pair<std::string, std::string>> headers;
        // The total is told only to a client that pages, and a test can announce another number
        // than the list really has.
        if (request.hasHeader("X-Vorn-Container-Start"))
            headers.emplace_back("X-Vorn-Container-Total-Size", std::to_string(announcedTotal.value_or(count)));
        // The delay applies to pages after the first, so a test can look at a client that has the
        // beginning and waits for the rest.
        return ScriptedAnswer(200, body, "text/xml", headers, start > 0 ? laterPageDelaySeconds : 0);
    });
}

// Names and addresses go in unescaped, so they must not hold characters that XML reserves.
void FakeMediaServer::scriptClients(const std::vector<Client>& clients, double delaySeconds) {
    std::string body = "<MediaContainer size=\"" + std::to_string(clients.size()) + "\">";
    for (const auto& client : clients)
        body += "<Server name=\"" + client.name + "\" host=\"" + client.address + "\" address=\"" + client.address + "\" port=\"" +
                std::to_string(client.port) + "\" machineIdentifier=\"" + client.machineIdentifier +
                "\" version=\"8.1.0\" protocol=\"vorn\" product=\"Vorn Player\" deviceClass=\"stb\" protocolVersion=\"1\" "
                "protocolCapabilities=\"timeline,playback,navigation\"/>";
    script("/clients", ScriptedAnswer(200, body + "</MediaContainer>", "text/xml", {}, delaySeconds));
}

size_t FakeService::heldRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

// Before this call a POST to "/library/metadata" is answered like any other request. Files stored
// earlier are kept.
void FakeMediaServer::serveCameraUpload(CameraUploadScript script) {
    std::lock_guard lock(state_->mutex);
    state_->cameraUploadOn = true;
    state_->cameraUploadScript = std::move(script);
}

void FakeMediaServer::scriptCameraUpload(CameraUploadScript script) {
    {
        // Requests held under the old script are woken to go by the new one. The flag is cleared
        // so that they get an answer and are not dropped.
        std::lock_guard lock(state_->mutex);
        state_->cameraUploadScript = std::move(script);
        state_->dropHeld = false;
    }
    state_->stopped.notify_all();
}

// Passing false lets the held requests go by breaking their connections. That choice stays in
// force for later holds until it is set again here or by scriptCameraUpload().
void FakeMediaServer::releaseHeld(bool answer) {
    {
        std::lock_guard lock(state_->mutex);
        state_->cameraUploadScript.hold = false;
        state_->dropHeld = !answer;
    }
    state_->stopped.notify_all();
}

// Also returns the part of an upload that was cut off, so cameraUploadComplete() is needed to know
// whether it is the whole file. An unknown file gives an empty string.
std::string FakeMediaServer::cameraUploadStored(const std::string& sectionID, const std::string& filename) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->cameraUploads.find(sectionID + "/" + filename);
    return found == state_->cameraUploads.end() ? std::string() : found->second.data;
}

bool FakeMediaServer::cameraUploadComplete(const std::string& sectionID, const std::string& filename) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->cameraUploads.find(sectionID + "/" + filename);
    return found != state_->cameraUploads.end() && found->second.complete;
}

size_t FakeMediaServer::cameraUploadCount() const {
    std::lock_guard lock(state_->mutex);
    size_t count = 0;
    for (const auto& [key, upload] : state_->cameraUploads) count += upload.complete ? 1 : 0;
    return count;
}

FakeAccountService::FakeAccountService(Tls tls, std::string host) : FakeService(std::move(tls)), host_(std::move(host)) {
    // The pub/sub channel: "/sub/eventsource/<user id>/<client identifier>".
    serveEventStream("/sub/eventsource/");
}

// The first is the address the client asks for, the second the one its connection should really go
// to, so it can keep using the host's name while it reaches this service.
std::pair<std::string, std::string> FakeAccountService::connectTo() const {
    return {host_ + ":443", "127.0.0.1:" + std::to_string(port())};
}

// MARK: Sync routes

void FakeMediaServer::scriptSyncStatus(const std::string& clientIdentifier, const std::string& syncItemsXML, int status) {
    script("/sync/" + clientIdentifier + "/status", {status, "<SyncList>" + syncItemsXML + "</SyncList>"});
}

void FakeMediaServer::scriptTranscodeQueue(const std::string& transcodeJobsXML, int status) {
    script("/sync/transcodeQueue", {status, "<MediaContainer>" + transcodeJobsXML + "</MediaContainer>"});
}

void FakeMediaServer::scriptSyncItemContents(int64_t syncItemID, const std::string& itemsXML) {
    script("/sync/items/" + std::to_string(syncItemID), {200, "<MediaContainer>" + itemsXML + "</MediaContainer>"});
}

void FakeMediaServer::scriptReprocess(const std::string& clientIdentifier, const std::string& ratingKey, int status) {
    script("/sync/" + clientIdentifier + "/item/" + ratingKey + "/reprocess", {status, ""});
}

// Shared by the fake and its responder, with a mutex of its own. A request locks the service first
// and then this, so no code may call the service's locking methods while it holds this one.
struct FakeAccountService::SyncItems {
    std::mutex mutex;
    std::vector<std::string> items;
    int64_t nextID = 1001;
    std::optional<ScriptedAnswer> forced;
};

void FakeAccountService::serveSyncItems(const std::string& clientIdentifier, std::vector<std::string> syncItemsXML) {
    // Made once and used again, so a second client identifier shares the list with the first, and
    // a new call replaces it for both.
    if (!syncItems_) syncItems_ = std::make_shared<SyncItems>();
    auto list = syncItems_;
    {
        std::lock_guard lock(list->mutex);
        list->items = std::move(syncItemsXML);
    }
    const std::string path = "/devices/" + clientIdentifier + "/sync_items";
    scriptResponder(path, [list](const RecordedRequest& request) {
        std::lock_guard lock(list->mutex);
        if (list->forced) return *list->forced;
        if (request.method == "POST") {
            // A POST adds an item without reading the body. The first gets the id 1001, the next
            // 1002, and both appear in later listings.
            std::string item = "<SyncItem id=\"" + std::to_string(list->nextID++) + "\" version=\"1\"/>";
            list->items.push_back(item);
            return ScriptedAnswer(201, item);
        }
        std::string body = "<SyncList size=\"" + std::to_string(list->items.size()) + "\">";
        for (auto& item : list->items) body += item;
        return ScriptedAnswer(200, body + "</SyncList>");
    });
    script(path + "/order", {200, "<MediaContainer size=\"0\"/>"});
}

void FakeAccountService::scriptSyncItemsAnswer(std::optional<ScriptedAnswer> answer) {
    // Has no effect until serveSyncItems() has been called.
    if (!syncItems_) return;
    std::lock_guard lock(syncItems_->mutex);
    syncItems_->forced = std::move(answer);
}

void FakeAccountService::scriptSyncItemStatus(const std::string& clientIdentifier, int64_t iden, int status) {
    script("/devices/" + clientIdentifier + "/sync_items/" + std::to_string(iden), {status, "<MediaContainer size=\"0\"/>"});
}

// MARK: Announcements

struct FakeAccountService::Announcements {
    mutable std::mutex mutex;
    std::vector<Announcement> list;
    // The first overrides the listing, the second the requests that mark a single announcement.
    std::optional<ScriptedAnswer> forcedList, forcedMarks;
};

namespace {

// Goes over the text once, so the ampersands it writes are not escaped again. Apostrophes stay as
// they are, which is enough for attributes in double quotes.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// The value of `name` in "a=1&b=2".
std::optional<std::string> formValue(const std::string& form, const std::string& name) {
    // A pair must begin with the whole name and "=", so "read" is not found in "unread=1". The
    // first match wins, "read=" gives an empty string and not nullopt, and percent escapes are
    // left undecoded.
    size_t start = 0;
    while (start <= form.size()) {
        size_t end = form.find('&', start);
        if (end == std::string::npos) end = form.size();
        const std::string pair = form.substr(start, end - start);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

void FakeAccountService::serveAnnouncements(std::vector<Announcement> announcements) {
    if (!announcements_) announcements_ = std::make_shared<Announcements>();
    auto state = announcements_;
    std::vector<std::string> identifiers;
    {
        std::lock_guard lock(state->mutex);
        state->list = std::move(announcements);
        // Copied out so that the responders below can be registered with this lock free: a request
        // locks the service before the list, and the opposite order here could deadlock.
        for (const auto& a : state->list) identifiers.push_back(a.iden);
    }
    scriptResponder("/api/announcements", [state](const RecordedRequest&) {
        std::lock_guard lock(state->mutex);
        if (state->forcedList) return *state->forcedList;
        std::string body = "<MediaContainer size=\"" + std::to_string(state->list.size()) + "\">";
        for (const auto& a : state->list) {
            body += "<Announcement id=\"" + xmlEscaped(a.iden) + "\" title=\"" + xmlEscaped(a.title) + "\" plainContent=\"" +
                    xmlEscaped(a.content) + "\" style=\"" + xmlEscaped(a.style) + "\" read=\"" + (a.read ? "true" : "false") + "\"";
            if (!a.url.empty()) body += " url=\"" + xmlEscaped(a.url) + "\"";
            if (!a.imageURL.empty()) body += " imageUrl=\"" + xmlEscaped(a.imageURL) + "\"";
            body += "/>";
        }
        return ScriptedAnswer(200, body + "</MediaContainer>");
    });
    for (const auto& iden : identifiers) {
        scriptResponder("/api/announcements/" + iden, [state, iden](const RecordedRequest& request) {
            std::lock_guard lock(state->mutex);
            if (state->forcedMarks) return *state->forcedMarks;
            auto read = formValue(request.query, "read");
            if (!read) read = formValue(request.body, "read");
            // Accepts only a PUT with read=1 or read=0, looked for in the query first and then in
            // the body.
            if (request.method != "PUT" || !read || (*read != "1" && *read != "0")) return ScriptedAnswer(400, "", "text/plain");
            // An identifier left from an earlier call still has its responder; it finds no entry
            // here and is answered 200 all the same.
            for (auto& a : state->list) {
                if (a.iden == iden) a.read = *read == "1";
            }
            return ScriptedAnswer(200, "", "text/plain");
        });
    }
}

void FakeAccountService::scriptAnnouncementsAnswer(std::optional<ScriptedAnswer> answer, bool marks) {
    if (!announcements_) return;
    std::lock_guard lock(announcements_->mutex);
    (marks ? announcements_->forcedMarks : announcements_->forcedList) = std::move(answer);
}

// A copy that includes the read marks the client has set so far.
std::vector<FakeAccountService::Announcement> FakeAccountService::announcements() const {
    if (!announcements_) return {};
    std::lock_guard lock(announcements_->mutex);
    return announcements_->list;
}

// MARK: Updater routes

struct FakeMediaServer::Updater {
    mutable std::mutex mutex;
    UpdaterRelease release;
    std::string state;  // empty until a check found the release
};

// A small state machine. A check turns the empty state into "available" or "downloading", and
// apply moves on to "tonight", "skipped" or "installing". Nothing advances with time; a test does
// that through setUpdaterState().
void FakeMediaServer::serveUpdater(UpdaterRelease release) {
    if (!updater_) updater_ = std::make_shared<Updater>();
    auto updater = updater_;
    {
        std::lock_guard lock(updater->mutex);
        updater->release = std::move(release);
        // A further call starts over, with the release hidden until the next check.
        updater->state.clear();
    }
    auto parameter = [](const RecordedRequest& request, const std::string& name) {
        auto value = formValue(request.query, name);
        return value ? value : formValue(request.body, name);
    };
    scriptResponder("/updater/check", [updater, parameter](const RecordedRequest& request) {
        if (request.method != "PUT") return ScriptedAnswer(405, "", "text/plain");
        std::lock_guard lock(updater->mutex);
        // Asking for the download sets the state whatever it was. A plain check leaves a known
        // release as it is, so checking again does not undo a download.
        if (parameter(request, "download") == "1") {
            updater->state = "downloading";
        } else if (updater->state.empty()) {
            updater->state = "available";
        }
        return ScriptedAnswer(200, "", "text/plain");
    });
    scriptResponder("/updater/status", [updater](const RecordedRequest&) {
        std::lock_guard lock(updater->mutex);
        const auto& r = updater->release;
        std::string body = "<MediaContainer size=\"" + std::string(updater->state.empty() ? "0" : "1") + "\" canInstall=\"" +
                           (r.canInstall ? "1" : "0") + "\" autoUpdateVersion=\"" + std::to_string(r.autoUpdateVersion) + "\">";
        // As long as no check has found the release, the answer says size 0 and names none.
        if (!updater->state.empty())
            body += "<Release key=\"https://127.0.0.1/updates/" + xmlEscaped(r.version) + "\" version=\"" + xmlEscaped(r.version) +
                    "\" added=\"Faster scans\" fixed=\"Crash on start\" state=\"" + updater->state + "\"/>";
        return ScriptedAnswer(200, body + "</MediaContainer>");
    });
    scriptResponder("/updater/apply", [updater, parameter](const RecordedRequest& request) {
        if (request.method != "PUT") return ScriptedAnswer(405, "", "text/plain");
        std::lock_guard lock(updater->mutex);
        // Nothing can be applied before a check has found the release.
        if (updater->state.empty()) return ScriptedAnswer(400, "", "text/plain");
        if (parameter(request, "tonight") == "1") {
            updater->state = "tonight";
        } else if (parameter(request, "skip") == "1") {
            updater->state = "skipped";
        } else {
            updater->state = "installing";
        }
        return ScriptedAnswer(200, "", "text/plain");
    });
}

void FakeMediaServer::setUpdaterState(const std::string& state) {
    if (!updater_) return;
    std::lock_guard lock(updater_->mutex);
    updater_->state = state;
}

std::string FakeMediaServer::updaterState() const {
    if (!updater_) return {};
    std::lock_guard lock(updater_->mutex);
    return updater_->state;
}

// MARK: Live TV

namespace {

// Escapes quotes and backslashes only, so the text must not contain line breaks or other control
// characters.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Each attribute brings its leading space, so the result can follow an element name directly.
// Values go in unescaped.
std::string xmlAttributes(const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string out;
    for (const auto& [name, value] : attributes) out += " " + name + "=\"" + value + "\"";
    return out;
}

}  // namespace

void FakeMediaServer::scriptActivities(const std::vector<Activity>& activities, int status) {
    std::lock_guard lock(activities_->mutex);
    activities_->list = activities;
    activities_->status = status;
    serveActivities();
}

// With the activities' lock held, so the answer and the list change together.
void FakeMediaServer::serveActivities() {
    const auto& activities = activities_->list;
    // A failing status stays in force through later notifications, while the list is still kept up
    // to date behind it.
    if (activities_->status != 200) return script("/activities", ScriptedAnswer(activities_->status, ""));
    std::string body = "<MediaContainer size=\"" + std::to_string(activities.size()) + "\">";
    for (const auto& a : activities) {
        body += "<Activity uuid=\"" + a.uuid + "\" type=\"" + a.type + "\" title=\"" + a.title + "\" subtitle=\"" + a.subtitle +
                "\" progress=\"" + std::to_string(a.progress) + "\" cancellable=\"" + (a.cancellable ? "1" : "0") + "\">";
        if (!a.context.empty()) body += "<Context" + xmlAttributes(a.context) + "/>";
        body += "</Activity>";
    }
    script("/activities", ScriptedAnswer(200, body + "</MediaContainer>"));
}

// Changes the list first and sends the event afterwards, so a client that fetches "/activities" on
// the event sees the new state. An event of another name leaves the list alone but is still sent.
void FakeMediaServer::sendActivityNotification(const std::string& event, const Activity& a) {
    {
        std::lock_guard lock(activities_->mutex);
        auto& list = activities_->list;
        auto found = std::find_if(list.begin(), list.end(), [&](const Activity& known) { return known.uuid == a.uuid; });
        if (event == "ended") {
            if (found != list.end()) list.erase(found);
        } else if (event == "started" || event == "updated") {
            // Matched by uuid, so an update for an activity not listed adds it, and a second start
            // replaces the first.
            if (found != list.end()) {
                *found = a;
            } else {
                list.push_back(a);
            }
        }
        serveActivities();
    }
    std::string context = "{";
    // Only the opening brace is there before the first pair, so the size is 1 and no comma is
    // written; each later pair gets one.
    for (const auto& [name, value] : a.context) context += (context.size() > 1 ? "," : "") + jsonString(name) + ":" + jsonString(value);
    context += "}";
    std::string activity = "{\"uuid\":" + jsonString(a.uuid) + ",\"type\":" + jsonString(a.type) + ",\"title\":" + jsonString(a.title) +
                           ",\"subtitle\":" + jsonString(a.subtitle) + ",\"progress\":" + std::to_string(a.progress) +
                           ",\"cancellable\":" + (a.cancellable ? "true" : "false") + ",\"Context\":" + context + "}";
    sendEvent(kEventChannelPath, "{\"ActivityNotification\":{\"event\":" + jsonString(event) + ",\"uuid\":" + jsonString(a.uuid) +
                                     ",\"Activity\":" + activity + "}}");
}

void FakeMediaServer::sendMediaProviderContentNotification(int type) {
    sendEvent(kEventChannelPath, "{\"MediaProviderContentNotification\":{\"type\":" + std::to_string(type) + "}}");
}

void FakeMediaServer::scriptDVRs(const std::vector<std::string>& keys) {
    std::string body = "<MediaContainer size=\"" + std::to_string(keys.size()) + "\">";
    for (const auto& key : keys) body += "<Dvr key=\"" + key + "\"><Device key=\"/devices/" + key + "\"/></Dvr>";
    script("/livetv/dvrs", ScriptedAnswer(200, body + "</MediaContainer>"));
}

// The path holds both the recorder's key and the channel, so a channel without a script gets the
// default answer.
void FakeMediaServer::scriptTune(const std::string& DVRKey, const std::string& channel, std::string body, int status) {
    script("/livetv/dvrs/" + DVRKey + "/channels/" + channel + "/tune", ScriptedAnswer(status, std::move(body)));
}

}  // namespace vorn::test
