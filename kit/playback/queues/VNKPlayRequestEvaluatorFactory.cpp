/*
 * Chooses an evaluator by the runtime type of the request and builds it through a maker, passing
 * along the shared library manager or URI generator where that maker takes one.
 */
#include "kit/playback/queues/VNKPlayRequestEvaluatorFactory.h"

#include "kit/playback/queues/VNKPlayRequest.h"
#include "platform/runtime/Assert.h"

std::shared_ptr<VNKPlayRequestEvaluator> VNKPlayRequestEvaluatorFactory::evaluatorForPlayRequest(
    const std::shared_ptr<VNKPlayRequest>& request) const {
    if (auto metadataRequest = std::dynamic_pointer_cast<VNKMetadataPlayRequest>(request)) {
        // A maker that was left unset gives null without the assertion further down, which is kept
        // for null requests and unknown types.
        if (metadataRequest->isLiveChannelRequest()) return makers_.liveChannel ? makers_.liveChannel(metadataRequest) : nullptr;
        return makers_.metadata ? makers_.metadata(libraryManager_, metadataRequest) : nullptr;
    }
    if (auto controllerRequest = std::dynamic_pointer_cast<VNKContentControllerPlayRequest>(request))
        return makers_.contentController ? makers_.contentController(URIGenerator_, controllerRequest) : nullptr;
    VNK_ASSERT(false, "Unknown type of play request " + (request ? request->description() : std::string("(null)")));
    return nullptr;
}
