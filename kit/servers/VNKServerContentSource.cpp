/*
 * Turns paths and parameters into requests to one server, and the answers into containers, tokens
 * or plain response objects. Container requests go through readContainer, which hands a successful
 * answer to a process-wide reader; containerWithMethod and containerWithPath skip the reader and
 * pass the response object on. Both routes end in networkTaskWithMethod, which resolves the path
 * and lets the server make the task. The server is held weakly and locked anew for each use, so a
 * source may outlive it: queries then give a fallback and requests fail through their completion.
 * The reader has to be installed before the first container request is made.
 */
#include "kit/servers/VNKServerContentSource.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/network/VNKDataTask.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/servers/VNKTokenManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Assert.h"

#include <functional>
#include <map>
#include <mutex>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Guards gReader, which is only replaced or copied as a whole; the lock is not held while a reader
// runs.
std::mutex gReaderMutex;
VNKServerContentSource::ContainerReader gReader;

// Servers read flags as numbers.
std::optional<Dictionary> withFlagsAsNumbers(std::optional<Dictionary> parameters) {
    // No parameters stays distinct from an empty dictionary, which comes back as an empty
    // dictionary.
    if (!parameters) return parameters;
    Dictionary result;
    // For example {"type": 2, "all": true} becomes {"type": 2, "all": 1}. Only top-level flags are
    // converted; a flag nested inside another value passes through as it is.
    for (const auto& [key, value] : *parameters)
        result.setObjectForKey(value.isBool() ? Value(int64_t(value.boolValue() ? 1 : 0)) : value, key);
    return result;
}

// The server column of the feature table: the path, and whether the server's own facts decide.
const std::map<int64_t, std::string>& serverFeaturePaths() {
    // Built on first use and only read afterwards, so concurrent lookups need no lock. The
    // transcoding paths end in a slash because something is still to be appended to them; the
    // decision paths are complete.
    static const std::map<int64_t, std::string> kPaths = {
        {VNKContentSourceFeatureHubs, "/hubs"},
        {VNKContentSourceFeatureLibrarySections, "/library/sections"},
        {VNKContentSourceFeatureTimeline, "/:/timeline"},
        {VNKContentSourceFeaturePlayQueues, "/playQueues"},
        {VNKContentSourceFeaturePlaylists, "/playlists"},
        {VNKContentSourceFeatureSearch, "/hubs/search"},
        {VNKContentSourceFeatureScrobble, "/:/scrobble"},
        {VNKContentSourceFeatureUnscrobble, "/:/unscrobble"},
        {VNKContentSourceFeatureMusicDecision, "/music/:/transcode/universal/decision"},
        {VNKContentSourceFeatureVideoDecision, "/video/:/transcode/universal/decision"},
        {VNKContentSourceFeatureMusicTranscoding, "/music/:/transcode/universal/"},
        {VNKContentSourceFeatureVideoTranscoding, "/video/:/transcode/universal/"},
        {VNKContentSourceFeatureImageTranscoding, "/photo/:/transcode/"},
    };
    return kPaths;
}

// The two content types that have playback paths; playbackURLStringWithContentTypeAction asserts
// on other values.
constexpr int64_t kContentTypeVideo = 1;
constexpr int64_t kContentTypeAudio = 2;

}  // namespace

// Affects only requests started afterwards, since a request under way keeps the reader it copied
// at its start. An empty function counts as no reader, and container requests then end with an
// unexpected-response error.
void VNKServerContentSource::setContainerReader(ContainerReader reader) {
    std::lock_guard g(gReaderMutex);
    gReader = std::move(reader);
}

// Returns a copy so that the reader runs without the lock; a reader that itself starts a container
// request would otherwise lock the same mutex twice.
VNKServerContentSource::ContainerReader VNKServerContentSource::containerReader() {
    std::lock_guard g(gReaderMutex);
    return gReader;
}

// A server that is gone and a server without an identifier give the same result, so the value
// alone does not tell the two apart.
std::string VNKServerContentSource::identifier() const {
    auto server = server_.lock();
    return server ? server->identifier().value_or("") : "";
}

std::shared_ptr<VNKServer> VNKServerContentSource::server() const { return server_.lock(); }

