#pragma once
// Plain requests of item and list edits, sent to whichever server holds the item: a media server
// or the account service. An edit the server refuses inside a successful answer (a container
// with a negative status and a message) is reported as an error like a failed request.

#include "kit/network/VNKNetworkTask.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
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

// The edits of one value of one object (an item's rating, a tag's followed flag) still waiting for
// their answers, each shown at once. With the network gone an edit fails only when its request
// times out or its connection drops, after the user may have changed the value again: each edit
// taking back its own change would leave the value of a failed edit showing. Once every answer is
// in, the value is the one the latest edit set when the server took it, else the one the server
// last took, else the one shown before the first edit.
// Begin notes an edit about to change the value; `restoreShown` puts back what shows now.
uint64_t VNKBeginPendingEdit(const void* object, int value, std::function<void()> restoreShown);
// End notes the answer to edit `edit`; `restoreEdited` puts back the value that edit set. The
// restoring call, when one is due, runs on the caller's thread.
void VNKEndPendingEdit(const void* object, int value, uint64_t edit, bool failed, std::function<void()> restoreEdited);
