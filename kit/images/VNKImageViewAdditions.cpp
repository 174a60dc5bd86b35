/*
 * Turns a path and a content source into an image presenter working for one image view. The
 * request and metadata entry points all end in setImageWithURLStringContentSource, which builds a
 * presenter from the view's attached settings and either keeps the equal one already there or
 * cancels and replaces it. The presenter takes the placeholder, size, animation flag and
 * post-process block when it is built, so these must be set on the view before the image. Whether
 * a window is required is read again at each start and retry.
 */
#include "kit/images/VNKImageViewAdditions.h"

#include "platform/runtime/Idioms.h"

using platform::ui::ImageView;

namespace {

// Keys of the values attached to a view.
const char kImageViewPresenterKey = 0;
// Only the address of each constant serves as the key, so all may hold zero. Two settings sharing
// one constant would overwrite each other.
const char kImageViewRequiresWindowKey = 0;
const char kImageViewDisableAnimationsKey = 0;
const char kImageViewPlaceholderKey = 0;
const char kImageViewPostProcessKey = 0;
const char kImageViewCompletionKey = 0;
const char kImageViewTranscodedSizeKey = 0;
const char kImageViewPresenterDelegateKey = 0;

// A value that was never set reads as T(): false, 0 or an empty block. The cast checks nothing at
// run time, so T must be the type the setter stored under that key.
template <class T>
T imageViewValue(const ImageView& view, const char& key) {
    auto value = std::static_pointer_cast<T>(view.associatedValue(&key));
    return value ? *value : T();
}
template <class T>
void setImageViewValue(ImageView& view, const char& key, T value) {
    view.setAssociatedValue(&key, std::make_shared<T>(std::move(value)));
}

// The view as its presenters' delegate; attached to the view, so it lives as long as the view.
struct ImageViewPresenterDelegate : VNKImagePresenterDelegate {
    // Weak, because the view owns this delegate; a strong pointer back would keep both alive for
    // good.
    explicit ImageViewPresenterDelegate(std::weak_ptr<ImageView> view) : view(std::move(view)) {}
    void imagePresenterWantsToPresentImageAgain(VNKImagePresenter&) override {
        auto imageView = view.lock();
        if (!imageView || !shouldStartPresenting(*imageView)) return;
        // Retries whichever presenter the view holds now, not the one passed in.
        if (auto presenter = vnk_imagePresenter(*imageView)) presenter->retryPresenting();
    }
    std::weak_ptr<ImageView> view;
};

// One delegate serves the successive presenters of a view.
std::shared_ptr<ImageViewPresenterDelegate> presenterDelegateOf(const VNKImageViewPtr& view) {
    return view->associatedValueOr<ImageViewPresenterDelegate>(&kImageViewPresenterDelegateKey,
                                                               [&] { return std::make_shared<ImageViewPresenterDelegate>(view); });
}

}  // namespace

VNKImagePresenterPtr vnk_imagePresenter(const ImageView& view) {
    return std::static_pointer_cast<VNKImagePresenter>(view.associatedValue(&kImageViewPresenterKey));
}
// Attached directly, not boxed like the flags and blocks, so a null pointer reads back as no
// presenter.
void vnk_setImagePresenter(ImageView& view, VNKImagePresenterPtr presenter) {
    view.setAssociatedValue(&kImageViewPresenterKey, std::move(presenter));
}

bool vnk_requiresWindowToPresentImage(const ImageView& view) { return imageViewValue<bool>(view, kImageViewRequiresWindowKey); }
void vnk_setRequiresWindowToPresentImage(ImageView& view, bool required) { setImageViewValue(view, kImageViewRequiresWindowKey, required); }
bool vnk_disableAnimations(const ImageView& view) { return imageViewValue<bool>(view, kImageViewDisableAnimationsKey); }
void vnk_setDisableAnimations(ImageView& view, bool disable) { setImageViewValue(view, kImageViewDisableAnimationsKey, disable); }

std::shared_ptr<VNKImage> vnk_loadingPlaceholderImage(const ImageView& view) {
    return std::static_pointer_cast<VNKImage>(view.associatedValue(&kImageViewPlaceholderKey));
}
void vnk_setLoadingPlaceholderImage(ImageView& view, std::shared_ptr<VNKImage> image) {
    view.setAssociatedValue(&kImageViewPlaceholderKey, std::move(image));
}

VNKImagePresenter::PostProcessImageBlock vnk_postProcessImageBlock(const ImageView& view) {
    return imageViewValue<VNKImagePresenter::PostProcessImageBlock>(view, kImageViewPostProcessKey);
}
void vnk_setPostProcesssImageBlock(ImageView& view, VNKImagePresenter::PostProcessImageBlock block) {
    setImageViewValue(view, kImageViewPostProcessKey, std::move(block));
}
// Empty when no block was set; test it before calling.
VNKImagePresenter::CompletionBlock vnk_completionBlock(const ImageView& view) {
    return imageViewValue<VNKImagePresenter::CompletionBlock>(view, kImageViewCompletionKey);
}
void vnk_setCompletionBlock(ImageView& view, VNKImagePresenter::CompletionBlock block) {
    setImageViewValue(view, kImageViewCompletionKey, std::move(block));
}

