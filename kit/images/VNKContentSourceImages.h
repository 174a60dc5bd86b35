#pragma once
// Loading an image from a content source: a plain GET of the image path, or, for options other
// than the defaults on a source that transcodes images, a GET of the source's transcoder with
// the options' parameters and the image's absolute URL. Content sources that load images their
// own way implement VNKImageLoadingContentSource; every other source is loaded through its
// server here.

#include "kit/Foundation/VNKContentSource.h"
#include "kit/images/VNKImage.h"
#include "kit/images/VNKImageRequest.h"
#include "kit/network/VNKNetworkTask.h"

#include <functional>
#include <memory>
#include <string>

inline const std::string VNKContentSourceImageTranscoderPath = "/photo/:/transcode/";
// Where a source without a base URL sends the image URL: the embedded server.
inline const std::string VNKEmbeddedServerBaseURLString = "http://127.0.0.1:32400";

using VNKImageLoadCompletion =
    std::function<void(const VNKNetworkTaskPtr& task, const std::shared_ptr<VNKImage>& image, const platform::ErrorPtr& error)>;

class VNKImageLoadingContentSource {
public:
    virtual ~VNKImageLoadingContentSource() = default;
    virtual VNKNetworkTaskPtr imageWithURLStringOptionsCompletionHandler(const std::string& URLString,
                                                                         const VNKImageRequestOptionsPtr& options,
                                                                         VNKImageLoadCompletion completion) = 0;
};

// The completion runs once, on the main thread for failures and on a background thread for a
// decoded image: an image and no error, or no image and an error
// (a source whose server cannot send requests gives "VNKDeviceError" 1). An answer that is not
// an image gives "VNKDeviceError" 2, "Expected an image response".
VNKNetworkTaskPtr VNKContentSourceImageWithURLString(const std::shared_ptr<VNKContentSource>& contentSource, const std::string& URLString,
                                                     const VNKImageRequestOptionsPtr& options, VNKImageLoadCompletion completion);