// Gives nothing without a server or a token manager. The answer depends on the connection active
// at the moment of the call, so ask again for a new request instead of keeping the token across a
// change of connection.
std::optional<std::string> VNKServerContentSource::token() const {
    auto server = server_.lock();
    if (!server || !tokenManager_) return std::nullopt;
    auto connection = server->activeConnection();
    // No active connection, or one without a descriptor, counts as not transient.
    auto descriptor = connection ? connection->descriptor() : nullptr;
    bool transient = descriptor && descriptor->source() == VNKConnectionSource::Transient;
    return tokenManager_->tokenForDeviceWithDescriptorTransient(server->deviceDescriptor(), transient);
}

std::optional<std::string> VNKServerContentSource::name() const {
    auto server = server_.lock();
    return server ? server->name() : std::nullopt;
}

// Play queues and the three transcoding features depend on what the server reports and are false
// once it is gone. Other features are true when the path table lists them, with or without a
// server: hubs stay supported after the server is released, and the decision features ignore
// whether the server can transcode.
bool VNKServerContentSource::supportsFeature(int64_t feature) const {
    auto server = server_.lock();
    switch (feature) {
        case VNKContentSourceFeaturePlayQueues: return server && server->supportsPlayQueueGeneration();
        case VNKContentSourceFeatureMusicTranscoding: return server && server->supportsAudioTranscoding();
        case VNKContentSourceFeatureVideoTranscoding: return server && server->supportsVideoTranscoding();
        case VNKContentSourceFeatureImageTranscoding: return server && server->supportsPhotoTranscoding();
        default: return serverFeaturePaths().count(feature) != 0;
    }
}

// Looks only at the table and does not ask supportsFeature, so the video transcoding path is
// returned even for a server that cannot transcode. Check the feature first where that matters. A
// feature outside the table gives an empty string.
std::string VNKServerContentSource::pathForFeature(int64_t feature) const {
    auto it = serverFeaturePaths().find(feature);
    return it == serverFeaturePaths().end() ? std::string() : it->second;
}

// Compares the live server object and the identifier. The identifier matters because the cast also
// accepts derived sources: a media provider's source may share its server with the server's own
// source and must still differ from it. Without a live server the result is false.
bool VNKServerContentSource::isEqual(const platform::runtime::Object& other) const {
    auto source = dynamic_cast<const VNKServerContentSource*>(&other);
    if (!source) return false;
    auto server = server_.lock();
    return server && server == source->server_.lock() && identifier() == source->identifier();
}

// Built from the identifier alone, which equal sources share, so equal sources hash alike. The
// value follows identifier() and can therefore change when the server goes away.
size_t VNKServerContentSource::hash() const { return std::hash<std::string>()(identifier()); }

// Copies the caller's dictionary, which need not outlive the call, and a null pointer becomes no
// parameters. It goes on through the virtual method below, so a source that overrides that one, as
// the media provider source does to add its token, covers these requests too.
std::shared_ptr<VNKNetworkTask> VNKServerContentSource::containerWithMethodPathParametersRequestModifierCompletionHandler(
    const std::string& method, const std::string& path, const Dictionary* parameters, RequestModifier requestModifier,
    ContainerCompletion completion) {
    return containerWithMethodURLRequestModifier(method, path, parameters ? std::optional<Dictionary>(*parameters) : std::nullopt,
                                                 VNKURLRequestModifierWithDictionaryModifier(std::move(requestModifier)),
                                                 std::move(completion));
}

// Reduces the reader's answer to the container and drops the extra object that comes with it. Code
// that needs that object has to call readContainer itself, and then does not pass through an
// override of this method.
VNKNetworkTaskPtr VNKServerContentSource::containerWithMethodURLRequestModifier(const std::string& method, const std::string& path,
                                                                                std::optional<Dictionary> parameters,
                                                                                VNKNetworkTask::RequestModifier requestModifier,
                                                                                ContainerCompletion completion) {
    return readContainer(method, path, std::move(parameters), std::move(requestModifier),
                         [completion = std::move(completion)](const VNKNetworkTaskPtr& task, const std::shared_ptr<VNKContainer>& container,
                                                              const std::shared_ptr<platform::runtime::Object>&, const ErrorPtr& error) {
                             // The wrapper around the completion is never empty, so
                             // readContainer's own check cannot notice a missing one; calling an
                             // empty std::function would throw.
                             if (completion) completion(task, container, error);
                         });
}

