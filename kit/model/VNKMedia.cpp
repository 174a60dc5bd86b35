#include "kit/model/VNKMedia.h"

#include "kit/Foundation/DataAdditions.h"
#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKDates.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKContainerItem.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKValueTransformers.h"
#include "kit/network/VNKDataTask.h"
#include "kit/servers/VNKServer.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Assert.h"

#include <cmath>

using platform::ErrorPtr;
using platform::foundation::Data;
using platform::foundation::Date;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::ValueTransformer;
using platform::foundation::ValueTransformerPtr;

VNK_MODEL_REGISTER_BY_NAME(VNKMedia);

void VNKMedia::declareProperties(VNKModelPropertyList& list) {
    list.add("httpHeaders", &VNKMedia::httpHeaders, &VNKMedia::setHttpHeaders);
    list.add("aspectRatio", &VNKMedia::aspectRatio);
    list.add("audioChannels", &VNKMedia::audioChannels);
    list.add("audioCodec", &VNKMedia::audioCodec);
    list.add("bitrate", &VNKMedia::bitrate);
    list.add("beginsAt", &VNKMedia::beginsAt);
    list.add("channelID", &VNKMedia::channelID);
    list.add("channelIdentifier", &VNKMedia::channelIdentifier);
    list.add("channelThumb", &VNKMedia::channelThumb);
    list.add("channelTitle", &VNKMedia::channelTitle);
    list.add("container", &VNKMedia::containerName);
    list.add("endsAt", &VNKMedia::endsAt);
    list.add("duration", &VNKMedia::duration);
    list.add("height", &VNKMedia::height);
    list.add("iden", &VNKMedia::iden);
    list.add("indirect", &VNKMedia::indirect);
    list.add("protocol", &VNKMedia::protocol);
    list.add("optimizedForStreaming", &VNKMedia::optimizedForStreaming);
    list.add("origin", &VNKMedia::origin);
    list.add("title", &VNKMedia::title);
    list.add("videoCodec", &VNKMedia::videoCodec);
    list.add("videoFrameRate", &VNKMedia::videoFrameRate);
    list.add("videoResolution", &VNKMedia::videoResolution);
    list.add("width", &VNKMedia::width);
    list.add("premiere", &VNKMedia::premiere);
    list.add("startOffsetSeconds", &VNKMedia::startOffsetSeconds);
    list.add("endOffsetSeconds", &VNKMedia::endOffsetSeconds);
}

bool VNKMedia::propertyIsSerializable(const std::string& key) const {
    if (key == "airingNow" || key == "beginsAtWithOffset" || key == "endsAtWithOffset") return false;
    return VNKModel::propertyIsSerializable(key);
}

ValueTransformerPtr VNKMedia::httpHeadersValueTransformer() {
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(VNKHTTPHeaderStringToDictionaryTransformer);
}

ValueTransformerPtr VNKMedia::protocolValueTransformer() {
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(VNKStringToMediaProtocolTransformer);
}

std::optional<ValueTransformerPtr> VNKMedia::valueTransformerHookForKey(const std::string& key) const {
    if (key == "httpHeaders") return httpHeadersValueTransformer();
    if (key == "protocol") return protocolValueTransformer();
    return VNKModel::valueTransformerHookForKey(key);
}

std::optional<const VNKModelClass*> VNKMedia::classHookForElementName(const std::string& elementName) const {
    if (elementName == "Part") return &VNKPart::staticModelClass();
    return VNKModel::classHookForElementName(elementName);
}

// MARK: Parts and streams

VNKPartPtr VNKMedia::firstPart() const {
    auto all = parts();
    return all.empty() ? nullptr : all.front();
}

std::optional<std::vector<VNKStreamPtr>> VNKMedia::streamsWithType(VNKStreamType type) const {
    auto part = firstPart();
    if (!part) return std::nullopt;
    return part->streamsWithType(type);
}

VNKStreamPtr VNKMedia::selectedStreamWithType(VNKStreamType type) const {
    auto part = firstPart();
    return part ? part->selectedStreamWithType(type) : nullptr;
}

int64_t VNKMedia::partIndexWithOffset(double offset) const {
    auto all = parts();
    if (all.empty()) return platform::NotFound;
    double remainder = offset;
    for (size_t i = 0; i < all.size(); ++i) {
        if (remainder < all[i]->duration) return int64_t(i);
        remainder -= all[i]->duration;
    }
    return 0;
}

