/*
 * Creates the session for one connection and wraps each task's completion so that the answer
 * passes through the response serializer first. Session callbacks hold the connection weakly and
 * the serializer strongly, and none of them captures the manager itself. Destroying the manager
 * cancels the session.
 */
#include "kit/network/VNKHTTPSessionManager.h"

#include "kit/network/VNKVornConnection.h"

using platform::net::URLSessionDataTaskPtr;

// Leaves the error untouched and accepts whatever status or type arrives; it is the default when
// the constructor gets no serializer.
VNKResponseObject VNKHTTPRawResponseSerializer::responseObjectForResponse(const platform::net::HTTPURLResponse& response,
                                                                          const std::string& data, platform::ErrorPtr*) {
    return std::make_shared<VNKHTTPRawResponse>(response, data);
}

VNKHTTPSessionManager::VNKHTTPSessionManager(const std::shared_ptr<VNKVornConnection>& connection,
                                             VNKHTTPRequestSerializerPtr requestSerializer,
                                             std::shared_ptr<VNKHTTPResponseSerialization> responseSerializer,
                                             platform::net::URLSessionConfiguration configuration)
    : connection_(connection),
      baseURL_(connection ? connection->baseURL() : std::nullopt),
      requestSerializer_(std::move(requestSerializer)),
      responseSerializer_(responseSerializer ? std::move(responseSerializer) : std::make_shared<VNKHTTPRawResponseSerializer>()) {
    // The base URL only labels the queue; without one the label reads "(null) completion".
    completionQueue_ = platform::dispatch::DispatchQueue::createSerial((baseURL_ ? baseURL_->absoluteString() : "(null)") + " completion");
    std::weak_ptr<VNKVornConnection> weakConnection = connection;
    session_ = platform::net::URLSession::sessionWithConfiguration(
        std::move(configuration), completionQueue_, [weakConnection](const platform::net::URLAuthenticationChallenge& challenge) {
            // Once the connection is gone its trust rule cannot be asked, and the platform's
            // default handling decides.
            auto owner = weakConnection.lock();
            if (!owner)
                return platform::net::URLSessionTrustDecision{platform::net::URLSessionAuthChallengeDisposition::PerformDefaultHandling,
                                                              ""};
            return owner->validateTrustForAuthenticationChallenge(challenge);
        });
}

VNKHTTPSessionManager::~VNKHTTPSessionManager() { invalidateSessionCancelingTasks(); }

// Leaves session_ set, so the destructor can call this again after an earlier explicit call.
void VNKHTTPSessionManager::invalidateSessionCancelingTasks() { session_->invalidateAndCancel(); }

URLSessionDataTaskPtr VNKHTTPSessionManager::dataTaskWithRequest(const platform::net::URLRequest& request, Completion completion) {
    // The task is handed to its own completion; the session holds it until then, so a weak slot suffices.
    auto slot = std::make_shared<std::weak_ptr<platform::net::URLSessionDataTask>>();
    // Captured by itself so that a completion running after the manager is destroyed still has its
    // serializer.
    auto responseSerializer = responseSerializer_;
    auto task = session_->dataTaskWithRequest(
        request, [slot, responseSerializer, completion = std::move(completion)](const std::string& data, const auto& response, auto error) {
            if (!completion) return;
            auto task = slot->lock();
            // A failed request skips the serializer: the object is null and the transport error is
            // passed on unchanged.
            if (error || !response) {
                completion(task, response, nullptr, error);
                return;
            }
            platform::ErrorPtr serializationError;
            auto object = responseSerializer->responseObjectForResponse(*response, data, &serializationError);
            // Object and error may both be set, as with an "errors" document.
            completion(task, response, object, serializationError);
        });
    *slot = task;
    // The slot is filled before the caller can resume the task, so the completion finds it set.
    return task;
}