// Sends the request and leaves the decoding to the reader, which also takes over calling the
// completion. Failures do not reach the reader and are reported from here.
VNKNetworkTaskPtr VNKServerContentSource::readContainer(const std::string& method, const std::string& path,
                                                        std::optional<Dictionary> parameters,
                                                        VNKNetworkTask::RequestModifier requestModifier, ReaderCompletion completion) {
    // The request keeps its source: callers make sources as they go and hold none.
    auto source = self();
    auto reader = containerReader();
    // The parameters are copied, not moved, because the reader gets them as the caller wrote them:
    // for a flag set to true the request carries 1 while the reader still sees true.
    auto task = networkTaskWithMethod(
        method, path, withFlagsAsNumbers(parameters), std::move(requestModifier),
        [source, reader, path, parameters, completion = std::move(completion)](const VNKNetworkTaskPtr& task,
                                                                               const VNKResponseObject& object, const ErrorPtr& error) {
            if (!completion) return;
            // A request error is passed on unchanged; only an answer that arrives with no reader
            // installed is turned into the unexpected-response error.
            if (error || !reader) {
                ErrorPtr failure =
                    error ? error
                          : platform::Error::make(
                                VNKDeviceErrorDomain, VNKDeviceErrorUnexpectedResponse,
                                Dictionary{{platform::LocalizedDescriptionKey, Value("Unexpected response fetching container")}});
                // This handler runs on the task's own queue, so a failure has to be moved to the
                // main thread here. A reader is called directly on that queue and gets no such
                // hop.
                auto main = task ? task->mainThreadScheduler() : nullptr;
                if (!main) return;
                return main->scheduleAsync([completion, task, failure] { completion(task, nullptr, nullptr, failure); });
            }
            reader(task, object, source, path, parameters, completion);
        });
    // The answer is read into its container on the task's own queue, where it was parsed: by way of
    // the main queue it would cost every container two more thread switches.
    if (task) task->setCompletesOnOwnScheduler();
    return task;
}

VNKNetworkTaskPtr VNKServerContentSource::containerWithPath(const std::string& path, std::optional<Dictionary> parameters,
                                                            ResponseCompletion completion) {
    return containerWithMethod("GET", path, std::move(parameters), nullptr, std::move(completion));
}

// Gives the response object itself, without a reader. The task is not told to complete on its own
// queue as in readContainer, so the completion runs wherever the task delivers by default.
VNKNetworkTaskPtr VNKServerContentSource::containerWithMethod(const std::string& method, const std::string& path,
                                                              std::optional<Dictionary> parameters,
                                                              VNKNetworkTask::RequestModifier requestModifier,
                                                              ResponseCompletion completion) {
    return networkTaskWithMethod(
        method, path, withFlagsAsNumbers(std::move(parameters)), std::move(requestModifier),
        [completion = std::move(completion)](const VNKNetworkTaskPtr& task, const VNKResponseObject& object, const ErrorPtr& error) {
            // An error clears the object, so a completion does not get both; a body that arrived
            // together with an error is dropped.
            if (completion) completion(task, error ? nullptr : object, error);
        });
}

VNKNetworkTaskPtr VNKServerContentSource::networkTaskWithMethod(const std::string& method, const std::string& path,
                                                                std::optional<Dictionary> parameters,
                                                                VNKNetworkTask::RequestModifier requestModifier,
                                                                VNKNetworkTask::CompletionHandler completion) {
    // The strong pointer lasts for the whole call, so the server cannot vanish between the check
    // and the request.
    auto server = server_.lock();
    if (!server)
        return networkTaskFailingWithoutServer(method, path, std::move(parameters), std::move(requestModifier), std::move(completion));
    // Resolved here, for every request of the source alike: a provider served from another host
    // is reached there whether it is asked for a container, an image or an action.
    return server->networkTaskWithMethod(method, URLStringForPath(path), std::move(parameters), std::move(requestModifier), false,
                                         std::move(completion));
}

VNKNetworkTaskPtr VNKServerContentSource::networkTaskFailingWithoutServer(const std::string& method, const std::string& path,
                                                                          std::optional<Dictionary> parameters,
                                                                          VNKNetworkTask::RequestModifier requestModifier,
                                                                          VNKNetworkTask::CompletionHandler completion) {
    // A screen may still hold a source whose device was removed or replaced. Its callers wait for
    // their completion, so the request ends as one with no connection would: later, once.
    auto task = VNKNetworkTask::create(method, path, std::move(parameters), std::move(requestModifier), nullptr, std::move(completion));
    // Starts the failure by hand, as no server was given this task. The task keeps the path as the
    // caller wrote it, not passed through URLStringForPath.
    task->failWithConnectionError(nullptr);
    return task;
}

