/*
 * Sends an edit through whichever of two device types the server turns out to be, and turns a
 * refusal inside an answer into an error before the caller's completion sees it. Separately it
 * keeps a process-wide table, under one mutex, of edits still waiting for answers. Each begun edit
 * has to be ended once with the same object, value and returned number, as the count of waiting
 * edits decides when to restore.
 */
#include "kit/content/VNKItemRequests.h"

#include "kit/model/VNKContainer.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKServerDevice.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

template <class Device>
VNKNetworkTaskPtr sendThroughDevice(Device& device, const std::string& method, const std::string& path,
                                    std::optional<platform::foundation::Dictionary> parameters,
                                    VNKNetworkTask::CompletionHandler completion) {
    if (method == "POST") return device.POST(path, std::move(parameters), std::move(completion));
    if (method == "PUT") return device.PUT(path, std::move(parameters), std::move(completion));
    if (method == "DELETE") return device.DELETE(path, std::move(parameters), std::move(completion));
    // Any method other than the three above goes out as a GET.
    return device.GET(path, std::move(parameters), std::move(completion));
}

}  // namespace

VNKNetworkTaskPtr VNKSendItemRequest(const std::shared_ptr<VNKServer>& server, const std::string& method, const std::string& path,
                                     std::optional<platform::foundation::Dictionary> parameters,
                                     VNKNetworkTask::CompletionHandler completion) {
    auto judged = [completion = std::move(completion)](const VNKNetworkTaskPtr& task, const VNKResponseObject& object,
                                                       const platform::ErrorPtr& error) {
        if (!completion) return;
        // A failure of the request itself wins; the answer is searched for a refusal only when
        // there is none.
        completion(task, object, error ? error : VNKRefusedEditError(object));
    };
    if (auto device = std::dynamic_pointer_cast<VNKServerDevice>(server))
        return sendThroughDevice(*device, method, path, std::move(parameters), judged);
    if (auto cloud = std::dynamic_pointer_cast<VNKCloudDevice>(server))
        return sendThroughDevice(*cloud, method, path, std::move(parameters), judged);
    judged(nullptr, nullptr,
           platform::Error::make("VNKDeviceError", 1,
                                 {{platform::LocalizedDescriptionKey, platform::foundation::Value("No server to send the request to")}}));
    return nullptr;
}

platform::ErrorPtr VNKRefusedEditError(const std::shared_ptr<VNKContainer>& container) {
    if (!container || container->status() >= 0 || !container->message() || container->message()->empty()) return nullptr;
    return container->error();
}

platform::ErrorPtr VNKRefusedEditError(const VNKResponseObject& responseObject) {
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(responseObject);
    if (!xml || !xml->document) return nullptr;
    auto root = xml->document.rootElement();
    if (!root || root.name() != "MediaContainer") return nullptr;
    auto status = root.attributeForName("status");
    // The sign is read from the text so that a model is built only for a possible refusal: "-1"
    // goes on, "0" stops here.
    if (!status || status->empty() || (*status)[0] != '-') return nullptr;
    return VNKRefusedEditError(VNKModel::createWithXMLElement<VNKContainer>(root));
}

namespace {

struct PendingEdits {
    size_t waiting = 0;
    uint64_t latest = 0;
    bool latestFailed = false;
    std::function<void()> restoreTaken;
};
std::mutex gPendingEditsMutex;
std::map<std::pair<const void*, int>, PendingEdits> gPendingEdits;
// One counter serves all objects and is raised under the mutex, so a later edit has a higher
// number whatever it changes.
uint64_t gEditNumber = 0;

}  // namespace

uint64_t VNKBeginPendingEdit(const void* object, int value, std::function<void()> restoreShown) {
    std::lock_guard lock(gPendingEditsMutex);
    auto& edits = gPendingEdits[{object, value}];
    // Only the first of overlapping edits records what showed: with 3 showing, edits to 4 and then
    // 5 keep the call that restores 3.
    if (edits.waiting++ == 0) edits.restoreTaken = std::move(restoreShown);
    return edits.latest = ++gEditNumber;
}

void VNKEndPendingEdit(const void* object, int value, uint64_t edit, bool failed, std::function<void()> restoreEdited) {
    std::function<void()> restore;
    {
        std::lock_guard lock(gPendingEditsMutex);
        auto found = gPendingEdits.find({object, value});
        if (found == gPendingEdits.end()) return;
        auto& edits = found->second;
        // Continuing that example, if 4 is taken and 5 fails, the call for 4 replaces the one for
        // 3 and runs at the end. If both fail, 3 comes back.
        if (!failed) edits.restoreTaken = std::move(restoreEdited);
        if (edit == edits.latest) edits.latestFailed = failed;
        if (--edits.waiting > 0) return;
        if (edits.latestFailed) restore = std::move(edits.restoreTaken);
        gPendingEdits.erase(found);
    }
    // Runs after the lock is released, since a restoring call that began another edit would lock
    // the same non-recursive mutex again.
    if (restore) restore();
}
