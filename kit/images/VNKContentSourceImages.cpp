/*
 * Fetches an image for a content source and decodes it away from the main thread. A source with
 * its own loader takes over the whole job; otherwise the path, parameters and a late URL change
 * are prepared first, and the request goes out through the server content source or, failing that,
 * directly through the server. Both of these roads end in the same decode handler, which passes on
 * errors, checks the response type and queues the decoding. When no request can be made, the
 * completion is queued on the main thread, so the caller has its null task back before a
 * main-thread completion can run.
 */
#include "kit/images/VNKContentSourceImages.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/device/Device.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"

#include <cctype>

using platform::ErrorPtr;
using platform::foundation::Dictionary;

namespace {

platform::ErrorPtr imageDeviceError(int64_t code, const std::string& description) {
    return platform::Error::make(VNKDeviceErrorDomain, code, Dictionary{{platform::LocalizedDescriptionKey, description}});
}

// Escapes the characters outside this set, among them "/", ":", "?" and "&", so an image URL with
// its own query stays one value: "/a?b=1&c=2" becomes "%2Fa%3Fb%3D1%26c%3D2".
std::string queryValueEncoded(const std::string& text) {
    return platform::foundation::percentEncode(
        text, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

// The image path as the transcoder needs it: absolute, at the host of a provider served
// elsewhere, on the connection the request goes out on, or, for the cloud's paths that live at
// its node service, there.
std::string absoluteImageURL(const std::weak_ptr<VNKServerDevice>& weakServer, const std::weak_ptr<VNKCloudDevice>& weakCloud,
                             const std::optional<std::string>& providerURLString, const std::string& URLString) {
    // Text that does not begin with "/" is taken as already absolute and passes unchanged, as does
    // empty text.
    if (URLString.empty() || URLString.front() != '/') return URLString;
    if (providerURLString) return *providerURLString;
    if (auto cloud = weakCloud.lock()) {
        // Getting the same text back means the cloud has no special route for this path, and the
        // search goes on to the server's connection.
        if (auto routed = cloud->routedURLString(URLString); routed != URLString) return routed;
    }
    // This base stands when the server is gone, has no active connection of the expected kind, or
    // its descriptor yields no base URL.
    std::string base = VNKEmbeddedServerBaseURLString;
    if (auto server = weakServer.lock()) {
        auto vorn = std::dynamic_pointer_cast<VNKVornConnection>(server->activeConnection());
        if (auto text = vorn ? vorn->descriptor()->baseURLStringWithoutStandardPort() : std::nullopt) base = *text;
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The path begins with "/", so the base has lost its trailing slashes by now and the joined
    // URL has exactly one between them.
    return base + URLString;
}

}  // namespace

VNKNetworkTaskPtr VNKContentSourceImageWithURLString(const std::shared_ptr<VNKContentSource>& contentSource, const std::string& URLString,
                                                     const VNKImageRequestOptionsPtr& options, VNKImageLoadCompletion completion) {
    // This test comes first, so such a source needs no server; a null source fails the cast and
    // falls through to the error below.
    if (auto loading = std::dynamic_pointer_cast<VNKImageLoadingContentSource>(contentSource)) {
        return loading->imageWithURLStringOptionsCompletionHandler(URLString, options, std::move(completion));
    }
    auto server = contentSource ? std::dynamic_pointer_cast<VNKServerDevice>(contentSource->server()) : nullptr;
    if (!server) {
        platform::dispatch::DispatchQueue::main()->async(
            [completion] { completion(nullptr, nullptr, imageDeviceError(1, "The content source has no server to load images from")); });
        return nullptr;
    }

    std::string path = URLString;
    std::optional<Dictionary> parameters;
    VNKNetworkTask::RequestModifier modifier;
    // If this condition fails, the path stays the image's own, with no parameters and an empty
    // modifier.
    if (options && !options->isDefaultOptions() && contentSource->supportsFeature(VNKContentSourceFeatureImageTranscoding)) {
        path = contentSource->pathForFeature(VNKContentSourceFeatureImageTranscoding);
        if (path.empty()) path = VNKContentSourceImageTranscoderPath;
        parameters = options->requestParameters();
        // The image URL names the connection in use, known only once a connection is chosen.
        auto cloudSource = std::dynamic_pointer_cast<VNKCloudContentSource>(contentSource);
        // A source with a base URL of its own host serves its images there.
        std::optional<std::string> providerURLString;
        // The scheme tells the two cases apart: a result that is still a bare path has none, so
        // the provider URL stays unset and absoluteImageURL picks the base when the request is
        // made.
        if (auto resolved = platform::foundation::URL::URLWithString(contentSource->URLStringForPath(URLString));
            resolved && resolved->scheme())
            providerURLString = resolved->absoluteString();
        // The weak pointers let a waiting request hold this modifier without keeping the server or
        // cloud alive.
        modifier = [weakServer = std::weak_ptr<VNKServerDevice>(server),
                    weakCloud = std::weak_ptr<VNKCloudDevice>(cloudSource ? cloudSource->cloud() : nullptr), providerURLString,
                    URLString](platform::net::URLRequest& request) {
            // The URL may already carry a query when this runs: "/t?a=1" continues with "&url=",
            // while "/t" starts one with "?url=".
            request.URL += (request.URL.find('?') == std::string::npos ? "?" : "&");
            request.URL += "url=" + queryValueEncoded(absoluteImageURL(weakServer, weakCloud, providerURLString, URLString));
        };
    }
    // Read once here and captured by value, so the background block does not touch the screen
    // object.
    const double scale = platform::device::Screen::mainScreen()->scale();
    VNKNetworkTask::CompletionHandler decode = [completion = std::move(completion), scale](
                                                   const VNKNetworkTaskPtr& task, const VNKResponseObject& object, const ErrorPtr& error) {
        if (error) {
            completion(task, nullptr, error);
            return;
        }
        // The cast also gives null for a missing object, so an empty answer without an error is
        // reported as code 2.
        auto response = std::dynamic_pointer_cast<VNKImageResponse>(object);
        if (!response) {
            completion(task, nullptr, imageDeviceError(2, "Expected an image response"));
            return;
        }
        // Network completions arrive on the main thread; decoding a photo there would stall it.
        platform::dispatch::DispatchQueue::global()->async([completion, task, response, scale] {
            // The block holds the response by shared pointer, which keeps the bytes alive until
            // they are copied for decoding.
            ErrorPtr decodingError;
            auto image = VNKImage::imageWithData(std::vector<uint8_t>(response->data.begin(), response->data.end()), &decodingError,
                                                 VNKImage::kDefaultMaxPixelCount, scale);
            // The error is passed on just when there is no image, so the completion never receives
            // both.
            completion(task, image, image ? nullptr : decodingError);
        });
    };
    // A server content source carries the request itself, so a source whose requests take
    // another road (the cloud's, with its node service) sends its images the same way.
    if (auto serverSource = std::dynamic_pointer_cast<VNKServerContentSource>(contentSource)) {
        // The handler is copied here, not moved, because the branch below still needs it if no
        // task comes back.
        auto task = serverSource->networkTaskWithMethod("GET", path, std::move(parameters), std::move(modifier), decode);
        if (!task) {
            platform::dispatch::DispatchQueue::main()->async(
                [decode] { decode(nullptr, nullptr, imageDeviceError(1, "The content source has no server to load images from")); });
        }
        return task;
    }
    return server->networkTaskWithMethod("GET", path, std::move(parameters), std::move(modifier), false, std::move(decode));
}