// The source must provide the live TV protocol. The key and the channel go through
// vnk_URLPathSegment one at a time, which leaves the slashes of the route itself alone. The
// timeout is set in the modifier and so applies to this request only.
VNKNetworkTaskPtr VNKServerContentSource::tuneChannelOnDVRWithIdentifier(const std::string& DVRKey, const std::string& channelIdentifier,
                                                                         ContainerCompletion completion) {
    VNK_ASSERT(providesProtocol(VNKContentSourceProtocolLiveTV), "Content source does not support live TV");
    VN_LOG_DEBUG("Tuning to channel " + channelIdentifier + " on DVR with key " + DVRKey + " on " + identifier());
    return containerWithMethodURLRequestModifier(
        "POST", "/livetv/dvrs/" + vnk_URLPathSegment(DVRKey) + "/channels/" + vnk_URLPathSegment(channelIdentifier) + "/tune", std::nullopt,
        [](platform::net::URLRequest& request) { request.timeoutInterval = 60; }, std::move(completion));
}

void VNKServerContentSource::observeAiringStartedOrStoppedEventWithOwner(platform::runtime::Object& owner, std::function<void()> block) {
    VNK_ASSERT(providesProtocol(VNKContentSourceProtocolLiveTV),
               "This event is only available for content sources supporting the Live TV protocol.");
    auto server = server_.lock();
    // Nothing is registered without a server, and the block will not run even if a server turns up
    // later; the caller has to register again.
    if (!server) return;
    // Events are read on the event channel's own queue; whoever watches airings (browse and
    // discover controllers, the live queue) lives on the main thread.
    server->observeEventOwnerWithBlock("MediaProviderContentNotification", owner, [block = std::move(block)](const Dictionary& event) {
        // Only events whose "type" is 1 get through; one with type 2, for example, is dropped on
        // the event queue without waking the main thread.
        if (event.objectForKey("type").intValue() != 1 || !block) return;
        // The block gets no arguments, so the watcher has to fetch what changed by itself. It is
        // queued once per matching event: two events in a row run it twice.
        platform::dispatch::DispatchQueue::main()->async(block);
    });
}

std::string VNKServerContentSource::playbackClientProfileExtraForAACTranscoding() {
    return "add-transcode-target(type=musicProfile&context=streaming&protocol=hls&container=mpegts&audioCodec=aac)";
}

std::string VNKServerContentSource::playbackClientProfileExtraForALACDirectPlay() {
    return "add-direct-play-profile(type=musicProfile&container=mp4&audioCodec=alac)";
}

// From major version 11 on, "&replace=true" goes inside the parentheses of the transcode target.
// Version 10 gives "audioCodec=aac,mp3,ac3)" and version 11 gives
// "audioCodec=aac,mp3,ac3&replace=true)"; the direct play profile follows after a plus sign in
// both cases.
std::string VNKServerContentSource::playbackClientProfileExtraForAC3Audio(int64_t operatingSystemMajorVersion) {
    return std::string(
               "add-transcode-target(type=videoProfile&context=streaming&protocol=hls&container=mpegts&videoCodec=h264&audioCodec="
               "aac,mp3,ac3") +
           (operatingSystemMajorVersion >= 11 ? "&replace=true" : "") + ")" +
           "+add-direct-play-profile(type=videoProfile&container=mp4,mov&videoCodec=*&audioCodec=ac3,eac3&subtitleCodec=*)";
}

// The plus sign that joins the parts is also used inside the AC3 part, so the result is one flat
// list of four directives: two transcode targets and two direct play profiles. The text is not
// escaped here for use in a query.
std::string VNKServerContentSource::playbackClientProfileExtra(int64_t operatingSystemMajorVersion) {
    return playbackClientProfileExtraForAACTranscoding() + "+" + playbackClientProfileExtraForALACDirectPlay() + "+" +
           playbackClientProfileExtraForAC3Audio(operatingSystemMajorVersion);
}

