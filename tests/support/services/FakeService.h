#pragma once
// Loopback stand-ins for the media servers and the account service the kit talks to: cpp-httplib
// on 127.0.0.1 and a port the system picks, over HTTP or HTTPS. Every request is recorded; each
// path answers what the test scripted (status, body, delay, or a connection dropped mid-body).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;  // as sent, without "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The body's length as received (routes that keep large bodies elsewhere leave `body` empty).
    size_t bodySize = 0;
    // The request target as it came, still percent-encoded (path and query).
    std::string target = {};

    // The value of a header (any case), nothing when absent.
    std::optional<std::string> header(const std::string& name) const;
    bool hasHeader(const std::string& name) const { return header(name).has_value(); }
};

struct ScriptedAnswer {
    ScriptedAnswer(int status = 200, std::string body = "", std::string contentType = "text/xml",
                   std::vector<std::pair<std::string, std::string>> headers = {}, double delaySeconds = 0,
                   std::optional<size_t> dropAfterBytes = std::nullopt)
        : status(status),
          body(std::move(body)),
          contentType(std::move(contentType)),
          headers(std::move(headers)),
          delaySeconds(delaySeconds),
          dropAfterBytes(dropAfterBytes) {}

    int status;
    std::string body;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    double delaySeconds;  // before the answer starts; cut short when the service stops
    // Announce the whole body, send this many bytes of it, then close the connection.
    std::optional<size_t> dropAfterBytes;
    // How many answers are cut short by dropAfterBytes before whole ones follow (all of them when
    // unset).
    std::optional<size_t> drops;
    // With dropAfterBytes: the connection stays open after those bytes, the rest of the body never
    // coming, until the service stops.
    bool holdAtCut = false;
    // Answer "Range: bytes=N-" and "bytes=N-M" with 206 and that part of the body (else the whole
    // body, 200).
    bool servesRanges = false;
    // This answer alone waits (after its delay) for the next releaseAnswers() of its path, while
    // later requests of the path are answered: a responder makes the answer that arrives last.
    bool heldUntilReleased = false;
};

class FakeService {
public:
    struct Tls {
        std::string certificatePath;
        std::string keyPath;
    };
    // Plain HTTP without tls; starts listening at once.
    explicit FakeService(std::optional<Tls> tls = std::nullopt);
    virtual ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool listening() const;
    int port() const;
    bool secure() const;
    // "http://127.0.0.1:<port>" (or https).
    std::string baseURL() const;

    // The answer for every request whose path is `path` (any method), from now on.
    void script(const std::string& path, ScriptedAnswer answer);
    // The answer for paths nobody scripted (200 with an empty media container by default).
    void scriptDefault(ScriptedAnswer answer);
    // The answer for that path made afresh for every request (after the request is recorded).
    void scriptResponder(const std::string& path, std::function<ScriptedAnswer(const RecordedRequest&)> responder);

    // Answers on that path wait (after their delay) until released or the service stops: the
    // client sees its answer arrive exactly when the test says, not after a guessed sleep.
    void holdAnswers(const std::string& path);
    void releaseAnswers(const std::string& path);

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    void clearRequests();

    void stop();

    // Whether requests still wait for releaseHeld() (see the camera-upload route).
    size_t heldRequests() const;

    // A live server-sent-events stream for every GET of `path` (or of any path under it when it
    // ends in "/") that has no scripted answer: the answer stays open until the client leaves or
    // the service stops, and carries what sendEvent() sends.
    void serveEventStream(const std::string& path);
    // One event ("data:" lines) to every open stream of the route; held for the next stream to
    // open when none is open now.
    void sendEvent(const std::string& route, const std::string& data);
    size_t openEventStreams(const std::string& route) const;

    struct State;

protected:
    std::shared_ptr<State> state_;
};

