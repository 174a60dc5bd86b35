/*
 * Turns parsed XML answers into container models and delivers them, or an error, on the main
 * thread. A reader function is installed into VNKServerContentSource during static initialization;
 * it checks the response, maps it off the main thread and stamps the request's context on the
 * container before anyone else sees it. The mapping picks a model class from the URL's path and
 * the content source's feature paths, then builds the model from the root element. A null
 * container is the one failure signal between the mapping and the reader, which turns it into an
 * error.
 */
#include "kit/model/VNKContainerResponseSerializer.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKServerContentSource.h"
#include "platform/base/MainThread.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/URLSession.h"

namespace {

constexpr int64_t kPlayQueuesFeature = 4;

// Searching backwards from position 0 can match at index 0 and nowhere else, so the rest of the
// text is not scanned. An empty prefix matches every text.
bool beginsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& text, std::string_view suffix) {
    // The size test must come first: the subtraction is unsigned, so a 2-character text against
    // the 8-character "/related" would wrap to a huge offset and compare would throw.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

platform::ErrorPtr unexpectedContainerResponse(const VNKResponseObject& responseObject) {
    using platform::foundation::Value;
    platform::foundation::Dictionary info{{platform::LocalizedDescriptionKey, Value("Unexpected response fetching container")}};
    // The answer travels in the error when there is one; for a null response the key is left out
    // instead of holding an empty value.
    if (responseObject) info.setObjectForKey(Value(responseObject), VNKDeviceErrorResponseObjectKey);
    return platform::Error::make(VNKDeviceErrorDomain, VNKDeviceErrorUnexpectedResponse, std::move(info));
}

void readServerContainer(const VNKNetworkTaskPtr& task, const VNKResponseObject& responseObject,
                         const std::shared_ptr<VNKContentSource>& source, const std::string& path,
                         const std::optional<platform::foundation::Dictionary>& parameters,
                         VNKServerContentSource::ReaderCompletion completion) {
    // The cast yields null both for a missing response and for one that isn't an XML document, so
    // both end in the same error.
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(responseObject);
    if (!xml) {
        auto failure = unexpectedContainerResponse(responseObject);
        // On the main thread this failure reaches the completion before the reader returns,
        // whereas a mapped container arrives in a later main-queue turn. Callers must cope with
        // both orders.
        if (platform::runtime::MainThread::isCurrent()) return completion(task, nullptr, nullptr, failure);
        return platform::dispatch::DispatchQueue::main()->async(
            [task, completion, failure] { completion(task, nullptr, nullptr, failure); });
    }
    auto response = task ? task->response() : std::nullopt;
    // The response's URL decides the container class; the requested path stands in when there is
    // no task or no response.
    auto URL = platform::foundation::URL::URLWithString(response ? response->URL : path);
    if (!URL) URL = platform::foundation::URL::URLWithString("/");
    std::optional<std::string> activity = response ? response->allHeaderFields.valueForField("X-Vorn-Activity") : std::nullopt;
    // Everything is captured by value because this may run on a worker after the reader has
    // returned.
    auto finish = [task, xml, source, path, parameters, activity, completion](const VNKContainerPtr& container) {
        // Finished here, off the main thread, while nobody else holds the container yet.
        if (container) {
            container->setActivityUUID(activity);
            container->setParameters(parameters);
            // This is the path that was asked for, which can differ from the response URL used to
            // choose the class.
            container->setPath(path);
            container->updateParentReferencesForAllChildObjects();
            container->setContentSource(source);
        }
        // Only a failure keeps the answer, for its error to carry: a page's document is let go
        // where it was parsed, while the main thread takes the container, and not afterwards there.
        platform::ErrorPtr failure = container ? nullptr : unexpectedContainerResponse(xml);
        platform::dispatch::DispatchQueue::main()->async([task, completion, container, failure] {
            if (!container) return completion(task, nullptr, nullptr, failure);
            completion(task, container, container, nullptr);
        });
    };
    if (platform::runtime::MainThread::isCurrent()) {
        VNKContainerResponseSerializer::containerFromXMLDocumentURLCompletion(xml->document, *URL, std::move(finish), source);
        return;
    }
    // Already off the main thread (on the request's own queue): read here, without a trip to a
    // worker and back. This reference too is let go on the main thread, as below.
    auto container = VNKContainerResponseSerializer::containerFromXMLDocumentURL(xml->document, *URL, source);
    // Runs directly on the current queue, so the container is filled in before the completion is
    // queued to the main thread.
    finish(container);
    if (container) platform::dispatch::DispatchQueue::main()->async([container = std::move(container)] {});
}

// Every program that maps containers links this file, so server sources read through it.
const bool gServerReaderInstalled = [] {
    VNKContainerResponseSerializer::installServerContentSourceReader();
    return true;
}();

}  // namespace