int64_t vnk_imageTranscodedSize(const ImageView& view) { return imageViewValue<int64_t>(view, kImageViewTranscodedSizeKey); }
void vnk_setImageTranscodedSize(ImageView& view, int64_t size) { setImageViewValue(view, kImageViewTranscodedSizeKey, size); }

// Each step doubles the side: step 1 gives 16 << 1 = 32, step 4 gives 256, step 7 gives 2048.
// Zero, negative and larger steps give an empty size, and the check also keeps the shift within
// range.
platform::graphics::Size vnk_sizeForImageTranscodedSize(int64_t size) {
    if (size <= VNKImageTranscodedSizeNone || size > VNKImageTranscodedSize2048) return {};
    double side = double(int64_t(16) << size);
    return {side, side};
}

// A null request takes the same way as a missing URL.
void setImageWithRequest(const VNKImageViewPtr& view, const std::shared_ptr<VNKImageRequest>& request, VNKImageRequestOptionsPtr options) {
    setImageWithURLStringContentSource(view, request ? std::optional(request->path()) : std::nullopt,
                                       request ? request->contentSource() : nullptr, std::move(options));
}

void setImageWithURLStringContentSource(const VNKImageViewPtr& view, const std::optional<std::string>& URLString,
                                        const std::shared_ptr<VNKContentSource>& contentSource, VNKImageRequestOptionsPtr options) {
    // The completion block lives on the view, so without a view there is none to call.
    if (!view) return;
    auto completion = vnk_completionBlock(*view);
    if (!URLString) {
        view->setImage(vnk_loadingPlaceholderImage(*view));
        // Dropping the former presenter also means that setting its path again later starts afresh
        // instead of matching it.
        cancelImageDownload(*view);
        if (completion) completion(nullptr);
        return;
    }
    if (!options) options = VNKImageRequestOptions::defaultOptions();
    // A size set by the caller wins over the view's step. With step 5 an empty size becomes 512 by
    // 512; with step 0 it stays empty.
    if (options->transcodedSize() == platform::graphics::Size{}) {
        options->setTranscodedSize(vnk_sizeForImageTranscodedSize(vnk_imageTranscodedSize(*view)));
    }
    // Built first only to be compared; nothing starts until the old presenter is gone.
    auto presenter = vn::make<VNKImagePresenter>(view, vnk_loadingPlaceholderImage(*view), contentSource, *URLString, options,
                                                 vnk_disableAnimations(*view), vnk_postProcessImageBlock(*view));
    auto current = vnk_imagePresenter(*view);
    // The same image again (a reused cell): the current presenter carries on.
    if (current && current->isEqual(*presenter)) return;
    // Must come before the new presenter is attached, since it cancels whichever one the view
    // holds.
    cancelImageDownload(*view);
    vnk_setImagePresenter(*view, presenter);
    // Set before the start, so a wish to retry raised while starting already reaches the view.
    presenter->setDelegate(presenterDelegateOf(view));
    // A view still waiting for its window keeps the presenter attached but not started.
    if (shouldStartPresenting(*view)) presenter->startPresentingWithCompletionBlock(completion);
}

void setImageWithURLStringMetadata(const VNKImageViewPtr& view, const std::optional<std::string>& URLString,
                                   const VNKImageMetadataPaths& metadata, VNKImageRequestOptionsPtr options) {
    setImageWithURLStringContentSource(view, URLString, metadata.contentSource(), std::move(options));
}
void setArtImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata, VNKImageRequestOptionsPtr options) {
    setImageWithURLStringMetadata(view, metadata.art(), metadata, std::move(options));
}
void setThumbImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata, VNKImageRequestOptionsPtr options) {
    setImageWithURLStringMetadata(view, metadata.thumb(), metadata, std::move(options));
}
// The flag setters pass no options, so they use the defaults with the view's own transcoded size.
void setContentRatingImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata) {
    setImageWithURLStringMetadata(view, metadata.contentRatingFlagURL(), metadata);
}
void setStudioImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata) {
    setImageWithURLStringMetadata(view, metadata.studioFlagURL(), metadata);
}
void setVideoResolutionImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata) {
    setImageWithURLStringMetadata(view, metadata.videoResolutionFlagURL(), metadata);
}
void setAudioCodecImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata) {
    setImageWithURLStringMetadata(view, metadata.audioCodecFlagURL(), metadata);
}
void setAudioChannelsImageFromMetadata(const VNKImageViewPtr& view, const VNKImageMetadataPaths& metadata) {
    setImageWithURLStringMetadata(view, metadata.audioChannelsFlagURL(), metadata);
}

// Does nothing on a view without a presenter. The settings attached to the view stay for the next
// image.
void cancelImageDownload(ImageView& view) {
    auto presenter = vnk_imagePresenter(view);
    if (!presenter) return;
    presenter->cancelPresenting();
    // Someone else may still hold the old presenter; without a delegate it can no longer trigger a
    // retry of its successor.
    presenter->setDelegate({});
    vnk_setImagePresenter(view, nullptr);
}

bool shouldStartPresenting(const ImageView& view) { return view.isInWindow() || !vnk_requiresWindowToPresentImage(view); }