// How the camera-upload route of a FakeMediaServer behaves.
struct CameraUploadScript {
    // Keep only the first K bytes of the next `cuts` uploads and drop the connection.
    std::optional<size_t> cutAfterBytes;
    size_t cuts = 1;
    bool keepPartial = true;
    // Only uploads of this file name are cut (any when empty).
    std::string cutFilename;
    // Only uploads whose body holds at least this many bytes are cut.
    size_t cutMinimumBytes = 0;
    // After a cut, every later request is held (as if the process ended mid-asset).
    bool holdAfterCut = false;
    // Every answer, or every upload's answer, forced to this status.
    std::optional<int> forceStatus;
    std::optional<int> forceUploadStatus;
    // The Range a 308 names, in place of the true one.
    std::optional<std::string> rangeOverride;
    // Every ranged upload is refused with 416.
    bool permanent416 = false;
    // Requests wait until releaseHeld() (or the service stops).
    bool hold = false;
};

// A media server: "/" answers a root container naming its machine identifier and version.
class FakeMediaServer : public FakeService {
public:
    explicit FakeMediaServer(std::optional<Tls> tls = std::nullopt, std::string machineIdentifier = "fake-server-1",
                             std::string version = "1.40.0.0");
    const std::string& machineIdentifier() const { return machineIdentifier_; }

    // One player in the server's client list.
    struct Client {
        std::string machineIdentifier;
        std::string name;
        std::string address;
        int port = 32500;
    };
    // A list of `count` items (rating keys 1000, 1001, ...) at the path that honours
    // "X-Vorn-Container-Start" and "-Size" and then names the whole count (or the announced
    // total) in "X-Vorn-Container-Total-Size"; without paging headers the whole list. Pages after
    // the first wait the delay before they answer.
    void scriptPagedList(const std::string& path, size_t count, int type = 1, std::string extraAttributes = "",
                         std::optional<size_t> announcedTotal = std::nullopt, double laterPageDelaySeconds = 0);
    // GET "/clients" answers these players, in order, after the delay.
    void scriptClients(const std::vector<Client>& clients, double delaySeconds = 0);

    // The camera-upload route: POST "/library/metadata" keeps one stored body per (sectionID,
    // filename). Content-Length 0 without a range: 200 when complete, else 404. "bytes */size":
    // 308 with "Range: bytes=0-N" while a part is held, 200 when complete, else 404. A plain body
    // is stored (200), or 409 when already complete. "bytes a-b/size" appends when a is the held
    // length (200 once complete), else 416.
    using CameraUploadScript = vorn::test::CameraUploadScript;
    void serveCameraUpload() { serveCameraUpload(CameraUploadScript()); }
    void serveCameraUpload(CameraUploadScript script);
    void scriptCameraUpload(CameraUploadScript script);
    // Held requests go on and are answered, or (answer false) their connections are dropped.
    void releaseHeld(bool answer = true);
    // What the route stores for an upload, and whether it is complete.
    std::string cameraUploadStored(const std::string& sectionID, const std::string& filename) const;
    bool cameraUploadComplete(const std::string& sectionID, const std::string& filename) const;
    size_t cameraUploadCount() const;

    // MARK: Sync routes
    // GET "/sync/<client>/status": a SyncList of these SyncItem elements.
    void scriptSyncStatus(const std::string& clientIdentifier, const std::string& syncItemsXML, int status = 200);
    // GET "/sync/transcodeQueue": a container of these TranscodeJob elements (none: an empty queue).
    void scriptTranscodeQueue(const std::string& transcodeJobsXML, int status = 200);
    // GET "/sync/items/<id>": a container of the synced items of one sync item.
    void scriptSyncItemContents(int64_t syncItemID, const std::string& itemsXML);
    // PUT "/sync/<client>/item/<rating key>/reprocess".
    void scriptReprocess(const std::string& clientIdentifier, const std::string& ratingKey, int status = 200);