void VNKContainerResponseSerializer::installServerContentSourceReader() { VNKServerContentSource::setContainerReader(readServerContainer); }

// The rules run in order without returning early, so a later match overrides an earlier one. For
// example, "/playQueues/12" without a source gives VNKPlayQueueContainer, and
// "/hubs/metadata/12/related" gives VNKRelatedContentContainer. A path that matches nothing keeps
// the plain VNKContainer.
std::string VNKContainerResponseSerializer::containerClassNameForPath(const std::string& path,
                                                                      const std::shared_ptr<VNKContentSource>& contentSource) {
    std::string name = "VNKContainer";
    if (path == "/") name = "VNKRootContainer";
    std::optional<std::string> librariesPath = "/library/sections";
    std::optional<std::string> playQueuesPath = "/playQueues";
    if (contentSource) {
        // An empty path from the source switches its rule off.
        librariesPath = contentSource->pathForFeature(VNKContentSourceFeatureLibrarySections);
        playQueuesPath = contentSource->pathForFeature(kPlayQueuesFeature);
        if (librariesPath->empty()) librariesPath.reset();
        // Without this reset an empty path would be a prefix of every path, and each answer no
        // later rule claims would become a play queue.
        if (playQueuesPath->empty()) playQueuesPath.reset();
    }
    if (librariesPath && path == *librariesPath) name = "VNKLibrariesContainer";
    if (playQueuesPath && beginsWith(path, *playQueuesPath)) name = "VNKPlayQueueContainer";
    if (beginsWith(path, "/playlists")) name = "VNKPlaylistContentContainer";
    if (beginsWith(path, "/api/playlists")) name = "VNKOnlinePlaylistContentContainer";
    if (path == "/channels/all") name = "VNKChannelContainer";
    if (path == "/security/token" || path == "/api/claim/token") name = "VNKTokenContainer";
    if (beginsWith(path, "/sync/items")) name = "VNKSyncContainer";
    if (beginsWith(path, "/hubs/metadata/") && endsWith(path, "/related")) name = "VNKRelatedContentContainer";
    if (beginsWith(path, "/updater/status")) name = "VNKVornMediaServerUpdatesContainer";
    return name;
}

// Returns null for an empty document, a missing root or a root other than "MediaContainer". It
// works synchronously on the calling thread.
VNKContainerPtr VNKContainerResponseSerializer::containerFromXMLDocumentURL(const platform::foundation::XMLDocument& document,
                                                                            const platform::foundation::URL& URL,
                                                                            const std::shared_ptr<VNKContentSource>& contentSource) {
    if (!document) return nullptr;
    auto root = document.rootElement();
    if (!root || root.name() != "MediaContainer") return nullptr;
    auto path = URL.absoluteURL().value_or(URL).path();
    const VNKModelClass* cls = VNKModelClassNamed(containerClassNameForPath(path, contentSource));
    // An unregistered name or a class outside the VNKContainer family falls back to the base
    // class, which also keeps the unchecked static cast below valid.
    if (!cls || !cls->isSubclassOfClass(VNKContainer::staticModelClass())) cls = &VNKContainer::staticModelClass();
    return std::static_pointer_cast<VNKContainer>(VNKModel::modelWithClassAndXMLElement(*cls, root));
}

// The completion runs on the worker, not on the main thread, and is called with null when the
// mapping fails. The arguments are taken by value and moved into the block, so they outlive the
// caller.
void VNKContainerResponseSerializer::containerFromXMLDocumentURLCompletion(platform::foundation::XMLDocument document,
                                                                           platform::foundation::URL URL,
                                                                           std::function<void(const VNKContainerPtr&)> completion,
                                                                           std::shared_ptr<VNKContentSource> contentSource) {
    platform::dispatch::DispatchQueue::global()->async([document = std::move(document), URL = std::move(URL),
                                                        completion = std::move(completion), contentSource = std::move(contentSource)] {
        auto container = containerFromXMLDocumentURL(document, URL, contentSource);
        if (completion) completion(container);
        // A container hands its fields to its children as it goes, and those children are read on
        // the main thread: this reference is let go there too, so that the hand-over never runs
        // here while the main thread reads a child.
        if (container) platform::dispatch::DispatchQueue::main()->async([container = std::move(container)] {});
    });
}
