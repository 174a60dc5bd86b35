#pragma once
// One version of a library item: a "Media" element inside an item, with its encoding summary,
// the live-TV airing window when it is a broadcast, the headers a player must send to fetch it,
// and its files ("Part" children). A version marked `indirect` must be resolved through the
// server before it plays (resolveWithCompletionHandler).

#include "kit/model/VNKModel.h"
#include "kit/model/VNKPart.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class VNKMediaProtocol : int64_t {
    Unknown = 0,
    DASH = 1,
    LiveTV = 2,
    HLS = 3,
    HTTP = 4,
    SLSS = 5,
};

inline const std::string VNKMediaResolutionErrorDomain = "VNKMediaResolutionErrorDomain";
enum VNKMediaResolutionError : int64_t {
    VNKMediaResolutionErrorMissingPart = 1,
    VNKMediaResolutionErrorMissingMetadata = 2,
    VNKMediaResolutionErrorMissingDevice = 3,
    VNKMediaResolutionErrorNoMedia = 4,           // the server's answer held no item or no version
    VNKMediaResolutionErrorTooManyRedirects = 5,  // the server kept answering with indirect versions
    VNKMediaResolutionErrorUnsupportedURL = 6,    // the page to fetch is not http or https
    VNKMediaResolutionErrorPageTooLarge = 7,
};

class VNKMedia;
using VNKMediaPtr = std::shared_ptr<VNKMedia>;

class VNKMedia : public VNKModel {
    VNK_MODEL(VNKMedia, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    static VNKMediaPtr create() { return vn::make<VNKMedia>(); }

    std::string defaultElementName() const override { return "Media"; }
    bool propertyIsSerializable(const std::string& key) const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    static platform::foundation::ValueTransformerPtr httpHeadersValueTransformer();
    static platform::foundation::ValueTransformerPtr protocolValueTransformer();
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;

    // MARK: Parts and streams
    std::vector<VNKPartPtr> parts() const { return childrenOfKind<VNKPart>(); }
    VNKPartPtr firstPart() const;
    std::optional<std::vector<VNKStreamPtr>> streamsWithType(VNKStreamType type) const;
    VNKStreamPtr selectedStreamWithType(VNKStreamType type) const;
    // The index of the part that holds the offset (seconds from the start of the version);
    // platform::NotFound without parts. An offset past the end answers the first part.
    int64_t partIndexWithOffset(double offset) const;
    // The offset measured from the start of the part at `index`.
    double adjustedOffsetForPartAtIndex(double offset, uint64_t index) const;

    // MARK: Airing window (read the current date at every call)
    bool airingNow() const;
    std::optional<platform::foundation::Date> beginsAtWithOffset() const;
    std::optional<platform::foundation::Date> endsAtWithOffset() const;
    std::string scheduledTimeString() const;
    double scheduledTimeUpdateInterval() const;

    // MARK: Headers
    // The headers of the answer's container with the version's own laid over them.
    std::optional<platform::foundation::Dictionary> httpHeaders() const;
    void setHttpHeaders(std::optional<platform::foundation::Dictionary> headers) { ownHttpHeaders_ = std::move(headers); }

    // MARK: Resolution
    using ResolveCompletion = std::function<void(const VNKMediaPtr& media, const platform::ErrorPtr& error)>;
    // A version that is not indirect completes at once, before the call returns, with itself.
    // Otherwise the completion runs once, where the server delivers its answers.
    void resolveWithCompletionHandler(ResolveCompletion completion);
    // How many indirect answers in a row are followed before giving up.
    static constexpr int kMaximumResolutionDepth = 5;
    // The largest provider page fetched and posted back to the server.
    static constexpr size_t kMaximumPostedPageBytes = 8u * 1024u * 1024u;

    // MARK: Fields
    double aspectRatio = 0;
    int64_t audioChannels = 0;
    std::optional<std::string> audioCodec;
    int64_t bitrate = 0;
    std::optional<platform::foundation::Date> beginsAt;
    std::optional<std::string> channelID;
    std::optional<std::string> channelIdentifier;
    std::optional<std::string> channelThumb;
    std::optional<std::string> channelTitle;
    // The file container name. Hides the model's container() (the enclosing answer), as the wire name wins.
    const std::optional<std::string>& container() const { return containerName; }
    std::optional<std::string> containerName;
    std::optional<platform::foundation::Date> endsAt;
    double duration = 0;  // seconds
    int64_t height = 0;
    int64_t iden = 0;
    bool indirect = false;
    VNKMediaProtocol protocol = VNKMediaProtocol::Unknown;
    bool optimizedForStreaming = false;
    std::optional<std::string> origin;
    std::optional<std::string> title;
    std::optional<std::string> videoCodec;
    std::optional<std::string> videoFrameRate;
    std::optional<std::string> videoResolution;
    int64_t width = 0;
    bool premiere = false;
    double startOffsetSeconds = 0;
    double endOffsetSeconds = 0;

private:
    void resolveWithDepth(int depth, ResolveCompletion completion);
    std::optional<platform::foundation::Dictionary> ownHttpHeaders_;
};
