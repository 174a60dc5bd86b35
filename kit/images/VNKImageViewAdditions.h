#pragma once
// What screens call on an image view: set an image from a request, a URL of a content source or
// a metadata item's art, thumb and flag paths. The view keeps its presenter and its settings as
// values attached to it; it becomes its presenter's delegate and retries when the presenter asks
// and the view may present.

#include "kit/images/VNKImagePresenter.h"
#include "kit/images/VNKImageRequest.h"
#include "platform/ui/ImageView.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

using VNKImageViewPtr = std::shared_ptr<platform::ui::ImageView>;

// Square sizes the server is asked for, by step.
enum VNKImageTranscodedSize : int64_t {
    VNKImageTranscodedSizeNone = 0,
    VNKImageTranscodedSize32 = 1,
    VNKImageTranscodedSize64 = 2,
    VNKImageTranscodedSize128 = 3,
    VNKImageTranscodedSize256 = 4,
    VNKImageTranscodedSize512 = 5,
    VNKImageTranscodedSize1024 = 6,
    VNKImageTranscodedSize2048 = 7,
};

// The image paths of a metadata item that views show.
class VNKImageMetadataPaths {
public:
    virtual ~VNKImageMetadataPaths() = default;
    virtual std::shared_ptr<VNKContentSource> contentSource() const = 0;
    virtual std::optional<std::string> art() const = 0;
    virtual std::optional<std::string> thumb() const = 0;
    virtual std::optional<std::string> contentRatingFlagURL() const = 0;
    virtual std::optional<std::string> studioFlagURL() const = 0;
    virtual std::optional<std::string> videoResolutionFlagURL() const = 0;
    virtual std::optional<std::string> audioCodecFlagURL() const = 0;
    virtual std::optional<std::string> audioChannelsFlagURL() const = 0;
};

// Per-view values.
VNKImagePresenterPtr vnk_imagePresenter(const platform::ui::ImageView& view);
void vnk_setImagePresenter(platform::ui::ImageView& view, VNKImagePresenterPtr presenter);
bool vnk_requiresWindowToPresentImage(const platform::ui::ImageView& view);
void vnk_setRequiresWindowToPresentImage(platform::ui::ImageView& view, bool required);
bool vnk_disableAnimations(const platform::ui::ImageView& view);
void vnk_setDisableAnimations(platform::ui::ImageView& view, bool disable);
std::shared_ptr<VNKImage> vnk_loadingPlaceholderImage(const platform::ui::ImageView& view);
void vnk_setLoadingPlaceholderImage(platform::ui::ImageView& view, std::shared_ptr<VNKImage> image);
VNKImagePresenter::PostProcessImageBlock vnk_postProcessImageBlock(const platform::ui::ImageView& view);
void vnk_setPostProcesssImageBlock(platform::ui::ImageView& view, VNKImagePresenter::PostProcessImageBlock block);
VNKImagePresenter::CompletionBlock vnk_completionBlock(const platform::ui::ImageView& view);
void vnk_setCompletionBlock(platform::ui::ImageView& view, VNKImagePresenter::CompletionBlock block);
int64_t vnk_imageTranscodedSize(const platform::ui::ImageView& view);
void vnk_setImageTranscodedSize(platform::ui::ImageView& view, int64_t size);
platform::graphics::Size vnk_sizeForImageTranscodedSize(int64_t size);

// Setting images. No URL shows the loading placeholder and calls the completion block with no
// image. Options without a size take the view's transcoded size (the given object is changed).
void setImageWithRequest(const VNKImageViewPtr& view, const std::shared_ptr<VNKImageRequest>& request,
                         VNKImageRequestOptionsPtr options = nullptr);
void setImageWithURLStringContentSource(const VNKImageViewPtr& view, const std::optional<std::string>& URLString,
                                        const std::shared_ptr<VNKContentSource>& contentSource,
                                        VNKImageRequestOptionsPtr options = nullptr);
void setImageWithURLStringMetadata(const VNKImageViewPtr& view, const std::optional<std::string>& URLString,
                                   const VNKImageMetadataPaths& metadata, VNKImageRequestOptionsPtr options = nullptr);
void setArtImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata,
                             VNKImageRequestOptionsPtr options = nullptr);
void setThumbImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata,
                               VNKImageRequestOptionsPtr options = nullptr);
void setContentRatingImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata);
void setStudioImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata);
void setVideoResolutionImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata);
void setAudioCodecImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata);
void setAudioChannelsImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata);
// Cancels and drops the view's presenter.
void cancelImageDownload(platform::ui::ImageView& view);
// In a window, or not required to be.
bool shouldStartPresenting(const platform::ui::ImageView& view);
