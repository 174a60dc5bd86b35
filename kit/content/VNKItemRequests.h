#pragma once
// Plain requests of item and list edits, sent to whichever server holds the item: a media server
// or the account service. An edit the server refuses inside a successful answer (a container
// with a negative status and a message) is reported as an error like a failed request.

#include "kit/network/VNKNetworkTask.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <optional>
#include <string>

class VNKContainer;
class VNKServer;

// A request of `method` ("GET", "POST", "PUT" or "DELETE") to the server. Without a server that
// can send it, the completion gets an error at once and nothing is returned.
VNKNetworkTaskPtr VNKSendItemRequest(const std::shared_ptr<VNKServer>& server, const std::string& method, const std::string& path,
                                     std::optional<platform::foundation::Dictionary> parameters,
                                     VNKNetworkTask::CompletionHandler completion);

// The error of an answer that carries a refused edit; null for any other answer.
platform::ErrorPtr VNKRefusedEditError(const VNKResponseObject& responseObject);
platform::ErrorPtr VNKRefusedEditError(const std::shared_ptr<VNKContainer>& container);
