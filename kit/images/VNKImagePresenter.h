#pragma once
// Shows one image of a content source in one image view: at once from the memory cache when it
// can, else a placeholder while a queued image operation loads it, then the image with a short
// cross-fade. Failed loads are retried with growing waits while the image's server is online,
// and once it comes online when it is not. Main thread only.

#include "kit/images/VNKImageOperation.h"
#include "kit/images/VNKImageRequest.h"
#include "kit/network/VNKRetryController.h"
#include "platform/ui/ImageView.h"

#include <functional>
#include <memory>
#include <string>

class VNKContentSource;
class VNKServer;
class VNKImagePresenter;

class VNKImagePresenterDelegate {
public:
    virtual ~VNKImagePresenterDelegate() = default;
    virtual void imagePresenterWantsToPresentImageAgain(VNKImagePresenter& presenter) = 0;
};

class VNKImagePresenter : public platform::runtime::Object, public VNKImageOperationDelegate, public VNKRetryControllerDelegate {
    VN_CLASS(VNKImagePresenter, Object)

    using PostProcessImageBlock = VNKImageOperation::PostProcessImageBlock;
    using CompletionBlock = std::function<void(const std::shared_ptr<VNKImage>& image)>;

    static constexpr double kCrossDissolveDuration = 0.25;

    // Made with vn::make: the retry controller and the operation need the presenter's weak self.
    VNKImagePresenter(const std::shared_ptr<platform::ui::ImageView>& imageView, std::shared_ptr<VNKImage> placeholderImage,
                      std::shared_ptr<VNKContentSource> contentSource, std::string URLString, VNKImageRequestOptionsPtr options,
                      bool disableAnimations, PostProcessImageBlock postProcessImageBlock);
    ~VNKImagePresenter() override;
    void init() override;

    std::shared_ptr<VNKImagePresenterDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKImagePresenterDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<platform::ui::ImageView> imageView() const { return imageView_.lock(); }
    const std::shared_ptr<VNKImage>& placeholderImage() const { return placeholderImage_; }
    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const std::string& URLString() const { return URLString_; }
    const VNKImageRequestOptionsPtr& options() const { return options_; }
    bool disableAnimations() const { return disableAnimations_; }
    bool postProcessed() const { return postProcessed_; }
    const std::shared_ptr<VNKRetryController>& retryController() const { return retryController_; }
    const VNKImageOperationPtr& imageOperation() const { return imageOperation_; }
    bool isObservingDeviceState() const { return observingDeviceState_; }
    std::shared_ptr<VNKServer> device() const;

    // Starts over: the retry count is reset.
    void startPresentingWithCompletionBlock(CompletionBlock completionBlock);
    // Presents again with the stored completion block, keeping the retry count.
    void retryPresenting();
    // Ends a running load and a pending retry; a wait for the server goes on.
    void cancelPresenting();
    // Whether a load that is still wanted waits in or runs on the shared image queue.
    bool isPresenting() const;
    bool isDeviceConnected() const;

    void imageOperationDidFinishDownloadingImageWithError(VNKImageOperation& operation, const std::shared_ptr<VNKImage>& image,
                                                          const platform::ErrorPtr& error) override;
    void retryControllerAttemptNumber(VNKRetryController& controller, uint64_t attemptNumber) override;
    void retryControllerDidReachMaximumNumberOfAttempts(VNKRetryController& controller) override;

    // Same content source (identifier and server), URL string and options.
    bool isEqual(const platform::runtime::Object& other) const override;
    size_t hash() const override;

private:
    std::shared_ptr<VNKImagePresenter> self() { return std::static_pointer_cast<VNKImagePresenter>(shared_from_this()); }
    void actuallyStartPresentingWithCompletionBlock(CompletionBlock completionBlock);
    void createImageOperationIfNeeded();
    void scheduleRetryAfterServerConnectionIfNeededForError(const platform::ErrorPtr& error);
    void deviceStateDidChange();
    std::string optionsSuffix() const;

    std::weak_ptr<VNKImagePresenterDelegate> delegate_;
    const std::weak_ptr<platform::ui::ImageView> imageView_;
    const std::shared_ptr<VNKImage> placeholderImage_;
    const std::shared_ptr<VNKContentSource> contentSource_;
    const std::string URLString_;
    const VNKImageRequestOptionsPtr options_;
    const bool disableAnimations_;
    const PostProcessImageBlock postProcessImageBlock_;
    const bool postProcessed_;
    std::shared_ptr<VNKRetryController> retryController_;
    VNKImageOperationPtr imageOperation_;
    CompletionBlock completionBlock_;
    bool observingDeviceState_ = false;
    platform::runtime::ObservationToken deviceStateObservation_;
};

using VNKImagePresenterPtr = std::shared_ptr<VNKImagePresenter>;

// A device's state as the presenter reads it: the connection state of a connected device, else
// the value its "state" key answers (0 unknown, 1 offline, 2 connecting, 3 online).
int64_t VNKImagePresenterDeviceState(const VNKServer& device);