double VNKMedia::adjustedOffsetForPartAtIndex(double offset, uint64_t index) const {
    double remainder = offset;
    auto all = parts();
    for (size_t i = 0; i < all.size() && i < index; ++i) remainder -= all[i]->duration;
    return remainder;
}

// MARK: Airing window

bool VNKMedia::airingNow() const {
    if (!beginsAt || !endsAt) return false;
    Date now = Date::now();
    return beginsAt->timeIntervalSinceDate(now) < 0 && endsAt->timeIntervalSinceDate(now) > 0;
}

std::optional<Date> VNKMedia::beginsAtWithOffset() const {
    if (!beginsAt) return std::nullopt;
    return beginsAt->dateByAddingTimeInterval(-startOffsetSeconds);
}

std::optional<Date> VNKMedia::endsAtWithOffset() const {
    if (!endsAt) return std::nullopt;
    return endsAt->dateByAddingTimeInterval(endOffsetSeconds);
}

std::string VNKMedia::scheduledTimeString() const {
    Date now = Date::now();
    if (!beginsAt || !endsAt || endsAt->timeIntervalSinceDate(now) < 0) {
        return VNKLocalizedString("No upcoming airings", "Scheduled time string for media with no upcoming airings.");
    }
    if (beginsAt->timeIntervalSinceDate(now) < 0) {
        double left = endsAt->timeIntervalSinceDate(now);
        if (left < 1) return VNKLocalizedString("Finishing now", "Scheduled time string for media finishing now.");
        return VNKStringWithFormat(VNKLocalizedString("%@ left", "Scheduled time string for media currently airing (time left)."),
                                   {Value(VNKTimeIntervalString(left))});
    }
    double until = beginsAt->timeIntervalSinceDate(now);
    if (until < 1) return VNKLocalizedString("Starting now", "Scheduled time string for media starting now.");
    if (until <= 3600) {
        return VNKStringWithFormat(VNKLocalizedString("Starts in %@", "Scheduled time string for media starting soon."),
                                   {Value(VNKTimeIntervalString(until))});
    }
    return VNKAirDateString(*beginsAt);
}

double VNKMedia::scheduledTimeUpdateInterval() const {
    Date now = Date::now();
    std::optional<Date> reference = (beginsAt && beginsAt->timeIntervalSinceDate(now) < 0) ? endsAt : beginsAt;
    double x = reference ? reference->timeIntervalSinceDate(now) : 0;
    if (x <= 0) return 0;
    if (x <= 60) return 1;
    if (x <= 120) return x - 60;
    if (x <= 86400) return std::fmod(x, 60);
    return 0;
}

// MARK: Headers

std::optional<Dictionary> VNKMedia::httpHeaders() const {
    Dictionary merged;
    if (auto item = parent()) {
        if (auto answer = std::dynamic_pointer_cast<VNKContainer>(item->parent()); answer && answer->httpHeaders()) {
            merged = *answer->httpHeaders();
        }
    }
    if (ownHttpHeaders_) merged.addEntriesFromDictionary(*ownHttpHeaders_);
    return merged;
}

// MARK: Resolution

namespace {

const char* const kDefaultUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_10_2) AppleWebKit/600.3.10 (KHTML, like Gecko) Version/8.0.3 Safari/600.3.10";

ErrorPtr resolutionError(VNKMediaResolutionError code, const std::string& description) {
    return platform::Error::make(VNKMediaResolutionErrorDomain, code, Dictionary{{platform::LocalizedDescriptionKey, Value(description)}});
}

// The page comes from wherever the server's answer points: only the web's own schemes are fetched.
bool isWebURL(const std::string& text) {
    auto url = platform::foundation::URL::URLWithString(text);
    if (!url || !url->scheme() || !url->host() || url->host()->empty()) return false;
    std::string scheme = *url->scheme();
    for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

}  // namespace

void VNKMedia::resolveWithCompletionHandler(ResolveCompletion completion) { resolveWithDepth(0, std::move(completion)); }