    // Live TV: activities, DVRs and tuning, pushed server events. Media providers, channels and
    // subscriptions are plain scripted paths ("/media/providers", "/channels/all",
    // "/media/subscriptions...").
    inline static const std::string kEventChannelPath = "/:/eventsource/notifications";
    struct Activity {
        Activity(std::string uuid = "", std::string type = "grabber.grab", std::string title = "", std::string subtitle = "",
                 int progress = 0)
            : uuid(std::move(uuid)), type(std::move(type)), title(std::move(title)), subtitle(std::move(subtitle)), progress(progress) {}
        std::string uuid;
        std::string type;
        std::string title;
        std::string subtitle;
        int progress;
        bool cancellable = true;
        // Attributes of the "Context" child (also the event's "Context" object).
        std::vector<std::pair<std::string, std::string>> context;
    };
    // GET "/activities" answers these; any other status answers that status with no list.
    void scriptActivities(const std::vector<Activity>& activities, int status = 200);
    // An "ActivityNotification" ("started", "updated", "ended") on the event channel. As a real
    // server's would, the list "/activities" answers follows it first: the activity is added or
    // replaced, or removed when it ended.
    void sendActivityNotification(const std::string& event, const Activity& activity);
    // A "MediaProviderContentNotification" of that type (1: an airing started or stopped).
    void sendMediaProviderContentNotification(int type);
    // GET "/livetv/dvrs" answers one "Dvr" per key, in order.
    void scriptDVRs(const std::vector<std::string>& keys);
    // POST ".../tune" of that DVR and channel answers the container body.
    void scriptTune(const std::string& DVRKey, const std::string& channel, std::string body, int status = 200);

    // MARK: Updater routes
    // The server's own software updates, answered as a server with one release to offer does:
    // PUT "/updater/check" with "download" 0 finds the release ("available"), with "download" 1
    // starts its download ("downloading"); GET "/updater/status" answers the updates container
    // (canInstall, autoUpdateVersion) with the release in its state, and no release before a
    // check found it; PUT "/updater/apply" with "tonight" 1 answers "tonight", with "skip" 1
    // "skipped", without either starts the installation ("installing").
    struct UpdaterRelease {
        std::string version = "1.2.3.4-abcdef";
        int64_t autoUpdateVersion = 0;  // above 0: the server installs by itself
        bool canInstall = true;
    };
    void serveUpdater(UpdaterRelease release);
    // What the release's state becomes from now on (a download that ended: "downloaded", or
    // "error"), whatever the client asks.
    void setUpdaterState(const std::string& state);
    std::string updaterState() const;

private:
    void serveActivities();
    struct Updater;
    std::shared_ptr<Updater> updater_;

    std::string machineIdentifier_;
    struct Activities {
        std::mutex mutex;
        std::vector<Activity> list;
        int status = 200;
    };
    std::shared_ptr<Activities> activities_ = std::make_shared<Activities>();
};

// The account service: HTTPS only, reached by name. connectTo() gives the entry a URL session needs
// so that "https://<host>:443" lands on this loopback port while the name is still verified.
class FakeAccountService : public FakeService {
public:
    FakeAccountService(Tls tls, std::string host);
    const std::string& host() const { return host_; }
    std::pair<std::string, std::string> connectTo() const;

    // MARK: Sync routes
    // "/devices/<client>/sync_items": GET answers a SyncList of the items held; POST adds an item
    // with the next identifier (from 1001) and version 1 and answers it. Items are SyncItem
    // elements; "/devices/<client>/sync_items/<id>" and ".../order" answer 200 unless scripted.
    void serveSyncItems(const std::string& clientIdentifier, std::vector<std::string> syncItemsXML);
    // Every request of the list path gets this answer instead (nothing: the list again).
    void scriptSyncItemsAnswer(std::optional<ScriptedAnswer> answer);
    void scriptSyncItemStatus(const std::string& clientIdentifier, int64_t iden, int status);

    // MARK: Announcements
    struct Announcement {
        std::string iden;
        std::string title;
        std::string content;
        std::string style;  // "priority" or any other text
        std::string url;
        std::string imageURL;
        bool read = false;
    };
    // GET "/api/announcements": a container of "Announcement" elements, read state as the service
    // holds it ("true"/"false"). PUT "/api/announcements/<id>" with "read" 1 or 0 (query or form
    // body) sets that announcement's flag and answers 200; any other value answers 400.
    void serveAnnouncements(std::vector<Announcement> announcements);
    // Every announcement request gets this answer instead (nothing: served again), the list's GET
    // when `marks` is false, the PUTs when it is true.
    void scriptAnnouncementsAnswer(std::optional<ScriptedAnswer> answer, bool marks);
    // The list as the service holds it now.
    std::vector<Announcement> announcements() const;

private:
    std::string host_;
    struct SyncItems;
    std::shared_ptr<SyncItems> syncItems_;
    struct Announcements;
    std::shared_ptr<Announcements> announcements_;
};

}  // namespace vorn::test