// The content type is ignored, as music and video share the same action names. An action not
// listed gives nothing, and the caller chooses what to do with that.
std::optional<std::string> VNKServerContentSource::actionStringWithContentTypePlaybackAction(int64_t, int64_t action) {
    switch (action) {
        case VNKPlaybackActionDecision: return "decision";
        case VNKPlaybackActionPing: return "ping";
        case VNKPlaybackActionStop: return "stop";
        case VNKPlaybackActionStart: return "start.m3u8";
        default: return std::nullopt;
    }
}

// Video with the start action gives "/video/:/transcode/universal/start.m3u8". pathForFeature is
// virtual, so a derived source's own paths are used here as well.
std::string VNKServerContentSource::playbackURLStringWithContentTypeAction(int64_t contentType, int64_t action) const {
    VNK_PARAMETER_ASSERT_TEXT(contentType == kContentTypeAudio || contentType == kContentTypeVideo,
                              "type == VNKContentTypeAudio || type == VNKContentTypeVideo");
    // Past the assertion, whatever is not audio is handled as video.
    const bool audio = contentType == kContentTypeAudio;
    // A decision has a complete path of its own in the feature table, so it is looked up instead
    // of being put together from the transcoding path and an action.
    if (action == VNKPlaybackActionDecision)
        return pathForFeature(audio ? VNKContentSourceFeatureMusicDecision : VNKContentSourceFeatureVideoDecision);
    std::string base = pathForFeature(audio ? VNKContentSourceFeatureMusicTranscoding : VNKContentSourceFeatureVideoTranscoding);
    auto actionText = actionStringWithContentTypePlaybackAction(contentType, action).value_or("");
    // One trailing slash is removed and one is added back below, so a path with or without it ends
    // up with a single slash before the action.
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + actionText;
}

// Uses readContainer directly because the token is read from the reader's extra object, which
// containerWithMethodURLRequestModifier drops. The completion gets either a non-empty token and no
// error, or no token and an error.
void VNKServerContentSource::transientTokenWithCompletionHandler(TokenCompletion completion) {
    // Taken before the request so that the handler can name the error domain without capturing
    // this source.
    const std::string domain = className();
    readContainer(
        "GET", "/security/token", Dictionary{{"type", Value("delegation")}, {"scope", Value("all")}}, nullptr,
        [completion = std::move(completion), domain](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>&,
                                                     const std::shared_ptr<platform::runtime::Object>& object, const ErrorPtr& error) {
            if (!completion) return;
            if (error) return completion(std::nullopt, error);
            // The class is matched by name. An object of another class and a token container whose
            // token is empty or not text both fall through to the parse failure below.
            if (object && object->isMemberOfClassNamed("VNKTokenContainer")) {
                Value token = object->valueForKey("token");
                if (token.string() && !token.string()->empty()) return completion(*token.string(), nullptr);
            }
            // A missing object shows as "(null)". When the message names VNKTokenContainer, the
            // type was right and the token itself was unusable.
            auto failure = platform::Error::make(
                domain, 1,
                Dictionary{{platform::LocalizedDescriptionKey,
                            Value(std::string("Couldn't parse token container of type ") + (object ? object->className() : "(null)"))}});
            VN_LOG_ERROR(failure->localizedDescription());
            completion(std::nullopt, failure);
        });
}

// Blocking form of the token request, for threads other than the main one. The caller can tell the
// outcomes apart by the error code under the class name's domain: 2 for a call on the main thread,
// 3 for a wait that ran out. Otherwise it gets the request's own failure, such as code 1 for an
// unreadable token container.
std::optional<std::string> VNKServerContentSource::transientTokenWithError(ErrorPtr* error, double waitSeconds) {
    if (platform::runtime::Runtime::isMainThread()) {
        // The answer is delivered on this very thread: waiting here would never end.
        VNK_ASSERT(false, "This is a blocking method, don't use it in main thread!!");
        if (error)
            *error = platform::Error::make(
                className(), 2, Dictionary{{platform::LocalizedDescriptionKey, Value("A blocking token request on the main thread")}});
        return std::nullopt;
    }
    std::optional<std::string> token;
    ErrorPtr failure;
    if (!waitForTransientToken(waitSeconds, token, failure)) {
        if (error)
            *error = platform::Error::make(
                className(), 3, Dictionary{{platform::LocalizedDescriptionKey, Value("The token request did not finish in time")}});
        return std::nullopt;
    }
    // Written after a success too: failure starts out null, so an old error left in the caller's
    // variable does not survive a good answer.
    if (error) *error = failure;
    return token;
}