void VNKMedia::resolveWithDepth(int depth, ResolveCompletion completion) {
    auto complete = [completion](const VNKMediaPtr& media, const ErrorPtr& error) {
        if (completion) completion(media, error);
    };
    auto self = std::static_pointer_cast<VNKMedia>(shared_from_this());
    if (!indirect) {
        complete(self, nullptr);
        return;
    }
    if (depth >= kMaximumResolutionDepth) {
        complete(nullptr, resolutionError(VNKMediaResolutionErrorTooManyRedirects, "The server kept answering with indirect media."));
        return;
    }

    auto part = firstPart();
    VNK_ASSERT(part, "Media objects must have parts to be resolved.");
    auto itemModel = parent();
    auto item = std::dynamic_pointer_cast<VNKContainerItem>(itemModel);
    VNK_ASSERT(item, "Media objects must belong to a metadata object to be resolved.");
    auto source = item ? item->playbackContentSource() : nullptr;
    auto server = source ? source->server() : nullptr;
    VNK_ASSERT(server, "Media objects must have an associated device to be resolved.");
    if (!part || !part->key) {
        complete(nullptr, resolutionError(VNKMediaResolutionErrorMissingPart, "Media objects must have parts to be resolved."));
        return;
    }
    if (!item) {
        complete(nullptr,
                 resolutionError(VNKMediaResolutionErrorMissingMetadata, "Media objects must belong to a metadata object to be resolved."));
        return;
    }
    if (!server) {
        complete(nullptr,
                 resolutionError(VNKMediaResolutionErrorMissingDevice, "Media objects must have an associated device to be resolved."));
        return;
    }

    std::string partURL = server->URLStringWithPathRelativeToPath(*part->key, item->containerPath());

    // The item is held until the answer arrives: the resolved version hangs off it.
    VNKContentSource::ContainerCompletion handleAnswer = [itemModel, depth, complete](const std::shared_ptr<VNKNetworkTask>&,
                                                                                      const std::shared_ptr<VNKContainer>& answer,
                                                                                      const ErrorPtr& error) {
        if (error || !answer) {
            complete(nullptr, error ? error : resolutionError(VNKMediaResolutionErrorNoMedia, "The server's answer held no media."));
            return;
        }
        auto items = answer->metadata();
        auto medias = items.empty() ? std::vector<VNKMediaPtr>() : items.front()->childrenOfKind<VNKMedia>();
        if (medias.empty()) {
            complete(nullptr, resolutionError(VNKMediaResolutionErrorNoMedia, "The server's answer held no media."));
            return;
        }
        VNKMediaPtr resolved = medias.front();
        resolved->setParent(itemModel);
        resolved->setHttpHeaders(answer->httpHeaders());
        resolved->resolveWithDepth(depth + 1, complete);
    };

    if (!part->postURL || part->postURL->empty()) {
        source->containerWithPathCompletionHandler(partURL, std::move(handleAnswer));
        return;
    }

    std::string postURL = *part->postURL;
    if (!isWebURL(postURL)) {
        complete(nullptr, resolutionError(VNKMediaResolutionErrorUnsupportedURL, "The media page is not a web address."));
        return;
    }
    auto effective = httpHeaders();
    std::string userAgent = kDefaultUserAgent;
    if (effective) {
        Value given = effective->objectForKey("User-Agent");
        if (auto s = given.string()) userAgent = *s;
    }
    // The page lives on a host the server names, not on the server: it gets the user agent and
    // nothing else that the request may have carried (no token, no identity headers).
    auto pageRequestModifier = [userAgent](Dictionary& request) {
        request.setObjectForKey(Value(Dictionary{{"User-Agent", Value(userAgent)}}), VNKURLRequestHTTPHeaderFieldsKey);
    };
    server->dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(
        "GET", postURL, nullptr, pageRequestModifier,
        [source, partURL, postURL, handleAnswer, complete](const VNKDataTaskPtr& task, const Value& responseObject, const ErrorPtr& error) {
            if (error) {
                complete(nullptr, error);
                return;
            }
            VNK_PARAMETER_ASSERT_TEXT(responseObject.data(), "[responseObject isKindOfClass:[NSData class]]");
            std::string bytes;
            if (auto data = responseObject.data()) {
                bytes = data->toString();
            } else if (auto text = responseObject.string()) {
                bytes = *text;
            }
            if (bytes.size() > kMaximumPostedPageBytes) {
                complete(nullptr, resolutionError(VNKMediaResolutionErrorPageTooLarge, "The media page is too large."));
                return;
            }
            std::string body = vnk_HTTPHeadersStringValue(task ? task->allHeaderFields() : Dictionary()) + "\r\n" + bytes;
            std::string path = vnk_stringByAppendingQueryString(partURL, vnk_queryStringValue(Dictionary{{"postURL", Value(postURL)}}));
            source->containerWithMethodPathParametersRequestModifierCompletionHandler(
                "POST", path, nullptr,
                [body = std::move(body)](Dictionary& request) {
                    request.setObjectForKey(Value(Data::fromString(body)), VNKURLRequestHTTPBodyKey);
                },
                handleAnswer);
        });
}
