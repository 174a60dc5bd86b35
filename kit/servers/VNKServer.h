#pragma once
// A media server as the model and content code see it: its identity, a few capabilities, the
// URLs of its paths and plain requests through its session. The server manager implements the
// abstract parts; the URL rule is shared by every server and lives here.

#include "kit/network/VNKDataTask.h"
#include "kit/servers/VNKDevice.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKMediaSubscriptionScheduleManager;

class VNKServer : public VNKDevice {
public:
    VN_CLASS(VNKServer, VNKDevice)
    using DataTaskCompletion =
        std::function<void(const VNKDataTaskPtr& task, const platform::foundation::Value& responseObject, const platform::ErrorPtr& error)>;
    using RequestModifier = std::function<void(platform::foundation::Dictionary& request)>;

    // The device identifier; nothing for a server without a descriptor.
    virtual std::optional<std::string> identifier() const {
        auto d = descriptor();
        return d ? d->identifier() : std::nullopt;
    }
    virtual bool supportsLiveTV() const = 0;
    virtual std::shared_ptr<VNKMediaSubscriptionScheduleManager> mediaSubscriptionScheduleManager() const { return nullptr; }
    // The server's cap on what it streams out, in kilobits per second (0: none), and why.
    virtual uint64_t maxUploadBitrate() const { return 0; }
    virtual std::optional<std::string> maxUploadBitrateReason() const { return std::nullopt; }
    virtual std::optional<std::string> maxUploadBitrateReasonMessage() const { return std::nullopt; }
    // Whether the server adapts the bit rate of a stream by itself.
    virtual bool supportsAutomaticBitrate() const { return false; }

    // The text to request `path` with, taken relative to `basePath`: a path (with its query) when
    // the result stays on the active connection, else the absolute URL the path names. Never fails.
    std::string URLStringWithPathRelativeToPath(const std::string& path, const std::optional<std::string>& basePath) const;

    // One plain request through the server's session; the response object is the raw body (data).
    // The completion runs once, on the main thread, with a response object or an error.
    virtual VNKDataTaskPtr dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(
        const std::string& method, const std::string& URLString, const platform::foundation::Dictionary* parameters,
        RequestModifier requestModifier, DataTaskCompletion completion) = 0;
};
